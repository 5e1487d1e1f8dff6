// The host API.
#include <string>

#include "squirrel/sq_array.h"
#include "squirrel/sq_class.h"
#include "squirrel/sq_compiler.h"
#include "squirrel/sq_table.h"
#include "squirrel/sq_vm.h"

static SQRESULT sq_aux_invalidtype(HSQUIRRELVM v, SQObjectType type) {
  std::u16string s = sq_format(u"unexpected type %s", IdType2Name(type));
  return sq_throwerror(v, s.c_str());
}

#define _GETSAFE_OBJ(v, idx, type, o)                             \
  {                                                               \
    o = &stack_get(v, idx);                                       \
    if (sqtype(*o) != type) return sq_aux_invalidtype(v, type);   \
  }

static SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) { return v->StackAt(idx); }

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
  SQSharedState* ss = new SQSharedState();
  ss->Init();
  SQVM* v = new SQVM(ss);
  ss->_root_vm = v;
  v->Init(nullptr, initialstacksize);
  return v;
}

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
  SQSharedState* ss = _ss(friendvm);
  SQVM* v = new SQVM(ss);
  SQObjectPtr keep(v);
  v->Init(friendvm, initialstacksize);
  friendvm->Push(keep);
  return v;
}

SQInteger sq_getvmstate(HSQUIRRELVM v) {
  if (v->_suspended) return SQ_VMSTATE_SUSPENDED;
  if (v->CallsStackSize() != 0) return SQ_VMSTATE_RUNNING;
  return SQ_VMSTATE_IDLE;
}

void sq_seterrorhandler(HSQUIRRELVM v) {
  SQObject o = stack_get(v, -1);
  if (sq_isclosure(o) || sq_isnativeclosure(o) || sq_isnull(o)) {
    v->_errorhandler = o;
    v->Pop();
  }
}

void sq_setdebughook(HSQUIRRELVM v) {
  SQObject o = stack_get(v, -1);
  if (sq_isclosure(o) || sq_isnativeclosure(o) || sq_isnull(o)) {
    v->_debughook = o;
    v->Pop();
  }
}

void sq_close(HSQUIRRELVM v) {
  SQSharedState* ss = _ss(v);
  _thread(ss->_root_vm)->Finalize();
  delete ss;
}

// The compiler works on a copy of the machine's constant table: every string-keyed slot is a
// constant, a table slot an enum of its string-keyed members.
static sqc::Value ConstValue(const SQObjectPtr& o) {
  switch (sqtype(o)) {
    case OT_NULL: return sqc::Value::Null();
    case OT_INTEGER: return sqc::Value::Integer(_integer(o));
    case OT_FLOAT: return sqc::Value::Float(_float(o));
    case OT_STRING: return sqc::Value::String(std::u16string(_stringval(o), (size_t)_string(o)->_len));
    case OT_BOOL: {
      sqc::Value b = sqc::Value::Integer(_integer(o) ? 1 : 0);
      b.kind = sqc::Value::kBool;
      return b;
    }
    default: {
      sqc::Value other = sqc::Value::String(std::u16string(GetTypeName(o)));
      other.kind = sqc::Value::kOther;
      return other;
    }
  }
}

static void ConstsFromMachine(SQSharedState* ss, sqc::ConstTable& consts) {
  if (sqtype(ss->_consts) != OT_TABLE) return;
  SQObjectPtr pos, key, val;
  for (SQInteger i; (i = _table(ss->_consts)->Next(true, pos, key, val)) != -1; pos = i) {
    if (sqtype(key) != OT_STRING) continue;
    sqc::ConstTable::Entry& e = consts.entries[std::u16string(_stringval(key), (size_t)_string(key)->_len)];
    if (sqtype(val) == OT_TABLE) {
      e.isenum = true;
      SQObjectPtr mpos, mkey, mval;
      for (SQInteger j; (j = _table(val)->Next(true, mpos, mkey, mval)) != -1; mpos = j) {
        if (sqtype(mkey) == OT_STRING)
          e.members[std::u16string(_stringval(mkey), (size_t)_string(mkey)->_len)] = ConstValue(mval);
      }
    } else {
      e.value = ConstValue(val);
    }
  }
}

static SQObjectPtr MachineValue(SQSharedState* ss, const sqc::Value& c) {
  switch (c.kind) {
    case sqc::Value::kInteger: return SQObjectPtr((SQInteger)c.integer);
    case sqc::Value::kFloat: return SQObjectPtr((SQFloat)c.real);
    case sqc::Value::kString: return SQObjectPtr(SQString::Create(ss, c.string.data(), (SQInteger)c.string.size()));
    default: return SQObjectPtr();
  }
}

