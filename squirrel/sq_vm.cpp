// The interpreter: frames, calls and returns, exceptions with traps, suspension, and the
// instruction loop.
#include "squirrel/sq_vm.h"

#include <new>
#include <stdexcept>

#include "squirrel/sq_array.h"
#include "squirrel/sq_class.h"
#include "squirrel/sq_table.h"

// A script that recurses without end stops here instead of exhausting memory.
static constexpr SQInteger kMaxCallDepth = 1 << 18;

SQVM::SQVM(SQSharedState* ss) {
  _sharedstate = ss;
  ss->Register(this);
}

SQVM::~SQVM() {
  Finalize();
  _sharedstate->Unregister(this);
}

void SQVM::Release() { delete this; }

void SQVM::Finalize() {
  _roottable.Null();
  _lasterror.Null();
  _errorhandler.Null();
  _debughook.Null();
  temp_reg.Null();
  _callsstack.clear();
  _callsstacksize = 0;
  ci = nullptr;
  _etraps.clear();
  for (auto& o : _stack) o.Null();
  _vargsstack.clear();
}

void SQVM::EnumChildren(std::vector<SQCollectable*>& out) {
  sq_pushcollectable(_lasterror, out);
  sq_pushcollectable(_errorhandler, out);
  sq_pushcollectable(_debughook, out);
  sq_pushcollectable(_roottable, out);
  sq_pushcollectable(temp_reg, out);
  for (auto& o : _stack) sq_pushcollectable(o, out);
  for (auto& o : _vargsstack) sq_pushcollectable(o, out);
  for (SQInteger i = 0; i < _callsstacksize; i++) sq_pushcollectable(_callsstack[i]._closure, out);
}

bool SQVM::Init(SQVM* friendvm, SQInteger stacksize) {
  if (stacksize < 16) stacksize = 16;
  _stack.resize(stacksize);
  _callsstack.resize(16);
  _stackbase = 0;
  _top = 0;
  if (!friendvm) {
    _roottable = SQTable::Create(_ss(this), 0);
  } else {
    _roottable = friendvm->_roottable;
    _errorhandler = friendvm->_errorhandler;
    _debughook = friendvm->_debughook;
  }
  sq_base_register(this);
  return true;
}

void SQVM::GrowStackTo(SQInteger needed) {
  SQInteger n = (SQInteger)_stack.size();
  while (n < needed) n = n * 2 + 16;
  _stack.resize(n);
}

void SQVM::PushGrowing(const SQObject& o) {
  SQObjectPtr keep(o);  // o may live in the stack that is about to move
  GrowStack(_top + 2);
  _stack[_top++] = keep;
}

void SQVM::Remove(SQInteger n) {
  n = (n >= 0) ? n + _stackbase - 1 : _top + n;
  for (SQInteger i = n; i < _top; i++) _stack[i] = _stack[i + 1];
  _stack[_top].Null();
  _top--;
}

void SQVM::PopVarArgs(SQInteger n) {
  for (SQInteger i = 0; i < n; i++) _vargsstack.pop_back();
}

SQInteger SQVM::Suspend() {
  if (_suspended) return sq_throwerror(this, u"cannot suspend an already suspended vm");
  if (_nnativecalls != 2) return sq_throwerror(this, u"cannot suspend through native calls/metamethods");
  return SQ_SUSPEND_FLAG;
}

void SQVM::CallErrorHandler(const SQObjectPtr& error) {
  if (sqtype(_errorhandler) != OT_NULL) {
    SQObjectPtr out, e(error), h(_errorhandler);
    Push(_roottable);
    Push(e);
    Call(h, 2, _top - 2, out, SQFalse);
    Pop(2);
  }
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline) {
  static thread_local bool inhook = false;  // a hook that calls functions does not hook itself
  if (inhook || !ci || sqtype(ci->_closure) != OT_CLOSURE) return;
  inhook = true;
  SQObjectPtr tmp, hook(_debughook);
  SQInteger nparams = 5;
  SQFunctionProto* func = _closure(ci->_closure)->Proto();
  Push(_roottable);
  Push(SQObjectPtr(type));
  Push(func->_sourcename);
  Push(SQObjectPtr(forcedline ? forcedline : func->GetLine(ci->_ip)));
  Push(func->_name);
  Call(hook, nparams, _top - nparams, tmp, SQFalse);
  Pop(nparams);
  inhook = false;
}

bool SQVM::CreateClassInstance(SQClass* theclass, SQObjectPtr& inst, SQObjectPtr& constructor) {
  inst = theclass->CreateInstance();
  if (!theclass->Get(_ss(this)->_constructoridx, constructor)) constructor.Null();
  return true;
}

bool SQVM::StartCall(SQClosure* closure, SQInteger target, SQInteger args, SQInteger stackbase, bool tailcall) {
  SQFunctionProto* func = closure->Proto();
  const SQInteger paramssize = func->_nparameters();
  const SQInteger newtop = stackbase + func->_stacksize;
  SQInteger nargs = args;
  if (paramssize != nargs) {
    SQInteger ndef = func->_ndefaultparams();
    SQInteger diff;
    if (ndef && nargs < paramssize && (diff = paramssize - nargs) <= ndef) {
      for (SQInteger n = ndef - diff; n < ndef; n++) _stack[stackbase + (nargs++)] = closure->_defaultparams[n];
    } else if (func->_varparams) {
      if (nargs < paramssize) {
        Raise_Error(u"wrong number of parameters");
        return false;
      }
      for (SQInteger n = 0; n < nargs - paramssize; n++) {
        _vargsstack.push_back(_stack[stackbase + paramssize + n]);
        _stack[stackbase + paramssize + n].Null();
      }
    } else {
      Raise_Error(u"wrong number of parameters");
      return false;
    }
  }
  if (!tailcall && CallsStackSize() >= kMaxCallDepth) {
    Raise_Error(u"stack overflow");
    return false;
  }
  if (!SpendOp()) return false;
  if (sqtype(closure->_env) == OT_WEAKREF) _stack[stackbase] = _weakref(closure->_env)->_obj;

  if (!tailcall) {
    SQCallInfo* lc = PushFrame();
    lc->_generator = nullptr;
    lc->_etraps = 0;
    lc->_prevstkbase = (SQInt32)(stackbase - _stackbase);
    lc->_target = (SQInt32)target;
    lc->_prevtop = (SQInt32)(_top - _stackbase);
    lc->_ncalls = 1;
    lc->_root = false;
  } else {
    ci->_ncalls++;
  }
  ci->_vargs_size = (SQInt32)(nargs - paramssize);
  ci->_vargs_base = (SQInt32)(_vargsstack.size() - ci->_vargs_size);
  ci->_closure = closure;
  ci->_literals = func->_literals.data();
  ci->_ip = func->_instructions.data();
  GrowStack(newtop + func->_stacksize + MIN_STACK_OVERHEAD);
  _top = newtop;
  _stackbase = stackbase;
  if (sqtype(_debughook) != OT_NULL && _rawval(_debughook) != _rawval(ci->_closure)) CallDebugHook(u'c');
  return true;
}

