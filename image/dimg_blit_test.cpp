// The copy, colour-only, alpha-only and constant-alpha blits over every pair of formats, on the
// three image classes, at equal sizes and scaled, with guard bytes around every destination.
//
// The expected pixels come from a reference model written here with a switch per format (not
// from the templates under test), anchored by the literal pixel values of the tables below.
#include "image/dimg_blit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/dimg_pixel.h"
#include "image/dimg_test_ref.h"

namespace {

using zutl::DImage;
using zutl::DImageHolder;
using zutl::DImageReverse;

enum Op { kCopy, kColor, kAlpha, kSetAlpha };
const char* const kOpName[] = {"copy", "colour", "alpha", "colour+alpha"};
const char* const kFormatName[] = {"RGBA32",   "RGB24",    "BGRA32", "BGR24",
                                   "A1R5G5B5", "A4R4G4B4", "R5G6B5", "YCbCr24"};

void Blit(Op op, DImage& d, DImage& s, uint32_t dw, uint32_t dh, uint32_t sw, uint32_t sh,
          uint8_t param, uint8_t reserved) {
  switch (op) {
    case kCopy: DImageCopyBlt(d, s, dw, dh, sw, sh, param, reserved); break;
    case kColor: DImageColorBlt(d, s, dw, dh, sw, sh, param, reserved); break;
    case kAlpha: DImageAlphaBlt(d, s, dw, dh, sw, sh, param, reserved); break;
    case kSetAlpha: DImageColorSetAlphaBlt(d, s, dw, dh, sw, sh, param, reserved); break;
  }
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char buf[8];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", p[i]);
    s += buf;
  }
  return s;
}

// ---- Reference model -----------------------------------------------------------------------------

using namespace dimg_ref;

// What the full conversion writes for one pixel.
void RefCopy(uint32_t d, uint32_t s, uint8_t* dp, const uint8_t* sp) {
  if (d == s && d != 7) {
    std::memcpy(dp, sp, RefBytes(d));
  } else if (d == 5 && s == 4) {
    const uint32_t v = W16(sp);
    const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    PutW16(dp, ((v & 0x8000) ? 0x8000 : 0) | ((r >> 1) << 8) | ((g >> 1) << 4) | (b >> 1));
  } else {
    RefWrite(d, dp, RefRead(s, sp));
  }
}

// Mask of a 16-bit format's alpha part.
uint32_t RefAlphaMask16(uint32_t f) { return f == 4 ? 0x8000 : 0xF000; }

void RefPixel(Op op, uint32_t d, uint32_t s, uint8_t* dp, const uint8_t* sp, uint8_t c) {
  if (!RefHasAlpha(d)) {
    if (op != kAlpha) RefCopy(d, s, dp, sp);
    return;
  }
  uint8_t full[4];
  RefCopy(d, s, full, sp);
  const bool wide = RefBytes(d) == 4;
  switch (op) {
    case kCopy: std::memcpy(dp, full, RefBytes(d)); break;
    case kColor:
      if (wide) std::memcpy(dp, full, 3);
      else PutW16(dp, (W16(dp) & RefAlphaMask16(d)) | (W16(full) & ~RefAlphaMask16(d) & 0xFFFF));
      break;
    case kSetAlpha:
      if (wide) {
        std::memcpy(dp, full, 3);
        dp[3] = c;
      } else {
        const uint32_t a = d == 4 ? uint32_t(c >> 7) << 15 : uint32_t(c >> 4) << 12;
        PutW16(dp, (W16(full) & ~RefAlphaMask16(d) & 0xFFFF) | a);
      }
      break;
    case kAlpha: {
      const uint8_t g = uint8_t(RefRead(s, sp).g);
      if (wide) dp[3] = g;
      else {
        const uint32_t a = d == 4 ? uint32_t(g >> 7) << 15 : uint32_t(g >> 4) << 12;
        PutW16(dp, (W16(dp) & ~RefAlphaMask16(d) & 0xFFFF) | a);
      }
      break;
    }
  }
}

