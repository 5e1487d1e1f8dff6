// Part, part-group, collision-group and object instances: creation, lookups, buffers, node
// transforms, part-group levels, and the fatal errors of creation and lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "base/dmath.h"
#include "gfx3d/anim/l3d_anim_texts.h"
#include "gfx3d/model/l3d_model_texts.h"
#include "gfx3d/anim/testing/l3d_anim_testing.h"
#include "gfx3d/testing/l3d_anim_fixture.h"
#include "gfx3d/testing/l3d_fixture.h"

using l3danim::Bone;
using l3danim::Entry;
using l3danim::Key;
using l3danim::Motion;
using animtest::AxisAngle;
using zutl::rcptr;

namespace {

const auto* const kMode = ::testing::AddGlobalTestEnvironment(new animtest::FloatMode);

struct Rig {
  L3DRenderer renderer;
  rcptr<L3DObjectData> model;
  rcptr<L3DObjectInstance> inst;

  explicit Rig(l3ddoc::Model doc, L3DDevice* device = nullptr, L3DTextureCallback cb = nullptr) {
    renderer.device = device;
    std::string error;
    model = l3danim::Load(std::move(doc), &error);
    EXPECT_EQ(error, "");
    if (model) inst = l3danim::Instance(renderer, model, cb);
  }
  rcptr<L3DPartInstance> Part(uint32_t i) {
    auto items = l3dsample::Items(inst->parts);
    return items[i];
  }
};

TEST(PartInstance, BoneChainPaletteAndSlots) {
  Rig rig(l3danim::OnePart({}, 10, 0, {}, {Bone("root", {0.0f, 0.0f, 0.0f}, {Bone("child", {0.0f, 1.0f, 0.0f}, {Bone("grand", {0.0f, 2.0f, 0.0f})})})}));
  ASSERT_TRUE(rig.inst);
  rcptr<L3DPartInstance> p = rig.Part(0);
  EXPECT_EQ(p->matrixCount, 4u);
  ASSERT_EQ(p->boneCount, 1u);
  EXPECT_EQ(p->bones[0].slotNumber, 1u);
  EXPECT_EQ(p->bones[0].children[0].slotNumber, 2u);
  EXPECT_EQ(p->bones[0].children[0].children[0].slotNumber, 3u);
  EXPECT_EQ(p->root.slot, &p->palette[0]);
  EXPECT_EQ(p->bones[0].children[0].children[0].node.slot, &p->palette[3]);
  EXPECT_EQ(p->bones[0].children[0].node.pivot.y, 1.0f);
  // Creation evaluated the first frame: nothing is pending or rewound any more.
  EXPECT_EQ(p->root.flags, 0u);
  // Without a motion the palettes are identities.
  EXPECT_EQ(p->palette[2].m[1][1], 1.0f);
  EXPECT_EQ(p->palette[2].m[3][0], 0.0f);
  // GetBone finds the grandchild; GetMMap of a map of no part is fatal.
  EXPECT_EQ(p->GetBone(p->bones[0].children[0].children[0].bone.Get()).Get(), &p->bones[0].children[0].children[0]);
}

// Part instances on a device of the Direct3D stand-in's scripted backend.
class OnDevice : public l3dtest::Fixture {
 public:
  void Make(bool vshader) {
    d3d9::AdapterDesc& a = AddAdapter();
    if (!vshader) a.caps.vertexShaderVersion = 0;
    Init();
    dev.Create(&win, 0, 0, 0, 0, 0);
    ASSERT_NE(dev.device, nullptr);
    EXPECT_EQ((dev.caps & L3D_DEVCAPS_VSHADER) != 0, vshader);
  }
  void TearDown() override {
    rig.reset();
    dev.Release();
    l3dtest::Fixture::TearDown();
  }
  int win = 0;
  L3DDevice dev;
  std::unique_ptr<Rig> rig;
};

TEST_F(OnDevice, NoBuffersWithoutVertexShaders) {
  Make(false);
  rig = std::make_unique<Rig>(l3danim::OnePart({}, 10, 0), &dev);
  ASSERT_TRUE(rig->inst);
  rcptr<L3DPartInstance> p = rig->Part(0);
  EXPECT_FALSE(p->mats[0].vbuffer);
  EXPECT_FALSE(p->mats[0].ibuffer);
}

TEST_F(OnDevice, BuffersHoldTheCopyAndTheIndices) {
  Make(true);
  rig = std::make_unique<Rig>(l3danim::OnePart({}, 10, 0), &dev);
  ASSERT_TRUE(rig->inst);
  rcptr<L3DPartInstance> q = rig->Part(0);
  ASSERT_TRUE(q->mats[0].vbuffer && q->mats[0].vbuffer->buffer);
  ASSERT_TRUE(q->mats[0].ibuffer && q->mats[0].ibuffer->buffer);
  d3d9::VertexBuffer* vb = q->mats[0].vbuffer->buffer;
  ASSERT_EQ(vb->size(), q->mats[0].vertexCount * sizeof(L3D_RENDERER_VERTEX));
  EXPECT_EQ(std::memcmp(vb->data(), q->mats[0].vertices.Get(), vb->size()), 0);
  EXPECT_EQ(q->mats[0].ibuffer->size, q->mats[0].runtime->indexBytes);
  // Each instance has its own copy.
  EXPECT_NE(q->mats[0].vertices.Get(), q->mats[0].runtime->vertices.Get());
}

l3ddoc::Map Map1(const char* name, float x) {
  l3ddoc::Map m;
  m.name = name;
  l3ddoc::MapEntry e;
  e.vertex = 0;
  e.data = {x, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  m.entries = {e};
  return m;
}

TEST_F(OnDevice, MorphedVerticesUploadAfterTheFirstFrameWithoutChange) {
  Make(true);
  l3ddoc::MorphGroup g;
  g.name = "g";
  g.morphs = {{0, 1}, {4, 2}};  // changes in frames 1 to 5: the snap, three steps, the snap
  rig = std::make_unique<Rig>(l3danim::OnePart({}, 4, 4, {g}, {}, {Map1("m1", 1.0f), Map1("m2", 6.0f)}), &dev);
  ASSERT_TRUE(rig->inst);
  rcptr<L3DAnimInstance> a = rig->inst->CreateAnim("a");
  l3danim::AttachReset(*rig->inst, a.Get());
  rcptr<L3DPartInstance> p = rig->Part(0);
  L3D_PARTINST_MAT& mat = p->mats[0];
  const d3d9::VertexBuffer* vb = mat.vbuffer->buffer;
  const size_t bytes = mat.vertexCount * sizeof(L3D_RENDERER_VERTEX);
  float uploaded = 0.0f;
  for (int f = 1; f <= 6; ++f) {
    l3danim::Frame(*rig->inst);
    std::memcpy(&uploaded, vb->data(), sizeof(float));
    EXPECT_EQ(uploaded, f == 6 ? 6.0f : 0.0f) << "frame " << f;
    EXPECT_EQ((mat.flags & kL3DMatStale) != 0, f < 6) << "frame " << f;
  }
  EXPECT_EQ(std::memcmp(vb->data(), mat.vertices.Get(), bytes), 0);
  EXPECT_NE(mat.flags & kL3DMatMorphed, 0u);
}

TEST_F(OnDevice, AMeshWithoutVerticesGetsNoBuffers) {
  Make(true);
  l3ddoc::Model doc = l3danim::OnePart({}, 10, 0);
  l3ddoc::Mesh empty;
  empty.name = "empty";
  empty.primType = 4;
  doc.parts[0].meshes.push_back(empty);
  rig = std::make_unique<Rig>(doc, &dev);
  ASSERT_TRUE(rig->inst);
  rcptr<L3DPartInstance> p = rig->Part(0);
  ASSERT_EQ(p->matCount, 2u);
  EXPECT_TRUE(p->mats[0].vbuffer);
  EXPECT_EQ(p->mats[1].vertexCount, 0u);
  EXPECT_FALSE(p->mats[1].vbuffer);
  EXPECT_FALSE(p->mats[1].ibuffer);
}

TEST(PartInstance, RuntimeMeshesCompiledOnceForTheFirstInstance) {
  Rig rig(l3danim::OnePart({}, 10, 0));
  ASSERT_TRUE(rig.inst);
  // A part that came without runtime meshes compiles them for its first instance only.
  L3DPartData* pd = rig.model->parts.Front().Get();
  pd->runtimes.Reset();
  pd->runtimeCount = 0;
  rcptr<L3DObjectInstance> first = l3danim::Instance(rig.renderer, rig.model);
  const L3D_PARTDATA_RUNTIME* compiled = pd->runtimes.Get();
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(first->parts.Front()->matCount, 1u);
  rcptr<L3DObjectInstance> second = l3danim::Instance(rig.renderer, rig.model);
  EXPECT_EQ(pd->runtimes.Get(), compiled);
}

std::vector<std::pair<std::string, uint32_t>> gCalls;
void RecordCallback(L3DTextureHandle& out, L3DObjectInstance*, const char* name, uint32_t flag) {
  gCalls.push_back({name, flag});
  out.Create();
}

TEST(PartInstance, MaterialsByNameAndTheDefaultMaterial) {
  gCalls.clear();
  Rig rig(l3danim::OnePart({}, 10, 0), nullptr, &RecordCallback);
  ASSERT_TRUE(rig.inst);
  rcptr<L3DPartInstance> p = rig.Part(0);
  // No shader option names the mesh: the default material and the callback for its texture.
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].first, "tex");
  EXPECT_EQ(gCalls[0].second, 1u);
  EXPECT_EQ(p->mats[0].own.option.Get(), &rig.renderer.defaultOption);
  EXPECT_EQ(p->mats[0].current, &p->mats[0].own);
  EXPECT_TRUE(p->mats[0].texture);
  EXPECT_EQ(p->mats[0].texture, p->mats[0].own.texture0);
  EXPECT_EQ(p->GetMat("MESH").Get(), &p->mats[0]);

