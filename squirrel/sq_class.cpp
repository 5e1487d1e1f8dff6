// Classes (members, attributes, locking on the first instance) and instances.
#include "squirrel/sq_class.h"

#include "squirrel/sq_state.h"
#include "squirrel/sq_vm.h"

SQClass::SQClass(SQSharedState* ss, SQClass* base) {
  _base = base;
  if (_base) {
    _defaultvalues = base->_defaultvalues;
    _methods = base->_methods;
    for (int i = 0; i < MT_LAST; i++) _metamethods[i] = base->_metamethods[i];
    _udsize = base->_udsize;
    _base->_uiRef++;
  }
  _members = base ? base->_members->Clone() : SQTable::Create(ss, 0);
  _members->_uiRef++;
  ss->Register(this);
}

SQClass* SQClass::Create(SQSharedState* ss, SQClass* base) { return new SQClass(ss, base); }

void SQClass::Finalize() {
  _attributes.Null();
  _defaultvalues.clear();
  _methods.clear();
  for (int i = 0; i < MT_LAST; i++) _metamethods[i].Null();
  if (_members) {
    SQTable* m = _members;
    _members = nullptr;
    if (--m->_uiRef == 0) sq_releasezero(m, OT_TABLE);
  }
  if (_base) {
    SQClass* b = _base;
    _base = nullptr;
    if (--b->_uiRef == 0) sq_releasezero(b, OT_CLASS);
  }
}

SQClass::~SQClass() {
  _sharedstate->Unregister(this);
  Finalize();
}

void SQClass::Release() { delete this; }

void SQClass::EnumChildren(std::vector<SQCollectable*>& out) {
  if (_members) out.push_back(_members);
  if (_base) out.push_back(_base);
  sq_pushcollectable(_attributes, out);
  for (auto& m : _defaultvalues) {
    sq_pushcollectable(m.val, out);
    sq_pushcollectable(m.attrs, out);
  }
  for (auto& m : _methods) {
    sq_pushcollectable(m.val, out);
    sq_pushcollectable(m.attrs, out);
  }
  for (auto& m : _metamethods) sq_pushcollectable(m, out);
}

bool SQClass::NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  SQObjectPtr temp;
  if (_locked) return false;  // the class has instances: it cannot change
  if (_members->Get(key, temp) && _isfield(temp)) {
    _defaultvalues[_member_idx(temp)].val = val;
    return true;
  }
  if (sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE || bstatic) {
    SQInteger mmidx;
    if ((sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE) &&
        (mmidx = ss->GetMetaMethodIdxByName(key)) != -1) {
      _metamethods[mmidx] = val;
    } else {
      if (sqtype(temp) == OT_NULL) {
        SQClassMember m;
        m.val = val;
        _members->NewSlot(key, SQObjectPtr(_make_method_idx((SQInteger)_methods.size())));
        _methods.push_back(m);
      } else {
        _methods[_member_idx(temp)].val = val;
      }
    }
    return true;
  }
  SQClassMember m;
  m.val = val;
  _members->NewSlot(key, SQObjectPtr(_make_field_idx((SQInteger)_defaultvalues.size())));
  _defaultvalues.push_back(m);
  return true;
}

SQInstance* SQClass::CreateInstance() {
  if (!_locked) Lock();
  return SQInstance::Create(_sharedstate, this);
}

SQInteger SQClass::Next(const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
  SQObjectPtr oval;
  SQInteger idx = _members->Next(false, refpos, outkey, oval);
  if (idx != -1) {
    if (_ismethod(oval)) {
      outval = _methods[_member_idx(oval)].val;
    } else {
      SQObjectPtr& o = _defaultvalues[_member_idx(oval)].val;
      outval = _realval(o);
    }
  }
  return idx;
}

bool SQClass::SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val) {
  SQObjectPtr idx;
  if (_members->Get(key, idx)) {
    if (_isfield(idx))
      _defaultvalues[_member_idx(idx)].attrs = val;
    else
      _methods[_member_idx(idx)].attrs = val;
    return true;
  }
  return false;
}

