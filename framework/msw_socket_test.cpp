// The framework's TCP layer on loopback: listening, accepting with nobody waiting, connecting by
// dotted address and by name, resolver workers that are reused and that drop the result of a
// closed socket's lookup, peers that close, refused connections and the send cap.
#include "framework/msw_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/thread.h"

namespace {

class Sockets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tslMswSocketInit(); }
  void TearDown() override {
    for (TSL_MSW_SOCKET* s : open_) tslMswSocketClose(s);
    _tslMswResolverSetLookup(nullptr);
  }
  TSL_MSW_SOCKET* Keep(TSL_MSW_SOCKET* s) {
    if (s) open_.push_back(s);
    return s;
  }
  void Forget(TSL_MSW_SOCKET* s) {
    for (size_t i = 0; i < open_.size(); ++i)
      if (open_[i] == s) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // A port nobody uses at the moment (host order).
  static uint16_t FreePort() {
    sock::Socket p = sock::CreateTcpSocket();
    uint16_t port = 0;
    sock::Bind(p, sock::HostToNet32(0x7F000001u), 0);
    sock::GetSockName(p, nullptr, &port);
    sock::CloseSocket(p);
    return sock::NetToHost16(port);
  }
  // Polls a connection for up to about five seconds.
  static TSL_RESULT Settle(TSL_MSW_SOCKET* s) {
    TSL_RESULT r = TSL_E_PENDING;
    for (int i = 0; i < 1000 && r == TSL_E_PENDING; ++i) {
      r = tslMswSocketPollConnect(s);
      if (r == TSL_E_PENDING) sys::Sleep(5);
    }
    return r;
  }
  static TSL_MSW_SOCKET* AcceptOne(TSL_MSW_SOCKET* listener) {
    TSL_MSW_SOCKET* a = nullptr;
    for (int i = 0; i < 1000; ++i) {
      if (tslMswSocketAccept(listener, &a) == TSL_OK) return a;
      sys::Sleep(5);
    }
    return nullptr;
  }
  // A connected pair over a fresh listener: client first, accepted second.
  void Pair(TSL_MSW_SOCKET** client, TSL_MSW_SOCKET** server) {
    const uint16_t port = FreePort();
    TSL_MSW_SOCKET* l = nullptr;
    ASSERT_EQ(tslMswSocketListen(port, &l), TSL_OK);
    Keep(l);
    ASSERT_EQ(tslMswSocketConnect(u"127.0.0.1", port, client), TSL_OK);
    Keep(*client);
    ASSERT_EQ(Settle(*client), TSL_OK);
    *server = Keep(AcceptOne(l));
    ASSERT_NE(*server, nullptr);
  }
  std::vector<TSL_MSW_SOCKET*> open_;
};

