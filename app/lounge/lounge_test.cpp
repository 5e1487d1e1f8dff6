// The lounge connection: texts of the error codes, the delay arithmetic, the record rulings and
// corrupt records, and both roles against a peer harness on 127.0.0.1:14141 (success, peers that
// close, cheat, stall or dribble, cancels and quit requests in every phase, failed listens and
// connects), each run leaving no dialog, no socket and the port free.
#include "app/lounge/lounge.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

#include "app/lounge/lounge_dialog.h"
#include "app/testing/lounge_fixture.h"
#include "app/testing/lounge_peer.h"
#include "framework/msw_socket.h"
#include "platform/net/socket.h"
#include "platform/sys/codepage.h"
#include "platform/sys/pipe.h"
#include "platform/sys/thread.h"

namespace {

using apptest::LoungeOutcome;
using apptest::LoungePeer;
using apptest::LoungeRun;
using apptest::PeerOp;
using apptest::PeerStep;

constexpr uint16_t kPort = TSL_MSW_GAME_PORT;
constexpr uint32_t kVersion = 0x01020304u;
const std::string kDisconnected = "ネットワークが切断されました";

std::vector<uint8_t> Le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
std::vector<uint8_t> Head(uint32_t v, size_t n) {
  std::vector<uint8_t> b = Le(v);
  b.resize(n);
  return b;
}

// Checks after every run: nothing of the connection is left behind.
void ExpectNothingLeft(const char* row) {
  EXPECT_EQ(loungeDialogCount(), 0) << row;
  EXPECT_EQ(loungeState().socket, nullptr) << row;
  EXPECT_TRUE(apptest::PortIsFree(kPort)) << row;
}

// ---- Texts, delay, records ----------------------------------------------------------------------

TEST(LoungeTexts, EveryCodeHasItsMessage) {
  const struct {
    int32_t code;
    const char* text;  // UTF-8; null: silent
  } rows[] = {
      {0, nullptr},
      {1, nullptr},
      {2, "ソケットの作成に失敗しました"},
      {3, "対戦相手の待ち受けに失敗しました"},
      {4, "対戦相手への接続に失敗しました"},
      {5, "ネットワークが切断されました"},
      {6, "メモリ不足です"},
      {7, "不正な接続です"},
      {8, "バージョンが違います"},
      {9, "エラーが発生しました"},
      {-1, "エラーが発生しました"},
      {0x7FFFFFFF, "エラーが発生しました"},
  };
  for (const auto& r : rows) {
    const char* got = loungeErrorText(r.code);
    if (!r.text) {
      EXPECT_EQ(got, nullptr) << "code " << r.code;
    } else {
      ASSERT_NE(got, nullptr) << "code " << r.code;
      EXPECT_EQ(sys::Cp932ToUtf8(got), r.text) << "code " << r.code;
    }
  }
}

TEST(LoungeTexts, RaiseIsFatalWithTheTextOrSilentForCancel) {
  LoungeRun run;
  for (int32_t code : {1, 2, 5, 8, 42}) {
    lerrDeferredList().Clear();
    std::string got = "<returned>";
    try {
      loungeRaise(code);
    } catch (const LExceptGame&) {
      got = lerrDeferredList().Count() ? sys::Cp932ToUtf8(lerrDeferredList().Front().Get()) : "<silent>";
    }
    const char* want = loungeErrorText(code);
    EXPECT_EQ(got, want ? sys::Cp932ToUtf8(want) : "<silent>") << "code " << code;
  }
}

TEST(LoungeDelay, TableOfTotals) {
  const struct {
    uint64_t total;
    uint32_t delay;
  } rows[] = {
      {0, 0}, {1, 1}, {255, 1}, {256, 2}, {257, 2}, {511, 2}, {512, 3}, {1000, 4}, {2560, 11},
      {255999, 1000}, {256000, 1000}, {1ull << 32, 1000}, {1ull << 39, 1000}, {~0ull, 1000},
  };
  for (const auto& r : rows)
    EXPECT_EQ(loungeDelayFromTotal(r.total), r.delay) << "total " << r.total;
  // In double precision 256 would give 1: the sum must be single precision.
  EXPECT_EQ(static_cast<uint32_t>(std::trunc(256.0 / 256.0 + 0.99999994)), 1u);
}

TEST(LoungeDelay, MatchesFloorPlusOneForEveryRealTotal) {
  for (uint64_t t = 1; t < 256000; ++t) {
    const uint32_t want = std::min<uint32_t>(static_cast<uint32_t>(t / 256 + 1), kLoungeMaxDelayMs);
    ASSERT_EQ(loungeDelayFromTotal(t), want) << "total " << t;
  }
}

TEST(LoungeRecords, Rulings) {
  LoungeRecord r = loungeMakeRecord(1);
  EXPECT_EQ(loungeRecordRole(r), 1);
  // Little-endian; bytes 4 to 15 are not read.
  std::memset(r.bytes, 0, sizeof r.bytes);
  r.bytes[3] = 1;
  EXPECT_EQ(loungeRecordRole(r), 0x01000000);
  r.bytes[0] = 0xFF, r.bytes[1] = 0xFF, r.bytes[2] = 0xFF, r.bytes[3] = 0xFF;
  EXPECT_EQ(loungeRecordRole(r), -1);
  r = loungeMakeRecord(2, "10.0.0.1");
  std::memset(r.bytes + 4, 0xEE, 12);
  EXPECT_EQ(loungeRecordRole(r), 2);
  EXPECT_EQ(loungeRecordAddress(r), u"10.0.0.1");
  // At most 100 characters, also when the field holds no NUL at all.
  std::memset(r.bytes + kLoungeAddressOffset, 'a', kLoungeAddressField);
  EXPECT_EQ(loungeRecordAddress(r), std::u16string(100, u'a'));
  // Cut at the first NUL; bytes widened one to one.
  r = loungeMakeRecord(2, "host\xE9x");
  r.bytes[kLoungeAddressOffset + 2] = 0;
  EXPECT_EQ(loungeRecordAddress(r), u"ho");
  r = loungeMakeRecord(2, "h\xE9");
  EXPECT_EQ(loungeRecordAddress(r), u"h\u00E9");
  // The writer cuts a long address to the field and terminates it.
  const std::string huge(400, 'z');
  r = loungeMakeRecord(2, huge.c_str());
  EXPECT_EQ(r.bytes[kLoungeRecordSize - 1], 0);
  EXPECT_EQ(r.bytes[kLoungeRecordSize - 2], 'z');
}

// ---- Connections --------------------------------------------------------------------------------

class Lounge : public ::testing::Test {
 protected:
  void SetUp() override {
    loungeSetTransferLimit(0);
    tslMswSocketInit();
  }
  void TearDown() override {
    loungeSetTransferLimit(0);
    loungeCloseSocket();
    _tslMswResolverSetLookup(nullptr);
    peer_.reset();
  }

