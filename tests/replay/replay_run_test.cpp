// The replay test of the whole game: the packed headless demo runs in lock-step with a recorded
// input file (tests/replay/run_demo); two runs must give the same pass log, frame for frame and
// component for component, and the log must match the stored expected one (tests/replay/record
// writes both the input and the expected log again after the demo changes).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/replay/replay_compare.h"

namespace {

namespace fs = std::filesystem;

std::vector<PassRecord> Load(const fs::path& path) {
  std::ifstream in(path);
  std::vector<PassRecord> records;
  std::string error;
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  EXPECT_TRUE(ParsePassLog(in, &records, &error)) << path << ": " << error;
  return records;
}

// Runs the demo into work; the program's exit status.
int RunDemo(const fs::path& work) {
  const std::string command = std::string("'") + ORV_REPLAY_SOURCE_DIR + "/run_demo' '" + ORV_BUILD_DIR + "' '" +
                              work.string() + "' '" + ORV_REPLAY_SOURCE_DIR + "/demo_input.txt'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The divergence as a message, with each parted component's first differing entry.
std::string Explain(const PassDivergence& d, const std::vector<PassRecord>& a, const std::vector<PassRecord>& b,
                    const fs::path& stateA, const fs::path& stateB) {
  std::string out = DescribeDivergence(d, a, b);
  std::ifstream sa(stateA), sb(stateB);
  if (sa && sb)
    for (const std::string& c : d.components) out += "\n  " + c + ": " + ExplainComponent(sa, sb, d.pass, c);
  return out;
}

TEST(Replay, TwoRunsOfTheDemoAgreeAndMatchTheStoredLog) {
  const fs::path root = fs::current_path() / "replay-runs";
  const fs::path first = root / "first", second = root / "second";
  ASSERT_EQ(RunDemo(first), 0);
  ASSERT_EQ(RunDemo(second), 0);
  const std::vector<PassRecord> a = Load(first / "pass.log"), b = Load(second / "pass.log");
  ASSERT_FALSE(a.empty());
  // The run reaches a World and presents frames, or the comparison would prove little.
  EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](const PassRecord& r) { return r.frame != "-"; }));

  const PassDivergence runs = ComparePassLogs(a, b, true);
  EXPECT_FALSE(runs.parted) << Explain(runs, a, b, first / "state.txt", second / "state.txt");

  const fs::path expectedPath = fs::path(ORV_REPLAY_SOURCE_DIR) / "demo_expected.log";
  const std::vector<PassRecord> expected = Load(expectedPath);
  const PassDivergence stored = ComparePassLogs(expected, a, ORV_REPLAY_COMPARE_STORED_FRAMES != 0);
  EXPECT_FALSE(stored.parted) << "against " << expectedPath.string() << ": " << DescribeDivergence(stored, expected, a)
                              << "\n(after a change of the demo, ./dev replay-record writes the expected log again)";
}

}  // namespace
