// The OpenGL backend of the Direct3D 9 object: one adapter per display, each described from an
// OpenGL probe made through EGL (surfaceless where the driver offers it, so it works headless).
// Without a display, one adapter with no full-screen mode stands for the OpenGL device; without
// OpenGL there is no adapter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_backend.h"

namespace d3d9 {

// What the probe learnt of the OpenGL device.
struct GlProbe {
  std::string vendor, renderer, version;  // GL_VENDOR, GL_RENDERER, GL_VERSION
  int major = 0, minor = 0;               // context version
  int maxTextureSize = 0;
  int maxVertexAttribs = 0;
  int maxTextureUnits = 0;  // fragment texture image units
  bool s3tc = false;        // DXT1 to DXT5 textures
};

// The EGL display of the process (an EGLDisplay; EGL_NO_DISPLAY without EGL), surfaceless where
// the driver offers it. Opened once and kept: devices draw through it and its driver stays loaded.
void* OpenEglDisplay();

// Makes a context of version 3.3 core (or the highest the driver has), reads it and drops it.
bool ProbeGl(GlProbe* out);

// One adapter from a probe, its desktop mode and its full-screen modes. The identifier is derived
// from the vendor and renderer texts, so adapters of one kind share it.
AdapterDesc DescribeGlAdapter(const GlProbe& probe, const DisplayMode& current, const std::vector<DisplayMode>& modes);

// The backend over the machine's displays (SDL) and its OpenGL device; null without OpenGL.
std::shared_ptr<Backend> CreateGlBackend();

}  // namespace d3d9
