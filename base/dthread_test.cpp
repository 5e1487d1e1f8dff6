// Threads started once and events: a handshake between two threads, and the event operations.
#include "base/dthread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Shake {
  zutl::DEvent request, reply;
  std::atomic<int> served{0};
};

uint32_t Server(void* p) {
  auto* s = static_cast<Shake*>(p);
  for (int i = 0; i < 50; ++i) {
    if (s->request.Wait(5000) != sys::kWaitObject0) return 99;
    ++s->served;
    s->reply.Signal();
  }
  return 42;
}

TEST(DThread, HandshakeThroughEvents) {
  Shake s;
  ASSERT_TRUE(s.request.Create(false, false, nullptr, nullptr));
  ASSERT_TRUE(s.reply.Create(false, false, nullptr, nullptr));
  zutl::DThread t;
  t.Close();  // never started: nothing happens
  EXPECT_FALSE(t.IsStarted());
  ASSERT_TRUE(t.Start(&Server, &s));
  EXPECT_TRUE(t.IsStarted());
  EXPECT_NE(t.GetThreadId(), 0u);
  EXPECT_FALSE(t.Start(&Server, &s)) << "a second start starts nothing";
  for (int i = 0; i < 50; ++i) {
    s.request.Set();
    ASSERT_EQ(s.reply.Wait(5000), sys::kWaitObject0) << "round " << i;
    EXPECT_EQ(s.served, i + 1);
  }
  ASSERT_EQ(sys::WaitForThread(t.GetHandle(), 5000), sys::kWaitObject0);
  uint32_t code = 0;
  ASSERT_TRUE(sys::GetExitCodeThread(t.GetHandle(), &code));
  EXPECT_EQ(code, 42u);
  t.Close();
  EXPECT_FALSE(t.IsStarted());
  EXPECT_EQ(t.GetThreadId(), 0u);
}

TEST(DEvent, Operations) {
  zutl::DEvent manual, automatic;
  EXPECT_EQ(manual.Wait(0), sys::kWaitFailed) << "no handle yet";
  ASSERT_TRUE(manual.Create(true, true, nullptr, nullptr));
  EXPECT_FALSE(manual.Create(false, false, nullptr, nullptr)) << "already made";
  ASSERT_TRUE(automatic.Create(true, false, "named", nullptr));

  EXPECT_FALSE(manual.IsNotSignaled());
  EXPECT_FALSE(manual.IsNotSignaled()) << "a manual-reset event stays set";
  EXPECT_FALSE(automatic.IsNotSignaled());
  EXPECT_TRUE(automatic.IsNotSignaled()) << "the test reset the auto-reset event";

  EXPECT_TRUE(manual.Reset());
  EXPECT_EQ(manual.Wait(0), sys::kWaitTimeout);
  EXPECT_TRUE(manual.Signal());
  EXPECT_EQ(manual.Wait(0), sys::kWaitObject0);
  EXPECT_TRUE(manual.Pulse());
  EXPECT_TRUE(manual.IsNotSignaled());

  EXPECT_TRUE(manual.Close());
  EXPECT_TRUE(manual.Close());
  EXPECT_TRUE(manual.IsNotSignaled());
  EXPECT_TRUE(manual.Create(false, false, nullptr, nullptr)) << "made again after closing";
}

}  // namespace
