// Threads, events, recursive critical sections and the millisecond clock.
//
// Shaped like the system calls the libraries were written against: threads that can start
// suspended with an explicit stack size and a priority, exit codes, events with automatic or
// manual reset and waits for one or any of several, recursive locks with a spin count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace sys {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kStillActive = 259;

// Thread priorities by their system values.
constexpr int kPriorityIdle = -15;
constexpr int kPriorityLowest = -2;
constexpr int kPriorityBelowNormal = -1;
constexpr int kPriorityNormal = 0;
constexpr int kPriorityAboveNormal = 1;
constexpr int kPriorityHighest = 2;
constexpr int kPriorityTimeCritical = 15;

// ---- Events -------------------------------------------------------------------------------------

struct Event;

Event* CreateEvent(bool manualReset, bool initialState);
void CloseEvent(Event* e);
void SetEvent(Event* e);
void ResetEvent(Event* e);
// kWaitObject0 when signalled (an automatic-reset event is reset by the wait), kWaitTimeout.
uint32_t WaitForEvent(Event* e, uint32_t timeoutMs);
// Waits for any (waitAll false: returns kWaitObject0 + index of the first signalled) or all of
// count events. kWaitFailed for a bad count or a null event.
uint32_t WaitForEvents(Event* const* events, int count, bool waitAll, uint32_t timeoutMs);
// Reads the state without waiting.
bool IsEventSet(const Event* e);

// ---- Threads ------------------------------------------------------------------------------------

struct Thread;
using ThreadProc = uint32_t (*)(void* arg);

// The smallest stack a thread may be given here; smaller requests are raised to it.
size_t ThreadStackMinimum();

// Starts a thread on proc(arg). stackSize 0 takes the default (1 MiB). A suspended thread does not
// run proc until ResumeThread. Returns null when the thread cannot be made.
Thread* CreateThread(size_t stackSize, ThreadProc proc, void* arg, bool suspended);
bool ResumeThread(Thread* t);
// Records the priority and applies what an unprivileged process may (lower priorities only).
bool SetThreadPriority(Thread* t, int priority);
int GetThreadPriority(const Thread* t);
size_t GetThreadStackSize(const Thread* t);
// kWaitObject0 when the thread has ended, kWaitTimeout otherwise.
uint32_t WaitForThread(Thread* t, uint32_t timeoutMs);
// The exit code, or kStillActive while it runs.
bool GetExitCodeThread(const Thread* t, uint32_t* code);
// The event that is set when the thread ends (manual reset), to wait on beside others.
Event* ThreadEndEvent(Thread* t);
// Drops the handle; a thread still running goes on detached.
void CloseThread(Thread* t);

// Processor affinity, as a bit mask of the processors the process may run on.
uint64_t ProcessAffinityMask();
bool SetCurrentThreadAffinity(uint64_t mask);
uint64_t CurrentThreadAffinity();
int ProcessorCount();

// ---- Locks --------------------------------------------------------------------------------------

// A recursive lock. The spin count is kept for callers that read it back; waiting uses the
// system's futex-backed mutex.
class CriticalSection {
 public:
  explicit CriticalSection(uint32_t spinCount = 0) : spin_(spinCount) {}
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() { m_.lock(); }
  bool TryEnter() { return m_.try_lock(); }
  void Leave() { m_.unlock(); }
  uint32_t SpinCount() const { return spin_; }

 private:
  std::recursive_mutex m_;
  uint32_t spin_;
};

// ---- Clock --------------------------------------------------------------------------------------

// Milliseconds since an arbitrary start, wrapping at 32 bits like the system's multimedia clock.
uint32_t TimeGetTime();
uint64_t TickCount64();
void Sleep(uint32_t ms);

}  // namespace sys
