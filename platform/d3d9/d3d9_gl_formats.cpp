// Direct3D formats in OpenGL terms, and the processor's DXT decoder.
#include "platform/d3d9/d3d9_gl_formats.h"

#include <epoxy/gl.h>

#include <cstring>

namespace d3d9 {

namespace {

// Direct3D stores its 32-bit and packed 16-bit formats as little-endian words with the first named
// channel in the top bits; GL's BGRA order with the reversed packed types reads the same words.
constexpr GlTexFormat kFormats[] = {
    {kFmtA8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, 0, false},
    {kFmtX8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, 0, true},
    {kFmtA8B8G8R8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, 0, false},
    {kFmtX8B8G8R8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, 0, true},
    {kFmtR5G6B5, GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, 0, false},
    {kFmtX1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, 0, true},
    {kFmtA1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, 0, false},
    {kFmtA4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, 0, false},
    {kFmtX4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, 0, true},
    {kFmtA2R10G10B10, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, 0, false},
};

constexpr GlTexFormat kS3tc[] = {
    {kFmtDXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 0, 8, false},
    {kFmtDXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 0, 16, false},
    {kFmtDXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0, 16, false},
};

// Decoded DXT: A8R8G8B8 texels in memory, the block size kept for the memory copy's layout.
constexpr GlTexFormat kDecoded[] = {
    {kFmtDXT1, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, 8, false},
    {kFmtDXT3, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, 16, false},
    {kFmtDXT5, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, 16, false},
};

uint32_t Expand5(uint32_t v) { return v << 3 | v >> 2; }
uint32_t Expand6(uint32_t v) { return v << 2 | v >> 4; }

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The four colours of a colour block as 0x00RRGGBB, and whether index 3 is transparent.
void BlockColours(const uint8_t* b, bool dxt1, uint32_t out[4], bool* transparent3) {
  const uint16_t c0 = Le16(b), c1 = Le16(b + 2);
  uint32_t r[4], g[4], bl[4];
  r[0] = Expand5(c0 >> 11), g[0] = Expand6(c0 >> 5 & 63), bl[0] = Expand5(c0 & 31);
  r[1] = Expand5(c1 >> 11), g[1] = Expand6(c1 >> 5 & 63), bl[1] = Expand5(c1 & 31);
  *transparent3 = false;
  if (!dxt1 || c0 > c1) {
    r[2] = (2 * r[0] + r[1] + 1) / 3, g[2] = (2 * g[0] + g[1] + 1) / 3, bl[2] = (2 * bl[0] + bl[1] + 1) / 3;
    r[3] = (r[0] + 2 * r[1] + 1) / 3, g[3] = (g[0] + 2 * g[1] + 1) / 3, bl[3] = (bl[0] + 2 * bl[1] + 1) / 3;
  } else {
    r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, bl[2] = (bl[0] + bl[1]) / 2;
    r[3] = g[3] = bl[3] = 0;
    *transparent3 = true;
  }
  for (int i = 0; i < 4; ++i) out[i] = r[i] << 16 | g[i] << 8 | bl[i];
}

}  // namespace

const GlTexFormat* GlTextureFormat(Format format, bool s3tc) {
  for (const GlTexFormat& f : kFormats)
    if (f.format == format) return &f;
  for (const GlTexFormat& f : s3tc ? kS3tc : kDecoded)
    if (f.format == format) return &f;
  return nullptr;
}

uint64_t RowPitch(Format format, uint32_t w) {
  if (IsDxt(format)) return (static_cast<uint64_t>(w) + 3) / 4 * (format == kFmtDXT1 ? 8 : 16);
  const GlTexFormat* f = GlTextureFormat(format, false);
  return f ? static_cast<uint64_t>(w) * f->bytesPerTexel : 0;
}

uint64_t LevelBytes(Format format, uint32_t w, uint32_t h) {
  const uint64_t rows = IsDxt(format) ? (static_cast<uint64_t>(h) + 3) / 4 : h;
  return RowPitch(format, w) * rows;
}

void DecodeDxt(Format format, const uint8_t* blocks, uint32_t w, uint32_t h, uint32_t* out) {
  const bool dxt1 = format == kFmtDXT1;
  const size_t blockBytes = dxt1 ? 8 : 16;
  const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
  for (uint32_t by = 0; by < bh; ++by)
    for (uint32_t bx = 0; bx < bw; ++bx) {
      const uint8_t* b = blocks + (static_cast<size_t>(by) * bw + bx) * blockBytes;
      const uint8_t* colour = dxt1 ? b : b + 8;
      uint32_t c[4];
      bool transparent3;
      BlockColours(colour, dxt1, c, &transparent3);
      const uint32_t indices = static_cast<uint32_t>(colour[4] | colour[5] << 8 | colour[6] << 16) |
                               static_cast<uint32_t>(colour[7]) << 24;
      // DXT5 alpha: two end points and eight (or six and 0, 255) levels, 3-bit indices.
      uint32_t alpha[8] = {};
      uint64_t alphaBits = 0;
      if (format == kFmtDXT5) {
        const uint32_t a0 = b[0], a1 = b[1];
        alpha[0] = a0, alpha[1] = a1;
        if (a0 > a1) {
          for (uint32_t i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
        } else {
          for (uint32_t i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
          alpha[6] = 0, alpha[7] = 255;
        }
        for (int i = 0; i < 6; ++i) alphaBits |= static_cast<uint64_t>(b[2 + i]) << (8 * i);
      }
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
          const uint32_t px = bx * 4 + x, py = by * 4 + y;
          if (px >= w || py >= h) continue;
          const uint32_t t = y * 4 + x;
          const uint32_t idx = indices >> (2 * t) & 3;
          uint32_t a = 255;
          if (dxt1) {
            a = transparent3 && idx == 3 ? 0 : 255;
          } else if (format == kFmtDXT3) {
            const uint32_t nib = b[t / 2] >> (4 * (t & 1)) & 15;
            a = nib * 17;
          } else {
            a = alpha[alphaBits >> (3 * t) & 7];
          }
          out[static_cast<size_t>(py) * w + px] = a << 24 | c[idx];
        }
    }
}

unsigned GlColorTargetFormat(Format format) {
  switch (format) {
    case kFmtA8R8G8B8: return GL_RGBA8;
    case kFmtX8R8G8B8: return GL_RGB8;
    case kFmtR5G6B5: return GL_RGB565;
    case kFmtX1R5G5B5:
    case kFmtA1R5G5B5: return GL_RGB5_A1;
    case kFmtA2R10G10B10: return GL_RGB10_A2;
    default: return 0;
  }
}

unsigned GlDepthTargetFormat(Format format) {
  switch (format) {
    case kFmtD24S8: return GL_DEPTH24_STENCIL8;
    case kFmtD24X8: return GL_DEPTH_COMPONENT24;
    case kFmtD16: return GL_DEPTH_COMPONENT16;
    default: return 0;
  }
}

}  // namespace d3d9