  std::unique_ptr<LoungePeer> peer_;

  // The other side as guest (we host): it connects, then runs the script.
  static std::vector<PeerStep> GuestScript(uint32_t pingPauseMs = 0, uint32_t delayWord = 7) {
    return {{PeerOp::kConnect},
            {PeerOp::kSendWord, kLoungeHandshakeWord},
            {PeerOp::kExpectWord, kLoungeHandshakeWord},
            {PeerOp::kSendWord, kVersion},
            {PeerOp::kExpectWord, kVersion},
            {PeerOp::kPing, 0, kLoungeEchoRounds, pingPauseMs},
            {PeerOp::kSendWord, delayWord},
            {PeerOp::kHold, 0, 0, 5000}};
  }
  // The other side as host (we are guest): it listens, then runs the script.
  static std::vector<PeerStep> HostScript(uint32_t echoPauseMs = 0) {
    return {{PeerOp::kListen},
            {PeerOp::kExpectWord, kLoungeHandshakeWord},
            {PeerOp::kSendWord, kLoungeHandshakeWord},
            {PeerOp::kExpectWord, kVersion},
            {PeerOp::kSendWord, kVersion},
            {PeerOp::kEcho, 0, kLoungeEchoRounds, echoPauseMs},
            {PeerOp::kReadWord},
            {PeerOp::kHold, 0, 0, 5000}};
  }

