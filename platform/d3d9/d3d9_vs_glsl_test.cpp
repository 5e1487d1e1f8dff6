// The GLSL translator: the program record (inputs, varyings, constants, cache, refusals) and,
// on an OpenGL 3.3 context (llvmpipe when headless), programs drawn one point per pixel into a
// float target and compared with the processor evaluator written from Direct3D's definitions:
// every instruction with masks, swizzles and negation over zeros of both signs, ones, 1e±30,
// infinities and NaN; a0's rounding and out-of-range reads; D3DCOLOR indices; def over uploads;
// Direct3D's pixel centres and depth; output clamps and defaults.
#include "platform/d3d9/d3d9_vs_glsl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_vs_asm.h"
#include "platform/d3d9/testing/gl_points.h"
#include "platform/d3d9/testing/vs_eval.h"

namespace {

using namespace d3d9;
using namespace d3d9::vs;
using testgen::Vec;

std::vector<uint32_t> Asm(const std::string& source) {
  AsmResult r = Assemble(source);
  EXPECT_TRUE(r.ok) << source;
  for (const AsmMessage& m : r.messages) ADD_FAILURE() << source << "\n" << m.line << ": " << m.text;
  return r.tokens;
}

Program Translated(const std::vector<uint32_t>& tokens) {
  Program p;
  EXPECT_EQ(TranslateShader(ShaderKind::kVertex, tokens.data(), tokens.size() * 4, &p), kOk);
  return p;
}

TEST(VsGlsl, ProgramRecord) {
  std::vector<uint32_t> t = Asm(
      "vs_1_1\ndcl_position v0\ndcl_blendindices v3\ndcl_color1 v7\ndcl_texcoord2 v2\n"
      "def c9, 1, 2, 3, 4\nm4x4 oPos, v0, c4\nmov oD1, v7\nmov oT0, v2\nmov oT1, v3\n");
  Program p = Translated(t);
  EXPECT_EQ(p.kind, ShaderKind::kVertex);
  EXPECT_EQ(p.version, kVersionVs11);
  ASSERT_EQ(p.inputs.size(), 4u);
  struct Row {
    uint8_t usage, index, reg;
  } want[] = {{kUsagePosition, 0, 0}, {kUsageBlendIndices, 0, 3}, {kUsageColor, 1, 7}, {kUsageTexCoord, 2, 2}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p.inputs[i].usage, want[i].usage) << i;
    EXPECT_EQ(p.inputs[i].usageIndex, want[i].index) << i;
    EXPECT_EQ(p.inputs[i].reg, want[i].reg) << i;
    std::string decl = "layout(location = " + std::to_string(want[i].reg) + ") in vec4 " + p.inputs[i].name + ";";
    EXPECT_NE(p.glsl.find(decl), std::string::npos) << decl;
  }
  EXPECT_EQ(p.constantBlock, kVsConstantBlock);
  EXPECT_EQ(p.viewportUniform, kViewportUniform);
  EXPECT_EQ(p.constantsUsed, 8u) << "c4 to c7 for the matrix";
  ASSERT_EQ(p.varyings.size(), 11u);
  EXPECT_EQ(p.varyings[0].name, "vD0");
  EXPECT_EQ(p.varyings[10].usage, kDeclUsageFog);
  EXPECT_EQ(p.varyings[10].components, 1);
  EXPECT_EQ(p.glsl.find("min("), std::string::npos);
  EXPECT_EQ(p.glsl.find("max("), std::string::npos);

  Program rel = Translated(Asm("vs_1_1\ndcl_position v0\nmov a0.x, v0.x\nmov oPos, c[a0.x + 3]\n"));
  EXPECT_EQ(rel.constantsUsed, 1024u);
}

