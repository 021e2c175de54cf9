/*
 * Checks how a table of named members writes and reads records, and how binders create objects
 * from stored class ids. A record starts with a flag byte; a set flag is followed by a schema of
 * names and type tags, and the values come last. Reading a schema changes the table, and a later
 * record without one is read by what was applied last, so most tests start from a fresh table.
 * Expected bytes are built by hand with LeBytes instead of by the code under test. The export flag
 * and the binder registry are shared by the whole program.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/property/property_binder.h"
#include "framework/property/user_data.h"
#include "tests/support/property_record_writer.h"

using namespace NamespaceProperty;

namespace {

// The defaults show whether a read touched a member: 7 and "default" in a result mean that it did
// not. Write and Read do nothing, because the records here go through the property table instead.
struct Sample : ISerializable {
  std::int32_t alpha = 7;
  std::string beta = "default";
  float gamma = 1.5f;
  bool delta = false;
  char epsilon = 'e';
  bool Write(ByteWriter&) override { return true; }
  bool Read(BoundedReader&, std::uint32_t) override { return true; }
};

// It adds no members; it only supplies a second type for typeid, which the binder and QueryType
// tests need.
struct DerivedSample : Sample {};

// Both MakeTable and the binder further down register through this function, so another property
// here would change the record sizes and counts they check.
void RegisterAlphaBeta(TUserData<Sample>& t) {
  t.AddProperty("alpha", &Sample::alpha);
  t.AddProperty("beta", &Sample::beta);
}

TUserData<Sample> MakeTable() {
  TUserData<Sample> t;
  RegisterAlphaBeta(t);
  return t;
}

// The reader is built from a pointer into the bytes of b, so the callers keep b alive for as long
// as they read.
BoundedReader ReaderOf(const LeBytes& b) { return BoundedReader(b.Data(), b.Size()); }

}  // namespace

// The ids are computed from the raw type names, including the leading dot and the closing signs.
// Files store the ids, so neither the names nor the calculation can change without losing the
// match.
TEST(ClassId, MatchesTheIdsFilesStore) {
  struct Case {
    const char* name;
    std::uint32_t id;
  };
  const Case cases[] = {
      {".?AVCAct@@", 0xF439E233},
      {".?AVCActKey@@", 0xD933304D},
      {".?AVCActLayer@@", 0x2618CF18},
      {".?AVCActRenderTarget@@", 0xCA3ECBBB},
      {".?AVCActResource2D@@", 0xC6FDB98A},
      {".?AVCActResourceChip@@", 0xFBAAF527},
      {".?AVCActScript@@", 0x8DD349D3},
      {".?AVCActTimeLine@@", 0x9902F2C0},
      {".?AVC2DLayout@@", 0x655CD5B0},
      {".?AVCStringLayout@@", 0x9E695D47},
      {".?AVC2DMapLayout@@", 0xC9CA5C20},
      {".?AV?$CurveElement@UD3DXVECTOR3@@@@", 0xB55F09B5},
      {".?AV?$CurveElement@UD3DXQUATERNION@@@@", 0x98D5CABF},
      {".?AV?$CurveElement@M@@", 0x6A7DBAD8},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassIdOf(c.name), c.id) << c.name;
  // Characters above 0x7F are widened as signed bytes.
  EXPECT_NE(ClassIdOf("\xE9"), ClassIdOf("\x69"));
  // This compiles only while ClassIdOf can be evaluated at compile time.
  static_assert(ClassIdOf(".?AVCAct@@") == 0xF439E233);
}

TEST(PropertyRecord, LayoutOfAlphaAndBeta) {
  auto table = MakeTable();
  Sample s;
  s.alpha = 0x01020304;
  s.beta = "hello";
  ByteWriter w;
  table.WriteRecord(w, s);

  LeBytes expected;
  WriteRecordHeaderFixture(expected, {{"alpha", kPropertyInt}, {"beta", kPropertyString}});
  // The header is one flag byte and a four-byte count, then for each property a four-byte name
  // length, the name and a four-byte tag: 1 + 4 + (4 + 5 + 4) + (4 + 4 + 4) = 30.
  ASSERT_EQ(expected.Size(), 30u);
  expected.I32(0x01020304).Str("hello");
  EXPECT_EQ(w.Bytes(), expected.Bytes());
  // The values follow the header: four bytes for alpha, then the length of hello and its five
  // characters without a terminator, 43 bytes in all.
  EXPECT_EQ(w.Size(), 30u + 4 + 4 + 5);

  Sample back;
  auto r = BoundedReader(w.Bytes().data(), w.Size());
  ASSERT_TRUE(table.ReadRecord(r, back));
  EXPECT_EQ(back.alpha, s.alpha);
  EXPECT_EQ(back.beta, "hello");
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(PropertyRecord, EveryMemberTypeRoundTrips) {
  TUserData<Sample> t;
  t.AddProperty("alpha", &Sample::alpha);
  t.AddProperty("beta", &Sample::beta);
  t.AddProperty("gamma", &Sample::gamma);
  t.AddProperty("delta", &Sample::delta);
  t.AddProperty("epsilon", &Sample::epsilon);
  Sample s;
  s.alpha = -3;
  s.beta = "";
  // A quarter is exact in binary, so the float can be compared for equality after the round trip.
  s.gamma = -0.25f;
  s.delta = true;
  s.epsilon = 'Z';
  ByteWriter w;
  t.WriteRecord(w, s);
  // The new object starts with the defaults, and each value written differs from its default, so a
  // member that was not read back would show.
  Sample back;
  auto r = BoundedReader(w.Bytes().data(), w.Size());
  ASSERT_TRUE(t.ReadRecord(r, back));
  EXPECT_EQ(back.alpha, -3);
  EXPECT_EQ(back.beta, "");
  EXPECT_EQ(back.gamma, -0.25f);
  EXPECT_TRUE(back.delta);
  EXPECT_EQ(back.epsilon, 'Z');
  EXPECT_EQ(r.Remaining(), 0u);
}

// Schema matching: what each stored schema does to the members, and how many bytes it consumes.
TEST(PropertyRecord, SchemaMatchingTable) {
  struct Case {
    const char* what;
    std::vector<SchemaEntryFixture> schema;
    LeBytes values;
    std::int32_t alpha;
    std::string beta;
  };
  std::vector<Case> cases;
  // Unknown names are skipped by their stored type: 4 + 3 bytes for the string, 4 for the float
  // and 8 for tag 10. Skipping has to move by exactly these widths, or the values after them are
  // misread.
  cases.push_back({"only unknown names: nothing read, values consumed",
                   {{"aaa", kPropertyString}, {"omega", kPropertyFloat}, {"zeta", 10}},
                   LeBytes().Str("xyz").Float(2.0f).U64(9),
                   7,
                   "default"});
  // The stored type decides how many bytes are consumed; the member is set only if its own type
  // agrees. 3.0 is therefore read over and alpha stays 7.
  cases.push_back({"int stored as float: member kept, 4 bytes consumed",
                   {{"alpha", kPropertyFloat}},
                   LeBytes().Float(3.0f),
                   7,
                   "default"});
  cases.push_back({"string stored as int: member kept",
                   {{"alpha", kPropertyInt}, {"beta", kPropertyInt}},
                   LeBytes().I32(42).I32(5),
                   42,
                   "default"});
  cases.push_back(
      {"property missing from the file keeps its default", {{"beta", kPropertyString}}, LeBytes().Str("b"), 7, "b"});
  // A placeholder has no bytes in the record, so the string for beta comes first among the values.
  cases.push_back({"placeholder tag stores nothing",
                   {{"alpha", kPropertyPlaceholder}, {"beta", kPropertyString}},
                   LeBytes().Str("q"),
                   7,
                   "q"});
  // The skipped values take 4, 4, 2, 2 and 1 bytes. If one of these widths were wrong, alpha would
  // be read from the wrong place and would not come out as -9.
  cases.push_back({"every width of the skip table",
                   {{"a4", 4}, {"a5", 5}, {"a6", 6}, {"a7", 7}, {"a8", 8}, {"alpha", 0}},
                   LeBytes().U32(1).U32(2).U16(3).U16(4).U8(5).I32(-9),
                   -9,
                   "default"});
  for (auto& c : cases) {
    // Applying a schema leaves its mark on the table, so each case needs a new one.
    auto table = MakeTable();
    LeBytes rec;
    WriteRecordHeaderFixture(rec, c.schema);
    rec.Append(c.values);
    rec.U8(0xAB);  // class data that follows the record
    Sample s;
    auto r = ReaderOf(rec);
    ASSERT_TRUE(table.ReadRecord(r, s)) << c.what;
    EXPECT_EQ(s.alpha, c.alpha) << c.what;
    EXPECT_EQ(s.beta, c.beta) << c.what;
    // One byte left means that the record was consumed exactly, neither short of its end nor into
    // the class data behind it.
    EXPECT_EQ(r.Remaining(), 1u) << c.what;
  }
}

TEST(PropertyRecord, RecordWithoutSchemaUsesTheLastAppliedIndices) {
  auto table = MakeTable();
  // No block ever applied: each property by its own type, in name order.
  {
    LeBytes rec;
    // The flag byte 0 says that no schema follows and the values start at once.
    rec.U8(0).I32(11).Str("bb");
    Sample s;
    auto r = ReaderOf(rec);
    ASSERT_TRUE(table.ReadRecord(r, s));
    EXPECT_EQ(s.alpha, 11);
    EXPECT_EQ(s.beta, "bb");
  }
  // A block naming only beta and an unknown name...
  {
    LeBytes rec;
    WriteRecordHeaderFixture(rec, {{"beta", kPropertyString}, {"gone", kPropertyInt}});
    rec.Str("first").I32(99);
    Sample s;
    auto r = ReaderOf(rec);
    ASSERT_TRUE(table.ReadRecord(r, s));
    EXPECT_EQ(s.beta, "first");
  }
  // ...governs the next record without a schema; the placeholder never enters a written schema.
  {
    LeBytes rec;
    // The order still comes from the block before: a string for beta, then an int for the unknown
    // name, which is skipped. Read by the table's own types, the first value would have gone to
    // alpha.
    rec.U8(0).Str("second").I32(100);
    Sample s;
    auto r = ReaderOf(rec);
    ASSERT_TRUE(table.ReadRecord(r, s));
    // alpha keeps its default because the applied schema did not name it.
    EXPECT_EQ(s.alpha, 7);
    EXPECT_EQ(s.beta, "second");
    EXPECT_EQ(r.Remaining(), 0u);
    ByteWriter w;
    table.WriteSchema(w);
    LeBytes expected;
    WriteSchemaBlockFixture(expected, {{"alpha", kPropertyInt}, {"beta", kPropertyString}});
    // The schema is written from the table's own properties and types, so neither the unknown name
    // nor the index changed by reading shows up in it.
    EXPECT_EQ(w.Bytes(), expected.Bytes());
  }
}

TEST(PropertyRecord, DamagedRecordsAreRejected) {
  // badBlock: the schema block itself is damaged, so the table must stay as it was.
  struct Case {
    const char* what;
    LeBytes bytes;
    // It is also true for records that carry no schema block, since these must not change the
    // table either.
    bool badBlock = true;
  };
  std::vector<Case> cases;
  {
    LeBytes b;
    WriteRecordHeaderFixture(b, {{"alpha", 13}});
    b.I32(1);
    cases.push_back({"tag past the handler table", b});
  }
  // The count claims about a thousand million entries with no bytes behind it, so it has to be
  // checked against what is left.
  cases.push_back({"schema count larger than the record", LeBytes().U8(1).U32(0x40000000)});
  cases.push_back({"name length past the end", LeBytes().U8(1).U32(1).U32(1000).Raw("ab", 2)});
  {
    LeBytes b;
    WriteRecordHeaderFixture(b, {{"alpha", kPropertyInt}, {"beta", kPropertyString}});
    // The length is close to the 32-bit limit, so adding it to a position could wrap round and
    // seem to fit.
    b.I32(1).U32(0xFFFFFFF0).Raw("abc", 3);
    // The block itself is sound and may be applied before the bad value is met, so the state of
    // the table is not checked for this case.
    cases.push_back({"string value length past the end", b, false});
  }
  {
    LeBytes b;
    WriteRecordHeaderFixture(b, {{"skipme", kPropertyString}});
    // The string claims 50 bytes and none follow. Values that are only skipped need the same
    // bounds check as values that are stored.
    b.U32(50);
    cases.push_back({"skipped string past the end", b, false});
  }
  // Only two bytes follow the flag where the int needs four.
  cases.push_back({"value cut short", LeBytes().U8(0).U16(1)});
  cases.push_back({"empty record", LeBytes()});
  for (auto& c : cases) {
    auto table = MakeTable();
    Sample s;
    auto r = ReaderOf(c.bytes);
    EXPECT_FALSE(table.ReadRecord(r, s)) << c.what;
    // Only beta is checked: alpha comes first and may already be set when a later value fails.
    EXPECT_EQ(s.beta, "default") << c.what;
    if (!c.badBlock) continue;
    // A rejected block leaves the table as it was: own-type indices, no placeholders.
    EXPECT_EQ(table.Properties().size(), 2u) << c.what;
    // In a table without an applied schema, each property is read by its own type tag. A rejected
    // block must leave exactly that state, so it cannot be applied entry by entry while it is
    // being checked.
    for (auto& [name, prop] : table.Properties()) EXPECT_EQ(prop->readIndex, prop->typeTag) << c.what;
  }
}

TEST(PropertyRecord, ExportFlagLeavesOutTheSchema) {
  auto table = MakeTable();
  Sample s;
  // The flag is global, so it is set back right after the write; otherwise later tests would get
  // records without a schema.
  PropertyExportFlag = 1;
  ByteWriter w;
  table.WriteRecord(w, s);
  PropertyExportFlag = 0;
  LeBytes expected;
  expected.U8(0).I32(7).Str("default");
  EXPECT_EQ(w.Bytes(), expected.Bytes());
}

TEST(TypeProperty, TextFormsAndAccessors) {
  TUserData<Sample> t;
  t.AddProperty("alpha", &Sample::alpha);
  t.AddProperty("gamma", &Sample::gamma);
  t.AddProperty("delta", &Sample::delta);
  t.AddProperty("epsilon", &Sample::epsilon);
  t.AddProperty("beta", &Sample::beta);
  struct Case {
    const char* prop;
    const char* text;
    bool ok;
    const char* after;
  };
  // The whole text has to be a value: 5x and 1.5. are refused and the member keeps what it had.
  // Too large a number is refused too, not clamped as ParseLeadingInt does. 0.1 comes back as
  // 0.100000001 because nine digits are enough to restore a float exactly.
  const Case cases[] = {
      {"alpha", "x", false, "7"},           {"alpha", "12", true, "12"},   {"alpha", "-4", true, "-4"},
      {"alpha", "+5", true, "5"},           {"alpha", "5x", false, "7"},   {"alpha", "", false, "7"},
      {"alpha", "99999999999", false, "7"}, {"gamma", "2.5", true, "2.5"}, {"gamma", "0.1", true, "0.100000001"},
      {"gamma", "1.5.", false, "1.5"},      {"delta", "1", true, "1"},     {"delta", "true", false, "0"},
      {"epsilon", "q", true, "q"},          {"epsilon", "qq", false, "e"}, {"beta", "any text", true, "any text"},
  };
  for (const auto& c : cases) {
    // A fresh object per case makes the text after a refusal the default, whatever the case before
    // it stored.
    Sample s;
    auto* p = t.FindProperty(c.prop);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FromString(s, c.text), c.ok) << c.prop << " " << c.text;
    EXPECT_EQ(p->ToString(s), c.after) << c.prop << " " << c.text;
  }
  Sample s;
  std::int32_t v = 0;
  // Get and Set copy through a pointer, so the variable behind it has to have the member's own
  // type.
  t.FindProperty("alpha")->Get(s, &v);
  EXPECT_EQ(v, 7);
  const std::int32_t nine = 9;
  t.FindProperty("alpha")->Set(s, &nine);
  EXPECT_EQ(s.alpha, 9);
  // A placeholder has no text form and converts nothing.
  TUserData<Sample>::TypeProperty placeholder;
  EXPECT_EQ(placeholder.ToString(s), "");
  EXPECT_FALSE(placeholder.FromString(s, "1"));
}

namespace {
// Registered under the Act layer's raw name so the lookup by that file id can be checked.
CBinder<Sample> gSampleBinder(".?AVCActLayer@@", RegisterAlphaBeta);
}  // namespace

TEST(Binder, RegistryFindsBindersByClassId) {
  auto& registry = GetBinderRegistry();
  EXPECT_EQ(registry.FindByClassId(0x2618CF18), &gSampleBinder);
  EXPECT_EQ(registry.FindByClassId(0x12345678), nullptr);
  EXPECT_EQ(CBinder<Sample>::Get(), &gSampleBinder);
  EXPECT_EQ(gSampleBinder.GetTypeName(), ".?AVCActLayer@@");
  // The binder was given the name of another class, yet its type is Sample: the id comes from the
  // name passed in, not from the C++ type.
  EXPECT_EQ(gSampleBinder.GetTypeInfo(), typeid(Sample));
  EXPECT_EQ(gSampleBinder.Properties().size(), 2u);
  {
    // The inner scope ends this binder's life, so the lookup after it can show that the id is free
    // again. The registry holds the binder's own address, as the check inside shows.
    CBinder<DerivedSample> other(".?AVCActKey@@");
    EXPECT_EQ(registry.FindByClassId(0xD933304D), &other);
  }
  // A binder's destruction removes its entry.
  EXPECT_EQ(registry.FindByClassId(0xD933304D), nullptr);
}

TEST(Binder, CreationSlots) {
  // The value is only a mark and is never followed. It shows that calls refused for their count
  // leave the caller's pointer alone.
  void* array = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(gSampleBinder.CreateArray(&array, 0));
  EXPECT_FALSE(gSampleBinder.CreateArray(&array, -2));
  EXPECT_EQ(array, reinterpret_cast<void*>(0x1));
  EXPECT_FALSE(gSampleBinder.CreateArray(nullptr, 3));
  ASSERT_TRUE(gSampleBinder.CreateArray(&array, 3));
  // Index 2 is the last of the three, so the whole array was constructed with the defaults.
  EXPECT_EQ(static_cast<Sample*>(array)[2].alpha, 7);
  // The array is freed through its exact element type, as delete[] requires; a single object from
  // Create is released with Delete instead.
  delete[] static_cast<Sample*>(array);

  EXPECT_FALSE(gSampleBinder.Create(nullptr));
  ISerializable* object = nullptr;
  ASSERT_TRUE(gSampleBinder.Create(&object));
  EXPECT_EQ(static_cast<Sample*>(object)->beta, "default");
  object->Delete();

  LeBytes ids;
  // Each call takes the next four bytes as an id. The first has a binder, the second has none and
  // gives null, and the third finds no bytes left.
  ids.U32(0x2618CF18).U32(0xDEADBEEF);
  auto r = ReaderOf(ids);
  ISerializable* child = CreateFromClassId(r);
  ASSERT_NE(child, nullptr);
  child->Delete();
  EXPECT_EQ(CreateFromClassId(r), nullptr);
  EXPECT_EQ(CreateFromClassId(r), nullptr);  // past the end
}

TEST(Serializable, QueryTypeAnswersOnlyTheExactType) {
  DerivedSample d;
  // The pointer starts out set, so the null below shows that a refused query clears it.
  void* out = &d;
  // A base class is not accepted, although a DerivedSample is also a Sample; callers have to ask
  // for the type the object was created as.
  EXPECT_FALSE(d.QueryType(typeid(Sample), &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(d.QueryType(typeid(DerivedSample), &out));
  EXPECT_EQ(out, &d);
  // The type matches here, so the refusal comes only from the missing output pointer.
  EXPECT_FALSE(d.QueryType(typeid(DerivedSample), nullptr));
}