// What a compilation declared goes into the machine's table (also when the compilation failed
// after the declaration), so later compilations on the machine see it.
static void ConstsToMachine(SQSharedState* ss, const sqc::ConstTable& consts) {
  if (sqtype(ss->_consts) != OT_TABLE) return;
  for (const std::u16string& name : consts.declared) {
    auto it = consts.entries.find(name);
    if (it == consts.entries.end()) continue;
    SQObjectPtr key(SQString::Create(ss, name.data(), (SQInteger)name.size()));
    SQObjectPtr val;
    if (it->second.isenum) {
      val = SQTable::Create(ss, 0);
      for (const std::u16string& member : it->second.order) {
        SQObjectPtr mkey(SQString::Create(ss, member.data(), (SQInteger)member.size()));
        _table(val)->NewSlot(mkey, MachineValue(ss, it->second.members.at(member)));
      }
    } else {
      val = MachineValue(ss, it->second.value);
    }
    _table(ss->_consts)->NewSlot(key, val);
  }
}

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror) {
  std::u16string src;
  for (;;) {
    SQInteger c = read(p);
    if (c == 0) break;
    src += (char16_t)c;
  }
  std::vector<uint8_t> stream;
  sqc::CompileError err;
  std::u16string name = sourcename ? sourcename : u"";
  sqc::ConstTable consts;
  ConstsFromMachine(_ss(v), consts);
  const bool compiled = sqc::Compile(src, name, _ss(v)->_debuginfo, consts, stream, err);
  ConstsToMachine(_ss(v), consts);
  if (!compiled) {
    if (raiseerror && _ss(v)->_compilererrorhandler)
      _ss(v)->_compilererrorhandler(v, err.message.c_str(), name.c_str(), err.line, err.column);
    return sq_throwerror(v, err.message.c_str());
  }
  struct Mem {
    const std::vector<uint8_t>* s;
    size_t pos;
  } mem{&stream, 0};
  auto rd = [](SQUserPointer up, SQUserPointer dst, SQInteger size) -> SQInteger {
    Mem* m = (Mem*)up;
    if (size < 0 || m->pos + (size_t)size > m->s->size()) return -1;
    memcpy(dst, m->s->data() + m->pos, (size_t)size);
    m->pos += (size_t)size;
    return size;
  };
  return sq_readclosure(v, rd, &mem);
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
  struct Buf {
    const SQChar* s;
    SQInteger size, pos;
  } b{s, size, 0};
  auto rd = [](SQUserPointer up) -> SQInteger {
    Buf* bb = (Buf*)up;
    if (bb->pos >= bb->size) return 0;
    return (SQInteger)(uint16_t)bb->s[bb->pos++];
  };
  return sq_compile(v, rd, &b, sourcename, raiseerror);
}

void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { _ss(v)->_debuginfo = enable ? true : false; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) { _ss(v)->_notifyallexceptions = enable ? true : false; }
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { _ss(v)->_compilererrorhandler = f; }

void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) { _ss(v)->AddRef(*po); }

SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) {
  if (!ISREFCOUNTED(sqtype(*po))) return SQTrue;
  return _ss(v)->ReleaseRef(*po) ? SQTrue : SQFalse;
}

const SQChar* sq_objtostring(HSQOBJECT* o) {
  if (sq_isstring(*o)) return _stringval(*o);
  return nullptr;
}

SQInteger sq_objtointeger(HSQOBJECT* o) {
  if (sq_isnumeric(*o)) return tointeger(*o);
  return 0;
}

SQFloat sq_objtofloat(HSQOBJECT* o) {
  if (sq_isnumeric(*o)) return tofloat(*o);
  return 0;
}

SQBool sq_objtobool(HSQOBJECT* o) {
  if (sq_isbool(*o)) return _integer(*o);
  return SQFalse;
}

void sq_pushnull(HSQUIRRELVM v) { v->Push(_null_); }

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
  if (s)
    v->Push(SQObjectPtr(SQString::Create(_ss(v), s, len)));
  else
    v->Push(_null_);
}

void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->Push(SQObjectPtr(n)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->Push(SQObjectPtr(b ? true : false)); }
void sq_pushfloat(HSQUIRRELVM v, SQFloat n) { v->Push(SQObjectPtr(n)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(SQObjectPtr(p)); }

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  SQUserData* ud = SQUserData::Create(_ss(v), (SQInteger)size);
  v->Push(SQObjectPtr(ud));
  return (SQUserPointer)ud->_val;
}

