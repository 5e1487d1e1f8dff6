// Held script values and the table and stack operations that natives and set-up code use on them.
//
// A ScriptObject keeps one value of a machine alive through the machine's reference table while
// it exists; copies add a reference, and the last owner's release drops it. Every failure here is
// a fatal script error (a kind-0 report, which ends the game by throwing LExceptGame).
#pragma once

#include <cstdint>

#include "squirrel/include/squirrel.h"

class ScriptObject {
 public:
  ScriptObject() { sq_resetobject(&obj); }
  explicit ScriptObject(HSQUIRRELVM v) : vm(v) { sq_resetobject(&obj); }
  // Takes a new reference on o.
  ScriptObject(HSQUIRRELVM v, const HSQOBJECT& o);
  ScriptObject(const ScriptObject& other);
  ScriptObject(ScriptObject&& other) noexcept;
  ScriptObject& operator=(const ScriptObject& other);
  ScriptObject& operator=(ScriptObject&& other) noexcept;
  ~ScriptObject() { release(); }

  // Drops the reference and leaves the null object of the same machine.
  void release();
  SQObjectType type() const { return obj._type; }
  bool isNull() const { return obj._type == OT_NULL; }

  HSQUIRRELVM vm = nullptr;
  HSQOBJECT obj;
};

// The design's names for the same operations.
inline void scriptReleaseObject(ScriptObject* o) { o->release(); }
inline void scriptCopyObject(ScriptObject* dst, const ScriptObject& src) { *dst = src; }
inline void scriptAssignObject(ScriptObject* dst, const ScriptObject& src) { *dst = src; }

// Reports the script error (kind 0, the bracketed name empty) and never returns: the handler
// throws, and should it return, LExceptGame is thrown here.
[[noreturn]] void scriptFatal(const char16_t* format);
[[noreturn]] void scriptFatalIndex(const char16_t* format, SQInteger index);
[[noreturn]] void scriptFatalName(const char16_t* format, const SQChar* name);

// The stack top as a held object; the stack is left as it is.
ScriptObject scriptGetTopObject(HSQUIRRELVM v);
ScriptObject scriptGetRootTable(HSQUIRRELVM v);
ScriptObject scriptNewTable(HSQUIRRELVM v);

// Pushes table[name] and returns true; on a failed look-up the stack is as before and false.
bool scriptGetSlot(const ScriptObject& table, const SQChar* name);
// The slot's value, or the null object when it is missing.
ScriptObject scriptGetSlotObject(const ScriptObject& table, const SQChar* name);
// True when the slot exists and is not null.
bool scriptHasSlot(const ScriptObject& table, const SQChar* name);
// The slot's value; a missing or null slot is "can't find object(name)".
ScriptObject scriptFindSlot(const ScriptObject& table, const SQChar* name);
// Integer (a float truncated toward zero) or float (an integer converted); 0 when missing or not
// a number. Nothing is reported.
int32_t scriptGetSlotInteger(const ScriptObject& table, const SQChar* name);
float scriptGetSlotFloat(const ScriptObject& table, const SQChar* name);
void scriptSetSlotInteger(const ScriptObject& table, const SQChar* name, int32_t value);
void* scriptGetSlotUserPointer(const ScriptObject& table, const SQChar* name);
// The user memory of an instance of any class ("can't get instance up" otherwise).
void* scriptGetInstanceUp(const ScriptObject& o);
// The components of a Vec3 (or of an instance of a class derived from it), checked by the
// class's type tag: anything else is "can't get instance up".
float* scriptGetVec3(const ScriptObject& o);

// Results of natives whose signature returns an object.
ScriptObject scriptPushIntegerResult(HSQUIRRELVM v, int32_t value);
ScriptObject scriptPushFloatResult(HSQUIRRELVM v, float value);

// The type tag of the class "Vec3".
extern const char kVec3TypeTag;
