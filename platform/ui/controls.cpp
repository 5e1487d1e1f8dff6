// Dialog windows and controls: the window tree, the message queue and loop, timers, focus, and
// the mouse and keyboard turned into the controls' notifications.
#include "platform/ui/controls.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/sys/codepage.h"
#include "platform/ui/controls_local.h"
#include "platform/ui/window_events.h"

namespace ui {

namespace {

// The pixel height of the default GUI font's em square.
constexpr int kGuiFontPixels = 12;

struct Timer {
  Wnd* w;
  uint32_t id;
  uint32_t interval;
  uint32_t due;
};

struct State {
  int users = 0;
  gdi::Font* font = nullptr;
  std::vector<Wnd*> dialogs;                 // live dialog windows, in creation order
  // Every window made. Destroyed ones stay allocated (marked dead) until the last DialogQuit,
  // so a procedure may destroy its own window, or a modal loop its sub-window, while a caller
  // further up still holds the pointer.
  std::vector<std::unique_ptr<Wnd>> owned;
  std::deque<Message> posted;
  std::vector<Timer> timers;
  Wnd* focus = nullptr;
  Wnd* capture = nullptr;  // the control the mouse went down on
  bool quit = false;
  int quitCode = 0;
  // Events of dialog windows taken from the queue by the top-level windows' pump.
  std::deque<SDL_Event> input;
  MessageBoxHook boxHook = nullptr;
  void* boxHookContext = nullptr;
};

State& S() {
  static State s;
  return s;
}

uint32_t Now() { return SDL_GetTicks(); }

bool Live(const Wnd* w) { return w && w->alive; }

Wnd* DialogBySdlId(uint32_t id) {
  for (Wnd* d : S().dialogs)
    if (d->sdlId == id) return d;
  return nullptr;
}

void MarkDirty(Wnd* w) {
  if (Wnd* d = TopLevel(w)) d->dirty = true;
}

bool IsDialogEvent(const SDL_Event& e) {
  uint32_t id = 0;
  switch (e.type) {
    case SDL_WINDOWEVENT: id = e.window.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
    case SDL_MOUSEMOTION: id = e.motion.windowID; break;
    case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: id = e.key.windowID; break;
    default: return false;
  }
  return DialogBySdlId(id) != nullptr;
}

bool FilterForWindows(const SDL_Event& e) {
  if (!IsDialogEvent(e)) return false;
  S().input.push_back(e);
  return true;
}

bool Focusable(const Wnd* w) {
  switch (w->kind) {
    case Kind::kButton:
    case Kind::kCheckBox:
    case Kind::kComboList:
    case Kind::kTab:
    case Kind::kEdit: return IsVisible(w) && IsEnabled(w);
    default: return false;
  }
}

void CollectFocusable(Wnd* w, std::vector<Wnd*>* out) {
  for (Wnd* c : w->children) {
    if (!c->alive) continue;
    if (Focusable(c)) out->push_back(c);
    CollectFocusable(c, out);
  }
}

void CloseDrop(Wnd* list) {
  if (list->dropped) {
    list->dropped = false;
    MarkDirty(list);
  }
}

Wnd* DroppedList(Wnd* w) {
  for (Wnd* c : w->children) {
    if (!c->alive) continue;
    if (c->kind == Kind::kComboList && c->dropped) return c;
    if (Wnd* d = DroppedList(c)) return d;
  }
  return nullptr;
}

void PostClick(Wnd* c) {
  if (c->parent) PostMessage(c->parent, kMsgCommand, MakeCommand(c->id, kBnClicked), reinterpret_cast<intptr_t>(c));
}

void UserSelect(Wnd* list, int index) {
  if (index < 0 || index >= static_cast<int>(list->items.size()) || index == list->sel) return;
  list->sel = index;
  MarkDirty(list);
  if (list->parent)
    PostMessage(list->parent, kMsgCommand, MakeCommand(list->id, kCbnSelChange), reinterpret_cast<intptr_t>(list));
}

void UserSelectTab(Wnd* tab, int index) {
  if (index < 0 || index >= static_cast<int>(tab->tabs.size()) || index == tab->tabSel) return;
  tab->tabSel = index;
  MarkDirty(tab);
  tab->notify = {tab, tab->id, kTcnSelChange};
  if (tab->parent) PostMessage(tab->parent, kMsgNotify, tab->id, reinterpret_cast<intptr_t>(&tab->notify));
}

// The deepest shown control under a point of the dialog's client area (later siblings lie on top).
Wnd* HitTest(Wnd* w, int x, int y) {
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
    Wnd* c = *it;
    if (!c->alive || !c->visible) continue;
    const Rect r = DialogRect(c);
    int bottom = r.bottom;
    if (c->kind == Kind::kComboList) bottom = r.top + ListFieldHeight();
    if (x >= r.left && x < r.right && y >= r.top && y < bottom) {
      if (Wnd* deeper = HitTest(c, x, y)) return deeper;
      return c;
    }
  }
  return nullptr;
}

void EditScrollBy(Wnd* e, int lines) { EditScrollTo(e, e->firstLine + lines); }

void EditScrollBarClick(Wnd* e, int x, int y) {
  const Rect er = DialogRect(e);
  const Rect bar = detail::ScrollBarRect(e);
  const int lx = x - er.left, ly = y - er.top;
  if (lx < bar.left || lx >= bar.right || ly < bar.top || ly >= bar.bottom) return;
  const int arrow = bar.right - bar.left;
  const Rect thumb = detail::ThumbRect(e);
  if (ly < bar.top + arrow) {
    EditScrollBy(e, -1);
  } else if (ly >= bar.bottom - arrow) {
    EditScrollBy(e, 1);
  } else if (thumb.bottom > thumb.top && ly >= thumb.top && ly < thumb.bottom) {
    e->dragOffset = ly - thumb.top;
    S().capture = e;
  } else if (ly < thumb.top) {
    EditScrollBy(e, -EditVisibleLines(e));
  } else {
    EditScrollBy(e, EditVisibleLines(e));
  }
}

void EditThumbDrag(Wnd* e, int y) {
  const Rect er = DialogRect(e);
  const Rect bar = detail::ScrollBarRect(e);
  const Rect thumb = detail::ThumbRect(e);
  const int arrow = bar.right - bar.left;
  const int track = (bar.bottom - bar.top) - 2 * arrow - (thumb.bottom - thumb.top);
  const int range = EditLineCount(e) - EditVisibleLines(e);
  if (track <= 0 || range <= 0) return;
  const int pos = y - er.top - e->dragOffset - (bar.top + arrow);
  EditScrollTo(e, (std::clamp(pos, 0, track) * range + track / 2) / track);
}

void MouseDown(Wnd* d, int x, int y, int button) {
  if (button != SDL_BUTTON_LEFT) return;
  if (Wnd* list = DroppedList(d)) {
    int rows = 0;
    const Rect r = detail::DropRect(list, &rows);
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
      const int row = (y - r.top - 1) / std::max(1, detail::GetMetrics().line + 2);
      CloseDrop(list);
      UserSelect(list, list->dropFirst + std::clamp(row, 0, std::max(0, rows - 1)));
      return;
    }
    CloseDrop(list);
    // A click on the list's own field only closes it; elsewhere it is taken as well.
    const Rect f = DialogRect(list);
    if (x >= f.left && x < f.right && y >= f.top && y < f.top + ListFieldHeight()) return;
  }
  Wnd* c = HitTest(d, x, y);
  if (!c || !IsEnabled(c)) return;
  switch (c->kind) {
    case Kind::kButton:
    case Kind::kCheckBox:
      SetFocus(c);
      c->pressed = true;
      S().capture = c;
      MarkDirty(c);
      break;
    case Kind::kComboList:
      SetFocus(c);
      c->dropped = !c->items.empty();
      c->dropFirst = std::max(0, c->sel);
      {
        int rows = 0;
        detail::DropRect(c, &rows);
        c->dropFirst = std::clamp(c->dropFirst, 0, std::max(0, static_cast<int>(c->items.size()) - rows));
      }
      MarkDirty(c);
      break;
    case Kind::kTab: {
      SetFocus(c);
      const Rect r = DialogRect(c);
      for (int i = 0; i < TabCount(c); ++i) {
        const Rect t = TabItemRect(c, i);
        if (x - r.left >= t.left && x - r.left < t.right && y - r.top >= t.top && y - r.top < t.bottom) {
          UserSelectTab(c, i);
          break;
        }
      }
      break;
    }
    case Kind::kEdit:
      SetFocus(c);
      if (c->style & kStyleVScroll) EditScrollBarClick(c, x, y);
      break;
    default: break;
  }
}

