#include "app/testing/lounge_peer.h"

#include <poll.h>

#include <chrono>
#include <cstdio>

#include "platform/net/socket.h"
#include "platform/sys/thread.h"

namespace apptest {

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

uint32_t Now() { return sys::TimeGetTime(); }

// Waits up to ms for data (or the peer's close) on a socket, or for a connection on a listener.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace

LoungePeer::LoungePeer(std::vector<PeerStep> steps, uint16_t port, uint32_t stepDeadlineMs)
    : steps_(std::move(steps)), port_(port), deadline_(stepDeadlineMs) {
  sock::Startup(0x0101);
}

LoungePeer::~LoungePeer() {
  join(60000);
  if (conn_ != sock::kInvalidSocket) sock::CloseSocket(conn_);
  if (listener_ != sock::kInvalidSocket) sock::CloseSocket(listener_);
  sock::Cleanup();
}

void LoungePeer::start() { thread_ = std::thread([this] { run(); }); }

bool LoungePeer::join(uint32_t ms) {
  if (!thread_.joinable()) return true;
  const uint32_t start = Now();
  while (!done_.load() && Now() - start < ms) sys::Sleep(2);
  if (!done_.load()) return false;
  thread_.join();
  return true;
}

bool LoungePeer::waitListening(uint32_t ms) {
  const uint32_t start = Now();
  while (!listening_.load() && !done_.load() && Now() - start < ms) sys::Sleep(1);
  return listening_.load();
}

std::vector<std::string> LoungePeer::problems() const {
  std::lock_guard<std::mutex> g(lock_);
  return problems_;
}
std::vector<uint32_t> LoungePeer::words() const {
  std::lock_guard<std::mutex> g(lock_);
  return words_;
}
std::vector<uint8_t> LoungePeer::received() const {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

void LoungePeer::problem(const std::string& p) {
  std::lock_guard<std::mutex> g(lock_);
  problems_.push_back(p);
}

bool LoungePeer::readExact(uint8_t* out, uint32_t n, uint32_t deadlineMs, const char* what) {
  const uint32_t start = Now();
  uint32_t done = 0;
  while (done < n) {
    if (Now() - start >= deadlineMs) {
      problem(std::string(what) + ": timed out after " + std::to_string(done) + " of " + std::to_string(n) + " bytes");
      return false;
    }
    if (!WaitReadable(conn_, 5)) continue;
    const int got = sock::Recv(conn_, out + done, static_cast<int>(n - done));
    if (got <= 0) {
      problem(std::string(what) + ": closed after " + std::to_string(done) + " of " + std::to_string(n) + " bytes");
      return false;
    }
    done += static_cast<uint32_t>(got);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    received_.insert(received_.end(), out, out + n);
  }
  return true;
}

bool LoungePeer::sendExact(const uint8_t* data, uint32_t n, uint32_t deadlineMs) {
  const uint32_t start = Now();
  uint32_t done = 0;
  while (done < n) {
    if (Now() - start >= deadlineMs) {
      problem("send: timed out");
      return false;
    }
    const int sent = sock::Send(conn_, data + done, static_cast<int>(n - done));
    if (sent < 0) {
      if (sock::GetLastError() == sock::kErrWouldBlock) {
        sys::Sleep(1);
        continue;
      }
      problem("send: failed (" + std::to_string(sock::GetLastError()) + ")");
      return false;
    }
    done += static_cast<uint32_t>(sent);
  }
  return true;
}

void LoungePeer::run() {
  for (size_t i = 0; i < steps_.size(); ++i) {
    const PeerStep& s = steps_[i];
    const std::string at = "step " + std::to_string(i) + ": ";
    bool ok = true;
    switch (s.op) {
      case PeerOp::kListen: {
        listener_ = sock::CreateTcpSocket();
        if (listener_ == sock::kInvalidSocket ||
            sock::Bind(listener_, sock::HostToNet32(kLoopback), sock::HostToNet16(port_)) != 0 ||
            sock::Listen(listener_, 1) != 0) {
          problem(at + "listen failed");
          ok = false;
          break;
        }
        listening_ = true;
        const uint32_t start = Now();
        while (conn_ == sock::kInvalidSocket && Now() - start < deadline_) {
          if (WaitReadable(listener_, 5)) conn_ = sock::Accept(listener_, nullptr, nullptr);
        }
        sock::CloseSocket(listener_);
        listener_ = sock::kInvalidSocket;
        if (conn_ == sock::kInvalidSocket) {
          problem(at + "nobody connected");
          ok = false;
        }
        break;
      }
      case PeerOp::kConnect: {
        const uint32_t start = Now();
        while (Now() - start < deadline_) {
          conn_ = sock::CreateTcpSocket();
          if (sock::Connect(conn_, sock::HostToNet32(kLoopback), sock::HostToNet16(port_)) == 0) break;
          sock::CloseSocket(conn_);
          conn_ = sock::kInvalidSocket;
          sys::Sleep(5);
        }
        if (conn_ == sock::kInvalidSocket) {
          problem(at + "could not connect");
          ok = false;
        } else {
          sock::SetNoDelay(conn_, true);
        }
        break;
      }
      case PeerOp::kSendWord: {
        const uint8_t b[4] = {static_cast<uint8_t>(s.value), static_cast<uint8_t>(s.value >> 8),
                              static_cast<uint8_t>(s.value >> 16), static_cast<uint8_t>(s.value >> 24)};
        ok = sendExact(b, 4, deadline_);
        break;
      }
      case PeerOp::kSendBytes: ok = sendExact(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), deadline_); break;
      case PeerOp::kSendSlowly:
        for (size_t k = 0; ok && k < s.bytes.size(); ++k) {
          ok = sendExact(&s.bytes[k], 1, deadline_);
          sys::Sleep(s.ms);
        }
        break;
      case PeerOp::kExpectWord:
      case PeerOp::kReadWord: {
        uint8_t b[4];
        ok = readExact(b, 4, deadline_, (at + "word").c_str());
        if (!ok) break;
        const uint32_t v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        if (s.op == PeerOp::kExpectWord && v != s.value) problem(at + "expected " + Hex(s.value) + ", got " + Hex(v));
        std::lock_guard<std::mutex> g(lock_);
        words_.push_back(v);
        break;
      }
      case PeerOp::kReadSlowly:
        for (uint32_t k = 0; ok && k < s.count; ++k) {
          uint8_t b;
          ok = readExact(&b, 1, deadline_, (at + "slow read").c_str());
          sys::Sleep(s.ms);
        }
        break;
      case PeerOp::kEcho:
        for (uint32_t k = 0; ok && k < s.count; ++k) {
          uint8_t b = 0xFF;
          ok = readExact(&b, 1, deadline_, (at + "echo " + std::to_string(k)).c_str());
          if (!ok) break;
          if (b != 0) problem(at + "echo " + std::to_string(k) + ": got byte " + std::to_string(b));
          if (s.ms) sys::Sleep(s.ms);
          if (!s.bytes.empty()) b = s.bytes[0];
          ok = sendExact(&b, 1, deadline_);
        }
        break;
      case PeerOp::kPing:
        for (uint32_t k = 0; ok && k < s.count; ++k) {
          uint8_t b = 0;
          ok = sendExact(&b, 1, deadline_);
          if (!ok) break;
          b = 0xFF;
          ok = readExact(&b, 1, deadline_, (at + "ping " + std::to_string(k)).c_str());
          if (ok && b != 0) problem(at + "ping " + std::to_string(k) + ": echoed " + std::to_string(b));
          if (s.ms) sys::Sleep(s.ms);
        }
        break;
      case PeerOp::kPause: sys::Sleep(s.ms); break;
      case PeerOp::kClose:
        if (conn_ != sock::kInvalidSocket) sock::CloseSocket(conn_);
        conn_ = sock::kInvalidSocket;
        break;
      case PeerOp::kHold: {
        const uint32_t start = Now();
        bool closed = false;
        while (!closed && Now() - start < s.ms) {
          if (!WaitReadable(conn_, 5)) continue;
          uint8_t b[64];
          const int got = sock::Recv(conn_, b, sizeof b);
          if (got <= 0) {
            closed = true;
          } else {
            problem(at + "unexpected " + std::to_string(got) + " bytes while holding");
          }
        }
        if (!closed) problem(at + "the other side never closed");
        break;
      }
    }
    if (!ok) break;
  }
  if (conn_ != sock::kInvalidSocket) sock::CloseSocket(conn_);
  conn_ = sock::kInvalidSocket;
  if (listener_ != sock::kInvalidSocket) sock::CloseSocket(listener_);
  listener_ = sock::kInvalidSocket;
  done_ = true;
}

bool PortIsFree(uint16_t port) {
  sock::Startup(0x0101);
  const sock::Socket s = sock::CreateTcpSocket();
  const bool ok = s != sock::kInvalidSocket &&
                  sock::Bind(s, sock::HostToNet32(kLoopback), sock::HostToNet16(port)) == 0 && sock::Listen(s, 1) == 0;
  if (s != sock::kInvalidSocket) sock::CloseSocket(s);
  sock::Cleanup();
  return ok;
}

}  // namespace apptest
