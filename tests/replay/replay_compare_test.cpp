// The pass-log comparison: where and in what two runs part, read from small hand-made logs.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/replay/replay_compare.h"

namespace {

// A failed parse is an EXPECT, not an ASSERT, so the caller still gets the records read up to then
// and its comparison may fail as well; the parser's message is printed with the first failure.
std::vector<PassRecord> Parse(const std::string& text) {
  std::istringstream in(text);
  std::vector<PassRecord> records;
  std::string error;
  EXPECT_TRUE(ParsePassLog(in, &records, &error)) << error;
  return records;
}

// Pass 1 has neither frame nor state ("-"), pass 2 has a frame alone, and passes 3 and 4 have
// both. The comment line and the blank after pass 2's last "-" must be accepted by the parser too.
const char kBase[] =
    "# pass frame state components\n"
    "1 - -\n"
    "2 0000aaaa - \n"
    "3 0000bbbb 11111111 world=1 time=2 characters=3\n"
    "4 0000cccc 22222222 world=1 time=4 characters=5\n";

TEST(PassLogCompare, FindsTheFirstPassAndWhatParts) {
  struct Case {
    const char* name;
    std::string second;
    // Passed on as the last argument of ComparePassLogs: with false, frame checksums are left out,
    // so the same second log that parts at pass 2 counts as equal.
    bool frames;
    bool parted;
    // The earliest pass that differs, or 0 when the runs are equal.
    std::uint32_t pass;
    // Both stay false in a parted result when one run has no record of the pass, as there is
    // nothing to compare it with.
    bool frame, state;
    // Names in log order. In "frame and two components" time goes from 2 to 9 and characters from
    // 3 to 8, while world stays 1 and is not named. A component that one side lacks counts as
    // differing.
    std::vector<std::string> components;
    const char* description;
  };
  // Each second log is held against kBase. In "a pass skipped" pass 3 is equal again and pass 4 is
  // absent, yet the answer is pass 2, because the first difference decides.
  const Case cases[] = {
      {"equal", kBase, true, false, 0, false, false, {}, "the runs are equal"},
      {"frame only",
       "1 - -\n2 0000aaab -\n3 0000bbbb 11111111 world=1 time=2 characters=3\n4 0000cccc 22222222 world=1 time=4 "
       "characters=5\n",
       true,
       true,
       2,
       true,
       false,
       {},
       "the runs part at pass 2: frame 0000aaaa / 0000aaab"},
      {"frame left out",
       "1 - -\n2 0000aaab -\n3 0000bbbb 11111111 world=1 time=2 characters=3\n4 0000cccc 22222222 world=1 time=4 "
       "characters=5\n",
       false,
       false,
       0,
       false,
       false,
       {},
       "the runs are equal"},
      {"one component",
       "1 - -\n2 0000aaaa -\n3 0000bbbb 11111111 world=1 time=2 characters=3\n4 0000cccc 2222222f world=1 time=4 "
       "characters=6\n",
       true,
       true,
       4,
       false,
       true,
       {"characters"},
       "the runs part at pass 4: state 22222222 / 2222222f in characters"},
      {"frame and two components",
       "1 - -\n2 0000aaaa -\n3 0000dddd 1111111f world=1 time=9 characters=8\n4 0000cccc 22222222 world=1 time=4 "
       "characters=5\n",
       true,
       true,
       3,
       true,
       true,
       {"time", "characters"},
       "the runs part at pass 3: frame 0000bbbb / 0000dddd; state 11111111 / 1111111f in time characters"},
      {"a World appears in one run only",
       "1 - -\n2 0000aaaa 99999999 world=1\n3 0000bbbb 11111111 world=1 time=2 characters=3\n4 0000cccc 22222222 "
       "world=1 time=4 characters=5\n",
       true,
       true,
       2,
       false,
       true,
       {"world"},
       "the runs part at pass 2: state - / 99999999 in world"},
      {"a component only in the second run",
       "1 - -\n2 0000aaaa -\n3 0000bbbb 1111111e world=1 time=2 characters=3 vehicles=7\n4 0000cccc 22222222 "
       "world=1 time=4 characters=5\n",
       true,
       true,
       3,
       false,
       true,
       {"vehicles"},
       "the runs part at pass 3: state 11111111 / 1111111e in vehicles"},
      {"second run ends early",
       "1 - -\n2 0000aaaa -\n",
       true,
       true,
       3,
       false,
       false,
       {},
       "the runs part at pass 3: the second run ends after pass 2, the first goes on to pass 4"},
      {"second run is empty",
       "# nothing\n",
       true,
       true,
       1,
       false,
       false,
       {},
       "the runs part at pass 1: the second run ends before its first pass, the first goes on to pass 4"},
      {"a pass skipped",
       "1 - -\n3 0000bbbb 11111111 world=1 time=2 characters=3\n",
       true,
       true,
       2,
       false,
       false,
       {},
       "the runs part at pass 2: pass 2 is only in the first run"},
  };
  const std::vector<PassRecord> first = Parse(kBase);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PassRecord> second = Parse(c.second);
    // The order of the logs matters: the left value in "0000aaaa / 0000aaab" comes from the first
    // argument.
    const PassDivergence d = ComparePassLogs(first, second, c.frames);
    EXPECT_EQ(d.parted, c.parted);
    EXPECT_EQ(d.pass, c.pass);
    EXPECT_EQ(d.frame, c.frame);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.components, c.components);
    // The description needs the logs in the same order as the comparison had them, or its values
    // and the words "first" and "second" would change sides.
    EXPECT_EQ(DescribeDivergence(d, first, second), c.description);
  }
}

