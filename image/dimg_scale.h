// Scaling between sizes: the two-pass resampler with its row and column kernels, and the mip
// level halving, each one template over the formats.
//
// Positions along a line are single-precision floats accumulated by repeated addition and turned
// into indices and weights by truncation; everything per channel is integer arithmetic on 8-bit
// R, G, B, A. The resampler scales rows first, from the source into an RGBA32 intermediate as wide
// as the destination and as high as the source, then columns, from the intermediate into the
// destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/dimage.h"
#include "image/dimg_pixel.h"

// ---- Line arithmetic ---------------------------------------------------------------------------

// Linear interpolation with a 16-bit weight; the shift rounds towards minus infinity, so the
// result lies between a and b.
inline uint8_t DimgLerp(uint32_t a, uint32_t b, int32_t w) {
  return uint8_t(int32_t(a) + (((int32_t(b) - int32_t(a)) * w) >> 16));
}

// One output position of an enlarged line: samples i and j (j = i + 1, or i at the line's end)
// and the weight of j in 65536ths.
struct DimgEnlargeStep {
  uint32_t i, j;
  int32_t w;
};

inline DimgEnlargeStep DimgEnlargeAt(float p, uint32_t n) {
  uint32_t i = uint32_t(p);
  if (i > n - 1) i = n - 1;  // never reached by the positions of a line; keeps reads inside it
  const float frac = p - float(i);
  return {i, i + 1 < n ? i + 1 : i, int32_t(frac * 65536.0f)};
}

// The spans of a shrunk line of n samples to m < n outputs: output k runs from sample index[k]
// (of which it takes 256 − fraction[k] 256ths) to sample index[k + 1] (of which it takes
// fraction[k + 1] 256ths); every sample in between counts whole. All outputs share one divisor.
struct DimgShrinkTable {
  std::vector<int32_t> index;
  std::vector<uint32_t> fraction;
  uint32_t divisor = 0;
};

DimgShrinkTable DimgMakeShrinkTable(uint32_t n, uint32_t m);

// The sums of one shrunk output, channel by channel: the first sample of the span in part, the
// samples inside it whole, then the last in part. Both partial contributions are truncated to
// whole multiples of 256 (in 256ths) before the division; the low 8 bits of the quotient are
// stored unclamped, and the table's last fraction keeps them in range.
struct DimgShrinkSum {
  uint64_t c[4];
  void Begin(const DimgRgba& p, uint32_t fs) {
    c[0] = (uint64_t(p.r) * (256 - fs)) >> 8;
    c[1] = (uint64_t(p.g) * (256 - fs)) >> 8;
    c[2] = (uint64_t(p.b) * (256 - fs)) >> 8;
    c[3] = (uint64_t(p.a) * (256 - fs)) >> 8;
  }
  void Add(const DimgRgba& p) {
    c[0] += p.r;
    c[1] += p.g;
    c[2] += p.b;
    c[3] += p.a;
  }
  DimgRgba End(const DimgRgba& p, uint32_t fe, uint32_t divisor) const {
    const auto q = [&](uint64_t acc, uint8_t v) {
      return uint8_t((acc * 256 + ((uint64_t(v) * fe) & ~uint64_t(0xFF))) / divisor);
    };
    return {q(c[0], p.r), q(c[1], p.g), q(c[2], p.b), q(c[3], p.a)};
  }
};

// ---- Row kernels (source format S into the RGBA32 intermediate) -----------------------------------

template <uint32_t S>
void DImageEnlargeRows(uint8_t* midRow0, const zutl::DImage& mid, uint32_t dstWidth,
                       const uint8_t* srcPixel, const zutl::DImage& src, uint32_t srcWidth,
                       uint32_t srcHeight) {
  constexpr uint32_t B = kDimgBytes<S>;
  const float step = float(srcWidth) / float(dstWidth);
  uint8_t* out = midRow0;
  const uint8_t* in = srcPixel;
  for (uint32_t y = 0; y < srcHeight; ++y) {
    float p = 0.0f;
    uint8_t* o = out;
    for (uint32_t k = 0; k < dstWidth; ++k) {
      const DimgEnlargeStep t = DimgEnlargeAt(p, srcWidth);
      const DimgRgba a = DimgRead<S>(in + size_t(t.i) * B);
      const DimgRgba b = DimgRead<S>(in + size_t(t.j) * B);
      o[0] = DimgLerp(a.r, b.r, t.w);
      o[1] = DimgLerp(a.g, b.g, t.w);
      o[2] = DimgLerp(a.b, b.b, t.w);
      o[3] = DimgLerp(a.a, b.a, t.w);
      o += 4;
      p += step;
    }
    out = mid.NextRow(out);
    in = src.NextRow(in);
  }
}

