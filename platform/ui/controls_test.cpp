// Dialog windows and controls on SDL's dummy video driver: messages, the loop, timers, focus,
// mouse and keyboard turned into notifications, message boxes, drawing and the layout check.
#include "platform/ui/controls.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/ui/synthetic_input.h"

namespace {

using ui::Kind;
using ui::synth::Key;

struct Seen {
  ui::Wnd* w;
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
};

// Records what reaches a window; closes end the loop.
struct Recorder {
  std::vector<Seen> seen;
  bool quitOnClose = true;
  std::vector<Seen> Of(uint32_t msg) const {
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.msg == msg) out.push_back(s);
    return out;
  }
};

intptr_t RecordProc(ui::Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state) {
  auto* r = static_cast<Recorder*>(state);
  r->seen.push_back({w, msg, wParam, lParam});
  if (msg == ui::kMsgClose) {
    if (r->quitOnClose) ui::PostQuitMessage(0);
    return 0;
  }
  return ui::DefProc(w, msg, wParam, lParam);
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ui::DialogInit()) << SDL_GetError(); }
  void TearDown() override { ui::DialogQuit(); }

  ui::Wnd* MakeDialog(int w = 400, int h = 300, void* param = nullptr) {
    ui::Wnd* d = ui::CreateDialogWindow(u"試験", 10, 10, w, h, nullptr, &RecordProc, &rec_, param);
    EXPECT_NE(d, nullptr);
    ui::ShowWindow(d, true);
    return d;
  }
  std::vector<Seen> Commands() const { return rec_.Of(ui::kMsgCommand); }
  Recorder rec_;
};

TEST_F(Dialogs, CreateSendPostQuitAndDestroy) {
  int param = 7;
  ui::Wnd* d = MakeDialog(200, 100, &param);
  ASSERT_EQ(rec_.seen.size(), 1u);
  EXPECT_EQ(rec_.seen[0].msg, ui::kMsgCreate);
  EXPECT_EQ(rec_.seen[0].lParam, reinterpret_cast<intptr_t>(&param));

  ui::Wnd* b = ui::CreateControl(Kind::kButton, u"OK", ui::kStyleVisible, 10, 10, 80, 26, d, 5);
  EXPECT_EQ(ui::SendMessage(d, 0x400, 1, 2), 0);
  ASSERT_EQ(rec_.seen.back().msg, 0x400u);
  ui::PostMessage(d, 0x401, 0, 0);
  ui::PostMessage(d, 0x402, 0, 0);
  ui::PostQuitMessage(3);
  ui::PostMessage(d, 0x403, 0, 0);
  rec_.seen.clear();
  // Every posted message comes before the quit.
  EXPECT_EQ(ui::RunMessageLoop(), 3);
  std::vector<uint32_t> order;
  for (const Seen& s : rec_.seen) order.push_back(s.msg);
  EXPECT_EQ(order, (std::vector<uint32_t>{0x401, 0x402, 0x403}));

  // Messages to a destroyed control are dropped; destroying the dialog sends it kMsgDestroy.
  Recorder childRec;
  ui::SetProc(b, &RecordProc, &childRec, nullptr);
  ui::PostMessage(b, 0x404, 0, 0);
  ui::DestroyWindow(b);
  EXPECT_FALSE(ui::IsWindow(b));
  EXPECT_FALSE(ui::PostMessage(b, 0x405, 0, 0));
  EXPECT_TRUE(ui::synth::DispatchPending());
  ASSERT_EQ(childRec.seen.size(), 1u);
  EXPECT_EQ(childRec.seen[0].msg, ui::kMsgDestroy);
  rec_.seen.clear();
  ui::DestroyWindow(d);
  ASSERT_EQ(rec_.seen.size(), 1u);
  EXPECT_EQ(rec_.seen[0].msg, ui::kMsgDestroy);
}

