// The sprite layer's frame: 2,000 rects on four levels showing two images (one per level pair),
// every rect moved each frame or none; on the recording backend (the layer's own cost: batching,
// corner updates, state sets) and on the OpenGL backend into a 640x480 back buffer read back each
// frame. Counters: draws per frame; the time per iteration is one frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "app/sprite/sprite.h"
#include "gfx3d/device/l3d_adapter.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_program.h"
#include "platform/d3d9/d3d9_vs_asm.h"
#include "platform/d3d9/d3d9_vs_glsl.h"

namespace {

void Client640(d3d9::WindowHandle, int* w, int* h) { *w = 640, *h = 480; }

const char kUnlit[] =
    "vs_1_1\ndcl_position v0\ndcl_color v1\ndcl_texcoord v2\n"
    "dp4 oPos.x, v0, c1\ndp4 oPos.y, v0, c2\ndp4 oPos.z, v0, c3\ndp4 oPos.w, v0, c4\n"
    "mov oD0, v1\nmov oT0.xy, v2\n";

void BM_SpriteFrame(benchmark::State& state) {
  const bool gl = state.range(0) != 0;
  const bool moved = state.range(1) != 0;
  d3d9::Direct3D9* d3d = nullptr;
  std::shared_ptr<d3d9::FakeBackend> fake;
  if (gl) {
    d3d9::vs::InstallShaderTranslator();
    d3d = d3d9::Create(d3d9::CreateGlBackend());
    if (!d3d) {
      state.SkipWithError("no OpenGL driver");
      return;
    }
  } else {
    fake = std::make_shared<d3d9::FakeBackend>();
    fake->Add(d3d9::FakeBackend::MakeAdapter("bench", 1));
    d3d = d3d9::Create(fake);
    d3d9::SetShaderTranslator([](d3d9::ShaderKind kind, const uint32_t*, uint64_t, d3d9::Program* out) {
      out->kind = kind;
      out->glsl = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
      return d3d9::kOk;
    });
  }
  l3dInit(d3d);
  l3dSetClientSizeQuery(&Client640);
  int window = 0;
  {
    L3DDevice dev;
    dev.Create(gl ? nullptr : &window, 0, 0, 0, 0, L3D_CREATE_WINDOW);
    dev.SetViewportToClient();
    d3d9::VertexShader* vs = nullptr;
    const auto code = d3d9::vs::Assemble(kUnlit);
    dev.device->CreateVertexShader(code.tokens.data(), code.tokens.size() * 4, &vs);
    SpriteSystem sys;
    sys.device = &dev;
    sys.beginNoLightDraw = [&](const LMat&, const LMat&, const LMat& proj) {
      float c[16];
      for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) c[r * 4 + col] = proj.m[col][r];
      dev.device->SetVertexShader(vs);
      dev.device->SetVertexShaderConstantF(1, c, 4);
    };
    SpriteManager mgr;
    mgr.init(&sys);
    SpriteImage* images[2];
    for (SpriteImage*& img : images) {
      SpriteTexture t;
      dev.CreateAlphaTexture(t, 32, 32);
      img = mgr._makeImage(t, 0);
    }
    SpriteRenderer* r = mgr.createRenderer(640, 480, 4);
    std::vector<SpriteRect*> rects;
    for (int i = 0; i < 2000; ++i) {
      const int32_t level = i % 4;
      SpriteRect* q = r->createRect(images[level / 2], level);
      q->mapWidth = q->mapHeight = 32;
      q->drawX = (i * 37) % 608, q->drawY = (i * 53) % 448, q->drawWidth = q->drawHeight = 32;
      rects.push_back(q);
    }
    d3d9::Surface* target = nullptr;
    d3d9::Surface* copy = nullptr;
    if (gl) {
      dev.device->GetRenderTarget(0, &target);
      dev.device->CreateOffscreenPlainSurface(640, 480, d3d9::kFmtX8R8G8B8, d3d9::kPoolSystemMem, &copy, nullptr);
    }
    uint64_t draws = 0, frames = 0;
    int32_t step = 0;
    for (auto _ : state) {
      if (moved) {
        ++step;
        for (SpriteRect* q : rects) {
          q->drawX = (q->drawX + 1) % 608;
          q->flags |= SPRITE_RECT_POS_STALE;
        }
      }
      const size_t before = fake ? fake->log().device->draws().size() : 0;
      dev.device->BeginScene();
      mgr.draw();
      dev.device->EndScene();
      if (fake) draws += fake->log().device->draws().size() - before;
      if (gl && target && copy) {
        dev.device->GetRenderTargetData(target, copy);
        d3d9::LockedRect lr{};
        if (copy->LockRect(&lr, nullptr, 0) == d3d9::kOk) {
          benchmark::DoNotOptimize(static_cast<uint8_t*>(lr.bits)[0]);
          copy->UnlockRect();
        }
      }
      ++frames;
    }
    // Draws per frame, counted on the recording backend (the same batching runs on both).
    if (fake) state.counters["draws_per_frame"] = double(draws) / double(frames ? frames : 1);
    if (copy) copy->Release();
    if (target) target->Release();
    mgr.release();
    if (vs) vs->Release();
    dev.Release();
  }
  l3dSetClientSizeQuery(nullptr);
  l3dTerm();
  d3d->Release();
  d3d9::SetShaderTranslator(nullptr);
}
BENCHMARK(BM_SpriteFrame)
    ->ArgNames({"gl", "moved"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