template <uint32_t S>
void DImageShrinkRows(uint8_t* midRow0, const zutl::DImage& mid, uint32_t dstWidth,
                      const uint8_t* srcPixel, const zutl::DImage& src, uint32_t srcWidth,
                      uint32_t srcHeight) {
  constexpr uint32_t B = kDimgBytes<S>;
  const DimgShrinkTable t = DimgMakeShrinkTable(srcWidth, dstWidth);
  uint8_t* out = midRow0;
  const uint8_t* in = srcPixel;
  for (uint32_t y = 0; y < srcHeight; ++y) {
    int32_t s = 0;
    uint32_t fs = 0;
    uint8_t* o = out;
    for (uint32_t k = 0; k < dstWidth; ++k) {
      const int32_t e = t.index[k + 1];
      const uint32_t fe = t.fraction[k + 1];
      DimgShrinkSum sum;
      sum.Begin(DimgRead<S>(in + size_t(s) * B), fs);
      for (int32_t i = s + 1; i < e; ++i) sum.Add(DimgRead<S>(in + size_t(i) * B));
      const DimgRgba c = sum.End(DimgRead<S>(in + size_t(e) * B), fe, t.divisor);
      o[0] = c.r;
      o[1] = c.g;
      o[2] = c.b;
      o[3] = c.a;
      o += 4;
      s = e;
      fs = fe;
    }
    out = mid.NextRow(out);
    in = src.NextRow(in);
  }
}

// ---- Column kernels (the RGBA32 intermediate into destination format D) ---------------------------

// Formats without alpha interpolate R, G and B only; their write rule drops A anyway.
template <uint32_t D>
void DImageEnlargeColumns(uint8_t* dstPixel, const zutl::DImage& dst, uint32_t dstHeight,
                          const uint8_t* midRow0, const zutl::DImage& mid, uint32_t srcHeight,
                          uint32_t dstWidth, uint32_t /*value*/) {
  constexpr uint32_t B = kDimgBytes<D>;
  const float step = float(srcHeight) / float(dstHeight);
  float p = 0.0f;
  uint8_t* out = dstPixel;
  for (uint32_t y = 0; y < dstHeight; ++y) {
    const DimgEnlargeStep t = DimgEnlargeAt(p, srcHeight);
    const uint8_t* ri = mid.GetAddress(midRow0, 0, t.i);
    const uint8_t* rj = mid.GetAddress(midRow0, 0, t.j);
    uint8_t* o = out;
    for (uint32_t x = 0; x < dstWidth; ++x) {
      const uint8_t* a = ri + size_t(x) * 4;
      const uint8_t* b = rj + size_t(x) * 4;
      DimgRgba c{DimgLerp(a[0], b[0], t.w), DimgLerp(a[1], b[1], t.w), DimgLerp(a[2], b[2], t.w),
                 255};
      if constexpr (kDimgHasAlpha<D>) c.a = DimgLerp(a[3], b[3], t.w);
      DimgWrite<D>(o, c);
      o += B;
    }
    out = dst.NextRow(out);
    p += step;
  }
}

template <uint32_t D>
void DImageShrinkColumns(uint8_t* dstPixel, const zutl::DImage& dst, uint32_t dstHeight,
                         const uint8_t* midRow0, const zutl::DImage& mid, uint32_t srcHeight,
                         uint32_t dstWidth, uint32_t /*value*/) {
  constexpr uint32_t B = kDimgBytes<D>;
  const DimgShrinkTable t = DimgMakeShrinkTable(srcHeight, dstHeight);
  uint8_t* out = dstPixel;
  int32_t s = 0;
  uint32_t fs = 0;
  for (uint32_t k = 0; k < dstHeight; ++k) {
    const int32_t e = t.index[k + 1];
    const uint32_t fe = t.fraction[k + 1];
    // The span's first row is reached once per output row; the others by stepping.
    const uint8_t* first = mid.GetAddress(midRow0, 0, uint32_t(s));
    uint8_t* o = out;
    for (uint32_t x = 0; x < dstWidth; ++x) {
      const size_t at = size_t(x) * 4;
      const auto sample = [at](const uint8_t* row) {
        return DimgRgba{row[at], row[at + 1], row[at + 2], row[at + 3]};
      };
      const uint8_t* r = first;
      DimgShrinkSum sum;
      sum.Begin(sample(r), fs);
      for (int32_t i = s + 1; i < e; ++i) {
        r = mid.NextRow(r);
        sum.Add(sample(r));
      }
      if (e > s) r = mid.NextRow(r);
      DimgRgba c = sum.End(sample(r), fe, t.divisor);
      if constexpr (!kDimgHasAlpha<D>) c.a = 255;
      DimgWrite<D>(o, c);
      o += B;
    }
    out = dst.NextRow(out);
    s = e;
    fs = fe;
  }
}

// ---- The two-pass resampler ----------------------------------------------------------------------

