// The demo World's script: run into the root table when the World is made (boot.nut). It sets the
// time of day, makes the walker at the map point "start" and hands it to the camera; runs that open
// with the cut scene also compile opening.nut (the scene, then sparks that leave trails).

const kHeroDefinition = "data/chara/hero.dat";

::hero <- null;
::rockWoken <- false;
::crate <- null;
::crateDropped <- false;
::car <- null;
::carPlace <- null;  // where the car was made: the walker boards it there
// The ids of the terrain's scripted parts, generated with it.
CompileFile("data/stage/parts.nut", getroottable());
if ("openingMovie" in getroottable() && ::openingMovie != 0) CompileFile("data/script/opening.nut", getroottable());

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
  MakeCar();
}

// A braked car that stands on the ground beside the walker's start (vehicle definition 1).
function MakeCar() {
  ::carPlace = MakeVector(-600.0, -700.0, 0.0);
  ::car = world.CreateVehicle("car", 1, ::carPlace);
}

// A crate dropped onto the walker's way (item definition 10), made after the World's start so that
// it falls; the walker picks it up with the use key (hero.nut).
function DropCrate() {
  ::crate = world.CreateItem("crate", 10, MakeVector(100.0, 0.0, 200.0));
  ::crateDropped = true;
}

function Update() {
  // A World starts faded out (alpha 1 covers the frame): fade in over the first half second.
  if (world.alpha > 0.0) world.alpha = world.alpha > 0.035 ? world.alpha - 0.035 : 0.0;
  if (!::crateDropped) DropCrate();
  // A rider is inactive and its own update does not run: the use key that lets it leave is read here.
  if (::hero != null && !::hero.isActive) ::hero.u.UseKey.call(::hero);
  // The World's start puts every body to sleep; the rock is woken to fall onto the ground.
  if (!::rockWoken && "stageParts" in getroottable()) {
    local rock = world.GetMeshController(::stageParts.rock);
    if (rock != null) rock.SetForce(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    ::rockWoken = true;
  }
  if ("UpdateOpening" in getroottable()) UpdateOpening();
}

function Release() {
  ::hero = null;
  ::crate = null;
  ::car = null;
  ::carPlace = null;
}
