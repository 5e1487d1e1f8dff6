// Critical sections, threads, rings and processor information.
#include "framework/tsl_thread.h"

#include <cstdlib>
#include <cstring>

#include "framework/tsl_container.h"
#include "platform/sys/thread_self.h"

// ---- Critical sections --------------------------------------------------------------------------

void tslCriticalSectionInit(TSL_CRITICAL_SECTION* cs) {
  try {
    new (cs->storage) sys::CriticalSection(4096);
    cs->ready = true;
  } catch (...) {
    cs->ready = false;
    tslReportString(TSL_REPORT_ERROR, u"Error: Out of memory.");
  }
}

void tslCriticalSectionDelete(TSL_CRITICAL_SECTION* cs) {
  if (!cs->ready) return;
  cs->get()->~CriticalSection();
  cs->ready = false;
}

// ---- Threads ------------------------------------------------------------------------------------

const int tslThreadPriorityTable[5] = {sys::kPriorityHighest, sys::kPriorityAboveNormal,
                                       sys::kPriorityNormal, sys::kPriorityBelowNormal,
                                       sys::kPriorityLowest};

namespace {

// Lives from tslThreadCreate until the new thread has read it.
struct ThreadRecord {
  TSL_THREAD_ENTRY entry;
  void* arg;
  int priority;
};

TSL_SPINLOCK g_recordLock;
TSL_POOL g_recordPool;
bool g_recordPoolReady = false;
uint64_t g_processMask = 0;

ThreadRecord* TakeRecord() {
  TslSpinGuard g(&g_recordLock);
  if (!g_recordPoolReady) {
    tslPoolInit(&g_recordPool, sizeof(ThreadRecord), 4);
    g_recordPoolReady = true;
  }
  return static_cast<ThreadRecord*>(tslPoolAlloc(&g_recordPool));
}

void GiveRecord(ThreadRecord* r) {
  TslSpinGuard g(&g_recordLock);
  if (g_recordPoolReady) tslPoolFreeCallback(&g_recordPool, r);
}

uint32_t _tslThreadEntry(void* p) {
  auto* r = static_cast<ThreadRecord*>(p);
  TSL_THREAD_ENTRY entry = r->entry;
  void* arg = r->arg;
  int priority = r->priority;
  GiveRecord(r);
  // A new thread inherits its creator's processor set here; the framework's threads may run on
  // every processor of the process, whatever thread created them.
  sys::SetCurrentThreadAffinity(_tslProcessAffinityMask());
  sys::ApplyCurrentThreadPriority(priority);
  return entry(arg);
}

}  // namespace

uint64_t _tslProcessAffinityMask() {
  if (g_processMask == 0) g_processMask = sys::ProcessAffinityMask();
  return g_processMask;
}

void _tslThreadInit() {
  {
    TslSpinGuard g(&g_recordLock);
    if (!g_recordPoolReady) {
      tslPoolInit(&g_recordPool, sizeof(ThreadRecord), 4);
      g_recordPoolReady = true;
    }
  }
  // Read before the pinning below, which narrows the calling thread's set.
  g_processMask = sys::ProcessAffinityMask();
  // Pin the main thread to the first processor the process may use.
  uint64_t first = g_processMask & (~g_processMask + 1);
  sys::SetCurrentThreadAffinity(first ? first : 1);
}

void _tslThreadTerm() {
  TslSpinGuard g(&g_recordLock);
  if (g_recordPoolReady) {
    tslPoolDestroy(&g_recordPool);
    g_recordPoolReady = false;
  }
}

TSL_RESULT tslThreadCreate(TSL_THREAD* out, TSL_THREAD_ENTRY entry, void* arg, uint32_t priorityIndex,
                           size_t stackSize) {
  if (!entry || priorityIndex > 4) return TSL_E_BADARG;
  ThreadRecord* r = TakeRecord();
  if (!r) return TSL_E_CREATE;
  r->entry = entry;
  r->arg = arg;
  r->priority = tslThreadPriorityTable[priorityIndex];
  // A stack below the platform's minimum cannot even hold the C library's own use of it.
  if (stackSize < sys::ThreadStackMinimum()) stackSize = sys::ThreadStackMinimum();
  sys::Thread* t = sys::CreateThread(stackSize, _tslThreadEntry, r, true);
  if (!t) {
    GiveRecord(r);
    return TSL_E_CREATE;
  }
  sys::SetThreadPriority(t, r->priority);
  sys::ResumeThread(t);
  if (out) *out = t;
  else sys::CloseThread(t);
  return TSL_OK;
}

uint32_t tslThreadJoin(TSL_THREAD thread) {
  if (!thread) return 0;
  sys::WaitForThread(thread, sys::kInfinite);
  uint32_t code = 0;
  sys::GetExitCodeThread(thread, &code);
  sys::CloseThread(thread);
  return code;
}

// ---- Rings --------------------------------------------------------------------------------------

namespace {

bool RingFull(const RingBuffer* r) { return (r->writeIndex + 1) % r->capacity == r->readIndex; }

bool RingGrow(RingBuffer* r) {
  size_t newCap = r->capacity + r->step;
  if (newCap < r->capacity || newCap > SIZE_MAX / r->elementSize) {
    tslCheckAlloc(nullptr);
    return false;
  }
  auto* data = static_cast<unsigned char*>(_tslAllocatorAlloc(r->allocator, newCap * r->elementSize));
  if (!data) return false;
  size_t n = 0;
  const auto* old = static_cast<const unsigned char*>(r->data);
  for (size_t i = r->readIndex; i != r->writeIndex; i = (i + 1) % r->capacity, ++n)
    std::memcpy(data + n * r->elementSize, old + i * r->elementSize, r->elementSize);
  _tslAllocatorFree(r->allocator, r->data);
  r->data = data;
  r->capacity = newCap;
  r->readIndex = 0;
  r->writeIndex = n;
  return true;
}

}  // namespace

