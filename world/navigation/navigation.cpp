/*
 * Turns the flagged meshes of a terrain tree into one graph of triangles and finds the triangle
 * below a point. Each usable mesh becomes a static body in a Bullet world of its own, and its
 * triangle t gets the graph index firstTriangle + t. The passes depend on their order: neighbours
 * within a mesh, then links between meshes, then back edges, which need the final neighbours. A
 * ground query casts a ray in that world and maps the hit body and triangle back to a graph index.
 * The records point into the terrain's nodes and meshes, so the terrain has to outlive the graph.
 */
#include "world/navigation/navigation.h"

#include <algorithm>
#include <cmath>

#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_runtime.h"
#include "world/navigation/navigation_debug.h"

namespace {

constexpr std::uint32_t kNavigationNodeFlag = 0x10;
constexpr int kCollisionPool = 4096;
constexpr unsigned short kBroadphaseHandles = 1024;
// btAxisSweep3 keeps handle 0 as its sentinel, so this many bodies fit.
constexpr std::size_t kMaxNavigationMeshes = kBroadphaseHandles - 1;
constexpr float kRayAbove = 100.0f;
constexpr float kRayBelow = 1000.0f;
constexpr float kLinkTolerance = 1.0f;

// The ground ray: the closest hit and the triangle hit within its mesh (hits on other shapes,
// whose part numbers Bullet reuses for compound children, keep index 0).
class GroundRayCallback : public btCollisionWorld::ClosestRayResultCallback {
 public:
  GroundRayCallback(const btVector3& from, const btVector3& to) : ClosestRayResultCallback(from, to) {}
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& rayResult, bool normalInWorldSpace) override {
    // Remembers the triangle before the base class records the hit, because the base result keeps
    // no triangle number.
    if (rayResult.m_localShapeInfo && rayResult.m_localShapeInfo->m_shapePart >= 0)
      index = rayResult.m_localShapeInfo->m_triangleIndex;
    return ClosestRayResultCallback::addSingleResult(rayResult, normalInWorldSpace);
  }
  std::int32_t index = 0;
};

std::int32_t MeshTriangleCount(const CMeshEx& mesh) { return static_cast<std::int32_t>(mesh.triangleCount); }