// Source index for destination index i of d pixels from s: nearest to i × s / d, ties low.
uint32_t RefNearest(uint32_t i, uint32_t s, uint32_t d) {
  const int64_t num = 2 * int64_t(s) * i - d;
  const int64_t den = 2 * int64_t(d);
  const int64_t k = num <= 0 ? 0 : (num + den - 1) / den;
  return uint32_t(std::min<int64_t>(k, s - 1));
}

// Pixels that show the rules at work, placed at the start of every source.
std::vector<std::vector<uint8_t>> KnownPixels(uint32_t f) {
  switch (RefBytes(f)) {
    case 2:
      return {{0xFF, 0xFF}, {0xFF, 0x7F}, {0x20, 0x00}, {0xE0, 0x07}, {0x00, 0x80}, {0xF0, 0x00},
              {0x00, 0x70}, {0xE0, 0x03}};
    case 4:
      return {{255, 255, 255, 255}, {15, 31, 47, 63}, {0, 8, 0, 127}, {0, 7, 0, 128},
              {0x11, 200, 0x33, 0}, {1, 2, 3, 4}};
    default:
      if (f == YCbCr24)
        return {{76, 255, 84}, {255, 0, 0}, {0, 255, 255}, {128, 200, 60}, {30, 128, 0},
                {128, 128, 128}, {100, 128, 128}};
      return {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {100, 100, 100}, {1, 2, 3}, {0x11, 0x9C, 0x33}};
  }
}

class DimgBlitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(DimgInitYCbCrTables()); }
};

struct SizeCase {
  const char* what;
  uint32_t dstW, dstH, srcW, srcH;        // the images
  uint32_t reqDw, reqDh, reqSw, reqSh;    // the rectangles asked for
  uint32_t clipDw, clipDh, clipSw, clipSh;  // what the clip leaves
};

const SizeCase kSizeCases[] = {
    {"same size, inside the destination", 7, 6, 5, 4, 5, 4, 5, 4, 5, 4, 5, 4},
    {"same size, clipped to both images", 7, 6, 5, 4, 9, 8, 9, 8, 5, 4, 5, 4},
    {"enlarged 3x2 to 8x5", 8, 5, 3, 2, 8, 5, 3, 2, 8, 5, 3, 2},
    {"enlarged 3x2 to 6x4", 6, 4, 3, 2, 6, 4, 3, 2, 6, 4, 3, 2},
    {"shrunk 9x7 to 4x3", 4, 3, 9, 7, 4, 3, 9, 7, 4, 3, 9, 7},
    {"shrunk 8x5 to 3x2", 3, 2, 8, 5, 3, 2, 8, 5, 3, 2, 8, 5},
    {"enlarged and clipped", 7, 6, 3, 2, 8, 5, 3, 2, 7, 5, 3, 2},
    {"equal widths, rows stepped", 5, 4, 5, 2, 5, 4, 5, 2, 5, 4, 5, 2},
};

