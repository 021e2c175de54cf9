// The ACT1 file as a whole: the tree, keys, timelines and resources it describes, what damaged
// files get (a failed read that leaves nothing behind), cycles and frame lengths refused at load,
// cloning for a stage, the device-loss pair and writing back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "act/doc/act.h"
#include "act/doc/act_resource_chip.h"
#include "framework/io/bounded_reader.h"
#include "model/anim/sweep.h"
#include "support/act_writer.h"
#include "support/temp_dir.h"
#include "tests/act/doc/test_layout.h"

namespace {

using namespace act_fixture;

// Returns the reader's own result and asserts nothing, so tests of good and of damaged files can
// share it.
bool ReadBytes(const std::vector<std::uint8_t>& bytes, CAct& act) {
  BoundedReader stream(bytes.data(), bytes.size());
  return ReadActStream(stream, &act);
}

// menu (1) with child Button (2) and a layer whose parent does not exist (3); an image and a chip set.
ActFixture Sample() {
  ActFixture act;
  act.record = ActRecord().Set("stName", std::string("title")).Set("templateLayerID", 3).Set("canvasR", 7);
  act.script = SourceScript("function Init() {}");
  LayerFixture menu;
  // Several tests expect this 5 again: as the layer's own position, as the position given to old
  // keys, and as a world position.
  menu.record = LayerRecord(1, -1, "menu", 10).Set("dst_x", 5.0f);
  KeyFixture first{kKeyId, KeyRecord(0, 10, 10, 1, 2, 3), std::nullopt};
  KeyFixture second{kKeyId, KeyRecord(10, 10, 10, 4, 5, 6), std::nullopt};
  second.record.Set("scriptFunction", std::string("OnKey"));
  menu.keys = {first, second};
  TimeLineFixture timeline;
  timeline.record = TimeLineRecord(3, 4, 1);
  timeline.pairs = {{1, 2}, {3, 4}};
  // The 10 in the layer records is the ID of the image below, so menu and Button share one
  // resource. The orphan asks for 42, which no resource here has.
  menu.timelines = {timeline};
  menu.script = SourceScript("x <- 1");
  LayerFixture button;
  button.record = LayerRecord(2, 1, "Button", 10);
  LayerFixture orphan;
  orphan.record = LayerRecord(3, 99, "orphan", 42);
  act.layers = {menu, button, orphan};
  act.resources = {{kResource2DId, ImageRecord(10, "image", "title").Set("src_x", 16.0f).Set("src_width", 32.0f)},
                   {kResourceChipId, ChipResourceRecord(11, "chips", "map.chp")}};
  return act;
}

TEST(ActFile, ReadsTheTreeKeysTimelinesAndResources) {
  CAct act;
  ASSERT_TRUE(ReadBytes(WriteAct(Sample()), act));
  EXPECT_EQ(act.stName, "title");
  EXPECT_EQ(act.templateLayerID, 3);
  EXPECT_EQ(act.canvasR, 7);
  // The size checks are ASSERTs because the lines after them index into the vectors.
  ASSERT_EQ(act.layers.size(), 3u);
  ASSERT_EQ(act.resources.size(), 2u);
  CActLayer* menu = act.layers[0];
  CActLayer* button = act.layers[1];
  CActLayer* orphan = act.layers[2];
  EXPECT_EQ(menu->dst_x, 5.0f);
  ASSERT_EQ(menu->children.size(), 1u);
  EXPECT_EQ(menu->children[0], button);
  // The file stores only parentID; the reader must turn it into pointers in both directions.
  EXPECT_EQ(button->parent, menu);
  EXPECT_EQ(orphan->parent, nullptr);
  EXPECT_EQ(orphan->parentID, -1);  // a parent the file lacks makes a root
  EXPECT_EQ(orphan->resource, nullptr);
  ASSERT_EQ(menu->keys.size(), 2u);
  EXPECT_EQ(menu->keys[1]->beginFrame, 10);
  EXPECT_EQ(menu->keys[1]->layerZ, 6.0f);
  EXPECT_EQ(menu->keys[1]->scriptFunction, "OnKey");
  ASSERT_EQ(menu->timelines.size(), 1u);
  EXPECT_EQ(menu->timelines[0]->keyIndex, 1);
  EXPECT_EQ(menu->timelines[0]->pairs, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 2}, {3, 4}}));
  std::string text;
  EXPECT_EQ(menu->script.GetSource(text), S_OK);
  EXPECT_EQ(text, "x <- 1");
  // Identity is compared, not content: both layers must hold the very object in the Act's list,
  // not copies of it.
  EXPECT_EQ(menu->resource.get(), act.resources[0]);
  EXPECT_EQ(button->resource.get(), act.resources[0]);
  auto* image = dynamic_cast<CActResource2D*>(act.resources[0]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->stTextureName, "title");
  EXPECT_EQ(image->src_x, 16.0f);
  EXPECT_FALSE(image->wholeImage);  // a file's rectangle is kept when the texture loads
  auto* chips = dynamic_cast<CActResourceChip*>(act.resources[1]);
  ASSERT_NE(chips, nullptr);
  EXPECT_EQ(chips->stChipFile, "map.chp");
}

