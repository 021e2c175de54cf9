// The physics parts of a stage mesh: which nodes get a CollisionNode, the shape and mass a node's
// name asks for, the collision filters its flags give, and the bodies in a real dynamics world.
#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "model/mesh/collision_node.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "tests/model/mesh/mesh_fixture.h"

namespace {

constexpr float kPi = 3.1415927f;
// Of the flags used here, this is the one that earns a node its own CollisionNode. The tests
// combine it with further bits: 0x22 is this flag plus 0x02.
constexpr std::uint32_t kCollision = 0x20;

// A collision geometry node with the given bounds whose two triangles lie on the bounds' floor
// (z = lo.z), triangle 0 of material 0 and triangle 1 of the last material.
ts::FixtureNode Part(const std::string& name, std::uint32_t flags, ts::Vec3 lo, ts::Vec3 hi,
                     std::vector<std::string> materials = {}, ts::Matrix16 local = ts::IdentityMatrix()) {
  ts::FixtureGeometry g;
  g.drawFlag = 0;
  g.boundsMin = lo;
  g.boundsMax = hi;
  g.positions = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}};
  // The shared edge runs from (hi.x, lo.y) to (lo.x, hi.y), so triangle 0 covers the corner at lo
  // and triangle 1 the corner at hi. The ray tests rely on this split and on the order of the two
  // triangles.
  g.indices = {0, 1, 2, 2, 1, 3};
  if (hi.z > lo.z) {  // a roof point gives hulls a volume
    g.positions.push_back({(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, hi.z});
    // Four sides rise from the floor's edges to the roof point, which is vertex 4, making six
    // triangles with the two of the floor.
    g.indices.insert(g.indices.end(), {0, 1, 4, 1, 3, 4, 3, 2, 4, 2, 0, 4});
  }
  // One entry per triangle, with -1 for each neighbour: 2 entries for flat bounds, 6 with a roof.
  // It is sized from the indices, so it has to come after the roof's have been added.
  g.adjacency.assign(g.indices.size() / 3, {-1, -1, -1});
  if (!materials.empty()) {
    // Only the two floor triangles get an attribute range; the roof's four get none. With one
    // material both ranges use index 0, with two the second range uses index 1.
    for (std::uint32_t t = 0; t < 2; ++t) {
      ts::FixtureAttribute a;
      a.startIndex = t * 3;
      a.triangleCount = 1;
      a.materialIndices = {t == 0 ? 0u : std::uint32_t(materials.size() - 1)};
      g.attributes.push_back(a);
    }
  }
  // Moved only now, because the ranges above still needed the list's size.
  g.materials = std::move(materials);
  ts::FixtureNode node;
  node.classId = 2;
  node.name = name;
  node.flags = flags;
  node.local = local;
  node.values = ts::MeshValues(17);
  node.geometry = g;
  return node;
}

// With flags 0 the node merely groups its children in the collision tree; with kCollision and a
// compound name it asks for one body made of them.
ts::FixtureNode Group(const std::string& name, std::uint32_t flags, std::vector<ts::FixtureNode> children) {
  ts::FixtureNode node = PlainNode(name);
  node.flags = flags;
  node.children = std::move(children);
  return node;
}

// A dynamics world as the game's, with a collision root over it.
struct Physics {
  // The world keeps pointers to the four members above it, so they are declared first and
  // destroyed after it.
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  CollisionNode root;

  // massMin is the lowest mass a dynamic part may get. With 1 the small test shapes all weigh 1,
  // and with 0 their computed mass shows through.
  explicit Physics(float massMin) {
    world.setGravity(btVector3(0, 0, -1960));
    // With latency interpolation on, the motion states would lag one fixed step behind the bodies,
    // and the tests that compare a node with its body would be off by that step.
    world.setLatencyMotionStateInterpolation(false);
    root.dynamicsWorld = &world;
    root.massMin = massMin;
  }
  // The loop counts down because each removal shortens the array it reads.
  ~Physics() {
    // As the World does it: the bodies go after the world, which is emptied here first because it
    // is destroyed after the tree in this struct.
    for (int i = world.getNumCollisionObjects() - 1; i >= 0; --i)
      world.removeCollisionObject(world.getCollisionObjectArray()[i]);
  }
  // Bullet's linear search returns the array's size when it finds nothing, so an index below the
  // object count means the body is there. A null part or one without a body counts as outside.
  bool InWorld(const CollisionNode* part) const {
    return part && part->body &&
           world.getCollisionObjectArray().findLinearSearch(part->body) < world.getNumCollisionObjects();
  }
};

