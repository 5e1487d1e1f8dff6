// The renderer record: set-up of its fields, camera, light and fog, shader selection, the instance
// list, the translucent-draw pool, texture loading and the material bindings.
#include "gfx3d/render/l3d_renderer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/dmf.h"
#include "base/dstring.h"
#include "base/lerr.h"
#include "base/ltxt.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/device/l3d_trace.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/render/l3d_render_texts.h"

const L3D_RENDERER_VSOPTION kL3DVShaderOptions[L3D_VS_OPTION_COUNT] = {
    {"normal", 8, 3},       {"highlight", 9, 3}, {"furlight", 9, 3}, {"texlight", 7, 3},
    {"texhighlight", 8, 3}, {"texfurlight", 8, 3}, {"edge", 7, 3},   {"line", 5, 3},
    {"linecolor", 6, 3},    {"nolight", 5, 3},
};

L3DRenderer::L3DRenderer() {
  defaultOption.kind = 0;
  defaultOption.blend = 0;
  defaultOption.edgeWidth = 0.0f;
  defaultOption.color1 = {1.0f, 1.0f, 1.0f, 1.0f};
  defaultOption.color2 = {0.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < L3D_VS_OPTION_COUNT; ++i) {
    firstPaletteRegister[i] = kL3DVShaderOptions[i].firstPaletteRegister;
    registersPerVariant[i] = kL3DVShaderOptions[i].registersPerVariant;
  }
}

void L3DRenderer::Create(L3DDevice* d, const zutl::rcptr<zutl::DsndManager>& sound, zutl::DFile& pack) {
  device = d;
  seFrameRate = 60;
  soundManager = sound;
  random.Seed(uint32_t(std::time(nullptr)));
  fogEnabled = false;
  alphaInUse = 0;
  nnids.Release();
  for (uint32_t i = 0; i < L3D_VS_OPTION_COUNT; ++i) {
    firstPaletteRegister[i] = kL3DVShaderOptions[i].firstPaletteRegister;
    registersPerVariant[i] = kL3DVShaderOptions[i].registersPerVariant;
  }
  zutl::DMFile dmf;
  if (!dmf.Open(pack)) lerrFatal("%s", l3drtext::kTextPackOpen);
  for (uint32_t option = 0; option < L3D_VS_OPTION_COUNT; ++option) {
    for (uint32_t variant = 0; variant < L3D_VS_VARIANT_COUNT; ++variant) {
      char name[64];
      std::snprintf(name, sizeof name, "%s_b%d", kL3DVShaderOptions[option].name, int(variant));
      zutl::DFile entry;
      if (!dmf.OpenMember(entry, name)) lerrFatal(l3drtext::kTextPackEntry, kL3DVShaderOptions[option].name);
      if (device == nullptr) lerrFatal(l3drtext::kTextPackEntry, kL3DVShaderOptions[option].name);
      device->CreateVShader(vshaders[option * L3D_VS_VARIANT_COUNT + variant], entry);
      entry.Close();
    }
  }
  defaultOption.kind = 0;
  defaultOption.blend = 0;
  defaultOption.edgeWidth = 0.0f;
  zsd.head = nullptr;
  zsd.groupCount = 0;
  zsd.sortedCount = 0;
  systemNnid = nnids.AddNnid("system");
  if (!soundManager.IsEmpty()) {
    seOwned = std::make_unique<LSeManager>(soundManager, float(seFrameRate));
    seManager = seOwned.get();
  }
  effectOwned = std::make_unique<L3DEffectManager>();
  effectOwned->Init(this);
  effectManager = effectOwned.get();
}

void L3DRenderer::StopAll() {
  if (seManager != nullptr)
    while (seManager->active != nullptr) seManager->_StopVoice(seManager->active);
  if (effectManager != nullptr)
    while (effectManager->playing != nullptr) effectManager->_KillRoot(effectManager->playing);
}


