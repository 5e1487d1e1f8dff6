// Script contexts, their registry, the call protocol and the handlers every machine gets.
#include "app/script/script_context.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/script/base_natives.h"
#include "app/script/file.h"
#include "app/script/vec3.h"
#include "framework/tsl_core.h"
#include "framework/tsl_path.h"
#include "framework/tsl_string.h"

// Paths of compiled scripts hold this many characters with the terminator.
constexpr uint32_t kScriptPathCapacity = 128;

// ---- Registry -----------------------------------------------------------------------------------

namespace {

void ReleaseInterned(void*, const void* key) { std::free(const_cast<void*>(key)); }

}  // namespace

ScriptRegistry::ScriptRegistry() {
  tslListInit(&contexts, offsetof(ScriptContext, link), nullptr, nullptr);
  tslHashInit(&strings, 256, _tslHashKeyString, _tslHashCompareString, ReleaseInterned, nullptr, nullptr);
  gcCursor = &contexts.head;
}

ScriptRegistry::~ScriptRegistry() {
  while (contexts.count) ScriptContext::destroy(static_cast<ScriptContext*>(tslListGetFirst(&contexts)));
  tslHashDestroy(&strings);
  tslListClear(&contexts);
}

namespace {

const char16_t* Intern(TSL_HASH* table, const char16_t* copy) {
  if (auto* found = static_cast<const char16_t*>(tslHashFind(table, copy))) return found;
  size_t n = tslStrLen(copy) + 1;
  auto* kept = tslCheckAlloc(static_cast<char16_t*>(std::malloc(n * sizeof(char16_t))));
  std::memcpy(kept, copy, n * sizeof(char16_t));
  tslHashInsert(table, kept, kept);
  return kept;
}

}  // namespace

const char16_t* ScriptRegistry::internString(const char16_t* text) {
  char16_t copy[128];
  tslStrCopy(text ? text : u"", 128, copy);
  tslStrToLower(copy);
  return Intern(&strings, copy);
}

const char16_t* ScriptRegistry::internDirectory(const char16_t* text) {
  char16_t copy[129];
  tslStrCopy(text ? text : u"", 128, copy);
  tslStrToLower(copy);
  size_t n = tslStrLen(copy);
  if ((n == 0 || copy[n - 1] != u'/') && n + 1 <= 127) {
    copy[n] = u'/';
    copy[n + 1] = 0;
  }
  return Intern(&strings, copy);
}

ScriptContext* ScriptRegistry::collectGarbageStep() {
  if (gcCountdown != 0) {
    --gcCountdown;
    return nullptr;
  }
  if (gcCursor == &contexts.head) gcCursor = contexts.head.next;
  ScriptContext* collected = nullptr;
  if (gcCursor != &contexts.head) {
    collected = static_cast<ScriptContext*>(tslListNode(&contexts, gcCursor));
    sq_collectgarbage(collected->vm);
    gcCursor = gcCursor->next;
  }
  gcCountdown = 180;
  return collected;
}

// ---- Handlers -----------------------------------------------------------------------------------

void scriptPrintFunction(HSQUIRRELVM, const SQChar* format, ...) {
  // The machine's format with "%s" as the formatter's wide string; "%%" stays; any other
  // conversion is kept as text and reads nothing. The text itself is only ever an argument.
  std::u16string f = u"[] ";
  std::vector<TSL_ARG> args;
  va_list ap;
  va_start(ap, format);
  for (const SQChar* p = format ? format : u""; *p && f.size() < 1023; ++p) {
    if (*p != u'%') {
      f += *p;
    } else if (p[1] == u's') {
      const SQChar* s = va_arg(ap, const SQChar*);
      args.emplace_back(s ? s : u"");
      f += u"%ls";
      ++p;
    } else if (p[1] == u'%') {
      f += u"%%";
      ++p;
    } else {
      f += u"%%";
    }
  }
  va_end(ap);
  std::unique_ptr<char16_t, decltype(&std::free)> text(
      tslCheckAlloc(static_cast<char16_t*>(std::malloc(TSL_REPORT_CAPACITY * sizeof(char16_t)))), &std::free);
  tslStrVPrintf(text.get(), TSL_REPORT_CAPACITY, f.c_str(), TSL_ARGLIST{args.data(), args.size()});
  tslReportString(TSL_REPORT_DEBUG, text.get());
}

void scriptCompilerErrorHandler(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                                SQInteger column) {
  tslReport(TSL_REPORT_DEBUG, u"[%ls] Script Compile Error[%ls:%d:%d] %ls", u"", source ? source : u"", line,
            column, desc ? desc : u"");
}

