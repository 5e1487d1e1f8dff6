// Compiled closures: sq_writeclosure and sq_readclosure in the original's format (32-bit fields,
// 16-bit characters, little-endian), and the checks that make a loaded closure safe to run.
#include <string>

#include "squirrel/sq_func.h"
#include "squirrel/sq_vm.h"

namespace {

constexpr SQInteger kMaxNesting = 200;       // nested function prototypes
constexpr SQInteger kMaxStackSize = 255;     // slot operands are bytes; 0xFF means "none"
constexpr SQInteger kMaxSizeHint = 1 << 16;  // NEWTABLE / NEWARRAY size hints

const SQChar* const kIoError = u"io error, read function failure, the origin stream could be corrupted/trucated";
const SQChar* const kCorrupt = u"invalid or corrupted closure stream";

struct Reader {
  SQVM* v;
  SQREADFUNC read;
  SQUserPointer up;

  bool Fail(const SQChar* msg) {
    v->Raise_Error(SQObjectPtr(SQString::Create(_ss(v), msg)));
    return false;
  }
  bool Bytes(void* dst, SQInteger size) {
    if (size == 0) return true;
    if (read(up, dst, size) != size) return Fail(kIoError);
    return true;
  }
  bool U32(uint32_t& x) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    x = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    return true;
  }
  bool I32(SQInteger& x) {
    uint32_t u;
    if (!U32(u)) return false;
    x = (SQInteger)u;
    return true;
  }
  bool U8(uint8_t& x) { return Bytes(&x, 1); }
  bool Tag(uint32_t tag) {
    uint32_t t;
    if (!U32(t)) return false;
    if (t != tag) return Fail(kCorrupt);
    return true;
  }
  bool Count(SQInteger& n) {
    if (!I32(n)) return false;
    if (n < 0) return Fail(u"invalid or corrupted closure stream: negative count");
    return true;
  }
  bool Object(SQObjectPtr& o) {
    uint32_t t;
    if (!U32(t)) return false;
    switch (t) {
      case SQ_STREAM_STRING: {
        SQInteger len;
        if (!I32(len)) return false;
        if (len < 0) return Fail(u"invalid or corrupted closure stream: negative string length");
        // Read in pieces, so a lying length runs out of data before it allocates much.
        std::u16string s;
        unsigned char buf[4096];
        SQInteger left = len;
        while (left > 0) {
          SQInteger chunk = left < 2048 ? left : 2048;
          if (!Bytes(buf, chunk * 2)) return false;
          for (SQInteger i = 0; i < chunk; i++) s += (char16_t)(buf[2 * i] | (buf[2 * i + 1] << 8));
          left -= chunk;
        }
        o = SQString::Create(_ss(v), s.data(), (SQInteger)s.size());
        return true;
      }
      case SQ_STREAM_INTEGER: {
        SQInteger i;
        if (!I32(i)) return false;
        o = i;
        return true;
      }
      case SQ_STREAM_FLOAT: {
        uint32_t u;
        if (!U32(u)) return false;
        SQFloat f;
        memcpy(&f, &u, 4);
        o = f;
        return true;
      }
      case SQ_STREAM_NULL:
        o.Null();
        return true;
      default:
        return Fail(u"invalid or corrupted closure stream: unknown object type");
    }
  }

  bool Proto(SQObjectPtr& ret, SQInteger depth);
};

