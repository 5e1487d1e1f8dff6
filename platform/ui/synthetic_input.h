// Synthetic mouse and keyboard input for dialog windows, queued as the system would deliver it,
// so tests (and scripted runs) drive dialogs through the same paths as a user.
#pragma once

#include <cstdint>

#include "platform/ui/controls.h"

namespace ui::synth {

enum class Key { kTab, kSpace, kReturn, kEscape, kUp, kDown, kLeft, kRight, kPageUp, kPageDown, kHome, kEnd, kF4 };
constexpr uint32_t kShift = 1, kCtrl = 2;

// Left button down and up at a point of the dialog's client area.
void ClickAt(Wnd* dialog, int x, int y);
// Left button down and up in the middle of a control (of a drop-down list, its field).
void Click(Wnd* control);
// Button down at one point and up at another.
void Drag(Wnd* dialog, int x0, int y0, int x1, int y1);
void PressKey(Wnd* dialog, Key key, uint32_t mods = 0);
// A letter key, 'a' to 'z'.
void PressLetter(Wnd* dialog, char letter);
// The wheel turned over a point: positive dy away from the user (scrolls up).
void WheelAt(Wnd* dialog, int x, int y, int dy);
// The caption's close button.
void CloseButton(Wnd* dialog);
// Dispatches every message that is waiting without blocking; false when the quit message came
// (it is consumed).
bool DispatchPending();

}  // namespace ui::synth
