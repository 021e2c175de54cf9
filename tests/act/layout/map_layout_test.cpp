// The map-chip layout over a generated chip file: reading and writing its record, sorting and
// bounds, the visible-chip search of a scrolled layer, sprites built from the chip cache, hit tests,
// chip rectangles, and the script classes "C2DMapLayout" and "ChipLayout".
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "act/doc/act.h"
#include "act/doc/act_key.h"
#include "act/doc/act_layer.h"
#include "act/doc/act_resource_chip.h"
#include "act/layout/map_layout.h"
#include "framework/io/bounded_reader.h"
#include "framework/io/byte_writer.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "support/map_layout_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace act_fixture;

// The fixture writes a chip file, loads it as the resource of a layer, and turns lists of
// placements into record bytes that layout_ reads before it is attached. Tests then call
// PreArrangement, which sorts the placements and finds the bounds and largest chip, and Update,
// which culls and builds sprites; some call Update without sorting first, so that the size limits
// still hold their sentinels. The script fixture derives from this one and puts the same layout_
// into a Squirrel VM as "map", so what a script does can be checked on the C++ object.
ChipFixture Chip(std::int32_t id, std::int32_t texture, std::int16_t width, std::int16_t height) {
  ChipFixture c;
  c.chipID = id;
  c.textureID = texture;
  c.width = width;
  c.height = height;
  c.visible = 1;
  return c;
}

// Two textures; chip 0 (the lowest id, never cached) and chip 1 are 32 x 32, chip 2 is 16 x 16,
// chip 3 is 64 x 8.
ChipFileFixture ChipSet() {
  ChipFileFixture f;
  f.chips = {Chip(0, 1, 32, 32), Chip(1, 1, 32, 32), Chip(2, 2, 16, 16), Chip(3, 2, 64, 8)};
  f.textures = {{1, "ground"}, {2, "walls"}};
  return f;
}

// Each triple is chip id, left and top; the other fields of a placement keep the fixture's
// defaults.
std::vector<PlacementFixture> Placements(std::initializer_list<std::array<std::int32_t, 3>> list) {
  std::vector<PlacementFixture> out;
  for (const auto& p : list) out.push_back({p[0], p[1], p[2]});
  return out;
}

class MapLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    const std::vector<std::uint8_t> bytes = WriteChipFile(ChipSet());
    dir_.Write("map/tiles.chp", std::string(bytes.begin(), bytes.end()));
    chip_ = new CActResourceChip();
    chip_->stChipFile = "tiles.chp";
    ASSERT_TRUE(chip_->Load((dir_ / "map").c_str()));
    // The layer exists already, made by its member initialiser; it must have its chip set before
    // Make attaches the layout, or Attach fails.
    layer_->resource = chip_->SelfHandle();
  }
  void TearDown() override {
    // The layer is released before the chip set it refers to.
    CActLayer::ResetSelfHandle(layer_);
    CActResource::ResetSelfHandle(chip_);
  }

  // A layout read from a record with these placements and attached to the layer.
  void Make(const std::vector<PlacementFixture>& placements, bool attach = true) {
    MapLayoutFixture f;
    f.placements = placements;
    // A failed ASSERT in a helper leaves only the helper, so the calling test goes on to its own
    // checks.
    ASSERT_TRUE(Read(f));
    if (attach) {
      ASSERT_EQ(layout_.Attach(layer_), S_OK);
    }
  }
  bool Read(const MapLayoutFixture& f) {
    const std::vector<std::uint8_t> bytes = WriteMapLayout(f);
    BoundedReader reader(bytes.data(), bytes.size());
    // Record version 1 is the one Read accepts; version 2 is among the refused cases below.
    return layout_.Read(reader, 1);
  }
  std::vector<std::array<std::int32_t, 3>> Order() const {
    std::vector<std::array<std::int32_t, 3>> out;
    for (const auto& p : layout_.placements) out.push_back({p.chipID, p.left, p.top});
    return out;
  }

  TempDir dir_;
  CActResourceChip* chip_ = nullptr;
  CActLayer* layer_ = new CActLayer();
  C2DMapLayout layout_;
};