// Index v of triangle t of a mesh whose index data was checked to cover its triangles.
std::uint32_t IndexOf(const CMeshEx& mesh, std::int32_t t, int v) {
  // Triangle 5, vertex 2 is index 17, which starts at byte 34 with 16-bit indices and at byte 68
  // with 32-bit ones. The value is put together from single bytes, low byte first, so the data
  // needs no alignment.
  const std::size_t i = std::size_t(t) * 3 + std::size_t(v);
  if (mesh.IndexSize() == 4) {
    const std::uint8_t* p = mesh.indexData.data() + i * 4;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  }
  const std::uint8_t* p = mesh.indexData.data() + i * 2;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

// The result is in the mesh's own space; callers that compare different meshes transform it first.
D3DXVECTOR3 LocalVertex(const CMeshEx& mesh, std::int32_t t, int v) { return mesh.positions[IndexOf(mesh, t, v)]; }

// The stored neighbour across edge e of triangle t within the mesh, -1 for an open edge; an index
// outside the mesh's triangles counts as no neighbour.
std::int32_t StoredNeighbour(const CMeshEx& mesh, std::int32_t t, int e) {
  const std::size_t i = std::size_t(t) * 3 + std::size_t(e);
  if (i >= mesh.adjacency.size()) return -1;
  const std::int32_t n = mesh.adjacency[i];
  return n >= 0 && n < MeshTriangleCount(mesh) ? n : -1;
}

// A geometry node the graph can use: its triangles, indices and positions are all in memory, and
// every index names a vertex (the mesh reader checks the largest one).
CMeshEx* NavigationGeometry(CMeshControllerNode* node) {
  if (!node || node->ClassId() != kClassMeshData || !node->meshNode) return nullptr;
  if (!(node->meshNode->flags & kNavigationNodeFlag)) return nullptr;
  auto* mesh = dynamic_cast<CMeshEx*>(node->Mesh());
  if (!mesh || mesh->drawFlag != 0 || mesh->triangleCount == 0) return nullptr;
  // Widened before multiplying, so a huge triangle count cannot wrap and pass the size checks. The
  // adjacency needs one entry per edge, which is also three per triangle.
  const std::uint64_t indices = std::uint64_t(mesh->triangleCount) * 3;
  if (mesh->indexData.size() < indices * mesh->IndexSize() || mesh->positions.size() < mesh->vertexCount ||
      mesh->positions.empty() || mesh->adjacency.size() < indices)
    return nullptr;
  return mesh;
}

// The collision attribute of the first material of an attribute block, when it has one that loads.
bool BlockCollisionAttr(const CMeshControllerNode& node, const CAttribute& block, std::int32_t& out) {
  // On failure out keeps its value, so callers start it at 0.
  if (block.materialIndices.empty()) return false;
  const std::uint32_t index = block.materialIndices[0];
  if (index >= node.materialHandles.size() || !node.materialHandles[index]) return false;
  const auto* material = dynamic_cast<const CMaterialEx*>(GetMaterial(node.materialHandles[index]));
  if (!material) return false;
  out = material->collisionAttr;
  return true;
}

// The triangles [first, end) of an attribute block, cut to the mesh.
void BlockRange(const CMeshEx& mesh, const CAttribute& block, std::int32_t& first, std::int32_t& end) {
  const std::uint64_t count = mesh.triangleCount;
  // startIndex counts indices, hence the division by 3. In a mesh of 100 triangles, start index
  // 270 with 20 triangles gives 90 to 100; a start past the end gives an empty range.
  const std::uint64_t a = std::min<std::uint64_t>(block.startIndex / 3, count);
  const std::uint64_t b = std::min<std::uint64_t>(a + block.triangleCount, count);
  first = static_cast<std::int32_t>(a);
  end = static_cast<std::int32_t>(b);
}

// The distance between the midpoints of two edges, cut to a whole number: 7.9 costs 7, and
// anything under 1 costs 0.
std::int32_t MidpointCost(const D3DXVECTOR3& a0, const D3DXVECTOR3& a1, const D3DXVECTOR3& b0, const D3DXVECTOR3& b1) {
  const D3DXVECTOR3 d = (b0 + b1) * 0.5f - (a0 + a1) * 0.5f;
  return static_cast<std::int32_t>(D3DXVec3Length(&d));
}

D3DXVECTOR3 Transformed(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

bool Near(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  // The tolerance applies to each axis separately, and a difference of exactly 1 still counts as
  // near.
  return !(std::fabs(a.x - b.x) > kLinkTolerance) && !(std::fabs(a.y - b.y) > kLinkTolerance) &&
         !(std::fabs(a.z - b.z) > kLinkTolerance);
}

// Makes the mesh's record and body and collects its open edges; null when the node is no usable
// navigation mesh.
std::unique_ptr<NavigationMesh> AddNavigationMesh(Navigation& navigation, CMeshControllerNode* node) {
  CMeshEx* geometry = NavigationGeometry(node);
  if (!geometry) return nullptr;
  geometry->CreateCollisionMesh();
  btTriangleIndexVertexArray* source = geometry->GetCollisionMesh();
  if (!source) return nullptr;

  auto record = std::make_unique<NavigationMesh>();
  record->controllerNode = node;
  record->geometry = geometry;
  // Kept for FindGroundTriangle, which gives its point in the mesh's space too.
  D3DXMatrixInverse(&record->inverseWorld, nullptr, &node->worldMatrix);

  // The body's transform is the world matrix without its scale, which goes to the triangles.
  const D3DXMATRIX& world = node->worldMatrix;
  float scale[3];
  D3DXMATRIX unscaled = world;
  for (int r = 0; r < 3; ++r) {
    // The length of a matrix row is the scale of that axis: a first row of (0, 2, 0) gives 2 and
    // becomes (0, 1, 0).
    scale[r] = std::sqrt(world.m[r][0] * world.m[r][0] + world.m[r][1] * world.m[r][1] + world.m[r][2] * world.m[r][2]);
    // A zero or non-finite scale becomes 1, so the division below stays defined.
    if (!(scale[r] > 0.0f) || !std::isfinite(scale[r])) scale[r] = 1.0f;
    for (int c = 0; c < 3; ++c) unscaled.m[r][c] /= scale[r];
  }
  // The body owns its own array object over the mesh's triangles: freeing the body frees only that.
  auto* triangles = new btTriangleIndexVertexArray();
  IndexedMeshArray& parts = source->getIndexedMeshArray();
  // The copied parts still point at the mesh's vertex and index memory, which has to stay in place
  // while the body exists.
  for (int i = 0; i < parts.size(); ++i) triangles->addIndexedMesh(parts[i], parts[i].m_indexType);
  // Set before the shape is made, because the shape's constructor builds its tree from the scaled
  // triangles.
  triangles->setScaling(btVector3(scale[0], scale[1], scale[2]));
  auto* shape = new btBvhTriangleMeshShape(triangles, true, true);
  btTransform transform;
  TransformFromMatrix(unscaled, &transform);
  // Mass 0 makes the body static.
  auto* body = new btRigidBody(0.0f, new btDefaultMotionState(transform), shape, btVector3(0, 0, 0));
  navigation.world->addRigidBody(body);
  // FindGroundTriangle gets from the hit body to the record through this pointer. The record is
  // held by unique_ptr, so its address survives the move into the meshes list.
  body->setUserPointer(record.get());
  record->body = body;
  // The running count is this mesh's offset, and AddTerrainMeshes raises it only afterwards:
  // meshes of 200 and 50 triangles start at 0 and 200.
  record->firstTriangle = navigation.triangleCount;

  for (const auto& block : geometry->attributes) {
    std::int32_t attr = 0;
    // Only blocks with a link bit offer their open edges for joining; the others keep just the
    // neighbours inside their mesh.
    if (!BlockCollisionAttr(*node, *block, attr) || !(attr & kNavigationLinkBits)) continue;
    std::int32_t first = 0, end = 0;
    BlockRange(*geometry, *block, first, end);
    // Edge e runs from corner e to the next, with corner 0 after 2. Its ends are stored in world
    // space, since LinkOpenEdges compares meshes that have different matrices.
    for (std::int32_t t = first; t < end; ++t)
      for (int e = 0; e < 3; ++e)
        if (StoredNeighbour(*geometry, t, e) == -1)
          record->openEdges.push_back({record->firstTriangle + t, e, Transformed(LocalVertex(*geometry, t, e), world),
                                       Transformed(LocalVertex(*geometry, t, (e + 1) % 3), world)});
  }
  node->LoadTextures(nullptr);
  return record;
}

// Children (first child, then its siblings, each with its subtree) before the node itself.
void AddTerrainMeshes(Navigation& navigation, CMeshControllerNode* node) {
  for (CMeshControllerNode* child = node->firstChild; child; child = child->nextSibling)
    AddTerrainMeshes(navigation, child);
  if (navigation.meshes.size() >= kMaxNavigationMeshes) return;
  if (auto record = AddNavigationMesh(navigation, node)) {
    navigation.triangleCount += MeshTriangleCount(*record->geometry);
    navigation.meshes.push_back(std::move(record));
  }
}

void FillTriangles(Navigation& navigation) {
  for (std::size_t m = 0; m < navigation.meshes.size(); ++m) {
    const NavigationMesh& mesh = *navigation.meshes[m];
    const CMeshEx& geometry = *mesh.geometry;
    const std::int32_t count = MeshTriangleCount(geometry);
    for (std::int32_t t = 0; t < count; ++t) {
      NavigationTriangle& record = navigation.triangles[std::size_t(mesh.firstTriangle + t)];
      // Fits in 16 bits because kMaxNavigationMeshes limits the list to 1023 meshes.
      record.meshIndex = static_cast<std::uint16_t>(m);
      record.triangleIndex = static_cast<std::uint16_t>(t);
      const D3DXVECTOR3 v0 = LocalVertex(geometry, t, 0), v1 = LocalVertex(geometry, t, 1),
                        v2 = LocalVertex(geometry, t, 2);
      // Edge 0 joins corners 0 and 1, edge 1 corners 1 and 2, edge 2 corners 2 and 0. Each cost is
      // for crossing between the two edges in its name, measured in the mesh's own units without
      // the node's scale.
      record.cost01 = MidpointCost(v0, v1, v1, v2);
      record.cost12 = MidpointCost(v1, v2, v2, v0);
      record.cost20 = MidpointCost(v2, v0, v0, v1);
      for (int e = 0; e < 3; ++e) {
        const std::int32_t n = StoredNeighbour(geometry, t, e);
        // A neighbour inside the mesh becomes a graph index: 7 in a mesh starting at 200 is stored
        // as 207, while -1 stays -1.
        record.neighbour[e] = n == -1 ? -1 : n + mesh.firstTriangle;
      }
      // Triangles that no attribute block covers keep this 0; where blocks overlap, the later one
      // wins.
      record.attribute = 0;
    }
    for (const auto& block : geometry.attributes) {
      std::int32_t attr = 0;
      const std::uint8_t code =
          BlockCollisionAttr(*mesh.controllerNode, *block, attr) ? NavigationAttributeCode(attr) : 0;
      std::int32_t first = 0, end = 0;
      BlockRange(geometry, *block, first, end);
      for (std::int32_t t = first; t < end; ++t)
        navigation.triangles[std::size_t(mesh.firstTriangle + t)].attribute = code;
    }
  }
}

// Joins open edges of different meshes whose end points meet in opposite order.
void LinkOpenEdges(Navigation& navigation) {
  auto& meshes = navigation.meshes;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    for (std::size_t j = 0; j < meshes.size(); ++j) {
      if (i == j) continue;
      auto& own = meshes[i]->openEdges;
      auto& other = meshes[j]->openEdges;
      // After a link the next edge slides into slot v, so v advances only when nothing matched.
      for (std::size_t v = 0; v < own.size();) {
        bool linked = false;
        for (std::size_t a = 0; a < other.size(); ++a) {
          // Triangles wound the same way run along a shared edge in opposite directions: one goes
          // from P to Q, the other from Q to P. So each start is compared with the other's end.
          if (!Near(other[a].first, own[v].second) || !Near(other[a].second, own[v].first)) continue;
          // Both sides are written, so the link can be crossed either way; the edges already hold
          // graph indices.
          navigation.triangles[std::size_t(own[v].triangle)].neighbour[own[v].edge] = other[a].triangle;
          navigation.triangles[std::size_t(other[a].triangle)].neighbour[other[a].edge] = own[v].triangle;
          // Both edges leave their lists, so an edge gets at most one partner, the first that
          // matches.
          other.erase(other.begin() + std::ptrdiff_t(a));
          own.erase(own.begin() + std::ptrdiff_t(v));
          linked = true;
          break;
        }
        if (!linked) ++v;
      }
    }
  }
  for (auto& mesh : meshes) {
    // The edges serve only this pass, so their memory is given back.
    mesh->openEdges.clear();
    mesh->openEdges.shrink_to_fit();
  }
}

// Records which edge of the neighbour leads back. If edge 2 of triangle 4 leads to triangle 9, and
// 9 has 4 across its edge 1, then backEdge[2] of triangle 4 is 1.
void FillBackEdges(Navigation& navigation) {
  const std::int32_t count = navigation.triangleCount;
  for (std::int32_t t = 0; t < count; ++t) {
    NavigationTriangle& record = navigation.triangles[std::size_t(t)];
    for (int e = 0; e < 3; ++e) {
      // 0 is also a real edge number, so the value means something only where a neighbour exists
      // and links back.
      record.backEdge[e] = 0;
      const std::int32_t n = record.neighbour[e];
      if (n < 0 || n >= count) continue;
      const NavigationTriangle& other = navigation.triangles[std::size_t(n)];
      for (std::uint8_t k = 0; k < 3; ++k)
        if (other.neighbour[k] == t) {
          record.backEdge[e] = k;
          break;
        }
    }
  }
}

}  // namespace

