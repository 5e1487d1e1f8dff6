// Shader passes: the render states, texture stages and slots, vertex shader and constants a
// material is drawn with; the outline constants; and the unlit set-up of sprites and effects.
//
// The constant layouts are the contract with the shaders of the pack (content/shaders/renderer):
// rigid meshes (variant 0) get the world-view-projection and lighting turned into object space,
// skinned ones (variants 1 to 4) the view-projection, world-space lighting and the palette, three
// registers a bone. Components no shader reads are uploaded as 0.
#include <cmath>
#include <cstring>

#include "base/lerr.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/render/l3d_render_texts.h"
#include "gfx3d/render/l3d_renderer.h"

namespace {

using namespace d3d9;

struct Vec4 {
  float v[4];
};

Vec4 V(float x, float y, float z, float w) { return Vec4{{x, y, z, w}}; }

// The direction v (row vector, w = 0) through the upper 3x3 part of m, normalised.
void Direction(float out[3], const float v[3], const LMat& m) {
  float r[3];
  for (int j = 0; j < 3; ++j) r[j] = v[0] * m.m[0][j] + v[1] * m.m[1][j] + v[2] * m.m[2][j];
  float n = 1.0f / std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  for (int j = 0; j < 3; ++j) out[j] = r[j] * n;
}

// The fourth row of an inverse (the eye point) divided by its w, normalised.
void Eye(float out[3], const LMat& inverse) {
  const float* r = inverse.m[3];
  float x = r[0] / r[3], y = r[1] / r[3], z = r[2] / r[3];
  float n = 1.0f / std::sqrt(x * x + y * y + z * z);
  out[0] = x * n;
  out[1] = y * n;
  out[2] = z * n;
}

// The blend-mode states of an option; modes above 6 set nothing.
void SetBlend(L3DDevice* d, uint32_t mode) {
  static const uint32_t kBlends[7][2] = {{0, 0},
                                         {kBlendSrcAlpha, kBlendInvSrcAlpha},
                                         {kBlendSrcAlpha, kBlendOne},
                                         {kBlendOne, kBlendInvSrcAlpha},
                                         {kBlendDestColor, kBlendZero},
                                         {kBlendInvDestColor, kBlendInvSrcAlpha},
                                         {kBlendDestColor, kBlendOne}};
  if (mode == 0 || mode > 6) return;
  d->SetStateRender(kRsZWriteEnable, 0);
  d->SetStateRender(kRsAlphaBlendEnable, 1);
  d->SetStateRender(kRsSrcBlend, kBlends[mode][0]);
  d->SetStateRender(kRsDestBlend, kBlends[mode][1]);
}

void SetTexture(L3DDevice* d, uint32_t slot, const L3DTextureHandle& t) {
  if (!t.IsEmpty() && t->texture != nullptr) d->SetStateTexture(slot, t->texture);
}

}  // namespace

L3DRenderer::PassPath L3DRenderer::_PathOf(uint32_t kind, uint32_t textures) {
  switch (kind) {
    case 0:
      return {L3D_VS_NORMAL, 0};
    case 1:
      return textures < 2 ? PassPath{L3D_VS_NORMAL, 0} : PassPath{L3D_VS_HIGHLIGHT, 0};
    case 2:
      return textures < 2 ? PassPath{L3D_VS_NORMAL, 0} : PassPath{L3D_VS_FURLIGHT, 0};
    case 3:
      return textures < 2 ? PassPath{L3D_VS_NORMAL, 1} : PassPath{L3D_VS_TEXLIGHT, 0};
    case 4:
      return textures < 2 ? PassPath{L3D_VS_NORMAL, 1}
                          : textures == 2 ? PassPath{L3D_VS_TEXLIGHT, 0} : PassPath{L3D_VS_TEXHIGHLIGHT, 0};
    case 5:
      return textures < 2 ? PassPath{L3D_VS_NORMAL, 1}
                          : textures == 2 ? PassPath{L3D_VS_TEXLIGHT, 0} : PassPath{L3D_VS_TEXFURLIGHT, 0};
    default:
      lerrFatal("%s", l3drtext::kTextPassKind);
  }
}

void L3DRenderer::_UploadConstants(uint32_t start, const float* data, uint32_t count) {
  if (device == nullptr || device->device == nullptr || count == 0) return;
  device->device->SetVertexShaderConstantF(start, data, count);
}

