// The 2DMC chip file and the chip resource: records of every size up to 48, duplicate ids, attached
// objects of known and unknown classes, damaged files, the flag bit, the shared table, and the
// "CActResourceChip" and "ChipInfo" script classes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "act/doc/act_key.h"
#include "act/doc/act_resource_chip.h"
#include "framework/io/bounded_reader.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/anim/sweep.h"
#include "support/act_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace act_fixture;

// Parses a whole in-memory chip file and passes the parser's verdict back. The reader is given the
// vector's exact size, so a test can cut the bytes short and expect false.
bool ReadBytes(const std::vector<std::uint8_t>& bytes, CChipData& table) {
  BoundedReader stream(bytes.data(), bytes.size());
  return ReadChipStream(table, stream);
}

// The fields that are not parameters get fixed nonzero values, which lets the tests tell a value
// that was read from one left at zero. The visible flag and the bounds set here lie beyond the
// first 32 bytes of a record.
ChipFixture Chip(std::int32_t id, std::int32_t texture, std::int16_t left, std::int16_t width) {
  ChipFixture c;
  c.chipID = id;
  c.textureID = texture;
  c.left = left;
  c.width = width;
  c.height = 16;
  c.visible = 1;
  c.boundType = 2;
  c.boundWidth = 5;
  return c;
}

// The ids are deliberately out of order: chips[0] is id 3, chips[1] is id 1 and chips[2] is id 2.
// Tests that damage or extend an entry go by these positions. Texture id 1 appears twice, under
// two names.
ChipFileFixture Sample() {
  ChipFileFixture f;
  f.skipped = "header";
  f.chips = {Chip(3, 1, 0, 32), Chip(1, 1, 32, 32), Chip(2, 2, -3, 8)};
  f.textures = {{1, "tiles"}, {2, "more"}, {1, "tiles2"}};
  return f;
}

TEST(ChipFile, ReadsChipsByIdAndTheTextureTable) {
  CChipData table;
  ASSERT_TRUE(ReadBytes(WriteChipFile(Sample()), table));
  ASSERT_EQ(table.chips.size(), 3u);
  // The file starts with id 3, so finding 1 first shows that the table is ordered by id and not by
  // file position.
  EXPECT_EQ(table.chips.begin()->first, 1);
  const CChipData::ChipInfo& c = table.chips.at(2);
  EXPECT_EQ(c.textureID, 2);
  // A negative value shows that the field is read as signed.
  EXPECT_EQ(c.left, -3);
  EXPECT_EQ(c.width, 8);
  EXPECT_EQ(c.height, 16);
  EXPECT_TRUE(c.visible);
  EXPECT_EQ(c.boundType, 2);
  EXPECT_EQ(c.boundWidth, 5);
  ASSERT_EQ(table.textures.size(), 3u);
  // Texture entries keep their file order and repeated ids, unlike chips, which are keyed by id.
  EXPECT_EQ(table.textures[2].textureID, 1);
  EXPECT_EQ(table.textures[2].name, "tiles2");
  EXPECT_EQ(table.textures[2].handle, 0u);
}

TEST(ChipFile, AShortRecordLeavesTheRestZero) {
  ChipFileFixture f = Sample();
  // With 32 bytes per record, the visible flag and the bound fields are not stored at all and must
  // come out as zero, although the fixture sets them.
  f.recordSize = 32;
  f.chips[0].flag0 = 0x80000001u;
  f.chips[0].flag1 = 7;
  CChipData table;
  ASSERT_TRUE(ReadBytes(WriteChipFile(f), table));
  const CChipData::ChipInfo& c = table.chips.at(3);
  EXPECT_EQ(c.width, 32);
  // flag1 supplies the upper 32 bits and flag0 the lower: 7 shifted up by 32 plus 0x80000001. The
  // top bit of flag0 is set to show that it does not spread into the upper half.
  EXPECT_EQ(c.Flags(), 0x0000000780000001ull);
  EXPECT_FALSE(c.visible);
  EXPECT_EQ(c.boundType, 0);
  EXPECT_EQ(c.boundWidth, 0);
}