size_t tslRingBufferWrite(RingBuffer* ring, const void* src, size_t count) {
  if (!ring->data || ring->capacity == 0) return 0;
  const auto* s = static_cast<const unsigned char*>(src);
  for (size_t k = 0; k < count; ++k) {
    if (RingFull(ring)) {
      if (ring->step == 0 || !RingGrow(ring)) return k;
    }
    std::memcpy(static_cast<unsigned char*>(ring->data) + ring->writeIndex * ring->elementSize,
                s + k * ring->elementSize, ring->elementSize);
    ring->writeIndex = (ring->writeIndex + 1) % ring->capacity;
  }
  return count;
}

size_t tslRingBufferRead(RingBuffer* ring, void* dst, size_t count) {
  if (!ring->data || ring->capacity == 0) return 0;
  auto* d = static_cast<unsigned char*>(dst);
  size_t k = 0;
  while (k < count && ring->readIndex != ring->writeIndex) {
    std::memcpy(d + k * ring->elementSize,
                static_cast<const unsigned char*>(ring->data) + ring->readIndex * ring->elementSize,
                ring->elementSize);
    ring->readIndex = (ring->readIndex + 1) % ring->capacity;
    ++k;
  }
  return k;
}

// ---- Processor information ----------------------------------------------------------------------

uint32_t tslCpuFlags = 0;

void _tslCpuInit() {
  int n = sys::ProcessorCount();
  tslCpuCount = n > 0 ? n : 1;
  tslCpuFlags = 0;
#if defined(__x86_64__) || defined(__i386__)
  // The C library's math functions use SSE2 wherever the processor has it.
  if (__builtin_cpu_supports("sse2")) tslCpuFlags |= TSL_CPU_SSE2;
#endif
}

// ---- Worker scheduler ---------------------------------------------------------------------------
//
// One record per processor with four worker queues, four shared job queues, and pools for job and
// worker records. Nothing in the program submits a job or starts a worker, so the queues stay
// empty; shut-down still cancels and joins whatever is there.

namespace {

struct WorkerJob {
  TSL_LINK link;
  void (*run)(void* arg);
  void* arg;
  bool cancelled;
};

struct Worker {
  TSL_LINK link;
  TSL_THREAD thread;
  sys::Event* wake;
  volatile bool quit;
};

struct Processor {
  TSL_LIST workers[4];
};

struct Scheduler {
  bool ready = false;
  TSL_CRITICAL_SECTION lock;
  Processor* processors = nullptr;
  int processorCount = 0;
  TSL_LIST jobs[4];
  TSL_LIST finished;
  TSL_POOL jobPool;
  TSL_POOL workerPool;
};

Scheduler g_sched;

}  // namespace

void _tslWorkerInit() {
  if (g_sched.ready) return;
  tslCriticalSectionInit(&g_sched.lock);
  tslCriticalSectionEnter(&g_sched.lock);
  g_sched.processorCount = tslCpuCount;
  g_sched.processors =
      static_cast<Processor*>(tslCheckAlloc(std::calloc(g_sched.processorCount, sizeof(Processor))));
  for (int p = 0; p < g_sched.processorCount; ++p)
    for (TSL_LIST& q : g_sched.processors[p].workers) tslListInit(&q, offsetof(Worker, link), nullptr, nullptr);
  for (TSL_LIST& q : g_sched.jobs) tslListInit(&q, offsetof(WorkerJob, link), nullptr, nullptr);
  tslListInit(&g_sched.finished, offsetof(WorkerJob, link), nullptr, nullptr);
  tslPoolInit(&g_sched.jobPool, sizeof(WorkerJob), 16);
  tslPoolInit(&g_sched.workerPool, sizeof(Worker), 4);
  g_sched.ready = true;
  tslCriticalSectionLeave(&g_sched.lock);
}

void _tslWorkerStopAll() {
  if (!g_sched.ready) return;
  tslCriticalSectionEnter(&g_sched.lock);
  for (TSL_LIST& q : g_sched.jobs) {
    while (auto* job = static_cast<WorkerJob*>(tslListGetFirst(&q))) {
      tslListUnlink(&q, &job->link);
      job->cancelled = true;
      tslListAppend(&g_sched.finished, job);
    }
  }
  for (int p = 0; p < g_sched.processorCount; ++p)
    for (TSL_LIST& q : g_sched.processors[p].workers)
      for (TSL_LINK* l = q.head.next; l != &q.head; l = l->next) {
        auto* w = static_cast<Worker*>(tslListNode(&q, l));
        w->quit = true;
        sys::SetEvent(w->wake);
      }
  tslCriticalSectionLeave(&g_sched.lock);
  for (int p = 0; p < g_sched.processorCount; ++p)
    for (TSL_LIST& q : g_sched.processors[p].workers)
      while (auto* w = static_cast<Worker*>(tslListGetFirst(&q))) {
        tslListUnlink(&q, &w->link);
        tslThreadJoin(w->thread);
        sys::CloseEvent(w->wake);
        tslPoolFreeCallback(&g_sched.workerPool, w);
      }
}

void _tslWorkerTerm() {
  if (!g_sched.ready) return;
  tslCriticalSectionEnter(&g_sched.lock);
  std::free(g_sched.processors);
  g_sched.processors = nullptr;
  g_sched.processorCount = 0;
  tslPoolDestroy(&g_sched.jobPool);
  tslPoolDestroy(&g_sched.workerPool);
  g_sched.ready = false;
  tslCriticalSectionLeave(&g_sched.lock);
  tslCriticalSectionDelete(&g_sched.lock);
}
