// The configuration dialog's drawn view. Every position and size follows from the layout unit h
// with truncating integer arithmetic: m = 4h/8 the margin, B = 54h/8 the width of the OK, start
// and cancel buttons, 2h the height of a button. The logic keeps each control's text, items,
// selection, check mark and whether it is shown and enabled; after every action the view copies
// that state onto its controls.
#include "framework/msw_config_view.h"

#include <algorithm>
#include <string>
#include <vector>

#include "framework/msw_window.h"
#include "framework/tsl_msw_log.h"
#include "platform/ui/controls.h"

namespace {

constexpr uint32_t kIdBase = 100;  // control ids are the logic's control numbers from here

struct Units {
  int h, m, B;
};

int g_unit = 0;
TSL_MSW_CONFIGWINDOWS g_windows{};
TSL_MSW_CONFIGVIEWHOOK g_hook = nullptr;
void* g_hookContext = nullptr;

Units GetUnits() {
  const int h = tslMswConfigLayoutUnit();
  return {h, 4 * h / 8, 54 * h / 8};
}

uint16_t g_icon = 0;  // the icon of every dialog window of the run

// The window that is centred in the full-screen area, with the application's icon.
ui::Wnd* MakeWindow(const std::u16string& caption, int w, int h, ui::Wnd* owner, ui::Proc proc, void* state) {
  const ui::Rect area = ui::WorkArea();
  const int x = area.left + ((area.right - area.left) - w) / 2;
  const int y = area.top + ((area.bottom - area.top) - h) / 2;
  ui::Wnd* wnd = ui::CreateDialogWindow(caption.c_str(), x, y, w, h, owner, proc, state, nullptr);
  std::vector<uint32_t> px;
  int iw = 0, ih = 0;
  if (wnd && g_icon != 0 && tslMswGetIcon(g_icon, &px, &iw, &ih)) ui::SetDialogIcon(wnd, px.data(), iw, ih);
  return wnd;
}

// Copies the logic's state of one control onto the drawn one.
void Apply(ui::Wnd* w, const TSL_MSW_CONFIGCONTROL& c) {
  if (!w) return;
  switch (ui::GetKind(w)) {
    case ui::Kind::kComboList: {
      bool same = ui::ListCount(w) == static_cast<int>(c.items.size());
      for (size_t i = 0; same && i < c.items.size(); ++i)
        same = ui::ListGetItemText(w, static_cast<int>(i)) == c.items[i].text &&
               ui::ListGetData(w, static_cast<int>(i)) == static_cast<intptr_t>(c.items[i].data);
      if (!same) {
        ui::ListReset(w);
        for (const TSL_MSW_CONFIGITEM& it : c.items) ui::ListAddItem(w, it.text.c_str(), it.data);
      }
      if (ui::ListGetSel(w) != c.selected) ui::ListSetSel(w, c.selected);
      break;
    }
    case ui::Kind::kTab:
      if (c.selected >= 0 && ui::TabGetSel(w) != c.selected) ui::TabSetSel(w, c.selected);
      break;
    case ui::Kind::kCheckBox:
      ui::SetCheck(w, c.checked);
      [[fallthrough]];
    default:
      if (ui::GetText(w) != c.text) ui::SetText(w, c.text.c_str());
      break;
  }
  ui::ShowWindow(w, c.visible);
  ui::EnableWindow(w, c.enabled);
}

// Runs a window's loop until the logic marks it closed; the hook may drive it first.
void RunUntil(ui::Wnd* w, const bool* closed) {
  if (g_hook) g_hook(w, g_hookContext);
  ui::Message m{};
  while (!*closed) {
    if (!ui::GetMessage(&m)) break;  // a stray quit ends the loop as the system's would
    ui::DispatchMessage(m);
  }
}

// A control's number in the logic from the command's control, or -1 for one of the view's own.
int ControlOf(intptr_t lParam, uint32_t count) {
  auto* w = reinterpret_cast<ui::Wnd*>(lParam);
  const uint32_t id = ui::GetId(w);
  return id >= kIdBase && id < kIdBase + count ? static_cast<int>(id - kIdBase) : -1;
}

uint32_t CodeOf(uintptr_t wParam) {
  return ui::CommandCode(wParam) == ui::kCbnSelChange ? TSL_MSW_CMD_SELCHANGE : TSL_MSW_CMD_CLICKED;
}

// ---- Main dialog ------------------------------------------------------------------------------

struct MainView {
  TSL_MSW_CONFIGSTATE* st = nullptr;
  ui::Wnd* window = nullptr;
  ui::Wnd* c[TSL_MSW_CTL_COUNT] = {};
  ui::Proc tabProc = nullptr;
  void* tabState = nullptr;
};

void SyncMain(MainView* v) {
  if (!v->window) return;
  const TSL_MSW_CONFIGCONTROL& tab = v->st->controls[TSL_MSW_CTL_TAB];
  while (ui::TabCount(v->c[TSL_MSW_CTL_TAB]) < static_cast<int>(tab.items.size()))
    ui::TabAddItem(v->c[TSL_MSW_CTL_TAB], tab.items[static_cast<size_t>(ui::TabCount(v->c[TSL_MSW_CTL_TAB]))].text.c_str());
  for (uint32_t i = 0; i < TSL_MSW_CTL_COUNT; ++i) Apply(v->c[i], v->st->controls[i]);
}

void MainCommand(MainView* v, uint32_t code, int control) {
  TSL_MSW_CONFIGSTATE* st = v->st;
  if (control < 0 || st->closed) return;
  if (code == TSL_MSW_CMD_SELCHANGE) st->controls[control].selected = ui::ListGetSel(v->c[control]);
  _tslMswConfigCommand(st, code, static_cast<uint32_t>(control));
  SyncMain(v);
}

// The page controls are children of the tab control, so their commands arrive here.
intptr_t TabProc(ui::Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state) {
  auto* v = static_cast<MainView*>(state);
  if (msg == ui::kMsgCommand) {
    MainCommand(v, CodeOf(wParam), ControlOf(lParam, TSL_MSW_CTL_COUNT));
    return 0;
  }
  return ui::CallProc(v->tabProc, v->tabState, w, msg, wParam, lParam);
}

intptr_t MainProc(ui::Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state) {
  auto* v = static_cast<MainView*>(state);
  switch (msg) {
    case ui::kMsgCommand: MainCommand(v, CodeOf(wParam), ControlOf(lParam, TSL_MSW_CTL_COUNT)); return 0;
    case ui::kMsgNotify: {
      const auto* n = reinterpret_cast<const ui::NotifyHeader*>(lParam);
      if (n->code == ui::kTcnSelChange && n->from == v->c[TSL_MSW_CTL_TAB] && !v->st->closed) {
        v->st->controls[TSL_MSW_CTL_TAB].selected = ui::TabGetSel(n->from);
        _tslMswConfigCommand(v->st, TSL_MSW_CMD_SELCHANGE, TSL_MSW_CTL_TAB);
        SyncMain(v);
      }
      return 0;
    }
    case ui::kMsgClose:
      // The result stays as it was: a close is a cancel unless start already set it.
      ui::ShowWindow(w, false);
      _tslMswConfigClose(v->st);
      return 0;
    default: return ui::DefProc(w, msg, wParam, lParam);
  }
}

void BuildMain(MainView* v, const std::u16string& title) {
  const Units u = GetUnits();
  const int h = u.h, m = u.m, B = u.B;
  const int W = 30 * h, H = 30 * h;
  v->window = MakeWindow(title, W, H, nullptr, &MainProc, v);
  if (!v->window) return;
  auto make = [&](uint32_t i, ui::Kind k, uint32_t style, int x, int y, int w, int hh, ui::Wnd* parent) {
    v->c[i] = ui::CreateControl(k, nullptr, style, x, y, w, hh, parent, kIdBase + i);
  };
  make(TSL_MSW_CTL_TAB, ui::Kind::kTab, ui::kStyleVisible, m, m, W - 2 * m, H - 3 * m - 2 * h, v->window);
  ui::Wnd* tab = v->c[TSL_MSW_CTL_TAB];
  v->tabProc = ui::SetProc(tab, &TabProc, v, &v->tabState);
  make(TSL_MSW_CTL_START, ui::Kind::kButton, ui::kStyleVisible, W - 2 * (B + m), H - 2 * h - m, B, 2 * h, v->window);
  make(TSL_MSW_CTL_CANCEL, ui::Kind::kButton, ui::kStyleVisible, W - B - m, H - 2 * h - m, B, 2 * h, v->window);

  const ui::Rect a = ui::TabDisplayRect(tab);
  const int left = a.left, top = a.top, width = a.right - a.left, height = a.bottom - a.top;
  make(TSL_MSW_CTL_INFO_EDIT, ui::Kind::kEdit,
       ui::kStyleMultiLine | ui::kStyleVScroll | ui::kStyleSunken | ui::kStyleReadOnly, left + m, top + m,
       width - 2 * m, height - 2 * m, tab);

  // Video page: two lists under their labels, then three check boxes.
  const int x = left + m, cw = width - 2 * m;
  int y = top + m;
  make(TSL_MSW_CTL_VIDEO_ADAPTER_LABEL, ui::Kind::kLabel, 0, x, y, cw, h, tab);
  y += h;
  make(TSL_MSW_CTL_VIDEO_ADAPTER, ui::Kind::kComboList, ui::kStyleVScroll, x, y, cw, 98 * h / 8, tab);
  y += 2 * h + m;
  make(TSL_MSW_CTL_VIDEO_MODE_LABEL, ui::Kind::kLabel, 0, x, y, cw, h, tab);
  y += h;
  make(TSL_MSW_CTL_VIDEO_MODE, ui::Kind::kComboList, ui::kStyleVScroll, x, y, cw, 98 * h / 8, tab);
  y += 2 * h + m;
  make(TSL_MSW_CTL_VIDEO_COMPRESS, ui::Kind::kCheckBox, 0, x, y, cw, h, tab);
  y += h + m;
  make(TSL_MSW_CTL_VIDEO_NOFLIP, ui::Kind::kCheckBox, 0, x, y, cw, h, tab);
  y += h + m;
  make(TSL_MSW_CTL_VIDEO_COMPATIBLE, ui::Kind::kCheckBox, 0, x, y, cw, h, tab);

  // Controller page: the keyboard row, then a label, an edit and a button for each pad.
  y = top + m;
  const int bw = 38 * h / 8, lw = cw - 2 * h / 8 - bw;
  make(TSL_MSW_CTL_KEY_LABEL, ui::Kind::kLabel, 0, x, y, lw, h, tab);
  make(TSL_MSW_CTL_KEY_BUTTON, ui::Kind::kButton, 0, x + cw - bw, y, bw, 2 * h, tab);
  make(TSL_MSW_CTL_KEY_NOTE, ui::Kind::kLabel, 0, x, y + h, lw, h, tab);
  int py = y + h + m + h;
  const uint32_t pads = std::min<uint32_t>(4, v->st->info && v->st->info->input ? v->st->info->padCount : 4);
  for (uint32_t p = 0; p < pads; ++p) {
    make(TSL_MSW_CTL_PAD_LABEL + p, ui::Kind::kLabel, 0, x, py, cw, h, tab);
    make(TSL_MSW_CTL_PAD_EDIT + p, ui::Kind::kEdit, ui::kStyleSunken | ui::kStyleReadOnly, x, py + h, lw, 14 * h / 8, tab);
    make(TSL_MSW_CTL_PAD_BUTTON + p, ui::Kind::kButton, 0, x + cw - bw, py + h + 14 * h / 8 - 2 * h, bw, 2 * h, tab);
    py += h + m + 14 * h / 8;
  }
}

// ---- Settings dialog -----------------------------------------------------------------------------

struct SettingsView {
  TSL_MSW_INPUTSETTINGS* s = nullptr;
  ui::Wnd* window = nullptr;
  ui::Wnd* c[TSL_MSW_SET_COUNT] = {};
};

void SyncSettings(SettingsView* v) {
  for (uint32_t i = 0; i < TSL_MSW_SET_COUNT; ++i) Apply(v->c[i], v->s->controls[i]);
}

intptr_t SettingsProc(ui::Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state) {
  auto* v = static_cast<SettingsView*>(state);
  switch (msg) {
    case ui::kMsgCommand: {
      const int control = ControlOf(lParam, TSL_MSW_SET_COUNT);
      if (control < 0 || v->s->closed) return 0;
      const uint32_t code = CodeOf(wParam);
      if (code == TSL_MSW_CMD_SELCHANGE) v->s->controls[control].selected = ui::ListGetSel(v->c[control]);
      _inputSettingsCommand(v->s, code, static_cast<uint32_t>(control));
      if (ui::IsWindow(w)) SyncSettings(v);
      return 0;
    }
    case ui::kMsgClose:
      // The close button is a cancel: the copy is dropped.
      _inputSettingsCommand(v->s, TSL_MSW_CMD_CLICKED, TSL_MSW_SET_CANCEL);
      return 0;
    default: return ui::DefProc(w, msg, wParam, lParam);
  }
}

void BuildSettings(SettingsView* v, ui::Wnd* owner) {
  const Units u = GetUnits();
  const int h = u.h, m = u.m, B = u.B;
  const int W = 16 * h + 2 * B + 2 * (2 * h / 8) + 3 * m;
  const int H = 20 * h + 4 * h + 12 * m + 14 * h / 8;
  v->window = MakeWindow(v->s->caption, W, H, owner, &SettingsProc, v);
  if (!v->window) return;
  auto make = [&](uint32_t i, ui::Kind k, uint32_t style, int x, int y, int w, int hh) {
    v->c[i] = ui::CreateControl(k, nullptr, style, x, y, w, hh, v->window, kIdBase + i);
  };
  const int x0 = m, w = W - 2 * m;
  int y = m;
  make(TSL_MSW_SET_OK, ui::Kind::kButton, 0, W - 2 * m - 2 * B, H - m - 2 * h, B, 2 * h);
  make(TSL_MSW_SET_CANCEL, ui::Kind::kButton, 0, W - m - B, H - m - 2 * h, B, 2 * h);
  if (v->s->hasTypeList) {
    make(TSL_MSW_SET_TYPE_LABEL, ui::Kind::kLabel, 0, x0, y, w, h);
    make(TSL_MSW_SET_TYPE_LIST, ui::Kind::kComboList, ui::kStyleVScroll, x0, y + h, w, 98 * h / 8);
    y += h + m + 2 * h;
  }
  const int bw = 38 * h / 8;
  make(TSL_MSW_SET_CONTROLLER_LABEL, ui::Kind::kLabel, 0, x0, y, w, h);
  if (v->s->which == TSL_MSW_KEYBOARD) {
    y += h + 14 * h / 8;
  } else {
    make(TSL_MSW_SET_CONTROLLER_EDIT, ui::Kind::kEdit, ui::kStyleSunken | ui::kStyleReadOnly, x0, y + h,
         w - 2 * h / 8 - bw, 14 * h / 8);
    make(TSL_MSW_SET_CONTROLLER_BUTTON, ui::Kind::kButton, 0, x0 + w - bw, y + h + 14 * h / 8 - 2 * h, bw, 2 * h);
    y += h + 14 * h / 8;
  }
  y += m;
  make(TSL_MSW_SET_BUTTONS_LABEL, ui::Kind::kLabel, 0, x0, y, w, 2 * h);
  y += 2 * h;
  for (uint32_t i = 0; i < 16; ++i) {
    const int bx = x0 + static_cast<int>(i / 8) * (8 * h + B + 2 * h / 8 + m);
    const int by = y + (m + 2 * h) * static_cast<int>(i % 8);
    make(TSL_MSW_SET_ROW_BUTTON + i, ui::Kind::kButton, 0, bx, by, B, 2 * h);
    make(TSL_MSW_SET_ROW_EDIT + i, ui::Kind::kEdit, ui::kStyleSunken | ui::kStyleReadOnly, bx + B + 2 * h / 8,
         by + (2 * h - 14 * h / 8) / 2, 8 * h, 14 * h / 8);
  }
}

// ---- Capture dialog ------------------------------------------------------------------------------

struct CaptureView {
  TSL_MSW_INPUTCAPTURE* c = nullptr;
  ui::Wnd* window = nullptr;
  ui::Wnd* ctl[TSL_MSW_CAP_COUNT] = {};
};

void SyncCapture(CaptureView* v) {
  for (uint32_t i = 0; i < TSL_MSW_CAP_COUNT; ++i) Apply(v->ctl[i], v->c->controls[i]);
}

intptr_t CaptureProc(ui::Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* state) {
  auto* v = static_cast<CaptureView*>(state);
  switch (msg) {
    case ui::kMsgTimer:
      if (wParam == TSL_MSW_CAPTURE_TIMER && !v->c->closed) {
        _inputCaptureTick(v->c);
        SyncCapture(v);
      }
      return 0;
    case ui::kMsgCommand: {
      const int control = ControlOf(lParam, TSL_MSW_CAP_COUNT);
      if (control < 0 || v->c->closed || ui::CommandCode(wParam) != ui::kBnClicked) return 0;
      _inputCaptureCommand(v->c, static_cast<uint32_t>(control));
      if (ui::IsWindow(w)) SyncCapture(v);
      return 0;
    }
    case ui::kMsgClose:
      _inputCaptureCommand(v->c, TSL_MSW_CAP_CANCEL);
      return 0;
    default: return ui::DefProc(w, msg, wParam, lParam);
  }
}

void BuildCapture(CaptureView* v, ui::Wnd* owner) {
  const Units u = GetUnits();
  const int h = u.h, m = u.m, B = u.B;
  const int W = 30 * h + 2 * m, H = 15 * h + 2 * m;
  v->window = MakeWindow(v->c->caption, W, H, owner, &CaptureProc, v);
  if (!v->window) return;
  auto make = [&](uint32_t i, ui::Kind k, uint32_t style, int x, int y, int w, int hh) {
    v->ctl[i] = ui::CreateControl(k, nullptr, style, x, y, w, hh, v->window, kIdBase + i);
  };
  const int x0 = m, y = m, w = W - 2 * m;
  make(TSL_MSW_CAP_OK, ui::Kind::kButton, 0, W - 2 * m - 2 * B, H - m - 2 * h, B, 2 * h);
  make(TSL_MSW_CAP_CANCEL, ui::Kind::kButton, 0, W - m - B, H - m - 2 * h, B, 2 * h);
  make(TSL_MSW_CAP_MESSAGE, ui::Kind::kLabel, 0, x0, y, w, 5 * h);
  make(TSL_MSW_CAP_LABEL, ui::Kind::kLabel, 0, x0 + m, y + 5 * h + m, w - m, h);
  make(TSL_MSW_CAP_EDIT, ui::Kind::kEdit, ui::kStyleSunken | ui::kStyleReadOnly, x0 + m, y + 5 * h + m + h, w - m,
       14 * h / 8);
  make(TSL_MSW_CAP_OPTIONAL, ui::Kind::kButton, 0, x0 + w - 86 * h / 8, y + 5 * h + m + h + 14 * h / 8 + m, 86 * h / 8,
       2 * h);
}

// Runs a sub-window modally over its owner: the owner takes no input until the loop ends, then it
// is enabled and active again.
template <typename Run>
void Modal(ui::Wnd* window, ui::Wnd* owner, Run run) {
  if (owner) ui::EnableWindow(owner, false);
  ui::ShowWindow(window, true);
  ui::SetForeground(window);
  run();
  if (owner) ui::EnableWindow(owner, true);
  ui::ShowWindow(window, false);
  ui::DestroyWindow(window);
  if (owner) ui::SetForeground(owner);
}

// ---- The view --------------------------------------------------------------------------------------

struct DrawnView final : TSL_MSW_CONFIGVIEW {
  MainView main;

