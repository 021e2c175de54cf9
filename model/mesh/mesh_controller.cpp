/*
 * Turns a mesh tree into a parallel tree of controller nodes and keeps its matrices, skins,
 * bounding spheres, scripted points and physics bodies in step. Create or CreateFromNode leads
 * through CreateRoot into the recursive Build, which pulls in referenced mesh files and registers
 * the nodes with their controller. Materials, bones and points are attached to the finished tree
 * by further walks. Movement takes two routes: UpdateMatrix recomputes a whole subtree from a
 * parent matrix, while UpdatePoints starts only from nodes marked by transformChanged.
 * UpdatePoints works from lists that BuildPointMap and then CollectPhysicsNodes must have filled.
 */
#include "model/mesh/mesh_controller.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/core/compression.h"
#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_runtime.h"
#include "model/mesh/mesh_script.h"

namespace {

// Sub-mesh paths are built into a buffer of this size; a longer one is refused, never cut.
constexpr std::size_t kMeshPathBuffer = 260;

// Multiplies left to right, (a x b) x c; with D3DX row vectors a is applied first and c last, so
// callers pass the innermost matrix first.
D3DXMATRIX Product(const D3DXMATRIX& a, const D3DXMATRIX& b, const D3DXMATRIX& c) {
  D3DXMATRIX ab, out;
  D3DXMatrixMultiply(&ab, &a, &b);
  D3DXMatrixMultiply(&out, &ab, &c);
  return out;
}

// Rows 0 to 2 are the transformed axes, so the length of one is the scale along that axis: a row
// of (0, 2, 0) gives 2 whatever the rotation.
float RowLength(const D3DXMATRIX& m, int row) {
  return std::sqrt(m.m[row][0] * m.m[row][0] + m.m[row][1] * m.m[row][1] + m.m[row][2] * m.m[row][2]);
}

D3DXVECTOR3 TransformCoord(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

// A body with simulation disabled counts as asleep, since Bullet does not move it either; the
// other activation states count as awake.
bool Sleeping(const btCollisionObject* body) {
  const int state = body->getActivationState();
  return state == ISLAND_SLEEPING || state == DISABLE_SIMULATION;
}

void UpdateSkins(CMeshControllerNode& node) {
  for (std::int32_t i = 0; i < node.skinCount; ++i) node.skinControllers[i].UpdateBoneMatrices();
}

}  // namespace

std::int32_t PointIdOfPath(const std::string& path) {
  return static_cast<std::int32_t>(Crc32(static_cast<std::uint32_t>(path.size()), path.data()));
}

// ---- nodes

CMeshControllerNode::CMeshControllerNode() {
  // A default-constructed D3DXMATRIX holds no defined values, so both matrices are set before
  // anything can multiply by them.
  D3DXMatrixIdentity(&localMatrix);
  D3DXMatrixIdentity(&worldMatrix);
}

CMeshControllerNode::~CMeshControllerNode() {
  // Null entries are materials that failed to load; they hold no reference and have nothing to
  // give back.
  for (MaterialHandle handle : materialHandles)
    if (handle) ReleaseMaterial(handle);
}

CMesh* CMeshControllerNode::Mesh() const {
  return meshNode && meshNode->GetClassId() == kClassMeshData ? static_cast<CMesh*>(meshNode) : nullptr;
}

// Appends at the end through lastChild_, so children keep the order in which they are added and no
// sibling list is walked.
void CMeshControllerNode::AddChild(CMeshControllerNode* child) {
  if (lastChild_)
    lastChild_->nextSibling = child;
  else
    firstChild = child;
  lastChild_ = child;
  ++childCount;
}

CMeshControllerNode* CMeshControllerNode::BuildChild(CMeshController& controller, CMeshNode* childMesh,
                                                     std::int32_t childReferenceId, const char* folder,
                                                     bool loadReferences) {
  // The class factory decides the concrete node type, which is why later code tests with
  // dynamic_cast for the Ex class.
  std::unique_ptr<CMeshControllerNode> child = CreateMeshObject<CMeshControllerNode>(kClassMeshControllerNode);
  if (!child) return nullptr;
  // The child's whole subtree is built before the child itself is linked and registered.
  // Descendants therefore come before their ancestors in the controller's node list, and a node
  // has no parent link while its own Build runs.
  child->Build(controller, childMesh, childReferenceId, folder, loadReferences);
  // Ownership passes from the unique_ptr to the tree here; the controller's list keeps only a
  // plain pointer.
  CMeshControllerNode* raw = child.release();
  AddChild(raw);
  controller.AddNode(raw);
  return raw;
}

void CMeshControllerNode::Build(CMeshController& controller, CMeshNode* mesh, std::int32_t refId, const char* folder,
                                bool loadReferences) {
  referenceId = refId;
  meshNode = mesh;
  D3DXMatrixIdentity(&localMatrix);
  if (!mesh) return;
  // Without loadReferences a reference node is still mirrored, but no file is loaded for it.
  if (loadReferences && mesh->GetClassId() == kClassMeshRef) {
    char path[kMeshPathBuffer];
    const char* fileName = mesh->name.c_str();
    bool fits = mesh->name.size() < kMeshPathBuffer;
    if (folder) {
      const int n = std::snprintf(path, sizeof path, "%s%s.msh", folder, mesh->name.c_str());
      // snprintf returns the length without the terminator, so 259 characters is the longest path
      // accepted. Folder "a/" and name "b" give "a/b.msh"; with a null folder the name is used as
      // it stands, with no extension added.
      fits = n >= 0 && std::size_t(n) < sizeof path;
      fileName = path;
    }
    if (!fits) {
      std::fprintf(stderr, "sub-mesh path too long, not loaded: %s\n", mesh->name.c_str());
    } else {
      CMeshRoot* tree = nullptr;
      const MeshHandle handle = controller.LoadSubMesh(fileName, &tree);
      if (handle) {
        // The handle is kept even though the nodes use plain pointers into the loaded tree: it
        // holds the mesh until Release has deleted those nodes.
        controller.meshHandles_.push_back(handle);
        // The tree stays on the chain only while its own subtree is built. A file that leads back
        // to it is refused, yet two sibling reference nodes may name the same file.
        controller.buildChain_.push_back(tree);
        // Nodes of the sub-mesh take the reference node's id as their referenceId, and ordinary
        // children below pass theirs on. With a root id of 0 and a reference node whose nodeId is
        // 7, everything inside the sub-mesh carries 7, up to the next nested reference.
        BuildChild(controller, tree, static_cast<std::int32_t>(mesh->nodeId), folder, loadReferences);
        controller.buildChain_.pop_back();
      }
    }
  }
  if (CMesh* geometry = Mesh(); geometry && !geometry->skins.empty()) {
    skinCount = static_cast<std::int32_t>(geometry->skins.size());
    skinControllers = std::make_unique<CSkinController[]>(geometry->skins.size());
    for (std::int32_t i = 0; i < skinCount; ++i) skinControllers[i].Bind(geometry->skins[i].get());
  }
  // These children follow the sub-mesh root, which was added first.
  for (CMeshNode* child = mesh->firstChild; child; child = child->nextSibling)
    BuildChild(controller, child, referenceId, folder, loadReferences);
}

void CMeshControllerNode::LoadMaterialsImpl(const char* folder, const char* lightMapFolder, bool alwaysNew) {
  if (CMesh* geometry = Mesh()) {
    materialHandles.resize(geometry->materialNames.size());
    for (std::size_t i = 0; i < materialHandles.size(); ++i) {
      // Materials that are already loaded are kept, so a repeated call only retries the ones that
      // failed.
      if (materialHandles[i]) continue;
      const std::string path = std::string(folder ? folder : "") + geometry->materialNames[i] + ".mat";
      materialHandles[i] = LoadMaterial(path.c_str(), alwaysNew);
      // Light map names are written into the material itself. That needs a private copy, because a
      // material shared by name would carry one node's light maps to every other user of it.
      if (alwaysNew && materialHandles[i])
        if (auto* material = dynamic_cast<CMaterialEx*>(GetMaterial(materialHandles[i])))
          material->SetLightMapNames(lightMapFolder, referenceId);
    }
  }
}

void CMeshControllerNode::LoadMaterials(const char* folder) {
  LoadMaterialsImpl(folder, nullptr, false);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling) child->LoadMaterials(folder);
}

