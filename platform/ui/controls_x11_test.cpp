// Dialogs on a real X server (an Xvfb of this test's own; skipped where Xvfb is missing): a dialog
// built of every control with the texts and proportions of the game's configuration windows, laid
// out from the measured line height, driven by synthetic input, checked for layout and glyphs,
// and photographed page by page into the build's test-output folder.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/ui/controls.h"
#include "platform/ui/synthetic_input.h"
#include "platform/ui/ui_testutil.h"
#include "platform/ui/xvfb_server.h"

namespace {

using ui::Kind;

using uitest::Join;
using uitest::OutputPath;

// A three-page window: an information page with a long read-only report, a page of lists and
// check boxes, a page of labels, one-line edits and buttons; start and cancel below the tabs.
struct Sample {
  ui::Wnd* dialog = nullptr;
  ui::Wnd* tab = nullptr;
  ui::Wnd* start = nullptr;
  ui::Wnd* cancel = nullptr;
  std::vector<ui::Wnd*> pages[3];
  ui::Wnd* report = nullptr;
  ui::Wnd* modes = nullptr;
  ui::Wnd* compress = nullptr;
  int result = 0;
  std::vector<std::string> log;
};

void ShowPage(Sample* s) {
  const int sel = ui::TabGetSel(s->tab);
  for (int p = 0; p < 3; ++p)
    for (ui::Wnd* c : s->pages[p]) ui::ShowWindow(c, p == sel);
}

intptr_t SampleProc(ui::Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state) {
  auto* s = static_cast<Sample*>(state);
  switch (msg) {
    case ui::kMsgNotify:
      if (reinterpret_cast<const ui::NotifyHeader*>(lParam)->code == ui::kTcnSelChange) {
        s->log.push_back("page " + std::to_string(ui::TabGetSel(s->tab)));
        ShowPage(s);
      }
      return 0;
    case ui::kMsgCommand:
      if (reinterpret_cast<ui::Wnd*>(lParam) == s->start) {
        s->result = 1;
        ui::PostMessage(w, ui::kMsgClose, 0, 0);
      } else if (reinterpret_cast<ui::Wnd*>(lParam) == s->cancel) {
        ui::PostMessage(w, ui::kMsgClose, 0, 0);
      }
      return 0;
    case ui::kMsgClose:
      ui::ShowWindow(w, false);
      ui::PostQuitMessage(0);
      return 0;
    default: return ui::DefProc(w, msg, wParam, lParam);
  }
}

// The tab control passes its pages' commands up as the game's pages expect to see them.
struct PageHook {
  ui::Proc old;
  void* oldState;
  Sample* s;
};

intptr_t PageProc(ui::Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state) {
  auto* h = static_cast<PageHook*>(state);
  if (msg == ui::kMsgCommand) {
    auto* from = reinterpret_cast<ui::Wnd*>(lParam);
    if (from == h->s->compress && ui::CommandCode(wParam) == ui::kBnClicked) {
      ui::SetCheck(from, !ui::GetCheck(from));
      h->s->log.push_back(std::string("compress ") + (ui::GetCheck(from) ? "on" : "off"));
      return 0;
    }
    if (from == h->s->modes && ui::CommandCode(wParam) == ui::kCbnSelChange) {
      h->s->log.push_back("mode " + std::to_string(ui::ListGetData(from, ui::ListGetSel(from))));
      return 0;
    }
  }
  return ui::CallProc(h->old, h->oldState, w, msg, wParam, lParam);
}

class XDialogs : public ::testing::Test {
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
    ASSERT_TRUE(ui::DialogInit()) << SDL_GetError();
    started_ = true;
  }
  void TearDown() override {
    if (started_) ui::DialogQuit();
  }

