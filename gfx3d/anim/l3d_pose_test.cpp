// Pose evaluation: the golden pose of a model played for 600 frames, the interpolation tables of
// keys and morphs, and the quaternion and cubic helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "base/dmath.h"
#include "gfx3d/anim/testing/l3d_anim_testing.h"
#include "gfx3d/testing/l3d_anim_fixture.h"

using l3danim::Bone;
using l3danim::Entry;
using l3danim::Key;
using l3danim::Motion;
using animtest::AxisAngle;
using zutl::rcptr;

namespace {

const auto* const kMode = ::testing::AddGlobalTestEnvironment(new animtest::FloatMode);

l3ddoc::MapEntry MapEntry(uint32_t vertex, l3ddoc::Vec3 p, l3ddoc::Vec3 n) {
  l3ddoc::MapEntry e;
  e.mesh = 0;
  e.vertex = vertex;
  e.data = {p[0], p[1], p[2], n[0], n[1], n[2]};
  return e;
}

// Three parts (B on A's bone a2, C on B's own node), a bone tree, linear and spline keys, a loop
// frame inside the animation, non-uniform scale, a sign-flipped quaternion key, a first key at 5,
// single- and zero-key motions, a looping morph and spheres on bones.
l3ddoc::Model GoldenModel() {
  l3ddoc::Model doc;
  doc.name = "golden";
  l3ddoc::Part a = l3danim::Part("A", {Bone("a1", {0.0f, 1.0f, 0.0f}, {Bone("a2", {0.0f, 2.0f, 0.0f})}),
                                       Bone("a3", {1.0f, 0.0f, 0.0f})});
  a.meshes.push_back(l3danim::Triangle("bodyA", "texA", {0.0f, 0.0f, 0.0f}));
  l3ddoc::Map m1, m2;
  m1.name = "m1";
  m1.entries = {MapEntry(0, {0.5f, 0.5f, 0.5f}, {0.0f, 1.0f, 0.0f}), MapEntry(1, {2.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f})};
  m2.name = "m2";
  m2.entries = {MapEntry(0, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}), MapEntry(2, {0.0f, 3.0f, 0.0f}, {0.0f, 1.0f, 0.0f})};
  a.mmaps = {m1, m2};
  l3ddoc::Part b = l3danim::Part("B", {Bone("b1", {0.0f, 0.5f, 0.0f})});
  b.meshes.push_back(l3danim::Triangle("bodyB", "texB", {0.0f, 1.0f, 0.0f}));
  l3ddoc::Part c = l3danim::Part("C");
  c.meshes.push_back(l3danim::Triangle("bodyC", "texC", {1.0f, 0.0f, 0.0f}));
  doc.parts = {a, b, c};

  l3ddoc::Group g;
  g.name = "group";
  g.entries = {Entry(1, 0, 0, {0.1f, 0.2f, 0.3f}), Entry(2, 1, 2, {0.0f, 0.25f, 0.0f}), Entry(3, 2, 0)};
  doc.groups = {g};

  l3ddoc::Coll body, hit;
  body.name = "body";
  body.type = 0;
  body.flags = 1;
  for (int i = 0; i < 3; ++i) {
    l3ddoc::Sphere s;
    s.centre = {float(i), 1.0f, 0.0f};
    s.radius = 0.5f;
    body.spheres.push_back(s);
  }
  hit.name = "hit";
  hit.type = 3;
  hit.flags = 1;
  const uint32_t bound[3][2] = {{1, 1}, {2, 1}, {3, 0}};
  for (const auto& pb : bound) {
    l3ddoc::Sphere s;
    s.part = pb[0];
    s.bone = pb[1];
    s.centre = {0.25f, 0.5f, 0.75f};
    s.radius = 0.3f;
    hit.spheres.push_back(s);
  }
  doc.colls = {body, hit};

