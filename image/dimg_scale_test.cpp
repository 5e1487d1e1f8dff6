// The stretch and mip blits: the two-pass resampler, its kernels, the mip halving, and the alpha
// inversion of raw texture images.
//
// A slow reference of the resampler and the halving is written here over plain vectors of
// R, G, B, A lines, one line at a time, and compared with the blits on every pair of formats.
#include "image/dimg_scale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/dimg_blit.h"
#include "image/dimg_test_ref.h"

namespace {

using namespace dimg_ref;
using zutl::DImage;

const char* const kFormatName[] = {"RGBA32",   "RGB24",    "BGRA32", "BGR24",
                                   "A1R5G5B5", "A4R4G4B4", "R5G6B5", "YCbCr24"};

class DimgScaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(DimgInitYCbCrTables()); }
};

// ---- Slow reference ------------------------------------------------------------------------------

using Line = std::vector<Rgba>;

Line RefEnlarge(const Line& in, uint32_t m) {
  const uint32_t n = uint32_t(in.size());
  const float step = float(n) / float(m);
  Line out;
  float p = 0.0f;
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t i = uint32_t(p);
    const int32_t w = int32_t((p - float(i)) * 65536.0f);
    const uint32_t j = i + 1 < n ? i + 1 : i;
    const auto lerp = [w](int a, int b) { return a + (((b - a) * w) >> 16); };
    out.push_back({lerp(in[i].r, in[j].r), lerp(in[i].g, in[j].g), lerp(in[i].b, in[j].b),
                   lerp(in[i].a, in[j].a)});
    p += step;
  }
  return out;
}

Line RefShrink(const Line& in, uint32_t m) {
  const uint32_t n = uint32_t(in.size());
  const float ratio = float(n) / float(m);
  std::vector<int> index(m + 1);
  std::vector<int> fraction(m + 1);
  float p = 0.0f;
  for (uint32_t k = 0; k < m; ++k) {
    index[k] = int(p);
    fraction[k] = int((p - float(index[k])) * 256.0f);
    p += ratio;
  }
  const int divisor = int(256.0f * ratio);
  index[m] = int(n) - 1;
  // The last sample whole, unless that would make the last span weigh more than the divisor.
  const int before = 256 - fraction[m - 1] + 256 * std::max(0, index[m] - index[m - 1] - 1);
  fraction[m] = std::min(256, std::max(0, divisor - before));
  Line out;
  for (uint32_t k = 0; k < m; ++k) {
    const int s = index[k], fs = fraction[k], e = index[k + 1], fe = fraction[k + 1];
    int v[4];
    for (int ch = 0; ch < 4; ++ch) {
      const auto c = [&](int i) {
        const Rgba& q = in[size_t(i)];
        return ch == 0 ? q.r : ch == 1 ? q.g : ch == 2 ? q.b : q.a;
      };
      int64_t acc = (int64_t(c(s)) * (256 - fs)) / 256;
      for (int i = s + 1; i < e; ++i) acc += c(i);
      const int64_t last = (int64_t(c(e)) * fe) / 256 * 256;
      v[ch] = int(((acc * 256 + last) / divisor) & 0xFF);
    }
    out.push_back({v[0], v[1], v[2], v[3]});
  }
  return out;
}

Line RefScaleLine(const Line& in, uint32_t m) {
  return m < in.size() ? RefShrink(in, m) : RefEnlarge(in, m);
}

// A picture in logical order: w × h pixels of format f, packed.
struct Pic {
  uint32_t f = 0, w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t* At(uint32_t x, uint32_t y) { return &px[(size_t(y) * w + x) * RefBytes(f)]; }
  const uint8_t* At(uint32_t x, uint32_t y) const {
    return &px[(size_t(y) * w + x) * RefBytes(f)];
  }
};

Pic MakePic(uint32_t f, uint32_t w, uint32_t h) {
  Pic p;
  p.f = f, p.w = w, p.h = h;
  p.px.resize(size_t(w) * h * RefBytes(f));
  return p;
}

Pic RandomPic(uint32_t f, uint32_t w, uint32_t h, uint32_t seed) {
  Pic p = MakePic(f, w, h);
  uint32_t x = seed * 2246822519u + 3266489917u;
  for (uint8_t& b : p.px) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = uint8_t(x >> 7);
  }
  return p;
}

