// The generic blit frame, specialised for every operation and every (destination format, source
// format) pair so that all per-pixel work runs in code made for exactly one pair:
//
//   1. the operation's dispatcher picks one of 64 cells by the destination's format, then the
//      source's, and brackets the cell with the two images' lock pair (GetTopRow, Unlock);
//   2. the cell's pair wrapper DimgBltPair clips both rectangles with DimgClipScaled and takes the
//      same-size path or the operation's path for other sizes;
//   3. the drivers of dimg_drive.h walk the rows and call the pair's kernels.
//
// An operation is a struct with two member templates over (D, S):
//   Rule<D, S>    the pixel rule of the same-size path (and of nearest-neighbour scaling);
//   Scaled<D, S>  a struct with static Run(d, dst, dw, dh, s, src, sw, sh, param), the path for
//                 rectangles of different sizes.
// Cells whose rule and scaled path are the same types share one DimgBltPair instance; the rule
// maps below name the cells that behave alike, so those cells reach the same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "image/dimage.h"
#include "image/dimg_drive.h"
#include "image/dimg_pixel.h"

// ---- Pixel rules ---------------------------------------------------------------------------------

// Full conversion: colour and alpha.
template <uint32_t D, uint32_t S>
struct DimgPxCopy {
  static constexpr uint32_t kDstBytes = kDimgBytes<D>, kSrcBytes = kDimgBytes<S>;
  static constexpr bool kTouches = true;
  // A same-format row (YCbCr24 aside) is moved as one block of bytes.
  static constexpr bool kRawRows = D == S && D != YCbCr24;
  static void Pixel(uint8_t* d, const uint8_t* s, uint32_t) { DimgConvertPixel<D, S>(d, s); }
};

// Colour only, into a destination with alpha: its alpha part keeps its value. The colour written
// is the colour part of what the full conversion writes for the pair (between two pixels of one
// format: the source's own colour bits).
template <uint32_t D, uint32_t S>
struct DimgPxColor {
  static_assert(kDimgHasAlpha<D>);
  static constexpr uint32_t kDstBytes = kDimgBytes<D>, kSrcBytes = kDimgBytes<S>;
  static constexpr bool kTouches = true;
  static void Pixel(uint8_t* d, const uint8_t* s, uint32_t) {
    if constexpr (D == S && kDstBytes == 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    } else if constexpr (D == S) {
      const uint32_t mask = kDimgAlphaMask16<D>;
      DimgStore16(d, (DimgLoad16(d) & mask) | (DimgLoad16(s) & ~mask & 0xFFFFu));
    } else {
      const DimgRgba c = DimgRead<S>(s);
      DimgWriteColor<D>(d, c.r, c.g, c.b);
    }
  }
};

// Colour with the operation parameter as alpha, into a destination with alpha: the pixel is
// stored whole and its old content never read.
template <uint32_t D, uint32_t S>
struct DimgPxColorSetAlpha {
  static_assert(kDimgHasAlpha<D>);
  static constexpr uint32_t kDstBytes = kDimgBytes<D>, kSrcBytes = kDimgBytes<S>;
  static constexpr bool kTouches = true;
  static void Pixel(uint8_t* d, const uint8_t* s, uint32_t param) {
    const uint8_t a = uint8_t(param);
    if constexpr (kDstBytes == 4) {
      if constexpr (D == S) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      } else {
        const DimgRgba c = DimgRead<S>(s);
        DimgWriteColor<D>(d, c.r, c.g, c.b);
      }
      d[3] = a;
    } else if constexpr (D == S) {
      DimgStore16(d, (DimgLoad16(s) & ~kDimgAlphaMask16<D> & 0xFFFFu) | DimgPackAlpha16<D>(a));
    } else {
      const DimgRgba c = DimgRead<S>(s);
      DimgStore16(d, DimgPackColor16<D>(c.r, c.g, c.b) | DimgPackAlpha16<D>(a));
    }
  }
};

// Alpha only, into a destination with alpha: the alpha part takes the source's green (by the
// source's read rule); every colour bit of the destination stays.
template <uint32_t D, uint32_t S>
struct DimgPxAlpha {
  static_assert(kDimgHasAlpha<D>);
  static constexpr uint32_t kDstBytes = kDimgBytes<D>, kSrcBytes = kDimgBytes<S>;
  static constexpr bool kTouches = true;
  static void Pixel(uint8_t* d, const uint8_t* s, uint32_t) {
    const uint8_t g = DimgReadGreen<S>(s);
    if constexpr (kDstBytes == 4) {
      d[3] = g;
    } else {
      DimgStore16(d, (DimgLoad16(d) & ~kDimgAlphaMask16<D> & 0xFFFFu) | DimgPackAlpha16<D>(g));
    }
  }
};