// The closest ray hit's triangle index on a triangle mesh.
struct IndexedRay : btCollisionWorld::ClosestRayResultCallback {
  // Bullet tests the filter both ways, the ray's mask against the body's group and the ray's group
  // against the body's mask. Filling all 16 group bits leaves the choice to the mask given here,
  // as long as the body's mask is not empty.
  IndexedRay(const btVector3& from, const btVector3& to, int mask) : ClosestRayResultCallback(from, to) {
    m_collisionFilterGroup = 0xFFFF;
    m_collisionFilterMask = mask;
  }
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
    // The shape info is null for hits on simple convex shapes, and a compound reports its child
    // index with a shape part of -1. Both are skipped, so that only a real triangle index is kept.
    // Bullet reports a hit only if it is no farther than the closest so far, so a later index
    // replaces an earlier one rightly.
    if (result.m_localShapeInfo && result.m_localShapeInfo->m_shapePart >= 0)
      index = result.m_localShapeInfo->m_triangleIndex;
    return ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
  }
  // Stays -1 until a triangle is hit.
  int index = -1;
};

class CollisionTest : public MeshTest {
 protected:
  // Writes the stage into the test's folder and loads it from there, so material files written
  // earlier with WriteBytes are found by name. Light maps and references are switched off by the
  // last two arguments.
  CMeshControllerEx& Load(const ts::FixtureNode& stage) {
    const std::string file = WriteBytes("stage.msh", ts::MeshFileBytes(17, stage));
    const std::string folder = file.substr(0, file.size() - std::string("stage.msh").size());
    EXPECT_TRUE(mesh_.CreateWithMaterials(file.c_str(), folder.c_str(), folder.c_str(), nullptr, false));
    return mesh_;
  }
  // FindNode gives the later of two nodes with one name, so the parts of a stage need distinct
  // names to be told apart.
  CMeshControllerNodeEx* Node(const char* name) { return static_cast<CMeshControllerNodeEx*>(mesh_.FindNode(name)); }
  CMeshControllerEx mesh_;
};

}  // namespace

TEST_F(CollisionTest, TheTreeKeepsCollisionNodesAndTheirAncestorsInOrder) {
  ts::FixtureNode stage = EmptyRoot("stage");
  stage.children = {
      Group("props", 0, {Part("lamp", 0, {0, 0, 0}, {1, 1, 1}), Part("post", kCollision, {0, 0, 0}, {1, 1, 1})}),
      Part("decor", 0, {0, 0, 0}, {1, 1, 1}), Part("floor", 0x22, {0, 0, 0}, {1, 1, 1})};
  Load(stage);
  // Building the tree needs no dynamics world, so this root has none; only the bodies would need
  // it.
  CollisionNode root;
  // The second argument is the root that each part will point back to. Lamp and decor have neither
  // the flag nor a flagged child and are dropped, while props is kept for the sake of post.
  ASSERT_TRUE(root.BuildTree(static_cast<CMeshControllerNodeEx*>(mesh_.Root()), &root));
  EXPECT_EQ(root.controllerNode, nullptr) << "the unflagged root only groups";
  ASSERT_EQ(root.childCount, 2u);
  CollisionNode* props = root.firstChild;
  EXPECT_EQ(props->controllerNode, nullptr);
  ASSERT_EQ(props->childCount, 1u);
  EXPECT_EQ(props->firstChild->controllerNode, Node("post"));
  EXPECT_EQ(props->firstChild->root, &root);
  // Decor stood between props and floor in the file, so the sibling link has to close the gap it
  // leaves.
  EXPECT_EQ(props->nextSibling->controllerNode, Node("floor"));
  // A rebuild from a subtree without collision nodes leaves nothing behind.
  EXPECT_FALSE(root.BuildTree(Node("decor"), &root));
  EXPECT_EQ(root.childCount, 0u);
  EXPECT_EQ(root.firstChild, nullptr);
}

