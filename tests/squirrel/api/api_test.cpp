// The C API as the engine's binding layer and script host use it, driven by a native host: stack
// operations, pushes and reads, slots, references, classes and instances with type tags and release
// hooks, calls and errors (also re-entrant), compiling and closure streams. The stack top is checked
// after every call.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api_host.h"

namespace {

// Positive indices count from the bottom starting at 1, negative ones from the top starting at -1.
// The test mixes both to show that they name the same slots.
TEST_F(ApiHost, StackOperations) {
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 3);
  EXPECT_TOP(v, 3);
  // Copies slot 1 to the top, giving 1 2 3 1; the original stays in place.
  sq_push(v, 1);
  EXPECT_TOP(v, 4);
  sq_remove(v, 2);  // 1 3 1
  EXPECT_TOP(v, 3);
  SQInteger i;
  sq_getinteger(v, 2, &i);
  EXPECT_EQ(i, 3);
  sq_getinteger(v, -1, &i);
  EXPECT_EQ(i, 1);
  // Raising the top fills the new slots with null, so slots 4 and 5 become null here.
  sq_settop(v, 5);
  EXPECT_TOP(v, 5);
  EXPECT_EQ(sq_gettype(v, 5), OT_NULL);
  // One slot and then two are dropped, which takes the top from 5 to 2.
  sq_poptop(v);
  sq_pop(v, 2);
  EXPECT_TOP(v, 2);
  sq_settop(v, 0);
  // Reserving only grows the capacity; the top must not move.
  sq_reservestack(v, 0x7FFF);
  EXPECT_TOP(v, 0);
}

// The later reads rely on this layout: 1 integer, 2 float, 3 "text", 4 "te", 5 null, 6 true, 7
// empty table, 8 array of three nulls.
TEST_F(ApiHost, PushAndRead) {
  sq_pushinteger(v, 7);
  sq_pushfloat(v, 2.75f);
  sq_pushstring(v, "text", -1);
  // A length of -1 measures up to the terminator, while an explicit 2 keeps just "te". A null
  // pointer in the next push gives a null value, not an empty string.
  sq_pushstring(v, "text", 2);
  sq_pushstring(v, nullptr, -1);
  sq_pushbool(v, SQTrue);
  sq_newtable(v);
  sq_newarray(v, 3);
  EXPECT_TOP(v, 8);
  EXPECT_EQ(sq_gettype(v, 5), OT_NULL);
  EXPECT_EQ(sq_getsize(v, 3), 4);
  EXPECT_EQ(sq_getsize(v, 4), 2);
  EXPECT_EQ(sq_getsize(v, 8), 3);
  EXPECT_EQ(sq_getsize(v, 7), 0);

  // Numbers convert both ways; anything else fails and leaves the output untouched.
  SQInteger i = -1;
  // Both outputs start at values the reads cannot produce, so a call that wrote nothing would
  // show. Reading 2.75 as an integer truncates to 2.
  SQFloat f = -1;
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, 2, &i)));
  EXPECT_EQ(i, 2);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getfloat(v, 1, &f)));
  EXPECT_EQ(f, 7.0f);
  // Fresh marker values: they must survive the two failing reads below.
  i = 99;
  f = 99;
  EXPECT_TRUE(SQ_FAILED(sq_getinteger(v, 3, &i)));
  EXPECT_TRUE(SQ_FAILED(sq_getfloat(v, 7, &f)));
  EXPECT_EQ(i, 99);
  EXPECT_EQ(f, 99.0f);
  const SQChar* s = nullptr;
  EXPECT_TRUE(SQ_FAILED(sq_getstring(v, 1, &s)));
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getstring(v, 3, &s)));
  EXPECT_STREQ(s, "text");

  // Null is false, while an empty table is true: a container's size plays no part.
  struct Truth {
    SQInteger idx;
    SQBool expected;
  } truths[] = {{1, SQTrue}, {5, SQFalse}, {6, SQTrue}, {7, SQTrue}};
  for (const Truth& t : truths) {
    // 2 is neither SQTrue nor SQFalse, so the comparison also proves that the call wrote its
    // output.
    SQBool b = 2;
    sq_tobool(v, t.idx, &b);
    EXPECT_EQ(b, t.expected) << t.idx;
  }
  // The text is pushed as a new value and the float in slot 2 is not replaced, so the top grows to
  // 9.
  sq_tostring(v, 2);
  EXPECT_TOP(v, 9);
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "2.75");
  sq_settop(v, 0);
}

TEST_F(ApiHost, ToStringHonoursTheMetamethod) {
  ASSERT_EQ(Run("class P { function _tostring() { return \"P!\"; } } ::p <- P();"), "");
  sq_pushroottable(v);
  sq_pushstring(v, "p", -1);
  // The lookup replaces the key by the value, leaving the root table in slot 1 and the instance in
  // slot 2; the text then becomes slot 3.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_tostring(v, -1);
  EXPECT_TOP(v, 3);
  const SQChar* s;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "P!");
  sq_settop(v, 0);
}

// Shared by the tests that install CountingHandler; each sets it to 0 first, as it outlives a
// single fixture.
SQInteger g_handlerRuns = 0;
SQInteger CountingHandler(HSQUIRRELVM) {
  ++g_handlerRuns;
  return 0;
}