TEST_F(Sockets, ListenAcceptAndConnectByDottedAddress) {
  const uint16_t port = FreePort();
  TSL_MSW_SOCKET* l = nullptr;
  ASSERT_EQ(tslMswSocketListen(port, &l), TSL_OK);
  Keep(l);
  EXPECT_EQ(l->state, TSL_MSW_SOCKET_LISTENING);
  EXPECT_EQ(l->port, sock::HostToNet16(port));

  // Nobody waiting: pending, and the record keeps listening.
  TSL_MSW_SOCKET* none = reinterpret_cast<TSL_MSW_SOCKET*>(1);
  EXPECT_EQ(tslMswSocketAccept(l, &none), TSL_E_PENDING);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(l->state, TSL_MSW_SOCKET_LISTENING);

  // A second listener on the same port cannot be made.
  TSL_MSW_SOCKET* twin = nullptr;
  EXPECT_EQ(tslMswSocketListen(port, &twin), TSL_E_CREATE);
  EXPECT_EQ(twin, nullptr);

  const uint32_t workers = _tslMswResolverCount();
  TSL_MSW_SOCKET* c = nullptr;
  ASSERT_EQ(tslMswSocketConnect(u"127.0.0.1", port, &c), TSL_OK);
  Keep(c);
  EXPECT_EQ(c->state, TSL_MSW_SOCKET_CONNECTING);
  EXPECT_EQ(c->resolver, nullptr);
  EXPECT_EQ(_tslMswResolverCount(), workers);  // a dotted address needs no lookup
  ASSERT_EQ(Settle(c), TSL_OK);
  EXPECT_EQ(c->state, TSL_MSW_SOCKET_CONNECTED);
  EXPECT_EQ(tslMswSocketPollConnect(c), TSL_OK);
  EXPECT_GT(c->sendCap, 0u);

  TSL_MSW_SOCKET* a = Keep(AcceptOne(l));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->state, TSL_MSW_SOCKET_CONNECTED);
  // Accepting and polling are not for connected records, nor connecting for listeners.
  TSL_MSW_SOCKET* other = nullptr;
  EXPECT_EQ(tslMswSocketAccept(a, &other), TSL_E_IO);
  EXPECT_EQ(tslMswSocketPollConnect(l), TSL_E_IO);

  uint32_t n = 99;
  char buf[32];
  EXPECT_EQ(tslMswSocketRecv(a, buf, sizeof buf, &n), TSL_OK);  // nothing there yet
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(tslMswSocketSend(c, "ping", 4, &n), TSL_OK);
  EXPECT_EQ(n, 4u);
  uint32_t got = 0;
  for (int i = 0; i < 1000 && got < 4; ++i) {
    ASSERT_EQ(tslMswSocketRecv(a, buf + got, sizeof buf - got, &n), TSL_OK);
    got += n;
    if (got < 4) sys::Sleep(1);
  }
  EXPECT_EQ(std::string(buf, got), "ping");
  EXPECT_EQ(tslMswSocketRecv(a, buf, 0, &n), TSL_OK);
  EXPECT_EQ(tslMswSocketSend(a, buf, 0, &n), TSL_OK);
  EXPECT_EQ(n, 0u);
}

TEST_F(Sockets, ConnectByNameUsesOneWorkerAndReusesIt) {
  const uint16_t port = FreePort();
  TSL_MSW_SOCKET* l = nullptr;
  ASSERT_EQ(tslMswSocketListen(port, &l), TSL_OK);
  Keep(l);
  const uint32_t before = _tslMswResolverCount();
  const uint32_t idleBefore = _tslMswResolverIdleCount();

  TSL_MSW_SOCKET* c = nullptr;
  ASSERT_EQ(tslMswSocketConnect(u"localhost", port, &c), TSL_OK);
  Keep(c);
  EXPECT_EQ(c->state, TSL_MSW_SOCKET_RESOLVING);
  ASSERT_NE(c->resolver, nullptr);
  const uint32_t after = _tslMswResolverCount();
  EXPECT_EQ(after, idleBefore > 0 ? before : before + 1);
  ASSERT_EQ(Settle(c), TSL_OK);
  EXPECT_EQ(c->resolver, nullptr);
  EXPECT_EQ(_tslMswResolverIdleCount(), after);
  ASSERT_NE(Keep(AcceptOne(l)), nullptr);

  // The next lookup takes the idle worker: no new one is made.
  TSL_MSW_SOCKET* again = nullptr;
  ASSERT_EQ(tslMswSocketConnect(u"localhost", port, &again), TSL_OK);
  Keep(again);
  EXPECT_EQ(_tslMswResolverCount(), after);
  EXPECT_EQ(Settle(again), TSL_OK);
}

// A lookup that runs until the test lets it finish.
std::atomic<int> g_lookupsStarted{0};
sys::Event* g_release = nullptr;
int SlowLookup(const char*, uint32_t* address) {
  g_lookupsStarted++;
  sys::WaitForEvent(g_release, 10000);
  *address = sock::HostToNet32(0x7F000001u);
  return 0;
}
int FailingLookup(const char*, uint32_t*) { return sock::kErrHostNotFound; }

