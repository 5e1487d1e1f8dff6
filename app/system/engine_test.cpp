// The frame loop under a test clock, a recording network object and the scripted Direct3D
// backend: late frames, captures, quits, reset frames, pacing, queued engines and the lounge poll.
#include "app/system/engine.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/script/script_context.h"
#include "app/system/bridges.h"
#include "app/system/config.h"
#include "app/system/net.h"
#include "app/system/startup.h"
#include "app/system/system.h"
#include "app/testing/report_recorder.h"
#include "app/testing/scratch.h"
#include "framework/frame_timer.h"
#include "framework/tsl_path.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/render/l3d_renderer.h"
#include "platform/sys/codepage.h"
#include "sound/lse_manager.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "platform/d3d9/d3d9_fake.h"

namespace {

using Events = std::vector<std::string>;

struct TestClock {
  uint32_t now = 1000;
  static uint32_t Now(void* c) { return static_cast<TestClock*>(c)->now; }
  static void Sleep(void* c, uint32_t ms) { static_cast<TestClock*>(c)->now += ms; }
  static void Idle(void* c) { static_cast<TestClock*>(c)->now += 1; }
};

class RecordingNet : public Net {
 public:
  explicit RecordingNet(Events* e) : events(e) {}
  int32_t getCatchUpHint() override { return hint; }
  uint32_t getWaitTime() override { return 0; }
  void setFps(int32_t fps) override { events->push_back("setFps(" + std::to_string(fps) + ")"); }
  uint32_t getSharedSeed() override {
    events->push_back("getSharedSeed");
    return 1234;
  }
  void ready() override { events->push_back("ready"); }
  void start() override { events->push_back("start"); }
  void stop() override { events->push_back("stop"); }
  void task() override { events->push_back("net.task"); }
  Events* events;
  int32_t hint = 0;
};

class TestEngine : public Engine {
 public:
  TestEngine(System* s, Events* e, TestClock* c) : events(e), clock(c) { bindSystem(s); }
  void setupResources() override {
    Engine::setupResources();
    if (quitInSetup) quit = 1;
  }
  void task() override {
    ++tasks;
    events->push_back("task");
    if (std::find(lateFrames.begin(), lateFrames.end(), tasks) != lateFrames.end()) clock->now += 100;
    if (tasks == resetAt) resetRequest = 1;
    if (tasks == queueAt) system->nextEngine = queued;
    if (tasks >= quitAfter) quit = 1;
  }
  void draw() override {
    ++draws;
    events->push_back("draw");
  }
  Events* events;
  TestClock* clock;
  int tasks = 0, draws = 0, quitAfter = 3, resetAt = 0, queueAt = 0;
  bool quitInSetup = false;
  std::vector<int> lateFrames;
  Engine* queued = nullptr;
};

int gRenderers = 0;
void CountRenderer(System*, L3DRenderer*) { ++gRenderers; }

class FrameLoop : public l3dtest::Fixture {
 protected:
  void SetUp() override {
    l3dtest::Fixture::SetUp();
    AddAdapter();
    Init();
    l3dtest::ClientSizes()[&windowTag] = {640, 480};
    system = new System();
    system->device.Create(&windowTag, 0, 0, 0, 0, L3D_CREATE_WINDOW);
    clockRecord = {&clock, &TestClock::Now, &TestClock::Sleep, &TestClock::Idle};
    tslMswSetClock(&clockRecord);
    zutl::rcptr<LFmTessel> tessel;
    tessel.Create();
    lfmRegistOverride(zutl::rcptr<LFmOverride>(tessel));
    fake->log().Clear();
  }
  void TearDown() override {
    delete system;
    lfmRegistOverride(zutl::rcptr<LFmOverride>());
    tslMswSetClock(nullptr);
    systemSetRendererBuilder(nullptr);
    l3dtest::Fixture::TearDown();
  }
  int Count(const std::string& name) const {
    const auto names = fake->log().Names();
    return int(std::count(names.begin(), names.end(), name));
  }
  apptest::ReportRecorder reports;
  apptest::Scratch scratch;
  int windowTag = 0;
  TestClock clock;
  TSL_MSW_CLOCK clockRecord{};
  System* system = nullptr;
  Events events;
};

TEST_F(FrameLoop, LateFramesSkipTheDrawNeverTheTask) {
  TestEngine engine(system, &events, &clock);
  engine.quitAfter = 12;
  engine.lateFrames = {3, 4, 5, 6};
  engine.run();
  EXPECT_EQ(engine.tasks, 12);
  EXPECT_LT(engine.draws, 12);
  EXPECT_EQ(Count("Present"), engine.draws);
  // Every drawn frame clears depth alone.
  EXPECT_EQ(Count("Clear"), engine.draws);
  for (const std::string& line : fake->log().Lines()) {
    if (line.rfind("Clear", 0) == 0) {
      EXPECT_NE(line.find("Clear(flags 2 color 0x0 z 1 stencil 0 "), std::string::npos) << line;
    }
  }
}

TEST_F(FrameLoop, CapturesEverySpanPlusOneFramesAndDrawsWhileSkipping) {
  for (uint32_t span : {0u, 2u}) {
    const std::u16string prefix = scratch.framework("span" + std::to_string(span) + "_");
    TestEngine engine(system, &events, &clock);
    engine.capturePath = prefix.c_str();
    engine.captureSpan = span;
    engine.quitAfter = 9;
    engine.lateFrames = {2, 3, 4, 5};
    engine.run();
    EXPECT_EQ(engine.draws, 9) << span;
    const int files = span == 0 ? 9 : 3;  // span 2: frames 3, 6, 9
    for (int i = 0; i < files + 1; ++i) {
      const std::string name = scratch.path("span" + std::to_string(span) + "_" + std::to_string(i) + ".bmp");
      EXPECT_EQ(access(name.c_str(), F_OK) == 0, i < files) << name;
    }
  }
}

TEST_F(FrameLoop, QuitInSetupRunsNoFrameButReadyAndStop) {
  system->net = new RecordingNet(&events);
  TestEngine engine(system, &events, &clock);
  engine.quitInSetup = true;
  engine.run();
  EXPECT_EQ(events, (Events{"setFps(60)", "getSharedSeed", "ready", "stop"}));
  EXPECT_EQ(engine.seed, 1234u);
  EXPECT_EQ(Count("Present"), 0);
}

TEST_F(FrameLoop, ResetFramesStopReadyAndStartTheNetwork) {
  system->net = new RecordingNet(&events);
  TestEngine engine(system, &events, &clock);
  engine.quitAfter = 3;
  engine.resetAt = 1;  // frame 2 is a reset frame too
  engine.run();
  EXPECT_EQ(events, (Events{"setFps(60)", "getSharedSeed", "ready",
                            "stop", "ready", "net.task", "task", "draw", "start",
                            "stop", "ready", "net.task", "task", "draw", "start",
                            "net.task", "task", "draw", "stop"}));
}

TEST_F(FrameLoop, PacingOnlyWithANetworkObject) {
  {
    TestEngine engine(system, &events, &clock);
    engine.run();
    EXPECT_EQ(engine.timer->fps, 60);
  }
  auto* net = new RecordingNet(&events);
  net->hint = 5;
  system->net = net;
  TestEngine engine(system, &events, &clock);
  engine.run();
  EXPECT_EQ(engine.timer->fps, 65);
}

TEST_F(FrameLoop, QueuedEnginesRunInTurnWithTheRendererRebuiltBetween) {
  systemSetRendererBuilder(&CountRenderer);
  gRenderers = 0;
  auto* first = new TestEngine(system, &events, &clock);
  auto* second = new TestEngine(system, &events, &clock);
  first->queueAt = 2;
  first->queued = second;
  second->quitAfter = 1;
  system->nextEngine = first;
  system->run();
  EXPECT_EQ(gRenderers, 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "task"), 4);
  EXPECT_EQ(system->currentEngine, nullptr);
  EXPECT_EQ(system->nextEngine, nullptr);
}

