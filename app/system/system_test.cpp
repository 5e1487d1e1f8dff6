// The System's start-up rules: button banks by slot, the adapter translation, the video modes and
// the lounge steps.
#include "app/system/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/lounge/lounge.h"
#include "app/system/config.h"
#include "app/testing/report_recorder.h"
#include "base/lerr.h"
#include "platform/sys/codepage.h"
#include "platform/sys/pipe.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "platform/d3d9/d3d9_fake.h"

using apptest::utf8;

namespace {

// A stand-in for the input table: slot i's device reads value 0.25 * (i + 1) on every button.
struct StandInTable {
  float values[4][16];
  uint32_t asked[4] = {};
};
float StandInValue(void* block, uint32_t i) { return static_cast<float*>(block)[i]; }
TSL_MSW_INPUTDEVICE StandInDevice(void* context, uint32_t slot) {
  auto* t = static_cast<StandInTable*>(context);
  ++t->asked[slot];
  TSL_MSW_INPUTDEVICE d{};
  d.context = t->values[slot];
  d.poll = [](void*) {};
  d.count = [](void*) -> uint32_t { return 16; };
  d.isAnalog = [](void*, uint32_t) -> uint32_t { return 0; };
  d.value = &StandInValue;
  return d;
}

TEST(SystemInputEngines, LocalPlayWrapsSlotZeroAndThePadsPresent) {
  StandInTable table;
  for (uint32_t s = 0; s < 4; ++s)
    for (float& v : table.values[s]) v = 0.25f * float(s + 1);
  TSL_MSW_BUTTONBANK* engines[4] = {};
  bool pads[4] = {true, false, true, false};  // pads 0 and 2
  systemCreateLocalInputEngines(engines, pads, &StandInDevice, &table);
  EXPECT_NE(engines[0], nullptr);
  EXPECT_EQ(engines[1], nullptr);
  EXPECT_NE(engines[2], nullptr);
  EXPECT_EQ(engines[3], nullptr);
  tslMswButtonBankUpdate(engines[2]);
  EXPECT_EQ(engines[2]->count, 16u);
  EXPECT_EQ(engines[2]->values[0], 0.75f);  // slot 2's block
  EXPECT_EQ(engines[2]->doubleTapWindow, 20u);
  EXPECT_EQ(engines[2]->flickWindow, 10u);
  bool none[4] = {false, false, false, false};
  TSL_MSW_BUTTONBANK* only[4] = {};
  systemCreateLocalInputEngines(only, none, &StandInDevice, &table);
  EXPECT_NE(only[0], nullptr);  // slot 0 even without a pad: the keyboard plays there
  for (TSL_MSW_BUTTONBANK* b : {engines[0], engines[2], only[0]}) tslMswButtonBankDestroy(b);
}

class SystemAdapters : public l3dtest::Fixture {
 protected:
  apptest::ReportRecorder reports;
};

TEST_F(SystemAdapters, TwoAdaptersOfOneIdentifier) {
  // Ordinal 0 fails the library's filter; ordinals 1 and 3 share one identifier.
  AddAdapter("weak", 5).caps.maxTextureWidth = 512;
  AddAdapter("twin", 1);
  AddAdapter("other", 2);
  AddAdapter("twin", 1);
  Init();
  ASSERT_EQ(l3dGetAdapterCount(), 3u);
  EXPECT_EQ(systemTranslateAdapter(1), 0u);
  EXPECT_EQ(systemTranslateAdapter(2), 1u);
  EXPECT_EQ(systemTranslateAdapter(3), 2u);  // the second of the twins
  EXPECT_EQ(utf8(reports.fatalOf([] { systemTranslateAdapter(0); })),
            "Error: [System::init] 内部エラー(MSW->QN 3D変換 0)");
  EXPECT_EQ(utf8(reports.fatalOf([] { systemTranslateAdapter(9); })),
            "Error: [System::init] 内部エラー(MSW->QN 3D変換 0)");
}

TEST(SystemVideo, ModesAndFlags) {
  apptest::ReportRecorder reports;
  struct Case {
    int32_t colour;
    uint32_t flags;
    uint32_t depth, width, height, deviceFlags;
  } cases[] = {
      {0, 1, 32, 800, 600, 4}, {1, 1, 16, 800, 600, 4}, {2, 1, 0, 0, 0, 5}, {2, 3, 0, 0, 0, 7}, {0, 2, 32, 800, 600, 6},
  };
  for (const Case& c : cases) {
    TSL_MSW_VIDEOINFO video{c.flags, 0, {c.colour, 800, 600, 1}};
    uint32_t depth = 9, width = 9, height = 9, flags = 9;
    systemDeviceParameters(video, &depth, &width, &height, &flags);
    EXPECT_EQ(depth, c.depth) << c.colour << "/" << c.flags;
    EXPECT_EQ(width, c.width) << c.colour << "/" << c.flags;
    EXPECT_EQ(height, c.height) << c.colour << "/" << c.flags;
    EXPECT_EQ(flags, c.deviceFlags) << c.colour << "/" << c.flags;
  }
  TSL_MSW_VIDEOINFO bad{1, 0, {3, 800, 600, 0}};
  uint32_t d, w, h, f;
  EXPECT_EQ(utf8(reports.fatalOf([&] { systemDeviceParameters(bad, &d, &w, &h, &f); })),
            "Error: [System::init] 内部エラー(MSW->QN 3D変換 1)");
}

}  // namespace