  // Runs our side against the harness; the harness must have met no surprise unless allowed.
  LoungeOutcome RunAgainst(LoungeRun& run, std::vector<PeerStep> script, int32_t ourRole, LoungePeer** keep = nullptr,
                           bool peerMayFail = false) {
    peer_ = std::make_unique<LoungePeer>(std::move(script), kPort);
    LoungePeer* last = peer_.get();
    last->start();
    LoungeRecord rec = loungeMakeRecord(ourRole, "127.0.0.1");
    if (ourRole == kLoungeRoleGuest) {
      EXPECT_TRUE(last->waitListening());
    }
    LoungeOutcome out = run.connect(&rec);
    // What the network object does: it takes the socket over (here only to close it).
    tslMswSocketClose(loungeTakeSocket());
    EXPECT_EQ(loungeState().socket, nullptr);
    EXPECT_TRUE(last->join()) << "harness still running";
    if (!peerMayFail) {
      for (const std::string& p : last->problems()) ADD_FAILURE() << "harness: " << p;
    }
    if (keep) *keep = last;
    return out;
  }
};

TEST_F(Lounge, HostSucceedsAndTakesTheGuestsDelay) {
  LoungeRun run;
  std::u16string caption, text, button;
  run.onPoll = [&](int n) {
    if (n == 1) {
      caption = ui::GetText(loungeDialogWindow());
      text = apptest::ControlText(loungeDialogWindow(), kLoungeDialogText);
      button = apptest::ControlText(loungeDialogWindow(), kLoungeDialogCancel);
    }
  };
  const LoungeOutcome out = RunAgainst(run, GuestScript(0, 37), kLoungeRoleHost);
  EXPECT_EQ(out.text, "ok");
  EXPECT_EQ(out.role, kLoungeRoleHost);
  EXPECT_EQ(out.delayMs, 37u);
  // The connection stays open for the network object.
  EXPECT_TRUE(out.socketConnected);
  EXPECT_EQ(caption, u"LoungeTest");
  EXPECT_EQ(text, kLoungeTextHostWaiting);
  EXPECT_NE(button, u"<none>");
  ExpectNothingLeft("host");
}

TEST_F(Lounge, GuestMeasuresTheDelayAndSendsIt) {
  for (uint32_t pause : {0u, 4u}) {
    LoungeRun run;
    std::u16string waitText, checkText, checkButton;
    run.onPoll = [&](int) {
      ui::Wnd* d = loungeDialogWindow();
      const std::u16string t = apptest::ControlText(d, kLoungeDialogText);
      if (t == kLoungeTextGuestConnecting) waitText = t;
      if (t == kLoungeTextChecking) {
        checkText = t;
        checkButton = apptest::ControlText(d, kLoungeDialogCancel);
      }
    };
    LoungePeer* peer = nullptr;
    const LoungeOutcome out = RunAgainst(run, HostScript(pause), kLoungeRoleGuest, &peer);
    EXPECT_EQ(out.text, "ok") << "pause " << pause;
    EXPECT_EQ(out.role, kLoungeRoleGuest);
    EXPECT_TRUE(out.socketConnected);
    // Each echo takes at least the pause: the total is at least 128 × pause.
    EXPECT_GE(out.delayMs, 128 * pause / 256 + 1) << "pause " << pause;
    ASSERT_EQ(peer->words().size(), 3u);
    EXPECT_EQ(peer->words()[2], out.delayMs);
    EXPECT_EQ(waitText, kLoungeTextGuestConnecting);
    EXPECT_EQ(checkText, kLoungeTextChecking);
    EXPECT_EQ(checkButton, u"<none>");
    ExpectNothingLeft("guest");
  }
}

TEST_F(Lounge, PeersThatCloseEarly) {
  struct Row {
    const char* name;
    int32_t ourRole;
    std::vector<PeerStep> script;
    std::string want;
  };
  const std::vector<PeerStep> closeNow = {{PeerOp::kClose}};
  std::vector<Row> rows;
  // We host: the guest harness stops at every point of its part.
  const auto g = [](std::initializer_list<PeerStep> s) {
    std::vector<PeerStep> v = {{PeerOp::kConnect}};
    v.insert(v.end(), s);
    v.push_back({PeerOp::kClose});
    return v;
  };
  const PeerStep hs = {PeerOp::kSendWord, kLoungeHandshakeWord};
  const PeerStep hsBack = {PeerOp::kExpectWord, kLoungeHandshakeWord};
  const PeerStep ver = {PeerOp::kSendWord, kVersion};
  const PeerStep verBack = {PeerOp::kExpectWord, kVersion};
  rows.push_back({"host: before the word", 1, g({}), kDisconnected});
  rows.push_back({"host: inside the word", 1, g({{PeerOp::kSendBytes, 0, 0, 0, Head(kLoungeHandshakeWord, 2)}}), kDisconnected});
  rows.push_back({"host: after the word", 1, g({hs, hsBack}), kDisconnected});
  rows.push_back({"host: inside the version", 1, g({hs, hsBack, {PeerOp::kSendBytes, 0, 0, 0, Head(kVersion, 3)}}), kDisconnected});
  rows.push_back({"host: after the version", 1, g({hs, hsBack, ver, verBack}), kDisconnected});
  for (uint32_t k : {0u, 63u, 127u})
    rows.push_back({"host: instead of a ping round", 1, g({hs, hsBack, ver, verBack, {PeerOp::kPing, 0, k}}), kDisconnected});
  rows.push_back({"host: inside the delay", 1,
                  g({hs, hsBack, ver, verBack, {PeerOp::kPing, 0, 128}, {PeerOp::kSendBytes, 0, 0, 0, Head(9, 1)}}),
                  kDisconnected});
  rows.push_back({"host: after the delay", 1, g({hs, hsBack, ver, verBack, {PeerOp::kPing, 0, 128}, {PeerOp::kSendWord, 9}}),
                  "ok"});
  // We are guest: the host harness stops at every point of its part.
  const auto h = [](std::initializer_list<PeerStep> s) {
    std::vector<PeerStep> v = {{PeerOp::kListen}};
    v.insert(v.end(), s);
    v.push_back({PeerOp::kClose});
    return v;
  };
  const PeerStep ourHs = {PeerOp::kExpectWord, kLoungeHandshakeWord};
  const PeerStep ourVer = {PeerOp::kExpectWord, kVersion};
  rows.push_back({"guest: before the word", 2, h({}), kDisconnected});
  rows.push_back({"guest: inside the word", 2, h({ourHs, {PeerOp::kSendBytes, 0, 0, 0, Head(kLoungeHandshakeWord, 1)}}), kDisconnected});
  rows.push_back({"guest: after the word", 2, h({ourHs, hs}), kDisconnected});
  rows.push_back({"guest: inside the version", 2, h({ourHs, hs, ourVer, {PeerOp::kSendBytes, 0, 0, 0, Head(kVersion, 2)}}), kDisconnected});
  rows.push_back({"guest: after the version", 2, h({ourHs, hs, ourVer, ver}), kDisconnected});
  for (uint32_t k : {0u, 63u, 127u})
    rows.push_back({"guest: instead of an echo round", 2, h({ourHs, hs, ourVer, ver, {PeerOp::kEcho, 0, k}}), kDisconnected});
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    LoungeRun run;
    const LoungeOutcome out = RunAgainst(run, r.script, r.ourRole, nullptr, true);
    EXPECT_EQ(out.text, r.want) << r.name;
    ExpectNothingLeft(r.name);
  }
}

