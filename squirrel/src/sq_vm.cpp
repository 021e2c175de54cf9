// The interpreter loop and the object protocol (get, set, new slot, compare, arithmetic, iteration).
#include "sq_vm.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cinttypes>
#include <new>
#include <stdexcept>

#include "sq_opcodes.h"

// Executes script bytecode on a growable register stack and supplies what the instructions need:
// slot access, comparison, arithmetic, calls, cloning and iteration. Call hands script closures to
// Execute, which pushes a frame with StartCall and runs further script-to-script calls in the same
// loop, while natives, metamethods and resumed generators nest. Callers place the arguments on the
// stack first and pass the index where they begin. An error is stored in lasterror and thrown as
// SQException; Execute then unwinds to the nearest trap or returns false. Frames, traps and
// variadic arguments live on parallel stacks that LeaveFrame shrinks together.
SQVM::SQVM(SQSharedState *s) : SQCollectable(s) {}

SQVM::~SQVM() { ClearRefs(); }

// Visits the whole stack vector, not just the part below top, then the saved variadic arguments,
// each frame's closure and the single-value members. The ud pointer is passed on to f untouched. A
// new object-holding member of the VM has to be considered both here and in ClearRefs.
void SQVM::Traverse(void (*f)(SQObject &, void *), void *ud) {
  for (auto &o : stack) f(o, ud);
  for (auto &o : vargsstack) f(o, ud);
  for (auto &ci : callstack) f(ci.closure, ud);
  f(roottable, ud);
  f(lasterror, ud);
  f(errorhandler, ud);
  f(debughook, ud);
}

// The stack vector keeps its length and only loses its values, while frames, variadic arguments
// and traps are emptied. That is why top and stackbase have to go back to 0 in the same step: no
// frame is left for them to describe.
void SQVM::ClearRefs() {
  callstack.clear();
  for (auto &o : stack) o.Null();
  vargsstack.clear();
  traps.clear();
  roottable.Null();
  lasterror.Null();
  errorhandler.Null();
  debughook.Null();
  top = stackbase = 0;
}

// Doubles from the current size until the request fits: with 64 slots and 200 needed it goes 128,
// then 256. It never shrinks, since it starts from the present size. The resize can move the
// storage, so a pointer or reference into the stack taken before a call that may grow it must not
// be used afterwards.
void SQVM::GrowStack(SQInteger needed) {
  size_t n = stack.size() ? stack.size() : 64;
  while (n < (size_t)needed) n *= 2;
  stack.resize(n);
}

// ---------------------------------------------------------------------------------------------- errors

void SQVM::Raise_Error(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // A longer message is cut to 1023 characters plus the terminator, so text taken from script
  // strings cannot overrun the buffer.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // The exception object carries nothing, so the message must be in lasterror before the throw;
  // recover in Execute picks it up there. Code after a call to this function relies on its not
  // returning.
  lasterror = MakeString(buf);
  throw SQException();
}

// Lets a value of any type be the error, which is how a script throw keeps its operand intact
// until recover stores it in the register of the catching trap.
void SQVM::Raise_ErrorObj(const SQObject &o) {
  lasterror = o;
  throw SQException();
}

// Shows the value of strings, integers and floats and just the type name of the rest. It calls no
// metamethod, so composing an error message runs no script code.
std::string SQVM::PrintObjVal(const SQObject &o) {
  char buf[64];
  switch (sqtype(o)) {
    case OT_STRING: return std::string(_string(o)->val, _string(o)->len);
    case OT_INTEGER: snprintf(buf, sizeof buf, "%d", _integer(o)); return buf;
    case OT_FLOAT: return FloatToString(_float(o), 14);
    default: return TypeName(o);
  }
}

void SQVM::Raise_IdxError(const SQObject &key) {
  Raise_Error("the index '%s' does not exist", PrintObjVal(key).c_str());
}

void SQVM::Raise_CompareError(const SQObject &a, const SQObject &b) {
  Raise_Error("comparsion between '%s' and '%s'", PrintObjVal(a).c_str(), PrintObjVal(b).c_str());
}

// Tests the mask against each entry of kTypes and joins the hits with a bar, so the order follows
// the table and not the mask. A mask with the OT_INTEGER and OT_FLOAT bits gives those two type
// names with one bar between them; a mask that matches no entry gives an empty string.
static std::string MaskNames(SQInteger typemask) {
  static const SQObjectType kTypes[] = {OT_NULL,      OT_INTEGER,     OT_FLOAT,    OT_BOOL,      OT_STRING,
                                        OT_TABLE,     OT_ARRAY,       OT_USERDATA, OT_CLOSURE,   OT_NATIVECLOSURE,
                                        OT_GENERATOR, OT_USERPOINTER, OT_THREAD,   OT_FUNCPROTO, OT_CLASS,
                                        OT_INSTANCE,  OT_WEAKREF};
  std::string s;
  for (auto t : kTypes)
    if (typemask & _RAW_TYPE(t)) {
      if (!s.empty()) s += "|";
      s += TypeName(t);
    }
  return s;
}

// The number is printed as passed. CallNative counts from the base register, so parameter 0 in the
// message is `this` and parameter 1 is the first written argument.
void SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger t) {
  Raise_Error("parameter %d has an invalid type '%s' ; expected: '%s'", nparam, TypeName((SQObjectType)t),
              MaskNames(typemask).c_str());
}

// ---------------------------------------------------------------------------------------------- values

bool SQVM::IsEqual(const SQObjectPtr &a, const SQObjectPtr &b) {
  if (sqtype(a) == sqtype(b)) {
    // Floats are equal when their bits are. A NaN therefore equals a NaN with the same bits, while
    // 0.0 and -0.0 differ, the reverse of what C++ == gives in both cases.
    if (sqtype(a) == OT_FLOAT) return memcmp(&_float(a), &_float(b), 4) == 0;
    // Objects are equal only when they are the same object, and strings are compared by pointer
    // too, which depends on equal strings sharing one SQString. For integers and booleans it
    // depends on the unused part of the value word being zero, as SetInt and SetBool leave it.
    return _rawval(a) == _rawval(b);
  }
  // An integer and a float meet as floats, so 1 equals 1.0. Large integers are rounded first:
  // 16777217 becomes 16777216.0 and then equals that float.
  if (sq_isnum(a) && sq_isnum(b)) return tofloat(a) == tofloat(b);
  return false;
}

// Puts a negative, zero or positive number in res and returns true; operands without an order
// raise an error instead of returning false. Operands of one type are tried first, then mixed
// numbers, then null against something else. Read res by its sign, because a metamethod's integer
// is passed through unchanged.
bool SQVM::ObjCmp(const SQObjectPtr &a, const SQObjectPtr &b, SQInteger &res) {
  SQObjectType ta = sqtype(a), tb = sqtype(b);
  if (ta == tb) {
    if (_rawval(a) == _rawval(b) && ta != OT_FLOAT) {
      res = 0;
      return true;
    }
    switch (ta) {
      case OT_STRING: {
        int r = strcmp(_string(a)->val, _string(b)->val);
        res = r < 0 ? -1 : (r > 0 ? 1 : 0);
        return true;
      }
      case OT_INTEGER: {
        SQInteger d = (SQInteger)((SQUnsignedInteger)_integer(a) - (SQUnsignedInteger)_integer(b));
        res = d < 0 ? -1 : (d > 0 ? 1 : 0);
        return true;
      }
      case OT_FLOAT:
        // The equality test is the one IsEqual uses. When the bits differ and either side is NaN,
        // the less-than test is false and the result is 1.
        if (memcmp(&_float(a), &_float(b), 4) == 0)
          res = 0;
        else
          res = _float(a) < _float(b) ? -1 : 1;
        return true;
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE: {
        SQObjectPtr mm;
        if (GetMetaMethod(a, MT_CMP, mm)) {
          Push(a);
          Push(b);
          SQObjectPtr r;
          // A metamethod that fails is treated as absent, and the two objects are then ordered by
          // their raw value words below.
          if (CallMetaMethod(mm, 2, r)) {
            // A metamethod that ran but gave something other than an integer is an error, since
            // its answer cannot be turned into an order.
            if (sqtype(r) != OT_INTEGER) Raise_CompareError(a, b);
            res = _integer(r);
            return true;
          }
        }
      }
        [[fallthrough]];
      // For booleans this puts false before true. For objects it compares addresses: consistent
      // while both exist, but with no meaning to the script and free to differ from run to run.
      default: res = _rawval(a) < _rawval(b) ? -1 : 1; return true;
    }
  }
  if (sq_isnum(a) && sq_isnum(b)) {
    SQFloat fa = tofloat(a), fb = tofloat(b);
    // A NaN on either side fails both tests and gives 1.
    res = fa < fb ? -1 : (fa == fb ? 0 : 1);
    return true;
  }
  // Null sorts below every other type, so comparing it with a value of another type gives an
  // answer where most other type mixes raise an error.
  if (ta == OT_NULL) {
    res = -1;
    return true;
  }
  if (tb == OT_NULL) {
    res = 1;
    return true;
  }
  Raise_CompareError(a, b);
}

// Writes i in decimal (as "%d" would) so that it ends at end; returns where it starts.
// By hand because number-to-text is the hot half of building keys like "k" + i.
static char *IntegerText(SQInteger i, char *end) {
  SQUnsignedInteger u = (SQUnsignedInteger)i;
  // Negating in unsigned arithmetic also works for the smallest integer: -2147483648 becomes
  // 2147483648, which a signed negation could not hold.
  if (i < 0) u = 0u - u;
  char *p = end;
  // Digits come out last first, so 305 is stored as 5, 0, 3 moving backwards. The do-while runs
  // once even for 0, which gives "0". The longest result is 11 characters, and no terminator is
  // written, so callers must use the length.
  do *--p = (char)('0' + u % 10);
  while (u /= 10);
  if (i < 0) *--p = '-';
  return p;
}

void SQVM::ToString(const SQObjectPtr &o, SQObjectPtr &res) {
  char buf[64];
  switch (sqtype(o)) {
    case OT_STRING: res = o; return;
    case OT_FLOAT: res = MakeString(FloatToString(_float(o)).c_str()); return;
    case OT_INTEGER: {
      // The text is built against the end of the buffer, so the distance from p to end is its
      // length.
      char *end = buf + sizeof buf, *p = IntegerText(_integer(o), end);
      res = MakeString(p, (SQInteger)(end - p));
      return;
    }
    case OT_BOOL: res = MakeString(_integer(o) ? "true" : "false"); return;
    case OT_NULL: res = MakeString("null"); return;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
      SQObjectPtr mm;
      if (GetMetaMethod(o, MT_TOSTRING, mm)) {
        Push(o);
        SQObjectPtr r;
        // A metamethod that fails or returns something other than a string is ignored, and the
        // object gets the generic type-and-address text below.
        if (CallMetaMethod(mm, 1, r) && sqtype(r) == OT_STRING) {
          res = r;
          return;
        }
      }
    }
      [[fallthrough]];
    default:
      // The address is padded to at least eight hexadecimal digits and runs longer where pointers
      // need more. It identifies the object only while the object lives.
      snprintf(buf, sizeof buf, "(%s : 0x%08" PRIxPTR ")", TypeName(o), (uintptr_t)_refcounted(o));
      res = MakeString(buf);
  }
}

void SQVM::StringCat(const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &dest) {
  // string + integer (either order) goes straight to the result, without interning the number's text
  if ((sqtype(a) == OT_STRING && sqtype(b) == OT_INTEGER) || (sqtype(a) == OT_INTEGER && sqtype(b) == OT_STRING)) {
    char buf[16], *end = buf + sizeof buf;
    const SQObjectPtr &str = sqtype(a) == OT_STRING ? a : b;
    char *num = IntegerText(_integer(sqtype(a) == OT_INTEGER ? a : b), end);
    SQInteger nlen = (SQInteger)(end - num);
    // The order of the operands is kept: "k" and 12 give "k12", 12 and "k" give "12k". The joined
    // string is built before dest is assigned, so dest may be the register of an operand;
    // join_strings in Execute relies on this for +=.
    dest = SQObjectPtr(sqtype(a) == OT_STRING ? SQString::Concat(ss, _string(str)->val, _string(str)->len, num, nlen)
                                              : SQString::Concat(ss, num, nlen, _string(str)->val, _string(str)->len));
    return;
  }
  // ToString may run a metamethod, which can grow the stack and move it. Callers that reach this
  // part must pass copies of the operands and not references to registers.
  SQObjectPtr sa, sb;
  ToString(a, sa);
  ToString(b, sb);
  dest = SQObjectPtr(SQString::Concat(ss, _string(sa)->val, _string(sa)->len, _string(sb)->val, _string(sb)->len));
}

// The metamethod's outcome is returned as it is: a failure gives false with lasterror set, and a
// result of any type is accepted. This is stricter than ToString, which falls back to a default
// when its metamethod fails.
bool SQVM::TypeOf(const SQObjectPtr &o, SQObjectPtr &dest) {
  if (sqtype(o) == OT_TABLE || sqtype(o) == OT_USERDATA || sqtype(o) == OT_INSTANCE) {
    SQObjectPtr mm;
    if (GetMetaMethod(o, MT_TYPEOF, mm)) {
      Push(o);
      return CallMetaMethod(mm, 1, dest);
    }
  }
  dest = MakeString(TypeName(o));
  return true;
}

