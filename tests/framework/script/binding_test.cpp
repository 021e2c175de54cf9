// The binding layer: handles and their references, functions, scripts, and bound classes of every
// shape the engine uses (value types, engine-owned objects, derived classes, member variables, free
// and static functions), with the checks that keep a script from calling through a wrong pointer.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"
#include "framework/script/sqrat_class.h"
#include "framework/script/sqrat_function.h"
#include "script_fixture.h"
#include "support/temp_dir.h"

namespace {

// A value type, bound with DefaultAllocator.
struct Vec {
  float x = 0, y = 0, z = 0;
  float Dot(const Vec& o) const { return x * o.x + y * o.y + z * o.z; }
  void Scale(float s) {
    x *= s;
    y *= s;
    z *= s;
  }
};

// An engine-owned object, bound with NoConstructor; its methods cover the shapes the engine binds.
struct Actor {
  // Virtual so that deleting through an Actor pointer, as the fixture's TearDown does, also
  // destroys a derived object correctly.
  virtual ~Actor() = default;
  // The void methods append their name and converted arguments here, so one string comparison
  // checks the order of calls as well as the values that arrived.
  std::string log;
  int hp = 10;
  float speed = 1.5f;
  bool alive = true;
  std::string name = "actor";
  Vec pos;
  Actor* target = nullptr;

  void Reset() { log += "reset;"; }
  bool IsAlive() { return alive; }
  void Move(int a, int b) { log += "move " + std::to_string(a) + "," + std::to_string(b) + ";"; }
  void Six(float a, float b, float c, float d, float e, float f) {
    // The sum is cut to an integer after the addition: 1+2+3+4+5+6.5 is 21.5 and logs as 21, so a
    // fraction lost earlier or an argument dropped would show.
    log += "six " + std::to_string(int(a + b + c + d + e + f)) + ";";
  }
  // Both pointers are dereferenced without a null check. That relies on the binding refusing
  // anything that is not an Actor instance before the call is made.
  void Link(int a, int b, Actor* p, Actor* q) {
    log += "link " + std::to_string(a + b) + " " + p->name + " " + q->name + ";";
  }
  // The weights make the argument order visible: Mix(1, 2.5) is 12.5, while swapped arguments
  // would give 26.
  float Mix(float a, float b) const { return a * 10 + b; }
  void Say(const char* s) { log += std::string("say ") + s + ";"; }
  void SayN(const std::string& s, int n) { log += "sayn " + s + std::to_string(n) + ";"; }
  void Flags(int a, int b, bool c) { log += "flags " + std::to_string(a + b) + (c ? "T" : "F") + ";"; }
  void Aim(Actor* other) { target = other; }
  // A non-const reference needs a float object to bind to, so the layer has to keep the converted
  // argument in storage of its own during the call. Push(4) logs 5.
  void Push(float& f) {
    f += 1;
    log += "push " + std::to_string(int(f)) + ";";
  }
  bool Near(float a, float b, float c, int d) { return a + b + c > d; }
  Sqrat::Object Pack(float a, int b) {
    // The method receives no VM, so it builds its result in the default one, which is the
    // fixture's VM during these tests.
    Sqrat::Table t(Sqrat::DefaultVM());
    t.SetValue("sum", static_cast<SQFloat>(a + b));
    return t;
  }
  void Take(Sqrat::Object o, const char* tag) {
    log += std::string("take ") + (o.IsNull() ? "null" : "obj") + tag + ";";
  }
  Actor* Spawn(const char* n) {
    auto* a = new Actor;
    a->name = n;
    // Script receives an unowned pointer, so the new actor is recorded here for TearDown to
    // delete.
    spawned.push_back(a);
    return a;
  }
  virtual std::string Kind() { return "actor"; }
  Vec GetPos() const { return pos; }