  bool Create(TSL_MSW_CONFIGSTATE* st) override {
    if (!ui::DialogInit()) return false;
    main = MainView{};
    main.st = st;
    g_icon = st->info ? st->info->icon : 0;
    BuildMain(&main, st->info && st->info->title ? st->info->title : u"");
    if (!main.window) {
      ui::DialogQuit();
      return false;
    }
    std::copy(std::begin(main.c), std::end(main.c), g_windows.mainControls);
    g_windows.main = main.window;
    st->window = ui::NativeHandle(main.window);
    return true;
  }

  void Run(TSL_MSW_CONFIGSTATE* st) override {
    if (!main.window) return;
    SyncMain(&main);
    ui::ShowWindow(main.window, true);
    ui::SetForeground(main.window);
    RunUntil(main.window, &st->closed);
    ui::ShowWindow(main.window, false);
  }

  void Destroy(TSL_MSW_CONFIGSTATE*) override {
    if (!main.window) return;
    ui::DestroyWindow(main.window);
    main = MainView{};
    g_windows = TSL_MSW_CONFIGWINDOWS{};
    ui::DialogQuit();
  }

  void RunSettings(TSL_MSW_INPUTSETTINGS* s) override {
    SettingsView v;
    v.s = s;
    BuildSettings(&v, main.window);
    if (!v.window) {
      s->closed = true;
      return;
    }
    s->window = ui::NativeHandle(v.window);
    std::copy(std::begin(v.c), std::end(v.c), g_windows.settingsControls);
    g_windows.settings = v.window;
    SyncSettings(&v);
    Modal(v.window, main.window, [&] { RunUntil(v.window, &s->closed); });
    g_windows.settings = nullptr;
    std::fill(std::begin(g_windows.settingsControls), std::end(g_windows.settingsControls), nullptr);
  }