bool Reader::Proto(SQObjectPtr& ret, SQInteger depth) {
  if (depth > kMaxNesting) return Fail(u"invalid or corrupted closure stream: functions nested too deeply");
  SQObjectPtr fobj = SQFunctionProto::Create(_ss(v));
  SQFunctionProto* f = _funcproto(fobj);
  if (!Tag(SQ_CLOSURESTREAM_PART) || !Object(f->_sourcename) || !Object(f->_name)) return false;
  if (!Tag(SQ_CLOSURESTREAM_PART)) return false;
  SQInteger nliterals, nparameters, noutervalues, nlocalvarinfos, nlineinfos, ndefaultparams, ninstructions,
      nfunctions;
  if (!Count(nliterals) || !Count(nparameters) || !Count(noutervalues) || !Count(nlocalvarinfos) ||
      !Count(nlineinfos) || !Count(ndefaultparams) || !Count(ninstructions) || !Count(nfunctions))
    return false;
  if (!Tag(SQ_CLOSURESTREAM_PART)) return false;
  for (SQInteger i = 0; i < nliterals; i++) {
    SQObjectPtr o;
    if (!Object(o)) return false;
    f->_literals.push_back(o);
  }
  if (!Tag(SQ_CLOSURESTREAM_PART)) return false;
  for (SQInteger i = 0; i < nparameters; i++) {
    SQObjectPtr o;
    if (!Object(o)) return false;
    f->_parameters.push_back(o);
  }
  if (!Tag(SQ_CLOSURESTREAM_PART)) return false;
  for (SQInteger i = 0; i < noutervalues; i++) {
    uint32_t type;
    SQOuterVar ov;
    if (!U32(type) || !Object(ov._src) || !Object(ov._name)) return false;
    if (type > otOUTER) return Fail(u"invalid or corrupted closure stream: bad outer value type");
    ov._type = type;
    f->_outervalues.push_back(ov);
  }
  if (!Tag(SQ_CLOSURESTREAM_PART)) return false;
  for (SQInteger i = 0; i < nlocalvarinfos; i++) {
    SQLocalVarInfo lvi;
    SQInteger pos, start, end;
    if (!Object(lvi._name) || !I32(pos) || !I32(start) || !I32(end)) return false;
    lvi._pos = (SQUnsignedInteger)pos;
    lvi._start_op = (SQUnsignedInteger)start;
    lvi._end_op = (SQUnsignedInteger)end;
    f->_localvarinfos.push_back(lvi);
  }
  if (!Tag(SQ_CLOSURESTREAM_PART)) return false;
  for (SQInteger i = 0; i < nlineinfos; i++) {
    SQLineInfo li;
    if (!I32(li._line) || !I32(li._op)) return false;
    f->_lineinfos.push_back(li);
  }
  if (!Tag(SQ_CLOSURESTREAM_PART)) return false;
  for (SQInteger i = 0; i < ndefaultparams; i++) {
    SQInteger d;
    if (!I32(d)) return false;
    f->_defaultparams.push_back(d);
  }
  if (!Tag(SQ_CLOSURESTREAM_PART)) return false;
  for (SQInteger i = 0; i < ninstructions; i++) {
    unsigned char b[8];
    if (!Bytes(b, 8)) return false;
    SQInstruction ins;
    ins._arg1 = (SQInteger)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24));
    ins.op = b[4];
    ins._arg0 = b[5];
    ins._arg2 = b[6];
    ins._arg3 = b[7];
    f->_instructions.push_back(ins);
  }
  f->_ninstructions = ninstructions;
  SQInstruction sentinel{0, _OP_RETURN, 0xFF, 0, 0};
  f->_instructions.push_back(sentinel);
  if (!Tag(SQ_CLOSURESTREAM_PART)) return false;
  for (SQInteger i = 0; i < nfunctions; i++) {
    SQObjectPtr child;
    if (!Proto(child, depth + 1)) return false;
    f->_functions.push_back(child);
  }
  uint8_t gen, varp;
  if (!I32(f->_stacksize) || !U8(gen) || !U8(varp)) return false;
  f->_bgenerator = gen != 0;
  f->_varparams = varp != 0;
  ret = fobj;
  return true;
}

