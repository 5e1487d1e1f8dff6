// The input object and its devices over the scripted backend: formats, cooperative levels,
// acquisition and its failure codes, the keyboard read only with focus, lost pads, object lists
// and properties.
#include "platform/dinput/dinput.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dinput/dik_table.h"
#include "platform/dinput/dinput_fake.h"

namespace {

using dinput::Result;

int g_window = 0;  // any address stands for a window
void* const kWindow = &g_window;
int g_other = 0;
void* const kOther = &g_other;

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_shared<dinput::FakeBackend>();
    ASSERT_EQ(dinput::Create(&input, fake), dinput::kOk);
  }
  void TearDown() override { input->Release(); }
  dinput::Device* Make(const dinput::Guid& g) {
    dinput::Device* d = nullptr;
    EXPECT_EQ(input->CreateDevice(g, &d), dinput::kOk);
    return d;
  }
  std::shared_ptr<dinput::FakeBackend> fake;
  dinput::Input* input = nullptr;
};

TEST_F(Devices, KeyboardReadsOnlyWhileItsWindowHasFocus) {
  dinput::Device* kb = Make(dinput::kGuidSysKeyboard);
  ASSERT_NE(kb, nullptr);
  uint8_t keys[256];
  // Nothing can be read before a format and an acquisition.
  EXPECT_EQ(kb->Acquire(), dinput::kErrInvalidParam);
  EXPECT_EQ(kb->GetDeviceState(256, keys), dinput::kErrNotAcquired);
  EXPECT_EQ(kb->SetDataFormat(dinput::DataFormat::kJoystick), dinput::kErrInvalidParam);
  ASSERT_EQ(kb->SetDataFormat(dinput::DataFormat::kKeyboard), dinput::kOk);
  ASSERT_EQ(kb->SetCooperativeLevel(kWindow, dinput::kCoopNonExclusive | dinput::kCoopBackground), dinput::kOk);
  ASSERT_EQ(kb->Acquire(), dinput::kOk);
  EXPECT_EQ(kb->Acquire(), dinput::kFalse);
  EXPECT_EQ(kb->SetDataFormat(dinput::DataFormat::kKeyboard), dinput::kErrAcquired);
  EXPECT_EQ(kb->GetDeviceState(80, keys), dinput::kErrInvalidParam);

  fake->SetKey(dinput::kDikZ, true);
  fake->SetKey(dinput::kDikYen, true);
  struct Row {
    void* focus;
    uint8_t z, yen;
  } rows[] = {{kWindow, 0x80, 0x80}, {kOther, 0, 0}, {nullptr, 0, 0}};
  for (const Row& r : rows) {
    fake->SetFocus(r.focus);
    ASSERT_EQ(kb->Poll(), dinput::kFalse);
    ASSERT_EQ(kb->GetDeviceState(256, keys), dinput::kOk);
    EXPECT_EQ(keys[dinput::kDikZ], r.z) << "focus " << r.focus;
    EXPECT_EQ(keys[dinput::kDikYen], r.yen) << "focus " << r.focus;
    EXPECT_EQ(keys[dinput::kDikX], 0);
  }

  fake->SetKeyboardMissing(true);
  EXPECT_EQ(kb->GetDeviceState(256, keys), dinput::kErrInputLost);
  EXPECT_EQ(kb->Unacquire(), dinput::kOk);
  EXPECT_EQ(kb->Unacquire(), dinput::kFalse);
  kb->Release();
}

TEST_F(Devices, CooperativeLevelNeedsAWindowAndOneFlagOfEachPair) {
  dinput::Device* kb = Make(dinput::kGuidSysKeyboard);
  struct Row {
    void* window;
    uint32_t flags;
    Result expected;
  } rows[] = {
      {kWindow, dinput::kCoopNonExclusive | dinput::kCoopBackground, dinput::kOk},
      {kWindow, dinput::kCoopExclusive | dinput::kCoopForeground, dinput::kOk},
      {nullptr, dinput::kCoopNonExclusive | dinput::kCoopBackground, dinput::kErrInvalidParam},
      {kWindow, dinput::kCoopNonExclusive, dinput::kErrInvalidParam},
      {kWindow, dinput::kCoopBackground, dinput::kErrInvalidParam},
      {kWindow, dinput::kCoopExclusive | dinput::kCoopNonExclusive | dinput::kCoopBackground,
       dinput::kErrInvalidParam},
      {kWindow, dinput::kCoopNonExclusive | dinput::kCoopForeground | dinput::kCoopBackground,
       dinput::kErrInvalidParam},
  };
  for (const Row& r : rows)
    EXPECT_EQ(kb->SetCooperativeLevel(r.window, r.flags), r.expected) << "flags " << r.flags;
  kb->Release();
}