void sq_newtable(HSQUIRRELVM v) { v->Push(SQObjectPtr(SQTable::Create(_ss(v), 0))); }
void sq_newarray(HSQUIRRELVM v, SQInteger size) { v->Push(SQObjectPtr(SQArray::Create(_ss(v), size))); }

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  SQClass* baseclass = nullptr;
  if (hasbase) {
    SQObjectPtr& base = stack_get(v, -1);
    if (sqtype(base) != OT_CLASS) return sq_throwerror(v, u"invalid base type");
    baseclass = _class(base);
  }
  SQObjectPtr newclass = SQClass::Create(_ss(v), baseclass);
  if (baseclass) v->Pop();
  v->Push(newclass);
  return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v) {
  SQObjectPtr& inst = stack_get(v, -1);
  SQObjectPtr& cl = stack_get(v, -2);
  if (sqtype(inst) != OT_INSTANCE || sqtype(cl) != OT_CLASS) return sq_throwerror(v, u"invalid param type");
  return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* arr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  _array(*arr)->Append(v->GetUp(-1));
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr* arr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  if (_array(*arr)->Size() > 0) {
    SQObjectPtr a(*arr);
    SQObjectPtr top = _array(a)->Top();
    _array(a)->Pop();
    if (pushval != 0) v->Push(top);
    return SQ_OK;
  }
  return sq_throwerror(v, u"empty array");
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
  SQObjectPtr* arr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  if (newsize >= 0) {
    _array(*arr)->Resize(newsize);
    return SQ_OK;
  }
  return sq_throwerror(v, u"negative size");
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, o);
  SQArray* arr = _array(*o);
  SQInteger size = arr->Size();
  if (size > 0) {
    for (SQInteger i = 0; i < size / 2; i++) std::swap(arr->_values[i], arr->_values[size - 1 - i]);
  }
  return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
  SQObjectPtr* arr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  return _array(*arr)->Remove(itemidx) ? SQ_OK : sq_throwerror(v, u"index out of range");
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
  SQObjectPtr* arr;
  _GETSAFE_OBJ(v, idx, OT_ARRAY, arr);
  SQRESULT ret = _array(*arr)->Insert(destpos, v->GetUp(-1)) ? SQ_OK : sq_throwerror(v, u"index out of range");
  v->Pop();
  return ret;
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
  SQNativeClosure* nc = SQNativeClosure::Create(_ss(v), func);
  SQObjectPtr keep(nc);
  nc->_nparamscheck = 0;
  if ((SQInteger)nfreevars > v->_top - v->_stackbase) nfreevars = (SQUnsignedInteger)(v->_top - v->_stackbase);
  // The top of the stack becomes the first free variable, as in the original.
  for (SQUnsignedInteger i = 0; i < nfreevars; i++) nc->_outervalues.push_back(v->Top()), v->Pop();
  v->Push(keep);
}

SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams, SQUnsignedInteger* nfreevars) {
  SQObject o = stack_get(v, idx);
  if (sq_isclosure(o)) {
    SQFunctionProto* proto = _closure(o)->Proto();
    *nparams = (SQUnsignedInteger)proto->_nparameters();
    *nfreevars = (SQUnsignedInteger)_closure(o)->_outervalues.size();
    return SQ_OK;
  }
  return sq_throwerror(v, u"the object is not a closure");
}

SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger idx, SQFunctionInfo* fi) {
  SQObject o = stack_get(v, idx);
  if (sq_isclosure(o)) {
    SQFunctionProto* proto = _closure(o)->Proto();
    fi->funcid = proto;
    fi->name = sqtype(proto->_name) == OT_STRING ? _stringval(proto->_name) : u"unknown";
    fi->source = sqtype(proto->_sourcename) == OT_STRING ? _stringval(proto->_sourcename) : u"unknown";
    return SQ_OK;
  }
  return sq_throwerror(v, u"the object is not a closure");
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
  SQObject o = stack_get(v, idx);
  if (sq_isnativeclosure(o)) {
    _nativeclosure(o)->_name = SQString::Create(_ss(v), name);
    return SQ_OK;
  }
  return sq_throwerror(v, u"the object is not a nativeclosure");
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
  SQObject o = stack_get(v, -1);
  if (!sq_isnativeclosure(o)) return sq_throwerror(v, u"native closure expected");
  SQNativeClosure* nc = _nativeclosure(o);
  nc->_nparamscheck = nparamscheck;
  if (typemask) {
    std::vector<SQInteger> res;
    if (!sq_compiletypemask(res, typemask)) return sq_throwerror(v, u"invalid typemask");
    nc->_typecheck = res;
  } else {
    nc->_typecheck.clear();
  }
  if (nparamscheck == SQ_MATCHTYPEMASKSTRING) nc->_nparamscheck = (SQInteger)nc->_typecheck.size();
  return SQ_OK;
}

SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  if (!sq_isnativeclosure(o) && !sq_isclosure(o)) return sq_throwerror(v, u"the target is not a closure");
  SQObjectPtr& env = stack_get(v, -1);
  if (!sq_istable(env) && !sq_isclass(env) && !sq_isinstance(env))
    return sq_throwerror(v, u"invalid environment");
  SQObjectPtr w = _refcounted(env)->GetWeakRef(_ss(v), sqtype(env));
  SQObjectPtr ret;
  if (sq_isclosure(o)) {
    SQClosure* c = _closure(o)->Clone();
    c->_env = w;
    ret = c;
  } else {
    SQNativeClosure* c = _nativeclosure(o)->Clone();
    c->_env = w;
    ret = c;
  }
  v->Pop();
  v->Push(ret);
  return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
  SQObject& o = stack_get(v, idx);
  switch (sqtype(o)) {
    case OT_TABLE: _table(o)->Clear(); break;
    case OT_ARRAY: _array(o)->Resize(0); break;
    default: return sq_throwerror(v, u"clear only works on table and array");
  }
  return SQ_OK;
}

void sq_pushroottable(HSQUIRRELVM v) { v->Push(v->_roottable); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(_ss(v)->_registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(_ss(v)->_consts); }

SQRESULT sq_setroottable(HSQUIRRELVM v) {
  SQObject o = stack_get(v, -1);
  if (sq_istable(o) || sq_isnull(o)) {
    v->_roottable = o;
    v->Pop();
    return SQ_OK;
  }
  return sq_throwerror(v, u"ivalid type");
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
  SQObject o = stack_get(v, -1);
  if (sq_istable(o)) {
    _ss(v)->_consts = o;
    v->Pop();
    return SQ_OK;
  }
  return sq_throwerror(v, u"ivalid type, expected table");
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->_foreignptr; }

void sq_push(HSQUIRRELVM v, SQInteger idx) { v->Push(SQObjectPtr(stack_get(v, idx))); }

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return sqtype(stack_get(v, idx)); }

void sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o(stack_get(v, idx));
  SQObjectPtr res;
  v->ToString(o, res);
  v->Push(res);
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
  SQObjectPtr& o = stack_get(v, idx);
  *b = SQVM::IsFalse(o) ? SQFalse : SQTrue;
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
  SQObjectPtr& o = stack_get(v, idx);
  if (sq_isnumeric(o)) {
    *i = tointeger(o);
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
  SQObjectPtr& o = stack_get(v, idx);
  if (sq_isnumeric(o)) {
    *f = tofloat(o);
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
  SQObjectPtr& o = stack_get(v, idx);
  if (sq_isbool(o)) {
    *b = (SQBool)_integer(o);
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_STRING, o);
  *c = _stringval(*o);
  return SQ_OK;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_THREAD, o);
  *thread = _thread(*o);
  return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o(stack_get(v, idx));
  v->Push(_null_);
  SQObjectPtr res;
  if (!v->Clone(o, res)) {
    v->Pop();
    return sq_aux_invalidtype(v, sqtype(o));
  }
  v->GetUp(-1) = res;
  return SQ_OK;
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  SQObjectType type = sqtype(o);
  switch (type) {
    case OT_STRING: return _string(o)->_len;
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_ARRAY: return _array(o)->Size();
    case OT_USERDATA: return _userdata(o)->_size;
    default: return sq_aux_invalidtype(v, type);
  }
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_USERDATA, o);
  (*p) = _userdata(*o)->_val;
  if (typetag) *typetag = _userdata(*o)->_typetag;
  return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  switch (sqtype(o)) {
    case OT_USERDATA: _userdata(o)->_typetag = typetag; break;
    case OT_CLASS: _class(o)->_typetag = typetag; break;
    default: return sq_throwerror(v, u"invalid object type");
  }
  return SQ_OK;
}

