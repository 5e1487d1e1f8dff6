// The keyboard codes: DirectInput key offsets (the index of a key in the 256-byte keyboard state)
// and their SDL scancodes, covering every key of the 101/104-key and the 106/109-key Japanese
// keyboards plus the common media keys.
#pragma once

#include <cstdint>

namespace dinput {

// A few key offsets the rest of the program names.
constexpr uint8_t kDikEscape = 0x01;
constexpr uint8_t kDikReturn = 0x1C;
constexpr uint8_t kDikLControl = 0x1D;
constexpr uint8_t kDikA = 0x1E;
constexpr uint8_t kDikS = 0x1F;
constexpr uint8_t kDikD = 0x20;
constexpr uint8_t kDikZ = 0x2C;
constexpr uint8_t kDikX = 0x2D;
constexpr uint8_t kDikC = 0x2E;
constexpr uint8_t kDikLShift = 0x2A;
constexpr uint8_t kDikSpace = 0x39;
constexpr uint8_t kDikKana = 0x70;
constexpr uint8_t kDikAbntC1 = 0x73;
constexpr uint8_t kDikConvert = 0x79;
constexpr uint8_t kDikNoConvert = 0x7B;
constexpr uint8_t kDikYen = 0x7D;
constexpr uint8_t kDikKanji = 0x94;
constexpr uint8_t kDikUp = 0xC8;
constexpr uint8_t kDikLeft = 0xCB;
constexpr uint8_t kDikRight = 0xCD;
constexpr uint8_t kDikDown = 0xD0;

struct DikKey {
  uint8_t dik;       // key offset in the keyboard state
  int scancode;      // SDL scancode
  const char* name;  // the key's display name (ASCII)
};

// Every key with an SDL equivalent, in offset order.
const DikKey* DikKeys(int* count);
// The SDL scancode of a key offset, 0 (unknown) when it has none.
int ScancodeFromDik(uint32_t dik);
// The key offset of an SDL scancode, 0 when no key has it. Some scancodes are aliases that the
// same physical key gives on some systems (the kana key as Katakana or Hiragana, say).
uint8_t DikFromScancode(int scancode);
// The display name of a key offset, or null.
const char* DikName(uint32_t dik);

}  // namespace dinput
