// Animation playback: when events run (frames, jumps, loops, equal frames), texture sets and
// texture animations, bounding spheres, the fatal errors of event compilation, and the release of
// instances, their sound-effect groups and their renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/dmath.h"
#include "base/drandom.h"
#include "gfx3d/anim/l3d_anim_texts.h"
#include "gfx3d/testing/l3d_anim_fixture.h"
#include "gfx3d/testing/l3d_fixture.h"

using l3danim::Key;
using zutl::rcptr;

namespace {

class FloatMode : public ::testing::Environment {
 public:
  void SetUp() override {
    zutl::DSetFloatMode();
    zutl::DMathInitTables();
  }
};
const auto* const kMode = ::testing::AddGlobalTestEnvironment(new FloatMode);

l3ddoc::Ref R(const char* text) {
  l3ddoc::Ref r;
  r.text = text;
  return r;
}

l3ddoc::Event Switch(uint32_t frame, const char* group, uint32_t flags = 1) {
  l3ddoc::Event e;
  e.kind = 4;
  e.frame = frame;
  e.coll = R(group);
  e.flags = flags;
  return e;
}

l3ddoc::Event Jump(uint32_t frame, uint32_t target) {
  l3ddoc::Event e;
  e.kind = 5;
  e.frame = frame;
  e.targetFrame = target;
  return e;
}

// The one-part model with collision groups "c0" to "c9", each off by default with one sphere.
l3ddoc::Model Switchable() {
  l3ddoc::Model doc = l3danim::OnePart({Key(0, {0.0f, 0.0f, 0.0f}), Key(10, {1.0f, 0.0f, 0.0f})}, 10, 0);
  for (int i = 0; i < 10; ++i) {
    l3ddoc::Coll c;
    c.name = "c" + std::to_string(i);
    c.type = 0;
    c.flags = 0;
    l3ddoc::Sphere s;
    s.radius = 1.0f;
    c.spheres = {s};
    doc.colls.push_back(c);
  }
  return doc;
}

struct Rig {
  L3DRenderer renderer;
  rcptr<L3DObjectData> model;
  rcptr<L3DObjectInstance> inst;

  explicit Rig(l3ddoc::Model doc, L3DTextureCallback cb = nullptr) {
    std::string error;
    model = l3danim::Load(std::move(doc), &error);
    EXPECT_EQ(error, "");
    if (!model) return;
    L3D_OBJINST_PARAM p;
    p.callback = cb;
    renderer.CreateObjectInstance(inst, model, p);
  }
  // Switches every group off, runs one frame and names the groups that events switched on.
  std::string Call() {
    l3dForEach(inst->collGroups, [](rcptr<L3DCollGroupInstance>& g) { g->flags &= ~1u; });
    inst->ForwardAnimFrame();
    std::string on;
    l3dForEach(inst->collGroups, [&](rcptr<L3DCollGroupInstance>& g) {
      if ((g->flags & 1u) == 0) return;
      if (!on.empty()) on += " ";
      on += g->group->name.c_str();
    });
    return on;
  }
  rcptr<L3DPartInstance> Part() { return inst->parts.Front(); }
};

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "|" : "") + v[i];
  return s;
}

