// Single-pass compiler: recursive descent over the token stream, registers allocated as a stack on top
// of the named locals, jumps patched once their targets are known.
#include "sq_compiler.h"

#include <memory>

#include "sq_lexer.h"
#include "sq_opcodes.h"
#include "sq_vm.h"

namespace {

// The index of an entry in vlocals is its register number, so the vector mirrors the registers in
// use. The positions are needed for named locals, whose range goes into the debug information.
struct LocalVar {
  SQObjectPtr name;  // null for a temporary
  SQInteger start_op = 0, end_op = 0, pos = 0;
};

struct LoopBlock {
  // Positions of emitted jumps whose offsets are filled in by EndLoop, once the end of the block
  // is known.
  std::vector<SQInteger> breaks, continues;
  SQInteger traps;     // traps active when the block began
  bool allowcontinue;  // switch blocks only catch break
};

// The state of one function being compiled. Nested functions have their own, linked through parent
// so that outer variables can be resolved, and BuildProto turns the finished state into a
// prototype.
struct FuncState {
  FuncState *parent;
  SQSharedState *ss;
  std::vector<SQInstruction> instructions;
  std::vector<SQObjectPtr> literals;
  SQTable *literalmap;
  SQObjectPtr literalmapref;
  std::vector<SQObjectPtr> parameters;
  std::vector<SQOuterVar> outervalues;
  std::vector<SQLocalVarInfo> localvarinfos;
  std::vector<SQLineInfo> lineinfos;
  // Registers of the enclosing function, not of this one, that hold the default values.
  std::vector<SQInteger> defaultparams;
  std::vector<SQObjectPtr> functions;
  std::vector<LocalVar> vlocals;
  // The registers holding the operands of the expression being compiled, innermost last. An entry
  // may name a local's register, so this can be longer or shorter than the run of temporaries in
  // vlocals.
  std::vector<SQInteger> targetstack;
  std::vector<LoopBlock> loops;
  // The largest number of registers in use at one time, which becomes the stack size of the
  // prototype.
  SQInteger stacksize = 0;
  SQInteger traps = 0;
  SQInteger lastline = -1;
  // instructions before this index belong to finished statements, or the one at it is a jump target
  SQInteger foldbarrier = 0;
  bool bgenerator = false, varparams = false;
  SQObjectPtr name, sourcename;

  FuncState(SQSharedState *s, FuncState *p) : parent(p), ss(s) {
    literalmap = SQTable::Create(s, 0);
    literalmapref = SQObjectPtr(literalmap);
  }
  SQInteger CurPos() const { return (SQInteger)instructions.size() - 1; }
  // Equal constants share one literal: literalmap remembers the index given to a value the first
  // time, so using the name "x" ten times adds one entry.
  SQInteger GetConstant(const SQObject &o) {
    SQObjectPtr idx;
    if (literalmap->Get(o, idx)) return _integer(idx);
    SQInteger n = (SQInteger)literals.size();
    literals.push_back(o);
    literalmap->NewSlot(o, SQObjectPtr(n));
    return n;
  }
  // Registers are one byte in an instruction. A value being computed never goes to register 255
  // (0xFF means "none" in some operands); a parameter or loop variable can, and none goes past it.
  [[noreturn]] static void TooManyLocals() { throw SQCompileError{"internal compiler error: too many locals"}; }
  SQInteger AllocStackPos() {
    SQInteger npos = (SQInteger)vlocals.size();
    if (npos >= 255) TooManyLocals();
    vlocals.push_back(LocalVar());
    if ((SQInteger)vlocals.size() > stacksize) stacksize = (SQInteger)vlocals.size();
    return npos;
  }
  // Without an argument a fresh temporary is allocated. With one, an existing register such as a
  // local's is named as the operand, and nothing is reserved.
  SQInteger PushTarget(SQInteger n = -1) {
    if (n != -1) {
      targetstack.push_back(n);
      return n;
    }
    n = AllocStackPos();
    targetstack.push_back(n);
    return n;
  }
  SQInteger TopTarget() const { return targetstack.back(); }
  // A temporary's register is freed, while a local's register stays. Freeing removes the last
  // entry of vlocals, so temporaries must be popped in the reverse order of their allocation.
  SQInteger PopTarget() {
    SQInteger npos = targetstack.back();
    if (sqtype(vlocals[npos].name) == OT_NULL) vlocals.pop_back();
    targetstack.pop_back();
    return npos;
  }
  bool IsLocal(SQInteger pos) const { return pos < (SQInteger)vlocals.size() && sqtype(vlocals[pos].name) != OT_NULL; }
  SQInteger GetStackSize() const { return (SQInteger)vlocals.size(); }
  // Closes a scope by dropping the registers from n upwards. Named locals are recorded with the
  // range of instructions they covered, which is why it has to run with 0 before BuildProto:
  // locals still open then would be missing from the debug information.
  void SetStackSize(SQInteger n) {
    while ((SQInteger)vlocals.size() > n) {
      LocalVar &lv = vlocals.back();
      if (sqtype(lv.name) != OT_NULL) {
        SQLocalVarInfo li;
        li.name = lv.name;
        li.pos = (SQUnsignedInteger)lv.pos;
        li.start_op = (SQUnsignedInteger)lv.start_op;
        li.end_op = (SQUnsignedInteger)CurPos();
        localvarinfos.push_back(li);
      }
      vlocals.pop_back();
    }
  }
  SQInteger PushLocalVariable(const SQObjectPtr &n) {
    SQInteger pos = (SQInteger)vlocals.size();
    if (pos > 255) TooManyLocals();
    LocalVar lv;
    lv.name = n;
    // The local becomes visible from the next instruction on, after the code that computed its
    // initial value.
    lv.start_op = CurPos() + 1;
    lv.pos = pos;
    vlocals.push_back(lv);
    if ((SQInteger)vlocals.size() > stacksize) stacksize = (SQInteger)vlocals.size();
    return pos;
  }
  // Searching from the top makes an inner declaration hide an outer one of the same name. Names
  // are compared by pointer, which relies on equal names being the same string object.
  SQInteger GetLocalVariable(const SQObject &n) const {
    for (SQInteger i = (SQInteger)vlocals.size() - 1; i >= 0; i--)
      if (sqtype(vlocals[i].name) == OT_STRING && _string(vlocals[i].name) == _string(n)) return i;
    return -1;
  }
  SQInteger GetOuterVariable(const SQObject &n) const {
    for (size_t i = 0; i < outervalues.size(); i++)
      if (_string(outervalues[i].name) == _string(n)) return (SQInteger)i;
    return -1;
  }
  // Records where a captured variable comes from when the closure is made: type 0 is a register of
  // the enclosing function, type 2 an entry of that function's own outer values, and type 1 a name
  // that neither of them knows.
  void AddOuterValue(const SQObjectPtr &n) {
    SQOuterVar ov;
    ov.name = n;
    SQInteger pos = parent ? parent->GetLocalVariable(n) : -1;
    if (pos != -1) {
      ov.type = 0;
      ov.src = SQObjectPtr(pos);
    } else if (parent && (pos = parent->GetOuterVariable(n)) != -1) {
      ov.type = 2;
      ov.src = SQObjectPtr(pos);
    } else {
      ov.type = 1;
      ov.src = n;
    }
    outervalues.push_back(ov);
  }
  void AddParameter(const SQObjectPtr &n) {
    PushLocalVariable(n);
    parameters.push_back(n);
  }
  // Records at which instruction a source line begins, and with lineop set also emits a line
  // instruction. An unchanged line adds nothing unless force is given, as for the implicit return
  // at the end of a function.
  void AddLineInfos(SQInteger line, bool lineop, bool force = false) {
    if (lastline != line || force) {
      SQLineInfo li;
      li.line = line;
      li.op = CurPos() + 1;
      if (lineop) {
        if (!force && (SQInteger)instructions.size() > foldbarrier && instructions.back().op == _OP_LINE &&
            !lineinfos.empty()) {
          // consecutive line markers collapse into the last one
          instructions.back()._arg1 = line;
          lineinfos.back().line = line;
          lineinfos.back().op = li.op;  // the entry moves past the shared marker
          lastline = line;
          return;
        }
        Emit(_OP_LINE, 0, line);
      }
      lineinfos.push_back(li);
      lastline = line;
    }
  }
  // Operands 0, 2 and 3 are cut to one byte and operand 1 to 32 bits, so jump offsets, literal
  // indices and packed pairs have to travel in operand 1. The instruction may be absorbed by the
  // previous one, so a caller must not assume that the code grew.
  void Emit(SQInteger op, SQInteger a0 = 0, SQInteger a1 = 0, SQInteger a2 = 0, SQInteger a3 = 0) {
    SQInstruction i;
    i.op = (uint8_t)op;
    i._arg0 = (uint8_t)a0;
    i._arg1 = (SQInt32)a1;
    i._arg2 = (uint8_t)a2;
    i._arg3 = (uint8_t)a3;
    // an instruction never folds into one of a statement already finished, so every statement starts
    // on its own instruction
    if ((SQInteger)instructions.size() > foldbarrier && Combine(instructions.back(), i)) return;
    instructions.push_back(i);
  }
  // Folds i into the previous instruction pi where one instruction can do the work of both: a load
  // or a result into a temporary that only i reads, or two loads, moves or null fills in a row.
  // Returns true when i was absorbed.
  bool Combine(SQInstruction &pi, const SQInstruction &i) {
    switch (i.op) {
      case _OP_GET:
        // For a.b the key's load and the get become one GETK: the literal index stays in operand 1
        // and the object's register goes to operand 2. The loaded register must be a temporary,
        // since a named local could be read again later.
        if (pi.op == _OP_LOAD && pi._arg0 == i._arg2 && !IsLocal(pi._arg0)) {
          pi._arg2 = i._arg1;
          pi.op = _OP_GETK;
          pi._arg0 = i._arg0;
          return true;
        }
        break;
      case _OP_PREPCALL:
        if (pi.op == _OP_LOAD && pi._arg0 == i._arg1 && !IsLocal(pi._arg0)) {
          pi.op = _OP_PREPCALLK;
          pi._arg0 = i._arg0;
          pi._arg2 = i._arg2;
          pi._arg3 = i._arg3;
          return true;
        }
        break;
      case _OP_APPENDARRAY:
        if (pi.op == _OP_LOAD && pi._arg0 == i._arg1 && !IsLocal(pi._arg0)) {
          pi.op = _OP_APPENDARRAY;
          pi._arg0 = i._arg0;
          pi._arg2 = 0xFF;
          pi._arg3 = 0xFF;
          return true;
        }
        break;
      case _OP_MOVE:
        // The result is written straight to its destination. For x = a + b with x in register 1
        // and the sum in temporary 4, the ARITH now targets 1 and the move disappears.
        if ((pi.op == _OP_GET || pi.op == _OP_ARITH || pi.op == _OP_BITW) && pi._arg0 == i._arg1 &&
            !IsLocal(pi._arg0)) {
          pi._arg0 = i._arg0;
          return true;
        }
        // Two moves share one instruction: operands 0 and 1 keep the first pair, and operands 2
        // and 3 take the second.
        if (pi.op == _OP_MOVE) {
          pi.op = _OP_DMOVE;
          pi._arg2 = i._arg0;
          pi._arg3 = (uint8_t)i._arg1;
          return true;
        }
        break;
      case _OP_LOAD:
        // The second literal index has to fit into the one-byte operand 3, so an index of 256 or
        // more keeps its own load.
        if (pi.op == _OP_LOAD && i._arg1 <= 255) {
          pi.op = _OP_DLOAD;
          pi._arg2 = i._arg0;
          pi._arg3 = (uint8_t)i._arg1;
          return true;
        }
        break;
      case _OP_EQ:
      case _OP_NE:
        // The right-hand literal stays as an index in operand 1, and 0xFF in operand 3 tells this
        // form from one comparing two registers.
        if (pi.op == _OP_LOAD && pi._arg0 == i._arg1 && !IsLocal(pi._arg0)) {
          pi.op = i.op;
          pi._arg0 = i._arg0;
          pi._arg2 = i._arg2;
          pi._arg3 = 0xFF;
          return true;
        }
        break;
      case _OP_LOADNULLS:
        // Adjacent ranges grow into one: nulls for register 3 (count 1) followed by register 4
        // give a single fill from 3 with count 2.
        if (pi.op == _OP_LOADNULLS && pi._arg0 + pi._arg1 == i._arg0) {
          pi._arg1 += i._arg1;
          return true;
        }
        break;
    }
    return false;
  }
  void SetArg1(SQInteger pos, SQInteger v) { instructions[pos]._arg1 = (SQInt32)v; }
  // Sets the offset of the jump at pos; a jump to the next instruction to come keeps that one from
  // folding into the one before it, which the jump skips.
  void SetJump(SQInteger pos, SQInteger v) {
    SetArg1(pos, v);
    if (pos + 1 + v == (SQInteger)instructions.size()) foldbarrier = (SQInteger)instructions.size();
  }
  // The position of the next instruction, as the target of a jump back to it.
  SQInteger JumpTargetHere() {
    foldbarrier = (SQInteger)instructions.size();
    return foldbarrier;
  }
  void SetArg0(SQInteger pos, SQInteger v) { instructions[pos]._arg0 = (uint8_t)v; }

