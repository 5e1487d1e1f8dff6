// The configuration dialog on a real X server (an Xvfb of this test's own; skipped without one),
// driven by synthetic clicks and keys and by scripted controllers: tabs, the video mode, a key
// assigned through the capture dialog, start, cancel and the close button; every window checked
// for layout and glyphs and photographed into the build's test-output folder.
#include "framework/msw_config_view.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

#include "framework/msw_config_testutil.h"
#include "platform/ui/controls.h"
#include "platform/ui/synthetic_input.h"
#include "platform/ui/ui_testutil.h"
#include "platform/ui/xvfb_server.h"

namespace {

using cfgtest::kDikSpace;

using uitest::Join;
using uitest::OutputPath;

// Lets the server and the dialog's loop run for a while: events, drawing and the capture timer.
void Settle(int ms = 60) {
  const uint32_t end = SDL_GetTicks() + static_cast<uint32_t>(ms);
  while (static_cast<int32_t>(SDL_GetTicks() - end) < 0) {
    ui::synth::DispatchPending();
    SDL_Delay(5);
  }
  ui::synth::DispatchPending();
}

// Runs until cond holds (at most two seconds of timer ticks).
bool SettleUntil(const std::function<bool()>& cond) {
  for (int i = 0; i < 200 && !cond(); ++i) Settle(10);
  return cond();
}

void ClickTab(int index) {
  ui::Wnd* tab = tslMswConfigWindows().mainControls[TSL_MSW_CTL_TAB];
  const ui::Rect r = ui::DialogRect(tab);
  const ui::Rect it = ui::TabItemRect(tab, index);
  ui::synth::ClickAt(ui::TopLevel(tab), r.left + (it.left + it.right) / 2, r.top + (it.top + it.bottom) / 2);
  Settle();
}

// The scripts a test hands to the windows as each one opens.
struct Script {
  std::function<void(ui::Wnd*)> main, settings, capture;
  std::vector<std::string> layout;  // every window's layout problems
};

void Hook(ui::Wnd* w, void* context) {
  auto* s = static_cast<Script*>(context);
  Settle();
  const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
  for (const std::string& p : ui::CheckLayout(w)) s->layout.push_back(p);
  if (w == win.capture) {
    if (s->capture) s->capture(w);
  } else if (w == win.settings) {
    if (s->settings) s->settings(w);
  } else if (s->main) {
    s->main(w);
  }
}

class ConfigOnScreen : public cfgtest::Machine {
 protected:
  // One X server for every test of the program: servers started and stopped in quick succession
  // are not always ready for the next connection.
  static void SetUpTestSuite() {
    server_ = new ui::XvfbServer;
    serverUp_ = server_->Start("1024x768x24");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!serverUp_) GTEST_SKIP() << "no Xvfb to run on";
    cfgtest::Machine::SetUp();
    AddAdapter("Virtual Adapter", 1);
    pads->AttachPad(dinput::FakeBackend::MakePad(7, 0x3, 1, 10));
    Start();
    ASSERT_TRUE(tslMswConfigInstallDrawnView());
    installed_ = true;
    tslMswConfigSetViewHook(&Hook, &script_);
  }
  void TearDown() override {
    ui::SetMessageBoxHook(nullptr, nullptr);
    tslMswRemoveDrawnMessageBoxes();
    if (installed_) {
      tslMswConfigSetViewHook(nullptr, nullptr);
      tslMswConfigRemoveDrawnView();
    }
    if (!IsSkipped()) cfgtest::Machine::TearDown();
  }
  static inline ui::XvfbServer* server_ = nullptr;
  static inline bool serverUp_ = false;
  bool installed_ = false;
  Script script_;
};

TEST_F(ConfigOnScreen, StartAloneWritesWhatTheHeadlessRunWrites) {
  ASSERT_EQ(tslMswConfigRun(&info, false), 1u);
  const std::string headless = Ini();
  ASSERT_NE(headless.find("default=1"), std::string::npos);
  std::remove(IniPath().c_str());

  script_.main = [](ui::Wnd*) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    EXPECT_EQ(ui::GetText(win.mainControls[TSL_MSW_CTL_START]), u"ゲーム開始");
    ui::synth::Click(win.mainControls[TSL_MSW_CTL_START]);
    Settle();
  };
  EXPECT_EQ(tslMswConfigRun(&info, true), 1u);
  EXPECT_EQ(Ini(), headless);
  EXPECT_EQ(Join(script_.layout), "");
}

