// Windows on SDL's dummy video driver: sizes and modes, the close request as a flag that leaves
// the window open, focus reports, and a pump that never waits.
#include "platform/ui/window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace {

class Windows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ui::VideoInit()) << SDL_GetError(); }
  void TearDown() override {
    ui::Pump();
    ui::VideoQuit();
  }
  static void PushWindowEvent(ui::Window* w, Uint8 what) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(ui::NativeHandle(w)));
    e.window.event = what;
    SDL_PushEvent(&e);
  }
};

TEST_F(Windows, WindowedAndFullScreenSizes) {
  EXPECT_STREQ(ui::VideoDriverName(), "dummy");
  ui::Rect area{};
  ASSERT_TRUE(ui::GetWorkArea(&area));
  EXPECT_GT(area.right - area.left, 0);

  struct Row {
    int width, height;
    bool fullScreen;
  } rows[] = {{320, 240, false}, {640, 480, false}, {1024, 768, true}};
  for (const Row& r : rows) {
    ui::Window* w = ui::CreateWindow(u"Veltrana テスト", 10, 20, r.width, r.height, r.fullScreen);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    EXPECT_FALSE(ui::IsVisible(w));  // made hidden, shown by its owner
    ui::Show(w);
    EXPECT_TRUE(ui::IsVisible(w));
    int cw = 0, ch = 0;
    ui::GetClientSize(w, &cw, &ch);
    EXPECT_EQ(cw, r.width);
    EXPECT_EQ(ch, r.height);
    EXPECT_EQ(ui::IsFullScreen(w), r.fullScreen);
    EXPECT_NE(ui::NativeHandle(w), nullptr);
    const char* title = SDL_GetWindowTitle(static_cast<SDL_Window*>(ui::NativeHandle(w)));
    EXPECT_STREQ(title, "Veltrana \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
    ui::DestroyWindow(w);
  }
  EXPECT_EQ(ui::CreateWindow(u"x", 0, 0, 0, 240, false), nullptr);
}

// The framework hands out the native handle as the window's handle, the 3D device is given the
// window itself: either names the same open window, and nothing else names one.
TEST_F(Windows, FromHandleTakesTheWindowOrItsNativeHandle) {
  ui::Window* a = ui::CreateWindow(u"a", 0, 0, 64, 32, false);
  ui::Window* b = ui::CreateWindow(u"b", 0, 0, 48, 16, false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ui::FromHandle(a), a);
  EXPECT_EQ(ui::FromHandle(ui::NativeHandle(a)), a);
  EXPECT_EQ(ui::FromHandle(ui::NativeHandle(b)), b);
  EXPECT_EQ(ui::FromHandle(nullptr), nullptr);
  int local = 0;
  EXPECT_EQ(ui::FromHandle(&local), nullptr);
  void* gone = ui::NativeHandle(b);
  ui::DestroyWindow(b);
  EXPECT_EQ(ui::FromHandle(gone), nullptr);
  ui::DestroyWindow(a);
}

TEST_F(Windows, CaptionAndIcon) {
  ui::Window* w = ui::CreateWindow(u"a", 0, 0, 320, 240, false);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(ui::SetCaption(w, u"設定"));
  EXPECT_STREQ(SDL_GetWindowTitle(static_cast<SDL_Window*>(ui::NativeHandle(w))), "\xE8\xA8\xAD\xE5\xAE\x9A");
  uint32_t pixels[16 * 16];
  for (uint32_t& p : pixels) p = 0xFF336699u;
  EXPECT_TRUE(ui::SetIcon(w, pixels, 16, 16));
  EXPECT_FALSE(ui::SetIcon(w, nullptr, 16, 16));
  EXPECT_FALSE(ui::SetIcon(w, pixels, 0, 16));
  ui::DestroyWindow(w);
}

TEST_F(Windows, CloseRequestOnlyRaisesTheFlag) {
  ui::Window* a = ui::CreateWindow(u"a", 0, 0, 320, 240, false);
  ui::Window* b = ui::CreateWindow(u"b", 0, 0, 320, 240, false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ui::Show(a);
  ui::Pump();

  // Posted: nothing happens until the pump handles it, then only that window is asked.
  ui::PostCloseRequest(a);
  EXPECT_FALSE(ui::CloseRequested(a));
  ui::Pump();
  EXPECT_TRUE(ui::CloseRequested(a));
  EXPECT_FALSE(ui::CloseRequested(b));
  EXPECT_TRUE(ui::IsVisible(a));  // the window stays
  ui::Pump();
  EXPECT_TRUE(ui::CloseRequested(a));  // reading does not clear it
  ui::ClearCloseRequest(a);
  EXPECT_FALSE(ui::CloseRequested(a));

  // The window manager's close button.
  PushWindowEvent(b, SDL_WINDOWEVENT_CLOSE);
  ui::Pump();
  EXPECT_TRUE(ui::CloseRequested(b));
  EXPECT_FALSE(ui::CloseRequested(a));
  ui::ClearCloseRequest(b);

  // The system's quit reaches every window.
  SDL_Event quit;
  SDL_zero(quit);
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  ui::Pump();
  EXPECT_TRUE(ui::CloseRequested(a));
  EXPECT_TRUE(ui::CloseRequested(b));

  // Events for a window already destroyed are dropped.
  PushWindowEvent(a, SDL_WINDOWEVENT_CLOSE);
  ui::PostCloseRequest(a);
  ui::DestroyWindow(a);
  ui::ClearCloseRequest(b);
  ui::Pump();
  EXPECT_FALSE(ui::CloseRequested(b));
  ui::DestroyWindow(b);
}

TEST_F(Windows, FocusReportsAndEmptyPump) {
  ui::Window* w = ui::CreateWindow(u"f", 0, 0, 320, 240, false);
  ASSERT_NE(w, nullptr);
  ui::Show(w);
  ui::Focus(w);
  ui::Pump();
  // An empty queue: the pump returns with nothing handled rather than waiting for an event.
  EXPECT_EQ(ui::Pump(), 0);
  EXPECT_FALSE(ui::PeekPending());

  struct Step {
    Uint8 event;
    bool active;
  } steps[] = {{SDL_WINDOWEVENT_FOCUS_GAINED, true}, {SDL_WINDOWEVENT_MOVED, true},
               {SDL_WINDOWEVENT_FOCUS_LOST, false}, {SDL_WINDOWEVENT_FOCUS_GAINED, true}};
  for (const Step& s : steps) {
    PushWindowEvent(w, s.event);
    EXPECT_TRUE(ui::PeekPending());
    EXPECT_GE(ui::Pump(), 1);
    EXPECT_EQ(ui::IsActive(w), s.active) << "after event " << int(s.event);
  }
  ui::DestroyWindow(w);
}

TEST(WindowsWithoutVideo, NothingIsMadeAndNothingWaits) {
  EXPECT_EQ(ui::CreateWindow(u"x", 0, 0, 320, 240, false), nullptr);
  EXPECT_EQ(ui::Pump(), 0);
  EXPECT_FALSE(ui::PeekPending());
  ui::Rect r;
  EXPECT_FALSE(ui::GetWorkArea(&r));
  ui::VideoQuit();  // one too many does nothing
  ASSERT_TRUE(ui::VideoInit());
  ASSERT_TRUE(ui::VideoInit());
  ui::VideoQuit();
  EXPECT_STREQ(ui::VideoDriverName(), "dummy");  // still started once
  ui::VideoQuit();
  EXPECT_STREQ(ui::VideoDriverName(), "");
}

}  // namespace
