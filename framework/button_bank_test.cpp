// Virtual buttons over a scripted source: press and release thresholds, held, the double-tap and
// flick windows at their edges, and the source read once a frame.
#include "framework/button_bank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A source that replays one value per frame for each of its buttons.
struct Script {
  std::vector<std::vector<float>> frames;  // frames[f][i]
  size_t frame = 0;                        // the frame the next poll moves to
  uint32_t buttons = 1;
  int polls = 0;
  int counts = 0;
  TSL_MSW_INPUTDEVICE Device() {
    return {this, [](void* c) {
              auto* s = static_cast<Script*>(c);
              ++s->polls;
              ++s->frame;
            },
            [](void* c) {
              auto* s = static_cast<Script*>(c);
              ++s->counts;
              return s->buttons;
            },
            [](void*, uint32_t) -> uint32_t { return 1; },
            [](void* c, uint32_t i) {
              auto* s = static_cast<Script*>(c);
              const auto& row = s->frames[s->frame - 1];
              return i < row.size() ? row[i] : 0.0f;
            }};
  }
};

struct Case {
  std::string name;
  uint32_t doubleTap, flick;
  std::vector<float> values;       // button 0, one a frame
  std::vector<uint32_t> expected;  // its status, one a frame
};

std::string Bits(uint32_t s) {
  static const char* names[] = {"pressed", "released", "held", "double", "flick"};
  std::string out;
  for (int b = 0; b < 5; ++b)
    if (s & (1u << b)) out += (out.empty() ? "" : "|") + std::string(names[b]);
  return out.empty() ? "none" : out;
}

void RunCase(const Case& c) {
  Script s;
  for (float v : c.values) s.frames.push_back({v});
  TSL_MSW_INPUTDEVICE dev = s.Device();
  TSL_MSW_BUTTONBANK* bank = tslMswButtonBankCreate(&dev, c.doubleTap, c.flick);
  ASSERT_NE(bank, nullptr);
  for (size_t f = 0; f < c.values.size(); ++f) {
    tslMswButtonBankUpdate(bank);
    EXPECT_EQ(bank->values[0], c.values[f]);
    if (f < c.expected.size()) {
      EXPECT_EQ(bank->status[0], c.expected[f])
          << c.name << ", frame " << f << " value " << c.values[f] << ": expected " << Bits(c.expected[f])
          << ", got " << Bits(bank->status[0]);
    }
  }
  tslMswButtonBankDestroy(bank);
}

constexpr uint32_t P = TSL_MSW_BUTTON_PRESSED, R = TSL_MSW_BUTTON_RELEASED, H = TSL_MSW_BUTTON_HELD,
                   D = TSL_MSW_BUTTON_DOUBLETAP, F = TSL_MSW_BUTTON_FLICK;

TEST(ButtonBank, ThresholdsAndHeld) {
  const Case cases[] = {
      {"hysteresis", 0, 0, {0.45f, 0.55f, 0.45f, 0.35f}, {0, P | H, H, R}},
      {"exact thresholds", 0, 0, {0.4999f, 0.5f, 0.4f, 0.3999f, 0.0f}, {0, P | H, H, R, 0}},
      {"held for frames", 0, 0, {1, 1, 1, 0, 0}, {P | H, H, H, R, 0}},
      {"release needs a press first", 0, 0, {0.3f, 0.0f, 0.45f}, {0, 0, 0}},
      {"press again at once", 0, 0, {1, 0, 1}, {P | H, R, P | H}},
  };
  for (const Case& c : cases) RunCase(c);
}

// A press after `rest` frames of rest, a one-frame release, then a second press `gap` frames
// after the first.
Case DoubleTap(uint32_t window, size_t rest, size_t gap) {
  Case c{"double tap, window " + std::to_string(window) + ", gap " + std::to_string(gap), window, 0, {}, {}};
  c.values.assign(rest, 0.0f);
  c.expected.assign(rest, 0);
  c.values.push_back(1.0f);
  c.expected.push_back(rest > window ? P | H : P | H | D);
  for (size_t i = 1; i < gap; ++i) {
    c.values.push_back(0.0f);
    c.expected.push_back(i == 1 ? R : 0);
  }
  c.values.push_back(1.0f);
  c.expected.push_back(gap <= window + 1 ? P | H | D : P | H);
  return c;
}

