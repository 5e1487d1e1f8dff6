// The natives every engine's machine shares: the saved integer and string parameters, the
// network-play queries, the game version and the engine's exit request. They reach the System
// through the engine that owns the calling context (its first owner).
#pragma once

#include "app/script/script_object.h"
#include "squirrel/include/squirrel.h"

class Engine;
class System;

// The engine that owns the machine's context, and its System.
Engine* scriptEngine(HSQUIRRELVM v);
System* scriptSystem(HSQUIRRELVM v);

// globalGetIntegerParameterCount ... globalGetGameVersion, in that order.
void registerGlobalParameterNatives(const ScriptObject& table);
// engineRequestExit (the battle's systemRequestExit under the menu engine's name).
void registerEngineRequestExit(const ScriptObject& table, const SQChar* name = u"engineRequestExit");
