// The game's top-level windows over SDL2's video: created windowed or full screen, with a
// caption and an icon, shown, focused and destroyed; the pump drains the event queue without ever
// waiting, and a request to close (the window manager's close button, the system's quit) only
// raises a flag on the window, which stays open until its owner destroys it.
//
// Without a display (SDL's dummy video driver) every operation works the same, so the game's
// start-up and its tests run headless.
#pragma once

#include <cstdint>

namespace ui {

struct Window;

// Starts SDL's video, counted: every successful VideoInit needs one VideoQuit. False when no
// video driver can start.
bool VideoInit();
void VideoQuit();
// The name of the video driver in use, or "" before VideoInit.
const char* VideoDriverName();

// Whether a display can be opened, found by starting and stopping SDL's video once with standard
// error closed, so that what the libraries underneath print while they look for one (a missing
// Wayland runtime folder, an X server that is not there) never reaches it. Without a display,
// every later VideoInit uses SDL's dummy driver straight away. Call it before anything starts
// video or threads.
bool ProbeDisplay();

struct Rect {
  int left, top, right, bottom;
};
// The usable area of the primary display (without panels), in screen coordinates.
bool GetWorkArea(Rect* out);

// Creates a hidden window: windowed with a caption and a client area of width by height at (x, y)
// in screen coordinates, or full screen in a display mode of width by height. Null on failure.
Window* CreateWindow(const char16_t* title, int x, int y, int width, int height, bool fullScreen);
void DestroyWindow(Window* w);
// From this call on (with true), windows made on a real video driver can carry an OpenGL context:
// the 3D device's backend asks for it when it finds OpenGL. Off by default, so that programs
// without 3D never load the OpenGL driver.
void SetOpenGlWindows(bool on);

bool SetCaption(Window* w, const char16_t* title);
// An icon from 32-bit pixels, 0xAARRGGBB, rows top-down; false when it cannot be set.
bool SetIcon(Window* w, const uint32_t* argb, int width, int height);
void Show(Window* w);
void Hide(Window* w);
bool IsVisible(const Window* w);
// Raises the window and asks for the input focus.
void Focus(Window* w);
// Whether the window has the keyboard focus, as last reported by the pump.
bool IsActive(const Window* w);
bool IsFullScreen(const Window* w);
void GetClientSize(const Window* w, int* width, int* height);
void GetPosition(const Window* w, int* x, int* y);
// The handle the input devices take for their cooperative level (the SDL window).
void* NativeHandle(const Window* w);
// The open window a handle names: the window itself or its native handle (what the framework
// hands out as the window's handle); null for anything else.
Window* FromHandle(const void* handle);

// Set by a close request; reading it leaves it set until ClearCloseRequest.
bool CloseRequested(const Window* w);
void ClearCloseRequest(Window* w);
// Queues a close request for the window, as the system's close command does; the pump turns it
// into the flag.
void PostCloseRequest(Window* w);

// Handles every waiting event without waiting for more; returns how many it handled.
int Pump();
// Whether an event is waiting, without removing it (keeps the system's queue moving during a
// busy wait).
bool PeekPending();

}  // namespace ui
