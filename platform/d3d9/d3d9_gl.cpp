// The OpenGL backend: the displays from SDL's video, the device from an OpenGL probe through EGL.
// Every OpenGL entry point is fetched through EGL, so nothing links to a GL library directly.
#include "platform/d3d9/d3d9_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include <algorithm>

#include "platform/d3d9/d3d9_gl_device.h"
#include "platform/sys/codepage.h"
#include "platform/ui/window.h"
#include <cstdio>
#include <cstring>

namespace d3d9 {

namespace {

constexpr unsigned kGlVendor = 0x1F00, kGlRenderer = 0x1F01, kGlVersion = 0x1F02, kGlExtensions = 0x1F03;
constexpr unsigned kGlMaxTextureSize = 0x0D33, kGlMaxVertexAttribs = 0x8869, kGlMaxTextureImageUnits = 0x8872;
constexpr unsigned kGlMajorVersion = 0x821B, kGlMinorVersion = 0x821C, kGlNumExtensions = 0x821D;
using GetStringFn = const unsigned char* (*)(unsigned);
using GetStringiFn = const unsigned char* (*)(unsigned, unsigned);
using GetIntegervFn = void (*)(unsigned, int*);

// The display is opened once and kept for the process: the device made later draws through it,
// and the driver it loaded stays loaded (its one-time set-up is never torn down).
EGLDisplay OpenDisplayOnce() {
  const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (ext && getPlatformDisplay && std::strstr(ext, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major, minor;
    if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor)) return d;
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLint major, minor;
  if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor)) return d;
  return EGL_NO_DISPLAY;
}


bool ReadContext(GlProbe* out) {
  auto getString = reinterpret_cast<GetStringFn>(eglGetProcAddress("glGetString"));
  auto getStringi = reinterpret_cast<GetStringiFn>(eglGetProcAddress("glGetStringi"));
  auto getIntegerv = reinterpret_cast<GetIntegervFn>(eglGetProcAddress("glGetIntegerv"));
  if (!getString || !getIntegerv) return false;
  auto text = [&](unsigned name) {
    const unsigned char* s = getString(name);
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
  };
  out->vendor = text(kGlVendor);
  out->renderer = text(kGlRenderer);
  out->version = text(kGlVersion);
  if (out->renderer.empty()) return false;
  getIntegerv(kGlMajorVersion, &out->major);
  getIntegerv(kGlMinorVersion, &out->minor);
  getIntegerv(kGlMaxTextureSize, &out->maxTextureSize);
  getIntegerv(kGlMaxVertexAttribs, &out->maxVertexAttribs);
  getIntegerv(kGlMaxTextureImageUnits, &out->maxTextureUnits);
  int n = 0;
  if (getStringi) getIntegerv(kGlNumExtensions, &n);
  for (int i = 0; i < n; ++i) {
    const unsigned char* e = getStringi(kGlExtensions, static_cast<unsigned>(i));
    if (e && std::strcmp(reinterpret_cast<const char*>(e), "GL_EXT_texture_compression_s3tc") == 0) out->s3tc = true;
  }
  if (!getStringi) {
    std::string all = text(kGlExtensions);
    out->s3tc = all.find("GL_EXT_texture_compression_s3tc") != std::string::npos;
  }
  return true;
}

// 64-bit FNV-1a from a starting value.
uint64_t Fnv(const std::string& s, uint64_t h) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// The last group of dotted numbers in the version text ("4.5 (Core Profile) Mesa 22.3.6" gives
// 22.3.6.0), as four 16-bit numbers, most significant first.
void DriverVersion(const std::string& v, uint32_t* high, uint32_t* low) {
  uint32_t best[4] = {0, 0, 0, 0};
  size_t i = 0;
  while (i < v.size()) {
    if (!(v[i] >= '0' && v[i] <= '9')) {
      ++i;
      continue;
    }
    uint32_t parts[4] = {0, 0, 0, 0};
    int count = 0;
    while (i < v.size()) {
      uint32_t n = 0;
      bool digits = false;
      while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
        n = std::min<uint32_t>(n * 10 + static_cast<uint32_t>(v[i] - '0'), 0xFFFF);
        digits = true;
        ++i;
      }
      if (!digits) break;
      if (count < 4) parts[count] = n;
      ++count;
      if (i < v.size() && v[i] == '.' && i + 1 < v.size() && v[i + 1] >= '0' && v[i + 1] <= '9') {
        ++i;
        continue;
      }
      break;
    }
    if (count >= 2) std::copy(parts, parts + 4, best);
  }
  *high = best[0] << 16 | best[1];
  *low = best[2] << 16 | best[3];
}

