// The generator against an independent MT19937, both regeneration paths, and the tables.
#include "base/drandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "base/testing/float_bits.h"

namespace {

using basetest::Bits;
using basetest::FromBits;

// The seeded state before the first regeneration, filled the way the generator fills it.
std::mt19937 Oracle(uint32_t x) {
  std::ostringstream text;
  for (int i = 0; i < 624; ++i) {
    uint32_t word = x & 0xFFFF0000u;
    x = x * 69069u + 1u;
    word |= x >> 16;
    x = x * 69069u + 1u;
    text << word << ' ';
  }
  text << 624;  // everything used: the next draw regenerates
  std::mt19937 mt;
  std::istringstream in(text.str());
  in >> mt;
  EXPECT_FALSE(in.fail());
  return mt;
}

TEST(DRandom, MatchesMt19937OnBothPaths) {
  for (uint32_t seed : {4357u, 0u, 1u, 0xFFFFFFFFu, 20261218u}) {
    for (bool wide : {false, true}) {
      zutl::DRandom r;
      r.SetWidePath(wide);
      r.Seed(seed);
      std::mt19937 mt = Oracle(seed);
      for (int i = 0; i < 2000; ++i) {
        uint32_t want = mt();
        uint32_t got = r.NextU32();
        ASSERT_EQ(got, want) << "seed " << seed << " wide " << wide << " draw " << i;
      }
    }
  }
}

TEST(DRandom, DefaultSeedAndBlockBoundary) {
  zutl::DRandom a, b;
  b.Seed(4357);
  uint32_t first[625];
  for (int i = 0; i < 625; ++i) {
    first[i] = a.NextU32();
    ASSERT_EQ(first[i], b.NextU32());
  }
  // The 625th draw is the first word of the second block.
  std::mt19937 mt = Oracle(4357);
  for (int i = 0; i < 624; ++i) mt();
  EXPECT_EQ(first[624], mt());
}

TEST(DMathTables, Sine) {
  zutl::DMathInitTables();
  const float* t = zutl::DMathSinTable;
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[1024], 1.0f);
  EXPECT_EQ(t[3072], -1.0f);
  EXPECT_NE(t[2048], 0.0f);
  EXPECT_LT(std::fabs(t[2048]), 1e-15f);
  EXPECT_NE(t[4096], 0.0f);
  EXPECT_LT(std::fabs(t[4096]), 1e-15f);
  const double k = 0.0015339807878856412;
  for (int i = 0; i < zutl::kSinTableSize; ++i) {
    ASSERT_EQ(t[i], float(std::sin(double(i) * k))) << "entry " << i;
  }
  for (int a = 0; a < 4096; ++a) {
    ASSERT_NEAR(zutl::DMathCos(a), std::cos(double(a) * k), 1e-7) << "angle " << a;
    ASSERT_EQ(zutl::DMathCos(a), t[a + 1024]);
    ASSERT_EQ(zutl::DMathSin(a + 4096 * 3), t[a]);
  }
}

TEST(DMathTables, SquareRoot) {
  zutl::DMathInitTables();
  EXPECT_EQ(zutl::DMathSqrt(4.0f), 2.0f);
  EXPECT_EQ(Bits(zutl::DMathSqrt(2.0f)), 0x3FB504F3u);
  EXPECT_EQ(zutl::DMathSqrt(0.25f), 0.5f);
  EXPECT_EQ(zutl::DMathSqrt(FromBits(Bits(2.0f) | 0xFF)), zutl::DMathSqrt(2.0f)) << "low 8 bits ignored";
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    uint32_t b = (rng() % 0x7E000000u) + 0x00800000u;  // positive normal floats
    float x = FromBits(b);
    float want = std::sqrt(x);
    ASSERT_NEAR(zutl::DMathSqrt(x) / want, 1.0f, 1.0f / 32768.0f) << "x " << x;
  }
}

}  // namespace

namespace {

TEST(DRandom, FloatAndIntDraws) {
  zutl::DRandom r;
  r.Seed(99);
  std::mt19937 mt = Oracle(99);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(r.GetFloat(), float(mt()) * 0x1p-32f);
  struct Row {
    uint32_t word;
    int32_t a, b, want;
  } rows[] = {
      {0u, 3, 5, 3},
      {0x80000000u, 5, 3, 4},
      {0xFFFFFFFFu - 128u, 3, 5, 5},  // rounds below 2^32: still in range
      {0xFFFFFFFFu - 127u, 3, 5, 5},  // rounds to 2^32: the product is hi - lo + 1, kept at hi
      {0xFFFFFFFFu, -2, 7, 7},
      {0xFFFFFFFFu, 4, 4, 4},
  };
  for (const Row& row : rows)
    EXPECT_EQ(zutl::DRandom::IntFromWord(row.word, row.a, row.b), row.want) << "word " << row.word << " " << row.a << ".." << row.b;
  EXPECT_EQ(float(0xFFFFFFFFu - 127u) * 0x1p-32f, 1.0f);
  EXPECT_LT(float(0xFFFFFFFFu - 128u) * 0x1p-32f, 1.0f);
}

}  // namespace
