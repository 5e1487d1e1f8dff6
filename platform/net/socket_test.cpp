// TCP sockets on loopback: non-blocking accept and connect, refused connects, peers that vanish
// mid-send, address parsing, name lookup, and listening again on a port at once.
#include "platform/net/socket.h"

#include "platform/sys/thread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint32_t kLoopback = sock::HostToNet32(0x7F000001u);

class Sockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sock::Startup(0x0101), 0); }
  void TearDown() override {
    for (sock::Socket s : open_) sock::CloseSocket(s);
    EXPECT_EQ(sock::Cleanup(), 0);
  }
  sock::Socket Keep(sock::Socket s) {
    EXPECT_NE(s, sock::kInvalidSocket) << "error " << sock::GetLastError();
    open_.push_back(s);
    return s;
  }
  // A non-blocking listener on an ephemeral loopback port; the port comes back in network order.
  sock::Socket Listener(uint16_t* port) {
    sock::Socket l = Keep(sock::CreateTcpSocket());
    EXPECT_EQ(sock::SetNonBlocking(l, true), 0);
    EXPECT_EQ(sock::Bind(l, kLoopback, 0), 0);
    EXPECT_EQ(sock::Listen(l, 1), 0);
    EXPECT_EQ(sock::GetSockName(l, nullptr, port), 0);
    return l;
  }
  // Polls until the socket is ready or about two seconds have passed.
  static sock::Readiness WaitReady(sock::Socket s) {
    sock::Readiness r{};
    for (int i = 0; i < 200; ++i) {
      if (sock::SelectOne(s, 10, &r) == 1 && (r.writable || r.failed)) break;
    }
    return r;
  }
  static sock::Socket AcceptWithin(sock::Socket l) {
    for (int i = 0; i < 200; ++i) {
      sock::Socket a = sock::Accept(l, nullptr, nullptr);
      if (a != sock::kInvalidSocket) return a;
      EXPECT_EQ(sock::GetLastError(), sock::kErrWouldBlock);
      sock::SelectOne(l, 10, nullptr);
    }
    return sock::kInvalidSocket;
  }
  std::vector<sock::Socket> open_;
};

TEST(SocketStartup, VersionsAndCounting) {
  struct Row {
    uint16_t version;
    int expected;
  } rows[] = {{0x0101, 0}, {0x0202, 0}, {0x0002, 0}, {0x0001, sock::kErrVersion}, {0x0000, sock::kErrVersion}};
  for (const Row& r : rows) {
    int got = sock::Startup(r.version);
    EXPECT_EQ(got, r.expected) << "version 0x" << std::hex << r.version;
    if (got == 0) {
      EXPECT_EQ(sock::Cleanup(), 0);
    }
  }
  // Without a start-up nothing can be created, and a clean-up too many is refused.
  EXPECT_EQ(sock::CreateTcpSocket(), sock::kInvalidSocket);
  EXPECT_EQ(sock::GetLastError(), sock::kErrNotInitialised);
  EXPECT_EQ(sock::Cleanup(), sock::kSocketError);
  EXPECT_EQ(sock::GetLastError(), sock::kErrNotInitialised);
}