// One default record keeps the array from being empty before a world is built, as
// CreateNavigationWorld does for terrain without usable meshes.
Navigation::Navigation() : triangles(1) {}

Navigation::~Navigation() { DestroyNavigationWorld(*this); }

// The code shares its byte with the ban bit, so a new one has to fit within kNavigationCodeMask.
std::uint8_t NavigationAttributeCode(std::int32_t collisionAttr) {
  switch (collisionAttr) {
    case 1: return 1;
    case 2: return 2;
    case 100: return 3;
    case 101: return 4;
    case 102: return 5;
    case 103: return 6;
    default: return 0;
  }
}

void CreateNavigationWorld(Navigation& navigation, CMeshControllerEx* terrain) {
  CMeshControllerNode* root = terrain ? terrain->Root() : nullptr;
  // Tested before the old world is destroyed, so a call without terrain leaves the current graph
  // as it is.
  if (!root) return;
  DestroyNavigationWorld(navigation);

  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = kCollisionPool;
  info.m_defaultMaxCollisionAlgorithmPoolSize = kCollisionPool;
  // Each Bullet part keeps plain pointers to the ones made before it, which fixes this order and
  // the reverse one in DestroyNavigationWorld.
  navigation.collisionConfiguration = std::make_unique<btDefaultCollisionConfiguration>(info);
  navigation.dispatcher = std::make_unique<btCollisionDispatcher>(navigation.collisionConfiguration.get());
  // The lower z bound is 0: navigation meshes lie at or above the ground plane.
  navigation.broadphase =
      std::make_unique<btAxisSweep3>(btVector3(-10000, -10000, 0), btVector3(10000, 10000, 10000), kBroadphaseHandles);
  navigation.ghostPairCallback = std::make_unique<btGhostPairCallback>();
  navigation.broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(navigation.ghostPairCallback.get());
  navigation.solver = std::make_unique<btSequentialImpulseConstraintSolver>();
  navigation.world =
      std::make_unique<btDiscreteDynamicsWorld>(navigation.dispatcher.get(), navigation.broadphase.get(),
                                                navigation.solver.get(), navigation.collisionConfiguration.get());

  navigation.meshes.clear();
  // Has to restart at 0, since AddNavigationMesh takes the running count as the next mesh's first
  // index.
  navigation.triangleCount = 0;
  AddTerrainMeshes(navigation, root);

  const std::size_t count = std::size_t(navigation.triangleCount);
  // Sized once all meshes are counted and before FillTriangles, which writes by index and does not
  // grow the array.
  navigation.triangles.assign(std::max<std::size_t>(count, 1), NavigationTriangle{});
  navigation.searchState.assign(count, 0);
  navigation.searchEntries.assign(count, NavigationEntry{});
  FillTriangles(navigation);
  LinkOpenEdges(navigation);
  FillBackEdges(navigation);
  if (NavigationDebugRequested()) {
    navigation.debugView = std::make_unique<NavigationDebugView>();
    navigation.debugView->SetGraph(navigation);
  }
}

