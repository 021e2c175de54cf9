/*
 * Writes motion data from fixtures in versions 7 to 16, parses it and compares the resulting
 * records field by field. One rich fixture feeds most tests: a field that the written version does
 * not store has to come back as its default or as a value derived from older flags, so the
 * expectations switch at the version that first stores it. Other tests cover the padding of key
 * frame lists, refused versions and volume kinds, and damaged input. The last one loads a file
 * together with the base file it names and merges their motions into one table by id.
 */
#include <gtest/gtest.h>

#include "model/anim/motion_data.h"
#include "sweep.h"
#include "tests/support/anim_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

MotionFixture Motion(const char* name, std::uint32_t id) {
  MotionFixture m;
  m.name = name;
  m.id = id;
  return m;
}

// One motion with two takes and a key frame carrying every kind of list.
MotionDataFixture RichFixture(std::uint32_t version) {
  MotionDataFixture d;
  d.version = version;
  d.takeFiles = {{"body.tak", 0, 2, 0}, {"head.tak", 1, 3, 0}};
  d.scriptFiles = {"a.nut", "b.nut"};
  d.meshFiles = {{"body.msh", 0, 2, 1}};
  d.hitVolumes = {{1, "Hand", {1, 2, 3, 4}}};
  // In this fixture a volume of kind 1 carries four floats and one of kind 2 carries sixteen.
  d.bodyVolumes = {{2, "Spine", std::vector<float>(16, 0.5f)}};
  KeyFrameFixture k;
  k.word0 = 0xAABB;
  k.endFrame = 30;
  k.volumes = {{1, "Foot", {0, 0, 1, 2}}};
  k.flags = {1, 0, 1};
  k.values = {5, -6};
  k.strings = {"hit"};
  MotionTakeFixture t1;
  t1.name = "walk";
  t1.flagA = 1;
  t1.flagB = 1;
  t1.referenceNode = "Hips";
  t1.loop = 1;
  t1.blendFrames = 8;
  // This take sets only the entering flag and the next one only the leaving flag, so a reader that
  // swaps the two is noticed.
  t1.keepNodeOnEnter = 1;
  t1.keyFrames = {k};
  MotionTakeFixture t2;
  t2.name = "run";
  t2.blendFrames = 4;
  t2.keepNodeOnLeave = 1;
  MotionFixture m = Motion("move", 42);
  m.takes = {t1, t2};
  m.meshIndex = 3;
  m.word84 = 0x84;
  // The entries run from 1 to 16 row by row, so [0][1] is 2; a transposed read would give 5 there.
  for (int i = 0; i < 16; ++i) m.transform[i] = float(i + 1);
  d.motions = {m};
  d.baseFileName = "base.dat";
  return d;
}

bool Parse(MotionData& data, const std::vector<std::uint8_t>& bytes) {
  return ParseMotionData(data, bytes.data(), bytes.size());
}

}  // namespace

