// Device creation with its fallbacks, the capability report, release, restore after a loss or a
// resize, the viewport, the screenshot and the choice of texture formats.
#include "gfx3d/device/l3d_device.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/lerr.h"
#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_format.h"
#include "gfx3d/device/l3d_trace.h"
#include "image/dimage.h"
#include "image/dimg_file.h"
#include "platform/ui/window.h"

using namespace d3d9;

namespace {

void DefaultClientSize(WindowHandle window, int* width, int* height) {
  ui::GetClientSize(ui::FromHandle(window), width, height);
}

L3DClientSizeQuery gClientSize = &DefaultClientSize;

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

const char* Enable(uint32_t caps, uint32_t bit) { return (caps & bit) ? "enable" : "disable"; }

const char* ParamsText(const PresentParameters& p) {
  static char buf[160];
  std::snprintf(buf, sizeof buf, "%ux%u %s depth %s windowed %d interval 0x%X", p.backBufferWidth,
                p.backBufferHeight, l3dGetFormatName(p.backBufferFormat),
                p.enableAutoDepthStencil ? l3dGetFormatName(p.autoDepthStencilFormat) : "none", p.windowed ? 1 : 0,
                p.presentationInterval);
  return buf;
}

}  // namespace

void l3dSetClientSizeQuery(L3DClientSizeQuery query) { gClientSize = query ? query : &DefaultClientSize; }

bool l3dTextureKindOf(Format format, uint32_t* kind) {
  switch (format) {
    case kFmtR5G6B5: *kind = R5G6B5; return true;
    case kFmtX1R5G5B5:
    case kFmtA1R5G5B5: *kind = A1R5G5B5; return true;
    case kFmtX4R4G4B4:
    case kFmtA4R4G4B4: *kind = A4R4G4B4; return true;
    case kFmtR8G8B8: *kind = BGR24; return true;
    case kFmtX8R8G8B8:
    case kFmtA8R8G8B8: *kind = BGRA32; return true;
    case kFmtX8B8G8R8:
    case kFmtA8B8G8R8: *kind = RGBA32; return true;
    default: return false;
  }
}

L3DDevice::L3DDevice() = default;

L3DDevice::~L3DDevice() { Release(); }

void L3DDevice::_GetClientSize(uint32_t* width, uint32_t* height) const {
  int w = 0, h = 0;
  gClientSize(window, &w, &h);
  *width = w < 1 ? 1u : static_cast<uint32_t>(w);
  *height = h < 1 ? 1u : static_cast<uint32_t>(h);
}

