// Threads and events over pthreads.
//
// Every event shares one mutex and one condition variable, so a wait for any of several events
// needs no registration on each of them; the machine runs a handful of threads, so a broadcast on
// every change costs nothing that matters.
#include "platform/sys/thread.h"
#include "platform/sys/thread_self.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>

namespace sys {

struct Event {
  bool manual = false;
  bool set = false;
};

namespace {

std::mutex& EventMutex() {
  static std::mutex* m = new std::mutex;  // lives to the end of the process
  return *m;
}
std::condition_variable& EventCond() {
  static std::condition_variable* c = new std::condition_variable;
  return *c;
}

template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lk, uint32_t timeoutMs, Pred pred) {
  if (timeoutMs == kInfinite) {
    EventCond().wait(lk, pred);
    return true;
  }
  return EventCond().wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

Event* CreateEvent(bool manualReset, bool initialState) {
  Event* e = new Event;
  e->manual = manualReset;
  e->set = initialState;
  return e;
}

void CloseEvent(Event* e) { delete e; }

void SetEvent(Event* e) {
  if (!e) return;
  {
    std::lock_guard<std::mutex> lk(EventMutex());
    e->set = true;
  }
  EventCond().notify_all();
}

void ResetEvent(Event* e) {
  if (!e) return;
  std::lock_guard<std::mutex> lk(EventMutex());
  e->set = false;
}

bool IsEventSet(const Event* e) {
  if (!e) return false;
  std::lock_guard<std::mutex> lk(EventMutex());
  return e->set;
}

uint32_t WaitForEvent(Event* e, uint32_t timeoutMs) {
  return WaitForEvents(&e, 1, false, timeoutMs);
}

uint32_t WaitForEvents(Event* const* events, int count, bool waitAll, uint32_t timeoutMs) {
  if (count <= 0 || events == nullptr) return kWaitFailed;
  for (int i = 0; i < count; ++i)
    if (!events[i]) return kWaitFailed;
  std::unique_lock<std::mutex> lk(EventMutex());
  int hit = -1;
  auto ready = [&] {
    if (waitAll) {
      for (int i = 0; i < count; ++i)
        if (!events[i]->set) return false;
      return true;
    }
    for (int i = 0; i < count; ++i) {
      if (events[i]->set) {
        hit = i;
        return true;
      }
    }
    return false;
  };
  if (!WaitUntil(lk, timeoutMs, ready)) return kWaitTimeout;
  if (waitAll) {
    for (int i = 0; i < count; ++i)
      if (!events[i]->manual) events[i]->set = false;
    return kWaitObject0;
  }
  if (!events[hit]->manual) events[hit]->set = false;
  return kWaitObject0 + static_cast<uint32_t>(hit);
}

// ---- Threads ------------------------------------------------------------------------------------

struct ThreadState {
  ThreadProc proc = nullptr;
  void* arg = nullptr;
  Event* start = nullptr;  // the gate a suspended thread waits behind
  Event* end = nullptr;
  uint32_t exitCode = kStillActive;
  std::atomic<int> priority{kPriorityNormal};
  size_t stackSize = 0;
  pthread_t handle{};
  std::mutex lock;
  bool joined = false;
  bool detached = false;
  ~ThreadState() {
    CloseEvent(start);
    CloseEvent(end);
  }
};

struct Thread {
  std::shared_ptr<ThreadState> s;
};

namespace {

void* ThreadMain(void* p) {
  auto* holder = static_cast<std::shared_ptr<ThreadState>*>(p);
  std::shared_ptr<ThreadState> s = *holder;
  delete holder;
  WaitForEvent(s->start, kInfinite);
  // A priority given while the thread waited behind its gate takes effect as it starts.
  if (s->priority != kPriorityNormal) ApplyCurrentThreadPriority(s->priority);
  uint32_t code = s->proc(s->arg);
  {
    std::lock_guard<std::mutex> lk(EventMutex());
    s->exitCode = code;
  }
  SetEvent(s->end);
  return nullptr;
}

}  // namespace

size_t ThreadStackMinimum() {
  long page = sysconf(_SC_PAGESIZE);
  size_t min = static_cast<size_t>(PTHREAD_STACK_MIN);
  // Leave room for the sanitizers and the C library's own use of a new thread's stack.
  min = std::max<size_t>(min, 64 * 1024);
  if (page > 0) min = (min + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
  return min;
}

Thread* CreateThread(size_t stackSize, ThreadProc proc, void* arg, bool suspended) {
  if (!proc) return nullptr;
  auto s = std::make_shared<ThreadState>();
  s->proc = proc;
  s->arg = arg;
  s->start = CreateEvent(true, !suspended);
  s->end = CreateEvent(true, false);
  size_t size = stackSize == 0 ? size_t{1} << 20 : stackSize;
  size = std::max(size, ThreadStackMinimum());
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) size = (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
  s->stackSize = size;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size);
  auto* holder = new std::shared_ptr<ThreadState>(s);
  int rc = pthread_create(&s->handle, &attr, ThreadMain, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete holder;
    return nullptr;
  }
  return new Thread{s};
}

bool ResumeThread(Thread* t) {
  if (!t) return false;
  SetEvent(t->s->start);
  return true;
}

bool SetThreadPriority(Thread* t, int priority) {
  if (!t) return false;
  t->s->priority = priority;
  if (pthread_equal(t->s->handle, pthread_self())) ApplyCurrentThreadPriority(priority);
  return true;
}

int GetThreadPriority(const Thread* t) { return t ? t->s->priority.load() : kPriorityNormal; }
size_t GetThreadStackSize(const Thread* t) { return t ? t->s->stackSize : 0; }

uint32_t WaitForThread(Thread* t, uint32_t timeoutMs) {
  if (!t) return kWaitFailed;
  uint32_t r = WaitForEvent(t->s->end, timeoutMs);
  if (r == kWaitObject0) {
    std::lock_guard<std::mutex> lk(t->s->lock);
    if (!t->s->joined && !t->s->detached) {
      pthread_join(t->s->handle, nullptr);
      t->s->joined = true;
    }
  }
  return r;
}

bool GetExitCodeThread(const Thread* t, uint32_t* code) {
  if (!t || !code) return false;
  std::lock_guard<std::mutex> lk(EventMutex());
  *code = t->s->exitCode;
  return true;
}

Event* ThreadEndEvent(Thread* t) { return t ? t->s->end : nullptr; }

void CloseThread(Thread* t) {
  if (!t) return;
  {
    std::lock_guard<std::mutex> lk(t->s->lock);
    if (!t->s->joined && !t->s->detached) {
      if (IsEventSet(t->s->end)) {
        pthread_join(t->s->handle, nullptr);
        t->s->joined = true;
      } else {
        pthread_detach(t->s->handle);
        t->s->detached = true;
      }
    }
  }
  delete t;
}

uint64_t ProcessAffinityMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= uint64_t{1} << i;
  return mask ? mask : 1;
}

bool SetCurrentThreadAffinity(uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64; ++i)
    if (mask & (uint64_t{1} << i)) CPU_SET(i, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

uint64_t CurrentThreadAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return 0;
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= uint64_t{1} << i;
  return mask;
}

int ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// ---- Clock --------------------------------------------------------------------------------------

uint64_t TickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t TimeGetTime() { return static_cast<uint32_t>(TickCount64()); }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace sys
