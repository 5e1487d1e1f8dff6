// Pixel read and write rules, the YCbCr24 tables and the one-pixel converters.
#include "image/dimg_pixel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class DimgPixelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(DimgInitYCbCrTables()); }
};

std::string Hex(const std::vector<uint8_t>& v) {
  std::string s;
  char buf[8];
  for (uint8_t b : v) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  return s;
}

std::vector<uint8_t> Word(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

TEST_F(DimgPixelTest, TableEntries) {
  const DimgYCbCrTable& t = DimgYCbCrTables;
  struct Case {
    const char* name;
    int32_t got, want;
  } cases[] = {
      {"bCb[3] (-221.5 rounds to even)", t.bCb[3], -222},
      {"rCr[0]", t.rCr[0], -179},
      {"rCr[255]", t.rCr[255], 178},
      {"bCb[0]", t.bCb[0], -227},
      {"gCr[0]", t.gCr[0], 11700},
      {"gCb[0]", t.gCb[0], 5638},
      {"yR+yG+yB at 255", t.yR[255] + t.yG[255] + t.yB[255], 32640},
      {"crR[255]", t.crR[255], 16320},
      {"cbB[255]", t.cbB[255], 16320},
      {"rCr[128]", t.rCr[128], 0},
      {"crG[0]", t.crG[0], 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(t.crR[i], i * 64) << i;
    EXPECT_EQ(t.cbB[i], i * 64) << i;
  }
}

// Every format's read rule on the values that show its widening and its missing alpha.
TEST_F(DimgPixelTest, ReadRules) {
  struct Case {
    uint32_t format;
    std::vector<uint8_t> pixel;
    DimgRgba want;
  } cases[] = {
      {RGBA32, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {RGB24, {1, 2, 3}, {1, 2, 3, 255}},
      {BGRA32, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {BGR24, {1, 2, 3}, {3, 2, 1, 255}},
      {A1R5G5B5, Word(0xFFFF), {248, 248, 248, 255}},
      {A1R5G5B5, Word(0x7FFF), {248, 248, 248, 0}},
      {A1R5G5B5, Word(0x8000 | (1 << 10) | (2 << 5) | 3), {8, 16, 24, 255}},
      {A4R4G4B4, Word(0xFFFF), {240, 240, 240, 240}},
      {A4R4G4B4, Word(0x1234), {0x20, 0x30, 0x40, 0x10}},
      {R5G6B5, Word(0xFFFF), {248, 248, 248, 255}},
      {R5G6B5, Word(0x07E0), {0, 248, 0, 255}},
      {R5G6B5, Word(0x0020), {0, 0, 0, 255}},
      {YCbCr24, {76, 255, 84}, {254, 0, 0, 255}},
      {YCbCr24, {255, 0, 0}, {76, 255, 28, 255}},
      {YCbCr24, {0, 255, 255}, {178, 0, 225, 255}},
      {YCbCr24, {128, 128, 128}, {128, 128, 128, 255}},
  };
  for (const Case& c : cases) {
    DimgRgba got{};
    switch (c.format) {
      case RGBA32: got = DimgRead<RGBA32>(c.pixel.data()); break;
      case RGB24: got = DimgRead<RGB24>(c.pixel.data()); break;
      case BGRA32: got = DimgRead<BGRA32>(c.pixel.data()); break;
      case BGR24: got = DimgRead<BGR24>(c.pixel.data()); break;
      case A1R5G5B5: got = DimgRead<A1R5G5B5>(c.pixel.data()); break;
      case A4R4G4B4: got = DimgRead<A4R4G4B4>(c.pixel.data()); break;
      case R5G6B5: got = DimgRead<R5G6B5>(c.pixel.data()); break;
      case YCbCr24: got = DimgRead<YCbCr24>(c.pixel.data()); break;
    }
    EXPECT_TRUE(got.r == c.want.r && got.g == c.want.g && got.b == c.want.b && got.a == c.want.a)
        << "format " << c.format << " pixel " << Hex(c.pixel) << " want " << int(c.want.r) << ","
        << int(c.want.g) << "," << int(c.want.b) << "," << int(c.want.a) << " got " << int(got.r)
        << "," << int(got.g) << "," << int(got.b) << "," << int(got.a);
  }
}

// Writes truncate; the 16-bit formats take the top bits of each channel.
TEST_F(DimgPixelTest, WriteRules) {
  struct Case {
    uint32_t format;
    DimgRgba in;
    std::vector<uint8_t> want;
  } cases[] = {
      {RGBA32, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {RGB24, {1, 2, 3, 4}, {1, 2, 3}},
      {BGRA32, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {BGR24, {1, 2, 3, 4}, {3, 2, 1}},
      {R5G6B5, {255, 255, 255, 255}, Word(0xFFDF)},
      {A1R5G5B5, {255, 255, 255, 255}, Word(0xFFFF)},
      {A4R4G4B4, {255, 255, 255, 255}, Word(0xFFFF)},
      {R5G6B5, {0, 4, 0, 255}, Word(0x0000)},
      {R5G6B5, {0, 7, 0, 255}, Word(0x0000)},
      {R5G6B5, {0, 8, 0, 255}, Word(0x0040)},
      {A1R5G5B5, {0, 0, 0, 127}, Word(0x0000)},
      {A1R5G5B5, {0, 0, 0, 128}, Word(0x8000)},
      {A4R4G4B4, {15, 31, 47, 63}, Word(0x3012)},
      {YCbCr24, {255, 0, 0, 0}, {76, 255, 84}},
      {YCbCr24, {0, 255, 0, 0}, {149, 21, 43}},
      {YCbCr24, {0, 0, 255, 0}, {29, 107, 255}},
      {YCbCr24, {255, 255, 255, 0}, {255, 128, 128}},
      {YCbCr24, {100, 100, 100, 0}, {100, 128, 128}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> got(c.want.size(), 0xEE);
    switch (c.format) {
      case RGBA32: DimgWrite<RGBA32>(got.data(), c.in); break;
      case RGB24: DimgWrite<RGB24>(got.data(), c.in); break;
      case BGRA32: DimgWrite<BGRA32>(got.data(), c.in); break;
      case BGR24: DimgWrite<BGR24>(got.data(), c.in); break;
      case A1R5G5B5: DimgWrite<A1R5G5B5>(got.data(), c.in); break;
      case A4R4G4B4: DimgWrite<A4R4G4B4>(got.data(), c.in); break;
      case R5G6B5: DimgWrite<R5G6B5>(got.data(), c.in); break;
      case YCbCr24: DimgWrite<YCbCr24>(got.data(), c.in); break;
    }
    EXPECT_EQ(got, c.want) << "format " << c.format << " in " << int(c.in.r) << ","
                           << int(c.in.g) << "," << int(c.in.b) << "," << int(c.in.a)
                           << " want " << Hex(c.want) << " got " << Hex(got);
  }
}

// The exceptions to read-then-write and the 16-bit pairs that work on the word.
TEST_F(DimgPixelTest, ConvertPixelPairs) {
  using Fn = void (*)(uint8_t*, const uint8_t*);
  struct Case {
    const char* pair;
    Fn fn;
    std::vector<uint8_t> src, want;
  } cases[] = {
      {"A4R4G4B4<-A1R5G5B5", DimgConvertPixel<A4R4G4B4, A1R5G5B5>, Word(0x8000), Word(0x8000)},
      {"A4R4G4B4<-A1R5G5B5", DimgConvertPixel<A4R4G4B4, A1R5G5B5>, Word(0xFFFF), Word(0x8FFF)},
      {"A4R4G4B4<-A1R5G5B5", DimgConvertPixel<A4R4G4B4, A1R5G5B5>, Word(0x7FFF), Word(0x0FFF)},
      {"A4R4G4B4<-A1R5G5B5", DimgConvertPixel<A4R4G4B4, A1R5G5B5>,
       Word((0x15 << 10) | (0x0A << 5) | 0x13), Word(0x0A59)},
      {"A1R5G5B5<-A4R4G4B4", DimgConvertPixel<A1R5G5B5, A4R4G4B4>, Word(0x8000), Word(0x8000)},
      {"A1R5G5B5<-A4R4G4B4", DimgConvertPixel<A1R5G5B5, A4R4G4B4>, Word(0x7000), Word(0x0000)},
      {"A1R5G5B5<-A4R4G4B4", DimgConvertPixel<A1R5G5B5, A4R4G4B4>, Word(0xFFFF), Word(0xFBDE)},
      {"R5G6B5<-A4R4G4B4", DimgConvertPixel<R5G6B5, A4R4G4B4>, Word(0xFFFF), Word(0xF79E)},
      {"R5G6B5<-A1R5G5B5", DimgConvertPixel<R5G6B5, A1R5G5B5>, Word(0xFFFF), Word(0xFFDF)},
      {"A1R5G5B5<-R5G6B5", DimgConvertPixel<A1R5G5B5, R5G6B5>, Word(0xFFFF), Word(0xFFFF)},
      {"A4R4G4B4<-R5G6B5", DimgConvertPixel<A4R4G4B4, R5G6B5>, Word(0xFFFF), Word(0xFFFF)},
      {"R5G6B5<-R5G6B5 keeps bit 5", DimgConvertPixel<R5G6B5, R5G6B5>, Word(0x0020), Word(0x0020)},
      {"A1R5G5B5<-A1R5G5B5", DimgConvertPixel<A1R5G5B5, A1R5G5B5>, Word(0x7FFF), Word(0x7FFF)},
      {"RGBA32<-RGBA32", DimgConvertPixel<RGBA32, RGBA32>, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"RGBA32<-RGB24", DimgConvertPixel<RGBA32, RGB24>, {1, 2, 3}, {1, 2, 3, 255}},
      {"RGBA32<-BGR24", DimgConvertPixel<RGBA32, BGR24>, {1, 2, 3}, {3, 2, 1, 255}},
      {"BGRA32<-RGBA32", DimgConvertPixel<BGRA32, RGBA32>, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {"YCbCr24<-YCbCr24 through RGB", DimgConvertPixel<YCbCr24, YCbCr24>, {76, 255, 84},
       {75, 255, 85}},
      {"YCbCr24<-YCbCr24 grey", DimgConvertPixel<YCbCr24, YCbCr24>, {128, 128, 128},
       {128, 128, 128}},
      {"RGBA32<-YCbCr24", DimgConvertPixel<RGBA32, YCbCr24>, {76, 255, 84}, {254, 0, 0, 255}},
      {"YCbCr24<-RGB24", DimgConvertPixel<YCbCr24, RGB24>, {255, 0, 0}, {76, 255, 84}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> got(c.want.size(), 0xEE);
    c.fn(got.data(), c.src.data());
    EXPECT_EQ(got, c.want) << c.pair << " src " << Hex(c.src) << " want " << Hex(c.want)
                           << " got " << Hex(got);
  }
}

TEST_F(DimgPixelTest, GreenOfEachFormat) {
  struct Case {
    const char* what;
    uint8_t got, want;
  } cases[] = {
      {"R5G6B5 green 0x3F", DimgReadGreen<R5G6B5>(Word(0x3F << 5).data()), 248},
      {"R5G6B5 green 0x02", DimgReadGreen<R5G6B5>(Word(0x02 << 5).data()), 8},
      {"R5G6B5 green 0x01", DimgReadGreen<R5G6B5>(Word(0x01 << 5).data()), 0},
      {"A4R4G4B4 green 0xF", DimgReadGreen<A4R4G4B4>(Word(0xF << 4).data()), 240},
      {"A1R5G5B5 green 0x1F", DimgReadGreen<A1R5G5B5>(Word(0x1F << 5).data()), 248},
      {"YCbCr24 100,128,128", DimgReadGreen<YCbCr24>(std::vector<uint8_t>{100, 128, 128}.data()),
       100},
      {"YCbCr24 128,200,60", DimgReadGreen<YCbCr24>(std::vector<uint8_t>{128, 200, 60}.data()),
       99},
      {"YCbCr24 30,128,0", DimgReadGreen<YCbCr24>(std::vector<uint8_t>{30, 128, 0}.data()), 74},
      {"YCbCr24 255,0,0", DimgReadGreen<YCbCr24>(std::vector<uint8_t>{255, 0, 0}.data()), 255},
      {"YCbCr24 0,255,255", DimgReadGreen<YCbCr24>(std::vector<uint8_t>{0, 255, 255}.data()), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(int(c.got), int(c.want)) << c.what;
}

}  // namespace