Pic RefResample(uint32_t d, const Pic& src, uint32_t dw, uint32_t dh) {
  std::vector<Line> mid;
  for (uint32_t y = 0; y < src.h; ++y) {
    Line row;
    for (uint32_t x = 0; x < src.w; ++x) row.push_back(RefRead(src.f, src.At(x, y)));
    mid.push_back(RefScaleLine(row, dw));
  }
  Pic out = MakePic(d, dw, dh);
  for (uint32_t x = 0; x < dw; ++x) {
    Line col;
    for (uint32_t y = 0; y < src.h; ++y) col.push_back(mid[y][x]);
    const Line scaled = RefScaleLine(col, dh);
    for (uint32_t y = 0; y < dh; ++y) {
      Rgba c = scaled[y];
      if (!RefHasAlpha(d)) c.a = 255;
      RefWrite(d, out.At(x, y), c);
    }
  }
  return out;
}

Rgba RefMean(const std::vector<Rgba>& p) {
  int s = 0, r = 0, g = 0, b = 0;
  for (const Rgba& q : p) s += q.a, r += q.r * q.a, g += q.g * q.a, b += q.b * q.a;
  if (s == 0) return {0, 0, 0, 0};
  return {r / s, g / s, b / s, s / int(p.size())};
}

Pic RefMip(uint32_t d, const Pic& src, uint32_t dw, uint32_t dh) {
  const auto px = [&](uint32_t x, uint32_t y) { return RefRead(src.f, src.At(x, y)); };
  Pic out = MakePic(d, dw, dh);
  if (src.w == 1 && dw == 1) {
    if (dh != src.h / 2) return RefResample(d, src, dw, dh);
    for (uint32_t i = 0; i < dh; ++i) RefWrite(d, out.At(0, i), RefMean({px(0, 2 * i), px(0, 2 * i + 1)}));
  } else if (src.h == 1 && dh == 1) {
    if (dw != src.w / 2) return RefResample(d, src, dw, dh);
    for (uint32_t j = 0; j < dw; ++j) RefWrite(d, out.At(j, 0), RefMean({px(2 * j, 0), px(2 * j + 1, 0)}));
  } else {
    if (dw != src.w / 2 || dh != src.h / 2) return RefResample(d, src, dw, dh);
    for (uint32_t i = 0; i < dh; ++i)
      for (uint32_t j = 0; j < dw; ++j)
        RefWrite(d, out.At(j, i),
                 RefMean({px(2 * j, 2 * i), px(2 * j + 1, 2 * i), px(2 * j, 2 * i + 1),
                          px(2 * j + 1, 2 * i + 1)}));
  }
  return out;
}

// ---- Real images ---------------------------------------------------------------------------------

void Load(Guarded& g, const Pic& p) {
  for (uint32_t y = 0; y < p.h; ++y)
    for (uint32_t x = 0; x < p.w; ++x) std::memcpy(g.Px(x, y), p.At(x, y), RefBytes(p.f));
}

// Compares the image's pixels with a picture and every byte outside the picture's rectangle with
// the buffer as it was before. Returns the first difference, or an empty text.
std::string Diff(Guarded& g, const std::vector<uint8_t>& before, const Pic& want) {
  std::vector<uint8_t> expect = before;
  for (uint32_t y = 0; y < want.h; ++y)
    for (uint32_t x = 0; x < want.w; ++x)
      std::memcpy(g.Px(expect, x, y), want.At(x, y), RefBytes(want.f));
  for (size_t i = 0; i < expect.size(); ++i) {
    if (expect[i] == g.buf[i]) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, " byte %zu: want %02X got %02X", i, expect[i], g.buf[i]);
    return g.Where(i) + buf;
  }
  return "";
}

std::string Pixel(const uint8_t* p, uint32_t n) {
  std::string s;
  char buf[8];
  for (uint32_t i = 0; i < n; ++i) std::snprintf(buf, sizeof buf, "%02X ", p[i]), s += buf;
  return s;
}

// ---- Line kernels --------------------------------------------------------------------------------

