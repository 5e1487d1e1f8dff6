// Test helper: a float's bit pattern and back, and the distance of two floats in units of the
// last place, for tests that compare results bit for bit or within a few units.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace basetest {

inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

inline float FromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Distance in units of the last place between two finite floats of any sign.
inline int64_t Ulps(float a, float b) {
  auto key = [](float f) {
    int32_t i = static_cast<int32_t>(Bits(f));
    return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
  };
  return std::llabs(key(a) - key(b));
}

}  // namespace basetest
