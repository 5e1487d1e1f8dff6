// The main window on SDL's dummy video driver: size and mode from the video setting, the close
// request as a flag, a pump that returns at once, the input devices made with the window, and the
// failures reported.
#include "framework/msw_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/msw_video.h"
#include "framework/tsl_core.h"
#include "framework/tsl_startup.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/d3d9/d3d9_vs_glsl.h"
#include "platform/dinput/dik_table.h"
#include "platform/dinput/dinput_fake.h"
#include "platform/ui/window.h"

namespace {

std::vector<std::u16string> g_reports;
void Capture(int kind, const char16_t* text) {
  if (kind == TSL_REPORT_INFORMATION) g_reports.push_back(text);
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_shared<dinput::FakeBackend>();
    dinput::SetDefaultBackend(fake);
    _tslMswLoadDirectInput();
    g_reports.clear();
    tslReportSetSink(Capture);
  }
  void TearDown() override {
    tslReportSetSink(nullptr);
    _tslMswUnloadDirectInput();
    dinput::SetDefaultBackend(nullptr);
  }
  std::shared_ptr<dinput::FakeBackend> fake;
};

TEST_F(MainWindow, SizeAndModeFromTheVideoSetting) {
  struct Row {
    const char* what;
    bool given;
    TSL_MSW_VIDEOINFO video;
    int width, height;
    bool windowed;
  } rows[] = {
      // (The dummy driver's one display mode is 1024 x 768, so full screen rows use that size.)
      {"no setting", false, {}, 320, 240, true},
      {"not valid", true, {0, 0, {2, 800, 600, 0}}, 320, 240, true},
      {"windowed", true, {TSL_MSW_VIDEO_VALID, 0, {2, 640, 480, 7}}, 640, 480, true},
      {"full screen 32-bit", true, {TSL_MSW_VIDEO_VALID, 0, {0, 1024, 768, 0}}, 1024, 768, false},
      {"full screen 16-bit", true, {TSL_MSW_VIDEO_VALID | TSL_MSW_VIDEO_NOFLIP, 0, {1, 1024, 768, 0}}, 1024, 768, false},
  };
  for (const Row& r : rows) {
    TSL_MSW_WINDOW_CREATEINFO ci{TSL_MSW_WINDOW_NOVIDEO, 0, u"Veltrana", r.given ? &r.video : nullptr, nullptr};
    TSL_MSW_WINDOW* w = tslMswWindowCreate(&ci);
    ASSERT_NE(w, nullptr) << r.what;
    int cw = 0, ch = 0;
    ui::GetClientSize(w->window, &cw, &ch);
    EXPECT_EQ(cw, r.width) << r.what;
    EXPECT_EQ(ch, r.height) << r.what;
    EXPECT_EQ(w->windowed != 0, r.windowed) << r.what;
    EXPECT_EQ(ui::IsFullScreen(w->window), !r.windowed) << r.what;
    EXPECT_TRUE(ui::IsVisible(w->window)) << r.what;
    EXPECT_EQ(w->video, nullptr);
    EXPECT_EQ(w->keyboard, nullptr);
    EXPECT_NE(tslMswWindowHandle(w), nullptr);
    if (r.windowed) {
      // Centred in the work area, halves rounded toward zero.
      ui::Rect area{};
      ASSERT_TRUE(ui::GetWorkArea(&area));
      int x = 0, y = 0;
      ui::GetPosition(w->window, &x, &y);
      EXPECT_EQ(x, area.left + (area.right - area.left - r.width) / 2) << r.what;
      EXPECT_EQ(y, area.top + (area.bottom - area.top - r.height) / 2) << r.what;
    }
    tslMswWindowDestroy(w);
  }
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(MainWindow, CloseRequestOnlySetsTheFlag) {
  TSL_MSW_WINDOW_CREATEINFO ci{TSL_MSW_WINDOW_NOVIDEO, 105, u"Veltrana", nullptr, nullptr};
  TSL_MSW_WINDOW* w = tslMswWindowCreate(&ci);
  ASSERT_NE(w, nullptr);
  // An empty queue: the pump returns at once, with nothing changed.
  for (int i = 0; i < 3; ++i) tslMswWindowPump(w);
  EXPECT_EQ(w->closeRequested, 0);

  ui::PostCloseRequest(w->window);
  EXPECT_EQ(w->closeRequested, 0);
  tslMswWindowPump(w);
  EXPECT_EQ(w->closeRequested, 1);
  EXPECT_TRUE(ui::IsVisible(w->window));  // the window stays
  w->closeRequested = 0;                   // the game clears it
  tslMswWindowPump(w);
  EXPECT_EQ(w->closeRequested, 0);
  tslMswWindowDestroy(w);
  tslMswWindowPump(nullptr);
}

TEST_F(MainWindow, IconsByIdentifier) {
  std::vector<uint32_t> pixels(32 * 32, 0xFFCC8844u);
  tslMswRegisterIcon(105, pixels.data(), 32, 32);
  tslMswRegisterIcon(0, pixels.data(), 32, 32);  // 0 means no icon and is not kept
  for (uint16_t icon : {uint16_t(105), uint16_t(0), uint16_t(999)}) {
    TSL_MSW_WINDOW_CREATEINFO ci{TSL_MSW_WINDOW_NOVIDEO, icon, u"icon", nullptr, nullptr};
    TSL_MSW_WINDOW* w = tslMswWindowCreate(&ci);
    EXPECT_NE(w, nullptr) << icon;  // an unknown icon is no failure
    tslMswWindowDestroy(w);
  }
}

TEST_F(MainWindow, InputDevicesComeWithTheWindow) {
  TSL_MSW_INPUTINFO input;
  std::memset(&input, 0, sizeof input);
  input.keys[0] = dinput::kDikZ;
  const dinput::PadDesc pad = dinput::FakeBackend::MakePad(4, 0x3F, 1, 8);
  fake->AttachPad(pad);
  input.padPresent[1] = 1;
  std::memcpy(input.padInstance[1].bytes, pad.instance.bytes, 16);
  input.padCode[1][0] = 29;
  input.padPresent[3] = 1;  // a controller that is not attached
  input.padInstance[3].bytes[0] = 0x77;

  TSL_MSW_WINDOW_CREATEINFO ci{TSL_MSW_WINDOW_NOVIDEO, 0, u"input", nullptr, &input};
  TSL_MSW_WINDOW* w = tslMswWindowCreate(&ci);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->keyboard, nullptr);
  EXPECT_EQ(w->pads[0], nullptr);
  EXPECT_NE(w->pads[1], nullptr);
  EXPECT_EQ(w->pads[2], nullptr);
  EXPECT_EQ(w->pads[3], nullptr);  // not made, and no failure of the window
  const std::vector<std::u16string> expected = {u"キーボードの作成に成功しました。",
                                                u"2番目の入力デバイスの作成に成功しました。",
                                                u"4番目の入力デバイスの作成に失敗しました。"};
  EXPECT_EQ(g_reports, expected);

  // The keyboard reads only while this window has the focus.
  fake->SetKey(dinput::kDikZ, true);
  tslMswInputPoll(w->keyboard);
  EXPECT_EQ(tslMswInputGetValue(w->keyboard, 0), 0.0f);
  fake->SetFocus(tslMswWindowHandle(w));
  tslMswInputPoll(w->keyboard);
  EXPECT_EQ(tslMswInputGetValue(w->keyboard, 0), 1.0f);
  tslMswWindowDestroy(w);

  // Told not to: no devices.
  g_reports.clear();
  ci.flags = TSL_MSW_WINDOW_NOVIDEO | TSL_MSW_WINDOW_NOINPUT;
  w = tslMswWindowCreate(&ci);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->keyboard, nullptr);
  EXPECT_EQ(w->pads[1], nullptr);
  EXPECT_TRUE(g_reports.empty());
  tslMswWindowDestroy(w);
}

