// Costs of the model file: loading a 60-bone, 10,000-vertex model with 20 animations from memory,
// and compiling its runtime meshes as a version-1 file needs them.
#include <benchmark/benchmark.h>

#include "base/dfile.h"
#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_object_data.h"

namespace {

constexpr uint32_t kBones = 60, kVertices = 10000, kAnims = 20, kKeys = 30;

// One part: a triangle mesh of kVertices vertices, bones in a chain of ten under six roots, each
// vertex weighted to two neighbouring bones.
l3ddoc::Model BigModel() {
  l3ddoc::Model m;
  m.name = "bench";
  l3ddoc::Part p;
  p.name = "body";
  p.colours = {0xFFFFFFFFu};
  p.uvs = {{0.0f, 0.0f}};
  l3ddoc::Mesh mesh;
  mesh.name = "skin";
  mesh.primType = 4;
  mesh.primCount = kVertices / 3;
  for (uint32_t i = 0; i < kVertices; ++i) {
    mesh.vertices.push_back({i, i, 0, 0});
    float f = float(i) * 0.001f;
    mesh.positions.push_back({f, f * 2.0f, f * 3.0f});
    mesh.normals.push_back({0.0f, 1.0f, 0.0f});
  }
  for (uint32_t i = 0; i < mesh.primCount * 3; ++i) mesh.indices.push_back(i);
  p.meshes.push_back(mesh);
  for (uint32_t b = 0; b < kBones; ++b) p.wmaps.push_back({"w" + std::to_string(b), {}});
  for (uint32_t i = 0; i < kVertices; ++i) {
    uint32_t b = i % kBones;
    l3ddoc::MapEntry e;
    e.mesh = 0, e.vertex = i;
    e.data[0] = 0.75f;
    p.wmaps[b].entries.push_back(e);
    e.data[0] = 0.25f;
    p.wmaps[(b + 1) % kBones].entries.push_back(e);
  }
  for (uint32_t root = 0; root < kBones / 10; ++root) {
    l3ddoc::Bone chain;
    for (int depth = 9; depth >= 0; --depth) {
      l3ddoc::Bone b;
      uint32_t n = root * 10 + uint32_t(depth);
      b.name = "b" + std::to_string(n);
      b.wmap = "w" + std::to_string(n);
      if (depth != 9) b.children.push_back(chain);
      chain = b;
    }
    p.bones.push_back(chain);
  }
  m.parts.push_back(p);
  l3ddoc::Group g;
  g.name = "g";
  g.entries.push_back({1, std::nullopt, 0, 0, {}, {}});
  m.groups.push_back(g);
  for (uint32_t a = 0; a < kAnims; ++a) {
    l3ddoc::Anim anim;
    anim.name = "anim" + std::to_string(a);
    anim.group = 1;
    for (uint32_t b = 0; b <= kBones; ++b) {
      l3ddoc::Motion mo;
      mo.part = 1, mo.bone = b;
      for (uint32_t k = 0; k < kKeys; ++k) mo.keys.push_back({k * 2, 2, {}, {0, 0, 0, 1}, {1, 1, 1}});
      anim.motions.push_back(mo);
    }
    m.anims.push_back(anim);
  }
  return m;
}

std::string Bytes(uint32_t version) {
  l3ddoc::Model m = BigModel();
  l3ddoc::Prepare(m, version);
  return l3ddoc::Write(m, version);
}

void Open(zutl::DFile& file, const std::string& bytes) {
  zutl::rcptr<zutl::DDataMemory> mem;
  mem.Create();
  mem->Write(bytes.data(), int32_t(bytes.size()));
  mem->Seek(0, zutl::DDataOverride::kSeekBegin);
  file.OpenOverride("bench.dgo", mem);
}

void BM_ModelLoad(benchmark::State& state) {
  std::string bytes = Bytes(13);
  for (auto _ : state) {
    zutl::DFile file;
    Open(file, bytes);
    zutl::rcptr<L3DObjectData[]> model;
    model.CreateArray(1);
    model[0].Load(file);
    benchmark::DoNotOptimize(model.Get());
  }
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ModelLoad)->Unit(benchmark::kMillisecond);

void BM_ModelCompileRuntime(benchmark::State& state) {
  std::string bytes = Bytes(1);
  zutl::DFile file;
  Open(file, bytes);
  zutl::rcptr<L3DObjectData[]> model;
  model.CreateArray(1);
  model[0].Load(file);
  zutl::rcptr<L3DPartData> part = model[0].GetPartDataFromNumber(1);
  for (auto _ : state) {
    part->CompileRuntime();
    benchmark::DoNotOptimize(part->runtimes.Get());
  }
}
BENCHMARK(BM_ModelCompileRuntime)->Unit(benchmark::kMillisecond);

}  // namespace
