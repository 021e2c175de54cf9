/*
 * Describes a World as eight named text components in a fixed order: its counters, clock, camera,
 * four actor lists and physics bodies. DescribeWorldState fills one Text per component with words
 * and numbers separated by spaces, each entry closed by a semicolon. Actors and Bodies do this for
 * lists, and an empty list still yields its component, with empty text. Many numbers have no label
 * of their own, so their order is part of the format.
 */
#include "world/replay/world_state.h"

#include <concepts>
#include <cstdio>

#include "framework/core/rounding_guard.h"
#include "world/world/world.h"

namespace {

// Builds the text through chained calls. fresh_ is true at the start of an entry, so no space
// comes first: Word("pause").Int(0) and then End() give "pause 0;".
class Text {
 public:
  Text& Word(const char* word) {
    Separate();
    out_ += word;
    return *this;
  }
  Text& Int(long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", value);
    return Word(buffer);
  }
  Text& Float(float value) {
    char buffer[32];
    // Nine significant digits are enough to tell any two different finite floats apart, so a
    // change in the last bit shows in the text.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    return Word(buffer);
  }
  Text& Vector(const D3DXVECTOR3& v) { return Float(v.x).Float(v.y).Float(v.z); }
  Text& Vector(const btVector3& v) { return Float(v.x()).Float(v.y()).Float(v.z()); }
  Text& Matrix(const D3DXMATRIX& m) {
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 4; ++column) Float(m.m[row][column]);
    return *this;
  }
  // Ends one entry of the component.
  void End() {
    out_ += ';';
    fresh_ = true;
  }
  // Moves the string out, so it comes last, once every entry has been ended.
  std::string Take() { return std::move(out_); }

 private:
  void Separate() {
    if (!fresh_) out_ += ' ';
    fresh_ = false;
  }
  std::string out_;
  bool fresh_ = true;
};

// The placement an actor type offers, whichever of the usual forms it has: a position, a world
// matrix as a member or as an accessor. A type with none is described by its handle alone.
template <class T>
void Placement(Text& text, T& actor) {
  // This test and the matrix test below are independent and settled at compile time. Object has
  // both GetPosition and a worldMatrix, so its entries hold "at" with 3 numbers and then "matrix"
  // with 16.
  if constexpr (requires {
                  { actor.GetPosition() } -> std::convertible_to<const D3DXVECTOR3*>;
                }) {
    if (const D3DXVECTOR3* p = actor.GetPosition()) text.Word("at").Vector(*p);
  }
  if constexpr (requires {
                  { actor.WorldMatrix() } -> std::convertible_to<const D3DXMATRIX&>;
                }) {
    text.Word("matrix").Matrix(actor.WorldMatrix());
  } else if constexpr (requires {
                         { actor.worldMatrix } -> std::convertible_to<const D3DXMATRIX&>;
                       }) {
    text.Word("matrix").Matrix(actor.worldMatrix);
  }
}

// Every actor the manager holds, live or waiting to be finished, in its list order.
template <class Manager>
WorldStateComponent Actors(const char* name, Manager& manager) {
  Text text;
  for (auto* actor : manager.LiveList()) {
    text.Int(actor->handle).Word(actor->alive ? "alive" : "released");
    Placement(text, *actor);
    text.End();
  }
  return {name, text.Take()};
}

WorldStateComponent Bodies(const World& world) {
  Text text;
  if (btDiscreteDynamicsWorld* dynamics = world.DynamicsWorld()) {
    const btCollisionObjectArray& objects = dynamics->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i) {
      const btCollisionObject* object = objects[i];
      const btTransform& transform = object->getWorldTransform();
      const btMatrix3x3& basis = transform.getBasis();
      // The index is a place in Bullet's array, not a lasting identity: when an object is removed,
      // Bullet moves the last one into its slot, so the numbering can change.
      text.Int(i).Int(object->getCollisionFlags()).Int(object->getActivationState());
      text.Vector(transform.getOrigin()).Vector(basis[0]).Vector(basis[1]).Vector(basis[2]);
      // upcast gives null for an object that is not a rigid body, such as a ghost; its entry then
      // ends after the basis rows.
      if (const btRigidBody* body = btRigidBody::upcast(object))
        text.Word("v").Vector(body->getLinearVelocity()).Vector(body->getAngularVelocity());
      text.End();
    }
  }
  return {"bodies", text.Take()};
}

}  // namespace

std::vector<WorldStateComponent> DescribeWorldState(World& world) {
  // Stays in scope for every float conversion below, since the C library may round decimal text by
  // the current rounding mode.
  ScopedRoundToNearest nearest;
  std::vector<WorldStateComponent> out;

  Text counters;
  counters.Word("state").Int(world.state).Word("count").Int(world.count).Word("frames").Int(world.frameCount);
  counters.Word("pause").Int(world.pause).Word("steps").Int(world.PhysicsSteps());
  counters.Word("movie").Int(world.isPlayingMovie).Int(world.movieTime);
  counters.Word("fade").Int(world.fadeInLength).Int(world.fadeOutLength).Int(world.fadeCounter);
  counters.Word("colour").Float(world.red).Float(world.green).Float(world.blue).Float(world.alpha);
  counters.Word("lights").Int(static_cast<long long>(world.LightCount()));
  counters.Word("target").Int(world.cameraTarget);
  counters.End();
  out.push_back({"world", counters.Take()});

  const Time& time = world.time;
  Text clock;
  clock.Word("day").Int(time.day).Word("time").Int(time.hour).Int(time.minute).Int(time.second).Int(time.millisecond);
  clock.Word("count").Int(time.count).Word("speed").Int(time.speed).Word("entry").Int(time.index);
  clock.End();
  out.push_back({"time", clock.Take()});

  const Camera& camera = world.camera;
  Text view;
  view.Word("mode").Int(camera.mode).Word("row").Int(camera.row);
  view.Word("eye").Vector(camera.vEye).Word("at").Vector(camera.vAt).Word("dir").Vector(camera.vDir);
  view.Word("dist").Float(camera.dist).Word("turn").Float(camera.direction).Float(camera.angle);
  view.End();
  out.push_back({"camera", view.Take()});

  out.push_back(Actors("characters", world.characters));
  out.push_back(Actors("objects", world.objects));
  out.push_back(Actors("items", world.items));
  out.push_back(Actors("vehicles", world.vehicles));
  out.push_back(Bodies(world));
  return out;
}
