// The golden-image rule: where it passes and fails, the files a failure leaves, and the update mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <string>

#include "image/testing/golden.h"

namespace {

imgtest::RgbImage Pattern(uint32_t w, uint32_t h, int shift = 0) {
  imgtest::RgbImage im;
  im.width = w;
  im.height = h;
  im.rgb.resize(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t v = (((x + shift) / 4 + y / 4) & 1) ? 200 : 40;
      uint8_t* p = &im.rgb[(size_t(y) * w + x) * 3];
      p[0] = v;
      p[1] = uint8_t(x);
      p[2] = uint8_t(y);
    }
  return im;
}

TEST(Golden, ToleranceRule) {
  struct Row {
    const char* what;
    std::function<void(imgtest::RgbImage&)> change;
    bool pass;
  } rows[] = {
      {"identical", [](imgtest::RgbImage&) {}, true},
      {"every channel off by 8", [](imgtest::RgbImage& a) { for (auto& c : a.rgb) c = uint8_t(c < 128 ? c + 8 : c - 8); }, false},
      {"384 pixels (0.5%) off by 9", [](imgtest::RgbImage& a) { for (int i = 0; i < 384; ++i) a.rgb[size_t(i) * 3] += 9; }, true},
      {"385 pixels off by 9", [](imgtest::RgbImage& a) { for (int i = 0; i < 385; ++i) a.rgb[size_t(i) * 3] += 9; }, false},
      {"one pixel off by 255", [](imgtest::RgbImage& a) { a.rgb[0] = uint8_t(a.rgb[0] ^ 0xFF); }, true},
      {"green off by 2 everywhere (mean 0.67)", [](imgtest::RgbImage& a) { for (size_t i = 1; i < a.rgb.size(); i += 3) a.rgb[i] = uint8_t(a.rgb[i] ^ 2); }, true},
      {"every channel off by 1 (mean 1)", [](imgtest::RgbImage& a) { for (auto& c : a.rgb) c ^= 1; }, false},
      {"one-pixel shift", [](imgtest::RgbImage& a) { a = Pattern(320, 240, 1); }, false},
      {"other size", [](imgtest::RgbImage& a) { a = Pattern(321, 240); }, false},
  };
  const imgtest::RgbImage golden = Pattern(320, 240);
  for (const Row& r : rows) {
    imgtest::RgbImage actual = golden;
    r.change(actual);
    imgtest::Comparison c = imgtest::Compare(golden, actual);
    EXPECT_EQ(c.pass, r.pass) << r.what << ": expected " << (r.pass ? "pass" : "fail") << ", got "
                              << c.differing << " differing, mean " << c.meanError;
  }
}

TEST(Golden, FailureWritesPicturesAndUpdateRewrites) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vel-golden-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  setenv("VEL_TEST_OUTPUT", (dir / "out").c_str(), 1);
  unsetenv("VEL_UPDATE_GOLDEN");
  const std::string golden = (dir / "g.png").string();
  const imgtest::RgbImage a = Pattern(64, 48), b = Pattern(64, 48, 1);

  EXPECT_FALSE(imgtest::MatchesGolden(golden, a, "missing"));
  EXPECT_TRUE(fs::exists(dir / "out" / "missing_actual.png"));

  ASSERT_TRUE(imgtest::WritePng(golden, a));
  imgtest::RgbImage back;
  ASSERT_TRUE(imgtest::ReadPng(golden, back));
  EXPECT_EQ(back.rgb, a.rgb);
  EXPECT_TRUE(imgtest::MatchesGolden(golden, a, "same"));
  EXPECT_FALSE(fs::exists(dir / "out" / "same_actual.png"));

  EXPECT_FALSE(imgtest::MatchesGolden(golden, b, "shifted"));
  EXPECT_TRUE(fs::exists(dir / "out" / "shifted_actual.png"));
  EXPECT_TRUE(fs::exists(dir / "out" / "shifted_diff.png"));

  setenv("VEL_UPDATE_GOLDEN", "1", 1);
  EXPECT_TRUE(imgtest::MatchesGolden(golden, b, "shifted"));
  unsetenv("VEL_UPDATE_GOLDEN");
  EXPECT_TRUE(imgtest::MatchesGolden(golden, b, "shifted"));
  fs::remove_all(dir);
}

}  // namespace
