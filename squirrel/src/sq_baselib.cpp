// Base library (globals every VM has) and the default delegates of every type, written against the
// public API like any other native library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sq_vm.h"

namespace {

// Arguments are numbered from 1 relative to the frame base: slot 1 is the object the function was
// called on and script arguments start at 2. The result is a live reference to the stack slot, so
// copy the value when it must outlast a change to that slot.
SQObjectPtr &Arg(HSQUIRRELVM v, SQInteger n) { return v->stack[v->stackbase + n - 1]; }
// A native function's return value counts what it leaves on the stack: 1 means the top value is
// the result, 0 means the script gets null, and SQ_ERROR means it failed.
SQInteger Ret(HSQUIRRELVM v, const SQObjectPtr &o) {
  v->Push(o);
  return 1;
}
SQInteger Err(HSQUIRRELVM v, const char *msg) { return sq_throwerror(v, msg); }

// ------------------------------------------------------------------------------------------- globals

SQInteger base_dummy(HSQUIRRELVM) { return 0; }

// Registration demands exactly two parameters, so the handler is sure to be on top of the stack,
// where the API call expects it. The debug hook below depends on the same rule.
SQInteger base_seterrorhandler(HSQUIRRELVM v) {
  sq_seterrorhandler(v);
  return 0;
}
SQInteger base_setdebughook(HSQUIRRELVM v) {
  sq_setdebughook(v);
  return 0;
}
SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
  // Only null switches debug info off. Other values switch it on, false and 0 included.
  sq_enabledebuginfo(v, sqtype(Arg(v, 2)) != OT_NULL);
  return 0;
}

SQInteger base_getstackinfos(HSQUIRRELVM v) {
  SQInteger level = tointeger(Arg(v, 2));
  SQStackInfos si;
  // A level with no call frame is not an error; the script gets null, which lets it walk the
  // levels upwards until the result is null.
  if (SQ_FAILED(sq_stackinfos(v, level, &si))) return 0;
  SQInteger seq = 0;
  // The result table stays at the bottom while fields are added. With a key and a value pushed
  // above it, the table is at -3, and sq_createslot pops both again, so the next field starts from
  // the same layout.
  sq_newtable(v);
  sq_pushstring(v, "func", -1);
  sq_pushstring(v, si.funcname ? si.funcname : "unknown", -1);
  sq_createslot(v, -3);
  sq_pushstring(v, "src", -1);
  sq_pushstring(v, si.source, -1);
  sq_createslot(v, -3);
  sq_pushstring(v, "line", -1);
  sq_pushinteger(v, si.line);
  sq_createslot(v, -3);
  sq_pushstring(v, "locals", -1);
  // The nested table is built while its key "locals" waits beneath it. The stack is then result,
  // "locals", nested table, which is the layout the last sq_createslot needs to attach it.
  sq_newtable(v);
  const SQChar *name;
  // sq_getlocal pushes the local's value and returns its name, or returns null without pushing
  // when seq is past the last one.
  while ((name = sq_getlocal(v, level, seq))) {
    sq_pushstring(v, name, -1);
    // The value came first but a slot needs key then value, so it is duplicated above the name.
    // The stack is now locals table, value, name, value, hence index -4 for the table. The pop
    // after that removes the first copy.
    sq_push(v, -2);
    sq_createslot(v, -4);
    sq_pop(v, 1);
    seq++;
  }
  sq_createslot(v, -3);
  return 1;
}

SQInteger base_getroottable(HSQUIRRELVM v) { return Ret(v, v->roottable); }
SQInteger base_getconsttable(HSQUIRRELVM v) { return Ret(v, v->ss->consts); }
SQInteger base_setroottable(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_setroottable(v))) return SQ_ERROR;
  return 0;  // returns null, as scripts have always seen
}
SQInteger base_setconsttable(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_setconsttable(v))) return SQ_ERROR;
  return 0;
}

SQInteger base_assert(HSQUIRRELVM v) {
  // The test uses script truthiness through IsFalse, so any value counted as false fails the
  // assertion, not just the boolean.
  if (IsFalse(Arg(v, 2))) return Err(v, "assertion failed");
  return 0;
}

SQInteger base_print(HSQUIRRELVM v) {
  SQObjectPtr s;
  // Converting to a string can throw an SQException. It is turned into SQ_ERROR here because that
  // is how a native function reports failure to its caller.
  try {
    v->ToString(Arg(v, 2), s);
  } catch (SQException &) {
    return SQ_ERROR;
  }
  // The text goes through "%s" and not as the format itself, so a percent sign in script output is
  // printed literally. Without a print function the call does nothing.
  if (v->ss->printfunc) v->ss->printfunc(v, "%s", _string(s)->val);
  return 0;
}

