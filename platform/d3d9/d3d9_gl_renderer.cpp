// The OpenGL drawing core: resources, state mapping, programs, draws, clears, read-back, present.
#include "platform/d3d9/d3d9_gl_renderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d9/d3d9_gl_formats.h"

namespace d3d9 {

struct GlTexture {
  unsigned id = 0;
  Format format = kFmtUnknown;
  const GlTexFormat* f = nullptr;
  uint32_t width = 0, height = 0, levels = 0;
  int baseLevel = 0;  // GL_TEXTURE_BASE_LEVEL as last set
};

struct GlBuffer {
  unsigned id = 0;
  uint64_t size = 0;
};

struct GlDepth {
  unsigned rb = 0;
  Format format = kFmtUnknown;
  bool fresh = true;  // not yet cleared: the first attachment clears it to the far end
};

struct GlLinked {
  FragmentKey key;
  unsigned program = 0;
  int fogColor = -1, alphaRef = -1, viewport = -1;
  uint32_t lastFogColor = 0xFFFFFFFFu, lastAlphaRef = 0xFFFFFFFFu;
  uint32_t lastViewport[2] = {0, 0};
};

struct GlProgram {
  unsigned vertexShader = 0;  // the compiled shader of either kind
  uint32_t pixelId = 0;       // pixel programs: their number in fragment keys
  Program source;
  VaryingNames varyings;
  uint32_t inputMask = 0;  // attribute locations the program reads
  std::string inputKey;    // its inputs (usage, index, location), so programs alike share attributes
  std::vector<GlLinked> linked;
  size_t lastHit = 0;
};

namespace {

// The texture unit uploads bind to, so that the stages' bindings stay as the cache knows them.
constexpr unsigned kUploadUnit = 31;

unsigned CompareFunc(uint32_t f) {
  return f >= 1 && f <= 8 ? GL_NEVER + (f - 1) : GL_ALWAYS;  // NEVER, LESS, EQUAL, ... ALWAYS in both orders
}

unsigned BlendFactor(uint32_t b, unsigned fallback) {
  switch (b) {
    case 1: return GL_ZERO;
    case 2: return GL_ONE;
    case 3: return GL_SRC_COLOR;
    case 4: return GL_ONE_MINUS_SRC_COLOR;
    case 5: return GL_SRC_ALPHA;
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7: return GL_DST_ALPHA;
    case 8: return GL_ONE_MINUS_DST_ALPHA;
    case 9: return GL_DST_COLOR;
    case 10: return GL_ONE_MINUS_DST_COLOR;
    case 11: return GL_SRC_ALPHA_SATURATE;
    case 14: return GL_CONSTANT_COLOR;
    case 15: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return fallback;
  }
}

// Source and destination factors of one SRCBLEND / DESTBLEND pair; BOTHSRCALPHA (12) and
// BOTHINVSRCALPHA (13) as source set both.
void BlendPair(uint32_t src, uint32_t dst, unsigned* s, unsigned* d) {
  if (src == 12 || src == 13) {
    *s = src == 12 ? GL_SRC_ALPHA : GL_ONE_MINUS_SRC_ALPHA;
    *d = src == 12 ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    return;
  }
  *s = BlendFactor(src, GL_ONE);
  *d = BlendFactor(dst, GL_ZERO);
}

unsigned BlendOp(uint32_t op) {
  switch (op) {
    case 2: return GL_FUNC_SUBTRACT;
    case 3: return GL_FUNC_REVERSE_SUBTRACT;
    case 4: return GL_MIN;
    case 5: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

int AddressMode(uint32_t a) {
  switch (a) {
    case 1: return GL_REPEAT;
    case 2: return GL_MIRRORED_REPEAT;
    case 4: return GL_CLAMP_TO_BORDER;
    case 5: return epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge")
                       ? GL_MIRROR_CLAMP_TO_EDGE
                       : GL_MIRRORED_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
  }
}

float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void ColorOf(uint32_t argb, float out[4]) {
  out[0] = static_cast<float>(argb >> 16 & 255) / 255.0f;
  out[1] = static_cast<float>(argb >> 8 & 255) / 255.0f;
  out[2] = static_cast<float>(argb & 255) / 255.0f;
  out[3] = static_cast<float>(argb >> 24) / 255.0f;
}

unsigned PrimitiveMode(uint32_t p) {
  switch (p) {
    case kPtPointList: return GL_POINTS;
    case kPtLineList: return GL_LINES;
    case kPtLineStrip: return GL_LINE_STRIP;
    case kPtTriangleStrip: return GL_TRIANGLE_STRIP;
    case kPtTriangleFan: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

uint64_t IndexCount(uint32_t p, uint32_t prims) {
  switch (p) {
    case kPtPointList: return prims;
    case kPtLineList: return 2ull * prims;
    case kPtLineStrip: return prims + 1ull;
    case kPtTriangleStrip:
    case kPtTriangleFan: return prims + 2ull;
    default: return 3ull * prims;
  }
}

unsigned Compile(unsigned type, const std::string& src, std::string* error) {
  const unsigned s = glCreateShader(type);
  const char* text = src.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    if (error) {
      GLint n = 0;
      glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
      std::string log(static_cast<size_t>(std::max(n, 1)), '\0');
      glGetShaderInfoLog(s, n, nullptr, log.data());
      *error = log;
    }
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

std::unique_ptr<GlRenderer> GlRenderer::Create(const Options& options) {
  std::unique_ptr<GlRenderer> r(new GlRenderer);
  r->context_ = GlContext::Create(options.window);
  if (!r->context_) return nullptr;
  if (epoxy_gl_version() < 33 || !epoxy_is_desktop_gl()) return nullptr;
  r->s3tc_ = options.allowS3tc && epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &r->maxTextureSize_);
  r->clipControl_ = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
  for (AttribCache& a : r->attribs_) glGenVertexArrays(1, &a.vao);
  glBindVertexArray(r->attribs_[0].vao);
  r->boundVao_ = r->attribs_[0].vao;
  GLint align = 256;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
  r->ringAlign_ = static_cast<uint32_t>(std::max(align, 16));
  glGenBuffers(1, &r->ubo_);
  glBindBuffer(GL_UNIFORM_BUFFER, r->ubo_);
  glBufferData(GL_UNIFORM_BUFFER, kRingBytes, nullptr, GL_STREAM_DRAW);
  r->ringOffset_ = kRingBytes;  // the first draw starts a slot at 0
  glGenBuffers(1, &r->psUbo_);
  glBindBuffer(GL_UNIFORM_BUFFER, r->psUbo_);
  glBufferData(GL_UNIFORM_BUFFER, kMaxPixelShaderConstants * 16, nullptr, GL_DYNAMIC_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, 1, r->psUbo_);
  glGenBuffers(1, &r->upVbo_);
  r->upBuffer_ = new GlBuffer{r->upVbo_, 0};
  glGenBuffers(1, &r->upIbo_);
  glGenSamplers(16, r->samplers_);
  for (unsigned i = 0; i < 16; ++i) glBindSampler(i, r->samplers_[i]);
  glDisable(GL_DITHER);
  glFrontFace(GL_CCW);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return r;
}

GlRenderer::~GlRenderer() {
  if (!context_ || !context_->MakeCurrent()) return;
  glBindVertexArray(0);
  for (AttribCache& a : attribs_) glDeleteVertexArrays(1, &a.vao);
  delete upBuffer_;
  glDeleteBuffers(1, &ubo_);
  glDeleteBuffers(1, &psUbo_);
  glDeleteBuffers(1, &upVbo_);
  glDeleteBuffers(1, &upIbo_);
  glDeleteSamplers(16, samplers_);
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (texFbo_) glDeleteFramebuffers(1, &texFbo_);
  if (colorRb_) glDeleteRenderbuffers(1, &colorRb_);
  glFinish();
}

bool GlRenderer::SetBackBuffer(uint32_t width, uint32_t height, Format color) {
  if (!context_->MakeCurrent()) return false;
  const unsigned cf = GlColorTargetFormat(color);
  if (!cf || width == 0 || height == 0 || width > static_cast<uint32_t>(maxTextureSize_) ||
      height > static_cast<uint32_t>(maxTextureSize_))
    return false;
  while (glGetError() != GL_NO_ERROR) {
  }
  SetTarget(nullptr, 0);
  if (!fbo_) glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  if (!colorRb_) glGenRenderbuffers(1, &colorRb_);
  glBindRenderbuffer(GL_RENDERBUFFER, colorRb_);
  glRenderbufferStorage(GL_RENDERBUFFER, cf, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRb_);
  if (glGetError() != GL_NO_ERROR) return false;
  bbWidth_ = width;
  bbHeight_ = height;
  bbFormat_ = color;
  // A new back buffer starts black.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  cache_.colorMask = -1;
  cache_.viewport.x = 0xFFFFFFFFu;
  return true;
}

GlDepth* GlRenderer::CreateDepth(uint32_t width, uint32_t height, Format format) {
  if (!context_->MakeCurrent()) return nullptr;
  const unsigned df = GlDepthTargetFormat(format);
  if (!df || width == 0 || height == 0 || width > static_cast<uint32_t>(maxTextureSize_) ||
      height > static_cast<uint32_t>(maxTextureSize_))
    return nullptr;
  auto* d = new GlDepth;
  d->format = format;
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenRenderbuffers(1, &d->rb);
  glBindRenderbuffer(GL_RENDERBUFFER, d->rb);
  glRenderbufferStorage(GL_RENDERBUFFER, df, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  if (glGetError() != GL_NO_ERROR) {
    glDeleteRenderbuffers(1, &d->rb);
    delete d;
    return nullptr;
  }
  return d;
}

void GlRenderer::DestroyDepth(GlDepth* d) {
  if (!d || !context_->MakeCurrent()) return;
  if (attachedDepth_ == d || texAttachedDepth_ == d) {
    GlTexture* t = target_;
    const uint32_t level = targetLevel_;
    SetTarget(nullptr, 0);
    if (attachedDepth_ == d) AttachDepth(nullptr);
    if (texAttachedDepth_ == d && texFbo_) {
      glBindFramebuffer(GL_FRAMEBUFFER, texFbo_);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
      texAttachedDepth_ = nullptr;
    }
    if (t) SetTarget(t, level);
    glBindFramebuffer(GL_FRAMEBUFFER, CurrentFbo());
  }
  glDeleteRenderbuffers(1, &d->rb);
  delete d;
}

// The depth surface of the back buffer's framebuffer; a depth surface without stencil goes on the
// depth attachment alone.
void GlRenderer::AttachDepth(GlDepth* d) {
  GlDepth*& attached = target_ ? texAttachedDepth_ : attachedDepth_;
  if (d == attached || !CurrentFbo()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, CurrentFbo());
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  if (d)
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, d->format == kFmtD24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                              GL_RENDERBUFFER, d->rb);
  attached = d;
  cache_.depthTest = -1;
  if (d && d->fresh) {
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | (d->format == kFmtD24S8 ? GL_STENCIL_BUFFER_BIT : 0));
    cache_.depthMask = -1;
    d->fresh = false;
  }
}

GlTexture* GlRenderer::CreateTexture(Format format, uint32_t width, uint32_t height, uint32_t levels) {
  if (!context_->MakeCurrent()) return nullptr;
  const GlTexFormat* f = GlTextureFormat(format, s3tc_);
  if (!f || levels == 0 || width == 0 || height == 0) return nullptr;
  auto* t = new GlTexture;
  t->format = format;
  t->f = f;
  t->width = width;
  t->height = height;
  t->levels = levels;
  glGenTextures(1, &t->id);
  glActiveTexture(GL_TEXTURE0 + kUploadUnit);
  glBindTexture(GL_TEXTURE_2D, t->id);
  while (glGetError() != GL_NO_ERROR) {
  }
  for (uint32_t l = 0; l < levels; ++l) {
    const GLsizei w = static_cast<GLsizei>(std::max(width >> l, 1u)), h = static_cast<GLsizei>(std::max(height >> l, 1u));
    if (f->glFormat == 0) {
      const uint64_t bytes = LevelBytes(format, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
      scratch_.assign(bytes, 0);
      glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(l), f->internalFormat, w, h, 0,
                             static_cast<GLsizei>(bytes), scratch_.data());
    } else {
      glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(l), static_cast<GLint>(f->internalFormat), w, h, 0, f->glFormat,
                   f->glType, nullptr);
    }
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
  if (f->alphaOne) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t->id);
    delete t;
    return nullptr;
  }
  return t;
}

void GlRenderer::UploadTexture(GlTexture* t, uint32_t level, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                               const void* data, uint64_t pitch) {
  if (!t || level >= t->levels || w == 0 || h == 0) return;
  if (!context_->MakeCurrent()) return;
  const uint32_t lw = std::max(t->width >> level, 1u), lh = std::max(t->height >> level, 1u);
  if (x >= lw || y >= lh) return;
  w = std::min(w, lw - x);
  h = std::min(h, lh - y);
  glActiveTexture(GL_TEXTURE0 + kUploadUnit);
  glBindTexture(GL_TEXTURE_2D, t->id);
  const auto* src = static_cast<const uint8_t*>(data);
  if (IsDxt(t->format)) {
    // Whole blocks: the rectangle is widened to the blocks it touches.
    const uint32_t bx0 = x / 4, by0 = y / 4, bx1 = (x + w + 3) / 4, by1 = (y + h + 3) / 4;
    const uint32_t px = bx0 * 4, py = by0 * 4;
    const uint32_t pw = std::min(bx1 * 4, lw) - px, ph = std::min(by1 * 4, lh) - py;
    const size_t rowBytes = static_cast<size_t>(bx1 - bx0) * t->f->blockBytes;
    std::vector<uint8_t> blocks(rowBytes * (by1 - by0));
    for (uint32_t r = 0; r < by1 - by0; ++r) std::memcpy(&blocks[r * rowBytes], src + r * pitch, rowBytes);
    if (t->f->glFormat == 0) {
      glCompressedTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(px), static_cast<GLint>(py),
                                static_cast<GLsizei>(pw), static_cast<GLsizei>(ph), t->f->internalFormat,
                                static_cast<GLsizei>(blocks.size()), blocks.data());
    } else {
      std::vector<uint32_t> texels(static_cast<size_t>(bx1 - bx0) * 4 * (by1 - by0) * 4);
      DecodeDxt(t->format, blocks.data(), (bx1 - bx0) * 4, (by1 - by0) * 4, texels.data());
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>((bx1 - bx0) * 4));
      glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(px), static_cast<GLint>(py),
                      static_cast<GLsizei>(pw), static_cast<GLsizei>(ph), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                      texels.data());
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    return;
  }
  const uint32_t bpp = t->f->bytesPerTexel;
  if (pitch % bpp == 0) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / bpp));
    glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(x), static_cast<GLint>(y),
                    static_cast<GLsizei>(w), static_cast<GLsizei>(h), t->f->glFormat, t->f->glType, src);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    const size_t row = static_cast<size_t>(w) * bpp;
    scratch_.resize(row * h);
    for (uint32_t r = 0; r < h; ++r) std::memcpy(&scratch_[r * row], src + r * pitch, row);
    glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(x), static_cast<GLint>(y),
                    static_cast<GLsizei>(w), static_cast<GLsizei>(h), t->f->glFormat, t->f->glType, scratch_.data());
  }
}

