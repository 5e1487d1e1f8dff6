// Test helper: the other copy of the game in a lounge match, run on a thread of the test. It
// speaks the lounge handshake byte for byte from a table of steps (listen or connect on
// 127.0.0.1, send words or bytes, expect words, echo or ping rounds, pause, close, hold), each
// step with a deadline, and checks every byte it receives. What went differently from the table
// is collected in problems().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

enum class PeerOp {
  kListen,      // listen on 127.0.0.1:port and accept one connection
  kConnect,     // connect to 127.0.0.1:port, retrying a refused connect until the deadline
  kSendWord,    // value as a 32-bit little-endian word
  kSendBytes,   // bytes as they are
  kSendSlowly,  // bytes one at a time, ms between them
  kExpectWord,  // four bytes that must be value
  kReadWord,    // four bytes, kept in words()
  kReadSlowly,  // count bytes one at a time, ms between them, kept in received()
  kEcho,        // count rounds: read one byte (must be 0), wait ms, send it back (bytes[0] when given)
  kPing,        // count rounds: send byte 0, read one byte back (must be 0), wait ms
  kPause,       // wait ms
  kClose,       // close the connection
  kHold,        // read until the other side closes (anything arriving is a problem); ms the deadline
};

struct PeerStep {
  PeerOp op;
  uint32_t value = 0;
  uint32_t count = 0;
  uint32_t ms = 0;
  std::vector<uint8_t> bytes = {};
};

class LoungePeer {
 public:
  // stepDeadlineMs: how long one step may wait for the other side.
  LoungePeer(std::vector<PeerStep> steps, uint16_t port, uint32_t stepDeadlineMs = 5000);
  ~LoungePeer();
  LoungePeer(const LoungePeer&) = delete;
  LoungePeer& operator=(const LoungePeer&) = delete;

  void start();
  // Waits for the thread (true when it ended within ms).
  bool join(uint32_t ms = 20000);
  // True once a kListen step is listening (so our guest can connect); waits up to ms.
  bool waitListening(uint32_t ms = 5000);

  std::vector<std::string> problems() const;
  std::vector<uint32_t> words() const;
  std::vector<uint8_t> received() const;

 private:
  void run();
  void problem(const std::string& p);
  bool readExact(uint8_t* out, uint32_t n, uint32_t deadlineMs, const char* what);
  bool sendExact(const uint8_t* data, uint32_t n, uint32_t deadlineMs);

  std::vector<PeerStep> steps_;
  uint16_t port_;
  uint32_t deadline_;
  int listener_ = -1;
  int conn_ = -1;
  std::thread thread_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> done_{false};
  mutable std::mutex lock_;
  std::vector<std::string> problems_;
  std::vector<uint32_t> words_;
  std::vector<uint8_t> received_;
};

// True when nothing listens on 127.0.0.1:port (a listen there succeeds at once).
bool PortIsFree(uint16_t port);

}  // namespace apptest