void L3DRenderer::_UploadPalette(uint32_t first, const L3D_PARTDATA_RUNTIME* runtime) {
  // Bone 0 then every palette entry, the first three rows of each transposed matrix.
  const uint32_t count = runtime != nullptr ? runtime->paletteCount : 0;
  _UploadConstants(first, &palette[0].m[0][0], 3);
  for (uint32_t i = 0; i < count; ++i) _UploadConstants(first + 3 + 3 * i, &palette[runtime->palette[i]].m[0][0], 3);
}

void L3DRenderer::_LoadPalette(const L3DPartInstance* part) {
  const uint32_t n = part->matrixCount;
  palette.Reserve(n == 0 ? 1 : n);
  for (uint32_t i = 0; i < n; ++i) l3dMatTranspose(&palette[i], &part->palette[i]);
}

void L3DRenderer::_SetFogStates() {
  if (fogEnabled) {
    device->SetStateRender(kRsFogEnable, 1);
    device->SetStateRender(kRsFogColor, fogColor);
  } else {
    device->SetStateRender(kRsFogEnable, 0);
  }
}

bool L3DRenderer::_SetShaderPass(uint32_t pass, L3DPartInstance* part, L3D_PARTINST_MAT* mat) {
  if (pass != 0) return false;
  const L3D_ANIMINST_MAT* binding = mat->current != nullptr ? mat->current : &mat->own;
  const L3D_RENDERER_SHADEROPT* option = binding->option.Get();
  const uint32_t textures = device->d3dCaps.maxSimultaneousTextures;
  const PassPath path = _PathOf(option->kind, textures);
  const uint32_t variant = mat->maxBlend;
  if (variant > 4) lerrFatal(l3drtext::kTextSelectBones, int(variant));
  const L3D_PARTDATA_RUNTIME* runtime = mat->runtime.Get();

  device->ResetStates();
  _SetFogStates();
  SetBlend(device, option->blend);
  switch (path.option) {
    case L3D_VS_HIGHLIGHT:
    case L3D_VS_FURLIGHT:
      device->SetStateTexStage(1, kTssColorOp, kTopAdd);
      device->SetStateTexStage(1, kTssAlphaOp, kTopModulate);
      break;
    case L3D_VS_TEXLIGHT:
      device->SetStateTexStage(1, kTssColorOp, kTopModulate);
      device->SetStateTexStage(1, kTssAlphaOp, kTopModulate);
      break;
    case L3D_VS_TEXHIGHLIGHT:
    case L3D_VS_TEXFURLIGHT:
      device->SetStateTexStage(1, kTssColorOp, kTopModulate);
      device->SetStateTexStage(1, kTssAlphaOp, kTopModulate);
      device->SetStateTexStage(2, kTssColorOp, kTopAdd);
      device->SetStateTexStage(2, kTssAlphaOp, kTopModulate);
      break;
    default:
      break;
  }
  _SelectVShader(path.option, variant, runtime != nullptr ? runtime->paletteCount : 0);
  if (!mat->texture.IsEmpty() && mat->texture->texture != nullptr) {
    if ((mat->flags & kL3DMatUVAnimated) != 0) {
      device->SetStateSampler(0, kSampAddressU, kTAddressWrap);
      device->SetStateSampler(0, kSampAddressV, kTAddressWrap);
    }
    device->SetStateTexture(0, mat->texture->texture);
  }

  // What the paths upload.
  static const L3D_VEC4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
  L3D_VEC4 c1 = kWhite, c2 = kWhite;
  float value = 0.0f, value1 = 0.0f, value2 = 0.0f;
  float fur[3] = {0.0f, 0.0f, 0.0f};
  switch (option->kind) {
    case 0: {
      auto* o = static_cast<const L3D_RENDERER_SHADEROPT_NORMAL*>(option);
      c1 = o->color1;
      c2 = o->color2;
      break;
    }
    case 1: {
      auto* o = static_cast<const L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(option);
      c1 = o->color1;
      c2 = o->color2;
      value = o->highlightValue;
      break;
    }
    case 2: {
      auto* o = static_cast<const L3D_RENDERER_SHADEROPT_FURLIGHT*>(option);
      c1 = o->color1;
      c2 = o->color2;
      value = o->furValue;
      fur[0] = o->furVector.x;
      fur[1] = o->furVector.y;
      fur[2] = o->furVector.z;
      break;
    }
    case 3:
      value = value1 = static_cast<const L3D_RENDERER_SHADEROPT_TEXLIGHT*>(option)->value1;
      break;
    case 4: {
      auto* o = static_cast<const L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(option);
      value = value1 = o->value1;
      value2 = o->value2;
      break;
    }
    default: {
      auto* o = static_cast<const L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(option);
      value = value1 = o->value1;
      value2 = o->value2;
      fur[0] = o->furVector.x;
      fur[1] = o->furVector.y;
      fur[2] = o->furVector.z;
      break;
    }
  }
  if (path.white) c1 = c2 = kWhite;
  const float s = fogScale, o = fogOffset;
  const LMat& world = part->palette[0];

  Vec4 c[12];
  uint32_t n = 0;
  const LMat* matrix = nullptr;  // uploaded transposed after the n registers
  LMat wvpT;
  if (variant != 0) {
    const float* L = light;
    c[n++] = V(1.0f, s, o, 765.01f);
    switch (path.option) {
      case L3D_VS_NORMAL:
        c[n++] = V(L[0], L[1], L[2], 0.0f);
        c[n++] = V(c1.x, c1.y, c1.z, c1.w);
        c[n++] = V(c2.x, c2.y, c2.z, c2.w);
        break;
      case L3D_VS_HIGHLIGHT: {
        float e[3];
        Eye(e, _InverseViewProjection());
        c[n++] = V(L[0], L[1], L[2], value);
        c[n++] = V(c1.x, c1.y, c1.z, c1.w);
        c[n++] = V(c2.x, c2.y, c2.z, c2.w);
        c[n++] = V(e[0], e[1], e[2], 0.5f);
        break;
      }
      case L3D_VS_FURLIGHT:
        c[n++] = V(L[0], L[1], L[2], value);
        c[n++] = V(c1.x, c1.y, c1.z, c1.w);
        c[n++] = V(c2.x, c2.y, c2.z, c2.w);
        c[n++] = V(0.5f * fur[0], 0.5f * fur[1], 0.5f * fur[2], 0.5f);
        break;
      case L3D_VS_TEXLIGHT:
        c[n++] = V(0.5f * L[0], 0.5f * L[1], 0.5f * L[2], 0.5f);
        c[n++] = V(value, 0.0f, 0.0f, 0.0f);
        break;
      case L3D_VS_TEXHIGHLIGHT: {
        float e[3];
        Eye(e, _InverseViewProjection());
        c[n++] = V(L[0], L[1], L[2], value1);
        c[n++] = V(0.5f * L[0], 0.5f * L[1], 0.5f * L[2], 0.5f);
        c[n++] = V(e[0], e[1], e[2], value2);
        break;
      }
      default:  // texfurlight
        c[n++] = V(0.5f * L[0], 0.5f * L[1], 0.5f * L[2], 0.5f);
        c[n++] = V(0.5f * fur[0], 0.5f * fur[1], 0.5f * fur[2], 0.5f);
        c[n++] = V(value1, value2, 0.0f, 0.0f);
        break;
    }
    matrix = &viewProjectionT;
  } else {
    LMat inverseWorld, wvp;
    l3dMatInverse(&inverseWorld, &world);
    l3dMatMultiply(&wvp, &world, &viewProjection);
    l3dMatTranspose(&wvpT, &wvp);
    float lo[3];
    Direction(lo, light, inverseWorld);
    switch (path.option) {
      case L3D_VS_NORMAL:
        c[n++] = V(lo[0], lo[1], lo[2], 0.0f);
        c[n++] = V(c1.x, c1.y, c1.z, c1.w);
        c[n++] = V(c2.x, c2.y, c2.z, c2.w);
        c[n++] = V(s, o, 0.0f, 0.0f);
        break;
      case L3D_VS_HIGHLIGHT: {
        LMat inverseWvp;
        l3dMatInverse(&inverseWvp, &wvp);
        float e[3];
        Eye(e, inverseWvp);
        c[n++] = V(lo[0], lo[1], lo[2], value);
        c[n++] = V(c1.x, c1.y, c1.z, c1.w);
        c[n++] = V(c2.x, c2.y, c2.z, c2.w);
        c[n++] = V(e[0], e[1], e[2], 0.5f);
        c[n++] = V(s, o, 0.0f, 0.0f);
        break;
      }
      case L3D_VS_FURLIGHT: {
        float fo[3];
        Direction(fo, fur, inverseWorld);
        c[n++] = V(lo[0], lo[1], lo[2], value);
        c[n++] = V(c1.x, c1.y, c1.z, c1.w);
        c[n++] = V(c2.x, c2.y, c2.z, c2.w);
        c[n++] = V(0.5f * fo[0], 0.5f * fo[1], 0.5f * fo[2], 0.5f);
        c[n++] = V(s, o, 0.0f, 0.0f);
        break;
      }
      case L3D_VS_TEXLIGHT:
        c[n++] = V(0.5f * lo[0], 0.5f * lo[1], 0.5f * lo[2], 0.5f);
        c[n++] = V(value, s, o, 0.5f);
        break;
      case L3D_VS_TEXHIGHLIGHT: {
        LMat inverseWvp;
        l3dMatInverse(&inverseWvp, &wvp);
        float e[3];
        Eye(e, inverseWvp);
        c[n++] = V(lo[0], lo[1], lo[2], value1);
        c[n++] = V(0.5f * lo[0], 0.5f * lo[1], 0.5f * lo[2], 0.5f);
        c[n++] = V(e[0], e[1], e[2], value2);
        c[n++] = V(s, o, 0.0f, 0.0f);
        break;
      }
      default: {  // texfurlight
        float fo[3];
        Direction(fo, fur, inverseWorld);
        c[n++] = V(0.5f * lo[0], 0.5f * lo[1], 0.5f * lo[2], 0.5f);
        c[n++] = V(0.5f * fo[0], 0.5f * fo[1], 0.5f * fo[2], 0.5f);
        c[n++] = V(value1, value2, s, o);
        break;
      }
    }
    matrix = &wvpT;
  }
  _UploadConstants(0, c[0].v, n);
  _UploadConstants(n, &matrix->m[0][0], 4);
  if (variant != 0) _UploadPalette(uint32_t(firstPaletteRegister[path.option]), runtime);

  switch (path.option) {
    case L3D_VS_HIGHLIGHT:
    case L3D_VS_FURLIGHT:
      SetTexture(device, 1, mat->own.texture1);
      break;
    case L3D_VS_TEXLIGHT:
      SetTexture(device, 1, binding->texture1);
      break;
    case L3D_VS_TEXHIGHLIGHT:
    case L3D_VS_TEXFURLIGHT:
      SetTexture(device, 1, binding->texture1);
      SetTexture(device, 2, binding->texture2);
      break;
    default:
      break;
  }
  return true;
}