// May be called repeatedly or before anything was built. Bodies leave the world before they are
// destroyed, and the world goes before the parts it points to.
void DestroyNavigationWorld(Navigation& navigation) {
  navigation.debugView.reset();
  for (auto& mesh : navigation.meshes) {
    if (mesh->body && navigation.world) navigation.world->removeRigidBody(mesh->body);
    DestroyBody(mesh->body);
    mesh->body = nullptr;
  }
  navigation.meshes.clear();
  navigation.world.reset();
  navigation.solver.reset();
  navigation.broadphase.reset();
  navigation.ghostPairCallback.reset();
  navigation.dispatcher.reset();
  navigation.collisionConfiguration.reset();
}

bool FindGroundTriangle(GroundLocation& out, const Navigation& navigation, const D3DXVECTOR3& point) {
  // Cleared first, so a failed search leaves a null mesh and triangle 0; the two point fields are
  // written only on success.
  out.mesh = nullptr;
  out.triangle = 0;
  if (!navigation.world) return false;
  // The ray runs straight down along z: a point at height 50 is searched from 150 to -950, so
  // ground slightly above the point is found too.
  const btVector3 from(point.x, point.y, point.z + kRayAbove);
  const btVector3 to(point.x, point.y, point.z - kRayBelow);
  GroundRayCallback ray(from, to);
  ray.m_collisionFilterGroup = 1;
  ray.m_collisionFilterMask = -1;
  navigation.world->rayTest(from, to, ray);
  if (!ray.hasHit()) return false;
  const auto* mesh = static_cast<const NavigationMesh*>(ray.m_collisionObject->getUserPointer());
  if (!mesh || ray.index < 0 || ray.index >= MeshTriangleCount(*mesh->geometry)) return false;
  out.mesh = mesh;
  // Triangle 12 of a mesh starting at 200 is graph triangle 212.
  out.triangle = mesh->firstTriangle + ray.index;
  // This is the caller's point with its own height, not the spot where the ray met the ground.
  out.point = point;
  D3DXVec3TransformCoord(&out.localPoint, &point, &mesh->inverseWorld);
  return true;
}

