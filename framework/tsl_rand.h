// The framework's pseudo-random generator: a lagged XOR generator over 521 words (taps 521 and 32
// apart) seeded through a linear congruential sequence. Network peers and replays draw the same
// numbers from the same seed, so the seeding, the word order, the discarded first output and the
// returned value (the old word) are reproduced bit for bit.
#pragma once

#include <cstdint>

struct TSL_RAND {
  uint32_t x[521];
  uint32_t i0;  // the word returned and replaced next
  uint32_t i1;  // first tap: (i0 + 489) mod 521
  uint32_t i2;  // second tap: equal to i0
};

// Builds and seeds a generator (malloc; the owner frees it with free). Seed 0 stands for the
// current calendar time in seconds.
TSL_RAND* tslRandCreate(uint32_t seed);
uint32_t tslRandNext(TSL_RAND* r);

// The clock behind seed 0: seconds of calendar time. Null restores the system clock.
void _tslRandSetClock(uint32_t (*clock)());