  // Owns what Spawn creates, whichever actor it was called on. Being static, it outlives a test
  // and must be emptied between tests.
  static std::vector<Actor*> spawned;
};
std::vector<Actor*> Actor::spawned;

struct Hero : Actor {
  int level = 3;
  std::string Kind() override { return "hero"; }
  int LevelUp(int n) { return level += n; }
};

int g_freeCalls = 0;
int Twice(int n) {
  ++g_freeCalls;
  return n * 2;
}
std::string Join(const std::string& a, const std::string& b) { return a + "+" + b; }
Vec MakeVec(float x, float y, float z) { return Vec{x, y, z}; }
// Both paths throw: kind 1 throws the layer's own exception, any other value a standard one, so
// that the conversion of both into script errors can be checked.
int Throws(int kind) {
  if (kind == 1) throw Sqrat::Exception("layer failure");
  throw std::runtime_error("engine failure");
}

class Binding : public ScriptFixture {
 protected:
  void SetUp() override {
    // Must run first, because it creates the VM in v that all the bindings below go into.
    ScriptFixture::SetUp();
    Sqrat::RootTable root(v);
    Sqrat::Class<Vec> vec(v);
    vec.Var("x", &Vec::x).Var("y", &Vec::y).Var("z", &Vec::z).Func("Dot", &Vec::Dot).Func("Scale", &Vec::Scale);
    root.Bind("Vec", vec);
    // NoConstructor does not stop a script from writing Actor(); such an instance simply has no
    // native object behind it, a case the tests below rely on.
    Sqrat::Class<Actor, Sqrat::NoConstructor> actor(v);
    actor.Func("Reset", &Actor::Reset)
        .Func("IsAlive", &Actor::IsAlive)
        .Func("Move", &Actor::Move)
        .Func("Six", &Actor::Six)
        .Func("Link", &Actor::Link)
        .Func("Mix", &Actor::Mix)
        .Func("Say", &Actor::Say)
        .Func("SayN", &Actor::SayN)
        .Func("Flags", &Actor::Flags)
        .Func("Aim", &Actor::Aim)
        .Func("Push", &Actor::Push)
        .Func("Near", &Actor::Near)
        .Func("Pack", &Actor::Pack)
        .Func("Take", &Actor::Take)
        .Func("Spawn", &Actor::Spawn)
        .Func("Kind", &Actor::Kind)
        .Func("GetPos", &Actor::GetPos)
        .Var("hp", &Actor::hp)
        .Var("speed", &Actor::speed)
        .Var("alive", &Actor::alive)
        .Var("name", &Actor::name)
        .Var("pos", &Actor::pos)
        .StaticFunc("Twice", &Twice);
    root.Bind("Actor", actor);
    // Registers just what Hero adds. The Actor members are reached through the base class, which
    // is how h.Mix and h.hp work in the tests.
    Sqrat::DerivedClass<Hero, Actor, Sqrat::NoConstructor> hero(v);
    hero.Func("LevelUp", &Hero::LevelUp).Var("level", &Hero::level);
    root.Bind("Hero", hero);
    Sqrat::BindFunction(root, "Twice", &Twice);
    Sqrat::BindFunction(root, "Join", &Join);
    Sqrat::BindFunction(root, "MakeVec", &MakeVec);
    Sqrat::BindFunction(root, "Throws", &Throws);
    BindHostFunctions(root);
    // Binding must leave the stack as it found it; a leftover value here would shift the later
    // checks.
    EXPECT_TOP(v, 0);
    a.name = "a";
    b.name = "b";
    h.name = "h";
    // The script gets a pointer to a fixture member, so changes made by script are visible in a, b
    // and h directly, and the fixture keeps ownership.
    Expose("a", &a);
    Expose("b", &b);
    // T is Hero here, so the instance gets the Hero class and LevelUp and level can be reached on
    // it. An Actor pointer would select the class by its static type instead.
    Expose("h", static_cast<Hero*>(&h));
    EXPECT_TOP(v, 0);
  }
  void TearDown() override {
    // The VM is closed before the actors are deleted, so no script instance is left pointing at a
    // freed actor.
    ScriptFixture::TearDown();
    for (Actor* p : Actor::spawned) delete p;
    // The vector is static: without this the next test's TearDown would delete the same pointers
    // again.
    Actor::spawned.clear();
  }

