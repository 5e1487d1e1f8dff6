// The eight pixel formats of an image. A format is a 32-bit code; only 0 to 7 exist, and every
// operation refuses or ignores another code.
#pragma once

#include <cstdint>

enum DImageKind : uint32_t {
  RGBA32 = 0,    // bytes R, G, B, A
  RGB24 = 1,     // bytes R, G, B
  BGRA32 = 2,    // bytes B, G, R, A
  BGR24 = 3,     // bytes B, G, R
  A1R5G5B5 = 4,  // little-endian word: bit 15 alpha, 14-10 red, 9-5 green, 4-0 blue
  A4R4G4B4 = 5,  // little-endian word: 15-12 alpha, 11-8 red, 7-4 green, 3-0 blue
  R5G6B5 = 6,    // little-endian word: 15-11 red, 10-5 green, 4-0 blue
  YCbCr24 = 7,   // bytes Y, Cr, Cb: full range, red difference before blue difference
};

inline constexpr uint32_t kDImageKindCount = 8;

// Bits per pixel of a known format: 32, 24 or 16; 0 for an unknown code.
constexpr uint32_t DImageKindBits(uint32_t format) {
  switch (format) {
    case RGBA32:
    case BGRA32:
      return 32;
    case RGB24:
    case BGR24:
    case YCbCr24:
      return 24;
    case A1R5G5B5:
    case A4R4G4B4:
    case R5G6B5:
      return 16;
    default:
      return 0;
  }
}
