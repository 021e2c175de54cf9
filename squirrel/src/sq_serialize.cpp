// Compiled closure streams: sq_writeclosure / sq_readclosure in the 32-bit, 8-bit character layout.
// The reader trusts nothing in the stream: every count is bounded by what can still be read and every
// register, literal and function index is checked before the closure can run.
#include <cstring>

#include "sq_opcodes.h"
#include "sq_vm.h"

namespace {

// Saves a compiled closure through a caller's write function and rebuilds it through a read
// function. Both directions follow one order: a 2-byte tag, the head mark, the character size, the
// prototype tree and the tail mark. Writer::Proto and Reader::Proto mirror each other field by
// field, so a change to one needs the same change in the other. Nested prototypes are read and
// validated before their parent, which then checks what they take from it. Failures travel as
// SQException to the two sq_ functions, which turn them into SQ_ERROR.
constexpr SQInteger kTagHead = 0x53514952;
constexpr SQInteger kTagSection = 0x50415254;
constexpr SQInteger kTagTail = 0x5441494C;
constexpr SQInteger kMaxCount = 1 << 24;  // no prototype field comes near this
// Bounds the recursion of Reader::Proto: the outermost prototype is depth 0, depth 200 is still
// read and depth 201 is rejected.
constexpr int kMaxDepth = 200;

struct Writer {
  HSQUIRRELVM v;
  SQWRITEFUNC w;
  SQUserPointer up;
  // A short write raises, and bytes already handed to w stay with the caller. An empty string
  // still calls w with n = 0, so w must return 0 for it.
  void Bytes(const void *p, SQInteger n) {
    if (w(up, (SQUserPointer)p, n) != n) v->Raise_Error("io error (write function failure)");
  }
  // Integers go out as they lie in memory, in the host's byte order, and Reader::Int takes them
  // back the same way.
  void Int(SQInteger i) { Bytes(&i, 4); }
  void Tag(SQInteger t) { Int(t); }
  // A value is its type tag plus a payload. A string adds its length and no terminator, so "abc"
  // takes 4 + 4 + 3 = 11 bytes. Types outside the switch, booleans included, raise before their
  // tag is written.
  void Object(const SQObject &o) {
    SQInteger t = (SQInteger)sqtype(o);
    switch (sqtype(o)) {
      case OT_STRING:
        Int(t);
        Int(_string(o)->len);
        Bytes(_string(o)->val, _string(o)->len);
        break;
      case OT_INTEGER:
        Int(t);
        Int(_integer(o));
        break;
      case OT_FLOAT:
        Int(t);
        Bytes(&_float(o), 4);
        break;
      case OT_NULL: Int(t); break;
      default: v->Raise_Error("cannot serialize a %s", TypeName(o));
    }
  }
  void Proto(SQFunctionProto *p) {
    Tag(kTagSection);
    Object(p->sourcename);
    Object(p->name);
    Tag(kTagSection);
    // All eight counts precede the first table, in the order in which Reader::Proto consumes them.
    Int((SQInteger)p->literals.size());
    Int((SQInteger)p->parameters.size());
    Int((SQInteger)p->outervalues.size());
    Int((SQInteger)p->localvarinfos.size());
    Int((SQInteger)p->lineinfos.size());
    Int((SQInteger)p->defaultparams.size());
    Int((SQInteger)p->instructions.size());
    Int((SQInteger)p->functions.size());
    Tag(kTagSection);
    for (auto &l : p->literals) Object(l);
    Tag(kTagSection);
    for (auto &l : p->parameters) Object(l);
    Tag(kTagSection);
    for (auto &o : p->outervalues) {
      Int(o.type);
      Object(o.src);
      Object(o.name);
    }
    Tag(kTagSection);
    for (auto &l : p->localvarinfos) {
      Object(l.name);
      Int((SQInteger)l.pos);
      Int((SQInteger)l.start_op);
      Int((SQInteger)l.end_op);
    }
    Tag(kTagSection);
    for (auto &l : p->lineinfos) {
      Int(l.line);
      Int(l.op);
    }
    Tag(kTagSection);
    for (auto d : p->defaultparams) Int(d);
    Tag(kTagSection);
    for (auto &i : p->instructions) {
      uint8_t b[8];
      // Packed by hand into 8 bytes, with arg1 in bytes 0 to 3 and then op, arg0, arg2 and arg3,
      // so the stream does not depend on the member order of SQInstruction.
      memcpy(b, &i._arg1, 4);
      b[4] = i.op;
      b[5] = i._arg0;
      b[6] = i._arg2;
      b[7] = i._arg3;
      Bytes(b, 8);
    }
    Tag(kTagSection);
    // Children are written depth first, ahead of this prototype's own stack size and flags.
    for (auto &f : p->functions) Proto(_funcproto(f));
    Int(p->stacksize);
    uint8_t flags[2] = {(uint8_t)p->bgenerator, (uint8_t)p->varparams};
    Bytes(flags, 2);
  }
};

struct Reader {
  HSQUIRRELVM v;
  SQREADFUNC r;
  SQUserPointer up;
  [[noreturn]] void Corrupt() { v->Raise_Error("invalid or corrupted closure stream"); }
  void Bytes(void *p, SQInteger n) {
    if (n == 0) return;
    if (r(up, p, n) != n)
      v->Raise_Error("io error, read function failure, the origin stream could be corrupted/trucated");
  }
  SQInteger Int() {
    SQInteger i;
    Bytes(&i, 4);
    return i;
  }
  // Serves both table sizes and string lengths. 0 and 16777216 pass; a negative number or 16777217
  // is rejected.
  SQInteger Count() {
    SQInteger n = Int();
    if (n < 0 || n > kMaxCount) Corrupt();
    return n;
  }
  void Tag(SQInteger t) {
    if (Int() != t) Corrupt();
  }
  SQObjectPtr Object() {
    SQInteger t = Int();
    switch ((SQObjectType)t) {
      case OT_STRING: {
        SQInteger len = Count();
        std::string s;
        // read in bounded chunks so a huge declared length cannot allocate before the data is there
        char buf[4096];
        while ((SQInteger)s.size() < len) {
          SQInteger n = std::min<SQInteger>(len - (SQInteger)s.size(), (SQInteger)sizeof buf);
          Bytes(buf, n);
          s.append(buf, n);
        }
        return v->MakeString(s.data(), len);
      }
      case OT_INTEGER: return SQObjectPtr(Int());
      case OT_FLOAT: {
        SQFloat f;
        Bytes(&f, 4);
        return SQObjectPtr(f);
      }
      case OT_NULL: return SQObjectPtr();
      default: Corrupt();
    }
  }
  // For names that must be strings. Object alone would also let null or a number through, as it
  // may for sourcename and name.
  SQObjectPtr String() {
    SQObjectPtr o = Object();
    if (sqtype(o) != OT_STRING) Corrupt();
    return o;
  }
  SQObjectPtr Proto(int depth) {
    if (depth > kMaxDepth) Corrupt();
    SQFunctionProto *p = new SQFunctionProto();
    // pp owns the prototype from here on, so a throw further down also frees the half-built object
    // and the children attached so far.
    SQObjectPtr pp(p);
    Tag(kTagSection);
    p->sourcename = Object();
    p->name = Object();
    Tag(kTagSection);
    // Initializers within one declaration run left to right, so these calls take the counts in
    // stream order. As arguments of a single function call they would have no such guarantee.
    SQInteger nliterals = Count(), nparameters = Count(), noutervalues = Count(), nlocalvarinfos = Count(),
              nlineinfos = Count(), ndefaultparams = Count(), ninstructions = Count(), nfunctions = Count();
    Tag(kTagSection);
    // The tables grow by push_back without a reserve, so memory follows the data that really
    // arrives and not the declared count.
    for (SQInteger i = 0; i < nliterals; i++) p->literals.push_back(Object());
    Tag(kTagSection);
    for (SQInteger i = 0; i < nparameters; i++) p->parameters.push_back(String());
    Tag(kTagSection);
    for (SQInteger i = 0; i < noutervalues; i++) {
      SQOuterVar ov;
      ov.type = Int();
      ov.src = Object();
      ov.name = Object();
      p->outervalues.push_back(ov);
    }
    Tag(kTagSection);
    for (SQInteger i = 0; i < nlocalvarinfos; i++) {
      SQLocalVarInfo lv;
      lv.name = String();
      lv.pos = (SQUnsignedInteger)Int();
      lv.start_op = (SQUnsignedInteger)Int();
      lv.end_op = (SQUnsignedInteger)Int();
      p->localvarinfos.push_back(lv);
    }
    Tag(kTagSection);
    for (SQInteger i = 0; i < nlineinfos; i++) {
      SQLineInfo li;
      li.line = Int();
      li.op = Int();
      p->lineinfos.push_back(li);
    }
    Tag(kTagSection);
    for (SQInteger i = 0; i < ndefaultparams; i++) p->defaultparams.push_back(Int());
    Tag(kTagSection);
    for (SQInteger i = 0; i < ninstructions; i++) {
      uint8_t b[8];
      Bytes(b, 8);
      SQInstruction ins;
      memcpy(&ins._arg1, b, 4);
      ins.op = b[4];
      ins._arg0 = b[5];
      ins._arg2 = b[6];
      ins._arg3 = b[7];
      p->instructions.push_back(ins);
    }
    Tag(kTagSection);
    for (SQInteger i = 0; i < nfunctions; i++) p->functions.push_back(Proto(depth + 1));
    p->stacksize = Int();
    uint8_t flags[2];
    Bytes(flags, 2);
    p->bgenerator = flags[0] != 0;
    p->varparams = flags[1] != 0;
    // Runs last because it needs the stack size and the finished children, whose captures are
    // checked against this prototype.
    Validate(p);
    return pp;
  }

