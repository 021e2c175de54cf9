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

// One call per frame from the game thread: a status overlay in the debug font, then the exit check.
::frame <- 0;
SetGlobalUpdateFunction(function() {
  ::frame += 1;
  DrawString(32, 32, "orvastelle demo");
  DrawString(32, 56, "frame");
  DrawInteger(112, 56, ::frame);
  DrawString(32, 80, "ratio");
  DrawFloat(112, 80, ::loaded.ratio);
  DrawGage(32, 104, 256, 12, ::frame % 120, 120, 0xFF40C0FF);
  if (::exitFrames > 0 && ::frame >= ::exitFrames) ExitGame();
});