void L3DDevice::Create(WindowHandle win, uint32_t adapterIndex, uint32_t bpp, uint32_t width, uint32_t height,
                       uint32_t options) {
  // 1. One device, on an adapter of the table.
  if (device != nullptr) lerrFatal("[L3DDevice::Create] すでに作成されている");
  if (adapterIndex >= l3dGetAdapterCount())
    lerrFatal("[L3DDevice::Create] 指定されたアダプタ番号(%d)は存在しない", static_cast<int>(adapterIndex));
  const L3D_ADAPTER& entry = *l3dGetAdapter(adapterIndex);
  Direct3D9* d3d = l3dGetDirect3D();

  // 2. Start from nothing.
  adapter = adapterIndex;
  window = win;
  windowFlag = false;
  lostFlag = false;
  fullParams = PresentParameters{};
  windowParams = PresentParameters{};
  caps = 0;
  colorDepth = 0;
  d3dCaps = entry.caps;
  const uint32_t ordinal = d3dCaps.adapterOrdinal;

  char description[256], driver[256];
  l3dCopyIdentifierText(description, sizeof description, entry.identifier.description,
                        sizeof entry.identifier.description, 255);
  l3dCopyIdentifierText(driver, sizeof driver, entry.identifier.driver, sizeof entry.identifier.driver, 255);

  // 3. The desktop's colour depth.
  int32_t desktopDepth = 0;
  {
    DisplayMode mode{};
    L3D_TRACE("GetAdapterDisplayMode(%u)", ordinal);
    if (!Failed(d3d->GetAdapterDisplayMode(ordinal, &mode))) {
      for (int32_t bits : {16, 24, 32}) {
        if (l3dIsFormatBits(mode.format, static_cast<uint32_t>(bits))) {
          desktopDepth = bits;
          break;
        }
      }
    }
  }

  // 4. Full screen, when a size is asked for.
  int32_t fullDepth = 0;
  if (width != 0 && height != 0) {
    fullParams.backBufferWidth = width;
    fullParams.backBufferHeight = height;
    int32_t depths[4];
    int count = 0;
    if (bpp != 0) {
      depths[count++] = static_cast<int32_t>(bpp);
    } else {
      if (desktopDepth != 0) depths[count++] = desktopDepth;
      depths[count++] = 16;
      depths[count++] = 32;
      depths[count++] = 24;
    }
    for (int i = 0; i < count; ++i) {
      if (l3dFindDisplayFormat(adapter, static_cast<uint32_t>(depths[i]), width, height,
                               &fullParams.backBufferFormat)) {
        caps |= L3D_DEVCAPS_FULLSCREEN;
        fullDepth = depths[i];
        break;
      }
    }
    if (caps & L3D_DEVCAPS_FULLSCREEN) {
      fullParams.enableAutoDepthStencil = true;
      if (!l3dFindDepthFormat(adapter, static_cast<uint32_t>(fullDepth), width, height,
                              &fullParams.autoDepthStencilFormat))
        caps &= ~L3D_DEVCAPS_FULLSCREEN;
    }
    fullParams.backBufferCount = 0;
    fullParams.multiSampleType = kMultiSampleNone;
    fullParams.swapEffect = kSwapEffectDiscard;
    fullParams.deviceWindow = nullptr;
    fullParams.windowed = false;
    fullParams.fullScreenRefreshRateInHz = 0;
    fullParams.presentationInterval = kPresentIntervalDefault;
  }

  // 5. The window, when the desktop can be drawn in.
  if (l3dCanUseWindow(adapter) && desktopDepth != 0) {
    _GetClientSize(&windowParams.backBufferWidth, &windowParams.backBufferHeight);
    if (l3dFindDisplayFormat(adapter, 0, 0, 0, &windowParams.backBufferFormat)) caps |= L3D_DEVCAPS_WINDOW;
    if (caps & L3D_DEVCAPS_WINDOW) {
      windowParams.enableAutoDepthStencil = true;
      if (!l3dFindDepthFormat(adapter, 0, 0, 0, &windowParams.autoDepthStencilFormat)) caps &= ~L3D_DEVCAPS_WINDOW;
    }
    windowParams.backBufferCount = 0;
    windowParams.multiSampleType = kMultiSampleNone;
    windowParams.swapEffect = kSwapEffectDiscard;
    windowParams.deviceWindow = nullptr;
    windowParams.windowed = true;
    windowParams.fullScreenRefreshRateInHz = 0;
    windowParams.presentationInterval = kPresentIntervalImmediate;
  }

  // 6. Some mode must be usable.
  const bool full = (caps & L3D_DEVCAPS_FULLSCREEN) != 0;
  const bool win32 = (caps & L3D_DEVCAPS_WINDOW) != 0;
  if (!full && !win32) lerrFatal("[L3DDevice::Create] D3D機能が利用できませんでした(%s/%s)", description, driver);

  // 7. The colour depth that decides the texture formats.
  if (full && win32)
    colorDepth = fullDepth > desktopDepth ? fullDepth : desktopDepth;
  else
    colorDepth = full ? fullDepth : desktopDepth;

  // 8. Compressed textures in every usable mode.
  if (options & L3D_CREATE_TEXCOMPRESS) {
    bool ok = true;
    if (full && !l3dCanUseDXT(adapter, static_cast<uint32_t>(fullDepth), width, height)) ok = false;
    if (ok && win32 && !l3dCanUseDXT(adapter, 0, 0, 0)) ok = false;
    if (ok) caps |= L3D_DEVCAPS_TEXCOMPRESS;
  }

  // 9. Mip maps and shaders.
  if ((options & L3D_CREATE_MIPMAP) && (d3dCaps.textureCaps & kPTextureCapsMipMap)) caps |= L3D_DEVCAPS_MIPMAP;
  if (d3dCaps.vertexShaderVersion >= 0xFFFE0101u) caps |= L3D_DEVCAPS_VSHADER;
  if (d3dCaps.pixelShaderVersion >= 0xFFFF0101u) caps |= L3D_DEVCAPS_PSHADER;

  // 10. The first choice of mode.
  windowFlag = win32 && ((options & L3D_CREATE_WINDOW) || !full);
  const bool firstChoice = windowFlag;

  // 11. Create, falling back to software vertex processing and then to the other mode.
  for (;;) {
    PresentParameters* params = windowFlag ? &windowParams : &fullParams;
    const uint32_t flags = (caps & L3D_DEVCAPS_VSHADER) ? (kCreateMixedVertexProcessing | kCreateMultithreaded)
                                                        : (kCreateSoftwareVertexProcessing | kCreateMultithreaded);
    L3D_TRACE("CreateDevice(%u, HAL, 0x%X, %s)", ordinal, flags, ParamsText(*params));
    if (!Failed(d3d->CreateDevice(ordinal, kDevTypeHal, window, flags, params, &device))) break;
    device = nullptr;
    if (flags & kCreateMixedVertexProcessing) {
      const uint32_t soft = kCreateSoftwareVertexProcessing | kCreateMultithreaded;
      L3D_TRACE("CreateDevice(%u, HAL, 0x%X, %s)", ordinal, soft, ParamsText(*params));
      if (!Failed(d3d->CreateDevice(ordinal, kDevTypeHal, window, soft, params, &device))) break;
      device = nullptr;
    }
    if (windowFlag) {
      if (full) windowFlag = false;
    } else {
      if (win32) windowFlag = true;
    }
    if (windowFlag == firstChoice) lerrFatal("[L3DDevice::Create] D3Dデバイスが作成できません");
  }

  // 12. Texture formats and the states.
  _CreateTextureManager();
  _InitStates();

  // 13. Vertex shaders need hardware vertex processing.
  if (caps & L3D_DEVCAPS_VSHADER) {
    DeviceCreationParameters cp{};
    L3D_TRACE("GetCreationParameters");
    device->GetCreationParameters(&cp);
    if (cp.behaviorFlags & kCreateSoftwareVertexProcessing) caps &= ~L3D_DEVCAPS_VSHADER;
  }

  // 14. The capability report, written as it is (a '%' in the driver's strings prints).
  const AdapterIdentifier& id = entry.identifier;
  std::string report = Text("[L3DDevice::Create] Using a D3D Adapter is %s(%s v%d.%d.%d.%d).\r\n", description,
                              driver, static_cast<int>(id.driverVersionHighPart >> 16),
                              static_cast<int>(id.driverVersionHighPart & 0xFFFF),
                              static_cast<int>(id.driverVersionLowPart >> 16),
                              static_cast<int>(id.driverVersionLowPart & 0xFFFF));
  if (caps & L3D_DEVCAPS_FULLSCREEN)
    report += Text("\tFullscreen:\r\n\t\tBackbuffer: %dx%dx%d(%s)\r\n\t\tDepth: %s\r\n",
                     static_cast<int>(fullParams.backBufferWidth), static_cast<int>(fullParams.backBufferHeight),
                     fullDepth, l3dGetFormatName(fullParams.backBufferFormat),
                     l3dGetFormatName(fullParams.autoDepthStencilFormat));
  else
    report += "\tCan't use in fullscreen mode.\r\n";
  if (caps & L3D_DEVCAPS_WINDOW)
    report += Text("\tWindow:\r\n\t\tBackbuffer: %dx%dx%d(%s)\r\n\t\tDepth: %s\r\n",
                     static_cast<int>(windowParams.backBufferWidth), static_cast<int>(windowParams.backBufferHeight),
                     desktopDepth, l3dGetFormatName(windowParams.backBufferFormat),
                     l3dGetFormatName(windowParams.autoDepthStencilFormat));
  else
    report += "\tCan't use in window mode.\r\n";
  report += Text(
      "\tStencil: %s\r\n\tTexture Compress: %s\r\n\tVertex Shader: %s\r\n\tVertex Shader Const: %d\r\n\tVertex "
      "Shader Matrix: %d\r\n\tPixel Shader: %s\r\n\tTexture mipmap: %s\r\n",
      Enable(caps, L3D_DEVCAPS_STENCIL), Enable(caps, L3D_DEVCAPS_TEXCOMPRESS), Enable(caps, L3D_DEVCAPS_VSHADER),
      static_cast<int>(d3dCaps.maxVertexShaderConst), 256, Enable(caps, L3D_DEVCAPS_PSHADER),
      Enable(caps, L3D_DEVCAPS_MIPMAP));
  lerrOutput(report.c_str(), 0);
}