SQInteger base_compilestring(HSQUIRRELVM v) {
  SQInteger nargs = sq_gettop(v);
  // The source pointer belongs to the string in argument slot 2, so that slot must stay untouched
  // until compilation ends.
  const SQChar *src = _string(Arg(v, 2))->val;
  SQInteger size = _string(Arg(v, 2))->len;
  const SQChar *name = "unnamedbuffer";
  if (nargs > 2) name = _string(Arg(v, 3))->val;
  // On success the compiled function is already on top of the stack and becomes the result. The
  // final SQFalse asks the compiler not to report errors itself; failure still reaches the script
  // through SQ_ERROR.
  if (SQ_SUCCEEDED(sq_compilebuffer(v, src, size, name, SQFalse))) return 1;
  return SQ_ERROR;
}

SQInteger base_newthread(HSQUIRRELVM v) {
  // The function is copied before sq_newthread changes the stack of this VM.
  SQObjectPtr func = Arg(v, 2);
  if (sqtype(func) != OT_CLOSURE) return Err(v, "a thread can only run a script function");
  SQInteger stksize = 16;
  HSQUIRRELVM nt = sq_newthread(v, stksize);
  // The function goes to the bottom of the new thread's stack, while the thread object stays on
  // the caller's stack as the result. thread_call depends on finding the function in slot 1, and
  // this is what puts it there.
  nt->Push(func);
  return 1;
}

SQInteger base_suspend(HSQUIRRELVM v) {
  // The value handed to whoever called or woke the thread is the argument if there is one,
  // otherwise the object suspend was called on. It must be on top before sq_suspendvm, whose
  // return code has to be returned unchanged for the VM to stop here.
  if (sq_gettop(v) > 1)
    v->Push(SQObjectPtr(Arg(v, 2)));
  else
    v->Push(SQObjectPtr(Arg(v, 1)));
  return sq_suspendvm(v);
}

SQInteger base_array(HSQUIRRELVM v) {
  SQInteger n = tointeger(Arg(v, 2));
  if (n < 0) return Err(v, "negative size");
  SQArray *a = SQArray::Create(v->ss, n);
  // The smart pointer takes a reference at once, so the array stays owned while it is filled and
  // is released if the function leaves early.
  SQObjectPtr ap(a);
  // Each slot receives the same value, not a clone: array(3, x) with a table x gives three
  // references to one table.
  if (sq_gettop(v) > 2)
    for (auto &x : a->values) x = Arg(v, 3);
  return Ret(v, ap);
}

SQInteger base_type(HSQUIRRELVM v) { return Ret(v, v->MakeString(TypeName(Arg(v, 2)))); }

SQInteger base_collectgarbage(HSQUIRRELVM v) {
  // The number returned to the script is whatever sq_collectgarbage reports for this run.
  sq_pushinteger(v, sq_collectgarbage(v));
  return 1;
}

// ------------------------------------------------------------------------------------------- shared

SQInteger default_delegate_len(HSQUIRRELVM v) {
  sq_pushinteger(v, sq_getsize(v, 1));
  return 1;
}

SQInteger default_delegate_tofloat(HSQUIRRELVM v) {
  SQObjectPtr &o = Arg(v, 1);
  switch (sqtype(o)) {
    case OT_STRING: {
      double d;
      const char *end;
      const char *s = _string(o)->val;
      // A dot selects the floating-point path. Without one, or if that parse fails, only the
      // leading decimal integer is read, so "12abc" gives 12 and "1e3" gives 1.
      if (strchr(s, '.')) {
        if (ParseFloat(s, d, &end)) {
          sq_pushfloat(v, (SQFloat)d);
          return 1;
        }
      }
      char *e;
      long l = strtol(s, &e, 10);
      // strtol leaves the end pointer at the start when it found no digits, which tells "abc"
      // apart from a genuine "0".
      if (e == s) return Err(v, "cannot convert the string");
      // long may be wider than the 32-bit script integer, so the value is clamped before
      // narrowing. "3000000000" becomes 2147483647 instead of wrapping to a negative number.
      if (l > 2147483647L) l = 2147483647L;
      if (l < -2147483647L - 1) l = -2147483647L - 1;
      // The clamped value becomes a script integer first and a single-precision float after, so
      // large values are rounded: "16777217" gives 16777216.0.
      sq_pushfloat(v, (SQFloat)(SQInteger)l);
      return 1;
    }
    case OT_INTEGER:
    case OT_FLOAT: sq_pushfloat(v, tofloat(o)); return 1;
    case OT_BOOL: sq_pushfloat(v, _integer(o) ? 1.0f : 0.0f); return 1;
    default: sq_pushnull(v); return 1;
  }
}

