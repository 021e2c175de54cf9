/*
 * Reads, writes and copies the keys and timeline records of a layer, and supplies the helpers that
 * create, free and identify objects stored behind a class id. A key is stored as its property
 * record, a flag byte and, if the flag is set, the layout's class id and body. A timeline is its
 * property record followed by counted pairs of integers.
 */
#include "act/doc/act_key.h"

#include <memory>
#include <new>

#include "act/doc/act_types.h"

using NamespaceProperty::CBinder;

namespace {

void RegisterKeyProperties(TUserData<CActKey>& table) {
  table.AddProperty("activeLength", &CActKey::activeLength);
  table.AddProperty("beginFrame", &CActKey::beginFrame);
  table.AddProperty("layerX", &CActKey::layerX);
  table.AddProperty("layerY", &CActKey::layerY);
  table.AddProperty("layerZ", &CActKey::layerZ);
  table.AddProperty("resourceID", &CActKey::resourceID);
  table.AddProperty("scriptFunction", &CActKey::scriptFunction);
}

void RegisterTimeLineProperties(TUserData<CActTimeLine>& table) {
  table.AddProperty("beginTime", &CActTimeLine::beginTime);
  table.AddProperty("keyIndex", &CActTimeLine::keyIndex);
  table.AddProperty("timeLength", &CActTimeLine::timeLength);
}

CBinder<CActKey> gKeyBinder(act_class::kKey, RegisterKeyProperties);
CBinder<CActTimeLine> gTimeLineBinder(act_class::kTimeLine, RegisterTimeLineProperties);

}  // namespace

// Consumes the class id, so the object's own Read must start directly behind it.
NamespaceProperty::ISerializable* CreateTaggedObject(BoundedReader& stream) {
  return NamespaceProperty::CreateFromClassId(stream);
}

void DestroyObject(NamespaceProperty::ISerializable* object) {
  if (object) object->Delete();
}

// A null binder gives 0.
std::uint32_t BinderClassId(const NamespaceProperty::IPropertyBinder* binder) {
  return binder ? NamespaceProperty::ClassIdOf(binder->GetTypeName()) : 0;
}

CActKey::~CActKey() { DestroyObject(layout); }

// The end is exclusive: beginFrame 10 with activeLength 5 holds frames 10 to 14, and EndFrame is
// 15. A length of 0 or less holds no frame.
bool CActKey::Holds(std::int32_t frame) const { return beginFrame <= frame && frame < EndFrame(); }

bool CActKey::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  if (!gKeyBinder.ReadRecord(stream, *this)) return false;
  std::uint8_t hasLayout = 0;
  if (!stream.ReadU8(hasLayout)) return false;
  if (hasLayout == 0) return true;
  NamespaceProperty::ISerializable* object = CreateTaggedObject(stream);
  if (!object) return false;
  // The id may name a class that is no layout; the cast then gives null and the object is freed.
  auto* made = dynamic_cast<CActLayerLayout*>(object);
  if (!made || !made->Read(stream, version)) {
    DestroyObject(object);
    return false;
  }
  // The old layout goes only after the new one has been read in full, so a failed read does not
  // leave the key with a dangling pointer.
  DestroyObject(layout);
  layout = made;
  return true;
}

bool CActKey::Write(ByteWriter& stream) {
  gKeyBinder.WriteRecord(stream, *this);
  const NamespaceProperty::IPropertyBinder* binder = layout ? layout->GetBinder() : nullptr;
  // A layout without a binder has no class id to store, so the key is written as if it had none.
  if (!binder) {
    stream.WriteU8(0);
    return true;
  }
  stream.WriteU8(1);
  stream.WriteU32(BinderClassId(binder));
  return layout->Write(stream);
}

CActKey* CActKey::Clone() const {
  std::unique_ptr<CActKey> copy(new (std::nothrow) CActKey());
  if (!copy) return nullptr;
  copy->beginFrame = beginFrame;
  copy->activeLength = activeLength;
  copy->resourceID = resourceID;
  copy->layerX = layerX;
  copy->layerY = layerY;
  copy->layerZ = layerZ;
  copy->scriptFunction = scriptFunction;
  if (layout) {
    copy->layout = layout->Clone();
    // The unique_ptr frees the partial key; no key is handed out that lost its layout.
    if (!copy->layout) return nullptr;
  }
  return copy.release();
}

bool CActTimeLine::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  if (!gTimeLineBinder.ReadRecord(stream, *this)) return false;
  std::int32_t count = 0;
  if (!stream.ReadI32(count)) return false;
  if (count <= 0) return true;
  // Each pair is two 32-bit integers, 8 bytes, so a count of 3 needs 24. The check stands before
  // reserve so that a false count cannot ask for a huge allocation.
  if (!stream.CheckCount(static_cast<std::uint64_t>(count), 8)) return false;
  pairs.reserve(pairs.size() + static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t a = 0, b = 0;
    if (!stream.ReadI32(a) || !stream.ReadI32(b)) return false;
    pairs.emplace_back(a, b);
  }
  return true;
}

bool CActTimeLine::Write(ByteWriter& stream) {
  gTimeLineBinder.WriteRecord(stream, *this);
  stream.WriteU32(static_cast<std::uint32_t>(pairs.size()));
  for (auto& [a, b] : pairs) {
    stream.WriteI32(a);
    stream.WriteI32(b);
  }
  return true;
}

CActTimeLine* CActTimeLine::Clone() const {
  auto* copy = new (std::nothrow) CActTimeLine();
  if (!copy) return nullptr;
  copy->beginTime = beginTime;
  copy->timeLength = timeLength;
  copy->pairs = pairs;
  copy->keyIndex = keyIndex;
  return copy;
}
