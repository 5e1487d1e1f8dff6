// The render-state cache: the defaults, the edge cases, the fatal texts in check order, the call
// list of _ApplyStates, a seeded randomised run against a plain model of the two lists, and no
// allocation in set, flush or reset.
#include <atomic>
#include <bit>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <new>
#include <random>

#include "gfx3d/testing/l3d_fixture.h"

// The counting allocator of the no-allocation test: every operator new of the test counts while on.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace d3d9;
using l3dtest::FatalOf;

class States : public l3dtest::DeviceFixture {
 protected:
  void SetUp() override {
    l3dtest::DeviceFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeDevice());
    for (Texture*& t : tex) ASSERT_EQ(dev.device->CreateTexture(4, 4, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t, nullptr), kOk);
  }
  void TearDown() override {
    for (Texture* t : tex)
      if (t) t->Release();
    l3dtest::DeviceFixture::TearDown();
  }
  std::vector<std::string> Flush() {
    StartTrace();
    dev.FlushStates();
    l3dSetTrace(nullptr);
    return trace;
  }
  Texture* tex[3] = {};
};

TEST_F(States, Defaults) {
  uint32_t render = 0, sampler = 0, stage = 0;
  for (const auto& e : dev.renderStates) render += (e.flags & L3D_STATE_SUPPORTED) ? 1 : 0;
  for (const auto& row : dev.samplerStates)
    for (const auto& e : row) sampler += (e.flags & L3D_STATE_SUPPORTED) ? 1 : 0;
  for (const auto& row : dev.stageStates)
    for (const auto& e : row) stage += (e.flags & L3D_STATE_SUPPORTED) ? 1 : 0;
  EXPECT_EQ(render, 101u);
  EXPECT_EQ(sampler, 4u * 13u);
  EXPECT_EQ(stage, 4u * 18u);
  struct Row {
    uint32_t state, value;
  };
  const Row renderRows[] = {{7, 1},   {8, 3},    {22, 2},   {37, std::bit_cast<uint32_t>(1.0f)},
                            {58, 0xFFFFFFFFu},   {137, 0},  {166, std::bit_cast<uint32_t>(64.0f)},
                            {168, 15}, {182, std::bit_cast<uint32_t>(1.0f)},   {209, 1}};
  for (const Row& r : renderRows) EXPECT_EQ(dev.renderStates[r.state].defaultValue, r.value) << r.state;
  for (uint32_t s : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 10u, 11u, 17u, 153u, 154u, 164u, 165u, 169u, 177u, 196u, 197u})
    EXPECT_EQ(dev.renderStates[s].flags & L3D_STATE_SUPPORTED, 0u) << s;
  EXPECT_EQ(dev.samplerStates[2][8].defaultValue, 0xBFC00000u);
  EXPECT_EQ(dev.samplerStates[1][1].defaultValue, 3u);
  EXPECT_EQ(dev.samplerStates[0][0].flags, 0u);
  EXPECT_EQ(dev.stageStates[0][1].defaultValue, 4u);
  EXPECT_EQ(dev.stageStates[2][1].defaultValue, 1u);
  EXPECT_EQ(dev.stageStates[3][4].defaultValue, 1u);
  EXPECT_EQ(dev.stageStates[3][11].defaultValue, 3u);
  EXPECT_EQ(dev.stageStates[1][28].defaultValue, 1u);
  EXPECT_EQ(dev.stageStates[1][12].flags, 0u);
  EXPECT_EQ(dev.fvfPending, 0x815Eu);
  // The device itself agrees with what the cache says it sent.
  uint32_t v = 0;
  dev.device->GetRenderState(22, &v);
  EXPECT_EQ(v, 2u);
  dev.device->GetRenderState(137, &v);
  EXPECT_EQ(v, 0u);
  dev.device->GetSamplerState(3, 8, &v);
  EXPECT_EQ(v, 0xBFC00000u);
}