TEST_F(Dialogs, ButtonsAndCheckBoxesClick) {
  ui::Wnd* d = MakeDialog();
  ui::Wnd* b = ui::CreateControl(Kind::kButton, u"ゲーム開始", ui::kStyleVisible, 10, 10, 90, 26, d, 100);
  ui::Wnd* off = ui::CreateControl(Kind::kButton, u"無効", ui::kStyleVisible | ui::kStyleDisabled, 110, 10, 90, 26, d, 101);
  ui::Wnd* hidden = ui::CreateControl(Kind::kButton, u"隠れ", 0, 210, 10, 90, 26, d, 102);
  ui::Wnd* c = ui::CreateControl(Kind::kCheckBox, u"フリップを行わない", ui::kStyleVisible, 10, 50, 200, 13, d, 103);

  struct Row {
    const char* what;
    std::function<void()> act;
    std::vector<uint32_t> ids;  // commands expected, in order
  } rows[] = {
      {"click the button", [&] { ui::synth::Click(b); }, {100}},
      {"click a disabled button", [&] { ui::synth::Click(off); }, {}},
      {"click where a hidden button is", [&] { ui::synth::Click(hidden); }, {}},
      {"press inside, release outside",
       [&] {
         const ui::Rect r = ui::DialogRect(b);
         ui::synth::Drag(d, r.left + 5, r.top + 5, r.right + 40, r.bottom + 40);
       },
       {}},
      {"click the check box", [&] { ui::synth::Click(c); }, {103}},
      {"click empty space", [&] { ui::synth::ClickAt(d, 390, 290); }, {}},
  };
  for (const Row& r : rows) {
    rec_.seen.clear();
    r.act();
    ASSERT_TRUE(ui::synth::DispatchPending());
    std::vector<uint32_t> got;
    for (const Seen& s : Commands()) {
      EXPECT_EQ(ui::CommandCode(s.wParam), ui::kBnClicked) << r.what;
      EXPECT_EQ(ui::GetId(reinterpret_cast<ui::Wnd*>(s.lParam)), ui::CommandId(s.wParam)) << r.what;
      got.push_back(ui::CommandId(s.wParam));
    }
    EXPECT_EQ(got, r.ids) << r.what;
  }
  // A plain check box leaves its state to its owner.
  EXPECT_FALSE(ui::GetCheck(c));
  ui::SetCheck(c, true);
  EXPECT_TRUE(ui::GetCheck(c));

  // A disabled dialog (the owner of a modal window) takes no clicks at all.
  rec_.seen.clear();
  ui::EnableWindow(d, false);
  ui::synth::Click(b);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_TRUE(Commands().empty());
  ui::EnableWindow(d, true);
  ui::synth::Click(b);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_EQ(Commands().size(), 1u);
}

// The tab control's children send their commands to it; a replaced procedure sees them first and
// passes the rest on.
struct TabHook {
  ui::Proc old;
  void* oldState;
  std::vector<uint32_t> commands;
};

intptr_t TabHookProc(ui::Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state) {
  auto* h = static_cast<TabHook*>(state);
  if (msg == ui::kMsgCommand) h->commands.push_back(ui::CommandId(wParam));
  return ui::CallProc(h->old, h->oldState, w, msg, wParam, lParam);
}

