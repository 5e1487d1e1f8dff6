// Function prototypes, closures, native closures and generators.
#include "squirrel/sq_func.h"

#include "squirrel/sq_state.h"
#include "squirrel/sq_vm.h"

SQFunctionProto* SQFunctionProto::Create(SQSharedState* ss) {
  SQFunctionProto* f = new SQFunctionProto();
  f->_serial = ss->NextSerial();
  return f;
}

SQInteger SQFunctionProto::GetLine(const SQInstruction* curr) const {
  if (_lineinfos.empty()) return 0;
  SQInteger op = (SQInteger)(curr - _instructions.data());
  SQInteger line = _lineinfos[0]._line;
  for (size_t i = 1; i < _lineinfos.size(); i++) {
    if (_lineinfos[i]._op >= op) return line;
    line = _lineinfos[i]._line;
  }
  return line;
}

const SQChar* SQFunctionProto::GetLocal(SQVM* vm, SQUnsignedInteger stackbase, SQUnsignedInteger nseq,
                                        SQUnsignedInteger nop) {
  SQUnsignedInteger nvars = (SQUnsignedInteger)_localvarinfos.size();
  if (nvars >= nseq) {
    for (SQUnsignedInteger i = 0; i < nvars; i++) {
      if (_localvarinfos[i]._start_op <= nop && _localvarinfos[i]._end_op >= nop) {
        if (nseq == 0) {
          vm->Push(vm->_stack[stackbase + _localvarinfos[i]._pos]);
          return _stringval(_localvarinfos[i]._name);
        }
        nseq--;
      }
    }
  }
  return nullptr;
}

SQClosure* SQClosure::Create(SQSharedState* ss, SQFunctionProto* func) {
  SQClosure* c = new SQClosure();
  c->_function = func;
  ss->Register(c);
  return c;
}

SQClosure::~SQClosure() { _sharedstate->Unregister(this); }

SQClosure* SQClosure::Clone() {
  SQClosure* ret = Create(_sharedstate, Proto());
  ret->_env = _env;
  ret->_outervalues = _outervalues;
  ret->_defaultparams = _defaultparams;
  return ret;
}

SQNativeClosure* SQNativeClosure::Create(SQSharedState* ss, SQFUNCTION func) {
  SQNativeClosure* c = new SQNativeClosure();
  c->_function = func;
  ss->Register(c);
  return c;
}

SQNativeClosure::~SQNativeClosure() { _sharedstate->Unregister(this); }

SQNativeClosure* SQNativeClosure::Clone() {
  SQNativeClosure* ret = Create(_sharedstate, _function);
  ret->_env = _env;
  ret->_name = _name;
  ret->_outervalues = _outervalues;
  ret->_typecheck = _typecheck;
  ret->_nparamscheck = _nparamscheck;
  return ret;
}

SQGenerator* SQGenerator::Create(SQSharedState* ss, SQClosure* closure) {
  SQGenerator* g = new SQGenerator();
  g->_closure = closure;
  g->_state = eRunning;
  ss->Register(g);
  return g;
}

SQGenerator::~SQGenerator() { _sharedstate->Unregister(this); }

bool SQGenerator::Yield(SQVM* v) {
  if (_state == eSuspended) {
    v->Raise_Error(u"internal vm error, yielding dead generator");
    return false;
  }
  if (_state == eDead) {
    v->Raise_Error(u"internal vm error, yielding a dead generator");
    return false;
  }
  SQInteger size = v->_top - v->_stackbase;
  _ci = *v->ci;
  _stack.resize(size);
  for (SQInteger n = 0; n < size; n++) {
    _stack[n] = v->_stack[v->_stackbase + n];
    v->_stack[v->_stackbase + n].Null();
  }
  SQInteger nvargs = v->ci->_vargs_size;
  SQInteger vargsbase = v->ci->_vargs_base;
  for (SQInteger j = nvargs - 1; j >= 0; j--) _vargsstack.push_back(v->_vargsstack[vargsbase + j]);
  _ci._generator = nullptr;
  // Traps travel with the generator, relative to its frame.
  for (SQInteger i = 0; i < _ci._etraps; i++) {
    SQExceptionTrap t = v->_etraps.back();
    v->_etraps.pop_back();
    t._stackbase -= v->_stackbase;
    t._stacksize -= v->_stackbase;
    _etraps.push_back(t);
  }
  _state = eSuspended;
  return true;
}

bool SQGenerator::Resume(SQVM* v, SQInteger target) {
  SQInteger size = (SQInteger)_stack.size();
  if (_state == eDead) {
    v->Raise_Error(u"resuming dead generator");
    return false;
  }
  if (_state == eRunning) {
    v->Raise_Error(u"resuming active generator");
    return false;
  }
  SQInteger prevtop = v->_top - v->_stackbase;
  v->PushCallInfo(_ci);
  SQInteger oldstackbase = v->_stackbase;
  v->_stackbase = v->_top;
  v->GrowStack(v->_stackbase + size + MIN_STACK_OVERHEAD);
  v->ci->_target = (SQInt32)target;
  v->ci->_generator = this;
  v->ci->_vargs_size = (SQInt32)_vargsstack.size();
  while (!_etraps.empty()) {
    SQExceptionTrap t = _etraps.back();
    _etraps.pop_back();
    t._stackbase += v->_stackbase;
    t._stacksize += v->_stackbase;
    v->_etraps.push_back(t);
  }
  for (SQInteger n = 0; n < size; n++) {
    v->_stack[v->_stackbase + n] = _stack[n];
    _stack[n].Null();
  }
  while (!_vargsstack.empty()) {
    v->_vargsstack.push_back(_vargsstack.back());
    _vargsstack.pop_back();
  }
  v->ci->_vargs_base = (SQInt32)(v->_vargsstack.size() - v->ci->_vargs_size);
  v->_top = v->_stackbase + size;
  v->ci->_prevtop = (SQInt32)prevtop;
  v->ci->_prevstkbase = (SQInt32)(v->_stackbase - oldstackbase);
  _state = eRunning;
  if (sqtype(v->_debughook) != OT_NULL && _rawval(v->_debughook) != _rawval(v->ci->_closure))
    v->CallDebugHook(u'c');
  return true;
}
