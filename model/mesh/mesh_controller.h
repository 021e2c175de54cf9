// Mesh instances: one placed copy of a loaded mesh, as a tree of controller nodes mirroring the
// mesh file's tree, with the sub-meshes that reference nodes name hung into it, the materials of
// every geometry node, skins bound to a take controller's nodes, and matrices propagated from the
// placement down to every node and bone palette. The Ex classes add what stage geometry needs:
// scripted points, physics-driven nodes and light-mapped materials. Created, updated and released
// on the thread that runs the scripts and the World update; drawn under the World's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/handles.h"
#include "framework/script/sqrat_object.h"
#include "model/anim/skin_bone_source.h"
#include "model/anim/tree.h"
#include "model/mesh/mesh.h"
#include "model/mesh/skin_controller.h"
#include "platform/d3dx9.h"

class CMeshController;
class CollisionNode;
class SqMeshController;

class CMeshControllerNode : public CMeshObject, public TTree<CMeshControllerNode> {
 public:
  CMeshControllerNode();
  // Gives back the node's materials, then its children go.
  ~CMeshControllerNode() override;

  // Mirrors `meshNode` and its subtree; with loadReferences a reference node gets the tree of the
  // file it names as its first child.
  virtual void Build(CMeshController& controller, CMeshNode* meshNode, std::int32_t referenceId, const char* folder,
                     bool loadReferences);
  virtual void LoadMaterials(const char* folder);
  virtual void LoadTextures(const char* folder);
  virtual void LoadTexturesTree(const char* folder);
  virtual void BindBones(ISkinBoneSource& take);
  virtual void ClearBoneMatrices();
  // world = local x mesh node's matrix x parent; then the bone palettes and every child.
  virtual void UpdateMatrix(const D3DXMATRIX& parent);

  void AddChild(CMeshControllerNode* child);
  int ClassId() const { return meshNode ? meshNode->GetClassId() : kClassMeshNull; }
  // The node's mesh when it is a geometry node, else null.
  CMesh* Mesh() const;

  std::int32_t referenceId = 0;
  std::int32_t listIndex = -1;
  CMeshNode* meshNode = nullptr;  // owned by the mesh manager
  D3DXMATRIX localMatrix;
  D3DXMATRIX worldMatrix;
  std::vector<MaterialHandle> materialHandles;
  std::int32_t skinCount = 0;
  std::unique_ptr<CSkinController[]> skinControllers;

 protected:
  // Builds one child of `meshNode` (a sub-mesh root or a mesh child) and registers it.
  CMeshControllerNode* BuildChild(CMeshController& controller, CMeshNode* childMesh, std::int32_t referenceId,
                                  const char* folder, bool loadReferences);
  void LoadMaterialsImpl(const char* folder, const char* lightMapFolder, bool alwaysNew);

  CMeshControllerNode* lastChild_ = nullptr;
};

class CMeshControllerNodeEx : public CMeshControllerNode {
 public:
  CMeshControllerNodeEx();
  // Destroys the scripted point first.
  ~CMeshControllerNodeEx() override;

  void Build(CMeshController& controller, CMeshNode* meshNode, std::int32_t referenceId, const char* folder,
             bool loadReferences) override;
  void BindBones(ISkinBoneSource& take) override;
  void UpdateMatrix(const D3DXMATRIX& parent) override;
  // Loads the materials' textures at once and chooses the technique; the node is then kept, ready
  // and requested, and its textures are never streamed.
  void LoadTextures(const char* folder) override;
  // Streaming of a geometry node's textures: the first call asks the texture loader for them; a
  // call that finds every one of them loaded chooses the technique and makes the node ready (to
  // be drawn). Other nodes are left alone.
  void RequestTextures();
  // Hands the textures of a streamed geometry node to the release thread; the node is neither
  // ready nor requested afterwards. Kept nodes and nodes without materials are left alone.
  void ReleaseTexturesDeferred();

  // As LoadMaterials, each material a fresh copy with the light maps of this node's reference id.
  void LoadLightMappedMaterials(const char* folder, const char* lightMapFolder);
  // Recomputes this changed node and its subtree from the parent, its physics body or both.
  void UpdateTransform(const D3DXMATRIX& parent);
  void UpdateBoundSphere(const D3DXMATRIX& parent);
  // Resets every scripted point of the subtree, a node before its children.
  static void ResetPoints(CMeshControllerNodeEx* node);
  void ShowTree(bool on);
  void ActivateCollisionTree(bool on);
  void EnableDynamicCollisionTree(bool on);
  // Gives the nodes of the subtree that want one a scripted point and enters it in the map.
  void BuildPoints(std::map<std::int32_t, CMeshControllerNodeEx*>& map, const std::string& parentPath);

