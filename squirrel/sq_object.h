// The machine's values: the reference-counting smart pointer, the base of every heap object,
// strings, weak references and the collector's chain.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "squirrel.h"

struct SQSharedState;
struct SQCollectable;

// Every heap value. The serial is handed out in creation order by the shared state; tables hash
// object keys by it, so iteration order never depends on where the allocator put an object.
struct SQRefCounted {
  SQUnsignedInteger _uiRef = 0;
  SQUnsignedInteger _serial = 0;
  SQWeakRef* _weakref = nullptr;
  virtual ~SQRefCounted();
  virtual void Release() = 0;
  SQWeakRef* GetWeakRef(SQSharedState* ss, SQObjectType type);
};

#define sqtype(obj) ((obj)._type)
#define is_delegable(t) (sqtype(t) & SQOBJECT_DELEGABLE)
#define raw_type(obj) _RAW_TYPE((obj)._type)

#define _integer(obj) ((obj)._unVal.nInteger)
#define _float(obj) ((obj)._unVal.fFloat)
#define _string(obj) ((obj)._unVal.pString)
#define _table(obj) ((obj)._unVal.pTable)
#define _array(obj) ((obj)._unVal.pArray)
#define _closure(obj) ((obj)._unVal.pClosure)
#define _generator(obj) ((obj)._unVal.pGenerator)
#define _nativeclosure(obj) ((obj)._unVal.pNativeClosure)
#define _userdata(obj) ((obj)._unVal.pUserData)
#define _userpointer(obj) ((obj)._unVal.pUserPointer)
#define _thread(obj) ((obj)._unVal.pThread)
#define _funcproto(obj) ((obj)._unVal.pFunctionProto)
#define _class(obj) ((obj)._unVal.pClass)
#define _instance(obj) ((obj)._unVal.pInstance)
#define _delegable(obj) ((SQDelegable*)(obj)._unVal.pDelegable)
#define _weakref(obj) ((obj)._unVal.pWeakRef)
#define _refcounted(obj) ((obj)._unVal.pRefCounted)
#define _rawval(obj) ((obj)._unVal.pUserPointer)
#define _stringval(obj) (obj)._unVal.pString->_val

inline void sq_objaddref(const SQObject& o) {
  if (ISREFCOUNTED(o._type)) o._unVal.pRefCounted->_uiRef++;
}
// Frees an object whose count reached zero. Frees that this causes are queued and done after
// it, so that dropping a long chain (a list of a million tables) does not recurse a million deep.
void sq_releasezero(SQRefCounted* p, SQObjectType t);
inline void sq_objrelease(const SQObject& o) {
  if (ISREFCOUNTED(o._type) && --o._unVal.pRefCounted->_uiRef == 0) sq_releasezero(o._unVal.pRefCounted, o._type);
}

// Identity of two values as tables and equality see it: same type and same cell. Integers,
// bools and floats compare their 32 bits; everything else compares the pointer.
inline bool sq_rawequal(const SQObject& a, const SQObject& b) {
  if (a._type != b._type) return false;
  if (ISREFCOUNTED(a._type) || a._type == OT_USERPOINTER) return a._unVal.pUserPointer == b._unVal.pUserPointer;
  return a._unVal.nInteger == b._unVal.nInteger;
}