SQInteger default_delegate_tointeger(HSQUIRRELVM v) {
  SQObjectPtr &o = Arg(v, 1);
  switch (sqtype(o)) {
    case OT_STRING: {
      const char *s = _string(o)->val;
      if (strchr(s, '.')) {
        double d;
        const char *end;
        if (ParseFloat(s, d, &end)) {
          // The value passes through script float precision before the fraction is cut towards
          // zero. "3.9" gives 3, and "16777217.0" gives 16777216, although the same digits without
          // a dot are kept exactly.
          sq_pushinteger(v, (SQInteger)(SQFloat)d);
          return 1;
        }
      }
      char *e;
      long l = strtol(s, &e, 10);
      if (e == s) return Err(v, "cannot convert the string");
      if (l > 2147483647L) l = 2147483647L;
      if (l < -2147483647L - 1) l = -2147483647L - 1;
      sq_pushinteger(v, (SQInteger)l);
      return 1;
    }
    case OT_INTEGER:
    case OT_FLOAT: sq_pushinteger(v, tointeger(o)); return 1;
    case OT_BOOL: sq_pushinteger(v, _integer(o) ? 1 : 0); return 1;
    default: sq_pushnull(v); return 1;
  }
}

SQInteger default_delegate_tostring(HSQUIRRELVM v) {
  sq_tostring(v, 1);
  return 1;
}

SQInteger obj_delegate_weakref(HSQUIRRELVM v) {
  sq_weakref(v, 1);
  return 1;
}

SQInteger number_delegate_tochar(HSQUIRRELVM v) {
  // Only the low byte survives the cast, so 65 and 321 (65 + 256) both give "A". The explicit
  // length of 1 matters because c has no terminator.
  char c = (char)tointeger(Arg(v, 1));
  sq_pushstring(v, &c, 1);
  return 1;
}

// The object is the sole parameter, so it is also the top of the stack and -1 finds it. Accepting
// further arguments would break that index.
SQInteger obj_clear(HSQUIRRELVM v) { return sq_clear(v, -1); }

// ------------------------------------------------------------------------------------------- tables

SQInteger table_rawget(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_rawget(v, -2)) ? 1 : SQ_ERROR; }
// The status doubles as the return count: success is zero, so the script gets null, and an error
// code passes straight through. append and reverse use the same shortcut.
SQInteger table_rawset(HSQUIRRELVM v) { return sq_rawset(v, -3); }
SQInteger table_rawdelete(HSQUIRRELVM v) {
  // SQTrue asks for the removed value to be left on the stack, and that value is what the script
  // gets back.
  if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue))) return SQ_ERROR;
  return 1;
}
SQInteger container_rawin(HSQUIRRELVM v) {
  // A missing key answers false rather than raising an error, which is the difference from rawget.
  // The value found goes into tmp and is dropped.
  SQObjectPtr o = Arg(v, 1), k = Arg(v, 2), tmp;
  bool found = false;
  switch (sqtype(o)) {
    case OT_TABLE: found = _table(o)->Get(k, tmp); break;
    case OT_CLASS: found = _class(o)->Get(k, tmp); break;
    case OT_INSTANCE: found = _instance(o)->Get(k, tmp); break;
    default: break;
  }
  sq_pushbool(v, found);
  return 1;
}

// ------------------------------------------------------------------------------------------- arrays

SQArray *ThisArray(HSQUIRRELVM v) { return _array(Arg(v, 1)); }

SQInteger array_append(HSQUIRRELVM v) { return sq_arrayappend(v, -2); }
SQInteger array_extend(HSQUIRRELVM v) {
  SQArray *a = ThisArray(v);
  SQArray *b = _array(Arg(v, 2));
  // The source is copied because it may be the array being extended. Iterating b directly would
  // then walk a vector that push_back is reallocating; with the copy, [1, 2] extended by itself
  // gives [1, 2, 1, 2].
  std::vector<SQObjectPtr> copy = b->values;
  for (auto &x : copy) a->values.push_back(x);
  return 0;
}
SQInteger array_reverse(HSQUIRRELVM v) { return sq_arrayreverse(v, -1); }
SQInteger array_pop(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR; }
SQInteger array_top(HSQUIRRELVM v) {
  SQArray *a = ThisArray(v);
  if (a->values.empty()) return Err(v, "top() on a empty array");
  return Ret(v, a->values.back());
}
SQInteger array_insert(HSQUIRRELVM v) {
  SQInteger n = tointeger(Arg(v, 2));
  SQArray *a = ThisArray(v);
  // An index equal to the size is valid and appends, whereas array_remove must refuse it because
  // no element is there.
  if (n < 0 || n > a->Size()) return Err(v, "index out of range");
  a->values.insert(a->values.begin() + n, Arg(v, 3));
  return 0;
}
SQInteger array_remove(HSQUIRRELVM v) {
  SQInteger n = tointeger(Arg(v, 2));
  SQArray *a = ThisArray(v);
  if (n < 0 || n >= a->Size()) return Err(v, "idx out of range");
  // The element is copied out before erase destroys its slot, so the value is still held when it
  // is returned.
  SQObjectPtr val = a->values[n];
  a->values.erase(a->values.begin() + n);
  return Ret(v, val);
}
SQInteger array_resize(HSQUIRRELVM v) {
  SQInteger n = tointeger(Arg(v, 2));
  if (n < 0) return Err(v, "negative size");
  SQArray *a = ThisArray(v);
  // A default SQObjectPtr is null, so growing without a fill argument adds nulls. When the array
  // shrinks the fill is not used.
  SQObjectPtr fill;
  if (sq_gettop(v) > 2) fill = Arg(v, 3);
  a->values.resize(n, fill);
  return 0;
}