void GlRenderer::DestroyTexture(GlTexture* t) {
  if (!t) return;
  if (target_ == t) SetTarget(nullptr, 0);
  if (!context_->MakeCurrent()) return;
  for (GlTexture*& c : cache_.textures)
    if (c == t) c = nullptr;
  glDeleteTextures(1, &t->id);
  delete t;
}

GlBuffer* GlRenderer::CreateBuffer(uint64_t size) {
  if (!context_->MakeCurrent()) return nullptr;
  if (size == 0 || size > 0x7FFFFFFFull) return nullptr;
  auto* b = new GlBuffer;
  b->size = size;
  glGenBuffers(1, &b->id);
  glBindBuffer(GL_COPY_WRITE_BUFFER, b->id);
  while (glGetError() != GL_NO_ERROR) {
  }
  glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STATIC_DRAW);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteBuffers(1, &b->id);
    delete b;
    return nullptr;
  }
  return b;
}

void GlRenderer::UploadBuffer(GlBuffer* b, uint64_t offset, uint64_t size, const void* data) {
  if (!context_->MakeCurrent()) return;
  if (!b || offset >= b->size || size == 0) return;
  size = std::min(size, b->size - offset);
  glBindBuffer(GL_COPY_WRITE_BUFFER, b->id);
  if (offset == 0 && size == b->size)
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), data, GL_STATIC_DRAW);
  else
    glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
}

