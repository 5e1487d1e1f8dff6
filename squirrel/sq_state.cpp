// The shared state: creation, the metamethod names, host references, and the cycle collector.
#include "squirrel/sq_state.h"

#include "squirrel/sq_array.h"
#include "squirrel/sq_table.h"
#include "squirrel/sq_vm.h"

static const SQChar* const kMetaMethodNames[MT_LAST] = {
    u"_add",   u"_sub",  u"_mul",     u"_div",    u"_unm",     u"_modulo",  u"_set",      u"_get",      u"_typeof",
    u"_nexti", u"_cmp",  u"_call",    u"_cloned", u"_newslot", u"_delslot", u"_tostring", u"_newmember", u"_inherited"};

SQSharedState::SQSharedState() { _stringtable = new SQStringTable(); }

void SQSharedState::Init() {
  _metamethodsmap = SQTable::Create(this, MT_LAST - 1);
  for (int i = 0; i < MT_LAST; i++) {
    SQObjectPtr name = SQString::Create(this, kMetaMethodNames[i]);
    _metamethods.push_back(name);
    _table(_metamethodsmap)->NewSlot(name, SQObjectPtr((SQInteger)i));
  }
  _registry = SQTable::Create(this, 0);
  _consts = SQTable::Create(this, 0);
  _constructoridx = SQString::Create(this, u"constructor");
  _table_default_delegate = sq_createdelegate(this, sq_table_default_delegate_funcz);
  _array_default_delegate = sq_createdelegate(this, sq_array_default_delegate_funcz);
  _string_default_delegate = sq_createdelegate(this, sq_string_default_delegate_funcz);
  _number_default_delegate = sq_createdelegate(this, sq_number_default_delegate_funcz);
  _closure_default_delegate = sq_createdelegate(this, sq_closure_default_delegate_funcz);
  _generator_default_delegate = sq_createdelegate(this, sq_generator_default_delegate_funcz);
  _thread_default_delegate = sq_createdelegate(this, sq_thread_default_delegate_funcz);
  _class_default_delegate = sq_createdelegate(this, sq_class_default_delegate_funcz);
  _instance_default_delegate = sq_createdelegate(this, sq_instance_default_delegate_funcz);
  _weakref_default_delegate = sq_createdelegate(this, sq_weakref_default_delegate_funcz);
  // A class's rawget and rawset (a member hook stores members with them) are the table's own
  // functions, so the machine starts with the same objects, numbered as they always were.
  for (const SQChar* name : {u"rawget", u"rawset"}) {
    SQObjectPtr key(SQString::Create(this, name, -1)), fn;
    _table(_table_default_delegate)->Get(key, fn);
    _table(_class_default_delegate)->NewSlot(key, fn);
  }
}

SQSharedState::~SQSharedState() {
  _closing = true;
  _constructoridx.Null();
  if (sqtype(_registry) == OT_TABLE) _table(_registry)->Finalize();
  if (sqtype(_consts) == OT_TABLE) _table(_consts)->Finalize();
  if (sqtype(_metamethodsmap) == OT_TABLE) _table(_metamethodsmap)->Finalize();
  _registry.Null();
  _consts.Null();
  _metamethodsmap.Null();
  _metamethods.clear();
  if (sqtype(_root_vm) == OT_THREAD) _thread(_root_vm)->Finalize();
  _root_vm.Null();
  _table_default_delegate.Null();
  _array_default_delegate.Null();
  _string_default_delegate.Null();
  _number_default_delegate.Null();
  _closure_default_delegate.Null();
  _generator_default_delegate.Null();
  _thread_default_delegate.Null();
  _class_default_delegate.Null();
  _instance_default_delegate.Null();
  _weakref_default_delegate.Null();
  {
    auto refs = std::move(_refs);
    _refs.clear();
    refs.clear();
  }
  SQCollectable* t = _gc_chain;
  while (t) {
    t->_uiRef++;
    t->Finalize();
    SQCollectable* nx = t->_next;
    if (--t->_uiRef == 0) t->Release();
    t = nx;
  }
  // What the host still holds goes too: the state is gone.
  while (_gc_chain) {
    _gc_chain->_uiRef++;
    _gc_chain->Release();
  }
  delete _stringtable;
}

SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObjectPtr& name) {
  if (sqtype(name) != OT_STRING) return -1;
  SQObjectPtr ret;
  if (_table(_metamethodsmap)->Get(name, ret)) return _integer(ret);
  return -1;
}

SQChar* SQSharedState::GetScratchPad(SQInteger size) {
  if (size < 0) size = 0;
  if ((SQInteger)_scratchpad.size() < size + 1) _scratchpad.resize((size_t)size + 1);
  return _scratchpad.data();
}

void SQSharedState::AddRef(const SQObject& obj) {
  if (!ISREFCOUNTED(sqtype(obj))) return;
  auto it = _refs.find(_refcounted(obj));
  if (it == _refs.end()) {
    _refs.emplace(_refcounted(obj), RefEntry{SQObjectPtr(obj), 1});
  } else {
    it->second.refs++;
  }
}

bool SQSharedState::ReleaseRef(const SQObject& obj) {
  if (!ISREFCOUNTED(sqtype(obj))) return true;
  auto it = _refs.find(_refcounted(obj));
  if (it == _refs.end()) return false;
  if (--it->second.refs == 0) {
    SQObjectPtr keep = it->second.obj;
    _refs.erase(it);
    return true;
  }
  return false;
}

// Marks everything reachable from the roots, then finalizes what is left one object at a time.
// Finalizing an object can free others of the unreachable set before their turn; those are not
// counted, so a cycle of two tables counts one, as in the original machine.
SQInteger SQSharedState::CollectGarbage(SQVM*) {
  std::vector<SQCollectable*> work;
  auto root = [&](const SQObject& o) { sq_pushcollectable(o, work); };
  root(_root_vm);
  for (auto& e : _refs) root(e.second.obj);
  root(_registry);
  root(_consts);
  root(_metamethodsmap);
  root(_table_default_delegate);
  root(_array_default_delegate);
  root(_string_default_delegate);
  root(_number_default_delegate);
  root(_closure_default_delegate);
  root(_generator_default_delegate);
  root(_thread_default_delegate);
  root(_class_default_delegate);
  root(_instance_default_delegate);
  root(_weakref_default_delegate);
  SQCollectable* tchain = nullptr;
  while (!work.empty()) {
    SQCollectable* c = work.back();
    work.pop_back();
    if (c->_marked) continue;
    c->_marked = true;
    SQCollectable::RemoveFromChain(&_gc_chain, c);
    SQCollectable::AddToChain(&tchain, c);
    c->EnumChildren(work);
  }
  SQInteger n = 0;
  SQCollectable* t = _gc_chain;
  while (t) {
    t->_uiRef++;
    t->Finalize();
    SQCollectable* nx = t->_next;
    if (--t->_uiRef == 0) t->Release();
    t = nx;
    n++;
  }
  // The survivors become the state's chain again, in marking order; anything finalized that
  // something outside the heap still holds stays linked too.
  SQCollectable* rest = _gc_chain;
  for (SQCollectable* c = tchain; c; c = c->_next) {
    c->_marked = false;
    c->_chain = &_gc_chain;
  }
  _gc_chain = tchain;
  while (rest) {
    SQCollectable* c = rest;
    rest = c->_next;
    c->_chain = nullptr;
    c->_next = c->_prev = nullptr;
    SQCollectable::AddToChain(&_gc_chain, c);
  }
  return n;
}
