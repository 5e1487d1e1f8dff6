// Shader passes on the scripted backend: the register tables of every option, rigid and skinned,
// written from the layouts (unwritten components stay as they were, dash components are 0), the
// path by the number of textures, blend modes, the wrap flag, pass 1, the outline constants with
// k, and the unlit set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/render/l3d_render_texts.h"
#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/render/testing/l3d_render_testing.h"
#include "gfx3d/testing/l3d_fixture.h"

namespace {

using l3dtest::FatalOf;
using zutl::rcptr;
using namespace d3d9;

constexpr float kUnset = 12345.0f;

LMat Translate(float x, float y, float z) {
  return LMat{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}};
}
LMat Transposed(const LMat& m) {
  LMat t;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t.m[i][j] = m.m[j][i];
  return t;
}

using Reg = std::array<float, 4>;

class Pass : public l3drtest::RendererFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(l3drtest::RendererFixture::SetUp());
    // World: a translation; view-projection: the eye 10 along +z.
    r.SetViewProjection(Translate(0.0f, 0.0f, -10.0f), Translate(0.0f, 0.0f, 0.0f));
    r.SetLightDirection(0.0f, 0.0f, 2.0f);
    r.fogScale = -0.25f;
    r.fogOffset = 2.0f;
    part.matrixCount = 3;
    part.palette.CreateArray(3);
    part.palette[0] = Translate(1.0f, 2.0f, 3.0f);
    part.palette[1] = Translate(10.0f, 0.0f, 0.0f);
    part.palette[2] = Translate(0.0f, 20.0f, 0.0f);
    r._LoadPalette(&part);
    runtime.Create();
    runtime->paletteCount = 2;
    runtime->palette.CreateArray(2);
    runtime->palette[0] = 2;
    runtime->palette[1] = 1;
    mat.runtime = runtime;
    mat.current = &mat.own;
    texture = MakeTexture();
    mat.texture = texture;
    for (auto* t : {&t1, &t2, &own1}) *t = MakeTexture();
  }
  void TearDown() override {
    mat = L3D_PARTINST_MAT();
    part.palette.Reset();
    texture.Reset();
    t1.Reset();
    t2.Reset();
    own1.Reset();
    l3drtest::RendererFixture::TearDown();
  }
  rcptr<L3DTexture> MakeTexture() {
    rcptr<L3DTexture> t;
    t.Create();
    t->device = &dev;
    EXPECT_EQ(dev.device->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t->texture, nullptr), kOk);
    dev._AddTexture(t);
    return t;
  }
  void Bind(const rcptr<L3D_RENDERER_SHADEROPT>& o, uint32_t blendCount) {
    mat.own.option = o;
    mat.own.texture1 = own1;
    cur.option = o;
    cur.texture1 = t1;
    cur.texture2 = t2;
    mat.current = &cur;
    mat.maxBlend = blendCount;
  }
  std::vector<Reg> Constants(uint32_t n) {
    std::vector<Reg> out(n);
    dev.device->GetVertexShaderConstantF(0, out[0].data(), n);
    return out;
  }
  void ClearConstants() {
    std::vector<float> fill(4 * 40, kUnset);
    dev.device->SetVertexShaderConstantF(0, fill.data(), 40);
  }
  uint32_t Render(uint32_t s) const { return dev.renderStates[s].pending; }
  uint32_t Stage(uint32_t st, uint32_t s) const { return dev.stageStates[st][s].pending; }
  BaseTexture* Slot(uint32_t s) const { return dev.textureStates[s].pending; }

  L3DPartInstance part;
  rcptr<L3D_PARTDATA_RUNTIME> runtime;
  L3D_PARTINST_MAT mat;
  L3D_ANIMINST_MAT cur;
  rcptr<L3DTexture> texture, t1, t2, own1;
};

template <class T>
rcptr<L3D_RENDERER_SHADEROPT> Option(std::function<void(T&)> fill) {
  rcptr<T> o;
  o.Create();
  fill(*o);
  return rcptr<L3D_RENDERER_SHADEROPT>(o);
}

