// The sprite layer on the scripted backend: batching and draw counts, blend states, the
// projection, corner positions and texture coordinates, colours, the level chain, the rect pool,
// resource scale and images that outlive their destruction under rects.
#include "app/sprite/sprite.h"

#include <cmath>

#include "app/testing/sprite_fixture.h"

namespace {

using namespace d3d9;

class Sprites : public apptest::SpriteFixture {
 protected:
  void SetUp() override {
    apptest::SpriteFixture::SetUp();
    files["a.png"] = {32, 32};
    files["b.png"] = {32, 32};
  }
  SpriteRect* rect(SpriteRenderer* r, SpriteImage* img, int32_t level = 0) {
    SpriteRect* q = r->createRect(img, level);
    q->mapWidth = q->drawWidth = img ? int32_t(img->width) : 1;
    q->mapHeight = q->drawHeight = img ? int32_t(img->height) : 1;
    return q;
  }
};

TEST_F(Sprites, QuadsBatchThirtyOneToADraw) {
  struct Row {
    int rects;
    size_t draws;
  } rows[] = {{31, 1}, {32, 2}, {62, 2}, {63, 3}};
  for (const Row& row : rows) {
    SpriteImage* img = mgr.createImage(u"", u"a.png");
    SpriteRenderer* r = mgr.createRenderer(640, 480, 1);
    for (int i = 0; i < row.rects; ++i) rect(r, img);
    EXPECT_EQ(drawFrame(), row.draws) << row.rects << " rects";
    if (row.rects == 31) {
      EXPECT_EQ(draws()[0].call.numVertices, 124u);
      EXPECT_EQ(draws()[0].call.primitiveCount, 62u);
      EXPECT_TRUE(draws()[0].call.up);
    }
    r->destroy();
    img->destroy();
  }
}

TEST_F(Sprites, AlternatingImagesDrawARectEach) {
  SpriteImage* a = mgr.createImage(u"", u"a.png");
  SpriteImage* b = mgr.createImage(u"", u"b.png");
  SpriteRenderer* r = mgr.createRenderer(640, 480, 1);
  for (int i = 0; i < 6; ++i) rect(r, i % 2 ? b : a);
  ASSERT_EQ(drawFrame(), 6u);
  EXPECT_NE(draws()[0].state.texture[0], draws()[1].state.texture[0]);
  EXPECT_EQ(draws()[0].state.texture[0], draws()[2].state.texture[0]);
  EXPECT_NE(draws()[0].state.texture[0], 0u);
}

TEST_F(Sprites, BlendChangeFlushesUnderTheEarlierStates) {
  SpriteImage* a = mgr.createImage(u"", u"a.png");
  SpriteRenderer* r = mgr.createRenderer(640, 480, 1);
  rect(r, a);
  rect(r, a);
  rect(r, a)->blend = 1;
  ASSERT_EQ(drawFrame(), 2u);
  const auto& s0 = draws()[0].state;
  const auto& s1 = draws()[1].state;
  EXPECT_EQ(draws()[0].call.primitiveCount, 4u);
  EXPECT_EQ(s0.render[kRsSrcBlend], kBlendSrcAlpha);
  EXPECT_EQ(s0.render[kRsDestBlend], kBlendInvSrcAlpha);
  EXPECT_EQ(s1.render[kRsDestBlend], kBlendOne);
}

TEST_F(Sprites, PreambleAndBlendRows) {
  struct Row {
    uint32_t blend;
    uint32_t src, dest, alphaTest, alphaFunc;
  } rows[] = {
      {0, kBlendSrcAlpha, kBlendInvSrcAlpha, 1, kCmpGreater},
      {1, kBlendSrcAlpha, kBlendOne, 1, kCmpGreater},
      {2, kBlendOne, kBlendInvSrcAlpha, 0, kCmpGreater},  // the function stays as blend 0 left it
      {3, kBlendDestColor, kBlendZero, 0, kCmpGreater},
      {7, kBlendSrcAlpha, kBlendInvSrcAlpha, 1, kCmpGreater},  // an unknown blend sets nothing
  };
  SpriteImage* a = mgr.createImage(u"", u"a.png");
  SpriteRenderer* r = mgr.createRenderer(640, 480, 1);
  SpriteRect* q = rect(r, a);
  for (const Row& row : rows) {
    q->blend = row.blend;
    ASSERT_EQ(drawFrame(), 1u) << row.blend;
    const auto& s = draws()[0].state;
    EXPECT_EQ(s.render[kRsZEnable], 0u) << row.blend;
    EXPECT_EQ(s.render[kRsAlphaBlendEnable], 1u) << row.blend;
    EXPECT_EQ(s.stage[0][kTssAlphaOp], kTopModulate) << row.blend;
    EXPECT_EQ(s.render[kRsSrcBlend], row.src) << row.blend;
    EXPECT_EQ(s.render[kRsDestBlend], row.dest) << row.blend;
    EXPECT_EQ(s.render[kRsAlphaTestEnable], row.alphaTest) << row.blend;
    EXPECT_EQ(s.render[kRsAlphaFunc], row.alphaFunc) << row.blend;
    EXPECT_EQ(s.render[kRsAlphaRef], 0u) << row.blend;
  }
  EXPECT_EQ(dev.boundStream, nullptr);
  EXPECT_EQ(dev.boundIndices, nullptr);
}

TEST_F(Sprites, ProjectionConstants) {
  struct Row {
    int32_t w, h;
  } rows[] = {{640, 480}, {320, 240}, {1024, 64}};
  for (const Row& row : rows) {
    SpriteRenderer* r = mgr.createRenderer(row.w, row.h, 1);
    rect(r, nullptr);
    ASSERT_EQ(drawFrame(), 1u);
    const float* c = draws()[0].vsConstants.data() + 4;
    const float want[16] = {2.0f / row.w, 0, 0, -1, 0, -2.0f / row.h, 0, 1, 0, 0, -0.5f, 0.5f, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(c[i], want[i], 1e-6f) << row.w << "x" << row.h << " c" << (1 + i / 4) << "[" << i % 4 << "]";
    r->destroy();
  }
}

TEST_F(Sprites, MirrorRotationMapMirrorAndColourBytes) {
  SpriteImage* a = mgr.createImage(u"", u"a.png");
  SpriteRenderer* r = mgr.createRenderer(640, 480, 1);
  ASSERT_FLOAT_EQ(r->offsetX, 0.5f);
  ASSERT_FLOAT_EQ(r->offsetY, 0.5f);
  SpriteRect* m = rect(r, a);
  m->drawX = 10;
  m->drawWidth = 20;
  m->flags |= SPRITE_RECT_DRAW_MIRROR_X | SPRITE_RECT_MAP_MIRROR_Y;
  m->mapX = 8;
  m->mapWidth = 16;
  m->setColor(0.5f, 1.2f, -1.0f);
  SpriteImage* b = mgr.createImage(u"", u"b.png");
  SpriteRect* t = rect(r, b);
  t->drawX = 100;
  t->drawY = 100;
  t->drawWidth = 20;
  t->drawHeight = 10;
  t->drawRotation = 90.0f * 0.017453292f;
  ASSERT_EQ(drawFrame(), 2u);
  auto v = drawVertices(0);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_FLOAT_EQ(v[0].x, 609.5f);
  EXPECT_FLOAT_EQ(v[1].x, 609.5f);
  EXPECT_FLOAT_EQ(v[2].x, 629.5f);
  EXPECT_FLOAT_EQ(v[3].x, 629.5f);
  EXPECT_FLOAT_EQ(v[0].u, 0.25f);
  EXPECT_FLOAT_EQ(v[2].u, 0.75f);
  EXPECT_FLOAT_EQ(v[0].v, 1.0f);  // map mirror Y: top corners take the bottom
  EXPECT_FLOAT_EQ(v[1].v, 0.0f);
  for (const auto& c : v) EXPECT_EQ(c.colour, 0xFF80FF00u);
  for (const auto& c : v) EXPECT_EQ(c.weight[0] + c.weight[1] + c.nx + c.ny + c.nz + c.palette[0], 0.0f);
  v = drawVertices(1);
  const float want[4][2] = {{99.5f, 99.5f}, {109.5f, 99.5f}, {99.5f, 79.5f}, {109.5f, 79.5f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[i].x, want[i][0], 1e-4f) << "corner " << i;
    EXPECT_NEAR(v[i].y, want[i][1], 1e-4f) << "corner " << i;
  }
  m->setAlpha(0.25f);
  EXPECT_EQ(m->corners[0].colour, 0x4080FF00u);
}

// The level chain as a string: "level:rect ids" along the chain from the first level.
std::string Chain(SpriteRenderer* r, const std::map<SpriteRect*, int>& ids) {
  std::string s;
  int32_t prev = -1;
  for (int32_t l = r->firstLevel; l >= 0; l = r->levels[l].next) {
    if (r->levels[l].prev != prev) s += "!prev";
    prev = l;
    s += std::to_string(l) + ":";
    for (SpriteRect* q = r->levels[l].head; q; q = q->levelNext) s += std::to_string(ids.at(q));
    s += " ";
  }
  return s;
}

TEST_F(Sprites, LevelChainUnderInsertsMovesAndRemovals) {
  SpriteRenderer* r = mgr.createRenderer(640, 480, 5);
  std::map<SpriteRect*, int> ids;
  std::vector<SpriteRect*> q;
  auto add = [&](int32_t level) {
    q.push_back(r->createRect(nullptr, level));
    ids[q.back()] = int(q.size()) - 1;
  };
  struct Step {
    const char* what;
    std::function<void()> op;
    const char* chain;
  } steps[] = {
      {"rect 0 at 2", [&] { add(2); }, "2:0 "},
      {"rect 1 at 4", [&] { add(4); }, "2:0 4:1 "},
      {"rect 2 at 0", [&] { add(0); }, "0:2 2:0 4:1 "},
      {"rect 3 at 2", [&] { add(2); }, "0:2 2:03 4:1 "},
      {"rect 0 to its own level", [&] { q[0]->setLevel(2); }, "0:2 2:30 4:1 "},
      {"rect 2 to 3", [&] { q[2]->setLevel(3); }, "2:30 3:2 4:1 "},
      {"rect 1 to 9 (clamped)", [&] { q[1]->setLevel(9); }, "2:30 3:2 4:1 "},
      {"rect 1 to -5 (clamped)", [&] { q[1]->setLevel(-5); }, "0:1 2:30 3:2 "},
      {"remove rect 2", [&] { r->destroyRect(q[2]); }, "0:1 2:30 "},
      {"remove rect 1", [&] { r->destroyRect(q[1]); }, "2:30 "},
      {"rect 4 at 1", [&] { add(1); }, "1:4 2:30 "},
  };
  for (const Step& s : steps) {
    s.op();
    EXPECT_EQ(Chain(r, ids), s.chain) << s.what;
  }
}

TEST_F(Sprites, HiddenRectKeepsItsStaleBits) {
  SpriteRenderer* r = mgr.createRenderer(640, 480, 1);
  SpriteRect* q = rect(r, nullptr);
  q->flags &= ~SPRITE_RECT_ENABLE;
  EXPECT_EQ(drawFrame(), 0u);
  EXPECT_EQ(q->flags & (SPRITE_RECT_POS_STALE | SPRITE_RECT_UV_STALE), SPRITE_RECT_POS_STALE | SPRITE_RECT_UV_STALE);
  q->flags |= SPRITE_RECT_ENABLE;
  EXPECT_EQ(drawFrame(), 1u);
  EXPECT_EQ(q->flags, SPRITE_RECT_ENABLE);
  EXPECT_EQ(draws()[0].state.texture[0], 0u);  // no texture: the vertex colour alone
}

TEST_F(Sprites, PoolGrowsByBlocksAndFreedRecordsAreReused) {
  SpriteRenderer* r = mgr.createRenderer(640, 480, 1);
  std::vector<SpriteRect*> q;
  for (int i = 0; i < 64; ++i) q.push_back(r->createRect(nullptr, 0));
  EXPECT_EQ(r->poolCapacity(), 64u);
  q.push_back(r->createRect(nullptr, 0));
  EXPECT_EQ(r->poolCapacity(), 128u);
  EXPECT_EQ(r->poolUsed(), 65u);
  SpriteRect* freed = q[3];
  r->destroyRect(freed);
  EXPECT_EQ(freed->renderer, nullptr);
  EXPECT_EQ(r->poolUsed(), 64u);
  EXPECT_EQ(r->createRect(nullptr, 0), freed);
  EXPECT_EQ(r->poolCapacity(), 128u);
}

TEST_F(Sprites, FileImagesScaleWithTheResourceSetAndDynamicOnesDoNot) {
  sys.resourceScale = 2;
  files["menu/s.png"] = {16, 8};
  SpriteImage* s = mgr.createImage(u"menu/", u"s.png");
  EXPECT_EQ(s->width, 32u);
  EXPECT_EQ(s->height, 16u);
  EXPECT_EQ(loads.back(), "menu/s.png");
  SpriteImage* d = mgr.createDynamicImage(100, 20);
  EXPECT_EQ(d->width, 128u);
  EXPECT_EQ(d->height, 32u);
  SpriteImage* none = mgr.createImage(u"", u"missing.png");
  EXPECT_EQ(none->width, 1u);
  EXPECT_EQ(none->height, 1u);
  EXPECT_EQ(none->texture.Get(), nullptr);
}

TEST_F(Sprites, ImageDestroyedUnderARectStillDraws) {
  files["c.png"] = {8, 8};
  SpriteImage* img = mgr.createImage(u"", u"c.png");
  loaded.clear();  // the test's cache holds no reference
  L3DTexture* tex = img->texture.Get();
  ASSERT_NE(tex, nullptr);
  const size_t listed = dev.textures.Count();
  SpriteRenderer* r = mgr.createRenderer(640, 480, 1);
  SpriteRect* q = rect(r, img);
  img->destroy();
  EXPECT_TRUE(mgr.images().empty());
  ASSERT_EQ(drawFrame(), 1u);
  EXPECT_NE(draws()[0].state.texture[0], 0u);
  EXPECT_FLOAT_EQ(drawVertices(0)[3].u, 1.0f);
  r->destroyRect(q);
  EXPECT_EQ(dev.textures.Count(), listed - 1);
}

}  // namespace
