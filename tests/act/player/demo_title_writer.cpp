// Writes the demo's title Act and its logo into a data folder: demo_title_writer <folder>.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/act_scene_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo_title_writer <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const auto act = act_fixture::DemoTitleAct();
  std::ofstream(folder + "/title.act", std::ios::binary)
      .write(reinterpret_cast<const char*>(act.data()), static_cast<std::streamsize>(act.size()));
  const std::string logo = act_fixture::DemoLogoPng();
  std::ofstream(folder + "/logo.png", std::ios::binary).write(logo.data(), static_cast<std::streamsize>(logo.size()));
  return 0;
}