TEST_F(Devices, PadListStateLossAndReturn) {
  const dinput::PadDesc desc = dinput::FakeBackend::MakePad(1, 0x3F, 2, 12);
  fake->AttachPad(dinput::FakeBackend::MakePad(2, 0x03, 0, 4));
  fake->AttachPad(desc);

  std::vector<dinput::DeviceInstance> found;
  auto collect = [](const dinput::DeviceInstance& d, void* ctx) {
    static_cast<std::vector<dinput::DeviceInstance>*>(ctx)->push_back(d);
    return true;
  };
  ASSERT_EQ(input->EnumDevices(dinput::kClassGameController, collect, &found), dinput::kOk);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].instance, desc.instance);
  EXPECT_EQ(found[1].type & 0xFF, dinput::kTypeGamepad);
  EXPECT_EQ(std::u16string(found[1].productName), desc.name);
  found.clear();
  ASSERT_EQ(input->EnumDevices(dinput::kClassAll, collect, &found), dinput::kOk);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].instance, dinput::kGuidSysKeyboard);
  EXPECT_EQ(input->EnumDevices(7, collect, &found), dinput::kErrInvalidParam);

  dinput::Guid unknown = desc.instance;
  unknown.bytes[15] = 99;
  dinput::Device* none = nullptr;
  EXPECT_EQ(input->CreateDevice(unknown, &none), dinput::kErrDeviceNotReg);
  EXPECT_EQ(none, nullptr);

  dinput::Device* pad = Make(desc.instance);
  EXPECT_EQ(pad->SetDataFormat(dinput::DataFormat::kKeyboard), dinput::kErrInvalidParam);
  ASSERT_EQ(pad->SetDataFormat(dinput::DataFormat::kJoystick), dinput::kOk);
  ASSERT_EQ(pad->SetCooperativeLevel(kWindow, dinput::kCoopExclusive | dinput::kCoopBackground), dinput::kOk);
  EXPECT_EQ(pad->Poll(), dinput::kErrNotAcquired);
  ASSERT_EQ(pad->Acquire(), dinput::kOk);
  fake->refreshes = 0;
  EXPECT_EQ(pad->Poll(), dinput::kOk);
  EXPECT_EQ(fake->refreshes, 1);

  dinput::JoyState* script = fake->PadState(desc.instance);
  script->x = 0;
  script->rz = 65535;
  script->pov[1] = 27000;
  script->buttons[11] = 0x80;
  dinput::JoyState s{};
  ASSERT_EQ(pad->GetDeviceState(sizeof s, &s), dinput::kOk);
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.y, 32767);
  EXPECT_EQ(s.rz, 65535);
  EXPECT_EQ(s.pov[0], dinput::kPovCentred);
  EXPECT_EQ(s.pov[1], 27000u);
  EXPECT_EQ(s.buttons[11], 0x80);
  EXPECT_EQ(pad->GetDeviceState(256, &s), dinput::kErrInvalidParam);

  // A read that fails drops the acquisition; the next acquisition brings the pad back.
  fake->FailReads(desc.instance, 1);
  EXPECT_EQ(pad->GetDeviceState(sizeof s, &s), dinput::kErrInputLost);
  EXPECT_EQ(pad->GetDeviceState(sizeof s, &s), dinput::kErrNotAcquired);
  EXPECT_EQ(pad->Acquire(), dinput::kOk);
  EXPECT_EQ(pad->GetDeviceState(sizeof s, &s), dinput::kOk);

  // Unplugged: lost, and it cannot be acquired until it is attached again.
  fake->DetachPad(desc.instance);
  EXPECT_EQ(pad->GetDeviceState(sizeof s, &s), dinput::kErrInputLost);
  EXPECT_EQ(pad->Acquire(), dinput::kErrUnplugged);
  dinput::Caps caps{};
  EXPECT_EQ(pad->GetCapabilities(&caps), dinput::kOk);
  EXPECT_FALSE(caps.attached);
  fake->AttachPad(desc);
  EXPECT_EQ(pad->Acquire(), dinput::kOk);
  EXPECT_EQ(pad->GetDeviceState(sizeof s, &s), dinput::kOk);
  pad->Release();
}

