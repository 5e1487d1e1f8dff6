// The OpenGL device backend: serials to storage, device states to the drawing core.
#include "platform/d3d9/d3d9_gl_device.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "platform/d3d9/d3d9_gl_renderer.h"
#include "platform/ui/window.h"

namespace d3d9 {

namespace {

GlDeviceOptions g_options;
std::atomic<bool> g_lossForTest{false};

class GlDevice final : public DeviceBackend {
 public:
  ~GlDevice() override {
    if (!renderer_) return;
    for (auto& [serial, t] : textures_) renderer_->DestroyTexture(t);
    for (auto& [serial, b] : buffers_) renderer_->DestroyBuffer(b);
    for (auto& [serial, p] : programs_) renderer_->DestroyProgram(p);
    for (auto& [serial, d] : depths_) renderer_->DestroyDepth(d);
    if (fullScreen_ && window_) SDL_SetWindowFullscreen(window_, 0);
  }

  Result Open(const PresentParameters& params, uint32_t, WindowHandle focusWindow) override {
    WindowHandle w = params.deviceWindow ? params.deviceWindow : focusWindow;
    uiWindow_ = ui::FromHandle(w);
    window_ = uiWindow_ ? static_cast<SDL_Window*>(ui::NativeHandle(uiWindow_)) : nullptr;
    GlRenderer::Options o;
    o.window = window_;
    o.allowS3tc = g_options.allowS3tc;
    renderer_ = GlRenderer::Create(o);
    if (!renderer_) return kErrNotAvailable;
    return MakeBackBuffer(params);
  }

  Result Reset(const PresentParameters& params) override { return MakeBackBuffer(params); }

  bool LossCause() override {
    if (g_lossForTest.load()) return true;
    // Full screen holds the display only while the window has the focus.
    return fullScreen_ && uiWindow_ && !ui::IsActive(uiWindow_);
  }

  Result CreateTexture(uint32_t serial, const TextureSpec& spec) override {
    GlTexture* t = renderer_->CreateTexture(spec.format, spec.width, spec.height, spec.levels);
    if (!t) return kErrOutOfVideoMemory;
    Replace(textures_, serial, t, [&](GlTexture* o) { renderer_->DestroyTexture(o); });
    ++textureEpoch_;
    return kOk;
  }
  void DestroyTexture(uint32_t serial) override {
    if (Drop(textures_, serial, [&](GlTexture* o) { renderer_->DestroyTexture(o); })) ++textureEpoch_;
  }
  Result UploadTexture(uint32_t serial, uint32_t level, const Rect& rect, const void* data, uint32_t pitch) override {
    auto it = textures_.find(serial);
    if (it == textures_.end()) return kErrInvalidCall;
    renderer_->UploadTexture(it->second, level, static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top),
                             static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top),
                             data, pitch);
    return kOk;
  }

  Result CreateDepthStencil(uint32_t serial, uint32_t width, uint32_t height, Format format) override {
    GlDepth* d = renderer_->CreateDepth(width, height, format);
    if (!d) return kErrOutOfVideoMemory;
    Replace(depths_, serial, d, [&](GlDepth* o) { renderer_->DestroyDepth(o); });
    return kOk;
  }
  void DestroyDepthStencil(uint32_t serial) override {
    Drop(depths_, serial, [&](GlDepth* o) { renderer_->DestroyDepth(o); });
  }

  Result CreateBuffer(uint32_t serial, bool, uint32_t size, uint32_t, Pool) override {
    GlBuffer* b = renderer_->CreateBuffer(size);
    if (!b) return kErrOutOfVideoMemory;
    Replace(buffers_, serial, b, [&](GlBuffer* o) { renderer_->DestroyBuffer(o); });
    ++bufferEpoch_;
    return kOk;
  }
  void DestroyBuffer(uint32_t serial) override {
    if (Drop(buffers_, serial, [&](GlBuffer* o) { renderer_->DestroyBuffer(o); })) ++bufferEpoch_;
  }
  Result UploadBuffer(uint32_t serial, uint32_t offset, uint32_t size, const void* data, bool) override {
    auto it = buffers_.find(serial);
    if (it == buffers_.end()) return kErrInvalidCall;
    renderer_->UploadBuffer(it->second, offset, size, data);
    return kOk;
  }

  Result CompileProgram(uint32_t serial, const Program& program) override {
    std::string error;
    GlProgram* p = renderer_->CreateProgram(program, &error);
    if (!p) return kErrInvalidCall;
    Replace(programs_, serial, p, [&](GlProgram* o) { renderer_->DestroyProgram(o); });
    return kOk;
  }
  void DestroyProgram(uint32_t serial) override {
    Drop(programs_, serial, [&](GlProgram* o) { renderer_->DestroyProgram(o); });
  }

