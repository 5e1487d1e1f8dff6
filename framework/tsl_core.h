// The bottom layer of the framework: the recursive spin lock, the optional allocator, the growable
// array, and the leveled report with its replaceable sink and post-report handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "framework/tsl_format.h"
#include "framework/tsl_result.h"

// ---- Spin lock ----------------------------------------------------------------------------------

// A recursive spin lock for short regions. A zero-filled record is a free lock.
// state: 0 free, 1 being taken (the winner is storing count and owner), 2 held.
struct TSL_SPINLOCK {
  std::atomic<uint32_t> state{0};
  std::atomic<uint32_t> count{0};  // recursion depth of the holder
  std::atomic<uint64_t> owner{0};  // thread identifier of the holder; left as it was on release
};

// A small non-zero number naming the calling thread.
uint64_t _tslThreadSelfId();

void tslSpinLockEnter(TSL_SPINLOCK* lock);
// One attempt: TSL_OK when taken or re-entered by the holder, TSL_E_PENDING when another thread
// holds it. It waits only while another thread is between taking the state and storing its name.
TSL_RESULT tslSpinLockTryEnter(TSL_SPINLOCK* lock);
// Done by the holder: the lock becomes free after as many leaves as entries.
inline void tslSpinLockLeave(TSL_SPINLOCK* lock) {
  if (lock->count.fetch_sub(1, std::memory_order_relaxed) == 1)
    lock->state.store(0, std::memory_order_release);
}

// Scoped holder.
class TslSpinGuard {
 public:
  explicit TslSpinGuard(TSL_SPINLOCK* l) : l_(l) { tslSpinLockEnter(l_); }
  ~TslSpinGuard() { tslSpinLockLeave(l_); }
  TslSpinGuard(const TslSpinGuard&) = delete;
  TslSpinGuard& operator=(const TslSpinGuard&) = delete;

 private:
  TSL_SPINLOCK* l_;
};

// ---- Allocator and growable array --------------------------------------------------------------

// Optional memory callbacks, each taking the user data first. A null allocator means the C heap.
struct TSL_ALLOCATOR {
  void* (*alloc)(void* user, size_t size);
  void (*free)(void* user, void* p);
  void* (*realloc)(void* user, void* p, size_t size);
  void* (*alignedAlloc)(void* user, size_t size, size_t alignment);
  void (*alignedFree)(void* user, void* p);
  void* reserved;  // not used by the framework
  void* user;
};

void* _tslAllocatorAlloc(TSL_ALLOCATOR* a, size_t size);
void _tslAllocatorFree(TSL_ALLOCATOR* a, void* p);
void* _tslAllocatorRealloc(TSL_ALLOCATOR* a, void* p, size_t size);
// Alignment is a power of two; the block is freed with _tslAllocatorAlignedFree.
void* _tslAllocatorAlignedAlloc(TSL_ALLOCATOR* a, size_t size, size_t alignment);
void _tslAllocatorAlignedFree(TSL_ALLOCATOR* a, void* p);

struct TSL_ARRAY {
  size_t elementSize;
  size_t step;  // capacity grows to multiples of this
  TSL_ALLOCATOR* allocator;
  size_t size;  // elements in use
  void* data;
  size_t capacity;  // elements allocated
};

void tslArrayInit(TSL_ARRAY* a, size_t elementSize, size_t step, TSL_ALLOCATOR* allocator);
// Sets the size; beyond the capacity the capacity becomes the smallest multiple of the step that
// holds it and the data is reallocated (contents kept). Returns the data.
void* tslArrayResize(TSL_ARRAY* a, size_t newSize);
// Frees the data and sets it to null; size and capacity are left as they are.
void tslArrayFree(TSL_ARRAY* a);

// ---- Report -------------------------------------------------------------------------------------

// Report kinds.
constexpr int TSL_REPORT_ERROR = 0;  // fatal: the handler does not return
constexpr int TSL_REPORT_WARNING = 1;
constexpr int TSL_REPORT_MESSAGE = 2;
constexpr int TSL_REPORT_INFORMATION = 3;
constexpr int TSL_REPORT_DEBUG = 4;

// The longest report text, in characters with its terminator.
constexpr uint32_t TSL_REPORT_CAPACITY = 1025;

using TSL_REPORT_SINK = void (*)(int kind, const char16_t* text);
using TSL_REPORT_HANDLER = void (*)(int kind);

// The report lock: taken around the sink and around changes of the sink and handler. The log
// stream of the application takes it too; it is always taken before the file-system lock.
TSL_SPINLOCK* tslReportLock();

void tslReportV(int kind, const char16_t* format, TSL_ARGLIST args);
// Formats (a text of more than 1024 characters comes out empty) and reports it. Text that comes
// from outside (files, scripts, the network) goes through "%ls" or tslReportString, never in the
// place of the format.
template <class... A>
void tslReport(int kind, const char16_t* format, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    tslReportV(kind, format, TSL_ARGLIST{nullptr, 0});
  } else {
    const TSL_ARG list[] = {TSL_ARG(a)...};
    tslReportV(kind, format, TSL_ARGLIST{list, sizeof...(A)});
  }
}
// The sink under the report lock, then the handler outside it.
void tslReportString(int kind, const char16_t* text);
void tslReportSetSink(TSL_REPORT_SINK sink);        // null: the default sink
void tslReportSetHandler(TSL_REPORT_HANDLER handler);  // null: the default handler
// A null pointer is reported at kind 0 "Error: Out of memory."; the pointer comes back unchanged.
void* tslCheckAlloc(void* p);
template <class T>
T* tslCheckAlloc(T* p) {
  return static_cast<T*>(tslCheckAlloc(static_cast<void*>(p)));
}

// Writes the text and a line feed to the standard error stream (UTF-8).
void _tslReportDefaultSink(int kind, const char16_t* text);
// Kind 0 ends the process with exit code 1; other kinds do nothing.
void _tslReportDefaultHandler(int kind);
// Start-up: the report lock free, the default sink and handler.
void _tslReportInit();

// Processor count read at start-up (at least 1); the spin lock spins only when it is 2 or more.
extern int tslCpuCount;