const L3D_VEC4 kC1{0.1f, 0.2f, 0.3f, 0.4f}, kC2{0.5f, 0.6f, 0.7f, 0.8f};

// Rows of the palette as the shaders read them: the first three rows of a transposed bone.
void ExpectPalette(const std::vector<Reg>& c, uint32_t first, const char* what) {
  const float tx[3] = {1.0f, 10.0f, 0.0f}, ty[3] = {2.0f, 0.0f, 20.0f}, tz[3] = {3.0f, 0.0f, 0.0f};  // by bone
  const int bone[3] = {0, 2, 1};  // bone 0, then palette entries 2 and 1
  for (int k = 0; k < 3; ++k) {
    const int b = bone[k];
    EXPECT_EQ(c[first + 3 * k], (Reg{1, 0, 0, tx[b]})) << what << " palette " << k;
    EXPECT_EQ(c[first + 3 * k + 1], (Reg{0, 1, 0, ty[b]})) << what << " palette " << k;
    EXPECT_EQ(c[first + 3 * k + 2], (Reg{0, 0, 1, tz[b]})) << what << " palette " << k;
  }
}

TEST_F(Pass, RegisterTablesOfEveryOption) {
  const float s = -0.25f, o = 2.0f;
  // Eo: the eye through the inverse of World x view-projection, normalised.
  const float n = 1.0f / std::sqrt(1.0f + 4.0f + 49.0f);
  const Reg eo{-1.0f * n, -2.0f * n, 7.0f * n, 0.5f};
  const LMat vpT = Transposed(Translate(0, 0, -10));
  const LMat wvpT = Transposed(Translate(1, 2, -7));
  auto rows = [](const LMat& m, std::vector<Reg>& out) {
    for (int i = 0; i < 4; ++i) out.push_back({m.m[i][0], m.m[i][1], m.m[i][2], m.m[i][3]});
  };
  struct Row {
    const char* what;
    rcptr<L3D_RENDERER_SHADEROPT> option;
    uint32_t blend;  // weights
    std::vector<Reg> want;  // c0 on, before the matrix
    bool vp;                // matrix VP (skinned) or WVP (rigid)
    uint32_t shader;        // slot
    int palette;            // first palette register, -1 none
  };
  auto normal = Option<L3D_RENDERER_SHADEROPT_NORMAL>([](auto& x) { x.color1 = kC1; x.color2 = kC2; });
  auto highlight = Option<L3D_RENDERER_SHADEROPT_HIGHLIGHT>([](auto& x) { x.kind = 1; x.color1 = kC1; x.color2 = kC2; x.highlightValue = 3.0f; });
  auto fur = Option<L3D_RENDERER_SHADEROPT_FURLIGHT>([](auto& x) { x.kind = 2; x.color1 = kC1; x.color2 = kC2; x.furValue = 4.0f; x.furVector = {0.0f, 2.0f, 0.0f}; });
  auto texlight = Option<L3D_RENDERER_SHADEROPT_TEXLIGHT>([](auto& x) { x.kind = 3; x.value1 = 5.0f; });
  auto texhigh = Option<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>([](auto& x) { x.kind = 4; x.value1 = 6.0f; x.value2 = 7.0f; });
  auto texfur = Option<L3D_RENDERER_SHADEROPT_TEXFURLIGHT>([](auto& x) { x.kind = 5; x.value1 = 8.0f; x.value2 = 9.0f; x.furVector = {0.0f, 0.0f, 3.0f}; });
  const Reg c1{0.1f, 0.2f, 0.3f, 0.4f}, c2{0.5f, 0.6f, 0.7f, 0.8f};
  const Reg head{1.0f, s, o, 765.01f};
  std::vector<Row> table = {
      {"normal rigid", normal, 0, {{0, 0, 1, 0}, c1, c2, {s, o, 0, 0}}, false, 0, -1},
      {"normal skinned", normal, 2, {head, {0, 0, 1, 0}, c1, c2}, true, 2, 8},
      {"highlight rigid", highlight, 0, {{0, 0, 1, 3}, c1, c2, eo, {s, o, 0, 0}}, false, 5, -1},
      {"highlight skinned", highlight, 1, {head, {0, 0, 1, 3}, c1, c2, {0, 0, 1, 0.5f}}, true, 6, 9},
      {"furlight rigid", fur, 0, {{0, 0, 1, 4}, c1, c2, {0, 0.5f, 0, 0.5f}, {s, o, 0, 0}}, false, 10, -1},
      {"furlight skinned", fur, 3, {head, {0, 0, 1, 4}, c1, c2, {0, 1.0f, 0, 0.5f}}, true, 13, 9},
      {"texlight rigid", texlight, 0, {{0, 0, 0.5f, 0.5f}, {5, s, o, 0.5f}}, false, 15, -1},
      {"texlight skinned", texlight, 4, {head, {0, 0, 0.5f, 0.5f}, {5, 0, 0, 0}}, true, 19, 7},
      {"texhighlight rigid", texhigh, 0, {{0, 0, 1, 6}, {0, 0, 0.5f, 0.5f}, {eo[0], eo[1], eo[2], 7}, {s, o, 0, 0}}, false, 20, -1},
      {"texhighlight skinned", texhigh, 1, {head, {0, 0, 1, 6}, {0, 0, 0.5f, 0.5f}, {0, 0, 1, 7}}, true, 21, 8},
      {"texfurlight rigid", texfur, 0, {{0, 0, 0.5f, 0.5f}, {0, 0, 0.5f, 0.5f}, {8, 9, s, o}}, false, 25, -1},
      {"texfurlight skinned", texfur, 2, {head, {0, 0, 0.5f, 0.5f}, {0, 0, 1.5f, 0.5f}, {8, 9, 0, 0}}, true, 27, 8},
  };
  for (Row& row : table) {
    Bind(row.option, row.blend);
    ClearConstants();
    ASSERT_TRUE(r._SetShaderPass(0, &part, &mat)) << row.what;
    std::vector<Reg> want = row.want;
    rows(row.vp ? vpT : wvpT, want);
    std::vector<Reg> got = Constants(uint32_t(want.size()));
    for (size_t i = 0; i < want.size(); ++i)
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[i][k], want[i][k], 1e-6f) << row.what << ": c" << i << "." << "xyzw"[k];
    std::vector<Reg> all = Constants(40);
    if (row.palette >= 0) {
      EXPECT_EQ(uint32_t(row.palette), want.size()) << row.what;
      ExpectPalette(all, uint32_t(row.palette), row.what);
      EXPECT_EQ(all[row.palette + 9], (Reg{kUnset, kUnset, kUnset, kUnset})) << row.what << ": past the palette";
    } else {
      EXPECT_EQ(all[want.size()], (Reg{kUnset, kUnset, kUnset, kUnset})) << row.what << ": past the layout";
    }
    EXPECT_EQ(dev.boundVShader, r.vshaders[row.shader].Get() == nullptr ? nullptr : r.vshaders[row.shader]->shader);
  }
}

