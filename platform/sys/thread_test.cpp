// Threads and events: start gate, exit codes, stack sizes, auto/manual reset, waits for any.
#include "platform/sys/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Shake {
  sys::Event* ping;
  sys::Event* pong;
  std::atomic<int> rounds{0};
};

uint32_t Ponger(void* p) {
  auto* s = static_cast<Shake*>(p);
  for (int i = 0; i < 100; ++i) {
    if (sys::WaitForEvent(s->ping, 5000) != sys::kWaitObject0) return 99;
    s->rounds++;
    sys::SetEvent(s->pong);
  }
  return 7;
}

TEST(Thread, SuspendedStartHandshakeAndExitCode) {
  Shake s{sys::CreateEvent(false, false), sys::CreateEvent(false, false)};
  sys::Thread* t = sys::CreateThread(0, Ponger, &s, true);
  ASSERT_NE(t, nullptr);
  sys::SetEvent(s.ping);
  // Suspended: nothing answers until it is resumed.
  EXPECT_EQ(sys::WaitForEvent(s.pong, 50), sys::kWaitTimeout);
  uint32_t code = 0;
  ASSERT_TRUE(sys::GetExitCodeThread(t, &code));
  EXPECT_EQ(code, sys::kStillActive);
  sys::ResumeThread(t);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(sys::WaitForEvent(s.pong, 5000), sys::kWaitObject0);
    if (i < 99) sys::SetEvent(s.ping);
  }
  EXPECT_EQ(sys::WaitForThread(t, 5000), sys::kWaitObject0);
  ASSERT_TRUE(sys::GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(s.rounds, 100);
  sys::CloseThread(t);
  sys::CloseEvent(s.ping);
  sys::CloseEvent(s.pong);
}

uint32_t Quick(void*) { return 1; }

TEST(Thread, StackSizeRaisedToMinimumAndPriorityKept) {
  sys::Thread* t = sys::CreateThread(100, Quick, nullptr, true);
  ASSERT_NE(t, nullptr);
  EXPECT_GE(sys::GetThreadStackSize(t), sys::ThreadStackMinimum());
  EXPECT_TRUE(sys::SetThreadPriority(t, sys::kPriorityHighest));
  EXPECT_EQ(sys::GetThreadPriority(t), sys::kPriorityHighest);
  sys::ResumeThread(t);
  EXPECT_EQ(sys::WaitForThread(t, 5000), sys::kWaitObject0);
  sys::CloseThread(t);

  sys::Thread* big = sys::CreateThread(4u << 20, Quick, nullptr, false);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(sys::GetThreadStackSize(big), 4u << 20);
  sys::WaitForThread(big, 5000);
  sys::CloseThread(big);
}

TEST(Event, AutoAndManualReset) {
  sys::Event* a = sys::CreateEvent(false, true);
  sys::Event* m = sys::CreateEvent(true, true);
  EXPECT_EQ(sys::WaitForEvent(a, 0), sys::kWaitObject0);
  EXPECT_EQ(sys::WaitForEvent(a, 0), sys::kWaitTimeout);  // the wait reset it
  EXPECT_EQ(sys::WaitForEvent(m, 0), sys::kWaitObject0);
  EXPECT_EQ(sys::WaitForEvent(m, 0), sys::kWaitObject0);  // stays set
  sys::ResetEvent(m);
  EXPECT_EQ(sys::WaitForEvent(m, 0), sys::kWaitTimeout);

  sys::Event* list[3] = {sys::CreateEvent(false, false), a, m};
  sys::SetEvent(m);
  sys::SetEvent(a);
  EXPECT_EQ(sys::WaitForEvents(list, 3, false, 0), sys::kWaitObject0 + 1);  // first signalled wins
  EXPECT_EQ(sys::WaitForEvents(list, 3, false, 0), sys::kWaitObject0 + 2);
  EXPECT_EQ(sys::WaitForEvents(list, 3, true, 0), sys::kWaitTimeout);
  EXPECT_EQ(sys::WaitForEvents(list, 0, false, 0), sys::kWaitFailed);
  for (sys::Event* e : list) sys::CloseEvent(e);
}

TEST(Thread, EndEventAndDetachedClose) {
  sys::Thread* t = sys::CreateThread(0, Quick, nullptr, false);
  sys::Event* ev[1] = {sys::ThreadEndEvent(t)};
  EXPECT_EQ(sys::WaitForEvents(ev, 1, false, 5000), sys::kWaitObject0);
  sys::CloseThread(t);
  // Closing a running thread's handle leaves it running to its end.
  static sys::Event* gate = sys::CreateEvent(true, false);  // outlives the detached thread
  sys::Thread* r = sys::CreateThread(0, [](void* g) -> uint32_t {
    sys::WaitForEvent(static_cast<sys::Event*>(g), sys::kInfinite);
    return 0;
  }, gate, false);
  sys::CloseThread(r);
  sys::SetEvent(gate);
}

TEST(Clock, Advances) {
  uint32_t a = sys::TimeGetTime();
  sys::Sleep(15);
  uint32_t b = sys::TimeGetTime();
  EXPECT_GE(static_cast<uint32_t>(b - a), 10u);
  EXPECT_GE(sys::ProcessorCount(), 1);
  EXPECT_NE(sys::ProcessAffinityMask(), 0u);
}

}  // namespace
