// replay_compare: says whether two lock-step runs agree, and where and in what they part.
//   replay_compare [--state-only] FIRST.log SECOND.log [FIRST.state SECOND.state]
// The logs are ORV_REPLAY_LOG files (one may be the stored expected file); the state files
// (ORV_REPLAY_STATE) explain each parted component by its first differing entry. --state-only
// leaves the frames out (builds whose floating-point code differs draw other pixels).
// Exit code 0 when the runs agree, 1 when they part, 2 when a file cannot be read.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/replay/replay_compare.h"

namespace {

bool Load(const char* path, std::vector<PassRecord>* records) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "replay_compare: cannot read %s\n", path);
    return false;
  }
  std::string error;
  if (!ParsePassLog(in, records, &error)) {
    std::fprintf(stderr, "replay_compare: %s: %s\n", path, error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool frames = true;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--state-only") == 0) {
    frames = false;
    first = 2;
  }
  const int files = argc - first;
  if (files != 2 && files != 4) {
    std::fprintf(stderr, "usage: replay_compare [--state-only] FIRST.log SECOND.log [FIRST.state SECOND.state]\n");
    return 2;
  }
  std::vector<PassRecord> a, b;
  if (!Load(argv[first], &a) || !Load(argv[first + 1], &b)) return 2;
  const PassDivergence d = ComparePassLogs(a, b, frames);
  std::printf("%s\n", DescribeDivergence(d, a, b).c_str());
  if (!d.parted) return 0;
  if (files == 4 && !d.components.empty()) {
    std::ifstream sa(argv[first + 2]), sb(argv[first + 3]);
    if (!sa || !sb) {
      std::fprintf(stderr, "replay_compare: cannot read the state files\n");
      return 2;
    }
    for (const std::string& c : d.components)
      std::printf("  %s: %s\n", c.c_str(), ExplainComponent(sa, sb, d.pass, c).c_str());
  }
  return 1;
}