// Nothing is read or written: the alpha-only blit into a destination without alpha. The area
// kernel still steps the rows.
template <uint32_t DB, uint32_t SB>
struct DimgPxNothing {
  static constexpr uint32_t kDstBytes = DB, kSrcBytes = SB;
  static constexpr bool kTouches = false;
  static void Pixel(uint8_t*, const uint8_t*, uint32_t) {}
};

// ---- Cells that behave alike ---------------------------------------------------------------------

// Copy: a pair that moves the same bytes in the same places as another is served by that one.
template <uint32_t D, uint32_t S>
struct DimgCopyCanon {
  static constexpr uint32_t d = D, s = S;
};
template <> struct DimgCopyCanon<BGRA32, BGRA32> { static constexpr uint32_t d = RGBA32, s = RGBA32; };
template <> struct DimgCopyCanon<BGRA32, BGR24> { static constexpr uint32_t d = RGBA32, s = RGB24; };
template <> struct DimgCopyCanon<BGR24, BGRA32> { static constexpr uint32_t d = RGB24, s = RGBA32; };
template <> struct DimgCopyCanon<BGR24, BGR24> { static constexpr uint32_t d = RGB24, s = RGB24; };
template <> struct DimgCopyCanon<A4R4G4B4, A4R4G4B4> { static constexpr uint32_t d = A1R5G5B5, s = A1R5G5B5; };
template <> struct DimgCopyCanon<R5G6B5, R5G6B5> { static constexpr uint32_t d = A1R5G5B5, s = A1R5G5B5; };

template <uint32_t D, uint32_t S>
using DimgCopyRule = DimgPxCopy<DimgCopyCanon<D, S>::d, DimgCopyCanon<D, S>::s>;

// From a byte-format source, a BGRA32 destination mirrors an RGBA32 one with the source's byte
// order exchanged.
template <uint32_t S>
inline constexpr uint32_t kDimgMirrorByteOrder = S == RGBA32 ? BGRA32
                                                 : S == BGRA32 ? RGBA32
                                                 : S == RGB24  ? BGR24
                                                 : S == BGR24  ? RGB24
                                                               : 0xFFFFFFFFu;
template <uint32_t D, uint32_t S>
struct DimgByteOrderCanon {
  static constexpr bool kMirror = D == BGRA32 && kDimgMirrorByteOrder<S> != 0xFFFFFFFFu;
  static constexpr uint32_t d = kMirror ? uint32_t(RGBA32) : D;
  static constexpr uint32_t s = kMirror ? kDimgMirrorByteOrder<S> : S;
};
// Only the position of byte 1 matters to the alpha-only rule.
template <uint32_t S>
inline constexpr uint32_t kDimgGreenCanon = S == BGRA32 ? RGBA32 : S == BGR24 ? RGB24 : S;

// A destination without alpha gives the colour operations nothing but the full conversion to do;
// the colour of a YCbCr24 destination is the full conversion's as well.
template <uint32_t D>
inline constexpr bool kDimgColorIsCopy = !kDimgHasAlpha<D>;

// ---- Operations ----------------------------------------------------------------------------------

// Nearest-neighbour scaling with the operation's own rule.
template <class Rule>
struct DimgNearest {
  static void Run(uint8_t* d, zutl::DImage& dst, uint32_t dw, uint32_t dh, const uint8_t* s,
                  zutl::DImage& src, uint32_t sw, uint32_t sh, uint32_t param) {
    DimgDriveScaled<Rule>(d, dst, dw, dh, s, src, sw, sh, param);
  }
};

struct DimgOpCopy {
  template <uint32_t D, uint32_t S>
  using Rule = DimgCopyRule<D, S>;
  template <uint32_t D, uint32_t S>
  using Scaled = DimgNearest<Rule<D, S>>;
};