void L3DDevice::_CreateTextureManager() {
  Direct3D9* d3d = l3dGetDirect3D();
  const uint32_t ordinal = d3dCaps.adapterOrdinal;
  const Format adapterFormat = windowFlag ? windowParams.backBufferFormat : fullParams.backBufferFormat;
  auto usable = [&](Format f) {
    L3D_TRACE("CheckDeviceFormat(%u, HAL, %s, 0, TEXTURE, %s)", ordinal, l3dGetFormatName(adapterFormat),
              l3dGetFormatName(f));
    return !Failed(d3d->CheckDeviceFormat(ordinal, kDevTypeHal, adapterFormat, 0, kRTypeTexture, f));
  };
  static const Format kColor16[] = {kFmtR5G6B5,   kFmtX1R5G5B5, kFmtA1R5G5B5, kFmtX4R4G4B4, kFmtA4R4G4B4,
                                    kFmtR8G8B8,   kFmtX8R8G8B8, kFmtA8R8G8B8, kFmtX8B8G8R8, kFmtA8B8G8R8};
  static const Format kColor32[] = {kFmtR8G8B8,   kFmtX8R8G8B8, kFmtA8R8G8B8, kFmtX8B8G8R8, kFmtA8B8G8R8,
                                    kFmtR5G6B5,   kFmtX1R5G5B5, kFmtA1R5G5B5, kFmtX4R4G4B4, kFmtA4R4G4B4};
  static const Format kAlpha16[] = {kFmtA4R4G4B4, kFmtA8R8G8B8, kFmtA8B8G8R8};
  static const Format kAlpha32[] = {kFmtA8R8G8B8, kFmtA8B8G8R8, kFmtA4R4G4B4};
  const bool low = colorDepth <= 16;

  colorFormat = kFmtUnknown;
  for (Format f : low ? kColor16 : kColor32) {
    if (usable(f)) {
      colorFormat = f;
      break;
    }
  }
  if (colorFormat == kFmtUnknown) lerrFatal("[L3DDevice::_CreateTexture] カラーテクスチャフォーマットが見つかりません");
  alphaFormat = kFmtUnknown;
  for (Format f : low ? kAlpha16 : kAlpha32) {
    if (usable(f)) {
      alphaFormat = f;
      break;
    }
  }
  if (alphaFormat == kFmtUnknown)
    lerrFatal("[L3DDevice::_CreateTexture] アルファテクスチャフォーマットが見つかりません");
  l3dTextureKindOf(colorFormat, &colorKind);
  l3dTextureKindOf(alphaFormat, &alphaKind);
  const std::string text =
      Text("[L3DDevice::_CreateTextureManager]\r\n\tColor texture format: %s\r\n\tAlpha texture format: %s\r\n",
             l3dGetFormatName(colorFormat), l3dGetFormatName(alphaFormat));
  lerrOutput(text.c_str(), 0);
}