  // Every operand the interpreter uses as an index must stay inside the prototype's own tables.
  void Validate(SQFunctionProto *p) {
    SQInteger ss = p->stacksize;
    SQInteger nlit = (SQInteger)p->literals.size(), nfun = (SQInteger)p->functions.size();
    SQInteger nins = (SQInteger)p->instructions.size();
    // One-byte operands can name registers 0 to 255, hence the limit of 256. At least one
    // parameter is required, and the parameters must fit in the registers.
    if (ss < 1 || ss > 256 || (SQInteger)p->parameters.size() > ss || p->parameters.empty()) Corrupt();
    // The check of the last instruction at the end calls back(), which needs a non-empty list.
    if (nins == 0) Corrupt();
    for (auto &ov : p->outervalues) {
      if (ov.type < 0 || ov.type > 2) Corrupt();
      // Type 1 identifies the captured variable by a string; types 0 and 2 carry an integer index,
      // whose range only the enclosing prototype can check.
      if (ov.type == 1 ? sqtype(ov.src) != OT_STRING : sqtype(ov.src) != OT_INTEGER) Corrupt();
      if (sqtype(ov.name) != OT_STRING) Corrupt();
    }
    for (auto d : p->defaultparams)
      if (d < 0 || d > 255) Corrupt();
    // There must be fewer defaults than parameters: with 3 parameters, 2 defaults pass and 3 fail.
    // An empty list passes, since parameters is known to be non-empty here.
    if (p->defaultparams.size() >= p->parameters.size()) {
      if (!p->defaultparams.empty()) Corrupt();
    }
    for (auto &lv : p->localvarinfos)
      if ((SQInteger)lv.pos >= ss) Corrupt();
    // A child's defaults and type 0 captures index this prototype's registers, and its type 2
    // captures index this prototype's outer values. The child's own Validate has already run, so
    // ov.src is known to hold an integer for those two types.
    for (auto &f : p->functions) {
      SQFunctionProto *c = _funcproto(f);
      for (auto d : c->defaultparams)
        if (d >= ss) Corrupt();
      for (auto &ov : c->outervalues) {
        if (ov.type == 0 && (_integer(ov.src) < 0 || _integer(ov.src) >= ss)) Corrupt();
        if (ov.type == 2 && (_integer(ov.src) < 0 || _integer(ov.src) >= (SQInteger)p->outervalues.size())) Corrupt();
      }
    }
    auto reg = [&](SQInteger r) {
      if (r < 0 || r >= ss) Corrupt();
    };
    auto lit = [&](SQInteger k) {
      if (k < 0 || k >= nlit) Corrupt();
    };
    // Offsets count from the instruction after the jump: at pc 4, an offset of -5 lands on
    // instruction 0 and -6 is rejected.
    auto jmp = [&](SQInteger pc, SQInteger off) {
      SQInteger t = pc + 1 + off;
      if (t < 0 || t >= nins) Corrupt();
    };
    for (SQInteger pc = 0; pc < nins; pc++) {
      const SQInstruction &i = p->instructions[pc];
      SQInteger a0 = i._arg0, a1 = i._arg1, a2 = i._arg2, a3 = i._arg3;
      switch (i.op) {
        case _OP_LINE: break;
        case _OP_LOAD:
          reg(a0);
          lit(a1);
          break;
        case _OP_LOADINT:
        case _OP_LOADFLOAT:
        case _OP_LOADROOTTABLE:
        case _OP_LOADBOOL:
        case _OP_VARGC: reg(a0); break;
        case _OP_NEWTABLE:
        case _OP_NEWARRAY:
          // a constructor's size hint counts its own entries, each of which takes an instruction
          reg(a0);
          if (a1 < 0 || a1 > nins) Corrupt();
          break;
        case _OP_DLOAD:
          reg(a0);
          lit(a1);
          reg(a2);
          lit(a3);
          break;
        case _OP_TAILCALL:
        case _OP_CALL:
          reg(a0);
          reg(a1);
          reg(a2);
          // arg2 starts a run of arg3 registers. With a stack size of 10 and arg2 = 6, a count of
          // 4 just fits and 5 is rejected.
          if (a2 + a3 > ss) Corrupt();
          break;
        case _OP_PREPCALL:
          reg(a0);
          reg(a1);
          reg(a2);
          reg(a3);
          break;
        case _OP_PREPCALLK:
          reg(a0);
          lit(a1);
          reg(a2);
          reg(a3);
          break;
        case _OP_GETK:
          reg(a0);
          lit(a1);
          reg(a2);
          break;
        case _OP_MOVE:
        case _OP_NEG:
        case _OP_NOT:
        case _OP_BWNOT:
        case _OP_CLONE:
        case _OP_TYPEOF:
        case _OP_GETPARENT:
        case _OP_RESUME:
        case _OP_GETVARGV:
          reg(a0);
          reg(a1);
          break;
        case _OP_NEWSLOT:
        case _OP_SET:
          reg(a0);
          reg(a1);
          reg(a2);
          reg(a3);
          break;
        case _OP_NEWSLOTA:
          reg(a1);
          reg(a2);
          reg(a3);
          // arg0 holds flags here, not a register. With the attributes flag set, arg2 must be at
          // least 1 so that arg2 - 1 is a register too.
          if ((a0 & NEW_SLOT_ATTRIBUTES_FLAG) && a2 < 1) Corrupt();
          break;
        case _OP_DELETE:
        case _OP_GET:
        case _OP_ARITH:
        case _OP_BITW:
        case _OP_CMP:
        case _OP_EXISTS:
        case _OP_INSTANCEOF:
        case _OP_DELEGATE:
          reg(a0);
          reg(a1);
          reg(a2);
          break;
        case _OP_EQ:
        case _OP_NE:
          reg(a0);
          reg(a2);
          // arg3 decides how arg1 is read: as a literal index when nonzero, as a register
          // otherwise. APPENDARRAY follows the same rule.
          if (a3)
            lit(a1);
          else
            reg(a1);
          break;
        case _OP_APPENDARRAY:
          reg(a0);
          if (a3)
            lit(a1);
          else
            reg(a1);
          break;
        case _OP_RETURN:
        case _OP_YIELD:
          // 0xFF in arg0 means there is no value to hand back, so arg1 is not held to the register
          // range.
          if (a0 != 0xFF) reg(a1);
          break;
        case _OP_LOADNULLS:
          reg(a0);
          // The run covers arg0 to arg0 + arg1 - 1: with arg0 = 5 and arg1 = 3 it is registers 5
          // to 7, so the stack size must be at least 8.
          if (a1 < 0 || a0 + a1 > ss) Corrupt();
          break;
        case _OP_DMOVE:
          reg(a0);
          reg(a1);
          reg(a2);
          reg(a3);
          break;
        case _OP_JMP: jmp(pc, a1); break;
        case _OP_JNZ:
        case _OP_JZ:
          reg(a0);
          jmp(pc, a1);
          break;
        case _OP_AND:
        case _OP_OR:
          reg(a0);
          reg(a2);
          jmp(pc, a1);
          break;
        case _OP_LOADFREEVAR:
          reg(a0);
          if (a1 < 0 || a1 >= (SQInteger)p->outervalues.size()) Corrupt();
          break;
        case _OP_COMPARITH:
          reg(a0);
          // arg1 packs two register numbers into its halves: 0x00030005 gives 3 and 5.
          reg(a1 >> 16);
          reg(a1 & 0xFFFF);
          reg(a2);
          break;
        case _OP_COMPARITHL:
          reg(a0);
          reg(a1);
          reg(a2);
          break;
        case _OP_INC:
        case _OP_PINC:
          reg(a0);
          reg(a1);
          reg(a2);
          break;
        case _OP_INCL:
        case _OP_PINCL:
          reg(a0);
          reg(a1);
          break;
        case _OP_CLOSURE:
          reg(a0);
          if (a1 < 0 || a1 >= nfun) Corrupt();
          break;
        case _OP_FOREACH:
        case _OP_POSTFOREACH:
          reg(a0);
          // The loop uses three registers in a row, arg2 to arg2 + 2. The two opcodes count their
          // jump differently: at pc 10 with arg1 = 5, FOREACH goes to 16 and POSTFOREACH to 15.
          if (a2 + 2 >= ss) Corrupt();
          jmp(pc, i.op == _OP_FOREACH ? a1 : a1 - 1);
          break;
        case _OP_PUSHTRAP:
          reg(a0);
          jmp(pc, a1);
          break;
        case _OP_POPTRAP: break;
        case _OP_THROW: reg(a0); break;
        case _OP_CLASS:
          reg(a0);
          // -1 in arg1 and 0xFF in arg2 mark an absent operand, so neither is checked as a
          // register.
          if (a1 != -1) reg(a1);
          if (a2 != 0xFF) reg(a2);
          break;
        default: Corrupt();
      }
    }
    // execution must never run past the last instruction
    uint8_t last = p->instructions.back().op;
    // None of these three falls through to the next instruction, whereas a conditional jump or a
    // yield in last place could.
    if (last != _OP_RETURN && last != _OP_JMP && last != _OP_THROW) Corrupt();
  }
};

}  // namespace

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC w, SQUserPointer up) {
  if (v->top < 1 || sqtype(v->Top()) != OT_CLOSURE) return sq_throwerror(v, "the object is not a closure");
  // This extra reference keeps the closure and its prototype alive even if the write function
  // changes the VM's stack.
  SQObjectPtr c = v->Top();
  try {
    Writer wr{v, w, up};
    uint16_t tag = SQ_BYTECODE_STREAM_TAG;
    wr.Bytes(&tag, 2);
    wr.Tag(kTagHead);
    wr.Int((SQInteger)sizeof(SQChar));
    wr.Proto(_closure(c)->Proto());
    wr.Tag(kTagTail);
  } catch (SQException &) {
    return SQ_ERROR;
  }
  return SQ_OK;
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC r, SQUserPointer up) {
  try {
    Reader rd{v, r, up};
    uint16_t tag;
    if (r(up, &tag, 2) != 2) v->Raise_Error("io error");
    if (tag != SQ_BYTECODE_STREAM_TAG) v->Raise_Error("invalid stream");
    rd.Tag(kTagHead);
    // String lengths in the stream count characters, so both sides must agree on the character
    // size.
    if (rd.Int() != (SQInteger)sizeof(SQChar)) rd.Corrupt();
    SQObjectPtr proto = rd.Proto(0);
    // a compilation unit has nothing to capture: its closure is made here, not by CLOSURE
    if (!_funcproto(proto)->outervalues.empty()) rd.Corrupt();
    rd.Tag(kTagTail);
    // Pushed only once the tail mark has matched, so a failed read pushes no closure.
    v->Push(SQObjectPtr(new SQClosure(v->ss, _funcproto(proto))));
  } catch (SQException &) {
    return SQ_ERROR;
  }
  return SQ_OK;
}
