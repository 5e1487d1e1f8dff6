// The D3DX math against the same formulas worked in double: the cameras' projections and view,
// the sprite layer's orthographic projection, inverses, and strided point transforms.
#include "platform/d3d9/d3dx9_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace d3d9;

using Mat64 = double[4][4];

// Distance between got and want in units in the last place of the float nearest want; entries
// that the formula makes exactly 0 by cancellation are measured against the scale of the terms
// that cancel.
double UlpDistance(float got, double want, double scale) {
  const double mag = std::max(std::fabs(want), scale);
  const float f = static_cast<float>(mag);
  const double ulp = static_cast<double>(std::nextafter(f, INFINITY)) - static_cast<double>(f);
  return std::fabs(static_cast<double>(got) - want) / ulp;
}

void ExpectWithin2Ulp(const D3DXMATRIX& got, const Mat64& want, const char* what, double scale = 0.0) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      if (want[r][c] == 0.0 && scale == 0.0) {
        EXPECT_EQ(got.m[r][c], 0.0f) << what << " [" << r << "][" << c << "]";
        continue;
      }
      EXPECT_LE(UlpDistance(got.m[r][c], want[r][c], scale), 2.0)
          << what << " [" << r << "][" << c << "]: got " << got.m[r][c] << ", want " << want[r][c];
    }
}

void PerspectiveFovRH64(Mat64& m, double fov, double aspect, double zn, double zf) {
  std::memset(m, 0, sizeof(Mat64));
  const double y = 1.0 / std::tan(fov / 2.0);
  m[0][0] = y / aspect;
  m[1][1] = y;
  m[2][2] = zf / (zn - zf);
  m[2][3] = -1.0;
  m[3][2] = zn * zf / (zn - zf);
}

TEST(D3DXMath, CameraProjectionsMatchTheFormula) {
  struct Case {
    float fov, aspect, zn, zf;
  } cases[] = {
      {0.7853982f, 1.3333334f, 1.0f, 100.0f},          // the camera's default
      {0.7853982f, 1.3333334f, 0.1f, 100.0f},          // a drawn player's camera
      {0.7853982f, 1.3333334f * 0.5f, 0.1f, 100.0f},   // split screen
      {60.0f * 0.017453292f, 1.7777778f, 0.5f, 3000.0f},
      {0.1f, 1.0f, 0.01f, 10.0f},
  };
  for (const Case& c : cases) {
    D3DXMATRIX got;
    ASSERT_EQ(D3DXMatrixPerspectiveFovRH(&got, c.fov, c.aspect, c.zn, c.zf), &got);
    Mat64 want;
    PerspectiveFovRH64(want, c.fov, c.aspect, c.zn, c.zf);
    ExpectWithin2Ulp(got, want, ("fov " + std::to_string(c.fov) + " aspect " + std::to_string(c.aspect) + " near " +
                                 std::to_string(c.zn)).c_str());
  }
}