TEST_F(MapLayoutTest, PreArrangementSortsStablyAndFindsBoundsAndLargestChips) {
  // The sort key is left, then top. The two placements at (0, 0) are third and fourth in the file,
  // so they come first with layoutID 2 and 3, then (0, 32), then (64, 0).
  Make(Placements({{1, 64, 0}, {1, 0, 32}, {1, 0, 0}, {2, 0, 0}}));
  EXPECT_EQ(layout_.placementChips.size(), 4u);
  ASSERT_EQ(layout_.PreArrangement(), S_OK);
  using P = std::array<std::int32_t, 3>;
  EXPECT_EQ(Order(), (std::vector<P>{{1, 0, 0}, {2, 0, 0}, {1, 0, 32}, {1, 64, 0}}));
  // Equal positions keep their file order.
  EXPECT_EQ(layout_.placements[0].layoutID, 2);
  EXPECT_EQ(layout_.placements[1].layoutID, 3);
  EXPECT_EQ(layout_.maxChipWidth, 32);
  EXPECT_EQ(layout_.maxChipHeight, 32);
  EXPECT_EQ(layout_.mapChipLeft, 0);
  EXPECT_EQ(layout_.mapChipTop, 0);
  // The right edge is 64 + 32 = 96 and the bottom 32 + 32 = 64, both from the 32 x 32 chip.
  EXPECT_EQ(layout_.mapChipRight, 96);
  EXPECT_EQ(layout_.mapChipBottom, 64);
  // The chip pointers that Attach resolved run parallel to the placements in their old order, so
  // they do not survive the sort.
  EXPECT_TRUE(layout_.placementChips.empty());
  EXPECT_EQ(layout_.GetLeft(), 0);
  EXPECT_EQ(layout_.GetRight(), 96);
}

TEST_F(MapLayoutTest, PreArrangementOfNothingOrWithoutChipSet) {
  Make({});
  // A stale bound is planted to show that arranging an empty layout resets the bounds to 0, while
  // the largest sizes stay at the INT_MIN sentinel.
  layout_.mapChipRight = 5;
  ASSERT_EQ(layout_.PreArrangement(), S_OK);
  EXPECT_EQ(layout_.maxChipWidth, INT_MIN);
  EXPECT_EQ(layout_.maxChipHeight, INT_MIN);
  EXPECT_EQ(layout_.mapChipRight, 0);
  EXPECT_EQ(layout_.GetRight(), 0);
  C2DMapLayout unattached;
  EXPECT_EQ(unattached.PreArrangement(), E_FAIL);
}

