// Windows on a real X server: an Xvfb started for this test (skipped where Xvfb is missing), so
// sizes, visibility and the close flag are checked against a server rather than the dummy driver.
#include "platform/ui/window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class XServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
            "800x600x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display.push_back(c);
    close(fds[0]);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_TRUE(ui::VideoInit()) << SDL_GetError();
    started_ = true;
  }
  void TearDown() override {
    if (started_) ui::VideoQuit();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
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
