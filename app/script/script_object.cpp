// Held script values and the table and stack helpers.
#include "app/script/script_object.h"

#include "base/dmath.h"
#include "base/lerr.h"
#include "framework/tsl_core.h"

const char kVec3TypeTag = 0;

ScriptObject::ScriptObject(HSQUIRRELVM v, const HSQOBJECT& o) : vm(v), obj(o) {
  if (ISREFCOUNTED(obj._type)) sq_addref(vm, &obj);
}

ScriptObject::ScriptObject(const ScriptObject& other) : vm(other.vm), obj(other.obj) {
  if (ISREFCOUNTED(obj._type)) sq_addref(vm, &obj);
}

ScriptObject::ScriptObject(ScriptObject&& other) noexcept : vm(other.vm), obj(other.obj) {
  sq_resetobject(&other.obj);
}

ScriptObject& ScriptObject::operator=(const ScriptObject& other) {
  if (this == &other) return *this;
  // Reference the source first: it may be kept alive only by the old target.
  HSQOBJECT o = other.obj;
  if (ISREFCOUNTED(o._type)) sq_addref(other.vm, &o);
  release();
  vm = other.vm;
  obj = o;
  return *this;
}

ScriptObject& ScriptObject::operator=(ScriptObject&& other) noexcept {
  if (this == &other) return *this;
  release();
  vm = other.vm;
  obj = other.obj;
  sq_resetobject(&other.obj);
  return *this;
}

void ScriptObject::release() {
  if (ISREFCOUNTED(obj._type) && vm) sq_release(vm, &obj);
  sq_resetobject(&obj);
}

void scriptFatal(const char16_t* format) {
  tslReport(TSL_REPORT_ERROR, format, u"");
  lerrThrow();
}

void scriptFatalIndex(const char16_t* format, SQInteger index) {
  tslReport(TSL_REPORT_ERROR, format, u"", index);
  lerrThrow();
}

void scriptFatalName(const char16_t* format, const SQChar* name) {
  tslReport(TSL_REPORT_ERROR, format, u"", name);
  lerrThrow();
}

ScriptObject scriptGetTopObject(HSQUIRRELVM v) {
  HSQOBJECT o;
  sq_getstackobj(v, -1, &o);
  return ScriptObject(v, o);
}

namespace {

// The object on top of the stack, held; the stack then set back to `top`.
ScriptObject takeTopObject(HSQUIRRELVM v, SQInteger top) {
  ScriptObject r = scriptGetTopObject(v);
  sq_settop(v, top);
  return r;
}

}  // namespace

ScriptObject scriptGetRootTable(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  return takeTopObject(v, top);
}

ScriptObject scriptNewTable(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  sq_newtable(v);
  return takeTopObject(v, top);
}

bool scriptGetSlot(const ScriptObject& table, const SQChar* name) {
  HSQUIRRELVM v = table.vm;
  sq_pushobject(v, table.obj);
  sq_pushstring(v, name, -1);
  if (SQ_FAILED(sq_get(v, -2))) {
    sq_pop(v, 1);
    return false;
  }
  sq_remove(v, -2);
  return true;
}

ScriptObject scriptGetSlotObject(const ScriptObject& table, const SQChar* name) {
  HSQUIRRELVM v = table.vm;
  SQInteger top = sq_gettop(v);
  if (!scriptGetSlot(table, name)) return ScriptObject(v);
  return takeTopObject(v, top);
}

bool scriptHasSlot(const ScriptObject& table, const SQChar* name) {
  return !scriptGetSlotObject(table, name).isNull();
}

ScriptObject scriptFindSlot(const ScriptObject& table, const SQChar* name) {
  ScriptObject r = scriptGetSlotObject(table, name);
  if (r.isNull()) scriptFatalName(u"[%ls] Script Error: can't find object(%ls)", name);
  return r;
}

int32_t scriptGetSlotInteger(const ScriptObject& table, const SQChar* name) {
  ScriptObject r = scriptGetSlotObject(table, name);
  if (r.type() == OT_INTEGER) return r.obj._unVal.nInteger;
  if (r.type() == OT_FLOAT) return zutl::DFloatToInt(r.obj._unVal.fFloat);
  return 0;
}

float scriptGetSlotFloat(const ScriptObject& table, const SQChar* name) {
  ScriptObject r = scriptGetSlotObject(table, name);
  if (r.type() == OT_FLOAT) return r.obj._unVal.fFloat;
  if (r.type() == OT_INTEGER) return static_cast<float>(r.obj._unVal.nInteger);
  return 0.0f;
}

void scriptSetSlotInteger(const ScriptObject& table, const SQChar* name, int32_t value) {
  HSQUIRRELVM v = table.vm;
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, table.obj);
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, value);
  SQRESULT r = sq_rawset(v, -3);
  sq_settop(v, top);
  if (SQ_FAILED(r)) scriptFatalName(u"[%ls] Script Error: can't set value(%ls)", name);
}

void* scriptGetSlotUserPointer(const ScriptObject& table, const SQChar* name) {
  HSQUIRRELVM v = table.vm;
  SQInteger top = sq_gettop(v);
  if (!scriptGetSlot(table, name)) scriptFatalName(u"[%ls] Script Error: can't find slot(%ls) for user pointer", name);
  SQUserPointer p = nullptr;
  SQRESULT r = sq_getuserpointer(v, -1, &p);
  sq_settop(v, top);
  if (SQ_FAILED(r)) scriptFatal(u"[%ls] Script Error: can't get user pointer");
  return p;
}

namespace {

void* InstanceUp(const ScriptObject& o, SQUserPointer tag) {
  HSQUIRRELVM v = o.vm;
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, o.obj);
  SQUserPointer p = nullptr;
  SQRESULT r = sq_getinstanceup(v, -1, &p, tag);
  sq_settop(v, top);
  if (SQ_FAILED(r)) {
    if (o.type() != OT_INSTANCE) sq_throwerror(v, u"the object is not a class instance");
    scriptFatal(u"[%ls] Script Error: can't get instance up");
  }
  return p;
}

}  // namespace

void* scriptGetInstanceUp(const ScriptObject& o) { return InstanceUp(o, nullptr); }

float* scriptGetVec3(const ScriptObject& o) {
  return static_cast<float*>(InstanceUp(o, const_cast<char*>(&kVec3TypeTag)));
}

ScriptObject scriptPushIntegerResult(HSQUIRRELVM v, int32_t value) {
  sq_pushinteger(v, value);
  ScriptObject r = scriptGetTopObject(v);
  sq_pop(v, 1);
  return r;
}

ScriptObject scriptPushFloatResult(HSQUIRRELVM v, float value) {
  sq_pushfloat(v, value);
  ScriptObject r = scriptGetTopObject(v);
  sq_pop(v, 1);
  return r;
}
