// Where the input devices' state comes from: the interface a backend fills. The SDL2 backend
// serves the game; the scripted backend (dinput_fake.h) serves tests with no device attached.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dinput/dinput.h"

namespace dinput {

// One attached game controller as the backend sees it.
struct PadDesc {
  Guid instance;  // stable for the same device in the same port
  Guid product;
  std::u16string name;
  uint32_t axisMask = 0;  // bit i: axis i of X, Y, Z, Rx, Ry, Rz is present
  uint32_t povs = 0;      // at most 4
  uint32_t buttons = 0;   // at most 32
  int32_t rangeMin = kAxisMin, rangeMax = kAxisMax;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Brings the device list and states up to date; called before every pad poll.
  virtual void Refresh() = 0;
  // Fills 256 bytes, bit 7 set for every key down, all up unless window has the keyboard focus.
  // False when there is no keyboard at all.
  virtual bool ReadKeyboard(void* window, uint8_t* keys) = 0;
  virtual int PadCount() = 0;
  virtual bool GetPad(int index, PadDesc* out) = 0;
  // The pad's current state; false when it is no longer attached.
  virtual bool ReadPad(const Guid& instance, JoyState* out) = 0;
};

}  // namespace dinput
