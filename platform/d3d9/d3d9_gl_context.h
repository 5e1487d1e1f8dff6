// The OpenGL 3.3 core context a device draws with: the SDL window's own context when the window
// can have one (a real video driver and an OpenGL window), else an EGL context without any surface
// (Mesa's software renderer when headless), which draws only into framebuffer objects.
#pragma once

#include <memory>

namespace d3d9 {

class GlContext {
 public:
  // window: the device's SDL window, or null. Null when no 3.3 core context can be made.
  static std::unique_ptr<GlContext> Create(void* window);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  bool MakeCurrent();
  // Whether pictures reach a window (Present shows them); false for the surfaceless context.
  bool HasWindow() const { return sdlContext_ != nullptr; }
  void* window() const { return window_; }
  // The window's drawable size in pixels (0 x 0 without a window).
  void DrawableSize(int* w, int* h) const;
  // Swap interval 1 waits for the vertical retrace, 0 does not; ignored where unsupported.
  void SetSwapInterval(int interval);
  void Swap();

 private:
  GlContext() = default;
  void* window_ = nullptr;
  void* sdlContext_ = nullptr;  // SDL_GLContext
  void* eglDisplay_ = nullptr;
  void* eglContext_ = nullptr;
  int interval_ = -1;
};

}  // namespace d3d9