TEST_F(ConfigOnScreen, CancelAndTheCloseButtonWriteNothing) {
  struct Row {
    const char* what;
    std::function<void(ui::Wnd*)> act;
  } rows[] = {
      {"cancel", [](ui::Wnd*) { ui::synth::Click(tslMswConfigWindows().mainControls[TSL_MSW_CTL_CANCEL]); }},
      {"close button", [](ui::Wnd* w) { ui::synth::CloseButton(w); }},
      {"escape does nothing, then cancel by keys",
       [](ui::Wnd* w) {
         ui::synth::PressKey(w, ui::synth::Key::kEscape);
         Settle();
         EXPECT_TRUE(ui::IsVisible(w));
         ui::SetFocus(tslMswConfigWindows().mainControls[TSL_MSW_CTL_CANCEL]);
         ui::synth::PressKey(w, ui::synth::Key::kSpace);
       }},
  };
  for (const Row& r : rows) {
    script_.main = [&](ui::Wnd* w) {
      r.act(w);
      Settle();
    };
    EXPECT_EQ(tslMswConfigRun(&info, true), 0x8000000Bu) << r.what;
    EXPECT_EQ(Ini().find("default"), std::string::npos) << r.what;
  }
}

TEST_F(ConfigOnScreen, PagesModeAndACapturedKeyReachTheIni) {
  std::u16string chosenMode;
  std::u16string keyName;
  script_.capture = [&](ui::Wnd* w) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    EXPECT_EQ(ui::GetText(w), u"ボタンの設定");
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-capture.bmp").c_str()));
    ui::Wnd* edit = win.captureControls[TSL_MSW_CAP_EDIT];
    const std::u16string before = ui::GetText(edit);
    // The key goes down while the capture window has the keyboard, and is seen by a timer tick.
    pads->SetFocus(ui::NativeHandle(w));
    pads->SetKey(kDikSpace, true);
    EXPECT_TRUE(SettleUntil([&] { return ui::GetText(edit) != before; })) << "no tick captured the key";
    keyName = ui::GetText(edit);
    pads->SetKey(kDikSpace, false);
    ui::synth::Click(win.captureControls[TSL_MSW_CAP_OK]);
    Settle();
  };
  script_.settings = [&](ui::Wnd* w) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    EXPECT_EQ(ui::GetText(w), u"キーボードの設定");
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-keyboard-settings.bmp").c_str()));
    EXPECT_FALSE(ui::IsEnabled(win.main)) << "the main dialog takes input while its sub-dialog runs";
    ui::synth::Click(win.settingsControls[TSL_MSW_SET_ROW_BUTTON + 0]);
    Settle();
    EXPECT_EQ(ui::GetText(win.settingsControls[TSL_MSW_SET_ROW_EDIT + 0]), keyName);
    ui::synth::Click(win.settingsControls[TSL_MSW_SET_OK]);
    Settle();
  };
  script_.main = [&](ui::Wnd* w) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    EXPECT_TRUE(ui::IsVisible(win.mainControls[TSL_MSW_CTL_INFO_EDIT]));
    EXPECT_NE(ui::GetText(win.mainControls[TSL_MSW_CTL_INFO_EDIT]).find(u"Video Setting"), std::u16string::npos);
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-page-information.bmp").c_str()));

    ClickTab(1);
    ui::Wnd* modes = win.mainControls[TSL_MSW_CTL_VIDEO_MODE];
    ASSERT_TRUE(ui::IsVisible(modes));
    EXPECT_FALSE(ui::IsVisible(win.mainControls[TSL_MSW_CTL_INFO_EDIT]));
    ASSERT_EQ(ui::ListCount(modes), 14);
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-page-video.bmp").c_str()));
    // Open the list and take the third mode.
    ui::synth::Click(modes);
    Settle();
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-page-video-modes.bmp").c_str()));
    const ui::Rect f = ui::DialogRect(modes);
    const int rowH = ui::LineHeight() + 2;
    ui::synth::ClickAt(w, f.left + 30, f.top + ui::ListFieldHeight() + 1 + 2 * rowH + rowH / 2);
    Settle();
    EXPECT_EQ(ui::ListGetSel(modes), 2);
    chosenMode = ui::ListGetItemText(modes, 2);
    // The compress box follows the logic's flag.
    ui::Wnd* compress = win.mainControls[TSL_MSW_CTL_VIDEO_COMPRESS];
    const bool was = ui::GetCheck(compress);
    ui::synth::Click(compress);
    Settle();
    EXPECT_NE(ui::GetCheck(compress), was);

    ClickTab(2);
    EXPECT_TRUE(ui::IsVisible(win.mainControls[TSL_MSW_CTL_PAD_EDIT + 0]));
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-page-controller.bmp").c_str()));
    ui::synth::Click(win.mainControls[TSL_MSW_CTL_KEY_BUTTON]);
    Settle();
    EXPECT_TRUE(ui::IsEnabled(win.main));

    // Back on the information page the report shows the unsaved choice.
    ClickTab(0);
    const std::u16string report = ui::GetText(win.mainControls[TSL_MSW_CTL_INFO_EDIT]);
    EXPECT_NE(report.find(u"Compress: " + std::u16string(was ? u"No" : u"Yes")), std::u16string::npos);
    ui::synth::Click(win.mainControls[TSL_MSW_CTL_START]);
    Settle();
  };
  ASSERT_EQ(tslMswConfigRun(&info, true), 1u) << SDL_GetError();
  EXPECT_EQ(Join(script_.layout), "");

  const std::string ini = Ini();
  EXPECT_NE(ini.find("default=1"), std::string::npos) << ini;
  // "Fullscreen 32bpp 1024x768" or "Window 1024x768": colour, width and height as chosen.
  const std::string mode = sys::Utf16ToUtf8(chosenMode);
  const size_t x = mode.rfind('x'), sp = mode.rfind(' ');
  ASSERT_NE(x, std::string::npos) << mode;
  EXPECT_NE(ini.find("videoWidth=" + mode.substr(sp + 1, x - sp - 1)), std::string::npos) << mode << "\n" << ini;
  EXPECT_NE(ini.find("videoHeight=" + mode.substr(x + 1)), std::string::npos) << mode << "\n" << ini;
  const char* colour = mode.find("32bpp") != std::string::npos ? "videoColor=0" : mode.find("16bpp") != std::string::npos ? "videoColor=1" : "videoColor=2";
  EXPECT_NE(ini.find(colour), std::string::npos) << ini;
  EXPECT_NE(ini.find("inputKey0=" + std::to_string(kDikSpace)), std::string::npos) << ini;
  EXPECT_NE(Log().find("Configuration Lists."), std::string::npos);
}