void L3DDevice::Release() {
  if (device == nullptr) return;
  while (vshaders.Count() != 0) {
    L3DVShader* r = zutl::DList<L3DVShader>::GetItem(vshaders.Begin()).Get();
    if (r->shader) {
      L3D_TRACE("VertexShader::Release");
      r->shader->Release();
      r->shader = nullptr;
    }
    ReleaseVShader(r);
    r->device = nullptr;
  }
  while (pshaders.Count() != 0) {
    L3DPShader* r = zutl::DList<L3DPShader>::GetItem(pshaders.Begin()).Get();
    if (r->shader) {
      L3D_TRACE("PixelShader::Release");
      r->shader->Release();
      r->shader = nullptr;
    }
    ReleasePShader(r);
    r->device = nullptr;
  }
  while (ibuffers.Count() != 0) {
    L3DIBuffer* r = zutl::DList<L3DIBuffer>::GetItem(ibuffers.Begin()).Get();
    if (r->buffer) {
      L3D_TRACE("IndexBuffer::Release");
      r->buffer->Release();
      r->buffer = nullptr;
    }
    ReleaseIBuffer(r);
    r->device = nullptr;
  }
  while (vbuffers.Count() != 0) {
    L3DVBuffer* r = zutl::DList<L3DVBuffer>::GetItem(vbuffers.Begin()).Get();
    if (r->buffer) {
      L3D_TRACE("VertexBuffer::Release");
      r->buffer->Release();
      r->buffer = nullptr;
    }
    ReleaseVBuffer(r);
    r->device = nullptr;
  }
  while (textures.Count() != 0) {
    auto* r = static_cast<L3DTexture*>(zutl::DList<zutl::rcptr_holder>::GetItem(textures.Begin())->pointer);
    if (r->texture) {
      L3D_TRACE("Texture::Release");
      r->texture->Release();
      r->texture = nullptr;
    }
    ReleaseTexture(r);
    r->device = nullptr;
  }
  L3D_TRACE("Device::Release");
  device->Release();
  device = nullptr;
  boundVShader = nullptr;
  boundStream = nullptr;
  boundIndices = nullptr;
  boundSoftware = false;
}