TEST_F(MapLayoutTest, ReadTakesScreenPositionsFromLongRecordsAndRefusesDamagedOnes) {
  MapLayoutFixture f;
  f.record.Set("alpha", 0.25f).Set("layerType", 7);
  f.placements = {{1, 5, 6, 1.5f, 2.5f}, {2, 7, 8, 3.5f, 4.5f}};
  // A placement's fields fill 20 bytes: three 4-byte integers, then two floats for the screen
  // position.
  f.recordSize = 24;  // the bytes past 20 are read and dropped
  ASSERT_TRUE(Read(f));
  ASSERT_EQ(layout_.placements.size(), 2u);
  EXPECT_EQ(layout_.alpha, 0.25f);
  EXPECT_EQ(layout_.layerType, 7);
  EXPECT_EQ(layout_.placements[1].left, 7);
  EXPECT_EQ(layout_.placements[1].f_left, 3.5f);
  EXPECT_EQ(layout_.placements[1].f_top, 4.5f);
  EXPECT_EQ(layout_.placements[1].layoutID, 1);
  EXPECT_TRUE(layout_.placements[1].visible);
  EXPECT_EQ(layout_.placements[1].alpha, 1.0f);

  // A 12-byte record has no screen position: it starts at the placement's own.
  C2DMapLayout shortRecord;
  MapLayoutFixture g;
  // The 99s must not turn up after reading: the default record is 12 bytes long and leaves them
  // out, so the screen position becomes 5 and 6.
  g.placements = {{1, 5, 6, 99.0f, 99.0f}};
  const auto bytes = WriteMapLayout(g);
  BoundedReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(shortRecord.Read(reader, 1));
  EXPECT_EQ(shortRecord.placements[0].f_left, 5.0f);
  EXPECT_EQ(shortRecord.placements[0].f_top, 6.0f);

  struct Case {
    const char* what;
    MapLayoutFixture fixture;
    std::size_t cut;  // bytes dropped from the end
    std::uint32_t version;
  };
  MapLayoutFixture many = g;
  // At 12 bytes each, 1 << 30 placements need 3 x 2^32 bytes. A 32-bit product would wrap to
  // exactly 0 and seem to fit, so the bound has to be checked without wrapping.
  many.countOverride = 1 << 30;
  MapLayoutFixture negative = g;
  negative.countOverride = -1;
  // The empty layout ends with its four-byte record size, so cutting 4 bytes removes just that
  // field; cutting 1 byte from g damages its only placement.
  const std::vector<Case> cases = {{"version 2", g, 0, 2},
                                   {"a placement cut short", g, 1, 1},
                                   {"no record size", MapLayoutFixture{}, 4, 1},
                                   {"a count past the bytes", many, 0, 1},
                                   {"a negative count", negative, 0, 1}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b = WriteMapLayout(c.fixture);
    b.resize(b.size() - c.cut);
    BoundedReader r(b.data(), b.size());
    // Each case reads into a fresh layout, so nothing carries over from the one before.
    C2DMapLayout damaged;
    EXPECT_FALSE(damaged.Read(r, c.version)) << c.what;
  }
}

TEST_F(MapLayoutTest, WriteSortsAndReadsBack) {
  Make(Placements({{3, 40, 0}, {1, 0, 8}}));
  layout_.scale = 2.0f;
  ByteWriter writer;
  ASSERT_TRUE(layout_.Write(writer));
  C2DMapLayout copy;
  BoundedReader reader(writer.Bytes().data(), writer.Size());
  ASSERT_TRUE(copy.Read(reader, 1));
  // Read consumes exactly the bytes that Write produced.
  EXPECT_EQ(reader.Remaining(), 0u);
  ASSERT_EQ(copy.placements.size(), 2u);
  EXPECT_EQ(copy.placements[0].chipID, 1);
  EXPECT_EQ(copy.placements[1].left, 40);
  EXPECT_EQ(copy.scale, 2.0f);
  // The copy has no layer and so no chip set to measure: 104 (40 + the 64 of chip 3) and the width
  // 64 come from the record. Write therefore has to arrange the layout before it stores these
  // values.
  EXPECT_EQ(copy.mapChipRight, 104);
  EXPECT_EQ(copy.maxChipWidth, 64);
}

TEST_F(MapLayoutTest, AScrolledLayerShowsChipsUpToOneLargestChipLeftOfTheWindow) {
  Make(Placements({{1, 0, 0}, {1, 40, 0}, {1, 200, 0}}));
  // With the layer at -100 the placements stand at screen x -100, -60 and 100.
  layer_->dst_x = -100.0f;
  // At the sentinel sizes every placement counts (the window arithmetic must not wrap).
  ASSERT_EQ(layout_.Update(), S_OK);
  // The largest sizes are still INT_MIN here, as PreArrangement has not run.
  EXPECT_EQ(layout_.visibleCount, 3);
  ASSERT_EQ(layout_.PreArrangement(), S_OK);  // largest chip 32: only screen x >= -32 is shown
  ASSERT_EQ(layout_.Update(), S_OK);
  EXPECT_EQ(layout_.visibleCount, 1);
  EXPECT_EQ(layout_.visibleList[0].index, 2);
  // A limit of 60 admits the placement at exactly -60, so the left bound is inclusive; the one at
  // -100 stays out.
  layout_.maxChipWidth = 60;
  // The search begins at the hint the last Update left, so it is set back to begin at the first
  // placement.
  layout_.searchHint = 0;
  ASSERT_EQ(layout_.Update(), S_OK);
  ASSERT_EQ(layout_.visibleCount, 2);
  EXPECT_EQ(layout_.visibleList[0].index, 1);
  // Update stores the screen position in the placement: 40 - 100 = -60. Vertex 3 is the sprite's
  // far corner, at -60 + 32 = -28.
  EXPECT_EQ(layout_.placements[1].f_left, -60.0f);
  EXPECT_EQ(layout_.visibleSprites[0].transformed[0].x, -60.0f);
  EXPECT_EQ(layout_.visibleSprites[0].transformed[3].x, -28.0f);
  // The hint now starts the next search at the first placement found, and finds the same.
  EXPECT_EQ(layout_.searchHint, 1);
  ASSERT_EQ(layout_.Update(), S_OK);
  EXPECT_EQ(layout_.visibleCount, 2);
}

