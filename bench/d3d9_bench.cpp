// A frame of the Direct3D 9 stand-in on the OpenGL backend beside the same frame written directly
// in OpenGL: a 256 x 256 target, 2,000 small indexed draws from a managed vertex buffer (five
// vertex programs, twelve constants per draw, a texture change every fourth draw, a blend or cull
// change every sixteenth) and 200 quads drawn from memory, finished with glFinish. The ratio of the
// two times is the cost of the stand-in's checks, state tables and lookups.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_gl_context.h"
#include "platform/d3d9/d3d9_program.h"

namespace {

using namespace d3d9;

constexpr int kSide = 256, kDraws = 2000, kQuads = 200, kPrograms = 5, kConstants = 12;

// The renderer's 56-byte vertex.
struct Vertex {
  float x, y, z;
  float weights[4];
  uint32_t indices;
  float nx, ny, nz;
  uint32_t color;
  float u, v;
};
static_assert(sizeof(Vertex) == 56);

// A small mesh: a 3 x 3 grid of vertices (8 triangles) two units wide.
void Mesh(std::vector<Vertex>* v, std::vector<uint16_t>* idx) {
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      Vertex p{};
      p.x = static_cast<float>(x) - 1.0f;
      p.y = static_cast<float>(y) - 1.0f;
      p.color = 0xFF000000u | static_cast<uint32_t>(x * 100) << 16 | static_cast<uint32_t>(y * 100) << 8 | 0x80;
      p.u = static_cast<float>(x) * 0.5f;
      p.v = static_cast<float>(y) * 0.5f;
      v->push_back(p);
    }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const uint16_t a = static_cast<uint16_t>(y * 3 + x), b = static_cast<uint16_t>(a + 1), c = static_cast<uint16_t>(a + 3),
                     d = static_cast<uint16_t>(a + 4);
      for (uint16_t i : {a, b, c, b, d, c}) idx->push_back(i);
    }
}

// Vertex program i: c0 scale and offset, c1 to c11 a colour made of eleven terms (so all twelve
// constants are read), each program weighting them its own way.
std::string VertexGlsl(int i) {
  return std::string(R"(#version 330 core
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec4 aTex;
layout(std140) uniform VsConstants { vec4 c[1024]; };
out vec4 vColor;
out vec4 vTex0;
void main() {
  gl_Position = vec4(aPos.xy * c[0].xy + c[0].zw, 0.5, 1.0);
  vec4 k = c[1] + c[2] + c[3] + c[4] + c[5] + c[6] + c[7] + c[8] + c[9] + c[10] + c[11];
  vColor = aColor * (k * )") + std::to_string(0.05 + 0.01 * i) + R"();
  vTex0 = aTex;
}
)";
}

const char* const kFragmentGlsl = R"(#version 330 core
in vec4 vColor;
in vec4 vTex0;
uniform sampler2D uStage0;
layout(location = 0) out vec4 oColor;
void main() {
  vec4 t = texture(uStage0, vTex0.xy);
  oColor = vec4(t.rgb * clamp(vColor.rgb, 0.0, 1.0), t.a);
}
)";

// The constants of draw d: where the mesh lands (a 50 x 40 grid over the target) and eleven
// colour terms.
void Constants(int d, float out[kConstants * 4]) {
  const float cell = 2.0f / 50.0f;
  out[0] = cell * 0.4f;
  out[1] = cell * 0.4f;
  out[2] = -1.0f + cell * (static_cast<float>(d % 50) + 0.5f);
  out[3] = -1.0f + 2.0f / 40.0f * (static_cast<float>(d / 50 % 40) + 0.5f);
  for (int i = 4; i < kConstants * 4; ++i) out[i] = 0.1f + 0.01f * static_cast<float>((d + i) % 7);
}

std::vector<uint32_t> Texels(uint32_t seed) {
  std::vector<uint32_t> t(64 * 64);
  for (uint32_t i = 0; i < t.size(); ++i) t[i] = 0xFF000000u | ((i * 2654435761u + seed * 40503u) >> 8);
  return t;
}

// A quad from memory of draw q, in clip space.
void Quad(int q, Vertex out[4]) {
  const float x = -1.0f + 2.0f / 20.0f * static_cast<float>(q % 20), y = -1.0f + 2.0f / 10.0f * static_cast<float>(q / 20);
  const float w = 0.08f;
  for (int i = 0; i < 4; ++i) {
    Vertex& v = out[i];
    v = Vertex{};
    v.x = (x + (i & 1 ? w : 0.0f)) / 0.4f / (2.0f / 50.0f);  // undone by program 0's c0 below
    v.y = (y + (i & 2 ? w : 0.0f)) / 0.4f / (2.0f / 50.0f);
    v.color = 0xC0FFFFFFu;
    v.u = i & 1 ? 1.0f : 0.0f;
    v.v = i & 2 ? 1.0f : 0.0f;
  }
}
const uint16_t kQuadIndices[6] = {0, 1, 2, 2, 1, 3};