TEST(ChipFile, TheFirstRecordOfAnIdWins) {
  ChipFileFixture f = Sample();
  // Repeats id 3 with texture 9, where the first record has texture 1, so the lookup shows which
  // one was kept.
  f.chips.push_back(Chip(3, 9, 100, 4));
  CChipData table;
  ASSERT_TRUE(ReadBytes(WriteChipFile(f), table));
  EXPECT_EQ(table.chips.size(), 3u);
  EXPECT_EQ(table.chips.at(3).textureID, 1);
}

TEST(ChipFile, AttachedObjectsOfKnownClassesAreReadAndUnknownOnesSkipped) {
  ChipFileFixture f = Sample();
  f.chips[0].hasObject = 1;
  f.chips[0].classId = 0x0BADC0DE;  // no binder: reading goes on at the stored position
  f.chips[0].object = {1, 2, 3, 4, 5, 6, 7};
  f.chips[1].hasObject = 1;
  f.chips[1].classId = kTimeLineId;  // a class this program has
  LeBytes timeline;
  WriteTimeLine(timeline, TimeLineFixture{kTimeLineId, TimeLineRecord(5, 6, 0), {{8, 9}}, std::nullopt});
  f.chips[1].object = timeline.Bytes();
  f.chips.push_back(Chip(1, 0, 0, 0));  // a duplicate with an object: discarded with it
  f.chips.back().hasObject = 1;
  f.chips.back().classId = kTimeLineId;
  f.chips.back().object = timeline.Bytes();
  CChipData table;
  ASSERT_TRUE(ReadBytes(WriteChipFile(f), table));
  // The chip itself stays in the table; only its object is dropped.
  EXPECT_EQ(table.chips.at(3).object, nullptr);
  auto* attached = dynamic_cast<CActTimeLine*>(table.chips.at(1).object);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->beginTime, 5);
  // The texture table follows the chips, so reading all three entries shows that the reader was at
  // the right position after the skipped, the attached and the discarded object.
  EXPECT_EQ(table.textures.size(), 3u);
}

// One way to spoil a good file. The function edits a fresh sample, and the name is printed when
// the spoiled file is accepted.
struct DamagedCase {
  const char* name;
  std::function<void(ChipFileFixture&)> damage;
};

TEST(ChipFile, DamagedFilesFail) {
  const DamagedCase cases[] = {
      {"version 0", [](ChipFileFixture& f) { f.version = 0; }},
      {"version 2", [](ChipFileFixture& f) { f.version = 2; }},
      {"wrong magic", [](ChipFileFixture& f) { f.magic = 0x434D4433; }},
      {"record size above 48", [](ChipFileFixture& f) { f.recordSize = 52; }},
      {"chip count past the data", [](ChipFileFixture& f) { f.chipCountOverride = 0x7FFFFFFF; }},
      {"texture count past the data", [](ChipFileFixture& f) { f.textureCountOverride = 4; }},
      {"continuation before the entry",
       [](ChipFileFixture& f) {
         f.chips[1].hasObject = 1;
         f.chips[1].classId = 0x0BADC0DE;
         // Position 0 lies before the entry that holds it. Following it would send the reader back
         // over bytes it has already read.
         f.chips[1].resume = 0;
       }},
      {"continuation past the end",
       [](ChipFileFixture& f) {
         f.chips[1].hasObject = 1;
         f.chips[1].classId = 0x0BADC0DE;
         f.chips[1].resume = 100000;
       }},
      {"a known class with a short record",
       [](ChipFileFixture& f) {
         f.chips[2].hasObject = 1;
         f.chips[2].classId = kTimeLineId;
         f.chips[2].object = {1, 1};
         // Without texture entries, there are no texture bytes behind the two-byte object that
         // could pass for the rest of its record.
         f.textures.clear();
       }},
  };
  for (const DamagedCase& c : cases) {
    ChipFileFixture f = Sample();
    c.damage(f);
    CChipData table;
    EXPECT_FALSE(ReadBytes(WriteChipFile(f), table)) << c.name;
  }
  // Version 0 passes the header check and is refused by the reader of the body.
  LeBytes body;
  // A body with both counts zero and a record size of 48, the largest allowed. Only the version
  // passed beside it differs between the two calls below.
  body.I32(0).U32(48).I32(0);
  CChipData table;
  BoundedReader stream(body.Data(), body.Size());
  EXPECT_FALSE(ReadChipFile(table, stream, 0));
  // The first call may have moved its reader, so the second gets one that starts at the beginning.
  BoundedReader again(body.Data(), body.Size());
  EXPECT_TRUE(ReadChipFile(table, again, 1));
}