  void RunCapture(TSL_MSW_INPUTCAPTURE* c) override {
    CaptureView v;
    v.c = c;
    ui::Wnd* owner = g_windows.settings;
    BuildCapture(&v, owner);
    if (!v.window) {
      c->closed = true;
      return;
    }
    c->window = ui::NativeHandle(v.window);
    std::copy(std::begin(v.ctl), std::end(v.ctl), g_windows.captureControls);
    g_windows.capture = v.window;
    _inputCaptureOpen(c, c->settings, c->row);
    ui::SetText(v.window, c->caption.c_str());  // known once the capture is open
    SyncCapture(&v);
    ui::SetTimer(v.window, TSL_MSW_CAPTURE_TIMER, TSL_MSW_CAPTURE_PERIOD_MS);
    Modal(v.window, owner, [&] {
      RunUntil(v.window, &c->closed);
      // The devices go back to the main dialog's window before this one goes.
      _inputCaptureClose(c);
      ui::KillTimer(v.window, TSL_MSW_CAPTURE_TIMER);
    });
    g_windows.capture = nullptr;
    std::fill(std::begin(g_windows.captureControls), std::end(g_windows.captureControls), nullptr);
  }

  bool AskYesNo(void* owner, const char16_t* text, const char16_t* caption) override {
    return ui::RunMessageBox(ui::FindDialog(owner), text, caption, ui::kMbYesNo) == ui::kIdYes;
  }

