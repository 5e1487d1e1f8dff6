// Record, save, load and play: two input controllers fed from the main window's keyboard and pads
// on the dinput fake, through the input table and button banks, record 1201 frames (past both
// chunk boundaries), one in kind 1 and one in kind 2; their sections go to a file after a header
// and come back as two replay controllers that deliver the same bytes and values frame by frame.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/input/controller.h"
#include "app/input/input_table.h"
#include "app/input/testing/fake_devices.h"
#include "app/input/testing/replay_bytes.h"
#include "app/script/file.h"
#include "app/script/script_context.h"
#include "app/testing/report_recorder.h"
#include "app/testing/scratch.h"
#include "framework/button_bank.h"
#include "framework/msw_input.h"
#include "framework/msw_window.h"
#include "platform/dinput/dik_table.h"
#include "platform/dinput/dinput_fake.h"

namespace {

using basetest::Bits;
using inputtest::PutF32;
using inputtest::PutU32;
using inputtest::PutU64;

constexpr uint32_t kFrames = 1201;

// What the test expects a bank (double taps within 20 frames) to make of one button's values.
struct ButtonModel {
  bool held = false;
  uint32_t tap = 0;  // frames since the last press; a fresh bank starts at 0
  // The event, status and intr bits of this frame.
  uint32_t step(float v) {
    bool pressed = false;
    if (held) {
      if (v < 0.4f) held = false;
    } else if (v >= 0.5f) {
      held = pressed = true;
    }
    const bool tapped = pressed && tap <= 20;
    tap = pressed ? 0 : tap + 1;
    return (pressed ? 1u : 0u) | (held ? 2u : 0u) | (tapped ? 4u : 0u);
  }
};

// One player's frames as delivered: 48 bytes and 16 values.
struct Delivered {
  std::array<uint8_t, 48> bytes;
  std::array<uint32_t, 16> values;  // as bits
};

Delivered Take(const Controller& c) {
  Delivered d;
  std::memcpy(d.bytes.data(), c.event, 16);
  std::memcpy(d.bytes.data() + 16, c.status, 16);
  std::memcpy(d.bytes.data() + 32, c.intr, 16);
  for (int i = 0; i < 16; ++i) d.values[i] = Bits(c.value[i]);
  return d;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = inputtest::LoadFakeInput();
    TSL_MSW_INPUTINFO info;
    std::memset(&info, 0, sizeof info);
    info.keys[0] = dinput::kDikZ;
    info.keys[1] = dinput::kDikX;
    info.keys[2] = dinput::kDikC;
    info.keys[3] = dinput::kDikSpace;
    for (uint32_t n = 0; n < 2; ++n) pads[n] = inputtest::AttachFakePad(*fake, &info, n, static_cast<uint8_t>(n + 7));
    // Pad 0: buttons 0-3, then X toward + and Y toward -, both analog.
    for (uint32_t b = 0; b < 4; ++b) info.padCode[0][b] = TSL_MSW_CODE_BUTTON + b;
    info.padCode[0][4] = TSL_MSW_CODE_AXIS + 1;
    info.padCode[0][5] = TSL_MSW_CODE_AXIS + 2;
    info.padAnalog[0][4] = info.padAnalog[0][5] = 1;
    // Pad 1: buttons 0-2, then X toward +, analog.
    for (uint32_t b = 0; b < 3; ++b) info.padCode[1][b] = TSL_MSW_CODE_BUTTON + b;
    info.padCode[1][3] = TSL_MSW_CODE_AXIS + 1;
    info.padAnalog[1][3] = 1;
    window = inputtest::OpenInputWindow(*fake, u"replay", &info);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { inputtest::CloseFakeInput(window); }

  // The scripted devices of frame f: which keys and buttons are down, and the axes.
  static bool Key(uint32_t f, uint32_t k) { return ((f / (3 + k)) % 4) == 0; }
  static bool PadButton(uint32_t pad, uint32_t f, uint32_t b) {
    // Short taps close together now and then, so that double taps occur.
    const uint32_t p = (f + 13 * b + 29 * pad) % (40 + 7 * b);
    return p < 2 || (p >= 6 && p < 8 + b);
  }
  static int32_t Axis(uint32_t f, uint32_t which) { return static_cast<int32_t>((f * (997 + 131 * which)) % 65536); }
  void Script(uint32_t f) {
    static const uint8_t keys[4] = {dinput::kDikZ, dinput::kDikX, dinput::kDikC, dinput::kDikSpace};
    for (uint32_t k = 0; k < 4; ++k) fake->SetKey(keys[k], Key(f, k));
    for (uint32_t n = 0; n < 2; ++n) {
      dinput::JoyState* s = fake->PadState(pads[n].instance);
      for (uint32_t b = 0; b < 4; ++b) s->buttons[b] = PadButton(n, f, b) ? 0x80 : 0;
      s->x = Axis(f, n);
      s->y = Axis(f, n + 2);
    }
  }

  apptest::ReportRecorder rec;
  apptest::Scratch scratch;
  std::shared_ptr<dinput::FakeBackend> fake;
  dinput::PadDesc pads[2];
  TSL_MSW_WINDOW* window = nullptr;
};

TEST_F(ReplayTest, RecordSaveLoadAndPlay) {
  ScriptRegistry registry;
  InputTable table(window, &registry, 0);
  TSL_MSW_BUTTONBANK* slots[4] = {};
  for (uint32_t s = 0; s < 2; ++s) {
    TSL_MSW_INPUTDEVICE d = table.localDevice(s);
    slots[s] = tslMswButtonBankCreate(&d, 20, 10);
    ASSERT_NE(slots[s], nullptr);
  }
  ControllerInput p0(kHistoryDigital, &slots[0]);
  ControllerInput p1(kHistoryAnalog, &slots[1]);

  // The bytes the file must hold, built from the scripted frames.
  std::string s0, s1;
  PutU32(&s0, 1);
  PutU32(&s0, kFrames);
  PutU32(&s1, 2);
  PutU32(&s1, kFrames);
  ButtonModel model[2][16];
  std::vector<Delivered> got[2];
  for (uint32_t f = 0; f < kFrames; ++f) {
    Script(f);
    table.update();
    p0.refresh();
    p1.refresh();
    // The values each block should hold: keys merged over pad 0, pad 1 alone; axes as the pads
    // read them.
    float v[2][16] = {};
    for (uint32_t b = 0; b < 4; ++b) v[0][b] = Key(f, b) || PadButton(0, f, b) ? 1.0f : 0.0f;
    v[0][4] = tslMswInputGetValue(window->pads[0], 4);
    v[0][5] = tslMswInputGetValue(window->pads[0], 5);
    for (uint32_t b = 0; b < 3; ++b) v[1][b] = PadButton(1, f, b) ? 1.0f : 0.0f;
    v[1][3] = tslMswInputGetValue(window->pads[1], 3);
    for (uint32_t p = 0; p < 2; ++p) {
      uint64_t bits = 0;
      for (uint32_t i = 0; i < 16; ++i) {
        ASSERT_EQ(table.values[p][i], v[p][i]) << "frame " << f << " block " << p << " button " << i;
        const uint32_t m = model[p][i].step(v[p][i]);
        bits |= uint64_t{m & 1} << i | uint64_t{(m >> 1) & 1} << (16 + i) | uint64_t{(m >> 2) & 1} << (32 + i);
      }
      PutU64(p == 0 ? &s0 : &s1, bits);
      if (p == 1)
        for (float x : v[1]) PutF32(&s1, x);
    }
    got[0].push_back(Take(p0));
    got[1].push_back(Take(p1));
  }
  // Two full chunks in the list, the 1201st frame alone in a third.
  for (const Controller* c : {static_cast<Controller*>(&p0), static_cast<Controller*>(&p1)}) {
    EXPECT_EQ(c->history->chunks.count, 2u);
    EXPECT_EQ(c->history->currentCount, 1u);
  }
  // The script gave every kind of event somewhere.
  int events = 0, taps = 0, analog = 0;
  for (const Delivered& d : got[0]) {
    for (int i = 0; i < 16; ++i) events += d.bytes[i], taps += d.bytes[32 + i];
    analog += d.values[4] != 0 && d.values[4] != Bits(1.0f);
  }
  EXPECT_GT(events, 100);
  EXPECT_GT(taps, 10);
  EXPECT_GT(analog, 100);

  {
    File f;
    f.create(TSL_FILE_WRITE, scratch.framework("battle.rep").c_str(), TSL_OPEN_CREATE);
    f.writeU32(0x00010203);  // the header is the battle's: version and seed
    f.writeU32(0xDEADBEEF);
    p0.saveHistory(f);
    p1.saveHistory(f);
  }
  const std::string bytes = tsltest::ReadBytes(scratch.path("battle.rep"));
  EXPECT_EQ(s0.size(), 9616u);
  EXPECT_EQ(s1.size(), 86480u);
  ASSERT_EQ(bytes.size(), 96104u);
  std::string header;
  PutU32(&header, 0x00010203);
  PutU32(&header, 0xDEADBEEF);
  EXPECT_TRUE(bytes.substr(0, 8) == header);
  EXPECT_TRUE(bytes.substr(8, 9616) == s0) << "player 0's section differs from the scripted frames";
  EXPECT_TRUE(bytes.substr(8 + 9616) == s1) << "player 1's section differs from the scripted frames";

  File f;
  f.create(TSL_FILE_READ_LOOSE, scratch.framework("battle.rep").c_str(), 0);
  EXPECT_EQ(f.readU32(), 0x00010203u);
  EXPECT_EQ(f.readU32(), 0xDEADBEEFu);
  ControllerReplay r0(f);
  ControllerReplay r1(f);
  EXPECT_EQ(f.bytesLeft(), 0u);
  f.close();
  for (int i = 0; i < 16; ++i) r0.value[i] = 0.125f * static_cast<float>(i);
  for (uint32_t fr = 0; fr < kFrames; ++fr) {
    r0.refresh();
    r1.refresh();
    const Delivered d0 = Take(r0), d1 = Take(r1);
    ASSERT_TRUE(d0.bytes == got[0][fr].bytes) << "player 0 frame " << fr;
    ASSERT_TRUE(d1.bytes == got[1][fr].bytes) << "player 1 frame " << fr;
    ASSERT_TRUE(d1.values == got[1][fr].values) << "player 1 frame " << fr;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(d0.values[i], Bits(0.125f * static_cast<float>(i))) << "frame " << fr;
  }
  const std::u16string broken = u"Error: [ControllerReplay::refresh] リプレイ異常";
  EXPECT_EQ(rec.fatalOf([&] { r0.refresh(); }), broken);
  EXPECT_EQ(rec.fatalOf([&] { r1.refresh(); }), broken);
  for (TSL_MSW_BUTTONBANK* b : slots) tslMswButtonBankDestroy(b);
}

}  // namespace