void L3DRenderer::LoadTexture(const char* name, lfmPack pack, uint8_t mip, L3DTextureHandle& out) {
  if (textureLoader) {
    textureLoader(name, pack, mip, out);
    return;
  }
  if (device != nullptr) {
    LoadTexture(out, uint32_t(pack), name, mip);
    return;
  }
  out.Reset();
  out.Create();
  std::strncpy(out->name, name, 263);
  (void)mip;
}

void L3DRenderer::SetViewProjection(const LMat& v, const LMat& p) {
  derivedFlags = 0;
  view = v;
  projection = p;
  l3dMatMultiply(&viewProjection, &view, &projection);
  l3dMatTranspose(&viewProjectionT, &viewProjection);
}

void L3DRenderer::SetLightDirection(float x, float y, float z) {
  float r = 1.0f / std::sqrt(x * x + y * y + z * z);
  light[0] = x * r;
  light[1] = y * r;
  light[2] = z * r;
}

namespace {

// value x 255 rounded to the nearest integer, ties to even, cut to its low 8 bits; NaN and values
// out of the 32-bit range give 0.
uint32_t ColourByte(float value) {
  float v = value * 255.0f;
  constexpr float kShift = 8388608.0f;  // 2^23: adding and taking it away rounds to an integer
  if (v >= 0.0f && v < kShift)
    v = (v + kShift) - kShift;
  else if (v < 0.0f && v > -kShift)
    v = (v - kShift) + kShift;
  return uint32_t(zutl::DFloatToInt(v)) & 0xFFu;
}

}  // namespace

void L3DRenderer::SetFogColor(float r, float g, float b) {
  fogColor = (ColourByte(r) << 16) | (ColourByte(g) << 8) | ColourByte(b);
}

const LMat& L3DRenderer::_InverseViewProjection() {
  if ((derivedFlags & L3D_DERIVED_INV_VIEWPROJ) == 0) {
    l3dMatInverse(&invViewProjection, &viewProjection);
    derivedFlags |= L3D_DERIVED_INV_VIEWPROJ;
  }
  return invViewProjection;
}

const LMat& L3DRenderer::_InverseProjection() {
  if ((derivedFlags & L3D_DERIVED_INV_PROJ) == 0) {
    l3dMatInverse(&invProjection, &projection);
    derivedFlags |= L3D_DERIVED_INV_PROJ;
  }
  return invProjection;
}

float L3DRenderer::_EdgeFactor() {
  if ((derivedFlags & L3D_DERIVED_EDGE) == 0) {
    const LMat& m = _InverseProjection();
    // (1, 1, 0, 1) through the inverse projection, divided by w.
    float x = m.m[0][0] + m.m[1][0] + m.m[3][0];
    float y = m.m[0][1] + m.m[1][1] + m.m[3][1];
    float w = m.m[0][3] + m.m[1][3] + m.m[3][3];
    x /= w;
    y /= w;
    edgeAspect = y / x;
    edgeFactor = x / y;
    derivedFlags |= L3D_DERIVED_EDGE;
  }
  return edgeFactor;
}

void L3DRenderer::_SelectVShader(uint32_t option, uint32_t variant, uint32_t paletteCount) {
  if (variant >= L3D_VS_VARIANT_COUNT) lerrFatal(l3drtext::kTextSelectBones, int(variant));
  L3DDevice* dev = device;
  if (dev == nullptr || dev->device == nullptr) return;
  // A skinned pass writes bone 0 and every palette entry, three registers each; a rigid one stays
  // within the option's first registers.
  uint64_t top = variant == 0 ? uint64_t(uint32_t(firstPaletteRegister[option]))
                              : uint64_t(uint32_t(firstPaletteRegister[option])) +
                                    uint64_t(uint32_t(registersPerVariant[option])) * (uint64_t(paletteCount) + 1u);
  bool hardware = (dev->caps & L3D_DEVCAPS_VSHADER) != 0 && top <= dev->d3dCaps.maxVertexShaderConst;
  bool software = !hardware;
  if (software != dev->boundSoftware) {
    dev->boundSoftware = software;
    L3D_TRACE("SetSoftwareVertexProcessing(%d)", software ? 1 : 0);
    dev->device->SetSoftwareVertexProcessing(software);
  }
  L3DVShader* record = vshaders[option * L3D_VS_VARIANT_COUNT + variant].Get();
  d3d9::VertexShader* shader = record != nullptr ? record->shader : nullptr;
  if (shader != dev->boundVShader) {
    dev->boundVShader = shader;
    L3D_TRACE("SetVertexShader(slot %u)", option * L3D_VS_VARIANT_COUNT + variant);
    dev->device->SetVertexShader(shader);
  }
}