Program MakeProgram(int i) {
  Program p;
  p.kind = ShaderKind::kVertex;
  p.version = VsVersion(1, 1);
  p.glsl = VertexGlsl(i);
  p.inputs = {{kDeclUsagePosition, 0, 0, "aPos"}, {kDeclUsageColor, 0, 1, "aColor"}, {kDeclUsageTexCoord, 0, 2, "aTex"}};
  p.varyings = {{kDeclUsageColor, 0, 4, "vColor"}, {kDeclUsageTexCoord, 0, 4, "vTex0"}};
  p.constantBlock = "VsConstants";
  p.constantsUsed = kConstants;
  return p;
}

void BM_D3d9FrameOnGl(benchmark::State& state) {
  Direct3D9* d3d = Create(CreateGlBackend());
  if (!d3d) {
    state.SkipWithError("no OpenGL");
    return;
  }
  PresentParameters pp{};
  pp.backBufferWidth = pp.backBufferHeight = kSide;
  pp.backBufferFormat = kFmtX8R8G8B8;
  pp.windowed = true;
  pp.enableAutoDepthStencil = true;
  pp.autoDepthStencilFormat = kFmtD24S8;
  Device* dev = nullptr;
  if (d3d->CreateDevice(0, kDevTypeHal, nullptr, kCreateMixedVertexProcessing, &pp, &dev) != kOk) {
    state.SkipWithError("no device");
    d3d->Release();
    return;
  }
  VertexShader* vs[kPrograms];
  for (int i = 0; i < kPrograms; ++i) dev->CreateVertexShaderFromProgram(MakeProgram(i), &vs[i]);
  std::vector<Vertex> verts;
  std::vector<uint16_t> idx;
  Mesh(&verts, &idx);
  VertexBuffer* vb = nullptr;
  IndexBuffer* ib = nullptr;
  dev->CreateVertexBuffer(static_cast<uint32_t>(verts.size() * sizeof(Vertex)), kUsageWriteOnly, kFvfRendererVertex,
                          kPoolManaged, &vb, nullptr);
  dev->CreateIndexBuffer(static_cast<uint32_t>(idx.size() * 2), kUsageWriteOnly, kFmtIndex16, kPoolManaged, &ib, nullptr);
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, verts.data(), verts.size() * sizeof(Vertex));
  vb->Unlock();
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, idx.data(), idx.size() * 2);
  ib->Unlock();
  Texture* tex[4];
  for (uint32_t t = 0; t < 4; ++t) {
    dev->CreateTexture(64, 64, 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex[t], nullptr);
    LockedRect lr{};
    tex[t]->LockRect(0, &lr, nullptr, 0);
    const std::vector<uint32_t> texels = Texels(t);
    for (int y = 0; y < 64; ++y) std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch, &texels[y * 64], 256);
    tex[t]->UnlockRect(0);
  }
  dev->SetFVF(kFvfRendererVertex);
  dev->SetRenderState(kRsZEnable, 0);
  dev->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
  dev->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
  dev->SetTextureStageState(0, kTssAlphaOp, kTopSelectArg1);
  float c[kConstants * 4];
  Vertex quad[4];
  for (auto _ : state) {
    dev->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF202020u, 1.0f, 0);
    dev->BeginScene();
    for (int d = 0; d < kDraws; ++d) {
      if (d % 4 == 0) dev->SetTexture(0, tex[d / 4 % 4]);
      if (d % 16 == 0) {
        if (d / 16 % 2) dev->SetRenderState(kRsAlphaBlendEnable, d / 32 % 2);
        else dev->SetRenderState(kRsCullMode, d / 32 % 2 ? kCullNone : kCullCCW);
      }
      dev->SetVertexShader(vs[d % kPrograms]);
      Constants(d, c);
      dev->SetVertexShaderConstantF(0, c, kConstants);
      dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
      dev->SetIndices(ib);
      dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 9, 0, 8);
    }
    dev->SetVertexShader(vs[0]);
    Constants(0, c);
    c[0] = c[1] = 0.4f * 2.0f / 50.0f;
    c[2] = c[3] = 0.0f;
    dev->SetVertexShaderConstantF(0, c, kConstants);
    for (int q = 0; q < kQuads; ++q) {
      Quad(q, quad);
      dev->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 4, 2, kQuadIndices, kFmtIndex16, quad, sizeof(Vertex));
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    glFinish();
  }
  for (Texture* t : tex) t->Release();
  vb->Release();
  ib->Release();
  for (VertexShader* s : vs) s->Release();
  dev->Release();
  d3d->Release();
}

unsigned CompileGl(unsigned type, const std::string& src) {
  const unsigned s = glCreateShader(type);
  const char* t = src.c_str();
  glShaderSource(s, 1, &t, nullptr);
  glCompileShader(s);
  return s;
}