TEST(VsGlsl, RefusesWhatCreateVertexShaderRefusesAndCachesByBytes) {
  ClearTranslationCache();
  Program p;
  std::vector<uint32_t> good = Asm("vs_1_1\ndcl_position v0\nmov oPos, v0\n");
  EXPECT_EQ(TranslateShader(ShaderKind::kVertex, good.data(), good.size() * 4, &p), kOk);
  EXPECT_EQ(TranslateShader(ShaderKind::kVertex, good.data(), good.size() * 4, &p), kOk);
  EXPECT_EQ(TranslationCacheSize(), 1u);
  std::vector<uint32_t> copy = good;
  EXPECT_EQ(TranslateShader(ShaderKind::kVertex, copy.data(), copy.size() * 4, &p), kOk);
  EXPECT_EQ(TranslationCacheSize(), 1u) << "kept by bytes, not by address";
  EXPECT_EQ(TranslateShader(ShaderKind::kPixel, good.data(), good.size() * 4, &p), kErrInvalidCall);
  EXPECT_EQ(TranslateShader(ShaderKind::kVertex, good.data(), good.size() * 4 - 4, &p), kErrInvalidCall) << "no end token";
  EXPECT_EQ(TranslateShader(ShaderKind::kVertex, good.data(), 0, &p), kErrInvalidCall);
  EXPECT_EQ(TranslateShader(ShaderKind::kVertex, good.data(), 6, &p), kErrInvalidCall);
  AsmResult usage = Assemble("vs_1_1\ndcl_position v0\nmov oPos.xy, v0\n");
  ASSERT_TRUE(usage.ok);
  EXPECT_EQ(TranslateShader(ShaderKind::kVertex, usage.tokens.data(), usage.tokens.size() * 4, &p), kErrInvalidCall);
  std::vector<uint32_t> ps = Asm("ps_2_0\ndcl v0\ndef c1, 0.5, 0.5, 0.5, 1\nmul r0, v0, c1\nmov oC0, r0\n");
  ASSERT_EQ(TranslateShader(ShaderKind::kPixel, ps.data(), ps.size() * 4, &p), kOk);
  EXPECT_EQ(p.kind, ShaderKind::kPixel);
  ASSERT_EQ(p.varyings.size(), 1u);
  EXPECT_EQ(p.varyings[0].name, "vD0");
  InstallShaderTranslator();
  EXPECT_EQ(GetShaderTranslator(), &TranslateShader);
  SetShaderTranslator(nullptr);
}

// ---- Drawn on OpenGL ---------------------------------------------------------------------------

class VsDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness_.Ready()) GTEST_SKIP() << "no OpenGL 3.3 context";
  }
  // One point per vertex on a side x side grid; v0 is placed on the pixel's centre.
  static std::vector<testgl::Element> At(int k, int side) {
    testgl::Element pos;
    pos.usage = kUsagePosition;
    float px = float(k % side), py = float(k / side);
    pos.f[0] = 2.0f * px / float(side) - 1.0f;
    pos.f[1] = 1.0f - 2.0f * py / float(side);
    pos.f[2] = 0.5f;
    pos.f[3] = 1.0f;
    return {pos};
  }
  bool Run(const std::vector<uint32_t>& tokens, const std::string& fragment, const std::vector<std::vector<testgl::Element>>& verts,
           const std::vector<Vec>& constants, int w, int h, GLenum prim, std::vector<float>* pixels) {
    Program p;
    if (TranslateShader(ShaderKind::kVertex, tokens.data(), tokens.size() * 4, &p) != kOk) {
      ADD_FAILURE() << "refused";
      return false;
    }
    std::vector<float> c(1024 * 4, 0.0f);
    for (size_t i = 0; i < constants.size() && i < 1024; ++i) std::memcpy(&c[i * 4], constants[i].v, 16);
    std::string error;
    bool ok = harness_.Draw(p, fragment, verts, reinterpret_cast<const float(*)[4]>(c.data()), w, h, prim, pixels, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  testgl::Harness harness_;
};

const float kInf = INFINITY;
const std::vector<float> kSpecial = {0.0f,   -0.0f,  1.0f,  -1.0f,  1e30f, -1e30f,   1e-30f, -1e-30f, kInf,
                                     -kInf,  NAN,    0.5f,  2.5f,   -2.5f, 3.75f,    200.0f, -0.75f, 127.9961f};

// Within bits of precision: NaN for NaN, the same infinity for an infinity, else |got - want| <= tol.
bool Close(float got, float want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  if (std::isinf(want)) return got == want;
  if (std::isnan(got) || std::isinf(got)) return std::isinf(tol);
  return std::fabs(double(got) - double(want)) <= tol;
}

struct OpCase {
  const char* line;  // with r1, r2, r3 as sources and oT0 as destination
  int bits;          // precision: 0 exact, -1 a sum of products
};

TEST_F(VsDraw, EveryInstructionAgainstTheEvaluator) {
  const OpCase cases[] = {
      {"mov oT0, r1", 0},           {"mov oT0.yw, -r1.wzyx", 0},    {"add oT0, r1, -r2.yxwz", 0},
      {"add oT0.xz, -r1.x, r2", 0}, {"sub oT0, r1, r2", 0},         {"sub oT0.w, r1.zzzz, -r2.y", 0},
      {"mul oT0, r1, r2", 0},       {"mul oT0.xy, -r1.yyxx, r2.w", 0}, {"mad oT0, r1, r2, r3", -1},
      {"mad oT0.zw, -r1.w, r2.zw, -r3.x", -1}, {"mad oT0, r1, c10, c10.wzyx", -1}, {"rcp oT0, r1.x", 22},  {"rcp oT0.yz, -r1.w", 22},
      {"rsq oT0, r1.y", 22},        {"rsq oT0.x, -r1.z", 22},       {"dp3 oT0, r1, r2", -1},
      {"dp3 oT0.y, -r1.zxy, r2", -1}, {"dp4 oT0, r1, r2", -1},      {"dp4 oT0.xw, r1.wzyx, -r2", -1},
      {"min oT0, r1, r2", 0},       {"min oT0.xz, -r1.y, r2.zwxy", 0}, {"max oT0, r1, r2", 0},
      {"max oT0.yw, r1, -r2.x", 0}, {"slt oT0, r1, r2", 0},         {"slt oT0.x, r1.w, -r2", 0},
      {"sge oT0, r1, r2", 0},       {"sge oT0.zw, -r1, r2.yyzz", 0}, {"exp oT0, r1.x", 21},
      {"exp oT0.y, -r1.w", 21},     {"log oT0, r1.x", 21},          {"log oT0.xz, -r1.z", 21},
      {"logp oT0, r1.y", 10},       {"expp oT0, r1.x", 10},         {"expp oT0.xy, -r1.w", 10},
      {"lit oT0, r1", 8},           {"lit oT0.yz, -r1.yxzw", 8},    {"dst oT0, r1, r2", 0},
      {"dst oT0.yzw, -r1.wzyx, r2.x", 0}, {"frc oT0.xy, r1", 0},     {"frc oT0.y, -r1.wzyx", 0},
      {"m4x4 oT0, r1, c10", -1},    {"m4x4 oT0.yw, -r1.wzyx, c10", -1}, {"m4x3 oT0.xyz, r1, c10", -1},
      {"m3x4 oT0, r1, c10", -1},    {"m3x3 oT0.xyz, -r1, c10", -1},  {"m3x2 oT0.xy, r1.zyxw, c10", -1},
  };
  const int n = int(kSpecial.size());
  const int side = n;
  std::vector<Vec> constants(1024);
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 4; ++i) constants[size_t(10 + row)][i] = kSpecial[size_t((row * 5 + i * 3 + 2) % n)];
  for (const OpCase& oc : cases) {
    std::string source = std::string("vs_1_1\ndcl_position v0\ndcl_texcoord0 v1\ndcl_texcoord1 v2\ndcl_texcoord2 v3\n") +
                         "mov oPos, v0\nmov r1, v1\nmov r2, v2\nmov r3, v3\n" + oc.line + "\n";
    std::vector<uint32_t> tokens = Asm(source);
    vs::Shader s;
    ASSERT_TRUE(Decode(tokens.data(), tokens.size() * 4, &s, nullptr));
    std::vector<std::vector<testgl::Element>> verts;
    std::vector<Vec> inputs[3];
    for (int k = 0; k < side * side; ++k) {
      std::vector<testgl::Element> v = At(k, side);
      int i = k % n, j = k / n;
      float sets[3][4] = {{kSpecial[size_t(i)], kSpecial[size_t(j)], kSpecial[size_t((i * 7 + j + 3) % n)], kSpecial[size_t((j * 5 + i + 1) % n)]},
                          {kSpecial[size_t(j)], kSpecial[size_t(i)], kSpecial[size_t((i * 3 + j * 2 + 2) % n)], kSpecial[size_t((i + j * 11 + 5) % n)]},
                          {kSpecial[size_t((i + j) % n)], kSpecial[size_t((i * 2 + 1) % n)], kSpecial[size_t((j * 3 + 4) % n)], kSpecial[size_t((i * j) % n)]}};
      for (int e = 0; e < 3; ++e) {
        testgl::Element el;
        el.usage = kUsageTexCoord;
        el.usageIndex = uint8_t(e);
        std::memcpy(el.f, sets[e], 16);
        v.push_back(el);
        inputs[e].push_back(Vec{{sets[e][0], sets[e][1], sets[e][2], sets[e][3]}});
      }
      verts.push_back(v);
    }
    std::vector<float> px;
    ASSERT_TRUE(Run(tokens, "vT0", verts, constants, side, side, GL_POINTS, &px)) << oc.line;
    int failures = 0;
    for (int k = 0; k < side * side && failures < 5; ++k) {
      Vec v[16];
      v[0] = Vec{{verts[size_t(k)][0].f[0], verts[size_t(k)][0].f[1], 0.5f, 1.0f}};
      for (int e = 0; e < 3; ++e) v[1 + e] = inputs[e][size_t(k)];
      testgen::VsOutputs want = testgen::Evaluate(s, v, constants.data());
      // A bound on the rounding of sums of products: their magnitudes.
      double mag = 0;
      for (int e = 0; e < 3; ++e)
        for (int i = 0; i < 4; ++i) mag = std::max(mag, std::fabs(double(v[1 + e][i])));
      for (int row = 10; row < 14; ++row)
        for (int i = 0; i < 4; ++i) mag = std::max(mag, std::fabs(double(constants[size_t(row)][i])));
      for (int i = 0; i < 4; ++i) {
        float got = px[size_t(k) * 4 + size_t(i)], w = want.t[0][i];
        double tol = 0;
        if (oc.bits > 0) tol = std::ldexp(std::max(1.0, std::fabs(double(w))), -oc.bits);
        if (oc.bits < 0) tol = std::ldexp(5.0 * (mag * mag + mag), -22);
        if (oc.bits > 0 && std::string(oc.line).rfind("rcp", 0) == 0) tol = std::ldexp(std::fabs(double(w)), -22);
        if (oc.bits > 0 && std::string(oc.line).rfind("rsq", 0) == 0) tol = std::ldexp(std::fabs(double(w)), -22);
        if (!Close(got, w, tol)) {
          ++failures;
          ADD_FAILURE() << oc.line << "  point " << k << " component " << "xyzw"[i] << ": r1 = (" << v[1][0] << ", " << v[1][1]
                        << ", " << v[1][2] << ", " << v[1][3] << ") r2 = (" << v[2][0] << ", " << v[2][1] << ", " << v[2][2]
                        << ", " << v[2][3] << ") r3 = (" << v[3][0] << ", " << v[3][1] << ", " << v[3][2] << ", " << v[3][3]
                        << ")\n  want " << w << " got " << got;
        }
      }
    }
  }
}

