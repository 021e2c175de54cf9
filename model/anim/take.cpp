#include "model/anim/take.h"

#include <cstdlib>
#include <memory>

#include "model/anim/model_file.h"

bool ReadCurveKeysVector3(BoundedReader& stream, TCurveKey<D3DXVECTOR3>& keys) { return ReadCurveKeys(stream, keys); }
bool ReadCurveKeysQuaternion(BoundedReader& stream, TCurveKey<D3DXQUATERNION>& keys) {
  return ReadCurveKeys(stream, keys);
}

namespace {

// The smallest key list of value type V: both counts, one time and one value.
template <class V>
constexpr std::uint64_t kMinKeyListBytes = 4 + 4 + 4 + sizeof(V);
// Name length, has-keys byte, child count.
constexpr std::uint64_t kMinNodeBytes = 4 + 1 + 4;

}  // namespace

bool CTakeNode::Read(BoundedReader& stream, std::uint32_t takeCount) {
  BoundedReader::DepthGuard depth(stream);
  if (!depth.Entered()) return false;
  if (!stream.ReadString(name) || !stream.ReadU8(hasKeys)) return false;
  if (hasKeys != 0) {
    const std::uint64_t perTake = 2 * kMinKeyListBytes<D3DXVECTOR3> + kMinKeyListBytes<D3DXQUATERNION>;
    if (!stream.CheckCount(takeCount, perTake)) return false;
    translationKeys.assign(takeCount, {});
    rotationKeys.assign(takeCount, {});
    scaleKeys.assign(takeCount, {});
    for (std::uint32_t t = 0; t < takeCount; ++t) {
      if (!ReadCurveKeysVector3(stream, translationKeys[t]) || !ReadCurveKeysQuaternion(stream, rotationKeys[t]) ||
          !ReadCurveKeysVector3(stream, scaleKeys[t]))
        return false;
    }
  }
  std::uint32_t children = 0;
  if (!stream.ReadU32(children) || !stream.CheckCount(children, kMinNodeBytes)) return false;
  CTakeNode* last = nullptr;
  for (std::uint32_t i = 0; i < children; ++i) {
    auto* child = new CTakeNode();
    // Linked before it is read, so a failure deletes it with the tree.
    (last ? last->nextSibling : firstChild) = child;
    last = child;
    ++childCount;
    if (!child->Read(stream, takeCount)) return false;
  }
  return true;
}

bool CTakeNode::IsSameTree(const CTakeNode& other) const {
  if (name != other.name) return false;
  const CTakeNode* a = firstChild;
  const CTakeNode* b = other.firstChild;
  for (; a && b; a = a->nextSibling, b = b->nextSibling)
    if (!a->IsSameTree(*b)) return false;
  return a == nullptr && b == nullptr;
}

void CTake::Reset() {
  DeleteChildren();
  name.clear();
  hasKeys = 0;
  translationKeys.clear();
  rotationKeys.clear();
  scaleKeys.clear();
  takeCount = 0;
  takeLengths.clear();
  takeIndexByName.clear();
}

bool CTake::Read(BoundedReader& stream) {
  Reset();
  std::uint32_t n = 0;
  // Each take has a name record (length word and index) and a length word.
  bool ok = stream.ReadU32(n) && stream.CheckCount(n, 8 + 4);
  if (ok) {
    takeCount = static_cast<std::int32_t>(n);
    for (std::uint32_t i = 0; ok && i < n; ++i) {
      std::string takeName;
      std::uint32_t index = 0;
      ok = stream.ReadString(takeName) && stream.ReadU32(index);
      if (ok) takeIndexByName[std::move(takeName)] = index;  // a name given twice keeps the later index
    }
  }
  if (ok) {
    takeLengths.resize(n);
    ok = stream.Read(takeLengths.data(), std::size_t(n) * 4);
  }
  ok = ok && CTakeNode::Read(stream, n) && stream.Ok();
  if (!ok) Reset();
  return ok;
}

bool CTake::Load(const char* fileName) {
  std::vector<std::uint8_t> bytes;
  if (!ReadModelFile(fileName, bytes)) {
    Reset();
    return false;
  }
  BoundedReader stream(bytes.data(), bytes.size());
  return Read(stream);
}

namespace {

struct TakeManager {
  std::unique_ptr<CHandleManager<CTake*>> table;
  std::unique_ptr<ResourceNameTable> names;
  bool destroyed = false;
};

TakeManager g_takeManager;

// Before any other code of the program runs.
struct InitAtStart {
  InitAtStart() { InitTakeManager(); }
} initAtStart;

// The tables, built on first use when another static initialiser asks before this file's ran;
// null once torn down at exit.
TakeManager* Ready() {
  InitTakeManager();
  return g_takeManager.table ? &g_takeManager : nullptr;
}

}  // namespace

void InitTakeManager() {
  if (g_takeManager.table || g_takeManager.destroyed) return;
  g_takeManager.table = std::make_unique<CHandleManager<CTake*>>();
  g_takeManager.names = std::make_unique<ResourceNameTable>();
  g_takeManager.names->SetHandleTable(g_takeManager.table.get());
  std::atexit(DestroyTakeManager);
}

void DestroyTakeManager() {
  // Takes still held are not deleted: their holders may be static objects torn down later.
  if (g_takeManager.names) g_takeManager.names->Clear();
  g_takeManager.names.reset();
  g_takeManager.table.reset();
  g_takeManager.destroyed = true;
}

CHandleManager<CTake*>& TakeHandleTable() {
  InitTakeManager();
  return *g_takeManager.table;
}
ResourceNameTable& TakeNameTable() {
  InitTakeManager();
  return *g_takeManager.names;
}

TakeHandle LoadTake(const char* fileName) {
  TakeManager* ready = Ready();
  if (!fileName || !ready) return TakeHandle{};
  TakeManager& manager = *ready;
  std::uint32_t handle = 0;
  CTake** slot = static_cast<CTake**>(manager.names->AcquireEx(fileName, &handle));
  if (!slot) return TakeHandle{handle};  // held already (or no slot left: 0)
  *slot = nullptr;
  auto* take = new CTake();
  if (!take->Load(fileName)) {
    delete take;
    if (manager.names->Release(handle) == 0) manager.table->Release(handle);
    return TakeHandle{};
  }
  // Published only once complete, so a concurrent Get never sees a half-read take.
  QV::ScopedLock guard(manager.table->GetLock());
  if (CTake** current = manager.table->Get(handle)) *current = take;
  return TakeHandle{handle};
}

CTake* GetTake(TakeHandle handle) {
  TakeManager* ready = Ready();
  if (!handle || !ready) return nullptr;
  TakeManager& manager = *ready;
  QV::ScopedLock guard(manager.table->GetLock());
  CTake** slot = manager.table->Get(handle.Value());
  return slot ? *slot : nullptr;
}

std::int32_t ReleaseTake(TakeHandle typed) {
  const std::uint32_t handle = typed.Value();
  TakeManager* ready = Ready();
  if (!ready) return 0;
  TakeManager& manager = *ready;
  const std::int32_t left = manager.names->Release(handle);
  if (left != 0) return left;
  CTake* take = nullptr;
  {
    QV::ScopedLock guard(manager.table->GetLock());
    if (CTake** slot = manager.table->Get(handle)) {
      take = *slot;
      *slot = nullptr;
      manager.table->Release(handle);
    }
  }
  delete take;
  return 0;
}
