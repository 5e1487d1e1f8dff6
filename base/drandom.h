// The Mersenne-twister generator (MT19937) and the shared sine and square-root tables.
//
// The generator keeps a whole block of 624 tempered words ready, so a draw is one array read
// except on every 624th. The tables replace sin, cos and sqrt in per-frame and per-vertex work;
// the process entry fills them before anything else runs.
#pragma once

#include <cstdint>
#include <cstring>

namespace zutl {

class DRandom {
 public:
  static constexpr int kN = 624;

  DRandom();
  void Seed(uint32_t seed);
  void _Generate();
  uint32_t NextU32() {
    if (index_ >= kN) _Generate();
    return outputs_[index_++];
  }
  // The next word times 2^-32 in single precision: 0 to 1 inclusive (a word of 2^32 - 128 or more
  // rounds to 2^32 and gives 1.0).
  float GetFloat() { return float(NextU32()) * 0x1p-32f; }
  // lo + the integer part of (hi - lo + 1) x GetFloat(), with lo and hi the smaller and the larger
  // of a and b. A draw of 1.0 would give hi + 1; it gives hi.
  int32_t GetInt(int32_t a, int32_t b) { return IntFromWord(NextU32(), a, b); }
  // GetInt's value for the output word u.
  static int32_t IntFromWord(uint32_t u, int32_t a, int32_t b);

  // Selects the two-words-at-a-time regeneration (set from the processor at construction); both
  // paths give the same words.
  void SetWidePath(bool on) { mmx_ = on; }
  bool WidePath() const { return mmx_; }
  // The state words, for tests that compare with another implementation.
  const uint32_t* State() const { return state_; }

 private:
  bool mmx_ = false;
  int32_t index_ = 0;
  uint32_t state_[kN + 1] = {};  // the 624 words and a scratch copy of word 0
  uint32_t outputs_[kN] = {};
};

// Sine of angles in 1/4096 of a turn, for one and a quarter turns: cos(a) is entry (a & 4095) + 1024.
inline constexpr int kSinTableSize = 5120;
extern float DMathSinTable[kSinTableSize];
// Mantissas of single-precision square roots, indexed by the top 15 mantissa bits and the lowest
// exponent bit of the argument.
extern uint32_t DMathSqrtTable[65536];

bool DMathInitTables();
void DMathInitSqrtTable();

inline float DMathSin(int32_t a) { return DMathSinTable[a & 4095]; }
inline float DMathCos(int32_t a) { return DMathSinTable[(a & 4095) + 1024]; }
// The table square root of a positive x (callers give 0 for 0 themselves).
inline float DMathSqrt(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  uint32_t r = ((((b + 0xC0800000u) >> 1) + 0x3F800000u) & 0x7F800000u) | DMathSqrtTable[(b >> 8) & 0xFFFF];
  float out;
  std::memcpy(&out, &r, 4);
  return out;
}

// The sine of x, computed by this library alone (the C library's choice of code path per processor
// must not change results between peers): the argument reduced by a three-part pi/2 and a series in
// extended precision.
long double DMathSinL(long double x);
long double DMathCosL(long double x);

}  // namespace zutl
