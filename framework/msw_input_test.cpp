// The keyboard and pad input sources: key reads only with the window focused, the translation of
// control codes (the analog flag going to axis directions), dead zone and scaling of axes, analog
// and digital reads, POV direction ranges, failed reads, and pads read through SDL's virtual
// joysticks.
#include "framework/msw_input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/button_bank.h"
#include "framework/tsl_core.h"
#include "platform/dinput/dik_table.h"
#include "platform/dinput/dinput_fake.h"

namespace {

std::vector<std::u16string> g_reports;
void Capture(int kind, const char16_t* text) {
  if (kind == TSL_REPORT_INFORMATION) g_reports.push_back(text);
}

int g_window, g_otherWindow;

TSL_GUID ToTsl(const dinput::Guid& g) {
  TSL_GUID out;
  std::memcpy(out.bytes, g.bytes, 16);
  return out;
}

class FakeInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_shared<dinput::FakeBackend>();
    dinput::SetDefaultBackend(fake);
    _tslMswLoadDirectInput();
    ASSERT_NE(tslMswDirectInput, nullptr);
    g_reports.clear();
    tslReportSetSink(Capture);
    std::memset(&info, 0, sizeof info);
  }
  void TearDown() override {
    tslReportSetSink(nullptr);
    _tslMswUnloadDirectInput();
    dinput::SetDefaultBackend(nullptr);
  }
  // Attaches a pad with all six axes, one POV and 8 buttons as pad n of the settings.
  dinput::PadDesc AddPad(uint32_t n, uint8_t seed, uint32_t axisMask = 0x3F) {
    dinput::PadDesc d = dinput::FakeBackend::MakePad(seed, axisMask, 1, 8);
    fake->AttachPad(d);
    info.padPresent[n] = 1;
    info.padInstance[n] = ToTsl(d.instance);
    return d;
  }
  std::shared_ptr<dinput::FakeBackend> fake;
  TSL_MSW_INPUTINFO info;
};

TEST_F(FakeInput, KeyboardReadsItsKeysOnlyWithFocus) {
  info.keyType = 2;
  info.keys[0] = dinput::kDikZ;
  info.keys[1] = dinput::kDikX;
  info.keys[3] = dinput::kDikYen;  // button 2 unused: count runs to the last key
  TSL_MSW_INPUT* kb = _tslMswInputCreateKeyboard(&info, &g_window);
  ASSERT_NE(kb, nullptr);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], u"キーボードの作成に成功しました。");
  EXPECT_EQ(kb->layout, 2u);
  EXPECT_EQ(tslMswInputGetCount(kb), 4u);

  fake->SetKey(dinput::kDikZ, true);
  fake->SetKey(dinput::kDikYen, true);
  fake->SetKey(dinput::kDikC, true);  // held, but no button of this layout
  struct Row {
    void* focus;
    float values[4];
  } rows[] = {{&g_window, {1, 0, 0, 1}}, {&g_otherWindow, {0, 0, 0, 0}}, {nullptr, {0, 0, 0, 0}}};
  for (const Row& r : rows) {
    fake->SetFocus(r.focus);
    tslMswInputPoll(kb);
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(tslMswInputGetValue(kb, i), r.values[i]) << "focus " << r.focus << " button " << i;
      EXPECT_EQ(tslMswInputIsAnalog(kb, i), 0u);
    }
  }
  // A keyboard that stops answering reads as all keys up.
  fake->SetFocus(&g_window);
  fake->SetKeyboardMissing(true);
  tslMswInputPoll(kb);
  EXPECT_EQ(tslMswInputGetValue(kb, 0), 0.0f);
  _tslMswInputDestroy(kb);
}