void MouseUp(Wnd* d, int x, int y, int button) {
  if (button != SDL_BUTTON_LEFT) return;
  Wnd* c = S().capture;
  S().capture = nullptr;
  if (!Live(c) || TopLevel(c) != d) return;
  if (c->kind == Kind::kEdit) {
    c->dragOffset = -1;
    return;
  }
  c->pressed = false;
  MarkDirty(c);
  const Rect r = DialogRect(c);
  if (x >= r.left && x < r.right && y >= r.top && y < r.bottom && IsEnabled(c) && IsVisible(c)) PostClick(c);
}

void MouseMove(Wnd* d, int x, int y) {
  Wnd* c = S().capture;
  if (!Live(c) || TopLevel(c) != d) return;
  if (c->kind == Kind::kEdit) {
    if (c->dragOffset >= 0) EditThumbDrag(c, y);
    return;
  }
  const Rect r = DialogRect(c);
  const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  if (inside != c->pressed) {
    c->pressed = inside;
    MarkDirty(c);
  }
}

void Wheel(Wnd* d, int dy) {
  if (Wnd* list = DroppedList(d)) {
    int rows = 0;
    detail::DropRect(list, &rows);
    list->dropFirst = std::clamp(list->dropFirst - dy, 0, std::max(0, static_cast<int>(list->items.size()) - rows));
    MarkDirty(list);
    return;
  }
  Wnd* c = HitTest(d, d->mouseX, d->mouseY);
  if (!c || c->kind != Kind::kEdit) c = S().focus && TopLevel(S().focus) == d ? S().focus : nullptr;
  if (c && c->kind == Kind::kEdit && IsEnabled(c)) EditScrollBy(c, -3 * dy);
}