TEST_F(ApiHost, SlotsAndIteration) {
  g_handlerRuns = 0;
  sq_newclosure(v, CountingHandler, 0);
  // Installing the handler pops the closure, which is why the stack is empty again.
  sq_seterrorhandler(v);
  EXPECT_TOP(v, 0);

  sq_newtable(v);
  sq_pushstring(v, "a", -1);
  sq_pushinteger(v, 1);
  // newslot takes both the key and the value off the stack, and so does a successful set further
  // down.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_newslot(v, 1, SQFalse)));
  EXPECT_TOP(v, 1);
  sq_pushstring(v, "a", -1);
  sq_pushinteger(v, 2);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_set(v, 1)));
  EXPECT_TOP(v, 1);
  // Assignment never creates a slot.
  sq_pushstring(v, "b", -1);
  sq_pushinteger(v, 3);
  EXPECT_TRUE(SQ_FAILED(sq_set(v, 1)));
  // Back to the table alone, whatever the failed call left above it.
  sq_settop(v, 1);
  // A missing slot fails quietly: the key is gone and no handler ran.
  sq_pushstring(v, "missing", -1);
  EXPECT_TRUE(SQ_FAILED(sq_get(v, 1)));
  EXPECT_TOP(v, 1);
  EXPECT_EQ(g_handlerRuns, 0);
  sq_pushstring(v, "a", -1);
  // The value takes the key's place, so the top is 2: the table and the number.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawget(v, 1)));
  EXPECT_TOP(v, 2);
  SQInteger i;
  sq_getinteger(v, -1, &i);
  EXPECT_EQ(i, 2);
  sq_poptop(v);
  sq_pushstring(v, "c", -1);
  sq_pushinteger(v, 4);
  // Unlike sq_set, a raw set on a table creates the missing slot.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawset(v, 1)));
  EXPECT_TOP(v, 1);

  std::vector<std::string> keys;
  // The null is the iterator's starting state and sits in slot 2. Each step puts the key in slot 3
  // and the value in slot 4; popping just those two keeps the iterator for the next step, and the
  // poptop after the loop removes it.
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, 1))) {
    EXPECT_TOP(v, 4);
    const SQChar* k;
    sq_getstring(v, -2, &k);
    keys.push_back(k);
    sq_pop(v, 2);
  }
  sq_poptop(v);
  EXPECT_TOP(v, 1);
  // Only "a" and "c" exist, because the set of "b" failed. The names are not compared in sequence,
  // since a table promises no order.
  EXPECT_EQ(keys.size(), 2u);

  sq_clone(v, 1);
  EXPECT_TOP(v, 2);
  EXPECT_EQ(sq_getsize(v, 2), 2);
  EXPECT_EQ(sq_gettype(v, 2), OT_TABLE);

  // Arrays take a raw set only inside their size.
  sq_newarray(v, 2);
  sq_pushinteger(v, 1);
  sq_pushstring(v, "x", -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawset(v, 3)));
  EXPECT_TOP(v, 3);
  sq_pushinteger(v, 5);
  sq_pushstring(v, "y", -1);
  // Index 5 is outside an array of two, and a raw set does not grow it.
  EXPECT_TRUE(SQ_FAILED(sq_rawset(v, 3)));
  sq_settop(v, 0);
  // None of the failing calls above may have reached the handler.
  EXPECT_EQ(g_handlerRuns, 0);
}

TEST_F(ApiHost, ReferencesKeepValuesAlive) {
  sq_newtable(v);
  HSQOBJECT o;
  sq_resetobject(&o);
  EXPECT_TRUE(sq_isnull(o));
  // Reading the object out of the stack takes no reference of its own. sq_addref must come before
  // the pop, or the table would die with its last stack slot.
  sq_getstackobj(v, -1, &o);
  sq_addref(v, &o);
  sq_poptop(v);
  EXPECT_TOP(v, 0);
  // Adding a slot through the saved handle shows that the table is still usable after leaving the
  // stack.
  sq_pushobject(v, o);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 5);
  sq_newslot(v, -3, SQFalse);
  sq_poptop(v);
  // By now the handle's reference is the last one, and the true result reports that it was
  // dropped.
  EXPECT_TRUE(sq_release(v, &o));
  EXPECT_TOP(v, 0);
}

// A native class bound through the raw API, with a type tag and a release hook.
struct Counter {
  // Each object adds itself to alive when built and subtracts itself when destroyed, so a missed
  // or doubled release shows up in the count.
  int value = 0;
  static int alive;
  Counter() { ++alive; }
  ~Counter() { --alive; }
};
int Counter::alive = 0;
// Only the addresses of these two serve as tags; their values are not read.
int g_counterTag;
int g_otherTag;

// Runs when an instance dies and frees the object that CounterConstructor allocated.
SQInteger CounterRelease(SQUserPointer p, SQInteger) {
  delete static_cast<Counter*>(p);
  return 1;
}

SQInteger CounterConstructor(HSQUIRRELVM v) {
  auto* c = new Counter;
  // Slot 1 is the new instance, so a top of 2 or more means a starting value was given; without
  // one the value stays 0.
  if (sq_gettop(v) >= 2) {
    SQInteger n;
    sq_getinteger(v, 2, &n);
    c->value = n;
  }
  // From here the instance owns the object: the pointer makes it reachable from the methods, and
  // the hook frees it with the instance.
  sq_setinstanceup(v, 1, c);
  sq_setreleasehook(v, 1, CounterRelease);
  return 0;
}

