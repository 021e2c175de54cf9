/*
 * Loads chip set files into a table of chip records and texture names, and serves them to callers
 * and scripts. The resource's own record just names the file; Load reads it into a fresh table
 * through OpenChipFile, ReadChipStream and ReadChipFile, and LoadTextures later fills in the
 * texture handles asked for. Clones share the table, so a flag changed through one shows in the
 * others. The table owns its textures and the objects attached to chips, and cuts script instances
 * loose before the chips they point at are destroyed.
 */
#include "act/doc/act_resource_chip.h"

#include <cstring>
#include <new>

#include "act/doc/act_key.h"
#include "act/doc/act_types.h"
#include "device/graphics/texture_manager.h"
#include "framework/io/bounded_reader.h"
#include "framework/io/file_reader.h"

using NamespaceProperty::CBinder;

namespace {

constexpr std::uint32_t kChipMagic = 0x434D4432;  // "2DMC"

void RegisterChipProperties(TUserData<CActResourceChip>& table) {
  using R = CActResourceChip;
  table.AddProperty<std::int32_t>("resourceID", &R::resourceID);
  table.AddProperty<std::string>("stName", &R::stName);
  table.AddProperty("stChipFile", &R::stChipFile);
}

CBinder<CActResourceChip> gChipBinder(act_class::kResourceChip, RegisterChipProperties);

CActResource* ReadChipInstance(HSQUIRRELVM v, SQInteger idx) { return Sqrat::GetNative<CActResourceChip>(v, idx); }

// "GetChipInfo"(chipID): an instance referring into the shared table, or null.
SQInteger SqGetChipInfo(HSQUIRRELVM v) {
  auto* self = Sqrat::GetNative<CActResourceChip>(v, 1);
  if (!self) return sq_throwerror(v, "the method is called on an object that is not of its class");
  SQInteger id = 0;
  if (SQ_FAILED(sq_getinteger(v, 2, &id))) return sq_throwerror(v, "parameter 1: integer expected");
  CChipData::ChipInfo* info = self->GetChipInfo(static_cast<std::int32_t>(id));
  Sqrat::PushInstance<CChipData::ChipInfo>(v, info, false);
  // The instance points straight into the table's map, so the table must know it and cut it loose
  // before that chip goes. A non-null info implies that a table exists.
  if (info) self->ChipTable()->chipInstances.AddTop(v);
  return 1;
}

struct RegisterChipReader {
  RegisterChipReader() { AddScriptResourceReader(&ReadChipInstance); }
} gRegisterChipReader;

// Copies the bytes out instead of casting the pointer, since a field in a byte buffer need not be
// aligned for its type.
template <class V>
V At(const std::uint8_t* record, std::size_t offset) {
  V v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}

// Fields sit at fixed offsets, with byte 33 unread, and the last one ends at byte 44. The caller
// zero-fills the buffer, so a record of 32 bytes gives an invisible chip with an empty bound. The
// attached object is not part of the record and is read separately.
CChipData::ChipInfo DecodeRecord(const std::uint8_t* r) {
  CChipData::ChipInfo c;
  c.chipID = At<std::int32_t>(r, 0);
  c.textureID = At<std::int32_t>(r, 4);
  c.left = At<std::int16_t>(r, 8);
  c.top = At<std::int16_t>(r, 10);
  c.width = At<std::int16_t>(r, 12);
  c.height = At<std::int16_t>(r, 14);
  c.flag0 = At<std::int32_t>(r, 16);
  c.flag1 = At<std::int32_t>(r, 20);
  c.classId = At<std::uint32_t>(r, 24);
  c.hasObject = At<std::uint32_t>(r, 28);
  c.visible = r[32] != 0;
  c.boundType = At<std::int16_t>(r, 34);
  c.boundLeft = At<std::int16_t>(r, 36);
  c.boundTop = At<std::int16_t>(r, 38);
  c.boundWidth = At<std::int16_t>(r, 40);
  c.boundHeight = At<std::int16_t>(r, 42);
  return c;
}

// Frees the attached object of a record that does not make it into the table.
struct ObjectGuard {
  // A reference to the chip's own pointer, so setting that pointer to null after the insertion
  // leaves the guard with nothing to free.
  NamespaceProperty::ISerializable*& object;
  ~ObjectGuard() {
    DestroyObject(object);
    object = nullptr;
  }
};

}  // namespace

