#include "app/system/random_draw.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "framework/tsl_rand.h"

namespace {

TEST(RandomDraw, ValueOfChosenWords) {
  struct Row { uint32_t word; float expected; };
  const Row rows[] = {
      {0u, 0.0f},
      {0x80000000u, 0.5f},
      {0xFFFFFF7Fu, 0.99999994f},
      {0xFFFFFF80u, 1.0f},
      {0xFFFFFFFFu, 1.0f},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(randomValueOfWord(r.word), r.expected) << std::hex << "word 0x" << r.word;
  }
}

TEST(RandomDraw, RangeOfChosenWords) {
  struct Row { int32_t a, b; uint32_t word; int32_t expected; };
  const Row rows[] = {
      {2, 5, 0u, 2},
      {2, 5, 0x80000000u, 4},
      {2, 5, 0xFFFFFF7Fu, 5},
      {2, 5, 0xFFFFFF80u, 5},  // the steps give 6: capped
      {5, 2, 0u, 2},
      {5, 2, 0x80000000u, 4},
      {5, 2, 0xFFFFFF7Fu, 5},
      {5, 2, 0xFFFFFF80u, 5},
      {3, 3, 0u, 3},
      {3, 3, 0x80000000u, 3},
      {3, 3, 0xFFFFFF7Fu, 3},
      {3, 3, 0xFFFFFF80u, 3},
      {-4, -1, 0x40000000u, -3},
      {0, 9, 0x7FFFFFFFu, 5},  // 0x7FFFFFFF x 10 rounds up to 5 x 2^32
  };
  for (const Row& r : rows) {
    EXPECT_EQ(randomRangeOfWord(r.a, r.b, r.word), r.expected)
        << "(" << r.a << ", " << r.b << ") word 0x" << std::hex << r.word;
  }
}

TEST(RandomDraw, EachCallTakesOneWord) {
  TSL_RAND* drawn = tslRandCreate(1234);
  TSL_RAND* words = tslRandCreate(1234);
  for (int i = 0; i < 8; ++i) {
    uint32_t w = tslRandNext(words);
    EXPECT_EQ(randomRange(3, 3, drawn), 3);
    uint32_t w2 = tslRandNext(words);
    EXPECT_EQ(randomRange(5, 2, drawn), randomRangeOfWord(2, 5, w2)) << "call " << i;
    uint32_t w3 = tslRandNext(words);
    EXPECT_EQ(randomValue(drawn), randomValueOfWord(w3)) << "call " << i;
    (void)w;
  }
  std::free(drawn);
  std::free(words);
}

}  // namespace