TEST_F(Sockets, NonBlockingAcceptConnectAndExchange) {
  uint16_t port = 0;
  sock::Socket l = Listener(&port);
  ASSERT_NE(port, 0);

  // Nobody waiting: the accept answers would-block and the listener stays usable.
  EXPECT_EQ(sock::Accept(l, nullptr, nullptr), sock::kInvalidSocket);
  EXPECT_EQ(sock::GetLastError(), sock::kErrWouldBlock);
  sock::Readiness idle{};
  EXPECT_EQ(sock::SelectOne(l, 0, &idle), 0);
  EXPECT_FALSE(idle.readable);

  sock::Socket c = Keep(sock::CreateTcpSocket());
  ASSERT_EQ(sock::SetNonBlocking(c, true), 0);
  ASSERT_EQ(sock::SetNoDelay(c, true), 0);
  int rc = sock::Connect(c, kLoopback, port);
  if (rc != 0) {
    EXPECT_EQ(sock::GetLastError(), sock::kErrWouldBlock);
  }
  sock::Readiness r = WaitReady(c);
  EXPECT_TRUE(r.writable);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.error, 0);

  sock::Socket a = Keep(AcceptWithin(l));
  ASSERT_EQ(sock::SetNonBlocking(a, true), 0);
  uint32_t peer = 0;
  EXPECT_EQ(sock::GetPeerName(a, &peer, nullptr), 0);
  EXPECT_EQ(peer, kLoopback);

  // Nothing sent yet: a non-blocking receive would block.
  char buf[64];
  EXPECT_EQ(sock::Recv(a, buf, sizeof buf), sock::kSocketError);
  EXPECT_EQ(sock::GetLastError(), sock::kErrWouldBlock);

  const std::string hello = "hello over loopback";
  EXPECT_EQ(sock::Send(c, hello.data(), static_cast<int>(hello.size())), static_cast<int>(hello.size()));
  EXPECT_EQ(sock::GetLastError(), 0);
  std::string got;
  for (int i = 0; i < 200 && got.size() < hello.size(); ++i) {
    sock::SelectOne(a, 10, nullptr);
    int n = sock::Recv(a, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, hello);

  // An orderly close by the peer reads as 0 bytes.
  ASSERT_EQ(sock::Shutdown(c, sock::kShutSend), 0);
  int n = -1;
  for (int i = 0; i < 200; ++i) {
    sock::SelectOne(a, 10, nullptr);
    n = sock::Recv(a, buf, sizeof buf);
    if (n >= 0) break;
  }
  EXPECT_EQ(n, 0);

  // Bad arguments are refused before any system call.
  EXPECT_EQ(sock::Send(c, hello.data(), -1), sock::kSocketError);
  EXPECT_EQ(sock::GetLastError(), sock::kErrInvalid);
  EXPECT_EQ(sock::Recv(a, nullptr, 4), sock::kSocketError);
  EXPECT_EQ(sock::GetLastError(), sock::kErrInvalid);
}

TEST_F(Sockets, RefusedConnectNeverLooksWritable) {
  // A port that was bound and released has nobody listening on it.
  uint16_t port = 0;
  {
    sock::Socket probe = sock::CreateTcpSocket();
    ASSERT_EQ(sock::Bind(probe, kLoopback, 0), 0);
    ASSERT_EQ(sock::GetSockName(probe, nullptr, &port), 0);
    sock::CloseSocket(probe);
  }
  sock::Socket c = Keep(sock::CreateTcpSocket());
  ASSERT_EQ(sock::SetNonBlocking(c, true), 0);
  int rc = sock::Connect(c, kLoopback, port);
  if (rc == sock::kSocketError && sock::GetLastError() == sock::kErrConnRefused) GTEST_SKIP() << "refused at once";
  ASSERT_EQ(rc, sock::kSocketError);
  ASSERT_EQ(sock::GetLastError(), sock::kErrWouldBlock);
  sock::Readiness r = WaitReady(c);
  EXPECT_TRUE(r.failed);
  EXPECT_FALSE(r.writable);
  EXPECT_EQ(r.error, sock::kErrConnRefused);
}