  static void BindHostFunctions(Sqrat::RootTable& root) { BindScriptHostFunctions(root); }

  // root[name] <- an unowned instance for p.
  template <class T>
  void Expose(const char* name, T* p) {
    // sq_newslot removes the key and the value but leaves the root table on the stack; the guard
    // takes that off when the function returns.
    Sqrat::StackGuard guard(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    Sqrat::PushVar(v, p);
    // At this point the stack holds the root table, the name and the instance, so -3 is the table.
    sq_newslot(v, -3, SQFalse);
  }

  // These members are destroyed after TearDown has closed the VM, so the unowned script instances
  // never outlive them while the VM runs.
  Actor a, b;
  Hero h;
};

TEST_F(Binding, MemberFunctionShapes) {
  // Several arguments need conversion: 1.9 becomes 1, so Link logs 1+1 = 2; the number 12 becomes
  // the text "12"; null becomes false and logs F; and Take accepts null as well as a table for its
  // object.
  ASSERT_EQ(Run("a.Reset(); a.Move(1, 2); a.Six(1, 2, 3, 4, 5, 6.5); a.Link(1, 1.9, a, b); a.Say(12);"
                "a.SayN(\"x\", 3); a.Flags(1, 2, null); a.Push(4); a.Take(null, \"!\"); a.Take({}, 7);"),
            "");
  EXPECT_EQ(a.log, "reset;move 1,2;six 21;link 2 a b;say 12;sayn x3;flags 3F;push 5;take null!;take obj7;");
  struct Case {
    const char *expr, *expected;
  } cases[] = {
      {"a.IsAlive()", "true"},
      {"a.Mix(1, 2.5)", "12.5"},
      {"a.Near(1, 1, 1, 2)", "true"},
      {"a.Pack(1.5, 2).sum", "3.5"},
      {"a.Spawn(\"kid\").name", "kid"},
      {"h.Kind()", "hero"},  // virtual members dispatch on the object
      {"a.Kind()", "actor"},
      {"h.LevelUp(2)", "5"},
      {"h.Mix(1, 1)", "11"},  // a base method on a derived instance
      {"Twice(21)", "42"},
      {"Actor.Twice(4)", "8"},
      {"a.Twice(5)", "10"},
      {"Join(1, \"b\")", "1+b"},
      {"MakeVec(1, 2, 3).Dot(MakeVec(1, 1, 1))", "6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
    EXPECT_TOP(v, 0);
  }
  EXPECT_EQ(Run("a.Aim(b);"), "");
  // The address must be that of b itself, which shows that the instance carries the native pointer
  // and not a copy of the actor.
  EXPECT_EQ(a.target, &b);
}

TEST_F(Binding, WrongObjectsAndArgumentsAreScriptErrors) {
  // Using call() replaces "this", so the first rows test the receiver check and the later ones the
  // arguments. Parameters are numbered from 1 without counting "this": a.Move(1, {}) reports
  // parameter 2. A base instance does not pass for a derived one, and text is not converted to a
  // number although numbers are converted to text.
  struct Case {
    const char *expr, *expected;
  } cases[] = {
      {"Actor.Reset.call({})", "error: the method is called on an object that is not of its class"},
      {"Actor.Reset.call(Vec())", "error: the method is called on an object that is not of its class"},
      {"Hero.LevelUp.call(a, 1)", "error: the method is called on an object that is not of its class"},
      {"Actor().Reset()", "error: the method is called on an object that is not of its class"},
      {"a.Aim(null)", "error: parameter 1: instance of the bound class expected"},
      {"a.Aim(Vec())", "error: parameter 1: instance of the bound class expected"},
      {"a.Link(1, 2, a, {})", "error: parameter 4: instance of the bound class expected"},
      {"a.Move(1, {})", "error: parameter 2: integer expected"},
      {"a.Mix(\"1\", 2)", "error: parameter 1: float expected"},
      {"a.Move(1)", "error: wrong number of parameters"},
      {"Vec().Dot(null)", "error: parameter 1: instance of the bound class expected"},
      // Exceptions of native code end as script errors, never unwinding through the VM.
      {"Throws(1)", "error: layer failure"},
      {"Throws(2)", "error: engine failure"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
    EXPECT_TOP(v, 0);
  }
  // The refused Aim calls must have stopped before the native body, or target would have been
  // overwritten.
  EXPECT_EQ(a.target, nullptr);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(Binding, MemberVariables) {
  // Assignment converts as arguments do: 7.9 is cut to 7, 0 becomes false and 42 becomes the text
  // "42".
  ASSERT_EQ(Run("a.hp = 7.9; a.speed = 3; a.alive = 0; a.name = 42; h.level = 9; h.hp = 1;"), "");
  EXPECT_EQ(a.hp, 7);
  EXPECT_EQ(a.speed, 3.0f);
  EXPECT_FALSE(a.alive);
  EXPECT_EQ(a.name, "42");
  EXPECT_EQ(h.level, 9);
  EXPECT_EQ(h.hp, 1);  // the base's member on a derived instance
  EXPECT_EQ(Eval("a.hp + \" \" + a.speed + \" \" + a.alive + \" \" + a.name + \" \" + h.level + \" \" + h.hp"),
            "7 3 false 42 9 1");
  // A value of the wrong type is reported with the same message as a missing member, and the old
  // value 7 stays. Unlike a write to an unknown name, it shows no box.
  EXPECT_EQ(Run("a.hp = {};"), "the index 'hp' does not exist");
  EXPECT_EQ(a.hp, 7);
  EXPECT_TRUE(boxes.Boxes().empty());

  // A value member reads as a copy: changing it in the script leaves the native record alone.
  a.pos = Vec{1, 2, 3};
  // Both ways of reading are covered, the member and the getter's return value. The second copy
  // goes into the root table so that the next Eval can see it: 50 + 1 = 51.
  EXPECT_EQ(Run("local p = a.pos; p.x = 100; ::keep <- a.GetPos(); keep.y = 50;"), "");
  EXPECT_EQ(a.pos.x, 1.0f);
  EXPECT_EQ(a.pos.y, 2.0f);
  EXPECT_EQ(Eval("keep.y + a.pos.x"), "51");
  EXPECT_EQ(Run("a.pos = MakeVec(4, 5, 6);"), "");
  EXPECT_EQ(a.pos.z, 6.0f);
  // A script-made Vec does have a native object, so methods and members work on it: 2 scaled by 3
  // is 6. The function wrapper is there because Eval takes a single expression.
  EXPECT_EQ(Eval("(function() { local w = Vec(); w.x = 2; w.Scale(3); return w.x; })()"), "6");
}

TEST_F(Binding, UnknownMembersAndMissingNativeObjects) {
  // An unknown read raises without a box.
  EXPECT_EQ(Eval("a.nothing"), "error: the index 'nothing' does not exist");
  EXPECT_TRUE(boxes.Boxes().empty());
  // An unknown write shows the call stack first.
  EXPECT_EQ(Run("a.nothing = 1;"), "the index 'nothing' does not exist");
  auto logged = boxes.Boxes();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].caption, "CallStack");
  // Emptied so that the counts below start from zero.
  boxes.Clear();
  // A script-made instance of an engine-owned class has no native object: the box, no access.
  EXPECT_EQ(Run("::ghost <- Actor(); ghost.hp = 5;"), "the index 'hp' does not exist");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // Reading through the missing native object yields null and a second box, whereas the write
  // above raised an error.
  EXPECT_EQ(Eval("ghost.hp == null"), "true");
  EXPECT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_TOP(v, 0);
}

TEST_F(Binding, HandlesOwnTheirReferences) {
  ASSERT_EQ(Run("::t <- { k = \"v\" };"), "");
  Sqrat::RootTable root(v);
  Sqrat::Object t = root.GetSlot("t");
  EXPECT_TOP(v, 0);
  EXPECT_FALSE(t.IsNull());
  EXPECT_TRUE(root.GetSlot("missing").IsNull());
  Sqrat::Object copy;
  copy = t;
  Sqrat::Object made = Sqrat::Object::CopyFrom(t);
  Sqrat::Object duplicate = t.Duplicate();
  // Removes the script's own reference. With t released next, the table lives through the three
  // remaining handles alone.
  ASSERT_EQ(Run("delete ::t;"), "");
  t.Release();
  // Copies made by construction hold their own references too.
  for (Sqrat::Object* held : {&made, &duplicate}) {
    EXPECT_FALSE(held->GetSlot("k").IsNull());
    // Releasing these two leaves copy as the last holder, which makes the lookup below a real test
    // of assignment.
    held->Release();
  }
  // The copy still holds the table.
  Sqrat::Object k = copy.GetSlot("k");
  EXPECT_TOP(v, 0);
  ASSERT_FALSE(k.IsNull());
  k.Push(v);
  const SQChar* s;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "v");
  sq_poptop(v);
  EXPECT_EQ(Sqrat::Object::FromHandle(copy.GetObject(), v).GetSlot("k").IsNull(), false);

  Sqrat::Table table(v);
  table.SetValue("n", static_cast<SQInteger>(3));
  table.SetValue("s", "x");
  // The value is the receiver and the destination table the argument: k is stored in table under
  // "copyOfK".
  EXPECT_TRUE(Sqrat::TableBase(k).RawSetValue(table, "copyOfK"));
  root.Bind("tab", table);
  EXPECT_EQ(Eval("tab.n + tab.s + tab.copyOfK"), "3xv");
  Sqrat::Array arr(v, 2);
  // The array starts with two elements, so the appended one is at index 2 and the length is 3.
  // Reading past the end, at 7, gives a null handle and not an error.
  arr.Append(k);
  EXPECT_EQ(arr.Length(), 3);
  EXPECT_FALSE(arr.GetElement(2).IsNull());
  EXPECT_TRUE(arr.GetElement(7).IsNull());
  EXPECT_EQ(Sqrat::Object::FromStack(v, 0).IsNull(), true);
  EXPECT_EQ(root.GetInstanceUp(), nullptr);
  Sqrat::Object inst = root.GetSlot("a");
  EXPECT_EQ(inst.GetInstanceUp(), &a);
  // The instance is an Actor, so asking for it with the Vec tag must give null instead of a
  // pointer of the wrong type.
  EXPECT_EQ(inst.GetInstanceUp(Sqrat::ClassTag<Vec>::Get()), nullptr);
  EXPECT_TOP(v, 0);
}

TEST_F(Binding, Functions) {
  // Step reads n from its environment, so each successful call adds 5 to calls only if the handle
  // passes env as "this". Two calls give 10 and the third, through the copy, 15.
  ASSERT_EQ(Run("::calls <- 0; ::env <- { n = 5, function Step() { ::calls += n; } }\n"
                "function Fail() { throw \"no\"; }"),
            "");
  Sqrat::RootTable root(v);
  Sqrat::Object env = root.GetSlot("env");
  Sqrat::Function step = Sqrat::GetScriptFunction(env, "Step");
  EXPECT_FALSE(step.IsEmpty());
  EXPECT_TRUE(SQ_SUCCEEDED(step.Execute()));
  step.ExecuteIfSet();
  EXPECT_TOP(v, 0);
  EXPECT_EQ(Eval("calls"), "10");
  Sqrat::Function missing = Sqrat::Function::FromSlot(env, "Nothing");
  EXPECT_TRUE(missing.IsEmpty());
  // An empty function counts as success here, so callers can run an optional script hook without
  // testing for it.
  EXPECT_EQ(missing.ExecuteIfSet(), SQ_OK);
  Sqrat::Function copy;
  copy = step;
  step.Release();
  EXPECT_TRUE(step.IsEmpty());
  EXPECT_TRUE(SQ_SUCCEEDED(copy.Call()));
  EXPECT_EQ(Eval("calls"), "15");
  Sqrat::Function fail = Sqrat::GetScriptFunction(root, "Fail");
  EXPECT_TRUE(SQ_FAILED(fail.Execute()));
  EXPECT_EQ(Sqrat::GetLastScriptError(v), "no");
  // The function itself is valid but its environment is null, and that is enough to leave the
  // target empty, dropping what it held before.
  Sqrat::AssignScriptFunction(fail, Sqrat::Object(), root.GetSlot("Fail"));
  EXPECT_TRUE(fail.IsEmpty());
  EXPECT_TOP(v, 0);
}

TEST_F(Binding, Scripts) {
  Sqrat::Script s(v);
  try {
    s.CompileString("local = 1;");
    FAIL() << "no exception";
  } catch (const Sqrat::Exception& e) {
    EXPECT_EQ(e.Message(), "expected 'IDENTIFIER'");
  }
  // The same Script object is used again after its failed compile, so a failure must leave it
  // usable.
  s.CompileString("::ran <- this.tag;");
  Sqrat::Table self(v);
  self.SetValue("tag", "mine");
  s.Run(self);
  EXPECT_EQ(Eval("ran"), "mine");
  Sqrat::Script bad(v);
  bad.CompileString("throw \"boom\";");
  EXPECT_THROW(bad.Run(), Sqrat::Exception);
  EXPECT_EQ(Sqrat::GetLastScriptError(v), "boom");
  // The last error stays in the VM until it is reset, so a later check could otherwise read this
  // old text.
  sq_reseterror(v);
  EXPECT_EQ(Sqrat::GetLastScriptError(v), "");

  TempDir dir;
  CFileWriter w;
  ASSERT_TRUE(w.Open((dir / "c.cnut").c_str()));
  EXPECT_EQ(s.WriteCompiled(w), 0);
  // Closed before RunScript opens the file, so that all of the compiled code has been written out.
  w.Close();
  // Clearing ran proves that the file's run sets it again. The file runs without an object, so
  // this.tag now finds "root" in the root table instead of "mine".
  ASSERT_EQ(Run("::ran <- null; ::tag <- \"root\";"), "");
  EXPECT_TRUE(RunScript((dir / "c.cnut").c_str()));
  EXPECT_EQ(Eval("ran"), "root");
  EXPECT_TOP(v, 0);
}

struct Tally {
  int n = 0;
  void Inc() { ++n; }
};

// Does the work of the fixture's Eval for a VM passed in, since the test below uses two VMs at
// once.
std::string EvalIn(HSQUIRRELVM v, const std::string& expr) {
  Sqrat::StackGuard guard(v);
  std::string src = "return " + expr + ";";
  if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "eval", SQFalse)))
    return "compile error";
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) return "error: " + Sqrat::GetLastScriptError(v);
  sq_tostring(v, -1);
  const SQChar* s = "";
  sq_getstring(v, -1, &s);
  // The returned string is built before the guard restores the stack, so the text is copied while
  // its value is still held there.
  return s;
}

