// The Direct3D 9 object over a backend's adapter descriptions: every query and check is answered
// here, so the OpenGL backend and the scripted one behave alike.
#include "platform/d3d9/d3d9.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/d3d9/d3d9_backend.h"
#include "platform/d3d9/d3d9_device_backend.h"
#include "platform/d3d9/d3d9_gl.h"

namespace d3d9 {

bool Guid::operator==(const Guid& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }

namespace {

std::mutex g_defaultLock;
std::shared_ptr<Backend> g_default;

bool Has(const std::vector<Format>& v, Format f) { return std::find(v.begin(), v.end(), f) != v.end(); }

bool IsFullScreenFormat(const AdapterDesc& a, Format f) {
  for (const DisplayMode& m : a.modes)
    if (m.format == f) return true;
  return false;
}

// The display formats the adapter can be in: the desktop's and those of its full-screen modes.
bool IsDisplayFormat(const AdapterDesc& a, Format f) {
  return f != kFmtUnknown && (a.current.format == f || IsFullScreenFormat(a, f));
}

// A back buffer shows on a display of its own format, or of the same layout without alpha.
bool BackBufferFits(Format display, Format back) {
  if (back == display) return true;
  return (display == kFmtX8R8G8B8 && back == kFmtA8R8G8B8) || (display == kFmtX1R5G5B5 && back == kFmtA1R5G5B5);
}

}  // namespace

uint32_t Direct3D9::GetAdapterCount() { return backend_->AdapterCount(); }

Result Direct3D9::GetAdapterIdentifier(uint32_t adapter, uint32_t, AdapterIdentifier* out) {
  const AdapterDesc* a = backend_->GetAdapter(adapter);
  if (!a || !out) return kErrInvalidCall;
  if (a->identifierFails) return kErrNotAvailable;
  *out = a->identifier;
  return kOk;
}

uint32_t Direct3D9::GetAdapterModeCount(uint32_t adapter, Format format) {
  const AdapterDesc* a = backend_->GetAdapter(adapter);
  if (!a) return 0;
  return static_cast<uint32_t>(std::count_if(a->modes.begin(), a->modes.end(),
                                             [format](const DisplayMode& m) { return m.format == format; }));
}

Result Direct3D9::EnumAdapterModes(uint32_t adapter, Format format, uint32_t mode, DisplayMode* out) {
  const AdapterDesc* a = backend_->GetAdapter(adapter);
  if (!a || !out) return kErrInvalidCall;
  uint32_t n = 0;
  for (const DisplayMode& m : a->modes) {
    if (m.format != format) continue;
    if (n++ == mode) {
      *out = m;
      return kOk;
    }
  }
  return kErrInvalidCall;
}

Result Direct3D9::GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) {
  const AdapterDesc* a = backend_->GetAdapter(adapter);
  if (!a || !out) return kErrInvalidCall;
  *out = a->current;
  return kOk;
}

Result Direct3D9::CheckDeviceType(uint32_t adapter, DevType type, Format displayFormat, Format backBufferFormat,
                                  bool windowed) {
  const AdapterDesc* a = backend_->GetAdapter(adapter);
  if (!a) return kErrInvalidCall;
  if (type != kDevTypeHal || !a->hal) return kErrNotAvailable;
  if (windowed) {
    if (displayFormat == kFmtUnknown || displayFormat != a->current.format) return kErrNotAvailable;
    if (backBufferFormat == kFmtUnknown) return kOk;
  } else if (!IsFullScreenFormat(*a, displayFormat)) {
    return kErrNotAvailable;
  }
  return BackBufferFits(displayFormat, backBufferFormat) ? kOk : kErrNotAvailable;
}

Result Direct3D9::CheckDeviceFormat(uint32_t adapter, DevType type, Format adapterFormat, uint32_t usage,
                                    ResourceType rtype, Format checkFormat) {
  const AdapterDesc* a = backend_->GetAdapter(adapter);
  if (!a) return kErrInvalidCall;
  if (type != kDevTypeHal || !a->hal) return kErrNotAvailable;
  if (!IsDisplayFormat(*a, adapterFormat)) return kErrNotAvailable;
  if (usage & kUsageDepthStencil)
    return rtype == kRTypeSurface && Has(a->depthFormats, checkFormat) ? kOk : kErrNotAvailable;
  if ((usage & kUsageRenderTarget) && !Has(a->renderTargetFormats, checkFormat)) return kErrNotAvailable;
  if (rtype == kRTypeTexture) {
    for (const auto& r : a->refusedTextures)
      if (r.first == adapterFormat && r.second == checkFormat) return kErrNotAvailable;
    return Has(a->textureFormats, checkFormat) ? kOk : kErrNotAvailable;
  }
  if (rtype == kRTypeSurface)
    return Has(a->textureFormats, checkFormat) || Has(a->renderTargetFormats, checkFormat) ? kOk : kErrNotAvailable;
  return kErrNotAvailable;
}