struct SQObjectPtr : public SQObject {
  SQObjectPtr() {
    _type = OT_NULL;
    _unVal.pUserPointer = nullptr;
  }
  SQObjectPtr(const SQObjectPtr& o) : SQObject(o) { sq_objaddref(*this); }
  // Moving hands the reference over: no count changes, and a growing vector of values moves
  // its cells instead of counting every one up and down.
  SQObjectPtr(SQObjectPtr&& o) noexcept : SQObject(o) {
    o._type = OT_NULL;
    o._unVal.pUserPointer = nullptr;
  }
  SQObjectPtr(const SQObject& o) : SQObject(o) { sq_objaddref(*this); }
#define SQ_PTR_CTOR(T, ot, member)          \
  SQObjectPtr(T* p) {                       \
    _unVal.pUserPointer = nullptr;          \
    _type = ot;                             \
    _unVal.member = p;                      \
    sq_objaddref(*this);                    \
  }                                         \
  SQObjectPtr& operator=(T* p) {            \
    SQObject old = *this;                   \
    _unVal.pUserPointer = nullptr;          \
    _type = ot;                             \
    _unVal.member = p;                      \
    sq_objaddref(*this);                    \
    sq_objrelease(old);                     \
    return *this;                           \
  }
  SQ_PTR_CTOR(SQTable, OT_TABLE, pTable)
  SQ_PTR_CTOR(SQClass, OT_CLASS, pClass)
  SQ_PTR_CTOR(SQInstance, OT_INSTANCE, pInstance)
  SQ_PTR_CTOR(SQArray, OT_ARRAY, pArray)
  SQ_PTR_CTOR(SQClosure, OT_CLOSURE, pClosure)
  SQ_PTR_CTOR(SQNativeClosure, OT_NATIVECLOSURE, pNativeClosure)
  SQ_PTR_CTOR(SQGenerator, OT_GENERATOR, pGenerator)
  SQ_PTR_CTOR(SQString, OT_STRING, pString)
  SQ_PTR_CTOR(SQUserData, OT_USERDATA, pUserData)
  SQ_PTR_CTOR(SQWeakRef, OT_WEAKREF, pWeakRef)
  SQ_PTR_CTOR(SQVM, OT_THREAD, pThread)
  SQ_PTR_CTOR(SQFunctionProto, OT_FUNCPROTO, pFunctionProto)
#undef SQ_PTR_CTOR
  // Scalars fill the whole value cell with one store, so the next read of the cell is forwarded
  // from that store instead of stalling on two partial ones.
  static uint64_t Bits(SQFloat f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
  }
  SQObjectPtr(SQInteger n) {
    _type = OT_INTEGER;
    _unVal.raw = (uint32_t)n;
  }
  SQObjectPtr(SQFloat f) {
    _type = OT_FLOAT;
    _unVal.raw = Bits(f);
  }
  SQObjectPtr(bool b) {
    _type = OT_BOOL;
    _unVal.raw = b ? 1 : 0;
  }
  SQObjectPtr(SQUserPointer p) {
    _type = OT_USERPOINTER;
    _unVal.pUserPointer = p;
  }
  ~SQObjectPtr() { sq_objrelease(*this); }
  SQObjectPtr& operator=(const SQObjectPtr& o) {
    SQObject old = *this;
    _type = o._type;
    _unVal = o._unVal;
    sq_objaddref(*this);
    sq_objrelease(old);
    return *this;
  }
  SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
    if (this == &o) return *this;
    SQObject old = *this;
    _type = o._type;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._unVal.pUserPointer = nullptr;
    sq_objrelease(old);
    return *this;
  }
  SQObjectPtr& operator=(const SQObject& o) {
    SQObject old = *this;
    _type = o._type;
    _unVal = o._unVal;
    sq_objaddref(*this);
    sq_objrelease(old);
    return *this;
  }
  void SetScalar(SQObjectType t, uint64_t raw) {
    if (ISREFCOUNTED(_type)) {
      SQObject old = *this;
      _type = t;
      _unVal.raw = raw;
      sq_objrelease(old);
    } else {
      _type = t;
      _unVal.raw = raw;
    }
  }
  SQObjectPtr& operator=(SQInteger n) {
    SetScalar(OT_INTEGER, (uint32_t)n);
    return *this;
  }
  SQObjectPtr& operator=(SQFloat f) {
    SetScalar(OT_FLOAT, Bits(f));
    return *this;
  }
  SQObjectPtr& operator=(bool b) {
    SetScalar(OT_BOOL, b ? 1 : 0);
    return *this;
  }
  void Null() { SetScalar(OT_NULL, 0); }
};

typedef std::vector<SQObjectPtr> SQObjectPtrVec;

extern const SQObjectPtr _null_;

// A weak reference: one per target object, cleared when the target dies.
struct SQWeakRef : public SQRefCounted {
  SQObject _obj;  // not counted
  void Release() override;
};

#define _realval(o) (sqtype((o)) != OT_WEAKREF ? (SQObject)(o) : _weakref(o)->_obj)