SQInteger CounterAdd(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  // The tag check refuses a foreign `this`. The null test is separate, because an instance made
  // without the constructor passes the tag check but holds no object.
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, &g_counterTag)) || !p) return sq_throwerror(v, "not a counter");
  SQInteger n;
  sq_getinteger(v, 2, &n);
  static_cast<Counter*>(p)->value += n;
  sq_pushinteger(v, static_cast<Counter*>(p)->value);
  return 1;
}

// _get(key): "value" reads the native field; anything else is an error.
SQInteger CounterGet(HSQUIRRELVM v) {
  const SQChar* key;
  SQUserPointer p = nullptr;
  // The key is checked before the instance, so a key that is not a string also reports "no
  // member".
  if (SQ_FAILED(sq_getstring(v, 2, &key)) || std::strcmp(key, "value") != 0) return sq_throwerror(v, "no member");
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, &g_counterTag)) || !p) return sq_throwerror(v, "not a counter");
  sq_pushinteger(v, static_cast<Counter*>(p)->value);
  return 1;
}

// Slot 2 holds the key and slot 3 the new value. Returning 0 means that no result is passed back.
SQInteger CounterSet(HSQUIRRELVM v) {
  const SQChar* key;
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &key)) || std::strcmp(key, "value") != 0) return sq_throwerror(v, "no member");
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, &g_counterTag)) || !p) return sq_throwerror(v, "not a counter");
  SQInteger n;
  sq_getinteger(v, 3, &n);
  static_cast<Counter*>(p)->value = n;
  return 0;
}

// Expects the class on top of the stack. With the name and closure pushed, the class is at -3, and
// newslot pops both, so calls can follow one another directly.
void AddMethod(HSQUIRRELVM v, const char* name, SQFUNCTION f, bool isStatic = false) {
  sq_pushstring(v, name, -1);
  sq_newclosure(v, f, 0);
  sq_newslot(v, -3, isStatic ? SQTrue : SQFalse);
}

// Builds root, "Counter", class on the stack and fills the class in place. Of the last two newslot
// calls, the first adds the static "kind" to the class; the second finds the root at -3 and stores
// the class there under its name.
void BindCounter(HSQUIRRELVM v) {
  sq_pushroottable(v);
  sq_pushstring(v, "Counter", -1);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, &g_counterTag);
  AddMethod(v, "constructor", CounterConstructor);
  AddMethod(v, "add", CounterAdd);
  AddMethod(v, "_get", CounterGet);
  AddMethod(v, "_set", CounterSet);
  sq_pushstring(v, "kind", -1);
  sq_pushstring(v, "counter", -1);
  sq_newslot(v, -3, SQTrue);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

TEST_F(ApiHost, BoundClassWithTypeTagAndReleaseHook) {
  // The counter is static, so it is reset here to make the test independent of earlier ones.
  Counter::alive = 0;
  BindCounter(v);
  EXPECT_TOP(v, 0);
  EXPECT_EQ(Eval("Counter(5).add(3)"), "8");
  EXPECT_EQ(Counter::alive, 0);  // the temporary instance died with its last reference
  // The class declares no "value" slot, so the assignment goes through _set and the read below
  // through _get: 41 + 1 = 42. The instance stays in the root table and accounts for the one
  // object alive.
  EXPECT_EQ(Run("::c <- Counter(1); c.value = 41; c.add(1);"), "");
  EXPECT_EQ(Eval("c.value"), "42");
  EXPECT_EQ(Eval("Counter.kind"), "counter");
  EXPECT_EQ(Counter::alive, 1);
  // A method called on a foreign `this` is refused by the tag check.
  EXPECT_EQ(Eval("Counter.add.call({}, 1)"), "error: not a counter");
  // A script-derived class keeps the tag through its base.
  EXPECT_EQ(Eval("(class extends Counter { function twice() { add(value); return value; } })(4).twice()"), "8");

  // Native-made instances skip the constructor and hold no native object.
  sq_pushroottable(v);
  sq_pushstring(v, "Counter", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
  EXPECT_TOP(v, 3);
  // Starts non-null, so the null below must have been written by the call.
  SQUserPointer p = reinterpret_cast<SQUserPointer>(1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, &g_counterTag)));
  EXPECT_EQ(p, nullptr);
  // The same instance asked for with another tag is refused.
  EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, &g_otherTag)));
  SQUserPointer tag = nullptr;
  // Asked of the instance, this gives the tag that was set on its class.
  sq_gettypetag(v, -1, &tag);
  EXPECT_EQ(tag, &g_counterTag);
  sq_getclass(v, -1);
  EXPECT_TOP(v, 4);
  EXPECT_EQ(sq_gettype(v, -1), OT_CLASS);
  // At this point -1 is the class and -2 the instance, so the weak reference is to the instance.
  sq_weakref(v, -2);
  EXPECT_TOP(v, 5);
  EXPECT_EQ(sq_gettype(v, -1), OT_WEAKREF);
  sq_settop(v, 0);

  // Release hooks also run when the VM closes.
  sq_close(v);
  // Keeps TearDown from closing the VM a second time. The global `c` lived until the close, so the
  // count of 0 shows that its hook ran.
  v = nullptr;
  EXPECT_EQ(Counter::alive, 0);
}