void L3DRenderer::_SetEdgeConstants(L3DPartInstance* part, L3D_PARTINST_MAT* mat) {
  const L3D_ANIMINST_MAT* binding = mat->current != nullptr ? mat->current : &mat->own;
  const L3D_RENDERER_SHADEROPT* option = binding->option.Get();
  const float k = _EdgeFactor();
  const float w = option->edgeWidth;
  const L3D_VEC4& e = option->edgeColor;
  const float s = fogScale, o = fogOffset;
  Vec4 c[4];
  uint32_t n = 0;
  if (mat->maxBlend != 0) {
    c[n++] = V(1.0f, s, o, 765.01f);
    c[n++] = V(w, w * k, 0.0f, 0.0f);
    c[n++] = V(e.x, e.y, e.z, e.w);
    _UploadConstants(0, c[0].v, n);
    _UploadConstants(n, &viewProjectionT.m[0][0], 4);
    _UploadPalette(uint32_t(firstPaletteRegister[L3D_VS_EDGE]), mat->runtime.Get());
  } else {
    LMat wvp, wvpT;
    l3dMatMultiply(&wvp, &part->palette[0], &viewProjection);
    l3dMatTranspose(&wvpT, &wvp);
    c[n++] = V(w, w * k, 0.0f, 0.0f);
    c[n++] = V(e.x, e.y, e.z, e.w);
    c[n++] = V(s, o, 0.0f, 0.0f);
    _UploadConstants(0, c[0].v, n);
    _UploadConstants(n, &wvpT.m[0][0], 4);
  }
}

void L3DRenderer::BeginNoLightDraw(const LMat& a, const LMat& b, const LMat& c) {
  _SetFogStates();
  _SelectVShader(L3D_VS_NOLIGHT, 0);
  LMat ab, abc, t;
  l3dMatMultiply(&ab, &a, &b);
  l3dMatMultiply(&abc, &ab, &c);
  l3dMatTranspose(&t, &abc);
  const float c0[4] = {fogScale, fogOffset, 0.0f, 0.0f};
  _UploadConstants(0, c0, 1);
  _UploadConstants(1, &t.m[0][0], 4);
}
