// The test setting VEL_INPUT_SCRIPT=FILE: the input devices on the scripted backend, fed timed
// events from a text file. One event or declaration a line; "#" starts a comment:
//   pad                          attach one pad (6 axes, 1 hat, 16 buttons) at start, at most 4
//   POLL key DIK STATE           keyboard key by its DIK code (decimal or 0x hex), STATE 1 down, 0 up
//   POLL button PAD N STATE      button N (0-31) of pad PAD (0-3)
//   POLL axis PAD AXIS VALUE     axis x, y, z, rx, ry or rz of pad PAD to VALUE (0-65535)
// POLL counts the keyboard's state reads from 1 (one a frame while the game runs); the events of
// poll n take effect just before that read. The keyboard has the focus on the window it is read for
// (the main window).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dinput/dinput_backend.h"
#include "platform/dinput/dinput_fake.h"

namespace veltrana {

struct InputEvent {
  enum Kind { kKey, kButton, kAxis } kind;
  uint64_t poll;
  int pad;          // kButton, kAxis
  uint32_t code;    // DIK code, button number or axis index (x 0 .. rz 5)
  int32_t value;    // key/button 0 or 1, axis value
};

struct InputScript {
  int pads = 0;
  std::vector<InputEvent> events;  // in file order
};

// Parses the text; false with "LINE: reason" in error for a line it cannot take.
bool ParseInputScript(const std::string& text, InputScript* out, std::string* error);

// The backend the script drives: a FakeBackend with the script's pads attached, its events
// applied at their keyboard polls.
class ScriptedBackend final : public dinput::Backend {
 public:
  explicit ScriptedBackend(InputScript script);
  void Refresh() override { fake_.Refresh(); }
  bool ReadKeyboard(void* window, uint8_t* keys) override;
  int PadCount() override { return fake_.PadCount(); }
  bool GetPad(int index, dinput::PadDesc* out) override { return fake_.GetPad(index, out); }
  bool ReadPad(const dinput::Guid& instance, dinput::JoyState* out) override { return fake_.ReadPad(instance, out); }
  uint64_t polls() const { return polls_; }

 private:
  void Apply(const InputEvent& e);
  dinput::FakeBackend fake_;
  InputScript script_;
  std::vector<dinput::Guid> pads_;
  size_t next_ = 0;  // events sorted by poll, stable
  uint64_t polls_ = 0;
};

}  // namespace veltrana
