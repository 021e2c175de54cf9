// ScriptInstanceList: the script instances an engine object handed out. Scripts never own these
// objects, so when the object goes its instances lose their native pointer: a script that kept one
// gets an error (or the call-stack box) instead of reaching freed memory. The list holds weak
// references and so never keeps an instance alive. Script thread only.
#pragma once

#include <vector>

#include "framework/script/sqrat_object.h"

class ScriptInstanceList {
 public:
  ScriptInstanceList() = default;
  ScriptInstanceList(const ScriptInstanceList&) = delete;
  ScriptInstanceList& operator=(const ScriptInstanceList&) = delete;
  ~ScriptInstanceList() { DetachAll(); }

  // Remembers the instance on the top of v's stack (nothing for other values).
  void AddTop(HSQUIRRELVM v);
  // Clears the native pointer of every instance still alive and forgets them all.
  void DetachAll();

 private:
  void Prune();
  std::vector<Sqrat::Object> weakRefs_;
  std::size_t pruneAt_ = 16;
};
