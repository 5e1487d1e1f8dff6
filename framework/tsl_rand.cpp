// The lagged XOR generator and its seeding.
#include "framework/tsl_rand.h"

#include <cstdlib>
#include <ctime>

#include "framework/tsl_core.h"

namespace {

constexpr uint32_t kWords = 521;
constexpr uint32_t kTap = 489;

uint32_t SystemClock() { return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))); }

uint32_t (*g_clock)() = SystemClock;

}  // namespace

void _tslRandSetClock(uint32_t (*clock)()) { g_clock = clock ? clock : SystemClock; }

uint32_t tslRandNext(TSL_RAND* r) {
  uint32_t v = r->x[r->i0];
  r->x[r->i0] = r->x[r->i1] ^ r->x[r->i2];
  if (++r->i0 == kWords) r->i0 = 0;
  if (++r->i1 == kWords) r->i1 = 0;
  if (++r->i2 == kWords) r->i2 = 0;
  return v;
}

TSL_RAND* tslRandCreate(uint32_t seed) {
  if (seed == 0) seed = g_clock();
  uint32_t w[kWords];
  uint32_t s = seed;
  for (int k = 0; k <= 16; ++k) {
    s = s * 0x343FDu + 0x269EC3u;
    s = s * 0x343FDu + 0x269EC3u;
    uint32_t s2 = s;
    s = s * 0x343FDu + 0x269EC3u;
    uint32_t s3 = s;
    w[k] = ((s2 >> 10) & 0x1FFC00u) | ((s3 >> 21) & 0x3FFu);
  }
  w[16] = ((w[0] >> 9) ^ w[15]) | (w[16] << 23);
  for (uint32_t i = 17; i < kWords; ++i) w[i] = ((w[i - 17] << 23) | (w[i - 16] >> 9)) ^ w[i - 1];

  auto* r = static_cast<TSL_RAND*>(std::malloc(sizeof(TSL_RAND)));
  if (!r) {
    tslReportString(TSL_REPORT_ERROR, u"Error: Out of memory.");
    return nullptr;
  }
  uint32_t a = 0, b = kTap, c = 0;
  for (uint32_t n = 0; n < kWords; ++n) {
    r->x[n] = w[a];
    for (int t = 0; t < 16; ++t) {
      w[a] = w[b] ^ w[c];
      if (++a == kWords) a = 0;
      if (++b == kWords) b = 0;
      if (++c == kWords) c = 0;
    }
  }
  r->i0 = 0;
  r->i1 = kTap;
  r->i2 = 0;
  tslRandNext(r);
  return r;
}