// One capture after another: each capture window takes the next step of the list.
struct PadScript {
  std::shared_ptr<dinput::FakeBackend> pads;
  dinput::Guid pad;
  std::vector<std::function<void(dinput::JoyState*)>> press;  // makes the capture see a control
  size_t next = 0;
  std::vector<std::u16string> captured;  // the capture edit's text before OK
  int questions = 0;
};

void AnswerYes(ui::Wnd* box, void* context) {
  ++static_cast<PadScript*>(context)->questions;
  EXPECT_EQ(ui::GetText(box), u"ボタンの種類選択");
  for (ui::Wnd* c : ui::GetChildren(box))
    if (ui::GetId(c) == static_cast<uint32_t>(ui::kIdYes)) ui::synth::Click(c);
}

TEST_F(ConfigOnScreen, PadControllerButtonAxisAndPovThroughTheCaptureDialog) {
  PadScript ps;
  ps.pads = pads;
  ps.pad = dinput::FakeBackend::MakePad(7, 0x3, 1, 10).instance;
  // The controller itself (any button), then row 4 ("A") a button, row 0 ("上") the Y axis
  // pushed to its low end, row 1 ("下") the hat pushed down.
  ps.press = {
      [](dinput::JoyState* j) { j->buttons[0] = 0x80; },
      [](dinput::JoyState* j) { j->buttons[5] = 0x80; },
      [](dinput::JoyState* j) { j->y = 0; },
      [](dinput::JoyState* j) { j->pov[0] = 18000; },
  };
  ui::SetMessageBoxHook(&AnswerYes, &ps);
  script_.capture = [&](ui::Wnd* w) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    ASSERT_LT(ps.next, ps.press.size());
    if (ps.next == 0) {
      EXPECT_EQ(ui::GetText(w), u"コントローラの設定");
      EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-capture-controller.bmp").c_str()));
    }
    ui::Wnd* edit = win.captureControls[TSL_MSW_CAP_EDIT];
    const std::u16string before = ui::GetText(edit);
    dinput::JoyState* j = ps.pads->PadState(ps.pad);
    const dinput::JoyState rest = *j;
    ps.press[ps.next++](j);
    EXPECT_TRUE(SettleUntil([&] { return ui::GetText(edit) != before; })) << "capture " << ps.next << " saw nothing";
    ps.captured.push_back(ui::GetText(edit));
    *j = rest;
    Settle(150);
    ui::synth::Click(win.captureControls[TSL_MSW_CAP_OK]);
    Settle();
  };
  script_.settings = [&](ui::Wnd* w) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    EXPECT_EQ(ui::GetText(w), u"コントローラ1の設定");
    EXPECT_EQ(ui::GetText(win.settingsControls[TSL_MSW_SET_CONTROLLER_EDIT]), u"なし");
    ui::synth::Click(win.settingsControls[TSL_MSW_SET_CONTROLLER_BUTTON]);
    Settle();
    EXPECT_EQ(ui::GetText(win.settingsControls[TSL_MSW_SET_CONTROLLER_EDIT]), ps.captured.at(0));
    for (uint32_t row : {4u, 0u, 1u}) {
      ui::synth::Click(win.settingsControls[TSL_MSW_SET_ROW_BUTTON + row]);
      Settle();
    }
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-pad-settings.bmp").c_str()));
    EXPECT_EQ(ui::GetText(win.settingsControls[TSL_MSW_SET_ROW_EDIT + 4]), u"ボタン6");
    EXPECT_EQ(ui::GetText(win.settingsControls[TSL_MSW_SET_ROW_EDIT + 0]), u"方向3(アナログ)");
    EXPECT_EQ(ui::GetText(win.settingsControls[TSL_MSW_SET_ROW_EDIT + 1]), u"視点2");
    ui::synth::Click(win.settingsControls[TSL_MSW_SET_OK]);
    Settle();
  };
  script_.main = [&](ui::Wnd* w) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    ClickTab(2);
    ui::synth::Click(win.mainControls[TSL_MSW_CTL_PAD_BUTTON + 0]);
    Settle();
    EXPECT_EQ(ui::GetText(win.mainControls[TSL_MSW_CTL_PAD_EDIT + 0]), ps.captured.at(0));
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-page-controller-assigned.bmp").c_str()));
    ui::synth::Click(win.mainControls[TSL_MSW_CTL_START]);
    Settle();
  };
  ASSERT_EQ(tslMswConfigRun(&info, true), 1u) << SDL_GetError();
  ui::SetMessageBoxHook(nullptr, nullptr);
  EXPECT_EQ(Join(script_.layout), "");
  EXPECT_EQ(ps.next, 4u);
  EXPECT_EQ(ps.questions, 1) << "only the axis on an analog-capable button asks";

  const std::string ini = Ini();
  struct Key {
    const char* line;
  } keys[] = {{"inputPad0Type=0"}, {"inputPad0Button4=34"}, {"inputPad0Button0=3"}, {"inputPad0Button0Flag=1"},
              {"inputPad0Button1=14"}, {"inputPad0Button1Flag=0"}};
  for (const Key& k : keys) EXPECT_NE(ini.find(std::string(k.line) + "\r\n"), std::string::npos) << k.line << "\n" << ini;
  EXPECT_EQ(ini.find("inputPad0Instance=\r\n"), std::string::npos) << "the pad has its controller\n" << ini;
}