TEST(Playback, EventTiming) {
  struct Row {
    const char* what;
    std::vector<l3ddoc::Event> events;
    std::vector<std::string> calls;  // the groups each call switches on
  };
  const Row rows[] = {
      {"0, 0 and 3 run on calls 1 and 4", {Switch(0, "c0"), Switch(0, "c1"), Switch(3, "c3")}, {"c0 c1", "", "", "c3", ""}},
      {"a jump at 10 to 2 runs frame 2 in the same call",
       {Switch(2, "c2"), Jump(10, 2), Switch(3, "c3")},
       {"", "", "c2", "c3", "", "", "", "", "", "", "c2", "c3", ""}},
      {"a forward jump skips the events between", {Jump(1, 5), Switch(3, "c3"), Switch(5, "c5"), Switch(6, "c6")}, {"", "c5", "c6", ""}},
      // Stored 7 then 5, the two run 5 then 7: the last target counts.
      {"two jumps due together take the last target",
       {Jump(2, 7), Jump(2, 5), Switch(5, "c5"), Switch(7, "c7")},
       {"", "", "c7", "", ""}},
      {"a negative frame runs on call 1", {Switch(0xFFFFFFFFu, "c0")}, {"c0", "", ""}},
      {"past the last event the set keeps counting", {Jump(1, 50), Switch(2, "c2")}, {"", "", "", ""}},
      {"a self-jump replays its frame once per call", {Switch(3, "c3"), Jump(3, 3)}, {"", "", "", "c3", "c3", "c3"}},
      {"a two-jump cycle ends every call",
       {Jump(5, 2), Jump(2, 5), Switch(2, "c2"), Switch(5, "c5")},
       {"", "", "c2 c5", "c2 c5", "c2 c5"}},
  };
  for (const Row& r : rows) {
    l3ddoc::Model doc = Switchable();
    doc.events.items = r.events;
    Rig rig(doc);
    ASSERT_TRUE(rig.inst) << r.what;
    rig.inst->SetAnim(nullptr, true);
    std::vector<std::string> got;
    for (size_t i = 0; i < r.calls.size(); ++i) {
      got.push_back(rig.Call());
      // A switch counts in the same call's bounding sphere (every sphere: the origin, radius 1).
      EXPECT_EQ(rig.inst->bspheres[0].radius, got.back().empty() ? 0.0f : 1.0f) << r.what << ", call " << i + 1;
    }
    EXPECT_EQ(Join(got), Join(r.calls)) << r.what;
  }
}

TEST(Playback, EqualFramesRunInTheSortsOrder) {
  l3ddoc::Model doc = Switchable();
  doc.events.items = {Switch(4, "c0"), Switch(4, "c1"), Switch(4, "c2")};
  Rig rig(doc);
  ASSERT_TRUE(rig.inst);
  const L3D_OBJINST_EVENTSET& s = rig.inst->objectEvents;
  ASSERT_EQ(s.count, 3u);
  auto items = l3dsample::Items(rig.model->events);
  // Stored A, B, C: B, C, A.
  EXPECT_EQ(s.events[0].source, items[1].Get());
  EXPECT_EQ(s.events[1].source, items[2].Get());
  EXPECT_EQ(s.events[2].source, items[0].Get());
}

TEST(Playback, AnimationEventsDoNotRerunAsTheMotionLoopsAndJumpsLeaveTheMotion) {
  auto make = [](bool withJump) {
    l3ddoc::Model doc = Switchable();
    doc.anims[0].events.items = {Switch(2, "c2")};
    if (withJump) doc.anims[0].events.items.push_back(Jump(4, 1));
    return doc;
  };
  Rig plain(make(false)), jumping(make(true));
  ASSERT_TRUE(plain.inst && jumping.inst);
  rcptr<L3DAnimInstance> a = plain.inst->CreateAnim("a");
  rcptr<L3DAnimInstance> b = jumping.inst->CreateAnim("a");
  plain.inst->SetAnim(a, true);
  jumping.inst->SetAnim(b, true);
  std::vector<std::string> runs, jumpRuns;
  for (int i = 0; i < 35; ++i) {
    runs.push_back(plain.Call());
    jumpRuns.push_back(jumping.Call());
    // The motion cursors are the same with and without the jump.
    EXPECT_EQ(plain.Part()->root.keyIndex, jumping.Part()->root.keyIndex) << "call " << i + 1;
    EXPECT_EQ(plain.Part()->root.framesLeft, jumping.Part()->root.framesLeft) << "call " << i + 1;
  }
  // The motion loops every 10 frames; its event ran once.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), "c2"), 1);
  EXPECT_EQ(runs[2], "c2");
  // The jump at 4 goes back to 1: frame 2 comes round every 4 calls.
  EXPECT_EQ(jumpRuns[2], "c2");
  EXPECT_EQ(jumpRuns[5], "c2");
  EXPECT_EQ(jumpRuns[8], "c2");
  EXPECT_EQ(jumpRuns[6], "");

  // The current animation set again without reset restarts its events, not its motions.
  uint32_t key = plain.Part()->root.keyIndex, left = plain.Part()->root.framesLeft;
  plain.inst->SetAnim(a, false);
  EXPECT_EQ(plain.Part()->root.keyIndex, key);
  EXPECT_EQ(plain.Part()->root.framesLeft, left);
  EXPECT_EQ(plain.Call(), "");
  EXPECT_EQ(plain.Call(), "");
  EXPECT_EQ(plain.Call(), "c2");
  // With reset both start over.
  plain.inst->SetAnim(a, true);
  EXPECT_EQ(plain.Part()->root.keyIndex, 0u);
}

