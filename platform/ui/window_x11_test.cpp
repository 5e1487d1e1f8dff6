// Windows on a real X server: an Xvfb started for this test (skipped where Xvfb is missing), so
// sizes, visibility and the close flag are checked against a server rather than the dummy driver.
#include "platform/ui/window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "platform/ui/xvfb_server.h"

namespace {

class XServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Start()) GTEST_SKIP() << "no Xvfb to run on";
    ASSERT_TRUE(ui::VideoInit()) << SDL_GetError();
    started_ = true;
  }
  void TearDown() override {
    if (started_) ui::VideoQuit();
  }
  ui::XvfbServer server_;
  bool started_ = false;
};

TEST_F(XServer, WindowedClientAreaAndCloseFlag) {
  EXPECT_STREQ(ui::VideoDriverName(), "x11");
  ui::Rect area{};
  ASSERT_TRUE(ui::GetWorkArea(&area));
  EXPECT_EQ(area.right - area.left, 800);
  EXPECT_EQ(area.bottom - area.top, 600);

  ui::Window* w = ui::CreateWindow(u"Veltrana", (800 - 320) / 2, (600 - 240) / 2, 320, 240, false);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  ui::Show(w);
  for (int i = 0; i < 50 && ui::Pump() > 0; ++i) {
  }
  int cw = 0, ch = 0;
  ui::GetClientSize(w, &cw, &ch);
  EXPECT_EQ(cw, 320);
  EXPECT_EQ(ch, 240);
  EXPECT_TRUE(ui::IsVisible(w));
  EXPECT_FALSE(ui::IsFullScreen(w));

  ui::PostCloseRequest(w);
  ui::Pump();
  EXPECT_TRUE(ui::CloseRequested(w));
  EXPECT_TRUE(ui::IsVisible(w));
  ui::GetClientSize(w, &cw, &ch);
  EXPECT_EQ(cw, 320);
  ui::DestroyWindow(w);
}

}  // namespace