  void Build(Sample* s, PageHook* hook) {
    int sw = 0, h = 0;
    ui::MeasureText(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}",
                    &sw, &h);
    ASSERT_GT(h, 8);
    const int m = 4 * h / 8, B = 54 * h / 8;
    const int W = 30 * h, H = 30 * h;
    const ui::Rect work = ui::WorkArea();
    s->dialog = ui::CreateDialogWindow(u"Veltrana の設定", (work.right - W) / 2, (work.bottom - H) / 2, W, H, nullptr,
                                       &SampleProc, s, nullptr);
    ASSERT_NE(s->dialog, nullptr) << SDL_GetError();
    s->tab = ui::CreateControl(Kind::kTab, nullptr, ui::kStyleVisible, m, m, W - 2 * m, H - 3 * m - 2 * h, s->dialog, 1);
    for (const char16_t* t : {u"情報", u"ビデオ", u"コントローラ"}) ui::TabAddItem(s->tab, t);
    hook->s = s;
    hook->old = ui::SetProc(s->tab, &PageProc, hook, &hook->oldState);
    s->start = ui::CreateControl(Kind::kButton, u"ゲーム開始", ui::kStyleVisible, W - 2 * (B + m), H - 2 * h - m, B, 2 * h,
                                 s->dialog, 2);
    s->cancel = ui::CreateControl(Kind::kButton, u"キャンセル", ui::kStyleVisible, W - B - m, H - 2 * h - m, B, 2 * h,
                                  s->dialog, 3);
    const ui::Rect a = ui::TabDisplayRect(s->tab);
    const int aw = a.right - a.left, ah = a.bottom - a.top;

    // Information: the report.
    s->report = ui::CreateControl(Kind::kEdit, nullptr,
                                  ui::kStyleMultiLine | ui::kStyleVScroll | ui::kStyleSunken | ui::kStyleReadOnly,
                                  a.left + m, a.top + m, aw - 2 * m, ah - 2 * m, s->tab, 10);
    std::u16string report = u"-----\r\nPlatform\r\n  OS: Linux\r\n  Processor Count: 4\r\n\r\n-----\r\nVideo Setting\r\n";
    for (int i = 0; i < 40; ++i) report += u"    ボタン" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u": なし\r\n";
    ui::SetText(s->report, report.c_str());
    s->pages[0] = {s->report};

    // Video: two lists under their labels, three check boxes.
    const int x = a.left + m, cw = aw - 2 * m;
    int y = a.top + m;
    auto label = [&](const char16_t* t, int yy, int hh) {
      return ui::CreateControl(Kind::kLabel, t, 0, x, yy, cw, hh, s->tab, 0);
    };
    ui::Wnd* l1 = label(u"使用するビデオカード", y, h);
    ui::Wnd* cards = ui::CreateControl(Kind::kComboList, nullptr, ui::kStyleVScroll, x, y + h, cw, 98 * h / 8, s->tab, 11);
    ui::ListAddItem(cards, u"Mesa llvmpipe (LLVM 15.0.6, 256 bits)", 0);
    ui::ListSetSel(cards, 0);
    y += h + 2 * h + m;
    ui::Wnd* l2 = label(u"使用する解像度", y, h);
    s->modes = ui::CreateControl(Kind::kComboList, nullptr, ui::kStyleVScroll, x, y + h, cw, 98 * h / 8, s->tab, 12);
    int n = 0;
    for (const char16_t* t : {u"Fullscreen 32bpp 1280x960", u"Fullscreen 32bpp 1280x1024", u"Fullscreen 32bpp 1024x768",
                              u"Fullscreen 32bpp 800x600", u"Fullscreen 32bpp 640x480", u"Fullscreen 16bpp 1280x960",
                              u"Fullscreen 16bpp 1280x1024", u"Fullscreen 16bpp 1024x768", u"Fullscreen 16bpp 800x600",
                              u"Fullscreen 16bpp 640x480", u"Window 1280x960", u"Window 1024x768", u"Window 800x600",
                              u"Window 640x480"})
      ui::ListAddItem(s->modes, t, n++);
    ui::ListSetSel(s->modes, 0);
    y += h + 2 * h + m;
    s->compress = ui::CreateControl(Kind::kCheckBox, u"テクスチャの圧縮を行う", 0, x, y, cw, h, s->tab, 13);
    y += h + m;
    ui::Wnd* noFlip = ui::CreateControl(Kind::kCheckBox, u"フリップを行わない", ui::kStyleDisabled, x, y, cw, h, s->tab, 14);
    y += h + m;
    ui::Wnd* compat = ui::CreateControl(Kind::kCheckBox, u"互換モードでレンダリング", 0, x, y, cw, h, s->tab, 15);
    ui::SetCheck(compat, true);
    s->pages[1] = {l1, cards, l2, s->modes, s->compress, noFlip, compat};