TEST(Playback, OverlayKeepsUndrivenNodesAndResetDropsThem) {
  l3ddoc::Model doc = l3danim::OnePart({Key(0, {0.0f, 0.0f, 0.0f}), Key(10, {1.0f, 0.0f, 0.0f})}, 20, 0, {},
                                       {l3danim::Bone("b", {0.0f, 0.0f, 0.0f})});
  doc.anims[0].motions[1].keys = {Key(0, {0.0f, 0.0f, 0.0f}), Key(10, {0.0f, 1.0f, 0.0f})};
  l3ddoc::Anim over = doc.anims[0];
  over.name = "over";
  over.motions[1].keys = {};  // drives the part only
  doc.anims.push_back(over);
  Rig rig(doc);
  ASSERT_TRUE(rig.inst);
  rcptr<L3DAnimInstance> a = rig.inst->CreateAnim("a"), o = rig.inst->CreateAnim("over");
  rig.inst->SetAnim(a, true);
  for (int f = 0; f < 3; ++f) rig.inst->ForwardAnimFrame();
  L3D_PARTINST_NODE& bone = rig.Part()->bones[0].node;
  L3D_ANIMINST_MOT* before = bone.motion;
  uint32_t left = bone.framesLeft;
  ASSERT_NE(before, nullptr);
  rig.inst->SetAnim(o, false);
  EXPECT_EQ(bone.motion, before);
  EXPECT_EQ(bone.framesLeft, left);
  EXPECT_NE(rig.Part()->root.motion, before);
  EXPECT_EQ(rig.Part()->root.motion->owner, o.Get());
  rig.inst->SetAnim(o, true);
  EXPECT_EQ(bone.motion, nullptr);
}

// ---- Texture sets and texture animations ----------------------------------------------------------


std::vector<std::string>& Resolved() {
  static std::vector<std::string> names;
  return names;
}
void Callback(L3DTextureHandle& out, L3DObjectInstance*, const char* name, uint32_t) {
  Resolved().push_back(name);
  out.Create();
}

l3ddoc::TexArea Area(const char* name, const char* texture, float u, float v, float w, float h) {
  l3ddoc::TexArea a;
  a.name = R(name);
  a.part = R("\"P\"");
  a.mesh = R("mesh");
  a.texture = R(texture);
  a.u = u, a.v = v, a.width = w, a.height = h;
  return a;
}

TEST(Playback, AFrameZeroTextureSetAppliesAtCreation) {
  l3ddoc::Model doc = Switchable();
  doc.texAreas = {Area("\"src\"", "base", 0.0f, 0.0f, 1.0f, 1.0f), Area("dst", "other", 0.5f, 0.25f, 0.5f, 0.5f)};
  l3ddoc::Event e;
  e.kind = 0;
  e.source = R("src");
  e.target = R("\"dst\"");
  l3ddoc::Event missing = e;
  missing.source = R("nowhere");
  doc.events.items = {e, missing};
  Resolved().clear();
  Rig rig(doc, &Callback);
  ASSERT_TRUE(rig.inst);
  // The event whose area is missing is dropped without a message.
  EXPECT_EQ(rig.inst->objectEvents.count, 1u);
  L3D_PARTINST_MAT& m = rig.Part()->mats[0];
  EXPECT_EQ(m.texture, rig.inst->objectEvents.events[0].texture);
  EXPECT_NE(m.texture, m.own.texture0);
  const L3D_RENDERER_VERTEX* src = m.runtime->vertices.Get();
  for (uint32_t i = 0; i < m.vertexCount; ++i) {
    EXPECT_EQ(m.vertices[i].u, src[i].u * 0.5f + 0.5f);
    EXPECT_EQ(m.vertices[i].v, src[i].v * 0.5f + 0.25f);
  }
  EXPECT_NE(m.flags & kL3DMatUVChanged, 0u);
}