Result Direct3D9::CheckDepthStencilMatch(uint32_t adapter, DevType type, Format adapterFormat,
                                         Format renderTargetFormat, Format depthStencilFormat) {
  const AdapterDesc* a = backend_->GetAdapter(adapter);
  if (!a) return kErrInvalidCall;
  if (type != kDevTypeHal || !a->hal) return kErrNotAvailable;
  if (!IsDisplayFormat(*a, adapterFormat)) return kErrNotAvailable;
  if (!Has(a->depthFormats, depthStencilFormat)) return kErrNotAvailable;
  if (!IsDisplayFormat(*a, renderTargetFormat) && !Has(a->renderTargetFormats, renderTargetFormat))
    return kErrNotAvailable;
  return kOk;
}

Result Direct3D9::GetDeviceCaps(uint32_t adapter, DevType type, Caps* out) {
  const AdapterDesc* a = backend_->GetAdapter(adapter);
  if (!a || !out) return kErrInvalidCall;
  if (type != kDevTypeHal || !a->hal) return kErrNotAvailable;
  *out = a->caps;
  out->deviceType = type;
  out->adapterOrdinal = adapter;
  return kOk;
}

uint32_t Direct3D9::AddRef() { return ++refs_; }

uint32_t Direct3D9::Release() {
  if (refs_ == 0) return 0;
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

std::unique_ptr<DeviceBackend> Backend::CreateDeviceBackend(uint32_t) { return nullptr; }

void SetDeviceCaps(Caps* c) {
  c->devCaps = kDevCapsDrawPrimTlVertex | kDevCapsHwRasterization | kDevCapsHwTransformAndLight | kDevCapsPureDevice;
  c->primitiveMiscCaps = kPMiscCapsMaskZ | kPMiscCapsCullNone | kPMiscCapsCullCW | kPMiscCapsCullCCW;
  // Mip maps; any size (no power-of-two or square-only limits).
  c->textureCaps = kPTextureCapsMipMap | kPTextureCapsPerspective | kPTextureCapsAlpha;
  c->maxVolumeExtent = 256;
  c->maxTextureRepeat = 8192;
  c->maxAnisotropy = 1;
  c->maxVertexW = 1e10f;
  c->maxTextureBlendStages = 8;
  c->maxSimultaneousTextures = 8;
  c->maxActiveLights = 8;
  c->maxUserClipPlanes = 6;
  c->maxPointSize = 64.0f;
  c->maxPrimitiveCount = 0xFFFFFF;
  c->maxVertexIndex = 0xFFFFFF;
  c->maxStreams = 16;
  c->maxStreamStride = 2048;
  c->vertexShaderVersion = VsVersion(2, 0);
  c->maxVertexShaderConst = 256;
  c->pixelShaderVersion = PsVersion(2, 0);
}

std::vector<Format> DeviceTextureFormats() {
  return {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtR5G6B5, kFmtX1R5G5B5, kFmtA1R5G5B5, kFmtA4R4G4B4,
          kFmtA2R10G10B10, kFmtDXT1, kFmtDXT3, kFmtDXT5};
}

Direct3D9* Create(std::shared_ptr<Backend> backend) {
  if (!backend) {
    std::lock_guard<std::mutex> g(g_defaultLock);
    backend = g_default;
  }
  if (!backend) backend = CreateGlBackend();
  if (!backend || backend->AdapterCount() == 0) return nullptr;
  return new Direct3D9(std::move(backend));
}

Direct3D9* Direct3DCreate9(uint32_t sdkVersion) { return sdkVersion == kSdkVersion ? Create() : nullptr; }

void SetDefaultBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> g(g_defaultLock);
  g_default = std::move(backend);
}

}  // namespace d3d9
