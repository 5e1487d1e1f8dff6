// The empty frame loop: an engine that does nothing, drawn every frame (depth clear, present)
// under a clock whose waits cost nothing, on the scripted Direct3D backend and on OpenGL
// (llvmpipe when headless) at 640x480. The counter is the time of one frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "app/system/engine.h"
#include "app/system/system.h"
#include "framework/frame_timer.h"
#include "framework/tsl_startup.h"
#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_device.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/d3d9/d3d9_gl.h"

namespace {

constexpr int kFrames = 500;

struct FreeClock {
  uint32_t now = 0;
  static uint32_t Now(void* c) { return static_cast<FreeClock*>(c)->now; }
  static void Sleep(void* c, uint32_t ms) { static_cast<FreeClock*>(c)->now += ms; }
  static void Idle(void* c) { static_cast<FreeClock*>(c)->now += 1; }
};

class EmptyEngine : public Engine {
 public:
  explicit EmptyEngine(System* s) { bindSystem(s); }
  void task() override {
    if (++frames >= kFrames) quit = 1;
  }
  int frames = 0;
};

void ClientSize(d3d9::WindowHandle, int* w, int* h) { *w = 640, *h = 480; }

void RunLoop(benchmark::State& state, d3d9::Direct3D9* d3d) {
  if (!d3d) {
    state.SkipWithError("no Direct3D object");
    return;
  }
  tslStartup();
  l3dInit(d3d);
  l3dSetClientSizeQuery(&ClientSize);
  FreeClock clock;
  const TSL_MSW_CLOCK record{&clock, &FreeClock::Now, &FreeClock::Sleep, &FreeClock::Idle};
  tslMswSetClock(&record);
  {
    System system;
    int window = 0;
    system.device.Create(&window, 0, 0, 0, 0, L3D_CREATE_WINDOW);
    if (!system.device.device) {
      state.SkipWithError("no device");
    } else {
      uint64_t ns = 0;
      for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        EmptyEngine engine(&system);
        engine.run();
        ns += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
      }
      state.counters["us_per_frame"] = double(ns) / 1000.0 / (double(state.iterations()) * kFrames);
    }
  }
  tslMswSetClock(nullptr);
  l3dSetClientSizeQuery(nullptr);
  l3dTerm();
  d3d->Release();
  tslShutdown();
}

void BM_FrameLoopFake(benchmark::State& state) {
  auto fake = std::make_shared<d3d9::FakeBackend>();
  fake->Add(d3d9::FakeBackend::MakeAdapter("bench", 1));
  RunLoop(state, d3d9::Create(fake));
}
BENCHMARK(BM_FrameLoopFake)->Unit(benchmark::kMillisecond);

void BM_FrameLoopGl640x480(benchmark::State& state) { RunLoop(state, d3d9::Create(d3d9::CreateGlBackend())); }
BENCHMARK(BM_FrameLoopGl640x480)->Unit(benchmark::kMillisecond);

}  // namespace
