// Clipping and the nearest-neighbour stepping of the row drivers.
#include "image/dimg_drive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies one byte per pixel, so a destination row shows which source columns were taken.
struct ProbeRule {
  static constexpr uint32_t kDstBytes = 1, kSrcBytes = 1;
  static constexpr bool kTouches = true;
  static void Pixel(uint8_t* d, const uint8_t* s, uint32_t) { *d = *s; }
};

std::string Seq(const std::vector<int>& v) {
  std::string s;
  for (int i : v) s += std::to_string(i) + " ";
  return s;
}

struct StepCase {
  uint32_t src, dst;
  std::vector<int> want;
};

const StepCase kStepCases[] = {
    {2, 4, {0, 0, 1, 1}},
    {4, 2, {0, 2}},
    {3, 2, {0, 1}},
    {2, 3, {0, 1, 1}},
    {3, 5, {0, 1, 1, 2, 2}},
    {5, 3, {0, 2, 3}},
    {4, 3, {0, 1, 3}},
    {10, 4, {0, 2, 5, 7}},
    {1, 4, {0, 0, 0, 0}},
    {7, 1, {0}},
    {2, 7, {0, 0, 1, 1, 1, 1, 1}},  // more than twice as large: the last index is held
    {5, 5, {0, 1, 2, 3, 4}},
};

TEST(DimgRowKernel, ColumnSequences) {
  for (const StepCase& c : kStepCases) {
    std::vector<uint8_t> src(c.src);
    for (uint32_t i = 0; i < c.src; ++i) src[i] = uint8_t(i);
    std::vector<uint8_t> dst(c.dst + 1, 0xEE);
    DimgRowKernel<ProbeRule>(dst.data(), src.data(), c.dst, c.src, 0);
    std::vector<int> got(dst.begin(), dst.begin() + c.dst);
    EXPECT_EQ(got, c.want) << c.src << " into " << c.dst << ": want " << Seq(c.want) << "got "
                           << Seq(got);
    EXPECT_EQ(dst[c.dst], 0xEE) << c.src << " into " << c.dst << ": wrote past the row";
  }
}

// Rows are stepped like columns: a one-pixel-wide image shows the source row taken for each
// destination row, top-down and bottom-up alike.
TEST(DimgDriveScaled, RowSequences) {
  for (const StepCase& c : kStepCases) {
    for (bool reverse : {false, true}) {
      std::vector<uint8_t> sbuf(c.src), dbuf(c.dst, 0xEE);
      zutl::DImage plainS, plainD;
      zutl::DImageReverse revS, revD;
      zutl::DImage& s = reverse ? static_cast<zutl::DImage&>(revS) : plainS;
      zutl::DImage& d = reverse ? static_cast<zutl::DImage&>(revD) : plainD;
      ASSERT_TRUE(s.AttachRaw(sbuf.data(), 1, c.src, 1, A1R5G5B5));
      ASSERT_TRUE(d.AttachRaw(dbuf.data(), 1, c.dst, 1, A1R5G5B5));
      for (uint32_t y = 0; y < c.src; ++y) *s.GetPixelAddress(0, y) = uint8_t(y);
      DimgDriveScaled<ProbeRule>(d.GetTopRow(), d, 1, c.dst, s.GetTopRow(), s, 1, c.src, 0);
      std::vector<int> got;
      for (uint32_t y = 0; y < c.dst; ++y) got.push_back(*d.GetPixelAddress(0, y));
      EXPECT_EQ(got, c.want) << c.src << " rows into " << c.dst << (reverse ? " bottom-up" : "")
                             << ": want " << Seq(c.want) << "got " << Seq(got);
    }
  }
}

TEST(DimgDriveScaled, EmptyAreasDrawNothing) {
  uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {0, 0, 0, 0};
  zutl::DImage s, d;
  ASSERT_TRUE(s.AttachRaw(src, 2, 2, 2, A1R5G5B5));
  ASSERT_TRUE(d.AttachRaw(dst, 2, 2, 2, A1R5G5B5));
  const uint32_t sizes[][4] = {{0, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 0, 2}, {2, 2, 2, 0}};
  for (const auto& z : sizes) {
    DimgDriveScaled<ProbeRule>(dst, d, z[0], z[1], src, s, z[2], z[3], 0);
    for (uint8_t b : dst) EXPECT_EQ(b, 0) << z[0] << "x" << z[1] << " from " << z[2] << "x" << z[3];
  }
}