void GlRenderer::DestroyBuffer(GlBuffer* b) {
  if (!b) return;
  if (!context_->MakeCurrent()) return;
  for (AttribCache& a : attribs_) {
    for (GlStream& s : a.streams)
      if (s.buffer == b) s = GlStream{};
    a.valid = false;
    if (a.elementBuffer == b->id) a.elementBuffer = 0;
  }
  glDeleteBuffers(1, &b->id);
  if (cache_.arrayBuffer == b->id) cache_.arrayBuffer = 0;
  delete b;
}

GlProgram* GlRenderer::CreateProgram(const Program& source, std::string* error) {
  if (!context_->MakeCurrent()) return nullptr;
  const bool pixel = source.kind == ShaderKind::kPixel;
  const unsigned sh = Compile(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER, source.glsl, error);
  if (!sh) return nullptr;
  auto* p = new GlProgram;
  p->vertexShader = sh;
  p->source = source;
  if (pixel) {
    p->pixelId = nextPixelId_++;
    return p;
  }
  for (const ProgramVarying& v : source.varyings) {
    if (v.usage == kDeclUsageColor && v.usageIndex == 0 && v.components == 4) p->varyings.diffuse = v.name;
    if (v.usage == kDeclUsageTexCoord && v.usageIndex < 8 && v.components == 4) p->varyings.texCoord[v.usageIndex] = v.name;
    if (v.usage == kDeclUsageFog && v.usageIndex == 0 && v.components == 1) p->varyings.fog = v.name;
  }
  for (const ProgramInput& in : source.inputs)
  {
    if (in.reg < 16) p->inputMask |= 1u << in.reg;
    p->inputKey += static_cast<char>(in.usage);
    p->inputKey += static_cast<char>(in.usageIndex);
    p->inputKey += static_cast<char>(in.reg);
  }
  return p;
}

