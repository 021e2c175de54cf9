// Hash tables with the node layout and collision handling that fix the iteration order scripts see:
// power-of-two node arrays, main positions by hash, a free cursor moving down, rehash on exhaustion.
// A table owns counted references to its keys, values and delegate.
#pragma once

#include "sq_string.h"
#include "sq_value.h"

// Strings carry the hash computed when they were interned, so a string key costs one load.
inline SQHash HashKey(const SQObject &key) {
  switch (key._type) {
    case OT_STRING: return key._unVal.pString->hash;
    case OT_FLOAT: return (SQHash)(SQInteger)key._unVal.fFloat;
    case OT_BOOL:
    case OT_INTEGER: return (SQHash)key._unVal.nInteger;
    default: return (SQHash)(uint32_t)(((uintptr_t)key._unVal.pRefCounted) >> 3);
  }
}

struct SQTable : SQCollectable {
  struct Node {
    SQObjectPtr val;
    SQObjectPtr key;
    Node *next = nullptr;
  };
  Node *nodes = nullptr;
  Node *firstfree = nullptr;
  SQInteger numnodes = 0;
  SQInteger usednodes = 0;
  SQTable *delegate = nullptr;

  static SQTable *Create(SQSharedState *ss, SQInteger hint);
  SQTable(SQSharedState *ss, SQInteger hint);
  ~SQTable() override;
  SQTable *Clone();
  bool Get(const SQObject &key, SQObjectPtr &val) const;
  // Inline: every slot read of the VM goes through here.
  const SQObjectPtr *GetPtr(const SQObject &key) const {
    if (sqtype(key) == OT_NULL) return nullptr;
    for (Node *n = MainPos(key); n; n = n->next)
      if (n->key._type == key._type && n->key._unVal.raw == key._unVal.raw) return &n->val;
    return nullptr;
  }
  bool Set(const SQObject &key, const SQObject &val);  // existing slot only
  void NewSlot(const SQObject &key, const SQObject &val);
  bool Remove(const SQObject &key);
  SQInteger Next(SQInteger refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const;
  SQInteger CountUsed() const { return usednodes; }
  void Clear();
  bool SetDelegate(SQTable *t);  // false on a cycle
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override;

 private:
  void AllocNodes(SQInteger size);
  void Rehash(bool force);
  Node *MainPos(const SQObject &key) const { return &nodes[HashKey(key) & (numnodes - 1)]; }
  Node *Find(const SQObject &key, Node *n) const;
};
