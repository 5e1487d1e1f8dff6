// Virtual buttons made from an input source: each frame's value of every button becomes events:
// pressed (at 0.5 or more), released (below 0.4, so a value hovering near the threshold does not
// chatter), held, pressed again within a window of frames, and a flick, a move from rest (below
// 0.01) to full (0.99 or more) within a second window.
#pragma once

#include <cstdint>

#include "framework/input_device.h"

// Status bits of a button.
constexpr uint32_t TSL_MSW_BUTTON_PRESSED = 0x01;     // pressed this frame
constexpr uint32_t TSL_MSW_BUTTON_RELEASED = 0x02;    // released this frame
constexpr uint32_t TSL_MSW_BUTTON_HELD = 0x04;        // down
constexpr uint32_t TSL_MSW_BUTTON_DOUBLETAP = 0x08;   // pressed again within the double-tap window
constexpr uint32_t TSL_MSW_BUTTON_FLICK = 0x10;       // moved from rest to full within the flick window

struct TSL_MSW_BUTTONBANK {
  TSL_MSW_INPUTDEVICE source;  // a copy of the source's five entries
  uint32_t doubleTapWindow;    // frames; 0 disables double taps
  uint32_t flickWindow;        // frames; 0 disables flicks
  uint32_t count;              // the source's count, read once at creation
  float* values;               // [count] this frame's values
  uint32_t* status;            // [count] this frame's status bits
  uint32_t* tapCounters;       // [count] frames since the last press
  uint32_t* flickCounters;     // [count] frames since the value left rest; 0xFFFFFFFF after a flick
};

// Copies the source, reads its count and allocates zeroed arrays (with malloc: the owner may free
// the four arrays and the bank with free, or call tslMswButtonBankDestroy). Running out of memory
// is reported at kind 0. Null for a source with a missing function.
TSL_MSW_BUTTONBANK* tslMswButtonBankCreate(const TSL_MSW_INPUTDEVICE* source, uint32_t doubleTapWindow,
                                           uint32_t flickWindow);
// Polls the source once and updates every button.
void tslMswButtonBankUpdate(TSL_MSW_BUTTONBANK* bank);
void tslMswButtonBankDestroy(TSL_MSW_BUTTONBANK* bank);
