// The script class "Vec3": three floats x, y, z in the instance's 12 bytes of user memory, with
// lengths, rotations and headings in degrees, and the operators + - * / and unary minus.
#pragma once

#include "app/script/script_object.h"

// Creates the class in the root table and registers its members, in their fixed order.
void createVec3Class(const ScriptObject& root);

// A new Vec3 of the machine's context, made by calling the class as a script would.
ScriptObject scriptNewVec3(HSQUIRRELVM v, float x, float y, float z);
