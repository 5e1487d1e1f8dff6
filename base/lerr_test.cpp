// Diagnostics: levels, warnings at once or kept for the exit, fatal errors that throw.
#include "base/lerr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ddebug.h"
#include "platform/sys/codepage.h"

namespace {

struct Box {
  ui::WindowHandle owner;
  std::u16string text, caption;
  uint32_t style;
};

struct Boxes {
  std::vector<Box> shown;
  static int Show(void* ctx, ui::WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                  uint32_t style) {
    static_cast<Boxes*>(ctx)->shown.push_back({owner, text, caption, style});
    return ui::kIdOk;
  }
};

class Lerr : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = {&Boxes::Show, &boxes};
    ui::SetMessageBoxBackend(&backend);
    mem.Create();
    ASSERT_TRUE(zutl::DDebug::Log().file.OpenOverride("log", mem));
    zutl::DDebug::Log().enabled = true;
  }
  void TearDown() override {
    zutl::DDebug::Log().enabled = false;
    zutl::DDebug::Log().file.Close();
    ui::SetMessageBoxBackend(nullptr);
    lerrDeferredList().Clear();
    lerrSetLevel(2);
    lerrSetFlags(kLerrShowAtOnce);
    lerrSetOwnerWindow(nullptr);
  }
  std::string Logged() const { return std::string(reinterpret_cast<const char*>(mem->Data()), mem->Size()); }

  Boxes boxes;
  ui::MessageBoxBackend backend{};
  zutl::rcptr<zutl::DDataMemory> mem;
};

TEST_F(Lerr, LevelsDecideWhatIsLogged) {
  EXPECT_EQ(lerrGetLevel(), 2);
  EXPECT_EQ(lerrGetFlags(), kLerrShowAtOnce);
  lerrSetLevel(0);
  lerrOutputF(3, "not %d", 3);
  EXPECT_EQ(Logged(), "");
  lerrOutputF(0, "shown %d", 0);
  EXPECT_EQ(Logged(), "shown 0\r\n");
  lerrOutputF(-1, "negative levels compare as huge");
  EXPECT_EQ(Logged(), "shown 0\r\n");
  lerrSetLevel(3);
  lerrOutput(nullptr, 1);
  EXPECT_EQ(Logged(), "shown 0\r\n\r\n");
}

TEST_F(Lerr, WarningsAtOnceOrKeptForTheExit) {
  int window = 0;
  lerrSetOwnerWindow(&window);
  lerrWarning("now");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, u"Code:QN");
  EXPECT_EQ(boxes.shown[0].text, u"now");
  EXPECT_EQ(boxes.shown[0].owner, &window);
  EXPECT_EQ(boxes.shown[0].style, ui::kMbIconWarning);

  boxes.shown.clear();
  lerrSetOwnerWindow(nullptr);
  lerrSetFlags(kLerrDefer);
  lerrWarningF("first %s", "\x83\x65\x83\x58\x83\x67");
  lerrWarning("second");
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(Logged(), "now\r\nfirst \x83\x65\x83\x58\x83\x67\r\nsecond\r\n");
  lerrShowDeferred();
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].text, u"first テスト");
  EXPECT_EQ(boxes.shown[1].text, u"second");
  EXPECT_EQ(boxes.shown[1].caption, u"Code:QN");
  EXPECT_EQ(boxes.shown[1].owner, nullptr);
  lerrShowDeferred();
  EXPECT_EQ(boxes.shown.size(), 2u) << "a second call shows nothing";
}

TEST_F(Lerr, FatalLogsKeepsAndThrows) {
  lerrSetFlags(kLerrDefer);
  std::string huge(3000, 'f');
  EXPECT_THROW(lerrFatal("%s", huge.c_str()), LExceptGame);
  ASSERT_EQ(lerrDeferredList().Count(), 1u);
  EXPECT_EQ(std::string(lerrDeferredList().Front().Get()), huge.substr(0, 2071));
  // The log gets the cut text and a line end; the debug log's own pieces do not change it.
  EXPECT_EQ(Logged(), huge.substr(0, 2071) + "\r\n");
  EXPECT_THROW(lerrThrow(), LExceptGame);
}

int gReleased = 0;
void Release() { ++gReleased; }

TEST_F(Lerr, TermReleasesAndForgets) {
  lerrSetFlags(kLerrDefer);
  lerrWarning("kept");
  lerrAddTermRelease(&Release);
  lerrAddTermRelease(&Release);
  gReleased = 0;
  lerrTerm();
  EXPECT_EQ(gReleased, 1);
  EXPECT_EQ(lerrDeferredList().Count(), 0u);
  lerrWarning("after term the lock is made again");
  EXPECT_EQ(lerrDeferredList().Count(), 1u);
}

}  // namespace