TEST_F(Pass, PathByTexturesStatesAndSlots) {
  auto texhigh = Option<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>([](auto& x) { x.kind = 4; x.value1 = 6.0f; x.value2 = 7.0f; });
  auto highlight = Option<L3D_RENDERER_SHADEROPT_HIGHLIGHT>([](auto& x) { x.kind = 1; x.color1 = kC1; x.color2 = kC2; x.highlightValue = 3.0f; });
  auto texlight = Option<L3D_RENDERER_SHADEROPT_TEXLIGHT>([](auto& x) { x.kind = 3; x.value1 = 5.0f; });
  struct Row {
    const char* what;
    rcptr<L3D_RENDERER_SHADEROPT> option;
    uint32_t textures;
    uint32_t path;
    BaseTexture *slot1, *slot2;
    uint32_t stage1, stage2;
  };
  Row rows[] = {
      {"texhighlight, 3 textures", texhigh, 3, L3D_VS_TEXHIGHLIGHT, t1->texture, t2->texture, kTopModulate, kTopAdd},
      {"texhighlight, 2 textures", texhigh, 2, L3D_VS_TEXLIGHT, t1->texture, nullptr, kTopModulate, 0},
      {"texhighlight, 1 texture", texhigh, 1, L3D_VS_NORMAL, nullptr, nullptr, 0, 0},
      {"highlight, 2 textures", highlight, 2, L3D_VS_HIGHLIGHT, own1->texture, nullptr, kTopAdd, 0},
      {"highlight, 1 texture", highlight, 1, L3D_VS_NORMAL, nullptr, nullptr, 0, 0},
      {"texlight, 1 texture", texlight, 1, L3D_VS_NORMAL, nullptr, nullptr, 0, 0},
  };
  const uint32_t defaultStage1 = dev.stageStates[1][kTssColorOp].defaultValue;
  for (const Row& row : rows) {
    dev.d3dCaps.maxSimultaneousTextures = row.textures;
    Bind(row.option, 0);
    ClearConstants();
    ASSERT_TRUE(r._SetShaderPass(0, &part, &mat)) << row.what;
    EXPECT_EQ(dev.boundVShader, r.vshaders[row.path * 5]->shader) << row.what;
    EXPECT_EQ(Slot(0), texture->texture) << row.what;
    EXPECT_EQ(Slot(1), row.slot1) << row.what;
    EXPECT_EQ(Slot(2), row.slot2) << row.what;
    EXPECT_EQ(Stage(1, kTssColorOp), row.stage1 ? row.stage1 : defaultStage1) << row.what;
    if (row.stage2) {
      EXPECT_EQ(Stage(2, kTssColorOp), row.stage2) << row.what;
    }
    std::vector<Reg> c = Constants(3);
    if (row.path == L3D_VS_NORMAL && row.option->kind == 1) {
      EXPECT_EQ(c[1], (Reg{0.1f, 0.2f, 0.3f, 0.4f})) << row.what;
    }
    if (row.path == L3D_VS_NORMAL && row.option->kind >= 3) {
      EXPECT_EQ(c[1], (Reg{1, 1, 1, 1})) << row.what << ": white";
      EXPECT_EQ(c[2], (Reg{1, 1, 1, 1})) << row.what << ": white";
    }
  }
}

