// MT19937 with the 1998 seeding routine, and the filling of the math tables.
#include "base/drandom.h"

#include <cmath>

#include "base/dmath.h"

namespace zutl {

float DMathSinTable[kSinTableSize];
uint32_t DMathSqrtTable[65536];

namespace {

constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;

inline uint32_t Twist(uint32_t cur, uint32_t next, uint32_t far) {
  uint32_t y = (cur & 0x80000000u) | (next & 0x7FFFFFFFu);
  return far ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

inline uint32_t Temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

bool HasMmx() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

}  // namespace

DRandom::DRandom() : mmx_(HasMmx()) { Seed(4357); }

void DRandom::Seed(uint32_t x) {
  for (int i = 0; i < kN; ++i) {
    uint32_t word = x & 0xFFFF0000u;
    x = x * 69069u + 1u;
    word |= x >> 16;
    x = x * 69069u + 1u;
    state_[i] = word;
  }
  _Generate();
}

void DRandom::_Generate() {
  uint32_t* s = state_;
  if (!mmx_) {
    for (int i = 0; i < kN - kM; ++i) s[i] = Twist(s[i], s[i + 1], s[i + kM]);
    s[kN] = s[0];
    for (int i = kN - kM; i < kN; ++i) s[i] = Twist(s[i], s[i + 1], s[i - (kN - kM)]);
    for (int i = 0; i < kN; ++i) outputs_[i] = Temper(s[i]);
  } else {
    // Two words a step: each pair reads only words the pair does not write.
    int i = 0;
    for (; i + 1 < kN - kM; i += 2) {
      uint32_t a = Twist(s[i], s[i + 1], s[i + kM]);
      uint32_t b = Twist(s[i + 1], s[i + 2], s[i + 1 + kM]);
      s[i] = a;
      s[i + 1] = b;
    }
    for (; i < kN - kM; ++i) s[i] = Twist(s[i], s[i + 1], s[i + kM]);
    s[kN] = s[0];
    for (; i + 1 < kN; i += 2) {
      uint32_t a = Twist(s[i], s[i + 1], s[i - (kN - kM)]);
      uint32_t b = Twist(s[i + 1], s[i + 2], s[i + 1 - (kN - kM)]);
      s[i] = a;
      s[i + 1] = b;
    }
    for (; i < kN; ++i) s[i] = Twist(s[i], s[i + 1], s[i - (kN - kM)]);
    for (int j = 0; j < kN; j += 2) {
      outputs_[j] = Temper(s[j]);
      outputs_[j + 1] = Temper(s[j + 1]);
    }
  }
  index_ = 0;
}

namespace {

// pi/2 in three parts: 32 bits, 32 bits and 64 bits, so that n x the first two is exact.
constexpr long double kHalfPi1 = 0xc90fdaa2p-31L;
constexpr long double kHalfPi2 = 0x85a308d3p-65L;
constexpr long double kHalfPi3 = 0x98cc51701b839a25p-132L;

// Series for |r| <= pi/4 (terms to r^27 / 27!: far below the extended precision's last bit).
long double SinSeries(long double r) {
  long double r2 = r * r, term = r, sum = r;
  for (int k = 1; k <= 13; ++k) {
    term = -term * r2 / ((2.0L * k) * (2.0L * k + 1.0L));
    sum += term;
  }
  return sum;
}
long double CosSeries(long double r) {
  long double r2 = r * r, term = 1.0L, sum = 1.0L;
  for (int k = 1; k <= 13; ++k) {
    term = -term * r2 / ((2.0L * k - 1.0L) * (2.0L * k));
    sum += term;
  }
  return sum;
}

long double SinQuadrant(long double x, int shift) {
  if (!(std::fabs(x) < 2.0e9L)) return shift ? std::cos(double(x)) : std::sin(double(x));
  long double n = std::nearbyint(x / (kHalfPi1 + kHalfPi2));
  long double r = ((x - n * kHalfPi1) - n * kHalfPi2) - n * kHalfPi3;
  long long q = ((long long)n + shift) & 3;
  switch (q) {
    case 0: return SinSeries(r);
    case 1: return CosSeries(r);
    case 2: return -SinSeries(r);
    default: return -CosSeries(r);
  }
}

}  // namespace

long double DMathSinL(long double x) { return SinQuadrant(x, 0); }
long double DMathCosL(long double x) { return SinQuadrant(x, 1); }

void DMathInitSqrtTable() {
  for (uint32_t i = 0; i < 32768; ++i) {
    for (uint32_t hi = 0; hi < 2; ++hi) {
      uint32_t bits = (hi ? 0x3F800000u : 0x40000000u) | (i << 8);
      float v;
      std::memcpy(&v, &bits, 4);
      float root = float(std::sqrt(double(v)));
      uint32_t rb;
      std::memcpy(&rb, &root, 4);
      DMathSqrtTable[hi ? i + 32768 : i] = rb & 0x7FFFFFu;
    }
  }
}

bool DMathInitTables() {
  const double k = 0.0015339807878856412;  // 2 pi / 4096
  for (int i = 0; i < kSinTableSize; ++i) {
    double angle = double(i) * k;
    // Evaluated to double precision, then rounded to single.
    DMathSinTable[i] = float(double(DMathSinL(angle)));
  }
  DMathInitSqrtTable();
  return true;
}

}  // namespace zutl

namespace zutl {

int32_t DRandom::IntFromWord(uint32_t u, int32_t a, int32_t b) {
  int32_t lo = a < b ? a : b;
  int32_t hi = a < b ? b : a;
  float span = float(int64_t(hi) - int64_t(lo) + 1);
  int64_t v = int64_t(lo) + DFloatToInt(span * (float(u) * 0x1p-32f));
  if (v > hi) return hi;
  return v < lo ? lo : int32_t(v);
}

}  // namespace zutl