void MoveFocus(Wnd* d, bool back) {
  std::vector<Wnd*> all;
  CollectFocusable(d, &all);
  if (all.empty()) return;
  auto it = std::find(all.begin(), all.end(), S().focus);
  size_t i = 0;
  if (it == all.end()) {
    i = back ? all.size() - 1 : 0;
  } else {
    const size_t at = static_cast<size_t>(it - all.begin());
    i = back ? (at + all.size() - 1) % all.size() : (at + 1) % all.size();
  }
  SetFocus(all[i]);
}

Wnd* FirstTab(Wnd* w) {
  for (Wnd* c : w->children) {
    if (!c->alive) continue;
    if (c->kind == Kind::kTab && IsVisible(c) && IsEnabled(c)) return c;
    if (Wnd* t = FirstTab(c)) return t;
  }
  return nullptr;
}

void KeyDown(Wnd* d, const SDL_KeyboardEvent& k) {
  const SDL_Keycode sym = k.keysym.sym;
  const bool shift = (k.keysym.mod & KMOD_SHIFT) != 0, ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
  Wnd* list = DroppedList(d);
  if (list) {
    if (sym == SDLK_ESCAPE || sym == SDLK_RETURN || sym == SDLK_KP_ENTER || sym == SDLK_SPACE) {
      CloseDrop(list);
      return;
    }
  }
  if (sym == SDLK_TAB && ctrl) {
    if (Wnd* t = FirstTab(d); t && t->tabs.size() > 1) {
      const int n = static_cast<int>(t->tabs.size());
      UserSelectTab(t, ((t->tabSel < 0 ? 0 : t->tabSel) + (shift ? n - 1 : 1)) % n);
    }
    return;
  }
  if (sym == SDLK_ESCAPE && d->escapeCloses) {
    PostMessage(d, kMsgClose, 0, 0);
    return;
  }
  // A button whose text ends in "(X)" is pressed by the key X.
  if (sym >= SDLK_a && sym <= SDLK_z && !ctrl) {
    std::vector<Wnd*> all;
    CollectFocusable(d, &all);
    const char16_t upper = static_cast<char16_t>(u'A' + (sym - SDLK_a));
    for (Wnd* c : all) {
      const std::u16string& t = c->text;
      if (c->kind == Kind::kButton && t.size() >= 3 && t[t.size() - 1] == u')' && t[t.size() - 2] == upper &&
          t[t.size() - 3] == u'(') {
        PostClick(c);
        return;
      }
    }
  }
  if (sym == SDLK_TAB) {
    if (list) CloseDrop(list);
    MoveFocus(d, shift);
    return;
  }
  Wnd* f = S().focus;
  if (!Live(f) || TopLevel(f) != d || !IsEnabled(f) || !IsVisible(f)) return;
  switch (f->kind) {
    case Kind::kButton:
    case Kind::kCheckBox:
      if (sym == SDLK_SPACE || sym == SDLK_RETURN || sym == SDLK_KP_ENTER) PostClick(f);
      break;
    case Kind::kComboList: {
      const int n = static_cast<int>(f->items.size());
      if (n == 0) break;
      int to = f->sel;
      if (sym == SDLK_UP || sym == SDLK_LEFT) to = std::max(0, f->sel - 1);
      else if (sym == SDLK_DOWN || sym == SDLK_RIGHT) to = f->sel < 0 ? 0 : std::min(n - 1, f->sel + 1);
      else if (sym == SDLK_HOME) to = 0;
      else if (sym == SDLK_END) to = n - 1;
      else if (sym == SDLK_F4) {
        f->dropped = !f->dropped;
        MarkDirty(f);
        break;
      }
      UserSelect(f, to);
      if (f->dropped) {
        int rows = 0;
        detail::DropRect(f, &rows);
        if (f->sel < f->dropFirst) f->dropFirst = f->sel;
        if (f->sel >= f->dropFirst + rows) f->dropFirst = f->sel - rows + 1;
      }
      break;
    }
    case Kind::kTab: {
      const int n = static_cast<int>(f->tabs.size());
      if (sym == SDLK_LEFT && f->tabSel > 0) UserSelectTab(f, f->tabSel - 1);
      if (sym == SDLK_RIGHT && f->tabSel + 1 < n) UserSelectTab(f, f->tabSel + 1);
      break;
    }
    case Kind::kEdit:
      if (sym == SDLK_UP) EditScrollBy(f, -1);
      else if (sym == SDLK_DOWN) EditScrollBy(f, 1);
      else if (sym == SDLK_PAGEUP) EditScrollBy(f, -EditVisibleLines(f));
      else if (sym == SDLK_PAGEDOWN) EditScrollBy(f, EditVisibleLines(f));
      else if (sym == SDLK_HOME && ctrl) EditScrollTo(f, 0);
      else if (sym == SDLK_END && ctrl) EditScrollTo(f, EditLineCount(f));
      else if (sym == SDLK_LEFT || sym == SDLK_RIGHT || sym == SDLK_HOME || sym == SDLK_END) {
        // Long lines: the text moves sideways as the caret would take it.
        const int step = 4 * detail::GetMetrics().line;
        int x = f->scrollX;
        if (sym == SDLK_LEFT) x -= step;
        else if (sym == SDLK_RIGHT) x += step;
        else if (sym == SDLK_HOME) x = 0;
        else x = detail::EditMaxScrollX(f);
        x = std::clamp(x, 0, detail::EditMaxScrollX(f));
        if (x != f->scrollX) {
          f->scrollX = x;
          MarkDirty(f);
        }
      } else if (sym == SDLK_c && ctrl) {
        const std::string utf8 = sys::Utf16ToUtf8(f->text);
        SDL_SetClipboardText(utf8.c_str());
      }
      break;
    default: break;
  }
}

