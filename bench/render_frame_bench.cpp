// One frame of a fight on this machine's OpenGL (llvmpipe, headless) at 640x480: two characters of
// 60 bones and 4,000 vertices (written by the model writer), the bundled stage and 200 effect
// quads. Each step is timed on its own; the counters give the median and 95th percentile of every
// step and of the whole frame in milliseconds, and whether skinning ran in hardware.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/dfile.h"
#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_object_data.h"
#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/render/testing/l3d_scene_testing.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_vs_glsl.h"

namespace {

using zutl::rcptr;

void Client(d3d9::WindowHandle, int* w, int* h) { *w = 640, *h = 480; }

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A character: a spine of 60 bones, four meshes of 1,000 vertices (a 25 x 40 sheet wrapped round
// the spine), each vertex blended over two neighbouring bones; one mesh outlined. The animation
// turns every bone a little and back.
l3ddoc::Model Character() {
  l3ddoc::Model doc;
  doc.name = "fighter";
  l3ddoc::Part p;
  p.name = "body";
  p.colours = {0xFFC0A080u, 0xFF8090E0u, 0xFF90D090u, 0xFFE08080u};
  p.uvs = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
  constexpr int kBones = 60, kCols = 25, kRows = 40;
  std::vector<l3ddoc::Map> maps(kBones);
  for (int b = 0; b < kBones; ++b) maps[b].name = "w" + std::to_string(b);
  for (int m = 0; m < 4; ++m) {
    l3ddoc::Mesh mesh;
    mesh.name = "m" + std::to_string(m);
    const float r = 0.2f + 0.05f * float(m);
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) {
        const float a = 6.2831853f * float(x) / float(kCols - 1);
        const float h = 2.0f * float(y) / float(kRows - 1);
        mesh.positions.push_back({r * std::cos(a), h, r * std::sin(a)});
        mesh.normals.push_back({std::cos(a), 0.0f, std::sin(a)});
        const uint32_t v = uint32_t(mesh.vertices.size());
        mesh.vertices.push_back({v, v, uint32_t(m), uint32_t((x & 1) + 2 * (y & 1))});
        const float t = h / 2.0f * float(kBones - 1);
        const int b0 = std::min(kBones - 1, int(t));
        const int b1 = std::min(kBones - 1, b0 + 1);
        const float f = t - float(b0);
        maps[b0].entries.push_back({uint32_t(m), v, {1.0f - f, 0, 0, 0, 0, 0}});
        if (b1 != b0 && f > 0.01f) maps[b1].entries.push_back({uint32_t(m), v, {f, 0, 0, 0, 0, 0}});
      }
    for (int y = 0; y + 1 < kRows; ++y)
      for (int x = 0; x + 1 < kCols; ++x) {
        const uint32_t a = uint32_t(y * kCols + x), b = a + 1, c = a + kCols, d = c + 1;
        mesh.indices.insert(mesh.indices.end(), {a, c, b, b, c, d});
        mesh.primCount += 2;
      }
    p.meshes.push_back(mesh);
  }
  p.wmaps = maps;
  // The spine: each bone the child of the one below.
  l3ddoc::Bone* parent = nullptr;
  for (int b = 0; b < kBones; ++b) {
    l3ddoc::Bone bone;
    bone.name = "b" + std::to_string(b);
    bone.wmap = maps[b].name;
    bone.position = {0.0f, 2.0f * float(b) / float(kBones - 1), 0.0f};
    if (parent == nullptr) {
      p.bones.push_back(bone);
      parent = &p.bones.back();
    } else {
      parent->children.push_back(bone);
      parent = &parent->children.back();
    }
  }
  doc.parts.push_back(p);
  for (int m = 0; m < 4; ++m) {
    l3ddoc::Shader s;
    s.kind = 0;
    s.colour1 = {0.8f, 0.8f, 0.8f, 1.0f};
    s.colour2 = {0.3f, 0.3f, 0.3f, 1.0f};
    s.name1.text = "body";
    s.name2.text = "m" + std::to_string(m);
    if (m == 3) s.edgeWidth = 0.01f, s.edgeColour = {0.0f, 0.0f, 0.0f, 1.0f};
    doc.shaders.push_back(s);
  }
  l3ddoc::Group g;
  g.name = "all";
  l3ddoc::Entry e;
  e.part = 1;
  g.entries.push_back(e);
  doc.groups.push_back(g);
  l3ddoc::Anim anim;
  anim.name = "sway";
  anim.last = 60;
  anim.group = 1;
  for (uint32_t b = 0; b <= uint32_t(kBones); ++b) {
    l3ddoc::Motion mo;
    mo.part = 1;
    mo.bone = b;
    const float s = b == 0 ? 0.0f : std::sin(0.02f);
    const float c = b == 0 ? 1.0f : std::cos(0.02f);
    for (uint32_t f : {0u, 30u, 60u}) {
      l3ddoc::Key k;
      k.frame = f;
      k.rotation = f == 30u ? l3ddoc::Vec4{0.0f, 0.0f, s, c} : l3ddoc::Vec4{0.0f, 0.0f, 0.0f, 1.0f};
      mo.keys.push_back(k);
    }
    anim.motions.push_back(mo);
  }
  doc.anims.push_back(anim);
  return doc;
}

using l3dscene::LookAt;
using l3dscene::OpenBytes;
using l3dscene::Perspective;

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
  return v[i];
}