// One RGBA32 line through the stretch blit (the other axis keeps its size).
std::vector<Rgba> StretchLine(const std::vector<Rgba>& in, uint32_t m, bool vertical) {
  const uint32_t n = uint32_t(in.size());
  Guarded src(kPlain, RGBA32, vertical ? 1 : n, vertical ? n : 1, 1);
  Guarded dst(kPlain, RGBA32, vertical ? 1 : m, vertical ? m : 1, 2);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = vertical ? src.Px(0, i) : src.Px(i, 0);
    p[0] = uint8_t(in[i].r), p[1] = uint8_t(in[i].g), p[2] = uint8_t(in[i].b),
    p[3] = uint8_t(in[i].a);
  }
  DImageStretchBlt(*dst.img, *src.img, dst.w, dst.h, src.w, src.h);
  std::vector<Rgba> out;
  for (uint32_t i = 0; i < m; ++i) {
    const uint8_t* p = vertical ? dst.Px(0, i) : dst.Px(i, 0);
    out.push_back({p[0], p[1], p[2], p[3]});
  }
  return out;
}

std::string Show(const std::vector<Rgba>& v) {
  std::string s;
  for (const Rgba& c : v)
    s += "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::to_string(c.a) + ") ";
  return s;
}

bool Same(const std::vector<Rgba>& a, const std::vector<Rgba>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].a != b[i].a) return false;
  return true;
}

TEST_F(DimgScaleTest, LineKernels) {
  const Rgba a{10, 200, 0, 255}, b{21, 101, 255, 0};
  struct Case {
    const char* what;
    std::vector<Rgba> in;
    uint32_t m;
    std::vector<Rgba> want;
  } cases[] = {
      {"enlarge 2 to 4 (a falling pair rounds down)", {a, b}, 4,
       {a, {15, 150, 127, 127}, b, b}},
      {"equal length copies", {a, b}, 2, {a, b}},
      {"one sample enlarged", {a}, 3, {a, a, a}},
      {"shrink 3 to 2", {{10, 255, 0, 255}, {20, 255, 0, 255}, {30, 255, 0, 255}}, 2,
       {{13, 254, 0, 254}, {26, 254, 0, 254}}},
      {"shrink 8 to 4: means of pairs",
       {{0, 9, 1, 255}, {1, 9, 2, 255}, {2, 9, 3, 255}, {5, 9, 4, 255}, {4, 9, 5, 255},
        {7, 9, 6, 255}, {100, 9, 7, 255}, {201, 9, 8, 255}},
       4,
       {{0, 9, 1, 255}, {3, 9, 3, 255}, {5, 9, 5, 255}, {150, 9, 7, 255}}},
      {"shrink 5 to 1: mean of all",
       {{10, 0, 255, 0}, {20, 0, 255, 0}, {30, 0, 255, 0}, {40, 0, 255, 0}, {51, 3, 255, 0}},
       1,
       {{30, 0, 255, 0}}},
  };
  for (const Case& c : cases) {
    for (bool vertical : {false, true}) {
      const std::vector<Rgba> got = StretchLine(c.in, c.m, vertical);
      EXPECT_TRUE(Same(got, c.want)) << c.what << (vertical ? " (columns)" : " (rows)")
                                     << "\n want " << Show(c.want) << "\n got  " << Show(got);
      const Line ref = RefScaleLine(c.in, c.m);
      EXPECT_TRUE(Same(ref, c.want)) << c.what << ": the reference disagrees: " << Show(ref);
    }
  }
}

// A 1-bit alpha is interpolated as 0 or 255 and written back from its top bit: halfway is clear.
TEST_F(DimgScaleTest, OneBitAlphaHalfwayIsClear) {
  Guarded src(kPlain, A1R5G5B5, 2, 1, 1), dst(kReverse, A1R5G5B5, 4, 1, 2);
  PutW16(src.Px(0, 0), 0xFFFF);
  PutW16(src.Px(1, 0), 0x7FFF);
  DImageStretchBlt(*dst.img, *src.img, 4, 1, 2, 1);
  EXPECT_EQ(W16(dst.Px(0, 0)), 0xFFFFu);
  EXPECT_EQ(W16(dst.Px(1, 0)), 0x7FFFu);  // alpha 127
  EXPECT_EQ(W16(dst.Px(2, 0)), 0x7FFFu);
}

