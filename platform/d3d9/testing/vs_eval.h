// A processor evaluator of vertex shaders, written from Direct3D 9's definitions of the
// instructions, against which the translated programs are compared: one vertex in, the output
// registers out (before the move to OpenGL's clip conventions and before colours are clamped).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "platform/d3d9/d3d9_vs.h"

namespace d3d9::vs::testgen {

struct Vec {
  float v[4] = {0, 0, 0, 0};
  float& operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
};

struct VsOutputs {
  Vec pos, fog, pts, d[2], t[8];
  VsOutputs() {
    fog = Vec{{1, 1, 1, 1}};
    d[0] = Vec{{1, 1, 1, 1}};
    for (Vec& x : t) x = Vec{{0, 0, 0, 1}};
  }
};

inline float Bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// v: the 16 inputs; c: the 1024 uploaded constants.
inline VsOutputs Evaluate(const Shader& s, const Vec* v, const Vec* c) {
  VsOutputs o;
  Vec r[12];
  int a0 = 0;
  bool a0ok = false;
  std::map<uint32_t, Vec> defs;
  for (const Instruction& ins : s.code)
    if (ins.opcode == kOpDef)
      for (int i = 0; i < 4; ++i) defs[ins.dst.num][i] = Bits(ins.defBits[i]);
  auto constant = [&](int64_t i) {
    if (i < 0 || i > 1023) return Vec{};
    auto it = defs.find(uint32_t(i));
    return it != defs.end() ? it->second : c[i];
  };
  auto read = [&](const Src& src, uint32_t row) {
    Vec x;
    switch (src.type) {
      case kRegTemp: x = r[src.num]; break;
      case kRegInput: x = v[src.num]; break;
      case kRegConst:
        if (src.relative) x = a0ok ? constant(int64_t(a0) + src.num + row) : Vec{};
        else x = constant(int64_t(src.num) + row);
        break;
      default: break;
    }
    Vec out;
    for (int i = 0; i < 4; ++i) {
      out[i] = x[(src.swizzle >> (2 * i)) & 3];
      if (src.negate) out[i] = -out[i];
    }
    return out;
  };
  for (const Instruction& ins : s.code) {
    if (ins.info == nullptr || ins.opcode == kOpDcl || ins.opcode == kOpDef || ins.opcode == kOpNop) continue;
    Vec a = ins.info->sources > 0 ? read(ins.src[0], 0) : Vec{};
    Vec b = ins.info->sources > 1 ? read(ins.src[1], 0) : Vec{};
    Vec cc = ins.info->sources > 2 ? read(ins.src[2], 0) : Vec{};
    Vec t;
    auto all = [&](float f) {
      for (int i = 0; i < 4; ++i) t[i] = f;
    };
    switch (ins.opcode) {
      case kOpMov: t = a; break;
      case kOpAdd: for (int i = 0; i < 4; ++i) t[i] = a[i] + b[i]; break;
      case kOpSub: for (int i = 0; i < 4; ++i) t[i] = a[i] - b[i]; break;
      case kOpMul: for (int i = 0; i < 4; ++i) t[i] = a[i] * b[i]; break;
      case kOpMad: for (int i = 0; i < 4; ++i) t[i] = a[i] * b[i] + cc[i]; break;
      case kOpRcp: all(a[0] == 1.0f ? 1.0f : a[0] == 0.0f ? INFINITY : 1.0f / a[0]); break;
      case kOpRsq: {
        float x = std::fabs(a[0]);
        all(x == 1.0f ? 1.0f : x == 0.0f ? INFINITY : 1.0f / std::sqrt(x));
        break;
      }
      case kOpDp3: all(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]); break;
      case kOpDp4: all(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]); break;
      case kOpMin: for (int i = 0; i < 4; ++i) t[i] = a[i] < b[i] ? a[i] : b[i]; break;
      case kOpMax: for (int i = 0; i < 4; ++i) t[i] = a[i] >= b[i] ? a[i] : b[i]; break;
      case kOpSlt: for (int i = 0; i < 4; ++i) t[i] = a[i] < b[i] ? 1.0f : 0.0f; break;
      case kOpSge: for (int i = 0; i < 4; ++i) t[i] = a[i] >= b[i] ? 1.0f : 0.0f; break;
      case kOpExp: all(std::exp2(a[0])); break;
      case kOpLog:
      case kOpLogp: {
        float x = std::fabs(a[0]);
        all(x == 0.0f ? -FLT_MAX : std::log2(x));
        break;
      }
      case kOpExpp:
        if (s.version == kVersionVs20) {
          all(std::exp2(a[0]));
        } else {
          float f = std::floor(a[0]);
          t = Vec{{std::exp2(f), a[0] - f, std::exp2(a[0]), 1.0f}};
        }
        break;
      case kOpLit: {
        t = Vec{{1, 0, 0, 1}};
        float p = a[3];
        const float kMax = 127.9961f;
        if (p < -kMax) p = -kMax;
        else if (p > kMax) p = kMax;
        if (a[0] > 0.0f) {
          t[1] = a[0];
          if (a[1] > 0.0f) t[2] = std::pow(a[1], p);
        }
        break;
      }
      case kOpDst: t = Vec{{1.0f, a[1] * b[1], a[2], b[3]}}; break;
      case kOpFrc: for (int i = 0; i < 4; ++i) t[i] = a[i] - std::floor(a[i]); break;
      default:
        if (ins.info->matrixRows != 0) {
          for (uint32_t row = 0; row < ins.info->matrixRows; ++row) {
            Vec m = read(Src{ins.src[1].type, ins.src[1].num, ins.src[1].relative, false, kIdentitySwizzle}, row);
            float sum = a[0] * m[0] + a[1] * m[1] + a[2] * m[2];
            if (ins.info->matrixCols == 4) sum = sum + a[3] * m[3];
            t[int(row)] = sum;
          }
        }
        break;
    }
    const Dst& d = ins.dst;
    uint8_t mask = d.mask;
    if (ins.info->matrixRows != 0) mask &= uint8_t((1u << ins.info->matrixRows) - 1u);
    if (d.type == kRegAddr) {
      float f = t[0];
      a0ok = std::fabs(f) < 16777216.0f;
      a0 = a0ok ? int(std::lround(f)) : 0;  // lround: halves away from zero
      continue;
    }
    Vec* target = nullptr;
    switch (d.type) {
      case kRegTemp: target = &r[d.num]; break;
      case kRegRastOut: target = d.num == kRastPos ? &o.pos : d.num == kRastFog ? &o.fog : &o.pts; break;
      case kRegAttrOut: target = &o.d[d.num]; break;
      case kRegTexCrdOut: target = &o.t[d.num]; break;
      default: break;
    }
    if (target != nullptr)
      for (int i = 0; i < 4; ++i)
        if (mask & (1 << i)) (*target)[i] = t[i];
  }
  return o;
}

}  // namespace d3d9::vs::testgen
