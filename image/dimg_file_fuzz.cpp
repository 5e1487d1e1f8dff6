// Corrupt image files: bitmaps, PNG files and containers, and JPEG files with random bytes
// changed, cut or repeated must load or fail cleanly (the sanitizer build checks every access).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "image/dimg_file.h"
#include "image/dimg_file_fixtures.h"
#include "image/dimg_pixel.h"

namespace {

using namespace dimg_fixture;

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  Bytes rows24(12 * 3), rows8(4 * 3), rows32(4 * 3 * 3), palette(16 * 4);
  for (size_t i = 0; i < rows24.size(); ++i) rows24[i] = uint8_t(i * 11);
  for (size_t i = 0; i < rows8.size(); ++i) rows8[i] = uint8_t(i * 5);
  for (size_t i = 0; i < rows32.size(); ++i) rows32[i] = uint8_t(i * 3);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 9);
  seeds.push_back(Bmp(4, 3, 24, 0, 0, {}, rows24));
  seeds.push_back(Bmp(3, -3, 8, 0, 16, palette, rows8));
  seeds.push_back(Bmp(3, 3, 32, 3, 0, Bytes(12, 0xFF), rows32));

  PngSpec rgba;
  rgba.width = 5, rgba.height = 4, rgba.colourType = PNG_COLOR_TYPE_RGBA;
  rgba.rows.resize(5 * 4 * 4);
  for (size_t i = 0; i < rgba.rows.size(); ++i) rgba.rows[i] = uint8_t(i * 13);
  const Bytes png = Png(rgba);
  seeds.push_back(png);
  seeds.push_back(PngContainer(png, false));
  seeds.push_back(PngContainer(png, true));
  PngSpec laced = rgba;
  laced.interlaced = true;
  seeds.push_back(Png(laced));
  PngSpec pal;
  pal.width = 6, pal.height = 2, pal.depth = 2, pal.colourType = PNG_COLOR_TYPE_PALETTE;
  pal.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  pal.trns = {0, 200};
  pal.rows = {0x1B, 0x40, 0xE4, 0x00};
  seeds.push_back(Png(pal));

  Bytes rgb(16 * 8 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
  seeds.push_back(Jpeg(16, 8, 3, rgb));
  seeds.push_back(Jpeg(16, 8, 1, Bytes(rgb.begin(), rgb.begin() + 128)));
  return seeds;
}

TEST(DimgFileFuzz, CorruptFilesLoadOrFailCleanly) {
  DimgInitYCbCrTables();
  std::mt19937 rng(20261218);
  const auto started = std::chrono::steady_clock::now();
  int loaded = 0, failed = 0;
  for (const Bytes& seed : Seeds()) {
    for (int round = 0; round < 2000; ++round) {
      Bytes f = seed;
      const int edits = 1 + int(rng() % 4);
      for (int e = 0; e < edits && !f.empty(); ++e) {
        const size_t at = rng() % f.size();
        switch (rng() % 5) {
          case 0: f[at] = uint8_t(rng()); break;
          case 1: f[at] ^= uint8_t(1u << (rng() % 8)); break;
          case 2: f.resize(at); break;
          case 3: f[at] = (rng() & 1) ? 0xFF : 0x00; break;
          default: {
            const size_t n = std::min<size_t>(1 + rng() % 16, f.size() - at);
            f.insert(f.begin() + ptrdiff_t(at), f.begin() + ptrdiff_t(at),
                     f.begin() + ptrdiff_t(at + n));
          }
        }
      }
      zutl::DFile file;
      ASSERT_TRUE(OpenBytes(file, f, "fuzz"));
      zutl::DImage img;
      if (DimgLoad(file, img)) {
        ++loaded;
        EXPECT_LT(uint32_t(img.GetFormat()), 8u);
        EXPECT_GT(img.GetWidth(), 0u);
        EXPECT_GT(img.GetHeight(), 0u);
      } else {
        ++failed;
      }
    }
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(failed, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%d loaded, %d failed in %.2f s\n", loaded, failed, seconds);
}

}  // namespace