// Sets ret to a negative, zero or positive number as a sorts before, equal to or after b. A
// negative func selects the built-in ordering; otherwise it is an absolute stack index of the
// script's compare function.
bool SortCompare(HSQUIRRELVM v, const SQObjectPtr &a, const SQObjectPtr &b, SQInteger func, SQInteger &ret) {
  if (func < 0) return v->ObjCmp(a, b, ret);
  SQObjectPtr f = v->stack[func];
  // The compare function is called with the root table as its environment and then the two values,
  // so three parameters starting at top - 3. They are popped before the result is checked, which
  // keeps the stack level on the failure path too.
  v->Push(v->roottable);
  v->Push(a);
  v->Push(b);
  SQObjectPtr r;
  bool ok = v->Call(f, 3, v->top - 3, r, false);
  v->Pop(3);
  // The exception unwinds every level of QSort at once and is caught in array_sort.
  if (!ok) throw SQException();
  if (!sq_isnum(r)) v->Raise_Error("numeric value expected as return value of the compare function");
  ret = tointeger(r);
  return true;
}

// quicksort with the first element as pivot, as scripts have always seen (not stable)
void QSort(HSQUIRRELVM v, SQArray *arr, SQInteger l, SQInteger r, SQInteger func) {
  if (l >= r) return;
  // Both scans step before they look, so i starts on the pivot and j one past the end. With [2, 3,
  // 1], i stops at 3 and j at 1, and they swap to give [2, 1, 3]. The next pass leaves i at 2 and
  // j at 1, so they have crossed.
  SQInteger i = l, j = r + 1;
  // The pivot is held by value because the swaps move elements around in the array.
  SQObjectPtr pivot = arr->values[l];
  for (;;) {
    SQInteger ret;
    do {
      ++i;
      // Stops the upward scan when no element is greater than the pivot. i is then r + 1, which is
      // at or beyond j, so the outer loop ends after the downward scan.
      if (i > r) break;
      SortCompare(v, arr->values[i], pivot, func, ret);
    } while (ret <= 0);
    do {
      --j;
      // With a consistent ordering the downward scan stops at l at the latest, since the pivot is
      // not greater than itself. A script function that breaks this could run j below the array,
      // so that is raised as an error.
      if (j < 0) v->Raise_Error("Invalid qsort, probably compare function defect");
      SortCompare(v, arr->values[j], pivot, func, ret);
    } while (ret > 0);
    if (i >= j) break;
    std::swap(arr->values[i], arr->values[j]);
  }
  // j is now the last position holding a value not greater than the pivot, so swapping puts the
  // pivot in its final place. In the example [2, 1, 3] becomes [1, 2, 3], and both recursive calls
  // leave index j out.
  std::swap(arr->values[l], arr->values[j]);
  QSort(v, arr, l, j - 1, func);
  QSort(v, arr, j + 1, r, func);
}

SQInteger array_sort(HSQUIRRELVM v) {
  SQInteger func = -1;
  SQObjectPtr o = Arg(v, 1);
  // This is the absolute position of argument 2, because SortCompare reads v->stack directly and
  // not through Arg.
  if (sq_gettop(v) > 1) func = v->stackbase + 1;
  SQArray *a = _array(o);
  try {
    if (a->Size() > 1) QSort(v, a, 0, a->Size() - 1, func);
  } catch (SQException &) {
    return SQ_ERROR;
  }
  return 0;
}

SQInteger array_slice(HSQUIRRELVM v) {
  SQArray *a = ThisArray(v);
  SQInteger alen = a->Size();
  SQInteger sidx = tointeger(Arg(v, 2));
  SQInteger eidx = sq_gettop(v) > 2 ? tointeger(Arg(v, 3)) : alen;
  // Negative indexes count from the end. For three elements slice(-2) runs from 1 to 3 and gives
  // the last two, while slice(-5) starts at -2 and gives two nulls followed by all three.
  if (sidx < 0) sidx = alen + sidx;
  if (eidx < 0) eidx = alen + eidx;
  if (eidx < sidx) return Err(v, "wrong indexes");
  if (eidx > alen) return Err(v, "slice out of range");
  SQArray *na = SQArray::Create(v->ss, 0);
  SQObjectPtr nap(na);
  // a start further back than the array's length pads the front with nulls rather than failing
  for (SQInteger i = sidx; i < eidx; i++) na->values.push_back(i >= 0 ? a->values[i] : SQObjectPtr());
  return Ret(v, nap);
}

