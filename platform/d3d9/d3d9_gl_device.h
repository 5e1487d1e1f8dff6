// The OpenGL device backend: the table of d3d9_device_backend.h over the drawing core
// (d3d9_gl_renderer.h). Objects are kept by serial; the device's states are read at each draw and
// only what changed since the previous draw (by the state's generations) is looked up again.
#pragma once

#include <memory>

#include "platform/d3d9/d3d9_device_backend.h"

namespace d3d9 {

struct GlDeviceOptions {
  bool allowS3tc = true;  // false: DXT textures are decoded on the processor even where S3TC exists
};

// The options of gl devices opened from now on (for tests that drive both DXT paths).
void SetGlDeviceOptions(const GlDeviceOptions& options);
GlDeviceOptions GetGlDeviceOptions();

// While set, every gl device reports a cause of loss (for tests of loss and Reset).
void SetGlDeviceLossForTest(bool lost);

std::unique_ptr<DeviceBackend> CreateGlDeviceBackend();

}  // namespace d3d9