// The operator code is the character itself, so a one-character string is enough. The buffer is
// static and the next call overwrites it, so the text must be used at once.
static const char *ArithName(SQInteger op) {
  static char buf[2];
  buf[0] = (char)op;
  buf[1] = 0;
  return buf;
}

// The order of the cases decides the meaning: two integers stay integer, any other pair of numbers
// becomes float, + with a string on either side concatenates, and only then is a metamethod tried.
// It is looked up on the left operand alone, so an integer plus an instance raises the type error.
void SQVM::ArithOp(SQInteger op, SQObjectPtr &dest, const SQObjectPtr &a, const SQObjectPtr &b) {
  if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER) {
    // Unsigned arithmetic makes overflow wrap instead of being undefined: 2147483647 + 1 gives
    // -2147483648.
    SQUnsignedInteger x = (SQUnsignedInteger)_integer(a), y = (SQUnsignedInteger)_integer(b);
    SQInteger r;
    switch (op) {
      case '+': r = (SQInteger)(x + y); break;
      case '-': r = (SQInteger)(x - y); break;
      case '*': r = (SQInteger)(x * y); break;
      case '/':
      case '%':
        // a zero divisor or INT_MIN / -1 would trap the CPU; both are script errors
        if (y == 0 || (_integer(a) == INT_MIN && _integer(b) == -1)) Raise_Error("division by zero");
        // Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2
        // is -3 and -7 % 2 is -1.
        r = op == '/' ? _integer(a) / _integer(b) : _integer(a) % _integer(b);
        break;
      default: r = 0;
    }
    dest = SQObjectPtr(r);
    return;
  }
  if (sq_isnum(a) && sq_isnum(b)) {
    // One float operand makes the whole operation float, so 5 / 2.0 is 2.5. A zero divisor raises
    // no error here: division gives an infinity or NaN, and fmodf gives NaN.
    SQFloat x = tofloat(a), y = tofloat(b), r = 0;
    switch (op) {
      case '+': r = x + y; break;
      case '-': r = x - y; break;
      case '*': r = x * y; break;
      case '/': r = x / y; break;
      case '%': r = fmodf(x, y); break;
    }
    dest = SQObjectPtr(r);
    return;
  }
  // This comes before the metamethod lookup, so adding an instance to a string converts the
  // instance with ToString and does not call its MT_ADD.
  if (op == '+' && (sqtype(a) == OT_STRING || sqtype(b) == OT_STRING)) {
    StringCat(a, b, dest);
    return;
  }
  if (sqtype(a) == OT_TABLE || sqtype(a) == OT_USERDATA || sqtype(a) == OT_INSTANCE) {
    SQMetaMethod mmt;
    switch (op) {
      case '+': mmt = MT_ADD; break;
      case '-': mmt = MT_SUB; break;
      case '*': mmt = MT_MUL; break;
      case '/': mmt = MT_DIV; break;
      default: mmt = MT_MODULO; break;
    }
    SQObjectPtr mm;
    if (GetMetaMethod(a, mmt, mm)) {
      Push(a);
      Push(b);
      // A failing metamethod drops through to the type error below, which replaces the error that
      // the metamethod left in lasterror.
      if (CallMetaMethod(mm, 2, dest)) return;
    }
  }
  Raise_Error("arith op %s on between '%s' and '%s'", ArithName(op), TypeName(a), TypeName(b));
}

void SQVM::BitwiseOp(SQInteger op, SQObjectPtr &dest, const SQObjectPtr &a, const SQObjectPtr &b) {
  // Floats are refused rather than converted, and no metamethod is looked up.
  if (sqtype(a) != OT_INTEGER || sqtype(b) != OT_INTEGER)
    Raise_Error("bitwise op between '%s' and '%s'", TypeName(a), TypeName(b));
  SQInteger x = _integer(a), y = _integer(b), r;
  switch (op) {
    case BW_AND: r = x & y; break;
    case BW_OR: r = x | y; break;
    case BW_XOR: r = x ^ y; break;
    // The shift count is reduced to 0..31, because shifting a 32-bit value by 32 or more is
    // undefined: 1 shifted left by 33 gives 2.
    case BW_SHIFTL: r = (SQInteger)((SQUnsignedInteger)x << (y & 31)); break;
    case BW_SHIFTR: r = x >> (y & 31); break;
    // Differs from BW_SHIFTR for negative values: -8 shifted right by 1 is -4 with the sign kept,
    // but 2147483644 here, where zeros come in from the top.
    case BW_USHIFTR: r = (SQInteger)((SQUnsignedInteger)x >> (y & 31)); break;
    default: Raise_Error("internal vm error bitwise op failed");
  }
  dest = SQObjectPtr(r);
}

// ---------------------------------------------------------------------------------------------- slots

bool SQVM::GetMetaMethod(const SQObjectPtr &o, SQMetaMethod mm, SQObjectPtr &closure) {
  // Tables and userdata are searched through their delegate by the metamethod's name, and
  // instances ask their class. A slot of that name in the table itself has no effect, and a table
  // without a delegate has no metamethods.
  switch (sqtype(o)) {
    case OT_TABLE:
      if (_table(o)->delegate) return _table(o)->delegate->Get(ss->metamethodnames[mm], closure);
      return false;
    case OT_USERDATA:
      if (_userdata(o)->delegate) return _userdata(o)->delegate->Get(ss->metamethodnames[mm], closure);
      return false;
    case OT_INSTANCE: return _instance(o)->GetMetaMethod(mm, closure);
    default: return false;
  }
}

// The caller has pushed exactly nargs values, the object that becomes `this` first; they are
// popped here whether the call succeeds or not. On false, lasterror holds the reason, and each
// caller decides whether to raise it or try something else.
bool SQVM::CallMetaMethod(const SQObjectPtr &mm, SQInteger nargs, SQObjectPtr &outres) {
  SQInteger base = top - nargs;
  // A nonzero count tells Execute that a metamethod is in progress, and it then refuses to suspend
  // the VM.
  nmetamethodscall++;
  bool ok = Call(mm, nargs, base, outres, false);
  nmetamethodscall--;
  Pop(nargs);
  return ok;
}

// Finds the built-in methods that all values of a type share. Null, userdata and the other types
// not listed have none and simply report a miss.
bool SQVM::DefaultDelegateGet(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest) {
  SQObjectPtr *del;
  switch (sqtype(self)) {
    case OT_TABLE: del = &ss->table_delegate; break;
    case OT_ARRAY: del = &ss->array_delegate; break;
    case OT_STRING: del = &ss->string_delegate; break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: del = &ss->number_delegate; break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: del = &ss->closure_delegate; break;
    case OT_GENERATOR: del = &ss->generator_delegate; break;
    case OT_THREAD: del = &ss->thread_delegate; break;
    case OT_CLASS: del = &ss->class_delegate; break;
    case OT_INSTANCE: del = &ss->instance_delegate; break;
    case OT_WEAKREF: del = &ss->weakref_delegate; break;
    default: return false;
  }
  return _table(*del)->Get(key, dest);
}

bool SQVM::GetInDelegates(SQTable *del, const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest) {
  // The wrapper holds a reference to the delegate while script code may run during the lookup.
  SQObjectPtr d(del);
  // Not raw, so the delegate's own delegates and built-ins are searched too; the root table is
  // left out because only the original object may fall back to it. This delegate's MT_GET is asked
  // last, and it receives the original self.
  if (Get(d, key, dest, false, false)) return true;
  SQObjectPtr mm;
  if (del->Get(ss->metamethodnames[MT_GET], mm)) {
    Push(self);
    Push(key);
    if (CallMetaMethod(mm, 2, dest)) return true;
  }
  return false;
}

// Looks in the object's own slots, then, unless raw is set, in delegates, metamethods and built-in
// methods, and last in the root table if fetchroot allows it. False means the key was not found;
// the callers turn that into an index error where one is wanted.
bool SQVM::Get(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &dest, bool raw, bool fetchroot) {
  switch (sqtype(self)) {
    case OT_TABLE:
      if (_table(self)->Get(key, dest)) goto found;
      break;
    case OT_ARRAY:
      if (sq_isnum(key) && _array(self)->Get(tointeger(key), dest)) goto found;
      break;
    case OT_INSTANCE:
      if (_instance(self)->Get(key, dest)) goto found;
      break;
    case OT_CLASS:
      if (_class(self)->Get(key, dest)) goto found;
      break;
    case OT_STRING:
      if (sq_isnum(key)) {
        SQInteger n = tointeger(key);
        if (n >= 0 && n < _string(self)->len) {
          // The byte is read as signed, so 0xE9 gives -23. FOREACH_OP yields string characters the
          // same way.
          dest = SQObjectPtr((SQInteger)(signed char)_string(self)->val[n]);
          return true;
        }
        // A number outside the string is a final miss: neither the string methods nor the root
        // table are tried.
        return false;
      }
      break;
    default: break;
  }
  if (!raw) {
    switch (sqtype(self)) {
      case OT_TABLE:
        // With a delegate set, the built-in table methods are not tried here. They are still
        // found, because the recursive Get on the last delegate in the chain has no further
        // delegate and takes the other branch.
        if (_table(self)->delegate) {
          if (GetInDelegates(_table(self)->delegate, self, key, dest)) return true;
        } else if (DefaultDelegateGet(self, key, dest)) {
          return true;
        }
        break;
      case OT_USERDATA:
        if (_userdata(self)->delegate && GetInDelegates(_userdata(self)->delegate, self, key, dest)) return true;
        break;
      case OT_INSTANCE: {
        SQObjectPtr mm;
        if (_instance(self)->GetMetaMethod(MT_GET, mm)) {
          Push(self);
          Push(key);
          if (CallMetaMethod(mm, 2, dest)) return true;
        }
        // a _get that refuses the key still leaves the instance's built-in methods reachable
        if (DefaultDelegateGet(self, key, dest)) return true;
        break;
      }
      case OT_CLASS: break;
      default:
        if (DefaultDelegateGet(self, key, dest)) return true;
    }
  }
  // The root table is consulted only when self is the value in register 0 of the running frame,
  // that is, `this`. A bare name in a function can therefore reach a global, while the same name
  // looked up on another object cannot. The type is compared as well, since values of different
  // types can have the same raw word.
  if (fetchroot && !callstack.empty() && _rawval(stack[stackbase]) == _rawval(self) &&
      sqtype(stack[stackbase]) == sqtype(self)) {
    if (sqtype(roottable) == OT_TABLE && _table(roottable)->Get(key, dest)) goto found;
  }
  return false;
found:
  // A slot that holds a weak reference hands out the object behind it, so scripts do not meet the
  // wrapper in ordinary reads.
  if (sqtype(dest) == OT_WEAKREF) dest = _weakref(dest)->obj;
  return true;
}

// Changes existing slots and never creates one; false means no place held the key. Own slots are
// tried first, then delegates, then MT_SET, and the root table last under the same `this` rule as
// in Get.
bool SQVM::Set(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool fetchroot) {
  switch (sqtype(self)) {
    case OT_TABLE: {
      if (_table(self)->Set(key, val)) return true;
      // A key found in a delegate is overwritten in the delegate itself, so every other table
      // using that delegate sees the new value.
      for (SQTable *d = _table(self)->delegate; d; d = d->delegate)
        if (d->Set(key, val)) return true;
      SQObjectPtr mm;
      if (GetMetaMethod(self, MT_SET, mm)) {
        Push(self);
        Push(key);
        Push(val);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 3, r)) return true;
      }
      break;
    }
    case OT_INSTANCE: {
      if (_instance(self)->Set(key, val)) return true;
      SQObjectPtr mm;
      if (GetMetaMethod(self, MT_SET, mm)) {
        Push(self);
        Push(key);
        Push(val);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 3, r)) return true;
      }
      break;
    }
    case OT_ARRAY:
      // Arrays end here either way: there is no metamethod or root fallback, and an index that is
      // not a number or is out of range becomes an index error in the caller.
      if (!sq_isnum(key)) return false;
      return _array(self)->Set(tointeger(key), val);
    case OT_USERDATA: {
      SQObjectPtr mm;
      if (GetMetaMethod(self, MT_SET, mm)) {
        Push(self);
        Push(key);
        Push(val);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 3, r)) return true;
      }
      break;
    }
    default: return false;
  }
  if (fetchroot && !callstack.empty() && _rawval(stack[stackbase]) == _rawval(self) &&
      sqtype(stack[stackbase]) == sqtype(self) && sqtype(roottable) == OT_TABLE) {
    return _table(roottable)->Set(key, val);
  }
  return false;
}

