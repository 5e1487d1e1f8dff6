// The SDL2 backend of the input devices: the keyboard state by scancode and the joystick
// interface (not the game-controller one, so every axis, hat and button keeps its own number).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dinput/dinput_backend.h"

namespace dinput {

// Null when SDL's joystick subsystem cannot start.
std::shared_ptr<Backend> CreateSdlBackend();

// A hat's SDL bit mask as a point-of-view value: hundredths of a degree clockwise from up, in
// steps of 4500, or kPovCentred.
uint32_t PovFromHat(uint8_t hat);
// An SDL axis value (-32768..32767) in the joystick format's range 0..65535.
int32_t AxisFromSdl(int16_t value);

}  // namespace dinput