// One way to spoil the sample. The name is printed when an expectation fails, since all cases run
// in one loop.
struct DamagedCase {
  const char* name;
  std::function<void(ActFixture&)> damage;
};

TEST(ActFile, DamagedFilesFailAndLeaveNoLayersOrResources) {
  // The smaller counts are just above the truth: the sample has two resources and two pairs, so 3
  // asks for one too many. In the two-layer cycle menu (1) gets parent 2 while Button (2) already
  // has parent 1.
  const DamagedCase cases[] = {
      {"version 0", [](ActFixture& a) { a.version = 0; }},
      {"version 2", [](ActFixture& a) { a.version = 2; }},
      {"wrong magic", [](ActFixture& a) { a.magic = 0x32544341; }},
      {"skipped block past the end", [](ActFixture& a) { a.skippedLengthOverride = 100000; }},
      {"frame length 0", [](ActFixture& a) { a.record.Set("resolutionMs", 0); }},
      {"negative frame length", [](ActFixture& a) { a.record.Set("resolutionMs", -16); }},
      {"script size past the end", [](ActFixture& a) { a.script.sizeOverride = 100000; }},
      {"layer count past the data", [](ActFixture& a) { a.layerCountOverride = 0x7FFFFFFF; }},
      {"resource count past the data", [](ActFixture& a) { a.resourceCountOverride = 3; }},
      {"unknown layer class", [](ActFixture& a) { a.layers[1].classId = 0x12345678; }},
      {"unknown resource class", [](ActFixture& a) { a.resources[0].classId = 0x12345678; }},
      {"a layer in the resource list", [](ActFixture& a) { a.resources[0].classId = kLayerId; }},
      {"pair count past the data", [](ActFixture& a) { a.layers[0].timelines[0].pairCountOverride = 3; }},
      {"a key record of the timeline class", [](ActFixture& a) { a.layers[0].keys[0].classId = kTimeLineId; }},
      {"has-layout then a layer class id",
       [](ActFixture& a) {
         // This class ID is valid in a file but does not name a layout, so recognising the ID is
         // not enough for the reader to accept it.
         a.layers[0].keys[0].layout = LayoutFixture{kLayerId, {}};
       }},
      {"has-layout then an unknown class id",
       [](ActFixture& a) {
         a.layers[0].keys[0].layout = LayoutFixture{0x12345678, {}};
       }},
      {"parent cycle of two layers", [](ActFixture& a) { a.layers[0].record.Set("parentID", 2); }},
      {"a layer that is its own parent", [](ActFixture& a) { a.layers[2].record.Set("parentID", 3); }},
  };
  for (const DamagedCase& c : cases) {
    // A new sample for each case keeps one damage from hiding or causing the failure of the next.
    ActFixture fixture = Sample();
    c.damage(fixture);
    CAct act;
    EXPECT_FALSE(ReadBytes(WriteAct(fixture), act)) << c.name;
    // Most cases fail after some objects have been built, so empty lists show that the partial
    // result was taken back.
    EXPECT_TRUE(act.layers.empty()) << c.name;
    EXPECT_TRUE(act.resources.empty()) << c.name;
  }
}

TEST(ActFile, TheTwelveByteHeaderAloneFails) {
  LeBytes bytes;
  // Three 32-bit words make the twelve bytes; nothing follows where the Act's record should start.
  bytes.U32(0x31544341).U32(1).U32(0);
  CAct act;
  EXPECT_FALSE(ReadBytes(bytes.Bytes(), act));
}

