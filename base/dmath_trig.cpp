// Single-precision trigonometry that gives the same bits on every machine.
//
// Every function widens its float argument to double, runs a fixed sequence of double operations
// (range reduction, a short series, a final rounding to float) and never calls the C library's
// transcendental functions, whose code paths differ between processors. The only library call is
// the square root, which IEEE arithmetic rounds correctly everywhere.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/dmath.h"

namespace zutl {

namespace {

constexpr double kPi = 3.14159265358979311600e+00;
constexpr double kHalfPi = 1.57079632679489655800e+00;
constexpr double kSixthPi = 5.23598775598298815658e-01;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
// pi / 2 in two parts: the first holds 33 bits, so n times it is exact for n below 2^20.
constexpr double kHalfPi1 = 1.57079632673412561417e+00;
constexpr double kHalfPi1Tail = 6.07710050650619224932e-11;
constexpr double kSqrt3 = 1.73205080756887719318e+00;
constexpr double kTanTwelfthPi = 2.67949192431122706473e-01;

// The first 384 bits of 2 / pi after the binary point, most significant first.
constexpr uint32_t kTwoOverPiBits[] = {0xa2f9836eu, 0x4e441529u, 0xfc2757d1u, 0xf534ddc0u,
                                       0xdb629599u, 0x3c439041u, 0xfe5163abu, 0xdebbc561u,
                                       0xb7246e3au, 0x424dd2e0u, 0x06492eeau, 0x09d1921cu};

float NaN() { return std::numeric_limits<float>::quiet_NaN(); }

uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

// Bit i of 2 / pi, counted from 1 just after the binary point; 0 for the integer bits.
uint32_t TwoOverPiBit(int i) {
  if (i < 1) return 0;
  int k = i - 1;
  return (kTwoOverPiBits[k >> 5] >> (31 - (k & 31))) & 1u;
}

// Rounds to the nearest integer, ties to even, for |v| below 2^51.
double RoundToInt(double v) {
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  double t = v + kShift;
  return t - kShift;
}

// Reduces a finite x to r in about [-pi/4, pi/4] with x = r + q * pi/2 (q modulo 4).
int ReduceHalfPi(float x, double* r) {
  double d = static_cast<double>(x);
  double a = std::fabs(d);
  if (a <= 0.785398163397448279) {
    *r = d;
    return 0;
  }
  if (a < 1048576.0) {
    double n = RoundToInt(d * kTwoOverPi);
    *r = (d - n * kHalfPi1) - n * kHalfPi1Tail;
    return static_cast<int>(static_cast<int64_t>(n) & 3);
  }
  // Large arguments: x = m * 2^e with a 24-bit m; only the bits of 2 / pi from weight 2 downward
  // matter modulo 4. A window of 96 of them times m gives the quadrant and the fraction.
  uint32_t b = Bits(x);
  int e = static_cast<int>((b >> 23) & 0xFF) - 127 - 23;
  uint64_t m = (b & 0x7FFFFFu) | 0x800000u;
  unsigned __int128 w = 0;
  for (int j = 0; j < 96; ++j) w = (w << 1) | TwoOverPiBit(e - 1 + j);
  unsigned __int128 p = static_cast<unsigned __int128>(m) * w;
  const unsigned __int128 fracMask = (static_cast<unsigned __int128>(1) << 94) - 1;
  int q = static_cast<int>((p >> 94) & 3);
  unsigned __int128 f = p & fracMask;
  double frac;
  if (f >> 93) {  // fraction at least one half: the next quadrant, a negative remainder
    q = (q + 1) & 3;
    unsigned __int128 g = (static_cast<unsigned __int128>(1) << 94) - f;
    frac = -static_cast<double>(static_cast<uint64_t>(g >> 30)) * 0x1p-64;
  } else {
    frac = static_cast<double>(static_cast<uint64_t>(f >> 30)) * 0x1p-64;
  }
  double rr = frac * kHalfPi;
  if (d < 0.0) {
    rr = -rr;
    q = (4 - q) & 3;
  }
  *r = rr;
  return q;
}

// Series for |r| up to a little above pi/4: the first omitted term is below 2^-62.
double SinSeries(double r) {
  if (r == 0.0) return r;  // keeps the sign of a zero
  double r2 = r * r;
  double term = r, sum = r;
  for (int k = 1; k <= 9; ++k) {
    term = -term * r2 / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

double CosSeries(double r) {
  double r2 = r * r;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 9; ++k) {
    term = -term * r2 / static_cast<double>((2 * k - 1) * (2 * k));
    sum += term;
  }
  return sum;
}

// atan of u in [0, 1]: above tan(pi/12) the argument moves by pi/6 into [-tan(pi/12), tan(pi/12)].
double AtanUnit(double u) {
  double base = 0.0;
  if (u > kTanTwelfthPi) {
    u = (u * kSqrt3 - 1.0) / (u + kSqrt3);
    base = kSixthPi;
  }
  double u2 = u * u;
  double power = u, sum = u;
  for (int k = 1; k <= 16; ++k) {
    power = -power * u2;
    sum += power / static_cast<double>(2 * k + 1);
  }
  return base + sum;
}

// atan of t >= 0 (infinity included).
double AtanPositive(double t) {
  if (t > 1.0) return kHalfPi - AtanUnit(1.0 / t);
  return AtanUnit(t);
}

double Atan2Double(double y, double x) {
  if (std::isnan(y) || std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  bool negY = std::signbit(y);
  double ay = std::fabs(y), ax = std::fabs(x);
  double a;
  if (ay == 0.0) {
    a = std::signbit(x) ? kPi : 0.0;
  } else if (ax == 0.0) {
    a = kHalfPi;
  } else if (std::isinf(ay) && std::isinf(ax)) {
    a = std::signbit(x) ? 3.0 * kHalfPi / 2.0 : kHalfPi / 2.0;
  } else if (std::isinf(ay)) {
    a = kHalfPi;
  } else if (std::isinf(ax)) {
    a = std::signbit(x) ? kPi : 0.0;
  } else {
    a = AtanPositive(ay / ax);
    if (std::signbit(x)) a = kPi - a;
  }
  return negY ? -a : a;
}

}  // namespace

float DSin(float x) {
  if (!std::isfinite(x)) return NaN();
  double r;
  switch (ReduceHalfPi(x, &r)) {
    case 0: return static_cast<float>(SinSeries(r));
    case 1: return static_cast<float>(CosSeries(r));
    case 2: return static_cast<float>(-SinSeries(r));
    default: return static_cast<float>(-CosSeries(r));
  }
}

float DCos(float x) {
  if (!std::isfinite(x)) return NaN();
  double r;
  switch (ReduceHalfPi(x, &r)) {
    case 0: return static_cast<float>(CosSeries(r));
    case 1: return static_cast<float>(-SinSeries(r));
    case 2: return static_cast<float>(-CosSeries(r));
    default: return static_cast<float>(SinSeries(r));
  }
}

float DTan(float x) {
  if (!std::isfinite(x)) return NaN();
  double r;
  int q = ReduceHalfPi(x, &r);
  double s = SinSeries(r), c = CosSeries(r);
  return static_cast<float>((q & 1) ? -c / s : s / c);
}

float DAsin(float x) {
  if (!(x >= -1.0f && x <= 1.0f)) return NaN();
  double d = static_cast<double>(x);
  return static_cast<float>(Atan2Double(d, std::sqrt((1.0 - d) * (1.0 + d))));
}

float DAcos(float x) {
  if (!(x >= -1.0f && x <= 1.0f)) return NaN();
  double d = static_cast<double>(x);
  return static_cast<float>(Atan2Double(std::sqrt((1.0 - d) * (1.0 + d)), d));
}

float DAtan(float x) {
  if (std::isnan(x)) return NaN();
  double d = static_cast<double>(x);
  double a = AtanPositive(std::fabs(d));
  return static_cast<float>(std::signbit(d) ? -a : a);
}

float DAtan2(float y, float x) { return static_cast<float>(Atan2Double(static_cast<double>(y), static_cast<double>(x))); }

}  // namespace zutl