TEST_F(CollisionTest, ShapeAndRawMassByNameSuffix) {
  struct Case {
    const char* name;
    ts::Vec3 hi;  // bounds from the origin
    int shapeType;
    btVector3 dims;  // box/cylinder half extents; sphere (r); capsule (r, cylinder length); cone (r, height)
    // The mass before the factor of 1e-9 and the lower limit of massMin are applied.
    float rawMass;
  };
  // Sizes come from half the bounds. For crate that is (1, 2, 3), whose product 6 is the raw mass,
  // and the hull counts half of that, 3. In crate_box_sphere the box wins over the sphere. For
  // pipe_capsule_z the half extents are (1, 2, 5), giving radius 1 and length 5 - 1 = 4; for
  // pipe_capsule_x, 1 - 2 is negative and the length becomes 0.
  const Case cases[] = {
      {"crate_box_sphere", {2, 4, 6}, BOX_SHAPE_PROXYTYPE, {1, 2, 3}, 6},
      {"crate", {2, 4, 6}, BOX_SHAPE_PROXYTYPE, {1, 2, 3}, 6},
      {"rock_dynamic_sphere", {2, 4, 6}, SPHERE_SHAPE_PROXYTYPE, {1, 0, 0}, 4.0f / 3 * kPi},
      {"pipe_capsule_x", {2, 4, 6}, CAPSULE_SHAPE_PROXYTYPE, {2, 0, 0}, 4.0f / 3 * kPi * 8},
      {"pipe_capsule_z", {2, 4, 10}, CAPSULE_SHAPE_PROXYTYPE, {1, 4, 0}, 4.0f / 3 * kPi + 2 * kPi * 4},
      {"drum_cylinder_y", {2, 4, 6}, CYLINDER_SHAPE_PROXYTYPE, {1, 2, 1}, 2 * kPi * 2},
      {"cone_cone_z", {2, 4, 6}, CONE_SHAPE_PROXYTYPE, {1, 6, 0}, 2 * kPi * 3 / 3},
      {"rock_convex", {2, 4, 6}, CONVEX_HULL_SHAPE_PROXYTYPE, {0, 0, 0}, 3},
  };
  ts::FixtureNode stage = EmptyRoot("stage");
  for (const Case& c : cases) stage.children.push_back(Part(c.name, kCollision, {0, 0, 0}, c.hi));
  Load(stage);
  // Each case runs twice: with 0 crate must weigh 6 * 1e-9, with 1 the limit takes over and it
  // must weigh 1.
  for (float massMin : {0.0f, 1.0f}) {
    Physics physics(massMin);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The part stands outside any tree. Its root pointer is set by hand because that is its only
      // link to massMin.
      CollisionNode part;
      part.root = &physics.root;
      // No expected mass is negative, so a call that leaves the mass unset fails the comparison
      // below.
      float mass = -1;
      btTransform start, centre;
      // No body is made from this shape, so the test owns it and frees it after each case.
      std::unique_ptr<btCollisionShape> shape(CreateShapeFromNodeName(Node(c.name), &part, mass, start, centre));
      ASSERT_TRUE(shape);
      ASSERT_EQ(shape->getShapeType(), c.shapeType);
      EXPECT_FLOAT_EQ(mass, massMin > 0 ? massMin : c.rawMass * 1e-9f);
      // For crate this is (-1, -2, -3). btDefaultMotionState applies the inverse of its centre of
      // mass offset to find the body, so a negated centre as the offset puts the body at the
      // positive one.
      EXPECT_TRUE(centre.getOrigin() == -(btVector3(c.hi.x, c.hi.y, c.hi.z) * 0.5f)) << "the bounds centre";
      switch (c.shapeType) {
        case BOX_SHAPE_PROXYTYPE: {
          auto* box = static_cast<btBoxShape*>(shape.get());
          // Bullet stores a box's half extents with the margin already taken off, so the getter
          // that adds it back is the one to compare with the bounds.
          EXPECT_TRUE((box->getHalfExtentsWithMargin() - c.dims).fuzzyZero());
          break;
        }
        case SPHERE_SHAPE_PROXYTYPE:
          EXPECT_FLOAT_EQ(static_cast<btSphereShape*>(shape.get())->getRadius(), c.dims.x());
          break;
        case CAPSULE_SHAPE_PROXYTYPE: {
          auto* capsule = static_cast<btCapsuleShape*>(shape.get());
          EXPECT_FLOAT_EQ(capsule->getRadius(), c.dims.x());
          EXPECT_FLOAT_EQ(capsule->getHalfHeight() * 2, c.dims.y()) << "a short capsule has no cylinder part";
          // Bullet numbers its axes 0 to 2 for x to z, so the last letter minus 'x' is the index
          // expected: 'z' gives 2.
          EXPECT_EQ(capsule->getUpAxis(), c.name[std::string(c.name).size() - 1] - 'x');
          break;
        }
        case CYLINDER_SHAPE_PROXYTYPE: {
          auto* cylinder = static_cast<btCylinderShape*>(shape.get());
          // Across the axis both half extents are the radius: the bounds have 3 along z, but the
          // cylinder gets 1 there, as along x.
          EXPECT_TRUE((cylinder->getHalfExtentsWithMargin() - c.dims).fuzzyZero());
          EXPECT_EQ(cylinder->getUpAxis(), 1);
          break;
        }
        case CONE_SHAPE_PROXYTYPE: {
          auto* cone = static_cast<btConeShape*>(shape.get());
          EXPECT_FLOAT_EQ(cone->getRadius(), c.dims.x());
          // Unlike the half extents above, the cone's height is the full 6 of the bounds.
          EXPECT_FLOAT_EQ(cone->getHeight(), c.dims.y());
          EXPECT_EQ(cone->getConeUpIndex(), 2);
          break;
        }
        case CONVEX_HULL_SHAPE_PROXYTYPE: {
          btVector3 lo, hi;
          btTransform identity = btTransform::getIdentity();
          shape->getAabb(identity, lo, hi);
          // The span of 6 comes from the roof point that Part adds; the four floor points alone
          // would be flat. The margin widens the box at both ends, hence the wide tolerance.
          EXPECT_NEAR(hi.z() - lo.z(), 6, 0.5f) << "the hull spans its points, with the margins";
          break;
        }
      }
    }
  }
}