struct TexAnimRig {
  Rig rig;
  explicit TexAnimRig(std::vector<l3ddoc::Event> events) : rig(Doc(std::move(events))) {}
  static l3ddoc::Model Doc(std::vector<l3ddoc::Event> events) {
    l3ddoc::Model doc = Switchable();
    doc.parts[0].uvs = {{0.0f, 0.0f}, {0.5f, 0.25f}, {0.25f, 0.5f}};
    doc.parts[0].meshes[0].vertices = {{0, 0, 0, 0}, {1, 0, 0, 1}, {2, 0, 0, 2}};
    doc.events.items = std::move(events);
    return doc;
  }
};

l3ddoc::Event TexAnim() {
  l3ddoc::Event e;
  e.kind = 6;
  e.part = R("P");
  e.mesh = R("\"mesh\"");
  return e;
}

TEST(Playback, WaveRunsThroughTheSineTable) {
  l3ddoc::Event e = TexAnim();
  e.wave = 1;
  e.waveU = 1.0f;
  e.waveV = 2.0f;
  e.periodU = 5;
  e.periodV = 5;
  TexAnimRig t({e});
  ASSERT_TRUE(t.rig.inst);
  t.rig.inst->SetAnim(nullptr, true);
  L3D_PARTINST_MAT& m = t.rig.Part()->mats[0];
  const L3D_RENDERER_VERTEX* src = m.runtime->vertices.Get();
  // Counters 0 to 4, then 0 again: the first and last frame of a cycle show the same value.
  const uint32_t index[] = {0, 1024, 2048, 3072, 0, 0, 1024};
  for (uint32_t f = 0; f < 7; ++f) {
    t.rig.inst->ForwardAnimFrame();
    EXPECT_EQ(m.vertices[1].u, src[1].u + zutl::DMathSinTable[index[f]]) << "frame " << f;
    EXPECT_EQ(m.vertices[1].v, src[1].v + 2.0f * zutl::DMathSinTable[index[f] + 1024]) << "frame " << f;
  }
  EXPECT_EQ(m.flags & (kL3DMatUVChanged | kL3DMatUVAnimated), kL3DMatUVChanged | kL3DMatUVAnimated);
}

TEST(Playback, ScrollPeriodFromTheLargestCoordinate) {
  l3ddoc::Event e = TexAnim();
  e.scroll = 1;
  e.speedU = 0.1f;
  e.limitU = 1.0f;
  e.speedV = -0.25f;
  e.limitV = -0.5f;
  TexAnimRig t({e});
  ASSERT_TRUE(t.rig.inst);
  t.rig.inst->SetAnim(nullptr, true);
  L3D_PARTINST_MAT& m = t.rig.Part()->mats[0];
  const L3D_RENDERER_VERTEX* src = m.runtime->vertices.Get();
  std::vector<float> offsets;
  for (int f = 0; f < 8; ++f) {
    t.rig.inst->ForwardAnimFrame();
    offsets.push_back(m.vertices[0].u - src[0].u);
  }
  rcptr<L3D_OBJINST_TSR> r = t.rig.inst->residents.Front();
  EXPECT_EQ(r->periodU, 6u);
  // (0 - -0.5) / -0.25 = -2: period -1, compared unsigned.
  EXPECT_EQ(r->periodV, 0xFFFFFFFFu);
  const float want[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.0f, 0.1f};
  for (int f = 0; f < 8; ++f) EXPECT_NEAR(offsets[f], want[f], 1e-6f) << "frame " << f;
}