std::uint64_t CChipData::ChipInfo::Flags() const {
  // Both halves go through unsigned first: with flag0 at -1 and flag1 at 0 the result is
  // 0x00000000FFFFFFFF, where a direct widening would carry the sign into the upper half.
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(flag1)) << 32 | static_cast<std::uint32_t>(flag0);
}

void CChipData::ChipInfo::SetFlags(std::uint64_t flags) {
  flag0 = static_cast<std::int32_t>(static_cast<std::uint32_t>(flags));
  flag1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(flags >> 32));
}

CChipData::~CChipData() {
  chipInstances.DetachAll();
  Clear();
}

void CChipData::Clear() {
  // Comes first, as the instances point at chips that the clearing below destroys.
  chipInstances.DetachAll();
  for (auto& [id, chip] : chips) {
    DestroyObject(chip.object);
    chip.object = nullptr;
  }
  chips.clear();
  for (auto& entry : textures)
    if (entry.handle != 0) g_TextureManager.Release(entry.handle);
  textures.clear();
}

// True when this call loaded at least one texture. Entries that already have a handle are skipped
// and do not count, so a second call for the same ID returns false. Entries sharing an ID are all
// tried.
bool CChipData::LoadTexture(std::int32_t textureID, const char* folder) {
  const std::string prefix = WithTrailingSeparator(folder ? folder : "");
  bool loaded = false;
  for (auto& entry : textures) {
    if (entry.handle != 0 || entry.textureID != textureID) continue;
    for (const char* extension : {".dds", ".bmp", ".png"}) {
      const std::string name = prefix + entry.name + extension;
      entry.handle = g_TextureManager.Load(name.c_str());
      if (entry.handle != 0) {
        loaded = true;
        break;
      }
    }
  }
  return loaded;
}

bool ReadChipFile(CChipData& table, BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  std::int32_t count = 0;
  std::uint32_t recordSize = 0;
  if (!stream.ReadI32(count) || !stream.ReadU32(recordSize)) return false;
  // A larger record would put the continuation word at an offset the reader cannot know.
  if (recordSize > CChipData::kRecordSize) return false;
  // The old chips go once the header has been accepted, so a bad header leaves the table as it
  // was. A failure further on leaves it partly filled, which Load avoids by reading into a new
  // table.
  table.chipInstances.DetachAll();
  for (auto& [id, chip] : table.chips) DestroyObject(chip.object);
  table.chips.clear();
  // An entry takes at least its record and the 4-byte resume word: 100 records of 40 bytes need
  // 4400 bytes. Checking this first keeps a damaged count from driving the loop. A negative count
  // is treated as no chips.
  if (count > 0 && !stream.CheckCount(static_cast<std::uint64_t>(count), recordSize + 4)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t record[CChipData::kRecordSize] = {};
    std::uint32_t resume = 0;
    if (!stream.Read(record, recordSize) || !stream.ReadU32(resume)) return false;
    CChipData::ChipInfo chip = DecodeRecord(record);
    // Set up before the object is created, so the early returns below free a half-read one.
    ObjectGuard guard{chip.object};
    if (chip.hasObject != 0) {
      NamespaceProperty::IPropertyBinder* binder = NamespaceProperty::GetBinderRegistry().FindByClassId(chip.classId);
      if (!binder) {
        // An object of a class this program lacks: the file says where the next entry starts.
        if (resume < stream.Position() || !stream.Skip(resume - stream.Position())) return false;
      } else {
        if (!binder->Create(&chip.object) || !chip.object) return false;
        if (!chip.object->Read(stream, version)) return false;
      }
    }
    // The first record with a given ID wins. A duplicate is not inserted, and the guard frees its
    // object at the end of the pass.
    auto [it, inserted] = table.chips.emplace(chip.chipID, chip);
    (void)it;
    if (inserted) chip.object = nullptr;  // the table owns it now
  }
  std::int32_t textureCount = 0;
  if (!stream.ReadI32(textureCount)) return false;
  for (auto& entry : table.textures)
    if (entry.handle != 0) g_TextureManager.Release(entry.handle);
  table.textures.clear();
  // Counts an entry as at least 8 bytes, of which the ID takes 4, so 10 textures need 80.
  if (textureCount > 0 && !stream.CheckCount(static_cast<std::uint64_t>(textureCount), 8)) return false;
  for (std::int32_t i = 0; i < textureCount; ++i) {
    CChipData::TextureEntry entry;
    std::uint32_t id = 0;
    if (!stream.ReadU32(id) || !stream.ReadString(entry.name)) return false;
    entry.textureID = static_cast<std::int32_t>(id);
    // The entry holds just an ID and a name; its texture is loaded when LoadTexture asks for that
    // ID.
    table.textures.push_back(std::move(entry));
  }
  return true;
}