void CMeshControllerNode::LoadTextures(const char* folder) {
  for (MaterialHandle handle : materialHandles)
    if (CMaterial* material = GetMaterial(handle)) material->LoadTextures(folder);
}

void CMeshControllerNode::LoadTexturesTree(const char* folder) {
  LoadTextures(folder);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling) child->LoadTexturesTree(folder);
}

void CMeshControllerNode::BindBones(ISkinBoneSource& take) {
  for (std::int32_t i = 0; i < skinCount; ++i) skinControllers[i].BindBones(take);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling) child->BindBones(take);
}

void CMeshControllerNode::ClearBoneMatrices() {
  for (std::int32_t i = 0; i < skinCount; ++i) skinControllers[i].ClearBoneMatrices();
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling) child->ClearBoneMatrices();
}

// Parents are finished before children because each child multiplies by this node's new
// worldMatrix. The recursive call is virtual, so an Ex child also refreshes its bounding sphere.
void CMeshControllerNode::UpdateMatrix(const D3DXMATRIX& parentMatrix) {
  if (meshNode)
    worldMatrix = Product(localMatrix, meshNode->localMatrix, parentMatrix);
  else
    D3DXMatrixMultiply(&worldMatrix, &localMatrix, &parentMatrix);
  UpdateSkins(*this);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling) child->UpdateMatrix(worldMatrix);
}

