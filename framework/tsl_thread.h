// Critical sections with a fixed spin count, threads that start suspended with a priority from a
// five-step table and an explicit stack size, element rings, processor information, and the idle
// worker scheduler that start-up builds and shut-down stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "framework/tsl_core.h"
#include "platform/sys/thread.h"

// ---- Critical sections --------------------------------------------------------------------------

struct TSL_CRITICAL_SECTION {
  alignas(sys::CriticalSection) unsigned char storage[sizeof(sys::CriticalSection)];
  bool ready;
  sys::CriticalSection* get() { return std::launder(reinterpret_cast<sys::CriticalSection*>(storage)); }
};

// Spin count 4096; a failure is reported at kind 0 "Error: Out of memory.".
void tslCriticalSectionInit(TSL_CRITICAL_SECTION* cs);
void tslCriticalSectionDelete(TSL_CRITICAL_SECTION* cs);
inline void tslCriticalSectionEnter(TSL_CRITICAL_SECTION* cs) { cs->get()->Enter(); }
inline void tslCriticalSectionLeave(TSL_CRITICAL_SECTION* cs) { cs->get()->Leave(); }

// ---- Threads ------------------------------------------------------------------------------------

using TSL_THREAD = sys::Thread*;
using TSL_THREAD_ENTRY = uint32_t (*)(void* arg);

// Priority index 0 to 4 -> +2, +1, 0, -1, -2.
extern const int tslThreadPriorityTable[5];

// Starts entry(arg) on a new thread: created suspended with the stack size (raised to the
// platform's minimum when smaller), given its priority, then resumed. With out null the handle is
// closed and the thread runs detached. TSL_OK, TSL_E_CREATE, or TSL_E_BADARG for an index past 4.
// The new thread may run on every processor the process may use (it does not inherit the pinning
// of the thread that created it).
TSL_RESULT tslThreadCreate(TSL_THREAD* out, TSL_THREAD_ENTRY entry, void* arg, uint32_t priorityIndex,
                           size_t stackSize);
// Waits for the thread, closes its handle and returns its exit code.
uint32_t tslThreadJoin(TSL_THREAD thread);

void _tslThreadInit();
void _tslThreadTerm();
// The processors the process may use, as read at start-up before the main thread was pinned.
uint64_t _tslProcessAffinityMask();

// ---- Rings --------------------------------------------------------------------------------------

// An element FIFO: empty when read = write, full when (write + 1) mod capacity = read, so one slot
// always stays empty. The owner fills the fields with data for capacity elements (at least 1);
// step 0 means a fixed capacity.
struct RingBuffer {
  size_t elementSize;
  size_t step;
  TSL_ALLOCATOR* allocator;
  void* data;
  size_t capacity;
  size_t readIndex;
  size_t writeIndex;
};
using TSL_RINGBUFFER = RingBuffer;

// Appends, growing by the step when full; returns the elements written.
size_t tslRingBufferWrite(RingBuffer* ring, const void* src, size_t count);
// Takes up to count elements in FIFO order; returns the elements read.
size_t tslRingBufferRead(RingBuffer* ring, void* dst, size_t count);

// ---- Processor information ----------------------------------------------------------------------

constexpr uint32_t TSL_CPU_SSE2 = 1;
extern uint32_t tslCpuFlags;
void _tslCpuInit();

// ---- Worker scheduler ---------------------------------------------------------------------------

void _tslWorkerInit();
void _tslWorkerStopAll();
void _tslWorkerTerm();