TEST_F(States, EdgeCases) {
  dev.SetStateRender(7, 1);
  EXPECT_EQ(dev.renderHeads.dirty, nullptr);
  EXPECT_TRUE(Flush().empty());

  dev.SetStateRender(22, 3);
  dev.SetStateRender(22, 2);
  EXPECT_EQ(dev.renderHeads.dirty, nullptr);
  EXPECT_EQ(dev.renderHeads.changed, nullptr);
  EXPECT_TRUE(Flush().empty());

  dev.SetStateRender(22, 3);
  EXPECT_EQ(Flush(), (std::vector<std::string>{"SetRenderState(22, 3)"}));
  dev.ResetStates();
  const L3D_STATE_RENDER& cull = dev.renderStates[22];
  EXPECT_EQ(cull.pending, 2u);
  EXPECT_EQ(cull.flags, L3D_STATE_SUPPORTED | L3D_STATE_DIRTY);
  EXPECT_EQ(Flush(), (std::vector<std::string>{"SetRenderState(22, 2)"}));

  dev.SetStateRender(27, 1);
  dev.SetStateRender(19, 5);
  dev.SetStateRender(20, 6);
  EXPECT_EQ(Flush(), (std::vector<std::string>{"SetRenderState(20, 6)", "SetRenderState(19, 5)",
                                               "SetRenderState(27, 1)"}));

  // The tables go in order render, sampler, stage, texture, then the vertex format.
  dev.SetStateTexture(1, tex[0]);
  dev.SetStateTexStage(0, 1, 2);
  dev.SetStateSampler(3, 5, 1);
  dev.SetStateRender(28, 1);
  dev.fvfPending = 0x142;
  EXPECT_EQ(Flush(), (std::vector<std::string>{"SetRenderState(28, 1)", "SetSamplerState(3, 5, 1)",
                                               "SetTextureStageState(0, 1, 2)",
                                               "SetTexture(1, " + std::to_string(tex[0]->serial()) + ")",
                                               "SetFVF(0x142)"}));
  BaseTexture* bound = nullptr;
  dev.device->GetTexture(1, &bound);
  EXPECT_EQ(bound, tex[0]);
  if (bound) bound->Release();
  dev.ResetStates();
  EXPECT_EQ(dev.fvfPending, 0x815Eu);
  EXPECT_EQ(dev.textureStates[1].pending, nullptr);
  // Nothing changed: the reset still puts the format back.
  dev.fvfPending = 0x42;
  dev.FlushStates();
  dev.ResetStates();
  EXPECT_EQ(dev.fvfPending, 0x815Eu);
}

