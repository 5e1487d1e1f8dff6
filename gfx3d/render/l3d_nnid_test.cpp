// The name table: names by case of ASCII letters, cut at 263 bytes, double-byte characters exact.
#include "gfx3d/render/l3d_nnid.h"

#include <gtest/gtest.h>

#include <string>

#include "base/lerr.h"

namespace {

class Nnid : public ::testing::Test {
 protected:
  void SetUp() override {
    lerrSetFlags(kLerrDefer);
    lerrDeferredList().Clear();
  }
  void TearDown() override {
    lerrSetFlags(kLerrShowAtOnce);
    lerrDeferredList().Clear();
  }
  std::string Last() {
    if (lerrDeferredList().Count() == 0) return "";
    return zutl::DList<char>::GetItem(zutl::DList<char>::Prev(lerrDeferredList().End())).Get();
  }
  LResManager table;
};

TEST_F(Nnid, NamesAndRefusals) {
  NNID system = table.AddNnid("System");
  EXPECT_STREQ(LResManager::GetNnidName(system), "system");
  EXPECT_EQ(table._FindNnid("SYSTEM"), system);
  EXPECT_THROW(table.AddNnid("sYsTeM"), LExceptGame);
  EXPECT_EQ(Last(), "[LResManager::AddNnid] \x82\xB7\x82\xC5\x82\xC9\x96\xBC\x91O \"sYsTeM\" \x82\xCD\x93o\x98^\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xE9");
  EXPECT_THROW(table.AddNnid(""), LExceptGame);
  EXPECT_THROW(table._FindNnid(""), LExceptGame);
  EXPECT_THROW(table.GetNnid("missing"), LExceptGame);
  EXPECT_THROW(LResManager::GetNnidName(nullptr), LExceptGame);
  // Full-width A (82 60) and a (82 81) differ; their trail bytes are not lowered.
  NNID wideUpper = table.AddNnid("\x82\x60x");
  NNID wideLower = table.AddNnid("\x82\x81x");
  EXPECT_NE(wideUpper, wideLower);
  // A lead byte keeps its trail byte as it is, even an ASCII capital.
  NNID lead = table.AddNnid("\x83" "A");
  EXPECT_STREQ(LResManager::GetNnidName(lead), "\x83" "A");
  std::string longName(300, 'q');
  NNID cut = table.AddNnid(longName.c_str());
  EXPECT_EQ(std::string(LResManager::GetNnidName(cut)).size(), 263u);
  EXPECT_EQ(table._FindNnid(longName.substr(0, 263).c_str()), cut);
  EXPECT_THROW(table.AddNnid((longName.substr(0, 263) + "different").c_str()), LExceptGame);
  // Records keep their addresses while the table grows.
  for (int i = 0; i < 100; ++i) table.AddNnid(("n" + std::to_string(i)).c_str());
  EXPECT_EQ(table._FindNnid("System"), system);
  EXPECT_EQ(table.Count(), 105u);
  table.Release();
  EXPECT_EQ(table._FindNnid("system"), nullptr);
}

}  // namespace
