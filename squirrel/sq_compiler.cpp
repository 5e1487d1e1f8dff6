// The script compiler: a one-pass recursive descent over the tokens that emits each function's
// instructions as it parses (expressions leave their value in a target slot on a target stack).
#include "squirrel/sq_compiler.h"

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "squirrel/sq_funcstate.h"
#include "squirrel/sq_lexer.h"

namespace sqc {

namespace {

// What the last factor of an expression denotes: nothing assignable, a field (object and key on
// the target stack) or a local slot (the value itself is the index).
constexpr int kDerefNoDeref = -1;
constexpr int kDerefField = -2;

// Nesting costs native stack, and the compiler may run on a small thread stack or deep inside a
// script's own calls. It refuses text that nests deeper than the stack left to it allows, keeping
// a margin for reporting the error, and never deeper than kMaxNesting levels.
constexpr int kMaxNesting = 20000;
constexpr uintptr_t kStackMargin = 256 * 1024;

// The lowest stack address the compiler may reach, from the calling thread's stack bounds.
uintptr_t StackLimit() {
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t available = 512 * 1024;  // when the bounds cannot be read
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0 && base != nullptr) {
      const uintptr_t low = reinterpret_cast<uintptr_t>(base);
      if (here > low) available = here - low;
    }
    pthread_attr_destroy(&attr);
  }
  const uintptr_t usable = available > 2 * kStackMargin ? available - kStackMargin : available / 2;
  return here - usable;
}

constexpr uint8_t kNewSlotAttributesFlag = 0x01;
constexpr uint8_t kNewSlotStaticFlag = 0x02;

enum BitwiseOp { BW_AND = 0, BW_OR = 2, BW_XOR = 3, BW_SHIFTL = 4, BW_SHIFTR = 5, BW_USHIFTR = 6 };
enum CompareOp { CMP_G = 0, CMP_GE = 2, CMP_L = 3, CMP_LE = 4 };

struct ExpState {
  bool class_or_delete = false;
  bool funcarg = false;
  bool freevar = false;
  int deref = kDerefNoDeref;
};

class Compiler {
 public:
  Compiler(std::u16string_view source, std::u16string_view sourcename, bool lineinfo,
           ConstTable& consts)
      : lex_(source), sourcename_(sourcename), lineinfo_(lineinfo), consts_(consts) {}

  std::unique_ptr<Proto> CompileMain() {
    FuncState funcstate(nullptr);
    funcstate.name = u"main";
    funcstate.hasname = true;
    fs_ = &funcstate;
    fs_->AddParameter(u"this");
    fs_->sourcename = sourcename_;
    const int stacksize = fs_->GetStackSize();
    Lex();
    while (token_ > 0) {
      Statement();
      if (lex_.prevtoken != u'}') OptionalSemicolon();
    }
    CleanStack(stacksize);
    fs_->AddLineInfos(lex_.currentline, lineinfo_, true);
    fs_->AddInstruction(_OP_RETURN, 0xFF);
    fs_->SetStackSize(0);
    return fs_->BuildProto();
  }

  const Lexer& lexer() const { return lex_; }

 private:
  // Counts one level of nesting for as long as it lives.
  class Nesting {
   public:
    explicit Nesting(Compiler& c) : c_(c) {
      if (c_.depth_ >= kMaxNesting ||
          reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < c_.stacklimit_) {
        c_.Error(u"expression or statement nested too deeply");
      }
      ++c_.depth_;
    }
    ~Nesting() { --c_.depth_; }

   private:
    Compiler& c_;
  };

  // Break and continue jumps made inside a loop body, resolved when the loop ends.
  class BreakableBlock {
   public:
    explicit BreakableBlock(Compiler& c)
        : c_(c),
          nbreaks_(c.fs_->unresolvedbreaks.size()),
          ncontinues_(c.fs_->unresolvedcontinues.size()) {
      c.fs_->breaktargets.push_back(0);
      c.fs_->continuetargets.push_back(0);
    }
    void End(int continuetarget) {
      FuncState* fs = c_.fs_;
      const size_t nbreaks = fs->unresolvedbreaks.size() - nbreaks_;
      const size_t ncontinues = fs->unresolvedcontinues.size() - ncontinues_;
      if (ncontinues > 0) ResolveContinues(fs, ncontinues, continuetarget);
      if (nbreaks > 0) ResolveBreaks(fs, nbreaks);
      fs->breaktargets.pop_back();
      fs->continuetargets.pop_back();
    }

   private:
    Compiler& c_;
    size_t nbreaks_;
    size_t ncontinues_;
  };

  [[noreturn]] void Error(std::u16string message) { throw SyntaxError{std::move(message)}; }

  void Lex() { token_ = lex_.Lex(); }

  ExpState& exst() { return expstates_.back(); }
  void PushExpState() { expstates_.emplace_back(); }
  ExpState PopExpState() {
    ExpState ret = expstates_.back();
    expstates_.pop_back();
    return ret;
  }

  [[noreturn]] void ExpectedError(int tok) {
    if (tok > 255) {
      const char16_t* name;
      switch (tok) {
        case TK_IDENTIFIER: name = u"IDENTIFIER"; break;
        case TK_STRING_LITERAL: name = u"STRING_LITERAL"; break;
        case TK_INTEGER: name = u"INTEGER"; break;
        case TK_FLOAT: name = u"FLOAT"; break;
        default: name = Lexer::KeywordName(tok); break;
      }
      Error(u"expected '" + std::u16string(name ? name : u"(null)") + u"'");
    }
    Error(u"expected '" + std::u16string(1, static_cast<char16_t>(tok)) + u"'");
  }

  void Expect(int tok) {
    if (token_ != tok) ExpectedError(tok);
    Lex();
  }

  // An identifier, or the keyword `constructor` where an identifier is expected.
  std::u16string ExpectIdentifier() {
    if (token_ != TK_IDENTIFIER && token_ != TK_CONSTRUCTOR) ExpectedError(TK_IDENTIFIER);
    std::u16string id = lex_.svalue;
    Lex();
    return id;
  }

  bool IsEndOfStatement() const {
    return lex_.prevtoken == u'\n' || token_ == 0 || token_ == u'}' || token_ == u';';
  }

