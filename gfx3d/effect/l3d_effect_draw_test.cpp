// Drawing: the batches and depth-sorted items the playing effects queue.
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "gfx3d/effect/l3d_effect_texts.h"
#include "gfx3d/effect/testing/l3d_effect_testing.h"

namespace {

using fxtest::B;
using fxtest::Ev;
using fxtest::W;
using l3defx::Part;

class EffectDraw : public fxtest::Fixture {
 protected:
  void SetProp(l3defx::SystemFile s) { ASSERT_EQ(TrySetProp(l3defx::WriteSystem(s)), ""); }
  L3D_EFFECT_WORKROOT* Start(const l3defx::EffectFile& f, const void* owner = nullptr, const LVec3* a = nullptr,
                             const LVec3* b = nullptr, const char* name = "effdata") {
    L3D_EFFECT_DATA* d = nullptr;
    EXPECT_EQ(TryLoad(l3defx::WriteEffect(f), &d, name), "");
    const uintptr_t words[2] = {0, 0};
    manager.Play(d, 0, 0, -1, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, words, owner, nullptr, a, b);
    return manager.playing;
  }
  // Draws once; the queued entries.
  std::vector<L3D_RENDERER_ZSDENTRY> Drawn() {
    renderer.zsd.head = nullptr;  // forget what an earlier call queued
    renderer.zsd.groupCount = 0;
    manager.Draw();
    return l3dZsdSnapshot(renderer.zsd);
  }
};

// The triangles of a list: the depth-sorted list reorders an item's triangles back to front unless
// its flags keep them, so the tests compare triangles, not their order.
std::multiset<std::array<uint16_t, 3>> Triangles(const std::vector<uint16_t>& indices) {
  std::multiset<std::array<uint16_t, 3>> out;
  for (size_t i = 0; i + 2 < indices.size(); i += 3) out.insert({indices[i], indices[i + 1], indices[i + 2]});
  return out;
}

l3defx::SystemFile Images(std::vector<L3D_EFFECT_IMAGE> images) {
  l3defx::SystemFile s = fxtest::SmallSystem(0);
  s.images = std::move(images);
  return s;
}

L3D_EFFECT_IMAGE Image(float px, float py, uint32_t blend = 0) {
  return {0, 0.0f, 0.0f, 1.0f, 1.0f, px, py, {0, 0}, 1.0f, 1.0f, 1.0f, 1.0f, blend};
}

TEST_F(EffectDraw, QuadPivots) {
  SetProp(Images({Image(0.5f, 0.5f), Image(0.0f, 0.0f)}));
  struct Row {
    int image;
    float x0, y0, x3, y3;  // vertex 0 (top left) and 3 (bottom right)
  } rows[] = {{0, -0.5f, 0.5f, 0.5f, -0.5f}, {1, 0.0f, 0.0f, 1.0f, -1.0f}};
  for (const Row& row : rows) {
    L3D_EFFECT_WORKROOT* r = Start(fxtest::OneRoot({Ev(0, 3, {W(row.image), W(-1), 0}), Ev(9, 0)}));
    manager.Task();
    auto e = Drawn();
    ASSERT_EQ(e.size(), 1u);
    ASSERT_EQ(e[0].items.size(), 1u);
    const auto& it = e[0].items[0];
    ASSERT_EQ(it.vertices.size(), 4u);
    EXPECT_EQ(Triangles(it.indices), Triangles({0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(it.vertices[0].x, row.x0) << row.image;
    EXPECT_EQ(it.vertices[0].y, row.y0) << row.image;
    EXPECT_EQ(it.vertices[3].x, row.x3) << row.image;
    EXPECT_EQ(it.vertices[3].y, row.y3) << row.image;
    EXPECT_EQ(it.vertices[3].u, 1.0f);
    EXPECT_EQ(it.vertices[3].v, 1.0f);
    EXPECT_EQ(it.flags, 1u);
    EXPECT_EQ(it.callback, &L3DEffectManager::_DrawBatch);
    manager._KillRoot(r);
  }
}

TEST_F(EffectDraw, CrossedAndStarModels) {
  SetProp(Images({Image(0.5f, 0.5f)}));
  struct Row {
    int model;
    size_t vertices;
    std::vector<uint16_t> firstIndices;
    size_t indices;
  } rows[] = {{-2, 12, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 6, 7, 8}, 24},
              {-3, 27, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 1, 6, 3, 3, 6, 7, 3, 7, 5, 5, 7, 8, 9, 10, 11}, 72}};
  for (const Row& row : rows) {
    L3D_EFFECT_WORKROOT* r = Start(fxtest::OneRoot({Ev(0, 3, {0, W(row.model), 0}), Ev(9, 0)}));
    manager.Task();
    auto e = Drawn();
    ASSERT_EQ(e.size(), 1u);
    const auto& it = e[0].items[0];
    EXPECT_EQ(it.vertices.size(), row.vertices);
    ASSERT_EQ(it.indices.size(), row.indices);
    const auto all = Triangles(it.indices);
    for (const auto& t : Triangles(row.firstIndices))
      EXPECT_EQ(all.count(t), Triangles(row.firstIndices).count(t)) << row.model << " " << t[0] << " " << t[1] << " " << t[2];
    if (row.model == -2) {
      EXPECT_EQ(it.vertices[6].x, 0.0f);
      EXPECT_EQ(it.vertices[6].z, -0.5f);
      EXPECT_EQ(it.vertices[2].u, 0.5f);
    } else {
      EXPECT_EQ(it.vertices[18 + 8].x, -0.5f);  // the x-z plane: vertical along x
      EXPECT_EQ(it.vertices[18 + 8].z, 0.5f);
      EXPECT_EQ(it.vertices[18 + 8].y, 0.0f);
    }
    manager._KillRoot(r);
  }
}

TEST_F(EffectDraw, ColoursAndBlendFlags) {
  SetProp(Images({Image(0.5f, 0.5f, 1)}));
  Start(fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(0, 8, {B(1.5f), B(-0.2f), B(0.5f), B(1.0f)}), Ev(9, 0)}));
  manager.Task();
  auto e = Drawn();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].items[0].vertices[0].colour, 0xFFFF0080u);
  EXPECT_EQ(e[0].items[0].flags, 3u);
  const auto* pair = static_cast<const L3D_EFFECT_TEXTURE::Pair*>(e[0].items[0].user);
  EXPECT_EQ(pair, &manager.textures[0].pairs[1]);
}

