// The main window on a private X server (skipped where Xvfb is missing): windowed at 320 x 240
// without a valid video setting, a close request that only sets the flag, an empty pump.
#include "framework/msw_window.h"

#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "platform/ui/xvfb_server.h"

namespace {

TEST(MainWindowOnX, DefaultWindowAndCloseFlag) {
  ui::XvfbServer server;
  if (!server.Start()) GTEST_SKIP() << "no Xvfb to run on";
  TSL_MSW_VIDEOINFO invalid{0, 0, {0, 1024, 768, 0}};
  TSL_MSW_WINDOW_CREATEINFO ci{TSL_MSW_WINDOW_NOVIDEO, 0, u"Veltrana", &invalid, nullptr};
  TSL_MSW_WINDOW* w = tslMswWindowCreate(&ci);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(ui::VideoDriverName(), "x11");
  for (int i = 0; i < 20; ++i) tslMswWindowPump(w);  // let the server map it
  int cw = 0, ch = 0;
  ui::GetClientSize(w->window, &cw, &ch);
  EXPECT_EQ(cw, 320);
  EXPECT_EQ(ch, 240);
  EXPECT_EQ(w->windowed, 1);
  EXPECT_FALSE(ui::IsFullScreen(w->window));
  EXPECT_EQ(w->closeRequested, 0);

  ui::PostCloseRequest(w->window);
  tslMswWindowPump(w);
  EXPECT_EQ(w->closeRequested, 1);
  EXPECT_TRUE(ui::IsVisible(w->window));
  ui::GetClientSize(w->window, &cw, &ch);
  EXPECT_EQ(cw, 320);
  tslMswWindowDestroy(w);
}

}  // namespace