  void Changed(TSL_MSW_CONFIGSTATE*) override { SyncMain(&main); }
};

DrawnView g_view;
bool g_installed = false;
bool g_boxes = false;

void DrawnBox(void* owner, const char16_t* text, const char16_t* caption) {
  ui::RunMessageBox(ui::FindDialog(owner), text, caption, ui::kMbOk | ui::kMbIconInformation);
}

bool HasDisplay() {
  const std::string driver = ui::VideoDriverName();
  return !driver.empty() && driver != "dummy" && driver != "offscreen";
}

}  // namespace

int tslMswConfigLayoutUnit() {
  if (g_unit == 0 && ui::DialogInit()) {
    // The 26 lower-case and 26 upper-case letters, the ten digits and 31 punctuation characters.
    int w = 0;
    ui::MeasureText(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}",
                    &w, &g_unit);
    ui::DialogQuit();
  }
  return g_unit;
}

bool tslMswConfigInstallDrawnView() {
  if (g_installed) return true;
  if (!ui::DialogInit()) return false;
  const bool display = HasDisplay();
  if (display) {
    tslMswConfigLayoutUnit();
    tslMswConfigSetView(&g_view);
    g_installed = true;
  }
  ui::DialogQuit();
  return display;
}

void tslMswConfigRemoveDrawnView() {
  if (!g_installed) return;
  if (tslMswConfigGetView() == &g_view) tslMswConfigSetView(nullptr);
  g_installed = false;
}

TSL_MSW_CONFIGVIEW* tslMswConfigDrawnView() { return &g_view; }

bool tslMswInstallDrawnMessageBoxes() {
  if (g_boxes) return true;
  if (!ui::InstallDrawnMessageBoxes()) return false;
  tslMswSetMessageBox(&DrawnBox);
  g_boxes = true;
  return true;
}

void tslMswRemoveDrawnMessageBoxes() {
  if (!g_boxes) return;
  tslMswSetMessageBox(nullptr);
  ui::RemoveDrawnMessageBoxes();
  g_boxes = false;
}

const TSL_MSW_CONFIGWINDOWS& tslMswConfigWindows() { return g_windows; }

void tslMswConfigSetViewHook(TSL_MSW_CONFIGVIEWHOOK hook, void* context) {
  g_hook = hook;
  g_hookContext = context;
}