  Result Clear(const ClearCall& call, const DeviceState& state) override {
    NoteDirtyConstants(state);
    if (!SelectTarget(state.renderTarget)) return kOk;
    GlDepth* d = Depth(state.depthStencil);
    for (uint32_t i = 0; i < call.rectCount; ++i) renderer_->Clear(call.flags, call.color, call.z, call.stencil, call.rects[i], d);
    return kOk;
  }

  Result Draw(const DrawCall& call, const DeviceState& state) override {
    NoteDirtyConstants(state);
    auto pit = programs_.find(state.vertexProgram);
    if (pit == programs_.end()) return kOk;
    if (!SelectTarget(state.renderTarget)) return kOk;
    GlDrawState s;
    s.renderStates = state.render;
    s.samplerStates = state.sampler;
    s.stageStates = state.stage;
    if (state.textureGen != textureGen_ || textureEpoch_ != seenTextureEpoch_) {
      for (uint32_t i = 0; i < kMaxSamplers; ++i) {
        auto it = state.texture[i] ? textures_.find(state.texture[i]) : textures_.end();
        bound_[i] = it == textures_.end() ? nullptr : it->second;
      }
      textureGen_ = state.textureGen;
      seenTextureEpoch_ = textureEpoch_;
    }
    s.textures = bound_;
    s.viewport = state.viewport;
    s.constants = state.vsConstants;
    s.constantsDirtyBegin = dirtyBegin_;
    s.constantsDirtyEnd = dirtyEnd_;
    s.program = pit->second;
    if (state.pixelProgram) {
      auto px = programs_.find(state.pixelProgram);
      if (px != programs_.end()) s.pixelProgram = px->second;
    }
    s.pixelConstants = state.psConstants;
    s.pixelConstantsDirtyBegin = psDirtyBegin_;
    s.pixelConstantsDirtyEnd = psDirtyEnd_;
    s.elements = state.elements;
    s.elementCount = state.elementCount;
    s.depth = Depth(state.depthStencil);
    if (call.up) {
      renderer_->DrawIndexedUp(s, call.type, call.minIndex, call.numVertices, call.primitiveCount, call.upIndices,
                               call.upIndexFormat, call.upVertices, call.upStride);
    } else {
      if (state.streamGen != streamGen_ || bufferEpoch_ != seenBufferEpoch_) {
        for (uint32_t i = 0; i < kMaxStreams; ++i) {
          const StreamSource& src = state.stream[i];
          auto it = src.buffer ? buffers_.find(src.buffer) : buffers_.end();
          streams_[i] = GlStream{it == buffers_.end() ? nullptr : it->second, src.offset, src.stride};
        }
        streamGen_ = state.streamGen;
        seenBufferEpoch_ = bufferEpoch_;
      }
      s.streams = streams_;
      auto it = state.indexBuffer ? buffers_.find(state.indexBuffer) : buffers_.end();
      s.indices = it == buffers_.end() ? nullptr : it->second;
      s.indexFormat = state.indexFormat;
      if (!s.indices) return kOk;
      renderer_->DrawIndexed(s, call.type, call.baseVertex, call.minIndex, call.numVertices, call.startIndex,
                             call.primitiveCount);
    }
    dirtyBegin_ = dirtyEnd_ = psDirtyBegin_ = psDirtyEnd_ = 0;
    return kOk;
  }

  Result Present() override {
    if (LossCause()) return kErrDeviceLost;
    renderer_->Present(interval_);
    return kOk;
  }

  Result ReadTarget(const TargetRef& target, uint32_t width, uint32_t height, Format format, void* out,
                    uint32_t pitch) override {
    if (target.object != kBackBufferSerial) {
      auto it = textures_.find(target.object);
      if (it == textures_.end()) return kErrInvalidCall;
      return renderer_->ReadTexture(it->second, target.level, out, pitch) ? kOk : kErrInvalidCall;
    }
    if (width != renderer_->backBufferWidth() || height != renderer_->backBufferHeight() ||
        format != renderer_->backBufferFormat())
      return kErrInvalidCall;
    return renderer_->ReadBackBuffer(out, pitch) ? kOk : kErrInvalidCall;
  }

 private:
  template <typename T, typename F>
  static void Replace(std::unordered_map<uint32_t, T*>& map, uint32_t serial, T* value, F destroy) {
    auto [it, fresh] = map.try_emplace(serial, value);
    if (!fresh) {
      destroy(it->second);
      it->second = value;
    }
  }

