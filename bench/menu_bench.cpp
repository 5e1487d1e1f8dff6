// The bundled title ("start") and main menu ("menu") in the menu engine, 3,000 frames each with no
// input (the screens idle), on the scripted Direct3D backend and on OpenGL (llvmpipe when
// headless) at 640x480, under a clock whose waits cost nothing. The System holds what the
// application's start-up gives it: the device, the capture sound device with the music player on
// it, the renderer built from the data folder's shader pack. The frame loop is the engine's own;
// the engine's task and its draw are timed inside it, and every draw ends by reading the back
// buffer back into system memory. Counters in milliseconds per frame: task, draw (with the
// read-back), the read-back alone and the whole frame; the set-up (scripts, images, fonts, music)
// once; draws per frame on the scripted backend; whether the music was playing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/menu/simple_engine.h"
#include "app/system/bridges.h"
#include "app/system/startup.h"
#include "app/system/system.h"
#include "app/testing/report_recorder.h"
#include "base/lfm.h"
#include "framework/frame_timer.h"
#include "framework/tsl_path.h"
#include "framework/tsl_startup.h"
#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/render/l3d_renderer.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_vs_glsl.h"
#include "platform/dsound/dsound.h"
#include "platform/sys/codepage.h"
#include "sound/bgm_player.h"

