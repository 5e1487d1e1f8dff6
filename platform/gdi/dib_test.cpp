// Device-independent bitmaps into 24-bit top-down rows: every depth, both row orders, bit fields,
// bits that stop short, and the headers that are refused.
#include "platform/gdi/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Info(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t used, const Bytes& extra) {
  gdi::BitmapInfoHeader hd{};
  hd.size = 40, hd.width = w, hd.height = h, hd.planes = 1, hd.bitCount = bits;
  hd.compression = compression, hd.clrUsed = used;
  Bytes b(40 + extra.size());
  std::memcpy(b.data(), &hd, 40);
  for (size_t i = 0; i < extra.size(); ++i) b[40 + i] = extra[i];
  return b;
}

std::string Hex(const Bytes& v) {
  std::string s;
  char buf[8];
  for (uint8_t c : v) std::snprintf(buf, sizeof buf, "%02X ", c), s += buf;
  return s;
}

TEST(Dib, ToBgr24) {
  const Bytes pal2 = {1, 2, 3, 0, 4, 5, 6, 0};
  Bytes pal16(64, 0);
  for (int i = 0; i < 16; ++i) pal16[i * 4] = uint8_t(i * 16), pal16[i * 4 + 2] = uint8_t(i);
  struct Case {
    const char* what;
    Bytes info, bits;
    uint32_t w, h;
    Bytes want;  // top row first, 3 bytes a pixel, no padding
  } cases[] = {
      {"1 bit, bottom-up", Info(3, 2, 1, 0, 0, pal2), {0xA0, 0, 0, 0, 0x40, 0, 0, 0}, 3, 2,
       {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}},
      {"4 bits, top-down", Info(2, -1, 4, 0, 16, pal16), {0x3F, 0, 0, 0}, 2, 1, {48, 0, 3, 240, 0, 15}},
      {"8 bits with 2 colours, an index beyond them black", Info(2, -1, 8, 0, 2, pal2), {1, 9, 0, 0}, 2, 1,
       {4, 5, 6, 0, 0, 0}},
      {"16 bits 5-5-5", Info(1, 1, 16, 0, 0, {}), {0xFF, 0x7F, 0, 0}, 1, 1, {255, 255, 255}},
      {"16 bits 5-6-5 fields", Info(1, 1, 16, 3, 0, {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}),
       {0x1F, 0xF8, 0, 0}, 1, 1, {255, 0, 255}},
      {"24 bits, bottom-up", Info(1, 2, 24, 0, 0, {}), {1, 2, 3, 0, 4, 5, 6, 0}, 1, 2, {4, 5, 6, 1, 2, 3}},
      {"32 bits", Info(1, 1, 32, 0, 0, {}), {7, 8, 9, 10}, 1, 1, {7, 8, 9}},
      {"32 bits, bits cut short read as zero", Info(2, -1, 32, 0, 0, {}), {7, 8, 9, 10, 11}, 2, 1,
       {7, 8, 9, 11, 0, 0}},
  };
  for (const Case& c : cases) {
    const uint32_t pitch = c.w * 3 + 1;
    Bytes out(size_t(pitch) * c.h, 0xEE);
    ASSERT_TRUE(gdi::DibToBgr24(c.info.data(), c.info.size(), c.bits.data(), c.bits.size(), out.data(), pitch))
        << c.what;
    Bytes got;
    for (uint32_t y = 0; y < c.h; ++y) {
      got.insert(got.end(), out.begin() + y * pitch, out.begin() + y * pitch + c.w * 3);
      EXPECT_EQ(out[y * pitch + c.w * 3], 0xEE) << c.what << ": wrote into the padding";
    }
    EXPECT_EQ(Hex(got), Hex(c.want)) << c.what;
  }
}

TEST(Dib, Refusals) {
  const Bytes bits(64, 0);
  Bytes out(64, 0);
  Bytes shortHeader = Info(2, 2, 24, 0, 0, {});
  shortHeader.resize(39);
  const struct {
    const char* what;
    Bytes info;
  } cases[] = {
      {"header cut short", shortHeader},
      {"depth 2", Info(2, 2, 2, 0, 0, {})},
      {"run-length compression", Info(2, 2, 8, 1, 0, Bytes(1024, 0))},
      {"bit fields at 24 bits", Info(2, 2, 24, 3, 0, Bytes(12, 0))},
      {"palette missing", Info(2, 2, 8, 0, 0, Bytes(100, 0))},
      {"masks missing", Info(2, 2, 16, 3, 0, Bytes(8, 0))},
      {"width 0", Info(0, 2, 24, 0, 0, {})},
      {"height 0", Info(2, 0, 24, 0, 0, {})},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(gdi::DibToBgr24(c.info.data(), c.info.size(), bits.data(), bits.size(), out.data(), 8)) << c.what;
}

}  // namespace