    // Controller: the keyboard row and four pad rows.
    y = a.top + m;
    const int bw = 38 * h / 8, lw = cw - 2 * h / 8 - bw;
    ui::Wnd* k1 = ui::CreateControl(Kind::kLabel, u"キーボード", 0, x, y, lw, h, s->tab, 0);
    ui::Wnd* k2 = ui::CreateControl(Kind::kButton, u"設定", 0, x + cw - bw, y, bw, 2 * h, s->tab, 20);
    ui::Wnd* k3 = ui::CreateControl(Kind::kLabel, u"（コントローラ1として機能します）", 0, x, y + h, lw, h, s->tab, 0);
    s->pages[2] = {k1, k2, k3};
    int py = y + h + m + h;
    for (int p = 0; p < 4; ++p) {
      const std::u16string name = u"コントローラ" + std::u16string(1, static_cast<char16_t>(u'1' + p));
      s->pages[2].push_back(ui::CreateControl(Kind::kLabel, name.c_str(), 0, x, py, cw, h, s->tab, 0));
      s->pages[2].push_back(ui::CreateControl(Kind::kEdit, p == 0 ? u"Virtual Pad (4 axes, 12 buttons)" : u"なし",
                                              ui::kStyleSunken | ui::kStyleReadOnly, x, py + h, lw, 14 * h / 8, s->tab, 0));
      s->pages[2].push_back(
          ui::CreateControl(Kind::kButton, u"設定", 0, x + cw - bw, py + h + 14 * h / 8 - 2 * h, bw, 2 * h, s->tab, 21 + p));
      py += h + m + 14 * h / 8;
    }
    ShowPage(s);
    ui::ShowWindow(s->dialog, true);
    ui::SetForeground(s->dialog);
  }

  void Pump() {
    // Let the server deliver what it has (expose, focus), then run what is waiting.
    for (int i = 0; i < 5; ++i) {
      SDL_Delay(10);
      ASSERT_TRUE(ui::synth::DispatchPending());
    }
  }

  static inline ui::XvfbServer* server_ = nullptr;
  static inline bool serverUp_ = false;
  bool started_ = false;
  Sample sample_;
  PageHook hook_{};
};