TEST_F(DimgBlitTest, EveryPairEveryOperationEveryClass) {
  int failures = 0;
  for (int op = kCopy; op <= kSetAlpha && failures < 20; ++op) {
    for (uint32_t d = 0; d < 8; ++d) {
      for (uint32_t s = 0; s < 8; ++s) {
        for (int dc = kPlain; dc <= kHolder; ++dc) {
          for (int sc = kPlain; sc <= kHolder; ++sc) {
            for (const SizeCase& z : kSizeCases) {
              if (failures >= 20) break;
              const uint32_t seed = (((op * 8 + d) * 8 + s) * 3 + dc) * 3 + sc;
              Guarded dst(Cls(dc), d, z.dstW, z.dstH, seed);
              Guarded src(Cls(sc), s, z.srcW, z.srcH, seed + 7777);
              const auto known = KnownPixels(s);
              for (size_t i = 0; i < known.size() && i < size_t(z.srcW) * z.srcH; ++i)
                std::memcpy(src.Px(uint32_t(i % z.srcW), uint32_t(i / z.srcW)), known[i].data(),
                            known[i].size());
              const std::vector<uint8_t> srcBefore = src.buf;
              const uint8_t c = uint8_t(0x5C + 37 * seed);

              std::vector<uint8_t> want = dst.buf;
              for (uint32_t y = 0; y < z.clipDh; ++y) {
                for (uint32_t x = 0; x < z.clipDw; ++x) {
                  const uint32_t sx = RefNearest(x, z.clipSw, z.clipDw);
                  const uint32_t sy = RefNearest(y, z.clipSh, z.clipDh);
                  RefPixel(Op(op), d, s, dst.Px(want, x, y), src.Px(sx, sy), c);
                }
              }
              Blit(Op(op), *dst.img, *src.img, z.reqDw, z.reqDh, z.reqSw, z.reqSh, c, 0xA5);

              EXPECT_EQ(src.buf, srcBefore) << "source written";
              for (size_t i = 0; i < want.size(); ++i) {
                if (want[i] == dst.buf[i]) continue;
                ++failures;
                ADD_FAILURE() << kOpName[op] << " " << kFormatName[d] << " from "
                              << kFormatName[s] << ", " << kClsName[dc] << " from "
                              << kClsName[sc] << ", " << z.what << ": " << dst.Where(i)
                              << " byte " << i << " want " << Hex(&want[i], 1) << "got "
                              << Hex(&dst.buf[i], 1);
                break;
              }
            }
          }
        }
      }
    }
  }
}