Format FormatOfSdl(uint32_t sdl) {
  switch (sdl) {
    case SDL_PIXELFORMAT_RGB565: return kFmtR5G6B5;
    case SDL_PIXELFORMAT_RGB555: return kFmtX1R5G5B5;
    case SDL_PIXELFORMAT_ARGB2101010: return kFmtA2R10G10B10;
    default: break;
  }
  if (SDL_BITSPERPIXEL(sdl) >= 24) return kFmtX8R8G8B8;
  if (SDL_BITSPERPIXEL(sdl) == 16) return kFmtR5G6B5;
  if (SDL_BITSPERPIXEL(sdl) == 15) return kFmtX1R5G5B5;
  return kFmtUnknown;
}

void AddMode(std::vector<DisplayMode>* modes, const DisplayMode& m) {
  for (const DisplayMode& o : *modes)
    if (o.width == m.width && o.height == m.height && o.refreshRate == m.refreshRate && o.format == m.format) return;
  modes->push_back(m);
}

// The driver's texts are UTF-8; the identifier's are the system's 8-bit code page. A character
// with no place there becomes '?'.
void CopyText(char* out, size_t capacity, const std::string& utf8) {
  std::string text;
  if (!sys::Utf8ToCp932(utf8, text)) {
    text.clear();
    for (unsigned char c : utf8) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  std::snprintf(out, capacity, "%s", text.c_str());
  // Never end on the lead byte of a cut double-byte character.
  size_t n = std::strlen(out), i = 0;
  while (i < n) {
    const size_t step = sys::IsLeadByte932(static_cast<unsigned char>(out[i])) ? 2 : 1;
    if (i + step > n) {
      out[i] = 0;
      break;
    }
    i += step;
  }
}

class GlBackend final : public Backend {
 public:
  explicit GlBackend(std::vector<AdapterDesc> a) : adapters_(std::move(a)) {}
  uint32_t AdapterCount() override { return static_cast<uint32_t>(adapters_.size()); }
  const AdapterDesc* GetAdapter(uint32_t adapter) override {
    return adapter < adapters_.size() ? &adapters_[adapter] : nullptr;
  }
  std::unique_ptr<DeviceBackend> CreateDeviceBackend(uint32_t adapter) override {
    return adapter < adapters_.size() ? CreateGlDeviceBackend() : nullptr;
  }

 private:
  std::vector<AdapterDesc> adapters_;
};

}  // namespace

void* OpenEglDisplay() {
  static const EGLDisplay d = OpenDisplayOnce();
  return d;
}

