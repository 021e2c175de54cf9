/*
 * Parses take files written from fixtures and checks the take lists, the node tree and the key
 * lists of each node, then the tree comparison and the handling of damaged data. CTake::Read turns
 * bytes into a tree whose root is the CTake itself, with children linked through firstChild and
 * nextSibling. The second half covers the shared tables behind LoadTake, GetTake and ReleaseTake:
 * loads of the same file share one handle, each load needs its own release, and the last release
 * frees the take. InitTakeManager and DestroyTakeManager bound the life of those tables.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "model/anim/take.h"
#include "sweep.h"
#include "tests/support/anim_fixtures.h"
#include "tests/support/msgbox_log.h"
#include "tests/support/temp_dir.h"

namespace {

// The base marks the take a key set belongs to: the translations start at x = base and end at base
// + 1. The rotation's single key is at time 5, so the reader has to move it to 0.
std::array<KeyListFixture, 3> Keys(float base) {
  return {Vec3Keys({0, 16}, {{base, 0, 0}, {base + 1, 0, 0}}), QuatKeys({5}, {{0, 0, 0, 1}}),
          Vec3Keys({0}, {{1, 1, 1}})};
}

TakeNodeFixture Node(std::string name, std::vector<TakeNodeFixture> children = {}) {
  TakeNodeFixture n;
  n.name = std::move(name);
  n.children = std::move(children);
  return n;
}

TakeNodeFixture KeyedNode(std::string name, std::size_t takes, std::vector<TakeNodeFixture> children = {}) {
  TakeNodeFixture n = Node(std::move(name), std::move(children));
  n.hasKeys = 1;
  // One key set for each take, which has to agree with the number of takes in the file. Take t
  // starts at x = t.
  for (std::size_t t = 0; t < takes; ++t) n.keys.push_back(Keys(float(t)));
  return n;
}

// Three takes: a root without keys over a keyed hip with a keyed leg.
TakeFileFixture ThreeTakes() {
  TakeFileFixture f;
  f.takeNames = {{"idle", 0}, {"walk", 1}, {"run", 2}};
  f.lengths = {160, 320, 480};
  f.root = Node("root", {KeyedNode("hip", 3, {KeyedNode("leg", 3)}), Node("tail")});
  return f;
}

bool ReadTake(CTake& take, const std::vector<std::uint8_t>& bytes) {
  BoundedReader r(bytes.data(), bytes.size());
  return take.Read(r);
}

}  // namespace

TEST(Take, ReadsTakesAndTheNodeTree) {
  auto f = ThreeTakes();
  f.takeNames[2] = {"walk", 7};  // a name given twice keeps the later index
  CTake take;
  ASSERT_TRUE(ReadTake(take, WriteTakeFileFixture(f)));
  EXPECT_EQ(take.takeCount, 3);
  EXPECT_EQ(take.takeLengths, (std::vector<std::uint32_t>{160, 320, 480}));
  // Three takes but two different names, so the size of this map cannot stand in for takeCount.
  EXPECT_EQ(take.takeIndexByName.size(), 2u);
  EXPECT_EQ(take.takeIndexByName.at("idle"), 0u);
  // An index is kept as stored, even when it is not below the number of takes, so whoever uses it
  // has to check the range.
  EXPECT_EQ(take.takeIndexByName.at("walk"), 7u);
  EXPECT_EQ(take.takeIndexByName.max_load_factor(), 1.0f);

  // The take is itself the root node, so the root's name, keys and children are read from it
  // directly.
  EXPECT_EQ(take.name, "root");
  EXPECT_EQ(take.hasKeys, 0);
  // A node without keys has no lists at all, rather than one empty list for each take.
  EXPECT_TRUE(take.translationKeys.empty());
  ASSERT_EQ(take.childCount, 2u);
  const CTakeNode* hip = take.firstChild;
  ASSERT_NE(hip, nullptr);
  EXPECT_EQ(hip->name, "hip");
  // Siblings form a linked list in file order, with null at its end.
  EXPECT_EQ(hip->nextSibling->name, "tail");
  EXPECT_EQ(hip->nextSibling->nextSibling, nullptr);
  ASSERT_EQ(hip->translationKeys.size(), 3u);
  ASSERT_EQ(hip->rotationKeys.size(), 3u);
  ASSERT_EQ(hip->scaleKeys.size(), 3u);
  // In take 2 the base is 2, so the values are 2 and 3, and the 3 is repeated under the closing
  // time.
  const auto& t2 = hip->translationKeys[2];
  EXPECT_EQ(t2.times, (std::vector<std::uint32_t>{0, 16, 0xFFFFFFFF}));
  EXPECT_EQ(t2.values[1].x, 3.0f);
  EXPECT_EQ(t2.values[2].x, 3.0f);
  EXPECT_EQ(hip->rotationKeys[0].times, (std::vector<std::uint32_t>{0, 0xFFFFFFFF}));
  EXPECT_EQ(hip->rotationKeys[0].values[1].w, 1.0f);
  EXPECT_EQ(hip->firstChild->name, "leg");
  EXPECT_EQ(hip->firstChild->scaleKeys.size(), 3u);
}

TEST(Take, NoTakesAndNodesWithoutKeys) {
  TakeFileFixture f;
  // The flag says that keys follow, but a file without takes has none to give; the flag stays 1
  // while the lists are empty.
  f.root = KeyedNode("root", 0, {KeyedNode("child", 0)});
  CTake take;
  ASSERT_TRUE(ReadTake(take, WriteTakeFileFixture(f)));
  EXPECT_EQ(take.takeCount, 0);
  EXPECT_TRUE(take.takeLengths.empty());
  EXPECT_EQ(take.hasKeys, 1);
  EXPECT_TRUE(take.translationKeys.empty());
  EXPECT_EQ(take.firstChild->hasKeys, 1);
}

TEST(Take, GlobalTakeIndicesAcrossFiles) {
  // A take controller appends files in order; each file's local indices move by the takes before it.
  TakeFileFixture second;
  second.takeNames = {{"jump", 0}, {"fall", 1}};
  second.lengths = {64, 96};
  second.root = ThreeTakes().root;
  // The borrowed tree has key sets for three takes while this file has two, so the hip and the leg
  // are rebuilt. Names and shape stay the same, which is what IsSameTree looks at.
  second.root.children[0] = KeyedNode("hip", 2, {KeyedNode("leg", 2)});
  CTake a, b;
  ASSERT_TRUE(ReadTake(a, WriteTakeFileFixture(ThreeTakes())));
  ASSERT_TRUE(ReadTake(b, WriteTakeFileFixture(second)));
  ASSERT_TRUE(a.IsSameTree(b));
  std::map<std::string, std::uint32_t> global;
  std::vector<std::uint32_t> lengths;
  std::uint32_t offset = 0;
  for (const CTake* take : {&a, &b}) {
    // The offset is the number of takes in the files before, so local index 1 of the second file
    // becomes 3 + 1 = 4.
    for (const auto& [name, local] : take->takeIndexByName) global[name] = offset + local;
    lengths.insert(lengths.end(), take->takeLengths.begin(), take->takeLengths.end());
    offset += std::uint32_t(take->takeCount);
  }
  EXPECT_EQ(global,
            (std::map<std::string, std::uint32_t>{{"idle", 0}, {"walk", 1}, {"run", 2}, {"jump", 3}, {"fall", 4}}));
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{160, 320, 480, 64, 96}));
  EXPECT_EQ(b.firstChild->translationKeys.size(), 2u);
}

TEST(Take, IsSameTreeComparesNamesAndShapeOnly) {
  struct Case {
    const char* what;
    TakeNodeFixture other;
    bool same;
  };
  const std::vector<Case> cases = {
      {"same shape, other keys", Node("root", {Node("hip", {Node("leg")}), Node("tail")}), true},
      {"extra child", Node("root", {Node("hip", {Node("leg")}), Node("tail"), Node("more")}), false},
      {"missing child", Node("root", {Node("hip", {Node("leg")})}), false},
      {"deeper extra child", Node("root", {Node("hip", {Node("leg", {Node("toe")})}), Node("tail")}), false},
      {"name differs in case", Node("root", {Node("Hip", {Node("leg")}), Node("tail")}), false},
      {"root name differs", Node("Root", {Node("hip", {Node("leg")}), Node("tail")}), false},
  };
  CTake a;
  ASSERT_TRUE(ReadTake(a, WriteTakeFileFixture(ThreeTakes())));
  for (const auto& c : cases) {
    TakeFileFixture f;
    // These nodes have no keys and the file has no takes, so names and shape are all the two trees
    // can have in common.
    f.root = c.other;
    CTake b;
    ASSERT_TRUE(ReadTake(b, WriteTakeFileFixture(f))) << c.what;
    EXPECT_EQ(a.IsSameTree(b), c.same) << c.what;
    // Asked both ways round, because a walk that follows the children of one tree alone would miss
    // an extra child in the other.
    EXPECT_EQ(b.IsSameTree(a), c.same) << c.what;
  }
}

TEST(Take, DamagedFilesFailAndLeaveTheTakeEmpty) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto withKeys = [](KeyListFixture k) {
    auto f = ThreeTakes();
    // This is the translation list of the leg's second take, deep in the tree, so the read fails
    // after it has already taken in part of the file and has something to undo.
    f.root.children[0].children[0].keys[1][0] = std::move(k);
    return WriteTakeFileFixture(f);
  };
  cases.push_back({"key list without keys", withKeys(Vec3Keys({}, {}))});
  cases.push_back({"key list with n != m", withKeys(Vec3Keys({0, 5}, {{1, 1, 1}}))});
  // The count claims far more takes than there are bytes, since the data ends right after it.
  cases.push_back({"take count past the end", LeBytes().U32(0x10000000).Bytes()});
  {
    auto f = ThreeTakes();
    // The file still declares three takes, so the hip's data no longer matches what the reader
    // expects of each keyed node.
    f.root.children[0].keys.pop_back();  // keys for two takes only
    cases.push_back({"keys for fewer takes than the file has", WriteTakeFileFixture(f)});
  }
  {
    // A chain of nodes deeper than any model, each with one child.
    LeBytes deep;
    // No takes, then nodes made of a name, no keys and one child each. A reader that recurses
    // without a depth limit could use up the stack here, and the last node promises a child that
    // is not there.
    deep.U32(0);
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) deep.Str("n").U8(0).U32(1);
    cases.push_back({"nesting without end", deep.Bytes()});
  }
  for (auto& c : cases) {
    CTake take;
    EXPECT_FALSE(ReadTake(take, c.bytes)) << c.what;
    // After a failure the take has to be as empty as a new one, whatever had been read by then.
    EXPECT_EQ(take.firstChild, nullptr) << c.what;
    EXPECT_EQ(take.takeCount, 0) << c.what;
    EXPECT_TRUE(take.takeIndexByName.empty()) << c.what;
  }
  SweepFixture(WriteTakeFileFixture(ThreeTakes()), [](const std::vector<std::uint8_t>& b) {
    CTake take;
    return ReadTake(take, b);
  });
}

TEST(TakeManager, SharesTakesByNameAndFreesOnTheLastRelease) {
  TempDir dir;
  const auto bytes = WriteTakeFileFixture(ThreeTakes());
  const std::string path =
      dir.Write("Anim/Hero.tak", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  test_support::MsgBoxLog log;
  log.Clear();

  const TakeHandle h = LoadTake(path.c_str());
  ASSERT_NE(h, 0u);
  std::string upper = path;
  // The cast is needed because toupper is undefined for a negative char, which a path may contain
  // where char is signed.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(LoadTake(upper.c_str()), h) << "names differing only in case share one entry";
  CTake* take = GetTake(h);
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(take->takeCount, 3);
  // Two loads took two references, so the first release leaves one and the take stays reachable;
  // the second returns 0 and ends it.
  EXPECT_EQ(ReleaseTake(h), 1);
  EXPECT_EQ(GetTake(h), take);
  EXPECT_EQ(ReleaseTake(h), 0);
  EXPECT_EQ(GetTake(h), nullptr);
  EXPECT_TRUE(log.Boxes().empty());
  // The handle is no longer valid, so the release returns -1 and raises one message box, which the
  // log records.
  EXPECT_EQ(ReleaseTake(h), -1);
  ASSERT_EQ(log.Boxes().size(), 1u);
  EXPECT_EQ(log.Boxes()[0].text, "ObjectAlreadyRelease");
  EXPECT_EQ(log.Boxes()[0].caption, "ReferenceCount-Error");

  // Loaded again after the last release: a new handle.
  const TakeHandle again = LoadTake(path.c_str());
  EXPECT_NE(again, 0u);
  // The new handle differs from the old one, so a copy of the old handle that was kept somewhere
  // does not reach the new take.
  EXPECT_NE(again, h);
  EXPECT_EQ(ReleaseTake(again), 0);
}

TEST(TakeManager, FailedLoadsLeaveNothingBehind) {
  TempDir dir;
  LeBytes damaged;
  // The data declares two takes but ends after the first name.
  damaged.U32(2).Str("a");
  const std::string bad =
      dir.Write("bad.tak", std::string_view(reinterpret_cast<const char*>(damaged.Data()), damaged.Size()));
  test_support::MsgBoxLog log;
  log.Clear();
  for (const std::string& name : {dir / "missing.tak", bad}) {
    EXPECT_EQ(LoadTake(name.c_str()), 0u) << name;
    EXPECT_EQ(LoadTake(name.c_str()), 0u) << name << ": no reference was left to share";
  }
  EXPECT_EQ(LoadTake(nullptr), 0u);
  // A failed load is reported by its return value alone, without a message box.
  EXPECT_TRUE(log.Boxes().empty());
  CTake direct;
  EXPECT_FALSE(direct.Load(bad.c_str()));
  EXPECT_FALSE(direct.Load(nullptr));
}

// The tables stand before any test runs; torn down at exit they hand out nothing more, and a take
// still held then is left to its holder.
TEST(TakeManager, BuiltBeforeStartAndTornDownAtExit) {
  InitTakeManager();
  // The address is kept to compare after the second call; a rebuilt table would lose the handles
  // given out so far.
  CHandleManager<CTake*>* table = &TakeHandleTable();
  InitTakeManager();
  EXPECT_EQ(&TakeHandleTable(), table) << "a second build keeps the first tables";

  TempDir dir;
  const auto bytes = WriteTakeFileFixture(ThreeTakes());
  const std::string path =
      dir.Write("held.tak", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // In this style the child process runs the test program again from its start up to the statement
  // below, so the teardown happens there and the tables of this process stay up for other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if each check holds: after the teardown loads give 0, lookups give
  // null and a release returns 0, while the held take can still be read. _Exit ends it without
  // running static destructors or exit handlers, so the result is decided by these checks alone.
  EXPECT_EXIT(
      {
        const TakeHandle h = LoadTake(path.c_str());
        CTake* held = GetTake(h);
        DestroyTakeManager();
        const bool gone = LoadTake(path.c_str()) == 0u && GetTake(h) == nullptr && ReleaseTake(h) == 0;
        InitTakeManager();  // not built again once torn down
        const bool stays = LoadTake(path.c_str()) == 0u;
        const bool kept = held && held->takeCount == 3;
        std::_Exit(h != 0u && gone && stays && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
