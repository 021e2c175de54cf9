// The demo's walker: the script of the character definition "data/chara/hero.dat". Its functions
// live in the character's own table ("u"); the engine calls them with the character as `this`.
//   WASD or the stick: walk, relative to where the camera looks; Shift: run; Space: jump;
//   F: walk by the navigation graph to the map point "goal" (any walking key takes over again);
//   R: use what is near: pick up an item within reach, drop the one carried, board the car, leave it.

const kWalkSpeed = 4.0;  // units per game tick
const kRunSpeed = 9.0;
const kJumpSpeed = 600.0;
const kTakeIdle = 0;
const kTakeWalk = 1;
const kTakeRun = 2;
const kPathLimit = 10000;  // the farthest a path may lead (its square bounds the straight distance)
const kKeyR = 0x13;
const kItemReach = 120.0;  // how near an item must be to be picked up
const kBoardReach = 300.0;  // how near the car's place the walker must stand to board it
const kHand = "Bip01 R Hand";

function Init(arg) {
  // The head is part 1 of the definition; without these the character has none.
  meshIndexHead = 0;
  takeIndexHead = 0;
  // The script turns the body itself, toward where it walks.
  enableRotationFromMotion = false;
  u.steering <- false;  // walking a path found by "FindPass"
  u.arrived <- false;
  u.jumps <- 0;
  u.held <- null;  // the item carried
  u.riding <- null;  // the vehicle boarded
  u.useWasDown <- false;
  u.pickups <- 0;  // how often the walker picked an item up, dropped one, boarded and left
  u.drops <- 0;
  u.boardings <- 0;
  u.leavings <- 0;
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

// The use key's action, by what the walker is doing: a rider leaves the vehicle (its camera goes back
// to following), a carrier drops the item, a walker picks up the nearest item within reach or else
// boards the car when it stands close enough. Called with the character as `this`.
function Use() {
  if (u.riding != null) {
    u.riding = null;
    Activate(true);
    camera.SetMode(0);
    u.leavings += 1;
    return;
  }
  if (u.held != null) {
    ReleaseItem(u.held);
    u.held = null;
    u.drops += 1;
    return;
  }
  local items = SearchItem(kItemReach);
  if (items.len() > 0) {
    u.held = items[0];
    HoldItem(u.held, kHand);
    u.pickups += 1;
    return;
  }
  // The character's vehicle search finds no vehicles: the car is the one the World script parked, and
  // being near it means being near where it was parked (braked, it stays there).
  if (!("car" in getroottable()) || ::car == null || !("carPlace" in getroottable())) return;
  local dx = ::carPlace.x - x, dy = ::carPlace.y - y;
  if (dx * dx + dy * dy > kBoardReach * kBoardReach) return;
  if (GetOnVehicle(::car)) {
    u.riding = ::car;
    vx = 0.0;
    vy = 0.0;
    u.steering = false;
    u.boardings += 1;
  }
}

// Runs Use once per press of R. A rider is inactive, so its own update no longer runs: the World
// script calls this for it then.
function UseKey() {
  if (input == null) return;
  local down = IsKeyDown(kKeyR);
  if (down && !u.useWasDown) u.Use.call(this);
  u.useWasDown = down;
}

function Update() {
  // Without input devices the walker still follows a path it was given.
  local pad = input;
  local mx = 0.0, my = 0.0, speed = kWalkSpeed, walking = false, goal = false, jump = false;
  if (pad != null) {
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
    // The stick's own values tell whether it is held: a product can be -0.0, which compares
    // unequal to 0.0.
    walking = pad.ax != 0.0 || pad.ay != 0.0;
    mx = fx * -pad.ay + fy * pad.ax;
    my = fy * -pad.ay - fx * pad.ax;
    if (pad.shift > 0) speed = kRunSpeed;
    goal = pad.k8 == 1;
    jump = pad.space == 1;
  }

  if (goal && "goal" in point && point.goal != null) {
    u.steering = FindPass(point.goal.x, point.goal.y, point.goal.z, kPathLimit);
    u.arrived = false;
  }
  if (walking) u.steering = false;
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

  if (jump && groundState == 0) {
    Jump(kJumpSpeed);
    u.jumps += 1;
  }
  u.UseKey.call(this);
}
