// The format table and its queries.
#include "gfx3d/device/l3d_format.h"

#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_trace.h"

using namespace d3d9;

namespace {
constexpr Format kFmtD15S1 = 73;  // not among the stand-in's constants; only the table names it
}  // namespace

const L3D_FORMATINFO l3dFormatTable[19] = {
    {kFmtR5G6B5, 16, 0, 0, true, "R5G6B5"},     {kFmtX1R5G5B5, 16, 0, 0, true, "X1R5G5B5"},
    {kFmtA1R5G5B5, 16, 0, 0, false, "A1R5G5B5"}, {kFmtX4R4G4B4, 16, 0, 0, true, "X4R4G4B4"},
    {kFmtA4R4G4B4, 16, 0, 0, false, "A4R4G4B4"}, {kFmtX8R8G8B8, 32, 0, 0, true, "X8R8G8B8"},
    {kFmtA8R8G8B8, 32, 0, 0, false, "A8R8G8B8"}, {kFmtX8B8G8R8, 32, 0, 0, true, "X8B8G8R8"},
    {kFmtA8B8G8R8, 32, 0, 0, false, "A8B8G8R8"}, {kFmtR8G8B8, 24, 0, 0, true, "R8G8B8"},
    {kFmtDXT1, 0, 0, 0, false, "DXT1"},          {kFmtDXT3, 0, 0, 0, false, "DXT3"},
    {kFmtD15S1, 0, 15, 1, false, "D15S1"},       {kFmtD16, 0, 16, 0, false, "D16"},
    {kFmtD24X8, 0, 24, 0, false, "D24X8"},       {kFmtD24X4S4, 0, 24, 4, false, "D24X4S4"},
    {kFmtD24S8, 0, 24, 8, false, "D24S8"},       {kFmtD32, 0, 32, 0, false, "D32"},
    {kFmtUnknown, 0, 0, 0, false, ""},
};

namespace {

const L3D_FORMATINFO* Rows() { return l3dFormatTable; }
bool End(const L3D_FORMATINFO* r) { return r->name[0] == 0; }

}  // namespace

bool l3dIsFormatBits(Format format, uint32_t bits) {
  for (const L3D_FORMATINFO* r = Rows(); !End(r); ++r)
    if (r->format == format && r->colorBits == bits) return true;
  return false;
}

bool l3dCanUseWindow(uint32_t adapter) {
  const L3D_ADAPTER* a = l3dGetAdapter(adapter);
  Direct3D9* d3d = l3dGetDirect3D();
  if (!a || !d3d) return false;
  const uint32_t ord = a->caps.adapterOrdinal;
  DisplayMode mode{};
  L3D_TRACE("GetAdapterDisplayMode(%u)", ord);
  if (Failed(d3d->GetAdapterDisplayMode(ord, &mode))) return false;
  L3D_TRACE("CheckDeviceType(%u, HAL, %s, %s, windowed)", ord, l3dGetFormatName(mode.format),
            l3dGetFormatName(mode.format));
  return !Failed(d3d->CheckDeviceType(ord, kDevTypeHal, mode.format, mode.format, true));
}

bool l3dFindDisplayFormat(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, Format* out) {
  const L3D_ADAPTER* a = l3dGetAdapter(adapter);
  Direct3D9* d3d = l3dGetDirect3D();
  if (!a || !d3d) return false;
  const uint32_t ord = a->caps.adapterOrdinal;
  if (bits == 0) {
    if (!l3dCanUseWindow(adapter)) return false;
    DisplayMode mode{};
    L3D_TRACE("GetAdapterDisplayMode(%u)", ord);
    if (Failed(d3d->GetAdapterDisplayMode(ord, &mode))) return false;
    *out = mode.format;
    return true;
  }
  for (const L3D_FORMATINFO* r = Rows(); !End(r); ++r) {
    if (!r->display || r->colorBits != bits) continue;
    L3D_TRACE("GetAdapterModeCount(%u, %s)", ord, r->name);
    const uint32_t n = d3d->GetAdapterModeCount(ord, r->format);
    for (uint32_t j = 0; j < n; ++j) {
      DisplayMode mode{};
      L3D_TRACE("EnumAdapterModes(%u, %s, %u)", ord, r->name, j);
      if (Failed(d3d->EnumAdapterModes(ord, r->format, j, &mode))) continue;
      if (mode.width != width || mode.height != height) continue;
      L3D_TRACE("CheckDeviceType(%u, HAL, %s, %s, fullscreen)", ord, r->name, r->name);
      if (Failed(d3d->CheckDeviceType(ord, kDevTypeHal, r->format, r->format, false))) continue;
      *out = r->format;
      return true;
    }
  }
  return false;
}

bool l3dCanUseDXT(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height) {
  Format display = kFmtUnknown;
  if (!l3dFindDisplayFormat(adapter, bits, width, height, &display)) return false;
  Direct3D9* d3d = l3dGetDirect3D();
  const uint32_t ord = l3dGetAdapter(adapter)->caps.adapterOrdinal;
  for (Format f : {kFmtDXT1, kFmtDXT3}) {
    L3D_TRACE("CheckDeviceFormat(%u, HAL, %s, 0, TEXTURE, %s)", ord, l3dGetFormatName(display), l3dGetFormatName(f));
    if (Failed(d3d->CheckDeviceFormat(ord, kDevTypeHal, display, 0, kRTypeTexture, f))) return false;
  }
  return true;
}

bool l3dFindDepthFormat(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, Format* out) {
  Format display = kFmtUnknown;
  if (!l3dFindDisplayFormat(adapter, bits, width, height, &display)) return false;
  Direct3D9* d3d = l3dGetDirect3D();
  const uint32_t ord = l3dGetAdapter(adapter)->caps.adapterOrdinal;
  for (const L3D_FORMATINFO* r = Rows(); !End(r); ++r) {
    if (r->depthBits < 24) continue;
    L3D_TRACE("CheckDeviceFormat(%u, HAL, %s, DEPTHSTENCIL, SURFACE, %s)", ord, l3dGetFormatName(display), r->name);
    if (Failed(d3d->CheckDeviceFormat(ord, kDevTypeHal, display, kUsageDepthStencil, kRTypeSurface, r->format)))
      continue;
    L3D_TRACE("CheckDepthStencilMatch(%u, HAL, %s, %s, %s)", ord, l3dGetFormatName(display),
              l3dGetFormatName(display), r->name);
    if (Failed(d3d->CheckDepthStencilMatch(ord, kDevTypeHal, display, display, r->format))) continue;
    *out = r->format;
    return true;
  }
  return false;
}

const char* l3dGetFormatName(Format format) {
  for (const L3D_FORMATINFO* r = Rows(); !End(r); ++r)
    if (r->format == format) return r->name;
  return "unknown";
}