// Re-entrant calls: native -> script -> native -> compile and run -> script.
SQInteger CompileAndRun(HSQUIRRELVM v) {
  // Remembered to check the balance at the end: the compiled closure and the root are pushed, the
  // call swaps the root for the result, and removing the closure leaves exactly one extra value.
  SQInteger top = sq_gettop(v);
  const SQChar* src;
  sq_getstring(v, 2, &src);
  // Returning SQ_ERROR passes the error already set by the inner call to the calling script, with
  // its text unchanged.
  if (SQ_FAILED(sq_compilebuffer(v, src, static_cast<SQInteger>(std::strlen(src)), "inner", SQFalse))) return SQ_ERROR;
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) return SQ_ERROR;
  sq_remove(v, -2);
  EXPECT_EQ(sq_gettop(v), top + 1);
  return 1;
}

SQInteger CallBack(HSQUIRRELVM v) {
  // callback(f, x) -> f(x) called from native code
  sq_push(v, 2);
  // The root is the callee's `this` and counts as a parameter, hence 2 in the call. Slots 2 and 3
  // are absolute, so they still name f and x after the pushes.
  sq_pushroottable(v);
  sq_push(v, 3);
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) return SQ_ERROR;
  return 1;
}

TEST_F(ApiHost, ReentrantCalls) {
  // The parameter counts include `this`. In the masks a dot accepts any type, s a string and c a
  // closure, so the natives can read their arguments without checking them.
  BindNative("compileAndRun", CompileAndRun, 2, ".s");
  BindNative("callBack", CallBack, 3, ".c.");
  // The outer function gets 21 and builds the text "return callBack(function(y) { return y * 2; },
  // 21);". Compiling and running it enters callBack again, and 42 travels back through every
  // level.
  EXPECT_EQ(Eval("callBack(function(x) { return compileAndRun(\"return callBack(function(y) { return y * 2; }, \" + x "
                 "+ \");\"); }, 21)"),
            "42");
  // The thrown text crosses a native frame on its way out and must arrive unaltered; the next line
  // checks the same for a compile error.
  EXPECT_EQ(Eval("callBack(function(x) { throw \"inner \" + x; }, 1)"), "error: inner 1");
  EXPECT_EQ(Eval("compileAndRun(\"local = ;\")"), "error: expected 'IDENTIFIER'");
}

TEST_F(ApiHost, CallsLeaveTheCalleeAndPushOnlyAResult) {
  ASSERT_EQ(Run("function add(a, b) { return a + b; } function fail() { throw \"bad\"; }"), "");
  g_handlerRuns = 0;
  sq_newclosure(v, CountingHandler, 0);
  sq_seterrorhandler(v);

  // The root is slot 1 and the function slot 2. The call consumes `this`, 2 and 3, and the result
  // lands in slot 3.
  sq_pushroottable(v);
  sq_pushstring(v, "add", -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 3);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQTrue)));
  EXPECT_TOP(v, 3);  // root, add, result
  SQInteger i;
  sq_getinteger(v, -1, &i);
  EXPECT_EQ(i, 5);
  sq_poptop(v);
  sq_pushroottable(v);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 3);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQFalse, SQFalse)));
  // Without a requested result only the root and the function remain.
  EXPECT_TOP(v, 2);
  sq_poptop(v);

  // Failure: parameters popped, callee kept, last error set; the handler only with raise-error.
  sq_pushstring(v, "fail", -1);
  // The pop above left the root on top, so with the key pushed it is at -2.
  sq_get(v, -2);
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)));
  EXPECT_TOP(v, 2);
  EXPECT_EQ(g_handlerRuns, 0);
  EXPECT_EQ(LastError(), "bad");
  // The failed call kept the function in slot 2, so it can be called again without another lookup.
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue)));
  EXPECT_TOP(v, 2);
  EXPECT_EQ(g_handlerRuns, 1);
  // Clearing the error makes it read back as null.
  sq_reseterror(v);
  sq_getlasterror(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_settop(v, 0);
}

SQInteger FreeVariables(HSQUIRRELVM v) {
  // Arguments first, then the free variables in their order: the value pushed last is variable 0.
  SQInteger top = sq_gettop(v);
  // fv(7) arrives as this, 7, 2, 1, so a is 7, f0 is 2 and f1 is 1, giving 721. The free variables
  // are addressed from the top because they follow the arguments.
  SQInteger a, f0, f1;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, top - 1, &f0);
  sq_getinteger(v, top, &f1);
  sq_pushinteger(v, a * 100 + f0 * 10 + f1);
  return 1;
}

SQInteger ReturnsNothing(HSQUIRRELVM v) {
  sq_pushinteger(v, 5);  // not the result: the native returns 0
  return 0;
}

TEST_F(ApiHost, NativeClosureConvention) {
  sq_pushroottable(v);
  sq_pushstring(v, "fv", -1);
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  // The two free values are popped and replaced by the closure, which leaves root, name and
  // closure.
  sq_newclosure(v, FreeVariables, 2);
  EXPECT_TOP(v, 3);
  sq_newslot(v, -3, SQFalse);
  sq_poptop(v);
  EXPECT_TOP(v, 0);
  EXPECT_EQ(Eval("fv(7)"), "721");
  BindNative("nothing", ReturnsNothing);
  EXPECT_EQ(Eval("nothing() == null"), "true");
  // The parameter check rejects both calls below before the native runs. `this` is parameter 0, so
  // the string argument is reported as parameter 1.
  BindNative("typed", FreeVariables, 2, ".n");
  EXPECT_EQ(Eval("typed(\"x\")"), "error: parameter 1 has an invalid type 'string' ; expected: 'integer|float'");
  EXPECT_EQ(Eval("typed()"), "error: wrong number of parameters");
}