// A channel of 255 in every sample stays bright whatever the ratio and the line's length.
TEST_F(DimgScaleTest, LongRunsOf255NeverWrap) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (uint32_t n = 2; n <= 160; ++n)
    for (uint32_t m = 1; m < n; ++m) sizes.push_back({n, m});
  for (uint32_t n : {1000u, 1023u, 2047u, 4095u, 4096u})
    for (uint32_t m : {1u, 3u, 7u, n / 3, n / 2 + 1, n - 3, n - 1}) sizes.push_back({n, m});
  int failures = 0;
  for (const auto& [n, m] : sizes) {
    const Line line(n, Rgba{255, 255, 255, 255});
    const std::vector<Rgba> got = StretchLine(line, m, false);
    for (uint32_t k = 0; k < m; ++k) {
      if (got[k].r >= 250 && got[k].a >= 250) continue;
      if (++failures < 10)
        ADD_FAILURE() << n << " to " << m << ": output " << k << " is " << got[k].r << ", "
                      << got[k].a;
      break;
    }
  }
  for (uint32_t n : {1000u, 4095u}) {
    const Line line(n, Rgba{255, 255, 255, 255});
    const std::vector<Rgba> got = StretchLine(line, n - 1, true);
    for (uint32_t k = 0; k < n - 1; ++k)
      ASSERT_GE(got[k].g, 250) << n << " rows to " << n - 1 << ": output " << k;
  }
}

// ---- The resampler on every pair -----------------------------------------------------------------

struct ScaleCase {
  uint32_t srcW, srcH, dstW, dstH;
};

TEST_F(DimgScaleTest, StretchEveryPairMatchesReference) {
  const ScaleCase sizes[] = {{5, 3, 8, 2}, {7, 4, 3, 9}, {4, 4, 4, 7},
                             {6, 5, 2, 5}, {3, 3, 1, 1}, {1, 1, 4, 3}};
  int failures = 0;
  for (uint32_t d = 0; d < 8; ++d)
    for (uint32_t s = 0; s < 8; ++s)
      for (const ScaleCase& z : sizes) {
        const int dc = int((d + s) % 3), sc = int((d * 3 + s) % 3);
        const Pic in = RandomPic(s, z.srcW, z.srcH, d * 8 + s);
        const Pic want = RefResample(d, in, z.dstW, z.dstH);
        for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(255)}) {
          Guarded src(Cls(sc), s, z.srcW, z.srcH, 3), dst(Cls(dc), d, z.dstW + 1, z.dstH + 1, 4);
          Load(src, in);
          const std::vector<uint8_t> before = dst.buf;
          DImageStretchBlt(*dst.img, *src.img, z.dstW, z.dstH, z.srcW, z.srcH, value);
          const std::string diff = Diff(dst, before, want);
          if (!diff.empty() && ++failures < 10)
            ADD_FAILURE() << kFormatName[d] << " from " << kFormatName[s] << " ("
                          << kClsName[dc] << " from " << kClsName[sc] << ") " << z.srcW << "x"
                          << z.srcH << " to " << z.dstW << "x" << z.dstH << " value "
                          << int(value) << ":" << diff;
        }
      }
}

// Equal sizes are the full conversion, in both blits and every pair.
TEST_F(DimgScaleTest, EqualSizesAreTheCopy) {
  for (uint32_t d = 0; d < 8; ++d)
    for (uint32_t s = 0; s < 8; ++s) {
      const Pic in = RandomPic(s, 5, 3, d * 8 + s + 100);
      Guarded src(kHolder, s, 5, 3, 5);
      Load(src, in);
      Guarded viaCopy(kReverse, d, 5, 3, 6), viaStretch(kReverse, d, 5, 3, 6),
          viaMip(kReverse, d, 5, 3, 6);
      DImageCopyBlt(*viaCopy.img, *src.img, 5, 3, 5, 3);
      DImageStretchBlt(*viaStretch.img, *src.img, 5, 3, 5, 3);
      DImageMipBlt(*viaMip.img, *src.img, 5, 3, 5, 3);
      EXPECT_EQ(viaStretch.buf, viaCopy.buf) << kFormatName[d] << " from " << kFormatName[s];
      EXPECT_EQ(viaMip.buf, viaCopy.buf) << kFormatName[d] << " from " << kFormatName[s];
    }
}

