// What a backend of the Direct3D 9 object supplies: a description of each adapter (identifier,
// current and full-screen display modes, the formats it can make, its capabilities). The OpenGL
// backend (d3d9_gl.h) serves the game; the scripted one (d3d9_fake.h) serves tests. Device
// creation joins this table when the device is built.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

struct AdapterDesc {
  AdapterIdentifier identifier{};
  DisplayMode current{};             // the desktop; its format is the windowed display format
  std::vector<DisplayMode> modes;    // full-screen modes, each with its own format
  std::vector<Format> textureFormats;
  std::vector<Format> renderTargetFormats;
  std::vector<Format> depthFormats;  // depth-stencil surfaces; any of them fits any colour format
  bool hal = true;                   // the hardware device type exists
  Caps caps{};                       // deviceType and adapterOrdinal are filled by the object
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual uint32_t AdapterCount() = 0;
  // The adapter's description, owned by the backend and kept while it lives; null for an adapter
  // that is not there.
  virtual const AdapterDesc* GetAdapter(uint32_t adapter) = 0;
};

}  // namespace d3d9
