// The render-state cache's pass pattern: ResetStates, twelve sets of which four change what was
// sent, FlushStates; 300 passes per iteration on a scripted device whose backend only records
// (states stop at the device's front end).
#include <benchmark/benchmark.h>

#include <memory>

#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_device.h"
#include "platform/d3d9/d3d9_fake.h"

namespace {

void NoClient(d3d9::WindowHandle, int* w, int* h) { *w = 640, *h = 480; }

void BM_StatePasses(benchmark::State& state) {
  auto fake = std::make_shared<d3d9::FakeBackend>();
  fake->Add(d3d9::FakeBackend::MakeAdapter("bench", 1));
  d3d9::Direct3D9* d3d = d3d9::Create(fake);
  l3dInit(d3d);
  l3dSetClientSizeQuery(&NoClient);
  int window = 0;
  {
    L3DDevice dev;
    dev.Create(&window, 0, 0, 0, 0, 0);
    uint32_t flip = 0;
    for (auto _ : state) {
      for (int pass = 0; pass < 300; ++pass) {
        dev.ResetStates();
        flip ^= 1;
        // Eight sets to what the defaults already are ...
        dev.SetStateRender(7, 1);
        dev.SetStateRender(14, 1);
        dev.SetStateRender(23, 4);
        dev.SetStateRender(137, 0);
        dev.SetStateSampler(0, 5, 2);
        dev.SetStateSampler(0, 6, 2);
        dev.SetStateTexStage(0, 1, 4);
        dev.SetStateTexStage(0, 2, 2);
        // ... and four that differ from what the previous pass sent.
        dev.SetStateRender(24, flip ? 0x40u : 0x80u);
        dev.SetStateRender(19, flip ? 5u : 2u);
        dev.SetStateRender(20, flip ? 6u : 2u);
        dev.SetStateRender(22, flip ? 1u : 3u);
        dev.FlushStates();
      }
    }
    state.counters["per_pass"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 300.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  l3dSetClientSizeQuery(nullptr);
  l3dTerm();
  d3d->Release();
}
BENCHMARK(BM_StatePasses);

}  // namespace
