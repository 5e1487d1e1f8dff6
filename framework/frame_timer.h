// The frame timer: a fixed number of logic frames per second, with each frame's length in
// milliseconds kept in 16.16 fixed point (so 60 frames per second alternate 16 and 17 ms and add
// up to exactly 1000), drawing skipped when a frame is already late, a forced pattern of skipped
// draws when the machine keeps falling behind, and at least one drawn frame per second.
//
// All times come from one millisecond clock that wraps at 32 bits; the timer's differences of
// times are unsigned and so survive the wrap. The clock can be replaced (tests drive it by hand).
#pragma once

#include <cstdint>

// The clock behind the frame timer and tslMswWait.
struct TSL_MSW_CLOCK {
  void* context;
  uint32_t (*now)(void* context);               // milliseconds, wrapping at 32 bits
  void (*sleep)(void* context, uint32_t ms);    // a coarse sleep
  void (*idle)(void* context);                  // one turn of the busy wait
};

// Installs a clock (null: the system's millisecond clock). The clock is copied.
void tslMswSetClock(const TSL_MSW_CLOCK* clock);
// The current time of the installed clock.
uint32_t tslMswGetTime();

struct FrameTimer {
  uint32_t interval;      // milliseconds per frame, 16.16 fixed point
  uint32_t fraction;      // 16.16 accumulator; only its low 16 bits remain after a tick
  uint8_t skip;           // true: do not draw this frame
  uint32_t level;         // forced skip level, 0 to 2; never falls during the timer's life
  uint32_t levelCounter;  // frames forced to skip since the last normal frame
  uint32_t frameStart;    // due time of the current frame, advanced by the frame loop
  uint32_t frameLength;   // length of the current frame in ms, set by the tick
  uint32_t windowStart;   // start of the current one-second statistics window
  uint32_t frames;        // ticks in the current window
  uint32_t framesLast;    // ticks in the last completed window
  uint32_t drawn;         // drawn ticks in the current window
  uint32_t drawnLast;     // drawn ticks in the last completed window
  int32_t slowWindows;    // consecutive windows that drew too little; -1 after a rate or level change
  uint32_t lastDraw;      // time of the last drawn frame
  int32_t baseFps;        // the nominal rate
  int32_t fps;            // the effective rate, at least 1
};

// A new timer (and a timer restarted after a reset) at the given rate, starting now.
void tslMswFrameTimerStart(FrameTimer* timer, int32_t fps);
// fps = base fps + adjustment, at least 1; a change resets the slow-window count.
void tslMswFrameTimerSetFps(FrameTimer* timer, int32_t adjustment);
// Pushes the schedule back by ms: the next frame grows by ms, and the one-second drawing
// guarantee counts from that much later.
void tslMswFrameTimerDelay(FrameTimer* timer, uint32_t ms);
// The per-frame step; true when this frame is not to be drawn.
bool tslMswFrameTimerTick(FrameTimer* timer);
// The frame loop's last step: waits until the frame's due time (not at all when the frame is
// already late) and moves the schedule on by one frame. Returns the milliseconds waited for.
uint32_t tslMswFrameTimerEndFrame(FrameTimer* timer);

// Once: sets the clock up for frame pacing and registers _tslMswFrameTimerTerm to run at exit.
void tslMswFrameTimerInit();
void _tslMswFrameTimerTerm();

// Waits ms milliseconds: sleeps to within 2 ms of the end and spins for the rest, so a due time
// is met to the millisecond despite the coarse sleep.
void tslMswWait(uint32_t ms);