// Turns one event of a dialog window into the controls' reactions. A disabled dialog (the owner
// of a running modal window) takes no input at all.
void HandleInput(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: {
      Wnd* d = DialogBySdlId(e.window.windowID);
      if (!d) return;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        if (d->enabled) PostMessage(d, kMsgClose, 0, 0);
      } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
                 e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        d->dirty = true;
      } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        if (Wnd* l = DroppedList(d)) CloseDrop(l);
      }
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      Wnd* d = DialogBySdlId(e.button.windowID);
      if (!d) return;
      d->mouseX = e.button.x;
      d->mouseY = e.button.y;
      if (!d->enabled) return;
      if (e.type == SDL_MOUSEBUTTONDOWN) MouseDown(d, e.button.x, e.button.y, e.button.button);
      else MouseUp(d, e.button.x, e.button.y, e.button.button);
      return;
    }
    case SDL_MOUSEMOTION: {
      Wnd* d = DialogBySdlId(e.motion.windowID);
      if (!d) return;
      d->mouseX = e.motion.x;
      d->mouseY = e.motion.y;
      if (d->enabled) MouseMove(d, e.motion.x, e.motion.y);
      return;
    }
    case SDL_MOUSEWHEEL: {
      Wnd* d = DialogBySdlId(e.wheel.windowID);
      if (d && d->enabled) Wheel(d, e.wheel.y);
      return;
    }
    case SDL_KEYDOWN: {
      Wnd* d = DialogBySdlId(e.key.windowID);
      if (d && d->enabled) KeyDown(d, e.key);
      return;
    }
    case SDL_QUIT:
      // The system asks the program to end: the uppermost enabled dialog is asked to close.
      for (auto it = S().dialogs.rbegin(); it != S().dialogs.rend(); ++it)
        if ((*it)->enabled && (*it)->visible) {
          PostMessage(*it, kMsgClose, 0, 0);
          break;
        }
      return;
    default: return;
  }
}

// Takes every waiting event: the dialogs' own are handled here, all are offered to the
// top-level windows too (focus and close of the game's window, the quit request).
void DrainEvents() {
  State& s = S();
  while (!s.input.empty()) {
    const SDL_Event e = s.input.front();
    s.input.pop_front();
    HandleInput(e);
  }
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (IsDialogEvent(e) || e.type == SDL_QUIT) HandleInput(e);
    if (!IsDialogEvent(e)) detail::HandleWindowEvent(e);
  }
}

void Present(Wnd* d) {
  if (!d->sdl || !d->visible) return;
  SDL_Surface* surf = SDL_GetWindowSurface(d->sdl);
  if (!surf) return;
  const int w = std::min(surf->w, d->rect.right - d->rect.left);
  const int h = std::min(surf->h, d->rect.bottom - d->rect.top);
  if (w > 0 && h > 0) {
    if (SDL_MUSTLOCK(surf)) SDL_LockSurface(surf);
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, d->pixels.data(), (d->rect.right - d->rect.left) * 4,
                      surf->format->format, surf->pixels, surf->pitch);
    if (SDL_MUSTLOCK(surf)) SDL_UnlockSurface(surf);
  }
  SDL_UpdateWindowSurface(d->sdl);
}

void PaintDirty() {
  for (Wnd* d : S().dialogs) {
    if (!d->dirty || !d->visible) continue;
    detail::Paint(d);
    d->dirty = false;
    Present(d);
  }
}

