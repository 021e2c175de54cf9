// Writes the demo's dialogue Act, its chip file and its tiles into a data folder:
// demo_dialogue_writer <folder>.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/demo_dialogue.h"

namespace {
void Save(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string Text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo_dialogue_writer <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  Save(folder + "/dialogue.act", Text(act_fixture::DemoDialogueAct()));
  Save(folder + "/tiles.chp", Text(act_fixture::DemoDialogueChips()));
  Save(folder + "/tiles.png", act_fixture::DemoDialogueTilesPng());
  return 0;
}