TEST_F(VsDraw, AddressRegisterRoundingAndOutOfRangeReads) {
  // a0 from v1.x, then c[a0.x + v1.y's offset] through four fixed offsets.
  struct Row {
    float a;
    int offset;  // n of c[a0.x + n]
    float want;  // the x of the register read, 0 when none
  } rows[] = {{2.5f, 10, 13}, {-2.5f, 10, 7}, {0.49999997f, 10, 10}, {-0.49999997f, 10, 10}, {NAN, 10, 0},
              {kInf, 10, 0},  {-kInf, 10, 0}, {16777216.0f, 0, 0},  {16777215.0f, 0, 0},  {-1.0f, 0, 0},
              {1023.0f, 0, 1023}, {1024.0f, 0, 0}, {1.0f, 1023, 0},  {0.0f, 1023, 1023},  {-3.5f, 4, 0},
              {-1.5f, 4, 2}, {1.5f, 0, 2}};
  std::vector<Vec> c(1024);
  for (int i = 0; i < 1024; ++i) c[size_t(i)] = Vec{{float(i), float(i), float(i), float(i)}};
  int offsets[] = {0, 4, 10, 1023};
  for (int off : offsets) {
    std::vector<uint32_t> t = Asm("vs_1_1\ndcl_position v0\ndcl_texcoord v1\nmov oPos, v0\nmov a0.x, v1.x\nmov oT0, c[a0.x + " +
                                  std::to_string(off) + "]\n");
    std::vector<std::vector<testgl::Element>> verts;
    std::vector<const Row*> used;
    for (const Row& r : rows)
      if (r.offset == off) used.push_back(&r);
    int side = int(used.size());
    for (int k = 0; k < side; ++k) {
      std::vector<testgl::Element> v = At(k, side);
      testgl::Element e;
      e.usage = kUsageTexCoord;
      e.f[0] = used[size_t(k)]->a;
      v.push_back(e);
      verts.push_back(v);
    }
    std::vector<float> px;
    ASSERT_TRUE(Run(t, "vT0", verts, c, side, 1, GL_POINTS, &px));
    for (int k = 0; k < side; ++k)
      EXPECT_EQ(px[size_t(k) * 4], used[size_t(k)]->want) << "a0 from " << used[size_t(k)]->a << ", c[a0.x + " << off << "]";
  }
}

