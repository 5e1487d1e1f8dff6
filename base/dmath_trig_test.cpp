// The own trigonometry: close to the C library's double results, exact where the scripts rely on
// it, NaN where it must be, and the same bits on every build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/dmath.h"
#include "base/testing/float_bits.h"

namespace {

using basetest::Bits;
using basetest::Ulps;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every argument is checked against the double library function rounded to float.
template <class Own, class Ref>
void Sweep(const char* name, Own own, Ref ref, float lo, float hi, int steps, int64_t maxUlps) {
  for (int i = 0; i <= steps; ++i) {
    float x = lo + (hi - lo) * (static_cast<float>(i) / static_cast<float>(steps));
    float want = static_cast<float>(ref(static_cast<double>(x)));
    float got = own(x);
    if (std::fabs(want) < 1e-6f) {
      ASSERT_NEAR(got, want, 1e-7f) << name << "(" << x << ")";
    } else {
      ASSERT_LE(Ulps(got, want), maxUlps) << name << "(" << x << ") want " << want << " got " << got;
    }
  }
}

TEST(DTrig, CloseToTheLibraryOverTheUsualRanges) {
  Sweep("sin", zutl::DSin, [](double x) { return std::sin(x); }, -20.0f, 20.0f, 40000, 1);
  Sweep("cos", zutl::DCos, [](double x) { return std::cos(x); }, -20.0f, 20.0f, 40000, 1);
  Sweep("tan", zutl::DTan, [](double x) { return std::tan(x); }, -1.5f, 1.5f, 30000, 1);
  Sweep("asin", zutl::DAsin, [](double x) { return std::asin(x); }, -1.0f, 1.0f, 20000, 1);
  Sweep("acos", zutl::DAcos, [](double x) { return std::acos(x); }, -1.0f, 1.0f, 20000, 1);
  Sweep("atan", zutl::DAtan, [](double x) { return std::atan(x); }, -100.0f, 100.0f, 40000, 1);
}

TEST(DTrig, LargeArgumentsAreReducedExactly) {
  const float xs[] = {1048576.0f, 1e7f, 123456789.0f, 1e10f, 8589934592.0f, 1e20f, 1e30f, 3.4e38f,
                      -1e15f, -2.5e38f, 6.2831855f * 1e6f};
  for (float x : xs) {
    EXPECT_LE(Ulps(zutl::DSin(x), static_cast<float>(std::sin(static_cast<double>(x)))), 1) << "sin " << x;
    EXPECT_LE(Ulps(zutl::DCos(x), static_cast<float>(std::cos(static_cast<double>(x)))), 1) << "cos " << x;
  }
}

TEST(DTrig, Atan2QuadrantsZerosAndInfinities) {
  struct Row {
    float y, x;
    double want;
  };
  const double pi = 3.14159265358979323846;
  const Row rows[] = {
      {1.0f, 0.0f, pi / 2},        {0.0f, -1.0f, pi},           {-1.0f, 0.0f, -pi / 2},
      {0.0f, 1.0f, 0.0},           {-0.0f, -1.0f, -pi},         {1.0f, 1.0f, pi / 4},
      {1.0f, -1.0f, 3 * pi / 4},   {-1.0f, -1.0f, -3 * pi / 4}, {kInf, kInf, pi / 4},
      {kInf, -kInf, 3 * pi / 4},   {-kInf, 2.0f, -pi / 2},      {3.0f, kInf, 0.0},
      {3.0f, -kInf, pi},           {0.0f, -0.0f, pi},           {2.0f, 3.0f, std::atan2(2.0, 3.0)},
      {-5.0f, -0.25f, std::atan2(-5.0, -0.25)}};
  for (const Row& r : rows) {
    float got = zutl::DAtan2(r.y, r.x);
    EXPECT_EQ(got, static_cast<float>(r.want)) << "atan2(" << r.y << ", " << r.x << ")";
  }
  EXPECT_TRUE(std::signbit(zutl::DAtan2(-0.0f, 1.0f)));
  EXPECT_TRUE(std::isnan(zutl::DAtan2(kNaN, 1.0f)));
  EXPECT_TRUE(std::isnan(zutl::DAtan2(1.0f, kNaN)));
}

TEST(DTrig, NaNCases) {
  const float bad[] = {kInf, -kInf, kNaN};
  for (float x : bad) {
    EXPECT_TRUE(std::isnan(zutl::DSin(x))) << x;
    EXPECT_TRUE(std::isnan(zutl::DCos(x))) << x;
    EXPECT_TRUE(std::isnan(zutl::DTan(x))) << x;
  }
  const float outside[] = {1.0000001f, -1.0000001f, 2.0f, kInf, -kInf, kNaN};
  for (float x : outside) {
    EXPECT_TRUE(std::isnan(zutl::DAsin(x))) << x;
    EXPECT_TRUE(std::isnan(zutl::DAcos(x))) << x;
  }
  EXPECT_TRUE(std::isnan(zutl::DAtan(kNaN)));
  EXPECT_EQ(zutl::DAtan(kInf), static_cast<float>(3.14159265358979323846 / 2));
  EXPECT_EQ(zutl::DAtan(-kInf), -static_cast<float>(3.14159265358979323846 / 2));
}

TEST(DTrig, ExactValuesAndSigns) {
  EXPECT_EQ(zutl::DSin(0.0f), 0.0f);
  EXPECT_TRUE(std::signbit(zutl::DSin(-0.0f)));
  EXPECT_EQ(zutl::DCos(0.0f), 1.0f);
  EXPECT_EQ(zutl::DAcos(1.0f), 0.0f);
  EXPECT_EQ(zutl::DAcos(-1.0f), static_cast<float>(3.14159265358979323846));
  EXPECT_EQ(zutl::DAsin(1.0f), static_cast<float>(3.14159265358979323846 / 2));
  EXPECT_EQ(Bits(zutl::kDegToRad), 0x3C8EFA35u);
  EXPECT_EQ(Bits(zutl::kRadToDeg), 0x42652EE1u);
}

// The bits of a sweep, recorded once: every build and every machine must give the same.
TEST(DTrig, SameBitsEverywhere) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](float f) {
    h ^= Bits(f);
    h *= 1099511628211ull;
  };
  for (int i = -5000; i <= 5000; ++i) {
    float x = static_cast<float>(i) * 0.0137f;
    mix(zutl::DSin(x));
    mix(zutl::DCos(x));
    mix(zutl::DTan(x));
    mix(zutl::DAtan(x));
    mix(zutl::DAtan2(x, 0.75f - x));
    float u = static_cast<float>(i) / 5000.0f;
    mix(zutl::DAsin(u));
    mix(zutl::DAcos(u));
    mix(zutl::DSin(x * 1e6f));
  }
  EXPECT_EQ(h, 0x78bcd54f81e8cbe6ull) << std::hex << h;
}

}  // namespace