SQRESULT sq_getobjtypetag(HSQOBJECT* o, SQUserPointer* typetag) {
  switch (sqtype(*o)) {
    case OT_INSTANCE: *typetag = _instance(*o)->_class->_typetag; break;
    case OT_USERDATA: *typetag = _userdata(*o)->_typetag; break;
    case OT_CLASS: *typetag = _class(*o)->_typetag; break;
    default: return SQ_ERROR;
  }
  return SQ_OK;
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  if (SQ_FAILED(sq_getobjtypetag(&o, typetag))) return sq_throwerror(v, u"invalid object type");
  return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_USERPOINTER, o);
  (*p) = _userpointer(*o);
  return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  SQObjectPtr& o = stack_get(v, idx);
  if (sqtype(o) != OT_INSTANCE) return sq_throwerror(v, u"the object is not a class instance");
  _instance(o)->_userpointer = p;
  return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  SQObjectPtr& o = stack_get(v, idx);
  if (sqtype(o) != OT_CLASS) return sq_throwerror(v, u"the object is not a class");
  if (_class(o)->_locked) return sq_throwerror(v, u"the class is locked");
  if (udsize < 0 || udsize > (1 << 24)) return sq_throwerror(v, u"invalid user data size");
  _class(o)->_udsize = udsize;
  return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
  SQObjectPtr& o = stack_get(v, idx);
  if (sqtype(o) != OT_INSTANCE) return sq_throwerror(v, u"the object is not a class instance");
  (*p) = _instance(o)->_userpointer;
  if (typetag != nullptr) {
    SQClass* cl = _instance(o)->_class;
    do {
      if (cl->_typetag == typetag) return SQ_OK;
      cl = cl->_base;
    } while (cl != nullptr);
    return sq_throwerror(v, u"invalid type tag");
  }
  return SQ_OK;
}

SQInteger sq_gettop(HSQUIRRELVM v) { return (v->_top) - v->_stackbase; }

void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  SQInteger top = sq_gettop(v);
  if (top > newtop)
    sq_pop(v, top - newtop);
  else
    while (top++ < newtop) sq_pushnull(v);
}

void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop) {
  if (nelemstopop > v->_top - v->_stackbase) nelemstopop = v->_top - v->_stackbase;
  if (nelemstopop > 0) v->Pop(nelemstopop);
}

void sq_poptop(HSQUIRRELVM v) { sq_pop(v, 1); }

void sq_remove(HSQUIRRELVM v, SQInteger idx) { v->Remove(idx); }

SQInteger sq_cmp(HSQUIRRELVM v) {
  SQInteger res;
  SQObjectPtr a(v->GetUp(-1)), b(v->GetUp(-2));
  v->ObjCmp(a, b, res);
  return res;
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  SQObjectPtr self(stack_get(v, idx));
  if (sqtype(self) == OT_TABLE || sqtype(self) == OT_CLASS) {
    SQObjectPtr key(v->GetUp(-2)), val(v->GetUp(-1));
    if (sqtype(key) == OT_NULL) return sq_throwerror(v, u"null is not a valid key");
    if (!v->NewSlot(self, key, val, bstatic ? true : false)) {
      v->Pop(2);
      return SQ_ERROR;
    }
    v->Pop(2);
    return SQ_OK;
  }
  v->Pop(2);
  return sq_throwerror(v, u"newslot works only on tables and classes");
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr* t;
  _GETSAFE_OBJ(v, idx, OT_TABLE, t);
  SQObjectPtr self(*t), key(v->GetUp(-1));
  if (sqtype(key) == OT_NULL) return sq_throwerror(v, u"null is not a valid key");
  SQObjectPtr res;
  if (!v->DeleteSlot(self, key, res)) return SQ_ERROR;
  if (pushval)
    v->GetUp(-1) = res;
  else
    v->Pop();
  return SQ_OK;
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self(stack_get(v, idx)), key(v->GetUp(-2)), val(v->GetUp(-1));
  if (v->Set(self, key, val, false)) {
    v->Pop(2);
    return SQ_OK;
  }
  v->Raise_IdxError(key);
  v->Pop(2);
  return SQ_ERROR;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self(stack_get(v, idx));
  SQObjectPtr key(v->GetUp(-2)), val(v->GetUp(-1));
  if (sqtype(key) == OT_NULL) {
    v->Pop(2);
    return sq_throwerror(v, u"null key");
  }
  switch (sqtype(self)) {
    case OT_TABLE:
      _table(self)->NewSlot(key, val);
      v->Pop(2);
      return SQ_OK;
    case OT_CLASS:
      _class(self)->NewSlot(_ss(v), key, val, false);
      v->Pop(2);
      return SQ_OK;
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val)) {
        v->Pop(2);
        return SQ_OK;
      }
      break;
    case OT_ARRAY:
      if (v->Set(self, key, val, false)) {
        v->Pop(2);
        return SQ_OK;
      }
      break;
    default:
      v->Pop(2);
      return sq_throwerror(v, u"rawset works only on array/table/class and instance");
  }
  v->Raise_IdxError(key);
  v->Pop(2);
  return SQ_ERROR;
}

SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  SQObjectPtr cls(*o), key(v->GetUp(-2)), val(v->GetUp(-1));
  SQObjectPtr attrs;
  if (sqtype(key) == OT_NULL) {
    attrs = _class(cls)->_attributes;
    _class(cls)->_attributes = val;
    v->Pop(2);
    v->Push(attrs);
    return SQ_OK;
  } else if (_class(cls)->GetAttributes(key, attrs)) {
    _class(cls)->SetAttributes(key, val);
    v->Pop(2);
    v->Push(attrs);
    return SQ_OK;
  }
  return sq_throwerror(v, u"wrong index");
}

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  SQObjectPtr cls(*o), key(v->GetUp(-1));
  SQObjectPtr attrs;
  if (sqtype(key) == OT_NULL) {
    attrs = _class(cls)->_attributes;
    v->Pop();
    v->Push(attrs);
    return SQ_OK;
  } else if (_class(cls)->GetAttributes(key, attrs)) {
    v->Pop();
    v->Push(attrs);
    return SQ_OK;
  }
  return sq_throwerror(v, u"wrong index");
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_INSTANCE, o);
  v->Push(SQObjectPtr(_instance(*o)->_class));
  return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  v->Push(SQObjectPtr(_class(*o)->CreateInstance()));
  return SQ_OK;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
  SQObject o = stack_get(v, idx);
  if (ISREFCOUNTED(sqtype(o))) {
    v->Push(SQObjectPtr(_refcounted(o)->GetWeakRef(_ss(v), sqtype(o))));
    return;
  }
  v->Push(o);
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& o = stack_get(v, idx);
  if (sqtype(o) != OT_WEAKREF) return sq_throwerror(v, u"the object must be a weakref");
  v->Push(SQObjectPtr(_weakref(o)->_obj));
  return SQ_OK;
}

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
  SQSharedState* ss = _ss(v);
  switch (t) {
    case OT_TABLE: v->Push(ss->_table_default_delegate); break;
    case OT_ARRAY: v->Push(ss->_array_default_delegate); break;
    case OT_STRING: v->Push(ss->_string_default_delegate); break;
    case OT_INTEGER:
    case OT_FLOAT: v->Push(ss->_number_default_delegate); break;
    case OT_GENERATOR: v->Push(ss->_generator_default_delegate); break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: v->Push(ss->_closure_default_delegate); break;
    case OT_THREAD: v->Push(ss->_thread_default_delegate); break;
    case OT_CLASS: v->Push(ss->_class_default_delegate); break;
    case OT_INSTANCE: v->Push(ss->_instance_default_delegate); break;
    case OT_WEAKREF: v->Push(ss->_weakref_default_delegate); break;
    default: return sq_throwerror(v, u"the type doesn't have a default delegate");
  }
  return SQ_OK;
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self(stack_get(v, idx)), key(v->GetUp(-1)), res;
  if (v->Get(self, key, res, false, false)) {
    v->GetUp(-1) = res;
    return SQ_OK;
  }
  v->Pop();
  return sq_throwerror(v, u"the index doesn't exist");
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self(stack_get(v, idx)), key(v->GetUp(-1)), res;
  switch (sqtype(self)) {
    case OT_TABLE:
      if (_table(self)->Get(key, res)) {
        v->GetUp(-1) = res;
        return SQ_OK;
      }
      break;
    case OT_CLASS:
      if (_class(self)->Get(key, res)) {
        v->GetUp(-1) = res;
        return SQ_OK;
      }
      break;
    case OT_INSTANCE:
      if (_instance(self)->Get(key, res)) {
        v->GetUp(-1) = res;
        return SQ_OK;
      }
      break;
    case OT_ARRAY:
      if (v->Get(self, key, res, true, false)) {
        v->GetUp(-1) = res;
        return SQ_OK;
      }
      break;
    default:
      v->Pop();
      return sq_throwerror(v, u"rawget works only on array/table/instance and class");
  }
  v->Pop();
  return sq_throwerror(v, u"the index doesn't exist");
}

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
  *po = stack_get(v, idx);
  return SQ_OK;
}

const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
  SQUnsignedInteger cstksize = (SQUnsignedInteger)v->CallsStackSize();
  SQUnsignedInteger lvl = (cstksize - level) - 1;
  SQInteger stackbase = v->_stackbase;
  if (lvl < cstksize) {
    for (SQUnsignedInteger i = 0; i < level; i++) {
      SQCallInfo& c = v->_callsstack[(cstksize - i) - 1];
      stackbase -= c._prevstkbase;
    }
    SQCallInfo& c = v->_callsstack[lvl];
    if (sqtype(c._closure) != OT_CLOSURE) return nullptr;
    SQClosure* cl = _closure(c._closure);
    SQFunctionProto* func = cl->Proto();
    if (func->_noutervalues() > (SQInteger)idx) {
      v->Push(cl->_outervalues[idx]);
      return _stringval(func->_outervalues[idx]._name);
    }
    idx -= (SQUnsignedInteger)func->_noutervalues();
    return func->GetLocal(v, (SQUnsignedInteger)stackbase, idx,
                          (SQUnsignedInteger)((c._ip - func->_instructions.data()) - 1));
  }
  return nullptr;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(SQObjectPtr(obj)); }

