// A short fuzz run of both readers and of the document parser behind `veltool effect dump`:
// mutated files load or end in a fatal error, never read or write out of bounds.
#include <random>
#include <string>

#include "gfx3d/effect/testing/l3d_effect_testing.h"

namespace {

using fxtest::B;
using fxtest::Ev;
using fxtest::W;

class EffectFuzz : public fxtest::Fixture {};

std::string Mutate(std::string s, std::mt19937& rng) {
  int edits = 1 + int(rng() % 4);
  for (int i = 0; i < edits && !s.empty(); ++i) {
    size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0: s[at] = char(rng()); break;
      case 1: s[at] = char(uint8_t(s[at]) ^ (1u << (rng() % 8))); break;
      case 2: s.resize(at); break;
      default: s.insert(at, 1, char(rng())); break;
    }
  }
  return s;
}

TEST_F(EffectFuzz, BothReadersAndTheParser) {
  l3defx::SystemFile sys = fxtest::SmallSystem(3);
  sys.mips = {0, 1};
  sys.images[2].texture = 1;
  const std::string sysBytes = l3defx::WriteSystem(sys);
  std::vector<l3defx::Event> events;
  for (uint32_t k = 0; k < 40; ++k) {
    std::vector<uint32_t> v(l3defx::Kind(k).values.size(), B(0.5f));
    if (k == 3) v = {1, W(-1), 0};
    if (k == 4 || k == 5) v = {0, 2, 1, 0, 3};
    if (k == 6) v = {0, 2, W(-5), 1};
    if (k == 1) v = {0, W(-1)};
    if (k == 2) v = {0};
    events.push_back(Ev(int32_t(k % 7), k, v));
  }
  l3defx::Part p;
  p.flags = 3;
  p.events = events;
  const std::string dataBytes = l3defx::WriteEffect(fxtest::OneRoot(events, {p, p}));
  lerrSetLevel(-1);
  std::mt19937 rng(20261219u);
  int loaded = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string s = Mutate(sysBytes, rng);
    if (TrySetProp(s).empty()) ++loaded;
    try {
      l3defx::ParseSystem(s);
    } catch (const l3defx::DocError&) {
    }
    if (TrySetProp(sysBytes) != "") FAIL();
    std::string d = Mutate(dataBytes, rng);
    if (TryLoad(d).empty()) ++loaded;
    try {
      l3defx::ParseEffect(d);
    } catch (const l3defx::DocError&) {
    }
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