TEST_F(FakeInput, DevicesThatCannotBeMade) {
  info.keys[0] = dinput::kDikA;
  EXPECT_EQ(_tslMswInputCreateKeyboard(nullptr, &g_window), nullptr);
  EXPECT_EQ(_tslMswInputCreateKeyboard(&info, nullptr), nullptr);
  // No pad present: nothing to make and nothing reported.
  EXPECT_EQ(_tslMswInputCreatePad(&g_window, &info, 0), nullptr);
  EXPECT_EQ(_tslMswInputCreatePad(&g_window, &info, 4), nullptr);
  EXPECT_TRUE(g_reports.empty());
  // A stored controller that is not attached.
  info.padPresent[1] = 1;
  info.padInstance[1].bytes[0] = 0x42;
  info.padCode[1][0] = 29;
  EXPECT_EQ(_tslMswInputCreatePad(&g_window, &info, 1), nullptr);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], u"2番目の入力デバイスの作成に失敗しました。");
  // Without the input object nothing can be made.
  _tslMswUnloadDirectInput();
  EXPECT_EQ(_tslMswInputCreateKeyboard(&info, &g_window), nullptr);
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[1], u"キーボードの作成に失敗しました。");
}

TEST_F(FakeInput, ControlCodesAndTheAnalogFlag) {
  const dinput::PadDesc d = AddPad(2, 5);
  const uint32_t codes[7] = {29, 2, 14, 0, 60, 61, 12};
  for (uint32_t i = 0; i < 7; ++i) {
    info.padCode[2][i] = codes[i];
    info.padAnalog[2][i] = 1;
  }
  info.padType[2] = 1;
  TSL_MSW_INPUT* pad = _tslMswInputCreatePad(&g_window, &info, 2);
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], u"3番目の入力デバイスの作成に成功しました。");
  EXPECT_EQ(pad->layout, 1u);
  EXPECT_EQ(tslMswInputGetCount(pad), 7u);
  struct Row {
    uint32_t kind, index, analog;
  } rows[7] = {
      {TSL_MSW_CONTROL_BUTTON, 0, 0}, {TSL_MSW_CONTROL_AXIS, 1, 1}, {TSL_MSW_CONTROL_POV, 1, 0},
      {TSL_MSW_CONTROL_NONE, 0, 0},   {TSL_MSW_CONTROL_BUTTON, 31, 0}, {TSL_MSW_CONTROL_NONE, 0, 0},
      {TSL_MSW_CONTROL_AXIS, 11, 1},
  };
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(pad->controls[i].kind, rows[i].kind) << "code " << codes[i];
    EXPECT_EQ(pad->controls[i].index, rows[i].index) << "code " << codes[i];
    EXPECT_EQ(tslMswInputIsAnalog(pad, i), rows[i].analog) << "code " << codes[i];
  }
  EXPECT_EQ(pad->axisRanges[0][0], 32767.5f);
  EXPECT_EQ(pad->axisRanges[0][1], 32767.5f);
  (void)d;
  _tslMswInputDestroy(pad);
}

