// The float radix sort against a plain reference, and the depth-sorted list: draw order, merging,
// triangle order, fog per group, the 16-bit limit of merged batches and the pools once warm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/render/l3d_zsd.h"

namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The order the sort promises: the identity when the input never decreases; otherwise
// non-negative patterns ascending with ties kept, after the negative ones (sign bit set, -0
// included) by descending pattern with ties reversed.
std::vector<uint32_t> Reference(const std::vector<float>& v) {
  std::vector<uint32_t> id(v.size());
  for (uint32_t i = 0; i < v.size(); ++i) id[i] = i;
  bool ordered = true;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] < v[i - 1]) ordered = false;
  if (ordered) return id;
  std::vector<uint32_t> neg, pos;
  for (uint32_t i : id) (Bits(v[i]) >> 31 ? neg : pos).push_back(i);
  auto byBits = [&](uint32_t a, uint32_t b) { return Bits(v[a]) < Bits(v[b]); };
  std::stable_sort(pos.begin(), pos.end(), byBits);
  std::stable_sort(neg.begin(), neg.end(), byBits);
  std::reverse(neg.begin(), neg.end());
  neg.insert(neg.end(), pos.begin(), pos.end());
  return neg;
}

std::string Show(const std::vector<float>& v) {
  std::string s;
  for (float f : v) s += std::to_string(f) + " ";
  return s;
}

TEST(RadixSortFloat, MatchesReference) {
  const float negZero = -0.0f;
  std::vector<std::vector<float>> cases = {
      {-1.0f, 2.0f, -3.0f, 0.0f},
      {1.0f, 1.0f, 2.0f},
      {0.0f, negZero, 0.0f, negZero},
      {negZero, 0.0f},
      {3.0f, 1.0f, 2.0f, 1.0f, 3.0f},
      {-2.0f, -2.0f, -2.0f, -5.0f},                // all share byte 3: reversed, equal ones too
      {-1.0f, -1.0f, -3.0f, -1.5f, -1.0f, 4.0f},  // equal negatives reversed
      {1e-30f, 1e30f, 5.0f, 5.0f, 1e-30f},
      {7.0f},
      {2.0f, 1.0f},
  };
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
  std::uniform_int_distribution<int> small(-3, 3);
  for (int n : {3, 100, 257, 1000}) {
    std::vector<float> v(n), w(n);
    for (int i = 0; i < n; ++i) {
      v[i] = any(gen);
      w[i] = float(small(gen));  // many ties
    }
    cases.push_back(v);
    cases.push_back(w);
  }
  for (const auto& c : cases) {
    const uint32_t* got = l3dRadixSortFloat(uint32_t(c.size()), c.data());
    ASSERT_NE(got, nullptr);
    std::vector<uint32_t> g(got, got + c.size());
    EXPECT_EQ(g, Reference(c)) << "input " << Show(c);
  }
  EXPECT_EQ(std::vector<uint32_t>(l3dRadixSortFloat(4, cases[0].data()), l3dRadixSortFloat(4, cases[0].data()) + 4),
            (std::vector<uint32_t>{2, 0, 3, 1}));
  EXPECT_EQ(l3dRadixSortFloat(0, cases[0].data()), nullptr);
  EXPECT_EQ(l3dRadixSortFloat(3, nullptr), nullptr);
  l3dRadixSortRelease();
  EXPECT_NE(l3dRadixSortFloat(2, cases[0].data()), nullptr);  // usable again after a release
}

// ---- The depth-sorted list ---------------------------------------------------------------------

struct Call {
  int id;
  uint32_t vertexCount;
  std::vector<uint16_t> indices;
  bool fog;
  float firstX;
};
std::vector<Call> gCalls;
int gIds[8] = {0, 1, 2, 3, 4, 5, 6, 7};

void Record(L3DRenderer* r, const L3D_RENDERER_VERTEX* v, uint32_t vc, const uint16_t* idx, uint32_t ic, void* user) {
  gCalls.push_back({*static_cast<int*>(user), vc, std::vector<uint16_t>(idx, idx + ic), r->fogEnabled,
                    vc != 0 ? v[0].x : 0.0f});
}
void Other(L3DRenderer* r, const L3D_RENDERER_VERTEX* v, uint32_t vc, const uint16_t* idx, uint32_t ic, void* user) {
  Record(r, v, vc, idx, ic, user);
  gCalls.back().id += 100;
}

std::vector<L3D_RENDERER_VERTEX> Quad(float x) {
  std::vector<L3D_RENDERER_VERTEX> v(4);
  for (auto& e : v) {
    std::memset(&e, 0, sizeof e);
    e.x = x;
  }
  return v;
}
const uint16_t kQuad[6] = {0, 1, 2, 2, 1, 3};

class Zsd : public ::testing::Test {
 protected:
  void SetUp() override { gCalls.clear(); }
  void Regist(float distance, const std::vector<L3D_RENDERER_VERTEX>& v, int user, uint32_t flags = L3D_ZSD_KEEPORDER,
              L3DZsdCallback cb = &Record, const uint16_t* idx = kQuad, uint32_t ic = 6) {
    float p[3] = {0.0f, 0.0f, distance};
    r.RegistZsd(p, uint32_t(v.size()), v.data(), v.data(), ic, idx, cb, &gIds[user], flags);
  }
  L3DRenderer r;
};

TEST_F(Zsd, NothingRegisteredDrawsNothing) {
  r.fogEnabled = true;
  r.fogColor = 0x123456;
  r.DrawZsd();
  EXPECT_TRUE(gCalls.empty());
  EXPECT_TRUE(r.fogEnabled);
  EXPECT_EQ(r.fogColor, 0x123456u);
}