TEST(MotionData, VersionGatedFieldsAndTheirDefaults) {
  for (std::uint32_t v = 7; v <= 16; ++v) {
    SCOPED_TRACE(testing::Message() << "version " << v);
    MotionData data;
    ASSERT_TRUE(Parse(data, WriteMotionDataFixture(RichFixture(v))));
    ASSERT_EQ(data.takeFiles.size(), 2u);
    EXPECT_EQ(data.takeFiles[1].fileName, "head.tak");
    // Slot and part are stored from version 14 and the mesh kind from 15. The second take file has
    // slot 1 and part 3, unlike the default 0.
    EXPECT_EQ(data.takeFiles[1].slot, v >= 14 ? 1u : 0u);
    EXPECT_EQ(data.takeFiles[1].part, v >= 14 ? 3u : 0u);
    EXPECT_EQ(data.meshFiles[0].kind, v >= 15 ? 1u : 0u);
    EXPECT_EQ(data.scriptFiles, (std::vector<std::string>{"a.nut", "b.nut"}));
    ASSERT_EQ(data.hitVolumes.size(), 1u);
    EXPECT_EQ(data.hitVolumes[0]->GetKind(), 1);
    EXPECT_EQ(data.hitVolumes[0]->name, "Hand");
    ASSERT_EQ(data.bodyVolumes.size(), 1u);
    EXPECT_EQ(data.bodyVolumes[0]->GetKind(), 2);
    EXPECT_EQ(data.baseFileName, v >= 10 ? "base.dat" : "");

    ASSERT_EQ(data.motions.size(), 1u);
    const MotionRecord& m = *data.motions[0];
    EXPECT_EQ(m.name, "move");
    EXPECT_EQ(m.id, 42u);
    EXPECT_EQ(m.takeNames, (std::vector<std::string>{"walk", "run"}));
    // A mesh index that is not stored reads as -1, not as 0.
    EXPECT_EQ(m.meshIndex, v >= 9 ? 3 : -1);
    EXPECT_EQ(m.word84, v >= 13 ? 0x84u : 0u);
    // Before version 16 no matrix is stored and the transform is the identity, whose first entry
    // is 1 just like the fixture's.
    EXPECT_EQ(m.transform[0][0], v >= 16 ? 1.0f : 1.0f);
    EXPECT_EQ(m.transform[0][1], v >= 16 ? 2.0f : 0.0f);
    EXPECT_EQ(m.transform[3][3], v >= 16 ? 16.0f : 1.0f);

    const TakeSetting& walk = m.takeSettings[0];
    EXPECT_EQ(walk.flagA, 1);
    EXPECT_EQ(walk.flagB, v >= 8 ? 1 : 0);
    EXPECT_EQ(walk.referenceNode, "Hips");
    EXPECT_EQ(walk.loop, 1);
    EXPECT_EQ(walk.blendFrames, 8u);
    // Stored from 11; before, leaving keeps the node when a flag is 1 (flagA is).
    EXPECT_EQ(walk.keepNodeOnEnter, v >= 11 ? 1 : 0);
    EXPECT_EQ(walk.keepNodeOnLeave, v >= 11 ? 0 : 1);
    const TakeSetting& run = m.takeSettings[1];
    // This take sets none of the older flags, so the derived leaving value is 0 before version 11
    // even though the fixture asks for 1.
    EXPECT_EQ(run.keepNodeOnEnter, 0);
    EXPECT_EQ(run.keepNodeOnLeave, v >= 11 ? 1 : 0);

    ASSERT_EQ(m.keyFrameLists.size(), 2u);
    ASSERT_EQ(m.keyFrameLists[0]->size(), 1u);
    EXPECT_TRUE(m.keyFrameLists[1]->empty());
    const KeyFrame& k = *(*m.keyFrameLists[0])[0];
    EXPECT_EQ(k.word0, 0xAABBu);
    EXPECT_EQ(k.endFrame, 30u);
    ASSERT_EQ(k.volumes.size(), 1u);
    EXPECT_EQ(k.volumes[0]->name, "Foot");
    // Three flags are written and the reader pads the list with false to 15 entries, so just the
    // first and third are set.
    std::vector<bool> flags(15, false);
    flags[0] = flags[2] = true;
    EXPECT_EQ(k.flags, flags);
    EXPECT_EQ(k.values, (std::vector<std::int32_t>{5, -6}));
    // Strings are stored from version 12 and padded to two entries; before that the list keeps the
    // single entry of a fresh key frame.
    const std::vector<std::string> strings =
        v >= 12 ? std::vector<std::string>{"hit", ""} : std::vector<std::string>{""};
    EXPECT_EQ(k.strings, strings);
  }
}

TEST(MotionData, DerivedKeepNodeBeforeVersion11) {
  struct Case {
    std::uint32_t v;
    std::uint8_t a, b, c, leave;
  };
  // The leaving value becomes 1 when a stored flag is exactly 1, not merely nonzero: flags 2, 2, 2
  // give 0, while 1, 2, 0 give 1. Version 8 is the first in which flagB counts.
  const Case cases[] = {
      {7, 0, 0, 0, 0},  {7, 0, 1, 0, 0} /* flagB not stored in 7 */, {7, 0, 0, 1, 1}, {8, 0, 1, 0, 1}, {10, 2, 2, 2, 0},
      {10, 1, 2, 0, 1},
  };
  for (const auto& c : cases) {
    auto f = RichFixture(c.v);
    auto& t = f.motions[0].takes[0];
    t.flagA = c.a;
    t.flagB = c.b;
    t.flagC = c.c;
    MotionData data;
    ASSERT_TRUE(Parse(data, WriteMotionDataFixture(f)));
    EXPECT_EQ(data.motions[0]->takeSettings[0].keepNodeOnLeave, c.leave)
        << c.v << " " << int(c.a) << int(c.b) << int(c.c);
    // The entering value is not derived from the flags; it stays 0 in all these versions.
    EXPECT_EQ(data.motions[0]->takeSettings[0].keepNodeOnEnter, 0);
  }
}

TEST(MotionData, KeyFrameListsArePaddedToTheirMinimum) {
  struct Case {
    std::uint32_t v;
    std::size_t flagsIn, flagsOut;
    std::vector<std::string> in, out;
  };
  // The minimum is 15 flags and, from version 12, two strings. Longer lists are not cut: 3 flags
  // become 15, 20 stay 20 and three strings stay three.
  const std::vector<Case> cases = {
      {16, 3, 15, {}, {"", ""}},
      {16, 20, 20, {"x"}, {"x", ""}},
      {12, 0, 15, {"x", "y", "z"}, {"x", "y", "z"}},
      {11, 15, 15, {"ignored"}, {""}},
  };
  for (const auto& c : cases) {
    auto f = RichFixture(c.v);
    auto& k = f.motions[0].takes[0].keyFrames[0];
    k.flags.assign(c.flagsIn, 1);
    k.strings = c.in;
    k.values.clear();
    MotionData data;
    ASSERT_TRUE(Parse(data, WriteMotionDataFixture(f)));
    const KeyFrame& got = *(*data.motions[0]->keyFrameLists[0])[0];
    EXPECT_EQ(got.flags.size(), c.flagsOut);
    // Checks the last flag that was written, which has to be 1. With no flags written it checks
    // index 0 instead, which is padding and has to be false.
    EXPECT_TRUE(got.flags[c.flagsIn ? c.flagsIn - 1 : 0] == (c.flagsIn != 0));
    EXPECT_EQ(got.strings, c.out);
    EXPECT_TRUE(got.values.empty()) << "the file's list replaces the 18 defaults";
  }
  KeyFrame fresh;
  EXPECT_EQ(fresh.flags.size(), 15u);
  EXPECT_EQ(fresh.values, std::vector<std::int32_t>(18, 0));
  EXPECT_EQ(fresh.strings, std::vector<std::string>{""});
}

