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
