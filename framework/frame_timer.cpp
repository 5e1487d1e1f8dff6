// The frame timer and the frame wait.
#include "framework/frame_timer.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "framework/tsl_core.h"
#include "platform/sys/thread.h"

namespace {

uint32_t SystemNow(void*) { return sys::TimeGetTime(); }
void SystemSleep(void*, uint32_t ms) { sys::Sleep(ms); }
// Nothing here is delivered by messages sent across threads, so the spin only has to stay
// polite to other threads on the same processor.
void SystemIdle(void*) { std::this_thread::yield(); }

const TSL_MSW_CLOCK kSystemClock = {nullptr, SystemNow, SystemSleep, SystemIdle};
TSL_MSW_CLOCK g_clock = kSystemClock;

std::once_flag g_initOnce;

}  // namespace

void tslMswSetClock(const TSL_MSW_CLOCK* clock) {
  g_clock = clock && clock->now && clock->sleep && clock->idle ? *clock : kSystemClock;
}

uint32_t tslMswGetTime() { return g_clock.now(g_clock.context); }

void tslMswFrameTimerStart(FrameTimer* t, int32_t fps) {
  const uint32_t now = tslMswGetTime();
  *t = FrameTimer{};
  t->baseFps = fps;
  t->fps = fps + 1;  // differs from the first rate asked for, so that the call below takes effect
  t->slowWindows = -1;
  t->frameStart = t->windowStart = t->lastDraw = now;
  tslMswFrameTimerSetFps(t, 0);
}

void tslMswFrameTimerSetFps(FrameTimer* t, int32_t adjustment) {
  int32_t f = t->baseFps + adjustment;
  if (f <= 0) f = 1;
  if (f == t->fps) return;
  t->fps = f;
  t->slowWindows = -1;
  // Single precision, rounded half away from zero: peers must agree on every frame's length.
  const float ms = 1000.0f / static_cast<float>(f) * 65536.0f;
  t->interval = static_cast<uint32_t>(std::lroundf(ms));
}

void tslMswFrameTimerDelay(FrameTimer* t, uint32_t ms) {
  t->fraction += ms * 65536u;
  t->lastDraw += ms;
}

bool tslMswFrameTimerTick(FrameTimer* t) {
  t->fraction += t->interval;
  t->frameLength = t->fraction >> 16;
  t->fraction &= 0xFFFFu;

  const uint32_t now = tslMswGetTime();
  bool skip = now - t->frameStart >= t->frameLength;  // already late
  if (t->level > 0) {
    // After each frame that follows the normal rule, level frames are skipped regardless.
    if (++t->levelCounter > t->level)
      t->levelCounter = 0;
    else
      skip = true;
  }
  if (now - t->lastDraw >= 1000) skip = false;
  if (!skip) t->lastDraw = now;

  ++t->frames;
  if (!skip) ++t->drawn;
  if (now - t->windowStart >= 1000) {
    t->drawnLast = t->drawn;
    t->framesLast = t->frames;
    t->windowStart += 1000;
    t->frames = t->drawn = 0;
    const uint32_t fps = static_cast<uint32_t>(t->fps);
    const uint32_t expected = (fps / (t->level + 2) + fps / (t->level + 1)) / 2;
    if (t->drawnLast >= expected) {
      t->slowWindows = 0;
    } else if (++t->slowWindows >= 5) {
      if (t->level < 2) ++t->level;
      t->slowWindows = -1;
    }
  }
  t->skip = skip;
  return skip;
}

uint32_t tslMswFrameTimerEndFrame(FrameTimer* t) {
  // Signed: a frame that is already late has a negative remainder and is not waited for (an
  // unsigned remainder would wrap to a wait of weeks).
  const int32_t elapsed = static_cast<int32_t>(tslMswGetTime() - t->frameStart);
  const int64_t remain = static_cast<int64_t>(t->frameLength) - elapsed;
  const uint32_t wait = remain > 0 ? static_cast<uint32_t>(remain) : 0;
  tslMswWait(wait);
  t->frameStart += t->frameLength;
  t->frameLength = 0;
  return wait;
}

void tslMswFrameTimerInit() {
  std::call_once(g_initOnce, [] {
    // The system clock already counts single milliseconds; there is no timer period to raise.
    if (std::atexit(_tslMswFrameTimerTerm) != 0) tslReport(TSL_REPORT_ERROR, u"Error: Can't initialized.");
  });
}

// Nothing was raised, so nothing is restored; kept for the shut-down order.
void _tslMswFrameTimerTerm() {}

void tslMswWait(uint32_t ms) {
  if (ms == 0) return;
  const uint32_t start = tslMswGetTime();
  if (ms > 2) g_clock.sleep(g_clock.context, ms - 2);
  while (tslMswGetTime() - start < ms) g_clock.idle(g_clock.context);
}