  // Copies the collected parts into a new prototype. Jumps must be patched and scopes closed by
  // now, because later changes to this state do not reach the copy.
  SQFunctionProto *BuildProto() {
    SQFunctionProto *p = new SQFunctionProto();
    p->sourcename = sourcename;
    p->name = name;
    p->literals = literals;
    p->parameters = parameters;
    p->outervalues = outervalues;
    p->localvarinfos = localvarinfos;
    p->lineinfos = lineinfos;
    p->defaultparams = defaultparams;
    p->instructions = instructions;
    p->functions = functions;
    p->stacksize = stacksize;
    p->bgenerator = bgenerator;
    p->varparams = varparams;
    return p;
  }
};

// What the last parsed prefix expression left behind: EXPR is a plain value that cannot be
// assigned, OBJECT a member access, LOCAL a local's own register, and OUTER a captured variable
// loaded into a temporary.
enum ExpKind { EXPR, OBJECT, LOCAL, OUTER };
struct ExpState {
  ExpKind type = EXPR;
  // Set when the caller wants the object and the key of the last member left on the target stack
  // instead of the member's value.
  bool donot_get = false;
};

class Compiler {
 public:
  Compiler(SQVM *vm, const char *src, SQInteger len, const char *sourcename, bool lineinfo)
      : ss_(vm->ss), lex_(src, len), lineinfo_(lineinfo) {
    sourcename_ = SQObjectPtr(ss_->Str(sourcename));
  }

  // Compiles the whole source as the body of a function called "main". Its one parameter is
  // "this", so register 0 is the environment object here just as in functions.
  SQObjectPtr Compile() {
    FuncState fs(ss_, nullptr);
    fs_ = &fs;
    fs.name = SQObjectPtr(ss_->Str("main"));
    fs.sourcename = sourcename_;
    fs.AddParameter(SQObjectPtr(ss_->Str("this")));
    SQInteger stacksize = fs.GetStackSize();
    Lex();
    while (tok() > 0) {
      Statement();
      if (lex_.prevtoken != '}') OptionalSemicolon();
    }
    // the chunk's own locals end with its last statement, before the implicit return
    fs.SetStackSize(stacksize);
    fs.AddLineInfos(lex_.currentline, lineinfo_, true);
    fs.Emit(_OP_RETURN, 0xFF);
    fs.SetStackSize(0);
    return SQObjectPtr(fs.BuildProto());
  }
  SQLexer &lexer() { return lex_; }

 private:
  SQInteger tok() const { return lex_.token; }
  void Lex() { lex_.Lex(); }
  [[noreturn]] void Error(const std::string &m) { lex_.Error(m); }

  // Checks the current token, takes its value and moves on. The value must be built before Lex,
  // which replaces the lexer's text. String literals are created with their length, so a zero byte
  // inside one is kept, while other tokens return null.
  SQObjectPtr Expect(SQInteger t) {
    if (tok() != t) {
      const char *s = SQLexer::Tok2Str(t);
      Error("expected '" + (s ? std::string(s) : std::string(1, (char)t)) + "'");
    }
    SQObjectPtr ret;
    switch (t) {
      case TK_IDENTIFIER: ret = SQObjectPtr(ss_->Str(lex_.svalue.c_str())); break;
      case TK_STRING_LITERAL:
        ret = SQObjectPtr(SQString::Create(ss_, lex_.svalue.data(), (SQInteger)lex_.svalue.size()));
        break;
      case TK_INTEGER: ret = SQObjectPtr(lex_.nvalue); break;
      case TK_FLOAT: ret = SQObjectPtr(lex_.fvalue); break;
    }
    Lex();
    return ret;
  }
  // A statement may end without a semicolon at a line break, at the end of the source or before a
  // closing brace.
  bool IsEndOfStatement() const { return lex_.prevtoken == '\n' || tok() == 0 || tok() == '}' || tok() == ';'; }
  void OptionalSemicolon() {
    if (tok() == ';') {
      Lex();
      return;
    }
    if (!IsEndOfStatement()) Error("end of statement expected (; or lf)");
  }

  // ------------------------------------------------------------------------------------ statements
  void Statements() {
    // Stopping at case and default lets switch bodies use the same loop as blocks. The closing
    // token is left for the caller. At the end of the source the loop ends through the error that
    // an empty expression raises.
    while (tok() != '}' && tok() != TK_DEFAULT && tok() != TK_CASE) {
      Statement();
      if (lex_.prevtoken != '}' && lex_.prevtoken != ';') OptionalSemicolon();
    }
  }