  void OptionalSemicolon() {
    if (token_ == u';') {
      Lex();
      return;
    }
    if (!IsEndOfStatement()) Error(u"end of statement expected (; or lf)");
  }

  void MoveIfCurrentTargetIsLocal() {
    int trg = fs_->TopTarget();
    if (fs_->IsLocal(trg)) {
      trg = fs_->PopTarget();
      fs_->AddInstruction(_OP_MOVE, fs_->PushTarget(), trg);
    }
  }

  void CleanStack(int stacksize) {
    if (fs_->GetStackSize() != stacksize) fs_->SetStackSize(stacksize);
  }

  static void ResolveBreaks(FuncState* fs, size_t count) {
    for (; count > 0; --count) {
      const int pos = fs->unresolvedbreaks.back();
      fs->unresolvedbreaks.pop_back();
      fs->SetInstructionParams(pos, 0, fs->GetCurrentPos() - pos, 0);
    }
  }

  static void ResolveContinues(FuncState* fs, size_t count, int target) {
    for (; count > 0; --count) {
      const int pos = fs->unresolvedcontinues.back();
      fs->unresolvedcontinues.pop_back();
      fs->SetInstructionParams(pos, 0, target - pos, 0);
    }
  }

  // ---- Statements ----

  // Inside braces an empty statement also ends the one before it; at the top level it does not
  // (`local t = {}; local x = 1;` on one line is refused there).
  void Statements() {
    while (token_ != u'}' && token_ != TK_DEFAULT && token_ != TK_CASE) {
      Statement();
      if (lex_.prevtoken != u'}' && lex_.prevtoken != u';') OptionalSemicolon();
    }
  }

  void Statement() {
    Nesting nesting(*this);
    fs_->AddLineInfos(lex_.currentline, lineinfo_);
    switch (token_) {
      case u';': Lex(); break;
      case TK_IF: IfStatement(); break;
      case TK_WHILE: WhileStatement(); break;
      case TK_DO: DoWhileStatement(); break;
      case TK_FOR: ForStatement(); break;
      case TK_FOREACH: ForEachStatement(); break;
      case TK_SWITCH: SwitchStatement(); break;
      case TK_LOCAL: LocalDeclStatement(); break;
      case TK_RETURN:
      case TK_YIELD: {
        SQOpcode op;
        if (token_ == TK_RETURN) {
          op = _OP_RETURN;
        } else {
          op = _OP_YIELD;
          fs_->bgenerator = true;
        }
        Lex();
        if (!IsEndOfStatement()) {
          const int retexp = fs_->GetCurrentPos() + 1;
          CommaExpr();
          if (op == _OP_RETURN && fs_->traps > 0) fs_->AddInstruction(_OP_POPTRAP, fs_->traps, 0);
          fs_->returnexp = retexp;
          fs_->AddInstruction(op, 1, fs_->PopTarget());
        } else {
          if (op == _OP_RETURN && fs_->traps > 0) fs_->AddInstruction(_OP_POPTRAP, fs_->traps, 0);
          fs_->returnexp = -1;
          fs_->AddInstruction(op, 0xFF);
        }
        break;
      }
      case TK_BREAK:
        if (fs_->breaktargets.empty()) Error(u"'break' has to be in a loop block");
        if (fs_->breaktargets.back() > 0) {
          fs_->AddInstruction(_OP_POPTRAP, fs_->breaktargets.back(), 0);
        }
        fs_->AddInstruction(_OP_JMP, 0, -1234);
        fs_->unresolvedbreaks.push_back(fs_->GetCurrentPos());
        Lex();
        break;
      case TK_CONTINUE:
        if (fs_->continuetargets.empty()) Error(u"'continue' has to be in a loop block");
        if (fs_->continuetargets.back() > 0) {
          fs_->AddInstruction(_OP_POPTRAP, fs_->continuetargets.back(), 0);
        }
        fs_->AddInstruction(_OP_JMP, 0, -1234);
        fs_->unresolvedcontinues.push_back(fs_->GetCurrentPos());
        Lex();
        break;
      case TK_FUNCTION: FunctionStatement(); break;
      case TK_CLASS: ClassStatement(); break;
      case TK_ENUM: EnumStatement(); break;
      case u'{': {
        const int stacksize = fs_->GetStackSize();
        Lex();
        Statements();
        Expect(u'}');
        fs_->SetStackSize(stacksize);
        break;
      }
      case TK_TRY: TryCatchStatement(); break;
      case TK_THROW:
        Lex();
        CommaExpr();
        fs_->AddInstruction(_OP_THROW, fs_->PopTarget());
        break;
      case TK_CONST: {
        Lex();
        std::u16string id = ExpectIdentifier();
        Expect(u'=');
        Value val = ExpectScalar();
        OptionalSemicolon();
        ConstTable::Entry& e = consts_.entries[id];
        e.isenum = false;
        e.value = std::move(val);
        e.members.clear();
        consts_.declared.push_back(id);
        break;
      }
      default:
        CommaExpr();
        fs_->PopTarget();
        break;
    }
    fs_->SnoozeOpt();
  }

  void IfStatement() {
    bool haselse = false;
    Lex();
    Expect(u'(');
    CommaExpr();
    Expect(u')');
    fs_->AddInstruction(_OP_JZ, fs_->PopTarget());
    const int jnepos = fs_->GetCurrentPos();
    int stacksize = fs_->GetStackSize();
    Statement();
    if (token_ != u'}' && token_ != TK_ELSE) OptionalSemicolon();
    CleanStack(stacksize);
    const int endifblock = fs_->GetCurrentPos();
    if (token_ == TK_ELSE) {
      haselse = true;
      stacksize = fs_->GetStackSize();
      fs_->AddInstruction(_OP_JMP);
      const int jmppos = fs_->GetCurrentPos();
      Lex();
      Statement();
      OptionalSemicolon();
      CleanStack(stacksize);
      fs_->SetInstructionParam(jmppos, 1, fs_->GetCurrentPos() - jmppos);
    }
    fs_->SetInstructionParam(jnepos, 1, endifblock - jnepos + (haselse ? 1 : 0));
  }

