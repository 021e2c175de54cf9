// Tables: slot lookup, insertion with the fixed collision layout, removal and rehashing.
#include "sq_object.h"

// Keeps key/value pairs in one power-of-two node array, with colliding keys chained through next
// inside it. Lookups start at a key's main position and compare type and raw payload, so integer 1
// and float 1.0 are different keys. NewSlot takes spare nodes at firstfree, which moves down until
// the array is rebuilt or cleared. Next walks the array by index, so node placement decides
// iteration order.
static inline bool SameKey(const SQObject &a, const SQObject &b) {
  return a._type == b._type && a._unVal.raw == b._unVal.raw;
}

SQTable *SQTable::Create(SQSharedState *ss, SQInteger hint) { return new SQTable(ss, hint); }

SQTable::SQTable(SQSharedState *ss, SQInteger hint) : SQCollectable(ss) {
  SQInteger pow2 = 4;
  while (hint > pow2) pow2 <<= 1;
  AllocNodes(pow2);
}

SQTable::~SQTable() {
  if (delegate) ReleaseRaw(delegate);
  delete[] nodes;
}

// size must be a power of two, because MainPos masks with numnodes - 1. The previous array is not
// freed, as Rehash still reads from it.
void SQTable::AllocNodes(SQInteger size) {
  nodes = new Node[size];
  numnodes = size;
  firstfree = &nodes[size - 1];
}

SQTable::Node *SQTable::Find(const SQObject &key, Node *n) const {
  for (; n; n = n->next)
    if (SameKey(n->key, key)) return n;
  return nullptr;
}

bool SQTable::Get(const SQObject &key, SQObjectPtr &val) const {
  if (sqtype(key) == OT_NULL) return false;
  Node *n = Find(key, MainPos(key));
  if (!n) return false;
  val = n->val;
  return true;
}

bool SQTable::Set(const SQObject &key, const SQObject &val) {
  if (sqtype(key) == OT_NULL) return false;
  Node *n = Find(key, MainPos(key));
  if (!n) return false;
  n->val = val;
  return true;
}

// With 8 nodes, 6 or more used doubles the array, 2 or fewer halves it, and 3 to 5 rebuilds it at
// 8 only if forced.
void SQTable::Rehash(bool force) {
  SQInteger oldsize = numnodes;
  SQInteger nelems = usednodes;
  Node *old = nodes;
  if (nelems >= oldsize - oldsize / 4)
    AllocNodes(oldsize * 2);
  else if (nelems <= oldsize / 4 && oldsize > 4)
    AllocNodes(oldsize / 2);
  else if (force)
    AllocNodes(oldsize);
  else
    return;
  usednodes = 0;
  for (SQInteger i = 0; i < oldsize; i++)
    if (sqtype(old[i].key) != OT_NULL) NewSlot(old[i].key, old[i].val);
  delete[] old;
}

void SQTable::NewSlot(const SQObject &key, const SQObject &val) {
  Node *mp = MainPos(key);
  if (Node *n = Find(key, mp)) {
    n->val = val;
    return;
  }
  if (sqtype(mp->key) != OT_NULL) {
    // firstfree is free on entry. With 4 nodes, key 1 takes node 1 and key 5 collides and goes to
    // node 3. Key 3 then finds 5 away from its main position, moves it to node 2 and takes node 3.
    Node *n = firstfree;
    Node *othern = MainPos(mp->key);
    if (mp > n && othern != mp) {
      // the occupant is not in its main position: move it to the free node
      while (othern->next != mp) othern = othern->next;
      othern->next = n;
      n->key = std::move(mp->key);
      n->val = std::move(mp->val);
      n->next = mp->next;
      mp->next = nullptr;
    } else {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  mp->key = key;
  for (;;) {
    // A removed node with a next link still carries a chain, so it does not count as free.
    if (sqtype(firstfree->key) == OT_NULL && firstfree->next == nullptr) {
      mp->val = val;
      usednodes++;
      return;
    }
    if (firstfree == nodes) break;
    firstfree--;
  }
  // The key already sits in the old array with a null value. Rehash carries it over, and the
  // second NewSlot finds it and sets the value.
  Rehash(true);
  NewSlot(key, val);
}

bool SQTable::Remove(const SQObject &key) {
  if (sqtype(key) == OT_NULL) return false;
  Node *n = Find(key, MainPos(key));
  if (!n) return false;
  // next is left alone so that keys further along the chain stay reachable.
  n->val.Null();
  n->key.Null();
  usednodes--;
  Rehash(false);
  return true;
}

SQInteger SQTable::Next(SQInteger refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const {
  for (SQInteger i = refpos < 0 ? 0 : refpos; i < numnodes; i++)
    if (sqtype(nodes[i].key) != OT_NULL) {
      outkey = nodes[i].key;
      outval = nodes[i].val;
      return i + 1;
    }
  return -1;
}

void SQTable::Clear() {
  for (SQInteger i = 0; i < numnodes; i++) {
    nodes[i].key.Null();
    nodes[i].val.Null();
    nodes[i].next = nullptr;
  }
  usednodes = 0;
  firstfree = &nodes[numnodes - 1];
  Rehash(true);
}

SQTable *SQTable::Clone() {
  SQTable *nt = new SQTable(ss, numnodes);
  for (SQInteger i = 0; i < numnodes; i++)
    if (sqtype(nodes[i].key) != OT_NULL) nt->NewSlot(nodes[i].key, nodes[i].val);
  nt->SetDelegate(delegate);
  return nt;
}

bool SQTable::SetDelegate(SQTable *t) {
  for (SQTable *d = t; d; d = d->delegate)
    if (d == this) return false;
  // Counting t before releasing the old delegate keeps the table alive when both are the same.
  if (t) t->refs++;
  SQTable *old = delegate;
  delegate = t;
  if (old) ReleaseRaw(old);
  return true;
}

void SQTable::Traverse(void (*f)(SQObject &, void *), void *ud) {
  if (delegate) {
    SQObject d;
    d._type = OT_TABLE;
    d._unVal.pTable = delegate;
    f(d, ud);
  }
  for (SQInteger i = 0; i < numnodes; i++) {
    if (sqtype(nodes[i].key) != OT_NULL) f(nodes[i].key, ud);
    f(nodes[i].val, ud);
  }
}

// Unlike Clear, this keeps the node array and also drops the delegate.
void SQTable::ClearRefs() {
  SetDelegate(nullptr);
  for (SQInteger i = 0; i < numnodes; i++) {
    nodes[i].key.Null();
    nodes[i].val.Null();
    nodes[i].next = nullptr;
  }
  usednodes = 0;
  firstfree = &nodes[numnodes - 1];
}