struct DimgOpColor {
  template <uint32_t D, uint32_t S>
  using Rule = std::conditional_t<
      kDimgColorIsCopy<D>, DimgCopyRule<D, S>,
      DimgPxColor<DimgByteOrderCanon<D, S>::d, DimgByteOrderCanon<D, S>::s>>;
  template <uint32_t D, uint32_t S>
  using Scaled = DimgNearest<Rule<D, S>>;
};

struct DimgOpColorSetAlpha {
  template <uint32_t D, uint32_t S>
  using Rule = std::conditional_t<
      kDimgColorIsCopy<D>, DimgCopyRule<D, S>,
      DimgPxColorSetAlpha<DimgByteOrderCanon<D, S>::d, DimgByteOrderCanon<D, S>::s>>;
  template <uint32_t D, uint32_t S>
  using Scaled = DimgNearest<Rule<D, S>>;
};

struct DimgOpAlpha {
  template <uint32_t D, uint32_t S>
  using Rule = std::conditional_t<
      kDimgHasAlpha<D>,
      DimgPxAlpha<(D == BGRA32 ? uint32_t(RGBA32) : D), kDimgGreenCanon<S>>,
      DimgPxNothing<kDimgBytes<D>, kDimgBytes<S>>>;
  template <uint32_t D, uint32_t S>
  using Scaled = DimgNearest<Rule<D, S>>;
};

// ---- Pair wrapper and dispatch -------------------------------------------------------------------

using DimgBltPairFn = void (*)(uint8_t* dstTop, zutl::DImage& dst, uint32_t dw, uint32_t dh,
                               const uint8_t* srcTop, zutl::DImage& src, uint32_t sw, uint32_t sh,
                               uint32_t param, uint8_t reserved);

// Both rectangles start at (0, 0). After the clip, equal sizes take the same-size driver; other
// sizes the operation's scaled path, given the addresses of the rectangles' first pixels.
template <class Rule, class Scaled>
void DimgBltPair(uint8_t* dstTop, zutl::DImage& dst, uint32_t dw, uint32_t dh,
                 const uint8_t* srcTop, zutl::DImage& src, uint32_t sw, uint32_t sh,
                 uint32_t param, uint8_t /*reserved*/) {
  int32_t dx = 0, dy = 0, sx = 0, sy = 0;
  DimgClipScaled(dx, dy, dw, dh, dst.GetWidth(), dst.GetHeight(), sx, sy, sw, sh, src.GetWidth(),
                 src.GetHeight());
  if (dw == sw && dh == sh) {
    DimgDriveSame<Rule>(dstTop, dx, dy, srcTop, sx, sy, sw, sh, param, dst, src);
    return;
  }
  uint8_t* d = dst.OffsetRow(dstTop, dy) + int64_t(dx) * Rule::kDstBytes;
  const uint8_t* s = src.OffsetRow(srcTop, sy) + int64_t(sx) * Rule::kSrcBytes;
  Scaled::Run(d, dst, dw, dh, s, src, sw, sh, param);
}

template <class Op, uint32_t D, uint32_t S>
inline constexpr DimgBltPairFn kDimgCell =
    &DimgBltPair<typename Op::template Rule<D, S>, typename Op::template Scaled<D, S>>;

template <class Op, size_t... I>
constexpr std::array<DimgBltPairFn, kDImageKindCount * kDImageKindCount> DimgMakeCells(
    std::index_sequence<I...>) {
  return {{kDimgCell<Op, uint32_t(I / kDImageKindCount), uint32_t(I % kDImageKindCount)>...}};
}

// The 8 × 8 cells of an operation: destination format outer, source format inner.
template <class Op>
inline constexpr std::array<DimgBltPairFn, kDImageKindCount * kDImageKindCount> kDimgCells =
    DimgMakeCells<Op>(std::make_index_sequence<kDImageKindCount * kDImageKindCount>());

// An unknown format on either side ends the call before anything is locked.
template <class Op>
void DimgDispatch(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                  uint32_t sh, uint8_t param, uint8_t reserved) {
  const uint32_t fd = dst.GetFormat();
  if (fd >= kDImageKindCount) return;
  const uint32_t fs = src.GetFormat();
  if (fs >= kDImageKindCount) return;
  uint8_t* dstTop = dst.GetTopRow();
  uint8_t* srcTop = src.GetTopRow();
  kDimgCells<Op>[fd * kDImageKindCount + fs](dstTop, dst, dw, dh, srcTop, src, sw, sh, param,
                                              reserved);
  src.Unlock();
  dst.Unlock();
}
