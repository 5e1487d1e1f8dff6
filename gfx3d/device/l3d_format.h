// The library's table of Direct3D formats and the adapter and format queries over it.
//
// Rows are in order of preference for every search; an empty name ends the table. The queries
// take an index into the adapter table (l3d_adapter.h) and call Direct3D with that adapter's
// ordinal; a Direct3D call succeeds when its result is not negative. They report by their result
// and never stop the program.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

struct L3D_FORMATINFO {
  d3d9::Format format;
  uint32_t colorBits, depthBits, stencilBits;
  bool display;  // may be a full-screen display format
  const char* name;
};

// The 18 rows and the terminating one.
extern const L3D_FORMATINFO l3dFormatTable[19];

// Some row has this format and this many colour bits.
bool l3dIsFormatBits(d3d9::Format format, uint32_t bits);
// The desktop mode can be read and a windowed HAL device can show it; false past the table.
bool l3dCanUseWindow(uint32_t adapter);
// bits 0: the desktop's format (a window must be usable). Otherwise the first display row of that
// many colour bits with a mode of exactly width x height (any refresh rate) that a full-screen HAL
// device can show.
bool l3dFindDisplayFormat(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, d3d9::Format* out);
// DXT1 and DXT3 textures can be made on that display format.
bool l3dCanUseDXT(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height);
// The first depth format of at least 24 bits that fits that display format.
bool l3dFindDepthFormat(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, d3d9::Format* out);
// The row's name, or "unknown".
const char* l3dGetFormatName(d3d9::Format format);