TEST(Playback, TwoTextureAnimationsOnOneMaterialLeaveTheLaterVisible) {
  l3ddoc::Event a = TexAnim();
  a.wave = 1;
  a.waveU = 1.0f;
  a.periodU = 5;
  a.periodV = 5;
  l3ddoc::Event b = a;
  b.frame = 1;
  b.waveU = 0.0f;
  b.scroll = 1;
  b.speedU = 0.125f;
  b.limitU = 10.0f;
  TexAnimRig t({a, b});
  ASSERT_TRUE(t.rig.inst);
  t.rig.inst->SetAnim(nullptr, true);
  L3D_PARTINST_MAT& m = t.rig.Part()->mats[0];
  const L3D_RENDERER_VERTEX* src = m.runtime->vertices.Get();
  t.rig.inst->ForwardAnimFrame();  // a alone: sin 0
  t.rig.inst->ForwardAnimFrame();  // a at 1024, then b from the mesh's coordinates: counter 0
  EXPECT_EQ(m.vertices[0].u, src[0].u);
  t.rig.inst->ForwardAnimFrame();
  EXPECT_EQ(m.vertices[0].u, src[0].u + 0.125f);
  EXPECT_EQ(t.rig.inst->residents.Count(), 2u);
  // A reset without animation removes them and restores the coordinates.
  t.rig.inst->SetAnim(nullptr, true);
  EXPECT_EQ(t.rig.inst->residents.Count(), 0u);
  EXPECT_EQ(m.vertices[0].u, src[0].u);
}

TEST(Playback, DegenerateSpeedsAndPeriodsRunClean) {
  // Speed 0 divides to infinity, period 1 gives 0 / 0, period 0 an unsigned -1: none is undefined.
  std::vector<l3ddoc::Event> events;
  for (uint32_t period : {0u, 1u, 2u}) {
    l3ddoc::Event e = TexAnim();
    e.wave = 1;
    e.scroll = 1;
    e.waveU = 1.0f;
    e.waveV = 1.0f;
    e.periodU = period;
    e.periodV = period;
    e.relative = 1;
    events.push_back(e);
  }
  TexAnimRig t(events);
  ASSERT_TRUE(t.rig.inst);
  for (int f = 0; f < 5; ++f) t.rig.inst->ForwardAnimFrame();
  L3D_PARTINST_MAT& m = t.rig.Part()->mats[0];
  for (uint32_t i = 0; i < m.vertexCount; ++i) EXPECT_TRUE(std::isfinite(m.vertices[i].u));
}

// ---- Bounding and object spheres ------------------------------------------------------------------

