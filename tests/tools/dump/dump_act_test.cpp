// The dump tool's act mode: the tree an artist reads (nesting, keys, timelines, scripts, resources
// with their chip tables) and the failure line for a file that is no Act.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/io/file_reader.h"
#include "support/act_writer.h"
#include "support/temp_dir.h"
#include "tools/dump/dump_act.h"

namespace {

using namespace act_fixture;

// Runs the dump into two temporary streams and returns what they hold, all of out before all of
// err. The text therefore doesn't show how the two were interleaved, and a test can look for a
// failure line without knowing its stream.
std::string Capture(const std::string& file, int* status) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  *status = DumpActFile(file.c_str(), out, err);
  std::string text;
  for (std::FILE* f : {out, err}) {
    // The dump leaves the position at the end of what it wrote; without going back to the start
    // the read would find nothing.
    std::rewind(f);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

TEST(DumpAct, PrintsTheLayerTreeKeysScriptsAndResources) {
  SetConvertedData(false);
  TempDir dir;
  ActFixture act;
  act.record = ActRecord().Set("stName", std::string("opening"));
  act.script = SourceScript("function Init() {}\nfunction Update() {}");
  LayerFixture root, child;
  root.record = LayerRecord(1, -1, "menu", 10);
  // Start 0 and length 30 appear in the dump as the half-open range [0, 30).
  root.keys = {{kKeyId, KeyRecord(0, 30, 10, 1, 2, 0), std::nullopt}};
  TimeLineFixture timeline;
  timeline.pairs = {{1, 2}};
  root.timelines = {timeline};
  // Parent 1 is the menu layer's id, which is why this layer is expected two spaces deeper. No
  // resource below has id 77, so its line must carry the missing-resource note.
  child.record = LayerRecord(2, 1, "button", 77);
  child.keys = {{kKeyId, KeyRecord(5, 5, 77), std::nullopt}};
  // The layers are copied here, so their records, keys and timelines have to be complete by now.
  act.layers = {root, child};
  act.resources = {{kResource2DId, ImageRecord(10, "bg", "title")},
                   {kResourceChipId, ChipResourceRecord(11, "map", "m.chp")}};
  const auto bytes = WriteAct(act);
  dir.Write("a.act", std::string(bytes.begin(), bytes.end()));
  ChipFileFixture chips;
  ChipFixture chip;
  // Only the id and width are set; the expected rect (0, 0, 16, 0) shows the other numbers at
  // zero.
  chip.chipID = 4;
  chip.width = 16;
  chips.chips = {chip};
  chips.textures = {{0, "tiles"}};
  const auto chipBytes = WriteChipFile(chips);
  // The name and folder matter: the chip resource refers to "m.chp", and the expected chip and
  // texture lines come from this file's contents.
  dir.Write("m.chp", std::string(chipBytes.begin(), chipBytes.end()));

  int status = -1;
  const std::string text = Capture(dir / "a.act", &status);
  EXPECT_EQ(status, 0);
  // Each line is searched for on its own, so the test pins the wording and indentation but not the
  // order of the lines.
  for (const char* line : {
           "act \"opening\": 16 ms per frame, screen 1280x720",
           "script: source, 39 bytes",
           "  | function Update() {}",
           "2 layers",
           "  layer 1 \"menu\": parent -1, resource 10, dst (0, 0, 0)",
           "    key 0: frames [0, 30), resource 10, at (1, 2, 0), no layout",
           "    timeline 0: beginTime 0, timeLength 0, keyIndex 0, 1 pairs",
           "    layer 2 \"button\": parent 1, resource 77, dst (0, 0, 0), NO RESOURCE (stepping fails)",
           "  resource 10 \"bg\": image \"title\", 256x256",
           "  resource 11 \"map\": chip set \"m.chp\", 1 chips, 1 textures",
           "    chip 4: texture 0, rect (0, 0, 16, 0)",
           "    texture 0: \"tiles\"",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// Readable content of the wrong format must give status 1 as well as the message; the file itself
// exists.
TEST(DumpAct, AFileThatIsNoActIsReported) {
  TempDir dir;
  dir.Write("x.act", "not an act");
  int status = -1;
  const std::string text = Capture(dir / "x.act", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("is not a readable Act file"), std::string::npos);
}

}  // namespace