TEST(PassLogCompare, LongerFirstOrSecondRunIsNamed) {
  // The short log is given as the first run here, the mirror of "second run ends early": it stops
  // after pass 1, so the runs part at pass 2.
  const std::vector<PassRecord> full = Parse(kBase), part = Parse("1 - -\n");
  EXPECT_EQ(DescribeDivergence(ComparePassLogs(part, full, true), part, full),
            "the runs part at pass 2: the first run ends after pass 1, the second goes on to pass 4");
}

TEST(PassLogCompare, RefusesMalformedLogs) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1 -\n", "line 1: expected PASS FRAME STATE [NAME=CHECKSUM...]"},
      {"x - -\n", "line 1: expected PASS FRAME STATE [NAME=CHECKSUM...]"},
      {"# head\n1 - - world\n", "line 2: component \"world\" is not NAME=CHECKSUM"},
      {"1 - - =5\n", "line 1: component \"=5\" is not NAME=CHECKSUM"},
      {"2 - -\n2 - -\n", "line 2: pass 2 does not follow pass 2"},
      {"3 - -\n1 - -\n", "line 2: pass 1 does not follow pass 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::vector<PassRecord> records;
    std::string error;
    EXPECT_FALSE(ParsePassLog(in, &records, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(PassLogCompare, ExplainsAComponentByItsFirstDifferingEntry) {
  // Entries end with ";" and are counted from 1. The charactersX line checks that the whole
  // component name is matched, and the pass 5 line that the pass number is matched too.
  const std::string first =
      "4 world state 1 count 5;\n"
      "4 characters 65537 alive at 1 2 3;65538 alive at 4 5 6;\n"
      "4 charactersX 1;\n"
      "5 characters 65537 alive at 9 9 9;\n";
  const struct {
    const char* name;
    std::string second;
    std::uint32_t pass;
    const char* component;
    // Empty when the entries agree. Otherwise the first file's entry stands left of "|" and the
    // second's right, with "missing" for the side that has run out of entries.
    const char* explanation;
  } cases[] = {
      {"same", first, 4, "characters", ""},
      {"second entry", "4 characters 65537 alive at 1 2 3;65538 alive at 4 5 7;\n", 4, "characters",
       "entry 2: 65538 alive at 4 5 6 | 65538 alive at 4 5 7"},
      {"an actor more", "4 characters 65537 alive at 1 2 3;65538 alive at 4 5 6;65539 released;\n", 4, "characters",
       "entry 3: missing | 65539 released"},
      {"a name that only starts the same", "4 characters 65537 alive at 1 2 3;65538 alive at 4 5 6;\n", 4,
       "charactersX", "the component is missing from the second state file"},
      {"the right pass", "4 characters 65537 alive at 1 2 3;65538 alive at 4 5 6;\n5 characters 1;\n", 5, "characters",
       "entry 1: 65537 alive at 9 9 9 | 1"},
      {"in neither", "", 6, "characters", "the component is in neither state file at this pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New streams for each case, since the search reads them forward from the start.
    std::istringstream a(first), b(c.second);
    EXPECT_EQ(ExplainComponent(a, b, c.pass, c.component), c.explanation);
  }
}

}  // namespace
