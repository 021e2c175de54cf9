// The demo World's opening, compiled into the root table by world.nut for runs that open with the
// cut scene: the scene plays from the World's first update, the World goes back to play by itself
// when it ends (or when the second mouse button ends it), and then sparks fly from the walker, each
// a ray object that leaves a trail: one when play starts, one per E.

const kOpeningMovie = "data/movie/opening.mov";
const kSparkTemplate = 1;  // the spark Act of the stage object list
const kSparkSpeed = 24.0;  // units per game tick
const kSparkFrames = 90;
const kKeyE = 0x12;

::openingStarted <- false;
::firstSpark <- false;
::fireKeyWasDown <- false;

function PlayOpening() {
  if (::openingStarted) return;
  ::openingStarted = true;
  world.PlayMovieFade(kOpeningMovie, "", 500, 500);
}

// A spark from the walker's chest along its heading that lives kSparkFrames ticks and draws a trail
// of its last positions in warm colours.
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

// Called from the World script's Update. The World's fade-in there also uncovers the picture the
// scene's fade-out left covered.
function UpdateOpening() {
  PlayOpening();
  if (world.GetState() != 0 || world.isPlayingMovie) return;
  if (!::firstSpark) {
    ::firstSpark = true;
    // A scene that ends by itself leaves the camera where its last key put it: the camera follows
    // the walker again, from behind it.
    camera.SetMode(0);
    if (::hero != null) camera.Reset(::hero.direction, -15.0);
    FireSpark();
  }
  local down = IsKeyDown(kKeyE);
  if (down && !::fireKeyWasDown) FireSpark();
  ::fireKeyWasDown = down;
}
