// Pose evaluation: one frame of UpdatePose for a part of 60 bones with spline keys on every node.
#include <benchmark/benchmark.h>

#include "base/dmath.h"
#include "gfx3d/testing/l3d_anim_fixture.h"

namespace {

l3ddoc::Model SixtyBones() {
  // Six chains of ten bones under the part.
  std::vector<l3ddoc::Bone> roots;
  for (int c = 0; c < 6; ++c) {
    l3ddoc::Bone b = l3danim::Bone(("c" + std::to_string(c) + "_9").c_str(), {0.0f, 0.1f, 0.0f});
    for (int i = 8; i >= 0; --i) {
      l3ddoc::Bone parent = l3danim::Bone(("c" + std::to_string(c) + "_" + std::to_string(i)).c_str(), {float(c) * 0.1f, 0.1f, 0.0f});
      parent.children = {b};
      b = parent;
    }
    roots.push_back(b);
  }
  auto keys = [](float phase) {
    std::vector<l3ddoc::Key> k;
    for (uint32_t f = 0; f <= 60; f += 15) {
      float a = phase + float(f) * 0.05f;
      float s = zutl::DSin(a * 0.5f), c = zutl::DCos(a * 0.5f);
      k.push_back(l3danim::Key(f, {s, c, 0.0f}, {s * 0.6f, s * 0.8f, 0.0f, c}, {1.0f, 1.0f + s * 0.1f, 1.0f}, 2));
    }
    return k;
  };
  l3ddoc::Model doc = l3danim::OnePart(keys(0.0f), 60, 0, {}, roots);
  for (size_t i = 1; i < doc.anims[0].motions.size(); ++i) doc.anims[0].motions[i].keys = keys(float(i) * 0.1f);
  return doc;
}

void BM_UpdatePose60Bones(benchmark::State& state) {
  zutl::DSetFloatMode();
  L3DRenderer renderer;
  std::string error;
  zutl::rcptr<L3DObjectData> model = l3danim::Load(SixtyBones(), &error);
  if (!model) {
    state.SkipWithError(error.c_str());
    return;
  }
  zutl::rcptr<L3DObjectInstance> inst = l3danim::Instance(renderer, model);
  zutl::rcptr<L3DAnimInstance> anim = inst->CreateAnim("a");
  l3danim::AttachReset(*inst, anim.Get());
  zutl::rcptr<L3DPartInstance> part = inst->parts.Front();
  LMat w;
  inst->ComputeWorldMatrix(&w);
  for (auto _ : state) {
    part->UpdatePose(w, inst->track);
    benchmark::DoNotOptimize(part->palette[60].m[3][0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdatePose60Bones);

}  // namespace

namespace {

// Two parts of ten bones each (the second hangs from the first), events of the model (collision
// switches and a jump back), an animation event and a texture animation on the first part's mesh.
l3ddoc::Model TwoPartsWithEvents() {
  auto chain = [](const char* prefix) {
    l3ddoc::Bone b = l3danim::Bone((std::string(prefix) + "9").c_str(), {0.0f, 0.1f, 0.0f});
    for (int i = 8; i >= 0; --i) {
      l3ddoc::Bone parent = l3danim::Bone((std::string(prefix) + std::to_string(i)).c_str(), {0.0f, 0.1f, 0.0f});
      parent.children = {b};
      b = parent;
    }
    return b;
  };
  auto keys = [](float phase) {
    std::vector<l3ddoc::Key> k;
    for (uint32_t f = 0; f <= 60; f += 15) {
      float a = phase + float(f) * 0.05f;
      float s = zutl::DSin(a * 0.5f), c = zutl::DCos(a * 0.5f);
      k.push_back(l3danim::Key(f, {s, c, 0.0f}, {s * 0.6f, s * 0.8f, 0.0f, c}, {1.0f, 1.0f, 1.0f}, 2));
    }
    return k;
  };
  l3ddoc::Model doc = l3danim::OnePart(keys(0.0f), 60, 0, {}, {chain("a")});
  l3ddoc::Part q = l3danim::Part("Q", {chain("b")});
  q.meshes.push_back(l3danim::Triangle("qmesh", "tex", {0.0f, 1.0f, 0.0f}));
  doc.parts.push_back(q);
  doc.groups[0].entries.push_back(l3danim::Entry(2, 1, 10));
  doc.anims[0].motions.push_back(l3danim::Motion(2, 0, keys(0.5f)));
  for (uint32_t i = 1; i <= 10; ++i) doc.anims[0].motions.push_back(l3danim::Motion(2, i, keys(float(i) * 0.2f)));
  for (size_t i = 1; i <= 10; ++i) doc.anims[0].motions[i].keys = keys(float(i) * 0.1f);
  l3ddoc::Coll c;
  c.name = "body";
  c.flags = 1;
  l3ddoc::Sphere s;
  s.radius = 0.5f;
  c.spheres = {s, s, s};
  doc.colls = {c};
  auto ref = [](const char* t) {
    l3ddoc::Ref r;
    r.text = t;
    return r;
  };
  for (uint32_t f = 5; f < 60; f += 10) {
    l3ddoc::Event e;
    e.kind = 4;
    e.frame = f;
    e.coll = ref("body");
    e.flags = (f / 10) % 2 == 0 ? 1u : 2u;
    doc.events.items.push_back(e);
  }
  l3ddoc::Event jump;
  jump.kind = 5;
  jump.frame = 60;
  jump.targetFrame = 0;
  doc.events.items.push_back(jump);
  l3ddoc::Event tex;
  tex.kind = 6;
  tex.part = ref("P");
  tex.mesh = ref("mesh");
  tex.wave = 1;
  tex.waveU = 0.1f;
  tex.waveV = 0.1f;
  tex.periodU = 30;
  tex.periodV = 45;
  tex.scroll = 1;
  tex.speedU = 0.01f;
  tex.limitU = 1.0f;
  tex.speedV = 0.02f;
  tex.limitV = 1.0f;
  doc.anims[0].events.items = {tex};
  return doc;
}

void BM_ForwardAnimFrame64Instances(benchmark::State& state) {
  zutl::DSetFloatMode();
  zutl::DMathInitTables();
  L3DRenderer renderer;
  std::string error;
  zutl::rcptr<L3DObjectData> model = l3danim::Load(TwoPartsWithEvents(), &error);
  if (!model) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<zutl::rcptr<L3DObjectInstance>> instances(64);
  for (auto& inst : instances) {
    renderer.CreateObjectInstance(inst, model, L3D_OBJINST_PARAM{});
    inst->SetAnim(inst->CreateAnim("a"), true);
  }
  for (auto _ : state) {
    for (auto& inst : instances) inst->ForwardAnimFrame();
    benchmark::DoNotOptimize(instances[0]->bspheres[0].radius);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForwardAnimFrame64Instances);

}  // namespace
