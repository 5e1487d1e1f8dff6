// Spin lock, allocator, growable array and the leveled report.
#include "framework/tsl_core.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sys/codepage.h"

int tslCpuCount = 1;

// ---- Spin lock ----------------------------------------------------------------------------------

namespace {

std::atomic<uint64_t> g_nextThreadId{1};

void SpinYield() { sched_yield(); }

}  // namespace

uint64_t _tslThreadSelfId() {
  thread_local uint64_t id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return id;
}

TSL_RESULT tslSpinLockTryEnter(TSL_SPINLOCK* lock) {
  const uint64_t self = _tslThreadSelfId();
  uint32_t expected = 0;
  if (lock->state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                          std::memory_order_acquire)) {
    lock->count.store(1, std::memory_order_relaxed);
    lock->owner.store(self, std::memory_order_relaxed);
    lock->state.store(2, std::memory_order_release);
    return TSL_OK;
  }
  // Another thread may be between its exchange and its store of the owner: wait for that only.
  while (lock->state.load(std::memory_order_acquire) == 1) {
    if (tslCpuCount >= 2) {
      for (int i = 0; i < 4096 && lock->state.load(std::memory_order_acquire) == 1; ++i) {
      }
      if (lock->state.load(std::memory_order_acquire) == 1) SpinYield();
    } else {
      SpinYield();
    }
  }
  if (lock->state.load(std::memory_order_acquire) == 2 &&
      lock->owner.load(std::memory_order_relaxed) == self) {
    lock->count.fetch_add(1, std::memory_order_relaxed);
    return TSL_OK;
  }
  return TSL_E_PENDING;
}

void tslSpinLockEnter(TSL_SPINLOCK* lock) {
  while (tslSpinLockTryEnter(lock) != TSL_OK) {
    if (tslCpuCount >= 2) {
      for (int i = 0; i < 4096 && lock->state.load(std::memory_order_relaxed) != 0; ++i) {
      }
      if (lock->state.load(std::memory_order_relaxed) != 0) SpinYield();
    } else {
      SpinYield();
    }
  }
}

// ---- Allocator and growable array --------------------------------------------------------------

void* _tslAllocatorAlloc(TSL_ALLOCATOR* a, size_t size) {
  if (a && a->alloc) return a->alloc(a->user, size);
  return tslCheckAlloc(std::malloc(size ? size : 1));
}

void _tslAllocatorFree(TSL_ALLOCATOR* a, void* p) {
  if (a && a->free) {
    a->free(a->user, p);
    return;
  }
  std::free(p);
}

void* _tslAllocatorRealloc(TSL_ALLOCATOR* a, void* p, size_t size) {
  if (a && a->realloc) return a->realloc(a->user, p, size);
  return tslCheckAlloc(std::realloc(p, size ? size : 1));
}

void* _tslAllocatorAlignedAlloc(TSL_ALLOCATOR* a, size_t size, size_t alignment) {
  if (alignment == 0) alignment = 16;
  if (a && a->alignedAlloc) return a->alignedAlloc(a->user, size, alignment);
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size ? size : 1) != 0) p = nullptr;
  return tslCheckAlloc(p);
}

void _tslAllocatorAlignedFree(TSL_ALLOCATOR* a, void* p) {
  if (a && a->alignedFree) {
    a->alignedFree(a->user, p);
    return;
  }
  std::free(p);
}

void tslArrayInit(TSL_ARRAY* a, size_t elementSize, size_t step, TSL_ALLOCATOR* allocator) {
  a->elementSize = elementSize;
  a->step = step ? step : 1;
  a->allocator = allocator;
  a->size = 0;
  a->data = nullptr;
  a->capacity = 0;
}

void* tslArrayResize(TSL_ARRAY* a, size_t newSize) {
  if (newSize > a->capacity || (a->data == nullptr && newSize > 0)) {
    const size_t step = a->step ? a->step : 1;
    if (newSize > SIZE_MAX - step) tslCheckAlloc(nullptr);
    size_t cap = (newSize + step - 1) / step * step;
    if (a->elementSize && cap > SIZE_MAX / a->elementSize) tslCheckAlloc(nullptr);
    void* p = _tslAllocatorRealloc(a->allocator, a->data, cap * a->elementSize);
    if (!p) return a->data;  // an allocator of the caller's that refused
    a->data = p;
    a->capacity = cap;
  }
  a->size = newSize;
  return a->data;
}

void tslArrayFree(TSL_ARRAY* a) {
  if (a->data) {
    if (a->allocator && a->allocator->free)
      a->allocator->free(a->allocator->user, a->data);
    else
      std::free(a->data);
  }
  a->data = nullptr;
}

// ---- Report -------------------------------------------------------------------------------------

namespace {

TSL_SPINLOCK g_reportLock;
TSL_REPORT_SINK g_sink = _tslReportDefaultSink;
TSL_REPORT_HANDLER g_handler = _tslReportDefaultHandler;

constexpr char16_t kOutOfMemory[] = u"Error: Out of memory.";

}  // namespace

TSL_SPINLOCK* tslReportLock() { return &g_reportLock; }

void _tslReportInit() {
  g_reportLock.state.store(0);
  g_reportLock.count.store(0);
  g_reportLock.owner.store(0);
  g_sink = _tslReportDefaultSink;
  g_handler = _tslReportDefaultHandler;
}

void _tslReportDefaultSink(int, const char16_t* text) {
  std::u16string_view v = text ? std::u16string_view(text) : std::u16string_view();
  std::string line = sys::Utf16ToUtf8(v);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void _tslReportDefaultHandler(int kind) {
  if (kind == TSL_REPORT_ERROR) std::exit(1);
}

void tslReportString(int kind, const char16_t* text) {
  tslSpinLockEnter(&g_reportLock);
  TSL_REPORT_SINK sink = g_sink;
  sink(kind, text ? text : u"");
  TSL_REPORT_HANDLER handler = g_handler;
  tslSpinLockLeave(&g_reportLock);
  handler(kind);
}

void tslReportV(int kind, const char16_t* format, TSL_ARGLIST args) {
  auto* text = static_cast<char16_t*>(std::malloc(TSL_REPORT_CAPACITY * sizeof(char16_t)));
  if (!text) {
    tslReportString(TSL_REPORT_ERROR, kOutOfMemory);
    return;  // reached only under a handler that returns from kind 0
  }
  tslStrVPrintf(text, TSL_REPORT_CAPACITY, format, args);
  tslSpinLockEnter(&g_reportLock);
  g_sink(kind, text);
  TSL_REPORT_HANDLER handler = g_handler;
  tslSpinLockLeave(&g_reportLock);
  std::free(text);
  handler(kind);
}

void tslReportSetSink(TSL_REPORT_SINK sink) {
  TslSpinGuard g(&g_reportLock);
  g_sink = sink ? sink : _tslReportDefaultSink;
}

void tslReportSetHandler(TSL_REPORT_HANDLER handler) {
  TslSpinGuard g(&g_reportLock);
  g_handler = handler ? handler : _tslReportDefaultHandler;
}

void* tslCheckAlloc(void* p) {
  if (!p) tslReportString(TSL_REPORT_ERROR, kOutOfMemory);
  return p;
}
