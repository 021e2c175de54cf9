// The demo World's script: run into the root table when the World is made (boot.nut). It sets the
// time of day, makes the walker at the map point "start" and hands it to the camera; it opens with
// the cut scene (when the run settings ask for it) and fires sparks that leave trails: E fires one,
// and one flies when play starts.

const kHeroDefinition = "data/chara/hero.dat";

const kOpeningMovie = "data/movie/opening.mov";
const kSparkTemplate = 1;  // the spark Act of the stage object list
const kSparkSpeed = 24.0;  // units per game tick
const kSparkFrames = 90;
const kKeyE = 0x12;

::hero <- null;
::openingStarted <- false;
::openingPlayed <- false;
::firstSpark <- false;
::fireKeyWasDown <- false;
::rockWoken <- false;
// The ids of the terrain's scripted parts, generated with it.
CompileFile("data/stage/parts.nut", getroottable());

function MakeVector(x, y, z) {
  local v = Vector3();
  v.x = x;
  v.y = y;
  v.z = z;
  return v;
}

function Init() {
  world.SetState(0);
  // Ten in the morning; every tick moves the clock on by two seconds.
  time.Set(0, 10, 0);
  time.SetSpeed(2000);
  local start = MakeVector(0.0, 0.0, 5.0);
  if ("start" in point && point.start != null) start = MakeVector(point.start.x, point.start.y, point.start.z + 5.0);
  ::hero = world.CreateCharacter("hero", kHeroDefinition, start, null);
  world.SetCameraTarget(::hero);
  // A warm light beside the walker's wall.
  world.CreatePointLight(MakeVector(700.0, -300.0, 150.0), 1.0, 1.0, 0.8, 0.5, 600.0);
}

// The cut scene, once, from the World's first update; the World goes back to play by itself when it
// ends (or when the second mouse button ends it).
function PlayOpening() {
  if (::openingStarted) return;
  ::openingStarted = true;
  if ("openingMovie" in getroottable() && ::openingMovie != 0)
    ::openingPlayed = world.PlayMovieFade(kOpeningMovie, "", 500, 500);
}

// A spark from the walker's chest along its heading: a ray object that lives kSparkFrames ticks and
// draws a trail of its last positions in warm colours.
function FireSpark() {
  if (::hero == null) return;
  local heading = ::hero.direction * 0.017453292;
  local at = MakeVector(::hero.x + cos(heading) * 40.0, ::hero.y + sin(heading) * 40.0, ::hero.z + 100.0);
  world.CreateObject("spark", kSparkTemplate, at, MakeVector(::hero.direction, 0.0, 0.0), function(angle) {
    type = 4;
    lifeTime = kSparkFrames;
    vx = cos(angle) * kSparkSpeed;
    vy = sin(angle) * kSparkSpeed;
    green = 0.8;
    blue = 0.5;
    CreateTrail(24);
  }, null, heading);
}

// The cut scene's fade-out leaves the picture covered: uncover it over the first 16 ticks of play.
function Uncover() {
  if (::openingPlayed && world.alpha > 0.0) world.alpha = world.alpha > 0.0625 ? world.alpha - 0.0625 : 0.0;
}

function Update() {
  // The World's start puts every body to sleep; the rock is woken to fall onto the ground.
  if (!::rockWoken && "stageParts" in getroottable()) {
    local rock = world.GetMeshController(::stageParts.rock);
    if (rock != null) rock.SetForce(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    ::rockWoken = true;
  }
  PlayOpening();
  if (world.GetState() != 0 || world.isPlayingMovie) return;
  Uncover();
  if (!::firstSpark) {
    ::firstSpark = true;
    FireSpark();
  }
  local down = IsKeyDown(kKeyE);
  if (down && !::fireKeyWasDown) FireSpark();
  ::fireKeyWasDown = down;
}

function Release() {
  ::hero = null;
}