TEST_F(EffectDraw, BlendSixIsFatal) {
  SetProp(Images({Image(0.5f, 0.5f, 6)}));
  Start(fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(9, 0)}));
  manager.Task();
  lerrDeferredList().Clear();
  EXPECT_THROW(manager.Draw(), LExceptGame);
  char want[128];
  std::snprintf(want, sizeof want, l3detext::kTextBadBlend, 6);
  EXPECT_EQ(LastFatal(), want);
}

TEST_F(EffectDraw, Ribbons) {
  SetProp(Images({Image(0.5f, 0.5f)}));
  struct Row {
    int steps;
    bool release;
    size_t vertices;  // 0: nothing queued
  } rows[] = {{3, true, 6}, {1, true, 0}, {1, false, 4}, {3, false, 8}};
  for (const Row& row : rows) {
    LVec3 a{0.0f, 0.0f, 0.0f}, b{0.0f, 1.0f, 0.0f};
    int owner;
    L3D_EFFECT_WORKROOT* r = Start(fxtest::OneRoot({Ev(0, 3, {0, W(-5), 0}), Ev(0, 39, {10, 1}), Ev(100, 0)}), &owner, &a, &b);
    for (int i = 0; i < row.steps; ++i) {
      a.x = float(i);
      manager.Task();
    }
    if (row.release) manager.ReleaseOwner(&owner);
    auto e = Drawn();
    if (row.vertices == 0) {
      EXPECT_TRUE(e.empty()) << row.steps;
    } else {
      ASSERT_EQ(e.size(), 1u) << row.steps;
      EXPECT_EQ(e[0].items[0].vertices.size(), row.vertices) << row.steps << " " << row.release;
      EXPECT_EQ(e[0].items[0].indices.size(), (row.vertices - 2) * 3) << row.steps;
    }
    manager._KillRoot(r);
  }
}

