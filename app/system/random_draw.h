// The scripts' random draws over an engine's seeded generator: a value in [0, 1] and an integer in
// a closed range. Network peers and replays draw the same results from the same generator state,
// so every step is done in single precision in a fixed order.
#pragma once

#include <cstdint>

struct TSL_RAND;

// A generator word as a value in [0, 1]: the word rounded once to single precision, times 2^-32.
// The 128 largest words round up to 2^32 and give exactly 1.0.
float randomValueOfWord(uint32_t word);

// An integer from min(a, b) to max(a, b) for one generator word. low = min(a, b) and span =
// |b - a| + 1 (32-bit); v = the word, exact below 2^31 and rounded to single precision from 2^31
// on; p = v x span rounded once to single precision; the result is low + p / 2^32 truncated toward
// zero. The largest words would give max(a, b) + 1 by those steps; the result is capped at max(a, b).
int32_t randomRangeOfWord(int32_t a, int32_t b, uint32_t word);

// The same over a generator: each call takes exactly one word, (3, 3) included.
float randomValue(TSL_RAND* generator);
int32_t randomRange(int32_t a, int32_t b, TSL_RAND* generator);