bool ProbeGl(GlProbe* out) {
  *out = GlProbe{};
  EGLDisplay d = static_cast<EGLDisplay>(OpenEglDisplay());
  if (d == EGL_NO_DISPLAY) return false;
  bool ok = false;
  if (eglBindAPI(EGL_OPENGL_API)) {
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    if (!eglChooseConfig(d, configAttribs, &config, 1, &n)) n = 0;
    const EGLint core[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                           EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext c = eglCreateContext(d, n > 0 ? config : nullptr, EGL_NO_CONTEXT, core);
    if (c == EGL_NO_CONTEXT) c = eglCreateContext(d, n > 0 ? config : nullptr, EGL_NO_CONTEXT, nullptr);
    if (c != EGL_NO_CONTEXT) {
      // Without surfaceless contexts a 1x1 pixel buffer stands in for the surface.
      EGLSurface s = EGL_NO_SURFACE;
      const char* ext = eglQueryString(d, EGL_EXTENSIONS);
      if (!(ext && std::strstr(ext, "EGL_KHR_surfaceless_context")) && n > 0) {
        const EGLint pb[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        s = eglCreatePbufferSurface(d, config, pb);
      }
      if (eglMakeCurrent(d, s, s, c)) {
        ok = ReadContext(out);
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      if (s != EGL_NO_SURFACE) eglDestroySurface(d, s);
      eglDestroyContext(d, c);
    }
  }
  return ok;
}

AdapterDesc DescribeGlAdapter(const GlProbe& probe, const DisplayMode& current, const std::vector<DisplayMode>& modes) {
  AdapterDesc a;
  AdapterIdentifier& id = a.identifier;
  CopyText(id.driver, sizeof id.driver, probe.vendor);
  CopyText(id.description, sizeof id.description, probe.renderer);
  std::snprintf(id.deviceName, sizeof id.deviceName, "%s", "OpenGL");
  DriverVersion(probe.version, &id.driverVersionHighPart, &id.driverVersionLowPart);
  const std::string key = probe.vendor + "\n" + probe.renderer;
  const uint64_t h0 = Fnv(key, 0xCBF29CE484222325ull), h1 = Fnv(key, 0x84222325CBF29CE4ull);
  for (int i = 0; i < 8; ++i) {
    id.deviceIdentifier.bytes[i] = static_cast<uint8_t>(h0 >> (8 * i));
    id.deviceIdentifier.bytes[8 + i] = static_cast<uint8_t>(h1 >> (8 * i));
  }
  a.current = current;
  a.modes = modes;
  // Sized formats every OpenGL 3.3 device has for textures and render buffers; DXT textures go to
  // S3TC where the driver has it and are decoded on the processor where it has not.
  a.textureFormats = DeviceTextureFormats();
  a.renderTargetFormats = {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtR5G6B5, kFmtA2R10G10B10};
  a.depthFormats = {kFmtD24S8, kFmtD24X8, kFmtD16};
  Caps& c = a.caps;
  SetDeviceCaps(&c);
  c.maxTextureWidth = c.maxTextureHeight = static_cast<uint32_t>(std::max(probe.maxTextureSize, 0));
  c.maxTextureAspectRatio = c.maxTextureWidth;
  return a;
}

std::shared_ptr<Backend> CreateGlBackend() {
  GlProbe probe;
  if (!ProbeGl(&probe)) return nullptr;
  // The device the game builds needs OpenGL 3.3; an older one is no device at all.
  if (probe.major < 3 || (probe.major == 3 && probe.minor < 3)) return nullptr;
  // The game's window, made after this, must be able to hold the device's context.
  ui::SetOpenGlWindows(true);
  std::vector<AdapterDesc> adapters;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    const int displays = SDL_GetNumVideoDisplays();
    for (int i = 0; i < displays; ++i) {
      SDL_DisplayMode desk;
      if (SDL_GetDesktopDisplayMode(i, &desk) != 0) continue;
      const DisplayMode current{static_cast<uint32_t>(desk.w), static_cast<uint32_t>(desk.h),
                                static_cast<uint32_t>(desk.refresh_rate), FormatOfSdl(desk.format)};
      std::vector<DisplayMode> modes;
      const int n = SDL_GetNumDisplayModes(i);
      for (int j = 0; j < n; ++j) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(i, j, &m) != 0) continue;
        DisplayMode dm{static_cast<uint32_t>(m.w), static_cast<uint32_t>(m.h), static_cast<uint32_t>(m.refresh_rate),
                       FormatOfSdl(m.format)};
        if (dm.format == kFmtUnknown) continue;
        AddMode(&modes, dm);
        // A 32-bit mode also serves 16-bit full screen: the picture is drawn into a 16-bit
        // target and shown in the display's own depth.
        if (dm.format == kFmtX8R8G8B8 || dm.format == kFmtA2R10G10B10) AddMode(&modes, DisplayMode{dm.width, dm.height, dm.refreshRate, kFmtR5G6B5});
      }
      adapters.push_back(DescribeGlAdapter(probe, current, modes));
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // No display: the OpenGL device alone, drawing off screen at a nominal 32-bit desktop.
  if (adapters.empty()) adapters.push_back(DescribeGlAdapter(probe, DisplayMode{0, 0, 0, kFmtX8R8G8B8}, {}));
  return std::make_shared<GlBackend>(std::move(adapters));
}

}  // namespace d3d9