TEST_F(Dialogs, TabsNotifyTheirParentAndRouteTheirPagesCommands) {
  ui::Wnd* d = MakeDialog(390, 390);
  ui::Wnd* tab = ui::CreateControl(Kind::kTab, nullptr, ui::kStyleVisible, 6, 6, 378, 340, d, 1);
  for (const char16_t* t : {u"情報", u"ビデオ", u"コントローラ"}) ui::TabAddItem(tab, t);
  EXPECT_EQ(ui::TabGetSel(tab), 0);
  TabHook hook{};
  hook.old = ui::SetProc(tab, &TabHookProc, &hook, &hook.oldState);
  const ui::Rect area = ui::TabDisplayRect(tab);
  ui::Wnd* inPage = ui::CreateControl(Kind::kButton, u"設定", ui::kStyleVisible, area.left + 6, area.top + 6, 60, 26, tab, 40);

  const ui::Rect tr = ui::DialogRect(tab);
  const ui::Rect second = ui::TabItemRect(tab, 1);
  ui::synth::ClickAt(d, tr.left + (second.left + second.right) / 2, tr.top + (second.top + second.bottom) / 2);
  ASSERT_TRUE(ui::synth::DispatchPending());
  auto notes = rec_.Of(ui::kMsgNotify);
  ASSERT_EQ(notes.size(), 1u);
  const auto* nh = reinterpret_cast<const ui::NotifyHeader*>(notes[0].lParam);
  EXPECT_EQ(nh->from, tab);
  EXPECT_EQ(nh->code, ui::kTcnSelChange);
  EXPECT_EQ(ui::TabGetSel(tab), 1);

  // Clicking the selected tab again, or setting the selection, tells nobody.
  rec_.seen.clear();
  ui::synth::ClickAt(d, tr.left + (second.left + second.right) / 2, tr.top + 4);
  ASSERT_TRUE(ui::synth::DispatchPending());
  ui::TabSetSel(tab, 2);
  EXPECT_TRUE(rec_.Of(ui::kMsgNotify).empty());
  EXPECT_EQ(ui::TabGetSel(tab), 2);

  // Ctrl+Tab steps through the tabs and wraps around.
  ui::synth::PressKey(d, Key::kTab, ui::synth::kCtrl);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_EQ(ui::TabGetSel(tab), 0);
  EXPECT_EQ(rec_.Of(ui::kMsgNotify).size(), 1u);

  ui::synth::Click(inPage);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_EQ(hook.commands, (std::vector<uint32_t>{40}));
  EXPECT_TRUE(Commands().empty()) << "the dialog must not see its tab's page commands";
  ui::DestroyWindow(d);  // before the hook's state goes
}

TEST_F(Dialogs, DropDownListsSelectByMouseAndKeys) {
  ui::Wnd* d = MakeDialog(300, 300);
  const int h = ui::LineHeight();
  ui::Wnd* list = ui::CreateControl(Kind::kComboList, nullptr, ui::kStyleVisible | ui::kStyleVScroll, 10, 10, 200,
                                    98 * h / 8, d, 7);
  ui::Wnd* below = ui::CreateControl(Kind::kButton, u"下", ui::kStyleVisible, 10, 10 + ui::ListFieldHeight() + 4, 60, 24, d, 8);
  for (int i = 0; i < 14; ++i) {
    const std::u16string t = u"Window " + sys::Utf8ToUtf16(std::to_string(640 + i));
    EXPECT_EQ(ui::ListAddItem(list, t.c_str(), 100 + i), i);
  }
  EXPECT_EQ(ui::ListGetSel(list), -1);
  EXPECT_TRUE(ui::ListSetSel(list, 0));
  EXPECT_FALSE(ui::ListSetSel(list, 14));
  EXPECT_EQ(ui::ListGetData(list, 13), 113);
  EXPECT_EQ(ui::ListGetData(list, 14), -1);

  // Open it, then pick the third row; the button under the open list is not clicked.
  ui::synth::Click(list);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_TRUE(ui::ListIsDropped(list));
  const ui::Rect f = ui::DialogRect(list);
  const int rowH = h + 2;
  ui::synth::ClickAt(d, f.left + 20, f.top + ui::ListFieldHeight() + 1 + 2 * rowH + rowH / 2);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_FALSE(ui::ListIsDropped(list));
  EXPECT_EQ(ui::ListGetSel(list), 2);
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(ui::CommandId(cmds[0].wParam), 7u);
  EXPECT_EQ(ui::CommandCode(cmds[0].wParam), ui::kCbnSelChange);
  (void)below;

  // The focused list steps with the arrows; at the ends nothing changes and nothing is sent.
  struct Step {
    Key key;
    int sel;
    size_t notes;
  } steps[] = {{Key::kDown, 3, 1}, {Key::kUp, 2, 1}, {Key::kHome, 0, 1}, {Key::kUp, 0, 0}, {Key::kEnd, 13, 1}, {Key::kDown, 13, 0}};
  for (const Step& s : steps) {
    rec_.seen.clear();
    ui::synth::PressKey(d, s.key);
    ASSERT_TRUE(ui::synth::DispatchPending());
    EXPECT_EQ(ui::ListGetSel(list), s.sel) << "key " << static_cast<int>(s.key);
    EXPECT_EQ(Commands().size(), s.notes) << "key " << static_cast<int>(s.key);
  }

  // A click outside an open list only closes it.
  ui::synth::Click(list);
  ASSERT_TRUE(ui::synth::DispatchPending());
  ASSERT_TRUE(ui::ListIsDropped(list));
  rec_.seen.clear();
  ui::synth::ClickAt(d, 290, 290);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_FALSE(ui::ListIsDropped(list));
  EXPECT_TRUE(Commands().empty());

  ui::ListReset(list);
  EXPECT_EQ(ui::ListCount(list), 0);
  EXPECT_EQ(ui::ListGetSel(list), -1);
  ui::synth::Click(list);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_FALSE(ui::ListIsDropped(list)) << "an empty list does not open";
}

