// Golden-image comparison for the drawing tests: an RGB picture compared per channel against a PNG
// kept in the family's testdata/ folder.
//
// A pixel differs when any of its channels is off by more than 8; a picture passes when at most
// 0.5% of its pixels differ and the mean channel error is under 1 (of 255). A failure writes the
// picture drawn and a difference picture to the test-output folder (VEL_TEST_OUTPUT, which CTest
// points at build/test-output/). With VEL_UPDATE_GOLDEN=1 the golden is rewritten from the picture
// drawn instead, and the check passes.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace imgtest {

struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // rows top-down, three bytes a pixel
};

// Reads any PNG as 8-bit RGB (alpha dropped, palettes and grey expanded); false when unreadable.
inline bool ReadPng(const std::string& path, RgbImage& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.rgb.assign(size_t(PNG_IMAGE_SIZE(image)), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

inline bool WritePng(const std::string& path, const RgbImage& in) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = in.width;
  image.height = in.height;
  image.format = PNG_FORMAT_RGB;
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  return png_image_write_to_file(&image, path.c_str(), 0, in.rgb.data(), 0, nullptr) != 0;
}

struct Comparison {
  bool sameSize = false;
  uint64_t differing = 0;  // pixels with a channel off by more than 8
  double differingShare = 0.0;
  double meanError = 0.0;  // mean absolute channel error, of 255
  bool pass = false;
  RgbImage difference;  // per channel |expected - actual|, scaled by 4 for visibility
};

inline Comparison Compare(const RgbImage& expected, const RgbImage& actual) {
  Comparison c;
  c.sameSize = expected.width == actual.width && expected.height == actual.height &&
               expected.rgb.size() == actual.rgb.size() && !actual.rgb.empty();
  if (!c.sameSize) return c;
  c.difference.width = actual.width;
  c.difference.height = actual.height;
  c.difference.rgb.assign(actual.rgb.size(), 0);
  uint64_t sum = 0;
  const size_t pixels = actual.rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    bool off = false;
    for (int k = 0; k < 3; ++k) {
      int d = std::abs(int(expected.rgb[3 * i + k]) - int(actual.rgb[3 * i + k]));
      sum += uint64_t(d);
      if (d > 8) off = true;
      c.difference.rgb[3 * i + k] = uint8_t(d * 4 > 255 ? 255 : d * 4);
    }
    if (off) ++c.differing;
  }
  c.differingShare = double(c.differing) / double(pixels);
  c.meanError = double(sum) / double(actual.rgb.size());
  c.pass = c.differingShare <= 0.005 && c.meanError < 1.0;
  return c;
}

inline std::string OutputFolder() {
  const char* env = std::getenv("VEL_TEST_OUTPUT");
  if (env != nullptr && *env != 0) return env;
  return (std::filesystem::temp_directory_path() / "vel-test-output").string();
}

inline bool UpdatingGoldens() {
  const char* env = std::getenv("VEL_UPDATE_GOLDEN");
  return env != nullptr && std::string(env) == "1";
}

// Checks actual against the golden PNG at goldenPath; name labels the output files.
inline ::testing::AssertionResult MatchesGolden(const std::string& goldenPath, const RgbImage& actual,
                                                const std::string& name) {
  if (UpdatingGoldens()) {
    if (!WritePng(goldenPath, actual)) return ::testing::AssertionFailure() << "cannot write " << goldenPath;
    return ::testing::AssertionSuccess() << "rewrote " << goldenPath;
  }
  const std::string out = OutputFolder() + "/" + name;
  RgbImage expected;
  if (!ReadPng(goldenPath, expected)) {
    WritePng(out + "_actual.png", actual);
    return ::testing::AssertionFailure() << "no golden " << goldenPath << " (drawn picture in " << out
                                         << "_actual.png; VEL_UPDATE_GOLDEN=1 writes it)";
  }
  Comparison c = Compare(expected, actual);
  if (c.pass) return ::testing::AssertionSuccess();
  WritePng(out + "_actual.png", actual);
  if (!c.sameSize)
    return ::testing::AssertionFailure() << name << ": size " << actual.width << "x" << actual.height
                                         << ", golden " << expected.width << "x" << expected.height;
  WritePng(out + "_diff.png", c.difference);
  char figures[160];
  std::snprintf(figures, sizeof figures, "%llu pixels differ (%.3f%%, at most 0.5%%), mean error %.3f (under 1)",
                static_cast<unsigned long long>(c.differing), c.differingShare * 100.0, c.meanError);
  return ::testing::AssertionFailure() << name << ": " << figures << "; see " << out << "_actual.png and "
                                       << out << "_diff.png";
}

}  // namespace imgtest