namespace {

constexpr int kFrames = 3000;

using Clock = std::chrono::steady_clock;

uint64_t nsSince(Clock::time_point start) {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

struct FreeClock {
  uint32_t now = 0;
  static uint32_t Now(void* c) { return static_cast<FreeClock*>(c)->now; }
  static void Sleep(void* c, uint32_t ms) { static_cast<FreeClock*>(c)->now += ms; }
  static void Idle(void* c) { static_cast<FreeClock*>(c)->now += 1; }
};

void ClientSize(d3d9::WindowHandle, int* w, int* h) { *w = 640, *h = 480; }

// The menu engine with its set-up, task and draw timed; it quits after kFrames tasks. The draw
// reads the back buffer into a system-memory surface of its size and format, made at the first
// draw.
class TimedEngine : public simple::Engine {
 public:
  void setupResources() override {
    const auto start = Clock::now();
    simple::Engine::setupResources();
    setupNs += nsSince(start);
  }
  void task() override {
    const auto start = Clock::now();
    simple::Engine::task();
    taskNs += nsSince(start);
    if (++tasks >= kFrames) quit = 1;
  }
  void draw() override {
    const auto start = Clock::now();
    simple::Engine::draw();
    const auto drawn = Clock::now();
    readBack();
    drawNs += nsSince(start);
    readBackNs += nsSince(drawn);
    ++draws;
    if (fake) {
      // The recording backend keeps every call and draw it saw; the bench counts the draws and
      // keeps nothing.
      if (d3d9::FakeDevice* device = fake->log().device) {
        drawCalls += device->draws().size();
        device->ClearDraws();
      }
      fake->log().Clear();
    }
  }
  ~TimedEngine() override {
    if (copy) copy->Release();
  }

  void readBack() {
    d3d9::Device* d = system->device.device;
    if (!d) return;
    d3d9::Surface* target = nullptr;
    if (d->GetRenderTarget(0, &target) != d3d9::kOk || !target) return;
    d3d9::SurfaceDesc desc{};
    target->GetDesc(&desc);
    if (!copy) d->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, d3d9::kPoolSystemMem, &copy, nullptr);
    if (copy && d->GetRenderTargetData(target, copy) == d3d9::kOk) {
      d3d9::LockedRect lr{};
      if (copy->LockRect(&lr, nullptr, 0) == d3d9::kOk) {
        const auto* bits = static_cast<const uint8_t*>(lr.bits);
        // One pixel of the picture's middle, so the read is used.
        lastPixel = bits[size_t(desc.height / 2) * size_t(lr.pitch) + size_t(desc.width / 2) * 4];
        copy->UnlockRect();
        ++readBacks;
      }
    }
    target->Release();
  }

  d3d9::FakeBackend* fake = nullptr;
  d3d9::Surface* copy = nullptr;
  int tasks = 0, draws = 0, readBacks = 0;
  uint8_t lastPixel = 0;
  uint64_t setupNs = 0, taskNs = 0, drawNs = 0, readBackNs = 0;
  uint64_t drawCalls = 0;
};

void RunScreen(benchmark::State& state, d3d9::Direct3D9* d3d, d3d9::FakeBackend* fake, const char16_t* screen) {
  if (!d3d) {
    state.SkipWithError("no Direct3D object");
    return;
  }
  apptest::ReportRecorder reports;  // starts the framework core; fatal reports throw
  const std::u16string data = sys::Utf8ToUtf16(VEL_DATA_DIR);
  _tslPathSetExeDir(data.c_str());
  _tslPathSetDataDir(data.c_str());
  d3d9::vs::InstallShaderTranslator();
  l3dInit(d3d);
  l3dSetClientSizeQuery(&ClientSize);
  FreeClock clock;
  const TSL_MSW_CLOCK record{&clock, &FreeClock::Now, &FreeClock::Sleep, &FreeClock::Idle};
  tslMswSetClock(&record);
  // The unnamed pack over the data folder, read through the framework's files, as at start-up.
  appRegisterFilePack();
  ds::SelectBackend("capture");
  {
    System system;
    int window = 0;
    system.device.Create(fake ? &window : nullptr, 0, 0, 0, 0, L3D_CREATE_WINDOW);
    system.sound.Create(nullptr);
    BgmPlayer::System link{&system.sound, system.volumes};
    std::string error;
    try {
      system.resetRenderer();
      system.bgm = new BgmPlayer(&link, false);
    } catch (const LExceptGame&) {
      error = apptest::utf8(reports.lastError());
    }
    if (!system.device.device) {
      state.SkipWithError("no device");
    } else if (!error.empty()) {
      state.SkipWithError(("set-up: " + error).c_str());
    } else {
      struct {
        uint64_t setupNs = 0, taskNs = 0, drawNs = 0, readBackNs = 0, drawCalls = 0, frames = 0;
      } total;  // over every iteration
      uint64_t runNs = 0;
      for (auto _ : state) {
        TimedEngine engine;
        engine.fake = fake;
        if (fake && fake->log().device) fake->log().device->ClearDraws();
        engine.bind(&system, screen);
        const auto start = Clock::now();
        try {
          engine.run();
        } catch (const LExceptGame&) {
          error = apptest::utf8(reports.lastError());
        }
        runNs += nsSince(start);
        // A script's error is reported without ending the run.
        for (const apptest::Report& r : reports.reports) {
          if (error.empty() && (r.kind <= TSL_REPORT_WARNING || r.text.find(u"Error") != std::u16string::npos))
            error = apptest::utf8(r.text);
        }
        if (!error.empty()) break;
        if (engine.tasks != kFrames || engine.draws != kFrames || engine.readBacks != kFrames) {
          error = "frames: " + std::to_string(engine.tasks) + " tasks, " + std::to_string(engine.draws) + " draws, " +
                  std::to_string(engine.readBacks) + " read-backs";
          break;
        }
        total.setupNs += engine.setupNs;
        total.taskNs += engine.taskNs;
        total.drawNs += engine.drawNs;
        total.readBackNs += engine.readBackNs;
        total.drawCalls += engine.drawCalls;
        total.frames += uint64_t(engine.tasks);
        benchmark::DoNotOptimize(engine.lastPixel);
      }
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
      } else {
        const double runs = double(state.iterations());
        const double frames = double(total.frames);
        auto ms = [](uint64_t ns) { return double(ns) / 1e6; };
        state.counters["task_ms"] = ms(total.taskNs) / frames;
        state.counters["draw_ms"] = ms(total.drawNs) / frames;
        state.counters["readback_ms"] = ms(total.readBackNs) / frames;
        state.counters["frame_ms"] = (ms(runNs) - ms(total.setupNs)) / frames;
        state.counters["setup_ms"] = ms(total.setupNs) / runs;
        if (fake) state.counters["draws_per_frame"] = double(total.drawCalls) / frames;
        // 1 when the screen's music was playing at the end (bgmPlay on the capture device).
        state.counters["music"] = system.bgm->musicStream().IsEmpty() ? 0.0 : 1.0;
      }
    }
    // The music player goes before the link it borrows.
    delete system.bgm;
    system.bgm = nullptr;
    system.renderer.Reset();
  }
  ds::SelectBackend("sdl");
  lfmClearPacks();
  lfmRegistOverride(zutl::rcptr<LFmOverride>());
  tslMswSetClock(nullptr);
  l3dSetClientSizeQuery(nullptr);
  l3dTerm();
  d3d->Release();
  d3d9::SetShaderTranslator(nullptr);
}

void BM_MenuEngine(benchmark::State& state) {
  const bool gl = state.range(0) != 0;
  const char16_t* screen = state.range(1) != 0 ? u"menu" : u"start";
  if (gl) {
    RunScreen(state, d3d9::Create(d3d9::CreateGlBackend()), nullptr, screen);
  } else {
    auto fake = std::make_shared<d3d9::FakeBackend>();
    fake->Add(d3d9::FakeBackend::MakeAdapter("bench", 1));
    RunScreen(state, d3d9::Create(fake), fake.get(), screen);
  }
}
// One iteration is one run of the screen: set-up, then 3,000 frames.
BENCHMARK(BM_MenuEngine)
    ->ArgNames({"gl", "menu"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