TEST_F(MainWindow, FrameworkVideoWhenTheFlagsAskForIt) {
  auto d3dFake = std::make_shared<d3d9::FakeBackend>();
  d3dFake->Add(d3d9::FakeBackend::MakeAdapter("Fake adapter", 1));
  d3d9::Direct3D9* d3d = d3d9::Create(d3dFake);
  tslMswDirect3D = d3d;
  _tslMswVideoInitPools();
  d3d9::vs::InstallShaderTranslator();
  TSL_MSW_VIDEOINFO video{TSL_MSW_VIDEO_VALID, 0, {2, 320, 200, 0}};
  TSL_MSW_WINDOW_CREATEINFO ci{0, 0, u"video", &video, nullptr};
  TSL_MSW_WINDOW* w = tslMswWindowCreate(&ci);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->video, nullptr);
  auto* v = static_cast<TSL_MSW_VIDEO*>(w->video);
  EXPECT_EQ(v->params.backBufferWidth, 320u) << "the client area";
  EXPECT_EQ(v->params.backBufferHeight, 200u);
  tslMswWindowDestroy(w);
  EXPECT_EQ(d3dFake->log().device, nullptr) << "the video went with the window";
  tslMswDirect3D = nullptr;
  EXPECT_EQ(d3d->Release(), 0u);
  _tslMswVideoTermPools();
  d3d9::SetShaderTranslator(nullptr);
}

TEST_F(MainWindow, FailuresAreReported) {
  // Without a 3D object the framework video cannot be made, nor the window asking for it.
  TSL_MSW_VIDEOINFO video{TSL_MSW_VIDEO_VALID, 0, {2, 640, 480, 0}};
  TSL_MSW_WINDOW_CREATEINFO ci{0, 0, u"video", &video, nullptr};
  EXPECT_EQ(tslMswWindowCreate(&ci), nullptr);
  // A mode the window cannot have.
  TSL_MSW_VIDEOINFO empty{TSL_MSW_VIDEO_VALID, 0, {2, 0, 0, 0}};
  TSL_MSW_WINDOW_CREATEINFO ci2{TSL_MSW_WINDOW_NOVIDEO, 0, u"empty", &empty, nullptr};
  EXPECT_EQ(tslMswWindowCreate(&ci2), nullptr);
  const std::vector<std::u16string> expected = {u"ウインドウの作成に失敗しました。", u"ウインドウの作成に失敗しました。"};
  EXPECT_EQ(g_reports, expected);
  EXPECT_EQ(tslMswWindowCreate(nullptr), nullptr);
  // Everything made on the way was taken down again: video is not left started.
  EXPECT_STREQ(ui::VideoDriverName(), "");
}

}  // namespace
