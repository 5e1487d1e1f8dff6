// The input table over the main window's devices on the dinput fake: which sources it wraps, the
// default copy and maximum merge, mapping scripts that take the blocks over (or write nothing),
// removing them, network play, and the mapping natives with bad numbers and mistyped arguments.
#include "app/input/input_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/input/testing/fake_devices.h"
#include "app/script/native_binding.h"
#include "app/testing/script_fixture.h"
#include "framework/msw_input.h"
#include "framework/msw_window.h"
#include "platform/dinput/dik_table.h"
#include "platform/dinput/dinput_fake.h"

namespace {

using apptest::floatOf;
using apptest::intOf;
using apptest::utf8;

// A stub source of 16 values set by the test (a keyboard cannot give in-between values).
struct Stub {
  float v[16] = {};
  uint32_t n = 16;
  int polls = 0;
  TSL_MSW_INPUTDEVICE device() {
    return {this, [](void* c) { ++static_cast<Stub*>(c)->polls; },
            [](void* c) { return static_cast<Stub*>(c)->n; }, [](void*, uint32_t) -> uint32_t { return 0; },
            [](void* c, uint32_t i) { return i < 16 ? static_cast<Stub*>(c)->v[i] : 99.0f; }};
  }
};

class InputTableTest : public apptest::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    fake = inputtest::LoadFakeInput();
    std::memset(&info, 0, sizeof info);
    info.keyType = 3;
    info.keys[0] = dinput::kDikZ;
    info.keys[1] = dinput::kDikX;
    info.keys[2] = dinput::kDikC;
    for (uint32_t n = 0; n < 4; ++n) {
      pads[n] = inputtest::AttachFakePad(*fake, &info, n, static_cast<uint8_t>(n + 1));
      info.padType[n] = 5 + n;
      for (uint32_t b = 0; b < 4; ++b) info.padCode[n][b] = TSL_MSW_CODE_BUTTON + b;
      info.padCode[n][4] = TSL_MSW_CODE_AXIS + 1;  // X toward +, analog
      info.padAnalog[n][4] = 1;
    }
    window = inputtest::OpenInputWindow(*fake, u"input", &info);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { inputtest::CloseFakeInput(window); }
  void Button(uint32_t pad, uint32_t b, bool down) { fake->PadState(pads[pad].instance)->buttons[b] = down ? 0x80 : 0; }
  // Runs a source in the test context with the natives, the table as second owner.
  ScriptObject Native(InputTable& t, const std::u16string& source) {
    inputRegisterNatives(ctx);
    ctx->owner.secondOwner = &t;
    return run(source);
  }

  std::shared_ptr<dinput::FakeBackend> fake;
  TSL_MSW_INPUTINFO info;
  dinput::PadDesc pads[4];
  TSL_MSW_WINDOW* window = nullptr;
};

TEST_F(InputTableTest, SourcesAndTypesFromTheWindow) {
  struct Row {
    int32_t role;
    int pads;
  } rows[] = {{0, 4}, {1, 1}, {2, 1}, {3, 4}, {-1, 4}};
  for (const Row& r : rows) {
    InputTable t(window, &registry, r.role);
    EXPECT_EQ(t.keyboard.context, window->keyboard) << r.role;
    EXPECT_EQ(t.keyboardType, 3) << r.role;
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(t.pads[n].context, n < r.pads ? window->pads[n] : nullptr) << r.role << " pad " << n;
      EXPECT_EQ(t.padTypes[n], n < r.pads ? 5 + n : 0) << r.role << " pad " << n;
    }
    EXPECT_EQ(t.mapping, nullptr);
  }
  InputTable none(nullptr, &registry, 0);
  EXPECT_EQ(none.keyboard.context, nullptr);
  EXPECT_EQ(none.pads[0].context, nullptr);
  none.update();
  for (auto& b : none.values)
    for (float v : b) EXPECT_EQ(v, 0.0f);
}

TEST_F(InputTableTest, PadsAreCopiedAndTheKeyboardMergedByMaximum) {
  struct Row {
    float pad, keyboard, expected;
  } rows[] = {{0.3f, 1.0f, 1.0f}, {0.8f, 0.5f, 0.8f}, {0.5f, 0.5f, 0.5f}, {0.0f, 0.7f, 0.7f}, {1.0f, 0.0f, 1.0f}};
  for (const Row& r : rows) {
    InputTable t(nullptr, &registry, 0);
    Stub pad0, pad1, kb;
    t.pads[0] = pad0.device();
    t.pads[1] = pad1.device();
    t.keyboard = kb.device();
    pad0.v[2] = r.pad;
    kb.v[2] = r.keyboard;
    pad1.v[3] = 0.25f;
    kb.v[3] = 0.75f;  // the keyboard goes into block 0 only
    t.values[2][0] = 0.5f;  // left over from before: cleared
    t.update();
    EXPECT_EQ(t.values[0][2], r.expected) << "pad " << r.pad << " keyboard " << r.keyboard;
    EXPECT_EQ(t.values[0][3], 0.75f);
    EXPECT_EQ(t.values[1][3], 0.25f);
    EXPECT_EQ(t.values[1][2], 0.0f);
    EXPECT_EQ(t.values[2][0], 0.0f);
    EXPECT_EQ(pad0.polls + pad1.polls + kb.polls, 3);
  }
  // At most 16 buttons are taken from a source that claims more.
  InputTable t(nullptr, &registry, 0);
  Stub big;
  big.n = 40;
  for (float& v : big.v) v = 1.0f;
  t.pads[3] = big.device();
  t.keyboard = big.device();
  t.update();
  for (int j = 0; j < 16; ++j) EXPECT_EQ(t.values[3][j], 1.0f);
}