// ------------------------------------------------------------------------------------------- strings

SQString *ThisString(HSQUIRRELVM v) { return _string(Arg(v, 1)); }

SQInteger string_slice(HSQUIRRELVM v) {
  SQString *s = ThisString(v);
  SQInteger slen = s->len;
  SQInteger sidx = tointeger(Arg(v, 2));
  SQInteger eidx = sq_gettop(v) > 2 ? tointeger(Arg(v, 3)) : slen;
  if (sidx < 0) sidx = slen + sidx;
  if (eidx < 0) eidx = slen + eidx;
  if (eidx < sidx) return Err(v, "wrong indexes");
  // Unlike the array version, a start before the first character is refused, because there is
  // nothing to pad a string with. "hello".slice(-3) starts at 2 and gives "llo"; slice(-6) fails.
  if (eidx > slen || sidx < 0) return Err(v, "slice out of range");
  sq_pushstring(v, s->val + sidx, eidx - sidx);
  return 1;
}

SQInteger string_find(HSQUIRRELVM v) {
  SQString *s = ThisString(v);
  SQString *sub = _string(Arg(v, 2));
  SQInteger start = sq_gettop(v) > 2 ? tointeger(Arg(v, 3)) : 0;
  // A start outside the string means not found, so the script gets null rather than an error. A
  // start equal to the length is allowed and points at the terminator.
  if (start < 0 || start > s->len) return 0;
  const char *r = strstr(s->val + start, sub->val);
  if (!r) return 0;
  // The position counts from the beginning of the string, not from start: searching "abcabc" for
  // "a" from 1 gives 3.
  sq_pushinteger(v, (SQInteger)(r - s->val));
  return 1;
}

SQInteger string_case(HSQUIRRELVM v, bool lower) {
  SQString *s = ThisString(v);
  std::string r(s->val, s->len);
  // The cast to unsigned char is required because tolower and toupper are undefined for negative
  // values, which bytes above 127 would be where char is signed.
  for (auto &c : r) c = (char)(lower ? tolower((unsigned char)c) : toupper((unsigned char)c));
  sq_pushstring(v, r.data(), (SQInteger)r.size());
  return 1;
}
SQInteger string_tolower(HSQUIRRELVM v) { return string_case(v, true); }
SQInteger string_toupper(HSQUIRRELVM v) { return string_case(v, false); }

// ------------------------------------------------------------------------------------------- closures

SQInteger closure_call(HSQUIRRELVM v) {
  // The stack holds the function, its environment and its arguments, so all but the first slot are
  // parameters. f.call(env, 1) has three slots and passes two.
  return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQTrue)) ? 1 : SQ_ERROR;
}
// Differs from closure_call only in the last flag, which keeps the error handler from being
// invoked. The error itself still reaches the script as SQ_ERROR.
SQInteger closure_pcall(HSQUIRRELVM v) {
  return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQFalse)) ? 1 : SQ_ERROR;
}
SQInteger closure_acall_impl(HSQUIRRELVM v, bool raise) {
  SQArray *a = _array(Arg(v, 2));
  SQInteger n = a->Size();
  // The elements are copied before the array is popped, as that pop may drop the last reference to
  // it. Its first element serves as the environment: [env, 1, 2] makes a call with n = 3.
  std::vector<SQObjectPtr> args = a->values;
  sq_pop(v, 1);
  for (auto &x : args) v->Push(x);
  return SQ_SUCCEEDED(sq_call(v, n, SQTrue, raise ? SQTrue : SQFalse)) ? 1 : SQ_ERROR;
}
SQInteger closure_acall(HSQUIRRELVM v) { return closure_acall_impl(v, true); }
SQInteger closure_pacall(HSQUIRRELVM v) { return closure_acall_impl(v, false); }
SQInteger closure_bindenv(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_bindenv(v, 1)) ? 1 : SQ_ERROR; }

SQInteger closure_getinfos(HSQUIRRELVM v) {
  SQObjectPtr o = Arg(v, 1);
  SQTable *t = SQTable::Create(v->ss, 0);
  SQObjectPtr tp(t);
  auto set = [&](const char *k, const SQObjectPtr &val) { t->NewSlot(v->MakeString(k), val); };
  if (sqtype(o) == OT_CLOSURE) {
    SQFunctionProto *p = _closure(o)->Proto();
    // Variable arguments take one extra entry, filled with "..." at the end, so two named
    // parameters plus varargs give three.
    SQInteger nparams = (SQInteger)p->parameters.size() + (p->varparams ? 1 : 0);
    SQArray *params = SQArray::Create(v->ss, nparams);
    SQObjectPtr pp(params);
    for (size_t i = 0; i < p->parameters.size(); i++) params->values[i] = p->parameters[i];
    if (p->varparams) params->values[nparams - 1] = v->MakeString("...");
    set("native", SQObjectPtr(false));
    set("name", p->name);
    set("src", p->sourcename);
    set("parameters", pp);
    set("varargs", SQObjectPtr(p->varparams));
  } else {
    SQNativeClosure *nc = _nativeclosure(o);
    set("native", SQObjectPtr(true));
    set("name", nc->name);
    set("paramscheck", SQObjectPtr(nc->nparamscheck));
    SQObjectPtr tc;
    // Without a type mask the "typecheck" field is still present but null. Otherwise it lists one
    // integer mask per parameter.
    if (!nc->typecheck.empty()) {
      SQArray *a = SQArray::Create(v->ss, 0);
      tc = SQObjectPtr(a);
      for (SQInteger m : nc->typecheck) a->values.push_back(SQObjectPtr(m));
    }
    set("typecheck", tc);
  }
  return Ret(v, tp);
}

