// The attach source of a playing effect: an object instance's track (its current position and
// rotation are what a root follows). The animation library defines the record; until it is part of
// the build, the same leading fields are declared here.
#pragma once

#include "base/dmath.h"

#if __has_include("gfx3d/anim/l3d_anim.h")
#include "gfx3d/anim/l3d_anim.h"
#else
struct L3D_OBJINST_TRACK {
  LVec3 position{0.0f, 0.0f, 0.0f};
  LVec3 prevPosition{0.0f, 0.0f, 0.0f};
  LVec3 velocity{0.0f, 0.0f, 0.0f};
  LQuat rotation{0.0f, 0.0f, 0.0f, 1.0f};
  LQuat prevRotation{0.0f, 0.0f, 0.0f, 1.0f};
  LVec3 scale{1.0f, 1.0f, 1.0f};
  LVec3 prevScale{1.0f, 1.0f, 1.0f};
};
#endif