// ---- runtime nodes

CMeshControllerNodeEx::CMeshControllerNodeEx() = default;

// The point was constructed with a pointer to this node, so it goes while the node's fields and
// base class still exist.
CMeshControllerNodeEx::~CMeshControllerNodeEx() { point.reset(); }

void CMeshControllerNodeEx::Build(CMeshController& controller, CMeshNode* mesh, std::int32_t refId, const char* folder,
                                  bool loadReferences) {
  CMeshControllerNode::Build(controller, mesh, refId, folder, loadReferences);
  const CMesh* geometry = Mesh();
  drawFlag = geometry ? geometry->drawFlag : 0;
  // Parent links can be set only now, because the base Build has just created the children. Each
  // level links its direct children, and the root keeps a null parent.
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->parent = this;
}

void CMeshControllerNodeEx::BindBones(ISkinBoneSource& take) {
  const auto* mesh = dynamic_cast<const CMeshEx*>(Mesh());
  for (std::int32_t i = 0; i < skinCount; ++i) {
    if (mesh)
      skinControllers[i].BindBonesWithLevel(take, static_cast<std::int8_t>(mesh->lodMask));
    else
      skinControllers[i].BindBones(take);
  }
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling) child->BindBones(take);
}

void CMeshControllerNodeEx::UpdateMatrix(const D3DXMATRIX& parentMatrix) {
  CMeshControllerNode::UpdateMatrix(parentMatrix);
  // The sphere is derived from worldMatrix, so it has to follow the base update.
  UpdateBoundSphere(parentMatrix);
}

void CMeshControllerNodeEx::UpdateBoundSphere(const D3DXMATRIX& parentMatrix) {
  const int id = ClassId();
  if (id == kClassMeshRoot) {
    if (const auto* root = dynamic_cast<const CMeshRootEx*>(meshNode)) {
      boundCenter = TransformCoord(root->sphereCenter, worldMatrix);
      // The radius is scaled by the length of the x axis, which stands for a uniform scale: a
      // radius of 3 under a scale of 2 becomes 6.
      boundRadius = root->sphereRadius * RowLength(worldMatrix, 0);
    }
  } else if (const CMesh* mesh = Mesh()) {
    // A mesh whose own draw flag is zero keeps the sphere it had.
    if (mesh->drawFlag == 0) return;
    if (skinCount > 0) {
      // A skinned mesh moves with its bones: its sphere stays on the parent, unscaled.
      boundCenter = D3DXVECTOR3(parentMatrix._41, parentMatrix._42, parentMatrix._43);
      boundRadius = mesh->sphereRadius;
    } else {
      boundCenter = TransformCoord(mesh->sphereCenter, worldMatrix);
      boundRadius = mesh->sphereRadius * RowLength(worldMatrix, 0);
    }
  }
}