TEST_F(MapLayoutTest, CulledSpritesTakeOpacityScaleAndVisibility) {
  Make(Placements({{1, 0, 0}, {2, 32, 0}, {3, 64, 0}}));
  layout_.placements[0].alpha = 0.5f;
  layout_.alpha = 0.5f;
  layout_.placements[1].visible = false;
  layout_.scale = 2.0f;
  ASSERT_EQ(layout_.Update(), S_OK);
  ASSERT_EQ(layout_.visibleCount, 3);
  // Both opacities multiply: 0.5 x 0.5 x 255 = 63.75, truncated to 63 in the alpha byte.
  for (const SpriteVertex& v : layout_.visibleSprites[0].vertices) EXPECT_EQ(v.color >> 24, 63u);
  EXPECT_EQ(layout_.visibleSprites[1].texture, 0u);               // takes its slot, draws nothing
  EXPECT_EQ(layout_.visibleSprites[2].transformed[3].x, 256.0f);  // (64 + 64) x 2
  // Scale applies to the height too: chip 3 is 8 high, and 8 x 2 = 16.
  EXPECT_EQ(layout_.visibleSprites[2].transformed[3].y, 16.0f);
}

TEST_F(MapLayoutTest, AMissingChipIdIsNoChipAndTheTableStaysAsItIs) {
  // The chip file has no id 7. Its placement still takes a slot in the visible list, with a null
  // chip and texture 0, so sprites and placements stay in step.
  Make(Placements({{7, 0, 0}, {1, 10, 0}}));
  ASSERT_EQ(layout_.PreArrangement(), S_OK);
  layout_.maxChipWidth = layout_.maxChipHeight = 32;
  ASSERT_EQ(layout_.Update(), S_OK);
  ASSERT_EQ(layout_.visibleCount, 2);
  EXPECT_EQ(layout_.visibleList[0].chip, nullptr);
  EXPECT_EQ(layout_.visibleSprites[0].texture, 0u);
  EXPECT_EQ(chip_->GetChipInfo(7), nullptr);
  // Looking up an unknown id must not insert an entry, as indexing a map would; the table keeps
  // its four chips.
  EXPECT_EQ(chip_->ChipTable()->chips.size(), 4u);
}

TEST_F(MapLayoutTest, AttachRefusesOtherResourcesAndResolvesOncePerPlacement) {
  Make(Placements({{1, 0, 0}, {9, 0, 0}}));
  // Make has attached the layout already. A second Attach to the same layer must not append, so
  // there are still two entries, one for each placement, with null for the unknown id 9.
  ASSERT_EQ(layout_.Attach(layer_), S_OK);
  ASSERT_EQ(layout_.placementChips.size(), 2u);
  EXPECT_EQ(layout_.placementChips[1], nullptr);
  ASSERT_EQ(layout_.placementTextures.size(), 2u);
  EXPECT_EQ(layout_.placementTextures[0], chip_->FindTexture(1));

  // An image resource is not a chip set: Attach fails, and so do Update and Draw afterwards.
  CActResource2D* image = new CActResource2D();
  CActLayer* other = new CActLayer();
  other->resource = image->SelfHandle();
  C2DMapLayout onImage;
  EXPECT_EQ(onImage.Attach(other), E_FAIL);
  EXPECT_EQ(onImage.Update(), E_FAIL);
  EXPECT_EQ(onImage.Draw(0, 0), E_FAIL);
  CActLayer::ResetSelfHandle(other);
  CActResource::ResetSelfHandle(image);

  // An invisible layer is no error: both calls succeed and the visible count drops to 0.
  layer_->visible = false;
  EXPECT_EQ(layout_.Update(), S_OK);
  EXPECT_EQ(layout_.Draw(0, 0), S_OK);
  EXPECT_EQ(layout_.visibleCount, 0);
}

