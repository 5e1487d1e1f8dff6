// The framework's TCP layer and its resolver workers.
#include "framework/msw_socket.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "framework/tsl_container.h"
#include "framework/tsl_core.h"
#include "framework/tsl_thread.h"
#include "platform/sys/codepage.h"

// Resolver flags.
namespace {
constexpr uint32_t kQuit = 0x01;
constexpr uint32_t kFreeSelf = 0x02;
constexpr uint32_t kJob = 0x04;
constexpr uint32_t kRunning = 0x08;
constexpr uint32_t kReady = 0x10;
constexpr uint32_t kCancelled = 0x20;
}  // namespace

struct TSL_MSW_RESOLVER {
  TSL_THREAD thread;
  TSL_LINK link;
  TSL_CRITICAL_SECTION* lock;  // the one section of all workers
  sys::Event* event;           // automatic reset; wakes the worker
  uint32_t flags;
  TSL_ARRAY name;              // bytes, with a terminator
  uint32_t address;            // network order; 0xFFFFFFFF when the lookup failed
};

namespace {

std::once_flag g_initOnce;
std::once_flag g_termOnce;
bool g_ready = false;

TSL_SPINLOCK g_poolLock;
TSL_POOL g_pool;

TSL_CRITICAL_SECTION g_resolverLock;
TSL_LIST g_workers;
std::atomic<TSL_MSW_LOOKUP> g_lookup{nullptr};

// The workers' blocking lookups need the stack the system's resolver expects (name-service
// modules, DNS buffers); a few kilobytes are not enough for it here.
constexpr size_t kResolverStack = 256 * 1024;

TSL_MSW_SOCKET* TakeRecord() {
  TSL_MSW_SOCKET* s;
  {
    TslSpinGuard hold(&g_poolLock);
    s = static_cast<TSL_MSW_SOCKET*>(tslPoolAlloc(&g_pool));
  }
  tslCheckAlloc(s);
  if (!s) return nullptr;
  s->socket = sock::kInvalidSocket;
  s->state = TSL_MSW_SOCKET_CLOSED;
  s->resolver = nullptr;
  s->port = 0;
  s->sendCap = 0;
  return s;
}

void FreeWorker(TSL_MSW_RESOLVER* w) {
  tslArrayFree(&w->name);
  if (w->event) sys::CloseEvent(w->event);
  std::free(w);
}

uint32_t ResolverMain(void* arg) {
  auto* w = static_cast<TSL_MSW_RESOLVER*>(arg);
  tslCriticalSectionEnter(w->lock);
  for (;;) {
    while (w->flags & (kQuit | kFreeSelf | kJob)) {
      if (w->flags & kFreeSelf) {
        TSL_CRITICAL_SECTION* lock = w->lock;
        tslListUnlink(&g_workers, &w->link);
        sys::CloseThread(w->thread);
        FreeWorker(w);
        tslCriticalSectionLeave(lock);
        return 0;
      }
      if (w->flags & kQuit) {
        tslCriticalSectionLeave(w->lock);
        return 0;
      }
      w->flags = (w->flags & ~kJob) | kRunning;
      // Nobody writes the name while the lookup runs: only an idle worker takes a new one.
      const char* name = static_cast<const char*>(w->name.data);
      tslCriticalSectionLeave(w->lock);
      TSL_MSW_LOOKUP lookup = g_lookup.load();
      uint32_t address = 0;
      const int rc = lookup ? lookup(name, &address) : sock::GetHostByName(name, &address);
      tslCriticalSectionEnter(w->lock);
      w->address = rc == 0 ? address : 0xFFFFFFFFu;
      w->flags &= ~kRunning;
      if (w->flags & kCancelled)
        w->flags &= ~kCancelled;  // the result is dropped and the worker is idle again
      else
        w->flags |= kReady;
    }
    sys::ResetEvent(w->event);
    tslCriticalSectionLeave(w->lock);
    sys::WaitForEvent(w->event, sys::kInfinite);
    tslCriticalSectionEnter(w->lock);
  }
}

}  // namespace

void tslMswSocketInit() {
  std::call_once(g_initOnce, [] {
    if (sock::Startup(0x0101) != 0) tslReport(TSL_REPORT_ERROR, u"Error: Can't initialized.");
    tslPoolInit(&g_pool, sizeof(TSL_MSW_SOCKET), 8);
    tslCriticalSectionInit(&g_resolverLock);
    tslListInit(&g_workers, offsetof(TSL_MSW_RESOLVER, link), nullptr, nullptr);
    g_ready = true;
    if (std::atexit(_tslMswSocketTerm) != 0) tslReport(TSL_REPORT_ERROR, u"Error: Can't initialized.");
  });
}