  l3ddoc::Anim an;
  an.name = "walk";
  an.last = 60;
  an.loop = 20;
  an.group = 1;
  l3ddoc::Vec4 q20 = AxisAngle(0.0f, 0.6f, 0.8f, 2.5f);
  l3ddoc::Motion ma = Motion(1, 0,
                             {Key(5, {0.0f, 0.0f, 0.0f}, AxisAngle(1.0f, 0.0f, 0.0f, 0.3f), {1.0f, 2.0f, 0.5f}, 2),
                              Key(20, {1.0f, 0.5f, 0.0f}, {-q20[0], -q20[1], -q20[2], -q20[3]}, {1.5f, 1.0f, 1.0f}, 2),
                              Key(40, {2.0f, -1.0f, 0.5f}, AxisAngle(0.0f, 1.0f, 0.0f, -1.0f), {0.75f, 1.25f, 2.0f}, 2)});
  l3ddoc::MorphGroup mg;
  mg.name = "face";
  mg.morphs = {{0, 1}, {25, 2}, {45, 1}};
  ma.groups = {mg};
  an.motions = {ma,
                Motion(1, 1,
                       {Key(0, {0.0f, 0.0f, 0.0f}, AxisAngle(0.0f, 0.0f, 1.0f, 0.0f)),
                        Key(30, {0.0f, 0.5f, 0.0f}, AxisAngle(0.0f, 0.0f, 1.0f, 1.2f)),
                        Key(60, {0.0f, 0.0f, 0.0f}, AxisAngle(0.0f, 0.0f, 1.0f, 0.0f))}),
                Motion(1, 2, {Key(0, {0.0f, 0.0f, 0.0f}, AxisAngle(1.0f, 0.0f, 0.0f, 0.7f))}),
                Motion(1, 3),
                Motion(2, 0, {Key(0, {0.0f, 0.0f, 0.0f}), Key(50, {0.0f, 0.0f, 2.0f}, AxisAngle(0.0f, 1.0f, 0.0f, 3.0f))}),
                Motion(2, 1,
                       {Key(0, {0.0f, 0.0f, 0.0f}, AxisAngle(1.0f, 0.0f, 0.0f, 0.0f), {1.0f, 1.0f, 1.0f}, 2),
                        Key(15, {0.5f, 0.0f, 0.0f}, AxisAngle(1.0f, 0.0f, 0.0f, 0.8f), {1.0f, 1.0f, 1.0f}, 2),
                        Key(30, {0.0f, 0.5f, 0.0f}, AxisAngle(1.0f, 0.0f, 0.0f, 1.6f), {2.0f, 1.0f, 1.0f}, 2),
                        Key(45, {0.0f, 0.0f, 0.5f}, AxisAngle(1.0f, 0.0f, 0.0f, 0.4f), {1.0f, 1.0f, 1.0f}, 2)}),
                Motion(3, 0)};
  doc.anims = {an};
  return doc;
}

uint64_t GoldenHash(uint32_t frames) {
  std::string error;
  rcptr<L3DObjectData> model = l3danim::Load(GoldenModel(), &error);
  EXPECT_EQ(error, "");
  if (!model) return 0;
  L3DRenderer renderer;
  rcptr<L3DObjectInstance> inst = l3danim::Instance(renderer, model);
  rcptr<L3DAnimInstance> anim = inst->CreateAnim("walk");
  inst->SetAnim(anim, true);
  l3danim::Hash h;
  for (uint32_t f = 0; f < frames; ++f) {
    L3D_OBJINST_TRACK& t = inst->track;
    float ff = float(f);
    t.prevPosition = t.position;
    t.position = {3.0f * zutl::DSin(0.05f * ff), zutl::DCos(0.03f * ff), 0.01f * ff};
    t.velocity = {t.position.x - t.prevPosition.x, t.position.y - t.prevPosition.y, t.position.z - t.prevPosition.z};
    t.prevRotation = t.rotation;
    LVec3 axis = {0.0f, 1.0f, 0.0f};
    l3dQuatRotationAxis(&t.rotation, &axis, 0.02f * ff);
    inst->ForwardAnimFrame();
    l3danim::HashPose(h, *inst);
  }
  // The pose is a real one: finite everywhere, the morph has moved the first part's vertices.
  l3dForEach(inst->parts, [&](rcptr<L3DPartInstance>& pi) {
    for (uint32_t i = 0; i < pi->matrixCount; ++i)
      for (int j = 0; j < 16; ++j) EXPECT_TRUE(std::isfinite((&pi->palette[i].m[0][0])[j])) << pi->part->name.c_str();
  });
  rcptr<L3DPartInstance> a = inst->parts.Front();
  EXPECT_NE(std::memcmp(a->mats[0].vertices.Get(), a->mats[0].runtime->vertices.Get(), sizeof(L3D_RENDERER_VERTEX)), 0);
  EXPECT_NE(a->palette[1].m[0][0], 1.0f);
  return h.Value();
}