TEST_F(Zsd, FarthestFirstTiesInRegistrationOrder) {
  Regist(1.0f, Quad(1), 1);
  Regist(3.0f, Quad(3), 3);
  Regist(2.0f, Quad(2), 2);
  Regist(2.0f, Quad(22), 4);
  r.DrawZsd();
  ASSERT_EQ(gCalls.size(), 4u);
  EXPECT_EQ(gCalls[0].id, 3);
  EXPECT_EQ(gCalls[1].id, 2);
  EXPECT_EQ(gCalls[2].id, 4);
  EXPECT_EQ(gCalls[3].id, 1);
  r.DrawZsd();  // recycled: nothing left
  EXPECT_EQ(gCalls.size(), 4u);
}

TEST_F(Zsd, SameCallbackAndUserMergeWithRebasedIndices) {
  Regist(2.0f, Quad(2), 1);
  Regist(1.0f, Quad(1), 1);
  Regist(0.5f, Quad(0.5f), 1, L3D_ZSD_KEEPORDER, &Other);  // another callback, same user data
  r.DrawZsd();
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].vertexCount, 8u);
  EXPECT_EQ(gCalls[0].indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
  EXPECT_EQ(gCalls[0].firstX, 2.0f);
  EXPECT_EQ(gCalls[1].id, 101);
  EXPECT_EQ(gCalls[1].vertexCount, 4u);
}

TEST_F(Zsd, TrianglesFarthestFirstWholeTrianglesOnly) {
  // Two triangles: the first near (z = 1), the second far (z = 5); a stray seventh index.
  std::vector<L3D_RENDERER_VERTEX> v(6);
  for (int i = 0; i < 6; ++i) {
    std::memset(&v[i], 0, sizeof v[i]);
    v[i].z = i < 3 ? 1.0f : 5.0f;
  }
  const uint16_t idx[7] = {0, 1, 2, 3, 4, 5, 0};
  Regist(1.0f, v, 1, 0, &Record, idx, 7);
  Regist(2.0f, v, 2, L3D_ZSD_KEEPORDER, &Record, idx, 7);
  r.DrawZsd();
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[0].indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(gCalls[1].indices, (std::vector<uint16_t>{3, 4, 5, 0, 1, 2}));
}

TEST_F(Zsd, EmptyItemAloneIsNotDrawn) {
  Regist(1.0f, {}, 1, L3D_ZSD_KEEPORDER, &Record, kQuad, 0);
  r.DrawZsd();
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(Zsd, FogOfTheGroupThenRestored) {
  r.fogEnabled = true;
  Regist(1.0f, Quad(1), 1);
  r.fogEnabled = false;
  Regist(2.0f, Quad(2), 2);
  r.DrawZsd();
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_FALSE(gCalls[0].fog);
  EXPECT_TRUE(gCalls[1].fog);
  EXPECT_FALSE(r.fogEnabled);
}

TEST_F(Zsd, MergedBatchesStayWithinSixteenBitIndices) {
  struct Row {
    uint32_t a, b;
    size_t calls;
  } rows[] = {{40000, 30000, 2}, {32768, 32768, 1}, {65535, 2, 2}};
  for (const Row& row : rows) {
    gCalls.clear();
    std::vector<L3D_RENDERER_VERTEX> va(row.a), vb(row.b);
    std::memset(va.data(), 0, va.size() * sizeof va[0]);
    std::memset(vb.data(), 0, vb.size() * sizeof vb[0]);
    const uint16_t idx[3] = {0, 1, 1};
    Regist(2.0f, va, 1, L3D_ZSD_KEEPORDER, &Record, idx, 3);
    Regist(1.0f, vb, 1, L3D_ZSD_KEEPORDER, &Record, idx, 3);
    r.DrawZsd();
    ASSERT_EQ(gCalls.size(), row.calls) << row.a << " + " << row.b << " vertices";
    uint32_t total = 0;
    for (const Call& c : gCalls) {
      total += c.vertexCount;
      EXPECT_LE(c.vertexCount, 65536u);
      for (uint16_t i : c.indices) EXPECT_LT(i, c.vertexCount) << row.a << " + " << row.b;
    }
    EXPECT_EQ(total, row.a + row.b);
  }
}

TEST_F(Zsd, WarmFramesAllocateNothing) {
  std::vector<L3D_RENDERER_VERTEX> q = Quad(1);
  auto frame = [&] {
    for (int i = 0; i < 300; ++i) Regist(float(i % 17), q, i % 3, i % 2 ? 0 : L3D_ZSD_KEEPORDER);
    r.DrawZsd();
  };
  frame();
  const uint32_t groupBlocks = r.zsd.groupBlocks.Count(), elementBlocks = r.zsd.elementBlocks.Count();
  const L3D_RENDERER_VERTEX* batch = r.zsd.batchVertices.Data();
  const uint32_t groupsCap = r.zsd.groups.Capacity();
  frame();
  EXPECT_EQ(groupBlocks, 2u);  // 300 groups: two blocks of 256
  EXPECT_EQ(elementBlocks, 1u);
  EXPECT_EQ(r.zsd.groupBlocks.Count(), groupBlocks);
  EXPECT_EQ(r.zsd.elementBlocks.Count(), elementBlocks);
  EXPECT_EQ(r.zsd.batchVertices.Data(), batch);
  EXPECT_EQ(r.zsd.groups.Capacity(), groupsCap);
  EXPECT_EQ(r.zsd.groupFree, 512u);
}

}  // namespace