SQInteger scriptRuntimeErrorHandler(HSQUIRRELVM v) {
  const SQChar* error = nullptr;
  if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, 2, &error)))
    tslReport(TSL_REPORT_DEBUG, u"[%ls] Script Runtime Error: %ls", u"", error);
  else
    tslReport(TSL_REPORT_DEBUG, u"[%ls] Script Runtime Error: unknown", u"");

  tslReport(TSL_REPORT_DEBUG, u"[CALLSTACK]");
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level)
    tslReport(TSL_REPORT_DEBUG, u"*FUNCTION [%ls()] %ls line [%d]\n", si.funcname ? si.funcname : u"unknown",
              si.source ? si.source : u"unknown", si.line);

  tslReport(TSL_REPORT_DEBUG, u"");
  tslReport(TSL_REPORT_DEBUG, u"[LOCAL VAR]");
  for (SQUnsignedInteger level = 0; level < 10; ++level) {
    for (SQUnsignedInteger index = 0;; ++index) {
      const SQChar* name = sq_getlocal(v, level, index);
      if (!name) break;
      HSQOBJECT o;
      sq_getstackobj(v, -1, &o);
      switch (o._type) {
        case OT_NULL: tslReport(TSL_REPORT_DEBUG, u"[%ls] NULL", name); break;
        case OT_INTEGER: tslReport(TSL_REPORT_DEBUG, u"[%ls] %d", name, o._unVal.nInteger); break;
        case OT_FLOAT:
          tslReport(TSL_REPORT_DEBUG, u"[%ls] %.14g", name, static_cast<double>(o._unVal.fFloat));
          break;
        case OT_BOOL:
          tslReport(TSL_REPORT_DEBUG, u"[%ls] \"%ls\"", name, o._unVal.nInteger ? u"true" : u"false");
          break;
        case OT_STRING: {
          const SQChar* s = u"";
          sq_getstring(v, -1, &s);
          tslReport(TSL_REPORT_DEBUG, u"[%ls] \"%ls\"", name, s);
        } break;
        case OT_TABLE: tslReport(TSL_REPORT_DEBUG, u"[%ls] TABLE", name); break;
        case OT_ARRAY: tslReport(TSL_REPORT_DEBUG, u"[%ls] ARRAY", name); break;
        case OT_CLOSURE: tslReport(TSL_REPORT_DEBUG, u"[%ls] CLOSURE", name); break;
        case OT_NATIVECLOSURE: tslReport(TSL_REPORT_DEBUG, u"[%ls] NATIVECLOSURE", name); break;
        case OT_GENERATOR: tslReport(TSL_REPORT_DEBUG, u"[%ls] GENERATOR", name); break;
        case OT_USERDATA: tslReport(TSL_REPORT_DEBUG, u"[%ls] USERDATA", name); break;
        case OT_USERPOINTER: tslReport(TSL_REPORT_DEBUG, u"[%ls] USERPOINTER", name); break;
        case OT_THREAD: tslReport(TSL_REPORT_DEBUG, u"[%ls] THREAD", name); break;
        case OT_CLASS: tslReport(TSL_REPORT_DEBUG, u"[%ls] CLASS", name); break;
        case OT_INSTANCE: tslReport(TSL_REPORT_DEBUG, u"[%ls] INSTANCE", name); break;
        case OT_WEAKREF: tslReport(TSL_REPORT_DEBUG, u"[%ls] WEAKREF", name); break;
        default: tslReport(TSL_REPORT_DEBUG, u"[%ls] UNKNOWN", name); break;
      }
      sq_pop(v, 1);
    }
  }
  return 0;
}

// ---- Contexts -----------------------------------------------------------------------------------

ScriptContext* scriptGetContext(HSQUIRRELVM v) { return scriptGetOwnerRecord(v)->context; }

ScriptContext* ScriptContext::create(ScriptRegistry* registry) {
  auto* c = new ScriptContext;
  c->registry = registry;
  c->vm = sq_open(1024);
  c->ownsMachine = 1;
  c->savedTop = -1;
  c->vec3Class = ScriptObject(c->vm);
  tslListAppend(&registry->contexts, c);
  c->owner = ScriptOwnerRecord{c, nullptr, nullptr, nullptr};
  c->firstWork = 0;
  sq_setforeignptr(c->vm, &c->owner);
  try {
    sq_setprintfunc(c->vm, scriptPrintFunction);
    sq_setcompilererrorhandler(c->vm, scriptCompilerErrorHandler);
    SQInteger top = sq_gettop(c->vm);
    sq_newclosure(c->vm, scriptRuntimeErrorHandler, 0);
    sq_seterrorhandler(c->vm);
    sq_settop(c->vm, top);
    ScriptObject root = c->getRootTable();
    registerBaseNatives(root);
    createVec3Class(root);
    c->vec3Class = scriptFindSlot(root, u"Vec3");
  } catch (...) {
    destroy(c);
    throw;
  }
  return c;
}

void ScriptContext::destroy(ScriptContext* c) {
  if (!c) return;
  c->vec3Class.release();
  ScriptRegistry* r = c->registry;
  if (r->gcCursor == &c->link) r->gcCursor = c->link.next;
  tslListUnlink(&r->contexts, &c->link);
  if (c->ownsMachine) sq_close(c->vm);
  c->vm = nullptr;
  delete c;
}

ScriptObject ScriptContext::getRootTable() { return scriptGetRootTable(vm); }

namespace {

SQInteger ReadFromFile(SQUserPointer file, SQUserPointer buffer, SQInteger size) {
  if (size > 0) static_cast<File*>(file)->read(buffer, static_cast<uint64_t>(size));
  return size;
}

}  // namespace