TEST_F(FrameLoop, TheRendererIsBuiltFromTheShaderPackOnTheSystemsDeviceAndSound) {
  _tslPathSetExeDir(sys::Utf8ToUtf16(VEL_DATA_DIR).c_str());
  _tslPathSetDataDir(sys::Utf8ToUtf16(VEL_DATA_DIR).c_str());
  lfmClearPacks();
  gLfmPack = lfmRegistPack("");
  system->volumes[1] = 0.25f;
  ASSERT_EQ(sys::Utf16ToUtf8(reports.fatalOf([&] { system->resetRenderer(); })), "<no error>");
  ASSERT_FALSE(system->renderer.IsEmpty());
  L3DRenderer* r = system->renderer.Get();
  EXPECT_EQ(r->device, &system->device);
  for (uint32_t s = 0; s < L3D_VS_SLOT_COUNT; ++s) EXPECT_FALSE(r->vshaders[s].IsEmpty()) << s;
  ASSERT_NE(r->effectManager, nullptr);
  EXPECT_EQ(r->effectManager->renderer, r);
  ASSERT_NE(r->seManager, nullptr);
  EXPECT_EQ(r->seManager->sound.Get(), &system->sound);
  ASSERT_GE(r->seManager->typeCount, 3u);
  EXPECT_EQ(r->seManager->typeVolumes[1], 0.25f);
  // A rebuild gives a new renderer and the old one lets its shaders go.
  const uint32_t shaders = system->device.vshaders.Count();
  system->resetRenderer();
  EXPECT_NE(system->renderer.Get(), nullptr);
  EXPECT_EQ(system->device.vshaders.Count(), shaders);
  system->renderer.Reset();
  lfmClearPacks();
}