void CMeshControllerNodeEx::UpdateTransform(const D3DXMATRIX& parentMatrix) {
  // Cleared on every node the recursion reaches. UpdatePoints relies on this to skip a marked
  // descendant that its ancestor has already brought up to date.
  transformChanged = 0;
  btRigidBody* rigid = physicsPart ? btRigidBody::upcast(physicsPart->body) : nullptr;
  auto children = [this] {
    for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
      if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->UpdateTransform(worldMatrix);
  };
  if (physicsPart && physicsPart->dynamic && rigid) {
    // A sleeping body has not moved, so its matrices, children and sphere stay as they are.
    if (Sleeping(rigid)) return;
    if (point) point->isActive = true;
    btTransform transform;
    // Bullet hands interpolated poses to the motion state, so that is preferred; the body's own
    // transform serves when there is no motion state.
    if (rigid->getMotionState())
      rigid->getMotionState()->getWorldTransform(transform);
    else
      transform = rigid->getWorldTransform();
    D3DXMATRIX bodyMatrix;
    // Fills bodyMatrix from the Bullet transform.
    MatrixToTransform(transform, &bodyMatrix);
    // The body's pose replaces both the parent matrix and the mesh node's own matrix; only
    // localMatrix is still applied in front of it.
    D3DXMatrixMultiply(&worldMatrix, &localMatrix, &bodyMatrix);
    UpdateSkins(*this);
    children();
  } else {
    worldMatrix = meshNode ? Product(localMatrix, meshNode->localMatrix, parentMatrix) : localMatrix * parentMatrix;
    UpdateSkins(*this);
    children();
    // Here the direction is reversed: the node drives the body. The offset is applied before the
    // node's world matrix, so the body keeps its place relative to the node.
    if (physicsPart && physicsPart->body) {
      D3DXMATRIX follow;
      D3DXMatrixMultiply(&follow, &physicsPart->offsetMatrix, &worldMatrix);
      btTransform transform;
      TransformFromMatrix(follow, &transform);
      physicsPart->body->setWorldTransform(transform);
    }
  }
  UpdateBoundSphere(parentMatrix);
  if (point) {
    point->x = worldMatrix._41;
    point->y = worldMatrix._42;
    point->z = worldMatrix._43;
    point->vCenter = boundCenter;
    // Heading of the node's x axis in the xy plane, in degrees: the factor is 180 divided by pi.
    // An x axis pointing along +y gives atan2(1, 0) = 1.5708, which becomes 90; an unrotated node
    // gives 0.
    point->direction = std::atan2(worldMatrix._12, worldMatrix._11) * 180 * 0.31830987f;
  }
}

void CMeshControllerNodeEx::ResetPoints(CMeshControllerNodeEx* node) {
  if (!node) return;
  if (node->point) node->point->Reset();
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    ResetPoints(dynamic_cast<CMeshControllerNodeEx*>(child));
}

// Showing restores the mesh's own flag instead of forcing it on, so a mesh with a zero flag stays
// at zero. Nodes without geometry are left unchanged when shown.
void CMeshControllerNodeEx::ShowTree(bool on) {
  if (!on)
    drawFlag = 0;
  else if (const CMesh* mesh = Mesh())
    drawFlag = mesh->drawFlag;
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->ShowTree(on);
}

void CMeshControllerNodeEx::ActivateCollisionTree(bool on) {
  if (physicsPart) SetPhysicsPartActive(physicsPart, on);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->ActivateCollisionTree(on);
}

// UpdatePoints does not look at the dynamic flag itself; a change to it reaches the moved and
// dynamic lists only at the next CollectPhysicsNodes.
void CMeshControllerNodeEx::EnableDynamicCollisionTree(bool on) {
  if (physicsPart) SetPhysicsPartDynamic(physicsPart, on);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->EnableDynamicCollisionTree(on);
}

void CMeshControllerNodeEx::LoadLightMappedMaterials(const char* folder, const char* lightMapFolder) {
  LoadMaterialsImpl(folder, lightMapFolder, true);
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling) {
    // Light maps need an Ex node; a plain child falls back to shared materials for its whole
    // subtree.
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child))
      ex->LoadLightMappedMaterials(folder, lightMapFolder);
    else
      child->LoadMaterials(folder);
  }
}

void CMeshControllerNodeEx::BuildPoints(std::map<std::int32_t, CMeshControllerNodeEx*>& map,
                                        const std::string& parentPath) {
  if (!meshNode) return;
  char number[16];
  std::snprintf(number, sizeof number, "%04d", static_cast<int>(meshNode->nodeId));
  // The id is hashed from this path, so changing the format, a name or a nodeId changes the id. A
  // reference node "gate" with nodeId 3 under an empty prefix gives "gate0003", and a mesh
  // "static_a" with nodeId 12 inside it gives "gate0003:static_a0012".
  const std::string path = parentPath.empty() ? meshNode->name + number : parentPath + ":" + meshNode->name + number;
  const std::string& name = meshNode->name;
  if ((meshNode->flags & 0x40) || name.find("dynamic") != std::string::npos ||
      name.find("static") != std::string::npos) {
    point = std::make_unique<SqMeshController>(this);
    point->name = name;
    point->id = PointIdOfPath(path);
    if (const auto* mesh = dynamic_cast<const CMeshEx*>(Mesh()))
      if (mesh->HasTriangleAttributes() && !mesh->GetTriangleAttributes().empty())
        point->attr = mesh->GetTriangleAttributes().front();
    // If two paths yield the same id, the later node takes the map entry.
    map[point->id] = this;
  }
  // Only reference nodes lengthen the path. Ordinary nesting inside one file adds nothing, so
  // nodeId has to tell apart nodes of the same name there.
  const std::string& childPath = ClassId() == kClassMeshRef ? path : parentPath;
  for (CMeshControllerNode* child = firstChild; child; child = child->nextSibling)
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(child)) ex->BuildPoints(map, childPath);
}

