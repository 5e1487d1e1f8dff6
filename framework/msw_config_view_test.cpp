// The drawn configuration view without a display (SDL's dummy driver): it is not installed, so
// the game runs the dialog unshown and nothing waits for a user.
#include "framework/msw_config_view.h"

#include <gtest/gtest.h>

#include <random>

#include "framework/msw_config_testutil.h"
#include "platform/gdi/font.h"
#include "platform/ui/controls.h"
#include "platform/ui/synthetic_input.h"

namespace {

class NoDisplay : public cfgtest::Machine {};

TEST_F(NoDisplay, TheViewStaysOutAndTheRunIsHeadless) {
  AddAdapter("Virtual Adapter", 1);
  Start();
  EXPECT_FALSE(tslMswConfigInstallDrawnView());
  EXPECT_EQ(tslMswConfigGetView(), nullptr);
  // A shown run with no view cannot make its window and returns at once, writing nothing.
  EXPECT_EQ(tslMswConfigRun(&info, true), 0x80000004u);
  EXPECT_EQ(Ini(), "");
  // The unshown run is the fallback: start at once, the ini written.
  EXPECT_EQ(tslMswConfigRun(&info, false), 1u);
  EXPECT_NE(Ini().find("default=1"), std::string::npos);
  tslMswConfigRemoveDrawnView();
}

TEST_F(NoDisplay, TheLayoutUnitIsTheMeasuredLineHeight) {
  const int h = tslMswConfigLayoutUnit();
  EXPECT_GE(h, 10);
  EXPECT_LE(h, 20);
  EXPECT_EQ(tslMswConfigLayoutUnit(), h) << "measured once";
}

// Random clicks, keys and wheel turns all over every window the dialog opens (sub-dialogs and
// message boxes included), then the close button: whatever the order, the run ends, with start
// (1) or without (0x8000000B), and nothing is touched after it is gone (the sanitizers watch).
struct Monkey {
  std::mt19937 rng;
  int windows = 0;
  int Pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  static void Shown(ui::Wnd* w, std::vector<ui::Wnd*>* out) {
    for (ui::Wnd* c : ui::GetChildren(w)) {
      if (!ui::IsVisible(c)) continue;
      out->push_back(c);
      Shown(c, out);
    }
  }
  void Play(ui::Wnd* w, int actions) {
    ++windows;
    const ui::Rect r = ui::GetClientRect(w);
    static const ui::synth::Key kKeys[] = {ui::synth::Key::kTab,  ui::synth::Key::kSpace, ui::synth::Key::kReturn,
                                           ui::synth::Key::kUp,   ui::synth::Key::kDown,  ui::synth::Key::kLeft,
                                           ui::synth::Key::kRight, ui::synth::Key::kEscape, ui::synth::Key::kF4};
    for (int i = 0; i < actions && ui::IsWindow(w); ++i) {
      switch (Pick(6)) {
        case 0:
        case 1: {
          // Mostly on a control (a tab, a list row or a button), sometimes anywhere.
          std::vector<ui::Wnd*> shown;
          Shown(w, &shown);
          if (!shown.empty()) {
            // The buttons that end a window are pressed seldom, so the pages get explored.
            ui::Wnd* c = nullptr;
            for (int tries = 0; tries < 8; ++tries) {
              c = shown[static_cast<size_t>(Pick(static_cast<int>(shown.size())))];
              const std::u16string t = ui::GetText(c);
              const bool ends = t == u"ゲーム開始" || t == u"キャンセル" || t == u"OK";
              if (!ends || Pick(8) == 0) break;
            }
            const ui::Rect cr = ui::DialogRect(c);
            const int height = ui::GetKind(c) == ui::Kind::kComboList ? ui::ListFieldHeight() : cr.bottom - cr.top;
            ui::synth::ClickAt(w, cr.left + Pick(std::max(1, cr.right - cr.left)), cr.top + Pick(std::max(1, height)));
            break;
          }
          [[fallthrough]];
        }
        case 2: ui::synth::ClickAt(w, Pick(r.right), Pick(r.bottom)); break;
        case 3: ui::synth::PressKey(w, kKeys[Pick(9)], Pick(4) == 0 ? ui::synth::kCtrl : 0); break;
        case 4: ui::synth::WheelAt(w, Pick(r.right), Pick(r.bottom), Pick(3) - 1); break;
        default: ui::synth::PressLetter(w, Pick(2) ? 'y' : 'n'); break;
      }
      ui::synth::DispatchPending();
    }
  }
};

void MonkeyWindow(ui::Wnd* w, void* context) {
  auto* m = static_cast<Monkey*>(context);
  // The main window starts on a page picked at random, so every page gets its share.
  if (w == tslMswConfigWindows().main) {
    ui::Wnd* tab = tslMswConfigWindows().mainControls[TSL_MSW_CTL_TAB];
    const ui::Rect r = ui::DialogRect(tab);
    const ui::Rect it = ui::TabItemRect(tab, m->Pick(3));
    ui::synth::ClickAt(w, r.left + (it.left + it.right) / 2, r.top + (it.top + it.bottom) / 2);
    ui::synth::DispatchPending();
  }
  m->Play(w, 25);
  if (ui::IsWindow(w)) {
    ui::synth::CloseButton(w);
    ui::synth::DispatchPending();
  }
}

void MonkeyBox(ui::Wnd* box, void* context) {
  auto* m = static_cast<Monkey*>(context);
  m->Play(box, 5);
  if (ui::IsWindow(box)) ui::synth::PressLetter(box, 'n');
}

TEST_F(NoDisplay, RandomInputAlwaysEndsTheRun) {
  AddAdapter("Virtual Adapter", 1);
  pads->AttachPad(dinput::FakeBackend::MakePad(7, 0x3, 1, 10));
  Start();
  ASSERT_TRUE(ui::DialogInit());
  tslMswConfigSetView(tslMswConfigDrawnView());
  Monkey monkey;
  tslMswConfigSetViewHook(&MonkeyWindow, &monkey);
  ui::SetMessageBoxHook(&MonkeyBox, &monkey);
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    monkey.rng.seed(seed);
    const TSL_RESULT r = tslMswConfigRun(&info, true);
    EXPECT_TRUE(r == 1u || r == 0x8000000Bu) << "seed " << seed << " gave " << std::hex << r;
  }
  EXPECT_GT(monkey.windows, 50) << "the sub-dialogs were hardly ever opened";
  ui::SetMessageBoxHook(nullptr, nullptr);
  tslMswConfigSetViewHook(nullptr, nullptr);
  tslMswConfigSetView(nullptr);
  ui::DialogQuit();
}