struct Buffer {
  std::string bytes;
  // The read position only grows and does not pass the end, which keeps the subtraction in
  // ReadBuffer from wrapping.
  size_t pos = 0;
};
SQInteger WriteBuffer(SQUserPointer up, SQUserPointer p, SQInteger n) {
  static_cast<Buffer*>(up)->bytes.append(static_cast<const char*>(p), static_cast<size_t>(n));
  // Returning the full count tells the writer that everything was stored.
  return n;
}
SQInteger ReadBuffer(SQUserPointer up, SQUserPointer p, SQInteger n) {
  auto* b = static_cast<Buffer*>(up);
  // Hands out what is left when more is requested. The returned count, smaller than n at the end
  // of the data, is how the reader notices a cut stream.
  size_t k = std::min(static_cast<size_t>(n), b->bytes.size() - b->pos);
  std::memcpy(p, b->bytes.data() + b->pos, k);
  b->pos += k;
  return static_cast<SQInteger>(k);
}

TEST_F(ApiHost, CompileErrorsAndClosureStreams) {
  const char bad[] = "local = 1;";
  // sizeof counts the terminator, so 1 is taken off. With raising on, the compile error also goes
  // through the print function, where the check on Out() finds it.
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, bad, sizeof bad - 1, "bad", SQTrue)));
  EXPECT_TOP(v, 0);
  EXPECT_EQ(LastError(), "expected 'IDENTIFIER'");
  EXPECT_NE(Out().find("bad line = (1) column = ("), std::string::npos) << Out();

  const char src[] = "return \"ran \" + this.tag;";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, sizeof src - 1, "chunk", SQFalse)));
  Buffer buf;
  // Writing leaves the closure on the stack. It is popped before reading back, so the closure
  // called below can only come from the stream.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuffer, &buf)));
  EXPECT_TOP(v, 1);
  sq_poptop(v);
  ASSERT_GE(buf.bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(buf.bytes[0]), 0xFA);
  EXPECT_EQ(static_cast<unsigned char>(buf.bytes[1]), 0xFA);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuffer, &buf)));
  EXPECT_TOP(v, 1);
  // This table is passed as `this`, so the restored code reads "t" from it and returns "ran t".
  sq_newtable(v);
  sq_pushstring(v, "tag", -1);
  sq_pushstring(v, "t", -1);
  sq_newslot(v, -3, SQFalse);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
  const SQChar* s;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "ran t");
  sq_settop(v, 0);

  // Damaged streams are refused without pushing anything.
  Buffer cut{buf.bytes.substr(0, buf.bytes.size() / 2)};
  // Half of the stream runs out before the closure is complete.
  EXPECT_TRUE(SQ_FAILED(sq_readclosure(v, ReadBuffer, &cut)));
  EXPECT_TOP(v, 0);
}

TEST_F(ApiHost, StandardHandlersToleratePrintingNowhere) {
  // With no print function, both print and the error handlers have nowhere to write. The script
  // must still reach its third line and fail there with the usual error text.
  sq_setprintfunc(v, nullptr);
  EXPECT_EQ(Run("print(\"x\");\nlocal t = {}\nlocal x = t.missing;", true), "the index 'missing' does not exist");
  const char bad[] = "function(";
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, bad, sizeof bad - 1, "bad", SQTrue)));
  EXPECT_TOP(v, 0);
}

}  // namespace

namespace {

// Introspect leaves its findings in these globals, because the frames it describes are gone once
// the script returns.
SQInteger g_infoLine = 0;
std::string g_infoFunc, g_infoSource, g_localNames;
SQInteger Introspect(HSQUIRRELVM v) {
  SQStackInfos si;
  // Level 0 is this native itself, which has no source line; level 1 is the script function that
  // called it.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_stackinfos(v, 0, &si)));
  EXPECT_STREQ(si.source, "NATIVE");
  EXPECT_EQ(si.line, -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_stackinfos(v, 1, &si)));
  g_infoFunc = si.funcname ? si.funcname : "";
  g_infoSource = si.source ? si.source : "";
  g_infoLine = si.line;
  g_localNames.clear();
  SQInteger top = sq_gettop(v);
  const SQChar* name;
  // Each call that finds a local pushes its value and returns its name, so one pop per step keeps
  // the stack level. A null name ends the loop with nothing pushed.
  for (SQUnsignedInteger i = 0; (name = sq_getlocal(v, 1, i)); ++i) {
    g_localNames += std::string(name) + ",";
    sq_poptop(v);
  }
  EXPECT_EQ(sq_gettop(v), top);
  // Level 50 is far beyond the depth of the test's calls and must be reported as a failure.
  EXPECT_TRUE(SQ_FAILED(sq_stackinfos(v, 50, &si)));
  return 0;
}