TEST(ChipFile, EveryCutFailsAndFlippedBytesStayInBounds) {
  ChipFileFixture f = Sample();
  // The attached object makes the sweep cover the bytes of a nested record as well as the plain
  // chip fields.
  f.chips[1].hasObject = 1;
  f.chips[1].classId = kTimeLineId;
  LeBytes timeline;
  WriteTimeLine(timeline, TimeLineFixture{kTimeLineId, TimeLineRecord(), {{1, 2}}, std::nullopt});
  f.chips[1].object = timeline.Bytes();
  SweepFixture(WriteChipFile(f), [](const std::vector<std::uint8_t>& b) {
    CChipData table;
    return ReadBytes(b, table);
  });
}

class ChipResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    const std::vector<std::uint8_t> bytes = WriteChipFile(Sample());
    dir_.Write("data/map/tiles.chp", std::string(bytes.begin(), bytes.end()));
    chip_ = new CActResourceChip();
    chip_->stChipFile = "tiles.chp";
    chip_->stName = "tiles";
  }
  // The resource is given up through ResetSelfHandle, not deleted directly.
  void TearDown() override { CActResource::ResetSelfHandle(chip_); }
  TempDir dir_;
  CActResourceChip* chip_ = nullptr;
};

TEST_F(ChipResourceTest, LoadTakesANewTableOnlyOnSuccess) {
  // Before the first load there is no table, and the lookup, the flag change and the texture load
  // all have to report that instead of failing hard.
  EXPECT_EQ(chip_->GetChipInfo(1), nullptr);
  EXPECT_FALSE(chip_->SetChipFlag(1, 0, true));
  EXPECT_FALSE(chip_->LoadTextures(nullptr));
  ASSERT_TRUE(chip_->Load((dir_ / "data/map").c_str()));
  // The base was passed without a trailing separator; the stored folder has one.
  EXPECT_EQ(chip_->TextureFolder(), dir_ / "data/map/");
  const auto table = chip_->ChipTable();
  chip_->stChipFile = "missing.chp";
  EXPECT_FALSE(chip_->Load((dir_ / "data/map/").c_str()));
  // Compares the table objects themselves: a failed load leaves the old table in place, not an
  // equal copy, and the folder stays with it.
  EXPECT_EQ(chip_->ChipTable(), table);
  EXPECT_EQ(chip_->TextureFolder(), dir_ / "data/map/");
  chip_->stChipFile.clear();
  EXPECT_FALSE(chip_->Load(nullptr));
  ASSERT_NE(chip_->FindTexture(1), nullptr);
  // Id 1 belongs to both "tiles" and "tiles2"; the first entry in file order is the one found.
  EXPECT_EQ(chip_->FindTexture(1)->name, "tiles");
  EXPECT_EQ(chip_->FindTexture(5), nullptr);
  std::vector<std::int32_t> none;
  // An empty list asks for no texture, so the call succeeds although the folder holds no image
  // files.
  EXPECT_TRUE(chip_->LoadTextures(&none));
}

TEST_F(ChipResourceTest, OnlyBitZeroCanBeSetAndClonesShareTheTable) {
  ASSERT_TRUE(chip_->Load((dir_ / "data/map").c_str()));
  EXPECT_TRUE(chip_->SetChipFlag(1, 0, true));
  EXPECT_EQ(chip_->GetChipInfo(1)->flag0 & 1, 1);
  EXPECT_FALSE(chip_->SetChipFlag(1, 1, true));
  EXPECT_FALSE(chip_->SetChipFlag(1, -1, true));
  // The refused calls for bits 1 and -1 must leave the flags as they were, with just bit 0 set.
  EXPECT_EQ(chip_->GetChipInfo(1)->Flags(), 1u);
  EXPECT_FALSE(chip_->SetChipFlag(77, 0, true));
  CActResource* copy = chip_->Clone();
  auto* chips = static_cast<CActResourceChip*>(copy);
  EXPECT_EQ(chips->GetSourceName(), "tiles.chp");
  EXPECT_TRUE(chips->SetChipFlag(1, 0, false));
  // The bit was cleared through the clone, and the original sees it because both point to one
  // table.
  EXPECT_EQ(chip_->GetChipInfo(1)->Flags(), 0u);
  CActResource::ResetSelfHandle(copy);
  // Releasing the clone must not take the shared table away from the original.
  EXPECT_NE(chip_->GetChipInfo(1), nullptr);
}