TEST_F(Dialogs, FocusMovesOverShownEnabledControls) {
  ui::Wnd* d = MakeDialog();
  ui::Wnd* a = ui::CreateControl(Kind::kButton, u"A", ui::kStyleVisible, 10, 10, 60, 26, d, 1);
  ui::CreateControl(Kind::kLabel, u"ラベル", ui::kStyleVisible, 10, 40, 60, 13, d, 2);
  ui::CreateControl(Kind::kButton, u"B", ui::kStyleVisible | ui::kStyleDisabled, 80, 10, 60, 26, d, 3);
  ui::CreateControl(Kind::kButton, u"C", 0, 150, 10, 60, 26, d, 4);
  ui::Wnd* e = ui::CreateControl(Kind::kCheckBox, u"E", ui::kStyleVisible, 10, 60, 60, 13, d, 5);
  ui::Wnd* f = ui::CreateControl(Kind::kButton, u"F", ui::kStyleVisible, 220, 10, 60, 26, d, 6);

  std::vector<uint32_t> order;
  for (int i = 0; i < 4; ++i) {
    ui::synth::PressKey(d, Key::kTab);
    ASSERT_TRUE(ui::synth::DispatchPending());
    order.push_back(ui::GetId(ui::GetFocus()));
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 5, 6, 1}));
  ui::synth::PressKey(d, Key::kTab, ui::synth::kShift);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_EQ(ui::GetFocus(), f);

  // Space and Enter press the focused button or check box.
  rec_.seen.clear();
  ui::synth::PressKey(d, Key::kSpace);
  ASSERT_TRUE(ui::synth::DispatchPending());
  ui::SetFocus(e);
  ui::synth::PressKey(d, Key::kReturn);
  ASSERT_TRUE(ui::synth::DispatchPending());
  std::vector<uint32_t> ids;
  for (const Seen& s : Commands()) ids.push_back(ui::CommandId(s.wParam));
  EXPECT_EQ(ids, (std::vector<uint32_t>{6, 5}));

  // A control that goes away takes the focus with it.
  ui::SetFocus(a);
  ui::ShowWindow(a, false);
  EXPECT_EQ(ui::GetFocus(), nullptr);
}

