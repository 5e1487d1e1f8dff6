// Clipping and the two row drivers under every blit: the same-size driver hands a whole clipped
// area to a pair's area kernel, the nearest-neighbour driver hands one destination row at a time
// to its row kernel.
//
// A pixel rule (the Rule parameter) is a struct with
//   static constexpr uint32_t kDstBytes, kSrcBytes;   bytes per pixel of its two formats
//   static constexpr bool kTouches;                   false when the rule writes nothing at all
//   static constexpr bool kRawRows;                   (optional) a row is a plain byte copy
//   static void Pixel(uint8_t* d, const uint8_t* s, uint32_t param);
// and the kernels here are written once over it. Rows are reached only through the images'
// OffsetRow and NextRow, so top-down and bottom-up images need no code of their own; inside a
// row the kernels step by the fixed bytes per pixel. Nothing is divided or computed in floating
// point per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/dimage.h"

// ---- Clipping ----------------------------------------------------------------------------------

// Clips one width and height shared by a destination area at (x, y) and a source area at
// (sx, sy) against both images. A negative origin on one side moves both origins by the same
// amount, so the areas stay aligned pixel for pixel.
void DimgClipSame(int32_t& x, int32_t& y, uint32_t& w, uint32_t& h, uint32_t dstImageWidth,
                  uint32_t dstImageHeight, int32_t& sx, int32_t& sy, uint32_t srcImageWidth,
                  uint32_t srcImageHeight);

// Clips a destination and a source rectangle of different sizes against their images, keeping
// the ratio of their sizes as far as whole pixels allow. The ratios are single-precision and the
// roundings go to the nearest integer, halves to even.
void DimgClipScaled(int32_t& dx, int32_t& dy, uint32_t& dw, uint32_t& dh, uint32_t dstImageWidth,
                    uint32_t dstImageHeight, int32_t& sx, int32_t& sy, uint32_t& sw, uint32_t& sh,
                    uint32_t srcImageWidth, uint32_t srcImageHeight);

// ---- Kernels -----------------------------------------------------------------------------------

template <class Rule>
constexpr bool DimgRawRows() {
  if constexpr (requires { Rule::kRawRows; }) {
    return Rule::kRawRows;
  } else {
    return false;
  }
}

// Converts rows × width pixels; after each row, the last included, both addresses move on by
// their image's NextRow. A width of 0 converts nothing but still steps the rows.
template <class Rule>
void DimgAreaKernel(uint32_t rows, uint32_t width, uint8_t* d, const zutl::DImage& dst,
                    const uint8_t* s, const zutl::DImage& src, uint32_t param) {
  for (uint32_t y = 0; y < rows; ++y) {
    if constexpr (DimgRawRows<Rule>()) {
      std::memcpy(d, s, size_t(width) * Rule::kDstBytes);
    } else if constexpr (Rule::kTouches) {
      uint8_t* dp = d;
      const uint8_t* sp = s;
      for (uint32_t x = 0; x < width; ++x) {
        Rule::Pixel(dp, sp, param);
        dp += Rule::kDstBytes;
        sp += Rule::kSrcBytes;
      }
    }
    d = dst.NextRow(d);
    s = src.NextRow(s);
  }
}

// Converts one destination row of dw pixels from a source row of sw pixels, taking the source
// column nearest to x × sw / dw (a tie to the lower index, no half-pixel offset) by integer
// error stepping.
template <class Rule>
void DimgRowKernel(uint8_t* d, const uint8_t* s, uint32_t dw, uint32_t sw, uint32_t param) {
  int64_t err = 2 * int64_t(sw) - int64_t(dw);
  uint32_t sx = 0;
  for (uint32_t x = 0; x < dw; ++x) {
    Rule::Pixel(d, s + uint64_t(sx) * Rule::kSrcBytes, param);
    d += Rule::kDstBytes;
    while (err > 0) {
      if (sx + 1 < sw) ++sx;
      err -= 2 * int64_t(dw);
    }
    err += 2 * int64_t(sw);
  }
}

// ---- Drivers -----------------------------------------------------------------------------------

// Same-size driver: dstTop and srcTop are the logical row 0 addresses the lock returned.
template <class Rule>
void DimgDriveSame(uint8_t* dstTop, int32_t x, int32_t y, const uint8_t* srcTop, int32_t sx,
                   int32_t sy, uint32_t w, uint32_t h, uint32_t param, const zutl::DImage& dst,
                   const zutl::DImage& src) {
  DimgClipSame(x, y, w, h, dst.GetWidth(), dst.GetHeight(), sx, sy, src.GetWidth(),
               src.GetHeight());
  uint8_t* d = dst.OffsetRow(dstTop, y) + int64_t(x) * Rule::kDstBytes;
  const uint8_t* s = src.OffsetRow(srcTop, sy) + int64_t(sx) * Rule::kSrcBytes;
  DimgAreaKernel<Rule>(h, w, d, dst, s, src, param);
}

// Nearest-neighbour driver: d and s address the top-left pixels of the two areas, of dw × dh and
// sw × sh pixels. Rows are mapped by the same stepping as the row kernel's columns.
template <class Rule>
void DimgDriveScaled(uint8_t* d, const zutl::DImage& dst, uint32_t dw, uint32_t dh,
                     const uint8_t* s, const zutl::DImage& src, uint32_t sw, uint32_t sh,
                     uint32_t param) {
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
  if constexpr (!Rule::kTouches) return;
  int64_t err = 2 * int64_t(sh) - int64_t(dh);
  uint32_t sy = 0;
  for (uint32_t y = 0; y < dh; ++y) {
    DimgRowKernel<Rule>(dst.OffsetRow(d, y), src.OffsetRow(s, sy), dw, sw, param);
    while (err > 0) {
      if (sy + 1 < sh) ++sy;
      err -= 2 * int64_t(dh);
    }
    err += 2 * int64_t(sh);
  }
}
