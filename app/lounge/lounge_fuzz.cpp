// A peer that sends random bytes and closes at random points, with our side as host and as guest:
// every run ends within the transfer limit with a code of the table, and leaves no dialog, no
// socket and the port free. Seeded, so a failing run can be replayed by its number.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/lounge/lounge.h"
#include "app/testing/lounge_fixture.h"
#include "app/testing/lounge_peer.h"
#include "platform/sys/thread.h"

namespace {

using apptest::LoungePeer;
using apptest::PeerOp;
using apptest::PeerStep;

std::vector<uint8_t> Le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

TEST(LoungeFuzz, RandomPeers) {
  tslMswSocketInit();
  loungeSetTransferLimit(250);
  std::mt19937 rng(3434);
  const uint32_t version = 0x01020304u;
  for (int iter = 0; iter < 60; ++iter) {
    const int32_t role = (iter & 1) ? kLoungeRoleGuest : kLoungeRoleHost;
    std::vector<PeerStep> s = {{role == kLoungeRoleHost ? PeerOp::kConnect : PeerOp::kListen}};
    // Often a good start, so that the later phases are reached too.
    std::vector<uint8_t> bytes;
    const int start = static_cast<int>(rng() % 4);
    if (start >= 1) bytes = Le(kLoungeHandshakeWord);
    if (start >= 2) {
      const std::vector<uint8_t> v = Le(start == 3 ? version : static_cast<uint32_t>(rng()));
      bytes.insert(bytes.end(), v.begin(), v.end());
    }
    const size_t tail = rng() % 200;
    for (size_t i = 0; i < tail; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
    // Sent in random pieces with short pauses, then the peer closes.
    size_t at = 0;
    while (at < bytes.size()) {
      const size_t n = std::min(bytes.size() - at, static_cast<size_t>(1 + rng() % 40));
      s.push_back({PeerOp::kSendBytes, 0, 0, 0, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n)});
      if (rng() % 3 == 0) s.push_back({PeerOp::kPause, 0, 0, static_cast<uint32_t>(rng() % 30)});
      at += n;
    }
    if (rng() % 4 == 0) s.push_back({PeerOp::kPause, 0, 0, 400});  // outlasts the transfer limit
    s.push_back({PeerOp::kClose});

    apptest::LoungeRun run;
    LoungePeer peer(s, TSL_MSW_GAME_PORT);
    peer.start();
    if (role == kLoungeRoleGuest) {
      ASSERT_TRUE(peer.waitListening()) << "iteration " << iter;
    }
    LoungeRecord rec = loungeMakeRecord(role, "127.0.0.1");
    const uint32_t t0 = sys::TimeGetTime();
    const apptest::LoungeOutcome out = run.connect(&rec);
    const uint32_t took = sys::TimeGetTime() - t0;
    loungeCloseSocket();
    ASSERT_TRUE(peer.join()) << "iteration " << iter;
    const int32_t code = loungeState().error;
    EXPECT_TRUE(code == kLoungeOk || code == kLoungeDisconnected || code == kLoungeBadPeer ||
                code == kLoungeBadVersion)
        << "iteration " << iter << ": code " << code << " " << out.text;
    if (code == kLoungeOk) {
      EXPECT_EQ(out.text, "ok") << "iteration " << iter;
      EXPECT_LE(out.delayMs, kLoungeMaxDelayMs) << "iteration " << iter;
    }
    EXPECT_LT(took, 5000u) << "iteration " << iter;
    EXPECT_EQ(loungeDialogCount(), 0) << "iteration " << iter;
    EXPECT_TRUE(apptest::PortIsFree(TSL_MSW_GAME_PORT)) << "iteration " << iter;
  }
  loungeSetTransferLimit(0);
}

}  // namespace
