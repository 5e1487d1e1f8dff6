// Fixed point, colour bytes, quaternions and transforms in a fixed order of operations.
#include "base/dmath.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "platform/d3d9/d3dx9_math.h"

#include "base/drandom.h"

namespace zutl {

int32_t DFloatToInt(float x) { return _mm_cvtt_ss2si(_mm_set_ss(x)); }

}  // namespace zutl

VX_FIXED floatToFixed(float x) {
  float v = x * 1024.0f;
  if (v >= 0.0f) return zutl::DFloatToInt(v + 0.5f);
  return zutl::DFloatToInt(v - 0.5f);
}

void vec2ToFixed(VX_FIXED* out, float x, float y) {
  out[0] = floatToFixed(x);
  out[1] = floatToFixed(y);
}

void vec3ToFixed(VX_FIXED* out, float x, float y, float z) {
  out[0] = floatToFixed(x);
  out[1] = floatToFixed(y);
  out[2] = floatToFixed(z);
}

int floatToByte(float x) {
  if (x <= 0.0f) return 0;
  if (x >= 1.0f) return 255;
  return zutl::DFloatToInt(x * 255.0f + 0.5f) & 0xFF;
}

void l3dVec3Normalize(const LVec3* s, LVec3* d) {
  float len2 = (s->x * s->x + s->y * s->y) + s->z * s->z;
  float r = 1.0f / std::sqrt(len2);
  LVec3 out = {s->x * r, s->y * r, s->z * r};
  *d = out;
}

void l3dVec3Transform(const LMat* m, const LVec3* v, float* out) {
  float x = v->x, y = v->y, z = v->z;
  float r[4];
  for (int j = 0; j < 4; ++j) r[j] = ((x * m->m[0][j] + y * m->m[1][j]) + z * m->m[2][j]) + m->m[3][j];
  for (int j = 0; j < 4; ++j) out[j] = r[j];
}

void l3dVec3TransformCoord(LVec3* d, const LVec3* v, const LMat* m) {
  float x = v->x, y = v->y, z = v->z;
  float w = ((x * m->m[0][3] + y * m->m[1][3]) + z * m->m[2][3]) + m->m[3][3];
  float r = 1.0f / w;
  float o[3];
  for (int j = 0; j < 3; ++j) o[j] = (((x * m->m[0][j] + y * m->m[1][j]) + z * m->m[2][j]) + m->m[3][j]) * r;
  d->x = o[0];
  d->y = o[1];
  d->z = o[2];
}

void l3dQuatMultiply(LQuat* out, const LQuat* pa, const LQuat* pb) {
  const LQuat a = *pa, b = *pb;
  LQuat r;
  r.x = ((a.x * b.w + b.x * a.w) + a.z * b.y) - b.z * a.y;
  r.y = ((a.y * b.w + a.w * b.y) + a.x * b.z) - b.x * a.z;
  r.z = ((a.z * b.w + b.z * a.w) + b.x * a.y) - a.x * b.y;
  r.w = ((b.w * a.w - b.x * a.x) - a.y * b.y) - a.z * b.z;
  *out = r;
}

void l3dQuatRotationAxis(LQuat* out, const LVec3* axis, float angle) {
  float h = angle * 0.5f;
  float s = float(zutl::DMathSinL(h));
  float c = float(zutl::DMathCosL(h));
  LQuat r = {axis->x * s, axis->y * s, axis->z * s, c};
  *out = r;
}

void l3dMatFromQuat(LMat* m, const LQuat* q) {
  float x = q->x, y = q->y, z = q->z, w = q->w;
  float X = x + x, Y = y + y, Z = z + z;
  LMat r = {{{(1.0f - Y * y) - Z * z, Z * w + Y * x, Z * x - Y * w, 0.0f},
             {Y * x - Z * w, (1.0f - X * x) - Z * z, Z * y + X * w, 0.0f},
             {Y * w + Z * x, Z * y - X * w, (1.0f - X * x) - Y * y, 0.0f},
             {0.0f, 0.0f, 0.0f, 1.0f}}};
  *m = r;
}

void l3dMatMultiply(LMat* out, const LMat* pa, const LMat* pb) {
  const LMat a = *pa, b = *pb;
  LMat r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = ((a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j]) + a.m[i][2] * b.m[2][j]) + a.m[i][3] * b.m[3][j];
  *out = r;
}

void l3dMatTranspose(LMat* out, const LMat* pm) {
  const LMat m = *pm;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = m.m[j][i];
}

bool l3dMatInverse(LMat* out, const LMat* pm) {
  static_assert(sizeof(LMat) == sizeof(d3d9::D3DXMATRIX));
  d3d9::D3DXMATRIX m, r;
  std::memcpy(&m, pm, sizeof m);
  if (d3d9::D3DXMatrixInverse(&r, nullptr, &m) == nullptr) {
    *out = LMat{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
    return false;
  }
  std::memcpy(out, &r, sizeof r);
  return true;
}

namespace zutl {
void DSetFloatMode() { _mm_setcsr(kDFloatMode); }
uint32_t DGetFloatMode() { return _mm_getcsr(); }
}  // namespace zutl