TEST_F(Dialogs, MultiLineEditScrolls) {
  ui::Wnd* d = MakeDialog(300, 300);
  ui::Wnd* e = ui::CreateControl(Kind::kEdit, nullptr,
                                 ui::kStyleVisible | ui::kStyleMultiLine | ui::kStyleVScroll | ui::kStyleSunken | ui::kStyleReadOnly,
                                 10, 10, 280, 200, d, 9);
  std::u16string text;
  for (int i = 0; i < 60; ++i) text += u"line " + sys::Utf8ToUtf16(std::to_string(i)) + u"\r\n";
  ui::SetText(e, text.c_str());
  EXPECT_EQ(ui::EditLineCount(e), 61);  // the last CR LF starts an empty line
  const int vis = ui::EditVisibleLines(e);
  ASSERT_GT(vis, 3);
  ASSERT_LT(vis, 61);
  const int last = 61 - vis;
  const ui::Rect r = ui::DialogRect(e);
  const int barX = r.right - 6;

  struct Row {
    const char* what;
    std::function<void()> act;
    int first;
  } rows[] = {
      {"wheel down", [&] { ui::synth::WheelAt(d, r.left + 20, r.top + 20, -1); }, 3},
      {"wheel up past the top", [&] { ui::synth::WheelAt(d, r.left + 20, r.top + 20, 5); }, 0},
      {"down arrow of the bar", [&] { ui::synth::ClickAt(d, barX, r.bottom - 6); }, 1},
      {"up arrow of the bar", [&] { ui::synth::ClickAt(d, barX, r.top + 6); }, 0},
      {"page down key", [&] { ui::synth::PressKey(d, Key::kPageDown); }, vis},
      {"ctrl+end", [&] { ui::synth::PressKey(d, Key::kEnd, ui::synth::kCtrl); }, last},
      {"down at the end", [&] { ui::synth::PressKey(d, Key::kDown); }, last},
      {"drag the thumb to the top", [&] {
         const int y = r.bottom - 40;
         ui::synth::Drag(d, barX, y, barX, r.top - 100);
       }, 0},
  };
  ui::SetFocus(e);
  for (const Row& row : rows) {
    // The thumb drag starts from wherever the thumb is; put it at the end first.
    if (std::string(row.what).rfind("drag", 0) == 0) ui::EditScrollTo(e, last);
    row.act();
    ASSERT_TRUE(ui::synth::DispatchPending());
    EXPECT_EQ(ui::EditFirstLine(e), row.first) << row.what;
  }
  // A line wider than the edit moves sideways with the arrows, within its overhang.
  ui::SetText(e, (u"short\r\n" + std::u16string(80, u'M')).c_str());
  ASSERT_EQ(ui::EditScrollX(e), 0);
  ui::synth::PressKey(d, Key::kRight);
  ASSERT_TRUE(ui::synth::DispatchPending());
  const int step = ui::EditScrollX(e);
  EXPECT_GT(step, 0);
  ui::synth::PressKey(d, Key::kEnd);
  ASSERT_TRUE(ui::synth::DispatchPending());
  const int end = ui::EditScrollX(e);
  EXPECT_GT(end, step);
  ui::synth::PressKey(d, Key::kRight);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_EQ(ui::EditScrollX(e), end) << "past the end of the longest line";
  ui::synth::PressKey(d, Key::kHome);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_EQ(ui::EditScrollX(e), 0);
  ui::SetText(e, u"narrow");
  ui::synth::PressKey(d, Key::kRight);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_EQ(ui::EditScrollX(e), 0) << "a text that fits does not move";

  // New text starts at the top again.
  ui::EditScrollTo(e, 10);
  ui::SetText(e, u"a\r\nb");
  EXPECT_EQ(ui::EditFirstLine(e), 0);
  EXPECT_EQ(ui::EditLineCount(e), 2);
}

TEST_F(Dialogs, TimersTickUntilKilledOrDestroyed) {
  ui::Wnd* d = MakeDialog();
  ui::Wnd* other = ui::CreateControl(Kind::kLabel, u"x", 0, 0, 0, 10, 10, d, 2);
  Recorder otherRec;
  ui::SetProc(other, &RecordProc, &otherRec, nullptr);
  ASSERT_TRUE(ui::SetTimer(d, 12345, 100));
  ASSERT_TRUE(ui::SetTimer(other, 1, 100));
  ui::DestroyWindow(other);
  const uint32_t start = SDL_GetTicks();
  std::vector<uint32_t> at;
  ui::Message m{};
  while (at.size() < 3 && ui::GetMessage(&m)) {
    if (m.msg == ui::kMsgTimer) {
      EXPECT_EQ(m.w, d);
      EXPECT_EQ(m.wParam, 12345u);
      at.push_back(SDL_GetTicks());
    }
    ui::DispatchMessage(m);
  }
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GE(at[0] - start, 95u);
  EXPECT_GE(at[1] - at[0], 95u);
  EXPECT_GE(at[2] - at[1], 95u);
  for (const Seen& s : otherRec.seen) EXPECT_NE(s.msg, ui::kMsgTimer) << "a destroyed window's timer ticked";

  EXPECT_TRUE(ui::KillTimer(d, 12345));
  EXPECT_FALSE(ui::KillTimer(d, 12345));
  rec_.seen.clear();
  SDL_Delay(150);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_TRUE(rec_.Of(ui::kMsgTimer).empty());
}

