// Classes and their instances: member tables mapping names to field or method slots, metamethods,
// attributes and release hooks. A class holds its base; an instance holds its class.
#pragma once

#include "sq_table.h"

enum SQMetaMethod {
  MT_ADD,
  MT_SUB,
  MT_MUL,
  MT_DIV,
  MT_UNM,
  MT_MODULO,
  MT_SET,
  MT_GET,
  MT_TYPEOF,
  MT_NEXTI,
  MT_CMP,
  MT_CALL,
  MT_CLONED,
  MT_NEWSLOT,
  MT_DELSLOT,
  MT_TOSTRING,
  MT_NEWMEMBER,
  MT_INHERITED,
  MT_LAST
};

struct SQClassMember {
  SQObjectPtr val;
  SQObjectPtr attrs;
};

// Member table values encode where a member lives: fields and methods have separate index spaces.
#define MEMBER_TYPE_METHOD 0x01000000
#define MEMBER_TYPE_FIELD 0x02000000
#define _ismethod(o) (_integer(o) & MEMBER_TYPE_METHOD)
#define _isfield(o) (_integer(o) & MEMBER_TYPE_FIELD)
#define _member_idx(o) (_integer(o) & 0x00FFFFFF)

struct SQClass : SQCollectable {
  SQClass *base = nullptr;
  SQTable *members;
  std::vector<SQClassMember> defaultvalues;
  std::vector<SQClassMember> methods;
  SQObjectPtr metamethods[MT_LAST];
  SQObjectPtr attributes;
  SQUserPointer typetag = nullptr;
  SQRELEASEHOOK hook = nullptr;
  bool locked = false;
  SQInteger udsize = 0;
  SQInteger ctoridx = -1;  // methods index of the constructor, found when the class locks; -1 for none
  SQClass(SQSharedState *ss, SQClass *base);
  ~SQClass() override;
  bool NewSlot(SQSharedState *ss, const SQObject &key, const SQObject &val, bool bstatic);
  bool Get(const SQObject &key, SQObjectPtr &val) const;
  bool GetConstructor(SQObjectPtr &ctor) const;
  bool SetAttributes(const SQObject &key, const SQObject &val);
  bool GetAttributes(const SQObject &key, SQObjectPtr &outval) const;
  void Lock();
  SQInteger Next(SQInteger refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const;
  struct SQInstance *CreateInstance();
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override;
};

// An instance and its field values are one allocation: the values follow the object in memory.
struct SQInstance : SQCollectable {
  SQClass *cls;
  SQObjectPtr *values;
  SQInteger nvalues;
  SQUserPointer userpointer = nullptr;
  SQRELEASEHOOK hook = nullptr;
  void *udmemory = nullptr;
  static SQInstance *Create(SQSharedState *ss, SQClass *c);
  ~SQInstance() override;
  void Destroy() override;
  bool Get(const SQObject &key, SQObjectPtr &val) const;
  const SQObjectPtr *GetPtr(const SQObject &key) const;  // the field or method slot, or null
  bool Set(const SQObject &key, const SQObject &val);
  bool InstanceOf(SQClass *c) const;
  SQInstance *Clone(SQSharedState *ss);
  bool GetMetaMethod(SQMetaMethod mm, SQObjectPtr &res) const {
    if (sqtype(cls->metamethods[mm]) != OT_NULL) {
      res = cls->metamethods[mm];
      return true;
    }
    return false;
  }
  void Traverse(void (*f)(SQObject &, void *), void *ud) override;
  void ClearRefs() override;

 private:
  SQInstance(SQSharedState *ss, SQClass *c, SQObjectPtr *storage);
};