// ------------------------------------------------------------------------------------------- generators/threads

SQInteger generator_getstatus(HSQUIRRELVM v) {
  switch (_generator(Arg(v, 1))->state) {
    case SQGenerator::eSuspended: sq_pushstring(v, "suspended", -1); break;
    case SQGenerator::eRunning: sq_pushstring(v, "running", -1); break;
    default: sq_pushstring(v, "dead", -1); break;
  }
  return 1;
}

SQInteger thread_call(HSQUIRRELVM v) {
  SQObjectPtr o = Arg(v, 1);
  HSQUIRRELVM t = _thread(o);
  // Only an idle thread can start a call; a suspended one has to be resumed through thread_wakeup.
  if (t->vmstate != SQ_VMSTATE_IDLE) {
    v->lasterror.Null();  // calling a busy thread throws null, as scripts have always seen
    return SQ_ERROR;
  }
  // The count includes the thread object in slot 1, whose place is taken by the root table pushed
  // as environment. t.call(5, 6) has three slots here and pushes three values on the thread, so
  // the number fits both stacks.
  SQInteger nparams = sq_gettop(v);
  t->Push(t->roottable);
  for (SQInteger i = 2; i <= nparams; i++) sq_move(t, v, i);
  if (SQ_SUCCEEDED(sq_call(t, nparams, SQTrue, SQFalse))) {
    // The top of the thread's stack is the result whether it finished or suspended. It is copied
    // to the caller before being removed from the thread.
    sq_move(v, t, -1);
    sq_pop(t, 1);
    // A finished thread is cut back to slot 1, the function, so it can be called again. A
    // suspended one keeps its stack because its frames are needed to resume.
    if (t->vmstate != SQ_VMSTATE_SUSPENDED) sq_settop(t, 1);
    return 1;
  }
  // Each VM has its own last error, so it must be copied over or the caller would report its own
  // stale one.
  v->lasterror = t->lasterror;
  sq_settop(t, 1);
  return SQ_ERROR;
}

SQInteger thread_wakeup(HSQUIRRELVM v) {
  SQObjectPtr o = Arg(v, 1);
  HSQUIRRELVM t = _thread(o);
  if (t->vmstate == SQ_VMSTATE_IDLE) return Err(v, "cannot wakeup a idle thread");
  if (t->vmstate == SQ_VMSTATE_RUNNING) return Err(v, "cannot wakeup a running thread");
  bool wakeupret = sq_gettop(v) > 1;
  // The optional argument is moved to the thread first, where sq_wakeupvm takes it as the result
  // of the suspend call that stopped the thread.
  if (wakeupret) sq_move(t, v, 2);
  if (SQ_SUCCEEDED(sq_wakeupvm(t, wakeupret, SQTrue, SQFalse))) {
    sq_move(v, t, -1);
    sq_pop(t, 1);
    // Idle after waking means the function ran to its end, so the stack is trimmed for another
    // call. If it suspended again, its frames are left in place.
    if (t->vmstate == SQ_VMSTATE_IDLE) sq_settop(t, 1);
    return 1;
  }
  v->lasterror = t->lasterror;
  sq_settop(t, 1);
  return SQ_ERROR;
}

SQInteger thread_getstatus(HSQUIRRELVM v) {
  switch (_thread(Arg(v, 1))->vmstate) {
    case SQ_VMSTATE_IDLE: sq_pushstring(v, "idle", -1); break;
    case SQ_VMSTATE_RUNNING: sq_pushstring(v, "running", -1); break;
    default: sq_pushstring(v, "suspended", -1); break;
  }
  return 1;
}

// ------------------------------------------------------------------------------------------- classes

SQInteger class_getattributes(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getattributes(v, -2)) ? 1 : SQ_ERROR; }
SQInteger class_setattributes(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_setattributes(v, -3)) ? 1 : SQ_ERROR; }
// sq_createinstance makes the object without running the constructor, unlike calling the class
// from a script.
SQInteger class_instance(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_createinstance(v, -1)) ? 1 : SQ_ERROR; }
SQInteger instance_getclass(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getclass(v, 1)) ? 1 : SQ_ERROR; }
SQInteger weakref_ref(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getweakrefval(v, 1)) ? 1 : SQ_ERROR; }