TEST_F(Lounge, WrongWordAndWrongVersion) {
  const struct {
    const char* name;
    int32_t ourRole;
    std::vector<PeerStep> script;
    std::string want;
  } rows[] = {
      {"host, wrong word", 1,
       {{PeerOp::kConnect}, {PeerOp::kSendWord, 0x12345678u}, {PeerOp::kExpectWord, kLoungeHandshakeWord}, {PeerOp::kHold, 0, 0, 5000}},
       "不正な接続です"},
      {"guest, wrong word", 2,
       {{PeerOp::kListen}, {PeerOp::kExpectWord, kLoungeHandshakeWord}, {PeerOp::kSendWord, ~kLoungeHandshakeWord}, {PeerOp::kHold, 0, 0, 5000}},
       "不正な接続です"},
      {"host, wrong version", 1,
       {{PeerOp::kConnect}, {PeerOp::kSendWord, kLoungeHandshakeWord}, {PeerOp::kExpectWord, kLoungeHandshakeWord},
        {PeerOp::kSendWord, kVersion + 1}, {PeerOp::kExpectWord, kVersion}, {PeerOp::kHold, 0, 0, 5000}},
       "バージョンが違います"},
      {"guest, wrong version", 2,
       {{PeerOp::kListen}, {PeerOp::kExpectWord, kLoungeHandshakeWord}, {PeerOp::kSendWord, kLoungeHandshakeWord},
        {PeerOp::kExpectWord, kVersion}, {PeerOp::kSendWord, 0x04030201u}, {PeerOp::kHold, 0, 0, 5000}},
       "バージョンが違います"},
  };
  for (const auto& r : rows) {
    LoungeRun run;
    const LoungeOutcome out = RunAgainst(run, r.script, r.ourRole);
    EXPECT_EQ(out.text, r.want) << r.name;
    ExpectNothingLeft(r.name);
  }
}

