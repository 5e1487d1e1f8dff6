// The game's main window.
#include "framework/msw_window.h"

#include "framework/msw_video.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "framework/msw_video.h"
#include "framework/tsl_core.h"
#include "platform/ui/window.h"

namespace {

struct Icon {
  int width, height;
  std::vector<uint32_t> pixels;
};

std::mutex g_iconLock;
std::map<uint16_t, Icon>& Icons() {
  static std::map<uint16_t, Icon> icons;
  return icons;
}

void SetIconFor(ui::Window* w, uint16_t id) {
  std::lock_guard<std::mutex> hold(g_iconLock);
  auto it = Icons().find(id);
  if (it != Icons().end()) ui::SetIcon(w, it->second.pixels.data(), it->second.width, it->second.height);
}

}  // namespace

void tslMswRegisterIcon(uint16_t id, const uint32_t* argb, int width, int height) {
  if (id == 0 || !argb || width <= 0 || height <= 0) return;
  std::lock_guard<std::mutex> hold(g_iconLock);
  Icons()[id] = Icon{width, height, std::vector<uint32_t>(argb, argb + static_cast<size_t>(width) * height)};
}

bool tslMswGetIcon(uint16_t id, std::vector<uint32_t>* argb, int* width, int* height) {
  std::lock_guard<std::mutex> hold(g_iconLock);
  auto it = Icons().find(id);
  if (it == Icons().end() || !argb) return false;
  *argb = it->second.pixels;
  if (width) *width = it->second.width;
  if (height) *height = it->second.height;
  return true;
}

TSL_MSW_WINDOW* tslMswWindowCreate(const TSL_MSW_WINDOW_CREATEINFO* info) {
  if (!info) return nullptr;
  auto* w = tslCheckAlloc(static_cast<TSL_MSW_WINDOW*>(std::calloc(1, sizeof(TSL_MSW_WINDOW))));
  if (!w) return nullptr;

  // Without a valid video setting: a small window, so the game can still show its start-up.
  int width = 320, height = 240;
  bool windowed = true;
  const TSL_MSW_VIDEOINFO* v = info->video;
  if (v && (v->flags & TSL_MSW_VIDEO_VALID)) {
    width = static_cast<int>(v->mode.width);
    height = static_cast<int>(v->mode.height);
    windowed = v->mode.colour == TSL_MSW_VIDEO_WINDOWED;
  }
  w->windowed = windowed ? 1 : 0;

  bool ok = ui::VideoInit();
  bool videoStarted = ok;
  if (ok) {
    ui::Rect area{0, 0, width, height};
    ui::GetWorkArea(&area);
    const int x = area.left + (area.right - area.left - width) / 2;
    const int y = area.top + (area.bottom - area.top - height) / 2;
    w->window = ui::CreateWindow(info->title ? info->title : u"", x, y, width, height, !windowed);
    ok = w->window != nullptr;
  }
  if (ok && info->icon != 0) SetIconFor(w->window, info->icon);
  // The framework's own video, when a setting is given and the flags do not ask for none (the
  // game always asks for none).
  if (ok && v && !(info->flags & TSL_MSW_WINDOW_NOVIDEO)) {
    w->video = tslMswVideoCreate(w->window, v);
    ok = w->video != nullptr;
  }
  if (ok && info->input && !(info->flags & TSL_MSW_WINDOW_NOINPUT)) {
    void* handle = ui::NativeHandle(w->window);
    w->keyboard = _tslMswInputCreateKeyboard(info->input, handle);
    for (uint32_t p = 0; p < 4; ++p) w->pads[p] = _tslMswInputCreatePad(handle, info->input, p);
  }
  if (!ok) {
    tslReport(TSL_REPORT_INFORMATION, u"ウインドウの作成に失敗しました。");
    if (w->window) {
      tslMswWindowDestroy(w);
    } else {
      std::free(w);
      if (videoStarted) ui::VideoQuit();
    }
    return nullptr;
  }
  ui::Show(w->window);
  if (!windowed) ui::Focus(w->window);
  return w;
}

void tslMswWindowDestroy(TSL_MSW_WINDOW* w) {
  if (!w) return;
  for (TSL_MSW_INPUT*& p : w->pads) {
    _tslMswInputDestroy(p);
    p = nullptr;
  }
  _tslMswInputDestroy(w->keyboard);
  w->keyboard = nullptr;
  tslMswVideoDestroy(static_cast<TSL_MSW_VIDEO*>(w->video));
  w->video = nullptr;
  if (w->window) {
    ui::Hide(w->window);
    ui::DestroyWindow(w->window);
    ui::VideoQuit();
  }
  std::free(w);
}

void tslMswWindowPump(TSL_MSW_WINDOW* w) {
  ui::Pump();
  if (!w || !w->window) return;
  w->active = ui::IsActive(w->window) ? 1 : 0;
  if (ui::CloseRequested(w->window)) {
    // The request moves to the record, where the game reads and clears it; the window stays.
    w->closeRequested = 1;
    ui::ClearCloseRequest(w->window);
  }
}

void* tslMswWindowHandle(const TSL_MSW_WINDOW* w) { return w ? ui::NativeHandle(w->window) : nullptr; }
