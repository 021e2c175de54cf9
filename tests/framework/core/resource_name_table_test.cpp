// Resource name table: shared names, counts, double releases and stale handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/core/resource_name_table.h"
#include "support/temp_dir.h"

namespace {

// The order of the members matters: the log path is built from the folder, which must exist first,
// and the names are destroyed before the handle table they were given.
class NameTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sends message boxes to a file, so a test can read what would have been shown.
    setenv("ORV_MSGBOX_LOG", log_.c_str(), 1);
    names_.SetHandleTable(&table_);
  }
  std::string Boxes() { return ReadFileBytes(log_); }

  TempDir dir_;
  std::string log_ = dir_ / "boxes.log";
  CHandleManager<int*> table_;
  ResourceNameTable names_;
};

// A non-null result from Acquire means the name is new and the caller must load the resource; null
// with a valid handle means it is already held. The count goes 1, 2, then back to 1 and 0, and one
// release more returns -1 and shows the error box.
TEST_F(NameTableTest, SameNameInAnyCaseSharesOneHandle) {
  std::uint32_t h1 = 0, h2 = 0;
  EXPECT_NE(names_.Acquire("Data/Tex.DDS", &h1), nullptr);
  EXPECT_NE(h1, 0u);
  EXPECT_EQ(names_.Acquire("data/tex.dds", &h2), nullptr);  // nothing to load
  EXPECT_EQ(h2, h1);
  EXPECT_EQ(names_.Release(h1), 1);
  EXPECT_EQ(names_.Release(h1), 0);  // the caller frees now
  EXPECT_EQ(Boxes(), "");
  EXPECT_EQ(names_.Release(h1), -1);
  EXPECT_EQ(Boxes(), "ReferenceCount-Error\tObjectAlreadyRelease\n");
}

TEST_F(NameTableTest, ReacquireAfterLastReleaseGivesANewHandle) {
  std::uint32_t h1, h2;
  names_.Acquire("a.dds", &h1);
  ASSERT_EQ(names_.Release(h1), 0);
  // A count of 0 does not free the slot. The caller does that itself, and the next Acquire then
  // gets a handle with a new serial.
  table_.Release(h1);
  EXPECT_NE(names_.Acquire("A.DDS", &h2), nullptr);
  EXPECT_NE(h2, h1);
  EXPECT_NE(HandleSerial(h2), HandleSerial(h1));
}

TEST_F(NameTableTest, NullNameAndUnusedSlots) {
  std::uint32_t h = 77;
  EXPECT_EQ(names_.Acquire(nullptr, &h), nullptr);
  EXPECT_EQ(h, 0u);
  // Handles the table gave out without a name, and indices past it, release to 0 silently.
  std::uint32_t unnamed;
  table_.Create(&unnamed);
  EXPECT_EQ(names_.Release(unnamed), 0);
  // Index 0x123 is 291, far past the single slot created here.
  EXPECT_EQ(names_.Release(0x00FF0123u), 0);
  EXPECT_EQ(Boxes(), "");
}

// Both handles point at the same slot and differ only in their serial. Releasing the old one must
// be reported and must not lower the count of the new name, which the later 2, 1, 0 confirms.
TEST_F(NameTableTest, StaleHandleOfAReusedSlotDoesNotTouchTheNewName) {
  std::uint32_t old, fresh, again;
  names_.Acquire("first", &old);
  ASSERT_EQ(names_.Release(old), 0);
  table_.Release(old);
  names_.Acquire("second", &fresh);  // takes the same slot
  ASSERT_EQ(HandleIndex(fresh), HandleIndex(old));
  EXPECT_EQ(names_.Release(old), -1);
  EXPECT_EQ(Boxes(), "ReferenceCount-Error\tObjectAlreadyRelease\n");
  EXPECT_EQ(names_.Acquire("second", &again), nullptr);  // still held: count went 1 -> 2
  EXPECT_EQ(again, fresh);
  EXPECT_EQ(names_.Release(fresh), 1);
  EXPECT_EQ(names_.Release(fresh), 0);
}

TEST_F(NameTableTest, UnsharedHandleInAFormerlyNamedSlotReleasesToZero) {
  std::uint32_t named, unshared;
  names_.Acquire("shared.mat", &named);
  ASSERT_EQ(names_.Release(named), 0);
  table_.Release(named);
  table_.Create(&unshared);  // reuses the slot, bypassing the names
  ASSERT_EQ(HandleIndex(unshared), HandleIndex(named));
  // The handle came from the table directly, so the names learn of the slot's new use only through
  // this call. It belongs after Create, before the handle is released by way of the names.
  names_.ClearSlot(unshared);
  EXPECT_EQ(names_.Release(unshared), 0);
  std::uint32_t fresh;
  table_.Create(&fresh);
  names_.ClearSlot(fresh);  // a slot past the index grows it
  EXPECT_EQ(names_.Release(fresh), 0);
  EXPECT_EQ(Boxes(), "");
}

// After Clear the old handle releases to 0 like one without a name, and acquiring the same name
// again asks for a fresh load.
TEST_F(NameTableTest, ClearForgetsNames) {
  std::uint32_t h1, h2;
  names_.Acquire("x", &h1);
  names_.Clear();
  EXPECT_EQ(names_.Release(h1), 0);
  EXPECT_NE(names_.Acquire("x", &h2), nullptr);
  EXPECT_NE(h2, h1);
}

}  // namespace
