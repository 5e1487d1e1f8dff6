// Test helper of the input tests: the dinput fake as the default backend with direct input loaded,
// pads attached to it and described in the main window's input description, and the main window
// (no video) over them, focused; and all of it taken down again.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "framework/msw_input.h"
#include "framework/msw_window.h"
#include "platform/dinput/dinput_fake.h"

namespace inputtest {

inline std::shared_ptr<dinput::FakeBackend> LoadFakeInput() {
  auto fake = std::make_shared<dinput::FakeBackend>();
  dinput::SetDefaultBackend(fake);
  _tslMswLoadDirectInput();
  return fake;
}

// A pad with the id attached, described as present in slot n of the input description.
inline dinput::PadDesc AttachFakePad(dinput::FakeBackend& fake, TSL_MSW_INPUTINFO* info, uint32_t n, uint8_t id) {
  dinput::PadDesc pad = dinput::FakeBackend::MakePad(id, 0x3F, 1, 8);
  fake.AttachPad(pad);
  info->padPresent[n] = 1;
  std::memcpy(info->padInstance[n].bytes, pad.instance.bytes, 16);
  return pad;
}

// The main window over the described devices, focused for the fake; null when it is not made.
inline TSL_MSW_WINDOW* OpenInputWindow(dinput::FakeBackend& fake, const char16_t* title, TSL_MSW_INPUTINFO* info) {
  TSL_MSW_WINDOW_CREATEINFO ci{TSL_MSW_WINDOW_NOVIDEO, 0, title, nullptr, info};
  TSL_MSW_WINDOW* window = tslMswWindowCreate(&ci);
  if (window) fake.SetFocus(tslMswWindowHandle(window));
  return window;
}

inline void CloseFakeInput(TSL_MSW_WINDOW* window) {
  tslMswWindowDestroy(window);
  _tslMswUnloadDirectInput();
  dinput::SetDefaultBackend(nullptr);
}

}  // namespace inputtest