  // Nesting is bounded so that a hostile source cannot exhaust the compiler's native stack.
  struct Nest {
    Compiler &c;
    explicit Nest(Compiler &cc) : c(cc) {
      if (++c.depth_ > kMaxNesting) c.Error("script too deeply nested");
    }
    ~Nest() { c.depth_--; }
  };
  // Statement, Expression and Factor each take one level, so a pair of parentheses costs two. A
  // top-level expression inside n pairs reaches 3 + 2n levels: 198 pairs give 399 and pass, 199
  // give 401 and fail.
  static constexpr int kMaxNesting = 400;

  void Statement() {
    Nest nest(*this);
    // The line is recorded before any code of the statement, so its first instructions already
    // belong to it.
    fs_->AddLineInfos(lex_.tokenline, lineinfo_);
    switch (tok()) {
      case ';': Lex(); break;
      case TK_IF: IfStatement(); break;
      case TK_WHILE: WhileStatement(); break;
      case TK_DO: DoWhileStatement(); break;
      case TK_FOR: ForStatement(); break;
      case TK_FOREACH: ForEachStatement(); break;
      case TK_SWITCH: SwitchStatement(); break;
      case TK_LOCAL: LocalDeclStatement(); break;
      case TK_RETURN:
      case TK_YIELD: {
        SQInteger op;
        if (tok() == TK_RETURN)
          op = _OP_RETURN;
        else {
          op = _OP_YIELD;
          // One yield anywhere in the body makes the whole function a generator.
          fs_->bgenerator = true;
        }
        Lex();
        if (!IsEndOfStatement()) {
          // Remembers where the expression's code starts, so that a call from an earlier statement
          // is not mistaken for the returned one.
          SQInteger retexp = (SQInteger)fs_->instructions.size();
          CommaExpr();
          SQInteger val = fs_->PopTarget();
          // only a call that is the returned expression itself becomes a tail call
          if (op == _OP_RETURN && fs_->traps > 0)
            fs_->Emit(_OP_POPTRAP, fs_->traps);
          else if (op == _OP_RETURN && fs_->parent && fs_->CurPos() >= retexp &&
                   fs_->instructions.back().op == _OP_CALL && fs_->instructions.back()._arg0 == val)
            fs_->instructions.back().op = _OP_TAILCALL;
          // Operand 0 tells whether there is a value: 1 with its register in operand 1, or 0xFF
          // for none. The expression has run before any traps are popped, so an error in it is
          // still caught by the enclosing try.
          fs_->Emit(op, 1, val);
        } else {
          if (op == _OP_RETURN && fs_->traps > 0) fs_->Emit(_OP_POPTRAP, fs_->traps);
          fs_->Emit(op, 0xFF);
        }
        break;
      }
      case TK_BREAK: {
        LoopBlock *lb = nullptr;
        if (!fs_->loops.empty()) lb = &fs_->loops.back();
        if (!lb) Error("'break' has to be in a loop block");
        // Leaving the loop also leaves the try blocks opened inside it. If the loop began with no
        // traps and the break sits in one try, one trap is popped; a try around the loop stays
        // active.
        if (fs_->traps > lb->traps) fs_->Emit(_OP_POPTRAP, fs_->traps - lb->traps);
        // The offset is a placeholder that EndLoop overwrites.
        fs_->Emit(_OP_JMP, 0, -1234);
        lb->breaks.push_back(fs_->CurPos());
        Lex();
        break;
      }
      case TK_CONTINUE: {
        LoopBlock *lb = nullptr;
        // Switch blocks are skipped, so a continue inside a switch is recorded directly with the
        // loop around it.
        for (auto it = fs_->loops.rbegin(); it != fs_->loops.rend(); ++it)
          if (it->allowcontinue) {
            lb = &*it;
            break;
          }
        if (!lb) Error("'continue' has to be in a loop block");
        if (fs_->traps > lb->traps) fs_->Emit(_OP_POPTRAP, fs_->traps - lb->traps);
        fs_->Emit(_OP_JMP, 0, -1234);
        lb->continues.push_back(fs_->CurPos());
        Lex();
        break;
      }
      case TK_FUNCTION: FunctionStatement(); break;
      case TK_CLASS: ClassStatement(); break;
      case TK_ENUM: EnumStatement(); break;
      case '{': {
        // Locals declared in the block end with it, and their registers become free for the code
        // that follows.
        SQInteger stacksize = fs_->GetStackSize();
        Lex();
        Statements();
        Expect('}');
        fs_->SetStackSize(stacksize);
        break;
      }
      case TK_TRY: TryCatchStatement(); break;
      case TK_THROW:
        Lex();
        CommaExpr();
        fs_->Emit(_OP_THROW, fs_->PopTarget());
        break;
      case TK_CONST: {
        Lex();
        SQObjectPtr id = Expect(TK_IDENTIFIER);
        Expect('=');
        SQObjectPtr val = ExpectScalar();
        OptionalSemicolon();
        // Constants exist only at compile time and go into the shared state's table, so they are
        // not limited to the block that declares them. Declaring one emits no code for its value.
        _table(ss_->consts)->NewSlot(id, val);
        break;
      }
      default:
        CommaExpr();
        fs_->PopTarget();
        break;
    }
    fs_->foldbarrier = (SQInteger)fs_->instructions.size();
  }

  // Remembers the number of active traps, so that break and continue can tell how many were added
  // inside the block.
  void BeginLoop(bool allowcontinue) {
    LoopBlock lb;
    lb.traps = fs_->traps;
    lb.allowcontinue = allowcontinue;
    fs_->loops.push_back(lb);
  }
  // Patches the recorded jumps: break goes to the next instruction to be emitted, continue to the
  // given target. The loop's closing code must therefore be complete before this is called.
  void EndLoop(SQInteger continuetarget) {
    LoopBlock lb = fs_->loops.back();
    fs_->loops.pop_back();
    SQInteger end = fs_->CurPos() + 1;
    // Offsets count from the instruction after the jump. A break at 10 with the end at 20 gets 20
    // - 11 = 9.
    for (SQInteger p : lb.breaks) fs_->SetJump(p, end - (p + 1));
    for (SQInteger p : lb.continues) fs_->SetJump(p, continuetarget - (p + 1));
    if (!lb.allowcontinue && !lb.continues.empty()) {
      // a continue inside a switch belongs to the enclosing loop
      for (SQInteger p : lb.continues) fs_->loops.back().continues.push_back(p);
    }
  }
  // Used for backward jumps, whose target is already known. A jump at 10 back to 3 gets the offset
  // 3 - 11 = -8.
  void EmitJumpTo(SQInteger op, SQInteger a0, SQInteger target) {
    fs_->Emit(op, a0, 0);
    fs_->SetJump(fs_->CurPos(), target - (fs_->CurPos() + 1));
  }

  void IfStatement() {
    Lex();
    Expect('(');
    CommaExpr();
    Expect(')');
    fs_->Emit(_OP_JZ, fs_->PopTarget());
    SQInteger jnepos = fs_->CurPos();
    SQInteger stacksize = fs_->GetStackSize();
    Statement();
    if (tok() != '}' && tok() != TK_ELSE) OptionalSemicolon();
    fs_->SetStackSize(stacksize);
    // Taken before the jump over the else branch is emitted. With JZ at 5, a body up to 9 and the
    // JMP at 10, the JZ gets 9 - 5 + 1 = 5 and lands on 11, the first instruction of the else
    // branch.
    SQInteger endifblock = fs_->CurPos();
    bool haselse = false;
    if (tok() == TK_ELSE) {
      haselse = true;
      stacksize = fs_->GetStackSize();
      fs_->Emit(_OP_JMP);
      SQInteger jmppos = fs_->CurPos();
      Lex();
      Statement();
      // unlike the other compound statements, an else branch ending in '}' still needs a separator
      OptionalSemicolon();
      fs_->SetStackSize(stacksize);
      fs_->SetJump(jmppos, fs_->CurPos() - jmppos);
    }
    fs_->SetJump(jnepos, endifblock - jnepos + (haselse ? 1 : 0));
  }

  void WhileStatement() {
    Lex();
    // The condition is compiled again from here on each round, so its start must be marked before
    // any of its code. The mark also keeps it from being folded into the code before the loop.
    SQInteger whilepos = fs_->JumpTargetHere();
    Expect('(');
    CommaExpr();
    Expect(')');
    BeginLoop(true);
    fs_->Emit(_OP_JZ, fs_->PopTarget());
    SQInteger jzpos = fs_->CurPos();
    SQInteger stacksize = fs_->GetStackSize();
    Statement();
    fs_->SetStackSize(stacksize);
    EmitJumpTo(_OP_JMP, 0, whilepos);
    fs_->SetJump(jzpos, fs_->CurPos() - jzpos);
    // A continue goes back to the condition, not to the start of the body.
    EndLoop(whilepos);
  }

