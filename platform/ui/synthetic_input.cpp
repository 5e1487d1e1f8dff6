// Synthetic input pushed into SDL's event queue for a dialog window.
#include "platform/ui/synthetic_input.h"

#include <SDL2/SDL.h>

namespace ui::synth {

namespace {

uint32_t WindowId(Wnd* w) {
  SDL_Window* s = static_cast<SDL_Window*>(NativeHandle(w));
  return s ? SDL_GetWindowID(s) : 0;
}

void Button(Wnd* dialog, int x, int y, bool down) {
  SDL_Event e;
  SDL_zero(e);
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = WindowId(dialog);
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

void Motion(Wnd* dialog, int x, int y) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = WindowId(dialog);
  e.motion.state = SDL_BUTTON_LMASK;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

void KeySym(Wnd* dialog, SDL_Keycode sym, uint32_t mods) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_KEYDOWN;
  e.key.windowID = WindowId(dialog);
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
  e.key.keysym.mod = static_cast<Uint16>(((mods & kShift) ? KMOD_LSHIFT : 0) | ((mods & kCtrl) ? KMOD_LCTRL : 0));
  SDL_PushEvent(&e);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  SDL_PushEvent(&e);
}

}  // namespace

void ClickAt(Wnd* dialog, int x, int y) {
  Motion(dialog, x, y);
  Button(dialog, x, y, true);
  Button(dialog, x, y, false);
}

void Click(Wnd* control) {
  const Rect r = DialogRect(control);
  const int bottom = GetKind(control) == Kind::kComboList ? r.top + ListFieldHeight() : r.bottom;
  ClickAt(TopLevel(control), (r.left + r.right) / 2, (r.top + bottom) / 2);
}

void Drag(Wnd* dialog, int x0, int y0, int x1, int y1) {
  Motion(dialog, x0, y0);
  Button(dialog, x0, y0, true);
  Motion(dialog, x1, y1);
  Button(dialog, x1, y1, false);
}

void PressKey(Wnd* dialog, Key key, uint32_t mods) {
  static const SDL_Keycode kSyms[] = {SDLK_TAB,  SDLK_SPACE,  SDLK_RETURN, SDLK_ESCAPE, SDLK_UP,
                                      SDLK_DOWN, SDLK_LEFT,   SDLK_RIGHT,  SDLK_PAGEUP, SDLK_PAGEDOWN,
                                      SDLK_HOME, SDLK_END,    SDLK_F4};
  KeySym(dialog, kSyms[static_cast<int>(key)], mods);
}

void PressLetter(Wnd* dialog, char letter) {
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  if (letter < 'a' || letter > 'z') return;
  KeySym(dialog, SDLK_a + (letter - 'a'), 0);
}

void WheelAt(Wnd* dialog, int x, int y, int dy) {
  Motion(dialog, x, y);
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = WindowId(dialog);
  e.wheel.y = dy;
  SDL_PushEvent(&e);
}

void CloseButton(Wnd* dialog) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = WindowId(dialog);
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
}

bool DispatchPending() {
  Message m{};
  while (PeekMessage(&m)) {
    if (m.msg == kMsgQuit) return false;
    DispatchMessage(m);
  }
  return true;
}

}  // namespace ui::synth
