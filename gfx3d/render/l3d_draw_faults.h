// Deliberate mistakes the drawing tests switch on to show that their golden pictures catch them.
// Both stay off outside those tests.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace l3drfault {

// The cull mode of the outline pass (counter-clockwise: the shells' insides, as drawn).
inline uint32_t outlineCull = d3d9::kCullCCW;
// True: translucent items keep the palette of the part drawn last instead of their own.
inline bool keepLastPalette = false;

}  // namespace l3drfault