TEST_F(ChipResourceTest, ScriptsReadAndWriteTheSharedRecords) {
  ASSERT_TRUE(chip_->Load((dir_ / "data/map").c_str()));
  HSQUIRRELVM v = CreateScriptVM();
  ASSERT_NE(v, nullptr);
  {
    Sqrat::RootTable root(v);
    ASSERT_EQ(chip_->BindScript(root, nullptr), S_OK);
    // The script changes the record's chipID field to 50, but the table's key stays 2. That is why
    // the later calls still use 2 and the lookup of 50 gives null.
    const char* source =
        "local c = tiles.GetChipInfo(2);"
        "left <- c.left; c.width = 70000; c.chipID = 50; visible <- c.visible ? 1 : 0;"
        "flag <- tiles.SetChipFlag(2, 0, true) ? tiles.GetChipInfo(2).flag0 : -1;"
        "refused <- tiles.SetChipFlag(2, 1, true) ? 1 : 0;"
        "missing <- tiles.GetChipInfo(50) == null ? 1 : 0;";
    Sqrat::StackGuard guard(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, source, static_cast<SQInteger>(std::strlen(source)), "t", SQTrue)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    // Each call leaves values on the VM stack, which the guard above restores at the end of the
    // block. A missing variable gives -99, a value that none of the checks expect.
    auto get = [&](const char* name) {
      sq_pushroottable(v);
      sq_pushstring(v, name, -1);
      SQInteger i = -99;
      if (SQ_SUCCEEDED(sq_get(v, -2))) sq_getinteger(v, -1, &i);
      return i;
    };
    EXPECT_EQ(get("left"), -3);
    EXPECT_EQ(get("visible"), 1);
    EXPECT_EQ(get("flag"), 1);
    EXPECT_EQ(get("refused"), 0);
    EXPECT_EQ(get("missing"), 1);  // the chip is still found under its old id
  }
  const CChipData::ChipInfo* c = chip_->GetChipInfo(2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->width, 4464);  // the low 16 bits of 70000
  EXPECT_EQ(c->chipID, 50);
  CloseScriptVM();
}

TEST_F(ChipResourceTest, ChipRecordsKeptByScriptsAreCutLooseWithTheTable) {
  ASSERT_TRUE(chip_->Load((dir_ / "data/map").c_str()));
  HSQUIRRELVM v = CreateScriptVM();
  ASSERT_NE(v, nullptr);
  Sqrat::RootTable root(v);
  ASSERT_EQ(chip_->BindScript(root, nullptr), S_OK);
  // Compiles and runs a piece of script in the root table, returning false if either step fails.
  // The guard puts the stack back on both paths.
  auto run = [&](const char* source) {
    Sqrat::StackGuard guard(v);
    if (SQ_FAILED(sq_compilebuffer(v, source, static_cast<SQInteger>(std::strlen(source)), "t", SQTrue))) return false;
    sq_pushroottable(v);
    return SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
  };
  ASSERT_TRUE(run("::info <- tiles.GetChipInfo(1)"));
  chip_->stChipFile = "tiles.chp";
  ASSERT_TRUE(chip_->Load((dir_ / "data/map").c_str()));  // the old table goes
  // The script still holds the record instance from the replaced table. Reading a field through it
  // must give null and not reach into the freed record.
  ASSERT_TRUE(run("gone <- info.width == null ? 1 : 0"));
  sq_pushroottable(v);
  sq_pushstring(v, "gone", -1);
  SQInteger gone = 0;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_getinteger(v, -1, &gone);
  sq_pop(v, 2);
  EXPECT_EQ(gone, 1);
  // The root table object is still in scope here, so it has to let go of the VM by hand before the
  // VM is closed.
  root.Release();
  CloseScriptVM();
}

}  // namespace