void _tslMswSocketTerm() {
  if (!g_ready) return;
  std::call_once(g_termOnce, [] {
    _tslMswResolverStopAll();
    {
      TslSpinGuard hold(&g_poolLock);
      tslPoolDestroy(&g_pool);
    }
    sock::Cleanup();
    g_ready = false;
  });
}

// ---- Sockets ------------------------------------------------------------------------------------

void _tslMswSocketSetOptions(TSL_MSW_SOCKET* s, bool noDelay) {
  sock::SetNonBlocking(s->socket, true);
  int cap = 0;
  s->sendCap = sock::GetSendBufferSize(s->socket, &cap) == 0 && cap > 0 ? static_cast<uint32_t>(cap) : 0;
  if (noDelay) sock::SetNoDelay(s->socket, true);
}

bool _tslMswSocketStartConnect(TSL_MSW_SOCKET* s, uint32_t address) {
  if (sock::Connect(s->socket, address, s->port) == 0) return true;
  return sock::GetLastError() == sock::kErrWouldBlock;
}

TSL_RESULT tslMswSocketConnect(const char16_t* host, uint16_t port, TSL_MSW_SOCKET** out) {
  if (!out) return TSL_E_BADARG;
  *out = nullptr;
  if (!host || !host[0] || port == 0) return TSL_E_BADARG;
  TSL_MSW_SOCKET* s = TakeRecord();
  if (!s) return TSL_E_CREATE;
  s->port = sock::HostToNet16(port);
  s->socket = sock::CreateTcpSocket();
  if (s->socket == sock::kInvalidSocket) {
    tslMswSocketClose(s);
    return TSL_E_CREATE;
  }
  _tslMswSocketSetOptions(s, true);

  const std::string name = sys::Utf16ToUtf8(std::u16string_view(host));
  const uint32_t address = sock::InetAddr(name.c_str());
  if (address != sock::kAddrNone) {
    if (_tslMswSocketStartConnect(s, address)) s->state = TSL_MSW_SOCKET_CONNECTING;
  } else {
    s->resolver = _tslMswResolverStart(name.c_str());
    if (s->resolver) s->state = TSL_MSW_SOCKET_RESOLVING;
  }
  if (s->state == TSL_MSW_SOCKET_CLOSED) {
    tslMswSocketClose(s);
    return TSL_E_CREATE;
  }
  *out = s;
  return TSL_OK;
}

TSL_RESULT tslMswSocketPollConnect(TSL_MSW_SOCKET* s) {
  if (!s) return TSL_E_IO;
  switch (s->state) {
    case TSL_MSW_SOCKET_RESOLVING: {
      uint32_t address = 0;
      if (_tslMswResolverPoll(s->resolver, &address) != TSL_OK) {
        std::this_thread::yield();
        return TSL_E_PENDING;
      }
      s->resolver = nullptr;  // the worker is idle again
      if (address == 0xFFFFFFFFu || !_tslMswSocketStartConnect(s, address)) {
        s->state = TSL_MSW_SOCKET_CLOSED;
        return TSL_E_IO;
      }
      s->state = TSL_MSW_SOCKET_CONNECTING;
      return TSL_E_PENDING;
    }
    case TSL_MSW_SOCKET_CONNECTING: {
      // A connect that failed is a failure, never a connection: the readiness check hands back
      // the socket's pending error instead of reporting it writable.
      sock::Readiness r{};
      const int n = sock::SelectOne(s->socket, 0, &r);
      if (n == sock::kSocketError || r.failed) {
        s->state = TSL_MSW_SOCKET_CLOSED;
        return TSL_E_IO;
      }
      if (!r.writable) return TSL_E_PENDING;
      s->state = TSL_MSW_SOCKET_CONNECTED;
      return TSL_OK;
    }
    case TSL_MSW_SOCKET_CONNECTED: return TSL_OK;
    default: return TSL_E_IO;
  }
}

bool _tslMswListenLoopback() {
  const char* v = std::getenv("VEL_LISTEN_LOOPBACK");
  return v && std::strcmp(v, "1") == 0;
}