TEST_F(States, FatalTextsInCheckOrder) {
  struct Row {
    std::function<void(L3DDevice&)> call;
    const char* message;
  };
  const std::vector<Row> rows = {
      {[](L3DDevice& d) { d.SetStateRender(210, 0); }, "[L3DDevice::SetStateRender] サポート外のレンダーステート"},
      {[](L3DDevice& d) { d.SetStateRender(154, 0); }, "[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
      {[](L3DDevice& d) { d.SetStateRender(165, 0); }, "[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
      {[](L3DDevice& d) { d.SetStateSampler(4, 99, 0); }, "[L3DDevice::SetStateSampler] サポート外のテクスチャ番号"},
      {[](L3DDevice& d) { d.SetStateSampler(0, 14, 0); },
       "[L3DDevice::SetStateSampler] サポート外のサンプラーステート"},
      {[](L3DDevice& d) { d.SetStateSampler(0, 0, 0); },
       "[L3DDevice::SetStateSampler] サポート外のサンプラーステート2"},
      {[](L3DDevice& d) { d.SetStateTexStage(4, 1, 0); }, "[L3DDevice::SetStateTexStage] サポート外のテクスチャ番号"},
      {[](L3DDevice& d) { d.SetStateTexStage(0, 33, 0); },
       "[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート"},
      {[](L3DDevice& d) { d.SetStateTexStage(0, 12, 0); },
       "[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート2"},
      {[](L3DDevice& d) { d.SetStateTexture(4, nullptr); }, "[L3DDevice::SetStateTexture] 不正なテクスチャ番号"},
      {[](L3DDevice& d) {
         d.textureStates[2].flags = 0;
         d.SetStateTexture(2, nullptr);
       },
       "[L3DDevice::SetStateTexture] サポート外のテクスチャ2"},
  };
  for (const Row& r : rows) EXPECT_EQ(FatalOf([&] { r.call(dev); }), r.message) << r.message;
}

TEST_F(States, ApplyStatesCallList) {
  StartTrace();
  dev._ApplyStates();
  ASSERT_EQ(trace.size(), 101u + 52u + 72u + 4u + 6u);
  EXPECT_EQ(trace[0], "SetRenderState(7, 1)");
  EXPECT_EQ(trace[100], "SetRenderState(209, 1)");
  EXPECT_EQ(trace[101], "SetSamplerState(0, 1, 3)");
  EXPECT_EQ(trace[101 + 7], "SetSamplerState(0, 8, 3217031168)");
  EXPECT_EQ(trace[101 + 51], "SetSamplerState(3, 13, 0)");
  EXPECT_EQ(trace[153], "SetTextureStageState(0, 1, 4)");
  EXPECT_EQ(trace[153 + 18], "SetTextureStageState(1, 1, 1)");
  EXPECT_EQ(trace[153 + 18 + 10], "SetTextureStageState(1, 11, 1)");
  EXPECT_EQ(trace[153 + 71], "SetTextureStageState(3, 32, 0)");
  const std::vector<std::string> tail(trace.end() - 10, trace.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"SetTexture(0, 0)", "SetTexture(1, 0)", "SetTexture(2, 0)",
                                            "SetTexture(3, 0)", "SetFVF(0x815E)", "SetVertexShader(0)",
                                            "SetSoftwareVertexProcessing(0)", "SetPixelShader(0)",
                                            "SetStreamSource(0, 0, 0, 0)", "SetIndices(0)"}));
  // Render states in state order.
  for (size_t i = 1; i < 101; ++i) {
    const int a = std::atoi(trace[i - 1].c_str() + 15), b = std::atoi(trace[i].c_str() + 15);
    EXPECT_LT(a, b);
  }
}

// A plain model of one table's two lists.
struct Model {
  struct Entry {
    uint64_t pending, applied, def;
  };
  std::map<std::string, Entry> entries;  // by the trace line's prefix, e.g. "SetRenderState(22, "
  std::list<std::string> dirty, changed;

  void Set(const std::string& key, uint64_t v) {
    Entry& e = entries.at(key);
    if (v == e.pending) return;
    e.pending = v;
    auto inDirty = std::find(dirty.begin(), dirty.end(), key);
    if (v == e.applied) {
      if (inDirty != dirty.end()) dirty.erase(inDirty);
    } else if (inDirty == dirty.end()) {
      dirty.push_front(key);
    }
    auto inChanged = std::find(changed.begin(), changed.end(), key);
    if (v == e.def) {
      if (inChanged != changed.end()) changed.erase(inChanged);
    } else if (inChanged == changed.end()) {
      changed.push_front(key);
    }
  }
};

