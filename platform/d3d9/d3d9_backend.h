// What a backend of the Direct3D 9 object supplies: a description of each adapter (identifier,
// current and full-screen display modes, the formats it can make, its capabilities). The OpenGL
// backend (d3d9_gl.h) serves the game; the scripted one (d3d9_fake.h) serves tests. Each also
// makes the device backends (d3d9_device_backend.h) the devices of its adapters draw through.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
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
  bool identifierFails = false;      // a test hook: GetAdapterIdentifier answers NOTAVAILABLE
  // A test hook: {display format, texture format} pairs whose texture check is refused, for
  // adapters that offer a format in one display mode and not in another.
  std::vector<std::pair<Format, Format>> refusedTextures;
};

class DeviceBackend;

// The capabilities every adapter of the game's device has, OpenGL's and the fake's alike: device,
// primitive and texture capability bits, stages, streams, limits and shader versions. Texture
// sizes are left to the caller.
void SetDeviceCaps(Caps* caps);

// The texture formats every adapter offers: the game's 16- and 32-bit formats and DXT1, DXT3 and
// DXT5 (decoded on the processor where the device has no compressed formats).
std::vector<Format> DeviceTextureFormats();

class Backend {
 public:
  virtual ~Backend() = default;
  virtual uint32_t AdapterCount() = 0;
  // The adapter's description, owned by the backend and kept while it lives; null for an adapter
  // that is not there.
  virtual const AdapterDesc* GetAdapter(uint32_t adapter) = 0;
  // A device backend for the adapter, not yet opened (CreateDevice opens it); null when the
  // adapter cannot make devices (CreateDevice then answers NOTAVAILABLE).
  virtual std::unique_ptr<DeviceBackend> CreateDeviceBackend(uint32_t adapter);
};

}  // namespace d3d9