  void DoWhileStatement() {
    Lex();
    SQInteger start = fs_->JumpTargetHere();
    BeginLoop(true);
    SQInteger stacksize = fs_->GetStackSize();
    Statement();
    fs_->SetStackSize(stacksize);
    Expect(TK_WHILE);
    // A continue has to reach the condition, whose position is known only after the body.
    SQInteger continuetrg = fs_->JumpTargetHere();
    Expect('(');
    CommaExpr();
    Expect(')');
    EmitJumpTo(_OP_JNZ, fs_->PopTarget(), start);
    EndLoop(continuetrg);
  }

  // The source gives the step before the body, but it has to run after it. The step's code is
  // therefore cut out, the body compiled in its place, and the step appended behind it.
  void ForStatement() {
    Lex();
    SQInteger stacksize = fs_->GetStackSize();
    Expect('(');
    if (tok() == TK_LOCAL)
      LocalDeclStatement();
    else if (tok() != ';') {
      CommaExpr();
      fs_->PopTarget();
    }
    Expect(';');
    SQInteger jmppos = fs_->JumpTargetHere();
    SQInteger jzpos = -1;
    if (tok() != ';') {
      CommaExpr();
      fs_->Emit(_OP_JZ, fs_->PopTarget());
      jzpos = fs_->CurPos();
    }
    Expect(';');
    // Without a condition there is no JZ and the loop ends only by a jump out of it; the step
    // still starts at the next free position.
    SQInteger expstart = fs_->CurPos() + 1;
    if (tok() != ')') {
      CommaExpr();
      fs_->PopTarget();
    }
    Expect(')');
    // The instructions can be moved as a block, because jumps inside the step are relative and
    // both their ends move together.
    std::vector<SQInstruction> incr(fs_->instructions.begin() + expstart, fs_->instructions.end());
    fs_->instructions.resize(expstart);
    // Compiling the step may have put the barrier past the cut. Left there, it would keep the
    // body's first instructions from folding until the code had grown back to that point.
    if (fs_->foldbarrier > expstart) fs_->foldbarrier = expstart;
    BeginLoop(true);
    Statement();
    SQInteger continuetrg = fs_->JumpTargetHere();
    // Appended directly instead of through Emit, since folding would shift positions that jumps
    // inside the step depend on.
    for (auto &i : incr) fs_->instructions.push_back(i);
    EmitJumpTo(_OP_JMP, 0, jmppos);
    if (jzpos >= 0) fs_->SetJump(jzpos, fs_->CurPos() - jzpos);
    fs_->SetStackSize(stacksize);
    EndLoop(continuetrg);
  }

  // With a single name, it is the value, and the index goes into a hidden local. Container, index,
  // value and iterator keep their registers for the whole loop.
  void ForEachStatement() {
    Lex();
    Expect('(');
    SQObjectPtr valname = Expect(TK_IDENTIFIER), idxname;
    if (tok() == ',') {
      idxname = valname;
      Lex();
      valname = Expect(TK_IDENTIFIER);
    } else {
      idxname = SQObjectPtr(ss_->Str("@INDEX@"));
    }
    Expect(TK_IN);
    SQInteger stacksize = fs_->GetStackSize();
    Expression();
    Expect(')');
    SQInteger container = fs_->TopTarget();
    // Index, value and iterator take three neighbouring registers, so the loop instructions need
    // only the first. With index at 3 the three null fills fold into one that starts at 3 with
    // count 3.
    SQInteger indexpos = fs_->PushLocalVariable(idxname);
    fs_->Emit(_OP_LOADNULLS, indexpos, 1);
    SQInteger valuepos = fs_->PushLocalVariable(valname);
    fs_->Emit(_OP_LOADNULLS, valuepos, 1);
    SQInteger itrpos = fs_->PushLocalVariable(SQObjectPtr(ss_->Str("@ITERATOR@")));
    fs_->Emit(_OP_LOADNULLS, itrpos, 1);
    // The back jump lands on FOREACH, past the null fills, so the iterator keeps its state between
    // rounds.
    SQInteger jmppos = fs_->JumpTargetHere();
    fs_->Emit(_OP_FOREACH, container, 0, indexpos);
    SQInteger foreachpos = fs_->CurPos();
    fs_->Emit(_OP_POSTFOREACH, container, 0, indexpos);
    BeginLoop(true);
    Statement();
    EmitJumpTo(_OP_JMP, 0, jmppos);
    // On exhaustion FOREACH jumps past the back jump, to the first instruction after the loop.
    fs_->SetJump(foreachpos, fs_->CurPos() - foreachpos);
    fs_->SetJump(foreachpos + 1, fs_->CurPos() - foreachpos);
    EndLoop(jmppos);
    // PopTarget would drop the last register, which now belongs to the iterator and not to the
    // container. Only the target entry is removed here, and SetStackSize then frees the registers
    // in order.
    fs_->targetstack.pop_back();
    fs_->SetStackSize(stacksize);
  }

  void SwitchStatement() {
    Lex();
    Expect('(');
    CommaExpr();
    Expect(')');
    Expect('{');
    // The switched value stays on the target stack until the closing brace, since each case
    // compares against it.
    SQInteger expr = fs_->TopTarget();
    bool bfirst = true;
    // Two string cases give: test at 4, JZ at 5, body 6 to 7, JMP at 8, test at 9, JZ at 10, body
    // from 11. The JZ at 5 gets the offset 3 and reaches the next test at 9. The JMP at 8 gets 2
    // and reaches the next body at 11, which is how a case without break falls through.
    SQInteger tonextcondjmp = -1, skipcondjmp = -1;
    BeginLoop(false);
    while (tok() == TK_CASE) {
      if (!bfirst) {
        fs_->Emit(_OP_JMP, 0, 0);
        skipcondjmp = fs_->CurPos();
        fs_->SetJump(tonextcondjmp, fs_->CurPos() - tonextcondjmp);
      }
      Lex();
      Expression();
      Expect(':');
      SQInteger caseval = fs_->PopTarget();
      SQInteger trg = fs_->PushTarget();
      // The case value is placed in operand 1, where a string literal can be folded into the
      // comparison.
      fs_->Emit(_OP_EQ, trg, caseval, expr, 0);
      fs_->PopTarget();
      fs_->Emit(_OP_JZ, trg, 0);
      tonextcondjmp = fs_->CurPos();
      if (skipcondjmp != -1) fs_->SetJump(skipcondjmp, fs_->CurPos() - skipcondjmp);
      SQInteger stacksize = fs_->GetStackSize();
      Statements();
      fs_->SetStackSize(stacksize);
      bfirst = false;
    }
    // When no case matches, the last test goes on to the default body, or to the end if there is
    // none.
    if (tonextcondjmp != -1) fs_->SetJump(tonextcondjmp, fs_->CurPos() - tonextcondjmp);
    if (tok() == TK_DEFAULT) {
      Lex();
      Expect(':');
      SQInteger stacksize = fs_->GetStackSize();
      Statements();
      fs_->SetStackSize(stacksize);
    }
    Expect('}');
    fs_->PopTarget();
    // The target for continue does not matter, because a continue is recorded with the nearest
    // block that allows it, which a switch is not.
    EndLoop(0);
  }

  // The name is declared after its initial value is compiled, so in local x = x the right-hand x
  // is still the outer one.
  void LocalDeclStatement() {
    Lex();
    do {
      SQObjectPtr varname = Expect(TK_IDENTIFIER);
      if (tok() == '=') {
        Lex();
        Expression();
        SQInteger src = fs_->PopTarget();
        // A computed value is already in the register the new local will take, so dest equals src
        // and no move is needed. Only a value that is itself a local has to be copied.
        SQInteger dest = fs_->PushTarget();
        if (dest != src) fs_->Emit(_OP_MOVE, dest, src);
      } else {
        fs_->Emit(_OP_LOADNULLS, fs_->PushTarget(), 1);
      }
      fs_->PopTarget();
      // The temporary has just been freed, so the named local takes over the same register
      // together with the value in it.
      fs_->PushLocalVariable(varname);
      if (tok() != ',') break;
      Lex();
    } while (true);
  }

  // With PUSHTRAP at 3, a body from 4 to 7, POPTRAP at 8 and JMP at 9, the trap gets the offset 6
  // and leads to the handler at 10. The normal path pops the trap and jumps over the handler.
  void TryCatchStatement() {
    Lex();
    fs_->Emit(_OP_PUSHTRAP, 0, 0);
    fs_->traps++;
    SQInteger trappos = fs_->CurPos();
    Statement();
    // The handler is compiled with the trap no longer counted, so a return or break inside it does
    // not pop a trap that is already gone.
    fs_->traps--;
    fs_->Emit(_OP_POPTRAP, 1, 0);
    fs_->Emit(_OP_JMP, 0, 0);
    SQInteger jmppos = fs_->CurPos();
    fs_->SetJump(trappos, fs_->CurPos() - trappos);
    Expect(TK_CATCH);
    Expect('(');
    SQObjectPtr exid = Expect(TK_IDENTIFIER);
    Expect(')');
    SQInteger stacksize = fs_->GetStackSize();
    SQInteger ex_target = fs_->PushLocalVariable(exid);
    // The register for the exception is known only now, after the body, so the PUSHTRAP is
    // completed afterwards.
    fs_->SetArg0(trappos, ex_target);
    Statement();
    fs_->SetJump(jmppos, fs_->CurPos() - jmppos);
    fs_->SetStackSize(stacksize);
  }

