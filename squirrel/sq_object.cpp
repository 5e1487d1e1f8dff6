// Heap object basics: weak references, the collector's chain, delegation, user data, type
// names, arrays.
#include "squirrel/sq_object.h"

#include "squirrel/sq_array.h"
#include "squirrel/sq_state.h"
#include "squirrel/sq_table.h"
#include "squirrel/sq_vm.h"

const SQObjectPtr _null_;

void sq_releasezero(SQRefCounted* p, SQObjectType t) {
  // Strings are freed at once: they hold nothing, and a queued string could be found again by
  // interning before it is freed.
  if (t == OT_STRING || t == OT_WEAKREF || t == OT_FUNCPROTO) {
    p->Release();
    return;
  }
  static thread_local bool busy = false;
  static thread_local std::vector<SQRefCounted*> pending;
  if (busy) {
    pending.push_back(p);
    return;
  }
  busy = true;
  p->Release();
  while (!pending.empty()) {
    SQRefCounted* q = pending.back();
    pending.pop_back();
    q->Release();
  }
  busy = false;
}

SQRefCounted::~SQRefCounted() {
  if (_weakref) {
    _weakref->_obj._type = OT_NULL;
    _weakref->_obj._unVal.pUserPointer = nullptr;
  }
}

SQWeakRef* SQRefCounted::GetWeakRef(SQSharedState* ss, SQObjectType t) {
  if (!_weakref) {
    _weakref = new SQWeakRef();
    _weakref->_serial = ss->NextSerial();
    _weakref->_obj._type = t;
    _weakref->_obj._unVal.pRefCounted = this;
  }
  return _weakref;
}

void SQWeakRef::Release() {
  if (ISREFCOUNTED(_obj._type)) _obj._unVal.pRefCounted->_weakref = nullptr;
  delete this;
}

void SQCollectable::AddToChain(SQCollectable** chain, SQCollectable* c) {
  c->_chain = chain;
  c->_next = *chain;
  c->_prev = nullptr;
  if (*chain) (*chain)->_prev = c;
  *chain = c;
}

void SQCollectable::RemoveFromChain(SQCollectable** chain, SQCollectable* c) {
  if (c->_chain) chain = c->_chain;
  if (!chain) return;
  c->_chain = nullptr;
  if (c->_prev)
    c->_prev->_next = c->_next;
  else if (*chain == c)
    *chain = c->_next;
  if (c->_next) c->_next->_prev = c->_prev;
  c->_next = nullptr;
  c->_prev = nullptr;
}

void sq_pushcollectable(const SQObject& o, std::vector<SQCollectable*>& out) {
  switch (sqtype(o)) {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_THREAD:
    case OT_CLASS:
    case OT_INSTANCE:
      out.push_back(static_cast<SQCollectable*>(o._unVal.pRefCounted));
      break;
    default:
      break;
  }
}

bool SQDelegable::SetDelegate(SQTable* mt) {
  SQTable* temp = mt;
  if (temp == this) return false;
  while (temp) {
    if (temp->_delegate == this) return false;  // a loop
    temp = temp->_delegate;
  }
  if (mt) mt->_uiRef++;
  SQTable* old = _delegate;
  _delegate = mt;
  if (old && --old->_uiRef == 0) sq_releasezero((SQRefCounted*)old, OT_TABLE);
  return true;
}

bool SQDelegable::GetMetaMethod(SQVM*, int mm, SQObjectPtr& res) {
  if (_delegate) return _delegate->Get(_sharedstate->_metamethods[mm], res);
  return false;
}

SQUserData* SQUserData::Create(SQSharedState* ss, SQInteger size) {
  if (size < 0) size = 0;
  void* mem = ::operator new(sizeof(SQUserData) + (size_t)size, std::align_val_t(16));
  SQUserData* ud = new (mem) SQUserData();
  ud->_size = size;
  ud->_hook = nullptr;
  ud->_typetag = nullptr;
  ud->_delegate = nullptr;
  memset(ud->_val, 0, (size_t)size);
  ss->Register(ud);
  return ud;
}

SQUserData::~SQUserData() {
  _sharedstate->Unregister(this);
  SetDelegate(nullptr);
}

void SQUserData::Release() {
  if (_hook) _hook((SQUserPointer)_val, _size);
  this->~SQUserData();
  ::operator delete((void*)this, std::align_val_t(16));
}

void SQUserData::Finalize() { SetDelegate(nullptr); }

void SQUserData::EnumChildren(std::vector<SQCollectable*>& out) {
  if (_delegate) out.push_back((SQCollectable*)_delegate);
}

const SQChar* IdType2Name(SQObjectType type) {
  switch (_RAW_TYPE(type)) {
    case _RT_NULL: return u"null";
    case _RT_INTEGER: return u"integer";
    case _RT_FLOAT: return u"float";
    case _RT_BOOL: return u"bool";
    case _RT_STRING: return u"string";
    case _RT_TABLE: return u"table";
    case _RT_ARRAY: return u"array";
    case _RT_GENERATOR: return u"generator";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE: return u"function";
    case _RT_USERDATA:
    case _RT_USERPOINTER: return u"userdata";
    case _RT_THREAD: return u"thread";
    case _RT_FUNCPROTO: return u"function";
    case _RT_CLASS: return u"class";
    case _RT_INSTANCE: return u"instance";
    case _RT_WEAKREF: return u"weakref";
    default: return nullptr;
  }
}

const SQChar* GetTypeName(const SQObject& obj) { return IdType2Name(sqtype(obj)); }

SQArray::SQArray(SQSharedState* ss, SQInteger nsize) {
  _values.resize(nsize > 0 ? nsize : 0);
  ss->SpendBulk(nsize);
  ss->Register(this);
}

SQArray* SQArray::Create(SQSharedState* ss, SQInteger nInitialSize) { return new SQArray(ss, nInitialSize); }

SQArray::~SQArray() { _sharedstate->Unregister(this); }

SQArray* SQArray::Clone() {
  SQArray* a = Create(_sharedstate, 0);
  _sharedstate->SpendBulk(Size());
  a->_values = _values;
  return a;
}

void SQArray::Extend(const SQArray* a) {
  SQInteger xlen = a->Size();
  _sharedstate->SpendBulk(xlen);
  for (SQInteger i = 0; i < xlen; i++) Append(a->_values[i]);
}