// The pixel values stated for each operation, on 1 × 1 images of all three classes.
TEST_F(DimgBlitTest, KnownPixels) {
  struct Case {
    Op op;
    uint32_t d, s;
    std::vector<uint8_t> src, old;
    uint8_t c;
    std::vector<uint8_t> want;
  } cases[] = {
      // Full conversion.
      {kCopy, RGBA32, A1R5G5B5, {0xFF, 0xFF}, {9, 9, 9, 9}, 0, {248, 248, 248, 255}},
      {kCopy, RGBA32, A1R5G5B5, {0xFF, 0x7F}, {9, 9, 9, 9}, 0, {248, 248, 248, 0}},
      {kCopy, RGBA32, A4R4G4B4, {0xFF, 0xFF}, {9, 9, 9, 9}, 0, {240, 240, 240, 240}},
      {kCopy, RGBA32, R5G6B5, {0xFF, 0xFF}, {9, 9, 9, 9}, 0, {248, 248, 248, 255}},
      {kCopy, RGBA32, R5G6B5, {0xE0, 0x07}, {9, 9, 9, 9}, 0, {0, 248, 0, 255}},
      {kCopy, RGBA32, R5G6B5, {0x20, 0x00}, {9, 9, 9, 9}, 0, {0, 0, 0, 255}},
      {kCopy, R5G6B5, RGBA32, {255, 255, 255, 255}, {9, 9}, 0, {0xDF, 0xFF}},
      {kCopy, A1R5G5B5, RGBA32, {255, 255, 255, 255}, {9, 9}, 0, {0xFF, 0xFF}},
      {kCopy, A4R4G4B4, RGBA32, {255, 255, 255, 255}, {9, 9}, 0, {0xFF, 0xFF}},
      {kCopy, R5G6B5, RGBA32, {0, 7, 0, 0}, {9, 9}, 0, {0x00, 0x00}},
      {kCopy, R5G6B5, RGBA32, {0, 8, 0, 0}, {9, 9}, 0, {0x40, 0x00}},
      {kCopy, A1R5G5B5, RGBA32, {0, 0, 0, 127}, {9, 9}, 0, {0x00, 0x00}},
      {kCopy, A1R5G5B5, RGBA32, {0, 0, 0, 128}, {9, 9}, 0, {0x00, 0x80}},
      {kCopy, A4R4G4B4, RGBA32, {15, 31, 47, 63}, {9, 9}, 0, {0x12, 0x30}},
      {kCopy, A4R4G4B4, A1R5G5B5, {0x00, 0x80}, {9, 9}, 0, {0x00, 0x80}},
      {kCopy, A4R4G4B4, A1R5G5B5, {0xFF, 0xFF}, {9, 9}, 0, {0xFF, 0x8F}},
      {kCopy, R5G6B5, A4R4G4B4, {0xFF, 0xFF}, {9, 9}, 0, {0x9E, 0xF7}},
      {kCopy, R5G6B5, A1R5G5B5, {0xFF, 0xFF}, {9, 9}, 0, {0xDF, 0xFF}},
      {kCopy, A1R5G5B5, R5G6B5, {0xFF, 0xFF}, {9, 9}, 0, {0xFF, 0xFF}},
      {kCopy, A4R4G4B4, R5G6B5, {0xFF, 0xFF}, {9, 9}, 0, {0xFF, 0xFF}},
      {kCopy, R5G6B5, R5G6B5, {0x20, 0x00}, {9, 9}, 0, {0x20, 0x00}},
      {kCopy, A1R5G5B5, A1R5G5B5, {0xFF, 0x7F}, {9, 9}, 0, {0xFF, 0x7F}},
      {kCopy, RGBA32, RGBA32, {1, 2, 3, 4}, {9, 9, 9, 9}, 0, {1, 2, 3, 4}},
      {kCopy, RGBA32, RGB24, {1, 2, 3}, {9, 9, 9, 9}, 0, {1, 2, 3, 255}},
      {kCopy, RGBA32, BGR24, {1, 2, 3}, {9, 9, 9, 9}, 0, {3, 2, 1, 255}},
      {kCopy, YCbCr24, RGB24, {255, 0, 0}, {9, 9, 9}, 0, {76, 255, 84}},
      {kCopy, YCbCr24, RGB24, {0, 255, 0}, {9, 9, 9}, 0, {149, 21, 43}},
      {kCopy, YCbCr24, RGB24, {0, 0, 255}, {9, 9, 9}, 0, {29, 107, 255}},
      {kCopy, YCbCr24, RGB24, {255, 255, 255}, {9, 9, 9}, 0, {255, 128, 128}},
      {kCopy, YCbCr24, RGB24, {100, 100, 100}, {9, 9, 9}, 0, {100, 128, 128}},
      {kCopy, RGBA32, YCbCr24, {76, 255, 84}, {9, 9, 9, 9}, 0, {254, 0, 0, 255}},
      {kCopy, RGBA32, YCbCr24, {255, 0, 0}, {9, 9, 9, 9}, 0, {76, 255, 28, 255}},
      {kCopy, RGBA32, YCbCr24, {0, 255, 255}, {9, 9, 9, 9}, 0, {178, 0, 225, 255}},
      {kCopy, YCbCr24, YCbCr24, {76, 255, 84}, {9, 9, 9}, 0, {75, 255, 85}},
      {kCopy, YCbCr24, YCbCr24, {128, 128, 128}, {9, 9, 9}, 0, {128, 128, 128}},
      // Colour only: the destination keeps its alpha part.
      {kColor, BGRA32, RGBA32, {1, 2, 3, 4}, {9, 9, 9, 77}, 0, {3, 2, 1, 77}},
      {kColor, RGBA32, RGBA32, {1, 2, 3, 4}, {9, 9, 9, 77}, 0, {1, 2, 3, 77}},
      {kColor, A1R5G5B5, A1R5G5B5, {0xFF, 0xFF}, {0x00, 0x00}, 0, {0xFF, 0x7F}},
      {kColor, A1R5G5B5, RGB24, {0, 0, 0}, {0xFF, 0xFF}, 0, {0x00, 0x80}},
      {kColor, A4R4G4B4, A4R4G4B4, {0xFF, 0x0F}, {0x00, 0xA0}, 0, {0xFF, 0xAF}},
      {kColor, A4R4G4B4, A1R5G5B5, {0xFF, 0xFF}, {0x00, 0x30}, 0, {0xFF, 0x3F}},
      {kColor, BGRA32, YCbCr24, {76, 255, 84}, {9, 9, 9, 66}, 0, {0, 0, 254, 66}},
      {kColor, A4R4G4B4, YCbCr24, {76, 255, 84}, {0x00, 0x50}, 0, {0x00, 0x5F}},
      {kColor, R5G6B5, A4R4G4B4, {0xFF, 0xFF}, {9, 9}, 0, {0x9E, 0xF7}},
      // Alpha only: the source's green into the alpha part.
      {kAlpha, BGRA32, RGB24, {10, 0, 20}, {1, 2, 3, 4}, 0, {1, 2, 3, 0}},
      {kAlpha, BGRA32, RGB24, {10, 127, 20}, {1, 2, 3, 4}, 0, {1, 2, 3, 127}},
      {kAlpha, BGRA32, RGB24, {10, 128, 20}, {1, 2, 3, 4}, 0, {1, 2, 3, 128}},
      {kAlpha, BGRA32, RGB24, {10, 255, 20}, {1, 2, 3, 4}, 0, {1, 2, 3, 255}},
      {kAlpha, RGBA32, RGBA32, {9, 200, 9, 0}, {1, 2, 3, 4}, 0, {1, 2, 3, 200}},
      {kAlpha, RGBA32, R5G6B5, {0xE0, 0x07}, {1, 2, 3, 4}, 0, {1, 2, 3, 248}},
      {kAlpha, RGBA32, R5G6B5, {0x40, 0x00}, {1, 2, 3, 4}, 0, {1, 2, 3, 8}},
      {kAlpha, RGBA32, R5G6B5, {0x20, 0x00}, {1, 2, 3, 4}, 0, {1, 2, 3, 0}},
      {kAlpha, RGBA32, A4R4G4B4, {0xF0, 0x00}, {1, 2, 3, 4}, 0, {1, 2, 3, 240}},
      {kAlpha, RGBA32, A1R5G5B5, {0xE0, 0x03}, {1, 2, 3, 4}, 0, {1, 2, 3, 248}},
      {kAlpha, BGRA32, YCbCr24, {100, 128, 128}, {1, 2, 3, 4}, 0, {1, 2, 3, 100}},
      {kAlpha, BGRA32, YCbCr24, {128, 200, 60}, {1, 2, 3, 4}, 0, {1, 2, 3, 99}},
      {kAlpha, BGRA32, YCbCr24, {30, 128, 0}, {1, 2, 3, 4}, 0, {1, 2, 3, 74}},
      {kAlpha, BGRA32, YCbCr24, {255, 0, 0}, {1, 2, 3, 4}, 0, {1, 2, 3, 255}},
      {kAlpha, BGRA32, YCbCr24, {0, 255, 255}, {1, 2, 3, 4}, 0, {1, 2, 3, 0}},
      {kAlpha, A4R4G4B4, RGB24, {0, 0x9C, 0}, {0xBC, 0x6A}, 0, {0xBC, 0x9A}},
      {kAlpha, A1R5G5B5, RGB24, {0, 0x80, 0}, {0x34, 0x12}, 0, {0x34, 0x92}},
      {kAlpha, A1R5G5B5, RGB24, {0, 0x7F, 0}, {0x34, 0x92}, 0, {0x34, 0x12}},
      {kAlpha, RGB24, RGBA32, {9, 200, 9, 0}, {1, 2, 3}, 0, {1, 2, 3}},
      {kAlpha, R5G6B5, RGB24, {0, 0xFF, 0}, {0x34, 0x12}, 0, {0x34, 0x12}},
      // Colour with constant alpha.
      {kSetAlpha, BGRA32, RGB24, {0x11, 0x22, 0x33}, {9, 9, 9, 9}, 0x5C, {0x33, 0x22, 0x11, 0x5C}},
      {kSetAlpha, BGRA32, RGBA32, {1, 2, 3, 0}, {9, 9, 9, 9}, 255, {3, 2, 1, 255}},
      {kSetAlpha, A1R5G5B5, RGB24, {255, 255, 255}, {0, 0}, 0x7F, {0xFF, 0x7F}},
      {kSetAlpha, A1R5G5B5, RGB24, {255, 255, 255}, {0, 0}, 0x80, {0xFF, 0xFF}},
      {kSetAlpha, A4R4G4B4, RGBA32, {0xFF, 0x80, 0x10, 0x00}, {0, 0}, 0x5C, {0x81, 0x5F}},
      {kSetAlpha, A4R4G4B4, RGBA32, {0xFF, 0x80, 0x10, 0x00}, {0, 0xF0}, 0, {0x81, 0x0F}},
      {kSetAlpha, A1R5G5B5, A1R5G5B5, {0xFF, 0xFF}, {0, 0}, 0, {0xFF, 0x7F}},
      {kSetAlpha, A4R4G4B4, A1R5G5B5, {0xFF, 0xFF}, {0, 0}, 0xFF, {0xFF, 0xFF}},
      {kSetAlpha, RGBA32, YCbCr24, {76, 255, 84}, {9, 9, 9, 9}, 0x40, {254, 0, 0, 0x40}},
      {kSetAlpha, YCbCr24, YCbCr24, {76, 255, 84}, {9, 9, 9}, 0x40, {75, 255, 85}},
  };
  for (const Case& k : cases) {
    for (int dc = kPlain; dc <= kHolder; ++dc) {
      for (int sc = kPlain; sc <= kHolder; ++sc) {
        Guarded dst(Cls(dc), k.d, 1, 1, 1), src(Cls(sc), k.s, 1, 1, 2);
        ASSERT_EQ(k.src.size(), RefBytes(k.s)) << kOpName[k.op] << " " << kFormatName[k.s];
        ASSERT_EQ(k.old.size(), RefBytes(k.d)) << kOpName[k.op] << " " << kFormatName[k.d];
        std::memcpy(src.Px(0, 0), k.src.data(), k.src.size());
        std::memcpy(dst.Px(0, 0), k.old.data(), k.old.size());
        Blit(k.op, *dst.img, *src.img, 1, 1, 1, 1, k.c, 0);
        EXPECT_EQ(Hex(dst.Px(0, 0), k.want.size()), Hex(k.want.data(), k.want.size()))
            << kOpName[k.op] << " " << kFormatName[k.d] << " from " << kFormatName[k.s] << " ("
            << kClsName[dc] << " from " << kClsName[sc] << ") src "
            << Hex(k.src.data(), k.src.size()) << "old " << Hex(k.old.data(), k.old.size())
            << "c " << int(k.c);
      }
    }
  }
}

