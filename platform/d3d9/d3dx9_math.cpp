// The D3DX matrix and vector functions by their documented formulas. Results are float; where a
// formula chains many steps the intermediate values are double, so the result is the formula's
// value rounded once rather than the sum of float rounding errors.
#include "platform/d3d9/d3dx9_math.h"

#include <cmath>
#include <cstring>

namespace d3d9 {

namespace {

struct Vec {
  double x, y, z;
};

Vec Widen(const D3DXVECTOR3& v) {
  return {static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)};
}

Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec Normalise(const Vec& v) {
  const double len = std::sqrt(Dot(v, v));
  if (len == 0.0) return {0.0, 0.0, 0.0};
  return {v.x / len, v.y / len, v.z / len};
}

}  // namespace

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0f : 0.0f;
  return out;
}

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
  // Worked in double and rounded once per entry: the cofactors of a view-projection cancel heavily,
  // and float sums would leave A x inverse(A) visibly off the identity.
  double a[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a[r][c] = static_cast<double>(m->m[r][c]);
  // 2x2 minors of the top two rows (s) and of the bottom two rows (c).
  const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  if (determinant) *determinant = static_cast<float>(det);
  if (det == 0.0) return nullptr;
  const double inv = 1.0 / det;
  const double r[4][4] = {
      {(a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * inv, (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * inv,
       (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * inv, (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * inv},
      {(-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * inv, (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * inv,
       (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * inv, (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * inv},
      {(a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * inv, (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * inv,
       (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * inv, (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * inv},
      {(-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * inv, (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * inv,
       (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * inv, (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * inv}};
  // Everything of m was read above, so out may be m.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = static_cast<float>(r[i][j]);
  return out;
}

D3DXVECTOR3* D3DXVec3TransformCoordArray(D3DXVECTOR3* out, size_t outStride, const D3DXVECTOR3* in, size_t inStride,
                                          const D3DXMATRIX* m, size_t n) {
  const float(&a)[4][4] = m->m;
  auto* dst = reinterpret_cast<unsigned char*>(out);
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  for (size_t i = 0; i < n; ++i) {
    float p[3];
    std::memcpy(p, src + i * inStride, sizeof p);
    const float x = p[0] * a[0][0] + p[1] * a[1][0] + p[2] * a[2][0] + a[3][0];
    const float y = p[0] * a[0][1] + p[1] * a[1][1] + p[2] * a[2][1] + a[3][1];
    const float z = p[0] * a[0][2] + p[1] * a[1][2] + p[2] * a[2][2] + a[3][2];
    const float w = p[0] * a[0][3] + p[1] * a[1][3] + p[2] * a[2][3] + a[3][3];
    const float q[3] = {x / w, y / w, z / w};
    std::memcpy(dst + i * outStride, q, sizeof q);
  }
  return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf) {
  // The cotangent comes from the double tangent, rounded once: the same on every machine.
  const float yScale = static_cast<float>(1.0 / std::tan(0.5 * static_cast<double>(fovY)));
  const float xScale = yScale / aspect;
  std::memset(out->m, 0, sizeof out->m);
  out->m[0][0] = xScale;
  out->m[1][1] = yScale;
  out->m[2][2] = zf / (zn - zf);
  out->m[2][3] = -1.0f;
  out->m[3][2] = zn * zf / (zn - zf);
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
  std::memset(out->m, 0, sizeof out->m);
  out->m[0][0] = 2.0f / (r - l);
  out->m[1][1] = 2.0f / (t - b);
  out->m[2][2] = 1.0f / (zn - zf);
  out->m[3][0] = (l + r) / (l - r);
  out->m[3][1] = (t + b) / (b - t);
  out->m[3][2] = zn / (zn - zf);
  out->m[3][3] = 1.0f;
  return out;
}

D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  // The chain normalise, cross, normalise, cross, dot is worked in double and rounded once, so each
  // entry is the nearest float to the formula's value on every machine.
  const Vec e = Widen(*eye);
  const Vec z = Normalise(Sub(e, Widen(*at)));
  const Vec x = Normalise(Cross(Widen(*up), z));
  const Vec y = Cross(z, x);
  const double rows[4][4] = {{x.x, y.x, z.x, 0.0},
                             {x.y, y.y, z.y, 0.0},
                             {x.z, y.z, z.z, 0.0},
                             {-Dot(x, e), -Dot(y, e), -Dot(z, e), 1.0}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = static_cast<float>(rows[i][j]);
  return out;
}

}  // namespace d3d9
