// A reference model of the pixel formats for the image tests: every format read into R, G, B, A
// and written back by a switch on the format code, following the stated rules one by one (not
// the templates the library is made of).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/dimage.h"

#include "image/dimg_pixel.h"

namespace dimg_ref {

inline uint32_t RefBytes(uint32_t f) { return f == 0 || f == 2 ? 4 : f >= 4 && f <= 6 ? 2 : 3; }
inline bool RefHasAlpha(uint32_t f) { return f == 0 || f == 2 || f == 4 || f == 5; }
inline uint32_t W16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline void PutW16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

struct Rgba {
  int r, g, b, a;
};

inline Rgba RefRead(uint32_t f, const uint8_t* p) {
  const DimgYCbCrTable& t = DimgYCbCrTables;
  switch (f) {
    case 0: return {p[0], p[1], p[2], p[3]};
    case 1: return {p[0], p[1], p[2], 255};
    case 2: return {p[2], p[1], p[0], p[3]};
    case 3: return {p[2], p[1], p[0], 255};
    case 4: {
      const uint32_t v = W16(p);
      return {int(((v >> 10) & 31) * 8), int(((v >> 5) & 31) * 8), int((v & 31) * 8),
              (v & 0x8000) ? 255 : 0};
    }
    case 5: {
      const uint32_t v = W16(p);
      return {int(((v >> 8) & 15) * 16), int(((v >> 4) & 15) * 16), int((v & 15) * 16),
              int((v >> 12) * 16)};
    }
    case 6: {
      const uint32_t v = W16(p);
      return {int((v >> 11) * 8), int(((v >> 6) & 31) * 8), int((v & 31) * 8), 255};
    }
    default: {
      const int y = p[0], cr = p[1], cb = p[2];
      const int g = t.gCr[cr] + t.gCb[cb];
      return {Clamp(y + t.rCr[cr]), Clamp(y + (g >> 7)), Clamp(y + t.bCb[cb]), 255};
    }
  }
}

inline void RefWrite(uint32_t f, uint8_t* p, Rgba c) {
  const DimgYCbCrTable& t = DimgYCbCrTables;
  switch (f) {
    case 0: p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = uint8_t(c.a); break;
    case 1: p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b); break;
    case 2: p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = uint8_t(c.a); break;
    case 3: p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r); break;
    case 4: PutW16(p, (c.a >= 128 ? 0x8000 : 0) | ((c.r / 8) << 10) | ((c.g / 8) << 5) | (c.b / 8)); break;
    case 5: PutW16(p, ((c.a / 16) << 12) | ((c.r / 16) << 8) | ((c.g / 16) << 4) | (c.b / 16)); break;
    case 6: PutW16(p, ((c.r / 8) << 11) | ((c.g / 8) << 6) | (c.b / 8)); break;
    default: {
      const int y = (t.yR[c.r] + t.yG[c.g] + t.yB[c.b]) >> 7;
      const int cr = ((t.crR[c.r] + t.crG[c.g] + t.crB[c.b]) >> 7) + 128;
      const int cb = ((t.cbR[c.r] + t.cbG[c.g] + t.cbB[c.b]) >> 7) + 128;
      p[0] = uint8_t(Clamp(y)), p[1] = uint8_t(Clamp(cr)), p[2] = uint8_t(Clamp(cb));
    }
  }
}

enum Cls { kPlain, kReverse, kHolder };
inline const char* const kClsName[] = {"DImage", "DImageReverse", "DImageHolder"};

// ---- Images over guarded memory ----------------------------------------------------------------

inline constexpr size_t kGuard = 24;

// An image of one class over a buffer with guard bytes before and after it and 3 padding bytes
// after every row; pixels are addressed here from the memory layout, not through the class.
struct Guarded {
  std::unique_ptr<zutl::DImage> img;
  std::vector<uint8_t> buf;
  uint32_t w = 0, h = 0, pitch = 0, bpp = 0;
  bool reverse = false;

  Guarded(Cls cls, uint32_t format, uint32_t width, uint32_t height, uint32_t seed) {
    w = width;
    h = height;
    bpp = RefBytes(format);
    pitch = w * bpp + 3;
    reverse = cls == kReverse;
    buf.resize(2 * kGuard + size_t(h) * pitch);
    uint32_t x = seed * 2654435761u + 12345;
    for (uint8_t& b : buf) {
      x = x * 1103515245u + 12345;
      b = uint8_t(x >> 16);
    }
    if (cls == kPlain) img = std::make_unique<zutl::DImage>();
    if (cls == kReverse) img = std::make_unique<zutl::DImageReverse>();
    if (cls == kHolder) img = std::make_unique<zutl::DImageHolder>();
    EXPECT_TRUE(img->AttachRaw(buf.data() + kGuard, w, h, pitch, DImageKind(format)));
  }
  uint8_t* Px(std::vector<uint8_t>& b, uint32_t x, uint32_t y) const {
    const uint32_t row = reverse ? h - 1 - y : y;
    return b.data() + kGuard + size_t(row) * pitch + size_t(x) * bpp;
  }
  uint8_t* Px(uint32_t x, uint32_t y) { return Px(buf, x, y); }
  // Where a byte offset of the buffer lies, for messages.
  std::string Where(size_t off) const {
    if (off < kGuard) return "guard before";
    if (off >= kGuard + size_t(h) * pitch) return "guard after";
    const size_t rel = off - kGuard;
    const uint32_t row = uint32_t(rel / pitch), col = uint32_t(rel % pitch);
    const uint32_t y = reverse ? h - 1 - row : row;
    if (col >= w * bpp) return "padding of row " + std::to_string(y);
    return "pixel (" + std::to_string(col / bpp) + ", " + std::to_string(y) + ")";
  }
};

}  // namespace dimg_ref