TSL_RESULT tslMswSocketListen(uint16_t port, TSL_MSW_SOCKET** out) {
  if (!out) return TSL_E_BADARG;
  *out = nullptr;
  if (port == 0) return TSL_E_BADARG;
  TSL_MSW_SOCKET* s = TakeRecord();
  if (!s) return TSL_E_CREATE;
  s->port = sock::HostToNet16(port);
  s->socket = sock::CreateTcpSocket();
  if (s->socket != sock::kInvalidSocket) {
    _tslMswSocketSetOptions(s, false);
    const uint32_t address = _tslMswListenLoopback() ? sock::HostToNet32(0x7F000001u) : sock::kAddrAny;
    if (sock::Bind(s->socket, address, s->port) == 0 && sock::Listen(s->socket, 1) == 0) {
      s->state = TSL_MSW_SOCKET_LISTENING;
      *out = s;
      return TSL_OK;
    }
  }
  tslMswSocketClose(s);
  return TSL_E_CREATE;
}

TSL_RESULT tslMswSocketAccept(TSL_MSW_SOCKET* listener, TSL_MSW_SOCKET** out) {
  if (out) *out = nullptr;
  if (!listener || listener->state != TSL_MSW_SOCKET_LISTENING || !out) return TSL_E_IO;
  const sock::Socket c = sock::Accept(listener->socket, nullptr, nullptr);
  if (c == sock::kInvalidSocket) {
    if (sock::GetLastError() == sock::kErrWouldBlock) return TSL_E_PENDING;
    listener->state = TSL_MSW_SOCKET_CLOSED;
    return TSL_E_IO;
  }
  TSL_MSW_SOCKET* s = TakeRecord();
  if (!s) {
    sock::CloseSocket(c);
    return TSL_E_IO;
  }
  s->socket = c;
  s->port = listener->port;
  _tslMswSocketSetOptions(s, true);
  s->state = TSL_MSW_SOCKET_CONNECTED;
  *out = s;
  return TSL_OK;
}

TSL_RESULT tslMswSocketRecv(TSL_MSW_SOCKET* s, void* buffer, uint32_t size, uint32_t* received) {
  if (received) *received = 0;
  if (!s || s->state != TSL_MSW_SOCKET_CONNECTED) return TSL_E_IO;
  if (size == 0) return TSL_OK;
  if (!buffer) return TSL_E_BADARG;
  const int want = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
  const int n = sock::Recv(s->socket, buffer, want);
  if (n > 0) {
    if (received) *received = static_cast<uint32_t>(n);
    return TSL_OK;
  }
  if (n == sock::kSocketError && sock::GetLastError() == sock::kErrWouldBlock) return TSL_OK;
  // An orderly close by the peer, or any other failure; the socket stays open until closed.
  s->state = TSL_MSW_SOCKET_CLOSED;
  return TSL_E_IO;
}

TSL_RESULT tslMswSocketSend(TSL_MSW_SOCKET* s, const void* data, uint32_t size, uint32_t* sent) {
  if (sent) *sent = 0;
  if (!s || s->state != TSL_MSW_SOCKET_CONNECTED) return TSL_E_IO;
  if (size == 0) return TSL_OK;
  if (!data) return TSL_E_BADARG;
  if (s->sendCap != 0 && size > s->sendCap) size = s->sendCap;
  const int want = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
  const int n = sock::Send(s->socket, data, want);
  if (n >= 0) {
    if (sent) *sent = static_cast<uint32_t>(n);
    return TSL_OK;
  }
  if (sock::GetLastError() == sock::kErrWouldBlock) return TSL_OK;
  s->state = TSL_MSW_SOCKET_CLOSED;
  return TSL_E_IO;
}

void tslMswSocketClose(TSL_MSW_SOCKET* s) {
  if (!s) return;
  if (s->resolver) {
    _tslMswResolverCancel(s->resolver);
    s->resolver = nullptr;
  }
  if (s->socket != sock::kInvalidSocket) {
    sock::Shutdown(s->socket, sock::kShutBoth);
    sock::CloseSocket(s->socket);
    s->socket = sock::kInvalidSocket;
  }
  s->state = TSL_MSW_SOCKET_CLOSED;
  TslSpinGuard hold(&g_poolLock);
  tslPoolFreeCallback(&g_pool, s);
}

// ---- Resolver workers ---------------------------------------------------------------------------