TEST(Pose, GoldenHashOf600Frames) {
  ASSERT_EQ(zutl::DGetFloatMode() & 0xFFC0u, zutl::kDFloatMode);
  uint64_t got = GoldenHash(600);
  std::printf("golden pose hash %016llx\n", static_cast<unsigned long long>(got));
  EXPECT_EQ(got, 0xec4c1820955a4f60ull);
}

}  // namespace

namespace {

// A loaded one-part model with its instance and the animation attached.
struct OnePartRig {
  L3DRenderer renderer;
  rcptr<L3DObjectData> model;
  rcptr<L3DObjectInstance> inst;
  rcptr<L3DAnimInstance> anim;
  rcptr<L3DPartInstance> part;

  explicit OnePartRig(l3ddoc::Model doc) {
    std::string error;
    model = l3danim::Load(std::move(doc), &error);
    EXPECT_EQ(error, "");
    if (!model) return;
    inst = l3danim::Instance(renderer, model);
    anim = inst->CreateAnim("a");
    l3danim::AttachReset(*inst, anim.Get());
    part = inst->parts.Front();
  }
  // The part's own motion state (the first one of the animation).
  L3D_ANIMINST_MOT* Mot() { return part->root.motion; }
  void Step() {
    LMat id;
    l3dMatTranslation(&id, {0.0f, 0.0f, 0.0f});
    part->UpdatePose(id, inst->track);
    part->_UploadVertices();
  }
};

TEST(PoseKeys, AdvanceOverSpansFourAndTwoWithLoopIndexZero) {
  OnePartRig rig(l3danim::OnePart({}, 10, 0));
  ASSERT_TRUE(rig.part);
  L3D_ANIMINST_MOT mot;
  mot.keyCount = 2;
  mot.keys.CreateArray(2);
  mot.keys[0].span = 4;
  mot.keys[1].span = 2;
  for (uint32_t i = 0; i < 2; ++i) {
    mot.keys[i].P[1] = {1.0f, 0.0f, 0.0f};
    mot.keys[i].R[0] = mot.keys[i].R[1] = {0.0f, 0.0f, 0.0f, 1.0f};
    mot.keys[i].S[0] = {1.0f, 1.0f, 1.0f};
  }
  mot.loopIndex = 0;
  l3dMatTranslation(&mot.pivotMatrix, {0.0f, 0.0f, 0.0f});
  rig.part->root.motion = &mot;
  rig.part->root.flags |= kL3DNodePosePending;
  rig.part->_ApplyStaticPose(rig.part->root, nullptr, 0);
  const float ts[] = {0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.5f, 0.0f};
  const uint32_t ks[] = {0, 0, 0, 0, 1, 1, 0};
  for (int f = 0; f < 7; ++f) {
    rig.Step();
    EXPECT_EQ(rig.part->root.keyIndex, ks[f]) << "frame " << f;
    EXPECT_EQ(rig.part->root.position.x, ts[f]) << "frame " << f;
  }
  rig.part->root.motion = nullptr;
}

struct CompileRow {
  const char* name;
  std::vector<uint32_t> frames;
  uint32_t end, loop;
  std::vector<uint32_t> spans;
  uint32_t loopIndex;
};

TEST(PoseKeys, CompiledSpansAndLoopIndex) {
  const CompileRow rows[] = {
      {"first key at 5", {5, 20}, 40, 0, {5, 15, 25}, 1},
      {"E100 X0 keys 0 50 100", {0, 50, 100}, 100, 0, {50, 50, 50}, 1},
      {"E100 X100 keys 0 100", {0, 100}, 100, 100, {100, 60}, 1},
      {"one key E30", {0}, 30, 0, {90}, 0},
      {"duplicate frames", {0, 10, 10, 20}, 30, 0, {10, 20, 10, 20}, 1},
      // Frames stay unsigned 32-bit: unsorted keys and a loop beyond the end give long spans.
      {"unsorted keys", {10, 0}, 20, 0, {10, 0xFFFFFFF6u, 30}, 1},
      {"loop beyond the end", {0, 30}, 10, 20, {30, 0xFFFFFFF6u}, 1},
      {"K is the last key", {0, 50}, 100, 10, {50, 90}, 1},
  };
  for (const CompileRow& row : rows) {
    std::vector<l3ddoc::Key> keys;
    for (uint32_t f : row.frames) keys.push_back(Key(f, {float(f), 0.0f, 0.0f}));
    OnePartRig rig(l3danim::OnePart(keys, row.end, row.loop));
    ASSERT_TRUE(rig.Mot()) << row.name;
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < rig.Mot()->keyCount; ++i) got.push_back(rig.Mot()->keys[i].span);
    EXPECT_EQ(got, row.spans) << row.name;
    EXPECT_EQ(rig.Mot()->loopIndex, row.loopIndex) << row.name;
  }
}