void GlRenderer::DestroyProgram(GlProgram* p) {
  if (!p) return;
  if (!context_->MakeCurrent()) return;
  for (GlLinked& l : p->linked) {
    if (cache_.program == l.program) {
      glUseProgram(0);
      cache_.program = 0;
    }
    glDeleteProgram(l.program);
  }
  glDeleteShader(p->vertexShader);
  delete p;
}

unsigned GlRenderer::LinkedProgram(GlProgram* p, const FragmentKey& key, const GlProgram* pixel) {
  if (p->lastHit < p->linked.size() && p->linked[p->lastHit].key == key) return static_cast<unsigned>(p->lastHit);
  for (size_t i = 0; i < p->linked.size(); ++i)
    if (p->linked[i].key == key) {
      p->lastHit = i;
      return static_cast<unsigned>(i);
    }
  GlLinked l;
  l.key = key;
  unsigned fs = 0;
  if (!pixel) {
    lastFragment_ = FragmentProgram(key, p->varyings);
    std::string error;
    fs = Compile(GL_FRAGMENT_SHADER, lastFragment_, &error);
  }
  l.program = glCreateProgram();
  glAttachShader(l.program, p->vertexShader);
  if (pixel) glAttachShader(l.program, pixel->vertexShader);
  if (fs) glAttachShader(l.program, fs);
  glBindFragDataLocation(l.program, 0, "oColor");
  glLinkProgram(l.program);
  if (fs) glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(l.program, GL_LINK_STATUS, &ok);
  glUseProgram(l.program);
  cache_.program = l.program;
  if (ok) {
    for (uint32_t i = 0; i < kMaxStages; ++i) {
      const int loc = glGetUniformLocation(l.program, ("uStage" + std::to_string(i)).c_str());
      if (loc >= 0) glUniform1i(loc, i);
    }
    l.fogColor = glGetUniformLocation(l.program, "uFogColor");
    l.alphaRef = glGetUniformLocation(l.program, "uAlphaRef");
    if (!p->source.viewportUniform.empty()) l.viewport = glGetUniformLocation(l.program, p->source.viewportUniform.c_str());
    if (!p->source.constantBlock.empty()) {
      const unsigned block = glGetUniformBlockIndex(l.program, p->source.constantBlock.c_str());
      if (block != GL_INVALID_INDEX) glUniformBlockBinding(l.program, block, 0);
    }
    if (pixel) {
      // The pixel program's samplers read the textures of their sampler numbers, its constants
      // the second block.
      for (const ProgramSampler& ps : pixel->source.samplers) {
        const int loc = glGetUniformLocation(l.program, ps.name.c_str());
        if (loc >= 0) glUniform1i(loc, ps.index);
      }
      if (!pixel->source.constantBlock.empty()) {
        const unsigned block = glGetUniformBlockIndex(l.program, pixel->source.constantBlock.c_str());
        if (block != GL_INVALID_INDEX) glUniformBlockBinding(l.program, block, 1);
      }
    }
  }
  p->linked.push_back(l);
  p->lastHit = p->linked.size() - 1;
  return static_cast<unsigned>(p->lastHit);
}

