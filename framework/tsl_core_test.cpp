// Spin lock, growable array and the report's sink, handler and fatal path.
#include "framework/tsl_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SpinLock, RecursiveForTheHolderAndRefusedToOthers) {
  TSL_SPINLOCK lock;
  ASSERT_EQ(tslSpinLockTryEnter(&lock), TSL_OK);
  tslSpinLockEnter(&lock);  // re-entry by the holder does not wait
  ASSERT_EQ(tslSpinLockTryEnter(&lock), TSL_OK);
  EXPECT_EQ(lock.count.load(), 3u);

  auto tryOther = [&] {
    TSL_RESULT r = 0;
    std::thread t([&] { r = tslSpinLockTryEnter(&lock); });
    t.join();
    return r;
  };
  EXPECT_EQ(tryOther(), TSL_E_PENDING);
  tslSpinLockLeave(&lock);
  tslSpinLockLeave(&lock);
  EXPECT_EQ(tryOther(), TSL_E_PENDING);  // still held once
  tslSpinLockLeave(&lock);
  EXPECT_EQ(lock.state.load(), 0u);
  // Free again: the other thread takes it (and leaves it).
  TSL_RESULT r = 0;
  std::thread t([&] {
    r = tslSpinLockTryEnter(&lock);
    if (r == TSL_OK) tslSpinLockLeave(&lock);
  });
  t.join();
  EXPECT_EQ(r, TSL_OK);
}

TEST(SpinLock, SerialisesThreads) {
  int saved = tslCpuCount;
  tslCpuCount = 4;
  TSL_SPINLOCK lock;
  long counter = 0;
  std::vector<std::thread> ts;
  for (int k = 0; k < 4; ++k)
    ts.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        tslSpinLockEnter(&lock);
        tslSpinLockEnter(&lock);
        ++counter;
        tslSpinLockLeave(&lock);
        tslSpinLockLeave(&lock);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 80000);
  tslCpuCount = saved;
}

TEST(Array, GrowsToMultiplesOfTheStepAndKeepsContents) {
  TSL_ARRAY a;
  tslArrayInit(&a, 4, 32, nullptr);
  auto* p = static_cast<uint32_t*>(tslArrayResize(&a, 33));
  EXPECT_EQ(a.capacity, 64u);
  for (uint32_t i = 0; i < 33; ++i) p[i] = i * 7;
  p = static_cast<uint32_t*>(tslArrayResize(&a, 200));
  EXPECT_EQ(a.capacity, 224u);
  for (uint32_t i = 0; i < 33; ++i) ASSERT_EQ(p[i], i * 7);
  tslArrayResize(&a, 2);
  EXPECT_EQ(a.capacity, 224u);  // shrinking keeps the capacity
  EXPECT_EQ(a.size, 2u);
  tslArrayFree(&a);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 224u);
  // After a free the next resize allocates again.
  EXPECT_NE(tslArrayResize(&a, 1), nullptr);
  tslArrayFree(&a);
}

struct Counting {
  int allocs = 0, frees = 0;
};

TEST(Array, UsesItsAllocator) {
  Counting c;
  TSL_ALLOCATOR al{};
  al.realloc = [](void* u, void* p, size_t n) {
    static_cast<Counting*>(u)->allocs++;
    return std::realloc(p, n);
  };
  al.free = [](void* u, void* p) {
    static_cast<Counting*>(u)->frees++;
    std::free(p);
  };
  al.user = &c;
  TSL_ARRAY a;
  tslArrayInit(&a, 1, 16, &al);
  tslArrayResize(&a, 10);
  tslArrayResize(&a, 17);
  tslArrayFree(&a);
  EXPECT_EQ(c.allocs, 2);
  EXPECT_EQ(c.frees, 1);
}

std::vector<std::pair<int, std::u16string>> g_seen;
std::vector<int> g_handled;
void RecordSink(int kind, const char16_t* text) { g_seen.emplace_back(kind, text); }
void RecordHandler(int kind) { g_handled.push_back(kind); }

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    _tslReportInit();
    g_seen.clear();
    g_handled.clear();
    tslReportSetSink(RecordSink);
    tslReportSetHandler(RecordHandler);
  }
  void TearDown() override {
    tslReportSetSink(nullptr);
    tslReportSetHandler(nullptr);
  }
};

TEST_F(Report, FormatsThenSinkThenHandler) {
  tslReport(TSL_REPORT_INFORMATION, u"Information: [%s] This is logger of netsync", "appInit");
  tslReportString(TSL_REPORT_WARNING, u"Warning: [x] 100% ready %s");  // not a format
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].first, 3);
  EXPECT_EQ(g_seen[0].second, u"Information: [appInit] This is logger of netsync");
  EXPECT_EQ(g_seen[1].second, u"Warning: [x] 100% ready %s");
  EXPECT_EQ(g_handled, (std::vector<int>{3, 1}));
  EXPECT_EQ(tslReportLock()->state.load(), 0u);
}

TEST_F(Report, TextOverTheLimitReachesTheSinkEmpty) {
  std::u16string fits(1024, u'a'), over(1025, u'a');
  tslReport(TSL_REPORT_MESSAGE, u"%ls", fits.c_str());
  tslReport(TSL_REPORT_MESSAGE, u"%ls", over.c_str());
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].second, fits);
  EXPECT_EQ(g_seen[1].second, u"");
}

void ReentrantSink(int kind, const char16_t* text) {
  g_seen.emplace_back(kind, text);
  if (kind == 2) tslReportString(4, u"nested");  // the report lock is recursive
}

TEST_F(Report, SinkMayReportAgainAndNullRestoresDefaults) {
  tslReportSetSink(ReentrantSink);
  tslReportString(2, u"outer");
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].second, u"nested");
  tslReportSetSink(nullptr);
  tslReportString(3, u"to standard error");
  EXPECT_EQ(g_seen.size(), 2u);
  tslCheckAlloc(&g_seen);  // a good pointer reports nothing
  EXPECT_EQ(g_handled.size(), 3u);
}

TEST_F(Report, OutOfMemoryIsKindZero) {
  void* p = tslCheckAlloc(nullptr);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].first, 0);
  EXPECT_EQ(g_seen[0].second, u"Error: Out of memory.");
}

TEST(ReportDeathTest, KindZeroExitsWithStatusOneUnderTheDefaultHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        _tslReportInit();
        tslReport(TSL_REPORT_ERROR, u"Error: [%s] broken", "Test");
      },
      ::testing::ExitedWithCode(1), "Error: \\[Test\\] broken");
  EXPECT_EXIT(
      {
        _tslReportInit();
        tslCheckAlloc(nullptr);
      },
      ::testing::ExitedWithCode(1), "Error: Out of memory.");
}

TEST(ReportDeathTest, OtherKindsReturn) {
  _tslReportInit();
  tslReportSetSink([](int, const char16_t*) {});
  for (int k = 1; k <= 4; ++k) tslReport(k, u"x");
  tslReportSetSink(nullptr);
  SUCCEED();
}

}  // namespace
