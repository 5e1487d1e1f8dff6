// Scene helpers shared by the renderer's picture tests and the frame benchmark: a left-handed
// look-at view and perspective projection as the game's cameras build them, an effect event, and
// the files of a one-quad effect served from memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/dfile.h"
#include "base/dmath.h"
#include "base/lfm.h"
#include "base/testing/memory_pack.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/effect/l3d_effect_doc.h"
#include "gfx3d/render/l3d_renderer.h"

namespace l3dscene {

inline l3defx::Event Ev(int32_t frame, uint32_t kind, std::vector<uint32_t> v = {}) {
  l3defx::Event e;
  e.frame = frame;
  e.kind = kind;
  e.values = std::move(v);
  return e;
}

inline LMat LookAt(LVec3 eye, LVec3 at) {
  auto norm = [](LVec3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return LVec3{v.x / l, v.y / l, v.z / l};
  };
  auto cross = [](LVec3 a, LVec3 b) { return LVec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
  auto dot = [](LVec3 a, LVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const LVec3 z = norm({at.x - eye.x, at.y - eye.y, at.z - eye.z});
  const LVec3 x = norm(cross({0.0f, 1.0f, 0.0f}, z));
  const LVec3 y = cross(z, x);
  return LMat{{{x.x, y.x, z.x, 0.0f}, {x.y, y.y, z.y, 0.0f}, {x.z, y.z, z.z, 0.0f}, {-dot(x, eye), -dot(y, eye), -dot(z, eye), 1.0f}}};
}

inline LMat Perspective(float fovY, float aspect, float zn, float zf) {
  const float h = 1.0f / std::tan(fovY / 2.0f), w = h / aspect;
  return LMat{{{w, 0.0f, 0.0f, 0.0f}, {0.0f, h, 0.0f, 0.0f}, {0.0f, 0.0f, zf / (zf - zn), 1.0f}, {0.0f, 0.0f, -zn * zf / (zf - zn), 0.0f}}};
}

// Opens bytes in file as a memory file of that name.
inline void OpenBytes(zutl::DFile& file, const char* name, const std::string& bytes) {
  basetest::OpenMemoryFile(file, name, bytes.data(), bytes.size());
}

// The effect files served from memory: the system file "fx.dat", the effect "fxdata.dat" and the
// image picture for every "fx0..." name.
class EffectFiles : public LFmOverride {
 public:
  std::string sys, data, image;
  bool Exists(const char* name) override {
    const std::string n = name;
    return n == "fx.dat" || n == "fxdata.dat" || n.rfind("fx0", 0) == 0;
  }
  void OpenData(zutl::DFile& out, const char* name, uint32_t) override {
    const std::string n = name;
    OpenBytes(out, name, n == "fx.dat" ? sys : n == "fxdata.dat" ? data : image);
  }
};

// A system file of one image (its picture the bytes given) and an effect whose root starts one
// textureless quad part; both last a million frames.
inline zutl::rcptr<EffectFiles> QuadEffectFiles(std::string image) {
  zutl::rcptr<EffectFiles> files;
  files.Create();
  l3defx::SystemFile sf;
  sf.mips = {0};
  L3D_EFFECT_IMAGE im{0, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, {0, 0}, 1.0f, 1.0f, 1.0f, 1.0f, 0};
  sf.images = {im};
  files->sys = l3defx::WriteSystem(sf);
  files->image = std::move(image);
  l3defx::EffectFile ef;
  l3defx::Root root;
  root.root.events = {Ev(0, 2, {0}), Ev(1000000, 0)};
  l3defx::Part quad;
  quad.flags = 1;
  quad.events = {Ev(0, 3, {0, 0xFFFFFFFFu, 1}), Ev(1000000, 0)};
  root.parts = {quad};
  ef.roots = {root};
  files->data = l3defx::WriteEffect(ef);
  return files;
}

// Makes files the only pack, starts effects on r with its system file and loads the effect.
inline L3D_EFFECT_DATA* StartEffects(L3DEffectManager& effects, L3DRenderer& r, const zutl::rcptr<EffectFiles>& files) {
  lfmClearPacks();
  lfmRegistOverride(zutl::rcptr<LFmOverride>(files));
  const lfmPack pack = lfmRegistPack("");
  effects.Init(&r);
  effects.SetProp(pack, "fx");
  return effects.LoadData(r.nnids.AddNnid("fxdata"), pack, "fxdata");
}

}  // namespace l3dscene