TEST_F(Lounge, GarbageEchoesAreOnlyTimed) {
  LoungeRun run;
  std::vector<PeerStep> s = HostScript();
  s[5].bytes = {0xA5};
  const LoungeOutcome out = RunAgainst(run, s, kLoungeRoleGuest);
  EXPECT_EQ(out.text, "ok");
  ExpectNothingLeft("garbage echoes");
}

TEST_F(Lounge, HugeDelayWordIsClamped) {
  LoungeRun run;
  const LoungeOutcome out = RunAgainst(run, GuestScript(0, 0xFFFFFFFFu), kLoungeRoleHost);
  EXPECT_EQ(out.text, "ok");
  EXPECT_EQ(out.delayMs, kLoungeMaxDelayMs);
  ExpectNothingLeft("huge delay");
}

TEST_F(Lounge, SlowPeerOneByteAtATime) {
  LoungeRun run;
  LoungePeer* peer = nullptr;
  const std::vector<PeerStep> s = {{PeerOp::kConnect},
                                   {PeerOp::kSendSlowly, 0, 0, 15, Le(kLoungeHandshakeWord)},
                                   {PeerOp::kReadSlowly, 0, 4, 15},
                                   {PeerOp::kSendSlowly, 0, 0, 15, Le(kVersion)},
                                   {PeerOp::kReadSlowly, 0, 4, 15},
                                   {PeerOp::kPing, 0, kLoungeEchoRounds},
                                   {PeerOp::kSendSlowly, 0, 0, 15, Le(3)},
                                   {PeerOp::kHold, 0, 0, 5000}};
  const LoungeOutcome out = RunAgainst(run, s, kLoungeRoleHost, &peer);
  EXPECT_EQ(out.text, "ok");
  EXPECT_EQ(out.delayMs, 3u);
  std::vector<uint8_t> want = Le(kLoungeHandshakeWord);
  const std::vector<uint8_t> v = Le(kVersion);
  want.insert(want.end(), v.begin(), v.end());
  const std::vector<uint8_t> got = peer->received();
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 8), want);
  ExpectNothingLeft("slow peer");
}

TEST_F(Lounge, SilentPeerTimesOut) {
  for (int32_t role : {kLoungeRoleHost, kLoungeRoleGuest}) {
    loungeSetTransferLimit(300);
    LoungeRun run;
    const std::vector<PeerStep> s = {{role == kLoungeRoleHost ? PeerOp::kConnect : PeerOp::kListen},
                                     {PeerOp::kHold, 0, 0, 5000}};
    const uint32_t start = sys::TimeGetTime();
    LoungePeer* peer = nullptr;
    const LoungeOutcome out = RunAgainst(run, s, role, &peer, true);
    EXPECT_EQ(out.text, kDisconnected) << "role " << role;
    EXPECT_LT(sys::TimeGetTime() - start, 4000u);
    // Our side sent its word and nothing more before giving up.
    EXPECT_EQ(peer->problems().size(), 1u) << "role " << role;
    ExpectNothingLeft("silent peer");
  }
}