TEST_F(FakeInput, AxesPovsButtonsAndFailedReads) {
  // Axes X and Y only: the Z rows' ranges cannot be read.
  const dinput::PadDesc d = AddPad(0, 1, 0x03);
  const uint32_t codes[8] = {1, 2, 4, 13, 16, 30, 6, 14};  // X-, X+ (analog), Y+, POV up, POV right, button 1, Z+, POV down
  std::memcpy(info.padCode[0], codes, sizeof codes);
  info.padAnalog[0][1] = 1;
  TSL_MSW_INPUT* pad = _tslMswInputCreatePad(&g_window, &info, 0);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->axisRanges[5][1], 0.0f);
  dinput::JoyState* st = fake->PadState(d.instance);

  struct Row {
    int32_t x, y, z;
    uint32_t pov;
    uint8_t button1;
    float values[8];
  } rows[] = {
      // At rest everything reads 0, the missing Z axis included.
      {32767, 32767, 65535, 0xFFFFFFFFu, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      // Half deflection: about 0.43, kept by the analog X+, cut to 0 by the digital Y+.
      {49151, 49151, 0, 0xFFFFFFFFu, 0, {0, 0.42857f, 0, 0, 0, 0, 0, 0}},
      // Inside the dead zone (0.15).
      {37682, 37682, 0, 0xFFFFFFFFu, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      // Full: 1 from 0.9 on, digital Y+ pressed past 0.55.
      {65535, 60000, 0, 0xFFFFFFFFu, 0x80, {0, 1, 1, 0, 0, 1, 0, 0}},
      // Full negative on X: the digital X- reads 1; the diagonal POV presses up and right.
      {0, 32767, 0, 4500, 0, {1, 0, 0, 1, 1, 0, 0, 0}},
      // A POV low word of 0xFFFF is centred whatever the high word.
      {32767, 32767, 0, 0x0001FFFFu, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {32767, 32767, 0, 18000, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Row& r : rows) {
    st->x = r.x;
    st->y = r.y;
    st->z = r.z;
    st->pov[0] = r.pov;
    st->buttons[1] = r.button1;
    tslMswInputPoll(pad);
    for (uint32_t i = 0; i < 8; ++i)
      EXPECT_NEAR(tslMswInputGetValue(pad, i), r.values[i], 1e-4f)
          << "x " << r.x << " y " << r.y << " pov " << r.pov << ": button " << i << " (code " << codes[i] << ")";
  }

  // A failed read gives 0 for that frame; the next poll acquires again.
  fake->FailReads(d.instance, 1);
  tslMswInputPoll(pad);
  EXPECT_EQ(tslMswInputGetValue(pad, 7), 0.0f);
  tslMswInputPoll(pad);
  EXPECT_EQ(tslMswInputGetValue(pad, 7), 1.0f);
  _tslMswInputDestroy(pad);
}

TEST_F(FakeInput, PadFeedsAButtonBank) {
  const dinput::PadDesc d = AddPad(0, 9);
  info.padCode[0][0] = 2;  // X+, analog
  info.padAnalog[0][0] = 1;
  TSL_MSW_INPUT* pad = _tslMswInputCreatePad(&g_window, &info, 0);
  ASSERT_NE(pad, nullptr);
  TSL_MSW_INPUTDEVICE dev = tslMswInputAsDevice(pad);
  TSL_MSW_BUTTONBANK* bank = tslMswButtonBankCreate(&dev, 20, 10);
  ASSERT_NE(bank, nullptr);
  ASSERT_EQ(bank->count, 1u);
  EXPECT_EQ(dev.isAnalog(dev.context, 0), 1u);
  dinput::JoyState* st = fake->PadState(d.instance);
  tslMswButtonBankUpdate(bank);  // at rest
  st->x = 65535;                 // from rest to full in one frame: a flick
  tslMswButtonBankUpdate(bank);
  EXPECT_EQ(bank->status[0] & (TSL_MSW_BUTTON_PRESSED | TSL_MSW_BUTTON_FLICK),
            TSL_MSW_BUTTON_PRESSED | TSL_MSW_BUTTON_FLICK);
  tslMswButtonBankDestroy(bank);
  _tslMswInputDestroy(pad);
}

TEST(PovRanges, DirectionEdges) {
  struct Row {
    uint32_t value, direction;
    bool in;
  } rows[] = {
      {0, 1, true},         {6800, 1, true},     {6801, 1, false},    {29299, 1, false},  {29300, 1, true},
      {35999, 1, true},     {11299, 2, false},   {11300, 2, true},    {24800, 2, true},   {24801, 2, false},
      {20299, 4, false},    {20300, 4, true},    {33800, 4, true},    {33801, 4, false},  {2299, 8, false},
      {2300, 8, true},      {15800, 8, true},    {15801, 8, false},   {4500, 1, true},    {4500, 8, true},
      {4500, 2, false},     {22500, 2, true},    {22500, 4, true},    {0xFFFF, 1, false}, {0xFFFFFFFFu, 8, false},
      {0x0001FFFFu, 2, false}, {9000, 3, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(_inputPovInDirection(r.value, r.direction), r.in) << "value " << r.value << " direction " << r.direction;
}

// Pads through SDL's virtual joysticks and the SDL backend.
class VirtualPadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 4, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    joy = SDL_JoystickOpen(index);
    ASSERT_NE(joy, nullptr);
    dinput::SetDefaultBackend(nullptr);
    _tslMswLoadDirectInput();
    ASSERT_NE(tslMswDirectInput, nullptr);
    std::memset(&info, 0, sizeof info);
    tslMswDirectInput->EnumDevices(
        dinput::kClassGameController,
        [](const dinput::DeviceInstance& d, void* ctx) {
          *static_cast<TSL_GUID*>(ctx) = ToTsl(d.instance);
          return false;
        },
        &info.padInstance[0]);
    info.padPresent[0] = 1;
  }
  void TearDown() override {
    _tslMswUnloadDirectInput();
    if (joy) SDL_JoystickClose(joy);
    while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0)) SDL_JoystickDetachVirtual(0);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
  SDL_Joystick* joy = nullptr;
  TSL_MSW_INPUTINFO info;
};

TEST_F(VirtualPadInput, DeadZoneScalingAnalogDigitalAndPov) {
  // X- digital, X+ analog, Ry+ analog, Rz- digital, the four POV directions, button 3.
  const uint32_t codes[9] = {1, 2, 10, 11, 13, 14, 15, 16, 32};
  std::memcpy(info.padCode[0], codes, sizeof codes);
  info.padAnalog[0][1] = 1;
  info.padAnalog[0][2] = 1;
  TSL_MSW_INPUT* pad = _tslMswInputCreatePad(&g_window, &info, 0);
  ASSERT_NE(pad, nullptr);

  struct Row {
    int16_t x, ry, rz;
    uint8_t hat;
    uint8_t button3;
    float values[9];
  } rows[] = {
      {0, 0, 0, SDL_HAT_CENTERED, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // 0.1 of the way: inside the dead zone.
      {3277, 3277, -3277, SDL_HAT_UP, 0, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
      // Half way: analog about 0.43, digital cut to 0.
      {16384, 16384, -16384, SDL_HAT_RIGHT, 0, {0, 0.42857f, 0.42857f, 0, 0, 0, 0, 1, 0}},
      // 0.8 of the way: analog about 0.86, digital 1.
      {-26214, 26214, -26214, SDL_HAT_RIGHTDOWN, 0x80, {1, 0, 0.85714f, 1, 0, 1, 0, 1, 1}},
      // All the way.
      {32767, 32767, -32768, SDL_HAT_LEFTUP, 0, {0, 1, 1, 1, 1, 0, 1, 0, 0}},
      {-32768, 0, 0, SDL_HAT_LEFTDOWN, 0, {1, 0, 0, 0, 0, 1, 1, 0, 0}},
  };
  for (const Row& r : rows) {
    SDL_JoystickSetVirtualAxis(joy, 0, r.x);
    SDL_JoystickSetVirtualAxis(joy, 4, r.ry);
    SDL_JoystickSetVirtualAxis(joy, 5, r.rz);
    SDL_JoystickSetVirtualHat(joy, 0, r.hat);
    SDL_JoystickSetVirtualButton(joy, 3, r.button3 ? SDL_PRESSED : SDL_RELEASED);
    tslMswInputPoll(pad);
    for (uint32_t i = 0; i < 9; ++i)
      EXPECT_NEAR(tslMswInputGetValue(pad, i), r.values[i], 2e-4f)
          << "x " << r.x << " ry " << r.ry << " rz " << r.rz << " hat " << int(r.hat) << ": button " << i
          << " (code " << codes[i] << ")";
  }
  SDL_JoystickSetVirtualAxis(joy, 0, 32767);
  tslMswInputPoll(pad);
  EXPECT_GE(tslMswInputGetValue(pad, 1), 0.99f);  // full counts as full for a flick

  // Unplugged: every value reads 0.
  SDL_JoystickClose(joy);
  joy = nullptr;
  SDL_JoystickDetachVirtual(0);
  tslMswInputPoll(pad);
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(tslMswInputGetValue(pad, i), 0.0f) << i;
  _tslMswInputDestroy(pad);
}

}  // namespace