TEST_F(XDialogs, EveryPageLaysOutDrawsAndAnswersInput) {
  EXPECT_STREQ(ui::VideoDriverName(), "x11");
  Sample& s = sample_;
  Build(&s, &hook_);
  Pump();

  // Every control inside its parent, every text fitting and drawable, on every page.
  EXPECT_EQ(Join(ui::CheckLayout(s.dialog)), "");

  const char* names[3] = {"controls-page-information.bmp", "controls-page-video.bmp", "controls-page-controller.bmp"};
  for (int p = 0; p < 3; ++p) {
    const ui::Rect tr = ui::DialogRect(s.tab);
    const ui::Rect it = ui::TabItemRect(s.tab, p);
    ui::synth::ClickAt(s.dialog, tr.left + (it.left + it.right) / 2, tr.top + (it.top + it.bottom) / 2);
    Pump();
    ASSERT_EQ(ui::TabGetSel(s.tab), p);
    for (int q = 0; q < 3; ++q)
      for (ui::Wnd* c : s.pages[q]) EXPECT_EQ(ui::IsVisible(c), p == q) << "page " << p;
    EXPECT_TRUE(ui::SaveScreenshot(s.dialog, OutputPath(names[p]).c_str())) << SDL_GetError();
  }
  EXPECT_EQ(s.log, (std::vector<std::string>{"page 1", "page 2"})) << "clicking the shown page sends nothing";

  // The video page: pick a mode from the open list, toggle the compress box.
  ui::synth::PressKey(s.dialog, ui::synth::Key::kTab, ui::synth::kCtrl);
  ui::synth::PressKey(s.dialog, ui::synth::Key::kTab, ui::synth::kCtrl);
  Pump();
  ASSERT_EQ(ui::TabGetSel(s.tab), 1);
  ui::synth::Click(s.modes);
  Pump();
  ASSERT_TRUE(ui::ListIsDropped(s.modes));
  EXPECT_TRUE(ui::SaveScreenshot(s.dialog, OutputPath("controls-video-list-open.bmp").c_str()));
  const int h = ui::LineHeight();
  const ui::Rect f = ui::DialogRect(s.modes);
  ui::synth::ClickAt(s.dialog, f.left + 30, f.top + ui::ListFieldHeight() + 1 + 3 * (h + 2) + (h + 2) / 2);
  ui::synth::Click(s.compress);
  Pump();
  EXPECT_EQ(ui::ListGetSel(s.modes), 3);
  EXPECT_TRUE(ui::GetCheck(s.compress));
  EXPECT_EQ(std::vector<std::string>(s.log.begin() + 4, s.log.end()), (std::vector<std::string>{"mode 3", "compress on"}));

  // A Yes/No box over the dialog, photographed, then answered with the mouse.
  struct Shot {
    static void Hook(ui::Wnd* box, void*) {
      for (int i = 0; i < 5; ++i) {
        SDL_Delay(10);
        ui::Message m{};
        while (ui::PeekMessage(&m) && m.msg != ui::kMsgQuit) ui::DispatchMessage(m);
      }
      EXPECT_EQ(Join(ui::CheckLayout(box)), "");
      EXPECT_TRUE(ui::SaveScreenshot(box, OutputPath("controls-message-box.bmp").c_str()));
      for (ui::Wnd* c : ui::GetChildren(box))
        if (ui::GetId(c) == static_cast<uint32_t>(ui::kIdYes)) ui::synth::Click(c);
    }
  };
  ui::SetMessageBoxHook(&Shot::Hook, nullptr);
  EXPECT_EQ(ui::RunMessageBox(s.dialog,
                              u"選んだボタンはアナログ対応ですか？\r\n\r\n(アナログ非対応のコントローラで「アナログ対応」を選択した場合、\r\n "
                              u"移動が常にダッシュになってしまうなどの不具合が発生するので注意してください)",
                              u"ボタンの種類選択", ui::kMbYesNo | ui::kMbIconInformation),
            ui::kIdYes);
  ui::SetMessageBoxHook(nullptr, nullptr);
  EXPECT_TRUE(ui::IsEnabled(s.dialog));

  // Start ends the loop with the result set.
  ui::synth::Click(s.start);
  ui::RunMessageLoop();
  EXPECT_EQ(s.result, 1);
  EXPECT_FALSE(ui::IsVisible(s.dialog));
  ui::DestroyWindow(s.dialog);
}

TEST_F(XDialogs, DrawnMessageBoxesReplaceTheHeadlessOnes) {
  ASSERT_TRUE(ui::InstallDrawnMessageBoxes());
  struct Press {
    static void Hook(ui::Wnd* box, void* shown) {
      ++*static_cast<int*>(shown);
      ui::synth::PressLetter(box, 'n');
    }
  };
  int shown = 0;
  ui::SetMessageBoxHook(&Press::Hook, &shown);
  EXPECT_EQ(ui::MessageBoxW(nullptr, u"前回使用したコントローラが見つかりませんでした。", u"Controller setting", ui::kMbYesNo),
            ui::kIdNo);
  EXPECT_EQ(shown, 1);
  ui::SetMessageBoxHook(nullptr, nullptr);
  ui::RemoveDrawnMessageBoxes();
  ui::SetHeadlessAnswer(ui::kIdNo);
  EXPECT_EQ(ui::MessageBoxW(nullptr, u"x", u"y", ui::kMbYesNo), ui::kIdNo);
  EXPECT_EQ(shown, 1) << "the headless box came back";
  ui::SetHeadlessAnswer(0);
}

}  // namespace