void GlRenderer::ApplyStates(const GlDrawState& s) {
  const uint32_t* r = s.renderStates;
  Cache& c = cache_;
  // Viewport: Direct3D counts Y from the top, GL from the bottom of the back buffer.
  const Viewport& v = s.viewport;
  AttachDepth(s.depth);
  if (std::memcmp(&v, &c.viewport, sizeof v) != 0) {
    glViewport(static_cast<GLint>(v.x), RowOf(v.y, v.height), static_cast<GLsizei>(v.width),
               static_cast<GLsizei>(v.height));
    glDepthRange(v.minZ, v.maxZ);
    c.viewport = v;
  }
  const int depthTest = r[kRsZEnable] != 0 && (target_ ? texAttachedDepth_ : attachedDepth_) != nullptr;
  if (depthTest != c.depthTest) {
    depthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    c.depthTest = depthTest;
  }
  const unsigned df = CompareFunc(r[kRsZFunc]);
  if (df != c.depthFunc) {
    glDepthFunc(df);
    c.depthFunc = df;
  }
  const int depthMask = r[kRsZWriteEnable] != 0;
  if (depthMask != c.depthMask) {
    glDepthMask(depthMask ? GL_TRUE : GL_FALSE);
    c.depthMask = depthMask;
  }
  const int colorMask = static_cast<int>(r[kRsColorWriteEnable] & 15);
  if (colorMask != c.colorMask) {
    glColorMask(colorMask & 1, colorMask & 2 ? 1 : 0, colorMask & 4 ? 1 : 0, colorMask & 8 ? 1 : 0);
    c.colorMask = colorMask;
  }
  // Culling: the vertex programs keep Direct3D's screen orientation, so a triangle that is
  // clockwise on screen is a back face for glFrontFace(GL_CCW).
  const int cull = r[kRsCullMode] == 2 ? 2 : r[kRsCullMode] == 3 ? 3 : 1;
  if (cull != c.cull) {
    if (cull == 1) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(cull == 2 ? GL_BACK : GL_FRONT);
    }
    c.cull = cull;
  }
  const int fill = r[kRsFillMode] == 1 ? GL_POINT : r[kRsFillMode] == 2 ? GL_LINE : GL_FILL;
  if (fill != c.fill) {
    glPolygonMode(GL_FRONT_AND_BACK, static_cast<unsigned>(fill));
    c.fill = fill;
  }
  const int blend = r[kRsAlphaBlendEnable] != 0;
  if (blend != c.blend) {
    blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    c.blend = blend;
  }
  if (blend) {
    unsigned sr, dr, sa, da;
    BlendPair(r[kRsSrcBlend], r[kRsDestBlend], &sr, &dr);
    unsigned er = BlendOp(r[kRsBlendOp]), ea = er;
    if (r[kRsSeparateAlphaBlendEnable]) {
      BlendPair(r[kRsSrcBlendAlpha], r[kRsDestBlendAlpha], &sa, &da);
      ea = BlendOp(r[kRsBlendOpAlpha]);
    } else {
      sa = sr, da = dr;
    }
    if (sr != c.srcRgb || dr != c.dstRgb || sa != c.srcA || da != c.dstA) {
      glBlendFuncSeparate(sr, dr, sa, da);
      c.srcRgb = sr, c.dstRgb = dr, c.srcA = sa, c.dstA = da;
    }
    if (er != c.eqRgb || ea != c.eqA) {
      glBlendEquationSeparate(er, ea);
      c.eqRgb = er, c.eqA = ea;
    }
    if (r[kRsBlendFactor] != c.blendFactor) {
      float f[4];
      ColorOf(r[kRsBlendFactor], f);
      glBlendColor(f[0], f[1], f[2], f[3]);
      c.blendFactor = r[kRsBlendFactor];
    }
  }
  // Textures and their samplers, stage by stage.
  for (unsigned i = 0; i < static_cast<unsigned>(kMaxStages); ++i) {
    GlTexture* t = s.textures[i];
    if (t != c.textures[i]) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, t ? t->id : 0);
      c.textures[i] = t;
    }
    if (!t) continue;
    const uint32_t* ss = s.samplerStates[i];
    const int base = static_cast<int>(std::min<uint32_t>(ss[kSampMaxMipLevel], t->levels - 1));
    if (base != t->baseLevel) {
      glActiveTexture(GL_TEXTURE0 + i);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, base);
      t->baseLevel = base;
    }
    if (c.samplerValid[i] && std::memcmp(ss, c.samplerStates[i], sizeof c.samplerStates[i]) == 0) continue;
    const unsigned sm = samplers_[i];
    const uint32_t mag = ss[kSampMagFilter], min = ss[kSampMinFilter], mip = ss[kSampMipFilter];
    const bool linMin = min >= 2, linMip = mip >= 2;
    const int minFilter = mip == 0 ? (linMin ? GL_LINEAR : GL_NEAREST)
                                   : linMin ? (linMip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                            : (linMip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, minFilter);
    glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, mag >= 2 ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, AddressMode(ss[kSampAddressU]));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, AddressMode(ss[kSampAddressV]));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, AddressMode(ss[kSampAddressW]));
    glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, FloatOf(ss[kSampMipMapLodBias]));
    float border[4];
    ColorOf(ss[kSampBorderColor], border);
    glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, border);
    std::memcpy(c.samplerStates[i], ss, sizeof c.samplerStates[i]);
    c.samplerValid[i] = true;
  }
}

