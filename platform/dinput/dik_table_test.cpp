// The keyboard code table: every key of a 101/104-key and of a 106/109-key Japanese keyboard has
// its own key offset, and offsets and scancodes map both ways without collisions.
#include "platform/dinput/dik_table.h"

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include <set>

namespace {

// The keys of a US 104-key board (101 plus both Windows keys and the menu key).
const int kUs104[] = {
    SDL_SCANCODE_ESCAPE, SDL_SCANCODE_F1, SDL_SCANCODE_F2, SDL_SCANCODE_F3, SDL_SCANCODE_F4, SDL_SCANCODE_F5,
    SDL_SCANCODE_F6, SDL_SCANCODE_F7, SDL_SCANCODE_F8, SDL_SCANCODE_F9, SDL_SCANCODE_F10, SDL_SCANCODE_F11,
    SDL_SCANCODE_F12, SDL_SCANCODE_PRINTSCREEN, SDL_SCANCODE_SCROLLLOCK, SDL_SCANCODE_PAUSE,
    SDL_SCANCODE_GRAVE, SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4, SDL_SCANCODE_5,
    SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8, SDL_SCANCODE_9, SDL_SCANCODE_0, SDL_SCANCODE_MINUS,
    SDL_SCANCODE_EQUALS, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_INSERT, SDL_SCANCODE_HOME, SDL_SCANCODE_PAGEUP,
    SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_KP_DIVIDE, SDL_SCANCODE_KP_MULTIPLY, SDL_SCANCODE_KP_MINUS,
    SDL_SCANCODE_TAB, SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_E, SDL_SCANCODE_R, SDL_SCANCODE_T,
    SDL_SCANCODE_Y, SDL_SCANCODE_U, SDL_SCANCODE_I, SDL_SCANCODE_O, SDL_SCANCODE_P, SDL_SCANCODE_LEFTBRACKET,
    SDL_SCANCODE_RIGHTBRACKET, SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_DELETE, SDL_SCANCODE_END,
    SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_KP_7, SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_9, SDL_SCANCODE_KP_PLUS,
    SDL_SCANCODE_CAPSLOCK, SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_F, SDL_SCANCODE_G,
    SDL_SCANCODE_H, SDL_SCANCODE_J, SDL_SCANCODE_K, SDL_SCANCODE_L, SDL_SCANCODE_SEMICOLON,
    SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6,
    SDL_SCANCODE_LSHIFT, SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C, SDL_SCANCODE_V, SDL_SCANCODE_B,
    SDL_SCANCODE_N, SDL_SCANCODE_M, SDL_SCANCODE_COMMA, SDL_SCANCODE_PERIOD, SDL_SCANCODE_SLASH,
    SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3,
    SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LGUI, SDL_SCANCODE_LALT, SDL_SCANCODE_SPACE,
    SDL_SCANCODE_RALT, SDL_SCANCODE_RGUI, SDL_SCANCODE_APPLICATION, SDL_SCANCODE_RCTRL, SDL_SCANCODE_LEFT,
    SDL_SCANCODE_DOWN, SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_PERIOD,
};

TEST(DikTable, EveryKeyOfA104KeyBoardHasItsOwnOffset) {
  EXPECT_EQ(sizeof kUs104 / sizeof kUs104[0], 104u);
  std::set<int> seen;
  for (int sc : kUs104) {
    const uint8_t dik = dinput::DikFromScancode(sc);
    EXPECT_NE(dik, 0) << "scancode " << sc << " has no key offset";
    EXPECT_EQ(dinput::ScancodeFromDik(dik), sc) << "offset 0x" << std::hex << int(dik);
    EXPECT_TRUE(seen.insert(dik).second) << "offset 0x" << std::hex << int(dik) << " given twice";
  }
}

TEST(DikTable, JapaneseKeysAndTheirOffsets) {
  // The 109-key board is the 104-key one minus nothing, plus these five keys; its half/full-width
  // key sends the grave scancode and its eisu key the caps-lock one.
  struct Row {
    int scancode;
    uint8_t dik;
  } rows[] = {
      {SDL_SCANCODE_INTERNATIONAL1, dinput::kDikAbntC1},   // ro
      {SDL_SCANCODE_INTERNATIONAL2, dinput::kDikKana},     // katakana/hiragana
      {SDL_SCANCODE_INTERNATIONAL3, dinput::kDikYen},      // yen
      {SDL_SCANCODE_INTERNATIONAL4, dinput::kDikConvert},  // henkan
      {SDL_SCANCODE_INTERNATIONAL5, dinput::kDikNoConvert},  // muhenkan
      {SDL_SCANCODE_LANG5, dinput::kDikKanji},             // zenkaku/hankaku where reported apart
      {SDL_SCANCODE_LANG3, dinput::kDikKana},              // the kana key as some systems name it
      {SDL_SCANCODE_LANG4, dinput::kDikKana},
      {SDL_SCANCODE_GRAVE, 0x29},
      {SDL_SCANCODE_CAPSLOCK, 0x3A},
      {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
      {SDL_SCANCODE_KP_EQUALS, 0x8D},
      {SDL_SCANCODE_KP_COMMA, 0xB3},
  };
  for (const Row& r : rows)
    EXPECT_EQ(dinput::DikFromScancode(r.scancode), r.dik)
        << "scancode " << r.scancode << ": expected 0x" << std::hex << int(r.dik) << ", got 0x"
        << int(dinput::DikFromScancode(r.scancode));
}

TEST(DikTable, TableIsOneToOneAndNamed) {
  int n = 0;
  const dinput::DikKey* keys = dinput::DikKeys(&n);
  ASSERT_GT(n, 104);
  std::set<int> offsets, scancodes;
  int previous = 0;
  for (int i = 0; i < n; ++i) {
    const dinput::DikKey& k = keys[i];
    EXPECT_GT(k.dik, previous) << "table out of offset order at 0x" << std::hex << int(k.dik);
    previous = k.dik;
    EXPECT_TRUE(scancodes.insert(k.scancode).second) << "scancode " << k.scancode << " twice";
    EXPECT_EQ(dinput::DikFromScancode(k.scancode), k.dik);
    ASSERT_NE(dinput::DikName(k.dik), nullptr);
    EXPECT_STREQ(dinput::DikName(k.dik), k.name);
  }
  // Offsets outside the table, and bad scancodes, map to nothing.
  for (uint32_t dik : {0u, 0x54u, 0x91u, 0x96u, 0xFFu, 0x100u, 0xFFFFFFFFu}) {
    EXPECT_EQ(dinput::ScancodeFromDik(dik), 0) << dik;
    EXPECT_EQ(dinput::DikName(dik), nullptr) << dik;
  }
  for (int sc : {-1, 0, int(SDL_NUM_SCANCODES), 100000}) EXPECT_EQ(dinput::DikFromScancode(sc), 0) << sc;
}

}  // namespace