// Scales the source rectangle at srcPixel into the destination rectangle at dstPixel; both lie
// inside their images, all four sizes are at least 1 and the sizes differ in some axis.
template <uint32_t D, uint32_t S>
void DImageResample(uint8_t* dstPixel, zutl::DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                    const uint8_t* srcPixel, zutl::DImage& src, uint32_t srcWidth,
                    uint32_t srcHeight, uint32_t value) {
  if (dstWidth == 0 || dstHeight == 0 || srcWidth == 0 || srcHeight == 0) return;
  zutl::DImage mid;
  if (!mid.Create(dstWidth, srcHeight, 0, RGBA32)) return;  // too large to hold: draw nothing
  uint8_t* midRow0 = mid.GetTopRow();
  if (dstWidth < srcWidth)
    DImageShrinkRows<S>(midRow0, mid, dstWidth, srcPixel, src, srcWidth, srcHeight);
  else
    DImageEnlargeRows<S>(midRow0, mid, dstWidth, srcPixel, src, srcWidth, srcHeight);
  if (dstHeight < srcHeight)
    DImageShrinkColumns<D>(dstPixel, dst, dstHeight, midRow0, mid, srcHeight, dstWidth, value);
  else
    DImageEnlargeColumns<D>(dstPixel, dst, dstHeight, midRow0, mid, srcHeight, dstWidth, value);
}

// ---- Mip level halving ---------------------------------------------------------------------------

// Alpha-weighted mean of two or four pixels: the colour weighted by alpha (a clear pixel adds
// nothing to it), the alpha the plain mean, all truncated; no weight at all gives all zero.
template <size_t N>
inline DimgRgba DimgAlphaMean(const DimgRgba (&p)[N]) {
  uint32_t s = 0, r = 0, g = 0, b = 0;
  for (const DimgRgba& q : p) {
    s += q.a;
    r += uint32_t(q.r) * q.a;
    g += uint32_t(q.g) * q.a;
    b += uint32_t(q.b) * q.a;
  }
  if (s == 0) return {0, 0, 0, 0};
  return {uint8_t(r / s), uint8_t(g / s), uint8_t(b / s), uint8_t(N == 2 ? s >> 1 : s >> 2)};
}

// A destination of exactly half the source (odd sizes rounded down) is averaged pairwise or in
// 2 × 2 blocks; an image one pixel wide or high halves along its other axis only. Every other
// size goes to the resampler with the arguments unchanged.
template <uint32_t D, uint32_t S>
void DImageMipHalve(uint8_t* dstPixel, zutl::DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                    const uint8_t* srcPixel, zutl::DImage& src, uint32_t srcWidth,
                    uint32_t srcHeight, uint32_t value) {
  if (dstWidth == 0 || dstHeight == 0 || srcWidth == 0 || srcHeight == 0) return;
  constexpr uint32_t DB = kDimgBytes<D>, SB = kDimgBytes<S>;
  if (srcWidth == 1 && dstWidth == 1) {
    if (dstHeight != srcHeight >> 1) {
      DImageResample<D, S>(dstPixel, dst, dstWidth, dstHeight, srcPixel, src, srcWidth,
                           srcHeight, value);
      return;
    }
    uint8_t* d = dstPixel;
    const uint8_t* r0 = srcPixel;
    for (uint32_t i = 0; i < dstHeight; ++i) {
      const uint8_t* r1 = src.NextRow(r0);
      const DimgRgba p[2] = {DimgRead<S>(r0), DimgRead<S>(r1)};
      DimgWrite<D>(d, DimgAlphaMean(p));
      d = dst.NextRow(d);
      if (i + 1 < dstHeight) r0 = src.NextRow(r1);
    }
    return;
  }
  if (srcHeight == 1 && dstHeight == 1) {
    if (dstWidth != srcWidth >> 1) {
      DImageResample<D, S>(dstPixel, dst, dstWidth, dstHeight, srcPixel, src, srcWidth,
                           srcHeight, value);
      return;
    }
    for (uint32_t j = 0; j < dstWidth; ++j) {
      const DimgRgba p[2] = {DimgRead<S>(srcPixel + size_t(2 * j) * SB),
                             DimgRead<S>(srcPixel + size_t(2 * j + 1) * SB)};
      DimgWrite<D>(dstPixel + size_t(j) * DB, DimgAlphaMean(p));
    }
    return;
  }
  if (dstWidth != srcWidth >> 1 || dstHeight != srcHeight >> 1) {
    DImageResample<D, S>(dstPixel, dst, dstWidth, dstHeight, srcPixel, src, srcWidth, srcHeight,
                         value);
    return;
  }
  uint8_t* d = dstPixel;
  const uint8_t* r0 = srcPixel;
  for (uint32_t i = 0; i < dstHeight; ++i) {
    const uint8_t* r1 = src.NextRow(r0);
    for (uint32_t j = 0; j < dstWidth; ++j) {
      const size_t a = size_t(2 * j) * SB, b = a + SB;
      const DimgRgba p[4] = {DimgRead<S>(r0 + a), DimgRead<S>(r0 + b), DimgRead<S>(r1 + a),
                             DimgRead<S>(r1 + b)};
      DimgWrite<D>(d + size_t(j) * DB, DimgAlphaMean(p));
    }
    d = dst.NextRow(d);
    if (i + 1 < dstHeight) r0 = src.NextRow(r1);
  }
}