TEST(Playback, BoundingSpheresOfSwitchedOnGroups) {
  l3ddoc::Model doc = l3danim::OnePart({}, 10, 0, {}, {l3danim::Bone("b", {0.0f, 0.0f, 0.0f})});
  auto sphere = [](float x, float y, float z, float r, uint32_t part = 0, uint32_t bone = 0) {
    l3ddoc::Sphere s;
    s.centre = {x, y, z};
    s.radius = r;
    s.part = part;
    s.bone = bone;
    return s;
  };
  l3ddoc::Coll a, b, off, bound;
  a.name = "a";
  a.flags = 1;
  a.spheres = {sphere(1.0f, 0.0f, 0.0f, 1.0f), sphere(0.0f, 0.0f, 0.0f, 0.5f), sphere(0.0f, 3.0f, 0.0f, 1.0f)};
  b.name = "b";
  b.type = 1;
  b.flags = 1;
  b.spheres = {sphere(0.0f, 0.0f, 4.0f, 2.0f)};
  off.name = "off";
  off.type = 1;
  off.flags = 0;
  off.spheres = {sphere(100.0f, 0.0f, 0.0f, 1.0f)};
  bound.name = "bound";
  bound.type = 3;
  bound.flags = 1;
  bound.spheres = {sphere(0.0f, 0.0f, 1.0f, 0.5f, 1, 1), sphere(0.0f, 0.0f, 2.0f, 0.5f, 1, 1)};
  doc.colls = {a, b, off, bound};
  Rig rig(doc);
  ASSERT_TRUE(rig.inst);
  L3D_OBJINST_TRACK& t = rig.inst->track;
  t.scale = {2.0f, 2.0f, 2.0f};
  float s = zutl::DSin(0.7853982f), c = zutl::DCos(0.7853982f);
  t.rotation = {0.0f, s, 0.0f, c};  // 90 degrees about y
  t.position = {10.0f, 0.0f, 0.0f};
  rig.inst->ForwardAnimFrame();

  // Unbound spheres: x (1,0,0) -> scale (2,0,0) -> about y (0,0,-2) -> moved (10,0,-2).
  ASSERT_EQ(rig.inst->objSphereCount, 5u);
  const float want[5][3] = {{10.0f, 0.0f, -2.0f}, {10.0f, 0.0f, 0.0f}, {10.0f, 6.0f, 0.0f}, {18.0f, 0.0f, 0.0f}, {210.0f, 0.0f, 0.0f}};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(rig.inst->objSpheres[i]->centre.x, want[i][0], 1e-4f) << i;
    EXPECT_NEAR(rig.inst->objSpheres[i]->centre.y, want[i][1], 1e-4f) << i;
    EXPECT_NEAR(rig.inst->objSpheres[i]->centre.z, want[i][2], 1e-4f) << i;
  }
  // The bone's spheres move with the bone, under the same world matrix: (0,0,1) -> (12,0,0).
  auto groups = l3dsample::Items(rig.inst->collGroups);
  EXPECT_NEAR(groups[3]->spheres[0].centre.x, 12.0f, 1e-4f);
  EXPECT_NEAR(groups[3]->spheres[1].centre.x, 14.0f, 1e-4f);

  // Type 0, radii as stored: x from 9 to 11, y -1 to 7, z -3 to 1: centre (10, 3, -1); the farthest
  // is (10,6,0): |(0,3,1)| + 1.
  const L3D_OBJINST_BSPHERE& b0 = rig.inst->bspheres[0];
  EXPECT_NEAR(b0.centre.x, 10.0f, 1e-4f);
  EXPECT_NEAR(b0.centre.y, 3.0f, 1e-4f);
  EXPECT_NEAR(b0.centre.z, -1.0f, 1e-4f);
  EXPECT_NEAR(b0.radius, std::sqrt(10.0f) + 1.0f, 1e-4f);
  // Type 1 without the switched-off group: the one sphere.
  EXPECT_NEAR(rig.inst->bspheres[1].centre.x, 18.0f, 1e-4f);
  EXPECT_NEAR(rig.inst->bspheres[1].radius, 2.0f, 1e-5f);
  // Type 3: the bone spheres (12,0,0) and (14,0,0), radius 0.5.
  EXPECT_NEAR(rig.inst->bspheres[3].centre.x, 13.0f, 1e-4f);
  EXPECT_NEAR(rig.inst->bspheres[3].radius, 1.5f, 1e-4f);
  for (int k : {2, 4, 5, 6}) {
    EXPECT_EQ(rig.inst->bspheres[k].radius, 0.0f) << k;
    EXPECT_EQ(rig.inst->bspheres[k].centre.x, 0.0f) << k;
  }
}

// ---- Fatal errors ---------------------------------------------------------------------------------