struct Checker {
  SQVM* v;
  bool Fail(const SQFunctionProto* f, const SQChar* what, SQInteger at) {
    std::u16string name = sqtype(f->_name) == OT_STRING ? std::u16string(_stringval(f->_name)) : u"unknown";
    v->Raise_Error(u"invalid or corrupted closure stream: %s in function '%s' at instruction %d", what, name.c_str(),
                   at);
    return false;
  }
  // parent is null for the top-level function, which gets neither free variables nor defaults.
  bool Check(const SQFunctionProto* f, const SQFunctionProto* parent) {
    const SQInteger ss = f->_stacksize;
    if (ss < 1 || ss > kMaxStackSize) return Fail(f, u"bad stack size", -1);
    if (f->_nparameters() < 1 || f->_nparameters() > ss) return Fail(f, u"bad parameter count", -1);
    for (auto& p : f->_parameters)
      if (sqtype(p) != OT_STRING) return Fail(f, u"parameter name is not a string", -1);
    if (f->_ndefaultparams() > f->_nparameters() - 1) return Fail(f, u"too many default parameters", -1);
    if (!parent && (f->_noutervalues() || f->_ndefaultparams()))
      return Fail(f, u"free variables or defaults at the top level", -1);
    for (auto& ov : f->_outervalues) {
      switch (ov._type) {
        case otLOCAL:
          if (sqtype(ov._src) != OT_INTEGER || _integer(ov._src) < 0 || _integer(ov._src) >= parent->_stacksize)
            return Fail(f, u"outer value slot out of range", -1);
          break;
        case otOUTER:
          if (sqtype(ov._src) != OT_INTEGER || _integer(ov._src) < 0 ||
              _integer(ov._src) >= parent->_noutervalues())
            return Fail(f, u"outer value index out of range", -1);
          break;
        case otSYMBOL:
          if (sqtype(ov._src) != OT_STRING) return Fail(f, u"outer symbol is not a string", -1);
          break;
      }
      if (sqtype(ov._name) != OT_STRING) return Fail(f, u"outer value name is not a string", -1);
    }
    for (SQInteger d : f->_defaultparams)
      if (d < 0 || d >= parent->_stacksize) return Fail(f, u"default parameter slot out of range", -1);
    for (auto& lv : f->_localvarinfos) {
      if (sqtype(lv._name) != OT_STRING) return Fail(f, u"local name is not a string", -1);
      if ((SQInteger)lv._pos < 0 || (SQInteger)lv._pos >= ss) return Fail(f, u"local slot out of range", -1);
    }
    const SQInteger n = f->_ninstructions;
    const SQInteger nlit = (SQInteger)f->_literals.size();
    for (SQInteger i = 0; i < n; i++) {
      const SQInstruction& in = f->_instructions[i];
      const SQInteger a0 = in._arg0, a1 = in._arg1, a2 = in._arg2, a3 = in._arg3;
      auto slot = [&](SQInteger s) { return s >= 0 && s < ss; };
      auto lit = [&](SQInteger l) { return l >= 0 && l < nlit; };
      auto jump = [&](SQInteger base, SQInteger off) {
        int64_t t = (int64_t)base + off;
        return t >= 0 && t <= n;
      };
      bool ok = true;
      const SQChar* what = u"bad operand";
      switch (in.op) {
        case _OP_LINE: break;
        case _OP_LOAD: ok = slot(a0) && lit(a1); what = u"literal index out of range"; break;
        case _OP_LOADINT:
        case _OP_LOADFLOAT:
        case _OP_LOADROOTTABLE:
        case _OP_LOADBOOL:
        case _OP_VARGC: ok = slot(a0); break;
        case _OP_NEWTABLE:
        case _OP_NEWARRAY: ok = slot(a0) && a1 >= 0 && a1 <= kMaxSizeHint; what = u"bad size hint"; break;
        case _OP_DLOAD: ok = slot(a0) && slot(a2) && lit(a1) && lit(a3); what = u"literal index out of range"; break;
        case _OP_TAILCALL:
        case _OP_CALL: ok = slot(a0) && slot(a1) && a2 + a3 <= ss; break;
        case _OP_PREPCALL: ok = slot(a0) && slot(a1) && slot(a2) && slot(a3); break;
        case _OP_PREPCALLK: ok = slot(a0) && lit(a1) && slot(a2) && slot(a3); break;
        case _OP_GETK: ok = slot(a0) && lit(a1) && slot(a2); break;
        case _OP_MOVE:
        case _OP_NEG:
        case _OP_NOT:
        case _OP_BWNOT:
        case _OP_CLONE:
        case _OP_TYPEOF:
        case _OP_GETPARENT:
        case _OP_RESUME:
        case _OP_GETVARGV:
        case _OP_INCL:
        case _OP_PINCL: ok = slot(a0) && slot(a1); break;
        case _OP_NEWSLOT:
        case _OP_SET: ok = (slot(a0) || a0 == a3) && slot(a1) && slot(a2) && slot(a3); break;
        case _OP_DELETE:
        case _OP_GET:
        case _OP_EXISTS:
        case _OP_INSTANCEOF:
        case _OP_DELEGATE:
        case _OP_INC:
        case _OP_PINC: ok = slot(a0) && slot(a1) && slot(a2); break;
        case _OP_EQ:
        case _OP_NE: ok = slot(a0) && slot(a2) && (a3 ? lit(a1) : slot(a1)); break;
        case _OP_ARITH:
        case _OP_COMPARITHL:
          ok = slot(a0) && slot(a1) && slot(a2) && (a3 == '+' || a3 == '-' || a3 == '*' || a3 == '/' || a3 == '%');
          break;
        case _OP_BITW:
          ok = slot(a0) && slot(a1) && slot(a2) && (a3 == 0 || (a3 >= 2 && a3 <= 6));
          break;
        case _OP_CMP: ok = slot(a0) && slot(a1) && slot(a2) && (a3 == 0 || (a3 >= 2 && a3 <= 4)); break;
        case _OP_COMPARITH:
          ok = slot(a0) && slot((SQInteger)(((uint32_t)a1 >> 16) & 0xFFFF)) && slot(a1 & 0xFFFF) && slot(a2) &&
               (a3 == '+' || a3 == '-' || a3 == '*' || a3 == '/' || a3 == '%');
          break;
        case _OP_RETURN:
        case _OP_YIELD: ok = a0 == MAX_FUNC_STACKSIZE || slot(a1); break;
        case _OP_LOADNULLS: ok = slot(a0) && a1 >= 0 && (int64_t)a0 + a1 <= ss; break;
        case _OP_DMOVE: ok = slot(a0) && slot(a1) && slot(a2) && slot(a3); break;
        case _OP_JMP: ok = jump(i + 1, a1); what = u"jump target out of range"; break;
        case _OP_JNZ:
        case _OP_JZ: ok = slot(a0) && jump(i + 1, a1); what = u"jump target out of range"; break;
        case _OP_AND:
        case _OP_OR: ok = slot(a0) && slot(a2) && jump(i + 1, a1); what = u"jump target out of range"; break;
        case _OP_LOADFREEVAR: ok = slot(a0) && a1 >= 0 && a1 < f->_noutervalues(); what = u"outer index out of range"; break;
        case _OP_APPENDARRAY: ok = slot(a0) && (a3 ? lit(a1) : slot(a1)); break;
        case _OP_CLOSURE:
          ok = slot(a0) && a1 >= 0 && a1 < (SQInteger)f->_functions.size();
          what = u"function index out of range";
          break;
        case _OP_FOREACH:
          // The container stays in its own slot while key, value and iterator are written.
          ok = slot(a0) && a2 + 2 < ss && (a0 < a2 || a0 > a2 + 2) && jump(i + 1, a1) && i + 2 <= n;
          what = u"bad foreach";
          break;
        case _OP_POSTFOREACH: ok = slot(a0) && jump(i, a1); what = u"jump target out of range"; break;
        case _OP_PUSHTRAP: ok = slot(a0) && jump(i + 1, a1); what = u"jump target out of range"; break;
        case _OP_POPTRAP: break;
        case _OP_THROW: ok = slot(a0); break;
        case _OP_CLASS: ok = slot(a0) && (a1 == -1 || slot(a1)) && (a2 == MAX_FUNC_STACKSIZE || slot(a2)); break;
        case _OP_NEWSLOTA: ok = slot(a1) && slot(a2) && slot(a3) && (!(a0 & 1) || slot(a2 - 1)); break;
        default:
          ok = false;
          what = u"invalid opcode";
          break;
      }
      if (!ok) return Fail(f, what, i);
    }
    for (auto& child : f->_functions)
      if (!Check(_funcproto(child), f)) return false;
    return true;
  }
};

