/*
 * Checks that bounding spheres and boxes survive reading, saving and cloning, and that bad records
 * are refused. Fixtures lay out a kind number, a name and the floats; ReadBoundingVolume uses the
 * kind to choose the class, while Load starts at the name. Save leaves the kind to its caller, so
 * a test writes it first when comparing bytes.
 */
#include <gtest/gtest.h>

#include "model/anim/bounding.h"
#include "tests/support/anim_fixtures.h"

namespace {

// The values 0, 0.5 up to 7.5 all differ and are exact in a float, so a swapped or lost element
// shows up.
std::vector<float> Box16() {
  std::vector<float> m;
  for (int i = 0; i < 16; ++i) m.push_back(float(i) * 0.5f);
  return m;
}

}  // namespace

TEST(Bounding, LoadSaveRoundTripsBothKinds) {
  struct Case {
    VolumeFixture fixture;
  };
  const Case cases[] = {{{1, "Head", {1, 2, 3, 4.5f}}}, {{2, "Body", Box16()}}, {{1, "", {0, 0, 0, 0}}}};
  for (const auto& c : cases) {
    LeBytes file;
    WriteVolumeFixture(file, c.fixture);
    // Both ends of the accepted version range and one value inside it; 0 and 17 are refused
    // further down.
    for (std::uint32_t version : {1u, 7u, 16u}) {
      BoundedReader r(file.Data(), file.Size());
      auto volume = ReadBoundingVolume(r, version);
      ASSERT_TRUE(volume) << c.fixture.name;
      EXPECT_EQ(volume->GetKind(), std::int32_t(c.fixture.kind));
      EXPECT_EQ(volume->name, c.fixture.name);
      ByteWriter w;
      w.WriteU32(std::uint32_t(volume->GetKind()));
      ASSERT_TRUE(volume->Save(w));
      EXPECT_EQ(w.Bytes(), file.Bytes()) << c.fixture.name;
    }
  }
  // A round trip would still pass if two fields were swapped in both reading and saving, so the
  // order x, y, z, radius is checked by value here.
  LeBytes sphere;
  WriteVolumeFixture(sphere, {1, "S", {1, 2, 3, 4}});
  BoundedReader r(sphere.Data(), sphere.Size());
  auto v = ReadBoundingVolume(r, 3);
  auto* s = dynamic_cast<CBoundingSphere*>(v.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->x, 1);
  EXPECT_EQ(s->y, 2);
  EXPECT_EQ(s->z, 3);
  EXPECT_EQ(s->radius, 4);
}

TEST(Bounding, VersionKindAndShortRecordsFail) {
  LeBytes sphere;
  sphere.Str("n").Floats({1, 2, 3, 4});
  for (std::uint32_t version : {0u, 17u}) {
    CBoundingSphere s;
    BoundedReader r(sphere.Data(), sphere.Size());
    EXPECT_FALSE(s.Load(r, version));
    // The version is checked before the stream is touched.
    EXPECT_EQ(r.Position(), 0u) << "nothing read";
  }
  for (std::uint32_t kind : {0u, 3u}) {
    LeBytes b;
    WriteVolumeFixture(b, {kind, "x", {1, 2, 3, 4}});
    BoundedReader r(b.Data(), b.Size());
    EXPECT_FALSE(ReadBoundingVolume(r, 16));
  }
  LeBytes box;
  WriteVolumeFixture(box, {2, "b", Box16()});
  // Tries each cut from 0 bytes to one short of the full record. The full length is left out
  // because it is valid.
  for (std::size_t n = 0; n < box.Size(); ++n) {
    BoundedReader r(box.Data(), n);
    EXPECT_FALSE(ReadBoundingVolume(r, 16)) << n;
  }
}

TEST(Bounding, CloneIsIndependent) {
  CBoundingBox box;
  box.name = "src";
  box.matrix[3][2] = 9;
  // Clone returns a raw pointer that the caller owns.
  std::unique_ptr<CBounding> clone(box.Clone());
  // Changing the source after the copy would show through if the clone shared its name or matrix.
  box.name = "changed";
  box.matrix[3][2] = 1;
  auto* b = dynamic_cast<CBoundingBox*>(clone.get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, "src");
  EXPECT_EQ(b->matrix[3][2], 9);
  CBoundingSphere sphere;
  sphere.radius = 2;
  std::unique_ptr<CBounding> s(sphere.Clone());
  EXPECT_EQ(s->GetKind(), 1);
  EXPECT_EQ(static_cast<CBoundingSphere*>(s.get())->radius, 2);
}