TEST_F(Dialogs, CloseButtonReachesOnlyEnabledDialogs) {
  ui::Wnd* d = MakeDialog();
  ui::EnableWindow(d, false);
  ui::synth::CloseButton(d);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_TRUE(rec_.Of(ui::kMsgClose).empty());
  ui::EnableWindow(d, true);
  ui::synth::CloseButton(d);
  EXPECT_FALSE(ui::synth::DispatchPending()) << "the recorder quits on close";
  EXPECT_EQ(rec_.Of(ui::kMsgClose).size(), 1u);

  // Nobody handling the close: the dialog is destroyed.
  ui::Wnd* plain = ui::CreateDialogWindow(u"x", 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  ui::ShowWindow(plain, true);
  ui::synth::CloseButton(plain);
  ASSERT_TRUE(ui::synth::DispatchPending());
  EXPECT_FALSE(ui::IsWindow(plain));
}

struct BoxScript {
  std::vector<std::function<void(ui::Wnd*)>> steps;
  std::vector<bool> ownerEnabled;
  ui::Wnd* owner = nullptr;
  std::u16string caption;
};

void BoxHook(ui::Wnd* box, void* context) {
  auto* s = static_cast<BoxScript*>(context);
  s->caption = ui::GetText(box);
  s->ownerEnabled.push_back(ui::IsEnabled(s->owner));
  for (auto& step : s->steps) step(box);
}

ui::Wnd* FindButton(ui::Wnd* box, int id) {
  for (ui::Wnd* c : ui::GetChildren(box))
    if (ui::GetKind(c) == Kind::kButton && static_cast<int>(ui::GetId(c)) == id) return c;
  return nullptr;
}

TEST_F(Dialogs, MessageBoxesAnswer) {
  ui::Wnd* owner = MakeDialog();
  struct Row {
    const char* what;
    uint32_t type;
    std::vector<std::function<void(ui::Wnd*)>> steps;
    int answer;
  } rows[] = {
      {"click yes", ui::kMbYesNo, {[](ui::Wnd* b) { ui::synth::Click(FindButton(b, ui::kIdYes)); }}, ui::kIdYes},
      {"click no", ui::kMbYesNo, {[](ui::Wnd* b) { ui::synth::Click(FindButton(b, ui::kIdNo)); }}, ui::kIdNo},
      {"close, escape, then the N key", ui::kMbYesNo,
       {[](ui::Wnd* b) { ui::synth::CloseButton(b); }, [](ui::Wnd* b) { ui::synth::PressKey(b, Key::kEscape); },
        [](ui::Wnd* b) { ui::synth::PressLetter(b, 'n'); }},
       ui::kIdNo},
      {"enter takes the first button", ui::kMbYesNo, {[](ui::Wnd* b) { ui::synth::PressKey(b, Key::kReturn); }}, ui::kIdYes},
      {"escape in an OK box", ui::kMbOk | ui::kMbIconInformation, {[](ui::Wnd* b) { ui::synth::PressKey(b, Key::kEscape); }}, ui::kIdOk},
      {"close button of an OK box", ui::kMbOk, {[](ui::Wnd* b) { ui::synth::CloseButton(b); }}, ui::kIdOk},
  };
  for (const Row& r : rows) {
    BoxScript script;
    script.owner = owner;
    script.steps = r.steps;
    ui::SetMessageBoxHook(&BoxHook, &script);
    const int got = ui::RunMessageBox(owner, u"選んだボタンはアナログ対応ですか？", u"ボタンの種類選択", r.type);
    EXPECT_EQ(got, r.answer) << r.what;
    EXPECT_EQ(script.caption, u"ボタンの種類選択") << r.what;
    EXPECT_EQ(script.ownerEnabled, std::vector<bool>{false}) << r.what << ": the owner stays disabled while it runs";
    EXPECT_TRUE(ui::IsEnabled(owner)) << r.what;
  }
  ui::SetMessageBoxHook(nullptr, nullptr);
}

TEST_F(Dialogs, LayoutCheckFindsEachKindOfFault) {
  const int h = ui::LineHeight();
  struct Row {
    const char* what;
    Kind kind;
    const char16_t* text;
    int x, y, w, hh;
    const char* expect;  // part of the one problem expected, or "" for none
  } rows[] = {
      {"a button that fits", Kind::kButton, u"キャンセル", 10, 10, 54 * h / 8, 2 * h, ""},
      {"a button too narrow", Kind::kButton, u"このボタンを使わない", 10, 10, 40, 2 * h, "text width"},
      {"a button too low", Kind::kButton, u"OK", 10, 10, 60, h, "text height"},
      {"off the right edge", Kind::kButton, u"OK", 350, 10, 60, 2 * h, "outside"},
      {"off the top edge", Kind::kLabel, u"x", 10, -2, 60, h, "outside"},
      {"a label that wraps into too few lines", Kind::kLabel, u"「決定」として使用するキーボードのキーを押してください。", 10, 10, 100, h,
       "text height"},
      {"a label with room to wrap", Kind::kLabel, u"「決定」として使用するキーボードのキーを押してください。", 10, 10, 100, 6 * h, ""},
      {"a check box too narrow", Kind::kCheckBox, u"テクスチャの圧縮を行う", 10, 10, 60, h, "text width"},
      {"a one-line edit that fits", Kind::kEdit, u"なし", 10, 10, 100, 14 * h / 8, ""},
      {"a character the font lacks", Kind::kLabel, u"ok\uE000", 10, 10, 100, h, "no glyph for U+E000"},
  };
  for (const Row& r : rows) {
    ui::Wnd* d = ui::CreateDialogWindow(u"検査", 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    uint32_t style = 0;
    if (r.kind == Kind::kEdit) style = ui::kStyleSunken | ui::kStyleReadOnly;
    ui::CreateControl(r.kind, r.text, style, r.x, r.y, r.w, r.hh, d, 1);
    const std::vector<std::string> got = ui::CheckLayout(d);
    if (*r.expect == 0) {
      EXPECT_TRUE(got.empty()) << r.what << ": " << (got.empty() ? "" : got[0]);
    } else {
      ASSERT_EQ(got.size(), 1u) << r.what;
      EXPECT_NE(got[0].find(r.expect), std::string::npos) << r.what << ": expected \"" << r.expect << "\", got " << got[0];
    }
    ui::DestroyWindow(d);
  }

  // Items of a list and labels of tabs are checked too; children of a tab must lie in its page area.
  ui::Wnd* d = ui::CreateDialogWindow(u"検査", 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  ui::Wnd* list = ui::CreateControl(Kind::kComboList, nullptr, 0, 10, 10, 140, 98 * h / 8, d, 1);
  ui::ListAddItem(list, u"Window 640x480", 0);
  ui::ListAddItem(list, u"Fullscreen 32bpp 1280x1024", 1);
  ui::Wnd* tab = ui::CreateControl(Kind::kTab, nullptr, 0, 100, 10, 90, 200, d, 2);
  ui::TabAddItem(tab, u"情報");
  ui::TabAddItem(tab, u"ビデオ");
  ui::TabAddItem(tab, u"コントローラ");
  ui::CreateControl(Kind::kLabel, u"x", 0, 0, 0, 10, h, tab, 3);
  const std::vector<std::string> got = ui::CheckLayout(d);
  std::string all;
  for (const std::string& s : got) all += s + "\n";
  EXPECT_NE(all.find("list 1 \"\": item width needs 200"), std::string::npos) << all;
  EXPECT_NE(all.find("tab 2 \"\": tab row width"), std::string::npos) << all;
  EXPECT_NE(all.find("label 3 \"x\": (0,0)"), std::string::npos) << all;
  EXPECT_EQ(got.size(), 3u) << all;
}

// Pixels of a control's rectangle in the drawn client area.
std::vector<uint32_t> Pixels(ui::Wnd* d, const ui::Rect& r) {
  std::vector<uint32_t> px, out;
  int w = 0, h = 0;
  EXPECT_TRUE(ui::CaptureClient(d, &px, &w, &h));
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) out.push_back(px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]);
  return out;
}

bool Uniform(const std::vector<uint32_t>& px) {
  for (uint32_t p : px)
    if (p != px[0]) return false;
  return true;
}

TEST_F(Dialogs, DrawingFollowsTheState) {
  ui::Wnd* d = MakeDialog(300, 200);
  const int h = ui::LineHeight();
  ui::Wnd* c = ui::CreateControl(Kind::kCheckBox, u"互換モードでレンダリング", ui::kStyleVisible, 10, 10, 250, h, d, 1);
  ui::Wnd* hidden = ui::CreateControl(Kind::kButton, u"設定", 0, 10, 40, 80, 2 * h, d, 2);
  ui::Wnd* list = ui::CreateControl(Kind::kComboList, nullptr, ui::kStyleVisible, 10, 100, 200, 98 * h / 8, d, 3);
  ui::ListAddItem(list, u"Window 800x600", 0);
  ui::ListAddItem(list, u"Window 640x480", 1);
  ui::ListSetSel(list, 0);

  const ui::Rect box{10, 10, 10 + h, 10 + h};
  const auto unchecked = Pixels(d, box);
  ui::SetCheck(c, true);
  EXPECT_NE(Pixels(d, box), unchecked) << "the tick is not drawn";
  EXPECT_FALSE(Uniform(Pixels(d, ui::DialogRect(c)))) << "the check box's text is not drawn";
  EXPECT_TRUE(Uniform(Pixels(d, ui::DialogRect(hidden)))) << "a hidden button is drawn";
  ui::ShowWindow(hidden, true);
  EXPECT_FALSE(Uniform(Pixels(d, ui::DialogRect(hidden))));

  // The open list is drawn over whatever lies below its field.
  const ui::Rect under{10, 100 + ui::ListFieldHeight() + 2, 200, 100 + ui::ListFieldHeight() + 2 * (h + 2)};
  const auto closed = Pixels(d, under);
  EXPECT_TRUE(Uniform(closed));
  ui::synth::Click(list);
  ASSERT_TRUE(ui::synth::DispatchPending());
  ASSERT_TRUE(ui::ListIsDropped(list));
  EXPECT_FALSE(Uniform(Pixels(d, under)));
}

TEST_F(Dialogs, TextMeasureAndWrap) {
  const int h = ui::LineHeight();
  int w = 0, hh = 0;
  ui::MeasureText(u"abc", &w, &hh);
  EXPECT_EQ(hh, h);
  EXPECT_GT(w, 0);
  int w2 = 0;
  ui::MeasureText(u"abc\r\nabcabc", &w2, &hh);
  EXPECT_EQ(hh, 2 * h);
  EXPECT_GT(w2, w);

  // How a label lays its text out shows in how many lines the check asks room for.
  struct Row {
    const char16_t* text;
    int width;
    int lines;
  } rows[] = {
      {u"使用するボタン\r\n(*印は必須ボタンです)", 400, 2},
      {u"a\nb\nc", 400, 3},
      {u"", 400, 1},
  };
  for (const Row& r : rows) {
    ui::Wnd* d = ui::CreateDialogWindow(u"x", 0, 0, 500, 500, nullptr, nullptr, nullptr, nullptr);
    ui::CreateControl(Kind::kLabel, r.text, 0, 0, 0, r.width, (r.lines - 1) * h, d, 1);
    const auto tight = ui::CheckLayout(d);
    ASSERT_EQ(tight.size(), 1u) << sys::Utf16ToUtf8(r.text);
    EXPECT_NE(tight[0].find("needs " + std::to_string(r.lines * h)), std::string::npos)
        << sys::Utf16ToUtf8(r.text) << ": " << tight[0];
    ui::DestroyWindow(d);
  }
}

}  // namespace