// The vertex constants go to a ring buffer: a change takes a fresh slot holding the vectors the
// program reads, written without waiting for earlier draws (their slots are never written again
// until the ring is replaced by new storage), and the block is bound at that slot. Rewriting one
// buffer in place would make the driver copy or wait for it at every draw.
void GlRenderer::StreamConstants(const GlDrawState& s, const GlProgram& p) {
  const uint32_t need = p.source.constantsUsed ? std::min(p.source.constantsUsed, kMaxVertexShaderConstants)
                                               : kMaxVertexShaderConstants;
  const bool dirty = s.constantsDirtyEnd > s.constantsDirtyBegin;
  if (!dirty && need <= slotVectors_) return;
  const uint32_t bytes = need * 16;
  uint32_t offset = (ringOffset_ + ringAlign_ - 1) / ringAlign_ * ringAlign_;
  glBindBuffer(GL_UNIFORM_BUFFER, ubo_);
  // Every slot is bound with the whole block's size behind it, so it must fit in the ring.
  if (offset + kBlockBytes > kRingBytes) {
    glBufferData(GL_UNIFORM_BUFFER, kRingBytes, nullptr, GL_STREAM_DRAW);
    offset = 0;
  }
  void* dst = glMapBufferRange(GL_UNIFORM_BUFFER, offset, bytes,
                               GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
  if (dst) {
    std::memcpy(dst, s.constants, bytes);
    glUnmapBuffer(GL_UNIFORM_BUFFER);
  } else {
    glBufferSubData(GL_UNIFORM_BUFFER, offset, bytes, s.constants);
  }
  glBindBufferRange(GL_UNIFORM_BUFFER, 0, ubo_, offset, kBlockBytes);
  ringOffset_ = offset + bytes;
  slotVectors_ = need;
}

bool GlRenderer::PrepareDraw(const GlDrawState& s, const GlStream* streams, int vertexArray) {
  if (!context_->MakeCurrent()) return false;
  if (!s.program || !CurrentFbo()) return false;
  ApplyStates(s);
  bool bound[kMaxStages];
  for (uint32_t i = 0; i < kMaxStages; ++i) bound[i] = s.textures[i] != nullptr;
  FragmentKey key;
  if (s.pixelProgram) key.pixelProgram = s.pixelProgram->pixelId;
  else key = MakeFragmentKey(s.stageStates, bound, s.renderStates);
  GlProgram* p = s.program;
  GlLinked& l = p->linked[LinkedProgram(p, key, s.pixelProgram)];
  if (cache_.program != l.program) {
    glUseProgram(l.program);
    cache_.program = l.program;
  }
  if (l.fogColor >= 0 && l.lastFogColor != s.renderStates[kRsFogColor]) {
    float f[4];
    ColorOf(s.renderStates[kRsFogColor], f);
    glUniform3f(l.fogColor, f[0], f[1], f[2]);
    l.lastFogColor = s.renderStates[kRsFogColor];
  }
  if (l.alphaRef >= 0 && l.lastAlphaRef != (s.renderStates[kRsAlphaRef] & 255)) {
    l.lastAlphaRef = s.renderStates[kRsAlphaRef] & 255;
    glUniform1i(l.alphaRef, static_cast<GLint>(l.lastAlphaRef));
  }
  if (l.viewport >= 0 && s.viewport.width && s.viewport.height &&
      (s.viewport.width != l.lastViewport[0] || s.viewport.height != l.lastViewport[1])) {
    const float w = static_cast<float>(s.viewport.width), h = static_cast<float>(s.viewport.height);
    glUniform4f(l.viewport, w, h, 1.0f / w, 1.0f / h);
    l.lastViewport[0] = s.viewport.width, l.lastViewport[1] = s.viewport.height;
  }
  if (s.constants && !p->source.constantBlock.empty()) StreamConstants(s, *p);
  if (s.pixelConstants && s.pixelConstantsDirtyEnd > s.pixelConstantsDirtyBegin) {
    const uint32_t first = std::min(s.pixelConstantsDirtyBegin, kMaxPixelShaderConstants);
    const uint32_t end = std::min(s.pixelConstantsDirtyEnd, kMaxPixelShaderConstants);
    glBindBuffer(GL_UNIFORM_BUFFER, psUbo_);
    glBufferSubData(GL_UNIFORM_BUFFER, first * 16, (end - first) * 16, s.pixelConstants + first * 4);
  }
  // Attributes: every program input from the element of its usage and index, else a constant.
  AttribCache& ac = attribs_[vertexArray];
  if (boundVao_ != ac.vao) {
    glBindVertexArray(ac.vao);
    boundVao_ = ac.vao;
  }
  bool same = ac.valid && ac.key == p->inputKey && ac.elements == s.elements && ac.elementCount == s.elementCount;
  if (same)
    for (size_t e = 0; e < s.elementCount && same; ++e) {
      const uint32_t st = s.elements[e].stream;
      same = st < 16 && streams[st].buffer == ac.streams[st].buffer && streams[st].offset == ac.streams[st].offset &&
             streams[st].stride == ac.streams[st].stride;
    }
  if (!same) {
    for (const ProgramInput& in : p->source.inputs) {
      if (in.reg >= 16) continue;
      const VertexElement* el = nullptr;
      for (size_t e = 0; e < s.elementCount; ++e)
        if (s.elements[e].usage == in.usage && s.elements[e].usageIndex == in.usageIndex) {
          el = &s.elements[e];
          break;
        }
      const unsigned loc = in.reg;
      const GlStream* st = el && el->stream < 16 ? &streams[el->stream] : nullptr;
      if (!st || !st->buffer) {
        if (ac.enabled >> loc & 1) glDisableVertexAttribArray(loc);
        ac.enabled &= ~(1u << loc);
        glVertexAttrib4f(loc, 0.0f, 0.0f, 0.0f, 1.0f);
        continue;
      }
      if (cache_.arrayBuffer != st->buffer->id) {
        glBindBuffer(GL_ARRAY_BUFFER, st->buffer->id);
        cache_.arrayBuffer = st->buffer->id;
      }
      const auto* off = reinterpret_cast<const void*>(static_cast<uintptr_t>(st->offset) + el->offset);
      const GLsizei stride = static_cast<GLsizei>(st->stride);
      switch (el->type) {
        case kDeclTypeD3DColor: glVertexAttribPointer(loc, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, off); break;
        case kDeclTypeUByte4: glVertexAttribPointer(loc, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, off); break;
        case kDeclTypeUByte4N: glVertexAttribPointer(loc, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, off); break;
        case kDeclTypeShort2: glVertexAttribPointer(loc, 2, GL_SHORT, GL_FALSE, stride, off); break;
        case kDeclTypeShort4: glVertexAttribPointer(loc, 4, GL_SHORT, GL_FALSE, stride, off); break;
        default:
          glVertexAttribPointer(loc, static_cast<GLint>(std::min<uint32_t>(el->type, 3) + 1), GL_FLOAT, GL_FALSE, stride,
                                off);
          break;
      }
      if (!(ac.enabled >> loc & 1)) glEnableVertexAttribArray(loc);
      ac.enabled |= 1u << loc;
    }
    for (unsigned i = 0; i < 16; ++i)
      if (!(p->inputMask >> i & 1) && (ac.enabled >> i & 1)) {
        glDisableVertexAttribArray(i);
        ac.enabled &= ~(1u << i);
      }
    ac.key = p->inputKey;
    ac.elements = s.elements;
    ac.elementCount = s.elementCount;
    for (int i = 0; i < 16; ++i) ac.streams[i] = streams[i];
    ac.valid = true;
  }
  return true;
}

void GlRenderer::DrawIndexed(const GlDrawState& s, uint32_t primitive, int32_t baseVertex, uint32_t minIndex,
                             uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount) {
  // The index range is a hint GL does not need; the front end has checked it.
  (void)minIndex;
  (void)numVertices;
  if (!s.indices || !PrepareDraw(s, s.streams, 0)) return;
  if (attribs_[0].elementBuffer != s.indices->id) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.indices->id);
    attribs_[0].elementBuffer = s.indices->id;
  }
  const uint32_t isz = s.indexFormat == kFmtIndex32 ? 4 : 2;
  const uint64_t count = IndexCount(primitive, primitiveCount);
  glDrawElementsBaseVertex(PrimitiveMode(primitive), static_cast<GLsizei>(count),
                           isz == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * isz), baseVertex);
}

