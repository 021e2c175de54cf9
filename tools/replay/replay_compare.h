// Comparison of two lock-step runs from their pass logs (ORV_REPLAY_LOG): the first pass at which
// they part and in what (the presented frame, the World's state and which of its components, or
// one run ending before the other), and, given the state files too (ORV_REPLAY_STATE), the first
// entry of each parted component that differs, so that a changed checksum can be explained.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

struct PassRecord {
  std::uint32_t pass = 0;
  std::string frame;                                            // checksum, or "-" when nothing was presented
  std::string state;                                            // checksum, or "-" without a World
  std::vector<std::pair<std::string, std::string>> components;  // name, checksum
};

// Reads a pass log; '#' lines and blank lines are skipped. False, with the line number and what
// is wrong in *error, on a malformed line or passes out of order.
bool ParsePassLog(std::istream& in, std::vector<PassRecord>* out, std::string* error);

struct PassDivergence {
  bool parted = false;
  std::uint32_t pass = 0;               // the first pass that differs (or the first one missing)
  bool frame = false;                   // the frames differ
  bool state = false;                   // the states differ
  std::vector<std::string> components;  // the state's components that differ, in log order
  std::string ending;                   // when one run stops early: which and where
};

// The first difference between two runs; frames are not compared when compareFrames is false.
PassDivergence ComparePassLogs(const std::vector<PassRecord>& first, const std::vector<PassRecord>& second,
                               bool compareFrames);

// One line of text saying where and in what the runs part ("the runs are equal" when they do not).
std::string DescribeDivergence(const PassDivergence& divergence, const std::vector<PassRecord>& first,
                               const std::vector<PassRecord>& second);

// From the two runs' state files: for a component at a pass, the first entry (';'-separated) that
// differs, as "entry N: FIRST | SECOND" ("missing" for an absent one); empty when the texts agree.
std::string ExplainComponent(std::istream& firstState, std::istream& secondState, std::uint32_t pass,
                             const std::string& component);