// Texts the dialogs and their boxes show only in some states (the drive tests under the X server
// check every text they meet): each must have its glyphs in the dialogs' font and fit on one line
// of the widest label it appears in.
TEST(DialogTexts, EveryStateDependentTextHasItsGlyphsAndFits) {
  ASSERT_TRUE(ui::DialogInit());
  const int h = tslMswConfigLayoutUnit();
  const std::string path = gdi::FindFontFile(true);
  gdi::Font* font = gdi::CreateFont(path.c_str(), 12);
  ASSERT_NE(font, nullptr);
  const int captureLabel = 30 * h - 4 * h / 8;  // the capture dialog's label: its width less a margin
  struct Row {
    const char16_t* text;
    int width;  // 0: a message box, which wraps as it needs
  } rows[] = {
      {u"現在設定されているコントローラ(ボタンが足りません)", captureLabel},
      {u"現在設定されているコントローラ", captureLabel},
      {u"方向12(アナログ)", 8 * h},
      {u"視点16", 8 * h},
      {u"ボタン32", 8 * h},
      {u"unknown", 8 * h},
      {u"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。", 0},
      {u"前回使用したコントローラが見つかりませんでした。", 0},
      {u"Warning: [_videoLoadSetting] 使用可能なDirect3D9が見つかりません。\r\n最新のDirectXをインストールしてください。", 0},
      {u"Warning: [_videoLoadSetting] 有効なビデオの設定が見つかりません。\r\nデフォルトの設定を使用します。", 0},
      {u"選んだボタンはアナログ対応ですか？\r\n\r\n(アナログ非対応のコントローラで「アナログ対応」を選択した場合、\r\n "
       u"移動が常にダッシュになってしまうなどの不具合が発生するので注意してください)",
       0},
      {u"  有効なグラフィックチップが見つかりません。\r\n  Direct3D9が見つかりません。", 0},
  };
  for (const Row& r : rows) {
    const std::string shown = sys::Utf16ToUtf8(r.text);
    EXPECT_EQ(gdi::FirstMissingGlyph(font, r.text), 0u) << shown;
    if (r.width > 0) {
      int w = 0, hh = 0;
      ui::MeasureText(r.text, &w, &hh);
      EXPECT_LE(w, r.width) << shown;
    }
  }
  gdi::DestroyFont(font);
  ui::DialogQuit();
}

}  // namespace
