// The lagged XOR generator: the seed-1 vector, the index cycle and the clock behind seed 0.
#include "framework/tsl_rand.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Rand, SeedOneVector) {
  TSL_RAND* r = tslRandCreate(1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->x[0], 0xF81F40C7u);
  EXPECT_EQ(r->x[1], 0x8F0EC1F4u);
  EXPECT_EQ(r->x[2], 0x36C947F3u);
  EXPECT_EQ(r->x[3], 0xA3B2E435u);
  EXPECT_EQ(r->i0, 1u);
  EXPECT_EQ(r->i1, 490u);
  EXPECT_EQ(r->i2, 1u);
  const uint32_t first[] = {0x8F0EC1F4u, 0x36C947F3u, 0xA3B2E435u, 0xA0B3B1E4u};
  for (uint32_t want : first) EXPECT_EQ(tslRandNext(r), want);
  std::free(r);
}

TEST(Rand, IndicesCycleAndSameSeedSameSequence) {
  TSL_RAND* a = tslRandCreate(0x12345678u);
  TSL_RAND* b = tslRandCreate(0x12345678u);
  for (int n = 0; n < 520; ++n) ASSERT_EQ(tslRandNext(a), tslRandNext(b));
  EXPECT_EQ(a->i0, 0u);
  EXPECT_EQ(a->i1, 489u);
  EXPECT_EQ(a->i2, 0u);
  for (int n = 0; n < 5000; ++n) ASSERT_EQ(tslRandNext(a), tslRandNext(b));
  TSL_RAND* c = tslRandCreate(0x12345679u);
  int same = 0;
  for (int n = 0; n < 100; ++n) same += tslRandNext(a) == tslRandNext(c);
  EXPECT_LT(same, 3);
  std::free(a);
  std::free(b);
  std::free(c);
}

uint32_t FixedClock() { return 1766000000u; }

TEST(Rand, SeedZeroTakesTheClock) {
  _tslRandSetClock(FixedClock);
  TSL_RAND* z = tslRandCreate(0);
  TSL_RAND* t = tslRandCreate(FixedClock());
  _tslRandSetClock(nullptr);
  for (int n = 0; n < 1000; ++n) ASSERT_EQ(tslRandNext(z), tslRandNext(t));
  std::free(z);
  std::free(t);
}

}  // namespace
