// Hash tables with the node layout and collision handling that fix the iteration order scripts see:
// power-of-two node arrays, main positions by hash, a free cursor moving down, rehash on exhaustion.
// A table owns counted references to its keys, values and delegate.
#pragma once

#include "sq_value.h"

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
  const SQObjectPtr *GetPtr(const SQObject &key) const;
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
  Node *MainPos(const SQObject &key) const;
  Node *Find(const SQObject &key, Node *n) const;
};

SQHash HashKey(const SQObject &key);
