// Function prototypes (what a closure stream holds), closures, native closures and generators.
#pragma once

#include "squirrel/sq_object.h"
#include "squirrel/sq_opcodes.h"

enum SQOuterType { otLOCAL = 0, otSYMBOL = 1, otOUTER = 2 };

struct SQOuterVar {
  SQUnsignedInteger _type;  // an SQOuterType
  SQObjectPtr _name;
  SQObjectPtr _src;
};

struct SQLocalVarInfo {
  SQObjectPtr _name;
  SQUnsignedInteger _start_op = 0;
  SQUnsignedInteger _end_op = 0;
  SQUnsignedInteger _pos = 0;
};

struct SQLineInfo {
  SQInteger _line;
  SQInteger _op;
};

// Prototypes hold only strings, numbers and other prototypes, so they are reference counted
// but never part of a cycle.
struct SQFunctionProto : public SQRefCounted {
  SQObjectPtr _sourcename;
  SQObjectPtr _name;
  SQObjectPtrVec _literals;
  SQObjectPtrVec _functions;
  SQObjectPtrVec _parameters;
  std::vector<SQOuterVar> _outervalues;
  std::vector<SQLocalVarInfo> _localvarinfos;
  std::vector<SQLineInfo> _lineinfos;
  std::vector<SQInteger> _defaultparams;
  // The instructions as stored, then one RETURN null that the loader appends, so that running
  // off the end or jumping to the end returns instead of reading past the code.
  std::vector<SQInstruction> _instructions;
  SQInteger _ninstructions = 0;
  SQInteger _stacksize = 0;
  bool _bgenerator = false;
  bool _varparams = false;

  SQInteger _nparameters() const { return (SQInteger)_parameters.size(); }
  SQInteger _ndefaultparams() const { return (SQInteger)_defaultparams.size(); }
  SQInteger _noutervalues() const { return (SQInteger)_outervalues.size(); }
  static SQFunctionProto* Create(SQSharedState* ss);
  void Release() override { delete this; }
  SQInteger GetLine(const SQInstruction* curr) const;
  const SQChar* GetLocal(SQVM* v, SQUnsignedInteger stackbase, SQUnsignedInteger nseq, SQUnsignedInteger nop);
};

struct SQClosure : public SQCollectable {
  SQObjectPtr _env;  // a weak reference set by bindenv, or null
  SQObjectPtr _function;
  SQObjectPtrVec _outervalues;
  SQObjectPtrVec _defaultparams;
  static SQClosure* Create(SQSharedState* ss, SQFunctionProto* func);
  ~SQClosure() override;
  void Release() override { delete this; }
  void Finalize() override {
    _outervalues.clear();
    _defaultparams.clear();
    _env.Null();
  }
  void EnumChildren(std::vector<SQCollectable*>& out) override {
    for (auto& o : _outervalues) sq_pushcollectable(o, out);
    for (auto& o : _defaultparams) sq_pushcollectable(o, out);
  }
  SQClosure* Clone();
  SQFunctionProto* Proto() const { return _funcproto(_function); }
};

struct SQNativeClosure : public SQCollectable {
  SQObjectPtr _env;
  SQFUNCTION _function = nullptr;
  SQObjectPtrVec _outervalues;
  std::vector<SQInteger> _typecheck;
  SQInteger _nparamscheck = 0;
  SQObjectPtr _name;
  static SQNativeClosure* Create(SQSharedState* ss, SQFUNCTION func);
  ~SQNativeClosure() override;
  void Release() override { delete this; }
  void Finalize() override { _outervalues.clear(); }
  void EnumChildren(std::vector<SQCollectable*>& out) override {
    for (auto& o : _outervalues) sq_pushcollectable(o, out);
  }
  SQNativeClosure* Clone();
};

// A call frame.
struct SQCallInfo {
  const SQInstruction* _ip = nullptr;
  const SQObjectPtr* _literals = nullptr;
  SQObjectPtr _closure;
  SQGenerator* _generator = nullptr;
  SQInt32 _etraps = 0;
  SQInt32 _prevstkbase = 0;
  SQInt32 _prevtop = 0;
  SQInt32 _target = -1;
  SQInt32 _ncalls = 1;
  bool _root = false;
  SQInt32 _vargs_size = 0;
  SQInt32 _vargs_base = 0;
};

// An exception trap: where to go and what to restore. Stack positions are absolute while the
// trap sits on a machine, and relative to the frame while a generator keeps it.
struct SQExceptionTrap {
  SQInteger _stackbase;
  SQInteger _stacksize;
  const SQInstruction* _ip;
  SQInteger _extarget;
};

struct SQGenerator : public SQCollectable {
  enum SQGeneratorState { eRunning, eSuspended, eDead };
  SQObjectPtr _closure;
  SQObjectPtrVec _stack;
  SQObjectPtrVec _vargsstack;
  SQCallInfo _ci;
  std::vector<SQExceptionTrap> _etraps;
  SQGeneratorState _state = eRunning;
  static SQGenerator* Create(SQSharedState* ss, SQClosure* closure);
  ~SQGenerator() override;
  void Release() override { delete this; }
  void Finalize() override {
    _stack.clear();
    _vargsstack.clear();
    _closure.Null();
    _ci._closure.Null();
  }
  void EnumChildren(std::vector<SQCollectable*>& out) override {
    sq_pushcollectable(_closure, out);
    for (auto& o : _stack) sq_pushcollectable(o, out);
    for (auto& o : _vargsstack) sq_pushcollectable(o, out);
  }
  bool Yield(SQVM* v);
  bool Resume(SQVM* v, SQInteger target);
  void Kill() {
    _state = eDead;
    _stack.clear();
    _closure.Null();
  }
};