// ------------------------------------------------------------------------------------------- registration

void RegFuncs(SQVM *v, SQTable *t, const SQRegFunction *f) {
  // The list ends at an entry with a null name, so each table below needs that last row.
  for (; f->name; f++) {
    SQNativeClosure *nc = new SQNativeClosure(v->ss, f->f);
    // Owns the new closure from the start, before the strings and the table slot are created.
    SQObjectPtr ncp(nc);
    nc->nparamscheck = f->nparamscheck;
    nc->name = v->MakeString(f->name);
    if (f->typemask) ParseTypeMask(f->typemask, nc->typecheck);
    // This entry takes its parameter count from the type mask, so the mask has to be parsed first.
    // A mask of three types then requires exactly three parameters.
    if (f->nparamscheck == SQ_MATCHTYPEMASKSTRING) nc->nparamscheck = (SQInteger)nc->typecheck.size();
    t->NewSlot(v->MakeString(f->name), ncp);
  }
}

SQObjectPtr MakeDelegate(SQVM *v, const SQRegFunction *f) {
  SQTable *t = SQTable::Create(v->ss, 0);
  SQObjectPtr tp(t);
  RegFuncs(v, t, f);
  return tp;
}

// Counts include the environment object: a positive number is exact, a negative one a minimum, and
// 0 disables the check. For compilestring, -2 means at least the environment and the source. A
// null mask skips type checks; otherwise each position names a type, with "." accepting anything.
const SQRegFunction base_funcs[] = {{"seterrorhandler", base_seterrorhandler, 2, nullptr},
                                    {"setdebughook", base_setdebughook, 2, nullptr},
                                    {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
                                    {"getstackinfos", base_getstackinfos, 2, ".n"},
                                    {"getroottable", base_getroottable, 1, nullptr},
                                    {"setroottable", base_setroottable, 2, nullptr},
                                    {"getconsttable", base_getconsttable, 1, nullptr},
                                    {"setconsttable", base_setconsttable, 2, nullptr},
                                    {"assert", base_assert, 2, nullptr},
                                    {"print", base_print, 2, nullptr},
                                    {"compilestring", base_compilestring, -2, ".ss"},
                                    {"newthread", base_newthread, 2, ".c"},
                                    {"suspend", base_suspend, -1, nullptr},
                                    {"array", base_array, -2, ".n"},
                                    {"type", base_type, 2, nullptr},
                                    {"dummy", base_dummy, 0, nullptr},
                                    {"collectgarbage", base_collectgarbage, 1, nullptr},
                                    {nullptr, nullptr, 0, nullptr}};

const SQRegFunction table_funcs[] = {{"len", default_delegate_len, 1, "t"},
                                     {"rawget", table_rawget, 2, "t"},
                                     {"rawset", table_rawset, 3, "t"},
                                     {"rawdelete", table_rawdelete, 2, "t"},
                                     {"rawin", container_rawin, 2, "t"},
                                     {"weakref", obj_delegate_weakref, 1, nullptr},
                                     {"tostring", default_delegate_tostring, 1, "."},
                                     {"clear", obj_clear, 1, "."},
                                     {nullptr, nullptr, 0, nullptr}};

// push and append are two names for one function. These counts also protect the code above:
// functions using negative stack indexes, such as array_append, need the exact count of 2 to find
// the array at -2.
const SQRegFunction array_funcs[] = {{"len", default_delegate_len, 1, "a"},
                                     {"append", array_append, 2, "a"},
                                     {"extend", array_extend, 2, "aa"},
                                     {"push", array_append, 2, "a"},
                                     {"pop", array_pop, 1, "a"},
                                     {"top", array_top, 1, "a"},
                                     {"insert", array_insert, 3, "an"},
                                     {"remove", array_remove, 2, "an"},
                                     {"resize", array_resize, -2, "an"},
                                     {"reverse", array_reverse, 1, "a"},
                                     {"sort", array_sort, -1, "ac"},
                                     {"slice", array_slice, -1, "ann"},
                                     {"weakref", obj_delegate_weakref, 1, nullptr},
                                     {"tostring", default_delegate_tostring, 1, "."},
                                     {"clear", obj_clear, 1, "."},
                                     {nullptr, nullptr, 0, nullptr}};

const SQRegFunction string_funcs[] = {
    {"len", default_delegate_len, 1, "s"},         {"tointeger", default_delegate_tointeger, 1, "s"},
    {"tofloat", default_delegate_tofloat, 1, "s"}, {"tostring", default_delegate_tostring, 1, "."},
    {"slice", string_slice, -1, " s n  n"},        {"find", string_find, -2, "s s n "},
    {"tolower", string_tolower, 1, "s"},           {"toupper", string_toupper, 1, "s"},
    {"weakref", obj_delegate_weakref, 1, nullptr}, {nullptr, nullptr, 0, nullptr}};

// The "n|b" masks let booleans use these methods as well, which is why both conversion functions
// have an OT_BOOL case.
const SQRegFunction number_funcs[] = {
    {"tointeger", default_delegate_tointeger, 1, "n|b"}, {"tofloat", default_delegate_tofloat, 1, "n|b"},
    {"tostring", default_delegate_tostring, 1, "."},     {"tochar", number_delegate_tochar, 1, "n|b"},
    {"weakref", obj_delegate_weakref, 1, nullptr},       {nullptr, nullptr, 0, nullptr}};

// The mask "c x|y|t" for bindenv takes a function and then an instance, class or table as the new
// environment. The bar separates alternatives and spaces are just for reading.
const SQRegFunction closure_funcs[] = {{"call", closure_call, -2, "c"},
                                       {"pcall", closure_pcall, -2, "c"},
                                       {"acall", closure_acall, 2, "ca"},
                                       {"pacall", closure_pacall, 2, "ca"},
                                       {"weakref", obj_delegate_weakref, 1, nullptr},
                                       {"tostring", default_delegate_tostring, 1, "."},
                                       {"bindenv", closure_bindenv, 2, "c x|y|t"},
                                       {"getinfos", closure_getinfos, 1, "c"},
                                       {nullptr, nullptr, 0, nullptr}};

const SQRegFunction generator_funcs[] = {{"getstatus", generator_getstatus, 1, "g"},
                                         {"weakref", obj_delegate_weakref, 1, nullptr},
                                         {"tostring", default_delegate_tostring, 1, "."},
                                         {nullptr, nullptr, 0, nullptr}};

const SQRegFunction thread_funcs[] = {{"call", thread_call, -1, "v"},
                                      {"wakeup", thread_wakeup, -1, "v"},
                                      {"getstatus", thread_getstatus, 1, "v"},
                                      {"weakref", obj_delegate_weakref, 1, nullptr},
                                      {"tostring", default_delegate_tostring, 1, "."},
                                      {nullptr, nullptr, 0, nullptr}};

const SQRegFunction class_funcs[] = {{"getattributes", class_getattributes, 2, "y."},
                                     {"setattributes", class_setattributes, 3, "y.."},
                                     {"rawin", container_rawin, 2, "y"},
                                     {"weakref", obj_delegate_weakref, 1, nullptr},
                                     {"tostring", default_delegate_tostring, 1, "."},
                                     {"instance", class_instance, 1, "y"},
                                     {nullptr, nullptr, 0, nullptr}};

const SQRegFunction instance_funcs[] = {{"getclass", instance_getclass, 1, "x"},
                                        {"rawin", container_rawin, 2, "x"},
                                        {"weakref", obj_delegate_weakref, 1, nullptr},
                                        {"tostring", default_delegate_tostring, 1, "."},
                                        {nullptr, nullptr, 0, nullptr}};

const SQRegFunction weakref_funcs[] = {{"ref", weakref_ref, 1, "r"},
                                       {"weakref", obj_delegate_weakref, 1, nullptr},
                                       {"tostring", default_delegate_tostring, 1, "."},
                                       {nullptr, nullptr, 0, nullptr}};

}  // namespace