TEST(D3DXMath, SpriteProjectionMatchesTheFormula) {
  struct Case {
    float w, h;
  } cases[] = {{640.0f, 480.0f}, {800.0f, 600.0f}, {256.0f, 224.0f}, {1.0f, 1.0f}, {1366.0f, 768.0f}};
  for (const Case& c : cases) {
    // left 0, right width, bottom height, top 0, near -1, far 1: y grows downwards.
    D3DXMATRIX got;
    ASSERT_EQ(D3DXMatrixOrthoOffCenterRH(&got, 0.0f, c.w, c.h, 0.0f, -1.0f, 1.0f), &got);
    const double l = 0, r = c.w, b = c.h, t = 0, zn = -1, zf = 1;
    Mat64 want = {{2 / (r - l), 0, 0, 0},
                  {0, 2 / (t - b), 0, 0},
                  {0, 0, 1 / (zn - zf), 0},
                  {(l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1}};
    ExpectWithin2Ulp(got, want, (std::to_string(c.w) + "x" + std::to_string(c.h)).c_str());
    // The canvas corners land on the clip square.
    D3DXVECTOR3 corners[2] = {{0.0f, 0.0f, 0.0f}, {c.w, c.h, 0.0f}}, out[2];
    D3DXVec3TransformCoordArray(out, sizeof(D3DXVECTOR3), corners, sizeof(D3DXVECTOR3), &got, 2);
    EXPECT_FLOAT_EQ(out[0].x, -1.0f);
    EXPECT_FLOAT_EQ(out[0].y, 1.0f);
    EXPECT_FLOAT_EQ(out[1].x, 1.0f);
    EXPECT_FLOAT_EQ(out[1].y, -1.0f);
    EXPECT_FLOAT_EQ(out[0].z, 0.5f);
  }
}

TEST(D3DXMath, LookAtMatchesTheFormula) {
  struct Case {
    D3DXVECTOR3 eye, at, up;
  } cases[] = {
      {{1.0f, 2.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},  // a camera before its script moves it
      {{0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
      {{-3.5f, 7.25f, 2.0f}, {1.0f, 1.5f, -4.0f}, {0.0f, 1.0f, 0.0f}},
      {{10.0f, 1.6f, -20.0f}, {0.0f, 1.2f, 0.0f}, {0.1f, 0.9f, 0.0f}},
  };
  for (const Case& c : cases) {
    D3DXMATRIX got;
    ASSERT_EQ(D3DXMatrixLookAtRH(&got, &c.eye, &c.at, &c.up), &got);
    const double e[3] = {c.eye.x, c.eye.y, c.eye.z}, a[3] = {c.at.x, c.at.y, c.at.z}, u[3] = {c.up.x, c.up.y, c.up.z};
    double z[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]};
    double n = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double& v : z) v /= n;
    double x[3] = {u[1] * z[2] - u[2] * z[1], u[2] * z[0] - u[0] * z[2], u[0] * z[1] - u[1] * z[0]};
    n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double& v : x) v /= n;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    auto dot = [&](const double* p) { return p[0] * e[0] + p[1] * e[1] + p[2] * e[2]; };
    Mat64 want = {{x[0], y[0], z[0], 0}, {x[1], y[1], z[1], 0}, {x[2], y[2], z[2], 0}, {-dot(x), -dot(y), -dot(z), 1}};
    // The axes are unit vectors; the fourth row sums terms as large as the eye's distance.
    D3DXMATRIX axes = got;
    for (int i = 0; i < 4; ++i) axes.m[3][i] = static_cast<float>(want[3][i]);
    ExpectWithin2Ulp(axes, want, "axes", 0.25);
    const double reach = std::fabs(e[0]) + std::fabs(e[1]) + std::fabs(e[2]);
    for (int i = 0; i < 3; ++i)
      EXPECT_LE(UlpDistance(got.m[3][i], want[3][i], reach), 2.0) << "row 3 col " << i << ": got " << got.m[3][i];
    EXPECT_EQ(got.m[3][3], 1.0f);
  }
}

void Multiply(const D3DXMATRIX& a, const D3DXMATRIX& b, double out[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += static_cast<double>(a.m[r][k]) * static_cast<double>(b.m[k][c]);
      out[r][c] = s;
    }
}

TEST(D3DXMath, InverseTimesMatrixIsTheIdentity) {
  D3DXMATRIX proj, view, ortho, general, viewProj;
  D3DXMatrixPerspectiveFovRH(&proj, 0.7853982f, 1.3333334f, 0.1f, 100.0f);
  const D3DXVECTOR3 eye{1.0f, 2.0f, 5.0f}, at{0.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
  D3DXMatrixLookAtRH(&view, &eye, &at, &up);
  D3DXMatrixOrthoOffCenterRH(&ortho, 0.0f, 640.0f, 480.0f, 0.0f, -1.0f, 1.0f);
  const float g[4][4] = {{2.0f, -1.0f, 0.5f, 0.0f}, {0.25f, 3.0f, -2.0f, 1.0f}, {1.0f, 0.0f, 1.5f, -0.5f}, {4.0f, 2.0f, -1.0f, 1.0f}};
  std::memcpy(general.m, g, sizeof g);
  double vp[4][4];
  Multiply(view, proj, vp);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) viewProj.m[r][c] = static_cast<float>(vp[r][c]);
  struct Case {
    const char* name;
    const D3DXMATRIX* m;
  } cases[] = {{"projection", &proj}, {"view", &view}, {"ortho", &ortho}, {"general", &general}, {"view x projection", &viewProj}};
  for (const Case& c : cases) {
    D3DXMATRIX inv;
    float det = 0.0f;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, c.m), &inv) << c.name;
    EXPECT_NE(det, 0.0f) << c.name;
    double prod[4][4];
    Multiply(*c.m, inv, prod);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(prod[r][k], r == k ? 1.0 : 0.0, 1e-5) << c.name << " [" << r << "][" << k << "]";
  }
  float det = 0.0f;
  D3DXMATRIX inv;
  D3DXMatrixInverse(&inv, &det, &general);
  // The determinant it reports, against Gaussian elimination in double.
  double m[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = g[r][c];
  double d = 1.0;
  for (int i = 0; i < 4; ++i) {
    int p = i;
    for (int r = i + 1; r < 4; ++r)
      if (std::fabs(m[r][i]) > std::fabs(m[p][i])) p = r;
    if (p != i) {
      for (int c = 0; c < 4; ++c) std::swap(m[i][c], m[p][c]);
      d = -d;
    }
    d *= m[i][i];
    for (int r = i + 1; r < 4; ++r) {
      const double f = m[r][i] / m[i][i];
      for (int c = i; c < 4; ++c) m[r][c] -= f * m[i][c];
    }
  }
  EXPECT_NEAR(det, d, 1e-4);
}