// ---- Mip halving ---------------------------------------------------------------------------------

TEST_F(DimgScaleTest, MipMeans) {
  struct Case {
    const char* what;
    uint32_t d, s, srcW, srcH;
    std::vector<std::vector<uint8_t>> src;  // pixels in logical order
    std::vector<uint8_t> want;              // the one destination pixel
  } cases[] = {
      {"red with clear green", RGBA32, RGBA32, 2, 1, {{255, 0, 0, 255}, {0, 255, 0, 0}},
       {255, 0, 0, 127}},
      {"alpha-weighted colour", RGBA32, RGBA32, 2, 1, {{10, 20, 30, 255}, {200, 100, 50, 254}},
       {104, 59, 39, 254}},
      {"vertical pair", RGBA32, RGBA32, 1, 2, {{10, 20, 30, 255}, {200, 100, 50, 254}},
       {104, 59, 39, 254}},
      {"opaque pair truncates", RGB24, RGB24, 2, 1, {{1, 2, 3}, {2, 3, 4}}, {1, 2, 3}},
      {"opaque source, alpha 255", RGBA32, RGB24, 2, 1, {{255, 255, 255}, {254, 254, 254}},
       {254, 254, 254, 255}},
      {"all clear block: BGR24", BGR24, RGBA32, 2, 2,
       {{9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}}, {0, 0, 0}},
      {"all clear block: 16-bit", A4R4G4B4, RGBA32, 2, 2,
       {{9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}}, {0, 0}},
      {"all clear block: YCbCr24", YCbCr24, RGBA32, 2, 2,
       {{9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}}, {0, 128, 128}},
      {"A1R5G5B5 white and clear", A1R5G5B5, A1R5G5B5, 2, 1, {{0xFF, 0xFF}, {0, 0}},
       {0xFF, 0x7F}},
      {"A1R5G5B5 three of four opaque", A1R5G5B5, A1R5G5B5, 2, 2,
       {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0, 0}}, {0xFF, 0xFF}},
      {"A1R5G5B5 two of four opaque", A1R5G5B5, A1R5G5B5, 2, 2,
       {{0xFF, 0xFF}, {0, 0}, {0xFF, 0xFF}, {0, 0}}, {0xFF, 0x7F}},
      {"A4R4G4B4 colour from the opaque pixel", A4R4G4B4, A4R4G4B4, 2, 1,
       {{0x00, 0xF0}, {0xFF, 0x0F}}, {0x00, 0x70}},
      {"R5G6B5 green keeps five bits", R5G6B5, R5G6B5, 2, 1, {{0xE0, 0x07}, {0xE0, 0x07}},
       {0xC0, 0x07}},
  };
  for (const Case& c : cases) {
    for (int dc = kPlain; dc <= kHolder; ++dc) {
      Guarded src(Cls(2 - dc), c.s, c.srcW, c.srcH, 1);
      Guarded dst(Cls(dc), c.d, 1, 1, 2);
      for (size_t i = 0; i < c.src.size(); ++i)
        std::memcpy(src.Px(uint32_t(i % c.srcW), uint32_t(i / c.srcW)), c.src[i].data(),
                    c.src[i].size());
      const std::vector<uint8_t> before = dst.buf;
      DImageMipBlt(*dst.img, *src.img, 1, 1, c.srcW, c.srcH);
      EXPECT_EQ(Pixel(dst.Px(0, 0), RefBytes(c.d)), Pixel(c.want.data(), RefBytes(c.d)))
          << c.what << " (" << kClsName[dc] << ")";
      Pic want = MakePic(c.d, 1, 1);
      std::memcpy(want.px.data(), c.want.data(), c.want.size());
      EXPECT_EQ(Diff(dst, before, want), "") << c.what;
    }
  }
}