TEST_F(CollisionTest, DegenerateBoundsGiveFiniteBodies) {
  ts::FixtureNode stage = EmptyRoot("stage");
  // With lo equal to hi all four corners fall on one point and Part adds no roof, so every size
  // and the raw volume are zero.
  stage.children = {Part("flat_dynamic", kCollision, {0, 0, 0}, {0, 0, 0}),
                    Part("flat_dynamic_capsule_z", kCollision, {0, 0, 0}, {0, 0, 0})};
  Load(stage);
  // A limit of 0 leaves the mass of these empty shapes without help from massMin, which is the
  // hard case.
  Physics physics(0.0f);
  ASSERT_TRUE(physics.root.BuildTree(static_cast<CMeshControllerNodeEx*>(mesh_.Root()), &physics.root));
  physics.root.CreateBodies();
  // A division by a zero mass or size may show only once the body moves, so the world takes one
  // step before the origins are checked.
  physics.world.stepSimulation(1.0f / 60, 1, 1.0f / 60);
  for (const CollisionNode* part = physics.root.firstChild; part; part = part->nextSibling) {
    ASSERT_NE(part->body, nullptr);
    const btVector3 at = part->body->getWorldTransform().getOrigin();
    EXPECT_TRUE(std::isfinite(at.x()) && std::isfinite(at.y()) && std::isfinite(at.z()));
  }
}