TEST_F(MapLayoutTest, ACloneResolvesItsChipSetAtItsFirstCull) {
  Make(Placements({{1, 0, 0}}));
  // Clone returns the base type; the unique_ptr owns the copy and the cast checks that it is a map
  // layout.
  std::unique_ptr<CActLayerLayout> made(layout_.Clone());
  auto* clone = dynamic_cast<C2DMapLayout*>(made.get());
  ASSERT_NE(clone, nullptr);
  ASSERT_EQ(clone->Attach(layer_), S_OK);
  // Unlike a layout read from a record, which resolves its chips in Attach, a clone has no chip
  // set until its first Update.
  EXPECT_EQ(clone->chipResource, nullptr);
  ASSERT_EQ(clone->Update(), S_OK);
  EXPECT_EQ(clone->chipResource, chip_);
  EXPECT_EQ(clone->visibleCount, 1);
}

TEST_F(MapLayoutTest, GetChipByPositionHitsInTheCoordinatesItSearches) {
  Make(Placements({{1, 0, 0}, {1, 0, 0}, {2, 100, 100}}));
  ASSERT_EQ(layout_.PreArrangement(), S_OK);
  struct Case {
    float layerX;
    std::int32_t x, y, hit;
  };
  // The right and bottom edges are exclusive: a 32-pixel chip is hit at 31 and missed at 32, and
  // the 16-pixel chip at 100 is hit at 115 and missed at 116. With the layer at 50, point 60 is 10
  // in layer space and hits, while point 10 is -40 and misses. Of the two chips at (0, 0) the
  // lower index answers.
  const Case cases[] = {{0, 10, 10, 0},   {0, 31, 31, 0},    {0, 32, 10, -1}, {0, 10, 32, -1}, {0, 50, 50, -1},
                        {0, 115, 115, 2}, {0, 116, 100, -1}, {50, 60, 10, 0}, {50, 10, 10, -1}};
  for (const Case& c : cases) {
    // No Update follows the move, so the hit test has to use the layer's current position and not
    // the screen positions stored by an earlier cull.
    layer_->dst_x = c.layerX;
    EXPECT_EQ(layout_.GetChipByPosition(c.x, c.y), c.hit) << c.layerX << " " << c.x << "," << c.y;
  }
  EXPECT_EQ(layout_.searchHint, 0);  // the layout's own search hint is not touched
}

TEST_F(MapLayoutTest, SetChipRectKeepsLowSixteenBitsAndQueuesCachedChips) {
  Make(Placements({{1, 0, 0}}));
  EXPECT_TRUE(layout_.SetChipRect(1, 8, 0, 70000, 16));
  // Only the low sixteen bits remain: 70000 - 65536 = 4464.
  EXPECT_EQ(chip_->GetChipInfo(1)->width, 4464);
  EXPECT_EQ(chip_->GetChipInfo(1)->left, 8);
  EXPECT_EQ(layout_.changedChips.size(), 1u);
  // The lowest id has no cache entry: its rectangle changes, the answer is false.
  EXPECT_FALSE(layout_.SetChipRect(0, 1, 2, 3, 4));
  EXPECT_EQ(chip_->GetChipInfo(0)->height, 4);
  // An id that is not in the chip file also answers false.
  EXPECT_FALSE(layout_.SetChipRect(9, 1, 2, 3, 4));
  // The next Cull rebuilds the cached sprite from the changed record.
  layout_.maxChipWidth = layout_.maxChipHeight = 32;
  ASSERT_EQ(layout_.Update(), S_OK);
  EXPECT_TRUE(layout_.changedChips.empty());
  EXPECT_EQ(layout_.visibleSprites[0].transformed[3].x, 4464.0f);
  EXPECT_EQ(layout_.visibleSprites[0].transformed[3].y, 16.0f);
}