// Heap values that can form cycles; linked in the shared state's chain so the collector can find
// what marking from the roots did not reach.
struct SQCollectable : public SQRefCounted {
  SQCollectable* _next = nullptr;
  SQCollectable* _prev = nullptr;
  SQSharedState* _sharedstate = nullptr;
  SQCollectable** _chain = nullptr;  // the chain this object is linked in
  bool _marked = false;
  virtual void Finalize() = 0;
  // Pushes every collectable this object holds (the collector marks them).
  virtual void EnumChildren(std::vector<SQCollectable*>& out) = 0;
  static void AddToChain(SQCollectable** chain, SQCollectable* c);
  static void RemoveFromChain(SQCollectable** chain, SQCollectable* c);
};

void sq_pushcollectable(const SQObject& o, std::vector<SQCollectable*>& out);

struct SQDelegable : public SQCollectable {
  SQTable* _delegate = nullptr;
  bool SetDelegate(SQTable* m);
  virtual bool GetMetaMethod(SQVM* v, int mm, SQObjectPtr& res);
};

// An interned string: equal texts are one object, so strings compare by pointer.
struct SQString : public SQRefCounted {
  SQSharedState* _sharedstate;
  SQString* _next;  // the string table's bucket chain
  SQInteger _len;
  SQHash _hash;
  SQChar _val[1];
  static SQString* Create(SQSharedState* ss, const SQChar* s, SQInteger len = -1);
  SQInteger Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
  void Release() override;
};

SQHash sq_hashstring(const SQChar* s, size_t l);
size_t sq_strlen(const SQChar* s);
int sq_strcmp(const SQChar* a, const SQChar* b);

// The strings of one shared state.
struct SQStringTable {
  SQStringTable();
  ~SQStringTable();
  SQString* Add(SQSharedState* ss, const SQChar* s, SQInteger len) {
    return Add(ss, s, len, sq_hashstring(s, (size_t)len));
  }
  SQString* Add(SQSharedState* ss, const SQChar* s, SQInteger len, SQHash hash);
  // The interned string with this text (hash: its sq_hashstring), or null; creates nothing.
  SQString* Find(const SQChar* s, SQInteger len, SQHash hash) const;
  // Starts loading the bucket of a hash that a Find or Add will soon look at.
  void Prefetch(SQHash hash) const { __builtin_prefetch(&_strings[hash & (_numofslots - 1)]); }
  void Remove(SQString* s);

 private:
  void Resize(SQInteger size);
  SQString** _strings;
  SQUnsignedInteger _numofslots;
  SQUnsignedInteger _slotused;
};

// A user data block: delegable, with a type tag and a release hook; the bytes follow the header.
struct SQUserData : public SQDelegable {
  SQInteger _size;
  SQRELEASEHOOK _hook;
  SQUserPointer _typetag;
  alignas(16) unsigned char _val[1];
  static SQUserData* Create(SQSharedState* ss, SQInteger size);
  void Release() override;
  void Finalize() override;
  void EnumChildren(std::vector<SQCollectable*>& out) override;
  ~SQUserData() override;
};

inline SQInteger tointeger_f(SQFloat f) {
  // Out-of-range conversions give the x86 "integer indefinite" value, as the original's did.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
  return (SQInteger)f;
}
#define tofloat(num) ((sqtype(num) == OT_INTEGER) ? (SQFloat)_integer(num) : _float(num))
#define tointeger(num) ((sqtype(num) == OT_FLOAT) ? tointeger_f(_float(num)) : _integer(num))

const SQChar* IdType2Name(SQObjectType type);
const SQChar* GetTypeName(const SQObject& obj);

// Metamethods, in the order the shared state names them.
enum SQMetaMethod {
  MT_ADD = 0,
  MT_SUB,
  MT_MUL,
  MT_DIV,
  MT_UNM,
  MT_MODULO,
  MT_SET,
  MT_GET,
  MT_TYPEOF,
  MT_NEXTI,
  MT_CMP,
  MT_CALL,
  MT_CLONED,
  MT_NEWSLOT,
  MT_DELSLOT,
  MT_TOSTRING,
  MT_NEWMEMBER,
  MT_INHERITED,
  MT_LAST
};

#define MINPOWER2 4