TEST_F(ApiHost, ArraysTablesAndDelegates) {
  sq_newarray(v, 0);
  for (int i = 1; i <= 4; ++i) {
    sq_pushinteger(v, i);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_arrayappend(v, 1)));
  }
  EXPECT_TOP(v, 1);
  // Asking for the value pushes the removed 4 above the array.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)));  // 4
  EXPECT_TOP(v, 2);
  sq_poptop(v);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_arrayremove(v, 1, 0)));  // 2 3
  sq_pushinteger(v, 9);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_arrayinsert(v, 1, 1)));  // 2 9 3
  EXPECT_TRUE(SQ_SUCCEEDED(sq_arrayreverse(v, 1)));    // 3 9 2
  EXPECT_TRUE(SQ_SUCCEEDED(sq_arrayresize(v, 1, 4)));  // 3 9 2 null
  EXPECT_TOP(v, 1);
  sq_pushroottable(v);
  sq_pushstring(v, "arr", -1);
  // A copy of the array reference goes into the root table, so Eval can look at the same array
  // that the API calls changed.
  sq_push(v, 1);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, 1);
  EXPECT_EQ(Eval("arr.len() + \":\" + arr[0] + arr[1] + arr[2] + arr[3]"), "4:392null");
  EXPECT_TRUE(SQ_SUCCEEDED(sq_clear(v, 1)));
  EXPECT_EQ(sq_getsize(v, 1), 0);
  // Popping from an empty array is an error, not a null.
  EXPECT_TRUE(SQ_FAILED(sq_arraypop(v, 1, SQFalse)));
  sq_settop(v, 0);

  sq_newtable(v);  // 1: object
  sq_newtable(v);  // 2: delegate
  sq_pushstring(v, "shared", -1);
  sq_pushinteger(v, 7);
  sq_newslot(v, 2, SQFalse);
  // sq_setdelegate consumes the value on top, so a copy is pushed and the table in slot 2 stays
  // available.
  sq_push(v, 2);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, 1)));
  EXPECT_TOP(v, 2);
  sq_getdelegate(v, 1);
  EXPECT_TOP(v, 3);
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_poptop(v);
  sq_pushstring(v, "shared", -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, 1)));  // found through the delegate
  EXPECT_TOP(v, 3);
  sq_poptop(v);
  sq_pushstring(v, "shared", -1);
  // A raw get looks at the table alone and does not follow the delegate.
  EXPECT_TRUE(SQ_FAILED(sq_rawget(v, 1)));
  sq_settop(v, 2);
  // A cycle is refused.
  sq_push(v, 1);
  // Slot 1 already delegates to slot 2, so the reverse link would make lookups run in a circle.
  EXPECT_TRUE(SQ_FAILED(sq_setdelegate(v, 2)));
  sq_settop(v, 2);
  sq_pushstring(v, "own", -1);
  sq_pushinteger(v, 1);
  sq_newslot(v, 1, SQFalse);
  sq_pushstring(v, "own", -1);
  // The deleted value takes the key's place on the stack, giving a top of 3 with 1 on it.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_deleteslot(v, 1, SQTrue)));
  EXPECT_TOP(v, 3);
  SQInteger i;
  sq_getinteger(v, -1, &i);
  EXPECT_EQ(i, 1);
  sq_settop(v, 0);
}

TEST_F(ApiHost, ClassesAttributesAndInstanceOf) {
  ASSERT_EQ(Run("class Base </ tag = \"b\" /> { </ note = 1 /> field = 3; function m() { return field; } }\n"
                "class Derived extends Base {}\n::d <- Derived();"),
            "");
  // Slot 1 is the root, 2 the class Derived and 3 its instance d; the indices below refer to
  // these.
  sq_pushroottable(v);
  sq_pushstring(v, "Derived", -1);
  sq_get(v, 1);
  sq_pushstring(v, "d", -1);
  sq_get(v, 1);
  EXPECT_TOP(v, 3);
  // Tests the instance on top against the class below it and pops neither.
  EXPECT_TRUE(sq_instanceof(v));
  EXPECT_TOP(v, 3);
  sq_getbase(v, 2);
  EXPECT_TOP(v, 4);
  EXPECT_EQ(sq_gettype(v, -1), OT_CLASS);
  // A null key asks for the attributes of the class itself rather than of one member; the unknown
  // member name further down fails.
  sq_pushnull(v);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getattributes(v, 4)));
  EXPECT_TOP(v, 5);
  sq_pushstring(v, "tag", -1);
  sq_get(v, -2);
  const SQChar* s;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "b");
  sq_settop(v, 4);
  sq_pushstring(v, "nope", -1);
  EXPECT_TRUE(SQ_FAILED(sq_getattributes(v, 4)));
  sq_settop(v, 3);
  // A raw set on an instance only reaches declared fields.
  sq_pushstring(v, "field", -1);
  sq_pushinteger(v, 8);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawset(v, 3)));
  EXPECT_TOP(v, 3);
  sq_pushstring(v, "undeclared", -1);
  sq_pushinteger(v, 8);
  EXPECT_TRUE(SQ_FAILED(sq_rawset(v, 3)));
  sq_settop(v, 3);
  // The method sees 8, not the declared default 3, so the raw set reached the instance's own
  // field.
  EXPECT_EQ(Eval("d.m()"), "8");
  // Static slots are readable through the class; a class with instances takes no new slot.
  sq_pushstring(v, "count", -1);
  sq_pushinteger(v, 2);
  // The key and value are popped although Derived, which already has an instance, gains no slot;
  // the Eval below proves that it is missing.
  sq_newslot(v, 2, SQTrue);
  EXPECT_TOP(v, 3);
  sq_settop(v, 0);
  EXPECT_EQ(Eval("Derived.count"), "error: the index 'count' does not exist");
  sq_pushroottable(v);
  sq_pushstring(v, "Fresh", -1);
  sq_newclass(v, SQFalse);
  sq_pushstring(v, "count", -1);
  sq_pushinteger(v, 2);
  // Here -3 is the class; in the next newslot it is the root, which receives the finished class.
  sq_newslot(v, -3, SQTrue);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, 0);
  // The static is found through the class and through an instance, so 2 + 2 = 4.
  EXPECT_EQ(Eval("Fresh.count + Fresh().count"), "4");
}

