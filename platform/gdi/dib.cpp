// Device-independent bitmaps copied into 24-bit top-down rows.
#include "platform/gdi/dib.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace gdi {

namespace {

uint32_t Load32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// One channel of a bit-field pixel widened (or narrowed) to 8 bits, the high bits repeated
// into the low ones.
struct Field {
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit Field(uint32_t m) : mask(m) {
    if (m == 0) return;
    while (((m >> shift) & 1) == 0) ++shift;
    while (bits < 32 - shift && ((m >> (shift + bits)) & 1) != 0) ++bits;
  }
  uint8_t Of(uint32_t v) const {
    if (bits == 0) return 0;
    uint32_t c = (v & mask) >> shift;
    if (bits >= 8) return uint8_t(c >> (bits - 8));
    uint32_t out = 0;
    for (int have = 0; have < 8; have += bits) out = (out << bits) | c;
    return uint8_t(out >> (((8 + bits - 1) / bits) * bits - 8));
  }
};

}  // namespace

bool DibToBgr24(const void* info, size_t infoSize, const void* bits, size_t bitsSize, uint8_t* out,
                uint32_t outPitch) {
  if (info == nullptr || infoSize < sizeof(BitmapInfoHeader)) return false;
  BitmapInfoHeader h;
  std::memcpy(&h, info, sizeof h);
  if (h.size < sizeof(BitmapInfoHeader) || h.size > infoSize || h.width <= 0 || h.height == 0 ||
      h.height == INT32_MIN)
    return false;
  const uint32_t bpp = h.bitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (h.compression != kBiRgb && !(h.compression == kBiBitfields && (bpp == 16 || bpp == 32)))
    return false;
  const uint8_t* extra = static_cast<const uint8_t*>(info) + h.size;
  const size_t extraSize = infoSize - h.size;

  uint8_t palette[256 * 4] = {};
  if (bpp <= 8) {
    const uint32_t most = 1u << bpp;
    const uint32_t n = h.clrUsed == 0 || h.clrUsed > most ? most : h.clrUsed;
    if (extraSize < size_t(n) * 4) return false;
    std::memcpy(palette, extra, size_t(n) * 4);
  }
  uint32_t masks[3] = {0, 0, 0};
  if (h.compression == kBiBitfields) {
    if (extraSize < 12) return false;
    for (int i = 0; i < 3; ++i) masks[i] = Load32(extra + 4 * i);
  } else if (bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  const Field red(masks[0]), green(masks[1]), blue(masks[2]);

  const uint32_t width = uint32_t(h.width);
  const uint32_t height = uint32_t(h.height < 0 ? -int64_t(h.height) : h.height);
  const uint64_t rowBytes = DibRowBytes(bpp, width);
  const auto* src = static_cast<const uint8_t*>(bits);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (uint32_t r = 0; r < height; ++r) {
    // Bytes past what the bits hold read as zero.
    const uint64_t at = uint64_t(r) * rowBytes;
    const size_t have = at >= bitsSize ? 0 : size_t(std::min<uint64_t>(rowBytes, bitsSize - at));
    if (have != 0) std::memcpy(row.data(), src + at, have);
    std::memset(row.data() + have, 0, row.size() - have);
    const uint32_t y = h.height > 0 ? height - 1 - r : r;
    uint8_t* d = out + uint64_t(y) * outPitch;
    for (uint32_t x = 0; x < width; ++x, d += 3) {
      if (bpp <= 8) {
        const uint32_t bit = x * bpp;
        const uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        const uint8_t* e = palette + index * 4;
        d[0] = e[0], d[1] = e[1], d[2] = e[2];
      } else if (bpp == 24) {
        const uint8_t* p = &row[size_t(x) * 3];
        d[0] = p[0], d[1] = p[1], d[2] = p[2];
      } else {
        const uint32_t v = bpp == 16 ? uint32_t(row[x * 2] | (row[x * 2 + 1] << 8)) : Load32(&row[size_t(x) * 4]);
        d[0] = blue.Of(v), d[1] = green.Of(v), d[2] = red.Of(v);
      }
    }
  }
  return true;
}

}  // namespace gdi