// Nobody comes: each way of giving up ends the run silently.
TEST_F(Lounge, CancelsAndQuitsWhileWaiting) {
  enum class How { kCancel, kClose, kQuitRecord, kSystemQuit, kSigInt, kSigTerm };
  const struct {
    const char* name;
    int32_t role;
    How how;
  } rows[] = {
      {"host, cancel button", 1, How::kCancel},   {"host, close", 1, How::kClose},
      {"host, quit record", 1, How::kQuitRecord}, {"host, system quit", 1, How::kSystemQuit},
      {"guest, cancel button", 2, How::kCancel},  {"guest, quit record", 2, How::kQuitRecord},
      {"guest, system quit", 2, How::kSystemQuit},
      // The signals reach the dialog as the system's quit request.
      {"host, SIGINT", 1, How::kSigInt},          {"guest, SIGTERM", 2, How::kSigTerm},
  };
  for (const auto& r : rows) {
    LoungeRun run;
    // The guest's lookup takes its time, so its wait lasts.
    _tslMswResolverSetLookup([](const char*, uint32_t* address) {
      sys::Sleep(300);
      *address = sock::kAddrNone;
      return sock::kErrHostNotFound;
    });
    run.onPoll = [&](int n) {
      if (n != 5) return;
      ui::Wnd* d = loungeDialogWindow();
      switch (r.how) {
        case How::kCancel: apptest::PressCancel(d); break;
        case How::kClose: ui::PostMessage(d, ui::kMsgClose, 0, 0); break;
        case How::kQuitRecord: run.writeRecord(loungeMakeRecord(0)); break;
        case How::kSystemQuit: {
          SDL_Event e{};
          e.type = SDL_QUIT;
          SDL_PushEvent(&e);
          break;
        }
        case How::kSigInt: raise(SIGINT); break;
        case How::kSigTerm: raise(SIGTERM); break;
      }
    };
    LoungeRecord rec = loungeMakeRecord(r.role, "slow.lookup.test");
    const LoungeOutcome out = run.connect(&rec);
    EXPECT_EQ(out.text, "<silent>") << r.name;
    EXPECT_EQ(loungeState().error, kLoungeCancelled) << r.name;
    EXPECT_GE(run.polls, 5) << r.name;
    ExpectNothingLeft(r.name);
    _tslMswResolverSetLookup(nullptr);
  }
}

TEST_F(Lounge, QuitRecordDuringTheHandshake) {
  for (int32_t role : {kLoungeRoleHost, kLoungeRoleGuest}) {
    LoungeRun run;
    std::u16string text;
    int checking = 0;
    run.onPoll = [&](int) {
      if (apptest::ControlText(loungeDialogWindow(), kLoungeDialogText) == kLoungeTextChecking && ++checking == 3) {
        text = kLoungeTextChecking;
        run.writeRecord(loungeMakeRecord(0));
      }
    };
    const std::vector<PeerStep> s = {{role == kLoungeRoleHost ? PeerOp::kConnect : PeerOp::kListen},
                                     {PeerOp::kHold, 0, 0, 5000}};
    const LoungeOutcome out = RunAgainst(run, s, role, nullptr, true);
    EXPECT_EQ(out.text, "<silent>") << "role " << role;
    EXPECT_EQ(text, kLoungeTextChecking);
    ExpectNothingLeft("quit in handshake");
  }
}

TEST_F(Lounge, QuitRecordInTwoPiecesActsOnceWhole) {
  LoungeRun run;
  const LoungeRecord quit = loungeMakeRecord(0);
  run.onPoll = [&](int n) {
    if (n == 3) run.write(quit.bytes, 100);
    if (n == 10) run.write(quit.bytes + 100, kLoungeRecordSize - 100);
  };
  LoungeRecord rec = loungeMakeRecord(kLoungeRoleHost);
  const LoungeOutcome out = run.connect(&rec);
  EXPECT_EQ(out.text, "<silent>");
  EXPECT_EQ(run.polls, 10);
  ExpectNothingLeft("two pieces");
}