TEST(ActFile, EveryCutFailsAndFlippedBytesStayInBounds) {
  ActFixture fixture = Sample();
  // The sample has no layout, so one is added to bring its bytes into the sweep as well.
  fixture.layers[0].keys[0].layout = LayoutFixture{TestLayout::ClassId(), {}};
  LeBytes layout;
  Record().Set("value", 9).WriteTo(layout);
  fixture.layers[0].keys[0].layout->bytes = layout.Bytes();
  const std::vector<std::uint8_t> bytes = WriteAct(fixture);
  CAct whole;
  // The undamaged bytes must read first; otherwise failures during the sweep would prove nothing.
  ASSERT_TRUE(ReadBytes(bytes, whole));
  SweepFixture(bytes, [](const std::vector<std::uint8_t>& b) {
    CAct act;
    const bool ok = ReadBytes(b, act);
    // A changed byte may still leave a readable file, so only failed reads are checked for
    // leftovers.
    if (!ok) {
      EXPECT_TRUE(act.layers.empty() && act.resources.empty());
    }
    return ok;
  });
}

TEST(ActFile, DuplicateLayerIdsGiveTheFirstTheChildren) {
  ActFixture fixture;
  fixture.record = ActRecord();
  // Both a and b have ID 5 and child asks for parent 5, so the link depends on which one the
  // lookup finds. The first in file order is expected.
  LayerFixture a, b, child;
  a.record = LayerRecord(5, -1, "a");
  b.record = LayerRecord(5, -1, "b");
  child.record = LayerRecord(6, 5, "child");
  fixture.layers = {a, b, child};
  CAct act;
  ASSERT_TRUE(ReadBytes(WriteAct(fixture), act));
  EXPECT_EQ(act.layers[2]->parent, act.layers[0]);
  EXPECT_TRUE(act.layers[1]->children.empty());
}

TEST(ActFile, AResourceRecordInTheLayerListIsReadAndDropped) {
  ActFixture fixture = Sample();
  LayerFixture stray;
  stray.classId = kResource2DId;
  LeBytes record;
  ImageRecord(77, "stray", "x").WriteTo(record);
  stray.rawRecord = record.Bytes();
  // The stray record sits between menu and Button. It has to be consumed completely, or every
  // layer after it would be read from the wrong offset; the counts of 3 and 2 show that it joined
  // neither list.
  fixture.layers.insert(fixture.layers.begin() + 1, stray);
  CAct act;
  ASSERT_TRUE(ReadBytes(WriteAct(fixture), act));
  EXPECT_EQ(act.layers.size(), 3u);
  EXPECT_EQ(act.resources.size(), 2u);
}

TEST(ActFile, AnOldLayerWithoutKeyTimelinesShowsEveryKeyAtFrameZero) {
  ActFixture fixture = Sample();
  // The missing field is what marks the layer as old. The reader then switches it on and
  // overwrites the frames and the position of its keys with frame 0, length 1 and the layer's
  // dst_x and dst_y.
  fixture.layers[0].record.Remove("useKeyTimeline").Set("dst_y", 8.0f);
  CAct act;
  ASSERT_TRUE(ReadBytes(WriteAct(fixture), act));
  CActLayer* menu = act.layers[0];
  EXPECT_TRUE(menu->useKeyTimeline);
  for (CActKey* key : menu->keys) {
    EXPECT_EQ(key->beginFrame, 0);
    EXPECT_EQ(key->activeLength, 1);
    EXPECT_EQ(key->layerX, 5.0f);
    EXPECT_EQ(key->layerY, 8.0f);
  }
  EXPECT_EQ(menu->SetFrame(0, act.resources), 0);
  EXPECT_EQ(menu->SetFrame(1, act.resources), 1);
}