  // Destroys and forgets the object of a serial; false when there is none.
  template <class T, class F>
  static bool Drop(std::unordered_map<uint32_t, T*>& map, uint32_t serial, F destroy) {
    auto it = map.find(serial);
    if (it == map.end()) return false;
    destroy(it->second);
    map.erase(it);
    return true;
  }

  // The front end empties its range of written constants after every draw and clear; what was
  // written waits here until a draw reaches the core.
  void NoteDirtyConstants(const DeviceState& state) {
    Widen(&dirtyBegin_, &dirtyEnd_, state.vsDirtyBegin, state.vsDirtyEnd);
    Widen(&psDirtyBegin_, &psDirtyEnd_, state.psDirtyBegin, state.psDirtyEnd);
  }
  static void Widen(uint32_t* begin, uint32_t* end, uint32_t b, uint32_t e) {
    if (e <= b) return;
    if (*end > *begin) {
      *begin = std::min(*begin, b);
      *end = std::max(*end, e);
    } else {
      *begin = b;
      *end = e;
    }
  }

  // The back buffer or a texture's level; false when the target cannot be drawn into (its draws and
  // clears then do nothing).
  bool SelectTarget(const TargetRef& t) {
    if (t.object == kBackBufferSerial) return renderer_->SetTarget(nullptr, 0);
    auto it = textures_.find(t.object);
    return it != textures_.end() && renderer_->SetTarget(it->second, t.level);
  }

  GlDepth* Depth(uint32_t serial) {
    if (!serial) return nullptr;
    auto it = depths_.find(serial);
    return it == depths_.end() ? nullptr : it->second;
  }

  Result MakeBackBuffer(const PresentParameters& p) {
    if (!renderer_->SetBackBuffer(p.backBufferWidth, p.backBufferHeight, p.backBufferFormat)) return kErrOutOfVideoMemory;
    DestroyDepthStencil(kAutoDepthSerial);
    if (p.enableAutoDepthStencil) {
      const Result r = CreateDepthStencil(kAutoDepthSerial, p.backBufferWidth, p.backBufferHeight, p.autoDepthStencilFormat);
      if (Failed(r)) return r;
    }
    interval_ = p.presentationInterval == kPresentIntervalImmediate ? 0 : 1;
    // Full screen sets the window's display mode; a window leaves it.
    fullScreen_ = !p.windowed;
    if (window_ && renderer_->HasWindow()) {
      if (fullScreen_) {
        SDL_DisplayMode mode{};
        mode.w = static_cast<int>(p.backBufferWidth);
        mode.h = static_cast<int>(p.backBufferHeight);
        mode.refresh_rate = static_cast<int>(p.fullScreenRefreshRateInHz);
        SDL_DisplayMode closest;
        if (SDL_GetClosestDisplayMode(SDL_GetWindowDisplayIndex(window_), &mode, &closest)) SDL_SetWindowDisplayMode(window_, &closest);
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN);
      } else {
        SDL_SetWindowFullscreen(window_, 0);
      }
    }
    return kOk;
  }

  std::unique_ptr<GlRenderer> renderer_;
  ui::Window* uiWindow_ = nullptr;
  SDL_Window* window_ = nullptr;
  bool fullScreen_ = false;
  int interval_ = 1;
  std::unordered_map<uint32_t, GlTexture*> textures_;
  std::unordered_map<uint32_t, GlBuffer*> buffers_;
  std::unordered_map<uint32_t, GlProgram*> programs_;
  std::unordered_map<uint32_t, GlDepth*> depths_;
  // Lookups kept between draws: valid while the state's generation and our own epochs stand.
  GlTexture* bound_[kMaxSamplers] = {};
  GlStream streams_[kMaxStreams];
  uint64_t textureGen_ = ~0ull, streamGen_ = ~0ull;
  uint64_t textureEpoch_ = 0, seenTextureEpoch_ = ~0ull, bufferEpoch_ = 0, seenBufferEpoch_ = ~0ull;
  uint32_t dirtyBegin_ = 0, dirtyEnd_ = 0, psDirtyBegin_ = 0, psDirtyEnd_ = 0;
};

}  // namespace

void SetGlDeviceOptions(const GlDeviceOptions& options) { g_options = options; }
GlDeviceOptions GetGlDeviceOptions() { return g_options; }
void SetGlDeviceLossForTest(bool lost) { g_lossForTest = lost; }

std::unique_ptr<DeviceBackend> CreateGlDeviceBackend() { return std::make_unique<GlDevice>(); }

}  // namespace d3d9