TEST_F(ApiHost, DebugInformationAndThreads) {
  BindNative("introspect", Introspect);
  // introspect() stands on the chunk's third line, which is the line number expected below.
  ASSERT_EQ(Run("function probe(a, b) {\n  local c = a + b;\n  introspect();\n  return c;\n}\nprobe(1, 2);"), "");
  EXPECT_EQ(g_infoFunc, "probe");
  EXPECT_EQ(g_infoSource, "test");
  EXPECT_EQ(g_infoLine, 3);
  // The names are searched for one by one, so the order in which locals are listed does not
  // matter.
  EXPECT_NE(g_localNames.find("c,"), std::string::npos) << g_localNames;
  EXPECT_NE(g_localNames.find("a,"), std::string::npos) << g_localNames;
  EXPECT_NE(g_localNames.find("this,"), std::string::npos) << g_localNames;

  int tag = 0;
  sq_setforeignptr(v, &tag);
  EXPECT_EQ(sq_getforeignptr(v), &tag);
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  HSQUIRRELVM t = sq_newthread(v, 256);
  EXPECT_TOP(v, 1);
  EXPECT_EQ(sq_gettype(v, -1), OT_THREAD);
  sq_pushinteger(v, 12);
  // Copies the value from one stack to the other; the thread has its own stack, so its top is 1.
  sq_move(t, v, -1);
  EXPECT_EQ(sq_gettop(t), 1);
  SQInteger i;
  sq_getinteger(t, -1, &i);
  EXPECT_EQ(i, 12);
  sq_settop(v, 0);

  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  EXPECT_GT(sq_cmp(v), 0);  // top (2) against the one below (1)
  sq_settop(v, 0);
  // The two tables refer to each other, so their reference counts cannot fall to zero when the
  // script ends. Only the collector can free them, hence at least 2.
  ASSERT_EQ(Run("local a = {}\nlocal b = { x = a }\na.y <- b;"), "");
  EXPECT_GE(sq_collectgarbage(v), 2);
  EXPECT_TOP(v, 0);
}

}  // namespace

namespace {

SQInteger ReadChar(SQUserPointer up) {
  // The argument is the address of the caller's text pointer, so each call moves that pointer on.
  // At the terminator it stays put and keeps returning 0, the end of input.
  auto** p = static_cast<const char**>(up);
  return **p ? *(*p)++ : 0;
}

SQInteger Suspender(HSQUIRRELVM v) { return sq_suspendvm(v); }

SQInteger g_hookEvents = 0;
SQInteger CountHook(HSQUIRRELVM) {
  ++g_hookEvents;
  return 0;
}

TEST_F(ApiHost, ClosuresEnvironmentsAndRawObjects) {
  // Compiling through a character reader.
  const char* text = "return this.k + 1;";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compile(v, ReadChar, &text, "reader", SQFalse)));
  EXPECT_TOP(v, 1);
  // nfree starts at 9 to show that the call wrote it. The one parameter is the implicit `this`.
  SQUnsignedInteger nparams = 0, nfree = 9;
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getclosureinfo(v, 1, &nparams, &nfree)));
  EXPECT_EQ(nparams, 1u);
  EXPECT_EQ(nfree, 0u);
  // A closure bound to an environment ignores the `this` it is called with. The environment is held
  // weakly, so the stack keeps it alive here.
  sq_newtable(v);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 41);
  sq_newslot(v, -3, SQFalse);
  // Binding consumes this copy of the table and pushes a new closure: the original is in slot 1,
  // the table in 2, the bound one in 3.
  sq_push(v, 2);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_bindenv(v, 1)));
  EXPECT_TOP(v, 3);
  sq_pushroottable(v);
  // The root has no `k`, so 41 + 1 = 42 can only come from the bound table.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
  SQInteger i;
  sq_getinteger(v, -1, &i);
  EXPECT_EQ(i, 42);
  sq_settop(v, 0);

  // Free variables of a script closure.
  ASSERT_EQ(Run("local x = 5; ::fx <- function() : (x) { return x; };"), "");
  sq_pushroottable(v);
  sq_pushstring(v, "fx", -1);
  sq_get(v, 1);
  // Returns the name and also pushes the current value, which is why the top is 3 afterwards.
  const SQChar* name = sq_getfreevariable(v, 2, 0);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "x");
  EXPECT_TOP(v, 3);
  sq_poptop(v);
  sq_pushinteger(v, 9);
  // The new value is popped into the closure itself, so the later call of fx sees 9 instead of the
  // captured 5.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_setfreevariable(v, 2, 0)));
  EXPECT_TOP(v, 2);
  sq_settop(v, 0);
  EXPECT_EQ(Eval("fx()"), "9");

  // Raw objects.
  sq_pushstring(v, "s", -1);
  sq_pushinteger(v, 3);
  sq_pushfloat(v, 2.5f);
  sq_pushbool(v, SQTrue);
  HSQOBJECT o[4];
  for (int k = 0; k < 4; ++k) sq_getstackobj(v, k + 1, &o[k]);
  EXPECT_STREQ(sq_objtostring(&o[0]), "s");
  // These readers return null or 0 for a type they do not convert, instead of reporting an error.
  EXPECT_EQ(sq_objtostring(&o[1]), nullptr);
  EXPECT_EQ(sq_objtointeger(&o[2]), 2);
  EXPECT_EQ(sq_objtofloat(&o[1]), 3.0f);
  EXPECT_EQ(sq_objtointeger(&o[0]), 0);
  EXPECT_TRUE(sq_objtobool(&o[3]));
  // The integer 3 gives false because it is not a bool, whereas sq_tobool treated the number 7 as
  // true.
  EXPECT_FALSE(sq_objtobool(&o[1]));
  sq_settop(v, 0);
  SQChar* pad = sq_getscratchpad(v, 64);
  ASSERT_NE(pad, nullptr);
  // Writing the last byte checks that all 64 requested bytes are usable.
  pad[63] = 'x';
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getdefaultdelegate(v, OT_STRING)));
  EXPECT_TOP(v, 1);
  sq_pushstring(v, "len", -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawget(v, 1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_NATIVECLOSURE);
  sq_settop(v, 0);
  sq_pushregistrytable(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_pushconsttable(v);
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_settop(v, 0);
}

TEST_F(ApiHost, QuirksTheBindingLayerMeets) {
  // newslot on a value that takes none does nothing and pops nothing; a raw delete without
  // pushval leaves the key.
  sq_pushinteger(v, 1);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 2);
  // The target is the integer in slot 1. The call reports success, yet the key and value are still
  // on the stack.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_newslot(v, 1, SQFalse)));
  EXPECT_TOP(v, 3);
  sq_settop(v, 0);
  sq_newtable(v);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 2);
  sq_newslot(v, 1, SQFalse);
  sq_pushstring(v, "k", -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawdeleteslot(v, 1, SQFalse)));
  // The slot is gone from the table, but its key still occupies slot 2.
  EXPECT_TOP(v, 2);
  EXPECT_EQ(sq_getsize(v, 1), 0);
  sq_settop(v, 0);
  // instanceof on wrong types reports an error but gives a non-zero answer.
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  EXPECT_NE(sq_instanceof(v), SQFalse);
  EXPECT_TOP(v, 2);
  sq_settop(v, 0);
}