TEST(ButtonBank, DoubleTapWindowEdges) {
  // The counter counts the frames between the two presses: with a window of 20, a press 21
  // frames after the first is a double tap, 22 frames after is not.
  RunCase(DoubleTap(20, 30, 21));
  RunCase(DoubleTap(20, 30, 22));
  RunCase(DoubleTap(20, 30, 2));
  RunCase(DoubleTap(1, 30, 2));
  RunCase(DoubleTap(1, 30, 3));
  // The counters start at 0, so a first press soon after creation counts as the second of a pair.
  RunCase(DoubleTap(20, 0, 30));
  RunCase(DoubleTap(20, 20, 30));
  RunCase(DoubleTap(20, 21, 30));
  // Window 0: never.
  RunCase({"double tap disabled", 0, 0, {1, 0, 1}, {P | H, R, P | H}});
}

// From rest, `travel` frames between rest and full, then full for two frames.
Case Flick(uint32_t window, size_t travel) {
  Case c{"flick, window " + std::to_string(window) + ", travel " + std::to_string(travel), 0, window, {}, {}};
  c.values.push_back(0.0f);
  c.expected.push_back(0);
  for (size_t i = 0; i < travel; ++i) {
    c.values.push_back(0.3f);
    c.expected.push_back(0);
  }
  c.values.push_back(1.0f);
  c.expected.push_back(travel < window ? P | H | F : P | H);
  c.values.push_back(1.0f);
  c.expected.push_back(H);
  return c;
}

TEST(ButtonBank, FlickWindowEdges) {
  RunCase(Flick(10, 0));
  RunCase(Flick(10, 9));
  RunCase(Flick(10, 10));
  RunCase(Flick(1, 0));
  RunCase(Flick(1, 1));
  const Case cases[] = {
      // One movement gives one flick: full, partway back (not to rest), full again gives none.
      {"one flick a movement", 0, 10, {0, 1, 0.6f, 1, 0, 1}, {0, P | H | F, H, H, R, P | H | F}},
      // 0.99 counts as full and anything from 0.01 up leaves rest.
      {"flick edges", 0, 2, {0.0f, 0.01f, 0.99f, 0.0f, 0.009f, 0.98f, 0.989f, 0.99f},
       {0, 0, P | H | F, R, 0, P | H, H, H}},
      // An analog axis can flick without ever being pressed through the threshold first.
      {"flick from creation", 0, 10, {1}, {P | H | F}},
      {"flick disabled", 0, 0, {0, 1}, {0, P | H}},
      {"double tap and flick together", 20, 10, {0, 1, 0, 1}, {0, P | H | D | F, R, P | H | D | F}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(ButtonBank, SourceIsPolledOnceAFrameAndCountedOnce) {
  Script s;
  s.buttons = 3;
  s.frames = {{1.0f, 0.0f, 0.6f}, {0.0f, 1.0f, 0.6f}, {0.0f, 0.0f, 0.2f}};
  TSL_MSW_INPUTDEVICE dev = s.Device();
  TSL_MSW_BUTTONBANK* bank = tslMswButtonBankCreate(&dev, 20, 10);
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank->count, 3u);
  EXPECT_EQ(s.counts, 1);
  EXPECT_EQ(s.polls, 0);
  s.buttons = 9;  // a later count is not taken
  const uint32_t expected[3][3] = {{P | H | D | F, 0, P | H | D}, {R, P | H | D | F, H}, {0, R, R}};
  for (int f = 0; f < 3; ++f) {
    tslMswButtonBankUpdate(bank);
    EXPECT_EQ(s.polls, f + 1);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(bank->status[i], expected[f][i]) << "frame " << f << " button " << i << ": expected "
                                                 << Bits(expected[f][i]) << ", got " << Bits(bank->status[i]);
  }
  EXPECT_EQ(bank->count, 3u);
  EXPECT_EQ(s.counts, 1);
  tslMswButtonBankDestroy(bank);
}

TEST(ButtonBank, CreationNeedsACompleteSource) {
  Script s;
  s.buttons = 0;
  TSL_MSW_INPUTDEVICE dev = s.Device();
  TSL_MSW_BUTTONBANK* empty = tslMswButtonBankCreate(&dev, 20, 10);
  ASSERT_NE(empty, nullptr);
  s.frames = {{}};
  tslMswButtonBankUpdate(empty);
  EXPECT_EQ(s.polls, 1);
  tslMswButtonBankDestroy(empty);

  EXPECT_EQ(tslMswButtonBankCreate(nullptr, 20, 10), nullptr);
  for (int missing = 0; missing < 4; ++missing) {
    TSL_MSW_INPUTDEVICE broken = s.Device();
    if (missing == 0) broken.poll = nullptr;
    if (missing == 1) broken.count = nullptr;
    if (missing == 2) broken.isAnalog = nullptr;
    if (missing == 3) broken.value = nullptr;
    EXPECT_EQ(tslMswButtonBankCreate(&broken, 20, 10), nullptr) << "missing entry " << missing;
  }
  tslMswButtonBankUpdate(nullptr);
  tslMswButtonBankDestroy(nullptr);
}

}  // namespace
