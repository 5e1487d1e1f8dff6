// The natives every script context has: a fatal error, running another compiled file, a debug
// clock, and the math natives, which work in degrees.
#pragma once

#include "app/script/script_object.h"

// Registers the fifteen natives on the root table, in their fixed order.
void registerBaseNatives(const ScriptObject& root);

// The angle wraps, exposed for tests: the loops' result, or NaN for infinities, NaN and
// magnitudes above 2^33 (where subtracting 360 no longer changes the float).
float mathRoundAngle360Value(float a);
float mathRoundAngle180Value(float a);