// Either the slot is stored, a metamethod takes the request, or an error is thrown; there is no
// result to check. A null key is refused before the type is looked at.
void SQVM::NewSlot(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, bool bstatic) {
  if (sqtype(key) == OT_NULL) Raise_Error("null cannot be used as index");
  switch (sqtype(self)) {
    case OT_TABLE: {
      SQTable *t = _table(self);
      // MT_NEWSLOT is asked only about keys the table lacks; an existing key is overwritten
      // without it. If the metamethod fails, the slot is created in the usual way.
      if (t->delegate && !t->GetPtr(key)) {
        SQObjectPtr mm;
        if (GetMetaMethod(self, MT_NEWSLOT, mm)) {
          Push(self);
          Push(key);
          Push(val);
          SQObjectPtr r;
          if (CallMetaMethod(mm, 3, r)) return;
        }
      }
      t->NewSlot(key, val);
      return;
    }
    case OT_INSTANCE: {
      SQObjectPtr mm;
      if (GetMetaMethod(self, MT_NEWSLOT, mm)) {
        Push(self);
        Push(key);
        Push(val);
        SQObjectPtr r;
        if (CallMetaMethod(mm, 3, r)) return;
        // Thrown bare so that the metamethod's own error stays in lasterror; Raise_Error would
        // replace it with the message below.
        throw SQException();
      }
      Raise_Error("class instances do not support the new slot operator");
    }
    case OT_CLASS:
      if (!_class(self)->NewSlot(ss, key, val, bstatic)) {
        // The class reports only that it refused, so locked is looked at afterwards to choose the
        // message.
        if (_class(self)->locked) Raise_Error("trying to modify a class that has already been instantiated");
        Raise_Error("the property '%s' already exists", PrintObjVal(key).c_str());
      }
      return;
    default: Raise_Error("indexing %s with %s", TypeName(self), TypeName(key));
  }
}

bool SQVM::DeleteSlot(const SQObjectPtr &self, const SQObjectPtr &key, SQObjectPtr &res) {
  switch (sqtype(self)) {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
      SQObjectPtr mm;
      // A metamethod takes over the whole deletion: its result becomes res, its failure is thrown
      // on, and the slot itself is not touched here.
      if (GetMetaMethod(self, MT_DELSLOT, mm)) {
        Push(self);
        Push(key);
        if (!CallMetaMethod(mm, 2, res)) throw SQException();
        return true;
      }
      if (sqtype(self) == OT_TABLE) {
        SQObjectPtr t;
        // The value is read before removal because it is the result of the delete expression. Only
        // the table's own slots count, as a missing key raises an index error.
        if (!_table(self)->Get(key, t)) Raise_IdxError(key);
        _table(self)->Remove(key);
        res = t;
        return true;
      }
      Raise_Error("cannot delete a slot from %s", TypeName(self));
    }
    default: Raise_Error("attempt to delete a slot from a %s", TypeName(self));
  }
}

bool SQVM::Clone(const SQObjectPtr &self, SQObjectPtr &target) {
  SQObjectPtr newobj;
  switch (sqtype(self)) {
    case OT_TABLE: newobj = SQObjectPtr(_table(self)->Clone()); break;
    case OT_INSTANCE: newobj = SQObjectPtr(_instance(self)->Clone(ss)); break;
    case OT_ARRAY: {
      SQArray *a = SQArray::Create(ss, 0);
      // The elements are copied one level deep, so nested tables and arrays are shared with the
      // original. Arrays return straight away because they have no metamethods.
      a->values = _array(self)->values;
      target = SQObjectPtr(a);
      return true;
    }
    default: return false;
  }
  SQObjectPtr mm;
  // The copy is complete before MT_CLONED runs, with the copy as `this` and the original as its
  // argument. The target is assigned afterwards.
  if (GetMetaMethod(newobj, MT_CLONED, mm)) {
    Push(newobj);
    Push(self);
    SQObjectPtr r;
    CallMetaMethod(mm, 2, r);  // a failing _cloned is ignored
  }
  target = newobj;
  return true;
}

// ---------------------------------------------------------------------------------------------- calls

bool SQVM::StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger base, bool) {
  // Expects the arguments at base to base + nargs - 1; they become the first registers of the new
  // frame without being copied. The target is an absolute stack index for the result, or -1 when
  // no register receives it. The stack and argument checks raise before a frame is pushed, so a
  // failed call leaves no frame behind.
  SQFunctionProto *p = closure->Proto();
  SQInteger paramssize = (SQInteger)p->parameters.size();
  SQInteger newtop = base + p->stacksize;
  SQInteger nvargs = 0;
  // Depth is limited twice, by stack slots and by the number of frames, so functions with very few
  // registers cannot recurse without end.
  if (!EnsureStack(newtop + 1) || callstack.size() > (size_t)SQ_MAX_STACK / 8) Raise_Error("stack overflow");
  if (paramssize != nargs) {
    SQInteger ndef = (SQInteger)closure->defaultparams.size();
    // Extra arguments move to vargsstack so that the registers after the parameters are free for
    // locals. With 2 parameters, counting `this`, and 5 arguments, the three values at base + 2 to
    // base + 4 are saved and nvargs is 3.
    if (p->varparams) {
      if (nargs < paramssize) Raise_Error("wrong number of parameters");
      nvargs = nargs - paramssize;
      for (SQInteger i = 0; i < nvargs; i++) {
        vargsstack.push_back(stack[base + paramssize + i]);
        stack[base + paramssize + i].Null();
      }
    } else if (nargs < paramssize && paramssize - nargs <= ndef) {
      // missing trailing arguments take their defaults; fewer than the defaults cover is an arity error
      for (SQInteger i = nargs; i < paramssize; i++) stack[base + i] = closure->defaultparams[i - (paramssize - ndef)];
    } else {
      Raise_Error("wrong number of parameters");
    }
  }
  // The frame is built in place and takes its reference to the closure first: the register the caller
  // holds it in may be among those cleared below.
  SQCallInfo &ci = callstack.emplace_back();
  // The frame's closure slot has just been constructed and holds nothing to release, so type,
  // pointer and count are written directly.
  ci.closure._type = OT_CLOSURE;
  ci.closure._unVal.pClosure = closure;
  closure->refs++;
  ci.stackbase = base;
  ci.prevtop = top;
  ci.target = target;
  ci.nvargs = nvargs;
  // Taken after the pushes above: if vargsstack now holds 5 values and 3 belong to this call, its
  // arguments start at index 2.
  ci.vargsbase = (SQInteger)vargsstack.size() - nvargs;
  // A closure bound to an environment ignores the `this` it was called with. The weak reference is
  // resolved at each call.
  if (sqtype(closure->env) == OT_WEAKREF) stack[base] = _weakref(closure->env)->obj;
  SQObjectPtr *regs = stack.data() + base;
  // only registers the caller may have left values in need clearing
  SQInteger clearto = std::min(p->stacksize, std::max(ci.prevtop, dirtytop) - base);
  // LeaveFrame nulls the slots it frees, so slots above both the caller's top and dirtytop are
  // already null. With base 10, a previous top of 18, dirtytop 25 and 20 registers, those from the
  // end of the parameters up to 14 are cleared and 15 to 19 are skipped.
  for (SQInteger i = paramssize; i < clearto; i++) regs[i].Null();
  stackbase = base;
  top = newtop;
  // Comes last because the hook pushes its own arguments above top and reads the frame just built.
  if (sqtype(debughook) != OT_NULL) CallDebugHook('c');
  return true;
}

void SQVM::LeaveFrame() {
  SQCallInfo &ci = callstack.back();
  // Each trap records the index of its frame, so traps at this depth or deeper go with the frame.
  // This also covers a return out of the middle of a try block.
  SQInteger depth = (SQInteger)callstack.size() - 1;
  while (!traps.empty() && traps.back().callsdepth >= depth) traps.pop_back();
  // Deeper frames have already removed their own arguments, so this frame's are the last ones on
  // vargsstack.
  for (SQInteger i = 0; i < ci.nvargs; i++) vargsstack.pop_back();
  SQObjectPtr *s = stack.data();  // releasing values never resizes this VM's stack
  for (SQObjectPtr *p = s + ci.stackbase, *e = s + top; p < e; ++p) {
    // Most registers need no count change, so only counted values go through Null. Both branches
    // leave the same state, a null with a zero value word.
    if (sqtype(*p) & SQOBJECT_REF_COUNTED) {
      p->Null();
    } else {
      p->_type = OT_NULL;
      p->_unVal.raw = 0;
    }
  }
  // The frame's fields must be read before pop_back, since ci refers to the entry that is removed.
  top = ci.prevtop;
  callstack.pop_back();
  stackbase = callstack.empty() ? 0 : callstack.back().stackbase;
}

// Runs a native function in a frame of its own. The checks below report failure by returning false
// with lasterror set and do not throw. A native's request to suspend comes back through the
// suspend flag, and the caller decides whether it can be honoured.
bool SQVM::CallNative(SQNativeClosure *nc, SQInteger nargs, SQInteger base, SQObjectPtr &retval, bool &suspend) {
  suspend = false;
  // Each native call uses the C++ stack, so nesting needs a limit separate from that of the script
  // stack.
  if (nnativecalls + 1 > SQ_MAX_NATIVE_CALLS) {
    lasterror = MakeString("Native stack overflow");
    return false;
  }
  SQInteger nparamscheck = nc->nparamscheck;
  // A positive count must match exactly, a negative one gives a minimum and zero accepts anything.
  // The `this` value is included, so 2 means one written argument and -2 means at least one.
  if ((nparamscheck > 0 && nparamscheck != nargs) || (nparamscheck < 0 && nargs < -nparamscheck)) {
    lasterror = MakeString("wrong number of parameters");
    return false;
  }
  SQInteger tcs = (SQInteger)nc->typecheck.size();
  for (SQInteger i = 0; i < nargs && i < tcs; i++) {
    SQInteger mask = nc->typecheck[i];
    // An entry of -1 accepts any type, and arguments beyond the end of the list are not checked at
    // all.
    if (mask != -1 && !(_RAW_TYPE(sqtype(stack[base + i])) & mask)) {
      // Used for its side effect of composing the message in lasterror; the exception is swallowed
      // because this function reports failure by its result.
      try {
        Raise_ParamTypeError(i, mask, sqtype(stack[base + i]));
      } catch (SQException &) {}
      return false;
    }
  }
  SQInteger nouters = (SQInteger)nc->outervalues.size();
  // Besides the arguments and outer values, 64 spare slots are reserved for what the native pushes
  // while it runs.
  if (!EnsureStack(base + nargs + nouters + 64)) {
    lasterror = MakeString("stack overflow");
    return false;
  }
  if (sqtype(nc->env) == OT_WEAKREF) stack[base] = _weakref(nc->env)->obj;
  SQCallInfo ci;
  ci.closure = SQObjectPtr(nc);
  ci.stackbase = base;
  ci.prevtop = top;
  callstack.push_back(std::move(ci));
  stackbase = base;
  SQInteger saveddirty = dirtytop;
  // Lowering top below hides registers of the caller that may still hold values. With the caller's
  // top at 40, base 20 and 2 arguments, top falls to 22 while slots 22 to 39 may be in use;
  // dirtytop stays at 40 so that StartCall knows how far to clear when the native calls back into
  // script.
  if (top > dirtytop) dirtytop = top;
  top = base + nargs;
  // Outer values follow the arguments, so the native finds them on top of its frame when it
  // starts.
  for (SQInteger i = 0; i < nouters; i++) stack[top++] = nc->outervalues[i];
  nnativecalls++;
  SQInteger ret = nc->function(this);
  nnativecalls--;
  bool ok = true;
  // The suspend code is singled out before the ordinary meanings are applied: negative is failure,
  // zero is success with a null result, and positive means the result is the topmost value.
  if (ret == SQ_SUSPEND_FLAG) {
    suspend = true;
    // The value has to be copied out before LeaveFrame, which clears the native's registers.
    retval = top > base ? stack[top - 1] : SQObjectPtr();
  } else if (ret < 0) {
    ok = false;
  } else {
    retval = ret && top > base ? stack[top - 1] : SQObjectPtr();
  }
  LeaveFrame();
  dirtytop = saveddirty;
  return ok;
}

// Creates the instance without running the constructor, which each caller starts in its own way. A
// class without one gives a null constructor.
bool SQVM::CreateClassInstance(SQClass *cls, SQObjectPtr &inst, SQObjectPtr &constructor) {
  inst = SQObjectPtr(cls->CreateInstance());
  if (!cls->GetConstructor(constructor)) constructor.Null();
  return true;
}

// Whether a script closure accepts nargs arguments (natives check for themselves).
static bool ArityFits(const SQObjectPtr &f, SQInteger nargs) {
  // Applies the same rule as StartCall without starting anything. With 3 parameters and 1 default,
  // 2 or 3 arguments fit; a variadic function takes 3 or more.
  if (sqtype(f) != OT_CLOSURE) return true;
  SQFunctionProto *p = _closure(f)->Proto();
  SQInteger np = (SQInteger)p->parameters.size();
  if (p->varparams) return nargs >= np;
  return nargs <= np && np - nargs <= (SQInteger)_closure(f)->defaultparams.size();
}

