// Effect documents and files for the tests and benchmarks: events from their values in file order,
// a small definition, a one-root effect, and files served to the pack layer from memory. No test
// framework here, so that benchmarks can use it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/dfile.h"
#include "base/lfm.h"
#include "base/testing/memory_pack.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/effect/l3d_effect_doc.h"

namespace fxtest {

// Files served to the pack layer from memory.
using MemoryPack = basetest::MemoryPack<std::string>;

// An event of the document from its values in file order.
inline l3defx::Event Ev(int32_t frame, uint32_t kind, std::vector<uint32_t> values = {}) {
  l3defx::Event e;
  e.frame = frame;
  e.kind = kind;
  e.values = std::move(values);
  return e;
}
inline uint32_t B(float f) { return l3defx::Bits(f); }
inline uint32_t W(int32_t i) { return uint32_t(i); }

// A definition with n images on one texture, blend 0, and one model of four vertices.
inline l3defx::SystemFile SmallSystem(uint32_t images = 4) {
  l3defx::SystemFile s;
  s.mips = {1};
  for (uint32_t i = 0; i < images; ++i) {
    L3D_EFFECT_IMAGE im{};
    im.uRight = im.vBottom = 1.0f;
    im.pivotX = im.pivotY = 0.5f;
    im.red = im.green = im.blue = im.alpha = 1.0f;
    s.images.push_back(im);
  }
  l3defx::Model m;
  m.vertices.resize(4);
  m.indices = {0, 1, 2, 2, 1, 3};
  s.models.push_back(m);
  return s;
}

// One root whose root part holds the events.
inline l3defx::EffectFile OneRoot(std::vector<l3defx::Event> events, std::vector<l3defx::Part> parts = {}) {
  l3defx::EffectFile f;
  l3defx::Root r;
  r.root.events = std::move(events);
  r.parts = std::move(parts);
  f.roots.push_back(r);
  return f;
}

}  // namespace fxtest