TEST_F(CollisionTest, FlagsGiveKindGroupAndMask) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    int kind;
    std::int16_t group, mask;
  };
  // The bits add up: 0x20 alone gives mask 25, 0x02 adds group 1 and 1920 to the mask, and 0x01
  // adds group 4 and 4 to the mask, so 0x23 ends at group 5 and 25 + 1920 + 4 = 1949. Bit 0x200
  // replaces all this with 64 and 64, and 0x40 goes before even that, as lift_both shows. A
  // dynamic name changes the kind but not the filters.
  const Case cases[] = {
      {"plain", 0x20, 4, 0, 25},   {"ground", 0x22, 4, 1, 1945},     {"wall", 0x21, 4, 4, 29},
      {"both", 0x23, 4, 5, 1949},  {"lift", 0x60, 16, 32, 1920},     {"lift_both", 0x263, 16, 32, 1920},
      {"patch", 0x220, 4, 64, 64}, {"patch_wall", 0x223, 4, 64, 64}, {"rock_dynamic", 0x22, 16, 1, 1945},
  };
  ts::FixtureNode stage = EmptyRoot("stage");
  for (const Case& c : cases) stage.children.push_back(Part(c.name, c.flags, {0, 0, 0}, {10, 10, 10}));
  Load(stage);
  Physics physics(1.0f);
  ASSERT_TRUE(physics.root.BuildTree(static_cast<CMeshControllerNodeEx*>(mesh_.Root()), &physics.root));
  // Needs the finished tree, since it makes the bodies for the parts that BuildTree has put there.
  physics.root.CreateBodies();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionNode* part = Node(c.name)->physicsPart;
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->owner.kind, c.kind);
    EXPECT_EQ(part->owner.owner, Node(c.name));
    // This pointer is the way back from a Bullet hit to the mesh node, and the ray test below
    // depends on it.
    EXPECT_EQ(part->body->getUserPointer(), &part->owner);
    EXPECT_EQ(part->group, c.group);
    EXPECT_EQ(part->mask, c.mask);
    EXPECT_TRUE(physics.InWorld(part));
    // The broadphase handle holds the filters the body was really added with; the part's own
    // fields could be right while Bullet used its defaults.
    EXPECT_EQ(part->body->getBroadphaseHandle()->m_collisionFilterGroup, c.group);
    EXPECT_EQ(part->body->getBroadphaseHandle()->m_collisionFilterMask, c.mask);
    EXPECT_FLOAT_EQ(part->body->getCollisionShape()->getMargin(), 2.0f);
  }
  // Only dynamic parts are moved by physics: static ones are mass 0 triangle meshes that bounce.
  const CollisionNode* ground = Node("ground")->physicsPart;
  EXPECT_EQ(ground->body->getCollisionShape()->getShapeType(), TRIANGLE_MESH_SHAPE_PROXYTYPE);
  EXPECT_FLOAT_EQ(ground->body->getRestitution(), 0.2f);
  EXPECT_TRUE(ground->body->isStaticObject());
  const auto* rock = btRigidBody::upcast(Node("rock_dynamic")->physicsPart->body);
  // The half extents of 5 give a raw mass of only 125 * 1e-9, so massMin raises it to 1 and the
  // inverse is 1 too.
  EXPECT_FLOAT_EQ(rock->getInvMass(), 1.0f);
  // Bullet lets a body grow sleepy only while its linear and its angular speed are both under
  // these thresholds.
  EXPECT_FLOAT_EQ(rock->getLinearSleepingThreshold(), 1600.0f);
  EXPECT_FLOAT_EQ(rock->getAngularSleepingThreshold(), 0.5f);
  EXPECT_FLOAT_EQ(rock->getAngularDamping(), 0.5f);
  // The lifts share kind 16 with the rock, yet only the rock is simulated, so the kind alone does
  // not tell which parts are dynamic.
  EXPECT_EQ(physics.world.getNonStaticRigidBodies().size(), 1);
}