// The tables are stored in the shared state, so VMs that share it use the same default methods.
// Each type gets its own table, even where entries such as weakref repeat.
void InitDefaultDelegates(SQSharedState *ss, SQVM *v) {
  ss->table_delegate = MakeDelegate(v, table_funcs);
  ss->array_delegate = MakeDelegate(v, array_funcs);
  ss->string_delegate = MakeDelegate(v, string_funcs);
  ss->number_delegate = MakeDelegate(v, number_funcs);
  ss->closure_delegate = MakeDelegate(v, closure_funcs);
  ss->generator_delegate = MakeDelegate(v, generator_funcs);
  ss->thread_delegate = MakeDelegate(v, thread_funcs);
  ss->class_delegate = MakeDelegate(v, class_funcs);
  ss->instance_delegate = MakeDelegate(v, instance_funcs);
  ss->weakref_delegate = MakeDelegate(v, weakref_funcs);
}

// Needs a VM whose root table already exists, since it is used as a table without a check. Besides
// the functions it publishes the version string and the byte sizes of characters and integers,
// which the compile-time checks fix at 1 and 4.
void RegisterBaseLib(SQVM *v) {
  SQTable *root = _table(v->roottable);
  RegFuncs(v, root, base_funcs);
  root->NewSlot(v->MakeString("_version_"), v->MakeString(SQUIRREL_VERSION));
  root->NewSlot(v->MakeString("_charsize_"), SQObjectPtr((SQInteger)sizeof(SQChar)));
  root->NewSlot(v->MakeString("_intsize_"), SQObjectPtr((SQInteger)sizeof(SQInteger)));
}