// General entry for calling any value with arguments already on the stack from base. It leaves
// those arguments for the caller to pop. On false, lasterror says why; outres matters only on
// true.
bool SQVM::Call(const SQObjectPtr &closure, SQInteger nparams, SQInteger base, SQObjectPtr &outres, bool raiseerror) {
  switch (sqtype(closure)) {
    case OT_CLOSURE: {
      SQClosure *c = _closure(closure);
      if (c->Proto()->bgenerator) {
        // binding the arguments runs the normal entry checks, then the frame moves into the generator
        SQInteger savedtop = top;
        try {
          StartCall(c, -1, nparams, base, false);
        } catch (SQException &) {
          top = savedtop;
          return false;
        }
        SQGenerator *g = new SQGenerator(ss, c);
        // Takes a reference at once, because the hook and LeaveFrame below run before the
        // generator is handed to the caller.
        SQObjectPtr gen(g);
        SQCallInfo &ci = callstack.back();
        SQFunctionProto *p = c->Proto();
        // Calling a generator function executes none of its body. The registers and variadic
        // arguments are copied out and the frame is dropped; Resume puts them back wherever the
        // stack then stands.
        for (SQInteger i = 0; i < p->stacksize; i++) g->stack.push_back(stack[base + i]);
        for (SQInteger i = 0; i < ci.nvargs; i++) g->vargs.push_back(vargsstack[ci.vargsbase + i]);
        bool hook = sqtype(debughook) != OT_NULL;
        if (hook) CallDebugHook('r');
        LeaveFrame();
        outres = gen;
        return true;
      }
      return Execute(closure, nparams, base, outres, raiseerror);
    }
    case OT_NATIVECLOSURE: {
      bool suspend;
      bool ok = CallNative(_nativeclosure(closure), nparams, base, outres, suspend);
      if (ok && suspend) {
        lasterror = MakeString("cannot suspend through native calls/metamethods");
        return false;
      }
      return ok;  // natives report through their caller; only script frames reach the error handler
    }
    case OT_CLASS: {
      SQObjectPtr inst, ctor;
      CreateClassInstance(_class(closure), inst, ctor);
      if (sqtype(ctor) != OT_NULL) {
        // The new instance replaces whatever was passed as `this`. The constructor's own result
        // goes to r and is dropped, because the value of the call is the instance.
        stack[base] = inst;
        SQObjectPtr r;
        if (!Call(ctor, nparams, base, r, raiseerror)) return false;
      }
      outres = inst;
      return true;
    }
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
      SQObjectPtr mm;
      if (GetMetaMethod(closure, MT_CALL, mm) && ArityFits(mm, nparams + 1)) {
        // the callable object becomes `this`; the original `this` is passed as the first argument
        SQObjectPtr self = closure;
        for (SQInteger i = 0; i < nparams; i++) Push(stack[base + i]);
        Push(self);
        // Makes room at the front. For arguments (env, x) the pushes give env, x, self; shifting
        // up by one gives env, env, x, and the write to the lowest slot gives self, env, x. The
        // copies are popped by CallMetaMethod and the originals stay for the caller.
        for (SQInteger i = 0; i < nparams; i++) stack[top - 1 - i] = stack[top - 2 - i];
        stack[top - nparams - 1] = self;
        return CallMetaMethod(mm, nparams + 1, outres);
      }
    }
      [[fallthrough]];
    default: lasterror = MakeString((std::string("attempt to call '") + TypeName(closure) + "'").c_str()); return false;
  }
}

void SQVM::CallErrorHandler(const SQObject &error) {
  // Anything that is not a function counts as having no handler.
  if (sqtype(errorhandler) != OT_CLOSURE && sqtype(errorhandler) != OT_NATIVECLOSURE) return;
  // Copies are taken because error may be a reference to lasterror, which the handler can
  // overwrite, and because the handler may install another one while it runs. The original error
  // is put back at the end, so the handler cannot hide it.
  SQObjectPtr saved = lasterror;
  SQObjectPtr handler = errorhandler;
  SQObjectPtr err = error;
  Push(roottable);
  Push(err);
  SQObjectPtr r;
  SQInteger savedtop = top;
  Call(handler, 2, top - 2, r, false);  // an error inside the handler is dropped
  while (top > savedtop) Pop();
  Pop(2);
  lasterror = saved;
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline) {
  // The hook is called through Call, whose frames would trigger the hook again; the flag stops
  // that recursion.
  if (debughookbusy || callstack.empty()) return;
  debughookbusy = true;
  SQCallInfo &ci = callstack.back();
  SQObjectPtr src, name;
  // A nonzero line from the caller is used as it is. Otherwise the line is looked up from ip - 1,
  // because the saved ip already points past the instruction being executed. A native frame gives
  // null for source and name.
  SQInteger line = forcedline;
  if (sqtype(ci.closure) == OT_CLOSURE) {
    SQFunctionProto *p = _closure(ci.closure)->Proto();
    src = p->sourcename;
    name = p->name;
    // a call event reports the line where the function begins
    if (!forcedline)
      line = type == 'c' ? (p->lineinfos.empty() ? 0 : p->lineinfos[0].line) : p->GetLine(ci.ip > 0 ? ci.ip - 1 : 0);
  }
  // The hook is held separately so that it can replace or remove itself while running. It gets the
  // root table as `this`, then event type, source, line and function name, and its errors are
  // dropped.
  SQObjectPtr hook = debughook;
  Push(roottable);
  Push(SQObjectPtr(type));
  Push(src);
  Push(SQObjectPtr(line));
  Push(name);
  SQObjectPtr r;
  Call(hook, 5, top - 5, r, false);
  Pop(5);
  debughookbusy = false;
}

// Puts a suspended generator's frame back on the stacks and runs it to its next yield or its
// return. False means its body failed and lasterror is set. Misuse, such as resuming a dead
// generator, is raised as an exception.
bool SQVM::Resume(SQGenerator *gen, SQObjectPtr &dest, bool restoretraps) {
  if (gen->state == SQGenerator::eDead) Raise_Error("resuming dead generator");
  if (gen->state == SQGenerator::eRunning) Raise_Error("resuming active generator");
  SQClosure *c = _closure(gen->closure);
  SQFunctionProto *p = c->Proto();
  // The registers go to the current top, which need not be where they lay at the last yield.
  // Everything stored as an absolute position therefore has to be worked out again below.
  SQInteger base = top;
  if (!EnsureStack(base + p->stacksize + 1)) Raise_Error("stack overflow");
  for (SQInteger i = 0; i < (SQInteger)gen->stack.size(); i++) stack[base + i] = std::move(gen->stack[i]);
  gen->stack.clear();
  SQCallInfo ci;
  ci.closure = gen->closure;
  ci.ip = gen->ip;
  ci.stackbase = base;
  ci.prevtop = top;
  // Marks the frame as the end of the nested Execute, so a yield or return in it goes back to
  // whoever resumed the generator.
  ci.root = true;
  ci.generator = gen;
  ci.nvargs = (SQInteger)gen->vargs.size();
  ci.vargsbase = (SQInteger)vargsstack.size();
  for (auto &v : gen->vargs) vargsstack.push_back(v);
  gen->vargs.clear();
  SQInteger depth = (SQInteger)callstack.size();
  if (!restoretraps) gen->traps.clear();
  for (auto &t : gen->traps) {
    // The saved trap's ip and target register stay valid because they are relative to the
    // function, but its stack base and frame depth are those of the earlier run and must be
    // replaced.
    SQExceptionTrap nt = t;
    nt.stackbase = base;
    nt.callsdepth = depth;
    traps.push_back(nt);
  }
  ci.etraps = (SQInteger)gen->traps.size();
  gen->traps.clear();
  callstack.push_back(std::move(ci));
  stackbase = base;
  top = base + p->stacksize;
  // While this state lasts, a body that tries to resume its own generator gets the error above.
  gen->state = SQGenerator::eRunning;
  // Keeps the generator alive through the run, even if the register that held it is overwritten
  // meanwhile.
  SQObjectPtr keep(gen);
  // the generator runs on this VM's stack: an uncaught error inside it is reported with its frame
  return Execute(SQObjectPtr(), 0, 0, dest, currentraise, ET_RESUME_GENERATOR);
}

bool SQVM::FOREACH_OP(SQObjectPtr &o1, SQObjectPtr &o2, SQObjectPtr &o3, SQObjectPtr &o4, SQInteger, int exitpos,
                      int &jump) {
  // One step of a foreach: o1 is the container, o2 receives the key, o3 the value, and o4 keeps
  // the position between steps. A jump of 1 means go on into the loop body; otherwise it is the
  // distance to the loop's end.
  SQInteger idx = 0;
  // For these types the iterator is whatever the metamethod returned last, so it is not checked or
  // read as a position.
  bool custom = sqtype(o1) == OT_INSTANCE || sqtype(o1) == OT_USERDATA;
  if (!custom && sqtype(o4) != OT_NULL) {
    // the iterator register only ever holds what the previous step stored there
    if (sqtype(o4) != OT_INTEGER || _integer(o4) < 0) Raise_Error("invalid iterator state");
    idx = _integer(o4);
  }
  switch (sqtype(o1)) {
    case OT_TABLE: {
      // Next fills key and value and gives the position to continue from; a negative result means
      // the table is exhausted.
      SQInteger n = _table(o1)->Next(idx, o2, o3);
      if (n < 0) {
        jump = exitpos;
        return true;
      }
      if (sqtype(o3) == OT_WEAKREF) o3 = _weakref(o3)->obj;
      o4 = SQObjectPtr(n);
      jump = 1;
      return true;
    }
    case OT_ARRAY:
      // The size is read again at every step, so elements appended during the loop are visited and
      // a shortened array ends it early.
      if (idx < _array(o1)->Size()) {
        o2 = SQObjectPtr(idx);
        o3 = _array(o1)->values[idx];
        if (sqtype(o3) == OT_WEAKREF) o3 = _weakref(o3)->obj;
        o4 = SQObjectPtr(idx + 1);
        jump = 1;
        return true;
      }
      jump = exitpos;
      return true;
    case OT_STRING:
      if (idx < _string(o1)->len) {
        o2 = SQObjectPtr(idx);
        o3 = SQObjectPtr((SQInteger)(signed char)_string(o1)->val[idx]);
        o4 = SQObjectPtr(idx + 1);
        jump = 1;
        return true;
      }
      jump = exitpos;
      return true;
    case OT_CLASS: {
      SQInteger n = _class(o1)->Next(idx, o2, o3);
      if (n < 0) {
        jump = exitpos;
        return true;
      }
      o4 = SQObjectPtr(n);
      jump = 1;
      return true;
    }
    case OT_USERDATA:
    case OT_INSTANCE: {
      SQObjectPtr mm;
      if (GetMetaMethod(o1, MT_NEXTI, mm)) {
        Push(o1);
        // The metamethod gets the previous index, null on the first step, and returns the next one
        // or null to stop. The index serves as both key and iterator, and the value is then
        // fetched with an ordinary Get.
        Push(o4);
        SQObjectPtr itr;
        if (!CallMetaMethod(mm, 2, itr)) throw SQException();
        o4 = o2 = itr;
        if (sqtype(itr) == OT_NULL) {
          jump = exitpos;
          return true;
        }
        if (!Get(o1, itr, o3, false, false)) Raise_Error("_nexti returned an invalid idx");
        jump = 1;
        return true;
      }
      Raise_Error("_nexti failed");
    }
    case OT_GENERATOR:
      if (_generator(o1)->state == SQGenerator::eDead) {
        jump = exitpos;
        return true;
      }
      if (_generator(o1)->state == SQGenerator::eSuspended) {
        SQObjectPtr gen = o1;
        SQObjectPtr val;
        SQInteger base = stackbase;
        // Running the generator can grow the stack and invalidate the references, so the registers
        // are remembered as indices first. The key is a plain counter from 0.
        SQInteger o3idx = &o3 - stack.data(), o2idx = &o2 - stack.data(), o4idx = &o4 - stack.data();
        stack[o2idx] = SQObjectPtr(idx);
        if (!Resume(_generator(gen), val, false)) throw SQException();
        (void)base;
        stack[o3idx] = val;
        stack[o4idx] = SQObjectPtr(idx + 1);
        jump = 1;
        return true;
      }
      // Only a generator that is already running gets this far, and it cannot be iterated from
      // inside itself.
      [[fallthrough]];
    default: Raise_Error("cannot iterate %s", TypeName(o1));
  }
}

// ---------------------------------------------------------------------------------------------- loop

// Own-slot reads and writes that need no metamethod, delegate or root fallback; anything else returns
// null/false and takes the general path. The pointer is into the container and valid until it changes.
static inline const SQObjectPtr *FastGetPtr(const SQObjectPtr &o, const SQObjectPtr &k) {
  const SQObjectPtr *p;
  switch (sqtype(o)) {
    case OT_TABLE: p = _table(o)->GetPtr(k); break;
    case OT_INSTANCE: p = _instance(o)->GetPtr(k); break;
    case OT_ARRAY: {
      // Only integer keys are handled; a float index needs the conversion that Get makes.
      if (sqtype(k) != OT_INTEGER) return nullptr;
      SQInteger i = _integer(k);
      SQArray *a = _array(o);
      if (i < 0 || i >= a->Size()) return nullptr;
      p = &a->values[i];
      break;
    }
    default: return nullptr;
  }
  // A weak reference has to be replaced by its object, which a pointer to the slot cannot express,
  // so it counts as a miss.
  return p && sqtype(*p) != OT_WEAKREF ? p : nullptr;
}

