// Threads (priority, stack size, detached runs, exit codes, processor set), rings and the
// critical section.
#include "framework/tsl_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <vector>

namespace {

uint32_t ReturnArg(void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

TEST(Thread, PriorityStackSizeAndExitCode) {
  _tslThreadInit();
  for (uint32_t index = 0; index < 5; ++index) {
    TSL_THREAD t = nullptr;
    ASSERT_EQ(tslThreadCreate(&t, ReturnArg, reinterpret_cast<void*>(uintptr_t{100 + index}), index, 1u << 20), TSL_OK);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sys::GetThreadPriority(t), tslThreadPriorityTable[index]);
    EXPECT_EQ(sys::GetThreadStackSize(t), 1u << 20);
    EXPECT_EQ(tslThreadJoin(t), 100 + index);
  }
  EXPECT_EQ(tslThreadPriorityTable[0], 2);
  EXPECT_EQ(tslThreadPriorityTable[4], -2);
  TSL_THREAD t = nullptr;
  EXPECT_EQ(tslThreadCreate(&t, ReturnArg, nullptr, 5, 1u << 20), TSL_E_BADARG);
  EXPECT_EQ(t, nullptr);
}

TEST(Thread, TinyStackIsRaisedToTheMinimum) {
  // The resolver asks for 1024 bytes, which cannot hold a thread here.
  TSL_THREAD t = nullptr;
  ASSERT_EQ(tslThreadCreate(&t, ReturnArg, reinterpret_cast<void*>(uintptr_t{9}), 0, 1024), TSL_OK);
  EXPECT_GE(sys::GetThreadStackSize(t), sys::ThreadStackMinimum());
  EXPECT_EQ(tslThreadJoin(t), 9u);
}

struct Detached {
  sys::Event* done;
  std::atomic<int> ran{0};
};

uint32_t RunDetached(void* p) {
  auto* d = static_cast<Detached*>(p);
  d->ran++;
  sys::SetEvent(d->done);
  return 0;
}

TEST(Thread, WithoutAnOutHandleItRunsDetached) {
  Detached d{sys::CreateEvent(true, false)};
  ASSERT_EQ(tslThreadCreate(nullptr, RunDetached, &d, 2, 1u << 20), TSL_OK);
  ASSERT_EQ(sys::WaitForEvent(d.done, 5000), sys::kWaitObject0);
  EXPECT_EQ(d.ran, 1);
  sys::CloseEvent(d.done);
}

uint32_t ReportAffinity(void* p) {
  *static_cast<uint64_t*>(p) = sys::CurrentThreadAffinity();
  return 0;
}

TEST(Thread, MainThreadPinnedAndNewThreadsGetTheWholeProcessSet) {
  uint64_t before = sys::CurrentThreadAffinity();
  _tslThreadInit();  // pins the calling thread
  uint64_t mask = _tslProcessAffinityMask();
  EXPECT_EQ(sys::CurrentThreadAffinity(), mask & (~mask + 1));
  uint64_t seen = 0;
  TSL_THREAD t = nullptr;
  ASSERT_EQ(tslThreadCreate(&t, ReportAffinity, &seen, 2, 1u << 20), TSL_OK);
  tslThreadJoin(t);
  EXPECT_EQ(seen, mask);
  sys::SetCurrentThreadAffinity(before);
}

TEST(Ring, FixedCapacityKeepsOneSlotEmpty) {
  std::vector<int> store(8);
  RingBuffer r{sizeof(int), 0, nullptr, store.data(), 8, 0, 0};
  int src[10];
  std::iota(src, src + 10, 1);
  EXPECT_EQ(tslRingBufferWrite(&r, src, 10), 7u);
  int out[10] = {};
  EXPECT_EQ(tslRingBufferRead(&r, out, 3), 3u);
  EXPECT_EQ(tslRingBufferWrite(&r, src + 7, 3), 3u);  // wraps around the end
  EXPECT_EQ(tslRingBufferRead(&r, out + 3, 10), 7u);
  EXPECT_EQ(std::vector<int>(out, out + 10), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(tslRingBufferRead(&r, out, 1), 0u);
}

TEST(Ring, GrowingKeepsFifoOrderWhenTheReadIndexIsAhead) {
  auto* data = static_cast<uint16_t*>(std::malloc(4 * sizeof(uint16_t)));
  RingBuffer r{sizeof(uint16_t), 3, nullptr, data, 4, 0, 0};
  uint16_t next = 0, expect = 0;
  auto put = [&](int n) {
    for (int i = 0; i < n; ++i, ++next) ASSERT_EQ(tslRingBufferWrite(&r, &next, 1), 1u);
  };
  auto take = [&](int n) {
    for (int i = 0; i < n; ++i, ++expect) {
      uint16_t v;
      ASSERT_EQ(tslRingBufferRead(&r, &v, 1), 1u);
      ASSERT_EQ(v, expect);
    }
  };
  put(3);
  take(2);
  put(2);  // write index wrapped behind the read index
  ASSERT_LT(r.writeIndex, r.readIndex);
  put(5);  // grows twice
  EXPECT_EQ(r.capacity, 10u);
  take(8);
  put(40);
  take(40);
  uint16_t v;
  EXPECT_EQ(tslRingBufferRead(&r, &v, 1), 0u);
  std::free(r.data);
}

TEST(CriticalSection, RecursiveWithSpinCount) {
  TSL_CRITICAL_SECTION cs;
  tslCriticalSectionInit(&cs);
  EXPECT_EQ(cs.get()->SpinCount(), 4096u);
  tslCriticalSectionEnter(&cs);
  tslCriticalSectionEnter(&cs);
  tslCriticalSectionLeave(&cs);
  tslCriticalSectionLeave(&cs);
  tslCriticalSectionDelete(&cs);
}

TEST(Cpu, CountAndSse2) {
  _tslCpuInit();
  EXPECT_GE(tslCpuCount, 1);
  EXPECT_TRUE(tslCpuFlags & TSL_CPU_SSE2);  // every x86-64 processor has it
}

TEST(Worker, InitStopTermTwice) {
  _tslCpuInit();
  for (int i = 0; i < 2; ++i) {
    _tslWorkerInit();
    _tslWorkerStopAll();
    _tslWorkerTerm();
  }
  _tslWorkerTerm();  // not started: nothing happens
}

}  // namespace