TEST_F(FrameLoop, BothCollectionRingsStepOncePerFrame) {
  system->registry = new ScriptRegistry();
  TestEngine engine(system, &events, &clock);
  engine.quitAfter = 3;
  engine.run();
  EXPECT_EQ(engine.registry->gcCountdown, 177);
  EXPECT_EQ(system->registry->gcCountdown, 177);
}

TEST_F(FrameLoop, QuitBitEndsTheLoopByException) {
  TestEngine engine(system, &events, &clock);
  engine.quitAfter = 100;
  System::setCloseAfterFrames(2);
  EXPECT_THROW(engine.run(), LExceptGame);
  System::setCloseAfterFrames(0);
  EXPECT_EQ(engine.tasks, 1);
}

TEST_F(FrameLoop, PollLoungeConsumesEveryRecordInLoungeMode) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Config config;
  config.loungeMode = 1;
  config.loungePipe = uint32_t(fds[0]);
  system->config = &config;
  uint8_t record[272] = {1};
  uint32_t waiting = 0;
  ASSERT_EQ(write(fds[1], record, 272), 272);
  record[0] = 0;
  ASSERT_EQ(write(fds[1], record, 272), 272);  // a quit record after the first
  system->update();  // no network object: the frame step leaves the pipe alone
  EXPECT_FALSE(system->flags & kSystemQuit);
  EXPECT_EQ(ioctl(fds[0], FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 544u);
  // The poll itself acts in lounge mode with or without one (the lounge connection waits on it).
  system->pollLounge();
  EXPECT_TRUE(system->flags & kSystemQuit);
  EXPECT_EQ(ioctl(fds[0], FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0u);

  system->flags &= ~kSystemQuit;
  system->net = new RecordingNet(&events);
  ASSERT_EQ(write(fds[1], record, 272), 272);
  system->update();  // with one, every frame reads the pipe
  EXPECT_TRUE(system->flags & kSystemQuit);
  EXPECT_EQ(ioctl(fds[0], FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0u);
  system->config = nullptr;
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