TEST_F(Sockets, PeerThatClosesMidSendDoesNotKillTheProcess) {
  // The default action of SIGPIPE ends the process; leave it in place so a send without
  // MSG_NOSIGNAL would fail this test by dying.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);

  uint16_t port = 0;
  sock::Socket l = Listener(&port);
  sock::Socket c = Keep(sock::CreateTcpSocket());
  ASSERT_EQ(sock::SetNonBlocking(c, true), 0);
  sock::Connect(c, kLoopback, port);
  ASSERT_TRUE(WaitReady(c).writable);
  sock::Socket a = AcceptWithin(l);
  ASSERT_NE(a, sock::kInvalidSocket);
  // Unread data in the accepted socket makes its close a reset.
  const char junk[16] = {};
  ASSERT_EQ(sock::Send(c, junk, sizeof junk), 16);
  sys::Sleep(20);
  sock::CloseSocket(a);

  std::vector<char> block(65536, 'x');
  int failure = 0;
  for (int i = 0; i < 400 && failure == 0; ++i) {
    if (sock::Send(c, block.data(), static_cast<int>(block.size())) == sock::kSocketError &&
        sock::GetLastError() != sock::kErrWouldBlock)
      failure = sock::GetLastError();
    sys::Sleep(1);
  }
  EXPECT_TRUE(failure == sock::kErrConnReset || failure == sock::kErrShutdown) << "error " << failure;
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(Sockets, PortCanBeListenedOnAgainAtOnce) {
  uint16_t port = 0;
  sock::Socket l = Listener(&port);
  sock::Socket c = Keep(sock::CreateTcpSocket());
  sock::SetNonBlocking(c, true);
  sock::Connect(c, kLoopback, port);
  ASSERT_TRUE(WaitReady(c).writable);
  sock::Socket a = AcceptWithin(l);
  ASSERT_NE(a, sock::kInvalidSocket);

  // A second listener on a port that is being listened on is refused.
  sock::Socket twin = Keep(sock::CreateTcpSocket());
  EXPECT_EQ(sock::Bind(twin, kLoopback, port), sock::kSocketError);
  EXPECT_EQ(sock::GetLastError(), sock::kErrAddrInUse);

  // The listening side closes first, leaving its end of the connection in TIME_WAIT.
  sock::CloseSocket(a);
  open_.erase(open_.begin());
  sock::CloseSocket(l);
  sock::Socket again = Keep(sock::CreateTcpSocket());
  EXPECT_EQ(sock::Bind(again, kLoopback, port), 0) << "error " << sock::GetLastError();
  EXPECT_EQ(sock::Listen(again, 1), 0);
}

TEST_F(Sockets, SelectOnClosedHandleIsAnError) {
  sock::Socket s = sock::CreateTcpSocket();
  sock::CloseSocket(s);
  EXPECT_EQ(sock::SelectOne(s, 0, nullptr), sock::kSocketError);
  EXPECT_EQ(sock::SelectOne(sock::kInvalidSocket, 0, nullptr), sock::kSocketError);
  EXPECT_EQ(sock::GetLastError(), sock::kErrNotSocket);
}

TEST(SocketNames, DottedAddresses) {
  struct Row {
    const char* text;
    uint32_t expected;  // host order
  } rows[] = {
      {"127.0.0.1", 0x7F000001u}, {"10.1.2.3", 0x0A010203u}, {"0.0.0.0", 0},
      {"255.255.255.254", 0xFFFFFFFEu}, {"localhost", sock::kAddrNone}, {"1.2.3", sock::kAddrNone},
      {"", sock::kAddrNone}, {"256.1.1.1", sock::kAddrNone}, {"1.2.3.4 ", sock::kAddrNone},
      {"1.2.3.4.5", sock::kAddrNone}, {"::1", sock::kAddrNone},
  };
  for (const Row& r : rows) {
    uint32_t got = sock::InetAddr(r.text);
    uint32_t want = r.expected == sock::kAddrNone ? sock::kAddrNone : sock::HostToNet32(r.expected);
    EXPECT_EQ(got, want) << '"' << r.text << '"';
  }
  EXPECT_EQ(sock::InetAddr(nullptr), sock::kAddrNone);
}

TEST(SocketNames, HostLookupOnSeveralThreads) {
  uint32_t addr = 0;
  ASSERT_EQ(sock::GetHostByName("localhost", &addr), 0);
  EXPECT_EQ(sock::NetToHost32(addr) >> 24, 127u);
  EXPECT_EQ(sock::GetHostByName("", &addr), sock::kErrHostNotFound);
  EXPECT_EQ(sock::GetLastError(), sock::kErrHostNotFound);
  EXPECT_NE(sock::GetHostByName("no-such-host.invalid", &addr), 0);

  std::vector<std::thread> threads;
  std::vector<uint32_t> found(8, 0);
  for (size_t i = 0; i < found.size(); ++i)
    threads.emplace_back([&found, i] { sock::GetHostByName("localhost", &found[i]); });
  for (auto& t : threads) t.join();
  for (uint32_t f : found) EXPECT_EQ(sock::NetToHost32(f) >> 24, 127u);
}

}  // namespace