// Counts the lock pair and can carry a format code that no image is created with.
template <class Base>
class Watched : public Base {
 public:
  Watched(std::vector<std::string>* log, const char* name) : log_(log), name_(name) {}
  using Base::GetTopRow;
  uint8_t* GetTopRow() override {
    log_->push_back(std::string(name_) + " lock");
    return Base::GetTopRow();
  }
  void Unlock() override { log_->push_back(std::string(name_) + " unlock"); }
  void ForceFormat(uint32_t f) { this->format_ = DImageKind(f); }

 private:
  std::vector<std::string>* log_;
  const char* name_;
};

template <class D, class S>
void CheckLockPair(const char* what) {
  for (int op = kCopy; op <= kSetAlpha; ++op) {
    std::vector<std::string> log;
    Watched<D> dst(&log, "dst");
    Watched<S> src(&log, "src");
    ASSERT_TRUE(dst.Create(3, 2, BGRA32));
    ASSERT_TRUE(src.Create(3, 2, RGB24));
    std::memset(dst.GetStorage(), 0x11, 2 * dst.GetPitch());
    std::memset(src.GetStorage(), 0x22, 2 * src.GetPitch());

    const uint32_t unknown[][2] = {{8, RGB24}, {BGRA32, 8}, {8, 8}, {0xFFFFFFFFu, RGB24},
                                   {BGRA32, 0x80000000u}};
    for (const auto& u : unknown) {
      dst.ForceFormat(u[0]);
      src.ForceFormat(u[1]);
      Blit(Op(op), dst, src, 3, 2, 3, 2, 0xFF, 0);
      EXPECT_TRUE(log.empty()) << what << " " << kOpName[op] << " formats " << u[0] << ", "
                               << u[1] << ": " << log.size() << " lock calls";
      for (uint32_t i = 0; i < 2 * dst.GetPitch(); ++i)
        ASSERT_EQ(dst.GetStorage()[i], 0x11) << what << " " << kOpName[op] << " byte " << i;
    }
    dst.ForceFormat(BGRA32);
    src.ForceFormat(RGB24);
    Blit(Op(op), dst, src, 3, 2, 3, 2, 0xFF, 0);
    const std::vector<std::string> want = {"dst lock", "src lock", "src unlock", "dst unlock"};
    EXPECT_EQ(log, want) << what << " " << kOpName[op];
    EXPECT_EQ(dst.GetStorage()[3], op == kColor ? 0x11 : op == kAlpha ? 0x22 : 0xFF)
        << what << " " << kOpName[op] << ": the known formats blit";
  }
}

