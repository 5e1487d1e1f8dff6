// The record through which input flows between the framework, the game and the network layer:
// any source of numbered buttons whose values run from 0 (released) to 1 (fully pressed), read
// through four functions on one context, so keyboards, pads and remote players look alike.
#pragma once

#include <cstdint>

struct TSL_MSW_INPUTDEVICE {
  void* context;
  void (*poll)(void* context);                         // reads the source once a frame
  uint32_t (*count)(void* context);                    // number of buttons
  uint32_t (*isAnalog)(void* context, uint32_t i);     // non-zero: button i has in-between values
  float (*value)(void* context, uint32_t i);           // 0..1, as of the last poll
};