TEST(Playback, CompilationFatals) {
  struct Row {
    const char* what;
    l3ddoc::Event event;
    std::string want;
  };
  l3ddoc::Event effect;
  effect.kind = 2;
  l3ddoc::Event own = effect;
  own.kind = 3;
  l3ddoc::Event texset;
  texset.kind = 0;
  texset.source = R("x");
  texset.target = R("x");
  char missingMat[200];
  std::snprintf(missingMat, sizeof missingMat, l3dtext::kTextNoMat, "nomesh");
  const Row rows[] = {
      {"effect without effect data", effect, l3dtext::kTextEvNoEffect},
      {"own effect without effect data", own, l3dtext::kTextEvNoEffect},
      {"an unknown collision group", Switch(0, "nothere"), l3dtext::kTextEvBadColl},
      {"a texture set naming a missing material of an existing part", texset, missingMat},
  };
  for (const Row& r : rows) {
    l3ddoc::Model doc = Switchable();
    l3ddoc::TexArea x = Area("x", "t", 0.0f, 0.0f, 1.0f, 1.0f);
    x.mesh = R("nomesh");
    doc.texAreas = {x};
    doc.events.items = {r.event};
    std::string error;
    rcptr<L3DObjectData> model = l3danim::Load(doc, &error);
    ASSERT_TRUE(model) << error;
    L3DRenderer renderer;
    rcptr<L3DObjectInstance> inst;
    l3dsample::Fatals fatals;
    EXPECT_THROW(renderer.CreateObjectInstance(inst, model, L3D_OBJINST_PARAM{}), LExceptGame) << r.what;
    EXPECT_EQ(fatals.Last(), r.want) << r.what;
  }
}

TEST(Playback, UnknownKindsAreFatal) {
  Rig rig(Switchable());
  ASSERT_TRUE(rig.inst);
  l3dsample::Fatals fatals;
  // An event list made here with a kind the reader would refuse.
  zutl::DList<L3D_OBJDATA_EVENT> list;
  rcptr<L3D_OBJDATA_EVENT> e;
  e.Create();
  e->kind = 7;
  list.Add(e);
  L3D_OBJINST_EVENTSET set;
  EXPECT_THROW(L3DAnimInstance::__CreateEvents(rig.inst.Get(), set, list, nullptr), LExceptGame);
  char want[200];
  std::snprintf(want, sizeof want, l3dtext::kTextEvBadKind, 7);
  EXPECT_EQ(fatals.Last(), want);

  L3D_OBJINST_EVENT bad;
  bad.kind = 7;
  int32_t jump = 0;
  EXPECT_THROW(rig.inst->_workEvent(&jump, bad, 0), LExceptGame);
  std::snprintf(want, sizeof want, l3dtext::kTextWorkBadKind, 7);
  EXPECT_EQ(fatals.Last(), want);

  rcptr<L3D_OBJINST_TSR> r;
  r.Create();
  r->event = &bad;
  rig.inst->residents.Add(r);
  EXPECT_THROW(rig.inst->ForwardAnimFrame(), LExceptGame);
  std::snprintf(want, sizeof want, l3dtext::kTextResidentBadKind, 7);
  EXPECT_EQ(fatals.Last(), want);
  rig.inst->residents.Clear();

  // A part of another model.
  Rig other(Switchable());
  l3dsample::Fatals again;  // loading the other model ended the first capture
  EXPECT_THROW(rig.inst->GetPartInstance(other.model->parts.Front().Get()), LExceptGame);
  EXPECT_EQ(again.Last(), l3dtext::kTextNoPartInstance);
}

// ---- Release --------------------------------------------------------------------------------------

TEST(Playback, RendererReleasedBeforeItsInstances) {
  l3ddoc::Model doc = Switchable();
  doc.events.items = {Switch(0, "c0")};
  auto renderer = std::make_unique<L3DRenderer>();
  std::string error;
  rcptr<L3DObjectData> model = l3danim::Load(doc, &error);
  ASSERT_TRUE(model) << error;
  rcptr<L3DObjectInstance> a, b;
  renderer->CreateObjectInstance(a, model, L3D_OBJINST_PARAM{});
  renderer->CreateObjectInstance(b, model, L3D_OBJINST_PARAM{});
  EXPECT_EQ(renderer->instances.Count(), 2u);
  EXPECT_EQ(a->Copy().Get(), renderer.get());
  // Dropping one handle takes the instance off the list.
  b.Reset();
  EXPECT_EQ(renderer->instances.Count(), 1u);
  renderer.reset();
  // The instance is an empty shell; its release does nothing more.
  EXPECT_EQ(a->renderer, nullptr);
  EXPECT_FALSE(a->model);
  EXPECT_EQ(a->parts.Count(), 0u);
  a->Release();
  a.Reset();
}

}  // namespace