// What a read of `this` finds once its own slots missed: for an instance without _get, or a table
// without delegate, the type's built-in methods and then the root table. This is how globals are
// reached from methods, so it skips the general path; anything else returns null and takes it.
// Kept out of line so that the handlers' common path stays small.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static const SQObjectPtr *
FastThisFallbackPtr(SQSharedState *ss, const SQObjectPtr &root, const SQObjectPtr &self, const SQObjectPtr &o,
                    const SQObjectPtr &k) {
  // Same `this` test as in Get. Without it, names missing on unrelated objects would be found
  // among the globals.
  if (_rawval(o) != _rawval(self) || sqtype(o) != sqtype(self)) return nullptr;
  const SQObjectPtr *p;
  switch (sqtype(o)) {
    case OT_INSTANCE:
      // A metamethod could supply the key, and it comes before the built-ins in the lookup order,
      // so the general path has to run.
      if (sqtype(_instance(o)->cls->metamethods[MT_GET]) != OT_NULL) return nullptr;
      p = _table(ss->instance_delegate)->GetPtr(k);
      break;
    case OT_TABLE:
      if (_table(o)->delegate) return nullptr;
      p = _table(ss->table_delegate)->GetPtr(k);
      break;
    default: return nullptr;
  }
  // Built-in methods win over globals of the same name, as they do in Get.
  if (p) return p;
  if (sqtype(root) != OT_TABLE) return nullptr;
  p = _table(root)->GetPtr(k);
  return p && sqtype(*p) != OT_WEAKREF ? p : nullptr;
}

// A method of a string or an array (a string key never names their own slots): its built-in delegate.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static const SQObjectPtr *
FastBuiltinMethodPtr(SQSharedState *ss, const SQObjectPtr &o, const SQObjectPtr &k) {
  if (sqtype(k) != OT_STRING) return nullptr;
  switch (sqtype(o)) {
    case OT_STRING: return _table(ss->string_delegate)->GetPtr(k);
    case OT_ARRAY: return _table(ss->array_delegate)->GetPtr(k);
    default: return nullptr;
  }
}

// True means the value is stored. False says only that the quick attempt did not apply, and the
// caller goes on to Set, which knows delegates, metamethods and the root table.
static inline bool FastSet(const SQObjectPtr &o, const SQObjectPtr &k, const SQObjectPtr &v) {
  switch (sqtype(o)) {
    case OT_TABLE: return _table(o)->Set(k, v);
    case OT_INSTANCE: return _instance(o)->Set(k, v);
    case OT_ARRAY: return sqtype(k) == OT_INTEGER && _array(o)->Set(_integer(k), v);
    default: return false;
  }
}

#define arg0 (ins._arg0)
#define arg1 (ins._arg1)
#define arg2 (ins._arg2)
#define arg3 (ins._arg3)
// The operand byte read as signed, so that one increment instruction covers both directions: 1
// adds one and 0xFF is -1.
#define sarg3 ((SQInteger)(signed char)ins._arg3)
// Looks up the stack and its base on each use, so it stays right after a call that moved the
// stack. R below uses the cached pointer and is quicker, but is good only until something may have
// resized the stack.
#define STK(n) (stack[stackbase + (n)])
#define TARGET STK(arg0)

// Dispatch: GCC's labels-as-values give every handler its own indirect jump (better predicted than
// one shared switch); other compilers get the plain switch. Both run the same handlers.
#if defined(__GNUC__) && !defined(SQ_SWITCH_DISPATCH)
#define SQ_COMPUTED_GOTO 1
#else
#define SQ_COMPUTED_GOTO 0
#endif
#ifdef SQ_INSTRUCTION_BUDGET
// Zero stops the script and a negative budget is unlimited. A budget of 3 lets three instructions
// start and raises at the fourth fetch. The ip is saved first so that the error is tied to the
// right place in the function.
#define SQ_BUDGET_CHECK()                        \
  if (budget == 0) {                             \
    ci->ip = ip - code;                          \
    Raise_Error("instruction budget exhausted"); \
  }                                              \
  if (budget > 0) budget--;
#else
#define SQ_BUDGET_CHECK()
#endif
// The instruction pointer moves on before the handler runs, so jump distances count from the
// following instruction: a jump of 3 at position 10 lands on 14.
#define FETCH()     \
  SQ_BUDGET_CHECK() \
  insp = ip++;
#if SQ_COMPUTED_GOTO
#define OPCODE(op, label) label
// Empty here because the dispatch table can send several opcodes to one label; the switch build
// needs a separate case for each.
#define OPCODE_ALSO(op)
#define NEXT                 \
  {                          \
    FETCH()                  \
    goto *optable[insp->op]; \
  }
#else
#define OPCODE(op, label) case op
#define OPCODE_ALSO(op) case op:
#define NEXT goto dispatch
#endif
// Registers of the running frame through the cached base (fast handlers only).
#define R(n) (regs[(n)])

// Stores a number without building a temporary counted value.
// The whole value word is written at once (an integer is its low bits, the rest zero).
static_assert(sizeof(SQRawObjectVal) >= sizeof(SQInteger), "an integer fits the value word");
static_assert(std::endian::native == std::endian::little, "an integer is the low end of the value word");
// Going through the unsigned type keeps a negative number from spreading its sign into the upper
// part of a wider word. The zeros there let IsEqual compare whole words.
static inline SQRawObjectVal RawOfInt(SQInteger i) { return (SQRawObjectVal)(SQUnsignedInteger)i; }
static inline void SetInt(SQObjectPtr &o, SQInteger i) {
  // A counted old value must be released, which the normal assignment does. Otherwise there is
  // nothing to release and the fields are overwritten directly.
  if (sqtype(o) & SQOBJECT_REF_COUNTED) {
    o = SQObjectPtr(i);
    return;
  }
  o._type = OT_INTEGER;
  o._unVal.raw = RawOfInt(i);
}
static inline void SetFloat(SQObjectPtr &o, SQFloat f) {
  if (sqtype(o) & SQOBJECT_REF_COUNTED) {
    o = SQObjectPtr(f);
    return;
  }
  o._type = OT_FLOAT;
  // The float may cover only part of the word, so the rest is cleared first.
  o._unVal.raw = 0;
  o._unVal.fFloat = f;
}
static inline void SetBool(SQObjectPtr &o, bool b) {
  if (sqtype(o) & SQOBJECT_REF_COUNTED) {
    o = SQObjectPtr(b);
    return;
  }
  o._type = OT_BOOL;
  o._unVal.raw = b ? 1 : 0;
}

