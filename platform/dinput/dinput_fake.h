// The scripted backend of the input devices: tests attach pads, set their states and the keys
// held down, and move the keyboard focus, with no device or display present.
#pragma once

#include <vector>

#include "platform/dinput/dinput_backend.h"

namespace dinput {

class FakeBackend final : public Backend {
 public:
  void Refresh() override { ++refreshes; }
  bool ReadKeyboard(void* window, uint8_t* keys) override;
  int PadCount() override { return static_cast<int>(pads_.size()); }
  bool GetPad(int index, PadDesc* out) override;
  bool ReadPad(const Guid& instance, JoyState* out) override;

  // The window that has the keyboard focus (null: none).
  void SetFocus(void* window) { focus_ = window; }
  void SetKey(uint8_t dik, bool down) { keys_[dik] = down ? 0x80 : 0; }
  void ReleaseAllKeys();
  // No keyboard at all: its state reads fail.
  void SetKeyboardMissing(bool missing) { keyboardMissing_ = missing; }

  // Attaches a pad with every axis centred, every hat centred and every button up; its index.
  int AttachPad(const PadDesc& desc);
  void DetachPad(const Guid& instance);
  JoyState* PadState(const Guid& instance);
  // The next n state reads of that pad fail as if it was lost for a moment.
  void FailReads(const Guid& instance, int n);

  // A pad description with the given controls and a distinct identifier from seed.
  static PadDesc MakePad(uint8_t seed, uint32_t axisMask, uint32_t povs, uint32_t buttons);

  int refreshes = 0;

 private:
  struct Pad {
    PadDesc desc;
    JoyState state;
    int failReads;
  };
  Pad* Find(const Guid& g);
  void* focus_ = nullptr;
  bool keyboardMissing_ = false;
  uint8_t keys_[256] = {};
  std::vector<Pad> pads_;
};

}  // namespace dinput
