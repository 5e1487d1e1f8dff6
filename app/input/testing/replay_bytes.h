// Test helper of the input tests: big-endian byte strings built by hand, for the replay sections
// the tests expect or feed in, and a file of such bytes opened with File.
#pragma once

#include <cstdint>
#include <string>

#include "base/testing/float_bits.h"

namespace inputtest {

inline void PutU32(std::string* b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<char>((v >> s) & 0xFF));
}
inline void PutU64(std::string* b, uint64_t v) {
  PutU32(b, static_cast<uint32_t>(v >> 32));
  PutU32(b, static_cast<uint32_t>(v));
}
inline void PutF32(std::string* b, float f) { PutU32(b, basetest::Bits(f)); }

}  // namespace inputtest