TEST_F(MapLayoutTest, AnActFileCarriesTheLayoutAndItsStagedCopyResolvesTheChipSet) {
  ActFixture act;
  act.record = ActRecord();
  act.resources.push_back({kResourceChipId, ChipResourceRecord(1, "tiles", "tiles.chp")});
  LayerFixture layer;
  layer.record = LayerRecord(1, -1, "map", 1);
  KeyFixture key;
  key.record = KeyRecord(0, 100, 1);
  MapLayoutFixture map;
  map.placements = Placements({{1, 64, 0}, {1, 0, 32}, {1, 0, 0}});
  // The map record is nested in a key, the key in a layer and the layer in the act, so reading the
  // act exercises the layout's reader through its type id.
  key.layout = LayoutFixture{k2DMapLayoutId, WriteMapLayout(map)};
  layer.keys.push_back(key);
  act.layers.push_back(layer);
  const std::vector<std::uint8_t> bytes = WriteAct(act);
  BoundedReader reader(bytes.data(), bytes.size());
  CAct loaded;
  ASSERT_TRUE(ReadActStream(reader, &loaded));
  // Resources are loaded before the clone is made; the copy is never given a load of its own.
  ASSERT_TRUE(loaded.LoadResources((dir_ / "map").c_str()));
  std::unique_ptr<CAct> staged(loaded.Clone());
  ASSERT_NE(staged, nullptr);
  ASSERT_EQ(staged->layers.size(), 1u);
  // The key owns the layout, so this is a plain pointer that stays valid while staged lives.
  auto* layout = dynamic_cast<C2DMapLayout*>(staged->layers[0]->keys.at(0)->layout);
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->Update(), S_OK);  // the first Cull resolves the chip set
  EXPECT_EQ(layout->visibleCount, 3);
  ASSERT_NE(layout->visibleList[0].chip, nullptr);
  ASSERT_EQ(layout->PreArrangement(), S_OK);
  // Sorted, the placement at (0, 0) comes first with file index 2, then (0, 32) with index 1; (64,
  // 0) gives the right edge 64 + 32 = 96.
  EXPECT_EQ(layout->placements[0].layoutID, 2);
  EXPECT_EQ(layout->placements[1].layoutID, 1);
  EXPECT_EQ(layout->mapChipRight, 96);
  EXPECT_EQ(layout->mapChipBottom, 64);
}

class MapLayoutScriptTest : public MapLayoutTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because Make needs the loaded chip set and the layer.
    MapLayoutTest::SetUp();
    vm_ = CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
    ASSERT_EQ(C2DMapLayout::RegisterScriptClass(vm_), S_OK);
    Make(Placements({{1, 0, 0}, {1, 0, 0}, {3, 40, 4}}));
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    sq_pushstring(vm_, "map", -1);
    Sqrat::PushInstance<C2DMapLayout>(vm_, &layout_, false);
    // sq_newslot takes the key and value from the top of the stack, which leaves the root table at
    // -3.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(vm_, -3, SQFalse)));
  }
  void TearDown() override {
    // The VM goes first, while the layout its "map" slot refers to, the layer and the chip set
    // still exist.
    CloseScriptVM();
    MapLayoutTest::TearDown();
  }
  bool Run(const std::string& source) {
    Sqrat::StackGuard guard(vm_);
    if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), static_cast<SQInteger>(source.size()), "test", SQTrue)))
      return false;
    // The root table is the script's "this" and counts as the one argument of sq_call.
    sq_pushroottable(vm_);
    // The last argument keeps the error handler quiet, so scripts that are expected to fail print
    // nothing.
    return SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQFalse));
  }
  // The result passes through the global r so that one integer can stand for several types: a bool
  // becomes 1 or 0, and null becomes -999.
  SQInteger Int(const char* expression) {
    Run(std::string("r <- ") + expression + ";");
    Sqrat::StackGuard guard(vm_);
    sq_pushroottable(vm_);
    sq_pushstring(vm_, "r", -1);
    // This value comes back when r is absent or holds something that is not a number.
    SQInteger value = -12345;
    if (SQ_SUCCEEDED(sq_get(vm_, -2))) {
      SQBool b = SQFalse;
      if (sq_gettype(vm_, -1) == OT_BOOL && SQ_SUCCEEDED(sq_getbool(vm_, -1, &b))) return b ? 1 : 0;
      if (sq_gettype(vm_, -1) == OT_NULL) return -999;
      sq_getinteger(vm_, -1, &value);
    }
    return value;
  }
  HSQUIRRELVM vm_ = nullptr;
};