// ---- controllers

CMeshController::CMeshController() : nodesByName_(11) {
  nodesByName_.max_load_factor(1.0f);
  D3DXMatrixIdentity(&placement);
}

// The derived part is already gone here, so the call names this class's version. After an earlier
// Release it finds only empty containers.
CMeshController::~CMeshController() { CMeshController::Release(); }

MeshHandle CMeshController::LoadSubMesh(const char* fileName, CMeshRoot** tree) {
  const MeshHandle handle = LoadMesh(fileName);
  if (!handle) return MeshHandle{};
  CMeshRoot* loaded = GetMesh(handle);
  if (!loaded) {
    ReleaseMesh(handle);
    return MeshHandle{};
  }
  // Comparing pointers is enough because LoadMesh shares one tree per file name. If A references B
  // and B references A, the chain holds A and B when A comes back, and the extra reference just
  // taken is returned.
  if (std::find(buildChain_.begin(), buildChain_.end(), loaded) != buildChain_.end()) {
    std::fprintf(stderr, "mesh files reference each other in a cycle, not loaded again: %s\n", fileName);
    ReleaseMesh(handle);
    return MeshHandle{};
  }
  *tree = loaded;
  return handle;
}

bool CMeshController::CreateRoot(CMeshNode* meshNode, const char* folder, bool loadReferences) {
  std::unique_ptr<CMeshControllerNode> root = CreateMeshObject<CMeshControllerNode>(kClassMeshControllerNode);
  if (!root) return false;
  // The root's tree starts the chain, so a sub-mesh that refers back to it is caught as well.
  buildChain_.assign(1, meshNode);
  root->Build(*this, meshNode, 0, folder, loadReferences);
  buildChain_.clear();
  root_ = std::move(root);
  // The root is registered last. All world matrices are then computed once, so the instance is
  // placed as soon as this returns.
  AddNode(root_.get());
  root_->UpdateMatrix(placement);
  return true;
}

bool CMeshController::Create(const char* fileName, const char* folder, const char* /*materialFolder*/,
                             bool loadReferences) {
  if (root_) return false;
  const MeshHandle handle = LoadMesh(fileName);
  if (!handle) return false;
  // Stored before the build so that Release on the failure path returns this mesh together with
  // any sub-meshes loaded by then.
  meshHandles_.push_back(handle);
  CMeshRoot* tree = GetMesh(handle);
  if (!tree || !CreateRoot(tree, folder, loadReferences)) {
    Release();
    return false;
  }
  return true;
}

bool CMeshController::CreateFromNode(CMeshNode* meshNode) {
  if (root_ || !meshNode) return false;
  // The null folder makes reference nodes use their names directly as file names. Sub-meshes
  // loaded this way are still held and released by this controller.
  return CreateRoot(meshNode, nullptr, true);
}

void CMeshController::LoadMaterials(const char* folder) {
  if (root_) root_->LoadMaterials(folder);
}

void CMeshController::LoadTextures(const char* folder) {
  if (root_) root_->LoadTexturesTree(folder);
}

void CMeshController::Release() {
  // The tree goes first so that no node outlives the mesh it mirrors.
  nodes_.clear();
  nodesByName_.clear();
  root_.reset();
  // A mesh referenced twice is listed twice, once for each reference taken, so the counts balance.
  for (MeshHandle handle : meshHandles_) ReleaseMesh(handle);
  meshHandles_.clear();
}

void CMeshController::AddNode(CMeshControllerNode* node) {
  node->listIndex = static_cast<std::int32_t>(nodes_.size());
  nodes_.push_back(node);
  // For duplicate names the last registration wins; since a parent is registered after its
  // descendants, it hides any of them that share its name.
  if (node->meshNode) nodesByName_[node->meshNode->name] = node;
}