const char16_t* readCompiledScript(ScriptContext* c, const char16_t* path, ScriptObject* out) {
  char16_t full[kScriptPathCapacity];
  // A path that does not fit is no file: nothing runs under a cut name.
  if (tslPathJoin(nullptr, kScriptPathCapacity, full, path, u"cnut") >= kScriptPathCapacity) return nullptr;
  char16_t directory[128];
  tslPathGetDir(directory, full);
  if (tslFailed(tslFileExists(full))) return nullptr;
  File file;
  file.create(TSL_FILE_READ, full, 0);
  HSQUIRRELVM v = c->vm;
  SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sq_readclosure(v, ReadFromFile, &file))) {
    sq_settop(v, top);
    scriptFatal(u"[%ls] Script Error: can't read a closure");
  }
  *out = scriptGetTopObject(v);
  sq_settop(v, top);
  file.close();
  return c->registry->internDirectory(directory);
}

ScriptObject ScriptContext::runFile(const char16_t* path, void* firstOwner, void* secondOwner, bool callInit) {
  ScriptObject closure(vm);
  const char16_t* directory = readCompiledScript(this, path, &closure);
  owner.directory = directory;
  if (!directory) return ScriptObject(vm);
  owner.firstOwner = firstOwner;
  owner.secondOwner = secondOwner;
  firstWork = 1;
  {
    ScriptCall call = scriptPrepareCall(this, closure);
    scriptRunCall(call);
  }
  ScriptObject root = getRootTable();
  if (callInit && scriptHasSlot(root, u"init")) {
    ScriptObject init = scriptFindSlot(root, u"init");
    ScriptCall call = scriptPrepareCall(this, init);
    return scriptRunCall(call);
  }
  return ScriptObject(vm);
}

ScriptObject ScriptContext::loadScript(const char16_t* directory, const char16_t* name, void* firstOwner,
                                       void* secondOwner) {
  char16_t path[kScriptPathCapacity];
  if (tslPathResolve(directory, path, kScriptPathCapacity, name) >= kScriptPathCapacity) {
    owner.directory = nullptr;
    return ScriptObject(vm);
  }
  return runFile(path, firstOwner, secondOwner, true);
}

ScriptObject ScriptContext::work() {
  if (firstWork) {
    firstWork = 0;
    ScriptObject root = getRootTable();
    if (!scriptHasSlot(root, u"work")) return ScriptObject(vm);
    ScriptObject fn = scriptFindSlot(root, u"work");
    ScriptCall call = scriptPrepareCall(this, fn);
    return scriptRunCall(call);
  }
  if (sq_getvmstate(vm) == SQ_VMSTATE_SUSPENDED) return scriptWakeUp(this);
  return ScriptObject(vm);
}

// ---- Call protocol ------------------------------------------------------------------------------

ScriptCall scriptPrepareCall(ScriptContext* c, const ScriptObject& closure) {
  HSQUIRRELVM v = c->vm;
  if (sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED || c->savedTop >= 0)
    scriptFatal(u"[%ls] Script Error: can't prepare script because vm suspends now");
  ScriptCall call{v, 0, sq_gettop(v), &c->savedTop};
  sq_pushobject(v, closure.obj);
  sq_pushroottable(v);
  return call;
}

ScriptObject scriptRunCall(ScriptCall& call) {
  HSQUIRRELVM v = call.vm;
  // A call made while "work" waits between frames finds the machine suspended already; only a
  // machine that was not suspended before can have been suspended by the callee.
  bool suspendedBefore = sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED;
  if (SQ_FAILED(sq_call(v, call.nargs + 1, SQTrue, SQTrue))) {
    sq_settop(v, call.levelBefore);
    scriptFatal(u"[%ls] Script Error: can't run script");
  }
  ScriptObject result = scriptGetTopObject(v);
  if (!suspendedBefore && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED) {
    if (*call.savedTop >= 0) {
      sq_settop(v, call.levelBefore);
      scriptFatal(u"[%ls] Script Error: can't save stack top");
    }
    sq_pop(v, 1);
    *call.savedTop = call.levelBefore;
  } else {
    sq_settop(v, call.levelBefore);
  }
  return result;
}

ScriptObject scriptWakeUp(ScriptContext* c) {
  HSQUIRRELVM v = c->vm;
  if (sq_getvmstate(v) != SQ_VMSTATE_SUSPENDED || c->savedTop < 0)
    scriptFatal(u"[%ls] Script Error: can't wake up because no script is running yet");
  if (SQ_FAILED(sq_wakeupvm(v, SQFalse, SQTrue, SQTrue, SQFalse))) {
    sq_settop(v, c->savedTop);
    c->savedTop = -1;
    scriptFatal(u"[%ls] Script Error: can't continue script");
  }
  ScriptObject result = scriptGetTopObject(v);
  if (sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED) {
    sq_pop(v, 1);
  } else {
    sq_settop(v, c->savedTop);
    c->savedTop = -1;
  }
  return result;
}
