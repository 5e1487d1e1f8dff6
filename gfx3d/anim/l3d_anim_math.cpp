// Quaternion, cubic and matrix helpers of key compilation and pose evaluation. Each formula runs in
// the written order (dot products left to right) in single precision with the project's own sin,
// cos and acos.
#include <cmath>

#include "gfx3d/anim/l3d_anim.h"

using zutl::DAcos;
using zutl::DCos;
using zutl::DSin;

LQuat l3dQuatHamilton(const LQuat& a, const LQuat& b) {
  LQuat r;
  r.x = ((a.w * b.x + a.x * b.w) + a.y * b.z) - a.z * b.y;
  r.y = ((a.w * b.y - a.x * b.z) + a.y * b.w) + a.z * b.x;
  r.z = ((a.w * b.z + a.x * b.y) - a.y * b.x) + a.z * b.w;
  r.w = ((a.w * b.w - a.x * b.x) - a.y * b.y) - a.z * b.z;
  return r;
}

// log(q) = (x, y, z) theta / sin(theta) with theta = acos(w). "Not greater than 0" also catches
// the NaN that acos gives for a w a hair above 1.
LVec3 l3dQuatLog(const LQuat& q) {
  float theta = DAcos(q.w);
  float s = DSin(theta);
  if (!(s > 0.0f)) return {0.0f, 0.0f, 0.0f};
  float f = theta / s;
  return {q.x * f, q.y * f, q.z * f};
}

LQuat l3dQuatExp(const LVec3& v) {
  float r = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
  if (!(r > 0.0f)) return {0.0f, 0.0f, 0.0f, 1.0f};
  float f = DSin(r) / r;
  return {v.x * f, v.y * f, v.z * f, DCos(r)};
}

LQuat l3dQuatSquadControl(const LQuat& qp, const LQuat& qi, const LQuat& qn) {
  LQuat ci = {-qi.x, -qi.y, -qi.z, qi.w};
  LVec3 ln = l3dQuatLog(l3dQuatHamilton(ci, qn));
  LVec3 lp = l3dQuatLog(l3dQuatHamilton(ci, qp));
  LVec3 v = {-(ln.x + lp.x) / 4.0f, -(ln.y + lp.y) / 4.0f, -(ln.z + lp.z) / 4.0f};
  return l3dQuatHamilton(qi, l3dQuatExp(v));
}

void l3dHermiteCoef(uint32_t a, uint32_t b, uint32_t g, float k0, float k1, float k2, float k3, float out[4]) {
  // The sums of two spans are taken without wrapping and converted once.
  float fa = float(a), fb = float(b), fg = float(g);
  float t1 = a != 0 ? ((k1 - k0) * fb + (k2 - k1) * fa) / float(uint64_t(a) + b) : k2 - k1;
  float t2 = g != 0 ? ((k3 - k2) * fb + (k2 - k1) * fg) / float(uint64_t(b) + g) : 0.0f;
  out[0] = ((2.0f * k1 - 2.0f * k2) + t2) + t1;
  out[1] = ((3.0f * k2 - 3.0f * k1) - 2.0f * t1) - t2;
  out[2] = t1;
  out[3] = k1;
}

void l3dMatTranslation(LMat* out, const LVec3& v) {
  *out = LMat{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {v.x, v.y, v.z, 1.0f}}};
}

namespace {

float Dot(const LQuat& a, const LQuat& b) { return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w; }

void Spherical(const LQuat& a, const LQuat& b, float d, float t, LQuat* out) {
  float theta = DAcos(d);
  float s = 1.0f / DSin(theta);
  float wa = DSin((1.0f - t) * theta) * s;
  float wb = DSin(t * theta) * s;
  *out = {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

// The normalised linear blend; false when it has no length.
bool Linear(const LQuat& a, const LQuat& b, float t, LQuat* out) {
  LQuat r = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
  float n2 = ((r.x * r.x + r.y * r.y) + r.z * r.z) + r.w * r.w;
  if (n2 == 0.0f) return false;
  float len = std::sqrt(n2);
  *out = {r.x / len, r.y / len, r.z / len, r.w / len};
  return true;
}

}  // namespace

void l3dQuatSlerp(const LQuat& a, const LQuat& pb, float t, LQuat* out) {
  LQuat b = pb;
  float d = Dot(a, b);
  if (d < 0.0f) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  if (d < 0.999f) {
    Spherical(a, b, d, t, out);
  } else if (!Linear(a, b, t, out)) {
    *out = a;
  }
}

void l3dQuatSlerpNoFlip(const LQuat& a, const LQuat& b, float t, LQuat* out) {
  float d = Dot(a, b);
  if (-0.999f < d && d < 0.999f) {
    Spherical(a, b, d, t, out);
  } else if (!Linear(a, b, t, out)) {
    // A key and its negation blend to nothing halfway: the start stands.
    *out = a;
  }
}

void l3dQuatSquad(const LQuat& p, const LQuat& q, const LQuat& a, const LQuat& b, float t, LQuat* out) {
  LQuat u, v;
  l3dQuatSlerpNoFlip(p, q, t, &u);
  l3dQuatSlerpNoFlip(a, b, t, &v);
  l3dQuatSlerpNoFlip(u, v, (2.0f * t) * (1.0f - t), out);
}