TEST_F(States, RandomisedAgainstAModel) {
  std::mt19937 rng(20261219);
  // Keys of every supported entry, by table, with the way to set them and to print their value.
  struct Key {
    int table;
    uint32_t a, b;
    std::string prefix;
  };
  std::vector<Key> keys;
  for (const auto& e : dev.renderStates)
    if (e.flags & L3D_STATE_SUPPORTED) keys.push_back({0, e.state, 0, "SetRenderState(" + std::to_string(e.state) + ", "});
  for (const auto& row : dev.samplerStates)
    for (const auto& e : row)
      if (e.flags & L3D_STATE_SUPPORTED)
        keys.push_back({1, e.sampler, e.state,
                        "SetSamplerState(" + std::to_string(e.sampler) + ", " + std::to_string(e.state) + ", "});
  for (const auto& row : dev.stageStates)
    for (const auto& e : row)
      if (e.flags & L3D_STATE_SUPPORTED)
        keys.push_back({2, e.stage, e.state,
                        "SetTextureStageState(" + std::to_string(e.stage) + ", " + std::to_string(e.state) + ", "});
  for (uint32_t s = 0; s < 4; ++s) keys.push_back({3, s, 0, "SetTexture(" + std::to_string(s) + ", "});

  Model model[4];
  auto initModel = [&] {
    for (Model& m : model) m = Model{};
    for (const Key& k : keys) {
      uint64_t def = 0;
      if (k.table == 0) def = dev.renderStates[k.a].defaultValue;
      if (k.table == 1) def = dev.samplerStates[k.a][k.b].defaultValue;
      if (k.table == 2) def = dev.stageStates[k.a][k.b].defaultValue;
      model[k.table].entries[k.prefix] = {def, def, def};
    }
  };
  initModel();
  uint32_t fvfPending = 0x815E, fvfApplied = 0x815E;
  const uint32_t serials[4] = {0, tex[0]->serial(), tex[1]->serial(), tex[2]->serial()};
  BaseTexture* textures[4] = {nullptr, tex[0], tex[1], tex[2]};

  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(rng() % 100);
    if (op < 80) {
      const Key& k = keys[rng() % keys.size()];
      Model& m = model[k.table];
      const uint64_t def = m.entries.at(k.prefix).def;
      if (k.table == 3) {
        const uint32_t t = rng() % 4;
        dev.SetStateTexture(k.a, textures[t]);
        m.Set(k.prefix, serials[t]);
      } else {
        // Mostly the default or a few small values, so entries go back and forth.
        const uint32_t pick = rng() % 4;
        const uint32_t v = pick == 0 ? static_cast<uint32_t>(def) : pick;
        if (k.table == 0) dev.SetStateRender(k.a, v);
        if (k.table == 1) dev.SetStateSampler(k.a, k.b, v);
        if (k.table == 2) dev.SetStateTexStage(k.a, k.b, v);
        m.Set(k.prefix, v);
      }
    } else if (op < 90) {
      std::vector<std::string> expected;
      for (Model& m : model) {
        for (const std::string& key : m.dirty) {
          Model::Entry& e = m.entries.at(key);
          expected.push_back(key + std::to_string(e.pending) + ")");
          e.applied = e.pending;
        }
        m.dirty.clear();
      }
      if (fvfPending != fvfApplied) {
        fvfApplied = fvfPending;
        char b[32];
        std::snprintf(b, sizeof b, "SetFVF(0x%X)", fvfPending);
        expected.push_back(b);
      }
      ASSERT_EQ(Flush(), expected) << "step " << step;
    } else if (op < 97) {
      dev.ResetStates();
      for (Model& m : model) {
        while (!m.changed.empty()) {
          const std::string key = m.changed.front();
          m.Set(key, m.entries.at(key).def);
        }
      }
      fvfPending = 0x815E;
    } else if (op < 99) {
      const uint32_t f = 0x100u + rng() % 3;
      dev.fvfPending = f;
      fvfPending = f;
    } else {
      dev._InitStates();
      initModel();
      fvfPending = fvfApplied = 0x815E;
    }
    ASSERT_EQ(dev.fvfPending, fvfPending) << "step " << step;
  }
}

TEST_F(States, NothingAllocates) {
  gAllocations = 0;
  gCounting = true;
  for (int pass = 0; pass < 50; ++pass) {
    dev.ResetStates();
    dev.SetStateRender(22, 3);
    dev.SetStateRender(27, 1);
    dev.SetStateSampler(1, 5, 1);
    dev.SetStateTexStage(0, 1, 2);
    dev.SetStateTexture(0, tex[pass % 3]);
    dev.FlushStates();
  }
  dev.ResetStates();
  dev.FlushStates();
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0u);
}

}  // namespace