TEST_F(InputTableTest, WindowDevicesAndNetworkPlay) {
  fake->SetKey(dinput::kDikX, true);
  Button(0, 0, true);
  Button(1, 2, true);
  Button(3, 3, true);
  fake->PadState(pads[2].instance)->x = 65535;  // full toward +
  for (int32_t role : {0, 1}) {
    InputTable t(window, &registry, role);
    t.update();
    const bool network = role != 0;
    EXPECT_EQ(t.values[0][0], 1.0f) << role;
    EXPECT_EQ(t.values[0][1], 1.0f) << role;  // the keyboard's X
    EXPECT_EQ(t.values[1][2], network ? 0.0f : 1.0f) << role;
    EXPECT_EQ(t.values[2][4], network ? 0.0f : tslMswInputGetValue(window->pads[2], 4)) << role;
    EXPECT_GT(t.values[2][4], network ? -1.0f : 0.9f) << role;
    EXPECT_EQ(t.values[3][3], network ? 0.0f : 1.0f) << role;
    EXPECT_EQ(intOf(Native(t, u"return inputGetDevicePad(1)")), network ? -1 : 2) << role;
    EXPECT_EQ(intOf(Native(t, u"return inputGetDevicePad(0)")), 1) << role;
  }
}

TEST_F(InputTableTest, AScriptThatWritesNothingAndAMissingScriptGiveZeros) {
  fake->SetKey(dinput::kDikZ, true);
  Button(0, 0, true);
  for (const char16_t* path : {u"testing/input/silent", u"testing/input/no_such_script"}) {
    InputTable t(window, &registry, 0);
    t.setMappingScript(path);
    ASSERT_NE(t.mapping, nullptr) << utf8(path);  // a missing script still leaves a context
    for (int f = 0; f < 3; ++f) {
      t.update();
      for (auto& b : t.values)
        for (float v : b) ASSERT_EQ(v, 0.0f) << utf8(path) << " frame " << f;
    }
    // Removing the script: copy and merge from the next frame.
    const uint32_t contexts = registry.contexts.count;
    t.setMappingScript(u"");
    EXPECT_EQ(t.mapping, nullptr);
    EXPECT_EQ(registry.contexts.count, contexts - 1);
    t.update();
    EXPECT_EQ(t.values[0][0], 1.0f) << utf8(path);
    t.setMappingScript(path);
    t.setMappingScript(nullptr);
    t.update();
    EXPECT_EQ(t.values[0][0], 1.0f) << utf8(path);
  }
  EXPECT_TRUE(rec.texts(0).empty());
}

TEST_F(InputTableTest, AMappingScriptSendsButtonsElsewhereFromThisFramesStates) {
  InputTable t(window, &registry, 0);
  t.setMappingScript(u"testing/input/remap");
  ASSERT_NE(t.mapping, nullptr);
  // Each frame: the keys and pad buttons held, then the blocks the script must write.
  struct Frame {
    bool z, x;
    uint32_t pad0Buttons;  // bit b: pad 0 button b down
    bool pad1Button0;
  } frames[] = {
      {true, false, 0x1, false}, {false, true, 0x8, true}, {true, true, 0x6, true}, {false, false, 0x0, false},
  };
  for (int f = 0; f < 4; ++f) {
    const Frame& fr = frames[f];
    fake->SetKey(dinput::kDikZ, fr.z);
    fake->SetKey(dinput::kDikX, fr.x);
    for (uint32_t b = 0; b < 4; ++b) Button(0, b, (fr.pad0Buttons >> b) & 1);
    Button(1, 0, fr.pad1Button0);
    t.update();
    float want[4][16] = {};
    want[3][15] = fr.z ? 1.0f : 0.0f;
    want[2][0] = fr.x ? 1.0f : 0.0f;
    // pad 0 has 5 buttons: button i goes to slot 1 button 4 - i.
    for (uint32_t b = 0; b < 4; ++b) want[1][4 - b] = ((fr.pad0Buttons >> b) & 1) ? 1.0f : 0.0f;
    want[0][5] = fr.pad1Button0 ? 0.5f : 0.0f;
    want[0][0] = static_cast<float>(f + 1);
    want[0][1] = 3 * 10 + 5;
    for (int s = 0; s < 4; ++s)
      for (int j = 0; j < 16; ++j) EXPECT_EQ(t.values[s][j], want[s][j]) << "frame " << f << " slot " << s << " button " << j;
  }
  EXPECT_TRUE(rec.texts(0).empty());
  // Replacing the script destroys the old context and runs the new one's init.
  t.setMappingScript(u"testing/input/remap");
  t.update();
  EXPECT_EQ(t.values[0][0], 1.0f);
}

