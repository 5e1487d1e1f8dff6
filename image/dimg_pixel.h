// Pixel rules of the eight image formats: how one pixel is read into 8-bit R, G, B and A and
// written back, the YCbCr24 tables, and the one-pixel converters the blit kernels are made of.
//
// Narrowing truncates, widening shifts left without repeating the high bits (a 5-bit 31 reads as
// 248, a 4-bit 15 as 240), a format without alpha reads as alpha 255. The green of R5G6B5 is read
// and written with five bits only: its lowest bit (bit 5 of the word) is ignored on reading and
// written as 0, so the three colour channels of every 16-bit format reach the same 32 levels.
// YCbCr24 (bytes Y, Cr, Cb, full range) converts through fixed-point tables: no floating point per
// pixel.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/dimage_kind.h"

// ---- YCbCr24 tables ------------------------------------------------------------------------------

// Thirteen tables of 256 entries, filled once at process start by DimgInitYCbCrTables and only read
// afterwards. The forward tables and the green terms of the inverse are scaled by 128 (the sums are
// shifted right by 7); rCr and bCb hold the unscaled red and blue terms.
struct DimgYCbCrTable {
  int32_t yR[256], yG[256], yB[256];
  int32_t crR[256], crG[256], crB[256];
  int32_t cbR[256], cbG[256], cbB[256];
  int32_t rCr[256], gCr[256], gCb[256], bCb[256];
};
extern DimgYCbCrTable DimgYCbCrTables;

// Fills DimgYCbCrTables; returns true. Called by the process entry before the application starts.
bool DimgInitYCbCrTables();

inline uint8_t DimgClampByte(int32_t v) {
  return v < 0 ? uint8_t(0) : v > 255 ? uint8_t(255) : uint8_t(v);
}

// The shifts are arithmetic (rounding towards minus infinity) and come before the offset.
inline uint8_t DimgRgbToY(uint8_t r, uint8_t g, uint8_t b) {
  const DimgYCbCrTable& t = DimgYCbCrTables;
  return DimgClampByte((t.yR[r] + t.yG[g] + t.yB[b]) >> 7);
}
inline uint8_t DimgRgbToCr(uint8_t r, uint8_t g, uint8_t b) {
  const DimgYCbCrTable& t = DimgYCbCrTables;
  return DimgClampByte(((t.crR[r] + t.crG[g] + t.crB[b]) >> 7) + 128);
}
inline uint8_t DimgRgbToCb(uint8_t r, uint8_t g, uint8_t b) {
  const DimgYCbCrTable& t = DimgYCbCrTables;
  return DimgClampByte(((t.cbR[r] + t.cbG[g] + t.cbB[b]) >> 7) + 128);
}
inline uint8_t DimgYCrCbToG(uint8_t cr, uint8_t cb, uint8_t y) {
  const DimgYCbCrTable& t = DimgYCbCrTables;
  return DimgClampByte(int32_t(y) + ((t.gCr[cr] + t.gCb[cb]) >> 7));
}
// Red and blue of the YCbCr24 pixel at p (bytes Y, Cr, Cb).
inline uint8_t DimgYCrCbToR(const uint8_t* p) {
  return DimgClampByte(int32_t(p[0]) + DimgYCbCrTables.rCr[p[1]]);
}
inline uint8_t DimgYCrCbToB(const uint8_t* p) {
  return DimgClampByte(int32_t(p[0]) + DimgYCbCrTables.bCb[p[2]]);
}

// ---- Read and write rules ------------------------------------------------------------------------

struct DimgRgba {
  uint8_t r, g, b, a;
};

// Bytes of one pixel of format F.
template <uint32_t F>
inline constexpr uint32_t kDimgBytes = (F == RGBA32 || F == BGRA32) ? 4u
                                       : (F == A1R5G5B5 || F == A4R4G4B4 || F == R5G6B5) ? 2u
                                                                                         : 3u;

// Whether format F stores an alpha channel.
template <uint32_t F>
inline constexpr bool kDimgHasAlpha = F == RGBA32 || F == BGRA32 || F == A1R5G5B5 || F == A4R4G4B4;

// 16-bit pixels are little-endian words whatever the host.
inline uint32_t DimgLoad16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline void DimgStore16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

template <uint32_t F>
inline DimgRgba DimgRead(const uint8_t* p) {
  if constexpr (F == RGBA32) {
    return {p[0], p[1], p[2], p[3]};
  } else if constexpr (F == RGB24) {
    return {p[0], p[1], p[2], 255};
  } else if constexpr (F == BGRA32) {
    return {p[2], p[1], p[0], p[3]};
  } else if constexpr (F == BGR24) {
    return {p[2], p[1], p[0], 255};
  } else if constexpr (F == A1R5G5B5) {
    const uint32_t v = DimgLoad16(p);
    return {uint8_t((v >> 7) & 0xF8), uint8_t((v >> 2) & 0xF8), uint8_t((v << 3) & 0xF8),
            uint8_t((v & 0x8000) ? 255 : 0)};
  } else if constexpr (F == A4R4G4B4) {
    const uint32_t v = DimgLoad16(p);
    return {uint8_t((v >> 4) & 0xF0), uint8_t(v & 0xF0), uint8_t((v << 4) & 0xF0),
            uint8_t((v >> 8) & 0xF0)};
  } else if constexpr (F == R5G6B5) {
    const uint32_t v = DimgLoad16(p);
    return {uint8_t((v >> 8) & 0xF8), uint8_t((v >> 3) & 0xF8), uint8_t((v << 3) & 0xF8), 255};
  } else {
    static_assert(F == YCbCr24);
    return {DimgYCrCbToR(p), DimgYCrCbToG(p[1], p[2], p[0]), DimgYCrCbToB(p), 255};
  }
}

