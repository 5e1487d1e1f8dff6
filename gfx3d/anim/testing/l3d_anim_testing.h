// Animation tests: the simulation's floating-point mode for the whole program, and rotation keys
// written as an axis and an angle.
#pragma once

#include <gtest/gtest.h>

#include "base/dmath.h"
#include "gfx3d/model/l3d_model_doc.h"

namespace animtest {

// Poses are computed in the mode the game sets at start-up; a test program registers this once
// with ::testing::AddGlobalTestEnvironment.
class FloatMode : public ::testing::Environment {
 public:
  void SetUp() override { zutl::DSetFloatMode(); }
};

// The quaternion of a turn by `angle` radians about the unit axis (x, y, z), from the own sine.
inline l3ddoc::Vec4 AxisAngle(float x, float y, float z, float angle) {
  float s = zutl::DSin(angle * 0.5f), c = zutl::DCos(angle * 0.5f);
  return {x * s, y * s, z * s, c};
}

}  // namespace animtest