TEST_F(InputTableTest, NativesWithBadNumbers) {
  InputTable t(window, &registry, 1);  // pads 1 to 3 absent
  Stub kb;
  kb.n = 3;
  kb.v[0] = 0.5f;
  kb.v[2] = 0.75f;
  t.keyboard = kb.device();
  t.keyboardType = 9;
  t.padTypes[2] = 4;  // a type stored for a pad that is absent
  struct Row {
    const char16_t* call;
    float expected;
  } rows[] = {
      {u"inputGetDeviceKeyboard()", 0},
      {u"inputGetDevicePad(0)", 1},
      {u"inputGetDevicePad(-1)", -1},
      {u"inputGetDevicePad(-2147483647)", -1},
      {u"inputGetDevicePad(1)", -1},
      {u"inputGetDevicePad(4)", -1},
      {u"inputGetDevicePad(0.9)", 1},  // integers accept floats, truncated
      {u"inputGetDeviceButtonCount(0)", 3},
      {u"inputGetDeviceButtonCount(-5)", 3},  // below 1: the keyboard
      {u"inputGetDeviceButtonCount(1)", 5},
      {u"inputGetDeviceButtonCount(2)", 0},   // absent
      {u"inputGetDeviceButtonCount(5)", 0},   // above 4
      {u"inputGetDeviceButtonCount(2147483647)", 0},
      {u"inputGetDeviceButtonState(0, 0)", 0.5f},
      {u"inputGetDeviceButtonState(0, 2.7)", 0.75f},
      {u"inputGetDeviceButtonState(0, 3)", 0},   // past the count
      {u"inputGetDeviceButtonState(0, -1)", 0},
      {u"inputGetDeviceButtonState(0, 100000)", 0},
      {u"inputGetDeviceButtonState(3, 0)", 0},   // absent
      {u"inputGetDeviceButtonState(7, 0)", 0},   // above 4
      {u"inputGetDeviceType(0)", 9},
      {u"inputGetDeviceType(-3)", 9},
      {u"inputGetDeviceType(1)", 5},
      {u"inputGetDeviceType(3)", 4},
      {u"inputGetDeviceType(5)", -1},
  };
  for (const Row& r : rows) {
    ScriptObject o = Native(t, std::u16string(u"return ") + r.call);
    EXPECT_EQ(floatOf(o), r.expected) << utf8(r.call);
  }
  // Setting: only slots 0-3 and buttons 0-15; the value accepts an integer.
  struct Set {
    const char16_t* call;
    int slot, button;  // slot -1: nothing written
    float value;
  } sets[] = {
      {u"inputSetButtonState(3, 15, 1)", 3, 15, 1.0f}, {u"inputSetButtonState(1.9, 2, 0.5)", 1, 2, 0.5f},
      {u"inputSetButtonState(-1, 0, 1)", -1, 0, 0}, {u"inputSetButtonState(4, 0, 1)", -1, 0, 0},
      {u"inputSetButtonState(0, 16, 1)", -1, 0, 0}, {u"inputSetButtonState(0, -1, 1)", -1, 0, 0},
  };
  for (const Set& s : sets) {
    std::memset(t.values, 0, sizeof t.values);
    float want[4][16] = {};
    if (s.slot >= 0) want[s.slot][s.button] = s.value;
    Native(t, s.call);
    EXPECT_EQ(std::memcmp(want, t.values, sizeof want), 0) << utf8(s.call);
  }
  EXPECT_TRUE(rec.texts(0).empty());
}

TEST_F(InputTableTest, MistypedArgumentsEndWithTheBindingsText) {
  InputTable t(window, &registry, 0);
  struct Row {
    const char16_t* call;
    const char* error;
  } rows[] = {
      {u"inputGetDevicePad(\"a\")", "[] Script Error: get integer from stack(2)"},
      {u"inputGetDevicePad()", "[] Script Error: get integer from stack(2)"},
      {u"inputGetDeviceButtonState(0)", "[] Script Error: get integer from stack(3)"},
      {u"inputGetDeviceButtonState(null, \"b\")", "[] Script Error: get integer from stack(3)"},
      {u"inputGetDeviceType(true)", "[] Script Error: get integer from stack(2)"},
      {u"inputSetButtonState(0, 1, \"x\")", "[] Script Error: get float from stack(4)"},
      {u"inputSetButtonState(\"s\", 1, 0.5)", "[] Script Error: get integer from stack(2)"},
  };
  for (const Row& r : rows) {
    rec.clear();
    EXPECT_EQ(utf8(rec.fatalOf([&] { Native(t, r.call); })), r.error) << utf8(r.call);
  }
  // From a compiled mapping script's work: the frame it runs in ends with the text.
  t.setMappingScript(u"testing/input/mistyped");
  t.update();
  EXPECT_EQ(utf8(rec.fatalOf([&] { t.update(); })), "[] Script Error: get integer from stack(3)");
}

}  // namespace
