// The game's main window: one top-level window, windowed or full screen, created from the video
// setting (a windowed 320 x 240 client area when there is no valid one), with the keyboard and pad
// input devices of the controller setting. The window never blocks the frame loop: the pump only
// drains the queue, and closing the window only raises a flag that the game reads and clears.
// The caption, its close button and dragging it are the window manager's, which runs beside the
// game, so frames go on while the window moves.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/msw_input.h"
#include "framework/msw_records.h"

namespace ui {
struct Window;
}

constexpr uint32_t TSL_MSW_WINDOW_NOVIDEO = 0x01;  // do not create the framework video
constexpr uint32_t TSL_MSW_WINDOW_NOINPUT = 0x02;  // do not create input devices

struct TSL_MSW_WINDOW_CREATEINFO {
  uint32_t flags;                  // TSL_MSW_WINDOW_*; the game passes TSL_MSW_WINDOW_NOVIDEO
  uint16_t icon;                   // icon identifier (tslMswRegisterIcon), 0 for none
  const char16_t* title;
  const TSL_MSW_VIDEOINFO* video;  // or null
  const TSL_MSW_INPUTINFO* input;  // or null
};

struct TSL_MSW_WINDOW {
  ui::Window* window;
  uint8_t windowed;        // a captioned window rather than full screen
  uint8_t active;          // has the focus, as of the last pump
  uint8_t closeRequested;  // set by a close request; the game reads and clears it
  void* video;             // the framework video (TSL_MSW_VIDEO), null when the flags ask for none
  TSL_MSW_INPUT* keyboard;
  TSL_MSW_INPUT* pads[4];
};

// Creates and shows the window (and its input devices unless told not to); null, reported at
// kind 3 "ウインドウの作成に失敗しました。", when it cannot be made.
TSL_MSW_WINDOW* tslMswWindowCreate(const TSL_MSW_WINDOW_CREATEINFO* info);
// Destroys the pads, the keyboard, the window, then frees the record.
void tslMswWindowDestroy(TSL_MSW_WINDOW* window);
// Handles every waiting event and returns at once when there is none.
void tslMswWindowPump(TSL_MSW_WINDOW* window);
// The native handle the input devices and the 3D device take.
void* tslMswWindowHandle(const TSL_MSW_WINDOW* window);

// Icons by identifier, standing in for the executable's icon resources: 32-bit pixels 0xAARRGGBB,
// rows top-down, copied. A later registration under the same identifier replaces the icon.
void tslMswRegisterIcon(uint16_t id, const uint32_t* argb, int width, int height);
// A copy of a registered icon's pixels; false when none is registered under the identifier.
bool tslMswGetIcon(uint16_t id, std::vector<uint32_t>* argb, int* width, int* height);