// A flexible class has class data per VM; the scope picks the VM binding goes to.
TEST(FlexibleClasses, ClassDataPerVM) {
  HSQUIRRELVM main = CreateScriptVM();
  HSQUIRRELVM act = Sqrat::OpenVM(1024);
  for (HSQUIRRELVM vm : {main, act}) {
    Sqrat::FlexibleScope scope(vm);
    EXPECT_EQ(Sqrat::FlexibleScopeVM(), vm);
    // Takes no VM argument: the class goes to the VM of the enclosing scope.
    Sqrat::FlexibleClass<Tally> c;
    c.Func("Inc", &Tally::Inc).Var("n", &Tally::n);
    Sqrat::RootTable(vm).Bind("Tally", c);
    EXPECT_EQ(sq_gettop(vm), 0);
  }
  // With the scopes ended, the choice falls back to the main script VM.
  EXPECT_EQ(Sqrat::FlexibleScopeVM(), main);
  // Comparing the raw object pointers shows that there are two separate class objects, not one
  // shared by both VMs.
  EXPECT_NE(Sqrat::Class<Tally>::Data(main).classObject.GetObject()._unVal.raw,
            Sqrat::Class<Tally>::Data(act).classObject.GetObject()._unVal.raw);
  for (HSQUIRRELVM vm : {main, act})
    EXPECT_EQ(EvalIn(vm, "(function() { local t = Tally(); t.Inc(); t.Inc(); return t.n; })()"), "2");
  // Values pushed into a VM are instances of that VM's class.
  Tally native;
  native.n = 5;
  {
    // The inner block makes this guard finish before act is closed below; it must not restore the
    // stack of a closed VM.
    Sqrat::StackGuard guard(act);
    sq_pushroottable(act);
    sq_pushstring(act, "pushed", -1);
    Sqrat::PushVar(act, native);
    sq_newslot(act, -3, SQFalse);
  }
  EXPECT_EQ(EvalIn(act, "(pushed instanceof Tally) + \" \" + pushed.n"), "true 5");
  Sqrat::CloseVM(act);
  // Closing one VM must leave the class data of the other working.
  EXPECT_EQ(EvalIn(main, "Tally().n"), "0");
  // A VM opened again (perhaps at the same address) starts without class data.
  HSQUIRRELVM again = Sqrat::OpenVM(1024);
  EXPECT_FALSE(Sqrat::Class<Tally>::Data(again).initialized);
  Sqrat::CloseVM(again);
  CloseScriptVM();
}

