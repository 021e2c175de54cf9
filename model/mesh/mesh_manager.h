// The mesh and material managers: loaded mesh files (whole trees) and material files shared
// process-wide by lower-cased file name with a reference count, each a handle table with a name
// table bound to it. Objects come from the class-id factory table, so after the mesh-system
// start-up they are the runtime classes. Name lookups and counts run under the handle table's
// lock; the object is read outside it and published in its slot once complete, so a second
// caller racing a first load gets the handle and a null item until the load is done. Whoever
// gives back the last reference deletes the object. The tables live from static initialisation
// to exit; objects still held at exit are not deleted.
#pragma once

#include <cstdint>

#include "framework/core/handle_manager.h"
#include "framework/core/handles.h"
#include "framework/core/resource_name_table.h"
#include "model/mesh/material.h"
#include "model/mesh/mesh.h"

CHandleManager<CMeshRoot*>& MeshHandleTable();
ResourceNameTable& MeshNameTable();
CHandleManager<CMaterial*>& MaterialHandleTable();
ResourceNameTable& MaterialNameTable();

// The mesh of that file, loaded on first use and shared afterwards (one more reference per call);
// 0 when it cannot be loaded, leaving no object and no reference behind. The tree is read through
// the table's Get.
MeshHandle LoadMesh(const char* fileName);
// The tree of a current handle, or null (0, stale, or a first load still running).
CMeshRoot* GetMesh(MeshHandle handle);
// The material of that file; with alwaysNew a fresh copy that is never shared (its first release
// frees it). 0 on failure.
MaterialHandle LoadMaterial(const char* fileName, bool alwaysNew);
// The material of a handle, or null for 0 or a handle that is no longer valid.
CMaterial* GetMaterial(MaterialHandle handle);

// Gives back one reference; the last one deletes the object and frees the handle. Returns the
// count left (-1 after the name table's box for a handle with no reference left).
std::int32_t ReleaseMesh(MeshHandle handle);
std::int32_t ReleaseMaterial(MaterialHandle handle);

// Build the tables (static initialisation) and tear them down at exit.
void InitMeshManager();
void InitMaterialManager();
void DestroyMeshManager();
void DestroyMaterialManager();
