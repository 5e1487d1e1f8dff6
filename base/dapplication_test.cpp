// The command-line split, the application's own directory and name, and the joined command line
// of a program's arguments.
#include "base/dapplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ddebug.h"
#include "platform/ui/winclass.h"

namespace {

std::vector<std::string> Split(const char* text) {
  zutl::DList<char> list;
  uint32_t n = zutl::DSplitCommandLine(text, list);
  std::vector<std::string> out;
  for (auto it = list.Begin(); !(it == list.End()); it = zutl::DList<char>::Next(it))
    out.push_back(zutl::DList<char>::GetItem(it).Get());
  EXPECT_EQ(n, out.size());
  return out;
}

TEST(DSplitCommandLine, Tokens) {
  struct Row {
    const char* text;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"", {}},
      {" \t  ", {}},
      {"one \"two words\" three", {"one", "two words", "three"}},
      {"pre\"in side\"post x", {"pre" "in side" "post", "x"}},
      {"\"\"", {"\""}},
      {"\"\"abc", {"\"abc"}},
      {"\"a \"\" b\" c", {"a \" b", "c"}},
      {"\"never closed  here", {"never closed  here"}},
      {"a\tb", {"a", "b"}},
      {"--lounge  x", {"--lounge", "x"}},
      {"\x83\x20z \x83\x22q", {"\x83\x20z", "\x83\x22q"}},  // trail bytes equal to a blank and a quote
      {"end\x83", {"end\x83"}},
  };
  for (const Row& r : rows) EXPECT_EQ(Split(r.text), r.want) << "text [" << r.text << "]";
}

TEST(DJoinCommandLine, SplitsBackIntoTheArguments) {
  const char* argv[] = {"plain", "two words", "quo\"te", "\"lead", "\xe8\xa1\xa8", "", "tab\there"};
  zutl::DString line = zutl::DJoinCommandLine(7, argv);
  EXPECT_EQ(Split(line.c_str()),
            (std::vector<std::string>{"plain", "two words", "quo\"te", "\"lead", "\x95\x5c", "tab\there"}));
}

TEST(DApplication, InitKnowsTheExecutable) {
  zutl::DApplication app;
  ASSERT_TRUE(app.Init(nullptr, 1, "a \"b c\""));
  EXPECT_EQ(std::string(app.GetBaseName().c_str()), "vel_base_dapplication_test");
  std::string dir = app.GetDirectory().c_str();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_EQ(dir.back(), '/');
  EXPECT_STREQ(app.GetCompany().c_str(), "Quorvane");
  EXPECT_EQ(app.Arguments().Count(), 2u);
  EXPECT_GE(app.GetWheelMessage(), 0xC000u);
  EXPECT_TRUE(ui::IsClassRegistered("NWK Basic Window Class"));
  EXPECT_TRUE(ui::IsClassRegistered("NWK Splitter Window Class"));
  // The classes already exist: a second application still initialises.
  zutl::DApplication again;
  EXPECT_TRUE(again.Init(nullptr, 1, nullptr));
  EXPECT_EQ(again.Arguments().Count(), 0u);
  EXPECT_EQ(again.GetWheelMessage(), app.GetWheelMessage());
}

int gSawArgs = -1;
int AppMainOne() {
  gSawArgs = int(zutl::DApplication::GetCurrent()->Arguments().Count());
  return 1;
}
int gHooks = 0;

TEST(DWinMain, RunsTheMainRoutineAndTearsDown) {
  zutl::DProcessHooks hooks;
  hooks.initImageTables = [] { gHooks += 1; };
  hooks.susieInit = [] { gHooks += 10; };
  hooks.susieTerm = [] { gHooks += 100; };
  EXPECT_EQ(zutl::DWinMain(nullptr, "x y", 1, &AppMainOne, hooks), 1);
  EXPECT_EQ(gSawArgs, 2);
  EXPECT_EQ(gHooks, 111);
  EXPECT_EQ(zutl::DApplication::GetCurrent(), nullptr);
  EXPECT_FALSE(zutl::DDebug::Log().enabled);
}

}  // namespace