_L3D_RENDERER_ALPHASHADER* L3DRenderer::_TakeAlphaShader() {
  if (alphaInUse == alphaCount) {
    zutl::rcptr<_L3D_RENDERER_ALPHASHADER_ALLOC> block;
    block.Create();
    alphaStack.Reserve(alphaCount + 128);
    for (uint32_t i = 0; i < 128; ++i) alphaStack[alphaCount++] = &block->records[i];
    alphaBlocks.Add(block);
  }
  return alphaStack[alphaInUse++];
}

namespace {

// An absent filter matches anything; a present one is unquoted and compared without case.
bool FilterMatches(const L3D_TEXTREF& filter, const char* name) {
  if (filter.text == nullptr) return true;
  char buffer[264];
  ltxtCopyUnquote(buffer, filter.text, filter.length);
  return zutl::DstrCompareNoCase(buffer, name) == 0;
}

L3DTextureHandle Resolve(L3DTextureCallback callback, L3DObjectInstance* instance, const L3D_TEXTREF& name) {
  L3DTextureHandle out;
  if (callback == nullptr) return out;
  char buffer[264];
  buffer[0] = 0;
  if (name.text != nullptr) ltxtCopyUnquote(buffer, name.text, name.length);
  callback(out, instance, buffer, 0);
  return out;
}

}  // namespace

bool L3D_ANIMINST_MAT::Create(zutl::DList<L3D_RENDERER_SHADEROPT>& options, L3DObjectInstance* instance,
                              L3DTextureCallback callback, const L3D_PARTDATA_MESH* mesh, const char* partName) {
  using List = zutl::DList<L3D_RENDERER_SHADEROPT>;
  const char* meshName = mesh != nullptr ? mesh->name : "";
  zutl::rcptr<L3D_RENDERER_SHADEROPT> found;
  for (auto it = options.Begin(); !(it == options.End()); it = List::Next(it)) {
    zutl::rcptr<L3D_RENDERER_SHADEROPT> o = List::GetItem(it);
    if (FilterMatches(o->name1, partName) && FilterMatches(o->name2, meshName)) {
      found = o;
      break;
    }
  }
  if (!found) return false;
  option = found;
  texture0 = nullptr;
  if (callback != nullptr) callback(texture0, instance, mesh != nullptr ? mesh->texture : "", 1);
  switch (found->kind) {
    case 0:
      break;
    case 1:
      texture1 = Resolve(callback, instance, static_cast<L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(found.Get())->highlightTexture);
      break;
    case 2:
      texture1 = Resolve(callback, instance, static_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(found.Get())->furTexture);
      break;
    case 3:
      texture1 = Resolve(callback, instance, static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(found.Get())->texture1);
      break;
    case 4: {
      auto* o = static_cast<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(found.Get());
      texture1 = Resolve(callback, instance, o->texture1);
      texture2 = Resolve(callback, instance, o->texture2);
      break;
    }
    case 5: {
      auto* o = static_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(found.Get());
      texture1 = Resolve(callback, instance, o->texture1);
      texture2 = Resolve(callback, instance, o->texture2);
      break;
    }
    default:
      lerrFatal(l3dtext::kTextUnknownShader, int(found->kind));
  }
  return true;
}

void L3D_ANIMINST_MAT::SetDefault(L3DRenderer* renderer) {
  option = zutl::rcptr<L3D_RENDERER_SHADEROPT>::Borrow(&renderer->defaultOption);
  texture0 = nullptr;
  texture1 = nullptr;
  texture2 = nullptr;
}