void sq_resetobject(HSQOBJECT* po) {
  po->_unVal.pUserPointer = nullptr;
  po->_type = OT_NULL;
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
  v->_lasterror = SQString::Create(_ss(v), err);
  return -1;
}

void sq_reseterror(HSQUIRRELVM v) { v->_lasterror.Null(); }

void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->_lasterror); }

void sq_reservestack(HSQUIRRELVM v, SQInteger nsize) { v->GrowStack(v->_top + nsize + MIN_STACK_OVERHEAD); }

SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
  if (sqtype(v->GetUp(-1)) == OT_GENERATOR) {
    SQObjectPtr gen(v->GetUp(-1)), res;
    if (!v->Execute(gen, 0, v->_top, res, raiseerror, SQVM::ET_RESUME_GENERATOR)) {
      v->Raise_Error(v->_lasterror);
      return SQ_ERROR;
    }
    if (retval) v->Push(res);
    return SQ_OK;
  }
  return sq_throwerror(v, u"only generators can be resumed");
}

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  SQObjectPtr res;
  if (params < 0 || params + 1 > v->_top - v->_stackbase) return sq_throwerror(v, u"not enough values on the stack");
  SQObjectPtr clo(v->GetUp(-(params + 1)));
  if (v->Call(clo, params, v->_top - params, res, raiseerror ? true : false)) {
    if (!v->_suspended) v->Pop(params);
    if (retval) v->Push(res);
    return SQ_OK;
  }
  v->Pop(params);
  return SQ_ERROR;
}

SQRESULT sq_suspendvm(HSQUIRRELVM v) { return v->Suspend(); }

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror, SQBool throwerror) {
  SQObjectPtr ret;
  if (!v->_suspended) return sq_throwerror(v, u"cannot resume a vm that is not running any code");
  SQInteger target = v->_suspended_target;
  if (wakeupret) {
    SQObjectPtr val(v->GetUp(-1));
    v->Pop();
    if (target >= 0) v->GetAt(v->_stackbase + target) = val;
  } else if (target >= 0) {
    v->GetAt(v->_stackbase + target).Null();
  }
  if (!v->Execute(_null_, 0, -1, ret, raiseerror, throwerror ? SQVM::ET_RESUME_THROW_VM : SQVM::ET_RESUME_VM))
    return SQ_ERROR;
  if (sq_getvmstate(v) == SQ_VMSTATE_IDLE) {
    while (v->_top > 1) v->_stack[--v->_top].Null();
  }
  if (retval) v->Push(ret);
  return SQ_OK;
}

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc) { _ss(v)->_printfunc = printfunc; }
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return _ss(v)->_printfunc; }

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
  SQInteger cssize = v->CallsStackSize();
  if (level >= 0 && cssize > level) {
    memset(si, 0, sizeof(SQStackInfos));
    SQCallInfo& c = v->_callsstack[cssize - level - 1];
    switch (sqtype(c._closure)) {
      case OT_CLOSURE: {
        SQFunctionProto* func = _closure(c._closure)->Proto();
        if (sqtype(func->_name) == OT_STRING) si->funcname = _stringval(func->_name);
        if (sqtype(func->_sourcename) == OT_STRING) si->source = _stringval(func->_sourcename);
        si->line = func->GetLine(c._ip);
      } break;
      case OT_NATIVECLOSURE:
        si->source = u"NATIVE";
        si->funcname = u"unknown";
        if (sqtype(_nativeclosure(c._closure)->_name) == OT_STRING)
          si->funcname = _stringval(_nativeclosure(c._closure)->_name);
        si->line = -1;
        break;
      default:
        break;
    }
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o(stack_get(v, idx)), refpos(v->GetUp(-1)), realkey, val;
  SQInteger nrefidx = -1;
  switch (sqtype(o)) {
    case OT_TABLE: nrefidx = _table(o)->Next(false, refpos, realkey, val); break;
    case OT_ARRAY: nrefidx = _array(o)->Next(refpos, realkey, val); break;
    case OT_STRING: nrefidx = _string(o)->Next(refpos, realkey, val); break;
    case OT_CLASS: nrefidx = _class(o)->Next(refpos, realkey, val); break;
    default: return sq_throwerror(v, u"cannot iterate");
  }
  if (nrefidx == -1) return SQ_ERROR;
  v->GetUp(-1) = nrefidx;
  v->Push(realkey);
  v->Push(val);
  return SQ_OK;
}

SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self(stack_get(v, idx)), mt(v->GetUp(-1));
  SQObjectType type = sqtype(self);
  switch (type) {
    case OT_TABLE:
      if (sqtype(mt) == OT_TABLE) {
        if (!_table(self)->SetDelegate(_table(mt))) return sq_throwerror(v, u"delagate cycle");
        v->Pop();
      } else if (sqtype(mt) == OT_NULL) {
        _table(self)->SetDelegate(nullptr);
        v->Pop();
      } else {
        return sq_aux_invalidtype(v, type);
      }
      break;
    case OT_USERDATA:
      if (sqtype(mt) == OT_TABLE) {
        _userdata(self)->SetDelegate(_table(mt));
        v->Pop();
      } else if (sqtype(mt) == OT_NULL) {
        _userdata(self)->SetDelegate(nullptr);
        v->Pop();
      } else {
        return sq_aux_invalidtype(v, type);
      }
      break;
    default:
      return sq_aux_invalidtype(v, type);
  }
  return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr& self = stack_get(v, idx);
  switch (sqtype(self)) {
    case OT_TABLE:
    case OT_USERDATA:
      if (!_delegable(self)->_delegate) {
        v->Push(_null_);
        break;
      }
      v->Push(SQObjectPtr(_delegable(self)->_delegate));
      break;
    default:
      return sq_throwerror(v, u"wrong type");
  }
  return SQ_OK;
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr* t;
  _GETSAFE_OBJ(v, idx, OT_TABLE, t);
  SQObjectPtr self(*t), key(v->GetUp(-1)), val;
  bool found = _table(self)->Get(key, val);
  _table(self)->Remove(key);
  if (pushval != 0) {
    if (found)
      v->GetUp(-1) = val;
    else
      v->GetUp(-1).Null();
  } else {
    v->Pop();
  }
  return SQ_OK;
}

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr& self = stack_get(v, idx);
  switch (sqtype(self)) {
    case OT_CLOSURE:
      if (_closure(self)->_outervalues.size() > nval) {
        _closure(self)->_outervalues[nval] = stack_get(v, -1);
      } else {
        return sq_throwerror(v, u"invalid free var index");
      }
      break;
    case OT_NATIVECLOSURE:
      if (_nativeclosure(self)->_outervalues.size() > nval) {
        _nativeclosure(self)->_outervalues[nval] = stack_get(v, -1);
      } else {
        return sq_throwerror(v, u"invalid free var index");
      }
      break;
    default:
      return sq_aux_invalidtype(v, sqtype(self));
  }
  v->Pop();
  return SQ_OK;
}

const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr& self = stack_get(v, idx);
  const SQChar* name = nullptr;
  if (sqtype(self) == OT_CLOSURE) {
    if (_closure(self)->_outervalues.size() > nval) {
      v->Push(_closure(self)->_outervalues[nval]);
      SQFunctionProto* fp = _closure(self)->Proto();
      name = _stringval(fp->_outervalues[nval]._name);
    }
  } else if (sqtype(self) == OT_NATIVECLOSURE) {
    if (_nativeclosure(self)->_outervalues.size() > nval) {
      v->Push(_nativeclosure(self)->_outervalues[nval]);
      name = u"@NATIVE";
    }
  }
  return name;
}

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr* o = nullptr;
  _GETSAFE_OBJ(v, idx, OT_CLASS, o);
  if (_class(*o)->_base)
    v->Push(SQObjectPtr(_class(*o)->_base));
  else
    v->Push(_null_);
  return SQ_OK;
}

void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) { dest->Push(SQObjectPtr(stack_get(src, idx))); }

SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) { return _ss(v)->GetScratchPad(minsize); }

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return _ss(v)->CollectGarbage(v); }

void* sq_malloc(SQUnsignedInteger size) { return malloc(size); }
void* sq_realloc(void* p, SQUnsignedInteger, SQUnsignedInteger newsize) { return realloc(p, newsize); }
void sq_free(void* p, SQUnsignedInteger) { free(p); }

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  if (sq_gettop(v) >= 1) {
    SQObjectPtr& ud = stack_get(v, idx);
    switch (sqtype(ud)) {
      case OT_USERDATA: _userdata(ud)->_hook = hook; break;
      case OT_INSTANCE: _instance(ud)->_hook = hook; break;
      case OT_CLASS: _class(ud)->_hook = hook; break;
      default: break;
    }
  }
}
