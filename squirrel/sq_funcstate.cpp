// The per-function emitter and the closure stream writer.
#include "squirrel/sq_funcstate.h"

#include <cstring>

#include "squirrel/sq_lexer.h"

namespace sqc {

namespace {

constexpr char16_t kTooManyLocals[] = u"internal compiler error: too many locals";

// Literals are shared by value: the same string, the same integer, the same float bits.
std::u16string LiteralKey(const Value& v) {
  std::u16string key(1, static_cast<char16_t>(v.kind));
  uint32_t bits = 0;
  switch (v.kind) {
    case Value::kNull: return key;
    case Value::kInteger: bits = static_cast<uint32_t>(v.integer); break;
    case Value::kFloat: std::memcpy(&bits, &v.real, 4); break;
    case Value::kString: return key + v.string;
    // Constants of these kinds never become literals: a bool is loaded by its own instruction and
    // anything else is refused where it is used.
    case Value::kBool:
    case Value::kOther: bits = static_cast<uint32_t>(v.integer); break;
  }
  key += static_cast<char16_t>(bits & 0xFFFF);
  key += static_cast<char16_t>(bits >> 16);
  return key;
}

class StreamWriter {
 public:
  explicit StreamWriter(std::vector<uint8_t>& out) : out_(out) {}

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { U8(v & 0xFF); U8(v >> 8); }
  void U32(uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Count(size_t n) { I32(static_cast<int32_t>(n)); }

  void String(const std::u16string& s) {
    U32(SQ_STREAM_STRING);
    Count(s.size());
    for (char16_t c : s) U16(c);
  }

  void Object(const Value& v) {
    switch (v.kind) {
      case Value::kNull: U32(SQ_STREAM_NULL); break;
      case Value::kInteger: U32(SQ_STREAM_INTEGER); I32(v.integer); break;
      case Value::kFloat: {
        uint32_t bits;
        std::memcpy(&bits, &v.real, 4);
        U32(SQ_STREAM_FLOAT);
        U32(bits);
        break;
      }
      case Value::kString: String(v.string); break;
      case Value::kBool:
      case Value::kOther: break;  // never literals (see LiteralKey)
    }
  }

  void Function(const Proto& f) {
    U32(SQ_CLOSURESTREAM_PART);
    Object(f.sourcename);
    Object(f.name);
    U32(SQ_CLOSURESTREAM_PART);
    Count(f.literals.size());
    Count(f.parameters.size());
    Count(f.outervalues.size());
    Count(f.localvarinfos.size());
    Count(f.lineinfos.size());
    Count(f.defaultparams.size());
    Count(f.instructions.size());
    Count(f.functions.size());
    U32(SQ_CLOSURESTREAM_PART);
    for (const Value& v : f.literals) Object(v);
    U32(SQ_CLOSURESTREAM_PART);
    for (const std::u16string& p : f.parameters) String(p);
    U32(SQ_CLOSURESTREAM_PART);
    for (const OuterVar& o : f.outervalues) {
      U32(o.type);
      Object(o.src);
      String(o.name);
    }
    U32(SQ_CLOSURESTREAM_PART);
    for (const LocalVarInfo& l : f.localvarinfos) {
      String(l.name);
      U32(l.pos);
      U32(l.start_op);
      U32(l.end_op);
    }
    U32(SQ_CLOSURESTREAM_PART);
    for (const LineInfo& li : f.lineinfos) {
      I32(li.line);
      I32(li.op);
    }
    U32(SQ_CLOSURESTREAM_PART);
    for (int32_t d : f.defaultparams) I32(d);
    U32(SQ_CLOSURESTREAM_PART);
    for (const SQInstruction& i : f.instructions) {
      I32(i._arg1);
      U8(i.op);
      U8(i._arg0);
      U8(i._arg2);
      U8(i._arg3);
    }
    U32(SQ_CLOSURESTREAM_PART);
    for (const auto& child : f.functions) Function(*child);
    I32(f.stacksize);
    U8(f.bgenerator ? 1 : 0);
    U8(f.varparams ? 1 : 0);
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

void WriteClosureStream(const Proto& main, std::vector<uint8_t>& out) {
  StreamWriter w(out);
  w.U16(SQ_BYTECODE_STREAM_TAG);
  w.U32(SQ_CLOSURESTREAM_HEAD);
  w.I32(2);  // sizeof(SQChar): the characters are UTF-16 units
  w.Function(main);
  w.U32(SQ_CLOSURESTREAM_TAIL);
}

void FuncState::Fail(const char16_t* message) { throw SyntaxError{message}; }

void FuncState::AddInstruction(SQOpcode op, int arg0, int arg1, int arg2, int arg3) {
  SQInstruction i;
  i.op = op;
  i._arg0 = static_cast<uint8_t>(arg0);
  i._arg1 = static_cast<int32_t>(arg1);
  i._arg2 = static_cast<uint8_t>(arg2);
  i._arg3 = static_cast<uint8_t>(arg3);
  AddInstruction(i);
}

// The peephole pass: each new instruction may fold into the one before it. A merge is skipped
// right after a jump target (SnoozeOpt), since the previous instruction may then be skipped.
void FuncState::AddInstruction(SQInstruction i) {
  const size_t size = instructions_.size();
  if (size > 0 && optimization_) {
    SQInstruction& pi = instructions_[size - 1];
    switch (i.op) {
      case _OP_RETURN:
        // `return f(...)` becomes a tail call. The call must be the one that made the returned
        // value: `return (f(), x)` ends in a call too, but returns x.
        if (parent && i._arg0 != kMaxFuncStackSize && pi.op == _OP_CALL &&
            returnexp < static_cast<int>(size) - 1 && pi._arg0 == i._arg1) {
          pi.op = _OP_TAILCALL;
        }
        break;
      case _OP_GET:
        if (pi.op == _OP_LOAD && pi._arg0 == i._arg2 && !IsLocal(pi._arg0)) {
          pi._arg2 = static_cast<uint8_t>(i._arg1);
          pi.op = _OP_GETK;
          pi._arg0 = i._arg0;
          return;
        }
        break;
      case _OP_PREPCALL:
        if (pi.op == _OP_LOAD && pi._arg0 == i._arg1 && !IsLocal(pi._arg0)) {
          pi.op = _OP_PREPCALLK;
          pi._arg0 = i._arg0;
          pi._arg2 = i._arg2;
          pi._arg3 = i._arg3;
          return;
        }
        break;
      case _OP_APPENDARRAY:
        if (pi.op == _OP_LOAD && pi._arg0 == i._arg1 && !IsLocal(pi._arg0)) {
          pi.op = _OP_APPENDARRAY;
          pi._arg0 = i._arg0;
          pi._arg2 = kMaxFuncStackSize;
          pi._arg3 = kMaxFuncStackSize;
          return;
        }
        break;
      case _OP_MOVE:
        if ((pi.op == _OP_GET || pi.op == _OP_ARITH || pi.op == _OP_BITW) &&
            pi._arg0 == i._arg1) {
          pi._arg0 = i._arg0;
          optimization_ = false;
          return;
        }
        if (pi.op == _OP_MOVE) {
          pi.op = _OP_DMOVE;
          pi._arg2 = i._arg0;
          pi._arg3 = static_cast<uint8_t>(i._arg1);
          return;
        }
        break;
      case _OP_LOAD:
        if (pi.op == _OP_LOAD && i._arg1 < 256) {
          pi.op = _OP_DLOAD;
          pi._arg2 = i._arg0;
          pi._arg3 = static_cast<uint8_t>(i._arg1);
          return;
        }
        break;
      case _OP_EQ:
      case _OP_NE:
        if (pi.op == _OP_LOAD && pi._arg0 == i._arg1 && !IsLocal(pi._arg0)) {
          pi.op = i.op;
          pi._arg0 = i._arg0;
          pi._arg2 = i._arg2;
          pi._arg3 = kMaxFuncStackSize;
          return;
        }
        break;
      case _OP_LOADNULLS:
        if (pi.op == _OP_LOADNULLS && pi._arg0 + pi._arg1 == i._arg0) {
          pi._arg1 = pi._arg1 + 1;
          return;
        }
        break;
      case _OP_LINE:
        if (pi.op == _OP_LINE) {
          instructions_.pop_back();
          lineinfos_.pop_back();
        }
        break;
      default:
        break;
    }
  }
  optimization_ = true;
  instructions_.push_back(i);
}

void FuncState::SetInstructionParams(int pos, int arg0, int arg1, int arg2, int arg3) {
  SQInstruction& i = instructions_[pos];
  i._arg0 = static_cast<uint8_t>(arg0);
  i._arg1 = static_cast<int32_t>(arg1);
  i._arg2 = static_cast<uint8_t>(arg2);
  i._arg3 = static_cast<uint8_t>(arg3);
}

void FuncState::SetInstructionParam(int pos, int arg, int value) {
  SQInstruction& i = instructions_[pos];
  switch (arg) {
    case 0: i._arg0 = static_cast<uint8_t>(value); break;
    case 1: i._arg1 = static_cast<int32_t>(value); break;
    case 2: i._arg2 = static_cast<uint8_t>(value); break;
    case 3: i._arg3 = static_cast<uint8_t>(value); break;
  }
}

int FuncState::GetConstant(const Value& v) {
  auto [it, added] = literalindex_.emplace(LiteralKey(v), static_cast<int>(literals_.size()));
  if (added) {
    if (literals_.size() >= 0x7FFFFFFF) Fail(u"internal compiler error: too many literals");
    literals_.push_back(v);
  }
  return it->second;
}

int FuncState::PushLocalVariable(const std::u16string& varname) {
  const int pos = static_cast<int>(vlocals_.size());
  if (pos >= kMaxFuncStackSize) Fail(kTooManyLocals);
  LocalVarInfo lvi;
  lvi.named = true;
  lvi.name = varname;
  lvi.start_op = static_cast<uint32_t>(GetCurrentPos() + 1);
  lvi.pos = static_cast<uint32_t>(pos);
  vlocals_.push_back(std::move(lvi));
  if (static_cast<int>(vlocals_.size()) > stacksize_) stacksize_ = static_cast<int>(vlocals_.size());
  return pos;
}

void FuncState::AddParameter(const std::u16string& paramname) {
  PushLocalVariable(paramname);
  parameters_.push_back(paramname);
}

// A free variable names a local or a free variable of the enclosing function, captured when the
// closure is made; anything else is looked up by name at that moment.
void FuncState::AddOuterValue(const std::u16string& outername) {
  if (parent) {
    int pos = parent->GetLocalVariable(outername);
    if (pos == -1) {
      pos = parent->GetOuterVariable(outername);
      if (pos != -1) {
        outervalues_.push_back({kOuterOuter, Value::Integer(pos), outername});
        return;
      }
    } else {
      outervalues_.push_back({kOuterLocal, Value::Integer(pos), outername});
      return;
    }
  }
  outervalues_.push_back({kOuterSymbol, Value::String(outername), outername});
}

int FuncState::GetLocalVariable(const std::u16string& varname) const {
  for (int i = static_cast<int>(vlocals_.size()) - 1; i >= 0; --i) {
    if (vlocals_[i].named && vlocals_[i].name == varname) return i;
  }
  return -1;
}

int FuncState::GetOuterVariable(const std::u16string& outername) const {
  for (size_t i = 0; i < outervalues_.size(); ++i) {
    if (outervalues_[i].name == outername) return static_cast<int>(i);
  }
  return -1;
}

bool FuncState::IsLocal(unsigned pos) const { return pos < vlocals_.size() && vlocals_[pos].named; }

// Ends the variables above n; each one's lifetime closes at the current last instruction.
void FuncState::SetStackSize(int n) {
  while (static_cast<int>(vlocals_.size()) > n) {
    LocalVarInfo lvi = std::move(vlocals_.back());
    vlocals_.pop_back();
    if (lvi.named) {
      lvi.end_op = static_cast<uint32_t>(GetCurrentPos());
      localvarinfos_.push_back(std::move(lvi));
    }
  }
}

int FuncState::AllocStackPos() {
  const int pos = static_cast<int>(vlocals_.size());
  if (pos >= kMaxFuncStackSize) Fail(kTooManyLocals);
  vlocals_.push_back(LocalVarInfo());
  if (static_cast<int>(vlocals_.size()) > stacksize_) stacksize_ = static_cast<int>(vlocals_.size());
  return pos;
}

int FuncState::PushTarget(int n) {
  if (n == -1) n = AllocStackPos();
  targetstack_.push_back(n);
  return n;
}

// Popping a temporary frees the top slot (temporaries are always above the named locals).
int FuncState::PopTarget() {
  if (targetstack_.empty()) Fail(u"internal compiler error: no expression target");
  const int npos = targetstack_.back();
  if (static_cast<size_t>(npos) < vlocals_.size() && !vlocals_[npos].named) vlocals_.pop_back();
  targetstack_.pop_back();
  return npos;
}

void FuncState::AddLineInfos(int line, bool lineop, bool force) {
  if (lastline_ != line || force) {
    LineInfo li{line, GetCurrentPos() + 1};
    if (lineop) AddInstruction(_OP_LINE, 0, line);
    lineinfos_.push_back(li);
    lastline_ = line;
  }
}

std::unique_ptr<Proto> FuncState::BuildProto() {
  auto f = std::make_unique<Proto>();
  f->sourcename = Value::String(sourcename);
  f->name = hasname ? Value::String(name) : Value::Null();
  f->literals = std::move(literals_);
  f->parameters = std::move(parameters_);
  f->outervalues = std::move(outervalues_);
  f->localvarinfos = std::move(localvarinfos_);
  f->lineinfos = std::move(lineinfos_);
  f->defaultparams = std::move(defaultparams_);
  f->instructions = std::move(instructions_);
  f->functions = std::move(functions);
  f->stacksize = stacksize_;
  f->bgenerator = bgenerator;
  f->varparams = varparams;
  return f;
}

}  // namespace sqc