  void WhileStatement() {
    const int jmppos = fs_->GetCurrentPos();
    Lex();
    Expect(u'(');
    CommaExpr();
    Expect(u')');
    BreakableBlock block(*this);
    fs_->AddInstruction(_OP_JZ, fs_->PopTarget());
    const int jzpos = fs_->GetCurrentPos();
    const int stacksize = fs_->GetStackSize();
    Statement();
    CleanStack(stacksize);
    fs_->AddInstruction(_OP_JMP, 0, jmppos - fs_->GetCurrentPos() - 1);
    fs_->SetInstructionParam(jzpos, 1, fs_->GetCurrentPos() - jzpos);
    block.End(jmppos);
  }

  void DoWhileStatement() {
    Lex();
    const int jzpos = fs_->GetCurrentPos();
    const int stacksize = fs_->GetStackSize();
    BreakableBlock block(*this);
    Statement();
    CleanStack(stacksize);
    Expect(TK_WHILE);
    const int continuetrg = fs_->GetCurrentPos();
    Expect(u'(');
    CommaExpr();
    Expect(u')');
    fs_->AddInstruction(_OP_JNZ, fs_->PopTarget(), jzpos - fs_->GetCurrentPos() - 1);
    block.End(continuetrg);
  }

  void ForStatement() {
    Lex();
    const int stacksize = fs_->GetStackSize();
    Expect(u'(');
    if (token_ == TK_LOCAL) {
      LocalDeclStatement();
    } else if (token_ != u';') {
      CommaExpr();
      fs_->PopTarget();
    }
    Expect(u';');
    fs_->SnoozeOpt();
    const int jmppos = fs_->GetCurrentPos();
    int jzpos = -1;
    if (token_ != u';') {
      CommaExpr();
      fs_->AddInstruction(_OP_JZ, fs_->PopTarget());
      jzpos = fs_->GetCurrentPos();
    }
    Expect(u';');
    fs_->SnoozeOpt();
    const int expstart = fs_->GetCurrentPos() + 1;
    if (token_ != u')') {
      CommaExpr();
      fs_->PopTarget();
    }
    Expect(u')');
    fs_->SnoozeOpt();
    // The step expression was compiled before the body but runs after it: move its code.
    const int expend = fs_->GetCurrentPos();
    const int expsize = (expend - expstart) + 1;
    std::vector<SQInstruction> exp;
    if (expsize > 0) {
      for (int i = 0; i < expsize; ++i) exp.push_back(fs_->GetInstruction(expstart + i));
      fs_->PopInstructions(expsize);
    }
    BreakableBlock block(*this);
    Statement();
    const int continuetrg = fs_->GetCurrentPos();
    // The step goes back exactly as it was compiled: merging its instructions again would move
    // the targets of its own jumps and fold moves that were kept apart on purpose.
    for (const SQInstruction& i : exp) {
      fs_->SnoozeOpt();
      fs_->AddInstruction(i);
    }
    fs_->AddInstruction(_OP_JMP, 0, jmppos - fs_->GetCurrentPos() - 1, 0);
    if (jzpos != -1) fs_->SetInstructionParam(jzpos, 1, fs_->GetCurrentPos() - jzpos);
    CleanStack(stacksize);
    block.End(continuetrg);
  }

  void ForEachStatement() {
    Lex();
    Expect(u'(');
    std::u16string idxname;
    std::u16string valname = ExpectIdentifier();
    if (token_ == u',') {
      idxname = valname;
      Lex();
      valname = ExpectIdentifier();
    } else {
      idxname = u"@INDEX@";
    }
    Expect(TK_IN);
    const int stacksize = fs_->GetStackSize();
    Expression();
    Expect(u')');
    const int container = fs_->TopTarget();
    const int indexpos = fs_->PushLocalVariable(idxname);
    fs_->AddInstruction(_OP_LOADNULLS, indexpos, 1);
    const int valuepos = fs_->PushLocalVariable(valname);
    fs_->AddInstruction(_OP_LOADNULLS, valuepos, 1);
    const int itrpos = fs_->PushLocalVariable(u"@ITERATOR@");  // not a valid name: hidden
    fs_->AddInstruction(_OP_LOADNULLS, itrpos, 1);
    const int jmppos = fs_->GetCurrentPos();
    fs_->AddInstruction(_OP_FOREACH, container, 0, indexpos);
    const int foreachpos = fs_->GetCurrentPos();
    fs_->AddInstruction(_OP_POSTFOREACH, container, 0, indexpos);
    BreakableBlock block(*this);
    Statement();
    fs_->AddInstruction(_OP_JMP, 0, jmppos - fs_->GetCurrentPos() - 1);
    fs_->SetInstructionParam(foreachpos, 1, fs_->GetCurrentPos() - foreachpos);
    fs_->SetInstructionParam(foreachpos + 1, 1, fs_->GetCurrentPos() - foreachpos);
    CleanStack(stacksize);
    block.End(foreachpos - 1);
  }

  void SwitchStatement() {
    Lex();
    Expect(u'(');
    CommaExpr();
    Expect(u')');
    Expect(u'{');
    const int expr = fs_->TopTarget();
    bool bfirst = true;
    int tonextcondjmp = -1;
    int skipcondjmp = -1;
    const size_t nbreaks = fs_->unresolvedbreaks.size();
    fs_->breaktargets.push_back(0);
    while (token_ == TK_CASE) {
      if (!bfirst) {
        fs_->AddInstruction(_OP_JMP, 0, 0);
        skipcondjmp = fs_->GetCurrentPos();
        fs_->SetInstructionParam(tonextcondjmp, 1, fs_->GetCurrentPos() - tonextcondjmp);
      }
      Lex();
      Expression();
      Expect(u':');
      // The comparison goes to a temporary: a case value held in a local must survive it.
      const int trg = fs_->PopTarget();
      const bool local = fs_->IsLocal(trg);
      const int eqtarget = local ? fs_->PushTarget() : trg;
      fs_->AddInstruction(_OP_EQ, eqtarget, trg, expr);
      fs_->AddInstruction(_OP_JZ, eqtarget, 0);
      if (local) fs_->PopTarget();
      if (skipcondjmp != -1) {
        fs_->SetInstructionParam(skipcondjmp, 1, fs_->GetCurrentPos() - skipcondjmp);
      }
      tonextcondjmp = fs_->GetCurrentPos();
      const int stacksize = fs_->GetStackSize();
      Statements();
      fs_->SetStackSize(stacksize);
      bfirst = false;
    }
    if (tonextcondjmp != -1) {
      fs_->SetInstructionParam(tonextcondjmp, 1, fs_->GetCurrentPos() - tonextcondjmp);
    }
    if (token_ == TK_DEFAULT) {
      Lex();
      Expect(u':');
      const int stacksize = fs_->GetStackSize();
      Statements();
      fs_->SetStackSize(stacksize);
    }
    Expect(u'}');
    fs_->PopTarget();
    const size_t count = fs_->unresolvedbreaks.size() - nbreaks;
    if (count > 0) ResolveBreaks(fs_, count);
    fs_->breaktargets.pop_back();
  }