TEST_F(ApiHost, SuspendWakeAndHooks) {
  BindNative("suspendMe", Suspender);
  ASSERT_EQ(Run("function body() { local got = suspendMe(); ::woke <- got; return 3; }"), "");
  sq_pushroottable(v);
  sq_pushstring(v, "body", -1);
  sq_get(v, 1);
  sq_pushroottable(v);
  // The call counts as a success although the function has stopped halfway; only the VM state
  // tells the two cases apart.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
  // This value becomes the result of suspendMe() inside the script, so `got` is 77. After waking,
  // the function runs to its end and leaves its own result, 3, on top.
  sq_pushinteger(v, 77);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQTrue, SQFalse)));
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  SQInteger i = 0;
  sq_getinteger(v, -1, &i);
  EXPECT_EQ(i, 3);
  sq_settop(v, 0);
  EXPECT_EQ(Eval("woke"), "77");

  ASSERT_EQ(Run("function gen() { yield 1; yield 2; }\n::g <- gen();"), "");
  sq_pushroottable(v);
  sq_pushstring(v, "g", -1);
  sq_get(v, 1);
  // Calling gen only created the generator; this first resume runs it up to `yield 1`.
  EXPECT_TRUE(SQ_SUCCEEDED(sq_resume(v, SQTrue, SQFalse)));
  sq_getinteger(v, -1, &i);
  EXPECT_EQ(i, 1);
  sq_settop(v, 0);

  g_hookEvents = 0;
  sq_newclosure(v, CountHook, 0);
  sq_setdebughook(v);
  EXPECT_TOP(v, 0);
  ASSERT_EQ(Run("function f() {} f();"), "");
  EXPECT_GT(g_hookEvents, 0);
  // A null in place of a closure removes the hook, and it is popped in the same way.
  sq_pushnull(v);
  sq_setdebughook(v);
  EXPECT_TOP(v, 0);
}

}  // namespace

// Float to integer conversions truncate; out of range or NaN give INT_MIN, through the script
// functions and the API alike.
TEST_F(ApiHost, FloatToIntegerOutOfRange) {
  // The last case, 2147483520, is the largest single-precision value below 2^31, so it must still
  // convert exactly rather than fall to the minimum.
  struct Case {
    const char* expr;
    const char* expected;
  } cases[] = {
      {"(2.9).tointeger()", "2"},
      {"(-2.9).tointeger()", "-2"},
      {"(10000000000.0).tointeger()", "-2147483648"},
      {"(-10000000000.0).tointeger()", "-2147483648"},
      {"(2147483520.0).tointeger()", "2147483520"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
  // 3.0e9 exceeds the 32-bit maximum of 2147483647. The read still succeeds and gives the same
  // minimum as the script conversions.
  sq_pushfloat(v, 3.0e9f);
  SQInteger i = 0;
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &i)));
  EXPECT_EQ(i, static_cast<SQInteger>(0x80000000u));
  sq_poptop(v);
  EXPECT_TOP(v, 0);
}
