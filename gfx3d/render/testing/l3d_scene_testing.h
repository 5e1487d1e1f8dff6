// Scene helpers shared by the renderer's picture tests and the frame benchmark: a left-handed
// look-at view and perspective projection as the game's cameras build them, and an effect event.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/dmath.h"
#include "gfx3d/effect/l3d_effect_doc.h"

namespace l3dscene {

inline l3defx::Event Ev(int32_t frame, uint32_t kind, std::vector<uint32_t> v = {}) {
  l3defx::Event e;
  e.frame = frame;
  e.kind = kind;
  e.values = std::move(v);
  return e;
}

inline LMat LookAt(LVec3 eye, LVec3 at) {
  auto norm = [](LVec3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return LVec3{v.x / l, v.y / l, v.z / l};
  };
  auto cross = [](LVec3 a, LVec3 b) { return LVec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
  auto dot = [](LVec3 a, LVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const LVec3 z = norm({at.x - eye.x, at.y - eye.y, at.z - eye.z});
  const LVec3 x = norm(cross({0.0f, 1.0f, 0.0f}, z));
  const LVec3 y = cross(z, x);
  return LMat{{{x.x, y.x, z.x, 0.0f}, {x.y, y.y, z.y, 0.0f}, {x.z, y.z, z.z, 0.0f}, {-dot(x, eye), -dot(y, eye), -dot(z, eye), 1.0f}}};
}

inline LMat Perspective(float fovY, float aspect, float zn, float zf) {
  const float h = 1.0f / std::tan(fovY / 2.0f), w = h / aspect;
  return LMat{{{w, 0.0f, 0.0f, 0.0f}, {0.0f, h, 0.0f, 0.0f}, {0.0f, 0.0f, zf / (zf - zn), 1.0f}, {0.0f, 0.0f, -zn * zf / (zf - zn), 0.0f}}};
}

}  // namespace l3dscene