bool TakeTimer(Message* out) {
  const uint32_t now = Now();
  Timer* best = nullptr;
  for (Timer& t : S().timers)
    if (static_cast<int32_t>(now - t.due) >= 0 && (!best || static_cast<int32_t>(t.due - best->due) < 0)) best = &t;
  if (!best) return false;
  best->due = now + best->interval;
  *out = {best->w, kMsgTimer, best->id, 0};
  return true;
}

// One pass: a message when there is one to return. Quit is reported through *quit.
bool TakeOne(Message* out, bool* quit) {
  State& s = S();
  *quit = false;
  for (int round = 0; round < 2; ++round) {
    if (!s.posted.empty()) {
      *out = s.posted.front();
      s.posted.pop_front();
      return true;
    }
    if (round == 0) DrainEvents();
  }
  if (s.quit) {
    s.quit = false;
    *out = {nullptr, kMsgQuit, static_cast<uintptr_t>(s.quitCode), 0};
    *quit = true;
    return true;
  }
  PaintDirty();
  return TakeTimer(out);
}

void DestroyTree(Wnd* w) {
  State& s = S();
  w->alive = false;
  if (w->proc) w->proc(w, kMsgDestroy, 0, 0, w->state);
  for (Wnd* c : w->children)
    if (c->alive) DestroyTree(c);
  s.posted.erase(std::remove_if(s.posted.begin(), s.posted.end(), [w](const Message& m) { return m.w == w; }),
                 s.posted.end());
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [w](const Timer& t) { return t.w == w; }),
                 s.timers.end());
  if (s.focus == w) s.focus = nullptr;
  if (s.capture == w) s.capture = nullptr;
}

}  // namespace

namespace detail {

gdi::Font* GuiFont() { return S().font; }

}  // namespace detail

// ---- Set-up --------------------------------------------------------------------------------

bool DialogInit() {
  State& s = S();
  if (s.users > 0) {
    ++s.users;
    return true;
  }
  // The dialogs are drawn by us in memory and copied to the window as they are: no GL context
  // is wanted behind their window surfaces (it would be one more GL user beside the game's).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const std::string path = gdi::FindFontFile(true);
  gdi::Font* font = gdi::CreateFont(path.c_str(), kGuiFontPixels);
  if (!font) return false;
  if (!VideoInit()) {
    gdi::DestroyFont(font);
    return false;
  }
  s.font = font;
  s.users = 1;
  detail::SetEventFilter(&FilterForWindows);
  return true;
}

void DialogQuit() {
  State& s = S();
  if (s.users == 0 || --s.users > 0) return;
  while (!s.dialogs.empty()) DestroyWindow(s.dialogs.back());
  detail::SetEventFilter(nullptr);
  s.owned.clear();
  s.posted.clear();
  s.timers.clear();
  s.input.clear();
  s.focus = s.capture = nullptr;
  s.quit = false;
  gdi::DestroyFont(s.font);
  s.font = nullptr;
  VideoQuit();
}

void MeasureText(const char16_t* text, int* width, int* height) {
  int w = 0, n = 0;
  for (const std::u16string& line : detail::SplitLines(text ? std::u16string_view(text) : std::u16string_view())) {
    w = std::max(w, gdi::TextWidth(S().font, line));
    ++n;
  }
  if (width) *width = w;
  if (height) *height = std::max(1, n) * LineHeight();
}

int LineHeight() { return gdi::GetMetrics(S().font).height; }

Rect WorkArea() {
  Rect r{0, 0, 640, 480};
  GetWorkArea(&r);
  return r;
}

// ---- Windows -------------------------------------------------------------------------------

Wnd* CreateDialogWindow(const char16_t* caption, int x, int y, int width, int height, Wnd* owner, Proc proc,
                        void* state, void* param) {
  State& s = S();
  if (s.users == 0 || width <= 0 || height <= 0) return nullptr;
  const std::string title = caption ? sys::Utf16ToUtf8(std::u16string_view(caption)) : std::string();
  SDL_Window* sdl = SDL_CreateWindow(title.c_str(), x, y, width, height, SDL_WINDOW_HIDDEN);
  if (!sdl) return nullptr;
  auto w = std::make_unique<Wnd>();
  w->kind = Kind::kDialog;
  w->sdl = sdl;
  w->sdlId = SDL_GetWindowID(sdl);
  w->rect = {x, y, x + width, y + height};
  w->owner = Live(owner) ? TopLevel(owner) : nullptr;
  w->proc = proc;
  w->state = state;
  w->text = caption ? caption : u"";
  w->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  Wnd* raw = w.get();
  s.owned.push_back(std::move(w));
  s.dialogs.push_back(raw);
  if (raw->owner && raw->owner->sdl) SDL_SetWindowModalFor(sdl, raw->owner->sdl);
  if (proc) proc(raw, kMsgCreate, 0, reinterpret_cast<intptr_t>(param), state);
  return Live(raw) ? raw : nullptr;
}

