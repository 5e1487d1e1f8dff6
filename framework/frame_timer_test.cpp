// The frame timer on a hand-driven clock: frame lengths and intervals, skip levels on a slow
// machine, the drawing guarantee, delays, the clock's wrap, and the frame wait.
#include "framework/frame_timer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock that moves only when slept on or spun on (one millisecond a turn) or moved by hand.
struct HandClock {
  uint32_t now = 0;
  std::vector<uint32_t> sleeps;
  uint32_t spins = 0;
  TSL_MSW_CLOCK Clock() {
    return {this, [](void* c) { return static_cast<HandClock*>(c)->now; },
            [](void* c, uint32_t ms) {
              auto* h = static_cast<HandClock*>(c);
              h->sleeps.push_back(ms);
              h->now += ms;
            },
            [](void* c) {
              auto* h = static_cast<HandClock*>(c);
              ++h->spins;
              ++h->now;
            }};
  }
};

class FrameTimerTest : public ::testing::Test {
 protected:
  void Use(uint32_t start) {
    clock.now = start;
    installed = clock.Clock();
    tslMswSetClock(&installed);
  }
  void SetUp() override { Use(1000); }
  void TearDown() override { tslMswSetClock(nullptr); }
  HandClock clock;
  TSL_MSW_CLOCK installed{};
};

TEST_F(FrameTimerTest, IntervalsBySingleRounding) {
  struct Row {
    int32_t base, adjustment;
    int32_t fps;
    uint32_t interval;
  } rows[] = {
      {60, 0, 60, 16u * 65536u + 43691u}, {60, -100, 1, 65536000u}, {60, -60, 1, 65536000u},
      {60, -10, 50, 20u * 65536u},       {60, 60, 120, 546133u},    {60, -30, 30, 2184533u},
  };
  for (const Row& r : rows) {
    FrameTimer t;
    tslMswFrameTimerStart(&t, r.base);
    tslMswFrameTimerSetFps(&t, r.adjustment);
    EXPECT_EQ(t.fps, r.fps) << r.base << " + " << r.adjustment;
    EXPECT_EQ(t.interval, r.interval) << r.base << " + " << r.adjustment;
  }
  // Asking for the rate in force changes nothing, not even the slow-window count.
  FrameTimer t;
  tslMswFrameTimerStart(&t, 60);
  EXPECT_EQ(t.slowWindows, -1);
  t.slowWindows = 3;
  tslMswFrameTimerSetFps(&t, 0);
  EXPECT_EQ(t.slowWindows, 3);
  tslMswFrameTimerSetFps(&t, 1);
  EXPECT_EQ(t.slowWindows, -1);
}

// Runs the frame loop for n frames on the hand clock: tick, "draw" for drawMs when not skipped,
// then wait for the due time.
struct Trace {
  std::vector<uint32_t> lengths;
  std::vector<bool> skipped;
  std::vector<uint32_t> levelAtWindow;  // the level after each completed window
  uint32_t longestWithoutDraw = 0;
};
Trace Loop(FrameTimer& t, HandClock& c, int n, uint32_t drawMs) {
  Trace r;
  uint32_t windows = 0;
  uint32_t lastDrawn = c.now;
  for (int i = 0; i < n; ++i) {
    const uint32_t windowStart = t.windowStart;
    const bool skip = tslMswFrameTimerTick(&t);
    r.lengths.push_back(t.frameLength);
    r.skipped.push_back(skip);
    if (t.windowStart != windowStart) {
      ++windows;
      r.levelAtWindow.push_back(t.level);
    }
    if (!skip) {
      if (c.now - lastDrawn > r.longestWithoutDraw) r.longestWithoutDraw = c.now - lastDrawn;
      lastDrawn = c.now;
      c.now += drawMs;
    }
    tslMswFrameTimerEndFrame(&t);
  }
  return r;
}

TEST_F(FrameTimerTest, SixtyFramesLastOneSecond) {
  FrameTimer t;
  tslMswFrameTimerStart(&t, 60);
  const uint32_t start = t.frameStart;
  Trace r = Loop(t, clock, 121, 0);
  const uint32_t pattern[6] = {16, 17, 17, 16, 17, 17};
  for (size_t i = 0; i < r.lengths.size(); ++i)
    ASSERT_EQ(r.lengths[i], pattern[i % 6]) << "frame " << i;
  uint32_t sum = 0;
  for (size_t i = 0; i < 60; ++i) sum += r.lengths[i];
  EXPECT_EQ(sum, 1000u);
  // The schedule follows the fixed timeline: 121 frames end 2000 ms plus one frame later.
  EXPECT_EQ(t.frameStart - start, 2000u + pattern[0]);
  for (bool s : r.skipped) EXPECT_FALSE(s);
  EXPECT_EQ(t.level, 0u);
  // The tick at 2000 ms closed the second window (the first also held the tick at 0 ms).
  EXPECT_EQ(t.framesLast, 60u);
  EXPECT_EQ(t.drawnLast, 60u);
}

TEST_F(FrameTimerTest, ClockWrapDoesNotDisturbTheSchedule) {
  Use(0xFFFFFE00u);
  FrameTimer t;
  tslMswFrameTimerStart(&t, 60);
  Trace r = Loop(t, clock, 120, 3);
  for (size_t i = 0; i < r.skipped.size(); ++i) EXPECT_FALSE(r.skipped[i]) << "frame " << i;
  EXPECT_EQ(t.frameStart, 0xFFFFFE00u + 2000u);
  EXPECT_EQ(t.level, 0u);
}

