// The framework's TCP layer: one-to-one connections between two copies of the game that never
// block the frame loop. Connecting to a host name hands the lookup to a resolver worker thread and
// is then polled once a frame; accepting and receiving return at once when nothing is there;
// sending sends at most what the socket's send buffer holds, and callers loop.
#pragma once

#include <cstdint>

#include "framework/tsl_result.h"
#include "platform/net/socket.h"

struct TSL_MSW_RESOLVER;

// Socket states.
constexpr uint32_t TSL_MSW_SOCKET_CLOSED = 0;  // closed or failed
constexpr uint32_t TSL_MSW_SOCKET_RESOLVING = 1;
constexpr uint32_t TSL_MSW_SOCKET_CONNECTING = 2;
constexpr uint32_t TSL_MSW_SOCKET_LISTENING = 3;
constexpr uint32_t TSL_MSW_SOCKET_CONNECTED = 4;

// The port the game listens on and connects to.
constexpr uint16_t TSL_MSW_GAME_PORT = 14141;

struct TSL_MSW_SOCKET {
  sock::Socket socket;         // or sock::kInvalidSocket
  uint32_t state;              // TSL_MSW_SOCKET_*
  TSL_MSW_RESOLVER* resolver;  // the worker serving this record's lookup, or null
  uint16_t port;               // network byte order
  uint32_t sendCap;            // the send-buffer size read at set-up; 0: no cap
};

// Once: the socket library, the record pool, the worker list and its critical section; the
// shut-down runs at exit.
void tslMswSocketInit();
void _tslMswSocketTerm();

// Starts a connection to a host name or a dotted IPv4 address on a port (host order): TSL_OK with
// the record in *out (resolving or connecting), TSL_E_BADARG for an empty name or port 0,
// TSL_E_CREATE when no connection could be started (*out null).
TSL_RESULT tslMswSocketConnect(const char16_t* host, uint16_t port, TSL_MSW_SOCKET** out);
// Advances a pending connection: TSL_OK once connected, TSL_E_PENDING to try again next frame,
// TSL_E_IO when the lookup or the connection failed (or the record is in no connecting state).
TSL_RESULT tslMswSocketPollConnect(TSL_MSW_SOCKET* s);
// A listening socket on every local address (only 127.0.0.1 while the environment holds
// VEL_LISTEN_LOOPBACK=1, as the tests and benchmarks run): TSL_OK, TSL_E_BADARG for port 0,
// TSL_E_CREATE.
TSL_RESULT tslMswSocketListen(uint16_t port, TSL_MSW_SOCKET** out);
// One waiting connection as a new connected record: TSL_OK, TSL_E_PENDING when nobody waits,
// TSL_E_IO on a record that is not listening or a failed listener.
TSL_RESULT tslMswSocketAccept(TSL_MSW_SOCKET* listener, TSL_MSW_SOCKET** out);
// One non-blocking receive: TSL_OK with the bytes received (0 when nothing was there), TSL_E_IO
// once the peer has closed or the connection failed, and on every later call.
TSL_RESULT tslMswSocketRecv(TSL_MSW_SOCKET* s, void* buffer, uint32_t size, uint32_t* received);
// One non-blocking send of at most the send cap: TSL_OK with the bytes sent (0 when the buffer
// is full), TSL_E_IO once the connection failed or was closed by the peer.
TSL_RESULT tslMswSocketSend(TSL_MSW_SOCKET* s, const void* data, uint32_t size, uint32_t* sent);
// Cancels a lookup, closes the socket and returns the record to the pool. Null is ignored.
void tslMswSocketClose(TSL_MSW_SOCKET* s);

// ---- Inside the layer ---------------------------------------------------------------------------

void _tslMswSocketSetOptions(TSL_MSW_SOCKET* s, bool noDelay);
// True while VEL_LISTEN_LOOPBACK is "1": listening binds 127.0.0.1 only.
bool _tslMswListenLoopback();
bool _tslMswSocketStartConnect(TSL_MSW_SOCKET* s, uint32_t address);

// Hands a host name (UTF-8) to an idle worker, or to a new one; null when no thread can start.
TSL_MSW_RESOLVER* _tslMswResolverStart(const char* name);
// TSL_OK with the first IPv4 address (network order; 0xFFFFFFFF when the lookup failed), or
// TSL_E_NOTREADY.
TSL_RESULT _tslMswResolverPoll(TSL_MSW_RESOLVER* r, uint32_t* address);
void _tslMswResolverCancel(TSL_MSW_RESOLVER* r);
void _tslMswResolverStopAll();

// The workers there are, and those of them that are idle.
uint32_t _tslMswResolverCount();
uint32_t _tslMswResolverIdleCount();
// Replaces the blocking lookup the workers run (null: the system's), for tests that need a
// lookup to take its time. Same contract as sock::GetHostByName.
using TSL_MSW_LOOKUP = int (*)(const char* name, uint32_t* address);
void _tslMswResolverSetLookup(TSL_MSW_LOOKUP lookup);
