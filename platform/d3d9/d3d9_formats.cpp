// Texel formats, flexible vertex formats and the state defaults of the device.
#include <bit>
#include <cstring>

#include "platform/d3d9/d3d9_device.h"

namespace d3d9 {

bool IsDxt(Format f) { return f == kFmtDXT1 || f == kFmtDXT2 || f == kFmtDXT3 || f == kFmtDXT4 || f == kFmtDXT5; }

uint32_t FormatBits(Format f) {
  switch (f) {
    case kFmtA8R8G8B8:
    case kFmtX8R8G8B8:
    case kFmtA2R10G10B10:
    case kFmtA8B8G8R8:
    case kFmtX8B8G8R8:
    case kFmtD32:
    case kFmtD24S8:
    case kFmtD24X8:
    case kFmtD24X4S4:
      return 32;
    case kFmtR8G8B8:
      return 24;
    case kFmtR5G6B5:
    case kFmtX1R5G5B5:
    case kFmtA1R5G5B5:
    case kFmtA4R4G4B4:
    case kFmtX4R4G4B4:
    case kFmtD16:
      return 16;
    case kFmtDXT1:
      return 4;
    case kFmtDXT2:
    case kFmtDXT3:
    case kFmtDXT4:
    case kFmtDXT5:
      return 8;
    default:
      return 0;
  }
}

uint64_t FormatPitch(Format f, uint32_t width) {
  if (IsDxt(f)) return (static_cast<uint64_t>(width) + 3) / 4 * (f == kFmtDXT1 ? 8 : 16);
  return static_cast<uint64_t>(width) * (FormatBits(f) / 8);
}

uint32_t FormatRows(Format f, uint32_t height) { return IsDxt(f) ? (height + 3) / 4 : height; }

namespace {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

struct RenderDefaults {
  uint32_t v[kRenderStateCount] = {};
  RenderDefaults() {
    v[kRsZEnable] = kZbTrue;
    v[kRsFillMode] = kFillSolid;
    v[kRsShadeMode] = kShadeGouraud;
    v[kRsZWriteEnable] = 1;
    v[kRsLastPixel] = 1;
    v[kRsSrcBlend] = kBlendOne;
    v[kRsDestBlend] = kBlendZero;
    v[kRsCullMode] = kCullCCW;
    v[kRsZFunc] = kCmpLessEqual;
    v[kRsAlphaFunc] = kCmpAlways;
    v[kRsFogEnd] = Bits(1.0f);
    v[kRsFogDensity] = Bits(1.0f);
    v[kRsStencilFail] = 1;
    v[kRsStencilZFail] = 1;
    v[kRsStencilPass] = 1;
    v[kRsStencilFunc] = kCmpAlways;
    v[kRsStencilMask] = 0xFFFFFFFFu;
    v[kRsStencilWriteMask] = 0xFFFFFFFFu;
    v[kRsTextureFactor] = 0xFFFFFFFFu;
    v[kRsClipping] = 1;
    v[kRsLighting] = 1;
    v[kRsColorVertex] = 1;
    v[kRsLocalViewer] = 1;
    v[kRsDiffuseMaterialSource] = 1;
    v[kRsSpecularMaterialSource] = 2;
    v[kRsPointSize] = Bits(1.0f);
    v[kRsPointSizeMin] = Bits(1.0f);
    v[kRsPointScaleA] = Bits(1.0f);
    v[kRsMultiSampleAntialias] = 1;
    v[kRsMultiSampleMask] = 0xFFFFFFFFu;
    v[kRsPointSizeMax] = Bits(64.0f);
    v[kRsColorWriteEnable] = 15;
    v[kRsBlendOp] = kBlendOpAdd;
    v[kRsPositionDegree] = 3;
    v[kRsNormalDegree] = 1;
    v[kRsMinTessellationLevel] = Bits(1.0f);
    v[kRsMaxTessellationLevel] = Bits(1.0f);
    v[kRsAdaptiveTessZ] = Bits(1.0f);
    v[kRsCcwStencilFail] = 1;
    v[kRsCcwStencilZFail] = 1;
    v[kRsCcwStencilPass] = 1;
    v[kRsCcwStencilFunc] = kCmpAlways;
    v[kRsColorWriteEnable1] = 15;
    v[kRsColorWriteEnable2] = 15;
    v[kRsColorWriteEnable3] = 15;
    v[kRsBlendFactor] = 0xFFFFFFFFu;
    v[kRsSrcBlendAlpha] = kBlendOne;
    v[kRsDestBlendAlpha] = kBlendZero;
    v[kRsBlendOpAlpha] = kBlendOpAdd;
  }
};

const RenderDefaults g_render;

// Bytes of one element of each declaration type; 0 for types that do not exist.
uint32_t TypeSize(uint8_t type) {
  static const uint8_t kSize[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < sizeof kSize ? kSize[type] : 0;
}

}  // namespace

uint32_t DeclTypeSize(uint8_t type) { return TypeSize(type); }

uint32_t DefaultRenderState(uint32_t state, bool autoDepth) {
  if (state >= kRenderStateCount) return 0;
  if (state == kRsZEnable) return autoDepth ? kZbTrue : kZbFalse;
  return g_render.v[state];
}

uint32_t DefaultSamplerState(uint32_t state) {
  switch (state) {
    case kSampAddressU:
    case kSampAddressV:
    case kSampAddressW:
      return kTAddressWrap;
    case kSampMagFilter:
    case kSampMinFilter:
      return kTexfPoint;
    case kSampMaxAnisotropy:
      return 1;
    default:
      return 0;  // border colour, mip filter (none), LOD bias 0.0, level 0 ...
  }
}

uint32_t DefaultTextureStageState(uint32_t stage, uint32_t state) {
  switch (state) {
    case kTssColorOp:
      return stage == 0 ? kTopModulate : kTopDisable;
    case kTssAlphaOp:
      return stage == 0 ? kTopSelectArg1 : kTopDisable;
    case kTssColorArg1:
    case kTssAlphaArg1:
      return kTaTexture;
    case kTssColorArg2:
    case kTssAlphaArg2:
    case kTssColorArg0:
    case kTssAlphaArg0:
    case kTssResultArg:
      return kTaCurrent;
    case kTssTexCoordIndex:
      return stage;
    default:
      return 0;
  }
}

bool ElementsOfFvf(uint32_t fvf, std::vector<VertexElement>* out, uint32_t* stride) {
  constexpr uint32_t kKnown = kFvfPositionMask | kFvfNormal | kFvfPSize | kFvfDiffuse | kFvfSpecular |
                              kFvfTexCountMask | kFvfLastBetaUByte4 | kFvfLastBetaD3DColor | 0xFFFF0000u;
  out->clear();
  *stride = 0;
  if (fvf & ~kKnown) return false;
  if ((fvf & kFvfLastBetaUByte4) && (fvf & kFvfLastBetaD3DColor)) return false;
  uint16_t off = 0;
  auto add = [&](uint8_t type, uint8_t usage, uint8_t index) {
    out->push_back(VertexElement{0, off, type, kDeclMethodDefault, usage, index});
    off = static_cast<uint16_t>(off + TypeSize(type));
  };
  const uint32_t pos = fvf & kFvfPositionMask;
  int betas = 0;
  switch (pos) {
    case 0:
      break;
    case kFvfXyz:
      add(kDeclTypeFloat3, kDeclUsagePosition, 0);
      break;
    case kFvfXyzRhw:
      add(kDeclTypeFloat4, kDeclUsagePositionT, 0);
      break;
    case kFvfXyzW:
      add(kDeclTypeFloat4, kDeclUsagePosition, 0);
      break;
    case kFvfXyzB1:
    case kFvfXyzB2:
    case kFvfXyzB3:
    case kFvfXyzB4:
    case kFvfXyzB5:
      add(kDeclTypeFloat3, kDeclUsagePosition, 0);
      betas = static_cast<int>((pos - kFvfXyzRhw) / 2);
      break;
    default:
      return false;
  }
  const bool lastBeta = (fvf & (kFvfLastBetaUByte4 | kFvfLastBetaD3DColor)) != 0;
  if (lastBeta && betas == 0) return false;
  const int weights = lastBeta ? betas - 1 : betas;
  if (weights > 4) return false;
  if (weights > 0) add(static_cast<uint8_t>(kDeclTypeFloat1 + weights - 1), kDeclUsageBlendWeight, 0);
  if (lastBeta)
    add((fvf & kFvfLastBetaUByte4) ? kDeclTypeUByte4 : kDeclTypeD3DColor, kDeclUsageBlendIndices, 0);
  if (fvf & kFvfNormal) add(kDeclTypeFloat3, kDeclUsageNormal, 0);
  if (fvf & kFvfPSize) add(kDeclTypeFloat1, kDeclUsagePSize, 0);
  if (fvf & kFvfDiffuse) add(kDeclTypeD3DColor, kDeclUsageColor, 0);
  if (fvf & kFvfSpecular) add(kDeclTypeD3DColor, kDeclUsageColor, 1);
  const uint32_t texCount = (fvf & kFvfTexCountMask) >> kFvfTexCountShift;
  if (texCount > 8) return false;
  for (uint32_t i = 0; i < texCount; ++i) {
    static const uint8_t kTexType[] = {kDeclTypeFloat2, kDeclTypeFloat3, kDeclTypeFloat4, kDeclTypeFloat1};
    add(kTexType[(fvf >> (16 + 2 * i)) & 3], kDeclUsageTexCoord, static_cast<uint8_t>(i));
  }
  *stride = off;
  return true;
}

}  // namespace d3d9
