// The keyboard and up to four game pads as input sources of up to 16 buttons each, every button a
// value from 0 to 1: keys and pad buttons are 0 or 1, axis directions rise linearly past a dead
// zone, point-of-view directions are 0 or 1 by angle ranges (diagonals press two).
#pragma once

#include <cstdint>

#include "framework/input_device.h"
#include "framework/msw_records.h"

namespace dinput {
class Input;
class Device;
}  // namespace dinput

// The input object made at platform start-up, or null (then no input device can be made).
extern dinput::Input* tslMswDirectInput;
// Makes and releases it; the platform start-up and shut-down call these.
void _tslMswLoadDirectInput();
void _tslMswUnloadDirectInput();

// Control kinds of a pad button.
constexpr uint32_t TSL_MSW_CONTROL_NONE = 0;
constexpr uint32_t TSL_MSW_CONTROL_BUTTON = 1;
constexpr uint32_t TSL_MSW_CONTROL_AXIS = 2;
constexpr uint32_t TSL_MSW_CONTROL_POV = 3;

struct TSL_MSW_INPUT_CONTROL {
  uint32_t kind;    // TSL_MSW_CONTROL_*
  uint32_t index;   // button 0-31, axis direction 0-11 or POV direction 0-15
  uint32_t analog;  // non-zero: the value is kept as it is rather than cut to 0 or 1
};

struct TSL_MSW_INPUT {
  uint32_t layout;                  // keyboard type or pad type from the input info
  uint32_t count;                   // buttons: the last non-zero key or code + 1
  float values[16];                 // of the last poll
  dinput::Device* keyboardDevice;   // or null
  uint32_t keyCodes[16];            // keyboard key offsets
  dinput::Device* padDevice;        // or null
  float axisRanges[12][2];          // {centre, half range} of each axis direction
  TSL_MSW_INPUT_CONTROL controls[16];
};

// The rows of the controller tables: axis direction r is the axis at kAxisOffset[r] of the
// joystick state in direction 1 (negative) or 2 (positive); POV direction r is the POV at
// kPovOffset[r] in direction 1 up, 2 down, 4 left or 8 right.
struct TSL_MSW_AXISROW {
  uint32_t direction;
  uint32_t offset;
};
struct TSL_MSW_POVROW {
  uint32_t offset;
  uint32_t direction;
};
extern const TSL_MSW_AXISROW tslMswAxisTable[12];
extern const TSL_MSW_POVROW tslMswPovTable[16];
// Whether a POV value (hundredths of a degree; low word 0xFFFF when centred) lies in a direction.
bool _inputPovInDirection(uint32_t value, uint32_t direction);

// The device functions over tslMswDirectInput (null when it is absent or a step fails). window is
// the native window handle of platform/ui.
dinput::Device* _inputCreateKeyboardDevice(void* window);
dinput::Device* _inputCreatePadDevice(const TSL_GUID& instance, void* window);
// Acquires, polls and reads the state; true only when all three succeed.
bool _inputPollDevice(dinput::Device* device, void* buffer, uint32_t size);

TSL_MSW_INPUT* _tslMswInputCreateKeyboard(const TSL_MSW_INPUTINFO* info, void* window);
TSL_MSW_INPUT* _tslMswInputCreatePad(void* window, const TSL_MSW_INPUTINFO* info, uint32_t pad);
void _tslMswInputDestroy(TSL_MSW_INPUT* input);

void tslMswInputPoll(TSL_MSW_INPUT* input);
uint32_t tslMswInputGetCount(TSL_MSW_INPUT* input);
uint32_t tslMswInputIsAnalog(TSL_MSW_INPUT* input, uint32_t i);
float tslMswInputGetValue(TSL_MSW_INPUT* input, uint32_t i);
// The five entries that make a device an input source (for button banks).
TSL_MSW_INPUTDEVICE tslMswInputAsDevice(TSL_MSW_INPUT* input);