  // Compiles function a::b::c() as a new slot. The names before the last are read starting from
  // "this" (register 0), and the last one stays as a key beside its object. The closure is then
  // stored under that key and also names the function.
  void FunctionStatement() {
    Lex();
    SQObjectPtr id = Expect(TK_IDENTIFIER);
    fs_->PushTarget(0);
    fs_->Emit(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(id));
    if (tok() == TK_DOUBLE_COLON) Emit2ArgsOP(_OP_GET);
    while (tok() == TK_DOUBLE_COLON) {
      Lex();
      id = Expect(TK_IDENTIFIER);
      fs_->Emit(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(id));
      if (tok() == TK_DOUBLE_COLON) Emit2ArgsOP(_OP_GET);
    }
    Expect('(');
    CreateFunction(id);
    // CreateFunction has just appended the prototype to the enclosing function's list, so the last
    // index is the one to use.
    fs_->Emit(_OP_CLOSURE, fs_->PushTarget(), (SQInteger)fs_->functions.size() - 1, 0);
    EmitDerefOp(_OP_NEWSLOT);
    fs_->PopTarget();
  }

  void ClassStatement() {
    Lex();
    ExpState es = es_;
    es_ = ExpState();
    // Keeps the object and the key of the class name on the target stack, which EmitDerefOp needs
    // to create the slot. The caller's state is put back at the end.
    es_.donot_get = true;
    PrefixedExpr();
    if (es_.type == EXPR)
      Error("invalid class name");
    else if (es_.type == OBJECT) {
      ClassExp();
      EmitDerefOp(_OP_NEWSLOT);
      fs_->PopTarget();
    } else {
      Error("cannot create a class in a local with the syntax(class <local>)");
    }
    es_ = es;
  }

  SQObjectPtr ExpectScalar() {
    SQObjectPtr val;
    switch (tok()) {
      case TK_INTEGER: val = SQObjectPtr(lex_.nvalue); break;
      case TK_FLOAT: val = SQObjectPtr(lex_.fvalue); break;
      case TK_STRING_LITERAL:
        val = SQObjectPtr(SQString::Create(ss_, lex_.svalue.data(), (SQInteger)lex_.svalue.size()));
        break;
      default: Error("scalar expected : integer,float or string");
    }
    Lex();
    return val;
  }

  void EnumStatement() {
    Lex();
    SQObjectPtr id = Expect(TK_IDENTIFIER);
    Expect('{');
    SQObjectPtr table(SQTable::Create(ss_, 0));
    SQInteger nval = 0;
    while (tok() != '}') {
      SQObjectPtr key = Expect(TK_IDENTIFIER);
      SQObjectPtr val;
      if (tok() == '=') {
        Lex();
        val = ExpectScalar();
      } else {
        // Explicit values do not move the counter: enum { A, B = 10, C } gives A 0, B 10 and C 1.
        val = SQObjectPtr(nval++);
      }
      _table(table)->NewSlot(key, val);
      if (tok() == ',') Lex();
    }
    _table(ss_->consts)->NewSlot(id, table);
    Lex();
  }

  // ------------------------------------------------------------------------------------ expressions
  void CommaExpr() {
    for (Expression(); tok() == ',';) {
      // The value before a comma is dropped, so the last expression is the one left on the target
      // stack.
      fs_->PopTarget();
      Lex();
      Expression();
    }
  }

  // Parses the left side first and decides by the next token whether it was a value or the target
  // of an assignment. On return one target holds the result.
  void Expression() {
    Nest nest(*this);
    // The inner expression must not change what an outer parser knows about its own operand, so
    // the state is saved here and restored at the end.
    ExpState es = es_;
    es_ = ExpState();
    LogicalOrExp();
    switch (tok()) {
      case '=':
      case TK_NEWSLOT:
      case TK_MINUSEQ:
      case TK_PLUSEQ:
      case TK_MULEQ:
      case TK_DIVEQ:
      case TK_MODEQ: {
        SQInteger op = tok();
        ExpKind ds = es_.type;
        if (ds == EXPR) Error("can't assign expression");
        Lex();
        // The right side is parsed by the same method, so assignments group to the right: a = b =
        // 1 assigns b first.
        Expression();
        switch (op) {
          case TK_NEWSLOT:
            if (ds == OBJECT)
              EmitDerefOp(_OP_NEWSLOT);
            else
              Error("can't 'create' a local slot");
            break;
          case '=':
            switch (ds) {
              case LOCAL: {
                SQInteger src = fs_->PopTarget();
                // The local's register stays on the target stack as the value of the assignment.
                // For a member the object, key and value are popped and a new target takes their
                // place.
                SQInteger dst = fs_->TopTarget();
                fs_->Emit(_OP_MOVE, dst, src);
                break;
              }
              case OBJECT: EmitDerefOp(_OP_SET); break;
              case OUTER: Error("free variables cannot be modified");
              default: break;
            }
            break;
          default: EmitCompoundArith(op, ds == LOCAL || ds == OUTER); break;
        }
        break;
      }
      case '?': {
        Lex();
        fs_->Emit(_OP_JZ, fs_->PopTarget());
        SQInteger jzpos = fs_->CurPos();
        // Both branches must leave their value in this one register, since the code after them
        // cannot tell which one ran. It stays reserved while they are compiled.
        SQInteger trg = fs_->PushTarget();
        Expression();
        SQInteger first_exp = fs_->PopTarget();
        if (trg != first_exp) fs_->Emit(_OP_MOVE, trg, first_exp);
        SQInteger endfirstexp = fs_->CurPos();
        fs_->Emit(_OP_JMP, 0, 0);
        Expect(':');
        SQInteger jmppos = fs_->CurPos();
        Expression();
        SQInteger second_exp = fs_->PopTarget();
        if (trg != second_exp) fs_->Emit(_OP_MOVE, trg, second_exp);
        fs_->SetJump(jmppos, fs_->CurPos() - jmppos);
        // Leads past the JMP that ends the first branch. With JZ at 5, the first value at 6 and
        // JMP at 7, the offset is 6 - 5 + 1 = 2 and the second branch starts at 8.
        fs_->SetJump(jzpos, endfirstexp - jzpos + 1);
        break;
      }
    }
    es_ = es;
  }

  void EmitCompoundArith(SQInteger tk, bool local) {
    SQInteger oper;
    switch (tk) {
      case TK_MINUSEQ: oper = '-'; break;
      case TK_PLUSEQ: oper = '+'; break;
      case TK_MULEQ: oper = '*'; break;
      case TK_DIVEQ: oper = '/'; break;
      default: oper = '%'; break;
    }
    if (local) {
      SQInteger val = fs_->PopTarget();
      SQInteger src = fs_->PopTarget();
      fs_->Emit(_OP_COMPARITHL, fs_->PushTarget(), src, val, oper);
    } else {
      SQInteger val = fs_->PopTarget();
      SQInteger key = fs_->PopTarget();
      SQInteger src = fs_->PopTarget();
      // A member needs five operands, so the object and value registers share the 32-bit operand
      // 1. Object 3 and value 5 are packed as (3 << 16) | 5 = 196613.
      fs_->Emit(_OP_COMPARITH, fs_->PushTarget(), (src << 16) | val, key, oper);
    }
  }

  // Expects object, key and value on the target stack, pushed in that order. The targets are
  // popped before the result's register is chosen, so the result can reuse one of them.
  void EmitDerefOp(SQInteger op) {
    SQInteger val = fs_->PopTarget();
    SQInteger key = fs_->PopTarget();
    SQInteger src = fs_->PopTarget();
    fs_->Emit(op, fs_->PushTarget(), src, key, val);
  }
  // Pops two operands pushed in the order p1, p2 and leaves the result as one target. A p3 of -1,
  // as used for --, is stored as 255 in its byte.
  void Emit2ArgsOP(SQInteger op, SQInteger p3 = 0) {
    SQInteger p2 = fs_->PopTarget();
    SQInteger p1 = fs_->PopTarget();
    fs_->Emit(op, fs_->PushTarget(), p1, p2, p3);
  }

  // Called with the left operand on the target stack and the operator as the current token. The
  // right operand is popped first and goes into operand 1, the left one into operand 2, so a - b
  // with a in 1 and b in 2 is emitted as 2, 1.
  template <typename F>
  void BinExp(SQInteger op, F f, SQInteger op3 = 0) {
    Lex();
    (this->*f)();
    SQInteger op1 = fs_->PopTarget();
    SQInteger op2 = fs_->PopTarget();
    fs_->Emit(op, fs_->PushTarget(), op1, op2, op3);
  }

