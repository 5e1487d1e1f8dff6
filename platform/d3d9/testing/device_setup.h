// What the device tests open their devices with: the windowed parameters they share, and the
// recording fake with one adapter under a Direct3D object.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_fake.h"

namespace d3d9::testdev {

// A window of w x h in X8R8G8B8 with a D24S8 automatic depth surface, presenting immediately.
inline PresentParameters WindowParams(uint32_t w = 640, uint32_t h = 480) {
  PresentParameters p;
  p.backBufferWidth = w;
  p.backBufferHeight = h;
  p.backBufferFormat = kFmtX8R8G8B8;
  p.windowed = true;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = kFmtD24S8;
  p.presentationInterval = kPresentIntervalImmediate;
  return p;
}

// A new fake with one adapter, "Fake adapter", and the Direct3D object over it (null if none).
inline Direct3D9* FakeDirect3D(std::shared_ptr<FakeBackend>* fake) {
  *fake = std::make_shared<FakeBackend>();
  (*fake)->Add(FakeBackend::MakeAdapter("Fake adapter", 1));
  return Create(*fake);
}

}  // namespace d3d9::testdev
