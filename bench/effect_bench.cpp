// One frame of 500 playing effects: Task, Draw and DrawZsd into a scripted device whose backend
// only records. Each root draws a quad, a billboard, a definition model and a live ribbon of 16
// points or more.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/lfm.h"
#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/effect/l3d_effect_doc.h"
#include "gfx3d/effect/testing/l3d_effect_files.h"
#include "platform/d3d9/d3d9_fake.h"

namespace {

void NoClient(d3d9::WindowHandle, int* w, int* h) { *w = 640, *h = 480; }

// A 4x4 grey 24-bit bitmap: the picture of the system file's textures.
std::string GreyBitmap() {
  std::string b(54 + 4 * 4 * 3, '\x80');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, uint32_t(b.size()));
  put32(6, 0);
  put32(10, 54);
  put32(14, 40);
  put32(18, 4);
  put32(22, 4);
  put32(26, 1 | (24u << 16));  // one plane, 24 bits a pixel
  for (size_t at = 30; at < 54; at += 4) put32(at, 0);  // no compression, default sizes
  return b;
}

using fxtest::B;
using fxtest::Ev;
using fxtest::W;

// withDevice: the batches are drawn into the scripted device (which records every draw with its
// constants, so its own cost dominates); without, the callbacks find no device and only the effect
// system's work is timed.
void EffectFrame(benchmark::State& state, bool withDevice) {
  auto fake = std::make_shared<d3d9::FakeBackend>();
  fake->Add(d3d9::FakeBackend::MakeAdapter("bench", 1));
  d3d9::Direct3D9* d3d = d3d9::Create(fake);
  l3dInit(d3d);
  l3dSetClientSizeQuery(&NoClient);
  int window = 0;
  L3DDevice dev;
  dev.Create(&window, 0, 0, 0, 0, 0);
  {
    zutl::rcptr<fxtest::MemoryPack> files;
    files.Create();
    l3defx::SystemFile s;
    s.mips = {0};
    L3D_EFFECT_IMAGE im{0, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, {0, 0}, 1.0f, 1.0f, 1.0f, 1.0f, 0};
    s.images = {im, im};
    s.images[1].blend = 1;
    l3defx::Model m;
    for (int i = 0; i < 8; ++i) m.vertices.push_back({float(i & 1), float((i >> 1) & 1), float(i >> 2), 1, 1, 1, 1, 0.5f, 0.5f});
    m.indices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 0, 4, 1, 1, 4, 5};
    s.models = {m};
    files->files["fx.dat"] = l3defx::WriteSystem(s);
    files->files["fx0.bmp"] = GreyBitmap();
    l3defx::EffectFile f;
    l3defx::Root r;
    r.root.events = {Ev(0, 3, {1, W(-5), 0}), Ev(0, 39, {16, 1}), Ev(0, 2, {0}), Ev(0, 2, {1}), Ev(0, 2, {2}), Ev(1000000, 0)};
    l3defx::Part a, b, c;
    a.flags = b.flags = c.flags = 1;
    a.events = {Ev(0, 3, {0, W(-1), 1}), Ev(0, 24, {0, 0, B(1.0f), B(3.0f)}), Ev(1000000, 0)};
    b.events = {Ev(0, 3, {0, W(-4), 2}), Ev(0, 9, {0, 0, 0, B(-0.0001f)}), Ev(1000000, 0)};
    c.events = {Ev(0, 3, {0, 0, 3}), Ev(0, 19, {B(0.0001f), B(0.0001f), B(0.0001f)}), Ev(1000000, 0)};
    r.parts = {a, b, c};
    f.roots = {r};
    files->files["fxdata.dat"] = l3defx::WriteEffect(f);
    lfmClearPacks();
    lfmRegistOverride(zutl::rcptr<LFmOverride>(files));
  }
  lfmPack pack = lfmRegistPack("");
  L3DRenderer renderer;
  renderer.device = withDevice ? &dev : nullptr;
  renderer.random.Seed(1);
  L3DEffectManager manager;
  manager.Init(&renderer);
  manager.SetProp(pack, "fx");
  L3D_EFFECT_DATA* d = manager.LoadData(renderer.nnids.AddNnid("fxdata"), pack, "fxdata");
  static LVec3 ends[500][2];
  const uintptr_t words[2] = {0, 0};
  for (int i = 0; i < 500; ++i) {
    ends[i][0] = {float(i % 25), float(i / 25), 0.0f};
    ends[i][1] = {float(i % 25), float(i / 25), 1.0f};
    manager.Play(d, 0, 0, -1, {float(i % 25), 0.0f, float(i / 25)}, {0, 0, 0, 1}, {1, 1, 1}, words, &ends[i], nullptr,
                 &ends[i][0], &ends[i][1]);
  }
  renderer.view.m[3][2] = 30.0f;
  auto frame = [&](int n) {
    for (int i = 0; i < 500; ++i) {
      ends[i][0].y = float(n % 7);
      ends[i][1].y = float(n % 7);
    }
    manager.Task();
    manager.Draw();
    dev.device->BeginScene();
    renderer.DrawZsd();
    dev.device->EndScene();
    fake->log().Clear();
  };
  int n = 0;
  for (; n < 40; ++n) frame(n);
  for (auto _ : state) frame(n++);
  manager.Release();
  lfmRegistOverride(zutl::rcptr<LFmOverride>());
  lfmClearPacks();
  dev.Release();
}
void BM_EffectFrame(benchmark::State& state) { EffectFrame(state, false); }
void BM_EffectFrameFakeDevice(benchmark::State& state) { EffectFrame(state, true); }
BENCHMARK(BM_EffectFrame)->Unit(benchmark::kMillisecond);
// The recorder keeps every draw: a few frames only.
BENCHMARK(BM_EffectFrameFakeDevice)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