  // The right side is parsed by recursion, so a || b || c groups as a || (b || c), and one jump
  // can skip all that remains.
  void LogicalOrExp() {
    LogicalAndExp();
    for (;;) {
      if (tok() != TK_OR) return;
      SQInteger first_exp = fs_->PopTarget();
      // The result register is reserved before the right side is compiled. Either side ends up in
      // it, whether or not the right side ran.
      SQInteger trg = fs_->PushTarget();
      fs_->Emit(_OP_OR, trg, 0, first_exp, 0);
      SQInteger jpos = fs_->CurPos();
      if (trg != first_exp) fs_->Emit(_OP_MOVE, trg, first_exp);
      Lex();
      LogicalOrExp();
      SQInteger second_exp = fs_->PopTarget();
      if (trg != second_exp) fs_->Emit(_OP_MOVE, trg, second_exp);
      // The skip goes past the move of the right value. SetJump also marks that position, so later
      // code cannot be folded into an instruction that the jump skips.
      fs_->SetJump(jpos, fs_->CurPos() - jpos);
      es_.type = EXPR;
      return;
    }
  }

  // The in and instanceof operators are handled on the same level as &&, with bitwise expressions
  // as their operands.
  void LogicalAndExp() {
    BitwiseOrExp();
    for (;;) {
      switch (tok()) {
        case TK_AND: {
          SQInteger first_exp = fs_->PopTarget();
          SQInteger trg = fs_->PushTarget();
          fs_->Emit(_OP_AND, trg, 0, first_exp, 0);
          SQInteger jpos = fs_->CurPos();
          if (trg != first_exp) fs_->Emit(_OP_MOVE, trg, first_exp);
          Lex();
          LogicalAndExp();
          SQInteger second_exp = fs_->PopTarget();
          if (trg != second_exp) fs_->Emit(_OP_MOVE, trg, second_exp);
          fs_->SetJump(jpos, fs_->CurPos() - jpos);
          es_.type = EXPR;
          return;
        }
        case TK_IN:
          BinExp(_OP_EXISTS, &Compiler::BitwiseOrExp);
          es_.type = EXPR;
          break;
        case TK_INSTANCEOF:
          BinExp(_OP_INSTANCEOF, &Compiler::BitwiseOrExp);
          es_.type = EXPR;
          break;
        default: return;
      }
    }
  }

  void BitwiseOrExp() {
    BitwiseXorExp();
    while (tok() == '|') {
      BinExp(_OP_BITW, &Compiler::BitwiseXorExp, BW_OR);
      es_.type = EXPR;
    }
  }
  void BitwiseXorExp() {
    BitwiseAndExp();
    while (tok() == '^') {
      BinExp(_OP_BITW, &Compiler::BitwiseAndExp, BW_XOR);
      es_.type = EXPR;
    }
  }
  void BitwiseAndExp() {
    CompExp();
    // Comparisons bind tighter than the bitwise operators, as in C: a & b == c is parsed as a & (b
    // == c).
    while (tok() == '&') {
      BinExp(_OP_BITW, &Compiler::CompExp, BW_AND);
      es_.type = EXPR;
    }
  }
  void CompExp() {
    ShiftExp();
    for (;;) {
      switch (tok()) {
        case TK_EQ: BinExp(_OP_EQ, &Compiler::ShiftExp); break;
        case TK_NE: BinExp(_OP_NE, &Compiler::ShiftExp); break;
        case '>': BinExp(_OP_CMP, &Compiler::ShiftExp, CMP_G); break;
        case '<': BinExp(_OP_CMP, &Compiler::ShiftExp, CMP_L); break;
        case TK_GE: BinExp(_OP_CMP, &Compiler::ShiftExp, CMP_GE); break;
        case TK_LE: BinExp(_OP_CMP, &Compiler::ShiftExp, CMP_LE); break;
        default: return;
      }
      es_.type = EXPR;
    }
  }
  void ShiftExp() {
    PlusExp();
    for (;;) {
      switch (tok()) {
        case TK_USHIFTR: BinExp(_OP_BITW, &Compiler::PlusExp, BW_USHIFTR); break;
        case TK_SHIFTL: BinExp(_OP_BITW, &Compiler::PlusExp, BW_SHIFTL); break;
        case TK_SHIFTR: BinExp(_OP_BITW, &Compiler::PlusExp, BW_SHIFTR); break;
        default: return;
      }
      es_.type = EXPR;
    }
  }
  void PlusExp() {
    MultExp();
    // The loop makes equal operators group to the left: a - b - c computes a - b first. The
    // operator token is read as an argument, before BinExp moves on to the next token.
    for (;;) {
      switch (tok()) {
        case '+':
        case '-': BinExp(_OP_ARITH, &Compiler::MultExp, tok()); break;
        default: return;
      }
      es_.type = EXPR;
    }
  }
  void MultExp() {
    PrefixedExpr();
    for (;;) {
      switch (tok()) {
        case '*':
        case '/':
        case '%': BinExp(_OP_ARITH, &Compiler::PrefixedExpr, tok()); break;
        default: return;
      }
      es_.type = EXPR;
    }
  }

  // Decides whether a member just named is read now. Before an assignment, ++, -- or a call, the
  // object and key are left for the instruction that follows. Under donot_get the links of a chain
  // are still read: in delete a.b.c, a and b are fetched, and c remains a key.
  bool NeedGet() {
    switch (tok()) {
      case '=':
      case '(':
      case TK_NEWSLOT:
      case TK_PLUSPLUS:
      case TK_MINUSMINUS:
      case TK_PLUSEQ:
      case TK_MINUSEQ:
      case TK_MULEQ:
      case TK_DIVEQ:
      case TK_MODEQ: return false;
    }
    return !es_.donot_get || (es_.donot_get && (tok() == '.' || tok() == '['));
  }

  // Parses a primary value and then its chain of members, indexes, calls and postfix operators.
  // After each step es_.type tells whether the top of the target stack is a value, a local or the
  // result of a member access.
  void PrefixedExpr() {
    Factor();
    for (;;) {
      switch (tok()) {
        case '.': {
          Lex();
          if (tok() == TK_PARENT) {
            Lex();
            if (!NeedGet()) Error("parent cannot be set");
            SQInteger src = fs_->PopTarget();
            fs_->Emit(_OP_GETPARENT, fs_->PushTarget(), src);
            es_.type = EXPR;
          } else {
            SQObjectPtr member;
            if (tok() == TK_CONSTRUCTOR) {
              member = SQObjectPtr(ss_->Str("constructor"));
              Lex();
            } else {
              member = Expect(TK_IDENTIFIER);
            }
            fs_->Emit(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(member));
            if (NeedGet()) Emit2ArgsOP(_OP_GET);
            es_.type = OBJECT;
          }
          break;
        }
        case '[':
          // A bracket on a new line could be an index or the start of something new, so it is
          // rejected instead of being guessed.
          if (lex_.prevtoken == '\n') Error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
          Lex();
          Expression();
          Expect(']');
          if (NeedGet()) Emit2ArgsOP(_OP_GET);
          es_.type = OBJECT;
          break;
        case TK_MINUSMINUS:
        case TK_PLUSPLUS: {
          if (lex_.prevtoken == '\n') return;  // a ++ on the next line starts a new statement
          SQInteger diff = tok() == TK_MINUSMINUS ? -1 : 1;
          Lex();
          if (es_.type == EXPR)
            Error("can't '++' or '--' an expression");
          else if (es_.type == OBJECT)
            Emit2ArgsOP(_OP_PINC, diff);
          else {
            SQInteger src = fs_->PopTarget();
            fs_->Emit(_OP_PINCL, fs_->PushTarget(), src, 0, diff);
          }
          es_.type = EXPR;
          return;
        }
        case '(': {
          if (es_.type == OBJECT) {
            // A method call needs the function and the object it is called on. PREPCALL receives
            // object and key, and fills two registers: the function and, right after it, the
            // "this" argument.
            SQInteger key = fs_->PopTarget();
            SQInteger table = fs_->PopTarget();
            SQInteger closure = fs_->PushTarget();
            SQInteger ttarget = fs_->PushTarget();
            fs_->Emit(_OP_PREPCALL, closure, key, table, ttarget);
          } else {
            // A function that is not taken from an object is called with the caller's own "this",
            // copied from register 0.
            fs_->Emit(_OP_MOVE, fs_->PushTarget(), 0);
          }
          es_.type = EXPR;
          Lex();
          FunctionCallArgs();
          break;
        }
        default: return;
      }
    }
  }