  l3dsample::Fatals fatals;
  for (const char* bad : {"mes", "meshx"}) {
    fatals.Clear();
    EXPECT_THROW(p->GetMat(bad), LExceptGame) << bad;
    char want[300];
    std::snprintf(want, sizeof want, l3dtext::kTextNoMat, bad);
    EXPECT_EQ(fatals.Last(), want) << bad;
  }
}

TEST(PartInstance, SpheresFollowTheirNodeAndObjectSpheresTheInstance) {
  l3ddoc::Model doc = l3danim::OnePart({}, 10, 0, {}, {Bone("A", {0.0f, 0.0f, 0.0f}), Bone("B", {0.0f, 1.0f, 0.0f})});
  l3ddoc::Coll free, bound;
  free.name = "free";
  free.type = 0;
  for (int i = 0; i < 3; ++i) free.spheres.push_back({});
  bound.name = "bound";
  bound.type = 3;
  l3ddoc::Sphere s;
  s.part = 1;
  s.bone = 2;
  s.centre = {0.0f, 0.0f, 1.0f};
  bound.spheres = {s, s};
  doc.colls = {free, bound};
  Rig rig(doc);
  ASSERT_TRUE(rig.inst);
  rcptr<L3DPartInstance> p = rig.Part(0);
  EXPECT_EQ(rig.inst->objSphereCount, 3u);
  EXPECT_EQ(p->root.sphereCount, 0u);
  EXPECT_EQ(p->bones[0].node.sphereCount, 0u);
  ASSERT_EQ(p->bones[1].node.sphereCount, 2u);
  auto groups = l3dsample::Items(rig.inst->collGroups);
  EXPECT_EQ(p->bones[1].node.spheres[0], &groups[1]->spheres[0]);
  EXPECT_EQ(p->bones[1].node.spheres[1], &groups[1]->spheres[1]);
  EXPECT_EQ(rig.inst->objSpheres[2], &groups[0]->spheres[2]);
}