TEST(VarReads, DefaultsForWrongTypes) {
  HSQUIRRELVM v = CreateScriptVM();
  sq_newtable(v);
  sq_pushinteger(v, 7);
  // Index 1 is the table and index 2 the integer 7. A value that cannot be converted gives zero
  // with ok false instead of raising an error.
  Sqrat::Var<int> fromTable(v, 1);
  Sqrat::Var<int> fromInt(v, 2);
  Sqrat::Var<std::string> text(v, 2);
  Sqrat::Var<float> f(v, 1);
  EXPECT_FALSE(fromTable.ok);
  EXPECT_EQ(fromTable.value, 0);
  EXPECT_TRUE(fromInt.ok);
  EXPECT_EQ(fromInt.value, 7);
  EXPECT_EQ(text.value, "7");
  EXPECT_EQ(f.value, 0.0f);
  // The reads, including the one that converts 7 to text, must neither pop their value nor leave
  // anything extra behind.
  EXPECT_EQ(sq_gettop(v), 2);
  sq_settop(v, 0);
  CloseScriptVM();
}

// Handles kept beyond their VM (in static storage, like the engine's update function) must not touch
// it once it is closed, nor the next VM that may open at the same address.
TEST(BindingLifetime, HandlesOutliveTheirVM) {
  static Sqrat::Object kept;
  static Sqrat::Function keptFn;
  for (int round = 0; round < 3; ++round) {
    HSQUIRRELVM v = CreateScriptVM();
    Sqrat::RootTable root(v);
    Sqrat::Class<Vec> vec(v);
    vec.Var("x", &Vec::x);
    root.Bind("Vec", vec);
    Sqrat::Script s(v);
    s.CompileString("::t <- { function f() {} }\n::inst <- Vec();");
    s.Run();
    // From the second round on, this assignment replaces a handle whose VM has already been
    // closed, so dropping the old reference must not reach into that VM.
    kept = root.GetSlot("t");
    keptFn = Sqrat::GetScriptFunction(kept, "f");
    // root, vec and s are still in scope here and are destroyed after the VM is closed, so local
    // handles are put to the same test as the static ones.
    CloseScriptVM();
  }
  kept.Release();
  keptFn.Release();
  EXPECT_TRUE(kept.IsNull());
}

}  // namespace
