// Damaged effect files: every truncation, impossible counts and bad references end in the right
// fatal text, with nothing read past the end and nothing large allocated.
#include <cstdio>
#include <string>

#include "gfx3d/effect/l3d_effect_texts.h"
#include "gfx3d/effect/testing/l3d_effect_testing.h"
#include "gfx3d/model/l3d_model_texts.h"

namespace {

using fxtest::B;
using fxtest::Ev;
using fxtest::W;

std::string Fmt(const char* f, const char* a) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, f, a);
  return buf;
}

// Replaces the plain word at offset with v in scrambled bytes.
std::string Patch(std::string bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = char(uint8_t(v >> (8 * i)) ^ uint8_t((offset + i) & 0xFF));
  return bytes;
}

class EffectCorrupt : public fxtest::Fixture {};

l3defx::SystemFile System() {
  l3defx::SystemFile s = fxtest::SmallSystem(2);
  s.mips = {1, 0};
  s.images[1].texture = 1;
  return s;
}

l3defx::EffectFile Effect() {
  l3defx::Part p;
  p.flags = 1;
  p.events = {Ev(3, 8, {B(1.0f), B(0.5f), B(0.25f), B(1.0f)}), Ev(0, 3, {1, W(-4), 2})};
  return fxtest::OneRoot({Ev(0, 3, {0, 0, 0}), Ev(2, 23, {B(1.0f), 0, 0, B(45.0f)}), Ev(9, 0)}, {p});
}

TEST_F(EffectCorrupt, EveryTruncationOfTheDefinitions) {
  std::string full = l3defx::WriteSystem(System());
  ASSERT_EQ(TrySetProp(full), "");
  const std::string want = Fmt(l3dtext::kTextCannotRead, "fx.dat");
  for (size_t n = 0; n < full.size(); ++n) EXPECT_EQ(TrySetProp(full.substr(0, n)), want) << "cut at " << n;
}

TEST_F(EffectCorrupt, EveryTruncationOfTheEffectData) {
  ASSERT_EQ(TrySetProp(l3defx::WriteSystem(System())), "");
  std::string full = l3defx::WriteEffect(Effect());
  ASSERT_EQ(TryLoad(full), "");
  const std::string want = Fmt(l3dtext::kTextCannotRead, "effdata.dat");
  for (size_t n = 0; n < full.size(); ++n) EXPECT_EQ(TryLoad(full.substr(0, n)), want) << "cut at " << n;
}

TEST_F(EffectCorrupt, ImpossibleCounts) {
  ASSERT_EQ(TrySetProp(l3defx::WriteSystem(System())), "");
  std::string sys = l3defx::WriteSystem(System());
  // Layout: magic, version, T = 2 at 8, mips at 12, I = 2 at 14, images at 18, M at 130, V at 134,
  // vertices at 138, N at 282.
  const size_t sysCounts[] = {8, 14, 130, 134, 282};
  const std::string sysWant = Fmt(l3dtext::kTextCannotRead, "fx.dat");
  for (size_t at : sysCounts)
    for (uint32_t v : {0xFFFFFFFFu, 0x80000000u, 0x10000000u})
      EXPECT_EQ(TrySetProp(Patch(sys, at, v)), sysWant) << "count at " << at << " = " << v;
  ASSERT_EQ(TrySetProp(sys), "");
  std::string data = l3defx::WriteEffect(Effect());
  // Root count at 8, root part's event count at 20, the root's part count after its events.
  const size_t rootEvents = 24 + (8 + 12) + (8 + 16) + 8;
  const size_t dataCounts[] = {8, 20, rootEvents, rootEvents + 8};
  const std::string dataWant = Fmt(l3dtext::kTextCannotRead, "effdata.dat");
  for (size_t at : dataCounts)
    for (uint32_t v : {0xFFFFFFFFu, 0x80000000u, 0x10000000u})
      EXPECT_EQ(TryLoad(Patch(data, at, v)), dataWant) << "count at " << at << " = " << v;
}

TEST_F(EffectCorrupt, BadReferences) {
  std::string sys = l3defx::WriteSystem(System());
  // Image 1's texture number (at 18 + 56) and the model's first index word (at 286).
  EXPECT_NE(TrySetProp(Patch(sys, 18 + 56, 2)).find("image1"), std::string::npos);
  EXPECT_NE(TrySetProp(Patch(sys, 18 + 56, 0xFFFFFFFFu)).find("image1"), std::string::npos);
  EXPECT_NE(TrySetProp(Patch(sys, 286, 0x00000004u)).find("model0"), std::string::npos);
  EXPECT_EQ(TrySetProp(Patch(sys, 286, 0x00030002u)), "");
  EXPECT_EQ(manager.models[0].indices[0], 2);
}

}  // namespace