// A type of sixteen buttons, the last two optional, for the fullest settings dialog.
const TSL_MSW_INPUTBUTTON kSixteen[16] = {
    {u"上", cfgtest::kDir, 0xC8}, {u"下", cfgtest::kDir, 0xD0}, {u"左", cfgtest::kDir, 0xCB}, {u"右", cfgtest::kDir, 0xCD},
    {u"弱パンチ", 0, 0x10},       {u"中パンチ", 0, 0x11},       {u"強パンチ", 0, 0x12},       {u"弱キック", 0, 0x1E},
    {u"中キック", 0, 0x1F},       {u"強キック", 0, 0x20},       {u"投げ", 0, 0x2C},           {u"ガード", 0, 0x2D},
    {u"挑発", 0, 0x2E},           {u"特殊", 0, 0x2F},           {u"ポーズ", cfgtest::kOpt, 0x1C},
    {u"スタート", cfgtest::kOpt, 0x39},
};
const TSL_MSW_INPUTTYPE kSixteenTypes[] = {{u"標準", kSixteen, 16}, {u"アーケード", cfgtest::kArcade, 9}};

struct Boxes {
  std::vector<std::u16string> seen;
  std::vector<std::string> layout;
};

void OkBox(ui::Wnd* box, void* context) {
  auto* b = static_cast<Boxes*>(context);
  Settle();
  b->seen.push_back(ui::GetText(box));
  for (const std::string& p : ui::CheckLayout(box)) b->layout.push_back(p);
  EXPECT_TRUE(ui::SaveScreenshot(box, OutputPath("config-warning.bmp").c_str()));
  for (ui::Wnd* c : ui::GetChildren(box))
    if (ui::GetId(c) == static_cast<uint32_t>(ui::kIdOk)) ui::synth::Click(c);
}