TEST(DimgClipSame, Cases) {
  struct Case {
    int32_t x, y, sx, sy;
    uint32_t w, h, W, H, SW, SH;
    int32_t wantX, wantY, wantSx, wantSy;
    uint32_t wantW, wantH;
  } cases[] = {
      {-2, 0, 0, 0, 5, 4, 8, 8, 8, 8, 0, 0, 2, 0, 3, 4},
      {-7, 0, 0, 0, 5, 4, 8, 8, 8, 8, 0, 0, 7, 0, 0, 4},
      {3, 0, 0, 0, 10, 4, 8, 8, 20, 8, 3, 0, 0, 0, 5, 4},
      {9, 0, 0, 0, 5, 4, 8, 8, 8, 8, 9, 0, 0, 0, 0, 4},
      {0, 0, -3, 0, 6, 4, 8, 8, 8, 8, 3, 0, 0, 0, 3, 4},
      {0, -1, 0, -2, 4, 6, 8, 8, 8, 8, 0, 1, 0, 0, 4, 4},  // both negative: both origins move
      {0, 0, 5, 6, 8, 8, 8, 8, 8, 8, 0, 0, 5, 6, 3, 2},   // cut by the source's edges
      {0, 0, 0, 0, 8, 8, 4, 3, 8, 8, 0, 0, 0, 0, 4, 3},
  };
  for (const Case& c : cases) {
    int32_t x = c.x, y = c.y, sx = c.sx, sy = c.sy;
    uint32_t w = c.w, h = c.h;
    DimgClipSame(x, y, w, h, c.W, c.H, sx, sy, c.SW, c.SH);
    EXPECT_TRUE(x == c.wantX && y == c.wantY && sx == c.wantSx && sy == c.wantSy &&
                w == c.wantW && h == c.wantH)
        << "in x,y=" << c.x << "," << c.y << " sx,sy=" << c.sx << "," << c.sy << " w,h=" << c.w
        << "," << c.h << " want " << c.wantX << "," << c.wantY << " " << c.wantSx << ","
        << c.wantSy << " " << c.wantW << "x" << c.wantH << " got " << x << "," << y << " " << sx
        << "," << sy << " " << w << "x" << h;
  }
}

TEST(DimgClipScaled, Cases) {
  struct Case {
    const char* what;
    int32_t dx, sx;
    uint32_t dw, sw, W, SW;
    int32_t wantDx, wantSx;
    uint32_t wantDw, wantSw;
  } cases[] = {
      {"destination cut, ratio 4", 0, 0, 200, 50, 100, 50, 0, 0, 100, 25},
      {"source cut, ratio 0.5", 0, 0, 64, 128, 64, 100, 0, 0, 50, 100},
      {"destination cut, ratio 2", 0, 0, 100, 50, 64, 50, 0, 0, 64, 32},
      {"half rounds down to even", 0, 0, 8, 4, 5, 4, 0, 0, 5, 2},
      {"half rounds up to even", 0, 0, 8, 4, 3, 4, 0, 0, 3, 2},
      {"source cut from 20 to 16", 0, 0, 10, 20, 100, 16, 0, 0, 8, 16},
      {"trim makes sizes equal", 0, 0, 3, 2, 1, 2, 0, 0, 1, 1},
      {"nothing to cut", 0, 0, 8, 3, 8, 3, 0, 0, 8, 3},
      {"source 0: unchanged", 0, 0, 8, 0, 4, 4, 0, 0, 8, 0},
      {"destination 0", 0, 0, 0, 8, 4, 4, 0, 0, 0, 4},
      {"negative destination origin", -4, 0, 8, 4, 100, 100, 0, 2, 4, 2},
      {"negative source origin", 0, -2, 8, 4, 100, 100, 4, 0, 4, 2},
  };
  for (const Case& c : cases) {
    // The same numbers on both axes: x and y are handled alike.
    int32_t dx = c.dx, dy = c.dx, sx = c.sx, sy = c.sx;
    uint32_t dw = c.dw, dh = c.dw, sw = c.sw, sh = c.sw;
    DimgClipScaled(dx, dy, dw, dh, c.W, c.W, sx, sy, sw, sh, c.SW, c.SW);
    EXPECT_TRUE(dx == c.wantDx && sx == c.wantSx && dw == c.wantDw && sw == c.wantSw)
        << c.what << ": want dx " << c.wantDx << " sx " << c.wantSx << " dw " << c.wantDw
        << " sw " << c.wantSw << ", got dx " << dx << " sx " << sx << " dw " << dw << " sw "
        << sw;
    EXPECT_TRUE(dy == dx && sy == sx && dh == dw && sh == sw) << c.what << ": axes differ";
  }
}

}  // namespace