TEST_F(Lounge, OtherRecordsAreConsumedWithoutEffect) {
  LoungeRun run;
  run.onPoll = [&](int n) {
    if (n == 2) {
      run.writeRecord(loungeMakeRecord(5));
      run.writeRecord(loungeMakeRecord(1));
    }
    if (n == 8) apptest::PressCancel(loungeDialogWindow());
  };
  LoungeRecord rec = loungeMakeRecord(kLoungeRoleHost);
  EXPECT_EQ(run.connect(&rec).text, "<silent>");
  EXPECT_EQ(run.polls, 8);
  uint32_t waiting = 1;
  ASSERT_TRUE(sys::PeekPipe(run.readFd, &waiting));
  EXPECT_EQ(waiting, 0u);
  ExpectNothingLeft("other records");
}

TEST_F(Lounge, BadRoleRecords) {
  const std::string pipeError = "ラウンジとの通信エラー";
  const struct {
    const char* name;
    bool write;
    std::vector<uint8_t> bytes;  // the record's first bytes (the rest 0)
  } rows[] = {
      {"empty pipe", false, {}},
      {"role 0", true, {0, 0, 0, 0}},
      {"role 3", true, {3, 0, 0, 0}},
      {"role -1", true, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"role 1 big-endian", true, {0, 0, 0, 1}},
      {"role 2 big-endian", true, {0, 0, 0, 2}},
      {"role 0x101", true, {1, 1, 0, 0}},
  };
  for (const auto& r : rows) {
    LoungeRun run;
    if (r.write) {
      LoungeRecord rec{};
      std::memcpy(rec.bytes, r.bytes.data(), r.bytes.size());
      run.writeRecord(rec);
    }
    EXPECT_EQ(run.connect(nullptr, true).text, pipeError) << r.name;
    ExpectNothingLeft(r.name);
  }
  // A partial record is no record.
  LoungeRun run;
  const LoungeRecord host = loungeMakeRecord(1);
  run.write(host.bytes, kLoungeRecordSize - 1);
  EXPECT_EQ(run.connect(nullptr, true).text, pipeError);
}

TEST_F(Lounge, PipeThatCannotBeReadIsReported) {
  LoungeRun run;
  LoungeRecord rec;
  std::u16string err = run.reports.fatalOf([&] { loungeReadRecord(-1, &rec); });
  EXPECT_EQ(apptest::utf8(err), "Error: [Config::readLoungeData] ラウンジとの通信エラー");
}

TEST_F(Lounge, ListenAndConnectFailures) {
  // The port is taken.
  {
    LoungeRun run;
    const sock::Socket taken = sock::CreateTcpSocket();
    ASSERT_EQ(sock::Bind(taken, sock::HostToNet32(0x7F000001u), sock::HostToNet16(kPort)), 0);
    ASSERT_EQ(sock::Listen(taken, 1), 0);
    LoungeRecord rec = loungeMakeRecord(kLoungeRoleHost);
    EXPECT_EQ(run.connect(&rec).text, "ソケットの作成に失敗しました");
    sock::CloseSocket(taken);
    ExpectNothingLeft("port taken");
  }
  const struct {
    const char* name;
    const char* address;
    bool failLookup;
  } rows[] = {
      {"refused", "127.0.0.1", false},
      {"unknown name", "no.such.host.test", true},
      {"empty address", "", false},
  };
  for (const auto& r : rows) {
    LoungeRun run;
    if (r.failLookup)
      _tslMswResolverSetLookup([](const char*, uint32_t* address) {
        *address = sock::kAddrNone;
        return sock::kErrHostNotFound;
      });
    LoungeRecord rec = loungeMakeRecord(kLoungeRoleGuest, r.address);
    EXPECT_EQ(run.connect(&rec).text, "対戦相手への接続に失敗しました") << r.name;
    ExpectNothingLeft(r.name);
    _tslMswResolverSetLookup(nullptr);
  }
}

TEST_F(Lounge, NoDialogLayerIsCode6) {
  // Without a video driver the dialog layer cannot start.
  LoungeRun run;
  const char* old = std::getenv("SDL_VIDEODRIVER");
  const std::string keep = old ? old : "";
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  LoungeRecord rec = loungeMakeRecord(kLoungeRoleHost);
  const LoungeOutcome out = run.connect(&rec);
  if (old) setenv("SDL_VIDEODRIVER", keep.c_str(), 1);
  else unsetenv("SDL_VIDEODRIVER");
  EXPECT_EQ(out.text, "メモリ不足です");
  ExpectNothingLeft("no dialog layer");
}

}  // namespace