bool L3DDevice::Restore(bool checkWindow) {
  // 1.
  if (device == nullptr) {
    lostFlag = true;
    return false;
  }
  lostFlag = false;
  Direct3D9* d3d = l3dGetDirect3D();
  uint32_t cw = 1, ch = 1;
  DisplayMode mode{};
  // 2. and 3.
  if (checkWindow) {
    _GetClientSize(&cw, &ch);
    L3D_TRACE("GetAdapterDisplayMode(%u)", d3dCaps.adapterOrdinal);
    if (Failed(d3d->GetAdapterDisplayMode(d3dCaps.adapterOrdinal, &mode))) {
      lostFlag = true;
      return false;
    }
    L3D_TRACE("TestCooperativeLevel");
    const Result level = device->TestCooperativeLevel();
    const bool unchanged = windowParams.backBufferWidth == cw && windowParams.backBufferHeight == ch &&
                           windowParams.backBufferFormat == mode.format && windowFlag;
    if (unchanged && !Failed(level)) return true;
    if (Failed(level) && level != kErrDeviceNotReset) {
      lostFlag = true;
      return false;
    }
  } else {
    L3D_TRACE("TestCooperativeLevel");
    const Result level = device->TestCooperativeLevel();
    if (!Failed(level)) return true;
    if (level != kErrDeviceNotReset) {
      lostFlag = true;
      return false;
    }
  }
  // 4. Reset.
  _UnbindAll();
  bool reset = false;
  if (checkWindow && (caps & L3D_DEVCAPS_WINDOW)) {
    PresentParameters copy = windowParams;
    copy.backBufferWidth = cw;
    copy.backBufferHeight = ch;
    copy.backBufferFormat = mode.format;
    L3D_TRACE("Reset(%s)", ParamsText(copy));
    if (!Failed(device->Reset(&copy))) {
      windowFlag = true;
      windowParams = copy;
      reset = true;
    }
  } else if (caps & L3D_DEVCAPS_FULLSCREEN) {
    L3D_TRACE("Reset(%s)", ParamsText(fullParams));
    if (!Failed(device->Reset(&fullParams))) {
      windowFlag = false;
      reset = true;
    }
  }
  if (!reset) {
    lostFlag = true;
    return false;
  }
  // 5. Dynamic buffers come back first, then every binding and state.
  for (auto it = vbuffers.Begin(); it != vbuffers.End(); it = zutl::DList<L3DVBuffer>::Next(it))
    zutl::DList<L3DVBuffer>::GetItem(it)->_Reset();
  _UnbindAll();
  _ApplyStates();
  return true;
}

