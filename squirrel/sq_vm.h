// A machine (the root one or a thread): its value stack, call frames, traps and the
// interpreter's entry points.
#pragma once

#include "squirrel/sq_func.h"
#include "squirrel/sq_object.h"
#include "squirrel/sq_state.h"

#include <cstdarg>
#include <string>

#define MAX_NATIVE_CALLS 100
#define MIN_STACK_OVERHEAD 10
#define MAX_FUNC_STACKSIZE 0xFF

struct SQVM : public SQCollectable {
  enum ExecutionType { ET_CALL, ET_RESUME_GENERATOR, ET_RESUME_VM, ET_RESUME_THROW_VM };
  enum CmpOp { CMP_G = 0, CMP_GE = 2, CMP_L = 3, CMP_LE = 4 };

  explicit SQVM(SQSharedState* ss);
  ~SQVM() override;
  bool Init(SQVM* friendvm, SQInteger stacksize);
  void Release() override;
  void Finalize() override;
  void EnumChildren(std::vector<SQCollectable*>& out) override;

  bool Execute(const SQObjectPtr& func, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
               SQBool raiseerror, ExecutionType et = ET_CALL);
  bool Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
            SQBool raiseerror);
  bool CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& retval,
                  bool& suspend);
  bool StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall);
  bool CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor);
  bool CallMetaMethod(SQDelegable* del, SQMetaMethod mm, SQInteger nparams, SQObjectPtr& outres);
  bool Return(SQInteger _arg0, SQInteger _arg1, SQObjectPtr& retval);
  void CallErrorHandler(const SQObjectPtr& e);
  void CallDebugHook(SQInteger type, SQInteger forcedline = 0);

  bool Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool fetchroot);
  bool FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw);
  // The lookups of Get that succeed at the first place it looks (a table's or an instance's
  // own slot, a method of an array, string or thread): no metamethod can run there, so the
  // operands need no copies. False means "not found this way"; Get then does the whole search.
  bool FastGet(const SQObject& self, const SQObject& key, SQObjectPtr& dest);
  bool Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool fetchroot);
  bool NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
  bool DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res);
  bool Clone(const SQObjectPtr& self, SQObjectPtr& target);
  bool ObjCmp(const SQObjectPtr& o1, const SQObjectPtr& o2, SQInteger& res);
  bool IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2, bool& res);
  static bool IsFalse(const SQObject& o) {
    return ((sqtype(o) & SQOBJECT_CANBEFALSE) &&
            ((sqtype(o) == OT_FLOAT) ? (_float(o) == 0.0f) : (_integer(o) == 0)));
  }
  void ToString(const SQObjectPtr& o, SQObjectPtr& res);
  SQString* PrintObjVal(const SQObject& o);
  void TypeOf(const SQObjectPtr& obj1, SQObjectPtr& dest);
  bool ToStringCat(const SQObjectPtr& str, const SQObjectPtr& obj, SQObjectPtr& dest);
  bool CanJoin(int64_t len);

  // Spends one unit of the operations budget; false, with the error raised, once it is spent.
  bool SpendOp() { return SpendOps(1); }
  // Spends n units; a native about to build a long string or array checks its size first (one
  // unit per 64 elements), so a spent budget refuses it before any memory is taken.
  bool SpendOps(int64_t n) {
    if ((_ss(this)->_opsleft -= n) > 0) return true;
    _ss(this)->_opsleft = 0;
    Raise_Error(u"the operations budget is spent");
    return false;
  }
  bool OpsSpent() const { return _ss(this)->_opsleft <= 0; }

  void Raise_Error(const SQChar* fmt, ...);
  void Raise_Error(const SQObjectPtr& desc);
  void Raise_IdxError(const SQObject& o);
  void Raise_CompareError(const SQObject& o1, const SQObject& o2);
  void Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);

  bool ARITH_OP(SQUnsignedInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
  bool ArithMetaMethod(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& dest);
  bool BW_OP(SQUnsignedInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
  bool NEG_OP(SQObjectPtr& trg, const SQObjectPtr& o1);
  bool CMP_OP(CmpOp op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res);
  bool CLOSURE_OP(SQObjectPtr& target, SQFunctionProto* func);
  bool GETVARGV_OP(SQObjectPtr& target, const SQObjectPtr& idx, SQCallInfo* ci);
  bool DerefInc(SQInteger op, SQObjectPtr& target, const SQObjectPtr& self, const SQObjectPtr& key,
                const SQObjectPtr& incr, bool postfix);
  bool FOREACH_OP(SQObjectPtr& o1, SQInteger o2idx, SQInteger exitpos, int& jump);
  bool DELEGATE_OP(SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2);
  bool CLASS_OP(SQObjectPtr& target, SQInteger base, SQInteger attributes);

  SQInteger Suspend();
  void PopVarArgs(SQInteger size);

  // The stack. Slots are addressed by index: any call can grow (move) it.
  // The checks stay inline; growing, which is rare, does not.
  void GrowStack(SQInteger needed) {
    if (needed > (SQInteger)_stack.size()) [[unlikely]] GrowStackTo(needed);
  }
  void GrowStackTo(SQInteger needed);
  void Push(const SQObject& o) {
    if (_top + 1 >= (SQInteger)_stack.size()) [[unlikely]] {
      PushGrowing(o);
      return;
    }
    _stack[_top++] = o;
  }
  void PushGrowing(const SQObject& o);
  void Pop() { _stack[--_top].Null(); }
  void Pop(SQInteger n) {
    for (SQInteger i = 0; i < n; i++) _stack[--_top].Null();
  }
  void Remove(SQInteger n);
  SQObjectPtr& Top() { return _stack[_top - 1]; }
  SQObjectPtr& PopGet() { return _stack[--_top]; }
  SQObjectPtr& GetUp(SQInteger n) { return _stack[_top + n]; }
  SQObjectPtr& GetAt(SQInteger n) { return _stack[n]; }
  SQInteger StackIndex(SQInteger idx) const { return idx >= 0 ? _stackbase + idx - 1 : _top + idx; }
  SQObjectPtr& StackAt(SQInteger idx) { return _stack[StackIndex(idx)]; }

  // Frames live in a vector that only grows; _callsstacksize counts the ones in use, so pushing
  // a frame is an assignment, not a construction.
  void PushCallInfo(const SQCallInfo& c) {
    if (_callsstacksize == (SQInteger)_callsstack.size()) _callsstack.resize(_callsstack.size() * 2 + 16);
    ci = &_callsstack[_callsstacksize++];
    *ci = c;
  }
  // Pushes a frame to be filled in place (every field: the slot holds an old frame's values).
  SQCallInfo* PushFrame() {
    if (_callsstacksize == (SQInteger)_callsstack.size()) _callsstack.resize(_callsstack.size() * 2 + 16);
    ci = &_callsstack[_callsstacksize++];
    return ci;
  }
  void PopCallInfo() {
    _callsstack[--_callsstacksize]._closure.Null();
    ci = _callsstacksize ? &_callsstack[_callsstacksize - 1] : nullptr;
  }
  SQInteger CallsStackSize() const { return _callsstacksize; }

  SQObjectPtrVec _stack;
  SQObjectPtrVec _vargsstack;
  SQInteger _top = 0;
  SQInteger _stackbase = 0;
  SQObjectPtr _roottable;
  SQObjectPtr _lasterror;
  SQObjectPtr _errorhandler;
  SQObjectPtr _debughook;
  SQObjectPtr temp_reg;
  std::vector<SQCallInfo> _callsstack;
  SQInteger _callsstacksize = 0;
  SQCallInfo* ci = nullptr;
  std::vector<SQExceptionTrap> _etraps;
  SQUserPointer _foreignptr = nullptr;
  SQInteger _nnativecalls = 0;
  bool _suspended = false;
  bool _suspended_root = false;
  SQInteger _suspended_target = -1;
  SQInteger _suspended_traps = 0;
  SQInt32 _suspend_vargs_size = 0;
  SQInt32 _suspend_vargs_base = 0;
};

struct AutoDec {
  explicit AutoDec(SQInteger* n) : _n(n) {}
  ~AutoDec() { --(*_n); }
  SQInteger* _n;
};

// Text formatting that does not depend on the C locale.
void sq_formatinteger(SQChar* buf, SQInteger n);           // "%d"
void sq_formatfloat_g(SQChar* buf, double f, int precision);  // "%g" / "%.14g", glibc style
std::u16string sq_vformat(const SQChar* fmt, va_list args);    // %s %d %c %g %.Ng %x %p %%
std::u16string sq_format(const SQChar* fmt, ...);