TEST_F(CollisionTest, NonactivePartsWaitForTheScriptAndJoinOnce) {
  ts::FixtureNode stage = EmptyRoot("stage");
  stage.children = {Part("gate_nonactive", 0x22, {0, 0, 0}, {10, 10, 10}),
                    Part("crate_dynamic_nonactive", 0x22, {0, 0, 0}, {10, 10, 10})};
  Load(stage);
  Physics physics(1.0f);
  ASSERT_TRUE(physics.root.BuildTree(static_cast<CMeshControllerNodeEx*>(mesh_.Root()), &physics.root));
  physics.root.CreateBodies();
  CollisionNode* gate = Node("gate_nonactive")->physicsPart;
  CollisionNode* crate = Node("crate_dynamic_nonactive")->physicsPart;
  ASSERT_NE(gate, nullptr);
  ASSERT_NE(gate->body, nullptr);
  EXPECT_EQ(physics.world.getNumCollisionObjects(), 0);
  SetPhysicsPartActive(gate, true);
  // The repeated call must do nothing, because Bullet does not allow an object to be added to a
  // world twice.
  SetPhysicsPartActive(gate, true);
  EXPECT_EQ(physics.world.getNumCollisionObjects(), 1);
  // Made static while out of the world: only the flag; activated it joins as a collision object,
  // and made dynamic again in the world it is re-added as a rigid body.
  SetPhysicsPartDynamic(crate, false);
  EXPECT_FALSE(crate->dynamic);
  EXPECT_FALSE(physics.InWorld(crate));
  SetPhysicsPartActive(crate, true);
  EXPECT_TRUE(physics.InWorld(crate));
  EXPECT_EQ(physics.world.getNonStaticRigidBodies().size(), 0);
  // Bullet picks its lists when an object is added, so the change of kind takes the body out and
  // puts it back. The object count stays at 2 while the list of rigid bodies goes from 0 to 1.
  SetPhysicsPartDynamic(crate, true);
  EXPECT_TRUE(crate->active);
  EXPECT_EQ(physics.world.getNumCollisionObjects(), 2);
  EXPECT_EQ(physics.world.getNonStaticRigidBodies().size(), 1);
}

TEST_F(CollisionTest, CompoundPartsAreOneBodyOfTheirChildren) {
  // Below the raw masses of both door leaves, so the limit does not change the weights that the
  // centre of mass is worked out from.
  const float massMin = 1e-6f;
  auto door = [](const std::string& name) {
    return Group(name, kCollision,
                 {Part(name + "_left", kCollision, {0, 0, 0}, {100, 10, 200}),
                  Part(name + "_right", kCollision, {100, 0, 0}, {300, 10, 200}), PlainNode(name + "_hinge")});
  };
  ts::FixtureNode stage = EmptyRoot("stage");
  stage.children = {door("door_compound"), door("door_dynamic_compound"),
                    Group("empty_compound", kCollision, {Part("empty_leaf", kCollision, {0, 0, 0}, {1, 1, 1})})};
  // The leaf keeps its points and bounds but loses its triangles. The adjacency goes as well,
  // since it has one entry per triangle.
  stage.children.back().children[0].geometry->indices.clear();
  stage.children.back().children[0].geometry->adjacency.clear();
  Load(stage);
  Physics physics(massMin);
  ASSERT_TRUE(physics.root.BuildTree(static_cast<CMeshControllerNodeEx*>(mesh_.Root()), &physics.root));
  physics.root.CreateBodies();
  // The raw masses are products of half extents again: 25000 * 1e-9 for the left leaf and twice
  // that for the right.
  const float left = 50 * 5 * 100 * 1e-9f, right = 100 * 5 * 100 * 1e-9f;
  for (const char* name : {"door_compound", "door_dynamic_compound"}) {
    SCOPED_TRACE(name);
    CollisionNode* part = Node(name)->physicsPart;
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->body->getCollisionShape()->getShapeType(), COMPOUND_SHAPE_PROXYTYPE);
    auto* compound = static_cast<btCompoundShape*>(part->body->getCollisionShape());
    // The hinge has no collision flag and adds no shape, so three children give two.
    EXPECT_EQ(compound->getNumChildShapes(), 2);
    EXPECT_NEAR(part->mass, part->dynamic ? left + right : 0.0f, 1e-12f);
    // The children are placed at their bounds centres in the world, around the centre of mass.
    const btTransform& at = part->body->getWorldTransform();
    // Child transforms are relative to the body's origin, so the body's transform is needed to
    // bring them back into the world.
    const btVector3 leftCentre = at * compound->getChildTransform(0).getOrigin();
    EXPECT_NEAR(leftCentre.x(), 50, 1e-3f);
    EXPECT_NEAR(leftCentre.z(), 100, 1e-3f);
    // The right leaf weighs twice the left, so the origin lies at (50 + 2 * 200) / 3 = 150. The
    // static door is centred the same way although its own mass is 0.
    EXPECT_NEAR(at.getOrigin().x(), (50 * left + 200 * right) / (left + right), 1e-2f);
    for (const char* child : {"_left", "_right"})
      EXPECT_EQ(Node((std::string(name) + child).c_str())->physicsPart, nullptr) << "no body of its own";
    EXPECT_TRUE(physics.InWorld(part));
  }
  EXPECT_EQ(physics.world.getNonStaticRigidBodies().size(), 1);
  // A compound without usable children gets no body, and its children are tried on their own.
  EXPECT_EQ(Node("empty_compound")->physicsPart, nullptr);
  EXPECT_EQ(Node("empty_leaf")->physicsPart, nullptr) << "no triangles: no static body either";
}

