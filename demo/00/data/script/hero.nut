// The demo's walker: the script of the character definition "data/chara/hero.dat". Its functions
// live in the character's own table ("u"); the engine calls them with the character as `this`.
//   WASD or the stick: walk, relative to where the camera looks; Shift: run; Space: jump;
//   F: walk by the navigation graph to the map point "goal" (any walking key takes over again).

const kWalkSpeed = 4.0;  // units per game tick
const kRunSpeed = 9.0;
const kJumpSpeed = 600.0;
const kTakeIdle = 0;
const kTakeWalk = 1;
const kTakeRun = 2;

function Init(arg) {
  // The head is part 1 of the definition; without these the character has none.
  meshIndexHead = 0;
  takeIndexHead = 0;
  // The script turns the body itself, toward where it walks.
  enableRotationFromMotion = false;
  u.steering <- false;  // walking a path found by "FindPass"
  u.arrived <- false;
  u.jumps <- 0;
  ActivateInput();
}

// Faces the horizontal direction (x, y) and asks for the take of that speed; called with the
// character as `this` (u.Move.call), since the table "u" holds it.
function Move(x, y, speed) {
  local length = sqrt(x * x + y * y);
  if (length < 0.001) {
    vx = 0.0;
    vy = 0.0;
    if (take != kTakeIdle) takeNext = kTakeIdle;
    return;
  }
  vx = x / length * speed;
  vy = y / length * speed;
  direction = atan2(y, x) * 57.29578;
  local wanted = speed > kWalkSpeed ? kTakeRun : kTakeWalk;
  if (take != wanted) takeNext = wanted;
}

function Update() {
  local pad = input;
  // Forward is where the camera looks, flattened; right is a quarter turn clockwise from it.
  local fx = camera.xAt - camera.xEye, fy = camera.yAt - camera.yEye;
  local length = sqrt(fx * fx + fy * fy);
  if (length > 0.001) {
    fx /= length;
    fy /= length;
  } else {
    fx = 1.0;
    fy = 0.0;
  }
  local mx = fx * -pad.ay + fy * pad.ax, my = fy * -pad.ay - fx * pad.ax;
  local speed = pad.shift > 0 ? kRunSpeed : kWalkSpeed;

  if (pad.k8 == 1 && "goal" in point && point.goal != null) {
    u.steering = FindPass(point.goal.x, point.goal.y, point.goal.z, 0);
    u.arrived = false;
  }
  if (mx != 0.0 || my != 0.0) u.steering = false;
  if (u.steering) {
    local gx = point.goal.x - x, gy = point.goal.y - y;
    if (gx * gx + gy * gy < point.goal.radius * point.goal.radius) {
      u.steering = false;
      u.arrived = true;
    } else {
      u.Move.call(this, xPass - x, yPass - y, kWalkSpeed);
    }
  }
  if (!u.steering) u.Move.call(this, mx, my, speed);

  if (pad.space == 1 && groundState == 0) {
    Jump(kJumpSpeed);
    u.jumps += 1;
  }
}