void GlRenderer::DrawIndexedUp(const GlDrawState& s, uint32_t primitive, uint32_t minIndex, uint32_t numVertices,
                               uint32_t primitiveCount, const void* indices, Format indexFormat, const void* vertices,
                               uint32_t stride) {
  if (!context_->MakeCurrent()) return;
  GlStream streams[16];
  streams[0] = GlStream{upBuffer_, 0, stride};
  // The stream buffer is refilled with fresh storage each time, so no draw waits for an earlier one.
  glBindBuffer(GL_ARRAY_BUFFER, upVbo_);
  cache_.arrayBuffer = upVbo_;
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(static_cast<uint64_t>(minIndex + numVertices) * stride), vertices,
               GL_STREAM_DRAW);
  if (!PrepareDraw(s, streams, 1)) return;
  const uint32_t isz = indexFormat == kFmtIndex32 ? 4 : 2;
  const uint64_t count = IndexCount(primitive, primitiveCount);
  if (attribs_[1].elementBuffer != upIbo_) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, upIbo_);
    attribs_[1].elementBuffer = upIbo_;
  }
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * isz), indices, GL_STREAM_DRAW);
  glDrawElements(PrimitiveMode(primitive), static_cast<GLsizei>(count), isz == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                 nullptr);
}

void GlRenderer::Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil, const Rect& rect, GlDepth* depth) {
  if (!CurrentFbo() || !context_->MakeCurrent()) return;
  AttachDepth(depth);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, CurrentFbo());
  glEnable(GL_SCISSOR_TEST);
  glScissor(rect.left, RowOf(static_cast<uint32_t>(rect.top), static_cast<uint32_t>(rect.bottom - rect.top)),
            rect.right - rect.left, rect.bottom - rect.top);
  GLbitfield bits = 0;
  if (flags & kClearTarget) {
    float f[4];
    ColorOf(color, f);
    glClearColor(f[0], f[1], f[2], f[3]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    cache_.colorMask = -1;
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if ((flags & kClearZBuffer) && depth) {
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    glDepthMask(GL_TRUE);
    cache_.depthMask = -1;
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if ((flags & kClearStencil) && depth && depth->format == kFmtD24S8) {
    glClearStencil(static_cast<GLint>(stencil & 255));
    glStencilMask(0xFF);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  if (bits) glClear(bits);
  glDisable(GL_SCISSOR_TEST);
}

uint32_t GlRenderer::TargetHeight() const {
  return target_ ? std::max(target_->height >> targetLevel_, 1u) : bbHeight_;
}

int GlRenderer::RowOf(uint32_t y, uint32_t h) const {
  // Texture targets are drawn with the origin at the top; the back buffer with GL's at the bottom.
  return target_ ? static_cast<int>(y) : static_cast<int>(TargetHeight()) - static_cast<int>(y + h);
}

bool GlRenderer::SetTarget(GlTexture* t, uint32_t level) {
  if (t == target_ && level == targetLevel_) return true;
  if (!context_->MakeCurrent()) return false;
  if (t && (!clipControl_ || level >= t->levels || !t->f || t->f->glFormat == 0)) return false;
  if (t) {
    if (!texFbo_) glGenFramebuffers(1, &texFbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, texFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->id, static_cast<GLint>(level));
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  }
  if (clipControl_ && (t != nullptr) != (target_ != nullptr)) {
    // Clip control keeps the facing of a triangle as it flips the rows, so culling stays as it is.
    glClipControl(t ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  }
  target_ = t;
  targetLevel_ = level;
  cache_.viewport.x = 0xFFFFFFFFu;
  cache_.depthTest = -1;
  return true;
}

bool GlRenderer::ReadTexture(GlTexture* t, uint32_t level, void* out, uint64_t pitch) {
  if (!t || level >= t->levels || !t->f || t->f->glFormat == 0 || !context_->MakeCurrent()) return false;
  const uint32_t w = std::max(t->width >> level, 1u), h = std::max(t->height >> level, 1u);
  const size_t row = static_cast<size_t>(w) * t->f->bytesPerTexel;
  if (pitch < row) return false;
  if (!texFbo_) glGenFramebuffers(1, &texFbo_);
  GlTexture* was = target_;
  const uint32_t wasLevel = targetLevel_;
  if (!SetTarget(t, level)) return false;
  scratch_.resize(row * h);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, texFbo_);
  glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), t->f->glFormat, t->f->glType, scratch_.data());
  // Drawn with the origin at the top: the first row read is the top one.
  auto* dst = static_cast<uint8_t*>(out);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(dst + y * pitch, &scratch_[y * row], row);
  SetTarget(was, wasLevel);
  return true;
}

bool GlRenderer::ReadBackBuffer(void* out, uint64_t pitch) {
  if (!context_->MakeCurrent()) return false;
  const GlTexFormat* f = GlTextureFormat(bbFormat_, false);
  if (!fbo_ || !f) return false;
  const size_t row = static_cast<size_t>(bbWidth_) * f->bytesPerTexel;
  if (pitch < row) return false;
  scratch_.resize(row * bbHeight_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glReadPixels(0, 0, static_cast<GLsizei>(bbWidth_), static_cast<GLsizei>(bbHeight_), f->glFormat, f->glType,
               scratch_.data());
  // GL's first row is the bottom one.
  auto* dst = static_cast<uint8_t*>(out);
  for (uint32_t y = 0; y < bbHeight_; ++y) std::memcpy(dst + y * pitch, &scratch_[(bbHeight_ - 1 - y) * row], row);
  return true;
}

void GlRenderer::Present(int interval) {
  if (!context_->MakeCurrent()) return;
  if (!fbo_ || !context_->HasWindow()) return;
  int w = 0, h = 0;
  context_->DrawableSize(&w, &h);
  context_->SetSwapInterval(interval);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  const bool same = static_cast<uint32_t>(w) == bbWidth_ && static_cast<uint32_t>(h) == bbHeight_;
  glBlitFramebuffer(0, 0, static_cast<GLint>(bbWidth_), static_cast<GLint>(bbHeight_), 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                    same ? GL_NEAREST : GL_LINEAR);
  context_->Swap();
  glBindFramebuffer(GL_FRAMEBUFFER, CurrentFbo());
}

void GlRenderer::Finish() {
  if (context_->MakeCurrent()) glFinish();
}

}  // namespace d3d9