TEST_F(Pass, BlendModesFogWrapAndPassOne) {
  auto normal = Option<L3D_RENDERER_SHADEROPT_NORMAL>([](auto& x) { x.color1 = kC1; x.color2 = kC2; });
  const uint32_t src[8] = {0, kBlendSrcAlpha, kBlendSrcAlpha, kBlendOne, kBlendDestColor, kBlendInvDestColor, kBlendDestColor, 0};
  const uint32_t dst[8] = {0, kBlendInvSrcAlpha, kBlendOne, kBlendInvSrcAlpha, kBlendZero, kBlendInvSrcAlpha, kBlendOne, 0};
  for (uint32_t mode = 0; mode < 8; ++mode) {
    normal->blend = mode;
    Bind(normal, 0);
    r.fogEnabled = mode % 2 == 1;
    r.fogColor = 0x00112233u;
    mat.flags = mode == 3 ? kL3DMatUVAnimated : 0;
    ASSERT_TRUE(r._SetShaderPass(0, &part, &mat));
    const bool sets = mode >= 1 && mode <= 6;
    EXPECT_EQ(dev.renderStates[kRsAlphaBlendEnable].pending, sets ? 1u : dev.renderStates[kRsAlphaBlendEnable].defaultValue) << "mode " << mode;
    EXPECT_EQ(dev.renderStates[kRsZWriteEnable].pending, sets ? 0u : dev.renderStates[kRsZWriteEnable].defaultValue) << "mode " << mode;
    if (sets) {
      EXPECT_EQ(Render(kRsSrcBlend), src[mode]) << "mode " << mode;
      EXPECT_EQ(Render(kRsDestBlend), dst[mode]) << "mode " << mode;
    }
    EXPECT_EQ(Render(kRsFogEnable), r.fogEnabled ? 1u : 0u) << "mode " << mode;
    if (r.fogEnabled) {
      EXPECT_EQ(Render(kRsFogColor), 0x00112233u);
    }
    const uint32_t wrap = dev.samplerStates[0][kSampAddressU].pending;
    if (mode == 3)
      EXPECT_EQ(wrap, kTAddressWrap);
    else
      EXPECT_EQ(wrap, dev.samplerStates[0][kSampAddressU].defaultValue) << "mode " << mode << ": reset";
  }
  // Pass 1 touches nothing.
  dev.SetStateRender(kRsCullMode, kCullNone);
  StartTrace();
  EXPECT_FALSE(r._SetShaderPass(1, &part, &mat));
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(Render(kRsCullMode), kCullNone);
  // An unknown kind.
  normal->kind = 6;
  EXPECT_EQ(FatalOf([&] { r._SetShaderPass(0, &part, &mat); }), l3drtext::kTextPassKind);
}

