// Script contexts: one machine per script with the game's print and error handlers, the base
// natives and the class Vec3; the registry that lists the contexts of the System or of an engine,
// interns their directory and file names and collects their garbage one context at a time; and
// the call protocol of compiled scripts ("init" once, "work" as a coroutine woken every frame).
#pragma once

#include <cstdint>

#include "app/script/script_object.h"
#include "framework/tsl_container.h"
#include "squirrel/include/squirrel.h"

struct ScriptContext;

// What the machine's foreign pointer designates: natives find their engine and object here.
struct ScriptOwnerRecord {
  ScriptContext* context;
  void* firstOwner;
  void* secondOwner;
  const char16_t* directory;  // interned, ending in "/"; null before a file has run
};

class ScriptRegistry {
 public:
  ScriptRegistry();
  ~ScriptRegistry();  // destroys every context still listed
  ScriptRegistry(const ScriptRegistry&) = delete;
  ScriptRegistry& operator=(const ScriptRegistry&) = delete;

  // The registry's one lower-cased copy of the first 127 characters; equal inputs, the same pointer.
  const char16_t* internString(const char16_t* text);
  // The same with a "/" appended when the copy is empty or lacks one (and has room for it).
  const char16_t* internDirectory(const char16_t* text);
  // Once a frame: every 181st call collects the garbage of the context at the cursor and moves
  // the cursor on, in list order. Returns the context collected, or null.
  ScriptContext* collectGarbageStep();

  TSL_LIST contexts;
  TSL_HASH strings;
  int32_t gcCountdown = 180;
  TSL_LINK* gcCursor;
};

// A prepared call: the caller pushes its arguments after scriptPrepareCall and counts them.
struct ScriptCall {
  HSQUIRRELVM vm;
  SQInteger nargs;
  SQInteger levelBefore;  // the stack level before the closure was pushed
  int32_t* savedTop;
};

struct ScriptContext {
  // Opens the machine, lists the context, installs the handlers, the base natives and Vec3.
  static ScriptContext* create(ScriptRegistry* registry);
  static void destroy(ScriptContext* context);

  ScriptObject getRootTable();
  // Runs path + ".cnut": its main body, then "init" when asked; the value is init's or null.
  ScriptObject runFile(const char16_t* path, void* firstOwner, void* secondOwner, bool callInit);
  ScriptObject runFileWithInit(const char16_t* path, void* firstOwner, void* secondOwner) {
    return runFile(path, firstOwner, secondOwner, true);
  }
  // name resolved against directory, then runFile with "init".
  ScriptObject loadScript(const char16_t* directory, const char16_t* name, void* firstOwner, void* secondOwner);
  // The frame step: starts "work" after a run, wakes it while it is suspended; its value or null.
  ScriptObject work();

  ScriptRegistry* registry = nullptr;
  HSQUIRRELVM vm = nullptr;
  uint8_t ownsMachine = 1;
  int32_t savedTop = -1;
  ScriptOwnerRecord owner{};
  uint8_t firstWork = 0;
  TSL_LINK link{};
  ScriptObject vec3Class;
};

// Loads path + ".cnut" into out (a held closure); returns the interned directory of the file, or
// null when there is no such file (nothing reported).
const char16_t* readCompiledScript(ScriptContext* context, const char16_t* path, ScriptObject* out);

// The call protocol.
ScriptCall scriptPrepareCall(ScriptContext* context, const ScriptObject& closure);
ScriptObject scriptRunCall(ScriptCall& call);
ScriptObject scriptWakeUp(ScriptContext* context);

// The context whose machine this is (through the owner record).
ScriptContext* scriptGetContext(HSQUIRRELVM v);
inline ScriptOwnerRecord* scriptGetOwnerRecord(HSQUIRRELVM v) {
  return static_cast<ScriptOwnerRecord*>(sq_getforeignptr(v));
}

// The handlers every context installs (exposed for tests).
void scriptPrintFunction(HSQUIRRELVM v, const SQChar* format, ...);
void scriptCompilerErrorHandler(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line,
                                SQInteger column);
SQInteger scriptRuntimeErrorHandler(HSQUIRRELVM v);
