#include "app/system/random_draw.h"

#include "base/dmath.h"
#include "framework/tsl_rand.h"

float randomValueOfWord(uint32_t word) {
  return static_cast<float>(word) * 2.3283064365386963e-10f;  // 2^-32
}

int32_t randomRangeOfWord(int32_t a, int32_t b, uint32_t word) {
  int32_t low = a < b ? a : b;
  int32_t high = a < b ? b : a;
  // |b - a| + 1 in 32 bits, read back as a signed integer as the arithmetic unit loads it.
  uint32_t distance = a < b ? static_cast<uint32_t>(b) - static_cast<uint32_t>(a)
                            : static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  int32_t span = static_cast<int32_t>(distance + 1u);
  // v: exact below 2^31, one rounding to single precision above. Either way an integer.
  __int128 v = word < 0x80000000u ? static_cast<__int128>(word)
                                  : static_cast<__int128>(static_cast<float>(word));
  // The product is exact in 128 bits; converting it to float is its one rounding.
  float p = static_cast<float>(v * span);
  float q = p * 2.3283064365386963e-10f;  // / 2^32, exact
  int64_t result = static_cast<int64_t>(low) + zutl::DFloatToInt(q);
  if (result > high) result = high;
  return static_cast<int32_t>(result);
}

float randomValue(TSL_RAND* generator) {
  return randomValueOfWord(tslRandNext(generator));
}

int32_t randomRange(int32_t a, int32_t b, TSL_RAND* generator) {
  return randomRangeOfWord(a, b, tslRandNext(generator));
}