void BM_RenderFrameLlvmpipe(benchmark::State& state) {
  lerrSetFlags(0);
  d3d9::Direct3D9* d3d = d3d9::Create(d3d9::CreateGlBackend());
  if (d3d == nullptr) {
    state.SkipWithError("no OpenGL driver");
    return;
  }
  d3d9::vs::InstallShaderTranslator();
  l3dInit(d3d);
  l3dSetClientSizeQuery(&Client);
  {
    L3DDevice dev;
    dev.Create(nullptr, 0, 0, 0, 0, L3D_CREATE_WINDOW);
    dev.SetViewportToClient();
    L3DRenderer r;
    {
      zutl::DFile pack;
      OpenBytes(pack, "sys/renderer.csa", ReadAll(std::string(VEL_DATA_DIR) + "/sys/renderer.csa"));
      r.Create(&dev, {}, pack);
    }
    r.SetViewProjection(LookAt({0.0f, 1.6f, -4.5f}, {0.0f, 1.0f, 0.0f}), Perspective(0.8f, 4.0f / 3.0f, 0.5f, 40.0f));
    r.SetLightDirection(0.3f, -0.5f, -0.8f);

    rcptr<L3DObjectData> fighter, stage;
    {
      l3ddoc::Model doc = Character();
      l3ddoc::Prepare(doc, 13);
      zutl::DFile f;
      OpenBytes(f, "fighter.dgo", l3ddoc::Write(doc, 13));
      fighter.Create();
      fighter->Load(f);
      zutl::DFile s;
      OpenBytes(s, "stage.dgo", ReadAll(std::string(VEL_DATA_DIR) + "/models/stage.dgo"));
      stage.Create();
      stage->Load(s);
    }
    std::vector<rcptr<L3DObjectInstance>> insts;
    for (int i = 0; i < 3; ++i) {
      rcptr<L3DObjectInstance> inst;
      inst.Create();
      inst->Create(&r, i == 2 ? stage : fighter, L3D_OBJINST_PARAM{});
      if (i < 2) {
        inst->track.position = {i == 0 ? -0.8f : 0.8f, 0.0f, 0.0f};
        inst->SetAnim(inst->CreateAnim("sway"), true);
      }
      insts.push_back(inst);
    }

    // 200 quads on a grid in front of the stage wall.
    L3DEffectManager effects;
    L3D_EFFECT_DATA* d = l3dscene::StartEffects(
        effects, r, l3dscene::QuadEffectFiles(ReadAll(std::string(VEL_BINARY_DIR) + "/model-pictures/fig_highlight.png")));
    const uintptr_t words[2] = {0, 0};
    for (int i = 0; i < 200; ++i)
      effects.Play(d, 0, 0, -1, {-2.0f + 0.2f * float(i % 20), 0.3f + 0.2f * float(i / 20), 2.0f}, {0, 0, 0, 1},
                   {0.3f, 0.3f, 0.3f}, words, nullptr, nullptr, nullptr, nullptr);

    const std::string shot = "/tmp/vel_render_bench_" + std::to_string(::getpid()) + ".bmp";
    enum { kAnim, kTask, kEffDraw, kDrawInst, kZsd, kPresent, kReadBack, kFrame, kSteps };
    static const char* const kNames[kSteps] = {"ForwardAnimFrame", "effect Task", "effect Draw", "DrawObjectInstance",
                                               "DrawZsd", "Present", "read-back", "frame"};
    std::vector<double> t[kSteps];
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    const L3D_VEC4 c1{0.8f, 0.8f, 0.8f, 1.0f}, c2{0.35f, 0.35f, 0.35f, 1.0f};
    bool hardware = false;
    int frame = 0;
    for (auto _ : state) {
      const auto f0 = Clock::now();
      for (int i = 0; i < 2; ++i) insts[i]->ForwardAnimFrame();
      const auto f1 = Clock::now();
      effects.Task();
      const auto f2 = Clock::now();
      dev.device->Clear(0, nullptr, d3d9::kClearTarget | d3d9::kClearZBuffer, 0xFF304050u, 1.0f, 0);
      dev.device->BeginScene();
      const auto f3 = Clock::now();
      effects.Draw();
      const auto f4 = Clock::now();
      for (auto& inst : insts) r.DrawObjectInstance(inst.Get(), c1, c2);
      hardware = !dev.boundSoftware;
      const auto f5 = Clock::now();
      r.DrawZsd();
      dev.device->EndScene();
      const auto f6 = Clock::now();
      dev.device->Present(nullptr, nullptr, nullptr, nullptr);
      const auto f7 = Clock::now();
      dev.SaveBackBuffer(shot.c_str());
      const auto f8 = Clock::now();
      if (frame++ >= 5) {  // the first frames warm caches and compile programs
        t[kAnim].push_back(ms(f0, f1));
        t[kTask].push_back(ms(f1, f2));
        t[kEffDraw].push_back(ms(f3, f4));
        t[kDrawInst].push_back(ms(f4, f5));
        t[kZsd].push_back(ms(f5, f6));
        t[kPresent].push_back(ms(f6, f7));
        t[kReadBack].push_back(ms(f7, f8));
        t[kFrame].push_back(ms(f0, f8));
      }
    }
    std::remove(shot.c_str());
    std::printf("%-20s %10s %10s   (ms, %zu frames, 640x480, skinning in %s)\n", "step", "median", "p95",
                t[kFrame].size(), hardware ? "hardware" : "software");
    for (int s = 0; s < kSteps; ++s) {
      const double med = Percentile(t[s], 0.5), p95 = Percentile(t[s], 0.95);
      std::printf("%-20s %10.3f %10.3f\n", kNames[s], med, p95);
      std::string key = kNames[s];
      std::replace(key.begin(), key.end(), ' ', '_');
      state.counters[key + "_med_ms"] = med;
      state.counters[key + "_p95_ms"] = p95;
    }
    state.counters["hardware_skinning"] = hardware ? 1.0 : 0.0;
    effects.Release();
    lfmRegistOverride(zutl::rcptr<LFmOverride>());
    lfmClearPacks();
    for (auto& i : insts) i.Reset();
    fighter.Reset();
    stage.Reset();
    r.Release();
    dev.Release();
  }
  l3dSetClientSizeQuery(nullptr);
  l3dTerm();
  d3d->Release();
}
BENCHMARK(BM_RenderFrameLlvmpipe)->Iterations(120)->Unit(benchmark::kMillisecond);

}  // namespace