TEST_F(Devices, PadObjectsCapabilitiesAndRanges) {
  // Axes X, Y and Rx only, three hats, 40 buttons asked for but 32 at most kept by backends.
  dinput::PadDesc desc = dinput::FakeBackend::MakePad(3, 0x0B, 3, 32);
  fake->AttachPad(desc);
  dinput::Device* pad = Make(desc.instance);
  dinput::Caps caps{};
  ASSERT_EQ(pad->GetCapabilities(&caps), dinput::kOk);
  EXPECT_TRUE(caps.attached);
  EXPECT_EQ(caps.axes, 3u);
  EXPECT_EQ(caps.povs, 3u);
  EXPECT_EQ(caps.buttons, 32u);

  std::vector<dinput::ObjectInstance> objects;
  auto collect = [](const dinput::ObjectInstance& o, void* ctx) {
    static_cast<std::vector<dinput::ObjectInstance>*>(ctx)->push_back(o);
    return true;
  };
  ASSERT_EQ(pad->EnumObjects(collect, &objects), dinput::kOk);
  ASSERT_EQ(objects.size(), 3u + 3u + 32u);
  struct Row {
    size_t index;
    dinput::ObjectKind kind;
    uint32_t offset;
  } rows[] = {
      {0, dinput::ObjectKind::kXAxis, dinput::kOfsX},  {1, dinput::ObjectKind::kYAxis, dinput::kOfsY},
      {2, dinput::ObjectKind::kRxAxis, dinput::kOfsRx}, {3, dinput::ObjectKind::kPov, 32},
      {5, dinput::ObjectKind::kPov, 40},               {6, dinput::ObjectKind::kButton, 48},
      {37, dinput::ObjectKind::kButton, 79},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(objects[r.index].kind, r.kind) << "object " << r.index;
    EXPECT_EQ(objects[r.index].offset, r.offset) << "object " << r.index;
  }

  struct Range {
    uint32_t offset;
    Result expected;
  } ranges[] = {{dinput::kOfsX, dinput::kOk},        {dinput::kOfsRx, dinput::kOk},
                {dinput::kOfsZ, dinput::kErrNotFound}, {dinput::kOfsRz, dinput::kErrNotFound},
                {2, dinput::kErrNotFound},             {dinput::OfsPov(0), dinput::kErrNotFound}};
  for (const Range& r : ranges) {
    int32_t lo = -1, hi = -1;
    EXPECT_EQ(pad->GetRange(r.offset, &lo, &hi), r.expected) << "offset " << r.offset;
    if (r.expected == dinput::kOk) {
      EXPECT_EQ(lo, 0);
      EXPECT_EQ(hi, 65535);
    }
  }
  char16_t name[16];
  EXPECT_EQ(pad->GetKeyName(dinput::kDikA, name, 16), dinput::kErrNotImplemented);
  pad->Release();
}

TEST_F(Devices, KeyboardObjectsAndKeyNames) {
  dinput::Device* kb = Make(dinput::kGuidSysKeyboard);
  int keys = 0;
  dinput::DikKeys(&keys);
  int listed = 0;
  auto count = [](const dinput::ObjectInstance& o, void* ctx) {
    EXPECT_EQ(o.kind, dinput::ObjectKind::kKey);
    ++*static_cast<int*>(ctx);
    return true;
  };
  ASSERT_EQ(kb->EnumObjects(count, &listed), dinput::kOk);
  EXPECT_EQ(listed, keys);

  char16_t name[8];
  ASSERT_EQ(kb->GetKeyName(dinput::kDikSpace, name, 8), dinput::kOk);
  EXPECT_EQ(std::u16string(name), u"Space");
  ASSERT_EQ(kb->GetKeyName(0x36, name, 8), dinput::kOk);  // cut to the buffer
  EXPECT_EQ(std::u16string(name), u"Right S");
  EXPECT_EQ(kb->GetKeyName(0x54, name, 8), dinput::kErrNotFound);
  int32_t lo, hi;
  EXPECT_EQ(kb->GetRange(dinput::kOfsX, &lo, &hi), dinput::kErrNotImplemented);
  kb->Release();
}

TEST(DinputDefault, DefaultBackendIsTakenWhenNoneIsGiven) {
  auto fake = std::make_shared<dinput::FakeBackend>();
  fake->AttachPad(dinput::FakeBackend::MakePad(7, 1, 0, 1));
  dinput::SetDefaultBackend(fake);
  dinput::Input* input = nullptr;
  ASSERT_EQ(dinput::Create(&input), dinput::kOk);
  EXPECT_EQ(&input->backend(), fake.get());
  input->Release();
  dinput::SetDefaultBackend(nullptr);
  EXPECT_EQ(dinput::Create(nullptr), dinput::kErrInvalidParam);
}

}  // namespace