TEST_F(Pass, EdgeConstantsAndFactor) {
  auto normal = Option<L3D_RENDERER_SHADEROPT_NORMAL>([](auto& x) {
    x.edgeWidth = 0.5f;
    x.edgeColor = {0.9f, 0.8f, 0.7f, 0.6f};
  });
  // Projection x scale 2, y scale 4: k = x'/y' = 0.5 / 0.25.
  r.SetViewProjection(Translate(0, 0, -10), LMat{{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
  Bind(normal, 0);
  ClearConstants();
  r._SetEdgeConstants(&part, &mat);
  std::vector<Reg> c = Constants(4);
  EXPECT_EQ(c[0], (Reg{0.5f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(c[1], (Reg{0.9f, 0.8f, 0.7f, 0.6f}));
  EXPECT_EQ(c[2], (Reg{-0.25f, 2.0f, 0.0f, 0.0f}));
  Bind(normal, 2);
  ClearConstants();
  r._SetEdgeConstants(&part, &mat);
  c = Constants(7);
  EXPECT_EQ(c[0], (Reg{1.0f, -0.25f, 2.0f, 765.01f}));
  EXPECT_EQ(c[1], (Reg{0.5f, 1.0f, 0.0f, 0.0f}));
  ExpectPalette(Constants(20), 7, "edge");
  // A singular projection: k = 1.
  r.SetViewProjection(Translate(0, 0, -10), LMat{});
  EXPECT_EQ(r._EdgeFactor(), 1.0f);
}

TEST_F(Pass, NoLightDraw) {
  r.fogEnabled = true;
  r.fogColor = 0x00ABCDEFu;
  ClearConstants();
  dev.SetStateRender(kRsCullMode, kCullNone);
  r.BeginNoLightDraw(Translate(1, 0, 0), Translate(0, 2, 0), Translate(0, 0, 3));
  EXPECT_EQ(Render(kRsCullMode), kCullNone);  // no reset
  EXPECT_EQ(Render(kRsFogEnable), 1u);
  EXPECT_EQ(Render(kRsFogColor), 0x00ABCDEFu);
  std::vector<Reg> c = Constants(6);
  EXPECT_EQ(c[0], (Reg{-0.25f, 2.0f, 0.0f, 0.0f}));
  EXPECT_EQ(c[1], (Reg{1, 0, 0, 1}));
  EXPECT_EQ(c[2], (Reg{0, 1, 0, 2}));
  EXPECT_EQ(c[3], (Reg{0, 0, 1, 3}));
  EXPECT_EQ(c[4], (Reg{0, 0, 0, 1}));
  EXPECT_EQ(c[5], (Reg{kUnset, kUnset, kUnset, kUnset}));
}

}  // namespace