TEST_F(Sockets, SocketClosedDuringItsLookupLeavesTheWorkerIdle) {
  g_release = sys::CreateEvent(true, false);
  g_lookupsStarted = 0;
  _tslMswResolverSetLookup(SlowLookup);
  TSL_MSW_SOCKET* c = nullptr;
  ASSERT_EQ(tslMswSocketConnect(u"slow.example", FreePort(), &c), TSL_OK);
  for (int i = 0; i < 1000 && g_lookupsStarted == 0; ++i) sys::Sleep(2);
  ASSERT_EQ(g_lookupsStarted, 1);
  const uint32_t workers = _tslMswResolverCount();
  EXPECT_LT(_tslMswResolverIdleCount(), workers);  // the lookup's worker is busy

  tslMswSocketClose(c);  // while the lookup runs
  sys::SetEvent(g_release);
  for (int i = 0; i < 1000 && _tslMswResolverIdleCount() < workers; ++i) sys::Sleep(2);
  EXPECT_EQ(_tslMswResolverIdleCount(), workers);  // finished, result dropped, idle
  EXPECT_EQ(_tslMswResolverCount(), workers);

  // A failed lookup fails the connection; the worker is reused for it.
  _tslMswResolverSetLookup(FailingLookup);
  TSL_MSW_SOCKET* d = nullptr;
  ASSERT_EQ(tslMswSocketConnect(u"nowhere.example", FreePort(), &d), TSL_OK);
  Keep(d);
  EXPECT_EQ(Settle(d), TSL_E_IO);
  EXPECT_EQ(d->state, TSL_MSW_SOCKET_CLOSED);
  EXPECT_EQ(tslMswSocketPollConnect(d), TSL_E_IO);
  EXPECT_EQ(_tslMswResolverCount(), workers);
  sys::CloseEvent(g_release);
}

TEST_F(Sockets, RefusedConnectNeverLooksConnected) {
  const uint16_t port = FreePort();  // nobody listens there
  for (const char16_t* host : {u"127.0.0.1", u"localhost"}) {
    TSL_MSW_SOCKET* c = nullptr;
    const TSL_RESULT r = tslMswSocketConnect(host, port, &c);
    if (r == TSL_E_CREATE) {  // refused at once
      EXPECT_EQ(c, nullptr);
      continue;
    }
    ASSERT_EQ(r, TSL_OK);
    Keep(c);
    EXPECT_EQ(Settle(c), TSL_E_IO);
    EXPECT_EQ(c->state, TSL_MSW_SOCKET_CLOSED);
    uint32_t n = 0;
    EXPECT_EQ(tslMswSocketSend(c, "x", 1, &n), TSL_E_IO);
  }
}

TEST_F(Sockets, PeerThatClosesGivesIoThereafter) {
  TSL_MSW_SOCKET *c = nullptr, *a = nullptr;
  Pair(&c, &a);
  Forget(a);
  tslMswSocketClose(a);
  char buf[16];
  uint32_t n = 77;
  TSL_RESULT r = TSL_OK;
  for (int i = 0; i < 1000 && r == TSL_OK; ++i) {
    r = tslMswSocketRecv(c, buf, sizeof buf, &n);
    if (r == TSL_OK) sys::Sleep(2);
  }
  EXPECT_EQ(r, TSL_E_IO);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(c->state, TSL_MSW_SOCKET_CLOSED);
  EXPECT_EQ(tslMswSocketRecv(c, buf, sizeof buf, &n), TSL_E_IO);
  EXPECT_EQ(tslMswSocketSend(c, buf, sizeof buf, &n), TSL_E_IO);
  EXPECT_EQ(tslMswSocketRecv(c, buf, 0, &n), TSL_E_IO);
}

