// The demo's boot script: the first script the engine runs, with the root table as `this`.

// How this run ends: a positive frame count ends the game after that many frames.
::runSettings <- {};
CreateCSV("data/system/run.csv", runSettings);
::exitFrames <- ("run" in runSettings) ? runSettings.run.exitFrames : 0;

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

// A marker the player moves with the keyboard (WASD) or a controller's stick through "input".
::marker <- { x = 640.0, y = 360.0 };

// One call per frame from the game thread: the marker, a status overlay in the debug font, then
// the exit check (a headless run saves where the marker ended).
::frame <- 0;
SetGlobalUpdateFunction(function() {
  ::frame += 1;
  ::marker.x = ::marker.x + input.ax * 4.0;
  ::marker.y = ::marker.y + input.ay * 4.0;
  if (::marker.x < 0.0) ::marker.x = 0.0;
  if (::marker.x > 1240.0) ::marker.x = 1240.0;
  if (::marker.y < 0.0) ::marker.y = 0.0;
  if (::marker.y > 700.0) ::marker.y = 700.0;
  DrawString(::marker.x.tointeger(), ::marker.y.tointeger(), "<o>");
  DrawString(32, 32, "orvastelle demo");
  DrawString(32, 56, "frame");
  DrawInteger(112, 56, ::frame);
  DrawString(32, 80, "ratio");
  DrawFloat(112, 80, ::loaded.ratio);
  DrawGage(32, 104, 256, 12, ::frame % 120, 120, 0xFF40C0FF);
  if (::exitFrames > 0 && ::frame >= ::exitFrames) {
    SaveCSV("demo_marker.csv", { marker = [::marker.x.tointeger(), ::marker.y.tointeger()] }, null);
    ExitGame();
  }
});