  // Expects the function and "this" on the target stack. The arguments follow in consecutive
  // registers, so the call needs only the first register and a count. The count includes "this":
  // f(1, 2) is called with 3.
  void FunctionCallArgs() {
    SQInteger nargs = 1;
    while (tok() != ')') {
      Expression();
      MoveIfCurrentTargetIsLocal();
      nargs++;
      if (tok() == ',') {
        Lex();
        if (tok() == ')') Error("expression expected, found ')'");
      } else if (tok() != ')') {
        if (tok() == 0) Error("expected ')'");
      }
    }
    Lex();
    for (SQInteger i = 0; i < nargs - 1; i++) fs_->PopTarget();
    SQInteger stackbase = fs_->PopTarget();
    // The arguments, "this" and the function are popped in that order, the reverse of their
    // pushing, and the result takes the first register freed.
    SQInteger closure = fs_->PopTarget();
    fs_->Emit(_OP_CALL, fs_->PushTarget(), closure, stackbase, nargs);
  }

  // A local used as an argument names its own register, which would break the consecutive run of
  // arguments, so its value is copied to a fresh temporary at the top.
  void MoveIfCurrentTargetIsLocal() {
    SQInteger trg = fs_->TopTarget();
    if (fs_->IsLocal(trg)) {
      trg = fs_->PopTarget();
      fs_->Emit(_OP_MOVE, fs_->PushTarget(), trg);
    }
  }

  void EmitLoadConstInt(SQInteger value, SQInteger target) {
    if (target < 0) target = fs_->PushTarget();
    // Values from zero up are stored in the instruction itself, and negative ones go through the
    // literals. A target of -1 asks for a new temporary.
    if (value >= 0)
      fs_->Emit(_OP_LOADINT, target, value);
    else
      fs_->Emit(_OP_LOAD, target, fs_->GetConstant(SQObjectPtr(value)));
  }
  void EmitLoadConst(const SQObject &o) {
    switch (o._type) {
      case OT_INTEGER: EmitLoadConstInt(o._unVal.nInteger, -1); break;
      case OT_FLOAT: {
        SQInt32 bits;
        // The float's four bytes are carried unchanged in operand 1, so no literal is needed.
        memcpy(&bits, &o._unVal.fFloat, 4);
        fs_->Emit(_OP_LOADFLOAT, fs_->PushTarget(), bits);
        break;
      }
      default: fs_->Emit(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(o)); break;
    }
  }

  // Parses one primary expression and leaves exactly one target for a plain value. An unread
  // member leaves two, object and key.
  void Factor() {
    Nest nest(*this);
    es_.type = EXPR;
    switch (tok()) {
      case TK_STRING_LITERAL:
        fs_->Emit(
            _OP_LOAD, fs_->PushTarget(),
            fs_->GetConstant(SQObjectPtr(SQString::Create(ss_, lex_.svalue.data(), (SQInteger)lex_.svalue.size()))));
        Lex();
        break;
      case TK_VARGC:
        Lex();
        fs_->Emit(_OP_VARGC, fs_->PushTarget());
        break;
      case TK_VARGV: {
        Lex();
        Expect('[');
        Expression();
        Expect(']');
        SQInteger src = fs_->PopTarget();
        fs_->Emit(_OP_GETVARGV, fs_->PushTarget(), src);
        break;
      }
      case TK_IDENTIFIER:
      case TK_CONSTRUCTOR:
      case TK_THIS: {
        SQObjectPtr id;
        switch (tok()) {
          case TK_IDENTIFIER: id = SQObjectPtr(ss_->Str(lex_.svalue.c_str())); break;
          case TK_THIS: id = SQObjectPtr(ss_->Str("this")); break;
          default: id = SQObjectPtr(ss_->Str("constructor")); break;
        }
        Lex();
        SQInteger pos;
        SQObjectPtr constant;
        // Names are resolved in a fixed order: local, captured variable, constant, then a slot
        // looked up through "this". A local therefore hides a constant of the same name. Using a
        // local emits no code, since its register serves as the operand.
        if ((pos = fs_->GetLocalVariable(id)) != -1) {
          fs_->PushTarget(pos);
          es_.type = LOCAL;
        } else if ((pos = fs_->GetOuterVariable(id)) != -1) {
          fs_->Emit(_OP_LOADFREEVAR, fs_->PushTarget(), pos);
          es_.type = OUTER;
        } else if (_table(ss_->consts)->Get(id, constant)) {
          // An enum member is resolved while compiling: Color.Red is replaced by its number or
          // string, and an unknown member is a compile error.
          if (sqtype(constant) == OT_TABLE && tok() == '.') {
            Lex();
            SQObjectPtr member = Expect(TK_IDENTIFIER);
            SQObjectPtr v;
            if (!_table(constant)->Get(member, v))
              Error("invalid constant [" + std::string(_string(id)->val) + "." + _string(member)->val + "]");
            constant = v;
          }
          if (sqtype(constant) == OT_TABLE) {
            // an enum used as a value: the compiler cannot inline it
            Error("invalid constant [" + std::string(_string(id)->val) + "]");
          }
          EmitLoadConst(constant);
          es_.type = EXPR;
        } else {
          // The name becomes a key on register 0, "this". If NeedGet says no, the pair stays on
          // the stack for the assignment, call or increment that follows.
          fs_->PushTarget(0);
          fs_->Emit(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(id));
          if (NeedGet()) Emit2ArgsOP(_OP_GET);
          es_.type = OBJECT;
        }
        break;
      }
      case TK_PARENT:
        Lex();
        fs_->Emit(_OP_GETPARENT, fs_->PushTarget(), 0);
        break;
      case TK_DOUBLE_COLON:
        fs_->Emit(_OP_LOADROOTTABLE, fs_->PushTarget());
        es_.type = OBJECT;
        lex_.token = '.';  // continue as a member access on the root table
        break;
      case TK_NULL:
        fs_->Emit(_OP_LOADNULLS, fs_->PushTarget(), 1);
        Lex();
        break;
      case TK_INTEGER:
        EmitLoadConstInt(lex_.nvalue, -1);
        Lex();
        break;
      case TK_FLOAT: {
        SQInt32 bits;
        memcpy(&bits, &lex_.fvalue, 4);
        fs_->Emit(_OP_LOADFLOAT, fs_->PushTarget(), bits);
        Lex();
        break;
      }
      case TK_TRUE:
      case TK_FALSE:
        fs_->Emit(_OP_LOADBOOL, fs_->PushTarget(), tok() == TK_TRUE ? 1 : 0);
        Lex();
        break;
      case '[': {
        fs_->Emit(_OP_NEWARRAY, fs_->PushTarget(), 0);
        // The position is kept so that the number of elements can be written into NEWARRAY once
        // they have been parsed.
        SQInteger apos = fs_->CurPos(), key = 0;
        Lex();
        while (tok() != ']') {
          Expression();
          if (tok() == ',') Lex();
          SQInteger val = fs_->PopTarget();
          // The array stays the top target while its elements are appended one after the other.
          SQInteger array = fs_->TopTarget();
          fs_->Emit(_OP_APPENDARRAY, array, val, 0, 0);
          key++;
        }
        fs_->SetArg1(apos, key);
        Lex();
        break;
      }
      case '{':
        fs_->Emit(_OP_NEWTABLE, fs_->PushTarget());
        Lex();
        ParseTableOrClass(',', '}');
        break;
      case TK_FUNCTION: FunctionExp(); break;
      case TK_CLASS:
        Lex();
        ClassExp();
        break;
      case '-': UnaryOP(_OP_NEG); break;
      case '!': UnaryOP(_OP_NOT); break;
      case '~': UnaryOP(_OP_BWNOT); break;
      case TK_TYPEOF: UnaryOP(_OP_TYPEOF); break;
      case TK_RESUME: UnaryOP(_OP_RESUME); break;
      case TK_CLONE: UnaryOP(_OP_CLONE); break;
      case TK_MINUSMINUS:
      case TK_PLUSPLUS: PrefixIncDec(tok()); break;
      case TK_DELETE: DeleteExpr(); break;
      case TK_DELEGATE: DelegateExpr(); break;
      case '(':
        Lex();
        CommaExpr();
        Expect(')');
        es_.type = EXPR;
        break;
      default: Error("expression expected");
    }
  }

  // The operand is a prefix expression, so a unary operator binds tighter than any binary one:
  // -a.b * c negates a.b before multiplying.
  void UnaryOP(SQInteger op) {
    Lex();
    PrefixedExpr();
    SQInteger src = fs_->PopTarget();
    fs_->Emit(op, fs_->PushTarget(), src);
    es_.type = EXPR;
  }

  void PrefixIncDec(SQInteger token) {
    SQInteger diff = token == TK_MINUSMINUS ? -1 : 1;
    Lex();
    ExpState es = es_;
    // The operand must stay as object and key, so that the new value can be written back.
    es_.donot_get = true;
    PrefixedExpr();
    if (es_.type == EXPR)
      Error("can't '++' or '--' an expression");
    else if (es_.type == OBJECT)
      Emit2ArgsOP(_OP_INC, diff);
    else {
      SQInteger src = fs_->PopTarget();
      fs_->Emit(_OP_INCL, fs_->PushTarget(), src, 0, diff);
    }
    es_ = es;
    es_.type = EXPR;
  }

