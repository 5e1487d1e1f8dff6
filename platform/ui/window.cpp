// The game's top-level windows over SDL2.
#include "platform/ui/window.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/ui/window_events.h"

namespace ui {

struct Window {
  SDL_Window* sdl = nullptr;
  uint32_t id = 0;
  bool fullScreen = false;
  bool active = false;
  bool closeRequested = false;
};

namespace {

std::mutex g_lock;
int g_videoUsers = 0;
std::vector<Window*> g_windows;
// The event type posted for a close request of one window (data1 holds its SDL window id).
uint32_t g_closeEvent = 0;
detail::EventFilter g_filter = nullptr;

Window* FindById(uint32_t id) {
  for (Window* w : g_windows)
    if (w->id == id) return w;
  return nullptr;
}

std::string Utf8(const char16_t* s) { return s ? sys::Utf16ToUtf8(std::u16string_view(s)) : std::string(); }

void Handle(const SDL_Event& e) {
  if (e.type == SDL_QUIT) {
    // The system asks the whole program to end (a signal, the last window closed): every
    // window gets the request, and nothing is torn down here.
    for (Window* w : g_windows) w->closeRequested = true;
    return;
  }
  if (g_closeEvent != 0 && e.type == g_closeEvent) {
    if (Window* w = FindById(static_cast<uint32_t>(e.user.code))) w->closeRequested = true;
    return;
  }
  if (e.type != SDL_WINDOWEVENT) return;
  Window* w = FindById(e.window.windowID);
  if (!w) return;
  switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE: w->closeRequested = true; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: w->active = true; break;
    case SDL_WINDOWEVENT_FOCUS_LOST: w->active = false; break;
    default: break;
  }
}

}  // namespace

void detail::HandleWindowEvent(const SDL_Event& e) {
  std::lock_guard<std::mutex> hold(g_lock);
  Handle(e);
}

void detail::SetEventFilter(EventFilter filter) { g_filter = filter; }

bool VideoInit() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_videoUsers == 0) {
    // Closing the last window must not end the program behind the game's back.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Full screen windows stay when the focus moves to another program.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    if (g_closeEvent == 0) {
      const uint32_t t = SDL_RegisterEvents(1);
      g_closeEvent = t == static_cast<uint32_t>(-1) ? 0 : t;
    }
  }
  ++g_videoUsers;
  return true;
}

void VideoQuit() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_videoUsers == 0) return;
  if (--g_videoUsers == 0) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

const char* VideoDriverName() {
  const char* n = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
  return n ? n : "";
}

bool ProbeDisplay() {
  fflush(stderr);
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, 2);
  std::string driver;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    if (const char* n = SDL_GetCurrentVideoDriver()) driver = n;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  if (null >= 0) close(null);
  const bool display = !driver.empty() && driver != "dummy" && driver != "offscreen";
  if (!display) setenv("SDL_VIDEODRIVER", "dummy", 1);
  return display;
}

bool GetWorkArea(Rect* out) {
  if (!out || !SDL_WasInit(SDL_INIT_VIDEO)) return false;
  SDL_Rect r;
  if (SDL_GetDisplayUsableBounds(0, &r) != 0 && SDL_GetDisplayBounds(0, &r) != 0) return false;
  *out = {r.x, r.y, r.x + r.w, r.y + r.h};
  return true;
}

namespace {
std::atomic<bool> g_openGlWindows{false};
}  // namespace

void SetOpenGlWindows(bool on) { g_openGlWindows = on; }

Window* CreateWindow(const char16_t* title, int x, int y, int width, int height, bool fullScreen) {
  if (width <= 0 || height <= 0 || !SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
  Uint32 flags = SDL_WINDOW_HIDDEN;
  // With a real video driver the window can carry the OpenGL context the 3D device draws with.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (g_openGlWindows && driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0)
    flags |= SDL_WINDOW_OPENGL;
  if (fullScreen) {
    flags |= SDL_WINDOW_FULLSCREEN;
    x = y = static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
  }
  SDL_Window* s = SDL_CreateWindow(Utf8(title).c_str(), x, y, width, height, flags);
  if (!s) return nullptr;
  auto* w = new Window;
  w->sdl = s;
  w->id = SDL_GetWindowID(s);
  w->fullScreen = fullScreen;
  std::lock_guard<std::mutex> hold(g_lock);
  g_windows.push_back(w);
  return w;
}

void DestroyWindow(Window* w) {
  if (!w) return;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    for (size_t i = 0; i < g_windows.size(); ++i) {
      if (g_windows[i] == w) {
        g_windows.erase(g_windows.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  SDL_DestroyWindow(w->sdl);
  delete w;
}

bool SetCaption(Window* w, const char16_t* title) {
  if (!w) return false;
  SDL_SetWindowTitle(w->sdl, Utf8(title).c_str());
  return true;
}

bool SetIcon(Window* w, const uint32_t* argb, int width, int height) {
  if (!w || !argb || width <= 0 || height <= 0) return false;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), width, height, 32,
                                                      width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return false;
  SDL_SetWindowIcon(w->sdl, s);
  SDL_FreeSurface(s);
  return true;
}

void Show(Window* w) {
  if (w) SDL_ShowWindow(w->sdl);
}

void Hide(Window* w) {
  if (w) SDL_HideWindow(w->sdl);
}

bool IsVisible(const Window* w) { return w && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN) != 0; }

void Focus(Window* w) {
  if (!w) return;
  SDL_RaiseWindow(w->sdl);
}

bool IsActive(const Window* w) { return w && w->active; }
bool IsFullScreen(const Window* w) { return w && w->fullScreen; }

void GetClientSize(const Window* w, int* width, int* height) {
  int cw = 0, ch = 0;
  if (w) SDL_GetWindowSize(w->sdl, &cw, &ch);
  if (width) *width = cw;
  if (height) *height = ch;
}

void GetPosition(const Window* w, int* x, int* y) {
  int px = 0, py = 0;
  if (w) SDL_GetWindowPosition(w->sdl, &px, &py);
  if (x) *x = px;
  if (y) *y = py;
}

void* NativeHandle(const Window* w) { return w ? w->sdl : nullptr; }

Window* FromHandle(const void* handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  for (Window* w : g_windows)
    if (w == handle || w->sdl == handle) return w;
  return nullptr;
}

bool CloseRequested(const Window* w) { return w && w->closeRequested; }

void ClearCloseRequest(Window* w) {
  if (w) w->closeRequested = false;
}

void PostCloseRequest(Window* w) {
  if (!w || g_closeEvent == 0) return;
  SDL_Event e;
  SDL_zero(e);
  e.type = g_closeEvent;
  e.user.code = static_cast<Sint32>(w->id);
  SDL_PushEvent(&e);
}

int Pump() {
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return 0;
  int n = 0;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    ++n;
    if (g_filter && g_filter(e)) continue;
    std::lock_guard<std::mutex> hold(g_lock);
    Handle(e);
  }
  return n;
}

bool PeekPending() {
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return false;
  SDL_PumpEvents();
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

}  // namespace ui
