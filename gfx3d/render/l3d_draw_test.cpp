// Drawing on the scripted backend: view-space skinning for the depth sort, the three sweeps of a
// part instance, hidden parts, empty meshes, and translucent items drawn with their own bones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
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

LMat Translate(float x, float y, float z) { return LMat{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}}; }
const LMat kIdentity = Translate(0, 0, 0);

L3D_RENDERER_VERTEX Vertex(float x, float y, float z, std::array<float, 4> w = {1, 0, 0, 0},
                           std::array<uint8_t, 4> p = {0, 0, 0, 0}) {
  L3D_RENDERER_VERTEX v{};
  v.x = x;
  v.y = y;
  v.z = z;
  for (int i = 0; i < 4; ++i) {
    v.weight[i] = w[i];
    v.palette[i] = p[i];
  }
  return v;
}

TEST(VertexPoses, SkinningInViewSpace) {
  L3DRenderer r;
  const LMat bones[3] = {kIdentity, Translate(1, 0, 0), Translate(-1, 0, 0)};
  const uint32_t palette[2] = {1, 2};
  std::vector<L3D_RENDERER_VERTEX> v = {Vertex(1, 2, 3, {0.5f, 0.5f, 0, 0}, {1, 2, 0, 0}),
                                        Vertex(-4, 5, 6, {0.5f, 0.5f, 0, 0}, {2, 1, 0, 0})};
  // Rigid with identities: unchanged.
  r.ProcessVertexPoses(v.data(), 2, 0, 2, palette, bones, 3, kIdentity);
  EXPECT_EQ(r.sortVertices[1].x, -4.0f);
  EXPECT_EQ(r.sortVertices[1].z, 6.0f);
  // Two weights of 0.5 on +1 and -1: unchanged.
  r.ProcessVertexPoses(v.data(), 2, 2, 2, palette, bones, 3, kIdentity);
  EXPECT_EQ(r.sortVertices[0].x, 1.0f);
  EXPECT_EQ(r.sortVertices[1].x, -4.0f);
  // One weight follows its bone fully whatever is stored; the view comes after the bones.
  v[0].weight[0] = 0.3f;
  r.ProcessVertexPoses(v.data(), 1, 1, 2, palette, bones, 3, Translate(0, 0, 10));
  EXPECT_EQ(r.sortVertices[0].x, 2.0f);
  EXPECT_EQ(r.sortVertices[0].z, 13.0f);
  // Capacity grows in steps of 256 and is reused.
  std::vector<L3D_RENDERER_VERTEX> many(300, Vertex(0, 0, 0));
  r.ProcessVertexPoses(many.data(), 300, 0, 0, palette, bones, 1, kIdentity);
  EXPECT_EQ(r.sortVertices.Capacity(), 512u);
  const L3D_RENDERER_VERTEX* kept = r.sortVertices.Data();
  r.ProcessVertexPoses(many.data(), 100, 0, 0, palette, bones, 1, kIdentity);
  EXPECT_EQ(r.sortVertices.Data(), kept);
  lerrSetFlags(kLerrDefer);
  lerrSetLevel(0);
  EXPECT_EQ(FatalOf([&] { r.ProcessVertexPoses(v.data(), 2, 0, 0, palette, bones, 0, kIdentity); }),
            l3drtext::kTextPosesNoBones);
  char want[200];
  std::snprintf(want, sizeof want, l3drtext::kTextPosesBones, 5);
  EXPECT_EQ(FatalOf([&] { r.ProcessVertexPoses(v.data(), 2, 5, 0, palette, bones, 3, kIdentity); }), want);
  lerrDeferredList().Clear();
  lerrSetFlags(kLerrShowAtOnce);
  lerrSetLevel(2);
}

