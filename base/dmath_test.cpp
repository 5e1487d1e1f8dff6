// Fixed point, colour bytes, quaternion products in their order, matrices and transforms.
#include "base/dmath.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

TEST(DMath, FloatToFixedRoundsHalfAwayFromZero) {
  struct Row {
    float x;
    VX_FIXED want;
  };
  const Row rows[] = {{1.0f, 1024},  {0.5f, 512},        {0.00048828125f, 1}, {-0.00048828125f, -1},
                      {0.0004f, 0},  {-1.5f, -1536},     {0.0f, 0},           {2.0004883f, 2049},
                      {1e9f, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), INT32_MIN}};
  for (const Row& r : rows) EXPECT_EQ(floatToFixed(r.x), r.want) << "x " << r.x;
  VX_FIXED v[3];
  vec3ToFixed(v, 1.0f, -0.5f, 0.25f);
  EXPECT_EQ(v[0], 1024);
  EXPECT_EQ(v[1], -512);
  EXPECT_EQ(v[2], 256);
  vec2ToFixed(v, 2.0f, 3.0f);
  EXPECT_EQ(v[0] + v[1], 5 * 1024);
}

TEST(DMath, FloatToByte) {
  struct Row {
    float x;
    int want;
  };
  const Row rows[] = {{-0.5f, 0}, {1.5f, 255}, {0.5f, 128}, {0.25f, 64}, {0.0f, 0}, {1.0f, 255}, {0.999f, 255}};
  for (const Row& r : rows) EXPECT_EQ(floatToByte(r.x), r.want) << "x " << r.x;
}

LQuat About(float ax, float ay, float az, float degrees) {
  LVec3 axis{ax, ay, az};
  LQuat q;
  l3dQuatRotationAxis(&q, &axis, degrees * 3.14159265f / 180.0f);
  return q;
}

LVec3 Rotate(const LQuat& q, const LVec3& v) {
  LMat m;
  l3dMatFromQuat(&m, &q);
  float out[4];
  l3dVec3Transform(&m, &v, out);
  return {out[0], out[1], out[2]};
}

TEST(DMath, QuaternionProductOrder) {
  LQuat a = About(1, 0, 0, 90), b = About(0, 1, 0, 90);
  LQuat ab, ba;
  l3dQuatMultiply(&ab, &a, &b);
  l3dQuatMultiply(&ba, &b, &a);
  EXPECT_FALSE(ab.x == ba.x && ab.y == ba.y && ab.z == ba.z && ab.w == ba.w);
  // a first: (0, 1, 0) about x goes to (0, 0, 1), then about y to (1, 0, 0).
  LVec3 v = Rotate(ab, {0, 1, 0});
  EXPECT_NEAR(v.x, 1.0f, 1e-6f);
  EXPECT_NEAR(v.y, 0.0f, 1e-6f);
  EXPECT_NEAR(v.z, 0.0f, 1e-6f);

  LQuat inPlace = a;
  l3dQuatMultiply(&inPlace, &inPlace, &b);
  EXPECT_EQ(std::memcmp(&inPlace, &ab, sizeof ab), 0);
  LQuat inPlaceB = b;
  l3dQuatMultiply(&inPlaceB, &a, &inPlaceB);
  EXPECT_EQ(std::memcmp(&inPlaceB, &ab, sizeof ab), 0);

  // Exact order of operations on values where a different order would round differently.
  LQuat p{0.1f, 0.7f, 0.3f, 0.2f}, q{0.3f, 0.11f, 0.9f, 0.13f};
  LQuat r;
  l3dQuatMultiply(&r, &p, &q);
  float x = ((p.x * q.w + q.x * p.w) + p.z * q.y) - q.z * p.y;
  float w = ((q.w * p.w - q.x * p.x) - p.y * q.y) - p.z * q.z;
  EXPECT_EQ(r.x, x);
  EXPECT_EQ(r.w, w);
}

TEST(DMath, MatricesAndTransforms) {
  LQuat id{0, 0, 0, 1};
  LMat m;
  l3dMatFromQuat(&m, &id);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m.m[i][j], i == j ? 1.0f : 0.0f) << i << "," << j;

  LVec3 z = Rotate(About(0, 0, 1, 90), {1, 0, 0});
  EXPECT_NEAR(z.x, 0.0f, 1e-6f);
  EXPECT_NEAR(z.y, 1.0f, 1e-6f);

  LMat t = {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {10, 20, 30, 1}}};
  LVec3 v{1, 1, 1}, c;
  float out[4];
  l3dVec3Transform(&t, &v, out);
  l3dVec3TransformCoord(&c, &v, &t);
  EXPECT_EQ(out[0], 12.0f);
  EXPECT_EQ(out[3], 1.0f);
  EXPECT_EQ(c.x, out[0]);
  EXPECT_EQ(c.y, out[1]);
  EXPECT_EQ(c.z, out[2]);
  t.m[3][3] = 2.0f;
  l3dVec3TransformCoord(&c, &v, &t);
  EXPECT_EQ(c.x, 6.0f);

  LVec3 n;
  LVec3 s{3, 0, 4};
  l3dVec3Normalize(&s, &n);
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
  l3dVec3Normalize(&n, &n);
  EXPECT_FLOAT_EQ(n.x, 0.6f);
}

TEST(DMath, MatrixProductTransposeInverse) {
  LMat a = {{{1, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {3, 4, 5, 1}}};
  LMat b = {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {1, 1, 1, 1}}};
  LMat r;
  l3dMatMultiply(&r, &a, &b);
  // Row 3 of a x b: (3, 4, 5, 1) through b.
  EXPECT_EQ(r.m[3][0], -4.0f + 1.0f);
  EXPECT_EQ(r.m[3][1], 3.0f + 1.0f);
  EXPECT_EQ(r.m[0][0], -2.0f);
  // The result may be an operand.
  LMat c = a;
  l3dMatMultiply(&c, &c, &b);
  EXPECT_EQ(std::memcmp(&c, &r, sizeof(LMat)), 0);
  LMat t;
  l3dMatTranspose(&t, &a);
  EXPECT_EQ(t.m[0][3], 3.0f);
  EXPECT_EQ(t.m[1][0], 2.0f);
  LMat inv, id;
  ASSERT_TRUE(l3dMatInverse(&inv, &a));
  l3dMatMultiply(&id, &a, &inv);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(id.m[i][j], i == j ? 1.0f : 0.0f, 1e-6f) << i << "," << j;
  // A singular matrix inverts to the identity; the result may be the operand.
  LMat singular = {};
  EXPECT_FALSE(l3dMatInverse(&singular, &singular));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(singular.m[i][j], i == j ? 1.0f : 0.0f) << i << "," << j;
  LMat self = a;
  ASSERT_TRUE(l3dMatInverse(&self, &self));
  EXPECT_EQ(std::memcmp(&self, &inv, sizeof(LMat)), 0);
}

TEST(DMath, FloatModeFlushesDenormals) {
  uint32_t saved = zutl::DGetFloatMode();
  zutl::DSetFloatMode();
  EXPECT_EQ(zutl::DGetFloatMode() & 0xFFC0u, zutl::kDFloatMode);
  volatile float tiny = 1e-38f;
  volatile float half = tiny * 0.01f;  // a denormal result flushes to zero
  EXPECT_EQ(half, 0.0f);
  volatile float den;
  uint32_t bits = 1;  // the smallest denormal reads as zero
  std::memcpy(const_cast<float*>(&den), &bits, 4);
  EXPECT_EQ(den * 1.0f, 0.0f);
  _mm_setcsr(saved);
}

}  // namespace
