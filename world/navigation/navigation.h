// The terrain's navigation graph: a second Bullet world holding only the hidden navigation meshes
// of the terrain (never stepped; it answers the downward ground ray), and one triangle record per
// navigation triangle with its crossing costs, neighbours and attribute code, which the path search
// walks. The World builds it in Init from its terrain and tears it down in Shutdown; the terrain
// mesh instance must outlive it. Used on the thread that runs the World update, unlocked.
#pragma once

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3dx9.h"

class CMeshControllerEx;
class CMeshControllerNode;
class CMeshEx;
class NavigationDebugView;

// Bit 7 of a triangle's attribute byte; the low seven bits are the attribute code (0 to 6).
constexpr std::uint8_t kNavigationBan = 0x80;
constexpr std::uint8_t kNavigationCodeMask = 0x7F;

// An edge of a navigation triangle without a neighbour in its own mesh, kept only while the graph
// is built so that meshes can be joined across it. End points are in world space.
struct NavigationOpenEdge {
  std::int32_t triangle = 0;  // global index
  std::int32_t edge = 0;
  D3DXVECTOR3 first{0, 0, 0};
  D3DXVECTOR3 second{0, 0, 0};
};

// One navigation mesh: its terrain node (not owned), the node's geometry (owned by the mesh
// manager) and the static body of the mesh in the terrain collision world (owned; its triangle
// array is a copy of its own, so the mesh's array survives the body).
struct NavigationMesh {
  CMeshControllerNode* controllerNode = nullptr;
  CMeshEx* geometry = nullptr;
  btRigidBody* body = nullptr;
  D3DXMATRIX inverseWorld;
  std::vector<NavigationOpenEdge> openEdges;
  std::int32_t firstTriangle = 0;
};

// Edge e of a triangle runs from its vertex e to vertex (e + 1) mod 3. Costs are the distances
// between edge midpoints in the mesh's local coordinates, truncated.
struct NavigationTriangle {
  std::uint16_t meshIndex = 0;
  std::uint16_t triangleIndex = 0;
  std::int32_t cost01 = 0;
  std::int32_t cost12 = 0;
  std::int32_t cost20 = 0;
  std::int32_t neighbour[3] = {-1, -1, -1};
  std::uint8_t backEdge[3] = {0, 0, 0};  // edge index of this triangle as neighbour e numbers it
  std::uint8_t attribute = 0;
};

// The path search's per-triangle entry: the cheapest known cost to reach the triangle and the edge
// it is entered through (-1 at the search origin, -2 before the triangle is reached).
struct NavigationEntry {
  std::int32_t cost = 0;
  std::int8_t edge = -2;
};

// Where a point stands on the navigation graph. No mesh means no ground (triangle then 0).
struct GroundLocation {
  D3DXVECTOR3 point{0, 0, 0};       // world
  D3DXVECTOR3 localPoint{0, 0, 0};  // in the navigation mesh's local space
  const NavigationMesh* mesh = nullptr;
  std::int32_t triangle = 0;
};

struct Navigation {
  Navigation();
  ~Navigation();
  Navigation(const Navigation&) = delete;
  Navigation& operator=(const Navigation&) = delete;

  // The terrain collision world; all null when the terrain has no mesh.
  std::unique_ptr<btDefaultCollisionConfiguration> collisionConfiguration;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<btAxisSweep3> broadphase;
  std::unique_ptr<btGhostPairCallback> ghostPairCallback;
  std::unique_ptr<btDiscreteDynamicsWorld> world;

  std::int32_t triangleCount = 0;
  std::vector<std::unique_ptr<NavigationMesh>> meshes;  // in build order
  // Indexed by global triangle index; always holds at least one record.
  std::vector<NavigationTriangle> triangles;
  // The path search's arrays, one element per triangle (path_search.h).
  std::vector<std::int32_t> searchState;
  std::vector<NavigationEntry> searchEntries;
  std::vector<std::int32_t> searchQueue;  // scratch of the search, kept for its capacity
  // Only when the environment asks for the debug view (navigation_debug.h); made with the graph.
  std::unique_ptr<NavigationDebugView> debugView;
};

// Builds the terrain collision world and the graph from the terrain's hidden navigation meshes
// (geometry nodes flagged 0x10 with draw flag 0). Nothing when the terrain has no root node.
void CreateNavigationWorld(Navigation& navigation, CMeshControllerEx* terrain);
// Removes and frees every navigation body and the terrain collision world. The triangle records
// stay until the record itself goes; calling it again does nothing.
void DestroyNavigationWorld(Navigation& navigation);

// The navigation triangle hit by a ray from 100 above the point to 1000 below it. On a miss the
// location has no mesh and triangle 0, and the result is false.
bool FindGroundTriangle(GroundLocation& out, const Navigation& navigation, const D3DXVECTOR3& point);
// Sets (ban) or clears the ban mark of the triangle under the point; nothing when there is none.
void SetNavigationBan(const D3DXVECTOR3& point, Navigation& navigation, bool ban);

// The attribute code of a material's collision attribute: 1, 2 and 100 to 103 give 1 to 6; any
// other value gives 0.
std::uint8_t NavigationAttributeCode(std::int32_t collisionAttr);
// Materials whose collision attribute has one of these bits let their open edges join other meshes.
constexpr std::int32_t kNavigationLinkBits = 0x08 | 0x10 | 0x20 | 0x40;

// Vertex v (0 to 2) of a global triangle in its mesh's local coordinates. The triangle must exist.
D3DXVECTOR3 NavigationVertex(const Navigation& navigation, std::int32_t triangle, int v);
