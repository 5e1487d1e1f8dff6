// TCP sockets and host-name lookup over POSIX sockets (see socket.h for the differences kept out
// of the callers' sight).
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace sock {
namespace {

std::atomic<int> g_startups{0};
thread_local int t_lastError = 0;

int FromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return kErrInterrupted;
    case EBADF: return kErrBadHandle;
    case EACCES:
    case EPERM: return kErrAccess;
    case EFAULT: return kErrFault;
    case EINVAL: return kErrInvalid;
    case EMFILE:
    case ENFILE: return kErrTooManyOpen;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK: return kErrWouldBlock;
    case EINPROGRESS: return kErrInProgress;
    case EALREADY: return kErrAlready;
    case ENOTSOCK: return kErrNotSocket;
    case EMSGSIZE: return kErrMsgSize;
    case EOPNOTSUPP: return kErrOpNotSupported;
    case EADDRINUSE: return kErrAddrInUse;
    case EADDRNOTAVAIL: return kErrAddrNotAvail;
    case ENETDOWN: return kErrNetDown;
    case ENETUNREACH: return kErrNetUnreach;
    case ECONNABORTED: return kErrConnAborted;
    case ECONNRESET: return kErrConnReset;
    case EPIPE: return kErrShutdown;
    case ENOBUFS:
    case ENOMEM: return kErrNoBufs;
    case EISCONN: return kErrIsConn;
    case ENOTCONN: return kErrNotConn;
    case ETIMEDOUT: return kErrTimedOut;
    case ECONNREFUSED: return kErrConnRefused;
    case EHOSTUNREACH: return kErrHostUnreach;
    default: return kErrInvalid;
  }
}

// Records the outcome of a call: the mapped errno on failure, 0 on success.
int Fail() {
  t_lastError = FromErrno(errno);
  return kSocketError;
}
int Fail(int error) {
  t_lastError = error;
  return kSocketError;
}
int Ok(int result = 0) {
  t_lastError = 0;
  return result;
}

sockaddr_in MakeAddr(uint32_t addr, uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = addr;
  a.sin_port = port;
  return a;
}

int SetIntOption(Socket s, int level, int name, int value) {
  if (setsockopt(s, level, name, &value, sizeof value) != 0) return Fail();
  return Ok();
}

int GetIntOption(Socket s, int level, int name, int* value) {
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(s, level, name, &v, &len) != 0) return Fail();
  if (value) *value = v;
  return Ok();
}

int NameOf(int (*get)(int, sockaddr*, socklen_t*), Socket s, uint32_t* addr, uint16_t* port) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  if (get(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return Fail();
  if (addr) *addr = a.sin_addr.s_addr;
  if (port) *port = a.sin_port;
  return Ok();
}

}  // namespace

int Startup(uint16_t version) {
  const unsigned major = version & 0xFF, minor = version >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return kErrVersion;
  g_startups.fetch_add(1);
  return 0;
}

int Cleanup() {
  int n = g_startups.load();
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return Fail(kErrNotInitialised);
  return Ok();
}

int GetLastError() { return t_lastError; }
void SetLastError(int error) { t_lastError = error; }

uint16_t HostToNet16(uint16_t v) { return htons(v); }
uint16_t NetToHost16(uint16_t v) { return ntohs(v); }
uint32_t HostToNet32(uint32_t v) { return htonl(v); }
uint32_t NetToHost32(uint32_t v) { return ntohl(v); }

Socket CreateTcpSocket() {
  if (g_startups.load() <= 0) {
    Fail(kErrNotInitialised);
    return kInvalidSocket;
  }
  // Close-on-exec so a launched helper never inherits a match's connection.
  Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    Fail();
    return kInvalidSocket;
  }
  return Ok(s);
}

int SetNonBlocking(Socket s, bool on) {
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0) return Fail();
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(s, F_SETFL, flags) != 0) return Fail();
  return Ok();
}