TEST_F(ConfigOnScreen, FourPadsSixteenButtonsAndTheLoadWarningAllFit) {
  info.padCount = 4;
  info.inputTypes = kSixteenTypes;
  SetIni("[Config]\r\ndefault=1\r\ninputPad0Instance=1_2_3_4\r\ninputPad0Type=0\r\n");
  ASSERT_TRUE(tslMswInstallDrawnMessageBoxes()) << SDL_GetError() << " " << ui::VideoDriverName();
  Boxes boxes;
  ui::SetMessageBoxHook(&OkBox, &boxes);
  const dinput::Guid pad = dinput::FakeBackend::MakePad(7, 0x3, 1, 10).instance;
  int captures = 0;
  script_.capture = [&](ui::Wnd* w) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    ++captures;
    if (captures == 1) {
      // The controller: take the scripted pad.
      EXPECT_TRUE(ui::IsVisible(win.captureControls[TSL_MSW_CAP_OPTIONAL]));
      dinput::JoyState* j = pads->PadState(pad);
      j->buttons[2] = 0x80;
      ui::Wnd* edit = win.captureControls[TSL_MSW_CAP_EDIT];
      EXPECT_TRUE(SettleUntil([&] { return ui::GetText(edit) != u"なし"; }));
      j->buttons[2] = 0;
      ui::synth::Click(win.captureControls[TSL_MSW_CAP_OK]);
    } else {
      // An optional row: two lines of message and the "do not use" button.
      EXPECT_EQ(ui::GetText(win.captureControls[TSL_MSW_CAP_OPTIONAL]), u"このボタンを使わない");
      EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-capture-optional.bmp").c_str()));
      ui::synth::Click(win.captureControls[TSL_MSW_CAP_CANCEL]);
    }
    Settle();
  };
  script_.settings = [&](ui::Wnd* w) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    EXPECT_EQ(ui::GetText(w), u"コントローラ4の設定");
    ui::synth::Click(win.settingsControls[TSL_MSW_SET_CONTROLLER_BUTTON]);
    Settle();
    for (uint32_t row = 0; row < 16; ++row) {
      EXPECT_TRUE(ui::IsVisible(win.settingsControls[TSL_MSW_SET_ROW_BUTTON + row])) << row;
      EXPECT_TRUE(ui::IsEnabled(win.settingsControls[TSL_MSW_SET_ROW_BUTTON + row])) << row;
    }
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-pad-settings-sixteen.bmp").c_str()));
    for (const std::string& p : ui::CheckLayout(w)) script_.layout.push_back("after assignment: " + p);
    ui::synth::Click(win.settingsControls[TSL_MSW_SET_ROW_BUTTON + 15]);
    Settle();
    ui::synth::Click(win.settingsControls[TSL_MSW_SET_CANCEL]);
    Settle();
  };
  script_.main = [&](ui::Wnd* w) {
    const TSL_MSW_CONFIGWINDOWS& win = tslMswConfigWindows();
    ClickTab(2);
    for (uint32_t p = 0; p < 4; ++p) EXPECT_TRUE(ui::IsVisible(win.mainControls[TSL_MSW_CTL_PAD_BUTTON + p])) << p;
    EXPECT_TRUE(ui::SaveScreenshot(w, OutputPath("config-page-controller-four.bmp").c_str()));
    ui::synth::Click(win.mainControls[TSL_MSW_CTL_PAD_BUTTON + 3]);
    Settle();
    // The settings dialog was cancelled: the pad stays without its controller.
    EXPECT_EQ(ui::GetText(win.mainControls[TSL_MSW_CTL_PAD_EDIT + 3]), u"なし");
    ui::synth::Click(win.mainControls[TSL_MSW_CTL_CANCEL]);
    Settle();
  };
  EXPECT_EQ(tslMswConfigRun(&info, true), 0x8000000Bu);
  ui::SetMessageBoxHook(nullptr, nullptr);
  tslMswRemoveDrawnMessageBoxes();
  // The video keys are missing too, so the video warning comes first.
  EXPECT_EQ(boxes.seen, (std::vector<std::u16string>{u"[Warn] ", u"Controller setting"}));
  EXPECT_EQ(Join(boxes.layout), "");
  EXPECT_EQ(captures, 2);
  EXPECT_EQ(Join(script_.layout), "");
}

}  // namespace