CMeshControllerNode* CMeshController::FindNode(const char* name) const {
  if (!name) return nullptr;
  auto it = nodesByName_.find(name);
  return it == nodesByName_.end() ? nullptr : it->second;
}

float* CMeshController::GetNodePosition(const std::string& name, float* out) const {
  const CMeshControllerNode* node = FindNode(name.c_str());
  if (!node || !out) return nullptr;
  out[0] = node->worldMatrix._41;
  out[1] = node->worldMatrix._42;
  out[2] = node->worldMatrix._43;
  return out;
}

CMeshControllerEx::~CMeshControllerEx() { CMeshControllerEx::Release(); }

bool CMeshControllerEx::CreateWithMaterials(const char* fileName, const char* folder, const char* materialFolder,
                                            const char* lightMapFolder, bool loadReferences) {
  if (!Create(fileName, folder, materialFolder, loadReferences)) return false;
  auto* root = dynamic_cast<CMeshControllerNodeEx*>(root_.get());
  // Without a light map folder, or with a plain root node, materials are shared by name.
  if (lightMapFolder && root)
    root->LoadLightMappedMaterials(materialFolder, lightMapFolder);
  else
    root_->LoadMaterials(materialFolder);
  return true;
}

// Create calls Release virtually when it fails, so this version must also cope with lists that
// were never filled.
void CMeshControllerEx::Release() {
  pointMap_.reset();
  pointList_.clear();
  movedNodes_.clear();
  dynamicNodes_.clear();
  CMeshController::Release();
}

void CMeshControllerEx::BuildPointMap(const std::string& pathPrefix) {
  pointMap_ = std::make_unique<std::map<std::int32_t, CMeshControllerNodeEx*>>();
  pointList_.clear();
  if (auto* root = dynamic_cast<CMeshControllerNodeEx*>(root_.get())) root->BuildPoints(*pointMap_, pathPrefix);
  // The map iterates by signed id, so point scripts later run in ascending id order, negative ids
  // first.
  for (const auto& [id, node] : *pointMap_) pointList_.push_back(node);
}

// Call this after BuildPointMap, because it looks at each node's point. The walk lists ancestors
// before descendants, an order UpdatePoints depends on.
void CMeshControllerEx::CollectPhysicsNodes() {
  movedNodes_.clear();
  dynamicNodes_.clear();
  auto walk = [this](auto& self, CMeshControllerNode* node) -> void {
    if (auto* ex = dynamic_cast<CMeshControllerNodeEx*>(node)) {
      if (ex->physicsPart && ex->physicsPart->dynamic) {
        movedNodes_.push_back(ex);
        dynamicNodes_.push_back(ex);
      } else if (ex->point) {
        movedNodes_.push_back(ex);
      }
    }
    for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling) self(self, child);
  };
  if (root_) walk(walk, root_.get());
}

void CMeshControllerEx::UpdatePoints() {
  for (CMeshControllerNodeEx* node : pointList_) {
    SqMeshController* point = node->point.get();
    if (!point || point->updateFunction.IsEmpty()) continue;
    point->updateFunction.Execute();  // its result and any failure are dropped
    // Bit 0 is the script's request to be moved. Update runs before the node is marked, so the
    // transform pass below sees its effect, and the bit is cleared so that one request counts
    // once.
    if (point->changeBits & 1) {
      point->Update();
      node->transformChanged = 1;
      point->changeBits &= ~1;
    }
  }
  // An awake body moves without any script asking for it, so its node is marked on every call.
  for (CMeshControllerNodeEx* node : dynamicNodes_)
    if (node->physicsPart && node->physicsPart->body && !Sleeping(node->physicsPart->body)) node->transformChanged = 1;
  for (CMeshControllerNodeEx* node : movedNodes_) {
    // Ancestors come first and clear the flags of the descendants they update, so a subtree is not
    // recomputed for each marked node in it. A descendant below a sleeping body is not reached
    // that way and is handled on its own turn.
    if (!node->transformChanged) continue;
    // A point on the root has no parent: it is placed from the instance's placement.
    node->UpdateTransform(node->parent ? node->parent->worldMatrix : placement);
  }
}

Sqrat::Object CMeshControllerEx::GetPointObject(std::int32_t id) const {
  if (!pointMap_) return Sqrat::Object();
  auto it = pointMap_->find(id);
  if (it == pointMap_->end() || !it->second->point) return Sqrat::Object();
  return it->second->point->self;
}
