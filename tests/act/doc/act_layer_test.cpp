// Layers and keys without scripts: stepping to a frame, selecting keys, the position sum, parent
// links, resources, cloning, and key records with and without layouts.
#include <gtest/gtest.h>

#include <memory>

#include "act/doc/act_layer.h"
#include "framework/io/bounded_reader.h"
#include "support/act_writer.h"
#include "tests/act/doc/test_layout.h"

namespace {

using namespace act_fixture;

// Layers are made the way a reader makes them and dropped through their self handles.
struct LayerHolder {
  CActLayer* layer = new CActLayer();
  // The layer goes away by resetting its self handle, not by delete. A test that swaps the pointer
  // must release the old layer itself first, because this destructor sees just the current one.
  ~LayerHolder() { CActLayer::ResetSelfHandle(layer); }
  CActLayer* operator->() { return layer; }
};

struct ResourceHolder {
  CActResource2D* resource = new CActResource2D();
  ~ResourceHolder() { CActResource::ResetSelfHandle(resource); }
};

// The default resourceID of -1 names no resource. A layer holding such a key must already have a
// resource, or SetFrame fails as NoKeysIsFinishedAndKeysWithoutAResourceFail shows.
CActKey* MakeKey(std::int32_t begin, std::int32_t length, std::int32_t resourceID = -1, float x = 0) {
  auto* key = new CActKey();
  key->beginFrame = begin;
  key->activeLength = length;
  key->resourceID = resourceID;
  key->layerX = x;
  return key;
}

struct FrameCase {
  const char* name;
  std::vector<std::pair<std::int32_t, std::int32_t>> keys;
  std::int32_t frame;
  // Result 1 means that the keys are finished and 0 that they are not; a current key of -1 means
  // none is selected.
  int result;
  std::int32_t currentKey;
};

TEST(ActLayerFrames, SetFrameSelectsTheKeyHoldingTheFrame) {
  // A key holds its begin frame but not its end: {0, 10} holds 0 to 9, so frame 9 gives key 0 and
  // frame 10 gives key 1. The last key ends at 10 + 10 = 20, which is already finished. Waiting
  // before the first key is not finished (0), while a key of length 0 at 10 ends where it begins,
  // so frame 10 is past it (1).
  const FrameCase cases[] = {
      {"inside the first key", {{0, 10}, {10, 10}}, 9, 0, 0},
      {"first frame of the second key", {{0, 10}, {10, 10}}, 10, 0, 1},
      {"past the last key", {{0, 10}, {10, 10}}, 20, 1, -1},
      {"before the only key", {{5, 5}}, 3, 0, -1},
      {"a key of length 0 holds nothing", {{10, 0}}, 10, 1, -1},
      {"a gap between keys", {{0, 5}, {10, 5}}, 7, 0, 0},
  };
  ResourceHolder image;
  const std::vector<CActResource*> resources = {image.resource};
  for (const FrameCase& c : cases) {
    // The selected key stays with the layer between calls, so each case needs a fresh one. A
    // reused layer could report the key of the case before it.
    LayerHolder layer;
    // The keys carry no resource of their own, so the layer is given one before the first
    // SetFrame.
    layer->AssociateResource(image.resource);
    for (auto [begin, length] : c.keys) layer->keys.push_back(MakeKey(begin, length));
    // The gap case steps through the first key before it reaches the gap.
    if (std::string(c.name) == "a gap between keys") layer->SetFrame(0, resources);
    EXPECT_EQ(layer->SetFrame(c.frame, resources), c.result) << c.name;
    EXPECT_EQ(layer->CurrentKey(), c.currentKey) << c.name;
  }
}

TEST(ActLayerFrames, PastTheEndKeepsTheLastKeySelected) {
  ResourceHolder image;
  const std::vector<CActResource*> resources = {image.resource};
  LayerHolder layer;
  layer->AssociateResource(image.resource);
  layer->keys = {MakeKey(0, 10), MakeKey(10, 10)};
  // Frame 15 selects key 1 before the layer runs out at frame 20. In the table of cases above, a
  // fresh layer jumps straight to 20 and has no key to keep, hence -1 there and 1 here.
  EXPECT_EQ(layer->SetFrame(15, resources), 0);
  EXPECT_EQ(layer->SetFrame(20, resources), 1);
  EXPECT_EQ(layer->CurrentKey(), 1);
}

TEST(ActLayerFrames, NoKeysIsFinishedAndKeysWithoutAResourceFail) {
  LayerHolder empty;
  EXPECT_EQ(empty->SetFrame(0, {}), 1);
  LayerHolder keyed;
  keyed->keys.push_back(MakeKey(0, 10));
  EXPECT_EQ(keyed->SetFrame(0, {}), E_FAIL);
  // A failed SetFrame must not leave the key half selected.
  EXPECT_EQ(keyed->CurrentKey(), -1);
}

TEST(ActLayerKeys, SelectingMovesTheLayerAndTakesTheKeysResourceOnce) {
  ResourceHolder a, b;
  a.resource->resourceID = 1;
  b.resource->resourceID = 2;
  // The place in the list and the resourceID agree for both images, so these expectations do not
  // tell a lookup by index from a lookup by ID.
  const std::vector<CActResource*> resources = {nullptr, a.resource, b.resource};
  LayerHolder layer;
  // Key 0 asks for resource 2, which is in the list, and key 1 asks for resource 9, which is not.
  layer->keys = {MakeKey(0, 10, 2, 30.0f), MakeKey(10, 10, 9, 40.0f)};
  EXPECT_EQ(layer->SelectKey(0, resources), 0);
  // Selecting a key sets the position, the origin and the previous position together, so the layer
  // does not appear to have moved from somewhere else.
  EXPECT_EQ(layer->dst_x, 30.0f);
  EXPECT_EQ(layer->ox, 30.0f);
  EXPECT_EQ(layer->prev_x, 30.0f);
  EXPECT_EQ(layer->resource.get(), b.resource);
  EXPECT_EQ(layer->resourceID, 2);
  layer->dst_x = 99.0f;  // a script moved it
  // Key 0 is already current, so selecting it again must not put layerX back: 99 stays instead of
  // 30. Otherwise stepping within one key would undo a script's movement.
  EXPECT_EQ(layer->SelectKey(0, resources), 0);
  EXPECT_EQ(layer->dst_x, 99.0f);
  EXPECT_EQ(layer->SelectKey(1, resources), 0);  // no resource 9: the layer keeps its resource
  EXPECT_EQ(layer->resource.get(), b.resource);
  // An index past either end of the two keys answers 1, the same value that SetFrame gives for
  // finished.
  EXPECT_EQ(layer->SelectKey(2, resources), 1);
  EXPECT_EQ(layer->SelectKey(-1, resources), 1);
}

TEST(ActLayerTree, WorldPositionSumsTheAncestorsAndParentsStayAForest) {
  LayerHolder parent, child, grandchild;
  parent->dst_x = 5, parent->dst_y = 5;
  child->dst_x = 10;
  ASSERT_TRUE(CActLayer::SetParent(child.layer, parent.layer));
  ASSERT_TRUE(CActLayer::SetParent(grandchild.layer, child.layer));
  float x = 0, y = 0, z = 0;
  // The sum is child (10, 0) plus parent (5, 5), giving (15, 5). The grandchild has no part in it,
  // because the sum runs upwards.
  child->GetWorldPosition(&x, &y, &z);
  EXPECT_EQ(x, 15.0f);
  EXPECT_EQ(y, 5.0f);
  EXPECT_EQ(z, 0.0f);
  child->GetWorldPosition(nullptr, &y, &z);  // nothing happens

  // The grandchild is already below the parent, so this link would close a loop and the walk up
  // the ancestors would never end. Linking a layer to itself is the shortest such loop.
  EXPECT_FALSE(CActLayer::SetParent(parent.layer, grandchild.layer));
  EXPECT_FALSE(CActLayer::SetParent(parent.layer, parent.layer));
  EXPECT_EQ(parent->parent, nullptr);

  // The ID is set before the next link because SetParent copies it into parentID.
  parent->layerID = 4;
  // A new parent replaces the old one: the grandchild leaves the child's list and joins the end of
  // the parent's, at index 1 behind the child.
  ASSERT_TRUE(CActLayer::SetParent(grandchild.layer, parent.layer));
  EXPECT_TRUE(child->children.empty());
  EXPECT_EQ(grandchild->parentID, 4);
  EXPECT_EQ(parent->GetChildCount(), 2);
  EXPECT_EQ(parent->GetChild(1), grandchild.layer);
  EXPECT_EQ(parent->GetChild(2), nullptr);
  EXPECT_EQ(parent->GetChild(-1), nullptr);
  // A null parent detaches the layer, sets parentID back to -1 and removes it from the parent's
  // list, leaving one child.
  ASSERT_TRUE(CActLayer::SetParent(grandchild.layer, nullptr));
  EXPECT_EQ(grandchild->parentID, -1);
  EXPECT_EQ(parent->GetChildCount(), 1);
}

TEST(ActLayerResources, AssociateTakesAShareAndRefusesNull) {
  LayerHolder layer;
  EXPECT_EQ(layer->AssociateResource(nullptr), E_FAIL);
  // A weak pointer sees whether the image is alive without holding a share of its own, which would
  // hide an early release.
  std::weak_ptr<CActResource> watch;
  {
    ResourceHolder image;
    image.resource->resourceID = 12;
    watch = image.resource->SelfHandle();
    EXPECT_EQ(layer->AssociateResource(image.resource), S_OK);
    EXPECT_EQ(layer->resourceID, 12);
  }
  EXPECT_FALSE(watch.expired());  // the list dropped it; the layer still shows it
  layer->resource.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(ActLayerClone, CopiesKeysAndLayoutsButNotTheTreeOrTheCurrentKey) {
  ResourceHolder image;
  LayerHolder parent, layer, child;
  layer->stName = "menu";
  layer->dst_x = 3;
  layer->AssociateResource(image.resource);
  layer->keys.push_back(MakeKey(0, 10));
  auto* layout = new TestLayout();
  layout->value = 7;
  layer->keys[0]->layout = layout;
  layer->timelines.push_back(new CActTimeLine());
  layer->timelines[0]->pairs = {{1, 2}};
  float alias = 1.0f;
  // The alias points into data outside the layer. The clone must start with null, or both layers
  // would write to the same float.
  layer->floatAlias[AliasPtr::kAlpha] = &alias;
  CActLayer::SetParent(layer.layer, parent.layer);
  CActLayer::SetParent(child.layer, layer.layer);
  // The key has no resource of its own and the layer already has one, so an empty list is enough.
  // Selecting moves the layer to the key's x of 0, which is why dst_x is set to 3 again below.
  layer->SelectKey(0, {});
  layer->dst_x = 3;
  LayerHolder copy;
  // The holder's own layer is released before its pointer is overwritten; the destructor then
  // releases the clone.
  CActLayer::ResetSelfHandle(copy.layer);
  copy.layer = layer->Clone();
  ASSERT_NE(copy.layer, nullptr);
  EXPECT_EQ(copy->stName, "menu");
  EXPECT_EQ(copy->dst_x, 3.0f);
  EXPECT_EQ(copy->resource.get(), image.resource);
  EXPECT_EQ(copy->parent, nullptr);
  EXPECT_EQ(copy->parentID, -1);
  EXPECT_TRUE(copy->children.empty());
  EXPECT_EQ(copy->CurrentKey(), -1);
  EXPECT_EQ(copy->floatAlias[AliasPtr::kAlpha], nullptr);
  ASSERT_EQ(copy->keys.size(), 1u);
  // Different pointers show a deep copy: a shared key, layout or time line would let a change in
  // one layer reach the other.
  EXPECT_NE(copy->keys[0], layer->keys[0]);
  auto* copied = dynamic_cast<TestLayout*>(copy->keys[0]->layout);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, layout);
  EXPECT_EQ(copied->value, 7);
  // The copied layout must be attached to the new layer and not keep pointing at the one it was
  // cloned from.
  EXPECT_EQ(copied->attached, copy.layer);
  ASSERT_EQ(copy->timelines.size(), 1u);
  EXPECT_NE(copy->timelines[0], layer->timelines[0]);
  EXPECT_EQ(copy->timelines[0]->pairs, layer->timelines[0]->pairs);
  EXPECT_EQ(copy->GetWidth(), 64.0f);
  EXPECT_EQ(copy->GetHeight(), 32.0f);
}

TEST(ActKeys, ReadsWithAndWithoutALayoutAndRefusesForeignClasses) {
  {
    LeBytes bytes;
    WriteKey(bytes, KeyFixture{kKeyId, KeyRecord(3, 4, 5), std::nullopt});
    BoundedReader stream(bytes.Data(), bytes.Size());
    CActKey key;
    ASSERT_TRUE(key.Read(stream, 1));
    EXPECT_EQ(key.layout, nullptr);
    EXPECT_EQ(key.beginFrame, 3);
    EXPECT_EQ(key.resourceID, 5);
  }
  {
    LeBytes layout;
    Record().Set("value", 4).WriteTo(layout);
    LeBytes bytes;
    // The layout is stored as a class ID followed by its own record, and the ID decides which
    // class is made.
    WriteKey(bytes, KeyFixture{kKeyId, KeyRecord(0, 1), LayoutFixture{TestLayout::ClassId(), layout.Bytes()}});
    BoundedReader stream(bytes.Data(), bytes.Size());
    CActKey key;
    ASSERT_TRUE(key.Read(stream, 1));
    ASSERT_NE(dynamic_cast<TestLayout*>(key.layout), nullptr);
    EXPECT_EQ(static_cast<TestLayout*>(key.layout)->value, 4);
    std::unique_ptr<CActKey> clone(key.Clone());
    ASSERT_NE(clone->layout, nullptr);
    EXPECT_NE(clone->layout, key.layout);
    // A key cloned on its own has no layer, so its layout stays unattached. CActLayer::Clone is
    // the case where the copy gets attached.
    EXPECT_EQ(static_cast<TestLayout*>(clone->layout)->attached, nullptr);
  }
  // Both IDs name real classes that are not layouts, so knowing an ID is not enough for a key to
  // accept it.
  for (std::uint32_t foreign : {kLayerId, kTimeLineId}) {
    LeBytes bytes;
    WriteKey(bytes, KeyFixture{kKeyId, KeyRecord(0, 1), LayoutFixture{foreign, {}}});
    // A time line record follows the key so that bytes remain to be read. The refusal then comes
    // from the class and not from the end of the stream.
    LeBytes tail;
    WriteTimeLine(tail, TimeLineFixture{});
    bytes.Append(tail);
    BoundedReader stream(bytes.Data(), bytes.Size());
    CActKey key;
    EXPECT_FALSE(key.Read(stream, 1)) << std::hex << foreign;
    EXPECT_EQ(key.layout, nullptr);
  }
  CActKey key;
  LeBytes bytes;
  WriteKey(bytes, KeyFixture{});
  BoundedReader stream(bytes.Data(), bytes.Size());
  // A second argument of 2 is refused, while the reads above pass 1.
  EXPECT_FALSE(key.Read(stream, 2));
}

}  // namespace