bool SQVM::Return(SQInteger _arg0, SQInteger _arg1, SQObjectPtr& retval) {
  if (sqtype(_debughook) != OT_NULL && _rawval(_debughook) != _rawval(ci->_closure))
    for (SQInteger i = 0; i < ci->_ncalls; i++) CallDebugHook(u'r');
  bool broot = ci->_root;
  SQInteger last_top = _top;
  SQInteger target = ci->_target;
  SQInteger oldstackbase = _stackbase;
  SQObjectPtr val;
  if (_arg0 != MAX_FUNC_STACKSIZE) val = _stack[oldstackbase + _arg1];
  _stackbase -= ci->_prevstkbase;
  _top = _stackbase + ci->_prevtop;
  if (ci->_vargs_size) PopVarArgs(ci->_vargs_size);
  PopCallInfo();
  if (broot) {
    retval = val;
  } else if (target != -1) {
    _stack[_stackbase + target] = std::move(val);
  }
  // Only the callee's slots above the caller's top are cleared: what the callee left inside
  // the caller's frame stays alive until overwritten, as in the original.
  if (last_top >= (SQInteger)_stack.size()) last_top = (SQInteger)_stack.size() - 1;
  while (last_top >= _top) _stack[last_top--].Null();
  (void)oldstackbase;
  return broot;
}

bool SQVM::CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& retval,
                      bool& suspend) {
  SQInteger nparamscheck = nclosure->_nparamscheck;
  if (((nparamscheck > 0) && (nparamscheck != nargs)) || ((nparamscheck < 0) && (nargs < (-nparamscheck)))) {
    Raise_Error(u"wrong number of parameters");
    return false;
  }
  SQInteger tcs;
  if ((tcs = (SQInteger)nclosure->_typecheck.size())) {
    for (SQInteger i = 0; i < nargs && i < tcs; i++) {
      if ((nclosure->_typecheck[i] != -1) && !(sqtype(_stack[stackbase + i]) & nclosure->_typecheck[i])) {
        Raise_ParamTypeError(i, nclosure->_typecheck[i], sqtype(_stack[stackbase + i]));
        return false;
      }
    }
  }
  if (CallsStackSize() >= kMaxCallDepth) {
    Raise_Error(u"stack overflow");
    return false;
  }
  _nnativecalls++;  // the frame below holds the closure while it runs
  GrowStack(_top + MIN_STACK_OVERHEAD + (SQInteger)nclosure->_outervalues.size() + 1);
  SQInteger oldtop = _top;
  SQInteger oldstackbase = _stackbase;
  _top = stackbase + nargs;
  SQCallInfo* lci = PushFrame();
  lci->_ip = nullptr;
  lci->_literals = nullptr;
  lci->_closure = nclosure;
  lci->_generator = nullptr;
  lci->_etraps = 0;
  lci->_prevstkbase = (SQInt32)(stackbase - _stackbase);
  lci->_prevtop = (SQInt32)(oldtop - oldstackbase);
  lci->_target = -1;
  lci->_ncalls = 1;
  lci->_root = false;
  lci->_vargs_size = 0;
  lci->_vargs_base = 0;
  _stackbase = stackbase;
  SQInteger outers = (SQInteger)nclosure->_outervalues.size();
  for (SQInteger i = 0; i < outers; i++) Push(nclosure->_outervalues[i]);
  if (sqtype(nclosure->_env) == OT_WEAKREF) _stack[stackbase] = _weakref(nclosure->_env)->_obj;

  SQInteger ret;
  try {
    ret = (nclosure->_function)(this);
  } catch (const std::bad_alloc&) {  // a size from the program that memory cannot hold
    ret = sq_throwerror(this, u"not enough memory");
  } catch (const std::length_error&) {
    ret = sq_throwerror(this, u"not enough memory");
  }
  _nnativecalls--;
  suspend = false;
  if (ret == SQ_SUSPEND_FLAG) {
    suspend = true;
  } else if (ret < 0) {
    _stackbase = oldstackbase;
    _top = oldtop;
    PopCallInfo();
    Raise_Error(_lasterror);
    return false;
  }
  if (ret != 0 && _top > 0) {
    retval = std::move(_stack[_top - 1]);
    _stack[_top - 1].Null();
  } else {
    retval.Null();
  }
  _stackbase = oldstackbase;
  _top = oldtop;
  PopCallInfo();
  return true;
}