void SetNavigationBan(const D3DXVECTOR3& point, Navigation& navigation, bool ban) {
  GroundLocation ground;
  if (!FindGroundTriangle(ground, navigation, point)) return;
  // The ban covers the whole triangle under the point, and a point with no ground below changes
  // nothing.
  std::uint8_t& attribute = navigation.triangles[std::size_t(ground.triangle)].attribute;
  const std::uint8_t before = attribute;
  // The ban bit is added beside the code, so lifting the ban brings the triangle's own code back.
  attribute = ban ? attribute | kNavigationBan : attribute & kNavigationCodeMask;
  // The debug view is rebuilt from the whole graph, so a call that changes nothing skips it.
  if (navigation.debugView && attribute != before) navigation.debugView->SetGraph(navigation);
}

D3DXVECTOR3 NavigationVertex(const Navigation& navigation, std::int32_t triangle, int v) {
  // The triangle has to be a graph index from 0 up to triangleCount, and v from 0 to 2. In an
  // empty graph even index 0 has no mesh behind it.
  const NavigationTriangle& record = navigation.triangles[std::size_t(triangle)];
  const NavigationMesh& mesh = *navigation.meshes[record.meshIndex];
  // The offset is taken off again, 212 becoming 12 in a mesh starting at 200, and the vertex comes
  // back in mesh space.
  return LocalVertex(*mesh.geometry, triangle - mesh.firstTriangle, v);
}