TEST_F(CollisionTest, RotatedOffCentreDynamicBoxStartsAtItsBoundsCentre) {
  D3DXMATRIX rotation, translation, local;
  D3DXMatrixRotationZ(&rotation, kPi / 2);
  D3DXMatrixTranslation(&translation, 100, 0, 300);
  // D3DX uses row vectors, so this order turns the node first and moves it afterwards; the other
  // way round the translation would be turned too.
  D3DXMatrixMultiply(&local, &rotation, &translation);
  ts::Matrix16 m;
  for (int i = 0; i < 16; ++i) m[i] = local.m[i / 4][i % 4];
  ts::FixtureNode stage = EmptyRoot("stage");
  stage.children = {Part("crate_dynamic", kCollision, {10, 0, 0}, {30, 20, 40}, {}, m)};
  Load(stage);
  Physics physics(1.0f);
  ASSERT_TRUE(physics.root.BuildTree(static_cast<CMeshControllerNodeEx*>(mesh_.Root()), &physics.root));
  physics.root.CreateBodies();
  CollisionNode* crate = Node("crate_dynamic")->physicsPart;
  ASSERT_NE(crate, nullptr);
  const D3DXVECTOR3 centre(20, 10, 20);
  D3DXVECTOR3 expected;
  // The centre (20, 10, 20) turns to (-10, 20, 20) and moves to (90, 20, 320), where the body must
  // start.
  D3DXVec3TransformCoord(&expected, &centre, &local);
  const btTransform& body = crate->body->getWorldTransform();
  EXPECT_NEAR(body.getOrigin().x(), expected.x, 1e-3f);
  EXPECT_NEAR(body.getOrigin().y(), expected.y, 1e-3f);
  EXPECT_NEAR(body.getOrigin().z(), expected.z, 1e-3f);
  // Bullet uses column vectors, so the x axis turned onto y appears as a 1 in row 1, column 0.
  EXPECT_NEAR(body.getBasis()[1][0], 1.0f, 1e-5f) << "the node's rotation";
  // The node follows its body: local (its scale) x the motion state's transform is its world.
  const btTransform graphics =
      static_cast<btDefaultMotionState*>(btRigidBody::upcast(crate->body)->getMotionState())->m_graphicsWorldTrans;
  D3DXMATRIX shown, world;
  MatrixToTransform(graphics, &shown);
  D3DXMatrixMultiply(&world, &Node("crate_dynamic")->localMatrix, &shown);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(world.m[i / 4][i % 4], local.m[i / 4][i % 4], 1e-3f) << i;
}