TEST(D3DXMath, SingularMatrixHasNoInverseAndLeavesOutAlone) {
  D3DXMATRIX zero{}, rank3, out;
  D3DXMatrixIdentity(&rank3);
  rank3.m[2][0] = 2.0f;  // row 2 becomes (2, 0, 0, 0), twice row 0
  rank3.m[2][2] = 0.0f;
  const D3DXMATRIX* singular[] = {&zero, &rank3};
  for (const D3DXMATRIX* m : singular) {
    std::memset(out.m, 0x5A, sizeof out.m);
    float det = 7.0f;
    EXPECT_EQ(D3DXMatrixInverse(&out, &det, m), nullptr);
    EXPECT_EQ(det, 0.0f);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        uint32_t bits;
        std::memcpy(&bits, &out.m[r][c], 4);
        EXPECT_EQ(bits, 0x5A5A5A5Au) << "out written at [" << r << "][" << c << "]";
      }
  }
  // A tiny but non-zero determinant still inverts.
  D3DXMATRIX tiny;
  D3DXMatrixIdentity(&tiny);
  tiny.m[0][0] = tiny.m[1][1] = tiny.m[2][2] = 1e-12f;
  EXPECT_NE(D3DXMatrixInverse(&out, nullptr, &tiny), nullptr);
}

TEST(D3DXMath, InverseMayOverwriteItsInput) {
  D3DXMATRIX a, separate;
  const D3DXVECTOR3 eye{-3.5f, 7.25f, 2.0f}, at{1.0f, 1.5f, -4.0f}, up{0.0f, 1.0f, 0.0f};
  D3DXMatrixLookAtRH(&a, &eye, &at, &up);
  a.m[0][3] = 0.125f;  // not affine, so every cofactor matters
  const D3DXMATRIX original = a;
  ASSERT_NE(D3DXMatrixInverse(&separate, nullptr, &original), nullptr);
  ASSERT_EQ(D3DXMatrixInverse(&a, nullptr, &a), &a);
  EXPECT_EQ(std::memcmp(a.m, separate.m, sizeof a.m), 0);
}

TEST(D3DXMath, TransformCoordArrayKeepsTheRestOfEachVertex) {
  // The renderer's 56-byte vertex: the position first, then 44 bytes the transform must not touch.
  constexpr size_t kStride = 56, kCount = 5;
  std::vector<unsigned char> in(kStride * kCount), out(kStride * kCount);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<unsigned char>(i * 7 + 1);
    out[i] = static_cast<unsigned char>(0xC0 ^ i);
  }
  const float points[kCount][3] = {{0, 0, -2}, {1, 2, -3}, {-4, 0.5f, 8}, {10, -10, 0.25f}, {0, 0, -1}};
  for (size_t i = 0; i < kCount; ++i) std::memcpy(&in[i * kStride], points[i], 12);
  D3DXMATRIX m;
  D3DXMatrixPerspectiveFovRH(&m, 0.7853982f, 1.3333334f, 0.1f, 100.0f);
  m.m[3][0] = 0.5f;  // a translation too
  const std::vector<unsigned char> before = out;
  ASSERT_EQ(D3DXVec3TransformCoordArray(reinterpret_cast<D3DXVECTOR3*>(out.data()), kStride,
                                        reinterpret_cast<const D3DXVECTOR3*>(in.data()), kStride, &m, kCount),
            reinterpret_cast<D3DXVECTOR3*>(out.data()));
  for (size_t i = 0; i < kCount; ++i) {
    for (size_t b = 12; b < kStride; ++b)
      EXPECT_EQ(out[i * kStride + b], before[i * kStride + b]) << "vertex " << i << " byte " << b;
    const double p[3] = {points[i][0], points[i][1], points[i][2]};
    double v[4];
    for (int c = 0; c < 4; ++c) v[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
    float got[3];
    std::memcpy(got, &out[i * kStride], 12);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], v[c] / v[3], 1e-5 * std::max(1.0, std::fabs(v[c] / v[3]))) << i;
  }
  // Packed output from strided input, and in place at the same stride.
  std::vector<D3DXVECTOR3> packed(kCount);
  D3DXMATRIX shift;
  D3DXMatrixIdentity(&shift);
  shift.m[3][0] = 1.0f;
  shift.m[3][3] = 2.0f;  // w = 2 halves everything
  D3DXVec3TransformCoordArray(packed.data(), sizeof(D3DXVECTOR3), reinterpret_cast<const D3DXVECTOR3*>(in.data()),
                              kStride, &shift, kCount);
  for (size_t i = 0; i < kCount; ++i) {
    EXPECT_FLOAT_EQ(packed[i].x, (points[i][0] + 1.0f) / 2.0f) << i;
    EXPECT_FLOAT_EQ(packed[i].y, points[i][1] / 2.0f) << i;
    EXPECT_FLOAT_EQ(packed[i].z, points[i][2] / 2.0f) << i;
  }
  D3DXVec3TransformCoordArray(reinterpret_cast<D3DXVECTOR3*>(in.data()), kStride,
                              reinterpret_cast<const D3DXVECTOR3*>(in.data()), kStride, &shift, kCount);
  for (size_t i = 0; i < kCount; ++i) {
    float got[3];
    std::memcpy(got, &in[i * kStride], 12);
    EXPECT_FLOAT_EQ(got[0], packed[i].x);
    EXPECT_EQ(in[i * kStride + 12], static_cast<unsigned char>((i * kStride + 12) * 7 + 1));
  }
}

}  // namespace
