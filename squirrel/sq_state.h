// The state shared by a machine and its threads: strings, the collector's chain, the registry,
// default delegates, metamethod names and the host's hooks.
#pragma once

#include <unordered_map>

#include "squirrel/sq_object.h"

struct SQSharedState {
  SQSharedState();
  ~SQSharedState();
  void Init();

  // Every new heap object: gives it its serial number; collectables join the chain.
  void Register(SQCollectable* c) {
    c->_serial = ++_serial;
    c->_sharedstate = this;
    SQCollectable::AddToChain(&_gc_chain, c);
  }
  void Unregister(SQCollectable* c) { SQCollectable::RemoveFromChain(&_gc_chain, c); }
  SQUnsignedInteger NextSerial() { return ++_serial; }

  SQInteger GetMetaMethodIdxByName(const SQObjectPtr& name);
  SQInteger CollectGarbage(SQVM* vm);
  SQChar* GetScratchPad(SQInteger size);

  // References the host holds (sq_addref / sq_release); they are roots of the collector.
  struct RefEntry {
    SQObjectPtr obj;
    SQUnsignedInteger refs;
  };
  void AddRef(const SQObject& obj);
  bool ReleaseRef(const SQObject& obj);

  SQObjectPtrVec _metamethods;
  SQObjectPtr _metamethodsmap;
  SQObjectPtr _systemstrings;
  SQObjectPtr _registry;
  SQObjectPtr _consts;
  SQObjectPtr _constructoridx;
  SQObjectPtr _root_vm;
  SQObjectPtr _table_default_delegate;
  SQObjectPtr _array_default_delegate;
  SQObjectPtr _string_default_delegate;
  SQObjectPtr _number_default_delegate;
  SQObjectPtr _generator_default_delegate;
  SQObjectPtr _closure_default_delegate;
  SQObjectPtr _thread_default_delegate;
  SQObjectPtr _class_default_delegate;
  SQObjectPtr _instance_default_delegate;
  SQObjectPtr _weakref_default_delegate;

  SQCollectable* _gc_chain = nullptr;
  SQStringTable* _stringtable;
  std::unordered_map<SQRefCounted*, RefEntry> _refs;
  SQPRINTFUNCTION _printfunc = nullptr;
  SQCOMPILERERROR _compilererrorhandler = nullptr;
  bool _debuginfo = false;
  bool _notifyallexceptions = false;
  bool _closing = false;
  // Backward jumps, calls and caught errors left before the machine and its threads stop with an
  // error no trap catches. Practically unlimited unless a host running untrusted code (a fuzz
  // harness) lowers it.
  int64_t _opsleft = INT64_MAX;
  // What building n elements (string units, array slots, table nodes, instance fields) costs:
  // one unit per 64. Taken without a check; the next jump or call stops a spent run, so a budgeted
  // run's memory stays bounded.
  void SpendBulk(int64_t n) { _opsleft -= n >> 6; }

 private:
  SQUnsignedInteger _serial = 0;
  std::vector<SQChar> _scratchpad;
};

#define _ss(vm) ((vm)->_sharedstate)

// Default delegate tables, filled by the base library.
SQTable* sq_createdelegate(SQSharedState* ss, const SQRegFunction* funcs);
extern const SQRegFunction sq_table_default_delegate_funcz[];
extern const SQRegFunction sq_array_default_delegate_funcz[];
extern const SQRegFunction sq_string_default_delegate_funcz[];
extern const SQRegFunction sq_number_default_delegate_funcz[];
extern const SQRegFunction sq_generator_default_delegate_funcz[];
extern const SQRegFunction sq_closure_default_delegate_funcz[];
extern const SQRegFunction sq_thread_default_delegate_funcz[];
extern const SQRegFunction sq_class_default_delegate_funcz[];
extern const SQRegFunction sq_instance_default_delegate_funcz[];
extern const SQRegFunction sq_weakref_default_delegate_funcz[];

// Compiles a typemask ("n|s", "t", ...) into per-parameter type bits; false when malformed.
bool sq_compiletypemask(std::vector<SQInteger>& res, const SQChar* typemask);