TEST_F(FrameTimerTest, SlowMachineClimbsTheSkipLevels) {
  // Every drawn frame costs 50 ms: 20 drawn frames a second at best.
  FrameTimer t;
  tslMswFrameTimerStart(&t, 60);
  Trace r = Loop(t, clock, 60 * 20, 50);
  ASSERT_GE(r.levelAtWindow.size(), 14u);
  // Level 0 expects (30 + 60) / 2 = 45 drawn frames: six slow windows from the start (the count
  // begins at -1) raise the level; level 1 expects (20 + 30) / 2 = 25, six more raise it again;
  // level 2 expects (15 + 20) / 2 = 17, which this machine manages, and there is no level 3.
  for (size_t w = 0; w < r.levelAtWindow.size(); ++w) {
    const uint32_t want = w < 5 ? 0 : w < 11 ? 1 : 2;
    EXPECT_EQ(r.levelAtWindow[w], want) << "after window " << w + 1;
  }
  EXPECT_EQ(t.slowWindows, 0);
  EXPECT_GE(t.drawnLast, 17u);
  EXPECT_LE(r.longestWithoutDraw, 1000u + 50u);
}

TEST_F(FrameTimerTest, ForcedSkipsFollowTheLevel) {
  FrameTimer t;
  tslMswFrameTimerStart(&t, 60);
  for (uint32_t level : {1u, 2u}) {
    t.level = level;
    t.levelCounter = 0;
    Trace r = Loop(t, clock, 12, 0);  // a fast machine: only the forced skips remain
    for (size_t i = 0; i < r.skipped.size(); ++i)
      EXPECT_EQ(r.skipped[i], i % (level + 1) != level) << "level " << level << " frame " << i;
  }
}

TEST_F(FrameTimerTest, AtLeastOneDrawEverySecond) {
  // Every frame arrives late and the level is already 2, yet a frame is drawn once a second.
  FrameTimer t;
  tslMswFrameTimerStart(&t, 60);
  t.level = 2;
  uint32_t lastDrawn = clock.now, longest = 0, draws = 0;
  for (int i = 0; i < 600; ++i) {
    clock.now += 40;  // the logic alone overruns each frame
    if (!tslMswFrameTimerTick(&t)) {
      ++draws;
      if (clock.now - lastDrawn > longest) longest = clock.now - lastDrawn;
      lastDrawn = clock.now;
    }
    tslMswFrameTimerEndFrame(&t);
  }
  EXPECT_GE(draws, 600u * 40u / 1000u);
  EXPECT_LE(longest, 1000u + 40u);
}

TEST_F(FrameTimerTest, DelayLengthensTheNextFrameAndTheDrawGuarantee) {
  FrameTimer t;
  tslMswFrameTimerStart(&t, 60);
  const uint32_t lastDraw = t.lastDraw;
  tslMswFrameTimerDelay(&t, 5);
  EXPECT_EQ(t.lastDraw, lastDraw + 5);
  tslMswFrameTimerTick(&t);
  EXPECT_EQ(t.frameLength, 16u + 5u);
  tslMswFrameTimerEndFrame(&t);
  tslMswFrameTimerTick(&t);
  EXPECT_EQ(t.frameLength, 17u);
}

TEST_F(FrameTimerTest, EndOfFrameWaitsOnlyForAFrameThatIsEarly) {
  struct Row {
    int32_t elapsed;  // time since the frame's due start when the frame ends
    uint32_t waited;
  } rows[] = {{0, 16}, {10, 6}, {16, 0}, {100, 0}, {70000, 0}};
  for (const Row& r : rows) {
    FrameTimer t;
    tslMswFrameTimerStart(&t, 60);
    tslMswFrameTimerTick(&t);
    ASSERT_EQ(t.frameLength, 16u);
    const uint32_t due = t.frameStart + 16;
    clock.now = t.frameStart + static_cast<uint32_t>(r.elapsed);
    EXPECT_EQ(tslMswFrameTimerEndFrame(&t), r.waited) << "elapsed " << r.elapsed;
    EXPECT_EQ(t.frameStart, due);
    EXPECT_EQ(t.frameLength, 0u);
    if (r.waited > 0) {
      EXPECT_EQ(clock.now, due) << "elapsed " << r.elapsed;
    }
  }
}

TEST_F(FrameTimerTest, WaitSleepsToWithinTwoMillisecondsThenSpins) {
  struct Row {
    uint32_t ms;
    std::vector<uint32_t> sleeps;
    uint32_t spins;
  } rows[] = {{0, {}, 0}, {1, {}, 1}, {2, {}, 2}, {3, {1}, 2}, {16, {14}, 2}};
  for (const Row& r : rows) {
    clock.sleeps.clear();
    clock.spins = 0;
    const uint32_t start = clock.now;
    tslMswWait(r.ms);
    EXPECT_EQ(clock.sleeps, r.sleeps) << r.ms << " ms";
    EXPECT_EQ(clock.spins, r.spins) << r.ms << " ms";
    EXPECT_EQ(clock.now - start, r.ms);
  }
}

TEST(FrameTimerClock, SystemClockIsTheDefault) {
  tslMswSetClock(nullptr);
  const uint32_t a = tslMswGetTime();
  tslMswWait(3);
  EXPECT_GE(tslMswGetTime() - a, 3u);
  TSL_MSW_CLOCK broken = {nullptr, nullptr, nullptr, nullptr};
  tslMswSetClock(&broken);  // an incomplete clock is refused
  EXPECT_GE(tslMswGetTime() - a, 3u);
  tslMswFrameTimerInit();
  tslMswFrameTimerInit();
}

}  // namespace