TEST_F(Sockets, PeerThatClosesMidSendDoesNotEndTheProcess) {
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  TSL_MSW_SOCKET *c = nullptr, *a = nullptr;
  Pair(&c, &a);
  uint32_t n = 0;
  ASSERT_EQ(tslMswSocketSend(c, "unread", 6, &n), TSL_OK);
  sys::Sleep(20);
  Forget(a);
  tslMswSocketClose(a);  // unread data: the peer resets the connection
  std::vector<char> block(100000, 'x');
  TSL_RESULT r = TSL_OK;
  for (int i = 0; i < 500 && r == TSL_OK; ++i) {
    r = tslMswSocketSend(c, block.data(), static_cast<uint32_t>(block.size()), &n);
    if (r == TSL_OK) sys::Sleep(1);
  }
  EXPECT_EQ(r, TSL_E_IO);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(tslMswSocketSend(c, block.data(), 10, &n), TSL_E_IO);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(Sockets, SendIsCappedAtTheSendBuffer) {
  TSL_MSW_SOCKET *c = nullptr, *a = nullptr;
  Pair(&c, &a);
  std::vector<char> block(100000, 'y');
  uint32_t n = 0;
  ASSERT_GT(c->sendCap, 0u);
  c->sendCap = 8192;
  ASSERT_EQ(tslMswSocketSend(c, block.data(), static_cast<uint32_t>(block.size()), &n), TSL_OK);
  EXPECT_GT(n, 0u);
  EXPECT_LE(n, 8192u);
  // Filling the buffers ends in sends of 0 bytes, not in a failure.
  bool full = false;
  for (int i = 0; i < 10000 && !full; ++i) {
    ASSERT_EQ(tslMswSocketSend(c, block.data(), static_cast<uint32_t>(block.size()), &n), TSL_OK);
    full = n == 0;
  }
  EXPECT_TRUE(full);
}

TEST_F(Sockets, BadArguments) {
  TSL_MSW_SOCKET* s = reinterpret_cast<TSL_MSW_SOCKET*>(1);
  struct Row {
    const char16_t* host;
    uint16_t port;
    TSL_RESULT expected;
  } rows[] = {{u"", 14141, TSL_E_BADARG}, {nullptr, 14141, TSL_E_BADARG}, {u"127.0.0.1", 0, TSL_E_BADARG}};
  for (const Row& r : rows) {
    EXPECT_EQ(tslMswSocketConnect(r.host, r.port, &s), r.expected) << "port " << r.port;
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(tslMswSocketConnect(u"127.0.0.1", 14141, nullptr), TSL_E_BADARG);
  EXPECT_EQ(tslMswSocketListen(0, &s), TSL_E_BADARG);
  EXPECT_EQ(tslMswSocketListen(14141, nullptr), TSL_E_BADARG);
  uint32_t n = 5;
  EXPECT_EQ(tslMswSocketRecv(nullptr, &n, 4, &n), TSL_E_IO);
  EXPECT_EQ(tslMswSocketSend(nullptr, &n, 4, &n), TSL_E_IO);
  EXPECT_EQ(tslMswSocketPollConnect(nullptr), TSL_E_IO);
  EXPECT_EQ(tslMswSocketAccept(nullptr, &s), TSL_E_IO);
  tslMswSocketClose(nullptr);
}

// Only "1" limits listening to 127.0.0.1 (tests never listen on every address, so the other
// values are checked through the switch itself).
TEST_F(Sockets, ListenBindsLoopbackOnlyWhenAsked) {
  const char* old = std::getenv("VEL_LISTEN_LOOPBACK");
  const std::string keep = old ? old : "";
  const struct {
    const char* value;  // null: unset
    bool loopback;
  } rows[] = {{"1", true}, {nullptr, false}, {"0", false}, {"yes", false}, {"", false}};
  for (const auto& r : rows) {
    if (r.value) {
      setenv("VEL_LISTEN_LOOPBACK", r.value, 1);
    } else {
      unsetenv("VEL_LISTEN_LOOPBACK");
    }
    EXPECT_EQ(_tslMswListenLoopback(), r.loopback) << (r.value ? r.value : "unset");
  }
  setenv("VEL_LISTEN_LOOPBACK", "1", 1);
  TSL_MSW_SOCKET* l = nullptr;
  ASSERT_EQ(tslMswSocketListen(FreePort(), &l), TSL_OK);
  uint32_t address = 0xDEADBEEFu;
  EXPECT_EQ(sock::GetSockName(l->socket, &address, nullptr), 0);
  EXPECT_EQ(sock::NetToHost32(address), 0x7F000001u);
  tslMswSocketClose(l);
  if (old) {
    setenv("VEL_LISTEN_LOOPBACK", keep.c_str(), 1);
  } else {
    unsetenv("VEL_LISTEN_LOOPBACK");
  }
}

}  // namespace