bool ReadChipStream(CChipData& table, BoundedReader& stream) {
  std::uint32_t magic = 0, version = 0, skipped = 0;
  if (!stream.ReadU32(magic) || magic != kChipMagic) return false;
  // Newer versions stop here; older ones pass but are refused by ReadChipFile, which wants the
  // exact version.
  if (!stream.ReadU32(version) || version > kActFileVersion) return false;
  // A block whose length is given in front lies between the header and the chips, and is stepped
  // over unread.
  if (!stream.ReadU32(skipped) || !stream.Skip(skipped)) return false;
  return ReadChipFile(table, stream, version);
}

bool OpenChipFile(CChipData& table, const char* name) {
  if (!name || !*name) return false;
  TextBuffer buffer;
  if (!ReadWholeFile(buffer, name)) return false;
  // The length is passed along because the file is binary and may contain zero bytes.
  BoundedReader stream(buffer.c_str(), buffer.length);
  return ReadChipStream(table, stream);
}

CActResourceChip::CActResourceChip() = default;

NamespaceProperty::IPropertyBinder* CActResourceChip::GetBinder() const { return &gChipBinder; }

bool CActResourceChip::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  return gChipBinder.ReadRecord(stream, *this);
}

bool CActResourceChip::Write(ByteWriter& stream) {
  gChipBinder.WriteRecord(stream, *this);
  return true;
}

CActResource* CActResourceChip::Clone() {
  auto* copy = new (std::nothrow) CActResourceChip();
  if (!copy) return nullptr;
  copy->resourceID = resourceID;
  copy->stName = stName;
  copy->stChipFile = stChipFile;
  copy->textureFolder_ = textureFolder_;
  // Shares the table rather than copying it. A later Load on either resource replaces that one's
  // pointer and leaves the other on the old table.
  copy->chips_ = chips_;
  return copy;
}

bool CActResourceChip::Load(const char* basePath) {
  if (stChipFile.empty()) return false;
  const std::string folder = WithTrailingSeparator(basePath ? basePath : "");
  // Filled on the side and swapped in on success, so a failed load keeps the previous chips and
  // folder. After the swap, chip and texture pointers obtained earlier are valid only while
  // another resource holds the old table.
  auto table = std::make_shared<CChipData>();
  if (!OpenChipFile(*table, (folder + stChipFile).c_str())) return false;
  chips_ = std::move(table);
  textureFolder_ = folder;
  return true;
}