TEST_F(MapLayoutScriptTest, MethodsAndVariables) {
  // The 0 is S_OK as the script sees it.
  EXPECT_EQ(Int("map.PreArrangement()"), 0);
  EXPECT_EQ(Int("map.maxChipWidth"), 64);
  EXPECT_EQ(Int("map.GetChipByPosition(10, 10)"), 0);
  // x 32 is just past the two chips at 0 and short of the one at 40.
  EXPECT_EQ(Int("map.GetChipByPosition(32, 10)"), -1);
  EXPECT_EQ(Int("map.chipCount"), 3);
  EXPECT_EQ(Int("map.left"), 0);
  // Chip 3 stands at 40 and is 64 wide, which gives 104.
  EXPECT_EQ(Int("map.right"), 104);
  // An index equal to the count is out of range: the setter answers false and changes nothing; a
  // valid index answers true.
  EXPECT_EQ(Int("map.SetChipLayout(map.chipCount, 0, 0)"), 0);
  EXPECT_EQ(Int("map.SetChipLayout(1, 5, 6)"), 1);
  EXPECT_EQ(layout_.placements[1].top, 6);
  // A negative index gives -1 for an id and null for a placement.
  EXPECT_EQ(Int("map.GetChipID(-1)"), -1);
  EXPECT_EQ(Int("map.GetChipLayout(-1)"), -999);
  EXPECT_EQ(Int("map.SetChipID(2, 1)"), 1);
  EXPECT_EQ(Int("map.GetChipID(2)"), 1);
  EXPECT_EQ(Int("map.SetChipRect(1, 0, 0, 70000, 32)"), 1);
  EXPECT_EQ(chip_->GetChipInfo(1)->width, 4464);
  EXPECT_EQ(Int("map.SetChipRect(0, 0, 0, 8, 8)"), 0);
  EXPECT_TRUE(Run("map.alpha = 0.5; map.blend = 2;"));
  EXPECT_EQ(layout_.alpha, 0.5f);
  EXPECT_EQ(layout_.blend, 2);
  // The bounds and the count are read-only to scripts: assigning to them raises a script error,
  // which makes Run false.
  EXPECT_FALSE(Run("map.right = 3;"));
  EXPECT_FALSE(Run("map.chipCount = 3;"));
}

TEST_F(MapLayoutScriptTest, ChipLayoutRefersToThePlacement) {
  // The script object is no copy: its assignments show in placements with no call to store them.
  EXPECT_TRUE(
      Run("local c = map.GetChipLayout(2); c.f_left = 10.7; c.f_top = 5.5; c.alpha = 0.25;"
          "c.visible = false;"));
  // Setting f_left also sets left, truncated from 10.7 to 10, whereas setting f_top leaves top at
  // its old 4.
  EXPECT_EQ(layout_.placements[2].left, 10);
  EXPECT_EQ(layout_.placements[2].f_left, 10.7f);
  EXPECT_EQ(layout_.placements[2].top, 4);
  EXPECT_EQ(layout_.placements[2].f_top, 5.5f);
  EXPECT_EQ(layout_.placements[2].alpha, 0.25f);
  EXPECT_FALSE(layout_.placements[2].visible);
  // Fetching the placement again shows the changed value, so the script and C++ sides agree.
  EXPECT_EQ(Int("map.GetChipLayout(2).left"), 10);
  EXPECT_EQ(Int("map.GetChipLayout(0).layoutID"), 0);
}

}  // namespace
