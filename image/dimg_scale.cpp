// The stretch and mip blits, the shrink tables of the resampler, and the alpha inversion of raw
// texture images.
#include "image/dimg_scale.h"

#include <algorithm>

#include "image/dimg_blit.h"
#include "image/dimg_blit_template.h"

DimgShrinkTable DimgMakeShrinkTable(uint32_t n, uint32_t m) {
  DimgShrinkTable t;
  t.index.resize(size_t(m) + 1);
  t.fraction.resize(size_t(m) + 1);
  const float ratio = float(n) / float(m);
  const int32_t last = int32_t(n - 1);
  float p = 0.0f;
  for (uint32_t k = 0; k < m; ++k) {
    // Positions accumulated over a long line stay near the samples; the index is held inside
    // the line so that no sample past it is ever read.
    const int32_t i = std::min(int32_t(p), last);
    t.index[k] = i;
    t.fraction[k] = std::min<uint32_t>(uint32_t((p - float(i)) * 256.0f), 255);
    p += ratio;
  }
  t.divisor = uint32_t(256.0f * ratio);
  t.index[m] = last;
  // The last output ends at the line's last sample. It takes that sample whole when its span's
  // weight allows (always when the span begins on a sample boundary), and otherwise only as
  // much of it as brings the span's weight up to the divisor, so that a channel of 255 in every
  // sample never sums past 255 × 256 and its stored low 8 bits cannot wrap to a dark value.
  const int32_t s = t.index[m - 1];
  const int64_t before = int64_t(256) - t.fraction[m - 1] + 256 * std::max<int64_t>(0, last - s - 1);
  t.fraction[m] = uint32_t(std::clamp<int64_t>(int64_t(t.divisor) - before, 0, 256));
  return t;
}

namespace {

template <uint32_t D, uint32_t S>
struct DimgResamplePath {
  static void Run(uint8_t* d, zutl::DImage& dst, uint32_t dw, uint32_t dh, const uint8_t* s,
                  zutl::DImage& src, uint32_t sw, uint32_t sh, uint32_t value) {
    DImageResample<D, S>(d, dst, dw, dh, s, src, sw, sh, value);
  }
};

template <uint32_t D, uint32_t S>
struct DimgMipHalvePath {
  static void Run(uint8_t* d, zutl::DImage& dst, uint32_t dw, uint32_t dh, const uint8_t* s,
                  zutl::DImage& src, uint32_t sw, uint32_t sh, uint32_t value) {
    DImageMipHalve<D, S>(d, dst, dw, dh, s, src, sw, sh, value);
  }
};

// Equal sizes take the full conversion's same-size path in both; the paths for other sizes are
// the resampler and the mip halving of the pair.
struct DimgOpStretch {
  template <uint32_t D, uint32_t S>
  using Rule = DimgCopyRule<D, S>;
  template <uint32_t D, uint32_t S>
  using Scaled = DimgResamplePath<D, S>;
};

struct DimgOpMip {
  template <uint32_t D, uint32_t S>
  using Rule = DimgCopyRule<D, S>;
  template <uint32_t D, uint32_t S>
  using Scaled = DimgMipHalvePath<D, S>;
};

}  // namespace

void DImageStretchBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                      uint32_t sh, uint8_t param, uint8_t reserved) {
  DimgDispatch<DimgOpStretch>(dst, src, dw, dh, sw, sh, param, reserved);
}

void DImageMipBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                  uint32_t sh, uint8_t param, uint8_t reserved) {
  DimgDispatch<DimgOpMip>(dst, src, dw, dh, sw, sh, param, reserved);
}

// ---- Alpha inversion -------------------------------------------------------------------------------

namespace {

// The source's alpha on the 8-bit scale, replaced by 255 minus it, stored in the destination's
// alpha field from its top bits; the destination's colour stays. Each pixel is read before it is
// written, so destination and source may be the same image.
template <uint32_t F>
struct DimgPxInvertAlpha {
  static constexpr uint32_t kDstBytes = kDimgBytes<F>, kSrcBytes = kDimgBytes<F>;
  static constexpr bool kTouches = kDimgHasAlpha<F>;
  static void Pixel(uint8_t* d, const uint8_t* s, uint32_t) {
    if constexpr (kDstBytes == 4) {
      d[3] = uint8_t(255 - s[3]);
    } else if constexpr (kDimgHasAlpha<F>) {
      const uint8_t a = uint8_t(255 - DimgRead<F>(s).a);
      DimgStore16(d, (DimgLoad16(d) & ~kDimgAlphaMask16<F> & 0xFFFFu) | DimgPackAlpha16<F>(a));
    }
  }
};

template <uint32_t F>
void DimgInvertAlpha(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                     const uint8_t* srcBits, uint32_t width, uint32_t height, uint8_t value) {
  int32_t x = 0, y = 0, sx = 0, sy = 0;
  DimgClipSame(x, y, width, height, dst.GetWidth(), dst.GetHeight(), sx, sy, src.GetWidth(),
               src.GetHeight());
  uint8_t* d = dst.OffsetRow(dstBits, y) + int64_t(x) * kDimgBytes<F>;
  const uint8_t* s = src.OffsetRow(srcBits, sy) + int64_t(sx) * kDimgBytes<F>;
  DimgAreaKernel<DimgPxInvertAlpha<F>>(height, width, d, dst, s, src, value);
}

}  // namespace

void DImageInvertAlphaBlt32(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                            const uint8_t* srcBits, uint32_t width, uint32_t height,
                            uint8_t value) {
  DimgInvertAlpha<RGBA32>(dst, src, dstBits, srcBits, width, height, value);
}
void DImageInvertAlphaBlt1555(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                              const uint8_t* srcBits, uint32_t width, uint32_t height,
                              uint8_t value) {
  DimgInvertAlpha<A1R5G5B5>(dst, src, dstBits, srcBits, width, height, value);
}
void DImageInvertAlphaBlt4444(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                              const uint8_t* srcBits, uint32_t width, uint32_t height,
                              uint8_t value) {
  DimgInvertAlpha<A4R4G4B4>(dst, src, dstBits, srcBits, width, height, value);
}
void DImageInvertAlphaBlt24(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                            const uint8_t* srcBits, uint32_t width, uint32_t height,
                            uint8_t value) {
  DimgInvertAlpha<RGB24>(dst, src, dstBits, srcBits, width, height, value);
}
void DImageInvertAlphaBlt565(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                             const uint8_t* srcBits, uint32_t width, uint32_t height,
                             uint8_t value) {
  DimgInvertAlpha<R5G6B5>(dst, src, dstBits, srcBits, width, height, value);
}