Wnd* CreateControl(Kind kind, const char16_t* text, uint32_t style, int x, int y, int width, int height, Wnd* parent,
                   uint32_t id) {
  if (!Live(parent) || kind == Kind::kDialog) return nullptr;
  auto w = std::make_unique<Wnd>();
  w->kind = kind;
  w->id = id;
  w->style = style;
  w->parent = parent;
  w->visible = (style & kStyleVisible) != 0;
  w->enabled = (style & kStyleDisabled) == 0;
  w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
  w->dropHeight = height;
  Wnd* raw = w.get();
  S().owned.push_back(std::move(w));
  parent->children.push_back(raw);
  SetText(raw, text);
  return raw;
}

void DestroyWindow(Wnd* w) {
  if (!Live(w)) return;
  State& s = S();
  DestroyTree(w);
  if (w->parent) {
    auto& sib = w->parent->children;
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    MarkDirty(w->parent);
  }
  if (w->kind == Kind::kDialog) {
    s.dialogs.erase(std::remove(s.dialogs.begin(), s.dialogs.end(), w), s.dialogs.end());
    for (Wnd* d : s.dialogs)
      if (d->owner == w) d->owner = nullptr;
    SDL_DestroyWindow(w->sdl);
    w->sdl = nullptr;
    w->pixels.clear();
  }
}

bool IsWindow(const Wnd* w) { return Live(w); }

Proc SetProc(Wnd* w, Proc proc, void* state, void** oldState) {
  if (!Live(w)) return nullptr;
  const Proc old = w->proc;
  if (oldState) *oldState = w->state;
  w->proc = proc;
  w->state = state;
  return old;
}

intptr_t CallProc(Proc proc, void* state, Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (!Live(w)) return 0;
  if (!proc) return DefProc(w, msg, wParam, lParam);
  return proc(w, msg, wParam, lParam, state);
}

intptr_t DefProc(Wnd* w, uint32_t msg, uintptr_t, intptr_t) {
  if (!Live(w)) return 0;
  if (msg == kMsgClose && w->kind == Kind::kDialog) DestroyWindow(w);
  return 0;
}

Kind GetKind(const Wnd* w) { return w ? w->kind : Kind::kDialog; }
uint32_t GetId(const Wnd* w) { return w ? w->id : 0; }
Wnd* GetParent(const Wnd* w) { return w ? w->parent : nullptr; }
Wnd* GetOwner(const Wnd* w) { return w ? w->owner : nullptr; }

const std::vector<Wnd*>& GetChildren(const Wnd* w) {
  static const std::vector<Wnd*> none;
  return w ? w->children : none;
}

Rect GetRect(const Wnd* w) { return w ? w->rect : Rect{}; }

bool SetDialogIcon(Wnd* dialog, const uint32_t* argb, int width, int height) {
  if (!Live(dialog) || !dialog->sdl || !argb || width <= 0 || height <= 0) return false;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), width, height, 32, width * 4,
                                                      SDL_PIXELFORMAT_ARGB8888);
  if (!s) return false;
  SDL_SetWindowIcon(dialog->sdl, s);
  SDL_FreeSurface(s);
  return true;
}