// Runs frames until the first one it owns returns or yields, a native call suspends the VM, or an
// error escapes. ET_CALL starts the closure itself; for ET_RESUME_GENERATOR, Resume has already
// pushed the frame. On false, lasterror holds the error and raiseerror has decided whether the
// error handler was told.
bool SQVM::Execute(const SQObjectPtr &closure, SQInteger nargs, SQInteger base, SQObjectPtr &outres, bool raiseerror,
                   ExecType et) {
  if (nnativecalls + 1 > SQ_MAX_NATIVE_CALLS) {
    lasterror = MakeString("Native stack overflow");
    // Resume pushed the generator's frame before calling, so refusing to run must remove it and
    // mark the generator dead.
    if (et == ET_RESUME_GENERATOR) {
      SQCallInfo &ci = callstack.back();
      if (ci.generator) ci.generator->state = SQGenerator::eDead;
      LeaveFrame();
    }
    return false;
  }
  nnativecalls++;
  // Lowers the count on every way out, whether by return or by exception.
  struct Dec {
    SQInteger &n;
    ~Dec() { n--; }
  } dec{nnativecalls};
  SQInteger ci_base;
  SQInteger savedtop = top;
  switch (et) {
    case ET_CALL:
      // Index of the first frame this activation owns. With 3 frames on the call stack the new one
      // gets index 3; recover does not search or unwind below it.
      ci_base = (SQInteger)callstack.size();
      try {
        StartCall(_closure(closure), -1, nargs, base, false);
      } catch (SQException &) {
        top = savedtop;
        // a closure refusing its arguments is reported even by calls that do not raise errors
        if (sqtype(errorhandler) != OT_NULL) CallErrorHandler(lasterror);
        return false;
      }
      // Tells the return instruction to leave Execute here instead of continuing with the frame
      // below, which belongs to an outer activation.
      callstack.back().root = true;
      break;
    case ET_RESUME_GENERATOR: ci_base = (SQInteger)callstack.size() - 1; break;
    default: ci_base = suspendedroot ? 0 : 0; break;
  }
  bool handlercalled = false;
  // Resume reads currentraise to run a generator with the same reporting rule, so nested
  // activations must put the old value back when they end.
  bool savedraise = currentraise;
  struct RestoreRaise {
    bool &r;
    bool v;
    ~RestoreRaise() { r = v; }
  } restoreraise{currentraise, savedraise};
  currentraise = raiseerror;

  // Unwinds to the nearest exception trap owned by this Execute; false when the error leaves it.
  auto recover = [&]() -> bool {
    // Held separately because the error handler and the release of values during unwinding may
    // overwrite lasterror.
    SQObjectPtr currerror = lasterror;
    if (errorhandled) {
      // a generator resumed from here already reported this error
      errorhandled = false;
      handlercalled = true;
    }
    // With this setting the handler hears of errors that a script trap is about to catch as well.
    // The flag makes sure that one error is not reported twice.
    if (ss->notifyallexceptions && !handlercalled && sqtype(errorhandler) != OT_NULL) {
      CallErrorHandler(currerror);
      handlercalled = true;
    }
    // look for a handler inside the frames this Execute owns
    SQInteger trapframe = -1;
    // Searches from the innermost frame outwards, so the closest try block wins.
    for (SQInteger i = (SQInteger)callstack.size() - 1; i >= ci_base; i--)
      if (callstack[i].etraps > 0) {
        trapframe = i;
        break;
      }
    // a generator's frames share the resuming frame's traps: only report when nothing can catch
    bool reportable = et != ET_RESUME_GENERATOR || traps.empty();
    if (trapframe < 0 && raiseerror && reportable && !handlercalled && sqtype(errorhandler) != OT_NULL) {
      // Done before any frame is popped, so the failing functions are still on the call stack
      // while the handler runs.
      CallErrorHandler(currerror);
      handlercalled = true;
      if (et == ET_RESUME_GENERATOR) errorhandled = true;
    }
    // With ci_base 2, six frames and a trap in frame 3, frames 5 and 4 are dropped. Without a trap
    // everything down to ci_base goes. A generator whose frame is dropped can never be resumed,
    // hence the dead state.
    while ((SQInteger)callstack.size() - 1 > trapframe && (SQInteger)callstack.size() > ci_base) {
      SQCallInfo &c = callstack.back();
      if (c.generator) c.generator->state = SQGenerator::eDead;
      bool root = c.root;
      LeaveFrame();
      if (root && (SQInteger)callstack.size() <= ci_base) break;
    }
    if (trapframe < 0 || (SQInteger)callstack.size() <= ci_base) {
      lasterror = currerror;
      if (et == ET_RESUME_VM) vmstate = SQ_VMSTATE_IDLE;
      return false;
    }
    SQCallInfo &c = callstack.back();
    // LeaveFrame removed the traps of the dropped frames, so the last one left belongs to this
    // frame. It is used up here, so an error inside the catch block goes to the next trap out.
    SQExceptionTrap t = traps.back();
    traps.pop_back();
    c.etraps--;
    stackbase = c.stackbase;
    // The throw may have come between pushes, so top is reset to the frame's fixed size.
    top = stackbase + _closure(c.closure)->Proto()->stacksize;
    c.ip = t.ip;
    // The catch block finds the error in the register named by the trap.
    stack[t.stackbase + t.target] = currerror;
    return true;
  };

  for (;;) {
    // After a caught error the outer loop enters the try again and reloads all state from the
    // frame that owned the trap.
    try {
      for (;;) {
      enter_frame:
        // Reached for a new frame, for the caller after a return and for a frame that caught an
        // error. The cached pointers below all belong to one frame, so switching frames without
        // coming through here would mix two functions.
        SQCallInfo *ci = &callstack.back();
        SQClosure *cl = _closure(ci->closure);
        SQFunctionProto *proto = cl->Proto();
        const SQInstruction *code = proto->instructions.data();
        const SQObjectPtr *K = proto->literals.data();
        // The running frame's state lives in locals: ip is written back to the frame and regs reloaded
        // around every instruction that can leave this loop, so nothing outside sees them stale.
        const SQInstruction *ip = code + ci->ip;
        SQObjectPtr *regs = stack.data() + stackbase;
        const SQInstruction *insp;
#if SQ_COMPUTED_GOTO
        // Slots for opcodes past the last one fall through to the unknown-opcode error.
#define SQ_SLOW8 &&slow_op, &&slow_op, &&slow_op, &&slow_op, &&slow_op, &&slow_op, &&slow_op, &&slow_op
        static_assert(_OP_COUNT == 0x3D, "the dispatch table lists every opcode in order");
        // Indexed directly by the opcode byte with no range check, so each of the 256 values needs
        // an entry. Changing the opcode order means changing this table in the same way.
        static const void *const optable[] = {
            &&op_line, &&op_load,     &&op_loadint,   &&op_loadfloat,   &&op_dload,    &&slow_op,        // 00
            &&op_call, &&op_prepcall, &&op_prepcall,  &&op_getk,        &&op_move,     &&slow_op,        // 06
            &&slow_op, &&op_set,      &&op_get,       &&op_eq,          &&op_eq,       &&op_arith,       // 0C
            &&slow_op, &&op_return,   &&op_loadnulls, &&op_loadroot,    &&op_loadbool, &&op_dmove,       // 12
            &&op_jmp,  &&op_jnz,      &&op_jz,        &&op_loadfreevar, &&op_vargc,    &&slow_op,        // 18
            &&slow_op, &&slow_op,     &&slow_op,      &&slow_op,        &&slow_op,     &&op_comparithl,  // 1E
            &&slow_op, &&op_incl,     &&slow_op,      &&op_incl,        &&op_cmp,      &&slow_op,        // 24
            &&slow_op, &&op_and,      &&op_or,        &&slow_op,        &&op_not,      &&slow_op,        // 2A
            &&slow_op, &&slow_op,     &&slow_op,      &&slow_op,        &&slow_op,     &&slow_op,        // 30
            &&slow_op, &&slow_op,     &&slow_op,      &&slow_op,        &&slow_op,     &&slow_op,        // 36
            &&slow_op, &&slow_op,     &&slow_op,      &&slow_op,                                         // 3C
            SQ_SLOW8,  SQ_SLOW8,      SQ_SLOW8,       SQ_SLOW8,         SQ_SLOW8,      SQ_SLOW8,
            SQ_SLOW8,  SQ_SLOW8,      SQ_SLOW8,       SQ_SLOW8,         SQ_SLOW8,      SQ_SLOW8,
            SQ_SLOW8,  SQ_SLOW8,      SQ_SLOW8,       SQ_SLOW8,         SQ_SLOW8,      SQ_SLOW8,
            SQ_SLOW8,  SQ_SLOW8,      SQ_SLOW8,       SQ_SLOW8,         SQ_SLOW8,      SQ_SLOW8,
        };
#undef SQ_SLOW8
        static_assert(sizeof optable / sizeof *optable == 256, "one entry per opcode byte");
#endif
        NEXT;
#if !SQ_COMPUTED_GOTO
      dispatch:
        FETCH();
#endif
        switch (insp->op) {
          // Line markers cost one test unless a debug hook is set.
          OPCODE(_OP_LINE, op_line) : if (sqtype(debughook) != OT_NULL) goto slow_op;
          NEXT;
          OPCODE(_OP_LOAD, op_load) : R(insp->_arg0) = K[insp->_arg1];
          NEXT;
          OPCODE(_OP_LOADINT, op_loadint) : SetInt(R(insp->_arg0), (SQInteger)insp->_arg1);
          NEXT;
          OPCODE(_OP_LOADFLOAT, op_loadfloat) : {
            SQFloat f;
            // The constant travels as raw bits in the integer operand; copying bytes keeps its
            // exact value where a cast would convert it.
            memcpy(&f, &insp->_arg1, 4);
            SetFloat(R(insp->_arg0), f);
            NEXT;
          }
          OPCODE(_OP_DLOAD, op_dload) : R(insp->_arg0) = K[insp->_arg1];
          R(insp->_arg2) = K[insp->_arg3];
          NEXT;
          OPCODE_ALSO(_OP_PREPCALLK)
          OPCODE(_OP_PREPCALL, op_prepcall) : {
            // the object goes to the `this` register before the callee lands, which may overwrite it;
            // the object's copy there keeps the slot the callee is read from alive
            const SQObjectPtr &o = R(insp->_arg2);
            // A function fetched from a class is called with a different `this`, which the general
            // handler works out.
            if (sqtype(o) == OT_CLASS) goto slow_op;
            const SQObjectPtr &key = insp->op == _OP_PREPCALLK ? K[insp->_arg1] : R(insp->_arg1);
            const SQObjectPtr *f = FastGetPtr(o, key);
            if (!f) {
              f = _rawval(o) == _rawval(R(0)) ? FastThisFallbackPtr(ss, roottable, R(0), o, key)
                                              : FastBuiltinMethodPtr(ss, o, key);
              if (!f) goto slow_op;
            }
            R(insp->_arg3) = o;
            R(insp->_arg0) = *f;
            NEXT;
          }
          OPCODE(_OP_CALL, op_call) : {
            // script closures run in this loop; everything else (natives, classes, generators,
            // callable objects) takes the general path
            // (a callee register inside the new frame is left to the general path, which holds a copy)
            const SQObjectPtr &clo = R(insp->_arg1);
            if (sqtype(clo) != OT_CLOSURE || _closure(clo)->Proto()->bgenerator || insp->_arg1 >= insp->_arg2)
              goto slow_op;
            // The caller's position must be saved before StartCall: it is where execution
            // continues after the return, and also what the debug hook and error reports use.
            ci->ip = ip - code;
            // The callee's registers overlap the caller's argument area. With stackbase 100,
            // arguments from register 6 and 2 of them, the new frame starts at 106 and already
            // holds its arguments.
            StartCall(_closure(clo), stackbase + insp->_arg0, insp->_arg3, stackbase + insp->_arg2, false);
            goto enter_frame;
          }
          OPCODE(_OP_RETURN, op_return) : {
            // A root frame must leave Execute, a generator must be marked dead and a debug hook
            // must be told; the general handler does all three.
            if (ci->root || ci->generator || sqtype(debughook) != OT_NULL) goto slow_op;
            SQInteger target = ci->target;
            SQObjectPtr retval;
            // a constructor's frame gives its instance; the frame and its registers go anyway
            if (sqtype(ci->constructed) != OT_NULL)
              retval = std::move(ci->constructed);
            else if (insp->_arg0 != 0xFF)
              retval = std::move(R(insp->_arg1));
            // The frame's fields and the result have been taken out by now, because this removes
            // both the frame and its registers.
            LeaveFrame();
            if (target != -1) stack[target] = std::move(retval);
            goto enter_frame;
          }
          OPCODE(_OP_GETK, op_getk) : {
            const SQObjectPtr &o = R(insp->_arg2);
            const SQObjectPtr *v = FastGetPtr(o, K[insp->_arg1]);
            // The fallback to built-ins and globals is allowed only when the object is `this`; on
            // any other object a miss goes to the general path.
            if (!v &&
                (_rawval(o) != _rawval(R(0)) || !(v = FastThisFallbackPtr(ss, roottable, R(0), o, K[insp->_arg1]))))
              goto slow_op;
            R(insp->_arg0) = *v;
            NEXT;
          }
          OPCODE(_OP_MOVE, op_move) : R(insp->_arg0) = R(insp->_arg1);
          NEXT;
          OPCODE(_OP_SET, op_set) : if (!FastSet(R(insp->_arg1), R(insp->_arg2), R(insp->_arg3))) goto slow_op;
          // An assignment is also an expression, so its value goes to the result register unless
          // it is there already.
          if (insp->_arg0 != insp->_arg3) R(insp->_arg0) = R(insp->_arg3);
          NEXT;
          OPCODE(_OP_GET, op_get) : {
            const SQObjectPtr &o = R(insp->_arg1);
            const SQObjectPtr *v = FastGetPtr(o, R(insp->_arg2));
            if (!v) goto slow_op;
            R(insp->_arg0) = *v;  // the new value is counted before the old one (maybe its container) goes
            NEXT;
          }
          OPCODE_ALSO(_OP_NE)
          OPCODE(_OP_EQ, op_eq) : {
            // The third operand tells whether arg1 names a literal or a register.
            bool r = IsEqual(R(insp->_arg2), insp->_arg3 ? K[insp->_arg1] : R(insp->_arg1));
            SetBool(R(insp->_arg0), insp->op == _OP_EQ ? r : !r);
            NEXT;
          }
          OPCODE(_OP_ARITH, op_arith) : {
            // The left operand is in arg2 and the right one in arg1, which matters for
            // subtraction, division and the order of joined strings.
            const SQObjectPtr &a = R(insp->_arg2), &b = R(insp->_arg1);
            if (sqtype(a) != OT_INTEGER || sqtype(b) != OT_INTEGER) goto join_strings;
            SQUnsignedInteger x = (SQUnsignedInteger)_integer(a), y = (SQUnsignedInteger)_integer(b);
            SQInteger r;
            switch (insp->_arg3) {
              case '+': r = (SQInteger)(x + y); break;
              case '-': r = (SQInteger)(x - y); break;
              case '*': r = (SQInteger)(x * y); break;
              case '/':
                if (_integer(b) <= 0) goto slow_op;  // division by zero and overflow are the slow path's
                r = _integer(a) / _integer(b);
                break;
              case '%':
                if (_integer(b) <= 0) goto slow_op;
                r = _integer(a) % _integer(b);
                break;
              default: goto slow_op;
            }
            SetInt(R(insp->_arg0), r);
            NEXT;
          }
          OPCODE(_OP_LOADNULLS, op_loadnulls) : for (SQInteger n = 0; n < insp->_arg1; n++) R(insp->_arg0 + n).Null();
          NEXT;
          OPCODE(_OP_LOADROOTTABLE, op_loadroot) : R(insp->_arg0) = roottable;
          NEXT;
          OPCODE(_OP_LOADBOOL, op_loadbool) : SetBool(R(insp->_arg0), insp->_arg1 != 0);
          NEXT;
          OPCODE(_OP_DMOVE, op_dmove) : R(insp->_arg0) = R(insp->_arg1);
          R(insp->_arg2) = R(insp->_arg3);
          NEXT;
          OPCODE(_OP_JMP, op_jmp) : ip += insp->_arg1;
          NEXT;
          OPCODE(_OP_JNZ, op_jnz) : if (!IsFalse(R(insp->_arg0))) ip += insp->_arg1;
          NEXT;
          OPCODE(_OP_JZ, op_jz) : if (IsFalse(R(insp->_arg0))) ip += insp->_arg1;
          NEXT;
          // An index outside the closure's captured values is left to the general handler, which
          // raises the error.
          OPCODE(_OP_LOADFREEVAR, op_loadfreevar) : if ((size_t)insp->_arg1 >= cl->outervalues.size()) goto slow_op;
          R(insp->_arg0) = cl->outervalues[insp->_arg1];
          NEXT;
          OPCODE(_OP_VARGC, op_vargc) : SetInt(R(insp->_arg0), ci->nvargs);
          NEXT;
          OPCODE(_OP_COMPARITHL, op_comparithl) : {
            SQObjectPtr &a = R(insp->_arg1);
            const SQObjectPtr &b = R(insp->_arg2);
            if (sqtype(a) != OT_INTEGER || sqtype(b) != OT_INTEGER) goto join_strings;
            SQUnsignedInteger x = (SQUnsignedInteger)_integer(a), y = (SQUnsignedInteger)_integer(b);
            SQInteger r;
            switch (insp->_arg3) {
              case '+': r = (SQInteger)(x + y); break;
              case '-': r = (SQInteger)(x - y); break;
              case '*': r = (SQInteger)(x * y); break;
              default: goto slow_op;
            }
            // The variable already holds an integer, so its value can be changed in place without
            // touching the type. The result goes to both the variable and the target.
            _integer(a) = r;
            SetInt(R(insp->_arg0), r);
            NEXT;
          }
          OPCODE_ALSO(_OP_PINCL)
          OPCODE(_OP_INCL, op_incl) : {
            SQObjectPtr &a = R(insp->_arg1);
            if (sqtype(a) != OT_INTEGER) goto slow_op;
            SQInteger old = _integer(a);
            // The operand byte is taken as signed: with 0xFF, a variable holding 5 becomes 4.
            SQInteger nv = (SQInteger)((SQUnsignedInteger)old + (SQUnsignedInteger)(SQInteger)(signed char)insp->_arg3);
            // The result is written before the variable: where both are one register (a free
            // variable's copy), postfix yields the new value, as scripts see it.
            SetInt(R(insp->_arg0), insp->op == _OP_INCL ? nv : old);
            _integer(a) = nv;
            NEXT;
          }
          OPCODE(_OP_CMP, op_cmp) : {
            const SQObjectPtr &a = R(insp->_arg2), &b = R(insp->_arg1);
            if (sqtype(a) != OT_INTEGER || sqtype(b) != OT_INTEGER) goto slow_op;
            // ordering is the sign of the wrapped difference, as in the general compare
            SQInteger d = (SQInteger)((SQUnsignedInteger)_integer(a) - (SQUnsignedInteger)_integer(b));
            bool res;
            switch (insp->_arg3) {
              case CMP_G: res = d > 0; break;
              case CMP_GE: res = d >= 0; break;
              case CMP_L: res = d < 0; break;
              case CMP_LE: res = d <= 0; break;
              default: goto slow_op;
            }
            SetBool(R(insp->_arg0), res);
            // a condition's compare and its branch run as one step
            if (ip->op == _OP_JZ && ip->_arg0 == insp->_arg0) {
              FETCH();
              if (!res) ip += insp->_arg1;
            }
            NEXT;
          }
          // A false left side is itself the result, and the jump skips the code for the right
          // side. The next handler does the same for a true left side.
          OPCODE(_OP_AND, op_and) : if (IsFalse(R(insp->_arg2))) {
            R(insp->_arg0) = R(insp->_arg2);
            ip += insp->_arg1;
          }
          NEXT;
          OPCODE(_OP_OR, op_or) : if (!IsFalse(R(insp->_arg2))) {
            R(insp->_arg0) = R(insp->_arg2);
            ip += insp->_arg1;
          }
          NEXT;
          OPCODE(_OP_NOT, op_not) : SetBool(R(insp->_arg0), IsFalse(R(insp->_arg1)));
          NEXT;
          default: break;
        }
        goto slow_op;
      join_strings : {
        // `+` (and `+=` on a local) of strings and integers calls nothing out, so it needs no general
        // path; other operands go there
        bool local = insp->op == _OP_COMPARITHL;
        // The two instructions place their operands differently: += has the left one in arg1,
        // plain + has it in arg2.
        SQObjectPtr &a = R(local ? insp->_arg1 : insp->_arg2);
        const SQObjectPtr &b = R(local ? insp->_arg2 : insp->_arg1);
        if (insp->_arg3 == '+' && (sqtype(a) == OT_STRING || sqtype(b) == OT_STRING) &&
            (sqtype(a) == OT_STRING || sqtype(a) == OT_INTEGER) &&
            (sqtype(b) == OT_STRING || sqtype(b) == OT_INTEGER)) {
          ci->ip = ip - code;
          if (local) {
            // The variable is operand and destination at once, so the joined string replaces it
            // and is then copied to the result register if that is another one.
            StringCat(a, b, a);
            if (insp->_arg0 != insp->_arg1) R(insp->_arg0) = a;
          } else {
            StringCat(a, b, R(insp->_arg0));
          }
          NEXT;
        }
      }
      slow_op : {
        // Everything that may call out, raise or change frames (and the rare cases the handlers above
        // hand over): the frame sees the current ip, and afterwards the locals are reloaded because the
        // stacks may have moved or another frame run. Opcodes that never need this have no case here.
        ci->ip = ip - code;
        const SQInstruction &ins = *insp;
        bool newframe = false;
        switch (ins.op) {
          case _OP_LINE:
            if (sqtype(debughook) != OT_NULL) CallDebugHook('l', arg1);
            break;
          case _OP_TAILCALL:
          case _OP_CALL: {
            // The copy keeps the function alive: its register may be among those overwritten or
            // cleared while the new frame is set up.
            SQObjectPtr clo = STK(arg1);
            if (sqtype(clo) == OT_CLOSURE && !_closure(clo)->Proto()->bgenerator) {
              // The frame can be reused only if nothing depends on its staying: no generator owns
              // it, no trap is open in it and no constructor result is pending. Otherwise the tail
              // call is carried out as a normal one.
              if (ins.op == _OP_TAILCALL && !ci->generator && ci->etraps == 0 && sqtype(ci->constructed) == OT_NULL) {
                // reuse the frame: move the arguments down to register 0
                for (SQInteger i = 0; i < arg3; i++) STK(i) = std::move(STK(arg2 + i));
                SQCallInfo old = std::move(callstack.back());
                SQInteger depth = (SQInteger)callstack.size() - 1;
                while (!traps.empty() && traps.back().callsdepth >= depth) traps.pop_back();
                for (SQInteger i = 0; i < old.nvargs; i++) vargsstack.pop_back();
                // What lies above the moved arguments belongs to the finished function and must be
                // released, and top then shrinks to the arguments alone.
                for (SQInteger i = old.stackbase + arg3; i < top; i++) stack[i].Null();
                top = old.stackbase + arg3;
                callstack.pop_back();
                SQInteger ncalls = old.ncalls;
                try {
                  StartCall(_closure(clo), old.target, arg3, old.stackbase, true);
                } catch (SQException &) {
                  // The old frame goes back before the error continues, so recover finds a call
                  // stack that matches the function being left.
                  callstack.push_back(std::move(old));
                  stackbase = callstack.back().stackbase;
                  throw;
                }
                // StartCall recorded the lowered top, but the result goes to the original caller,
                // which needs its own top back. The root mark is carried over for the same reason:
                // the reused frame still ends the same activation.
                callstack.back().prevtop = old.prevtop;
                callstack.back().root = old.root;
                // Counts the calls folded into one frame so that the return handler can report a
                // return to the debug hook for each of them.
                callstack.back().ncalls = ncalls + 1;
              } else {
                StartCall(_closure(clo), stackbase + arg0, arg3, stackbase + arg2, false);
              }
              newframe = true;
              break;
            }
            if (sqtype(clo) == OT_CLASS) {
              SQObjectPtr inst, ctor;
              CreateClassInstance(_class(clo), inst, ctor);
              if (sqtype(ctor) == OT_CLOSURE && !_closure(ctor)->Proto()->bgenerator) {
                // run the constructor in this loop: deep construction must not nest native calls
                STK(arg2) = inst;
                StartCall(_closure(ctor), stackbase + arg0, arg3, stackbase + arg2, false);
                // Makes the return instruction deliver the instance whatever the constructor
                // itself returns.
                callstack.back().constructed = inst;
                newframe = true;
                break;
              }
              if (sqtype(ctor) != OT_NULL) {
                STK(arg2) = inst;
                SQObjectPtr r;
                if (!Call(ctor, arg3, stackbase + arg2, r, false)) throw SQException();
              }
              TARGET = inst;
              break;
            }
            if (sqtype(clo) == OT_NATIVECLOSURE) {
              bool suspend;
              SQObjectPtr ret;
              if (!CallNative(_nativeclosure(clo), arg3, stackbase + arg2, ret, suspend)) throw SQException();
              if (suspend) {
                // Suspending means returning from Execute with the frames left in place. That
                // works only if this is the single native-level activation, owns the call stack
                // from frame 0 and runs no metamethod, since anything nested in C++ could not be
                // re-entered.
                if (nnativecalls != 1 || ci_base != 0 || nmetamethodscall) {
                  Raise_Error("cannot suspend through native calls/metamethods");
                }
                // Stored as an absolute stack index: the register of the call that suspended.
                suspendtarget = stackbase + arg0;
                vmstate = SQ_VMSTATE_SUSPENDED;
                outres = ret;
                return true;
              }
              TARGET = ret;
              break;
            }
            SQObjectPtr ret;
            if (!Call(clo, arg3, stackbase + arg2, ret, false)) throw SQException();
            TARGET = ret;
            break;
          }
          case _OP_PREPCALL:
          case _OP_PREPCALLK: {
            SQObjectPtr key = ins.op == _OP_PREPCALLK ? K[arg1] : STK(arg1);
            SQObjectPtr o = STK(arg2);
            SQObjectPtr tmp;
            if (!Get(o, key, tmp, false, true)) {
              // A method found only among the built-ins of classes acts on the class itself, so
              // the class becomes `this`.
              if (sqtype(o) == OT_CLASS && DefaultDelegateGet(o, key, tmp)) {
                STK(arg3) = o;
                TARGET = tmp;
                break;
              }
              Raise_IdxError(key);
            }
            // A function stored in a class is called with the current `this`. That is how a method
            // can call the base class's version on the same instance.
            STK(arg3) = sqtype(o) == OT_CLASS ? STK(0) : o;
            TARGET = tmp;
            break;
          }
          case _OP_GETK: {
            SQObjectPtr o = STK(arg2), tmp;
            if (!Get(o, K[arg1], tmp, false, true)) Raise_IdxError(K[arg1]);
            TARGET = tmp;
            break;
          }
          case _OP_NEWSLOT:
            NewSlot(STK(arg1), STK(arg2), STK(arg3), false);
            if (arg0 != arg3) TARGET = STK(arg3);
            break;
          case _OP_DELETE: {
            SQObjectPtr res;
            DeleteSlot(STK(arg1), STK(arg2), res);
            TARGET = res;
            break;
          }
          case _OP_SET: {
            if (FastSet(STK(arg1), STK(arg2), STK(arg3))) {
              if (arg0 != arg3) TARGET = STK(arg3);
              break;
            }
            // Set may run a metamethod that moves the stack, so it works on copies. The target is
            // looked up again afterwards.
            SQObjectPtr o = STK(arg1), k = STK(arg2), v = STK(arg3);
            if (!Set(o, k, v, true)) Raise_IdxError(k);
            if (arg0 != arg3) TARGET = v;
            break;
          }
          case _OP_GET: {
            SQObjectPtr o = STK(arg1), k = STK(arg2), tmp;
            if (!Get(o, k, tmp, false, true)) Raise_IdxError(k);
            TARGET = tmp;
            break;
          }
          case _OP_EQ:
          case _OP_NE: {
            bool r = IsEqual(STK(arg2), arg3 ? K[arg1] : STK(arg1));
            TARGET = SQObjectPtr(ins.op == _OP_EQ ? r : !r);
            break;
          }
          case _OP_ARITH: {
            const SQObjectPtr &a = STK(arg2), &b = STK(arg1);
            if (sqtype(a) == OT_INTEGER && sqtype(b) == OT_INTEGER &&
                (arg3 == '+' || arg3 == '-' || arg3 == '*' || (_integer(b) > 0))) {
              SQUnsignedInteger x = (SQUnsignedInteger)_integer(a), y = (SQUnsignedInteger)_integer(b);
              SQInteger r;
              switch (arg3) {
                case '+': r = (SQInteger)(x + y); break;
                case '-': r = (SQInteger)(x - y); break;
                case '*': r = (SQInteger)(x * y); break;
                case '/': r = _integer(a) / _integer(b); break;
                default: r = _integer(a) % _integer(b); break;
              }
              SetInt(TARGET, r);
            } else {
              // Copies again, because a metamethod inside ArithOp could move the registers that a
              // and b refer to.
              SQObjectPtr ca = a, cb = b, res;
              ArithOp(arg3, res, ca, cb);
              TARGET = res;
            }
            break;
          }
          case _OP_BITW: {
            SQObjectPtr res;
            BitwiseOp(arg3, res, STK(arg2), STK(arg1));
            TARGET = res;
            break;
          }
          case _OP_RETURN: {
            SQObjectPtr retval;
            // A constructor's frame yields its instance. Otherwise 0xFF in arg0 means a return
            // without a value, which leaves retval null.
            if (sqtype(ci->constructed) != OT_NULL)
              retval = ci->constructed;
            else if (arg0 != 0xFF)
              retval = STK(arg1);
            if (ci->generator) {
              ci->generator->state = SQGenerator::eDead;
            }
            // A frame reused by tail calls stands for several calls, so the hook gets one return
            // event for each.
            if (sqtype(debughook) != OT_NULL)
              for (SQInteger n = 0; n < ci->ncalls; n++) CallDebugHook('r');
            // Both values are taken before LeaveFrame removes the frame that holds them.
            bool root = ci->root;
            SQInteger target = ci->target;
            LeaveFrame();
            if (root) {
              outres = retval;
              return true;
            }
            if (target != -1) stack[target] = std::move(retval);
            newframe = true;
            break;
          }
          case _OP_LOADFREEVAR:
            if ((size_t)arg1 >= cl->outervalues.size()) Raise_Error("invalid free variable");
            TARGET = cl->outervalues[arg1];
            break;
          case _OP_GETVARGV: {
            SQObjectPtr &inx = STK(arg1);
            if (ci->nvargs == 0) Raise_Error("the function doesn't have var args");
            if (!sq_isnum(inx)) Raise_Error("indexing 'vargv' with %s", TypeName(inx));
            SQInteger n = tointeger(inx);
            // Indices count from the first extra argument: with nvargs at 3, 0 to 2 are valid and
            // map to vargsbase + n.
            if (n < 0 || n >= ci->nvargs) Raise_Error("vargv index out of range");
            TARGET = vargsstack[ci->vargsbase + n];
            break;
          }
          case _OP_NEWTABLE: TARGET = SQObjectPtr(SQTable::Create(ss, arg1)); break;
          case _OP_NEWARRAY: {
            SQArray *a = SQArray::Create(ss, 0);
            // Only space is reserved; the array starts empty and is filled by append instructions.
            a->values.reserve(arg1 > 0 ? arg1 : 0);
            TARGET = SQObjectPtr(a);
            break;
          }
          case _OP_APPENDARRAY: {
            // A nonzero arg3 means the element is a literal and not a register.
            SQObjectPtr v = arg3 != 0 ? K[arg1] : STK(arg1);
            if (sqtype(TARGET) != OT_ARRAY) Raise_Error("appending to a %s", TypeName(TARGET));
            _array(TARGET)->values.push_back(v);
            break;
          }
          case _OP_GETPARENT: {
            SQObjectPtr &o = STK(arg1);
            switch (sqtype(o)) {
              case OT_TABLE: TARGET = _table(o)->delegate ? SQObjectPtr(_table(o)->delegate) : SQObjectPtr(); break;
              case OT_CLASS: TARGET = _class(o)->base ? SQObjectPtr(_class(o)->base) : SQObjectPtr(); break;
              default: Raise_Error("the %s type doesn't have a parent slot", TypeName(o));
            }
            break;
          }
          case _OP_COMPARITH: {
            // Two registers are packed into arg1: 0x00030005 means the container is in register 3
            // and the operand in register 5. The read, the operation and the write may each run a
            // metamethod, so all inputs are copied first.
            SQObjectPtr o = STK(arg1 >> 16), v = STK(arg1 & 0xFFFF), k = STK(arg2), old, res;
            if (!Get(o, k, old, false, true)) Raise_IdxError(k);
            ArithOp(arg3, res, old, v);
            if (!Set(o, k, res, true)) Raise_IdxError(k);
            TARGET = res;
            break;
          }
          case _OP_COMPARITHL: {
            if (sqtype(STK(arg1)) == OT_INTEGER && sqtype(STK(arg2)) == OT_INTEGER &&
                (arg3 == '+' || arg3 == '-' || arg3 == '*')) {
              SQUnsignedInteger x = (SQUnsignedInteger)_integer(STK(arg1)), y = (SQUnsignedInteger)_integer(STK(arg2));
              SQInteger r = arg3 == '+' ? (SQInteger)(x + y) : arg3 == '-' ? (SQInteger)(x - y) : (SQInteger)(x * y);
              SetInt(STK(arg1), r);
              SetInt(TARGET, r);
              break;
            }
            SQObjectPtr a = STK(arg1), b = STK(arg2), res;
            ArithOp(arg3, res, a, b);
            STK(arg1) = res;
            TARGET = res;
            break;
          }
          case _OP_INC:
          case _OP_PINC: {
            SQObjectPtr o = STK(arg1), k = STK(arg2), old, res;
            if (!Get(o, k, old, false, true)) Raise_IdxError(k);
            // The step is added through ArithOp, so floats and objects with an MT_ADD metamethod
            // can be incremented as well as integers.
            ArithOp('+', res, old, SQObjectPtr(sarg3));
            if (!Set(o, k, res, true)) Raise_IdxError(k);
            // The prefix form gives the new value and the postfix form the one read before the
            // change.
            TARGET = ins.op == _OP_INC ? res : old;
            break;
          }
          case _OP_INCL:
          case _OP_PINCL: {
            if (sqtype(STK(arg1)) == OT_INTEGER) {
              SQInteger old = _integer(STK(arg1));
              SQInteger nv = (SQInteger)((SQUnsignedInteger)old + (SQUnsignedInteger)sarg3);
              SetInt(TARGET, ins.op == _OP_INCL ? nv : old);
              SetInt(STK(arg1), nv);
              break;
            }
            SQObjectPtr old = STK(arg1), res;
            ArithOp('+', res, old, SQObjectPtr(sarg3));
            TARGET = ins.op == _OP_INCL ? res : old;
            STK(arg1) = res;
            break;
          }
          case _OP_CMP: {
            SQInteger r;
            if (sqtype(STK(arg2)) == OT_INTEGER && sqtype(STK(arg1)) == OT_INTEGER) {
              SQInteger d =
                  (SQInteger)((SQUnsignedInteger)_integer(STK(arg2)) - (SQUnsignedInteger)_integer(STK(arg1)));
              r = d < 0 ? -1 : (d > 0 ? 1 : 0);
            } else {
              SQObjectPtr a = STK(arg2), b = STK(arg1);
              ObjCmp(a, b, r);
            }
            // Only the sign of r is used, since a comparison metamethod may return any integer.
            bool res = false;
            switch (arg3) {
              case CMP_G: res = r > 0; break;
              case CMP_GE: res = r >= 0; break;
              case CMP_L: res = r < 0; break;
              case CMP_LE: res = r <= 0; break;
            }
            SetBool(TARGET, res);
            break;
          }
          case _OP_EXISTS: {
            SQObjectPtr c = STK(arg1), k = STK(arg2), tmp;
            bool found = false;
            if (sqtype(c) == OT_TABLE) {
              // Walks the delegate chain by hand, so an inherited slot counts as present but a
              // built-in method does not, and no metamethod is run. The other containers get a raw
              // lookup, and any other type simply gives false.
              for (SQTable *t = _table(c); t && !found; t = t->delegate) found = t->GetPtr(k) != nullptr;
            } else if (sqtype(c) == OT_ARRAY || sqtype(c) == OT_INSTANCE || sqtype(c) == OT_CLASS ||
                       sqtype(c) == OT_STRING) {
              found = Get(c, k, tmp, true, false);
            }
            TARGET = SQObjectPtr(found);
            break;
          }
          case _OP_INSTANCEOF: {
            SQObjectPtr &c = STK(arg1), &o = STK(arg2);
            if (sqtype(c) != OT_CLASS || sqtype(o) != OT_INSTANCE)
              Raise_Error("cannot apply instanceof between a %s and a %s", TypeName(c), TypeName(o));
            TARGET = SQObjectPtr(_instance(o)->InstanceOf(_class(c)));
            break;
          }
          case _OP_NEG: {
            SQObjectPtr o = STK(arg1);
            switch (sqtype(o)) {
              // Negated in unsigned arithmetic, so the smallest integer wraps to itself instead of
              // overflowing.
              case OT_INTEGER: TARGET = SQObjectPtr((SQInteger)(0u - (SQUnsignedInteger)_integer(o))); break;
              case OT_FLOAT: TARGET = SQObjectPtr(-_float(o)); break;
              case OT_TABLE:
              case OT_USERDATA:
              case OT_INSTANCE: {
                SQObjectPtr mm, res;
                if (GetMetaMethod(o, MT_UNM, mm)) {
                  Push(o);
                  if (CallMetaMethod(mm, 1, res)) {
                    TARGET = res;
                    break;
                  }
                }
              }
                [[fallthrough]];
              default: Raise_Error("attempt to negate a %s", TypeName(o));
            }
            break;
          }
          case _OP_BWNOT:
            if (sqtype(STK(arg1)) != OT_INTEGER)
              Raise_Error("attempt to perform a bitwise op on a %s", TypeName(STK(arg1)));
            TARGET = SQObjectPtr((SQInteger)~_integer(STK(arg1)));
            break;
          case _OP_CLOSURE: {
            SQFunctionProto *fp = _funcproto(proto->functions[arg1]);
            SQClosure *nc = new SQClosure(ss, fp);
            // Holds the closure while it is being filled; a captured name can be resolved by a
            // metamethod, which runs script code.
            SQObjectPtr ncp(nc);
            for (auto &ov : fp->outervalues) {
              // Values are captured when the closure is created, so a later assignment to the
              // local is not seen by it. Type 0 copies a register of this frame, type 2 passes on
              // a value this closure captured itself, and the rest look a name up on `this` and
              // then among the globals.
              switch (ov.type) {
                case 0: nc->outervalues.push_back(STK(_integer(ov.src))); break;
                case 2: nc->outervalues.push_back(cl->outervalues[_integer(ov.src)]); break;
                default: {
                  SQObjectPtr v;
                  SQObjectPtr self = STK(0);
                  if (!Get(self, ov.src, v, false, true)) Raise_IdxError(ov.src);
                  nc->outervalues.push_back(v);
                }
              }
            }
            // Defaults are evaluated once, when the closure is created, and an object used as a
            // default is shared by all calls.
            for (SQInteger r : fp->defaultparams) nc->defaultparams.push_back(STK(r));
            TARGET = ncp;
            break;
          }
          case _OP_YIELD: {
            if (!ci->generator)
              Raise_Error("trying to yield a '%s',only genenerator can be yielded", TypeName(ci->closure));
            SQGenerator *g = ci->generator;
            SQObjectPtr val;
            if (arg0 != 0xFF) val = STK(arg1);
            // The saved position is already past the yield, so resuming continues with the next
            // instruction.
            g->ip = ci->ip;
            g->stack.clear();
            // The yielded value was copied out first, because this empties the registers.
            for (SQInteger i = 0; i < proto->stacksize; i++) g->stack.push_back(std::move(STK(i)));
            for (SQInteger i = 0; i < ci->nvargs; i++) g->vargs.push_back(vargsstack[ci->vargsbase + i]);
            SQInteger depth = (SQInteger)callstack.size() - 1;
            // The frame's open traps are the last ones on the stack. They are saved with the
            // generator here, and LeaveFrame then removes them from the VM.
            size_t first = traps.size();
            while (first > 0 && traps[first - 1].callsdepth >= depth) first--;
            g->traps.assign(traps.begin() + first, traps.end());
            g->state = SQGenerator::eSuspended;
            bool hook = sqtype(debughook) != OT_NULL;
            if (hook) CallDebugHook('r');
            LeaveFrame();
            outres = val;
            return true;
          }
          case _OP_RESUME: {
            SQObjectPtr g = STK(arg1);
            if (sqtype(g) != OT_GENERATOR)
              Raise_Error("trying to resume a '%s',only genenerator can be resumed", TypeName(g));
            SQObjectPtr res;
            // Throwing again lets a trap in the resuming function catch the error raised inside
            // the generator.
            if (!Resume(_generator(g), res)) throw SQException();
            TARGET = res;
            break;
          }
          case _OP_FOREACH: {
            int jump;
            // Key, value and iterator lie in three consecutive registers starting at arg2.
            SQInteger regs = stackbase + arg2;
            FOREACH_OP(STK(arg0), stack[regs], stack[regs + 1], stack[regs + 2], arg2, arg1, jump);
            // Iterating may run other frames and move the call stack, so the old pointer cannot be
            // used to apply the jump.
            ci = &callstack.back();
            if (jump != 1) ci->ip += jump;
            break;
          }
          case _OP_POSTFOREACH:
            // A generator that ended during the last step returned instead of yielding, so there
            // is no element for the loop body, and the jump leaves the loop.
            if (sqtype(STK(arg0)) == OT_GENERATOR && _generator(STK(arg0))->state == SQGenerator::eDead)
              ci->ip += arg1 - 1;
            break;
          case _OP_DELEGATE: {
            SQObjectPtr t = STK(arg1), d = STK(arg2);
            if (sqtype(t) != OT_TABLE) Raise_Error("delegating a '%s'", TypeName(t));
            if (sqtype(d) == OT_TABLE) {
              // The table refuses a delegate that would make the chain circular; walks along the
              // chain, such as the ones in Set and the exists test, would otherwise not end.
              if (!_table(t)->SetDelegate(_table(d))) Raise_Error("delegate cycle detected");
            } else if (sqtype(d) == OT_NULL) {
              _table(t)->SetDelegate(nullptr);
            } else {
              Raise_Error("using '%s' as delegate", TypeName(d));
            }
            TARGET = t;
            break;
          }
          case _OP_CLONE: {
            SQObjectPtr o = STK(arg1), res;
            if (!Clone(o, res)) Raise_Error("cloning a %s", TypeName(o));
            TARGET = res;
            break;
          }
          case _OP_TYPEOF: {
            SQObjectPtr o = STK(arg1), res;
            if (!TypeOf(o, res)) throw SQException();
            TARGET = res;
            break;
          }
          case _OP_PUSHTRAP: {
            SQExceptionTrap t;
            t.stackbase = stackbase;
            // The handler's position counts from the following instruction, because ip has already
            // moved on.
            t.ip = ci->ip + arg1;
            t.target = arg0;
            t.callsdepth = (SQInteger)callstack.size() - 1;
            traps.push_back(t);
            // The counter and the trap stack must change together: recover finds the frame by its
            // count and then takes the last trap as belonging to it.
            ci->etraps++;
            break;
          }
          case _OP_POPTRAP:
            // The count is also checked against the frame's own traps, so a function cannot remove
            // those of its callers.
            for (SQInteger n = 0; n < arg0 && ci->etraps > 0; n++) {
              traps.pop_back();
              ci->etraps--;
            }
            break;
          case _OP_THROW: Raise_ErrorObj(STK(arg0));
          case _OP_CLASS: {
            SQClass *base = nullptr;
            if (arg1 != -1) {
              SQObjectPtr &b = STK(arg1);
              if (sqtype(b) != OT_CLASS) Raise_Error("trying to inherit from a %s", TypeName(b));
              base = _class(b);
            }
            SQObjectPtr attrs;
            if (arg2 != 0xFF) attrs = STK(arg2);
            SQClass *c = new SQClass(ss, base);
            // The reference is needed before the metamethod call below, since nothing else holds
            // the new class yet.
            SQObjectPtr cp(c);
            c->attributes = attrs;
            if (sqtype(c->metamethods[MT_INHERITED]) != OT_NULL) {
              SQObjectPtr mm = c->metamethods[MT_INHERITED], r;
              Push(cp);
              Push(attrs);
              if (!CallMetaMethod(mm, 2, r)) throw SQException();
            }
            TARGET = cp;
            break;
          }
          case _OP_NEWSLOTA: {
            // Here arg0 carries flags and not a target register.
            bool bstatic = (arg0 & NEW_SLOT_STATIC_FLAG) != 0;
            SQObjectPtr c = STK(arg1), k = STK(arg2), v = STK(arg3);
            SQObjectPtr attrs;
            // The attributes, when present, sit in the register just before the key.
            if (arg0 & NEW_SLOT_ATTRIBUTES_FLAG) attrs = STK(arg2 - 1);
            if (sqtype(c) == OT_CLASS && sqtype(_class(c)->metamethods[MT_NEWMEMBER]) != OT_NULL) {
              SQObjectPtr mm = _class(c)->metamethods[MT_NEWMEMBER], r;
              Push(c);
              Push(k);
              Push(v);
              Push(attrs);
              // A metamethod that succeeds replaces the normal creation of the member. If it
              // fails, the member is added as though there were none.
              if (CallMetaMethod(mm, 4, r)) break;
            }
            NewSlot(c, k, v, bstatic);
            // Set after NewSlot, so that the member exists when its attributes are attached.
            if ((arg0 & NEW_SLOT_ATTRIBUTES_FLAG) && sqtype(c) == OT_CLASS) _class(c)->SetAttributes(k, attrs);
            break;
          }
          default: Raise_Error("internal vm error: unknown opcode %d", ins.op);
        }
        // A frame change also changes the function, its code and its literals, so everything is
        // reloaded. If the frame is the same, refreshing the three values below is enough.
        if (newframe) goto enter_frame;
        ci = &callstack.back();
        regs = stack.data() + stackbase;
        ip = code + ci->ip;
        NEXT;
      }
      }
    } catch (SQException &) {
      // When no trap of this activation takes the error, the caller gets false and finds the error
      // in lasterror.
      if (!recover()) return false;
    } catch (const std::bad_alloc &) {
      // running out of memory becomes a script error, not a crash
      lasterror = MakeString("out of memory");
      if (!recover()) return false;
    }
  }
}
