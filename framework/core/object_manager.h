// Actor managers: a CHandleManagerEx slot table plus the lists of live actors, with the per-frame
// passes that update, post-update and draw them and finish the release of actors whose alive flag
// was cleared. An actor is destroyed by its slot table when the last list drops its reference, so
// a released actor is never deleted under a running script or a pending draw. The managers take
// no lock of their own: their owner (the World) serialises the passes with its own lock.
#pragma once

#include <cstdint>
#include <list>
#include <concepts>
#include <memory>

#include "framework/core/handle_manager.h"

// The fields every managed actor carries for its manager.
struct CObjectBase {
  std::int32_t refCount = 0;  // references held by the manager's lists
  std::uint32_t handle = 0;   // the actor's handle in its manager's slot table
  bool alive = false;         // cleared by the script's Release; the manager finishes the actor
};

// An actor type T managed here derives from CObjectBase and has the operations Update,
// ReleaseResources, PostUpdate and Draw.
template <class T>
concept ManagedActor = std::derived_from<T, CObjectBase> && requires(T& actor) {
  actor.Update();
  actor.ReleaseResources();
  actor.PostUpdate();
  actor.Draw();
};

template <class T, class U, int N>
class TObjectManagerBase;

// The only instantiation the engine uses: actors of one type, one slot table.
template <class T>
class TObjectManagerBase<T, T, 1> {
 public:
  using List = std::list<T*>;

  TObjectManagerBase() : m_table(std::make_unique<CHandleManagerEx<T>>()) {}
  TObjectManagerBase(const TObjectManagerBase&) = delete;
  TObjectManagerBase& operator=(const TObjectManagerBase&) = delete;

  virtual ~TObjectManagerBase() {
    // Drop the live list's references; the slot table then destroys whatever is still in use.
    for (T* actor : m_live) DropReference(actor);
    m_live.clear();
    m_table.reset();
  }

  // A new actor with reference count 1 and its handle stored, appended to the live list; null
  // when the slot table is full. The caller does the actor's own set-up afterwards.
  virtual T* Create() {
    std::uint32_t handle = 0;
    T* actor = m_table->Create(&handle);
    if (!actor) return nullptr;
    actor->handle = handle;
    actor->refCount = 1;
    m_live.push_back(actor);
    return actor;
  }

  // Drops one reference of every actor in the list (destroying those that reach 0), then empties it.
  void ReleaseHandles(List& list) {
    for (T* actor : list) DropReference(actor);
    list.clear();
  }

  // Lookups by handle; a stale handle yields null.
  CHandleManagerEx<T>& Handles() { return *m_table; }
  T* Get(std::uint32_t handle) { return m_table->Get(handle); }
  const List& LiveList() const { return m_live; }

 protected:
  // Reference count - 1; at 0 the slot table runs the destructor in place and frees the slot.
  void DropReference(T* actor) {
    if (--actor->refCount == 0) m_table->Release(actor->handle);
  }

  std::unique_ptr<CHandleManagerEx<T>> m_table;
  List m_live;
};

template <class T>
class TRenderObjectManager : public TObjectManagerBase<T, T, 1> {
  using Base = TObjectManagerBase<T, T, 1>;

 public:
  using typename Base::List;

  ~TRenderObjectManager() override {
    // The referenced list's references are not dropped: the live list's drop and the slot table's
    // destruction finish every actor once.
    m_referenced.clear();
  }

  // Adds one reference and appends the actor to the list the draw pass walks.
  void AddReferenced(T* actor) {
    ++actor->refCount;
    m_referenced.push_back(actor);
  }

  // Releases every actor of the manager.
  virtual void ReleaseAll() {
    for (T* actor : this->m_live) actor->ReleaseResources();
    this->ReleaseHandles(this->m_live);
    this->ReleaseHandles(m_referenced);
  }

  // Updates the alive actors and finishes those that are (or just became) released.
  virtual void Update() { Pass(true); }

  // Finishes released actors without updating the others.
  virtual void Collect() { Pass(false); }

  // The second per-frame pass: every live actor, alive or not yet collected.
  virtual void PostUpdate() {
    for (T* actor : this->m_live) actor->PostUpdate();
  }

  // Draws the alive actors of the referenced list; a released one leaves it with its reference.
  virtual void DrawReferenced() {
    for (auto it = m_referenced.begin(); it != m_referenced.end();) {
      T* actor = *it;
      if (actor->alive) {
        actor->Draw();
        ++it;
      } else {
        it = m_referenced.erase(it);
        this->DropReference(actor);
      }
    }
  }

  const List& ReferencedList() const { return m_referenced; }

 private:
  void Pass(bool update) {
    for (auto it = this->m_live.begin(); it != this->m_live.end();) {
      T* actor = *it;
      if (update && actor->alive) actor->Update();
      if (actor->alive) {
        ++it;
        continue;
      }
      actor->ReleaseResources();
      it = this->m_live.erase(it);
      this->DropReference(actor);
    }
  }

  List m_referenced;
};
