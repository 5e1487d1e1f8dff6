// The lounge handshake on loopback: 100 handshakes, our side as guest against the peer harness
// as host, each timed from the role record to the agreed delay. Reports the median time per
// handshake and the delays measured (all 1 ms on an idle machine).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "app/lounge/lounge.h"
#include "app/testing/lounge_fixture.h"
#include "app/testing/lounge_peer.h"
#include "platform/sys/thread.h"

namespace {

void BM_LoungeHandshake(benchmark::State& state) {
  // Listening stays on 127.0.0.1, as in the tests.
  setenv("VEL_LISTEN_LOOPBACK", "1", 0);
  tslMswSocketInit();
  std::vector<double> times;
  uint32_t delayMin = ~0u, delayMax = 0, failures = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      using apptest::PeerOp;
      apptest::LoungePeer peer({{PeerOp::kListen},
                                {PeerOp::kExpectWord, kLoungeHandshakeWord},
                                {PeerOp::kSendWord, kLoungeHandshakeWord},
                                {PeerOp::kExpectWord, 0x01020304u},
                                {PeerOp::kSendWord, 0x01020304u},
                                {PeerOp::kEcho, 0, kLoungeEchoRounds},
                                {PeerOp::kReadWord},
                                {PeerOp::kHold, 0, 0, 5000}},
                               TSL_MSW_GAME_PORT);
      peer.start();
      peer.waitListening();
      apptest::LoungeRun run;
      LoungeRecord rec = loungeMakeRecord(kLoungeRoleGuest, "127.0.0.1");
      const uint64_t t0 = sys::TickCount64();
      const apptest::LoungeOutcome out = run.connect(&rec);
      times.push_back(static_cast<double>(sys::TickCount64() - t0));
      loungeCloseSocket();
      peer.join();
      if (out.text != "ok") ++failures;
      delayMin = std::min(delayMin, out.delayMs);
      delayMax = std::max(delayMax, out.delayMs);
    }
  }
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times.empty() ? 0.0 : times[times.size() / 2];
  state.counters["delay_min_ms"] = delayMin;
  state.counters["delay_max_ms"] = delayMax;
  state.counters["failures"] = failures;
}
BENCHMARK(BM_LoungeHandshake)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
