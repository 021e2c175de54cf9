// Technique selection of a mesh instance's geometry node: which one pass of the 3D frame draws
// it, and whether it is also drawn in an outline or an additive pass, from the names of the node
// and its first material, the mesh's draw flag, skins and vertex layers, and the textures its
// materials carry. The texture streaming of the nodes (CMeshControllerNodeEx::RequestTextures
// and ReleaseTexturesDeferred) chooses again each time a node's textures have all arrived.
#pragma once

class CMeshControllerNodeEx;

// Sets the node's technique index (a pass index, or -1) and its technique flags.
void SelectTechnique(CMeshControllerNodeEx& node);
