// The members of the class "MeshController" that take the script's "Vector3": the variable
// "vCenter" (read as a new "Vector3" owning a copy, written by copying the given vector) and the
// method "GetScaling" (writes the node's x, y and z scale into the given vector). Bound here, above
// the mesh model, because the vector classes belong to the World's script API.
#pragma once

#include "framework/script/sqrat_object.h"

// Adds them to the "MeshController" class of v, which must be bound already.
void BindMeshControllerVectors(HSQUIRRELVM v);