TEST(PartInstance, ChildRotationFirstThenParent) {
  // Parent 90 degrees about Z, child 90 degrees about X: the child's (0, 0, 1) lands on (1, 0, 0).
  l3ddoc::Model doc = l3danim::OnePart({}, 10, 0, {}, {Bone("p", {0.0f, 0.0f, 0.0f}, {Bone("c", {0.0f, 0.0f, 0.0f})})});
  doc.anims[0].motions[1].keys = {Key(0, {0.0f, 0.0f, 0.0f}, AxisAngle(0.0f, 0.0f, 1.0f, 1.5707964f))};
  doc.anims[0].motions[2].keys = {Key(0, {0.0f, 0.0f, 0.0f}, AxisAngle(1.0f, 0.0f, 0.0f, 1.5707964f))};
  Rig rig(doc);
  ASSERT_TRUE(rig.inst);
  rcptr<L3DAnimInstance> a = rig.inst->CreateAnim("a");
  l3danim::AttachReset(*rig.inst, a.Get());
  l3danim::Frame(*rig.inst);
  rcptr<L3DPartInstance> p = rig.Part(0);
  LVec3 v = {0.0f, 0.0f, 1.0f}, out;
  l3dVec3TransformCoord(&out, &v, &p->bones[0].children[0].node.world);
  EXPECT_NEAR(out.x, 1.0f, 1e-6f);
  EXPECT_NEAR(out.y, 0.0f, 1e-6f);
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);
  // The track's rotation is the parent's applied after the child's: the same point.
  LMat r;
  l3dMatFromQuat(&r, &p->bones[0].children[0].node.track.rotation);
  l3dVec3TransformCoord(&out, &v, &r);
  EXPECT_NEAR(out.x, 1.0f, 1e-6f);
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);
}

