// The SDL2 backend through SDL's virtual joysticks: axis and hat conversions, state reads,
// identifiers that survive a new input object, and pads that go away.
#include "platform/dinput/dinput_sdl.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SdlConversions, HatsAsPointOfViewValues) {
  struct Row {
    uint8_t hat;
    uint32_t pov;
  } rows[] = {
      {SDL_HAT_CENTERED, dinput::kPovCentred}, {SDL_HAT_UP, 0},          {SDL_HAT_RIGHTUP, 4500},
      {SDL_HAT_RIGHT, 9000},                   {SDL_HAT_RIGHTDOWN, 13500}, {SDL_HAT_DOWN, 18000},
      {SDL_HAT_LEFTDOWN, 22500},               {SDL_HAT_LEFT, 27000},     {SDL_HAT_LEFTUP, 31500},
      {SDL_HAT_UP | SDL_HAT_DOWN, dinput::kPovCentred},
  };
  for (const Row& r : rows) EXPECT_EQ(dinput::PovFromHat(r.hat), r.pov) << "hat " << int(r.hat);
  struct Axis {
    int16_t sdl;
    int32_t di;
  } axes[] = {{-32768, 0}, {-1, 32767}, {0, 32768}, {32767, 65535}};
  for (const Axis& a : axes) EXPECT_EQ(dinput::AxisFromSdl(a.sdl), a.di) << a.sdl;
}

class VirtualPads : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  void TearDown() override {
    for (SDL_Joystick* j : opened_) SDL_JoystickClose(j);
    while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0)) SDL_JoystickDetachVirtual(0);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
  // Attaches a virtual pad and opens it so the test can move its controls.
  SDL_Joystick* Attach(int axes, int buttons, int hats) {
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, hats);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    opened_.push_back(j);
    return j;
  }
  static std::vector<dinput::DeviceInstance> List(dinput::Input* in) {
    std::vector<dinput::DeviceInstance> out;
    in->EnumDevices(dinput::kClassGameController,
                    [](const dinput::DeviceInstance& d, void* ctx) {
                      static_cast<std::vector<dinput::DeviceInstance>*>(ctx)->push_back(d);
                      return true;
                    },
                    &out);
    return out;
  }
  std::vector<SDL_Joystick*> opened_;
};

int g_window;

TEST_F(VirtualPads, StateOfAxesHatsAndButtons) {
  SDL_Joystick* j = Attach(6, 34, 2);  // more buttons than the joystick state holds
  dinput::Input* in = nullptr;
  ASSERT_EQ(dinput::Create(&in, dinput::CreateSdlBackend()), dinput::kOk);
  auto pads = List(in);
  ASSERT_EQ(pads.size(), 1u);
  dinput::Device* pad = nullptr;
  ASSERT_EQ(in->CreateDevice(pads[0].instance, &pad), dinput::kOk);
  dinput::Caps caps{};
  ASSERT_EQ(pad->GetCapabilities(&caps), dinput::kOk);
  EXPECT_EQ(caps.axes, 6u);
  EXPECT_EQ(caps.povs, 2u);
  EXPECT_EQ(caps.buttons, 32u);
  ASSERT_EQ(pad->SetDataFormat(dinput::DataFormat::kJoystick), dinput::kOk);
  ASSERT_EQ(pad->SetCooperativeLevel(&g_window, dinput::kCoopExclusive | dinput::kCoopBackground), dinput::kOk);
  ASSERT_EQ(pad->Acquire(), dinput::kOk);

  const int16_t axes[6] = {-32768, 32767, 0, -16384, 16384, -1};
  for (int i = 0; i < 6; ++i) SDL_JoystickSetVirtualAxis(j, i, axes[i]);
  SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_LEFTUP);
  SDL_JoystickSetVirtualHat(j, 1, SDL_HAT_CENTERED);
  SDL_JoystickSetVirtualButton(j, 0, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(j, 31, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(j, 33, SDL_PRESSED);
  ASSERT_EQ(pad->Poll(), dinput::kOk);
  dinput::JoyState s{};
  ASSERT_EQ(pad->GetDeviceState(sizeof s, &s), dinput::kOk);
  const int32_t got[6] = {s.x, s.y, s.z, s.rx, s.ry, s.rz};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], axes[i] + 32768) << "axis " << i;
  EXPECT_EQ(s.pov[0], 31500u);
  EXPECT_EQ(s.pov[1], dinput::kPovCentred);
  EXPECT_EQ(s.pov[2], dinput::kPovCentred);
  EXPECT_EQ(s.buttons[0], 0x80);
  EXPECT_EQ(s.buttons[1], 0);
  EXPECT_EQ(s.buttons[31], 0x80);

  int32_t lo = 1, hi = 1;
  ASSERT_EQ(pad->GetRange(dinput::kOfsRz, &lo, &hi), dinput::kOk);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 65535);
  pad->Release();
  in->Release();
}

TEST_F(VirtualPads, IdentifiersStayTheSameAndTwinsDiffer) {
  Attach(2, 4, 0);
  Attach(2, 4, 0);  // the same product twice
  dinput::Input* first = nullptr;
  ASSERT_EQ(dinput::Create(&first, dinput::CreateSdlBackend()), dinput::kOk);
  auto a = List(first);
  first->Release();
  dinput::Input* second = nullptr;
  ASSERT_EQ(dinput::Create(&second, dinput::CreateSdlBackend()), dinput::kOk);
  auto b = List(second);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0].instance, b[0].instance);
  EXPECT_EQ(a[1].instance, b[1].instance);
  EXPECT_NE(a[0].instance, a[1].instance);
  EXPECT_EQ(a[0].product, a[1].product);
  EXPECT_NE(a[0].productName[0], 0);
  second->Release();
}

TEST_F(VirtualPads, DetachedPadIsLost) {
  Attach(2, 2, 1);
  dinput::Input* in = nullptr;
  ASSERT_EQ(dinput::Create(&in, dinput::CreateSdlBackend()), dinput::kOk);
  auto pads = List(in);
  ASSERT_EQ(pads.size(), 1u);
  dinput::Device* pad = nullptr;
  ASSERT_EQ(in->CreateDevice(pads[0].instance, &pad), dinput::kOk);
  pad->SetDataFormat(dinput::DataFormat::kJoystick);
  pad->SetCooperativeLevel(&g_window, dinput::kCoopExclusive | dinput::kCoopBackground);
  ASSERT_EQ(pad->Acquire(), dinput::kOk);
  dinput::JoyState s{};
  ASSERT_EQ(pad->GetDeviceState(sizeof s, &s), dinput::kOk);

  for (SDL_Joystick* j : opened_) SDL_JoystickClose(j);
  opened_.clear();
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
  pad->Poll();
  EXPECT_EQ(pad->GetDeviceState(sizeof s, &s), dinput::kErrInputLost);
  EXPECT_EQ(pad->Acquire(), dinput::kErrUnplugged);
  EXPECT_TRUE(List(in).empty());
  pad->Release();
  in->Release();
}

TEST_F(VirtualPads, KeyboardWithoutFocusReadsAllKeysUp) {
  auto backend = dinput::CreateSdlBackend();
  ASSERT_NE(backend, nullptr);
  uint8_t keys[256];
  keys[0x1E] = 0x55;
  EXPECT_TRUE(backend->ReadKeyboard(&g_window, keys));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(keys[i], 0) << i;
}

}  // namespace
