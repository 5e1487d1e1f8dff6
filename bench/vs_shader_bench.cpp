// The renderer's fifty vertex shaders (ten options, five variants each) written on the options'
// register layouts as the assembler would get them: checking plus translating one stream (the
// cost CreateVertexShader adds before the GL compiles it), and llvmpipe's compile and link of the
// translated program with a plain fragment program and its first draw, per shader. The time per
// shader is the reciprocal of the "shaders" rate.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_gl_context.h"
#include "platform/d3d9/d3d9_vs.h"
#include "platform/d3d9/d3d9_vs_asm.h"
#include "platform/d3d9/d3d9_vs_glsl.h"

namespace {

using namespace d3d9;

struct Option {
  const char* name;
  int palette;  // first palette register (skinned)
  int vp;       // the view-projection (skinned)
  int wvp;      // the world-view-projection (rigid)
};
const Option kOptions[] = {{"normal", 8, 4, 4},    {"highlight", 9, 5, 5},    {"furlight", 9, 5, 5}, {"texlight", 7, 3, 2},
                           {"texhighlight", 8, 4, 4}, {"texfurlight", 8, 4, 3}, {"edge", 7, 3, 3},    {"line", 5, 1, 1},
                           {"linecolor", 6, 2, 2},  {"nolight", 5, 1, 1}};

std::string Source(const Option& o, int variant) {
  std::string s = "vs_1_1\ndcl_position v0\ndcl_normal v3\ndcl_color v4\ndcl_texcoord v5\n";
  auto c = [](int n) { return "c" + std::to_string(n); };
  if (variant == 0) {
    s += "m4x4 oPos, v0, " + c(o.wvp) + "\n";
    s += "dp3 r0.x, v3, c0\nmul r1, v4, r0.x\nmov oD0, r1\n";
    s += "dp4 r2.x, v0, " + c(o.wvp + 2) + "\nmul r2.x, r2.x, c1.y\nadd oFog.x, r2.x, c1.z\n";
    s += "mov oT0.xy, v5\n";
    return s;
  }
  const char* comp = "xyzw";
  std::string p = std::to_string(o.palette);
  s += "dcl_blendweight v1\ndcl_blendindices v2\n";
  s += "mul r0, v2.zyxw, c0.w\n";
  for (int k = 0; k < variant; ++k) {
    s += std::string("mov a0.x, r0.") + comp[k] + "\n";
    if (k == 0) {
      s += "m4x3 r1.xyz, v0, c[a0.x + " + p + "]\nm3x3 r2.xyz, v3, c[a0.x + " + p + "]\n";
      s += "mul r1.xyz, r1, v1.x\nmul r2.xyz, r2, v1.x\n";
    } else {
      s += "m4x3 r3.xyz, v0, c[a0.x + " + p + "]\nm3x3 r4.xyz, v3, c[a0.x + " + p + "]\n";
      s += std::string("mad r1.xyz, r3, v1.") + comp[k] + ", r1\nmad r2.xyz, r4, v1." + comp[k] + ", r2\n";
    }
  }
  s += "mov r1.w, c0.x\nm4x4 oPos, r1, " + c(o.vp) + "\n";
  s += "dp3 r5.x, r2, c1\nmax r5.x, r5.x, c1.w\nmul r6, v4, r5.x\nmov oD0, r6\n";
  s += "dp4 r7.x, r1, " + c(o.vp + 2) + "\nmad oFog.x, r7.x, c0.y, c0.z\nmov oT0.xy, v5\n";
  return s;
}

std::vector<std::vector<uint32_t>> Streams() {
  std::vector<std::vector<uint32_t>> out;
  for (const Option& o : kOptions)
    for (int v = 0; v < 5; ++v) {
      vs::AsmResult r = vs::Assemble(Source(o, v));
      if (!r.ok || !r.messages.empty()) {
        std::fprintf(stderr, "%s_b%d: %s\n", o.name, v, r.messages.empty() ? "?" : r.messages[0].text.c_str());
        std::abort();
      }
      out.push_back(r.tokens);
    }
  return out;
}

void BM_VsValidateAndTranslate(benchmark::State& state) {
  std::vector<std::vector<uint32_t>> streams = Streams();
  for (auto _ : state) {
    for (const std::vector<uint32_t>& t : streams) {
      vs::Shader s;
      vs::Refusal why;
      Program p;
      if (!vs::Validate(t.data(), t.size() * 4, &s, &why) || !vs::Translate(s, &p)) state.SkipWithError("refused");
      benchmark::DoNotOptimize(p.glsl.data());
    }
  }
  state.counters["shaders"] = benchmark::Counter(double(streams.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VsValidateAndTranslate)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_VsGlCompileAndLink(benchmark::State& state) {
  // Every compile is a real one: no shader cache on disk.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  std::unique_ptr<GlContext> context = GlContext::Create(nullptr);
  if (!context || !context->MakeCurrent()) {
    state.SkipWithError("no OpenGL 3.3 context");
    return;
  }
  std::vector<std::string> programs;
  for (const std::vector<uint32_t>& t : Streams()) {
    vs::Shader s;
    Program p;
    vs::Validate(t.data(), t.size() * 4, &s, nullptr);
    vs::Translate(s, &p);
    programs.push_back(p.glsl);
  }
  // A 1 x 1 target and one point per program: llvmpipe generates the code at the first draw.
  GLuint fbo, rb, vao;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
  glViewport(0, 0, 1, 1);
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  const char* fs = "#version 330 core\nin vec4 vD0;\nlayout(location = 0) out vec4 oColor;\nvoid main() { oColor = vD0; }\n";
  for (auto _ : state) {
    for (const std::string& text : programs) {
      GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
      const char* p = text.c_str();
      glShaderSource(v, 1, &p, nullptr);
      glShaderSource(f, 1, &fs, nullptr);
      glCompileShader(v);
      glCompileShader(f);
      GLuint prog = glCreateProgram();
      glAttachShader(prog, v);
      glAttachShader(prog, f);
      glLinkProgram(prog);
      GLint ok = 0;
      glGetProgramiv(prog, GL_LINK_STATUS, &ok);
      if (!ok) state.SkipWithError("link failed");
      glUseProgram(prog);
      glDrawArrays(GL_POINTS, 0, 1);
      glFinish();
      glUseProgram(0);
      glDeleteShader(v);
      glDeleteShader(f);
      glDeleteProgram(prog);
    }
  }
  state.counters["shaders"] = benchmark::Counter(double(programs.size()), benchmark::Counter::kIsIterationInvariantRate);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(1, &rb);
  glDeleteFramebuffers(1, &fbo);
  glDeleteVertexArrays(1, &vao);
}
BENCHMARK(BM_VsGlCompileAndLink)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
