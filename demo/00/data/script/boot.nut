// The demo's boot script: the first script the engine runs, with the root table as `this`.

// How this run ends: a positive frame count ends the game after that many frames.
::runSettings <- {};
CreateCSV("data/system/run.csv", runSettings);
::exitFrames <- ("run" in runSettings) ? runSettings.run.exitFrames : 0;
// Whether the World opens with its cut scene and has its stage objects (both package sets do).
::openingMovie <- ("run" in runSettings && "openingMovie" in runSettings.run) ? runSettings.run.openingMovie : 0;

// A typed table of monsters from the packages.
::monsters <- {};
CreateCSV("data/system/demo.csv", monsters);

// A table the demo does not ship: its "SqReadCSV-FileNotFound" box is expected.
CreateCSV("data/system/absent.csv", {});

// Save data: written as a compressed table file, read back into a fresh table.
local save = {
  title = "orvastelle demo",
  level = 3,
  ratio = 0.5,
  flags = [true, false],
  monsters = monsters
};
SaveTable("demo_save.dat", save);
::loaded <- {};
LoadTable("demo_save.dat", loaded);

// The loaded copy's monsters as CSV text.
SaveCSV("demo_monsters.csv", loaded.monsters, ["name", "hp", "speed"]);

// Music with loop points, one effect, and an event voice from the voice table.
PlayBgm("data/bgm/demo_loop.ogg", 0, 0);
PlaySE(1);
if (CreateEventVoice("data/event/demo_voice.csv"))
  PlayEventVoice("hello");

// The title Act over the frame: a logo, a layer its keys move across the screen, a blit its
// script moves along the bottom, and a sepia copy of the logo drawn through a pixel shader.
CreateAct("data/act/title.act");
::title.pl.BeginStage(0);

// The dialogue Act: a line of dialogue typed out, with a pause and words in red, over a band of
// map chips that scrolls to the left.
CreateAct("data/act/dialogue.act");
::dialogue.pl.BeginStage(0);

// The World: the generated terrain, sky, tables, camera file and stage objects; its own script
// (world.nut) sets the time of day, makes the walker, which the player moves with WASD or a
// controller, opens with the cut scene and fires sparks that leave trails.
::hero <- null;
local property = WorldProperty();
property.scriptName = "data/script/world.nut";
property.terrainRootName = "data/stage/";
property.terrainName = "data/stage/terrain.msh";
property.skyName = "data/stage/sky.msh";
property.timeTableName = "data/stage/time.csv";
property.mapPointName = "data/stage/points.csv";
property.cameraName = "data/stage/camera.csv";
// The stage objects (the spark the opening's sparks show) for runs that open with the scene.
if (::openingMovie != 0) property.objectName = "data/stage/objects.dat";
property.itemName = "data/item/items.dat";
// The lightest a stage part's body may be: the rock's raw mass is far below it.
property.massMin = 1.0;
CreateWorld(property);

// One call per frame from the game thread: a status overlay in the debug font, then the exit
// check (a headless run saves where the walker ended).
::frame <- 0;
SetGlobalUpdateFunction(function() {
  ::frame += 1;
  DrawString(32, 32, "orvastelle demo");
  DrawString(32, 56, "frame");
  DrawInteger(112, 56, ::frame);
  DrawString(32, 80, "ratio");
  DrawFloat(112, 80, ::loaded.ratio);
  DrawGage(32, 104, 256, 12, ::frame % 120, 120, 0xFF40C0FF);
  if (::hero != null) {
    DrawString(32, 128, "walker");
    DrawInteger(112, 128, ::hero.x.tointeger());
    DrawInteger(176, 128, ::hero.y.tointeger());
    DrawString(32, 152, "WASD walk, Shift run, Space jump, F go to the goal, E fire, R pick up, drop, board or leave");
  }
  if (::exitFrames > 0 && ::frame >= ::exitFrames) {
    local rows = { world = [("world" in getroottable() && ::world != null) ? ::world.GetState() : -1] };
    if (::hero != null) {
      rows.hero <- [::hero.x.tointeger(), ::hero.y.tointeger(), ::hero.z.tointeger(), ::hero.groundState,
                    ::hero.take, ::hero.u.jumps];
      // What the use key did: pick-ups, drops, boardings, leavings, and whether it ended carrying or riding.
      rows.use <- [::hero.u.pickups, ::hero.u.drops, ::hero.u.boardings, ::hero.u.leavings,
                   ::hero.u.held != null ? 1 : 0, ::hero.u.riding != null ? 1 : 0];
    }
    SaveCSV("demo_hero.csv", rows, null);
    ExitGame();
  }
});