// The same frame by hand: one program per vertex program, the constants streamed through a ring of
// uniform-block slots, one vertex array for the mesh and one for the quads from memory.
void BM_D3d9FrameHandWrittenGl(benchmark::State& state) {
  std::unique_ptr<GlContext> ctx = GlContext::Create(nullptr);
  if (!ctx) {
    state.SkipWithError("no OpenGL");
    return;
  }
  unsigned fbo, rb[2];
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenRenderbuffers(2, rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb[0]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB8, kSide, kSide);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb[0]);
  glBindRenderbuffer(GL_RENDERBUFFER, rb[1]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSide, kSide);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb[1]);
  glViewport(0, 0, kSide, kSide);
  unsigned prog[kPrograms];
  const unsigned fs = CompileGl(GL_FRAGMENT_SHADER, kFragmentGlsl);
  for (int i = 0; i < kPrograms; ++i) {
    const unsigned vsh = CompileGl(GL_VERTEX_SHADER, VertexGlsl(i));
    prog[i] = glCreateProgram();
    glAttachShader(prog[i], vsh);
    glAttachShader(prog[i], fs);
    glLinkProgram(prog[i]);
    glDeleteShader(vsh);
    glUniformBlockBinding(prog[i], glGetUniformBlockIndex(prog[i], "VsConstants"), 0);
    glUseProgram(prog[i]);
    glUniform1i(glGetUniformLocation(prog[i], "uStage0"), 0);
  }
  glDeleteShader(fs);
  unsigned ubo;
  constexpr GLsizeiptr kRing = 1 << 20, kBlock = 1024 * 16;
  GLint align = 256;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
  glGenBuffers(1, &ubo);
  glBindBuffer(GL_UNIFORM_BUFFER, ubo);
  glBufferData(GL_UNIFORM_BUFFER, kRing, nullptr, GL_STREAM_DRAW);
  GLintptr ringAt = 0;
  auto upload = [&](const float* data) {
    GLintptr at = (ringAt + align - 1) / align * align;
    if (at + kBlock > kRing) {
      glBufferData(GL_UNIFORM_BUFFER, kRing, nullptr, GL_STREAM_DRAW);
      at = 0;
    }
    void* p = glMapBufferRange(GL_UNIFORM_BUFFER, at, kConstants * 16,
                               GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    std::memcpy(p, data, kConstants * 16);
    glUnmapBuffer(GL_UNIFORM_BUFFER);
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, ubo, at, kBlock);
    ringAt = at + kConstants * 16;
  };
  std::vector<Vertex> verts;
  std::vector<uint16_t> idx;
  Mesh(&verts, &idx);
  unsigned vao[2], buf[4];
  glGenVertexArrays(2, vao);
  glGenBuffers(4, buf);
  auto layout = [](unsigned vbo) {
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(44));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(48));
    for (unsigned i = 0; i < 3; ++i) glEnableVertexAttribArray(i);
  };
  glBindVertexArray(vao[0]);
  glBindBuffer(GL_ARRAY_BUFFER, buf[0]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(verts.size() * sizeof(Vertex)), verts.data(), GL_STATIC_DRAW);
  layout(buf[0]);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buf[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * 2), idx.data(), GL_STATIC_DRAW);
  glBindVertexArray(vao[1]);
  layout(buf[2]);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buf[3]);
  unsigned tex[4];
  glGenTextures(4, tex);
  for (uint32_t t = 0; t < 4; ++t) {
    glBindTexture(GL_TEXTURE_2D, tex[t]);
    const std::vector<uint32_t> texels = Texels(t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glFrontFace(GL_CCW);
  glCullFace(GL_FRONT);
  float c[kConstants * 4];
  Vertex quad[4];
  for (auto _ : state) {
    glClearColor(0.125f, 0.125f, 0.125f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindVertexArray(vao[0]);
    for (int d = 0; d < kDraws; ++d) {
      if (d % 4 == 0) glBindTexture(GL_TEXTURE_2D, tex[d / 4 % 4]);
      if (d % 16 == 0) {
        if (d / 16 % 2) (d / 32 % 2) ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        else (d / 32 % 2) ? glDisable(GL_CULL_FACE) : glEnable(GL_CULL_FACE);
      }
      glUseProgram(prog[d % kPrograms]);
      Constants(d, c);
      upload(c);
      glDrawElements(GL_TRIANGLES, 24, GL_UNSIGNED_SHORT, nullptr);
    }
    glUseProgram(prog[0]);
    Constants(0, c);
    c[0] = c[1] = 0.4f * 2.0f / 50.0f;
    c[2] = c[3] = 0.0f;
    upload(c);
    glBindVertexArray(vao[1]);
    for (int q = 0; q < kQuads; ++q) {
      Quad(q, quad);
      glBindBuffer(GL_ARRAY_BUFFER, buf[2]);
      glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kQuadIndices, kQuadIndices, GL_STREAM_DRAW);
      glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    }
    glFinish();
  }
  glDeleteTextures(4, tex);
  glDeleteBuffers(4, buf);
  glDeleteBuffers(1, &ubo);
  glDeleteVertexArrays(2, vao);
  for (unsigned pr : prog) glDeleteProgram(pr);
  glDeleteRenderbuffers(2, rb);
  glDeleteFramebuffers(1, &fbo);
}

BENCHMARK(BM_D3d9FrameOnGl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_D3d9FrameHandWrittenGl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
