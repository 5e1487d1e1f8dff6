// TCP sockets and host-name lookup over POSIX sockets, shaped like the Winsock 1.1 calls the
// framework's socket layer makes: integer socket handles with an invalid value, calls that answer
// kSocketError and leave the reason in a per-thread last error, and Winsock's error numbers
// (would block, connection refused, connection reset, ...), so callers test the same codes.
//
// Differences from the raw POSIX calls, kept here so callers never meet them:
// - Send never raises SIGPIPE: a peer that has gone away gives kErrConnReset or kErrShutdown.
// - A non-blocking Connect that has started answers kErrWouldBlock, as Winsock does.
// - SelectOne never reports a connect that failed as writable: the socket's pending error is
//   fetched and handed back, so a refused connection cannot look established.
// - Bind sets SO_REUSEADDR, so a port can be listened on again at once after a match.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sock {

using Socket = int;
constexpr Socket kInvalidSocket = -1;
constexpr int kSocketError = -1;

// Error numbers as the Winsock interface gives them.
constexpr int kErrInterrupted = 10004;
constexpr int kErrBadHandle = 10009;
constexpr int kErrAccess = 10013;
constexpr int kErrFault = 10014;
constexpr int kErrInvalid = 10022;
constexpr int kErrTooManyOpen = 10024;
constexpr int kErrWouldBlock = 10035;
constexpr int kErrInProgress = 10036;
constexpr int kErrAlready = 10037;
constexpr int kErrNotSocket = 10038;
constexpr int kErrMsgSize = 10040;
constexpr int kErrOpNotSupported = 10045;
constexpr int kErrAddrInUse = 10048;
constexpr int kErrAddrNotAvail = 10049;
constexpr int kErrNetDown = 10050;
constexpr int kErrNetUnreach = 10051;
constexpr int kErrConnAborted = 10053;
constexpr int kErrConnReset = 10054;
constexpr int kErrNoBufs = 10055;
constexpr int kErrIsConn = 10056;
constexpr int kErrNotConn = 10057;
constexpr int kErrShutdown = 10058;
constexpr int kErrTimedOut = 10060;
constexpr int kErrConnRefused = 10061;
constexpr int kErrHostUnreach = 10065;
constexpr int kErrVersion = 10092;
constexpr int kErrNotInitialised = 10093;
constexpr int kErrHostNotFound = 11001;
constexpr int kErrTryAgain = 11002;
constexpr int kErrNoRecovery = 11003;
constexpr int kErrNoData = 11004;

// Shut-down directions.
constexpr int kShutReceive = 0;
constexpr int kShutSend = 1;
constexpr int kShutBoth = 2;

// The address that stands for "none" in lookups and parsing (also 255.255.255.255).
constexpr uint32_t kAddrNone = 0xFFFFFFFFu;
constexpr uint32_t kAddrAny = 0;

// Start-up and clean-up, counted: every successful Startup needs one Cleanup. The version word
// holds the major number in its low byte and the minor in its high byte (0x0101 for 1.1);
// versions below 1.1 give kErrVersion. Returns 0 or an error number.
int Startup(uint16_t version);
int Cleanup();

// The last error of a call on this thread; 0 after a call that succeeded.
int GetLastError();
void SetLastError(int error);

// Byte order of port numbers and addresses.
uint16_t HostToNet16(uint16_t v);
uint16_t NetToHost16(uint16_t v);
uint32_t HostToNet32(uint32_t v);
uint32_t NetToHost32(uint32_t v);

// A stream socket for IPv4 TCP, blocking until SetNonBlocking. kErrNotInitialised before Startup.
Socket CreateTcpSocket();

// Options. Each answers 0 or kSocketError.
int SetNonBlocking(Socket s, bool on);
int SetNoDelay(Socket s, bool on);
int SetReuseAddress(Socket s, bool on);
int GetSendBufferSize(Socket s, int* bytes);
int SetSendBufferSize(Socket s, int bytes);
int GetReceiveBufferSize(Socket s, int* bytes);
int SetReceiveBufferSize(Socket s, int bytes);

// Addresses and ports are in network byte order throughout.
// Turns on address reuse first, so a port whose last connection is still in TIME_WAIT can be
// listened on again at once (another socket listening on it still makes the bind fail).
int Bind(Socket s, uint32_t addr, uint16_t port);
int Listen(Socket s, int backlog);
// The accepted socket (blocking, like its listener was before SetNonBlocking), or kInvalidSocket
// with kErrWouldBlock when nobody is waiting on a non-blocking listener. addr and port may be null.
Socket Accept(Socket s, uint32_t* addr, uint16_t* port);
// A non-blocking connect that has not finished gives kSocketError with kErrWouldBlock.
int Connect(Socket s, uint32_t addr, uint16_t port);
int GetSockName(Socket s, uint32_t* addr, uint16_t* port);
int GetPeerName(Socket s, uint32_t* addr, uint16_t* port);

// Bytes sent or received, or kSocketError. Recv gives 0 when the peer closed in order. The sizes
// are ints as in the original interface; a negative size is kErrInvalid.
int Send(Socket s, const void* data, int size);
int Recv(Socket s, void* buffer, int size);

int Shutdown(Socket s, int how);
int CloseSocket(Socket s);

// Readiness of one socket, the select of the original interface narrowed to a single handle.
struct Readiness {
  bool readable;  // data waiting, a connection to accept, or the peer closed
  bool writable;  // a connect completed, or there is room to send
  bool failed;    // the socket holds an error (a refused connect, a reset)
  int error;      // that error (Winsock number), 0 when none
};
// Waits up to timeoutMs (0 polls). 1 when something is ready (including failed), 0 on time-out,
// kSocketError on a bad socket.
int SelectOne(Socket s, uint32_t timeoutMs, Readiness* out);

// Parses a dotted IPv4 address (four decimal parts) into network order; kAddrNone when the text
// is not one.
uint32_t InetAddr(const char* text);
// Blocking lookup of a host name's first IPv4 address (network order). 0 on success, otherwise
// kErrHostNotFound, kErrTryAgain, kErrNoRecovery or kErrNoData (also left as the last error).
// Safe to call from several threads at once.
int GetHostByName(const char* name, uint32_t* addr);

}  // namespace sock