  void DeleteExpr() {
    Lex();
    ExpState es = es_;
    // Deleting needs the object and the key, not the member's value.
    es_.donot_get = true;
    PrefixedExpr();
    if (es_.type == EXPR) Error("can't delete an expression");
    if (es_.type == OBJECT)
      Emit2ArgsOP(_OP_DELETE);
    else
      Error("cannot delete a local");
    es_ = es;
    es_.type = EXPR;
  }

  void DelegateExpr() {
    Lex();
    CommaExpr();
    Expect(':');
    CommaExpr();
    // In delegate a : b the part before the colon is the delegate and the part after it the table.
    // The targets come off in reverse, so the table is popped first.
    SQInteger table = fs_->PopTarget(), delegate = fs_->PopTarget();
    fs_->Emit(_OP_DELEGATE, fs_->PushTarget(), table, delegate);
    es_.type = EXPR;
  }

  void FunctionExp() {
    Lex();
    Expect('(');
    CreateFunction(SQObjectPtr());
    fs_->Emit(_OP_CLOSURE, fs_->PushTarget(), (SQInteger)fs_->functions.size() - 1, 0);
    es_.type = EXPR;
  }

  // Compiles an optional base, optional class attributes and the body. The finished class stays on
  // the target stack while ParseTableOrClass adds the members to it.
  void ClassExp() {
    SQInteger base = -1, attrs = -1;
    if (tok() == TK_EXTENDS) {
      Lex();
      Expression();
      base = fs_->TopTarget();
    }
    if (tok() == TK_ATTR_OPEN) {
      Lex();
      fs_->Emit(_OP_NEWTABLE, fs_->PushTarget());
      ParseTableOrClass(',', TK_ATTR_CLOSE);
      attrs = fs_->TopTarget();
    }
    Expect('{');
    // Popped in the reverse order of pushing. The registers may be reused for the class itself,
    // because the CLASS instruction reads base and attributes by number.
    if (attrs != -1) fs_->PopTarget();
    if (base != -1) fs_->PopTarget();
    // A missing base is -1 in the 32-bit operand, and missing attributes are 0xFF, a register that
    // no computed value is ever given.
    fs_->Emit(_OP_CLASS, fs_->PushTarget(), base, attrs == -1 ? 0xFF : attrs);
    ParseTableOrClass(';', '}');
    es_.type = EXPR;
  }

  // Shared by tables, attribute lists and class bodies. The separator tells them apart: a
  // semicolon means a class body, where static and attributes are allowed. The table or class must
  // be the top target, and the instruction that created it the last one emitted.
  void ParseTableOrClass(SQInteger separator, SQInteger terminator) {
    SQInteger tpos = fs_->CurPos(), nkeys = 0;
    ExpState es = es_;
    while (tok() != terminator) {
      bool hasattrs = false, isstatic = false;
      if (separator == ';') {
        if (tok() == TK_STATIC) {
          isstatic = true;
          Lex();
        }
        if (tok() == TK_ATTR_OPEN) {
          // The attribute table is pushed before key and value, and only a flag in NEWSLOTA
          // announces it, since that instruction has no operand left for its register.
          fs_->Emit(_OP_NEWTABLE, fs_->PushTarget());
          Lex();
          ParseTableOrClass(',', TK_ATTR_CLOSE);
          hasattrs = true;
        }
        // attributes may also come before the static keyword
        if (!isstatic && tok() == TK_STATIC) {
          isstatic = true;
          Lex();
        }
      }
      switch (tok()) {
        case TK_FUNCTION:
        case TK_CONSTRUCTOR: {
          SQInteger tk = tok();
          Lex();
          SQObjectPtr id = tk == TK_FUNCTION ? Expect(TK_IDENTIFIER) : SQObjectPtr(ss_->Str("constructor"));
          Expect('(');
          fs_->Emit(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(id));
          CreateFunction(id);
          fs_->Emit(_OP_CLOSURE, fs_->PushTarget(), (SQInteger)fs_->functions.size() - 1, 0);
          break;
        }
        case '[':
          Lex();
          CommaExpr();
          Expect(']');
          Expect('=');
          Expression();
          break;
        default:
          fs_->Emit(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Expect(TK_IDENTIFIER)));
          Expect('=');
          Expression();
      }
      // The separator is optional, so members may simply follow one another.
      if (tok() == separator) Lex();
      nkeys++;
      SQInteger val = fs_->PopTarget();
      SQInteger key = fs_->PopTarget();
      if (hasattrs) fs_->PopTarget();
      SQInteger flags = (hasattrs ? NEW_SLOT_ATTRIBUTES_FLAG : 0) | (isstatic ? NEW_SLOT_STATIC_FLAG : 0);
      SQInteger table = fs_->TopTarget();
      fs_->Emit(_OP_NEWSLOTA, flags, table, key, val);
    }
    // The number of keys is written into the instruction that created the table. A class must not
    // be touched here, because operand 1 of CLASS holds the base.
    if (separator == ',') fs_->SetArg1(tpos, nkeys);
    Lex();
    es_ = es;
  }

  // Parses from the parameter list to the end of the body and appends the prototype to the
  // enclosing function. Defaults and captured names are handled while fs_ is still the enclosing
  // function, and only the body is compiled into the new state.
  void CreateFunction(const SQObjectPtr &name) {
    FuncState *funcstate = new FuncState(ss_, fs_);
    // Frees the new state when a syntax error leaves by exception as well as on a normal return.
    std::unique_ptr<FuncState> holder(funcstate);
    funcstate->name = name;
    funcstate->sourcename = sourcename_;
    funcstate->AddParameter(SQObjectPtr(ss_->Str("this")));
    SQInteger defparams = 0;
    while (tok() != ')') {
      if (tok() == TK_VARPARAMS) {
        if (defparams > 0) Error("function with default parameters cannot have variable number of parameters");
        funcstate->varparams = true;
        Lex();
        if (tok() != ')') Error("expected ')'");
        break;
      }
      SQObjectPtr paramname = Expect(TK_IDENTIFIER);
      funcstate->AddParameter(paramname);
      if (tok() == '=') {
        Lex();
        // Default values are compiled into the enclosing function ahead of the CLOSURE
        // instruction, so they are computed when the closure is created and cannot refer to the
        // parameters.
        Expression();
        funcstate->defaultparams.push_back(fs_->TopTarget());
        defparams++;
      } else if (defparams > 0) {
        Error("expected '='");
      }
      if (tok() == ',')
        Lex();
      else if (tok() != ')')
        Error("expected ')' or ','");
    }
    Expect(')');
    // The registers stay reserved until all parameters are read, so one default cannot overwrite
    // another.
    for (SQInteger n = 0; n < defparams; n++) fs_->PopTarget();
    if (tok() == ':') {
      Lex();
      Expect('(');
      while (tok() != ')') {
        SQObjectPtr paramname = Expect(TK_IDENTIFIER);
        funcstate->AddOuterValue(paramname);
        if (tok() == ',')
          Lex();
        else if (tok() != ')')
          Error("expected ')' or ','");
      }
      Lex();
    }
    FuncState *currchunk = fs_;
    fs_ = funcstate;
    Statement();
    funcstate->AddLineInfos(lex_.prevtoken == '\n' ? lex_.lasttokenline : lex_.tokenline, lineinfo_, true);
    // Ends a body that runs off its end without a return; 0xFF stands for no value.
    funcstate->Emit(_OP_RETURN, 0xFF);
    funcstate->SetStackSize(0);
    SQObjectPtr proto(funcstate->BuildProto());
    // The enclosing function has to be current again before the prototype is added, so that the
    // index used by the following CLOSURE refers to its own list.
    fs_ = currchunk;
    fs_->functions.push_back(proto);
  }

  SQSharedState *ss_;
  SQLexer lex_;
  bool lineinfo_;
  SQObjectPtr sourcename_;
  FuncState *fs_ = nullptr;
  ExpState es_;
  int depth_ = 0;
};

}  // namespace

bool CompileScript(SQVM *vm, const char *src, SQInteger len, const char *sourcename, bool debuginfo,
                   SQObjectPtr &outproto, std::string &errmsg, SQInteger &errline, SQInteger &errcolumn) {
  // Declared outside the try block so that its lexer can still be asked for the error position in
  // the handler.
  Compiler comp(vm, src, len, sourcename, debuginfo);
  try {
    outproto = comp.Compile();
    return true;
  } catch (SQCompileError &e) {
    // Any syntax error arrives here as one exception from deep in the recursion. The position is
    // where the lexer stopped, which may lie a little after the actual mistake, and outproto is
    // left as it was.
    errmsg = e.message;
    errline = comp.lexer().currentline;
    errcolumn = comp.lexer().currentcolumn;
    return false;
  }
}