TEST_F(VsDraw, ColourIndicesTimes765ReadRegisterThreeTimesTheByte) {
  std::vector<uint32_t> t = Asm(
      "vs_1_1\ndcl_position v0\ndcl_blendindices v1\ndef c1000, 765.01, 0, 0, 0\nmov oPos, v0\n"
      "mul r0, v1.zyxw, c1000.x\n"
      "mov a0.x, r0.x\nmov oT0, c[a0.x]\nmov a0.x, r0.y\nmov oT1, c[a0.x]\n"
      "mov a0.x, r0.z\nmov oT2, c[a0.x]\nmov a0.x, r0.w\nmov oT3, c[a0.x]\n");
  std::vector<Vec> c(1024);
  for (int i = 0; i < 1000; ++i) c[size_t(i)] = Vec{{float(i), 0, 0, 0}};
  const int side = 16;
  std::vector<std::vector<testgl::Element>> verts;
  std::vector<uint32_t> words;
  for (int k = 0; k < side * side; ++k) {
    std::vector<testgl::Element> v = At(k, side);
    testgl::Element e;
    e.usage = kUsageBlendIndices;
    e.type = testgl::ElementType::kColor;
    uint32_t b0 = uint32_t(k), b1 = uint32_t(k + 85) & 255, b2 = uint32_t(k + 170) & 255, b3 = 255u - uint32_t(k);
    e.word = b0 | b1 << 8 | b2 << 16 | b3 << 24;  // index j is byte j in memory
    words.push_back(e.word);
    v.push_back(e);
    verts.push_back(v);
  }
  std::vector<float> px;
  ASSERT_TRUE(Run(t, "vec4(vT0.x, vT1.x, vT2.x, vT3.x)", verts, c, side, side, GL_POINTS, &px));
  for (int k = 0; k < side * side; ++k)
    for (int j = 0; j < 4; ++j) {
      uint32_t b = (words[size_t(k)] >> (8 * j)) & 255;
      EXPECT_EQ(px[size_t(k) * 4 + size_t(j)], float(3 * b)) << "vertex " << k << " index " << j << " byte " << b;
    }
}

TEST_F(VsDraw, DefBeatsUploadsForDirectAndRelativeReads) {
  std::vector<uint32_t> t = Asm(
      "vs_1_1\ndcl_position v0\ndcl_texcoord v1\ndef c5, 1, 2, 3, 4\nmov oPos, v0\nmov a0.x, v1.x\n"
      "mov oT0, c5\nmov oT1, c[a0.x + 5]\nmov oT2, c[a0.x + 6]\n");
  std::vector<Vec> c(1024);
  c[5] = Vec{{9, 9, 9, 9}};
  c[6] = Vec{{7, 7, 7, 7}};
  std::vector<std::vector<testgl::Element>> verts = {At(0, 1)};
  testgl::Element e;
  e.usage = kUsageTexCoord;
  e.f[0] = 0.0f;
  verts[0].push_back(e);
  std::vector<float> px;
  ASSERT_TRUE(Run(t, "vec4(vT0.y, vT1.w, vT2.x, 0.0)", verts, c, 1, 1, GL_POINTS, &px));
  EXPECT_EQ(px[0], 2.0f);
  EXPECT_EQ(px[1], 4.0f) << "relative read of a def'd register";
  EXPECT_EQ(px[2], 7.0f) << "relative read of an uploaded register";
}