bool SQClass::GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval) {
  SQObjectPtr idx;
  if (_members->Get(key, idx)) {
    outval = (_isfield(idx) ? _defaultvalues[_member_idx(idx)].attrs : _methods[_member_idx(idx)].attrs);
    return true;
  }
  return false;
}

// One allocation holds the object, then its values, then the user memory; the allocator's
// own alignment (16) is what the user memory needs, and is cheaper to ask for than an explicit one.
static constexpr size_t kInstanceHead = (sizeof(SQInstance) + 15) & ~(size_t)15;
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "instances need 16-byte aligned blocks");

SQInstance* SQInstance::Create(SQSharedState* ss, SQClass* theclass) {
  SQInteger nvalues = (SQInteger)theclass->_defaultvalues.size();
  ss->SpendBulk(nvalues);
  size_t valbytes = sizeof(SQObjectPtr) * (size_t)nvalues;
  valbytes = (valbytes + 15) & ~(size_t)15;
  char* block = (char*)::operator new(kInstanceHead + valbytes + (size_t)theclass->_udsize + 1);
  SQInstance* inst = new (block) SQInstance();
  inst->_values = (SQObjectPtr*)(block + kInstanceHead);
  inst->_nvalues = nvalues;
  for (SQInteger i = 0; i < nvalues; i++) new (&inst->_values[i]) SQObjectPtr(theclass->_defaultvalues[i].val);
  inst->_userpointer = theclass->_udsize ? (SQUserPointer)(block + kInstanceHead + valbytes) : nullptr;
  if (theclass->_udsize) memset(inst->_userpointer, 0, (size_t)theclass->_udsize);
  inst->_hook = theclass->_hook;
  inst->_class = theclass;
  theclass->_uiRef++;
  inst->_delegate = theclass->_members;
  theclass->_members->_uiRef++;
  ss->Register(inst);
  return inst;
}

SQInstance* SQInstance::Clone(SQSharedState* ss) {
  SQInstance* newinst = Create(ss, _class);
  for (SQInteger i = 0; i < _nvalues; i++) newinst->_values[i] = _values[i];
  if (_class->_udsize && _userpointer && newinst->_userpointer)
    memcpy(newinst->_userpointer, _userpointer, (size_t)_class->_udsize);
  return newinst;
}

void SQInstance::Finalize() {
  for (SQInteger i = 0; i < _nvalues; i++) _values[i].Null();
  SQTable* d = _delegate;
  _delegate = nullptr;
  if (d && --d->_uiRef == 0) sq_releasezero(d, OT_TABLE);
  SQClass* c = _class;
  _class = nullptr;
  if (c && --c->_uiRef == 0) sq_releasezero(c, OT_CLASS);
}

void SQInstance::Destroy() {
  if (_hook) {
    SQRELEASEHOOK h = _hook;
    _hook = nullptr;
    h(_userpointer, 0);
  }
  for (SQInteger i = 0; i < _nvalues; i++) _values[i].~SQObjectPtr();
  _nvalues = 0;
  SQTable* d = _delegate;
  _delegate = nullptr;
  if (d && --d->_uiRef == 0) sq_releasezero(d, OT_TABLE);
  SQClass* c = _class;
  _class = nullptr;
  if (c && --c->_uiRef == 0) sq_releasezero(c, OT_CLASS);
}

SQInstance::~SQInstance() {
  _sharedstate->Unregister(this);
  Destroy();
}

void SQInstance::Release() {
  this->~SQInstance();
  ::operator delete((void*)this);
}

void SQInstance::EnumChildren(std::vector<SQCollectable*>& out) {
  if (_class) out.push_back(_class);
  for (SQInteger i = 0; i < _nvalues; i++) sq_pushcollectable(_values[i], out);
}

bool SQInstance::GetMetaMethod(SQVM*, int mm, SQObjectPtr& res) {
  if (_class && sqtype(_class->_metamethods[mm]) != OT_NULL) {
    res = _class->_metamethods[mm];
    return true;
  }
  return false;
}

bool SQInstance::InstanceOf(SQClass* trg) {
  SQClass* parent = _class;
  while (parent != nullptr) {
    if (parent == trg) return true;
    parent = parent->_base;
  }
  return false;
}