TEST_F(EffectDraw, PrioritiesAndPause) {
  SetProp(Images({Image(0.5f, 0.5f), Image(0.0f, 0.0f), Image(1.0f, 1.0f)}));
  Part five, two, twoAgain;
  five.events = {Ev(0, 3, {0, W(-1), 5}), Ev(9, 0)};
  two.events = {Ev(0, 3, {1, W(-1), 2}), Ev(9, 0)};
  twoAgain.events = {Ev(0, 3, {2, W(-1), 2}), Ev(9, 0)};
  L3D_EFFECT_WORKROOT* r = Start(fxtest::OneRoot({Ev(0, 2, {0}), Ev(1, 2, {1}), Ev(2, 2, {2}), Ev(9, 0)}, {five, two, twoAgain}));
  manager.Task();
  manager.Task();
  auto e = Drawn();
  ASSERT_EQ(e.size(), 1u);
  ASSERT_EQ(e[0].items.size(), 2u);
  EXPECT_EQ(e[0].items[0].vertices[0].x, 0.0f);   // priority 2 (pivot 0, 0) first
  EXPECT_EQ(e[0].items[1].vertices[0].x, -0.5f);  // then 5
  manager.Task();
  e = Drawn();
  ASSERT_EQ(e[0].items.size(), 3u);
  EXPECT_EQ(e[0].items[0].vertices[0].x, -1.0f);  // the later of the equal priorities first
  // A second root paused for drawing is skipped; the first still draws.
  L3D_EFFECT_WORKROOT* paused = Start(fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(9, 0)}), nullptr, nullptr, nullptr, "second");
  manager.Task();
  paused->pauseFlags = 2;
  EXPECT_EQ(Drawn().size(), 1u);
  paused->pauseFlags = 0;
  EXPECT_EQ(Drawn().size(), 2u);
  (void)r;
}

TEST_F(EffectDraw, BillboardFacesTheCamera) {
  SetProp(Images({Image(0.5f, 0.5f)}));
  // A view turned about y: a quad in the x-y plane would span several view depths; the billboard one.
  float c = std::cos(0.7f), s = std::sin(0.7f);
  renderer.view = {{{c, 0.0f, -s, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {s, 0.0f, c, 0.0f}, {0.0f, 0.0f, 5.0f, 1.0f}}};
  Start(fxtest::OneRoot({Ev(0, 3, {0, W(-4), 0}), Ev(0, 13, {B(1.0f), B(2.0f), B(3.0f)}), Ev(9, 0)}));
  manager.Task();
  auto e = Drawn();
  ASSERT_EQ(e.size(), 1u);
  const auto& v = e[0].items[0].vertices;
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(v[i].z, v[0].z, 1e-5f) << i;
  EXPECT_NEAR(v[3].x - v[0].x, 1.0f, 1e-5f);
  EXPECT_NEAR(v[0].y - v[3].y, 1.0f, 1e-5f);
}

TEST_F(EffectDraw, DefinitionModel) {
  l3defx::SystemFile s = Images({Image(0.5f, 0.5f)});
  s.images[0].uLeft = 0.5f;
  s.models[0].vertices = {{1.0f, 2.0f, 3.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f},
                          {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
                          {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
                          {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
  SetProp(s);
  Start(fxtest::OneRoot({Ev(0, 3, {0, 0, 0}), Ev(9, 0)}));
  manager.Task();
  auto e = Drawn();
  ASSERT_EQ(e.size(), 1u);
  const auto& it = e[0].items[0];
  EXPECT_EQ(it.indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
  EXPECT_EQ(it.vertices[0].x, 1.0f);
  EXPECT_EQ(it.vertices[0].z, 3.0f);
  EXPECT_EQ(it.vertices[0].u, 0.75f);
  EXPECT_EQ(it.vertices[0].v, 1.0f);
  EXPECT_EQ(it.vertices[0].colour, 0xFF80FFFFu);
}

}  // namespace