TSL_MSW_RESOLVER* _tslMswResolverStart(const char* name) {
  if (!name) return nullptr;
  tslCriticalSectionEnter(&g_resolverLock);
  TSL_MSW_RESOLVER* w = nullptr;
  for (TSL_LINK* l = g_workers.head.next; l != &g_workers.head; l = l->next) {
    auto* c = static_cast<TSL_MSW_RESOLVER*>(tslListNode(&g_workers, l));
    if (c->flags == 0) {
      w = c;
      break;
    }
  }
  if (!w) {
    w = tslCheckAlloc(static_cast<TSL_MSW_RESOLVER*>(std::calloc(1, sizeof(TSL_MSW_RESOLVER))));
    if (!w) {
      tslCriticalSectionLeave(&g_resolverLock);
      return nullptr;
    }
    w->lock = &g_resolverLock;
    tslArrayInit(&w->name, 1, 64, nullptr);
    w->event = sys::CreateEvent(false, false);
    if (!w->event) tslReport(TSL_REPORT_ERROR, u"Error: Out of memory.");
    // The thread waits for the section, which is held until the worker is complete.
    if (!w->event || tslThreadCreate(&w->thread, ResolverMain, w, 0, kResolverStack) != TSL_OK) {
      FreeWorker(w);
      tslCriticalSectionLeave(&g_resolverLock);
      return nullptr;
    }
    tslListAppend(&g_workers, w);
  }
  const size_t n = std::strlen(name);
  char* dst = static_cast<char*>(tslArrayResize(&w->name, n + 1));
  std::memcpy(dst, name, n + 1);
  w->flags |= kJob;
  sys::SetEvent(w->event);
  tslCriticalSectionLeave(&g_resolverLock);
  return w;
}

TSL_RESULT _tslMswResolverPoll(TSL_MSW_RESOLVER* w, uint32_t* address) {
  if (!w) return TSL_E_NOTREADY;
  tslCriticalSectionEnter(&g_resolverLock);
  if (w->flags & kReady) {
    if (address) *address = w->address;
    w->flags &= ~kReady;
    tslCriticalSectionLeave(&g_resolverLock);
    return TSL_OK;
  }
  sys::SetEvent(w->event);
  tslCriticalSectionLeave(&g_resolverLock);
  return TSL_E_NOTREADY;
}

void _tslMswResolverCancel(TSL_MSW_RESOLVER* w) {
  if (!w) return;
  tslCriticalSectionEnter(&g_resolverLock);
  w->flags &= ~(kJob | kReady);
  if (w->flags & kRunning) w->flags |= kCancelled;
  tslCriticalSectionLeave(&g_resolverLock);
}

void _tslMswResolverStopAll() {
  tslCriticalSectionEnter(&g_resolverLock);
  while (g_workers.count > 0) {
    auto* w = static_cast<TSL_MSW_RESOLVER*>(tslListNode(&g_workers, g_workers.head.next));
    if (w->flags & (kRunning | kReady)) w->flags |= kCancelled;
    if (w->flags & kFreeSelf) {
      sys::SetEvent(w->event);
      tslCriticalSectionLeave(&g_resolverLock);
      std::this_thread::yield();
      tslCriticalSectionEnter(&g_resolverLock);
      continue;
    }
    w->flags |= kQuit;
    sys::SetEvent(w->event);
    tslCriticalSectionLeave(&g_resolverLock);
    tslThreadJoin(w->thread);
    tslCriticalSectionEnter(&g_resolverLock);
    tslListUnlink(&g_workers, &w->link);
    FreeWorker(w);
  }
  tslCriticalSectionLeave(&g_resolverLock);
  tslCriticalSectionDelete(&g_resolverLock);
}

uint32_t _tslMswResolverCount() {
  tslCriticalSectionEnter(&g_resolverLock);
  const uint32_t n = g_workers.count;
  tslCriticalSectionLeave(&g_resolverLock);
  return n;
}

uint32_t _tslMswResolverIdleCount() {
  tslCriticalSectionEnter(&g_resolverLock);
  uint32_t n = 0;
  for (TSL_LINK* l = g_workers.head.next; l != &g_workers.head; l = l->next)
    if (static_cast<TSL_MSW_RESOLVER*>(tslListNode(&g_workers, l))->flags == 0) ++n;
  tslCriticalSectionLeave(&g_resolverLock);
  return n;
}

void _tslMswResolverSetLookup(TSL_MSW_LOOKUP lookup) { g_lookup.store(lookup); }