class Draw : public l3drtest::RendererFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(l3drtest::RendererFixture::SetUp());
    r.SetViewProjection(Translate(0, 0, -10), kIdentity);
    dev.device->SetFVF(L3D_RENDERER_FVF);
    dev.device->BeginScene();
  }
  void TearDown() override {
    inst.clear();
    l3drtest::RendererFixture::TearDown();
  }
  // A part instance at x with materials of the given options (vertex count 0: an empty mesh).
  rcptr<L3DPartInstance> Part(float x, const std::vector<std::pair<rcptr<L3D_RENDERER_SHADEROPT>, uint32_t>>& mats,
                              uint32_t blend = 1) {
    rcptr<L3DPartInstance> p;
    p.Create();
    p->matrixCount = 2;
    p->palette.CreateArray(2);
    p->palette[0] = Translate(x, 0, 0);
    p->palette[1] = Translate(x, 1, 0);
    p->matCount = uint32_t(mats.size());
    p->mats.CreateArray(p->matCount);
    for (uint32_t i = 0; i < p->matCount; ++i) {
      L3D_PARTINST_MAT& m = p->mats[i];
      rcptr<L3D_PARTDATA_RUNTIME> rt;
      rt.Create();
      rt->primType = kPtTriangleList;
      rt->primCount = mats[i].second / 3;
      rt->indices.CreateArray(3);
      for (uint16_t k = 0; k < 3; ++k) rt->indices[k] = k;
      rt->paletteCount = 1;
      rt->palette.CreateArray(1);
      rt->palette[0] = 1;
      m.runtime = rt;
      m.vertexCount = mats[i].second;
      if (m.vertexCount != 0) {
        m.vertices.CreateArray(m.vertexCount);
        for (uint32_t k = 0; k < m.vertexCount; ++k) m.vertices[k] = Vertex(float(k), 0, 0, {1, 0, 0, 0}, {1, 0, 0, 0});
      }
      m.maxBlend = blend;
      m.own.option = mats[i].first;
      m.current = &m.own;
    }
    return p;
  }
  L3DObjectInstance* Instance(std::vector<rcptr<L3DPartInstance>> parts) {
    inst.emplace_back(std::make_unique<L3DObjectInstance>());
    for (auto& p : parts) inst.back()->parts.Add(p);
    return inst.back().get();
  }
  size_t Calls(const std::string& name) {
    auto n = fake->log().Names();
    return size_t(std::count(n.begin(), n.end(), name));
  }
  rcptr<L3D_RENDERER_SHADEROPT> Option(uint32_t blend, float edge) {
    rcptr<L3D_RENDERER_SHADEROPT_NORMAL> o;
    o.Create();
    o->blend = blend;
    o->edgeWidth = edge;
    return rcptr<L3D_RENDERER_SHADEROPT>(o);
  }

  std::vector<std::unique_ptr<L3DObjectInstance>> inst;
};

TEST_F(Draw, SweepsOfAPart) {
  auto opaque = Option(0, 0.0f), translucentOutlined = Option(2, 0.5f);
  L3DObjectInstance* o = Instance({Part(0, {{opaque, 3}, {translucentOutlined, 3}, {opaque, 0}, {Option(0, 0.25f), 0}})});
  fake->log().Clear();
  r.DrawObjectInstance(o, {1, 0, 0, 1}, {0, 1, 0, 1});
  EXPECT_EQ(r.defaultOption.color1.x, 1.0f);
  // The empty meshes are skipped; one opaque draw, one outline, one queued item.
  EXPECT_EQ(Calls("Draw"), 2u);
  EXPECT_EQ(r.zsd.groupCount, 1u);
  EXPECT_EQ(dev.renderStates[kRsCullMode].pending, kCullCCW);  // the outline's, last set
  fake->log().Clear();
  r.DrawZsd();
  EXPECT_EQ(Calls("Draw"), 1u);
  EXPECT_EQ(r.alphaInUse, 0u);
}

TEST_F(Draw, HiddenPartDrawsNothing) {
  auto p = Part(0, {{Option(0, 0.5f), 3}, {Option(1, 0.0f), 3}});
  p->root.keyFlags = 1;
  L3DObjectInstance* o = Instance({p});
  fake->log().Clear();
  r.DrawObjectInstance(o, {1, 1, 1, 1}, {0, 0, 0, 0});
  EXPECT_EQ(Calls("Draw"), 0u);
  EXPECT_EQ(r.zsd.groupCount, 0u);
}

TEST_F(Draw, TranslucentItemsDrawWithTheirOwnBones) {
  // Part a is near and drawn first, b far and drawn last; the list draws b, then a, each with its
  // own palette (the renderer's palette is b's when the list starts).
  auto a = Part(1, {{Option(1, 0.0f), 3}}), b = Part(50, {{Option(1, 0.0f), 3}});
  r.DrawObjectInstance(Instance({a}), {1, 1, 1, 1}, {0, 0, 0, 0});
  r.DrawObjectInstance(Instance({b}), {1, 1, 1, 1}, {0, 0, 0, 0});
  EXPECT_EQ(r.palette[0].m[0][3], 50.0f);
  r.DrawZsd();
  EXPECT_EQ(r.palette[0].m[0][3], 1.0f) << "the last item drawn (the nearer, a) had its own bones";
  // What the last pass uploaded: bone 0 of a at the palette's first register.
  float c[4];
  dev.device->GetVertexShaderConstantF(uint32_t(r.firstPaletteRegister[L3D_VS_NORMAL]), c, 1);
  EXPECT_EQ(c[3], 1.0f);
}

TEST_F(Draw, TranslucentListsOnlyTakeTriangleLists) {
  auto p = Part(0, {{Option(3, 0.0f), 3}});
  p->mats[0].runtime->primType = 5;  // a strip
  L3DObjectInstance* o = Instance({p});
  EXPECT_EQ(FatalOf([&] { r.DrawObjectInstance(o, {1, 1, 1, 1}, {0, 0, 0, 0}); }), l3drtext::kTextAlphaFormat);
}

}  // namespace