bool SQVM::Call(const SQObjectPtr& closure_in, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
                SQBool raiseerror) {
  SQObjectPtr closure(closure_in);
  switch (sqtype(closure)) {
    case OT_CLOSURE:
      return Execute(closure, nparams, stackbase, outres, raiseerror);
    case OT_NATIVECLOSURE: {
      bool suspend;
      return CallNative(_nativeclosure(closure), nparams, stackbase, outres, suspend);
    }
    case OT_CLASS: {
      SQObjectPtr constr;
      SQObjectPtr temp;
      CreateClassInstance(_class(closure), outres, constr);
      if (sqtype(constr) != OT_NULL) {
        _stack[stackbase] = outres;
        return Call(constr, nparams, stackbase, temp, raiseerror);
      }
      return true;
    }
    default:
      Raise_Error(u"attempt to call '%s'", GetTypeName(closure));
      return false;
  }
}

bool SQVM::FOREACH_OP(SQObjectPtr& o1ref, SQInteger a2, SQInteger exitpos, int& jump) {
  SQObjectPtr o1(o1ref);
  SQInteger nrefidx;
  SQObjectPtr k, v;
#define FE_STORE()                          \
  _stack[_stackbase + a2] = k;              \
  _stack[_stackbase + a2 + 1] = v;          \
  _stack[_stackbase + a2 + 2] = nrefidx;    \
  jump = 1;                                 \
  return true;
  switch (sqtype(o1)) {
    case OT_TABLE:
      if ((nrefidx = _table(o1)->Next(false, _stack[_stackbase + a2 + 2], k, v)) == -1) {
        jump = (int)exitpos;
        return true;
      }
      FE_STORE();
    case OT_ARRAY:
      if ((nrefidx = _array(o1)->Next(_stack[_stackbase + a2 + 2], k, v)) == -1) {
        jump = (int)exitpos;
        return true;
      }
      FE_STORE();
    case OT_STRING:
      if ((nrefidx = _string(o1)->Next(_stack[_stackbase + a2 + 2], k, v)) == -1) {
        jump = (int)exitpos;
        return true;
      }
      FE_STORE();
    case OT_CLASS:
      if ((nrefidx = _class(o1)->Next(_stack[_stackbase + a2 + 2], k, v)) == -1) {
        jump = (int)exitpos;
        return true;
      }
      FE_STORE();
    case OT_USERDATA:
    case OT_INSTANCE:
      if (_delegable(o1)->_delegate) {
        SQObjectPtr itr;
        Push(o1);
        Push(SQObjectPtr(_stack[_stackbase + a2 + 2]));
        if (CallMetaMethod(_delegable(o1), MT_NEXTI, 2, itr)) {
          _stack[_stackbase + a2 + 2] = itr;
          _stack[_stackbase + a2] = itr;
          if (sqtype(itr) == OT_NULL) {
            jump = (int)exitpos;
            return true;
          }
          if (!Get(o1, itr, v, false, false)) {
            Raise_Error(u"_nexti returned an invalid idx");
            return false;
          }
          _stack[_stackbase + a2 + 1] = v;
          jump = 1;
          return true;
        }
        Raise_Error(u"_nexti failed");
        return false;
      }
      break;
    case OT_GENERATOR:
      if (_generator(o1)->_state == SQGenerator::eDead) {
        jump = (int)exitpos;
        return true;
      }
      if (_generator(o1)->_state == SQGenerator::eSuspended) {
        SQInteger idx = 0;
        if (sqtype(_stack[_stackbase + a2 + 2]) == OT_INTEGER) idx = _integer(_stack[_stackbase + a2 + 2]) + 1;
        _stack[_stackbase + a2] = idx;
        _stack[_stackbase + a2 + 2] = idx;
        if (!_generator(o1)->Resume(this, a2 + 1)) return false;
        jump = 0;
        return true;
      }
      break;
    default:
      break;
  }
#undef FE_STORE
  Raise_Error(u"cannot iterate %s", GetTypeName(o1));
  return false;
}

#define _i_arg0 (_i_._arg0)
#define _i_arg1 (_i_._arg1)
#define _i_arg2 (_i_._arg2)
#define _i_arg3 (_i_._arg3)
#define _i_sarg3 ((SQInteger)(int8_t)_i_._arg3)
#define STK(a) _stack[_stackbase + (a)]
#define TARGET _stack[_stackbase + _i_arg0]
#define SQ_THROW() goto exception_trap
// Every loop runs through a backward jump, which spends from the operations budget.
#define SQ_JUMP(offset)                              \
  {                                                  \
    if ((offset) < 0 && !SpendOp()) SQ_THROW();      \
    ci->_ip += (offset);                             \
  }
#define _GUARD(exp) \
  {                 \
    if (!(exp)) {   \
      SQ_THROW();   \
    }               \
  }
#define COND_LITERAL (_i_arg3 != 0 ? ci->_literals[_i_arg1] : STK(_i_arg1))

