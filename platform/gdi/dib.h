// Device-independent bitmaps: the info header and palette of a packed bitmap, and the copy of one
// into 24-bit top-down B, G, R rows, as a DIB section blitted onto a 24-bit one gives it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gdi {

// The 40-byte info header as stored (little-endian), followed by the palette or the masks.
struct BitmapInfoHeader {
  uint32_t size;
  int32_t width;
  int32_t height;  // positive: bottom-up
  uint16_t planes;
  uint16_t bitCount;  // 1, 4, 8, 16, 24 or 32
  uint32_t compression;  // 0 plain, 3 bit fields (16 and 32 bits)
  uint32_t sizeImage;
  int32_t xPelsPerMeter, yPelsPerMeter;
  uint32_t clrUsed, clrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// Bytes of one stored row: rows are padded to 4 bytes.
inline uint64_t DibRowBytes(uint32_t bitCount, uint32_t width) {
  return ((uint64_t(bitCount) * width + 31) / 32) * 4;
}

// Copies the bitmap described by the info block (header, then palette or masks; infoSize bytes
// in all) whose pixel bits are the first bitsSize bytes at bits into width × |height| B, G, R
// pixels, top row first, rows outPitch bytes apart. Bits beyond bitsSize read as zero. False for
// a header this copy does not read (bad size, depth or compression, or an info block too short
// for its palette), with nothing written.
bool DibToBgr24(const void* info, size_t infoSize, const void* bits, size_t bitsSize, uint8_t* out,
                uint32_t outPitch);

}  // namespace gdi