TEST(PoseKeys, SyntheticKeyAndPivot) {
  // A first key at 5: the synthetic key at 0 shows identity rotation, scale 1 and the pivot.
  l3ddoc::Model doc = l3danim::OnePart({Key(5, {1.0f, 2.0f, 3.0f}, AxisAngle(0.0f, 0.0f, 1.0f, 1.0f), {2.0f, 2.0f, 2.0f})}, 30, 0);
  doc.groups[0].entries[0].vector = {0.5f, 0.0f, 0.0f};
  OnePartRig rig(doc);
  ASSERT_TRUE(rig.Mot());
  const L3D_ANIMINST_KEY& k0 = rig.Mot()->keys[0];
  EXPECT_EQ(k0.P[0].x, 0.5f);
  EXPECT_EQ(k0.P[1].x, 1.0f);
  EXPECT_EQ(k0.R[0].w, 1.0f);
  EXPECT_EQ(k0.S[0].x, 1.0f);
  EXPECT_EQ(k0.S[1].x, 1.0f);
  EXPECT_EQ(rig.Mot()->keys[1].P[0].x, 1.5f);  // the pivot is in every position
  EXPECT_EQ(rig.Mot()->pivotMatrix.m[3][0], -0.5f);
}

TEST(PoseKeys, WrapKeysWeightTheLastSplineSpan) {
  struct Row {
    uint32_t end, loop;
    std::vector<uint32_t> frames;
    std::vector<float> xs;
    uint32_t a, b, g;
    float k0, k1, k2, k3;
  };
  const Row rows[] = {
      // W1 = key 50 at 150, W2 = key 100 at 200.
      {100, 0, {0, 50, 100}, {0.0f, 1.0f, 3.0f}, 50, 50, 50, 1.0f, 3.0f, 1.0f, 3.0f},
      // No key after the loop frame: W1 and W2 are the last key at 160 and 220.
      {100, 100, {0, 100}, {0.0f, 2.0f}, 100, 60, 60, 0.0f, 2.0f, 2.0f, 2.0f},
      // The first key after the loop frame is the last: W1 and W2 are it moved by E - X and twice that.
      {100, 10, {0, 50}, {0.0f, 2.0f}, 50, 90, 90, 0.0f, 2.0f, 2.0f, 2.0f},
  };
  for (const Row& r : rows) {
    std::vector<l3ddoc::Key> keys;
    for (size_t i = 0; i < r.frames.size(); ++i)
      keys.push_back(Key(r.frames[i], {r.xs[i], 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 2));
    OnePartRig rig(l3danim::OnePart(keys, r.end, r.loop));
    ASSERT_TRUE(rig.Mot());
    const L3D_ANIMINST_KEY& last = rig.Mot()->keys[rig.Mot()->keyCount - 1];
    float want[4];
    l3dHermiteCoef(r.a, r.b, r.g, r.k0, r.k1, r.k2, r.k3, want);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(last.P[j].x, want[j]) << "end " << r.end << " coefficient " << j;
  }
}

TEST(PoseKeys, SingleKeyIsStaticAndZeroKeysIdentity) {
  OnePartRig rig(l3danim::OnePart({Key(0, {1.0f, 2.0f, 3.0f}, AxisAngle(0.0f, 0.0f, 1.0f, 0.5f), {2.0f, 1.0f, 1.0f})}, 30, 0));
  ASSERT_TRUE(rig.Mot());
  LMat before = rig.part->root.local;
  EXPECT_EQ(before.m[3][0], 1.0f);
  EXPECT_EQ(rig.part->root.scale.x, 2.0f);
  for (int f = 0; f < 40; ++f) rig.Step();
  EXPECT_EQ(std::memcmp(&before, &rig.part->root.local, sizeof(LMat)), 0);
  EXPECT_EQ(rig.part->root.keyIndex, 0u);

  OnePartRig none(l3danim::OnePart({}, 30, 0));
  EXPECT_EQ(none.part->root.motion, nullptr);
  none.Step();
  LMat id;
  l3dMatTranslation(&id, {0.0f, 0.0f, 0.0f});
  EXPECT_EQ(std::memcmp(&id, &none.part->root.local, sizeof(LMat)), 0);
  EXPECT_EQ(std::memcmp(&id, &none.part->palette[0], sizeof(LMat)), 0);
}

float Len(const LQuat& q) { return std::sqrt(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w); }

TEST(PoseMath, Slerp) {
  // Dot -0.5: b is negated, the short arc between a and -b at t = 0.5 lies halfway.
  LQuat a = {0.0f, 0.0f, 0.0f, 1.0f};
  LQuat b = {0.0f, 0.0f, zutl::DSin(2.0943952f), -0.5f};  // angle 2 x 120 degrees, w = cos 120
  LQuat r;
  l3dQuatSlerp(a, b, 0.5f, &r);
  EXPECT_NEAR(r.w, zutl::DCos(0.5235988f), 1e-6f);  // 30 degrees of half angle
  EXPECT_LT(r.z, 0.0f);
  // Dot exactly 0.999: the normalised linear blend.
  LQuat c = {0.0f, 0.0f, std::sqrt(1.0f - 0.999f * 0.999f), 0.999f};
  float d = ((a.x * c.x + a.y * c.y) + a.z * c.z) + a.w * c.w;
  ASSERT_EQ(d, 0.999f);
  l3dQuatSlerp(a, c, 0.5f, &r);
  LQuat lin = {0.0f, 0.0f, c.z * 0.5f, (1.0f + 0.999f) * 0.5f};
  float n = Len(lin);
  EXPECT_EQ(r.z, lin.z / n);
  EXPECT_EQ(r.w, lin.w / n);
}

TEST(PoseMath, SlerpNoFlipAndSquad) {
  LQuat a = {0.0f, 0.0f, 0.0f, 1.0f};
  LQuat b = {0.0f, 0.0f, zutl::DSin(2.0943952f), -0.5f};
  LQuat r;
  // The long arc: no negation, halfway is the 60-degree half angle.
  l3dQuatSlerpNoFlip(a, b, 0.5f, &r);
  EXPECT_NEAR(r.w, 0.5f, 1e-6f);
  EXPECT_GT(r.z, 0.0f);
  // q and -q: the blend has no length at t = 1/2; the start quaternion stands.
  LQuat q = {0.6f, 0.0f, 0.0f, 0.8f}, nq = {-0.6f, 0.0f, 0.0f, -0.8f};
  l3dQuatSlerpNoFlip(q, nq, 0.5f, &r);
  EXPECT_EQ(r.x, q.x);
  EXPECT_EQ(r.w, q.w);
  EXPECT_FALSE(std::isnan(r.x));
  // Squad at t = 0 and 1: the inner slerps' ends.
  LQuat p0 = {0.0f, 0.0f, zutl::DSin(0.3f), zutl::DCos(0.3f)}, p1 = {zutl::DSin(0.4f), 0.0f, 0.0f, zutl::DCos(0.4f)};
  LQuat c0 = {0.0f, zutl::DSin(0.1f), 0.0f, zutl::DCos(0.1f)}, c1 = {0.0f, 0.0f, 0.0f, 1.0f};
  LQuat s0, s1, e0, e1;
  l3dQuatSquad(p0, p1, c0, c1, 0.0f, &s0);
  l3dQuatSlerpNoFlip(p0, p1, 0.0f, &e0);
  // The outer weight 2t(1 - t) is 0: the outer blend gives its start, within the rounding of
  // sin(theta) x (1 / sin(theta)).
  EXPECT_NEAR(s0.x, e0.x, 1e-6f);
  EXPECT_NEAR(s0.z, e0.z, 1e-6f);
  EXPECT_NEAR(s0.w, e0.w, 1e-6f);
  l3dQuatSquad(p0, p1, c0, c1, 1.0f, &s1);
  l3dQuatSlerpNoFlip(p0, p1, 1.0f, &e1);
  EXPECT_NEAR(s1.x, e1.x, 1e-6f);
  EXPECT_NEAR(s1.z, e1.z, 1e-6f);
  EXPECT_NEAR(s1.w, e1.w, 1e-6f);
}

TEST(PoseMath, LogCatchesAcosNaN) {
  LQuat q = {0.0f, 0.0f, 0.0f, 1.0000001f};
  LVec3 l = l3dQuatLog(q);
  EXPECT_EQ(l.x, 0.0f);
  EXPECT_FALSE(std::isnan(l.z));
  LQuat e = l3dQuatExp({0.0f, 0.0f, 0.0f});
  EXPECT_EQ(e.w, 1.0f);
}

TEST(PoseMath, Hermite) {
  float c[4];
  // Evenly spaced collinear keys: a straight line, t^3 = t^2 = 0.
  l3dHermiteCoef(10, 10, 10, 0.0f, 1.0f, 2.0f, 3.0f, c);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_EQ(c[2], 1.0f);
  EXPECT_EQ(c[3], 1.0f);
  // a = 0: start tangent k2 - k1.
  l3dHermiteCoef(0, 10, 10, 5.0f, 1.0f, 3.0f, 3.0f, c);
  EXPECT_EQ(c[2], 2.0f);
  // g = 0: end tangent 0; value k2 at t = 1.
  l3dHermiteCoef(10, 10, 0, 1.0f, 1.0f, 3.0f, 7.0f, c);
  EXPECT_EQ(((c[0] + c[1]) + c[2]) + c[3], 3.0f);
  EXPECT_EQ((3.0f * c[0] + 2.0f * c[1]) + c[2], 0.0f);
  // Spans near the top of 32 bits sum without wrapping.
  l3dHermiteCoef(0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0.0f, 1.0f, 2.0f, 3.0f, c);
  EXPECT_FALSE(std::isnan(c[0]) || std::isinf(c[0]));
}

l3ddoc::Map Map1(const char* name, float x) {
  l3ddoc::Map m;
  m.name = name;
  m.entries = {MapEntry(0, {x, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f})};
  return m;
}

TEST(PoseMorphs, CompiledItems) {
  struct Row {
    const char* name;
    std::vector<l3ddoc::Morph> morphs;
    uint32_t end, loop;
    std::vector<std::pair<int, uint32_t>> items;  // map number (0 own shape), wait
    uint32_t loopIndex;
  };
  const Row rows[] = {
      {"0/30/60 E90", {{0, 1}, {30, 2}, {60, 1}}, 90, 0, {{1, 0}, {2, 29}, {1, 29}, {2, 59}}, 2},
      {"first at 10", {{10, 1}}, 30, 0, {{0, 0}, {1, 9}}, 2},
      {"two items no loop", {{0, 1}, {4, 2}}, 4, 4, {{1, 0}, {2, 3}}, 2},
  };
  for (const Row& r : rows) {
    l3ddoc::MorphGroup g;
    g.name = "g";
    g.morphs = r.morphs;
    OnePartRig rig(l3danim::OnePart({}, r.end, r.loop, {g}, {}, {Map1("m1", 1.0f), Map1("m2", 2.0f)}));
    ASSERT_TRUE(rig.Mot()) << r.name;
    const L3D_ANIMINST_MORPHGROUP& t = rig.Mot()->morphs[0];
    std::vector<std::pair<int, uint32_t>> got;
    for (uint32_t i = 0; i < t.itemCount; ++i) {
      int map = 0;
      for (uint32_t k = 0; k < rig.part->mmapCount; ++k)
        if (t.items[i].target.Get() == &rig.part->mmaps[k]) map = int(k) + 1;
      got.push_back({map, t.items[i].wait});
    }
    EXPECT_EQ(got, r.items) << r.name;
    EXPECT_EQ(t.loopIndex, r.loopIndex) << r.name;
    EXPECT_EQ(rig.Mot()->morphedCount, 1u) << r.name;
  }
}

TEST(PoseMorphs, WaitThreeReachesItsTargetOnTheFourthFrameAndAFinishedTrackHolds) {
  l3ddoc::MorphGroup g;
  g.name = "g";
  g.morphs = {{0, 1}, {4, 2}};  // item 1: map 2 with wait 3
  OnePartRig rig(l3danim::OnePart({}, 4, 4, {g}, {}, {Map1("m1", 1.0f), Map1("m2", 5.0f)}));
  ASSERT_TRUE(rig.Mot());
  L3D_RENDERER_VERTEX* v = &rig.part->mats[0].vertices[0];
  rig.Step();  // frame 1: snap onto map 1, start item 1
  EXPECT_EQ(v->x, 1.0f);
  rig.Step();
  rig.Step();
  rig.Step();  // frame 4: three quarters of the way
  EXPECT_EQ(v->x, 4.0f);
  rig.Step();  // frame 5: the target
  EXPECT_EQ(v->x, 5.0f);
  const L3D_ANIMINST_MORPHGROUP& t = rig.Mot()->morphs[0];
  EXPECT_EQ(t.current, t.itemCount);
  for (int f = 0; f < 5; ++f) rig.Step();
  EXPECT_EQ(v->x, 5.0f);
}

}  // namespace