bool SQVM::Execute(const SQObjectPtr& closure_in, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   SQBool raiseerror, ExecutionType et) {
  if ((_nnativecalls + 1) > MAX_NATIVE_CALLS) {
    Raise_Error(u"Native stack overflow");
    return false;
  }
  _nnativecalls++;
  AutoDec ad(&_nnativecalls);
  SQInteger traps = 0;
  SQObjectPtr closure(closure_in);
  SQObjectPtr tmp;
  SQInteger ct_target;
  SQInteger ct_stackbase;
  bool ct_tailcall;

  switch (et) {
    case ET_CALL: {
      SQInteger last_top = _top;
      if (!StartCall(_closure(closure), _top - nargs, nargs, stackbase, false)) {
        if (ci == nullptr) CallErrorHandler(_lasterror);
        return false;
      }
      if (_closure(closure)->Proto()->_bgenerator) {
        SQObjectPtr gen = SQGenerator::Create(_ss(this), _closure(closure));
        _generator(gen)->Yield(this);
        SQInteger oldstackbase = _stackbase;
        _stackbase -= ci->_prevstkbase;
        _top = _stackbase + ci->_prevtop;
        if (ci->_vargs_size) PopVarArgs(ci->_vargs_size);
        PopCallInfo();
        if (last_top >= (SQInteger)_stack.size()) last_top = (SQInteger)_stack.size() - 1;
        SQInteger clr = _top;
        (void)oldstackbase;
        while (last_top >= clr) _stack[last_top--].Null();
        outres = gen;
        return true;
      }
      ci->_root = true;
    } break;
    case ET_RESUME_GENERATOR:
      if (!_generator(closure)->Resume(this, -1)) return false;
      ci->_root = true;
      traps += ci->_etraps;
      break;
    case ET_RESUME_VM:
    case ET_RESUME_THROW_VM:
      traps = _suspended_traps;
      ci->_root = _suspended_root;
      ci->_vargs_size = _suspend_vargs_size;
      ci->_vargs_base = _suspend_vargs_base;
      _suspended = false;
      if (et == ET_RESUME_THROW_VM) {
        SQ_THROW();
      }
      break;
  }

exception_restore:
  for (;;) {
    const SQInstruction _i_ = *ci->_ip++;
    switch (_i_.op) {
      case _OP_LINE:
        if (sqtype(_debughook) != OT_NULL && _rawval(_debughook) != _rawval(ci->_closure))
          CallDebugHook(u'l', _i_arg1);
        continue;
      case _OP_LOAD:
        TARGET = ci->_literals[_i_arg1];
        continue;
      case _OP_LOADINT:
        TARGET = (SQInteger)_i_arg1;
        continue;
      case _OP_LOADFLOAT: {
        SQFloat f;
        memcpy(&f, &_i_._arg1, sizeof(f));
        TARGET = f;
        continue;
      }
      case _OP_DLOAD:
        TARGET = ci->_literals[_i_arg1];
        STK(_i_arg2) = ci->_literals[_i_arg3];
        continue;
      case _OP_TAILCALL:
        tmp = STK(_i_arg1);
        if (sqtype(tmp) == OT_CLOSURE && !ci->_generator && ci->_etraps == 0) {
          ct_tailcall = true;
          if (ci->_vargs_size) {
            PopVarArgs(ci->_vargs_size);
            ci->_vargs_size = 0;
          }
          for (SQInteger i = 0; i < _i_arg3; i++) STK(i) = STK(_i_arg2 + i);
          ct_target = ci->_target;
          ct_stackbase = _stackbase;
          goto common_call;
        }
        [[fallthrough]];
      case _OP_CALL: {
        ct_tailcall = false;
        ct_target = _i_arg0;
        tmp = STK(_i_arg1);
        ct_stackbase = _stackbase + _i_arg2;
      common_call:
        // tmp holds the callee until the call has started; a started call's frame holds it.
        SQObjectPtr& clo = tmp;
        SQInteger last_top = _top;
        switch (sqtype(clo)) {
          case OT_CLOSURE: {
            _GUARD(StartCall(_closure(clo), ct_target, _i_arg3, ct_stackbase, ct_tailcall));
            if (_closure(clo)->Proto()->_bgenerator) {
              SQObjectPtr gen = SQGenerator::Create(_ss(this), _closure(clo));
              _GUARD(_generator(gen)->Yield(this));
              bool wasroot = ci->_root;
              SQInteger target = ci->_target;
              SQInteger oldstackbase = _stackbase;
              _stackbase -= ci->_prevstkbase;
              _top = _stackbase + ci->_prevtop;
              if (ci->_vargs_size) PopVarArgs(ci->_vargs_size);
              PopCallInfo();
              if (last_top >= (SQInteger)_stack.size()) last_top = (SQInteger)_stack.size() - 1;
              SQInteger clr = _top;
        (void)oldstackbase;
              while (last_top >= clr) _stack[last_top--].Null();
              if (wasroot) {
                outres = gen;
                return true;
              }
              if (target != -1) STK(target) = gen;
            }
            continue;
          }
          case OT_NATIVECLOSURE: {
            bool suspend;
            SQObjectPtr ret;
            _GUARD(CallNative(_nativeclosure(clo), _i_arg3, ct_stackbase, ret, suspend));
            if (suspend) {
              _suspended = true;
              _suspended_target = ct_target;
              _suspended_root = ci->_root;
              _suspended_traps = traps;
              _suspend_vargs_size = ci->_vargs_size;
              _suspend_vargs_base = ci->_vargs_base;
              outres = ret;
              return true;
            }
            if (ct_target != -1) STK(ct_target) = std::move(ret);
            continue;
          }
          case OT_CLASS: {
            SQObjectPtr inst, constr;
            _GUARD(CreateClassInstance(_class(clo), inst, constr));
            STK(ct_target) = inst;
            switch (sqtype(constr)) {
              case OT_CLOSURE:
                _stack[ct_stackbase] = inst;
                _GUARD(StartCall(_closure(constr), -1, _i_arg3, ct_stackbase, false));
                break;
              case OT_NATIVECLOSURE: {
                bool suspend;
                SQObjectPtr ret;
                _stack[ct_stackbase] = inst;
                _GUARD(CallNative(_nativeclosure(constr), _i_arg3, ct_stackbase, ret, suspend));
                break;
              }
              default:
                break;
            }
            continue;
          }
          case OT_TABLE:
          case OT_USERDATA:
          case OT_INSTANCE: {
            Push(clo);
            for (SQInteger i = 0; i < _i_arg3; i++) Push(SQObjectPtr(_stack[ct_stackbase + i]));
            SQObjectPtr ret;
            if (_delegable(clo)->_delegate && CallMetaMethod(_delegable(clo), MT_CALL, _i_arg3 + 1, ret)) {
              STK(ct_target) = ret;
              continue;
            }
            Raise_Error(u"attempt to call '%s'", GetTypeName(clo));
            SQ_THROW();
          }
          default:
            Raise_Error(u"attempt to call '%s'", GetTypeName(clo));
            SQ_THROW();
        }
      }
        continue;
      case _OP_PREPCALL:
      case _OP_PREPCALLK: {
        const SQObjectPtr& k = _i_.op == _OP_PREPCALLK ? ci->_literals[_i_arg1] : STK(_i_arg1);
        if (FastGet(STK(_i_arg2), k, tmp)) {
          STK(_i_arg3) = STK(_i_arg2);
          TARGET = tmp;
          continue;
        }
        SQObjectPtr key = k;
        SQObjectPtr o = STK(_i_arg2);
        if (!Get(o, key, tmp, false, true)) {
          if (sqtype(o) == OT_CLASS) {
            if (_table(_ss(this)->_class_default_delegate)->Get(key, tmp)) {
              STK(_i_arg3) = o;
              TARGET = tmp;
              continue;
            }
          }
          Raise_IdxError(key);
          SQ_THROW();
        }
        STK(_i_arg3) = sqtype(o) == OT_CLASS ? STK(0) : o;
        TARGET = tmp;
        continue;
      }
      case _OP_GETK: {
        if (FastGet(STK(_i_arg2), ci->_literals[_i_arg1], tmp)) {
          TARGET = tmp;
          continue;
        }
        SQObjectPtr o = STK(_i_arg2);
        if (!Get(o, ci->_literals[_i_arg1], tmp, false, true)) {
          Raise_IdxError(ci->_literals[_i_arg1]);
          SQ_THROW();
        }
        TARGET = tmp;
        continue;
      }
      case _OP_MOVE:
        TARGET = STK(_i_arg1);
        continue;
      case _OP_NEWSLOT:
        if (sqtype(STK(_i_arg1)) == OT_TABLE && !_table(STK(_i_arg1))->_delegate && sqtype(STK(_i_arg2)) != OT_NULL) {
          _table(STK(_i_arg1))->NewSlot(STK(_i_arg2), STK(_i_arg3));
          if (_i_arg0 != _i_arg3) TARGET = STK(_i_arg3);
          continue;
        }
        _GUARD(NewSlot(SQObjectPtr(STK(_i_arg1)), SQObjectPtr(STK(_i_arg2)), SQObjectPtr(STK(_i_arg3)), false));
        if (_i_arg0 != _i_arg3) TARGET = STK(_i_arg3);
        continue;
      case _OP_DELETE:
        _GUARD(DeleteSlot(SQObjectPtr(STK(_i_arg1)), SQObjectPtr(STK(_i_arg2)), tmp));
        TARGET = tmp;
        continue;
      case _OP_SET:
        if (sqtype(STK(_i_arg1)) == OT_TABLE && _table(STK(_i_arg1))->Set(STK(_i_arg2), STK(_i_arg3))) {
          if (_i_arg0 != _i_arg3) TARGET = STK(_i_arg3);
          continue;
        }
        if (sqtype(STK(_i_arg1)) == OT_INSTANCE && _instance(STK(_i_arg1))->Set(STK(_i_arg2), STK(_i_arg3))) {
          if (_i_arg0 != _i_arg3) TARGET = STK(_i_arg3);
          continue;
        }
        if (sqtype(STK(_i_arg1)) == OT_ARRAY && sqtype(STK(_i_arg2)) == OT_INTEGER &&
            _array(STK(_i_arg1))->Set(_integer(STK(_i_arg2)), STK(_i_arg3))) {
          if (_i_arg0 != _i_arg3) TARGET = STK(_i_arg3);
          continue;
        }
        if (!Set(SQObjectPtr(STK(_i_arg1)), SQObjectPtr(STK(_i_arg2)), SQObjectPtr(STK(_i_arg3)), true)) {
          Raise_IdxError(STK(_i_arg2));
          SQ_THROW();
        }
        if (_i_arg0 != _i_arg3) TARGET = STK(_i_arg3);
        continue;
      case _OP_GET: {
        if (sqtype(STK(_i_arg1)) == OT_TABLE && _table(STK(_i_arg1))->Get(STK(_i_arg2), tmp)) {
          TARGET = tmp;
          continue;
        }
        if (sqtype(STK(_i_arg1)) == OT_ARRAY && sqtype(STK(_i_arg2)) == OT_INTEGER) {
          if (!_array(STK(_i_arg1))->Get(_integer(STK(_i_arg2)), tmp)) {
            Raise_IdxError(STK(_i_arg2));
            SQ_THROW();
          }
          TARGET = tmp;
          continue;
        }
        SQObjectPtr o = STK(_i_arg1), key = STK(_i_arg2);
        if (!Get(o, key, tmp, false, true)) {
          Raise_IdxError(key);
          SQ_THROW();
        }
        TARGET = tmp;
        continue;
      }
      case _OP_EQ: {
        bool res;
        IsEqual(STK(_i_arg2), COND_LITERAL, res);
        TARGET = res;
        continue;
      }
      case _OP_NE: {
        bool res;
        IsEqual(STK(_i_arg2), COND_LITERAL, res);
        TARGET = !res;
        continue;
      }
      case _OP_ARITH: {
        const SQObjectPtr& a = STK(_i_arg2);
        const SQObjectPtr& b = STK(_i_arg1);
        if ((sqtype(a) | sqtype(b)) == OT_INTEGER) {
          uint32_t u1 = (uint32_t)_integer(a), u2 = (uint32_t)_integer(b);
          switch (_i_arg3) {
            case '+': TARGET = (SQInteger)(u1 + u2); continue;
            case '-': TARGET = (SQInteger)(u1 - u2); continue;
            case '*': TARGET = (SQInteger)(u1 * u2); continue;
            default: break;
          }
        } else if (sq_isnumeric(a) && sq_isnumeric(b)) {
          SQFloat f1 = tofloat(a), f2 = tofloat(b);
          switch (_i_arg3) {
            case '+': TARGET = f1 + f2; continue;
            case '-': TARGET = f1 - f2; continue;
            case '*': TARGET = f1 * f2; continue;
            case '/': TARGET = f1 / f2; continue;
            default: break;
          }
        }
        SQObjectPtr x(a), y(b);
        _GUARD(ARITH_OP(_i_arg3, tmp, x, y));
        TARGET = tmp;
        continue;
      }
      case _OP_BITW:
        if ((sqtype(STK(_i_arg2)) | sqtype(STK(_i_arg1))) == OT_INTEGER) {
          SQInteger i1 = _integer(STK(_i_arg2)), i2 = _integer(STK(_i_arg1));
          switch (_i_arg3) {
            case 0: TARGET = (SQInteger)(i1 & i2); continue;
            case 2: TARGET = (SQInteger)(i1 | i2); continue;
            case 3: TARGET = (SQInteger)(i1 ^ i2); continue;
            default: break;
          }
        }
        _GUARD(BW_OP(_i_arg3, tmp, STK(_i_arg2), STK(_i_arg1)));
        TARGET = tmp;
        continue;
      case _OP_RETURN:
        if (ci->_etraps) {
          for (SQInteger i = 0; i < ci->_etraps; i++) _etraps.pop_back();
          traps -= ci->_etraps;
          ci->_etraps = 0;
        }
        if (ci->_generator) ci->_generator->Kill();
        if (Return(_i_arg0, _i_arg1, tmp)) {
          outres = tmp;
          return true;
        }
        continue;
      case _OP_LOADNULLS:
        for (SQInt32 n = 0; n < _i_arg1; n++) STK(_i_arg0 + n).Null();
        continue;
      case _OP_LOADROOTTABLE:
        TARGET = _roottable;
        continue;
      case _OP_LOADBOOL:
        TARGET = _i_arg1 ? true : false;
        continue;
      case _OP_DMOVE:
        STK(_i_arg0) = STK(_i_arg1);
        STK(_i_arg2) = STK(_i_arg3);
        continue;
      case _OP_JMP:
        SQ_JUMP(_i_arg1);
        continue;
      case _OP_JNZ:
        if (!IsFalse(STK(_i_arg0))) SQ_JUMP(_i_arg1);
        continue;
      case _OP_JZ:
        if (IsFalse(STK(_i_arg0))) SQ_JUMP(_i_arg1);
        continue;
      case _OP_LOADFREEVAR:
        TARGET = _closure(ci->_closure)->_outervalues[_i_arg1];
        continue;
      case _OP_VARGC:
        TARGET = (SQInteger)ci->_vargs_size;
        continue;
      case _OP_GETVARGV:
        _GUARD(GETVARGV_OP(tmp, STK(_i_arg1), ci));
        TARGET = tmp;
        continue;
      case _OP_NEWTABLE:
        TARGET = SQTable::Create(_ss(this), _i_arg1);
        continue;
      case _OP_NEWARRAY: {
        SQArray* a = SQArray::Create(_ss(this), 0);
        TARGET = a;
        _ss(this)->SpendBulk(std::min<SQInteger>(_i_arg1, 1 << 16));
        a->Reserve(std::min<SQInteger>(_i_arg1, 1 << 16));
        continue;
      }
      case _OP_APPENDARRAY:
        if (sqtype(STK(_i_arg0)) != OT_ARRAY) {
          Raise_Error(u"appending to a %s", GetTypeName(STK(_i_arg0)));
          SQ_THROW();
        }
        _array(STK(_i_arg0))->Append(COND_LITERAL);
        continue;
      case _OP_GETPARENT:
        switch (sqtype(STK(_i_arg1))) {
          case OT_TABLE:
            if (_table(STK(_i_arg1))->_delegate)
              TARGET = _table(STK(_i_arg1))->_delegate;
            else
              TARGET.Null();
            continue;
          case OT_CLASS:
            if (_class(STK(_i_arg1))->_base)
              TARGET = _class(STK(_i_arg1))->_base;
            else
              TARGET.Null();
            continue;
          default:
            break;
        }
        Raise_Error(u"the %s type doesn't have a parent slot", GetTypeName(STK(_i_arg1)));
        SQ_THROW();
      case _OP_COMPARITH:
        _GUARD(DerefInc(_i_arg3, tmp, STK(((SQUnsignedInteger)_i_arg1 & 0xFFFF0000) >> 16), STK(_i_arg2),
                        STK(_i_arg1 & 0x0000FFFF), false));
        TARGET = tmp;
        continue;
      case _OP_COMPARITHL: {
        if ((sqtype(STK(_i_arg1)) | sqtype(STK(_i_arg2))) == OT_INTEGER) {
          uint32_t u1 = (uint32_t)_integer(STK(_i_arg1)), u2 = (uint32_t)_integer(STK(_i_arg2));
          SQInteger r;
          bool done = true;
          switch (_i_arg3) {
            case '+': r = (SQInteger)(u1 + u2); break;
            case '-': r = (SQInteger)(u1 - u2); break;
            case '*': r = (SQInteger)(u1 * u2); break;
            default: done = false; r = 0; break;
          }
          if (done) {
            STK(_i_arg1) = r;
            TARGET = r;
            continue;
          }
        } else if (sqtype(STK(_i_arg1)) == OT_FLOAT && sqtype(STK(_i_arg2)) == OT_FLOAT && _i_arg3 == '+') {
          STK(_i_arg1) = _float(STK(_i_arg1)) + _float(STK(_i_arg2));
          TARGET = _float(STK(_i_arg1));
          continue;
        }
        SQObjectPtr a(STK(_i_arg1)), b(STK(_i_arg2));
        _GUARD(ARITH_OP(_i_arg3, tmp, a, b));
        STK(_i_arg1) = tmp;
        TARGET = tmp;
        continue;
      }
      case _OP_INC: {
        SQObjectPtr o(_i_sarg3);
        _GUARD(DerefInc('+', tmp, STK(_i_arg1), STK(_i_arg2), o, false));
        TARGET = tmp;
        continue;
      }
      case _OP_INCL: {
        SQObjectPtr& a = STK(_i_arg1);
        if (sqtype(a) == OT_INTEGER) {
          a = (SQInteger)((uint32_t)_integer(a) + (uint32_t)_i_sarg3);
          TARGET = a;
          continue;
        }
        SQObjectPtr o(_i_sarg3), x(a);
        _GUARD(ARITH_OP('+', tmp, x, o));
        STK(_i_arg1) = tmp;
        TARGET = tmp;
        continue;
      }
      case _OP_PINC: {
        SQObjectPtr o(_i_sarg3);
        _GUARD(DerefInc('+', tmp, STK(_i_arg1), STK(_i_arg2), o, true));
        TARGET = tmp;
        continue;
      }
      case _OP_PINCL: {
        SQObjectPtr& a = STK(_i_arg1);
        if (sqtype(a) == OT_INTEGER) {
          SQInteger old = _integer(a);
          a = (SQInteger)((uint32_t)old + (uint32_t)_i_sarg3);
          TARGET = old;
          continue;
        }
        SQObjectPtr o(_i_sarg3), x(a), trg;
        _GUARD(ARITH_OP('+', trg, x, o));
        TARGET = x;
        STK(_i_arg1) = trg;
        continue;
      }
      case _OP_CMP: {
        const SQObjectPtr& a = STK(_i_arg2);
        const SQObjectPtr& b = STK(_i_arg1);
        if ((sqtype(a) | sqtype(b)) == OT_INTEGER) {
          SQInteger x = _integer(a), y = _integer(b);
          bool r;
          switch (_i_arg3) {
            case CMP_G: r = x > y; break;
            case CMP_GE: r = x >= y; break;
            case CMP_L: r = x < y; break;
            default: r = x <= y; break;
          }
          TARGET = r;
          continue;
        }
        SQObjectPtr x(a), y(b);
        _GUARD(CMP_OP((CmpOp)_i_arg3, x, y, tmp));
        TARGET = tmp;
        continue;
      }
      case _OP_EXISTS: {
        SQObjectPtr o(STK(_i_arg1)), k(STK(_i_arg2));
        TARGET = Get(o, k, tmp, true, false) ? true : false;
        continue;
      }
      case _OP_INSTANCEOF:
        if (sqtype(STK(_i_arg1)) != OT_CLASS || sqtype(STK(_i_arg2)) != OT_INSTANCE) {
          Raise_Error(u"cannot apply instanceof between a %s and a %s", GetTypeName(STK(_i_arg1)),
                      GetTypeName(STK(_i_arg2)));
          SQ_THROW();
        }
        TARGET = _instance(STK(_i_arg2))->InstanceOf(_class(STK(_i_arg1))) ? true : false;
        continue;
      case _OP_AND:
        if (IsFalse(STK(_i_arg2))) {
          TARGET = STK(_i_arg2);
          SQ_JUMP(_i_arg1);
        }
        continue;
      case _OP_OR:
        if (!IsFalse(STK(_i_arg2))) {
          TARGET = STK(_i_arg2);
          SQ_JUMP(_i_arg1);
        }
        continue;
      case _OP_NEG: {
        SQObjectPtr a(STK(_i_arg1));
        _GUARD(NEG_OP(tmp, a));
        TARGET = tmp;
        continue;
      }
      case _OP_NOT:
        TARGET = IsFalse(STK(_i_arg1)) ? true : false;
        continue;
      case _OP_BWNOT:
        if (sqtype(STK(_i_arg1)) == OT_INTEGER) {
          SQInteger t = _integer(STK(_i_arg1));
          TARGET = (SQInteger)(~t);
          continue;
        }
        Raise_Error(u"attempt to perform a bitwise op on a %s", GetTypeName(STK(_i_arg1)));
        SQ_THROW();
      case _OP_CLOSURE: {
        SQClosure* c = _closure(ci->_closure);
        SQFunctionProto* fp = c->Proto();
        _GUARD(CLOSURE_OP(tmp, _funcproto(fp->_functions[_i_arg1])));
        TARGET = tmp;
        continue;
      }
      case _OP_YIELD: {
        if (ci->_generator) {
          SQObjectPtr val;
          if (_i_arg0 != MAX_FUNC_STACKSIZE) val = STK(_i_arg1);
          _GUARD(ci->_generator->Yield(this));
          traps -= ci->_etraps;
          if (_i_arg0 != MAX_FUNC_STACKSIZE) STK(_i_arg1) = val;
        } else {
          Raise_Error(u"trying to yield a '%s',only genenerator can be yielded", GetTypeName(ci->_closure));
          SQ_THROW();
        }
        if (Return(_i_arg0, _i_arg1, tmp)) {
          outres = tmp;
          return true;
        }
        continue;
      }
      case _OP_RESUME: {
        if (sqtype(STK(_i_arg1)) != OT_GENERATOR) {
          Raise_Error(u"trying to resume a '%s',only genenerator can be resumed", GetTypeName(STK(_i_arg1)));
          SQ_THROW();
        }
        SQObjectPtr g(STK(_i_arg1));
        _GUARD(_generator(g)->Resume(this, _i_arg0));
        traps += ci->_etraps;
        continue;
      }
      case _OP_FOREACH: {
        // Tables and arrays step in place; the rest goes through FOREACH_OP.
        SQObjectPtr& cont = STK(_i_arg0);
        SQObjectPtr& iter = STK(_i_arg2 + 2);
        SQInteger idx = sqtype(iter) == OT_INTEGER ? _integer(iter) : (sqtype(iter) == OT_NULL ? 0 : -1);
        if (sqtype(cont) == OT_ARRAY && idx >= 0) {
          SQArray* a = _array(cont);
          if (idx >= a->Size()) {
            SQ_JUMP(_i_arg1);
            continue;
          }
          STK(_i_arg2) = idx;
          STK(_i_arg2 + 1) = _realval(a->_values[idx]);
          STK(_i_arg2 + 2) = idx + 1;
          ci->_ip += 1;
          continue;
        }
        if (sqtype(cont) == OT_TABLE && idx >= 0) {
          SQTable* t = _table(cont);
          while (idx < t->_numofnodes && t->_nodes[idx].keytype == OT_NULL) idx++;
          if (idx >= t->_numofnodes) {
            SQ_JUMP(_i_arg1);
            continue;
          }
          STK(_i_arg2) = t->_nodes[idx].Key();
          STK(_i_arg2 + 1) = _realval(t->_nodes[idx].val);
          STK(_i_arg2 + 2) = idx + 1;
          ci->_ip += 1;
          continue;
        }
        int tojump;
        SQInteger depth = CallsStackSize();
        _GUARD(FOREACH_OP(STK(_i_arg0), _i_arg2, _i_arg1, tojump));
        // A resumed generator brings its traps back into this loop.
        if (CallsStackSize() > depth) traps += ci->_etraps;
        SQ_JUMP(tojump);
        continue;
      }
      case _OP_POSTFOREACH:
        if (sqtype(STK(_i_arg0)) == OT_GENERATOR && _generator(STK(_i_arg0))->_state == SQGenerator::eDead)
          SQ_JUMP(_i_arg1 - 1);
        continue;
      case _OP_DELEGATE:
        _GUARD(DELEGATE_OP(tmp, STK(_i_arg1), STK(_i_arg2)));
        TARGET = tmp;
        continue;
      case _OP_CLONE: {
        SQObjectPtr a(STK(_i_arg1));
        if (!Clone(a, tmp)) {
          Raise_Error(u"cloning a %s", GetTypeName(a));
          SQ_THROW();
        }
        TARGET = tmp;
        continue;
      }
      case _OP_TYPEOF: {
        SQObjectPtr a(STK(_i_arg1));
        TypeOf(a, tmp);
        TARGET = tmp;
        continue;
      }
      case _OP_PUSHTRAP: {
        _etraps.push_back(SQExceptionTrap{_stackbase, _top, ci->_ip + _i_arg1, _i_arg0});
        traps++;
        ci->_etraps++;
        continue;
      }
      case _OP_POPTRAP:
        for (SQInteger i = 0; i < _i_arg0 && ci->_etraps > 0; i++) {
          _etraps.pop_back();
          traps--;
          ci->_etraps--;
        }
        continue;
      case _OP_THROW:
        Raise_Error(TARGET);
        SQ_THROW();
      case _OP_CLASS:
        _GUARD(CLASS_OP(tmp, _i_arg1, _i_arg2));
        TARGET = tmp;
        continue;
      case _OP_NEWSLOTA: {
        bool bstatic = (_i_arg0 & 0x02) ? true : false;
        SQObjectPtr self(STK(_i_arg1)), key(STK(_i_arg2)), val(STK(_i_arg3));
        SQObjectPtr attrs;
        if (_i_arg0 & 0x01) attrs = STK(_i_arg2 - 1);
        if (sqtype(self) == OT_CLASS) {
          if (sqtype(_class(self)->_metamethods[MT_NEWMEMBER]) != OT_NULL) {
            SQObjectPtr mm(_class(self)->_metamethods[MT_NEWMEMBER]);
            Push(self);
            Push(key);
            Push(val);
            Push(attrs);
            Push(SQObjectPtr(bstatic));
            int nparams = 5;
            if (Call(mm, nparams, _top - nparams, tmp, SQFalse)) {
              Pop(nparams);
              continue;
            }
            Pop(nparams);
            SQ_THROW();
          }
        }
        _GUARD(NewSlot(self, key, val, bstatic));
        if ((_i_arg0 & 0x01) && sqtype(self) == OT_CLASS) _class(self)->SetAttributes(key, attrs);
        continue;
      }
      default:
        Raise_Error(u"invalid opcode %d", (int)_i_.op);
        SQ_THROW();
    }
  }

exception_trap : {
  SQObjectPtr currerror = _lasterror;
  SQInteger n = 0;
  SQInteger last_top = _top;
  if (ci) {
    if (_ss(this)->_notifyallexceptions) CallErrorHandler(currerror);
    // Catching spends from the budget too; once it is spent, no trap catches.
    if (traps && !SpendOp()) currerror = _lasterror;
    if (traps && !OpsSpent()) {
      do {
        if (ci->_etraps > 0) {
          SQExceptionTrap et2 = _etraps.back();
          ci->_ip = et2._ip;
          _top = et2._stacksize;
          _stackbase = et2._stackbase;
          _stack[_stackbase + et2._extarget] = currerror;
          _etraps.pop_back();
          traps--;
          ci->_etraps--;
          if (last_top >= (SQInteger)_stack.size()) last_top = (SQInteger)_stack.size() - 1;
          while (last_top >= _top) _stack[last_top--].Null();
          goto exception_restore;
        }
        if (sqtype(ci->_closure) != OT_CLOSURE && n) break;
        if (ci->_generator) ci->_generator->Kill();
        if (ci->_vargs_size) PopVarArgs(ci->_vargs_size);
        PopCallInfo();
        n++;
      } while (CallsStackSize());
    } else {
      if (raiseerror && !_ss(this)->_notifyallexceptions) CallErrorHandler(currerror);
    }
    if (ci) do {
        bool exitafterthisone = ci->_root;
        if (ci->_generator) ci->_generator->Kill();
        for (SQInteger i = 0; i < ci->_etraps; i++) _etraps.pop_back();
        _stackbase -= ci->_prevstkbase;
        _top = _stackbase + ci->_prevtop;
        if (ci->_vargs_size) PopVarArgs(ci->_vargs_size);
        PopCallInfo();
        if ((ci && sqtype(ci->_closure) != OT_CLOSURE) || exitafterthisone) break;
      } while (CallsStackSize());
    if (last_top >= (SQInteger)_stack.size()) last_top = (SQInteger)_stack.size() - 1;
    while (last_top >= _top) _stack[last_top--].Null();
  }
  _lasterror = currerror;
  return false;
}
}