// The System's lounge steps over a real pipe: the poll acts in lounge mode with or without a
// network object, and the connection's own failures before any socket exists.
class SystemLounge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    config.loungeMode = 1;
    config.loungePipe = uint32_t(fds[0]);
    config.secondPipe = uint32_t(fds[1]);
    system.config = &config;
    lerrSetFlags(kLerrDefer);
    lerrDeferredList().Clear();
  }
  void TearDown() override {
    system.config = nullptr;
    close(fds[0]);
    close(fds[1]);
    lerrDeferredList().Clear();
  }
  void send(const LoungeRecord& r, size_t n = kLoungeRecordSize) { ASSERT_EQ(write(fds[1], r.bytes, n), ssize_t(n)); }
  // The end of connectLounge: "ok", "<silent>" or the fatal message.
  std::string connect() {
    lerrDeferredList().Clear();
    try {
      system.connectLounge();
      return "ok";
    } catch (const LExceptGame&) {
      return lerrDeferredList().Count() ? sys::Cp932ToUtf8(lerrDeferredList().Front().Get()) : "<silent>";
    }
  }
  int fds[2] = {-1, -1};
  Config config;
  System system;
};

TEST_F(SystemLounge, PollWithoutNetworkObjectTakesEveryRecordAndQuitsOnRoleZero) {
  ASSERT_EQ(system.net, nullptr);
  send(loungeMakeRecord(5));
  system.pollLounge();
  EXPECT_EQ(system.flags & kSystemQuit, 0u);
  const LoungeRecord quit = loungeMakeRecord(kLoungeRoleNone);
  send(quit, 100);  // half a record: nothing yet
  system.pollLounge();
  EXPECT_EQ(system.flags & kSystemQuit, 0u);
  ASSERT_EQ(write(fds[1], quit.bytes + 100, kLoungeRecordSize - 100), ssize_t(kLoungeRecordSize - 100));
  send(loungeMakeRecord(7));
  system.pollLounge();
  EXPECT_NE(system.flags & kSystemQuit, 0u);
  uint32_t left = 1;
  ASSERT_TRUE(sys::PeekPipe(fds[0], &left));
  EXPECT_EQ(left, 0u);  // every pending record consumed
}

TEST_F(SystemLounge, NotInLoungeModeNeitherStepReadsThePipe) {
  config.loungeMode = 0;
  send(loungeMakeRecord(kLoungeRoleNone));
  system.pollLounge();
  EXPECT_EQ(system.flags & kSystemQuit, 0u);
  system.loungeRole = 9;
  EXPECT_EQ(connect(), "ok");
  EXPECT_EQ(system.loungeRole, 0);
  uint32_t left = 0;
  ASSERT_TRUE(sys::PeekPipe(fds[0], &left));
  EXPECT_EQ(left, kLoungeRecordSize);
}

TEST_F(SystemLounge, ConnectWithoutAUsableRoleRecordIsTheLoungeError) {
  const std::string pipeError = "ラウンジとの通信エラー";
  EXPECT_EQ(connect(), pipeError);  // nothing written
  for (int32_t role : {0, 3, -1}) {
    send(loungeMakeRecord(role));
    EXPECT_EQ(connect(), pipeError) << "role " << role;
    EXPECT_EQ(system.loungeRole, 0) << "role " << role;
  }
}