  void LocalDeclStatement() {
    do {
      Lex();
      std::u16string varname = ExpectIdentifier();
      if (token_ == u'=') {
        Lex();
        Expression();
        const int src = fs_->PopTarget();
        const int dest = fs_->PushTarget();
        if (dest != src) fs_->AddInstruction(_OP_MOVE, dest, src);
      } else {
        fs_->AddInstruction(_OP_LOADNULLS, fs_->PushTarget(), 1);
      }
      fs_->PopTarget();
      fs_->PushLocalVariable(varname);
    } while (token_ == u',');
  }

  void FunctionStatement() {
    Lex();
    std::u16string id = ExpectIdentifier();
    fs_->PushTarget(0);
    fs_->AddInstruction(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::String(id)));
    if (token_ == TK_DOUBLE_COLON) Emit2ArgsOP(_OP_GET);
    while (token_ == TK_DOUBLE_COLON) {
      Lex();
      id = ExpectIdentifier();
      fs_->AddInstruction(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::String(id)));
      if (token_ == TK_DOUBLE_COLON) Emit2ArgsOP(_OP_GET);
    }
    Expect(u'(');
    CreateFunction(&id);
    fs_->AddInstruction(_OP_CLOSURE, fs_->PushTarget(), static_cast<int>(fs_->functions.size()) - 1, 0);
    EmitDerefOp(_OP_NEWSLOT);
    fs_->PopTarget();
  }

  void ClassStatement() {
    Lex();
    PushExpState();
    exst().class_or_delete = true;
    exst().funcarg = false;
    PrefixedExpr();
    ExpState es = PopExpState();
    if (es.deref == kDerefNoDeref) Error(u"invalid class name");
    if (es.deref == kDerefField) {
      ClassExp();
      EmitDerefOp(_OP_NEWSLOT);
      fs_->PopTarget();
    } else {
      Error(u"cannot create a class in a local with the syntax(class <local>)");
    }
  }

  Value ExpectScalar() {
    Value val;
    switch (token_) {
      case TK_INTEGER: val = Value::Integer(lex_.nvalue); break;
      case TK_FLOAT: val = Value::Float(lex_.fvalue); break;
      case TK_STRING_LITERAL: val = Value::String(lex_.svalue); break;
      case u'-':
        Lex();
        switch (token_) {
          case TK_INTEGER:
            val = Value::Integer(static_cast<int32_t>(0u - static_cast<uint32_t>(lex_.nvalue)));
            break;
          case TK_FLOAT: val = Value::Float(-lex_.fvalue); break;
          default: Error(u"scalar expected : integer,float");
        }
        break;
      default: Error(u"scalar expected : integer,float or string");
    }
    Lex();
    return val;
  }

  // Enum members count up from 0; a member with its own value leaves the count where it was.
  void EnumStatement() {
    Lex();
    std::u16string id = ExpectIdentifier();
    Expect(u'{');
    ConstTable::Entry table;
    table.isenum = true;
    int32_t nval = 0;
    while (token_ != u'}') {
      std::u16string key = ExpectIdentifier();
      Value val;
      if (token_ == u'=') {
        Lex();
        val = ExpectScalar();
      } else {
        val = Value::Integer(nval++);
      }
      if (!table.members.count(key)) table.order.push_back(key);
      table.members[key] = std::move(val);
      if (token_ == u',') Lex();
    }
    consts_.entries[id] = std::move(table);
    consts_.declared.push_back(id);
    Lex();
  }

  void TryCatchStatement() {
    Lex();
    fs_->AddInstruction(_OP_PUSHTRAP, 0, 0);
    fs_->traps++;
    if (!fs_->breaktargets.empty()) fs_->breaktargets.back()++;
    if (!fs_->continuetargets.empty()) fs_->continuetargets.back()++;
    const int trappos = fs_->GetCurrentPos();
    Statement();
    fs_->traps--;
    fs_->AddInstruction(_OP_POPTRAP, 1, 0);
    if (!fs_->breaktargets.empty()) fs_->breaktargets.back()--;
    if (!fs_->continuetargets.empty()) fs_->continuetargets.back()--;
    fs_->AddInstruction(_OP_JMP, 0, 0);
    const int jmppos = fs_->GetCurrentPos();
    fs_->SetInstructionParam(trappos, 1, fs_->GetCurrentPos() - trappos);
    Expect(TK_CATCH);
    Expect(u'(');
    std::u16string exid = ExpectIdentifier();
    Expect(u')');
    const int stacksize = fs_->GetStackSize();
    const int ex_target = fs_->PushLocalVariable(exid);
    fs_->SetInstructionParam(trappos, 0, ex_target);
    Statement();
    fs_->SetInstructionParams(jmppos, 0, fs_->GetCurrentPos() - jmppos, 0);
    CleanStack(stacksize);
  }

  // ---- Expressions ----

  void CommaExpr() {
    Nesting nesting(*this);
    for (Expression(); token_ == u','; fs_->PopTarget(), Lex(), CommaExpr()) {
    }
  }

  ExpState Expression(bool funcarg = false) {
    Nesting nesting(*this);
    PushExpState();
    exst().class_or_delete = false;
    exst().funcarg = funcarg;
    LogicalOrExp();
    switch (token_) {
      case u'=':
      case TK_NEWSLOT:
      case TK_MINUSEQ:
      case TK_PLUSEQ:
      case TK_MULEQ:
      case TK_DIVEQ:
      case TK_MODEQ: {
        const int op = token_;
        const int ds = exst().deref;
        const bool freevar = exst().freevar;
        if (ds == kDerefNoDeref) Error(u"can't assign expression");
        Lex();
        Expression();
        switch (op) {
          case TK_NEWSLOT:
            if (freevar) Error(u"free variables cannot be modified");
            if (ds == kDerefField) {
              EmitDerefOp(_OP_NEWSLOT);
            } else {
              Error(u"can't 'create' a local slot");
            }
            break;
          case u'=':
            if (freevar) Error(u"free variables cannot be modified");
            if (ds == kDerefField) {
              EmitDerefOp(_OP_SET);
            } else {
              const int p2 = fs_->PopTarget();
              const int p1 = fs_->TopTarget();
              fs_->AddInstruction(_OP_MOVE, p1, p2);
            }
            break;
          default:
            EmitCompoundArith(op, ds == kDerefField);
            break;
        }
        break;
      }
      case u'?': {
        Lex();
        fs_->AddInstruction(_OP_JZ, fs_->PopTarget());
        const int jzpos = fs_->GetCurrentPos();
        const int trg = fs_->PushTarget();
        Expression();
        const int first_exp = fs_->PopTarget();
        if (trg != first_exp) fs_->AddInstruction(_OP_MOVE, trg, first_exp);
        const int endfirstexp = fs_->GetCurrentPos();
        fs_->AddInstruction(_OP_JMP, 0, 0);
        Expect(u':');
        const int jmppos = fs_->GetCurrentPos();
        Expression();
        const int second_exp = fs_->PopTarget();
        if (trg != second_exp) fs_->AddInstruction(_OP_MOVE, trg, second_exp);
        fs_->SetInstructionParam(jmppos, 1, fs_->GetCurrentPos() - jmppos);
        fs_->SetInstructionParam(jzpos, 1, endfirstexp - jzpos + 1);
        fs_->SnoozeOpt();
        break;
      }
      default:
        break;
    }
    return PopExpState();
  }

  void EmitDerefOp(SQOpcode op) {
    const int val = fs_->PopTarget();
    const int key = fs_->PopTarget();
    const int src = fs_->PopTarget();
    fs_->AddInstruction(op, fs_->PushTarget(), src, key, val);
  }

  void Emit2ArgsOP(SQOpcode op, int p3 = 0) {
    const int p2 = fs_->PopTarget();
    const int p1 = fs_->PopTarget();
    fs_->AddInstruction(op, fs_->PushTarget(), p1, p2, p3);
  }

  void EmitCompoundArith(int tok, bool deref) {
    int oper = 0;
    switch (tok) {
      case TK_MINUSEQ: oper = u'-'; break;
      case TK_PLUSEQ: oper = u'+'; break;
      case TK_MULEQ: oper = u'*'; break;
      case TK_DIVEQ: oper = u'/'; break;
      case TK_MODEQ: oper = u'%'; break;
    }
    if (deref) {
      const int val = fs_->PopTarget();
      const int key = fs_->PopTarget();
      const int src = fs_->PopTarget();
      // The object and the value share the wide operand.
      fs_->AddInstruction(_OP_COMPARITH, fs_->PushTarget(), (src << 16) | val, key, oper);
    } else {
      Emit2ArgsOP(_OP_COMPARITHL, oper);
    }
  }

  // A binary operator: the right operand goes in arg1, the left in arg2.
  void BinaryExp(SQOpcode op, void (Compiler::*operand)(), int op3 = 0) {
    Lex();
    (this->*operand)();
    const int op1 = fs_->PopTarget();
    const int op2 = fs_->PopTarget();
    fs_->AddInstruction(op, fs_->PushTarget(), op1, op2, op3);
  }

  void LogicalOrExp() {
    LogicalAndExp();
    if (token_ != TK_OR) return;
    ShortCircuit(_OP_OR, &Compiler::LogicalOrExp);
  }

  // `a || b` and `a && b`: the left value decides (the jump skips the right side) or the right
  // side's value lands in the same target.
  void ShortCircuit(SQOpcode op, void (Compiler::*rhs)()) {
    const int first_exp = fs_->PopTarget();
    const int trg = fs_->PushTarget();
    fs_->AddInstruction(op, trg, 0, first_exp, 0);
    const int jpos = fs_->GetCurrentPos();
    if (trg != first_exp) fs_->AddInstruction(_OP_MOVE, trg, first_exp);
    Lex();
    {
      Nesting nesting(*this);
      (this->*rhs)();
    }
    fs_->SnoozeOpt();
    const int second_exp = fs_->PopTarget();
    if (trg != second_exp) fs_->AddInstruction(_OP_MOVE, trg, second_exp);
    fs_->SnoozeOpt();
    fs_->SetInstructionParam(jpos, 1, fs_->GetCurrentPos() - jpos);
  }

  void LogicalAndExp() {
    BitwiseOrExp();
    for (;;) {
      switch (token_) {
        case TK_AND: {
          ShortCircuit(_OP_AND, &Compiler::LogicalAndExp);
          return;
        }
        case TK_IN: BinaryExp(_OP_EXISTS, &Compiler::BitwiseOrExp); break;
        case TK_INSTANCEOF: BinaryExp(_OP_INSTANCEOF, &Compiler::BitwiseOrExp); break;
        default: return;
      }
    }
  }

  void BitwiseOrExp() {
    BitwiseXorExp();
    while (token_ == u'|') BinaryExp(_OP_BITW, &Compiler::BitwiseXorExp, BW_OR);
  }

  void BitwiseXorExp() {
    BitwiseAndExp();
    while (token_ == u'^') BinaryExp(_OP_BITW, &Compiler::BitwiseAndExp, BW_XOR);
  }

  void BitwiseAndExp() {
    CompExp();
    while (token_ == u'&') BinaryExp(_OP_BITW, &Compiler::CompExp, BW_AND);
  }

  void CompExp() {
    ShiftExp();
    for (;;) {
      switch (token_) {
        case TK_EQ: BinaryExp(_OP_EQ, &Compiler::ShiftExp); break;
        case u'>': BinaryExp(_OP_CMP, &Compiler::ShiftExp, CMP_G); break;
        case u'<': BinaryExp(_OP_CMP, &Compiler::ShiftExp, CMP_L); break;
        case TK_GE: BinaryExp(_OP_CMP, &Compiler::ShiftExp, CMP_GE); break;
        case TK_LE: BinaryExp(_OP_CMP, &Compiler::ShiftExp, CMP_LE); break;
        case TK_NE: BinaryExp(_OP_NE, &Compiler::ShiftExp); break;
        default: return;
      }
    }
  }

  void ShiftExp() {
    PlusExp();
    for (;;) {
      switch (token_) {
        case TK_USHIFTR: BinaryExp(_OP_BITW, &Compiler::PlusExp, BW_USHIFTR); break;
        case TK_SHIFTL: BinaryExp(_OP_BITW, &Compiler::PlusExp, BW_SHIFTL); break;
        case TK_SHIFTR: BinaryExp(_OP_BITW, &Compiler::PlusExp, BW_SHIFTR); break;
        default: return;
      }
    }
  }

  void PlusExp() {
    MultExp();
    while (token_ == u'+' || token_ == u'-') BinaryExp(_OP_ARITH, &Compiler::MultExp, token_);
  }

  void MultExp() {
    PrefixedExpr();
    while (token_ == u'*' || token_ == u'/' || token_ == u'%') {
      BinaryExp(_OP_ARITH, &Compiler::PrefixedExpr, token_);
    }
  }

  // pos is the local slot of the expression so far, or -1 when it is not a local.
  void PrefixedExpr() {
    Nesting nesting(*this);
    int pos = Factor();
    for (;;) {
      switch (token_) {
        case u'.': {
          pos = -1;
          Lex();
          if (token_ == TK_PARENT) {
            Lex();
            if (!NeedGet()) Error(u"parent cannot be set");
            const int src = fs_->PopTarget();
            fs_->AddInstruction(_OP_GETPARENT, fs_->PushTarget(), src);
          } else {
            const std::u16string id = ExpectIdentifier();
            fs_->AddInstruction(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::String(id)));
            if (NeedGet()) Emit2ArgsOP(_OP_GET);
          }
          exst().deref = kDerefField;
          exst().freevar = false;
          break;
        }
        case u'[':
          if (lex_.prevtoken == u'\n') {
            Error(u"cannot brake deref/or comma needed after [exp]=exp slot declaration");
          }
          Lex();
          Expression();
          Expect(u']');
          pos = -1;
          if (NeedGet()) Emit2ArgsOP(_OP_GET);
          exst().deref = kDerefField;
          exst().freevar = false;
          break;
        case TK_MINUSMINUS:
        case TK_PLUSPLUS:
          if (exst().deref != kDerefNoDeref && !IsEndOfStatement()) {
            const int tok = token_;
            Lex();
            if (pos < 0) {
              Emit2ArgsOP(_OP_PINC, tok == TK_MINUSMINUS ? -1 : 1);
            } else {
              const int src = fs_->PopTarget();
              fs_->AddInstruction(_OP_PINCL, fs_->PushTarget(), src, 0, tok == TK_MINUSMINUS ? -1 : 1);
            }
          }
          return;
        case u'(': {
          if (exst().deref != kDerefNoDeref) {
            if (pos < 0) {
              const int key = fs_->PopTarget();
              const int table = fs_->PopTarget();
              const int closure = fs_->PushTarget();
              const int ttarget = fs_->PushTarget();
              fs_->AddInstruction(_OP_PREPCALL, closure, key, table, ttarget);
            } else {
              fs_->AddInstruction(_OP_MOVE, fs_->PushTarget(), 0);
            }
          } else {
            fs_->AddInstruction(_OP_MOVE, fs_->PushTarget(), 0);
          }
          exst().deref = kDerefNoDeref;
          Lex();
          FunctionCallArgs();
          break;
        }
        default:
          return;
      }
    }
  }

  int Factor() {
    exst().deref = kDerefNoDeref;
    switch (token_) {
      case TK_STRING_LITERAL:
        fs_->AddInstruction(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::String(lex_.svalue)));
        Lex();
        break;
      case TK_VARGC:
        Lex();
        fs_->AddInstruction(_OP_VARGC, fs_->PushTarget());
        break;
      case TK_VARGV: {
        Lex();
        Expect(u'[');
        Expression();
        Expect(u']');
        const int src = fs_->PopTarget();
        fs_->AddInstruction(_OP_GETVARGV, fs_->PushTarget(), src);
        break;
      }
      case TK_IDENTIFIER:
      case TK_CONSTRUCTOR:
      case TK_THIS: {
        exst().freevar = false;
        std::u16string id;
        switch (token_) {
          case TK_IDENTIFIER: id = lex_.svalue; break;
          case TK_THIS: id = u"this"; break;
          default: id = u"constructor"; break;
        }
        Lex();
        int pos = fs_->GetLocalVariable(id);
        if (pos != -1) {
          fs_->PushTarget(pos);
          exst().deref = pos;
          return exst().deref;
        }
        if ((pos = fs_->GetOuterVariable(id)) != -1) {
          exst().deref = fs_->PushTarget();
          fs_->AddInstruction(_OP_LOADFREEVAR, exst().deref, pos);
          exst().freevar = true;
          return exst().deref;
        }
        auto c = consts_.entries.find(id);
        if (c != consts_.entries.end()) {
          Value constval;
          if (c->second.isenum) {
            Expect(u'.');
            const std::u16string constid = ExpectIdentifier();
            auto m = c->second.members.find(constid);
            if (m == c->second.members.end()) {
              Error(u"invalid constant [" + id + u"." + constid + u"]");
            }
            constval = m->second;
          } else {
            constval = c->second.value;
          }
          if (constval.kind == Value::kOther) {
            Error(u"the constant '" + id + u"' is of type " + constval.string + u", which compiled code cannot hold");
          }
          exst().deref = fs_->PushTarget();
          if (constval.kind == Value::kBool) {
            fs_->AddInstruction(_OP_LOADBOOL, exst().deref, constval.integer);
          } else if (constval.kind == Value::kInteger && constval.integer >= 0) {
            fs_->AddInstruction(_OP_LOADINT, exst().deref, constval.integer);
          } else if (constval.kind == Value::kFloat) {
            fs_->AddInstruction(_OP_LOADFLOAT, exst().deref, FloatBits(constval.real));
          } else {
            fs_->AddInstruction(_OP_LOAD, exst().deref, fs_->GetConstant(constval));
          }
          exst().freevar = true;
          return exst().deref;
        }
        fs_->PushTarget(0);
        fs_->AddInstruction(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::String(id)));
        if (NeedGet()) Emit2ArgsOP(_OP_GET);
        exst().deref = kDerefField;
        return exst().deref;
      }
      case TK_PARENT:
        Lex();
        fs_->AddInstruction(_OP_GETPARENT, fs_->PushTarget(), 0);
        break;
      case TK_DOUBLE_COLON:
        // `::name` reads the root table: the factor continues as if a '.' followed it.
        fs_->AddInstruction(_OP_LOADROOTTABLE, fs_->PushTarget());
        exst().deref = kDerefField;
        token_ = u'.';
        return -1;
      case TK_NULL:
        fs_->AddInstruction(_OP_LOADNULLS, fs_->PushTarget(), 1);
        Lex();
        break;
      case TK_INTEGER:
        if (lex_.nvalue >= 0) {
          fs_->AddInstruction(_OP_LOADINT, fs_->PushTarget(), lex_.nvalue);
        } else {
          fs_->AddInstruction(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::Integer(lex_.nvalue)));
        }
        Lex();
        break;
      case TK_FLOAT:
        fs_->AddInstruction(_OP_LOADFLOAT, fs_->PushTarget(), FloatBits(lex_.fvalue));
        Lex();
        break;
      case TK_TRUE:
      case TK_FALSE:
        fs_->AddInstruction(_OP_LOADBOOL, fs_->PushTarget(), token_ == TK_TRUE ? 1 : 0);
        Lex();
        break;
      case u'[': {
        fs_->AddInstruction(_OP_NEWARRAY, fs_->PushTarget());
        const int apos = fs_->GetCurrentPos();
        int key = 0;
        Lex();
        while (token_ != u']') {
          Expression();
          if (token_ == u',') Lex();
          const int val = fs_->PopTarget();
          const int array = fs_->TopTarget();
          fs_->AddInstruction(_OP_APPENDARRAY, array, val);
          key++;
        }
        fs_->SetInstructionParam(apos, 1, key);
        Lex();
        break;
      }
      case u'{':
        fs_->AddInstruction(_OP_NEWTABLE, fs_->PushTarget());
        Lex();
        ParseTableOrClass(u',');
        break;
      case TK_FUNCTION: FunctionExp(); break;
      case TK_CLASS:
        Lex();
        ClassExp();
        break;
      case u'-': UnaryOP(_OP_NEG); break;
      case u'!': UnaryOP(_OP_NOT); break;
      case u'~': UnaryOP(_OP_BWNOT); break;
      case TK_TYPEOF: UnaryOP(_OP_TYPEOF); break;
      case TK_RESUME: UnaryOP(_OP_RESUME); break;
      case TK_CLONE: UnaryOP(_OP_CLONE); break;
      case TK_MINUSMINUS:
      case TK_PLUSPLUS: PrefixIncDec(token_); break;
      case TK_DELETE: DeleteExpr(); break;
      case TK_DELEGATE: DelegateExpr(); break;
      case u'(':
        Lex();
        CommaExpr();
        Expect(u')');
        break;
      default:
        Error(u"expression expected");
    }
    return -1;
  }

  static int32_t FloatBits(float f) {
    int32_t bits;
    static_assert(sizeof bits == sizeof f);
    __builtin_memcpy(&bits, &f, sizeof bits);
    return bits;
  }

  void UnaryOP(SQOpcode op) {
    Lex();
    PrefixedExpr();
    const int src = fs_->PopTarget();
    fs_->AddInstruction(op, fs_->PushTarget(), src);
  }

  bool NeedGet() {
    switch (token_) {
      case u'=': case u'(': case TK_NEWSLOT: case TK_PLUSPLUS: case TK_MINUSMINUS:
      case TK_PLUSEQ: case TK_MINUSEQ: case TK_MULEQ: case TK_DIVEQ: case TK_MODEQ:
        return false;
      default:
        break;
    }
    return !exst().class_or_delete ||
           (exst().class_or_delete && (token_ == u'.' || token_ == u'['));
  }

  void FunctionCallArgs() {
    int nargs = 1;  // this
    while (token_ != u')') {
      Expression(true);
      MoveIfCurrentTargetIsLocal();
      nargs++;
      if (token_ == u',') {
        Lex();
        if (token_ == u')') Error(u"expression expected, found ')'");
      }
    }
    Lex();
    for (int i = 0; i < nargs - 1; ++i) fs_->PopTarget();
    const int stackbase = fs_->PopTarget();
    const int closure = fs_->PopTarget();
    fs_->AddInstruction(_OP_CALL, fs_->PushTarget(), closure, stackbase, nargs);
  }

  void ParseTableOrClass(int separator, int terminator = u'}') {
    const int tpos = fs_->GetCurrentPos();
    int nkeys = 0;
    while (token_ != terminator) {
      bool hasattrs = false;
      bool isstatic = false;
      if (separator == u';') {  // a class body: members may carry attributes and `static`
        if (token_ == TK_ATTR_OPEN) {
          fs_->AddInstruction(_OP_NEWTABLE, fs_->PushTarget());
          Lex();
          ParseTableOrClass(u',', TK_ATTR_CLOSE);
          hasattrs = true;
        }
        if (token_ == TK_STATIC) {
          isstatic = true;
          Lex();
        }
      }
      switch (token_) {
        case TK_FUNCTION:
        case TK_CONSTRUCTOR: {
          const int tk = token_;
          Lex();
          std::u16string id = tk == TK_FUNCTION ? ExpectIdentifier() : std::u16string(u"constructor");
          Expect(u'(');
          fs_->AddInstruction(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::String(id)));
          CreateFunction(&id);
          fs_->AddInstruction(_OP_CLOSURE, fs_->PushTarget(), static_cast<int>(fs_->functions.size()) - 1, 0);
          break;
        }
        case u'[':
          Lex();
          CommaExpr();
          Expect(u']');
          Expect(u'=');
          Expression();
          break;
        default: {
          const std::u16string id = ExpectIdentifier();
          fs_->AddInstruction(_OP_LOAD, fs_->PushTarget(), fs_->GetConstant(Value::String(id)));
          Expect(u'=');
          Expression();
          break;
        }
      }
      if (token_ == separator) Lex();  // the separator is optional
      nkeys++;
      const int val = fs_->PopTarget();
      const int key = fs_->PopTarget();
      if (hasattrs) fs_->PopTarget();  // the attributes sit just below the key
      const uint8_t flags = (hasattrs ? kNewSlotAttributesFlag : 0) | (isstatic ? kNewSlotStaticFlag : 0);
      const int table = fs_->TopTarget();
      fs_->AddInstruction(_OP_NEWSLOTA, flags, table, key, val);
    }
    if (separator == u',') fs_->SetInstructionParam(tpos, 1, nkeys);  // a table: its size hint
    Lex();
  }

  void ClassExp() {
    int base = -1;
    int attrs = -1;
    if (token_ == TK_EXTENDS) {
      Lex();
      Expression();
      base = fs_->TopTarget();
    }
    if (token_ == TK_ATTR_OPEN) {
      Lex();
      fs_->AddInstruction(_OP_NEWTABLE, fs_->PushTarget());
      ParseTableOrClass(u',', TK_ATTR_CLOSE);
      attrs = fs_->TopTarget();
    }
    Expect(u'{');
    if (attrs != -1) fs_->PopTarget();
    if (base != -1) fs_->PopTarget();
    fs_->AddInstruction(_OP_CLASS, fs_->PushTarget(), base, attrs);
    ParseTableOrClass(u';');
  }

  void DelegateExpr() {
    Lex();
    CommaExpr();
    Expect(u':');
    CommaExpr();
    const int table = fs_->PopTarget();
    const int delegate = fs_->PopTarget();
    fs_->AddInstruction(_OP_DELEGATE, fs_->PushTarget(), table, delegate);
  }

  void DeleteExpr() {
    Lex();
    PushExpState();
    exst().class_or_delete = true;
    exst().funcarg = false;
    PrefixedExpr();
    ExpState es = PopExpState();
    if (es.deref == kDerefNoDeref) Error(u"can't delete an expression");
    if (es.deref == kDerefField) {
      Emit2ArgsOP(_OP_DELETE);
    } else {
      Error(u"cannot delete a local");
    }
  }

  void PrefixIncDec(int token) {
    Lex();
    PushExpState();
    exst().class_or_delete = true;
    exst().funcarg = false;
    PrefixedExpr();
    ExpState es = PopExpState();
    if (es.deref == kDerefField) {
      Emit2ArgsOP(_OP_INC, token == TK_MINUSMINUS ? -1 : 1);
    } else {
      const int src = fs_->PopTarget();
      fs_->AddInstruction(_OP_INCL, fs_->PushTarget(), src, 0, token == TK_MINUSMINUS ? -1 : 1);
    }
  }

  void FunctionExp() {
    Lex();
    Expect(u'(');
    CreateFunction(nullptr);
    fs_->AddInstruction(_OP_CLOSURE, fs_->PushTarget(), static_cast<int>(fs_->functions.size()) - 1, 0);
  }

  // Compiles a function from its parameter list to the end of its body. Default values are
  // expressions of the enclosing function, left in its slots for CLOSURE to copy.
  void CreateFunction(const std::u16string* name) {
    Nesting nesting(*this);
    auto funcstate = std::make_unique<FuncState>(fs_);
    if (name) {
      funcstate->name = *name;
      funcstate->hasname = true;
    }
    funcstate->AddParameter(u"this");
    funcstate->sourcename = sourcename_;
    int defparams = 0;
    while (token_ != u')') {
      if (token_ == TK_VARPARAMS) {
        if (defparams > 0) {
          Error(u"function with default parameters cannot have variable number of parameters");
        }
        funcstate->varparams = true;
        Lex();
        if (token_ != u')') Error(u"expected ')'");
        break;
      }
      const std::u16string paramname = ExpectIdentifier();
      funcstate->AddParameter(paramname);
      if (token_ == u'=') {
        Lex();
        Expression();
        funcstate->AddDefaultParam(fs_->TopTarget());
        defparams++;
      } else if (defparams > 0) {
        Error(u"expected '='");
      }
      if (token_ == u',') {
        Lex();
      } else if (token_ != u')') {
        Error(u"expected ')' or ','");
      }
    }
    Expect(u')');
    for (int n = 0; n < defparams; ++n) fs_->PopTarget();
    if (token_ == u':') {  // the free variables
      Lex();
      Expect(u'(');
      while (token_ != u')') {
        const std::u16string outer = ExpectIdentifier();
        funcstate->AddOuterValue(outer);
        if (token_ == u',') {
          Lex();
        } else if (token_ != u')') {
          Error(u"expected ')' or ','");
        }
      }
      Lex();
    }
    FuncState* currchunk = fs_;
    fs_ = funcstate.get();
    try {
      Statement();
    } catch (...) {
      fs_ = currchunk;
      throw;
    }
    funcstate->AddLineInfos(lex_.prevtoken == u'\n' ? lex_.lasttokenline : lex_.currentline,
                            lineinfo_, true);
    funcstate->AddInstruction(_OP_RETURN, -1);
    funcstate->SetStackSize(0);
    std::unique_ptr<Proto> func = funcstate->BuildProto();
    fs_ = currchunk;
    fs_->functions.push_back(std::move(func));
  }

  Lexer lex_;
  std::u16string sourcename_;
  bool lineinfo_;
  ConstTable& consts_;
  int token_ = 0;
  int depth_ = 0;
  uintptr_t stacklimit_ = StackLimit();
  FuncState* fs_ = nullptr;
  std::vector<ExpState> expstates_;
};

}  // namespace

bool Compile(std::u16string_view source, std::u16string_view sourceName, bool lineInfo,
             ConstTable& consts, std::vector<uint8_t>& stream, CompileError& error) {
  stream.clear();
  Compiler compiler(source, sourceName, lineInfo, consts);
  try {
    std::unique_ptr<Proto> main = compiler.CompileMain();
    WriteClosureStream(*main, stream);
  } catch (const SyntaxError& e) {
    error.message = e.message;
    error.line = compiler.lexer().currentline;
    error.column = compiler.lexer().currentcolumn;
    return false;
  }
  return true;
}

bool Compile(std::u16string_view source, std::u16string_view sourceName, bool lineInfo,
             std::vector<uint8_t>& stream, CompileError& error) {
  ConstTable consts;
  return Compile(source, sourceName, lineInfo, consts, stream, error);
}

}  // namespace sqc