// The green alone, as the read rule gives it (what the alpha-only blit takes from a source).
template <uint32_t F>
inline uint8_t DimgReadGreen(const uint8_t* p) {
  if constexpr (F == RGBA32 || F == RGB24 || F == BGRA32 || F == BGR24) {
    return p[1];
  } else if constexpr (F == A1R5G5B5) {
    return uint8_t((DimgLoad16(p) >> 2) & 0xF8);
  } else if constexpr (F == A4R4G4B4) {
    return uint8_t(DimgLoad16(p) & 0xF0);
  } else if constexpr (F == R5G6B5) {
    return uint8_t((DimgLoad16(p) >> 3) & 0xF8);
  } else {
    static_assert(F == YCbCr24);
    return DimgYCrCbToG(p[1], p[2], p[0]);
  }
}

// The colour part of a 16-bit format's word (the alpha part left 0).
template <uint32_t F>
inline uint32_t DimgPackColor16(uint8_t r, uint8_t g, uint8_t b) {
  if constexpr (F == A1R5G5B5) {
    return (uint32_t(r >> 3) << 10) | (uint32_t(g >> 3) << 5) | uint32_t(b >> 3);
  } else if constexpr (F == A4R4G4B4) {
    return (uint32_t(r >> 4) << 8) | (uint32_t(g >> 4) << 4) | uint32_t(b >> 4);
  } else {
    static_assert(F == R5G6B5);
    return (uint32_t(r >> 3) << 11) | (uint32_t(g >> 3) << 6) | uint32_t(b >> 3);
  }
}

// The alpha part of a format's pixel word or byte from an 8-bit alpha, and the mask of that part.
template <uint32_t F>
inline uint32_t DimgPackAlpha16(uint8_t a) {
  if constexpr (F == A1R5G5B5) {
    return uint32_t(a >> 7) << 15;
  } else {
    static_assert(F == A4R4G4B4);
    return uint32_t(a >> 4) << 12;
  }
}
template <uint32_t F>
inline constexpr uint32_t kDimgAlphaMask16 = F == A1R5G5B5 ? 0x8000u : 0xF000u;

// Colour part only: the bytes or bits that carry R, G and B; the alpha part is left as it is.
template <uint32_t F>
inline void DimgWriteColor(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  if constexpr (F == RGBA32 || F == RGB24) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
  } else if constexpr (F == BGRA32 || F == BGR24) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
  } else if constexpr (F == A1R5G5B5 || F == A4R4G4B4) {
    DimgStore16(p, (DimgLoad16(p) & kDimgAlphaMask16<F>) | DimgPackColor16<F>(r, g, b));
  } else if constexpr (F == R5G6B5) {
    DimgStore16(p, DimgPackColor16<F>(r, g, b));
  } else {
    static_assert(F == YCbCr24);
    p[0] = DimgRgbToY(r, g, b);
    p[1] = DimgRgbToCr(r, g, b);
    p[2] = DimgRgbToCb(r, g, b);
  }
}

// The whole pixel, alpha included where the format has one.
template <uint32_t F>
inline void DimgWrite(uint8_t* p, DimgRgba c) {
  if constexpr (F == RGBA32 || F == BGRA32) {
    DimgWriteColor<F>(p, c.r, c.g, c.b);
    p[3] = c.a;
  } else if constexpr (F == A1R5G5B5 || F == A4R4G4B4) {
    DimgStore16(p, DimgPackAlpha16<F>(c.a) | DimgPackColor16<F>(c.r, c.g, c.b));
  } else {
    DimgWriteColor<F>(p, c.r, c.g, c.b);
  }
}

// ---- One-pixel converters of the full conversion -------------------------------------------------

// Reads one pixel of format S at s and writes it as format D at d, exactly as the copy operation
// does for the pair: the source's read rule, then the destination's write rule, except that
//  - a same-format pixel (YCbCr24 aside) is copied bit for bit, so R5G6B5 keeps its lowest green
//    bit and every alpha survives;
//  - YCbCr24 onto YCbCr24 goes through R, G, B and changes the pixel;
//  - A4R4G4B4 from A1R5G5B5 repacks the word: each colour field keeps its upper four bits and the
//    alpha bit becomes the top bit of the alpha nibble (alpha 8, not 15: 0xFFFF gives 0x8FFF).
template <uint32_t D, uint32_t S>
inline void DimgConvertPixel(uint8_t* d, const uint8_t* s) {
  if constexpr (D == S && D != YCbCr24) {
    std::memcpy(d, s, kDimgBytes<D>);
  } else if constexpr (D == A4R4G4B4 && S == A1R5G5B5) {
    const uint32_t v = DimgLoad16(s);
    DimgStore16(d, (v & 0x8000) | ((v >> 3) & 0x0F00) | ((v >> 2) & 0x00F0) |
                       ((v >> 1) & 0x000F));
  } else {
    DimgWrite<D>(d, DimgRead<S>(s));
  }
}
