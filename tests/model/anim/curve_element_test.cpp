/*
 * Checks the curve classes as a file reader uses them: created from a class id through the binder
 * registry, filled by Read and written back by Write. Data written again must match the input byte
 * for byte, even though reading adds an extra entry to each key list. QueryKeys gives access to
 * the lists by type, and a failed Read must leave the old lists in place. The registry is shared
 * by the whole program, so the last test also checks that registering again replaces nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "model/anim/curve_element.h"
#include "platform/d3dx9.h"
#include "tests/support/anim_fixtures.h"

using NamespaceProperty::GetBinderRegistry;
using NamespaceProperty::ISerializable;

namespace {

// Looks up the binder, lets it create the object and takes ownership of the result. An unknown
// class id gives null, so callers assert the pointer before using it.
std::unique_ptr<ICurveElement> CreateCurve(std::uint32_t classId) {
  auto* binder = GetBinderRegistry().FindByClassId(classId);
  if (!binder) return nullptr;
  ISerializable* object = nullptr;
  if (!binder->Create(&object)) return nullptr;
  return std::unique_ptr<ICurveElement>(dynamic_cast<ICurveElement*>(object));
}

}  // namespace

TEST(CurveElement, FloatCurveIsMadeByItsClassIdAndRoundTrips) {
  auto curve = CreateCurve(kCurveFloatClassId);
  ASSERT_TRUE(curve);
  EXPECT_EQ(curve->GetBinder()->GetTypeName(), ".?AV?$CurveElement@M@@");
  LeBytes data;
  WriteCurveDataFixture(data, {FloatKeys({0, 16, 32}, {1, 2, 3}), FloatKeys({0}, {9})});
  BoundedReader r(data.Data(), data.Size());
  ASSERT_TRUE(curve->Read(r, 1));
  EXPECT_EQ(r.Remaining(), 0u);
  // The type name checked above shows that this is a float curve, which the static_cast relies on.
  auto& lists = static_cast<CurveElement<float>&>(*curve).keyLists;
  ASSERT_EQ(lists.size(), 2u);
  // The file held the single value 9; reading repeats the last value as an extra entry. Write
  // leaves that entry out, or the byte comparison below would fail.
  EXPECT_EQ(lists[1].values, (std::vector<float>{9, 9}));
  ByteWriter w;
  ASSERT_TRUE(curve->Write(w));
  EXPECT_EQ(w.Bytes(), data.Bytes());
}

TEST(CurveElement, QueryKeys) {
  CurveElement<float> curve;
  // Starts as a non-null address, so a null afterwards must have been written by QueryKeys.
  void* out = &curve;
  // The return value says whether the type is supported, and the pointer says whether there are
  // keys. An empty curve therefore answers true with null.
  EXPECT_TRUE(curve.QueryKeys(typeid(TCurveKey<float>), &out));
  EXPECT_EQ(out, nullptr) << "a curve without lists answers with null";
  curve.keyLists.resize(2);
  EXPECT_TRUE(curve.QueryKeys(typeid(TCurveKey<float>), &out));
  // The answer points into the curve itself, so resizing keyLists can make it stale.
  EXPECT_EQ(out, &curve.keyLists[0]);
  EXPECT_TRUE(curve.QueryKeys(typeid(std::vector<TCurveKey<float>>), &out));
  EXPECT_EQ(out, &curve.keyLists);
  // Set to non-null again to show that an unsupported type also clears the pointer.
  out = &curve;
  EXPECT_FALSE(curve.QueryKeys(typeid(TCurveKey<std::int32_t>), &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(curve.QueryKeys(typeid(TCurveKey<float>), nullptr));
  EXPECT_EQ(FirstKeys<float>(curve), &curve.keyLists[0]);
  EXPECT_EQ(FirstKeys<std::int32_t>(curve), nullptr);
}

TEST(CurveElement, DamagedDataKeepsTheOldLists) {
  CurveElement<float> curve;
  curve.keyLists.resize(1);
  // A mark for recognising the old list after each failed read.
  curve.keyLists[0].count = 5;
  struct Case {
    const char* what;
    LeBytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"no count", LeBytes()});
  // Announces 1000 lists with no bytes behind the count.
  cases.push_back({"count past the end", LeBytes().U32(1000)});
  LeBytes bad;
  // The first list is valid and the second has two times but one value. Storing lists as they
  // arrive would already have overwritten the old one by then.
  WriteCurveDataFixture(bad, {FloatKeys({0, 1}, {1, 2}), FloatKeys({0, 1}, {1})});
  cases.push_back({"second list with n != m", bad});
  for (auto& c : cases) {
    BoundedReader r(c.bytes.Data(), c.bytes.Size());
    EXPECT_FALSE(curve.Read(r, 1)) << c.what;
    ASSERT_EQ(curve.keyLists.size(), 1u) << c.what;
    EXPECT_EQ(curve.keyLists[0].count, 5u) << c.what;
  }
}

TEST(CurveElement, EveryCurveClassRoundTripsThroughItsClassId) {
  struct Case {
    std::uint32_t classId;
    const char* name;
    std::vector<KeyListFixture> lists;
  };
  const Case cases[] = {
      {kCurveVector3ClassId, ".?AV?$CurveElement@UD3DXVECTOR3@@@@", {Vec3Keys({0, 16}, {{1, 2, 3}, {4, 5, 6}})}},
      {kCurveQuaternionClassId,
       ".?AV?$CurveElement@UD3DXQUATERNION@@@@",
       {QuatKeys({0}, {{0, 0, 0, 1}}), QuatKeys({0, 8, 9}, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}})}},
      {kCurveFloatClassId, ".?AV?$CurveElement@M@@", {}},
  };
  // The lookups below depend on the binders having been entered during static initialisation.
  ASSERT_TRUE(CurveBindersRegistered());
  for (const auto& c : cases) {
    auto curve = CreateCurve(c.classId);
    ASSERT_TRUE(curve) << c.name;
    EXPECT_EQ(curve->GetBinder()->GetTypeName(), c.name);
    LeBytes data;
    WriteCurveDataFixture(data, c.lists);
    BoundedReader r(data.Data(), data.Size());
    ASSERT_TRUE(curve->Read(r, 1)) << c.name;
    ByteWriter w;
    ASSERT_TRUE(curve->Write(w));
    EXPECT_EQ(w.Bytes(), data.Bytes()) << c.name;
  }
  // This curve has no lists, so the answers depend on the key type alone: quaternion keys are
  // refused and vector keys accepted.
  CurveElement<D3DXVECTOR3> vectors;
  void* out = nullptr;
  EXPECT_FALSE(vectors.QueryKeys(typeid(TCurveKey<D3DXQUATERNION>), &out));
  EXPECT_TRUE(vectors.QueryKeys(typeid(TCurveKey<D3DXVECTOR3>), &out));
}

// Static initialisation enters each curve binder once; registering again keeps that binder.
TEST(CurveElement, BindersAreRegisteredOnceAtStart) {
  ASSERT_TRUE(CurveBindersRegistered());
  const struct {
    std::uint32_t classId;
    void (*reg)();
  } cases[] = {{kCurveVector3ClassId, &RegisterCurveBinderVector3},
               {kCurveQuaternionClassId, &RegisterCurveBinderQuaternion},
               {kCurveFloatClassId, &RegisterCurveBinderFloat}};
  for (const auto& c : cases) {
    auto* before = GetBinderRegistry().FindByClassId(c.classId);
    ASSERT_NE(before, nullptr) << std::hex << c.classId;
    c.reg();
    // Compares addresses, because a replacement binder would still be found under the same class
    // id.
    EXPECT_EQ(GetBinderRegistry().FindByClassId(c.classId), before) << std::hex << c.classId;
  }
}
