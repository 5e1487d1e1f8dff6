// The draw callback on the scripted Direct3D backend: the blend states of the six kinds, the
// texture and the user-pointer draw of the batch's vertices.
#include <memory>

#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/effect/l3d_effect_texts.h"
#include "gfx3d/effect/testing/l3d_effect_testing.h"
#include "platform/d3d9/d3d9_fake.h"

namespace {

using fxtest::Ev;
using fxtest::W;

void NoClient(d3d9::WindowHandle, int* w, int* h) { *w = 640, *h = 480; }

class EffectBatch : public fxtest::Fixture {
 protected:
  void SetUp() override {
    fxtest::Fixture::SetUp();
    fake = std::make_shared<d3d9::FakeBackend>();
    fake->Add(d3d9::FakeBackend::MakeAdapter("test", 1));
    l3dInit(d3d9::Create(fake));
    l3dSetClientSizeQuery(&NoClient);
    dev.Create(&window, 0, 0, 0, 0, 0);
    renderer.device = &dev;
  }
  void TearDown() override {
    manager.Release();
    renderer.device = nullptr;
    dev.Release();
    fxtest::Fixture::TearDown();
  }
  std::shared_ptr<d3d9::FakeBackend> fake;
  L3DDevice dev;
  int window = 0;
};

TEST_F(EffectBatch, BlendKindsAndTheDraw) {
  l3defx::SystemFile s = fxtest::SmallSystem(0);
  for (uint32_t k = 0; k < 6; ++k) s.images.push_back({0, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, {0, 0}, 1, 1, 1, 1, k});
  ASSERT_EQ(TrySetProp(l3defx::WriteSystem(s)), "");
  struct Row {
    uint32_t src, dest, alphaTest;
  } rows[6] = {{d3d9::kBlendSrcAlpha, d3d9::kBlendInvSrcAlpha, 1}, {d3d9::kBlendSrcAlpha, d3d9::kBlendOne, 1},
               {d3d9::kBlendOne, d3d9::kBlendInvSrcAlpha, 0},     {d3d9::kBlendDestColor, d3d9::kBlendZero, 0},
               {d3d9::kBlendInvDestColor, d3d9::kBlendInvSrcAlpha, 0}, {d3d9::kBlendDestColor, d3d9::kBlendOne, 0}};
  for (uint32_t k = 0; k < 6; ++k) {
    L3D_EFFECT_DATA* d = nullptr;
    ASSERT_EQ(TryLoad(l3defx::WriteEffect(fxtest::OneRoot({Ev(0, 3, {k, W(-1), 0}), Ev(9, 0)})), &d), "");
    const uintptr_t words[2] = {0, 0};
    manager.Play(d, 0, 0, -1, {0, 0, 5}, {0, 0, 0, 1}, {1, 1, 1}, words, nullptr, nullptr, nullptr, nullptr);
    manager.Task();
    manager.Draw();
    size_t before = fake->log().device->draws().size();
    dev.device->BeginScene();
    renderer.DrawZsd();
    dev.device->EndScene();
    const auto& draws = fake->log().device->draws();
    ASSERT_EQ(draws.size(), before + 1) << k;
    const auto& dr = draws.back();
    EXPECT_EQ(dr.state.render[d3d9::kRsSrcBlend], rows[k].src) << k;
    EXPECT_EQ(dr.state.render[d3d9::kRsDestBlend], rows[k].dest) << k;
    EXPECT_EQ(dr.state.render[d3d9::kRsAlphaTestEnable], rows[k].alphaTest) << k;
    if (rows[k].alphaTest) {
      EXPECT_EQ(dr.state.render[d3d9::kRsAlphaFunc], d3d9::kCmpGreater) << k;
    }
    EXPECT_EQ(dr.state.render[d3d9::kRsCullMode], d3d9::kCullNone) << k;
    EXPECT_EQ(dr.state.render[d3d9::kRsZWriteEnable], 0u) << k;
    EXPECT_EQ(dr.state.render[d3d9::kRsAlphaBlendEnable], 1u) << k;
    EXPECT_EQ(dr.call.primitiveCount, 2u);
    EXPECT_EQ(dr.upVertices.size(), 4u * 56u);
    EXPECT_EQ(dr.upIndices.size(), 12u);
    manager._KillRoot(manager.playing);
  }
  // Blend kind 6 never addresses a pair.
  L3D_EFFECT_TEXTURE::Pair bad{6, nullptr};
  lerrDeferredList().Clear();
  EXPECT_THROW(L3DEffectManager::_DrawBatch(&renderer, nullptr, 0, nullptr, 0, &bad), LExceptGame);
}

}  // namespace