TEST(MotionData, RefusedFilesLeaveTheRecordAsItWas) {
  MotionData data;
  data.scriptFiles = {"kept"};
  for (std::uint32_t v : {0u, 6u, 17u}) {
    auto bytes = WriteMotionDataFixture(RichFixture(16));
    // The version is the first word of the file with its low byte first, so this patch turns 16
    // into 0, 6 or 17 and leaves the rest well formed.
    bytes[0] = std::uint8_t(v);
    EXPECT_FALSE(Parse(data, bytes)) << v;
  }
  // These lie on either side of the accepted kinds 1 and 2. Each is tried deep inside a key frame
  // and in a top-level list, so the parse fails at different depths.
  for (std::uint32_t kind : {0u, 3u}) {
    auto f = RichFixture(16);
    f.motions[0].takes[0].keyFrames[0].volumes[0].kind = kind;
    EXPECT_FALSE(Parse(data, WriteMotionDataFixture(f))) << kind;
    f = RichFixture(16);
    f.bodyVolumes[0].kind = kind;
    EXPECT_FALSE(Parse(data, WriteMotionDataFixture(f))) << kind;
  }
  // The same record went through every failed parse above, so a parser that filled it before
  // finding the error would have lost this entry or left motions behind.
  EXPECT_EQ(data.scriptFiles, std::vector<std::string>{"kept"});
  EXPECT_TRUE(data.motions.empty());
  // The record readers refuse versions outside 1 to 16 on their own.
  LeBytes any;
  any.U32(0).U32(0).U32(0);
  BoundedReader r(any.Data(), any.Size());
  EXPECT_FALSE(MotionData().Read(r, 17));
  EXPECT_FALSE(MotionRecord().Read(r, 0));
  EXPECT_FALSE(KeyFrame().Read(r, 17));
}

TEST(MotionData, DamagedFilesFailCleanly) {
  // The oldest accepted layout, the first one that stores key frame strings and the newest one,
  // which stores all the gated fields.
  for (std::uint32_t v : {7u, 12u, 16u}) {
    SweepFixture(WriteMotionDataFixture(RichFixture(v)), [](const std::vector<std::uint8_t>& b) {
      MotionData data;
      return Parse(data, b);
    });
  }
}

TEST(MotionData, BaseFileSuppliesOnlyMissingIds) {
  TempDir dir;
  auto write = [&](const char* name, const MotionDataFixture& f) {
    auto bytes = WriteMotionDataFixture(f);
    // The size has to be passed along: the bytes contain zeros, and a view built from the pointer
    // alone would end at the first one.
    return dir.Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  MotionDataFixture base;
  // Id 1 is also in the own file and id 2 occurs twice here. The own motion wins for id 1, and the
  // first base motion wins for id 2, so five motions give a table of three.
  base.motions = {Motion("base-walk", 1), Motion("base-jump", 2), Motion("base-dup", 2)};
  const std::string basePath = write("base.dat", base);
  MotionDataFixture own;
  own.motions = {Motion("own-walk", 1), Motion("own-idle", 5)};
  own.baseFileName = basePath;
  const std::string ownPath = write("own.dat", own);

  MotionData ownData, baseData;
  ASSERT_TRUE(LoadMotionDataWithBase(ownData, baseData, ownPath.c_str()));
  auto table = BuildMotionTable(ownData, &baseData);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1]->name, "own-walk");
  EXPECT_EQ(table[2]->name, "base-jump");
  EXPECT_EQ(table[5]->name, "own-idle");

  // A missing base file is ignored; a missing own file fails.
  own.baseFileName = dir / "nowhere.dat";
  write("own.dat", own);
  ASSERT_TRUE(LoadMotionDataWithBase(ownData, baseData, ownPath.c_str()));
  // baseData still held the motions of the load before, so a missing base has to empty it;
  // otherwise motions of an unrelated base would enter the next table.
  EXPECT_TRUE(baseData.motions.empty());
  EXPECT_FALSE(LoadMotionDataWithBase(ownData, baseData, (dir / "missing.dat").c_str()));
  EXPECT_FALSE(LoadMotionData(ownData, nullptr));
}
