// Take files: the animation of one node hierarchy, one or more takes with a translation,
// rotation and scale key list per moving node and take. A loaded CTake is shared through the
// take manager (handle table plus name table, by lower-cased file name and reference count)
// and is read-only: take controllers on any thread may read it. The manager's tables lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/handle_manager.h"
#include "framework/core/handles.h"
#include "framework/core/resource_name_table.h"
#include "framework/io/bounded_reader.h"
#include "model/anim/curve_key.h"
#include "model/anim/tree.h"
#include "platform/d3dx9.h"

class CTakeNode : public TTree<CTakeNode> {
 public:
  // Reads one node and its children; false on a short, inconsistent or too deeply nested file.
  bool Read(BoundedReader& stream, std::uint32_t takeCount);
  // True when both trees have the same shape and the same node names (byte for byte);
  // key lists are not compared.
  bool IsSameTree(const CTakeNode& other) const;

  std::string name;
  std::uint8_t hasKeys = 0;  // 0: the key arrays stay empty
  // takeCount entries each when hasKeys is set, in take order.
  std::vector<TCurveKey<D3DXVECTOR3>> translationKeys;
  std::vector<TCurveKey<D3DXQUATERNION>> rotationKeys;
  std::vector<TCurveKey<D3DXVECTOR3>> scaleKeys;
};

class CTake : public CTakeNode {
 public:
  CTake() { takeIndexByName.max_load_factor(1.0f); }

  // Reads the file through the bounded reader; false (and the take left empty) when it cannot
  // be read or is damaged.
  bool Load(const char* fileName);
  // Reads a whole take file; on failure the take is left empty.
  bool Read(BoundedReader& stream);

  std::int32_t takeCount = 0;
  std::vector<std::uint32_t> takeLengths;                          // in local take order
  std::unordered_map<std::string, std::uint32_t> takeIndexByName;  // take name -> local index

 private:
  void Reset();
};

// The take manager: handle table of loaded takes and the name table bound to it, built by static
// initialisation and torn down at exit (takes still held then are not deleted).
CHandleManager<CTake*>& TakeHandleTable();
ResourceNameTable& TakeNameTable();
void InitTakeManager();
void DestroyTakeManager();

// The handle of the named take file, loaded on its first request and shared by lower-cased name;
// each success counts one reference. 0 for a null name or a file that does not load, leaving
// neither a take nor a reference. While a first load runs, a second caller gets the handle and
// GetTake gives null until the take is complete.
TakeHandle LoadTake(const char* fileName);
// The take of a current handle, or null.
CTake* GetTake(TakeHandle handle);
// Gives back one reference; the last deletes the take and frees its handle. Returns the count left
// (-1 when the handle had no reference left to give).
std::int32_t ReleaseTake(TakeHandle handle);

bool ReadCurveKeysVector3(BoundedReader& stream, TCurveKey<D3DXVECTOR3>& keys);
bool ReadCurveKeysQuaternion(BoundedReader& stream, TCurveKey<D3DXQUATERNION>& keys);