TEST_F(DimgScaleTest, MipPathsMatchReference) {
  const ScaleCase halves[] = {{8, 6, 4, 3}, {7, 5, 3, 2}, {3, 3, 1, 1}, {1, 5, 1, 2},
                              {5, 1, 2, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}, {1, 2, 1, 1},
                              {1, 3, 1, 1}, {2, 2, 1, 1}};
  const ScaleCase others[] = {{8, 6, 3, 3}, {8, 6, 4, 2}, {1, 6, 1, 2},
                              {6, 1, 2, 1}, {1, 4, 2, 2}, {4, 4, 8, 8}};
  int failures = 0;
  for (uint32_t d = 0; d < 8; ++d)
    for (uint32_t s = 0; s < 8; ++s) {
      for (const ScaleCase& z : halves) {
        const int dc = int((d + s) % 3), sc = int((d + 2 * s) % 3);
        const Pic in = RandomPic(s, z.srcW, z.srcH, d * 8 + s + 7);
        Guarded src(Cls(sc), s, z.srcW, z.srcH, 3), dst(Cls(dc), d, z.dstW + 2, z.dstH + 1, 4);
        Load(src, in);
        const std::vector<uint8_t> before = dst.buf;
        DImageMipBlt(*dst.img, *src.img, z.dstW, z.dstH, z.srcW, z.srcH);
        const std::string diff = Diff(dst, before, RefMip(d, in, z.dstW, z.dstH));
        if (!diff.empty() && ++failures < 10)
          ADD_FAILURE() << kFormatName[d] << " from " << kFormatName[s] << " (" << kClsName[dc]
                        << " from " << kClsName[sc] << ") " << z.srcW << "x" << z.srcH << " to "
                        << z.dstW << "x" << z.dstH << ":" << diff;
      }
      // Other sizes are the resampler's, exactly.
      for (const ScaleCase& z : others) {
        const Pic in = RandomPic(s, z.srcW, z.srcH, d * 8 + s + 9);
        Guarded src(kReverse, s, z.srcW, z.srcH, 3);
        Load(src, in);
        Guarded viaMip(kPlain, d, z.dstW, z.dstH, 4), viaStretch(kPlain, d, z.dstW, z.dstH, 4);
        DImageMipBlt(*viaMip.img, *src.img, z.dstW, z.dstH, z.srcW, z.srcH);
        DImageStretchBlt(*viaStretch.img, *src.img, z.dstW, z.dstH, z.srcW, z.srcH);
        if (viaMip.buf != viaStretch.buf && ++failures < 10)
          ADD_FAILURE() << kFormatName[d] << " from " << kFormatName[s] << " " << z.srcW << "x"
                        << z.srcH << " to " << z.dstW << "x" << z.dstH
                        << ": the mip blit is not the resampler";
      }
    }
}

// A colour image and its alpha image merged into a BGRA32 texture image, stretched to the
// texture's size and reduced level by level to 1 × 1 in each texture format.
TEST_F(DimgScaleTest, TextureChain) {
  const Pic colour = RandomPic(RGB24, 37, 23, 11), alpha = RandomPic(BGR24, 37, 23, 12);
  DImage c, a, merged;
  ASSERT_TRUE(c.Create(37, 23, RGB24));
  ASSERT_TRUE(a.Create(37, 23, BGR24));
  ASSERT_TRUE(merged.Create(37, 23, BGRA32));
  for (uint32_t y = 0; y < 23; ++y) {
    std::memcpy(c.GetPixelAddress(0, y), colour.At(0, y), 37 * 3);
    std::memcpy(a.GetPixelAddress(0, y), alpha.At(0, y), 37 * 3);
  }
  DImageColorBlt(merged, c, 37, 23, 37, 23);
  DImageAlphaBlt(merged, a, 37, 23, 37, 23);
  Pic ref = MakePic(BGRA32, 37, 23);
  for (uint32_t y = 0; y < 23; ++y)
    for (uint32_t x = 0; x < 37; ++x) {
      const uint8_t* p = colour.At(x, y);
      uint8_t* q = ref.At(x, y);
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = alpha.At(x, y)[1];
      ASSERT_EQ(Pixel(merged.GetPixelAddress(x, y), 4), Pixel(q, 4)) << x << ", " << y;
    }

  for (uint32_t f : {BGRA32, A4R4G4B4, A1R5G5B5, R5G6B5}) {
    // Level 0 is 64 × 16, then each level halves down to 1 × 1.
    std::vector<std::unique_ptr<Guarded>> levels;
    uint32_t w = 64, h = 16;
    Pic want = RefResample(f, ref, w, h);
    levels.push_back(std::make_unique<Guarded>(kHolder, f, w, h, 20));
    const std::vector<uint8_t> fresh = levels[0]->buf;
    DImageStretchBlt(*levels[0]->img, merged, w, h, 37, 23);
    ASSERT_EQ(Diff(*levels[0], fresh, want), "") << kFormatName[f] << " level 0";
    for (int level = 1; w > 1 || h > 1; ++level) {
      const uint32_t pw = w, ph = h;
      w = std::max(1u, w / 2), h = std::max(1u, h / 2);
      levels.push_back(std::make_unique<Guarded>(level % 2 ? kReverse : kHolder, f, w, h, 20));
      Guarded& cur = *levels.back();
      const std::vector<uint8_t> prior = cur.buf;
      DImageMipBlt(*cur.img, *levels[level - 1]->img, w, h, pw, ph);
      want = RefMip(f, want, w, h);
      ASSERT_EQ(Diff(cur, prior, want), "") << kFormatName[f] << " level " << level << " ("
                                            << w << "x" << h << ")";
    }
    EXPECT_EQ(levels.size(), 7u);
  }
}