  CMeshControllerNodeEx* parent = nullptr;
  D3DXVECTOR3 boundCenter{0, 0, 0};
  float boundRadius = 0;
  std::int32_t techniqueIndex = -1;
  std::uint32_t techniqueFlags = 0;
  std::unique_ptr<SqMeshController> point;
  CollisionNode* physicsPart = nullptr;  // not owned
  std::uint8_t drawFlag = 0;
  std::uint8_t texturesKept = 0;
  std::uint8_t texturesReady = 0;
  std::uint8_t texturesRequested = 0;
  std::uint8_t transformChanged = 0;
};

class CMeshController : public CMeshObject {
 public:
  CMeshController();
  // Releases what a holder did not (the meshes and the tree).
  ~CMeshController() override;
  CMeshController(const CMeshController&) = delete;
  CMeshController& operator=(const CMeshController&) = delete;

  // An instance of a tree another loader holds (no mesh reference is taken).
  virtual bool CreateFromNode(CMeshNode* meshNode);
  // Loads the mesh file and builds the instance; false when one exists or the file does not load.
  virtual bool Create(const char* fileName, const char* folder, const char* materialFolder, bool loadReferences);
  virtual void LoadMaterials(const char* folder);
  virtual void LoadTextures(const char* folder);

  // Gives every loaded mesh back and deletes the node tree.
  virtual void Release();
  void AddNode(CMeshControllerNode* node);
  CMeshControllerNode* FindNode(const char* name) const;
  // The translation row of the node's world matrix written to out (and out returned); null, with
  // nothing written, for an unknown name.
  float* GetNodePosition(const std::string& name, float* out) const;

  CMeshControllerNode* Root() const { return root_.get(); }
  const std::vector<MeshHandle>& MeshHandles() const { return meshHandles_; }
  const std::vector<CMeshControllerNode*>& Nodes() const { return nodes_; }

  D3DXMATRIX placement;

 protected:
  friend class CMeshControllerNode;
  bool CreateRoot(CMeshNode* meshNode, const char* folder, bool loadReferences);
  // Loads a sub-mesh for a reference node; 0 when it does not load or would close a cycle.
  MeshHandle LoadSubMesh(const char* fileName, CMeshRoot** tree);

  std::unique_ptr<CMeshControllerNode> root_;
  std::vector<MeshHandle> meshHandles_;
  std::vector<CMeshControllerNode*> nodes_;
  std::unordered_map<std::string, CMeshControllerNode*> nodesByName_;
  // The mesh trees on the way from the instance's root to the node being built.
  std::vector<const CMeshNode*> buildChain_;
};

class CMeshControllerEx : public CMeshController {
 public:
  ~CMeshControllerEx() override;
  virtual bool CreateWithMaterials(const char* fileName, const char* folder, const char* materialFolder,
                                   const char* lightMapFolder, bool loadReferences);
  // Also forgets the point map and the node lists, whose nodes are gone.
  void Release() override;

  void BuildPointMap(const std::string& pathPrefix);
  void CollectPhysicsNodes();
  // The per-frame update of scripted points and physics-driven nodes.
  void UpdatePoints();
  // The point's "MeshController" object, or a null object for an unknown id.
  Sqrat::Object GetPointObject(std::int32_t id) const;

  const std::vector<CMeshControllerNodeEx*>& PointList() const { return pointList_; }
  const std::vector<CMeshControllerNodeEx*>& MovedNodes() const { return movedNodes_; }
  const std::vector<CMeshControllerNodeEx*>& DynamicNodes() const { return dynamicNodes_; }

 private:
  std::unique_ptr<std::map<std::int32_t, CMeshControllerNodeEx*>> pointMap_;
  std::vector<CMeshControllerNodeEx*> pointList_;
  std::vector<CMeshControllerNodeEx*> movedNodes_;
  std::vector<CMeshControllerNodeEx*> dynamicNodes_;
};

// The point id of a path: its CRC-32 (without terminator) as a signed number.
std::int32_t PointIdOfPath(const std::string& path);
