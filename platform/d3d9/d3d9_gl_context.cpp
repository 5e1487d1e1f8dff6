// Making and keeping the device's OpenGL context.
#include "platform/d3d9/d3d9_gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include <cstring>

#include "platform/d3d9/d3d9_gl.h"

namespace d3d9 {

namespace {

void* SdlContext(SDL_Window* w) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) return nullptr;
  if (!(SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL)) return nullptr;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  return SDL_GL_CreateContext(w);
}

}  // namespace

std::unique_ptr<GlContext> GlContext::Create(void* window) {
  std::unique_ptr<GlContext> c(new GlContext);
  c->window_ = window;
  if (window) c->sdlContext_ = SdlContext(static_cast<SDL_Window*>(window));
  if (c->sdlContext_) return c;
  EGLDisplay d = static_cast<EGLDisplay>(OpenEglDisplay());
  if (d == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return nullptr;
  const char* ext = eglQueryString(d, EGL_EXTENSIONS);
  if (!ext || !std::strstr(ext, "EGL_KHR_surfaceless_context")) return nullptr;
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext ctx = EGL_NO_CONTEXT;
  if (std::strstr(ext, "EGL_KHR_no_config_context") || std::strstr(ext, "EGL_MESA_configless_context")) {
    ctx = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  }
  if (ctx == EGL_NO_CONTEXT) {
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    if (eglChooseConfig(d, configAttribs, &config, 1, &n) && n > 0) ctx = eglCreateContext(d, config, EGL_NO_CONTEXT, attribs);
  }
  if (ctx == EGL_NO_CONTEXT) return nullptr;
  c->eglDisplay_ = d;
  c->eglContext_ = ctx;
  if (!c->MakeCurrent()) return nullptr;
  return c;
}

GlContext::~GlContext() {
  if (sdlContext_) {
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(sdlContext_));
  }
  if (eglContext_) {
    EGLDisplay d = static_cast<EGLDisplay>(eglDisplay_);
    if (eglGetCurrentContext() == static_cast<EGLContext>(eglContext_))
      eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(d, static_cast<EGLContext>(eglContext_));
  }
}

bool GlContext::MakeCurrent() {
  if (sdlContext_)
    return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), static_cast<SDL_GLContext>(sdlContext_)) == 0;
  if (eglGetCurrentContext() == static_cast<EGLContext>(eglContext_)) return true;
  return eglMakeCurrent(static_cast<EGLDisplay>(eglDisplay_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(eglContext_)) == EGL_TRUE;
}

void GlContext::DrawableSize(int* w, int* h) const {
  *w = *h = 0;
  if (sdlContext_) SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window_), w, h);
}

void GlContext::SetSwapInterval(int interval) {
  if (!sdlContext_ || interval == interval_) return;
  interval_ = interval;
  SDL_GL_SetSwapInterval(interval);
}

void GlContext::Swap() {
  if (sdlContext_) SDL_GL_SwapWindow(static_cast<SDL_Window*>(window_));
}

}  // namespace d3d9