TEST(ObjectInstance, WorldMatrixScalesRotatesThenMoves) {
  Rig rig(l3danim::OnePart({}, 10, 0));
  ASSERT_TRUE(rig.inst);
  L3D_OBJINST_TRACK& t = rig.inst->track;
  t.scale = {2.0f, 2.0f, 2.0f};
  l3ddoc::Vec4 q = AxisAngle(0.0f, 1.0f, 0.0f, 1.5707964f);
  t.rotation = {q[0], q[1], q[2], q[3]};
  t.position = {1.0f, 2.0f, 3.0f};
  LMat w;
  rig.inst->ComputeWorldMatrix(&w);
  LVec3 v = {1.0f, 0.0f, 0.0f}, out;
  l3dVec3TransformCoord(&out, &v, &w);
  EXPECT_NEAR(out.x, 1.0f, 1e-6f);
  EXPECT_NEAR(out.y, 2.0f, 1e-6f);
  EXPECT_NEAR(out.z, 1.0f, 1e-6f);
}

TEST(ObjectInstance, RewindGivesZeroVelocityAndKeyBitZeroHidesOnlyParts) {
  l3ddoc::Model doc = l3danim::OnePart({Key(0, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 1),
                                        Key(10, {5.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 1)},
                                       20, 0, {}, {Bone("b", {0.0f, 0.0f, 0.0f})});
  doc.anims[0].motions[1].keys = {Key(0, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 1),
                                  Key(10, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 1)};
  Rig rig(doc);
  ASSERT_TRUE(rig.inst);
  rcptr<L3DAnimInstance> a = rig.inst->CreateAnim("a");
  l3danim::AttachReset(*rig.inst, a.Get());
  rcptr<L3DPartInstance> p = rig.Part(0);
  for (int f = 0; f < 4; ++f) l3danim::Frame(*rig.inst);
  EXPECT_NE(p->root.track.velocity.x, 0.0f);
  EXPECT_TRUE(p->IsHidden());
  EXPECT_EQ(p->bones[0].node.keyFlags & 1u, 0u);
  L3DPartInstance::_RewindNode(p->root);
  L3DPartInstance::_RewindBones(p->bones.Get(), p->boneCount);
  l3danim::Frame(*rig.inst);
  EXPECT_EQ(p->root.track.velocity.x, 0.0f);
  EXPECT_EQ(p->root.track.position.x, 0.0f);
  EXPECT_EQ(p->bones[0].node.track.velocity.x, 0.0f);
}

// ---- Part groups ----------------------------------------------------------------------------------

l3ddoc::Model ThreeParts(std::vector<l3ddoc::Entry> entries) {
  l3ddoc::Model doc;
  doc.name = "three";
  l3ddoc::Part a = l3danim::Part("A", {Bone("a1", {0.0f, 1.0f, 0.0f})});
  l3ddoc::Part b = l3danim::Part("B");
  l3ddoc::Part c = l3danim::Part("C");
  a.meshes.push_back(l3danim::Triangle("ma", "ta", {0.0f, 0.0f, 0.0f}));
  doc.parts = {a, b, c};
  l3ddoc::Group g;
  g.name = "g";
  g.entries = std::move(entries);
  doc.groups = {g};
  l3ddoc::Anim an;
  an.name = "a";
  an.group = 1;
  an.last = 10;
  an.motions = {Motion(1, 0), Motion(1, 1), Motion(2, 0), Motion(3, 0)};
  doc.anims = {an};
  return doc;
}

// The levels as part names, "parent/bone>" before a part placed under one.
std::vector<std::string> Levels(L3DPartGroupInstance& g) {
  std::vector<std::string> out;
  l3dForEach(g.levels, [&](rcptr<L3D_PARTGROUPINST_DATASET>& l) {
    std::string s;
    for (uint32_t i = 0; i < l->count; ++i) {
      const L3D_PARTGROUPINST_ENTRY& e = l->entries[i];
      if (!s.empty()) s += ",";
      if (e.parentPart) s += std::string(e.parentPart->part->name.c_str()) + "/" + (e.parentBone ? e.parentBone->bone->name : "") + ">";
      s += e.part->part->name.c_str();
    }
    out.push_back(s);
  });
  return out;
}

TEST(PartGroupInstance, Levels) {
  struct Row {
    const char* name;
    std::vector<l3ddoc::Entry> entries;
    std::vector<std::string> levels;
  };
  const Row rows[] = {
      {"chain", {Entry(1), Entry(2, 1, 1), Entry(3, 2)}, {"A", "A/a1>B", "B/>C"}},
      {"all parented", {Entry(1, 3), Entry(2, 1), Entry(3, 2)}, {}},
      // A cycle through a root: at most as many levels as entries, each no longer.
      {"cycle through a root", {Entry(1), Entry(2, 1), Entry(1, 2)}, {"A", "A/>B", "B/>A"}},
  };
  for (const Row& r : rows) {
    Rig rig(ThreeParts(r.entries));
    ASSERT_TRUE(rig.inst) << r.name;
    ASSERT_EQ(rig.inst->partGroups.Count(), 1u) << r.name;
    EXPECT_EQ(Levels(*rig.inst->partGroups.Front()), r.levels) << r.name;
  }
}

TEST(PartGroupInstance, PosesFollowTheLevels) {
  Rig rig(ThreeParts({Entry(1), Entry(2, 1, 1), Entry(3, 2)}));
  ASSERT_TRUE(rig.inst);
  rcptr<L3DAnimInstance> a = rig.inst->CreateAnim("a");
  l3danim::AttachReset(*rig.inst, a.Get());
  rig.inst->track.position = {0.0f, 0.0f, 5.0f};
  l3danim::Frame(*rig.inst);
  // B hangs from a1 (pivot at y = 1); C from B's own node.
  EXPECT_EQ(rig.Part(1)->root.track.position.z, 5.0f);
  EXPECT_EQ(rig.Part(0)->bones[0].node.track.position.y, 1.0f);
  EXPECT_EQ(rig.Part(2)->palette[0].m[3][2], 5.0f);
}

// ---- Fatal errors ---------------------------------------------------------------------------------

struct FatalRow {
  const char* name;
  std::function<void()> run;
  std::string expected;
};

std::string Format(const char* f, const char* arg) {
  char b[512];
  std::snprintf(b, sizeof b, f, arg);
  return b;
}

TEST(InstanceFatals, Table) {
  Rig rig(ThreeParts({Entry(1), Entry(2, 1, 1), Entry(3, 2)}));
  ASSERT_TRUE(rig.inst);
  Rig other(ThreeParts({Entry(1), Entry(2), Entry(3)}));
  ASSERT_TRUE(other.inst);
  l3ddoc::Model noGroup = ThreeParts({Entry(1), Entry(2), Entry(3)});
  noGroup.anims[0].group = 0;
  Rig ng(noGroup);
  l3ddoc::Model missingPart = ThreeParts({Entry(1), Entry(2)});
  Rig mp(missingPart);
  l3ddoc::Model missingMotion = ThreeParts({Entry(1), Entry(2), Entry(3)});
  missingMotion.anims[0].motions.pop_back();
  Rig mm(missingMotion);
  l3ddoc::Model nullMorph = l3danim::OnePart({}, 10, 0, {}, {}, {});
  l3ddoc::MorphGroup g;
  g.name = "g";
  g.morphs = {{0, 0}};
  nullMorph.anims[0].motions[0].groups = {g};
  Rig nm(nullMorph);
  ASSERT_TRUE(ng.inst && mp.inst && mm.inst && nm.inst);

  const FatalRow rows[] = {
      {"no object", [&] { L3DAnimInstance a; a._Create(nullptr, rig.model->anims.Front()); }, l3dtext::kTextAnimNoObject},
      {"no animation", [&] { L3DAnimInstance a; a._Create(rig.inst.Get(), nullptr); }, l3dtext::kTextAnimNoData},
      {"another model's animation", [&] { rig.inst->CreateAnimFromData(other.model->anims.Front()); }, l3dtext::kTextNoValidAnim},
      {"part group 0", [&] { ng.inst->CreateAnim("a"); }, l3dtext::kTextNoInfo},
      {"part missing from the group", [&] { mp.inst->CreateAnim("a"); }, l3dtext::kTextNoInfo},
      {"missing motion", [&] { mm.inst->CreateAnim("a"); }, l3dtext::kTextNoMotion},
      {"null morph map", [&] { nm.inst->CreateAnim("a"); }, l3dtext::kTextNoMMap},
      {"GetMat", [&] { rig.inst->_GetMaterial("A", "nothing"); }, Format(l3dtext::kTextNoMat, "nothing")},
      {"GetPartInstance of another model's part", [&] { rig.inst->GetPartInstance(other.model->parts.Front().Get()); },
       l3dtext::kTextNoPartInstance},
      {"CreateAnim of a missing name", [&] { rig.inst->CreateAnim("run"); }, Format(l3dtext::kTextNoAnim, "run")},
      {"key past the motion", [&] {
         L3D_PARTINST_NODE n;
         L3D_ANIMINST_MOT m;
         n.motion = &m;
         rig.Part(0)->_calcInterpolatedKey(0, n, 0.0f);
       }, [] { char b[200]; std::snprintf(b, sizeof b, l3dtext::kTextKeyBad, 0u, 0u); return std::string(b); }()},
      {"key without motion", [&] { L3D_PARTINST_NODE n; rig.Part(0)->_calcInterpolatedKey(0, n, 0.0f); },
       l3dtext::kTextKeyNoMotion},
  };
  l3dsample::Fatals fatals;
  for (const FatalRow& r : rows) {
    fatals.Clear();
    std::string got = "(no fatal)";
    try {
      r.run();
    } catch (const LExceptGame&) {
      got = fatals.Last();
    }
    EXPECT_EQ(got, r.expected) << "row: " << r.name << "\nexpected: " << r.expected << "\ngot: " << got;
  }
  // The null cases of the lookups by name.
  EXPECT_EQ(rig.inst->_GetNodeTrack("", "nopart"), nullptr);
  EXPECT_EQ(rig.inst->_GetNodeTrack("nobone", "A"), nullptr);
  EXPECT_EQ(rig.inst->_GetNodeTrack("", "A"), &rig.Part(0)->root.track);
  EXPECT_EQ(rig.inst->_GetNodeTrack("a1", "A"), &rig.Part(0)->bones[0].node.track);
  EXPECT_FALSE(rig.inst->_GetMaterial("nopart", "ma"));
  EXPECT_EQ(rig.inst->_GetMaterial("A", "MA").Get(), &rig.Part(0)->mats[0]);
}

TEST(ObjectInstance, OneAnimationInstancePerAnimationAndNothingLeftAfterRelease) {
  Rig rig(ThreeParts({Entry(1), Entry(2, 1, 1), Entry(3, 2)}));
  ASSERT_TRUE(rig.inst);
  rcptr<L3DAnimInstance> a = rig.inst->CreateAnim("a");
  rcptr<L3DAnimInstance> b = rig.inst->CreateAnimFromData(rig.model->anims.Front());
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(rig.inst->anims.Count(), 1u);
  EXPECT_EQ(a->object, rig.inst.Get());
  l3danim::AttachReset(*rig.inst, a.Get());
  l3danim::Frame(*rig.inst);
  a.Reset();
  b.Reset();
  // The last handle frees the instance and everything it owns (the sanitizer build checks leaks).
  uint32_t before = rig.model.References();
  rig.inst.Reset();
  EXPECT_EQ(rig.model.References(), before - 1);
}

TEST(AnimInstance, MaterialsOfTheAnimationAndReusedSlots) {
  l3ddoc::Model doc = l3danim::OnePart({}, 10, 0, {}, {Bone("b", {0.0f, 0.0f, 0.0f})});
  l3ddoc::Shader sh;
  sh.kind = 0;
  sh.name1.text = "p";
  sh.name2.text = "MESH";
  doc.anims[0].shaders = {sh};
  gCalls.clear();
  Rig rig(doc, nullptr, &RecordCallback);
  ASSERT_TRUE(rig.inst);
  rcptr<L3DAnimInstance> a = rig.inst->CreateAnim("a");
  // The part's motion made a material; the bone's empty motion left its slot to be reused.
  ASSERT_EQ(a->motCount, 1u);
  L3D_ANIMINST_MOT& m = a->mots[0];
  EXPECT_FALSE(m.bone);
  ASSERT_EQ(m.matCount, 1u);
  rcptr<L3DPartInstance> p = rig.Part(0);
  EXPECT_EQ(m.mats[0].target, &p->mats[0]);
  EXPECT_EQ(m.mats[0].active, &m.mats[0].material);
  EXPECT_FALSE(a->mots[1].motion);
  l3danim::AttachReset(*rig.inst, a.Get());
  EXPECT_EQ(p->mats[0].current, &m.mats[0].material);
  EXPECT_EQ(p->mats[0].texture, m.mats[0].material.texture0);
  // A motion without keys drives no node.
  EXPECT_EQ(p->root.motion, nullptr);
}

TEST(ObjectInstance, CreateAgainKeepsThePartInstances) {
  Rig rig(ThreeParts({Entry(1), Entry(2, 1, 1), Entry(3, 2)}));
  ASSERT_TRUE(rig.inst);
  std::vector<rcptr<L3DPartInstance>> before = l3dsample::Items(rig.inst->parts);
  L3D_OBJINST_PARAM param;
  rig.inst->Create(&rig.renderer, rig.model, param);
  std::vector<rcptr<L3DPartInstance>> after = l3dsample::Items(rig.inst->parts);
  ASSERT_EQ(after.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i].Get(), before[i].Get());
  EXPECT_EQ(rig.inst->partGroups.Count(), 1u);
  EXPECT_EQ(Levels(*rig.inst->partGroups.Front()).size(), 3u);
}

}  // namespace