TEST_F(VsDraw, RectangleCoversDirect3DsPixelsAndDepthKeepsItsValue) {
  std::vector<uint32_t> t = Asm("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\n");
  std::vector<Vec> c(1024);
  c[0] = Vec{{1, 1, 1, 1}};
  // Screen rectangle (0.25, 0.25) to (2.75, 2.75) on 4 x 4: x = X / 2 - 1, y = 1 - Y / 2.
  auto vert = [](float X, float Y) {
    testgl::Element p;
    p.usage = kUsagePosition;
    p.f[0] = X / 2.0f - 1.0f;
    p.f[1] = 1.0f - Y / 2.0f;
    p.f[2] = 0.25f;
    p.f[3] = 1.0f;
    return std::vector<testgl::Element>{p};
  };
  std::vector<std::vector<testgl::Element>> verts = {vert(0.25f, 0.25f), vert(2.75f, 0.25f), vert(0.25f, 2.75f),
                                                    vert(2.75f, 0.25f), vert(2.75f, 2.75f), vert(0.25f, 2.75f)};
  std::vector<float> px;
  ASSERT_TRUE(Run(t, "vec4(vD0.x, gl_FragCoord.z, 0.0, 0.0)", verts, c, 4, 4, GL_TRIANGLES, &px));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      size_t at = size_t(y * 4 + x) * 4;
      EXPECT_EQ(px[at], inside ? 1.0f : -7.0f) << "pixel " << x << ", " << y;
      if (inside) {
        EXPECT_EQ(px[at + 1], 0.25f) << "depth at " << x << ", " << y;
      }
    }
}

TEST_F(VsDraw, OutputsClampAndUnwrittenComponentsKeepTheirDefaults) {
  struct Row {
    const char* lines;
    const char* fragment;
    float want[4];
  } rows[] = {
      {"mov oD0, c1", "vD0", {1, 0, 0, 0.5f}},
      {"mov oD1, c1", "vD1", {1, 0, 0, 0.5f}},
      {"mov oFog.x, c1.x", "vec4(vFog)", {1, 1, 1, 1}},
      {"mov oFog.x, c1.y", "vec4(vFog)", {0, 0, 0, 0}},
      {"mov oT3, c1", "vT3", {1.5f, -2, 0, 0.5f}},
      {"mov r0, c1", "vD0", {1, 1, 1, 1}},
      {"mov r0, c1", "vD1", {0, 0, 0, 0}},
      {"mov r0, c1", "vec4(vFog)", {1, 1, 1, 1}},
      {"mov r0, c1", "vT7", {0, 0, 0, 1}},
      {"mov oD0.y, c1.w", "vD0", {1, 0.5f, 1, 1}},
      {"mov oD1.xw, c1.w", "vD1", {0.5f, 0, 0, 0.5f}},
      {"mov oT1.z, c1.x", "vT1", {0, 0, 1.5f, 1}},
      {"mov oT2.w, c1.y", "vT2", {0, 0, 0, -2}},
      {"mov r1.y, c1.x\nmov oT4, r1", "vT4", {0, 1.5f, 0, 0}},
  };
  std::vector<Vec> c(1024);
  c[1] = Vec{{1.5f, -2.0f, NAN, 0.5f}};
  for (const Row& r : rows) {
    std::vector<uint32_t> t = Asm(std::string("vs_1_1\ndcl_position v0\nmov oPos, v0\n") + r.lines + "\n");
    std::vector<float> px;
    ASSERT_TRUE(Run(t, r.fragment, {At(0, 1)}, c, 1, 1, GL_POINTS, &px)) << r.lines;
    for (int i = 0; i < 4; ++i) {
      if (std::string(r.fragment) == "vT3" && i == 2) {
        EXPECT_TRUE(std::isnan(px[2])) << r.lines << ": NaN passes unclamped";
        continue;
      }
      EXPECT_EQ(px[size_t(i)], r.want[i]) << r.lines << " -> " << r.fragment << "." << "xyzw"[i];
    }
  }
}

}  // namespace