// ---- Alpha inversion -----------------------------------------------------------------------------

TEST_F(DimgScaleTest, AlphaInversion) {
  using Fn = void (*)(DImage&, DImage&, uint8_t*, const uint8_t*, uint32_t, uint32_t, uint8_t);
  struct Case {
    const char* what;
    Fn fn;
    uint32_t f;
    std::vector<std::vector<uint8_t>> in, want;
  } cases[] = {
      {"32-bit", DImageInvertAlphaBlt32, RGBA32,
       {{1, 2, 3, 0}, {4, 5, 6, 255}, {7, 8, 9, 100}}, {{1, 2, 3, 255}, {4, 5, 6, 0}, {7, 8, 9, 155}}},
      {"32-bit BGRA", DImageInvertAlphaBlt32, BGRA32,
       {{1, 2, 3, 0}, {4, 5, 6, 255}, {7, 8, 9, 100}}, {{1, 2, 3, 255}, {4, 5, 6, 0}, {7, 8, 9, 155}}},
      {"1555", DImageInvertAlphaBlt1555, A1R5G5B5, {{0x00, 0x80}, {0xFF, 0x7F}, {0x34, 0x92}},
       {{0x00, 0x00}, {0xFF, 0xFF}, {0x34, 0x12}}},
      {"4444", DImageInvertAlphaBlt4444, A4R4G4B4, {{0xBC, 0x0A}, {0xBC, 0x5A}, {0xBC, 0xFA}},
       {{0xBC, 0xFA}, {0xBC, 0xAA}, {0xBC, 0x0A}}},
      {"24-bit", DImageInvertAlphaBlt24, RGB24, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {"24-bit YCbCr", DImageInvertAlphaBlt24, YCbCr24, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {"565", DImageInvertAlphaBlt565, R5G6B5, {{0xFF, 0xFF}, {0, 0}, {0x20, 0}},
       {{0xFF, 0xFF}, {0, 0}, {0x20, 0}}},
  };
  for (const Case& c : cases) {
    for (int cls = kPlain; cls <= kHolder; ++cls) {
      // A 3 × 2 image whose second row repeats the first; the caller asks for more than the
      // image holds, which is cut to the image.
      Guarded g(Cls(cls), c.f, 3, 2, 1);
      for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) std::memcpy(g.Px(x, y), c.in[x].data(), c.in[x].size());
      const std::vector<uint8_t> original = g.buf;
      Pic want = MakePic(c.f, 3, 2);
      for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) std::memcpy(want.At(x, y), c.want[x].data(), c.want[x].size());
      c.fn(*g.img, *g.img, g.img->GetTopRow(), g.img->GetTopRow(), 10, 10, 0);
      EXPECT_EQ(Diff(g, original, want), "") << c.what << " (" << kClsName[cls] << ")";
      c.fn(*g.img, *g.img, g.img->GetTopRow(), g.img->GetTopRow(), 3, 2, 0);
      EXPECT_EQ(g.buf, original) << c.what << " (" << kClsName[cls] << "): twice is not identity";
    }
  }
}

}  // namespace
