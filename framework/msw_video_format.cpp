// Format choices and capability checks over tslMswDirect3D.
#include "framework/msw_video_format.h"

#include "framework/tsl_startup.h"
#include "platform/d3d9/d3d9.h"

namespace {

d3d9::Direct3D9* D3d() { return static_cast<d3d9::Direct3D9*>(tslMswDirect3D); }

bool FullScreenOk(d3d9::Direct3D9* d, uint32_t adapter, uint32_t f) {
  return d->CheckDeviceType(adapter, d3d9::kDevTypeHal, f, f, false) == d3d9::kOk;
}

bool TextureOk(d3d9::Direct3D9* d, uint32_t adapter, uint32_t display, uint32_t f) {
  return d->CheckDeviceFormat(adapter, d3d9::kDevTypeHal, display, 0, d3d9::kRTypeTexture, f) == d3d9::kOk;
}

}  // namespace

bool _tslMswVideoIs16Bit(uint32_t format) {
  return format != d3d9::kFmtA8R8G8B8 && format != d3d9::kFmtX8R8G8B8 && format != d3d9::kFmtA2R10G10B10;
}

const char16_t* _tslMswVideoFormatName(uint32_t format) {
  switch (format) {
    case d3d9::kFmtA8R8G8B8: return u"A8R8G8B8";
    case d3d9::kFmtX8R8G8B8: return u"X8R8G8B8";
    case d3d9::kFmtR5G6B5: return u"R5G6B5";
    case d3d9::kFmtX1R5G5B5: return u"X1R5G5B5";
    case d3d9::kFmtA1R5G5B5: return u"A1R5G5B5";
    case d3d9::kFmtA4R4G4B4: return u"A4R4G4B4";
    case d3d9::kFmtA2R10G10B10: return u"A2R10G10B10";
    case d3d9::kFmtD32: return u"D32";
    case d3d9::kFmtD24S8: return u"D24S8";
    case d3d9::kFmtD24X8: return u"D24X8";
    case d3d9::kFmtD24X4S4: return u"D24X4S4";
    case d3d9::kFmtD16: return u"D16";
    case d3d9::kFmtDXT1: return u"DXT1";
    case d3d9::kFmtDXT5: return u"DXT5";
    default: return u"UNKNOWN";
  }
}

uint32_t _tslMswVideoGetRenderFormat(int32_t colour, uint32_t adapter) {
  d3d9::Direct3D9* d = D3d();
  if (!d) return d3d9::kFmtUnknown;
  switch (colour) {
    case 0:
      if (FullScreenOk(d, adapter, d3d9::kFmtA2R10G10B10)) return d3d9::kFmtA2R10G10B10;
      if (FullScreenOk(d, adapter, d3d9::kFmtX8R8G8B8)) return d3d9::kFmtX8R8G8B8;
      return d3d9::kFmtUnknown;
    case 1:
      if (FullScreenOk(d, adapter, d3d9::kFmtR5G6B5)) return d3d9::kFmtR5G6B5;
      if (FullScreenOk(d, adapter, d3d9::kFmtX1R5G5B5)) return d3d9::kFmtX1R5G5B5;
      return d3d9::kFmtUnknown;
    case 2: {
      d3d9::DisplayMode m;
      if (d->GetAdapterDisplayMode(adapter, &m) != d3d9::kOk) return d3d9::kFmtUnknown;
      if (d->CheckDeviceType(adapter, d3d9::kDevTypeHal, m.format, m.format, true) != d3d9::kOk)
        return d3d9::kFmtUnknown;
      return m.format;
    }
    default:
      return d3d9::kFmtUnknown;
  }
}

uint32_t _tslMswVideoGetDepthFormat(uint32_t renderFormat, uint32_t adapter) {
  d3d9::Direct3D9* d = D3d();
  if (!d || renderFormat == d3d9::kFmtUnknown) return d3d9::kFmtUnknown;
  static const uint32_t kOrder[] = {d3d9::kFmtD32, d3d9::kFmtD24S8, d3d9::kFmtD24X4S4, d3d9::kFmtD24X8, d3d9::kFmtD16};
  for (uint32_t f : kOrder) {
    if (d->CheckDeviceFormat(adapter, d3d9::kDevTypeHal, renderFormat, d3d9::kUsageDepthStencil, d3d9::kRTypeSurface,
                             f) != d3d9::kOk)
      continue;
    if (d->CheckDepthStencilMatch(adapter, d3d9::kDevTypeHal, renderFormat, renderFormat, f) == d3d9::kOk) return f;
  }
  return d3d9::kFmtUnknown;
}

uint32_t _tslMswVideoGetColorTextureFormat(uint32_t adapter, uint32_t displayFormat) {
  d3d9::Direct3D9* d = D3d();
  if (!d || displayFormat == d3d9::kFmtUnknown) return d3d9::kFmtUnknown;
  if (!_tslMswVideoIs16Bit(displayFormat))
    return TextureOk(d, adapter, displayFormat, d3d9::kFmtA8R8G8B8) ? d3d9::kFmtA8R8G8B8 : d3d9::kFmtUnknown;
  for (uint32_t f : {d3d9::kFmtR5G6B5, d3d9::kFmtA1R5G5B5, d3d9::kFmtA4R4G4B4})
    if (TextureOk(d, adapter, displayFormat, f)) return f;
  return d3d9::kFmtUnknown;
}

uint32_t _tslMswVideoGetAlphaTextureFormat(uint32_t displayFormat, uint32_t adapter) {
  d3d9::Direct3D9* d = D3d();
  if (!d || displayFormat == d3d9::kFmtUnknown) return d3d9::kFmtUnknown;
  const uint32_t f = _tslMswVideoIs16Bit(displayFormat) ? d3d9::kFmtA4R4G4B4 : d3d9::kFmtA8R8G8B8;
  return TextureOk(d, adapter, displayFormat, f) ? f : d3d9::kFmtUnknown;
}

bool _tslMswVideoCanCompress(uint32_t adapter, uint32_t displayFormat) {
  d3d9::Direct3D9* d = D3d();
  if (!d) return false;
  return TextureOk(d, adapter, displayFormat, d3d9::kFmtDXT1) || TextureOk(d, adapter, displayFormat, d3d9::kFmtDXT5);
}

bool _tslMswVideoHasVertexShader(uint32_t adapter) {
  d3d9::Direct3D9* d = D3d();
  d3d9::Caps c;
  if (!d || d->GetDeviceCaps(adapter, d3d9::kDevTypeHal, &c) != d3d9::kOk) return false;
  return c.vertexShaderVersion >= d3d9::VsVersion(2, 0) && c.maxStreams >= 16;
}

bool _tslMswVideoHasPixelShader(uint32_t adapter) {
  d3d9::Direct3D9* d = D3d();
  d3d9::Caps c;
  if (!d || d->GetDeviceCaps(adapter, d3d9::kDevTypeHal, &c) != d3d9::kOk) return false;
  return c.pixelShaderVersion >= d3d9::PsVersion(2, 0) && c.maxTextureBlendStages >= 8;
}
