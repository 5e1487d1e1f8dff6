// The argument readers, the trampolines' shared steps and the registration of native closures.
#include "app/script/native_binding.h"

#include "base/dmath.h"

namespace {

bool InRange(const NativeArgs& a, SQInteger index) { return index >= 1 && index <= a.count; }

}  // namespace

int32_t scriptGetInteger(const NativeArgs& a, SQInteger index) {
  if (InRange(a, index)) {
    SQObjectType t = sq_gettype(a.vm, index);
    if (t == OT_INTEGER) {
      SQInteger i = 0;
      sq_getinteger(a.vm, index, &i);
      return i;
    }
    if (t == OT_FLOAT) {
      SQFloat f = 0.0f;
      sq_getfloat(a.vm, index, &f);
      return zutl::DFloatToInt(f);
    }
  }
  scriptFatalIndex(u"[%ls] Script Error: get integer from stack(%d)", index);
}

float scriptGetFloat(const NativeArgs& a, SQInteger index) {
  if (InRange(a, index) && (sq_gettype(a.vm, index) & SQOBJECT_NUMERIC)) {
    SQFloat f = 0.0f;
    sq_getfloat(a.vm, index, &f);
    return f;
  }
  scriptFatalIndex(u"[%ls] Script Error: get float from stack(%d)", index);
}

bool scriptGetBool(const NativeArgs& a, SQInteger index) {
  if (InRange(a, index) && sq_gettype(a.vm, index) == OT_BOOL) {
    SQBool b = 0;
    sq_getbool(a.vm, index, &b);
    return b == 1;
  }
  scriptFatalIndex(u"[%ls] Script Error: get bool from stack(%d)", index);
}

const SQChar* scriptGetString(const NativeArgs& a, SQInteger index) {
  const SQChar* s = nullptr;
  if (InRange(a, index) && sq_gettype(a.vm, index) == OT_STRING && SQ_SUCCEEDED(sq_getstring(a.vm, index, &s)))
    return s;
  scriptFatalIndex(u"[%ls] Script Error: get string from stack(%d)", index);
}

void* scriptGetUserData(const NativeArgs& a, SQInteger index) {
  SQUserPointer p = nullptr;
  if (InRange(a, index) && SQ_SUCCEEDED(sq_getuserdata(a.vm, index, &p, nullptr))) return p;
  scriptFatalIndex(u"[%ls] Script Error: get user data from stack(%d)", index);
}

void* scriptGetUserPointer(const NativeArgs& a, SQInteger index) {
  SQUserPointer p = nullptr;
  if (InRange(a, index) && SQ_SUCCEEDED(sq_getuserpointer(a.vm, index, &p))) return p;
  scriptFatalIndex(u"[%ls] Script Error: get user pointer from stack(%d)", index);
}

void* scriptGetInstanceArg(const NativeArgs& a, SQInteger index, const void* typetag) {
  SQUserPointer p = nullptr;
  if (InRange(a, index) && SQ_SUCCEEDED(sq_getinstanceup(a.vm, index, &p, const_cast<void*>(typetag)))) return p;
  if (!InRange(a, index) || sq_gettype(a.vm, index) != OT_INSTANCE)
    sq_throwerror(a.vm, u"the object is not a class instance");
  scriptFatalIndex(u"[%ls] Script Error: get instance up from stack(%d)", index);
}

SQObjectType scriptGetStackType(const NativeArgs& a, SQInteger index) {
  if (index < 1) scriptFatalIndex(u"[%ls] Script Error: get stack type(%d)", index);
  if (index > a.count) return OT_NULL;
  return sq_gettype(a.vm, index);
}

ScriptObject scriptGetStackObject(const NativeArgs& a, SQInteger index) {
  HSQOBJECT o;
  if (InRange(a, index) && SQ_SUCCEEDED(sq_getstackobj(a.vm, index, &o))) return ScriptObject(a.vm, o);
  scriptFatalIndex(u"[%ls] Script Error: get stack object(%d)", index);
}

namespace scriptbind {

void* fetchFunction(HSQUIRRELVM v, SQInteger count) {
  SQUserPointer p = nullptr;
  if (count < 1 || SQ_FAILED(sq_getuserdata(v, count, &p, nullptr)))
    scriptFatalIndex(u"[%ls] Script Error: get user data from stack(%d)", count);
  return p;
}

void* fetchThis(HSQUIRRELVM v, SQInteger count, const void* typetag) {
  return scriptGetInstanceArg(NativeArgs{v, count}, 1, typetag);
}

void registerClosure(const ScriptObject& table, const SQChar* name, SQFUNCTION trampoline,
                     const void* fnAddress, size_t fnSize) {
  HSQUIRRELVM v = table.vm;
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, table.obj);
  sq_pushstring(v, name, -1);
  void* ud = sq_newuserdata(v, static_cast<SQUnsignedInteger>(fnSize));
  std::memcpy(ud, fnAddress, fnSize);
  sq_newclosure(v, trampoline, 1);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
}

}  // namespace scriptbind
