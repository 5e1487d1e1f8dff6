// The per-function emitter: stack slots and local variables, literals, instructions with the
// peephole merges, line records, and the finished function prototype with its stream writer.
//
// Slot allocation, variable lifetimes and the merges decide the bytes of a compiled closure, and
// closures compiled here must be byte for byte those of a conforming Squirrel 2.2.5 compiler, so
// the rules below are kept exactly, odd corners included (see the comments where they look
// surprising).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "squirrel/sq_compiler.h"
#include "squirrel/sq_opcodes.h"

namespace sqc {

// The slot operand that means "none"; also one past the last slot a function may use.
constexpr int kMaxFuncStackSize = 0xFF;

enum OuterType : uint32_t { kOuterLocal = 0, kOuterSymbol = 1, kOuterOuter = 2 };

struct OuterVar {
  OuterType type;
  Value src;  // the enclosing slot or outer index (integer), or the symbol (string)
  std::u16string name;
};

struct LocalVarInfo {
  bool named = false;  // unnamed entries are temporaries
  std::u16string name;
  uint32_t pos = 0;
  uint32_t start_op = 0;
  uint32_t end_op = 0;
};

struct LineInfo {
  int32_t line;
  int32_t op;
};

// A finished function, as the stream stores it.
struct Proto {
  Value sourcename;
  Value name;
  std::vector<Value> literals;
  std::vector<std::u16string> parameters;
  std::vector<OuterVar> outervalues;
  std::vector<LocalVarInfo> localvarinfos;
  std::vector<LineInfo> lineinfos;
  std::vector<int32_t> defaultparams;
  std::vector<SQInstruction> instructions;
  std::vector<std::unique_ptr<Proto>> functions;
  int32_t stacksize = 0;
  bool bgenerator = false;
  bool varparams = false;
};

// Appends the closure stream of a top-level function: tag, head, character size, protos, tail.
void WriteClosureStream(const Proto& main, std::vector<uint8_t>& out);

// One function being compiled. Expressions leave their values in stack slots named on a target
// stack; a slot is a named local or a temporary, and temporaries always sit above the locals, so
// freeing one is popping the top.
class FuncState {
 public:
  explicit FuncState(FuncState* parent) : parent(parent) {}

  void AddInstruction(SQOpcode op, int arg0 = 0, int arg1 = 0, int arg2 = 0, int arg3 = 0);
  void AddInstruction(SQInstruction i);
  void SetInstructionParams(int pos, int arg0, int arg1, int arg2 = 0, int arg3 = 0);
  void SetInstructionParam(int pos, int arg, int value);
  SQInstruction& GetInstruction(int pos) { return instructions_[pos]; }
  void PopInstructions(int count) { instructions_.resize(instructions_.size() - count); }
  // The index of the last instruction (-1 when there is none).
  int GetCurrentPos() const { return static_cast<int>(instructions_.size()) - 1; }
  void SnoozeOpt() { optimization_ = false; }

  int GetConstant(const Value& v);

  int PushLocalVariable(const std::u16string& name);
  void AddParameter(const std::u16string& name);
  void AddOuterValue(const std::u16string& name);
  int GetLocalVariable(const std::u16string& name) const;
  int GetOuterVariable(const std::u16string& name) const;
  bool IsLocal(unsigned pos) const;
  int GetStackSize() const { return static_cast<int>(vlocals_.size()); }
  void SetStackSize(int n);

  int AllocStackPos();
  int PushTarget(int n = -1);
  int PopTarget();
  int TopTarget() {
    if (targetstack_.empty()) Fail(u"internal compiler error: no expression target");
    return targetstack_.back();
  }

  void AddLineInfos(int line, bool lineop, bool force = false);
  void AddDefaultParam(int target) { defaultparams_.push_back(target); }

  std::unique_ptr<Proto> BuildProto();

  FuncState* parent;
  std::u16string name;
  bool hasname = false;
  std::u16string sourcename;
  int returnexp = 0;  // first instruction of the latest `return` value: a call after it may tail-call
  bool varparams = false;
  bool bgenerator = false;
  int traps = 0;  // exception traps open at the current point
  std::vector<int> unresolvedbreaks;
  std::vector<int> unresolvedcontinues;
  std::vector<int> breaktargets;     // per enclosing loop: traps to pop on break
  std::vector<int> continuetargets;  // per enclosing loop: traps to pop on continue
  std::vector<std::unique_ptr<Proto>> functions;

 private:
  // Throws SyntaxError: the function outgrows what its instructions can address.
  [[noreturn]] void Fail(const char16_t* message);

  std::vector<LocalVarInfo> vlocals_;  // one entry per slot in use, named or temporary
  std::vector<int> targetstack_;       // slots holding the values of open expressions
  int stacksize_ = 0;                  // the most slots ever in use
  std::vector<std::u16string> parameters_;
  std::vector<OuterVar> outervalues_;
  std::vector<SQInstruction> instructions_;
  std::vector<LocalVarInfo> localvarinfos_;
  std::unordered_map<std::u16string, int> literalindex_;
  std::vector<Value> literals_;
  std::vector<LineInfo> lineinfos_;
  std::vector<int32_t> defaultparams_;
  int lastline_ = 0;
  bool optimization_ = true;  // whether the next instruction may merge into the last
};

}  // namespace sqc