int SetNoDelay(Socket s, bool on) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
int SetReuseAddress(Socket s, bool on) { return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int GetSendBufferSize(Socket s, int* bytes) { return GetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
int SetSendBufferSize(Socket s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
int GetReceiveBufferSize(Socket s, int* bytes) { return GetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
int SetReceiveBufferSize(Socket s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }

int Bind(Socket s, uint32_t addr, uint16_t port) {
  if (SetReuseAddress(s, true) != 0) return kSocketError;
  sockaddr_in a = MakeAddr(addr, port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail();
  return Ok();
}

int Listen(Socket s, int backlog) {
  if (listen(s, backlog) != 0) return Fail();
  return Ok();
}

Socket Accept(Socket s, uint32_t* addr, uint16_t* port) {
  sockaddr_in a;
  socklen_t len = sizeof a;
  Socket c;
  do {
    c = accept4(s, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  if (c < 0) {
    Fail();
    return kInvalidSocket;
  }
  if (addr) *addr = a.sin_addr.s_addr;
  if (port) *port = a.sin_port;
  return Ok(c);
}

int Connect(Socket s, uint32_t addr, uint16_t port) {
  sockaddr_in a = MakeAddr(addr, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return Ok();
  // An interrupted or non-blocking connect goes on in the background, which is what Winsock's
  // would-block answer means to its callers.
  if (errno == EINPROGRESS || errno == EINTR) return Fail(kErrWouldBlock);
  return Fail();
}

int GetSockName(Socket s, uint32_t* addr, uint16_t* port) { return NameOf(getsockname, s, addr, port); }
int GetPeerName(Socket s, uint32_t* addr, uint16_t* port) { return NameOf(getpeername, s, addr, port); }

int Send(Socket s, const void* data, int size) {
  if (size < 0 || (size > 0 && !data)) return Fail(kErrInvalid);
  ssize_t n;
  do {
    n = send(s, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail();
  return Ok(static_cast<int>(n));
}

int Recv(Socket s, void* buffer, int size) {
  if (size < 0 || (size > 0 && !buffer)) return Fail(kErrInvalid);
  ssize_t n;
  do {
    n = recv(s, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail();
  return Ok(static_cast<int>(n));
}

int Shutdown(Socket s, int how) {
  int h = how == kShutReceive ? SHUT_RD : how == kShutSend ? SHUT_WR : how == kShutBoth ? SHUT_RDWR : -1;
  if (h < 0) return Fail(kErrInvalid);
  if (shutdown(s, h) != 0) return Fail();
  return Ok();
}

int CloseSocket(Socket s) {
  if (s < 0) return Fail(kErrNotSocket);
  if (close(s) != 0 && errno != EINTR) return Fail();
  return Ok();
}

int SelectOne(Socket s, uint32_t timeoutMs, Readiness* out) {
  Readiness r{};
  if (s < 0) return Fail(kErrNotSocket);
  pollfd p{s, POLLIN | POLLOUT, 0};
  const int wait = timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
  int n;
  do {
    n = poll(&p, 1, wait);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail();
  if (p.revents & POLLNVAL) return Fail(kErrNotSocket);
  if (n > 0) {
    // A connect that failed wakes the socket as writable on POSIX; ask for its pending error so
    // it is reported as a failure, never as a completed connection.
    int pending = 0;
    if (p.revents & (POLLERR | POLLHUP | POLLOUT)) {
      int v = 0;
      if (GetIntOption(s, SOL_SOCKET, SO_ERROR, &v) == 0) pending = v;
    }
    if (pending != 0 || (p.revents & POLLERR)) {
      r.failed = true;
      r.error = pending != 0 ? FromErrno(pending) : kErrConnReset;
    }
    r.readable = (p.revents & (POLLIN | POLLHUP)) != 0;
    r.writable = !r.failed && (p.revents & POLLOUT) != 0;
  }
  if (out) *out = r;
  return Ok(n > 0 ? 1 : 0);
}

uint32_t InetAddr(const char* text) {
  if (!text) return kAddrNone;
  in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return kAddrNone;
  return a.s_addr;
}

int GetHostByName(const char* name, uint32_t* addr) {
  if (!name || !*name) {
    t_lastError = kErrHostNotFound;
    return kErrHostNotFound;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &list);
  int error = 0;
  switch (rc) {
    case 0: break;
    case EAI_AGAIN: error = kErrTryAgain; break;
    case EAI_FAIL:
    case EAI_MEMORY:
    case EAI_SYSTEM: error = kErrNoRecovery; break;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_ADDRFAMILY: error = kErrNoData; break;
    default: error = kErrHostNotFound; break;
  }
  if (error == 0) {
    error = kErrNoData;
    for (addrinfo* i = list; i; i = i->ai_next) {
      if (i->ai_family == AF_INET && i->ai_addr) {
        if (addr) *addr = reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr;
        error = 0;
        break;
      }
    }
  }
  if (list) freeaddrinfo(list);
  t_lastError = error;
  return error;
}

}  // namespace sock