TEST_F(DimgBlitTest, UnknownFormatLocksAndWritesNothing) {
  CheckLockPair<DImage, DImage>("DImage from DImage");
  CheckLockPair<DImageReverse, DImageHolder>("DImageReverse from DImageHolder");
  CheckLockPair<DImageHolder, DImageReverse>("DImageHolder from DImageReverse");

  // An image that was never described has no format: nothing happens either.
  std::vector<std::string> log;
  Watched<DImage> fresh(&log, "fresh");
  Watched<DImage> other(&log, "other");
  ASSERT_TRUE(other.Create(2, 2, RGBA32));
  for (int op = kCopy; op <= kSetAlpha; ++op) {
    Blit(Op(op), fresh, other, 2, 2, 2, 2, 0, 0);
    Blit(Op(op), other, fresh, 2, 2, 2, 2, 0, 0);
  }
  EXPECT_TRUE(log.empty());
}

// The rectangles of a scaled blit keep their ratio when they are cut to the images.
TEST_F(DimgBlitTest, ScaledClip) {
  for (int dc = kPlain; dc <= kHolder; ++dc) {
    // Destination 100 × 100 asked for 200 × 200 from a 50 × 50 source: the ratio is 4, so the
    // left-top 25 × 25 of the source fills the whole destination.
    Guarded dst(Cls(dc), RGBA32, 100, 100, 5), src(Cls(kReverse), RGBA32, 50, 50, 6);
    for (uint32_t y = 0; y < 50; ++y)
      for (uint32_t x = 0; x < 50; ++x) {
        uint8_t* p = src.Px(x, y);
        p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 0x33, p[3] = 0x44;
      }
    DImageCopyBlt(*dst.img, *src.img, 200, 200, 50, 50);
    uint32_t maxX = 0, maxY = 0;
    for (uint32_t y = 0; y < 100; ++y)
      for (uint32_t x = 0; x < 100; ++x) {
        const uint8_t* p = dst.Px(x, y);
        ASSERT_EQ(p[0], RefNearest(x, 25, 100)) << kClsName[dc] << " (" << x << ", " << y << ")";
        ASSERT_EQ(p[1], RefNearest(y, 25, 100)) << kClsName[dc] << " (" << x << ", " << y << ")";
        maxX = std::max<uint32_t>(maxX, p[0]);
        maxY = std::max<uint32_t>(maxY, p[1]);
      }
    EXPECT_EQ(maxX, 24u);
    EXPECT_EQ(maxY, 24u);
  }
  for (int dc = kPlain; dc <= kHolder; ++dc) {
    // Destination 64 × 64 from a 100 × 100 source asked for as 128 × 128: the ratio is 0.5, the
    // source is cut to 100 and the destination to 50, so only its top-left 50 × 50 is drawn.
    Guarded dst(Cls(dc), BGRA32, 64, 64, 7), src(Cls(kPlain), RGBA32, 100, 100, 8);
    for (uint32_t y = 0; y < 100; ++y)
      for (uint32_t x = 0; x < 100; ++x) {
        uint8_t* p = src.Px(x, y);
        p[0] = 1, p[1] = uint8_t(y), p[2] = uint8_t(x), p[3] = 0x44;
      }
    const std::vector<uint8_t> before = dst.buf;
    DImageCopyBlt(*dst.img, *src.img, 64, 64, 128, 128);
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const uint8_t* p = dst.Px(x, y);
        if (x < 50 && y < 50) {
          ASSERT_EQ(p[0], 2 * x) << kClsName[dc] << " (" << x << ", " << y << ")";
          ASSERT_EQ(p[1], 2 * y) << kClsName[dc] << " (" << x << ", " << y << ")";
        } else {
          const size_t off = size_t(p - dst.buf.data());
          ASSERT_EQ(Hex(p, 4), Hex(&before[off], 4))
              << kClsName[dc] << " (" << x << ", " << y << ") outside the cut rectangle";
        }
      }
  }
}