TEST_F(CollisionTest, ARockFallsAndRestsOnTheGroundAndRaysSeeByMask) {
  ts::FixtureMaterial dirt, grass;
  dirt.values = ts::MaterialValues(3, 0);
  grass.values = ts::MaterialValues(20, 0);
  WriteBytes("dirt.mat", ts::MaterialFileBytes(17, dirt));
  WriteBytes("grass.mat", ts::MaterialFileBytes(17, grass));
  ts::FixtureNode stage = EmptyRoot("stage");
  // The ground is in group 1 and the patch in group 64. The patch covers -500 to -300 in x and y
  // at height 10, so a ray there passes through both. The rock's sphere takes its radius of 20
  // from the x half extent, which is also the smallest.
  stage.children = {
      Part("ground", 0x22, {-1000, -1000, 0}, {1000, 1000, 0}, {"dirt", "grass"}),
      Part("patch", 0x220, {0, 0, 0}, {200, 200, 0}, {"grass"}, ts::TranslationMatrix(-500, -500, 10)),
      Part("rock_dynamic_sphere", 0x22, {-20, -40, -60}, {20, 40, 60}, {}, ts::TranslationMatrix(0, 0, 300))};
  Load(stage);
  Physics physics(1.0f);
  ASSERT_TRUE(physics.root.BuildTree(static_cast<CMeshControllerNodeEx*>(mesh_.Root()), &physics.root));
  physics.root.CreateBodies();
  // Has to follow the making of the parts: a node without one is not listed as dynamic, and the
  // list would stay empty.
  mesh_.CollectPhysicsNodes();
  ASSERT_EQ(mesh_.DynamicNodes().size(), 1u);

  // Down onto the ground over its second triangle (x + y > 0 on this quad).
  struct RayCase {
    btVector3 from, to;
    int mask;
    const char* hit;  // null: nothing
    float z;
    int triangle;
  };
  // The two rays at (400, 400) with masks 1 and 4 differ only in what they may see. At (-350,
  // -350) mask 64 passes over the ground's group and stops at the patch; that is (150, 150) on the
  // patch itself, beyond its diagonal, hence triangle 1.
  const RayCase rays[] = {
      {{400, 400, 100}, {400, 400, -100}, 1, "ground", 0, 1},
      {{-400, -400, 100}, {-400, -400, -100}, 1, "ground", 0, 0},
      {{400, 400, 100}, {400, 400, -100}, 4, nullptr, 0, 0},
      {{-350, -350, 100}, {-350, -350, -100}, 64, "patch", 10, 1},
      {{400, 400, 100}, {400, 400, -100}, 64, nullptr, 0, 0},
  };
  for (const RayCase& r : rays) {
    SCOPED_TRACE(testing::Message() << r.from.x() << " mask " << r.mask);
    // A fresh callback for each ray, because it keeps the closest hit and the last index.
    IndexedRay ray(r.from, r.to, r.mask);
    physics.world.rayTest(r.from, r.to, ray);
    // Ends the test on a mismatch, as the lines below would otherwise follow a null object after a
    // miss.
    ASSERT_EQ(ray.hasHit(), r.hit != nullptr);
    if (!r.hit) continue;
    const auto* owner = static_cast<const CollisionOwner*>(ray.m_collisionObject->getUserPointer());
    ASSERT_EQ(owner->owner, Node(r.hit));
    EXPECT_NEAR(ray.m_hitPointWorld.z(), r.z, 1e-3f);
    EXPECT_EQ(ray.index, r.triangle);
    auto* mesh = static_cast<CMeshEx*>(Node(r.hit)->Mesh());
    ASSERT_TRUE(mesh->HasTriangleAttributes());
    // Bullet's triangle index is used directly on the mesh's attributes, so the shape must keep
    // the triangles in the mesh's order. Dirt gives 3 and grass 20.
    EXPECT_EQ(mesh->GetTriangleAttributes()[ray.index], r.triangle == 1 ? 20 : 3);
  }

  // The sphere (radius 20) falls from 300 and comes to rest on the ground; its node follows it.
  CMeshControllerNodeEx* rock = Node("rock_dynamic_sphere");
  for (int i = 0; i < 300; ++i) {
    // The fixed step of 2/60 equals the time passed, so each call makes one whole step. The 300
    // calls cover ten seconds, while the fall takes about half a second.
    physics.world.stepSimulation(1.0f / 30, 1, 2.0f / 60);
    // Called after each step, not once at the end, because a sleeping body no longer moves its
    // node.
    mesh_.UpdatePoints();
  }
  const btRigidBody* body = btRigidBody::upcast(rock->physicsPart->body);
  EXPECT_NEAR(body->getWorldTransform().getOrigin().z(), 20, 2.5f);
  EXPECT_LT(body->getLinearVelocity().length(), 1.0f);
  // The bounds are centred on the node's origin, so node and body share one height here.
  EXPECT_NEAR(rock->worldMatrix._43, body->getWorldTransform().getOrigin().z(), 1e-3f);
}