bool CActResourceChip::LoadTextures(const std::vector<std::int32_t>* textureIDs) {
  if (!textureIDs || !chips_) return false;
  bool result = true;
  // Goes on after a failure so that the remaining IDs still get their textures. An ID whose
  // texture is already there also makes the result false, while an empty list gives true.
  for (std::int32_t id : *textureIDs)
    if (!chips_->LoadTexture(id, textureFolder_.c_str())) result = false;
  return result;
}

// Returns the first entry with the ID, whose handle is 0 until its texture has been loaded.
CChipData::TextureEntry* CActResourceChip::FindTexture(std::int32_t textureID) {
  if (!chips_) return nullptr;
  for (auto& entry : chips_->textures)
    if (entry.textureID == textureID) return &entry;
  return nullptr;
}

// The pointer leads into the shared table and must not be kept beyond it or past a Clear.
CChipData::ChipInfo* CActResourceChip::GetChipInfo(std::int32_t chipID) {
  if (!chips_) return nullptr;
  auto it = chips_->chips.find(chipID);
  return it == chips_->chips.end() ? nullptr : &it->second;
}

bool CActResourceChip::SetChipFlag(std::int32_t chipID, std::int32_t bit, bool on) {
  if (!chips_ || bit != 0) return false;
  CChipData::ChipInfo* chip = GetChipInfo(chipID);
  if (!chip) return false;
  const std::uint64_t mask = std::uint64_t{1} << bit;
  // Goes through the joined 64-bit value, so the other bits of flag0 and all of flag1 stay as they
  // are: switching bit 0 on turns flags 6 into 7.
  chip->SetFlags(on ? chip->Flags() | mask : chip->Flags() & ~mask);
  return true;
}

HRESULT CActResourceChip::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(vm);
  using C = CChipData::ChipInfo;
  // Registered together with the resource class, because GetChipInfo hands out instances of it.
  // The bind functions test for CActResourceChip alone, so both have to be registered here.
  Sqrat::FlexibleClass<C, Sqrat::NoConstructor> info(vm);
  info.Var("chipID", &C::chipID)
      .Var("textureID", &C::textureID)
      .Var("left", &C::left)
      .Var("top", &C::top)
      .Var("width", &C::width)
      .Var("height", &C::height)
      .Var("flag0", &C::flag0)
      .Var("flag1", &C::flag1)
      .Var("visible", &C::visible)
      .Var("boundType", &C::boundType)
      .Var("boundLeft", &C::boundLeft)
      .Var("boundTop", &C::boundTop)
      .Var("boundWidth", &C::boundWidth)
      .Var("boundHeight", &C::boundHeight);
  Sqrat::RootTable(vm).Bind("ChipInfo", info);

  Sqrat::FlexibleClass<CActResourceChip, Sqrat::NoConstructor> cls(vm);
  cls.Func("SetChipFlag", &CActResourceChip::SetChipFlag)
      .Var("resourceID", &CActResourceChip::resourceID)
      .Var("stName", &CActResourceChip::stName);
  // The mask lets floats through as well as integers, and sq_getinteger cuts them: 7.9 asks for
  // chip 7.
  cls.BindNative("GetChipInfo", SqGetChipInfo, 2, "xn");
  Sqrat::RootTable(vm).Bind("CActResourceChip", cls);
  return S_OK;
}

HRESULT CActResourceChip::BindScript(const Sqrat::Object& table, const char* name) {
  HSQUIRRELVM v = table.GetVM();
  if (table.IsNull() || !v) return E_FAIL;
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, "CActResourceChip") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  // Adds a new slot, under stName when no name is given.
  return PutResourceInstance(this, table, name && *name ? name : stName.c_str(), false);
}

HRESULT CActResourceChip::BindScriptAs(const Sqrat::Object& object, const char* name) {
  HSQUIRRELVM v = object.GetVM();
  if (object.IsNull() || !v || !name || !*name) return E_FAIL;
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, "CActResourceChip") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  return PutResourceInstance(this, object, name, true);
}