struct Writer {
  SQVM* v;
  SQWRITEFUNC write;
  SQUserPointer up;
  bool Bytes(const void* p, SQInteger n) {
    if (n == 0) return true;
    if (write(up, (SQUserPointer)p, n) != n) {
      v->Raise_Error(u"io error (write function failure)");
      return false;
    }
    return true;
  }
  bool U32(uint32_t x) {
    unsigned char b[4] = {(unsigned char)x, (unsigned char)(x >> 8), (unsigned char)(x >> 16), (unsigned char)(x >> 24)};
    return Bytes(b, 4);
  }
  bool Object(const SQObjectPtr& o) {
    switch (sqtype(o)) {
      case OT_STRING: {
        if (!U32(SQ_STREAM_STRING) || !U32((uint32_t)_string(o)->_len)) return false;
        std::vector<unsigned char> b((size_t)_string(o)->_len * 2);
        for (SQInteger i = 0; i < _string(o)->_len; i++) {
          b[2 * i] = (unsigned char)_stringval(o)[i];
          b[2 * i + 1] = (unsigned char)(_stringval(o)[i] >> 8);
        }
        return Bytes(b.data(), (SQInteger)b.size());
      }
      case OT_INTEGER: return U32(SQ_STREAM_INTEGER) && U32((uint32_t)_integer(o));
      case OT_FLOAT: {
        uint32_t u;
        memcpy(&u, &_float(o), 4);
        return U32(SQ_STREAM_FLOAT) && U32(u);
      }
      case OT_NULL: return U32(SQ_STREAM_NULL);
      default:
        v->Raise_Error(u"cannot serialize a %s", GetTypeName(o));
        return false;
    }
  }
  bool Proto(const SQFunctionProto* f) {
    const uint32_t P = SQ_CLOSURESTREAM_PART;
    if (!U32(P) || !Object(f->_sourcename) || !Object(f->_name) || !U32(P)) return false;
    const SQInteger counts[8] = {(SQInteger)f->_literals.size(), f->_nparameters(), f->_noutervalues(),
                                 (SQInteger)f->_localvarinfos.size(), (SQInteger)f->_lineinfos.size(),
                                 f->_ndefaultparams(), f->_ninstructions, (SQInteger)f->_functions.size()};
    for (SQInteger c : counts)
      if (!U32((uint32_t)c)) return false;
    if (!U32(P)) return false;
    for (auto& o : f->_literals)
      if (!Object(o)) return false;
    if (!U32(P)) return false;
    for (auto& o : f->_parameters)
      if (!Object(o)) return false;
    if (!U32(P)) return false;
    for (auto& ov : f->_outervalues)
      if (!U32((uint32_t)ov._type) || !Object(ov._src) || !Object(ov._name)) return false;
    if (!U32(P)) return false;
    for (auto& lv : f->_localvarinfos)
      if (!Object(lv._name) || !U32(lv._pos) || !U32(lv._start_op) || !U32(lv._end_op)) return false;
    if (!U32(P)) return false;
    for (auto& li : f->_lineinfos)
      if (!U32((uint32_t)li._line) || !U32((uint32_t)li._op)) return false;
    if (!U32(P)) return false;
    for (SQInteger d : f->_defaultparams)
      if (!U32((uint32_t)d)) return false;
    if (!U32(P)) return false;
    for (SQInteger i = 0; i < f->_ninstructions; i++) {
      const SQInstruction& in = f->_instructions[i];
      unsigned char b[8] = {(unsigned char)in._arg1,         (unsigned char)(in._arg1 >> 8),
                            (unsigned char)(in._arg1 >> 16), (unsigned char)((uint32_t)in._arg1 >> 24),
                            in.op,                           in._arg0,
                            in._arg2,                        in._arg3};
      if (!Bytes(b, 8)) return false;
    }
    if (!U32(P)) return false;
    for (auto& c : f->_functions)
      if (!Proto(_funcproto(c))) return false;
    uint8_t tail[2] = {(uint8_t)(f->_bgenerator ? 1 : 0), (uint8_t)(f->_varparams ? 1 : 0)};
    return U32((uint32_t)f->_stacksize) && Bytes(tail, 2);
  }
};

}  // namespace

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC w, SQUserPointer up) {
  if (v->_top - v->_stackbase < 1 || sqtype(v->GetUp(-1)) != OT_CLOSURE)
    return sq_throwerror(v, u"unexpected type closure");
  SQObjectPtr clo = v->GetUp(-1);
  Writer wr{v, w, up};
  unsigned char tag[2] = {0xFA, 0xFA};
  if (w(up, tag, 2) != 2) return sq_throwerror(v, u"io error");
  if (!wr.U32(SQ_CLOSURESTREAM_HEAD) || !wr.U32((uint32_t)sizeof(SQChar)) || !wr.Proto(_closure(clo)->Proto()) ||
      !wr.U32(SQ_CLOSURESTREAM_TAIL))
    return SQ_ERROR;
  return SQ_OK;
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC r, SQUserPointer up) {
  unsigned char tag[2];
  if (r(up, tag, 2) != 2) return sq_throwerror(v, u"io error");
  if ((tag[0] | (tag[1] << 8)) != SQ_BYTECODE_STREAM_TAG) return sq_throwerror(v, u"invalid stream");
  Reader rd{v, r, up};
  SQObjectPtr func;
  if (!rd.Tag(SQ_CLOSURESTREAM_HEAD) || !rd.Tag((uint32_t)sizeof(SQChar)) || !rd.Proto(func, 0) ||
      !rd.Tag(SQ_CLOSURESTREAM_TAIL))
    return SQ_ERROR;
  Checker ck{v};
  if (!ck.Check(_funcproto(func), nullptr)) return SQ_ERROR;
  v->Push(SQObjectPtr(SQClosure::Create(_ss(v), _funcproto(func))));
  return SQ_OK;
}
