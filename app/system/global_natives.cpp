#include "app/system/global_natives.h"

#include "app/script/native_binding.h"
#include "app/script/script_context.h"
#include "app/system/config.h"
#include "app/system/engine.h"
#include "app/system/net.h"
#include "app/system/system.h"

Engine* scriptEngine(HSQUIRRELVM v) {
  return static_cast<Engine*>(scriptGetOwnerRecord(v)->firstOwner);
}

System* scriptSystem(HSQUIRRELVM v) {
  return scriptEngine(v)->system;
}

namespace {

// A parameter index outside the stored parameters reads or writes nothing: the script is stopped.
uint32_t checkedIndex(int32_t index, uint32_t count) {
  if (index < 0 || static_cast<uint32_t>(index) >= count) {
    scriptFatalIndex(u"[%ls] Script Error: invalid parameter index(%d)", index);
  }
  return static_cast<uint32_t>(index);
}

int32_t globalGetIntegerParameterCount(HSQUIRRELVM v) {
  return static_cast<int32_t>(scriptSystem(v)->integerCount);
}

void globalSetIntegerParameterCount(HSQUIRRELVM v, int32_t n) {
  scriptSystem(v)->resizeIntegerParameters(n < 0 ? 0u : static_cast<uint32_t>(n));
}

int32_t globalGetIntegerParameterValue(HSQUIRRELVM v, int32_t index) {
  System* s = scriptSystem(v);
  return s->integers[checkedIndex(index, s->integerCount)];
}

void globalSetIntegerParameterValue(HSQUIRRELVM v, int32_t index, int32_t value) {
  System* s = scriptSystem(v);
  s->integers[checkedIndex(index, s->integerCount)] = value;
}

void globalSetIntegerParameterFlag(HSQUIRRELVM v, int32_t index, int32_t bits) {
  System* s = scriptSystem(v);
  s->integers[checkedIndex(index, s->integerCount)] |= bits;
}

void globalUnsetIntegerParameterFlag(HSQUIRRELVM v, int32_t index, int32_t bits) {
  System* s = scriptSystem(v);
  s->integers[checkedIndex(index, s->integerCount)] &= ~bits;
}

void globalSetStringParameterCount(HSQUIRRELVM v, int32_t n) {
  scriptSystem(v)->resizeStringParameters(n < 0 ? 0u : static_cast<uint32_t>(n));
}

ScriptObject globalGetStringParameterValue(HSQUIRRELVM v, int32_t index) {
  System* s = scriptSystem(v);
  const char16_t* text = s->stringParameter(checkedIndex(index, s->stringCount));
  sq_pushstring(v, text, -1);
  ScriptObject result = scriptGetTopObject(v);
  sq_pop(v, 1);
  return result;
}

void globalSetStringParameterValue(HSQUIRRELVM v, int32_t index, const SQChar* text) {
  System* s = scriptSystem(v);
  s->setStringParameter(checkedIndex(index, s->stringCount), text);
}

bool globalIsNetSync(HSQUIRRELVM v) {
  return scriptSystem(v)->net != nullptr;
}

int32_t globalGetNetSyncId(HSQUIRRELVM v) {
  Net* net = scriptSystem(v)->net;
  return net ? static_cast<int32_t>(net->getSyncId()) : -1;
}

int32_t globalGetGameVersion(HSQUIRRELVM v) {
  Config* config = scriptSystem(v)->config;
  return config ? static_cast<int32_t>(config->gameVersion) : 0;
}

void engineRequestExit(HSQUIRRELVM v) {
  scriptEngine(v)->quit = 1;
}

}  // namespace

void registerGlobalParameterNatives(const ScriptObject& table) {
  registerNative(table, u"globalGetIntegerParameterCount", &globalGetIntegerParameterCount);
  registerNative(table, u"globalSetIntegerParameterCount", &globalSetIntegerParameterCount);
  registerNative(table, u"globalGetIntegerParameterValue", &globalGetIntegerParameterValue);
  registerNative(table, u"globalSetIntegerParameterValue", &globalSetIntegerParameterValue);
  registerNative(table, u"globalSetIntegerParameterFlag", &globalSetIntegerParameterFlag);
  registerNative(table, u"globalUnsetIntegerParameterFlag", &globalUnsetIntegerParameterFlag);
  registerNative(table, u"globalSetStringParameterCount", &globalSetStringParameterCount);
  registerNative(table, u"globalGetStringParameterValue", &globalGetStringParameterValue);
  registerNative(table, u"globalSetStringParameterValue", &globalSetStringParameterValue);
  registerNative(table, u"globalIsNetSync", &globalIsNetSync);
  registerNative(table, u"globalGetNetSyncId", &globalGetNetSyncId);
  registerNative(table, u"globalGetGameVersion", &globalGetGameVersion);
}

void registerEngineRequestExit(const ScriptObject& table, const SQChar* name) {
  registerNative(table, name, &engineRequestExit);
}