TEST(ActFile, WritingAndReadingAgainGivesTheSameDocument) {
  ActFixture fixture = Sample();
  fixture.layers[0].keys[0].layout = LayoutFixture{TestLayout::ClassId(), {}};
  LeBytes layout;
  Record().Set("value", 9).WriteTo(layout);
  fixture.layers[0].keys[0].layout->bytes = layout.Bytes();
  CAct first;
  ASSERT_TRUE(ReadBytes(WriteAct(fixture), first));
  ByteWriter body;
  ASSERT_TRUE(first.Write(body));
  LeBytes file;
  // Write produces only the body, so the header words are put in front by hand before reading
  // again.
  file.U32(0x31544341).U32(1).U32(0).Append(body.Bytes());
  CAct second;
  ASSERT_TRUE(ReadBytes(file.Bytes(), second));
  EXPECT_EQ(second.stName, first.stName);
  EXPECT_EQ(second.templateLayerID, first.templateLayerID);
  ASSERT_EQ(second.layers.size(), first.layers.size());
  for (std::size_t i = 0; i < first.layers.size(); ++i) {
    EXPECT_EQ(second.layers[i]->stName, first.layers[i]->stName);
    EXPECT_EQ(second.layers[i]->keys.size(), first.layers[i]->keys.size());
  }
  auto* layoutBack = dynamic_cast<TestLayout*>(second.layers[0]->keys[0]->layout);
  ASSERT_NE(layoutBack, nullptr);
  EXPECT_EQ(layoutBack->value, 9);
  // The layout must be attached to the layer of the second document; a value that matches would
  // not show that.
  EXPECT_EQ(layoutBack->attached, second.layers[0]);
  EXPECT_EQ(second.layers[0]->timelines[0]->pairs, first.layers[0]->timelines[0]->pairs);
  ASSERT_EQ(second.resources.size(), 2u);
  EXPECT_EQ(dynamic_cast<CActResourceChip*>(second.resources[1])->stChipFile, "map.chp");
}

TEST(ActFile, LoadActFileReadsFromDisk) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = WriteAct(Sample());
  const std::string path = dir.Write("a.act", std::string(bytes.begin(), bytes.end()));
  CAct act;
  EXPECT_TRUE(LoadActFile(path.c_str(), &act));
  EXPECT_EQ(act.layers.size(), 3u);
  CAct missing;
  EXPECT_FALSE(LoadActFile((dir / "none.act").c_str(), &missing));
  // A null path is refused with the same false as a missing file.
  EXPECT_FALSE(LoadActFile(nullptr, &missing));
}

TEST(ActClone, CopiesTheTreeAndResetsCanvasTemplateAndBasePath) {
  CAct act;
  ASSERT_TRUE(ReadBytes(WriteAct(Sample()), act));
  // Set by hand so that the empty path in the copy shows a reset and not just a field that was
  // empty before.
  act.basePath = "data/act";
  std::unique_ptr<CAct> copy(act.Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->stName, "title");
  // The sample stores 3 here and 7 for canvasR, so -1 and 255 cannot have been copied from the
  // source.
  EXPECT_EQ(copy->templateLayerID, -1);
  EXPECT_EQ(copy->canvasR, 255);
  EXPECT_TRUE(copy->basePath.empty());
  ASSERT_EQ(copy->layers.size(), 3u);
  ASSERT_EQ(copy->resources.size(), 2u);
  // The pointers must differ from the source while the links between the copies mirror the
  // source's links. A link left pointing into the original would dangle once that is destroyed.
  EXPECT_NE(copy->layers[0], act.layers[0]);
  EXPECT_EQ(copy->layers[1]->parent, copy->layers[0]);
  EXPECT_EQ(copy->layers[0]->children, std::vector<CActLayer*>{copy->layers[1]});
  EXPECT_EQ(copy->layers[0]->resource.get(), copy->resources[0]);
  // The copied image is marked as borrowing its texture, so the source remains the owner.
  EXPECT_TRUE(static_cast<CActResource2D*>(copy->resources[0])->borrowed);
  EXPECT_EQ(static_cast<CActResourceChip*>(copy->resources[1])->ChipTable(),
            static_cast<CActResourceChip*>(act.resources[1])->ChipTable());
  EXPECT_EQ(copy->layers[0]->CurrentKey(), -1);
  EXPECT_NE(copy->layers[0]->keys[0], act.layers[0]->keys[0]);
}

