/*
 * Tracks script instances so that their native pointers can be cleared together. AddTop stores a
 * weak reference and prunes dead ones when the list reaches its limit; Prune and DetachAll both
 * use PushReferent to tell whether an instance is still alive. Both skip references that no longer
 * have a VM.
 */
#include "act/doc/script_instances.h"

#include <algorithm>

namespace {

// Pushes the instance a weak reference still names; false (nothing pushed) when it is gone.
bool PushReferent(const Sqrat::Object& weak) {
  HSQUIRRELVM v = weak.GetVM();
  if (!v || weak.IsNull()) return false;
  weak.Push(v);
  if (SQ_FAILED(sq_getweakrefval(v, -1))) {
    sq_poptop(v);
    return false;
  }
  sq_remove(v, -2);
  // A dead referent is pushed as null without an error, so the type check is what detects it.
  if (sq_gettype(v, -1) != OT_INSTANCE) {
    sq_poptop(v);
    return false;
  }
  return true;
}

}  // namespace

void ScriptInstanceList::AddTop(HSQUIRRELVM v) {
  if (!v || sq_gettype(v, -1) != OT_INSTANCE) return;
  if (weakRefs_.size() >= pruneAt_) Prune();
  Sqrat::StackGuard guard(v);
  sq_weakref(v, -1);
  weakRefs_.push_back(Sqrat::Object::FromStack(v, -1));
}

void ScriptInstanceList::Prune() {
  weakRefs_.erase(std::remove_if(weakRefs_.begin(), weakRefs_.end(),
                                 [](const Sqrat::Object& weak) {
                                   HSQUIRRELVM v = weak.GetVM();
                                   if (!v) return true;
                                   Sqrat::StackGuard guard(v);
                                   return !PushReferent(weak);
                                 }),
                  weakRefs_.end());
  // Doubling the survivors keeps pruning rare: 10 left gives a limit of 20, while 3 left gives 16.
  pruneAt_ = std::max<std::size_t>(16, weakRefs_.size() * 2);
}

void ScriptInstanceList::DetachAll() {
  for (const Sqrat::Object& weak : weakRefs_) {
    HSQUIRRELVM v = weak.GetVM();
    if (!v) continue;
    Sqrat::StackGuard guard(v);
    if (PushReferent(weak)) sq_setinstanceup(v, -1, nullptr);
  }
  weakRefs_.clear();
}
