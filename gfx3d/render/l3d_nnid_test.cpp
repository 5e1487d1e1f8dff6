// The name table: normalisation, lookups, fixed records, serials that are never reused, and the
// fatal cases.
#include <gtest/gtest.h>

#include <string>

#include "base/lerr.h"
#include "gfx3d/render/l3d_nnid.h"
#include "gfx3d/render/l3d_render_texts.h"
#include "gfx3d/testing/l3d_fixture.h"

namespace {

using l3dtest::FatalOf;

std::string Fmt(const char* format, const char* s) {
  char b[600];
  std::snprintf(b, sizeof b, format, s);
  return b;
}
std::string Fmt(const char* format, int n) {
  char b[600];
  std::snprintf(b, sizeof b, format, n);
  return b;
}

class Nnid : public ::testing::Test {
 protected:
  void SetUp() override {
    lerrSetFlags(kLerrDefer);
    lerrSetLevel(0);
  }
  void TearDown() override {
    lerrDeferredList().Clear();
    lerrSetFlags(kLerrShowAtOnce);
    lerrSetLevel(2);
  }
  LResManager table;
};

TEST_F(Nnid, NamesIgnoreAsciiCaseOnly) {
  NNID a = table.AddNnid("Stage/Model");
  EXPECT_NE(a, 0u);
  EXPECT_EQ(table.GetNnid("STAGE/model"), a);
  EXPECT_STREQ(LResManager::GetNnidName(a), "stage/model");
  EXPECT_EQ(FatalOf([&] { table.AddNnid("stage/MODEL"); }), Fmt(l3drtext::kTextNnidDuplicate, "stage/MODEL"));
  // Full-width Ａ (82 60) and ａ (82 81): different resources. The trail byte 0x41..0x5A of a
  // double-byte character is never lowered.
  NNID upper = table.AddNnid("\x82\x60");
  NNID lower = table.AddNnid("\x82\x81");
  EXPECT_NE(upper, lower);
  NNID trail = table.AddNnid("\x83" "A");
  EXPECT_STREQ(LResManager::GetNnidName(trail), "\x83" "A");
  EXPECT_EQ(table._FindNnid("\x83" "a"), 0u);
  // A lead byte just before the end stays alone.
  NNID lone = table.AddNnid("X\x83");
  EXPECT_STREQ(LResManager::GetNnidName(lone), "x\x83");
  EXPECT_EQ(table._FindNnid("unknown"), 0u);
}

TEST_F(Nnid, LongNamesCutAt263) {
  std::string longName(300, 'q');
  NNID n = table.AddNnid(longName.c_str());
  EXPECT_EQ(std::string(LResManager::GetNnidName(n)), std::string(263, 'q'));
  std::string other = std::string(263, 'q') + "different";
  EXPECT_EQ(table.GetNnid(other.c_str()), n);
  EXPECT_EQ(FatalOf([&] { table.AddNnid(other.c_str()); }), Fmt(l3drtext::kTextNnidDuplicate, other.c_str()));
}

TEST_F(Nnid, RecordsAndSerialsStayAcrossGrowthAndTables) {
  NNID first = table.AddNnid("system");
  const char* firstName = LResManager::GetNnidName(first);
  for (int i = 0; i < 100; ++i) table.AddNnid(("name" + std::to_string(i)).c_str());
  EXPECT_EQ(table.Count(), 101u);
  EXPECT_EQ(table.GetNnid("system"), first);
  EXPECT_EQ(LResManager::GetNnidName(first), firstName);  // the record did not move
  EXPECT_STREQ(LResManager::GetNnidName(table.GetNnid("name99")), "name99");

  // "ab" and "ba" share a bucket; each finds its own record.
  NNID ab = table.AddNnid("ab"), ba = table.AddNnid("ba");
  EXPECT_NE(ab, ba);
  EXPECT_EQ(table.GetNnid("ba"), ba);
  EXPECT_EQ(table.GetNnid("ab"), ab);

  // A second table gets new numbers for the same name; releasing the first makes its NNIDs stale
  // (fatal) while the second's stay.
  LResManager second;
  NNID again = second.AddNnid("system");
  EXPECT_GT(again, ba);
  table.Release();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table._FindNnid("system"), 0u);
  EXPECT_EQ(FatalOf([&] { LResManager::GetNnidName(first); }), Fmt(l3drtext::kTextNnidZero, int(first)));
  EXPECT_STREQ(LResManager::GetNnidName(again), "system");
  NNID renewed = table.AddNnid("system");
  EXPECT_GT(renewed, again);
}

TEST_F(Nnid, Fatals) {
  EXPECT_EQ(FatalOf([&] { table.AddNnid(""); }), l3drtext::kTextNnidEmpty);
  EXPECT_EQ(FatalOf([&] { table._FindNnid(""); }), l3drtext::kTextNnidHashEmpty);
  EXPECT_EQ(FatalOf([&] { table.GetNnid("absent"); }), Fmt(l3drtext::kTextNnidUnknown, "absent"));
  EXPECT_EQ(FatalOf([&] { LResManager::GetNnidName(0); }), Fmt(l3drtext::kTextNnidZero, 0));
  EXPECT_EQ(FatalOf([&] { LResManager::GetNnidName(0xFFFFFFF0u); }), Fmt(l3drtext::kTextNnidZero, int(0xFFFFFFF0u)));
}

TEST_F(Nnid, CounterEndIsFatal) {
  LResManager::_SetNextSerial(0xFFFFFFFFu);
  NNID last = table.AddNnid("last");
  EXPECT_EQ(last, 0xFFFFFFFFu);
  EXPECT_EQ(FatalOf([&] { table.AddNnid("beyond"); }), Fmt(l3drtext::kTextNnidExhausted, "beyond"));
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(table._FindNnid("beyond"), 0u);
  LResManager::_SetNextSerial(1u << 30);  // later tests of this process draw from here
}

}  // namespace