Rect GetClientRect(const Wnd* w) {
  if (!w) return {};
  return {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
}

void MoveWindow(Wnd* w, int x, int y, int width, int height) {
  if (!Live(w)) return;
  if (w->kind == Kind::kDialog) {
    SDL_SetWindowPosition(w->sdl, x, y);
    SDL_SetWindowSize(w->sdl, width, height);
    w->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  }
  w->rect = {x, y, x + width, y + height};
  MarkDirty(w);
}

void SetText(Wnd* w, const char16_t* text) {
  if (!Live(w)) return;
  w->text = text ? text : u"";
  if (w->kind == Kind::kDialog && w->sdl) SDL_SetWindowTitle(w->sdl, sys::Utf16ToUtf8(w->text).c_str());
  if (w->kind == Kind::kEdit) {
    w->lines = detail::SplitLines(w->text, true);
    w->firstLine = 0;
    w->scrollX = 0;
  }
  MarkDirty(w);
}

std::u16string GetText(const Wnd* w) { return w ? w->text : std::u16string(); }

void ShowWindow(Wnd* w, bool show) {
  if (!Live(w) || w->visible == show) return;
  w->visible = show;
  if (w->kind == Kind::kDialog) {
    if (show) {
      SDL_ShowWindow(w->sdl);
    } else {
      SDL_HideWindow(w->sdl);
    }
    w->dirty = true;
    return;
  }
  if (!show) {
    if (w->kind == Kind::kComboList) w->dropped = false;
    if (S().focus && !IsVisible(S().focus)) S().focus = nullptr;
  }
  MarkDirty(w);
}

bool IsVisible(const Wnd* w) {
  for (; w; w = w->parent)
    if (!w->alive || !w->visible) return false;
  return true;
}

void EnableWindow(Wnd* w, bool enable) {
  if (!Live(w) || w->enabled == enable) return;
  w->enabled = enable;
  if (!enable) {
    if (w->kind == Kind::kComboList) w->dropped = false;
    if (w->kind == Kind::kDialog) {
      if (Wnd* l = DroppedList(w)) CloseDrop(l);
      if (S().capture && TopLevel(S().capture) == w) {
        S().capture->pressed = false;
        S().capture = nullptr;
      }
    }
    if (S().focus == w) S().focus = nullptr;
  }
  MarkDirty(w);
}

bool IsEnabled(const Wnd* w) {
  for (; w; w = w->parent)
    if (!w->alive || !w->enabled) return false;
  return true;
}

void SetFocus(Wnd* w) {
  State& s = S();
  if (!Live(w)) return;
  if (s.focus) MarkDirty(s.focus);
  s.focus = w->kind == Kind::kDialog ? (Live(w->lastFocus) ? w->lastFocus : nullptr) : w;
  if (Wnd* d = TopLevel(w)) {
    if (s.focus) d->lastFocus = s.focus;
    d->dirty = true;
  }
}

Wnd* GetFocus() { return Live(S().focus) ? S().focus : nullptr; }

void SetForeground(Wnd* dialog) {
  Wnd* d = TopLevel(dialog);
  if (!Live(d) || !d->sdl) return;
  if (d->visible) SDL_RaiseWindow(d->sdl);
  SetFocus(d);
}

Wnd* FindDialog(const void* handle) {
  if (!handle) return nullptr;
  for (Wnd* d : S().dialogs)
    if (d == handle || d->sdl == handle) return d;
  return nullptr;
}

Wnd* TopLevel(const Wnd* w) {
  while (w && w->parent) w = w->parent;
  return const_cast<Wnd*>(w);
}

Rect DialogRect(const Wnd* w) {
  if (!w) return {};
  if (w->kind == Kind::kDialog) return GetClientRect(w);
  int x = 0, y = 0;
  for (const Wnd* p = w; p && p->kind != Kind::kDialog; p = p->parent) {
    x += p->rect.left;
    y += p->rect.top;
  }
  return {x, y, x + (w->rect.right - w->rect.left), y + (w->rect.bottom - w->rect.top)};
}

void* NativeHandle(const Wnd* w) {
  const Wnd* d = TopLevel(w);
  return d ? d->sdl : nullptr;
}

// ---- Messages ------------------------------------------------------------------------------

intptr_t SendMessage(Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (!Live(w)) return 0;
  return CallProc(w->proc, w->state, w, msg, wParam, lParam);
}

bool PostMessage(Wnd* w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (!Live(w)) return false;
  S().posted.push_back({w, msg, wParam, lParam});
  return true;
}

void PostQuitMessage(int code) {
  S().quit = true;
  S().quitCode = code;
}

bool GetMessage(Message* out) {
  for (;;) {
    bool quit = false;
    if (TakeOne(out, &quit)) return !quit;
    // Nothing to do: sleep until an event comes or the next timer is due.
    uint32_t wait = 50;
    const uint32_t now = Now();
    for (const Timer& t : S().timers) {
      const int32_t left = static_cast<int32_t>(t.due - now);
      wait = std::min<uint32_t>(wait, static_cast<uint32_t>(std::max(0, left)));
    }
    if (wait > 0) SDL_WaitEventTimeout(nullptr, static_cast<int>(wait));
  }
}

bool PeekMessage(Message* out) {
  bool quit = false;
  return TakeOne(out, &quit);
}

intptr_t DispatchMessage(const Message& m) {
  if (m.msg == kMsgQuit || !Live(m.w)) return 0;
  return SendMessage(m.w, m.msg, m.wParam, m.lParam);
}

int RunMessageLoop() {
  Message m{};
  while (GetMessage(&m)) DispatchMessage(m);
  return static_cast<int>(m.wParam);
}

bool SetTimer(Wnd* w, uint32_t id, uint32_t intervalMs) {
  if (!Live(w)) return false;
  const uint32_t interval = std::max<uint32_t>(intervalMs, 10);
  for (Timer& t : S().timers)
    if (t.w == w && t.id == id) {
      t.interval = interval;
      t.due = Now() + interval;
      return true;
    }
  S().timers.push_back({w, id, interval, Now() + interval});
  return true;
}

bool KillTimer(Wnd* w, uint32_t id) {
  auto& ts = S().timers;
  const size_t before = ts.size();
  ts.erase(std::remove_if(ts.begin(), ts.end(), [&](const Timer& t) { return t.w == w && t.id == id; }), ts.end());
  return ts.size() != before;
}

// ---- Control contents ----------------------------------------------------------------------

void SetCheck(Wnd* w, bool checked) {
  if (!Live(w) || w->checked == checked) return;
  w->checked = checked;
  MarkDirty(w);
}

bool GetCheck(const Wnd* w) { return w && w->checked; }

int ListAddItem(Wnd* w, const char16_t* text, intptr_t data) {
  if (!Live(w) || w->kind != Kind::kComboList) return -1;
  w->items.push_back({text ? text : u"", data});
  MarkDirty(w);
  return static_cast<int>(w->items.size()) - 1;
}

void ListReset(Wnd* w) {
  if (!Live(w)) return;
  w->items.clear();
  w->sel = -1;
  w->dropped = false;
  w->dropFirst = 0;
  MarkDirty(w);
}

int ListCount(const Wnd* w) { return w ? static_cast<int>(w->items.size()) : 0; }
int ListGetSel(const Wnd* w) { return w ? w->sel : -1; }

bool ListSetSel(Wnd* w, int index) {
  if (!Live(w)) return false;
  if (index < -1 || index >= static_cast<int>(w->items.size())) return false;
  w->sel = index;
  MarkDirty(w);
  return true;
}

intptr_t ListGetData(const Wnd* w, int index) {
  if (!w || index < 0 || index >= static_cast<int>(w->items.size())) return -1;
  return w->items[static_cast<size_t>(index)].data;
}

std::u16string ListGetItemText(const Wnd* w, int index) {
  if (!w || index < 0 || index >= static_cast<int>(w->items.size())) return {};
  return w->items[static_cast<size_t>(index)].text;
}

bool ListIsDropped(const Wnd* w) { return w && w->dropped; }

int ListFieldHeight() { return detail::GetMetrics().fieldHeight; }

int TabAddItem(Wnd* w, const char16_t* text) {
  if (!Live(w) || w->kind != Kind::kTab) return -1;
  w->tabs.push_back(text ? text : u"");
  if (w->tabSel < 0) w->tabSel = 0;
  MarkDirty(w);
  return static_cast<int>(w->tabs.size()) - 1;
}

int TabCount(const Wnd* w) { return w ? static_cast<int>(w->tabs.size()) : 0; }
int TabGetSel(const Wnd* w) { return w ? w->tabSel : -1; }

bool TabSetSel(Wnd* w, int index) {
  if (!Live(w) || index < 0 || index >= static_cast<int>(w->tabs.size())) return false;
  w->tabSel = index;
  MarkDirty(w);
  return true;
}

std::u16string TabGetItemText(const Wnd* w, int index) {
  if (!w || index < 0 || index >= static_cast<int>(w->tabs.size())) return {};
  return w->tabs[static_cast<size_t>(index)];
}

Rect TabDisplayRect(const Wnd* w) {
  const detail::Metrics m = detail::GetMetrics();
  const Rect c = GetClientRect(w);
  // Inside the page frame: its edge (2 pixels) and a small gap.
  const int in = m.border + 2;
  return {c.left + in, c.top + m.tabHeader + in, std::max(c.left + in, c.right - in),
          std::max(c.top + m.tabHeader + in, c.bottom - in)};
}

Rect TabItemRect(const Wnd* w, int index) {
  const detail::Metrics m = detail::GetMetrics();
  int x = 2;
  for (int i = 0; i < index; ++i) x += detail::TabWidth(w, i);
  return {x, 0, x + detail::TabWidth(w, index), m.tabHeader};
}

int EditFirstLine(const Wnd* w) { return w ? w->firstLine : 0; }

int EditVisibleLines(const Wnd* w) {
  if (!w) return 0;
  const detail::Metrics m = detail::GetMetrics();
  return std::max(1, ((w->rect.bottom - w->rect.top) - 2 * m.border - 2) / std::max(1, m.line));
}

int EditLineCount(const Wnd* w) { return w ? static_cast<int>(w->lines.size()) : 0; }
int EditScrollX(const Wnd* w) { return w ? w->scrollX : 0; }

void EditScrollTo(Wnd* w, int firstLine) {
  if (!Live(w)) return;
  const int top = std::max(0, EditLineCount(w) - EditVisibleLines(w));
  const int to = std::clamp(firstLine, 0, top);
  if (to != w->firstLine) {
    w->firstLine = to;
    MarkDirty(w);
  }
}

// ---- Pictures ------------------------------------------------------------------------------

bool CaptureClient(Wnd* dialog, std::vector<uint32_t>* pixels, int* width, int* height) {
  Wnd* d = TopLevel(dialog);
  if (!Live(d) || !pixels) return false;
  if (d->dirty) {
    detail::Paint(d);
    d->dirty = false;
    Present(d);
  }
  *pixels = d->pixels;
  if (width) *width = d->rect.right - d->rect.left;
  if (height) *height = d->rect.bottom - d->rect.top;
  return true;
}

bool SaveScreenshot(Wnd* dialog, const char* path) {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  if (!path || !CaptureClient(dialog, &px, &w, &h) || w <= 0 || h <= 0) return false;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGB888);
  if (!s) return false;
  const bool ok = SDL_SaveBMP(s, path) == 0;
  SDL_FreeSurface(s);
  return ok;
}

void SetMessageBoxHook(MessageBoxHook hook, void* context) {
  S().boxHook = hook;
  S().boxHookContext = context;
}

namespace detail {

void CallMessageBoxHook(Wnd* box) {
  if (S().boxHook) S().boxHook(box, S().boxHookContext);
}

}  // namespace detail

}  // namespace ui