void L3DDevice::SetViewportToClient() {
  if (device == nullptr) return;
  uint32_t w = 1, h = 1;
  _GetClientSize(&w, &h);
  const Viewport vp{0, 0, w, h, 0.0f, 1.0f};
  L3D_TRACE("SetViewport(0, 0, %u, %u, 0, 1)", w, h);
  device->SetViewport(&vp);
}

bool L3DDevice::SaveBackBuffer(const char* path) {
  if (device == nullptr) return false;
  Surface* back = nullptr;
  Surface* copy = nullptr;
  bool ok = false;
  do {
    L3D_TRACE("GetBackBuffer(0, 0, MONO)");
    if (Failed(device->GetBackBuffer(0, 0, kBackBufferTypeMono, &back))) break;
    SurfaceDesc desc{};
    L3D_TRACE("Surface::GetDesc");
    if (Failed(back->GetDesc(&desc))) break;
    L3D_TRACE("CreateOffscreenPlainSurface(%u, %u, %s, SYSTEMMEM)", desc.width, desc.height,
              l3dGetFormatName(desc.format));
    if (Failed(device->CreateOffscreenPlainSurface(desc.width, desc.height, desc.format, kPoolSystemMem, &copy,
                                                   nullptr)))
      break;
    L3D_TRACE("GetRenderTargetData");
    if (Failed(device->GetRenderTargetData(back, copy))) break;
    LockedRect locked{};
    L3D_TRACE("Surface::LockRect");
    if (Failed(copy->LockRect(&locked, nullptr, 0))) break;
    DImageKind kind;
    bool known = true;
    switch (desc.format) {
      case kFmtR8G8B8: kind = BGR24; break;
      case kFmtA8R8G8B8:
      case kFmtX8R8G8B8: kind = BGRA32; break;
      case kFmtR5G6B5: kind = R5G6B5; break;
      case kFmtX1R5G5B5:
      case kFmtA1R5G5B5: kind = A1R5G5B5; break;
      case kFmtA4R4G4B4: kind = A4R4G4B4; break;
      case kFmtA8B8G8R8:
      case kFmtX8B8G8R8: kind = RGBA32; break;
      default: known = false; kind = RGBA32; break;
    }
    if (known && locked.pitch > 0) {
      zutl::DImageHolder image;
      image.AttachRaw(locked.bits, desc.width, desc.height, static_cast<uint32_t>(locked.pitch), kind);
      zutl::DFile file;
      if (file.Open(zutl::DFile::kWrite | zutl::DFile::kAlways | zutl::DFile::kNew, path))
        ok = DimgWriteBitmap(file, image);
      file.Close();
    }
    L3D_TRACE("Surface::UnlockRect");
    copy->UnlockRect();
  } while (false);
  if (copy) {
    L3D_TRACE("Surface::Release");
    copy->Release();
  }
  if (back) {
    L3D_TRACE("Surface::Release");
    back->Release();
  }
  return ok;
}