// Zero sizes on either side draw nothing, in every operation.
TEST_F(DimgBlitTest, EmptyRectanglesDrawNothing) {
  const uint32_t sizes[][4] = {{0, 3, 3, 3}, {3, 0, 3, 3}, {3, 3, 0, 3}, {3, 3, 3, 0},
                               {0, 0, 0, 0}, {0, 3, 0, 3}};
  for (int op = kCopy; op <= kSetAlpha; ++op)
    for (const auto& z : sizes) {
      Guarded dst(kReverse, BGRA32, 3, 3, 1), src(kPlain, RGB24, 3, 3, 2);
      const std::vector<uint8_t> before = dst.buf;
      Blit(Op(op), *dst.img, *src.img, z[0], z[1], z[2], z[3], 0x80, 0);
      EXPECT_EQ(dst.buf, before) << kOpName[op] << " " << z[0] << "x" << z[1] << " from " << z[2]
                                 << "x" << z[3];
    }
}

// How a texture is made from a colour image, with and without a separate alpha image.
TEST_F(DimgBlitTest, TextureMerge) {
  DImage colour, alpha;
  DImageReverse reversedAlpha;
  ASSERT_TRUE(colour.Create(4, 3, RGB24));
  ASSERT_TRUE(alpha.Create(4, 3, RGB24));
  ASSERT_TRUE(reversedAlpha.Create(4, 3, BGR24));
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      uint8_t* c = colour.GetPixelAddress(x, y);
      c[0] = uint8_t(10 * x), c[1] = uint8_t(20 * y), c[2] = uint8_t(x + y);
      uint8_t* a = alpha.GetPixelAddress(x, y);
      a[0] = 0, a[1] = uint8_t(50 * x + y), a[2] = 0;
      uint8_t* r = reversedAlpha.GetPixelAddress(x, y);
      r[0] = 7, r[1] = uint8_t(60 * y + x), r[2] = 7;
    }
  for (DImage* a : {&alpha, static_cast<DImage*>(&reversedAlpha)}) {
    DImage tex;
    ASSERT_TRUE(tex.Create(4, 3, BGRA32));
    DImageColorBlt(tex, colour, 4, 3, 4, 3, 0, 0);
    DImageAlphaBlt(tex, *a, 4, 3, 4, 3, 0, 0);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const uint8_t* t = tex.GetPixelAddress(x, y);
        const uint8_t* c = colour.GetPixelAddress(x, y);
        EXPECT_EQ(Hex(t, 4), Hex(std::vector<uint8_t>{c[2], c[1], c[0], a->GetPixelAddress(x, y)[1]}
                                     .data(),
                                 4))
            << "(" << x << ", " << y << ")";
      }
  }
  DImage opaque;
  ASSERT_TRUE(opaque.Create(4, 3, BGRA32));
  DImageColorSetAlphaBlt(opaque, colour, 4, 3, 4, 3, 255, 0);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t* t = opaque.GetPixelAddress(x, y);
      const uint8_t* c = colour.GetPixelAddress(x, y);
      EXPECT_EQ(Hex(t, 4), Hex(std::vector<uint8_t>{c[2], c[1], c[0], 255}.data(), 4))
          << "(" << x << ", " << y << ")";
    }
}

}  // namespace