TEST(ActClone, AParentIdChangedIntoACycleLeavesTheLayerARoot) {
  CAct act;
  ASSERT_TRUE(ReadBytes(WriteAct(Sample()), act));
  // The same parent change in a file is refused at load, so the cycle has to be made afterwards.
  act.layers[0]->parentID = 2;  // as a script may write it: no re-link
  std::unique_ptr<CAct> copy(act.Clone());
  ASSERT_NE(copy, nullptr);
  CActLayer* menu = copy->layers[0];
  CActLayer* button = copy->layers[1];
  // Clone links in layer order: menu under Button first, then Button would close the cycle.
  EXPECT_EQ(menu->parent, button);
  EXPECT_EQ(button->parent, nullptr);
  // Only the link is dropped; the ID keeps its value. Loading differs, since there a parent that
  // is not found resets the ID to -1.
  EXPECT_EQ(button->parentID, 1);
  float x = 0, y = 0, z = 0;
  menu->GetWorldPosition(&x, &y, &z);  // terminates
  EXPECT_EQ(x, 5.0f);
}

TEST(ActDevice, LostAndResetStrictlyAlternate) {
  CAct act;
  ASSERT_TRUE(ReadBytes(WriteAct(Sample()), act));
  // Without a loss before it, a reset is refused. A second loss in a row is refused as well, so
  // the pair cannot run twice on the same textures.
  EXPECT_FALSE(act.OnResetDevice());
  EXPECT_TRUE(act.OnLostDevice());
  EXPECT_FALSE(act.OnLostDevice());
  act.OnResetDevice();  // the image cannot load here; the flag still clears
  EXPECT_FALSE(act.OnResetDevice());
  // The loss is accepted again, which shows that the reset cleared the flag even though its own
  // result was not checked.
  EXPECT_TRUE(act.OnLostDevice());
}

TEST(ActDevice, ABorrowedTextureWithoutANameSurvivesLossAndReset) {
  CAct act;
  auto* target = new CActResource2D();
  target->stName = "hTargetColor0";
  target->resourceID = 0xFFFF;
  target->texture = TextureHandle{1234};  // the colour target's handle, owned elsewhere
  target->borrowed = true;
  act.resources.push_back(target);
  EXPECT_TRUE(act.OnLostDevice());
  EXPECT_EQ(target->texture, 1234u);
  // With no texture name there is nothing to load, so the reset succeeds and the handle has to be
  // the one set above.
  EXPECT_TRUE(act.OnResetDevice());
  EXPECT_EQ(target->texture, 1234u);
  target->Release();  // a direct release still lets go of it
  EXPECT_EQ(target->texture, 0u);
}

TEST(ActResources, AMissingTextureLeavesTheDefaultSizeAndTheLayoutsAreRebuilt) {
  ActFixture fixture = Sample();
  fixture.layers[0].keys[0].layout = LayoutFixture{TestLayout::ClassId(), {}};
  LeBytes layout;
  Record().Set("value", 1).WriteTo(layout);
  fixture.layers[0].keys[0].layout->bytes = layout.Bytes();
  CAct act;
  ASSERT_TRUE(ReadBytes(WriteAct(fixture), act));
  EXPECT_FALSE(act.LoadResources("no/such/folder"));
  // The folder is remembered although loading from it failed.
  EXPECT_EQ(act.basePath, "no/such/folder");
  auto* image = static_cast<CActResource2D*>(act.resources[0]);
  EXPECT_EQ(image->texture, 0u);
  EXPECT_EQ(image->image_width, 256);
  EXPECT_EQ(image->image_height, 256);
  // The layout is updated once even though the texture is missing, so a failed image does not stop
  // the rest of the work.
  EXPECT_EQ(static_cast<TestLayout*>(act.layers[0]->keys[0]->layout)->updates, 1);
  EXPECT_FALSE(act.LoadResources(nullptr));
  EXPECT_EQ(act.basePath, "no/such/folder");  // kept from the last call that gave one
}

TEST(ActOwnership, AResourceDroppedByTheActLivesWhileALayerShowsIt) {
  // A weak handle lets the test watch the image without keeping it alive; the strong handle to
  // menu is the one that outlives the Act.
  std::weak_ptr<CActResource> image;
  std::shared_ptr<CActLayer> menu;
  {
    CAct act;
    ASSERT_TRUE(ReadBytes(WriteAct(Sample()), act));
    image = act.resources[0]->SelfHandle();
    menu = act.layers[0]->SelfHandle();
  }
  EXPECT_FALSE(image.expired());
  EXPECT_EQ(menu->parent, nullptr);
  EXPECT_TRUE(menu->children.empty());  // the child went with the Act and unlinked itself
  // Menu held the last reference to the image, so letting go of the layer must free the image too.
  menu.reset();
  EXPECT_TRUE(image.expired());
}

}  // namespace
