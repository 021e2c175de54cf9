// The mesh system: the property records of the runtime mesh classes (one per file version for the
// node classes, new and old records for the list classes), the class binder map that schema
// blocks are applied through, and the start-up that installs the runtime factories, registers the
// properties and reads the schema files. All of it is process-wide and unlocked: mesh and material
// files are read one at a time, by the thread that drives the mesh and material managers, and each
// mesh file read changes the records for the files after it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "framework/app/game_subsystems.h"
#include "framework/property/user_data.h"
#include "model/mesh/mesh_runtime.h"

// The mesh-instance classes, whose records exist here for the binder map.
class CMeshControllerNodeEx;
class CMeshControllerEx;

constexpr std::size_t kMeshVersionCount = kMeshVersionMax - kMeshVersionMin + 1;
// Where the start-up reads the schema files from ("<folder>/<class>.<version, 3 digits>").
inline constexpr const char* kSchemaFolder = "data/index";

struct MeshRecords {
  TUserData<CMeshRootEx> root[kMeshVersionCount];
  TUserData<CMeshEx> mesh[kMeshVersionCount];
  TUserData<CMeshRefEx> ref[kMeshVersionCount];
  TUserData<CMeshNodeEx> node[kMeshVersionCount];
  TUserData<CAttributeEx> attributeNew, attributeOld;  // versions 13 and later / before
  TUserData<CLayerEx> layerNew, layerOld;              // versions 13 and later / before
  TUserData<CSkinEx> skinNew, skinOld;                 // versions 12 and later / before
  TUserData<CMaterialEx> materialRead;                 // every material file of version 11 and later
  TUserData<CMaterialEx> materialClass;                // what "CLSID_MATERIAL" blocks change
  TUserData<CShapeEx> shape;
  TUserData<CMeshControllerNodeEx> controllerNode;
  TUserData<CMeshControllerEx> controller;

  // Class id -> the record a schema block naming that class is applied to.
  std::map<int, IUserData*> binders;

  // The records the values of the file being read are read with, selected by its version.
  TUserData<CMeshRootEx>* currentRoot = &root[0];
  TUserData<CMeshEx>* currentMesh = &mesh[0];
  TUserData<CMeshRefEx>* currentRef = &ref[0];
  TUserData<CMeshNodeEx>* currentNode = &node[0];
};

MeshRecords& GetMeshRecords();

// Installs the runtime factories, fills the binder map, registers the properties and applies the
// schema files of data/index. Called once by the game start-up before the script VM exists.
void InitializeMeshSystem();
// The same with the schema files of another folder (tools and tests).
void InitializeMeshSystemFrom(const char* schemaFolder);
// The mesh system as the game scene's start-up reaches it.
IMeshSystem& GetMeshSystem();
// Back to the state before start-up: base factories, empty records, empty binder map (tools and
// tests that start the system again with other schema files).
void ResetMeshSystem();

// Selects the four current node-class records for a file version (10 to 18); false otherwise.
bool SelectNodeRecords(std::uint32_t version);
// Reads the schema blocks at the head of a mesh file and applies each through the binder map. A
// class without a record shows its box and its table is read and dropped. False on a damaged block.
bool ReadSchemaBlocks(BoundedReader& stream);

// What a failed mesh load puts back: the read indices of every record a schema block can reach
// and the current node-class records.
class MeshRecordsSnapshot {
 public:
  MeshRecordsSnapshot();
  void Restore() const;

 private:
  std::vector<std::function<void()>> restorers_;
};
