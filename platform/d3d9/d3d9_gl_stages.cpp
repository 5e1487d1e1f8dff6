// Texture stages turned into GLSL: the key from the device's states and the program of a key.
#include "platform/d3d9/d3d9_gl_stages.h"

namespace d3d9 {

namespace {

bool KnownOp(uint32_t op) { return op == kTopSelectArg1 || op == kTopSelectArg2 || op == kTopModulate || op == kTopAdd; }
bool UsesArg1(uint32_t op) { return op == kTopSelectArg1 || op == kTopModulate || op == kTopAdd; }
bool UsesArg2(uint32_t op) { return op == kTopSelectArg2 || op == kTopModulate || op == kTopAdd; }

// An argument the stages can read: DIFFUSE, CURRENT, or TEXTURE with a texture bound (no modifier
// bits).
bool ArgUsable(uint32_t arg, bool texture) {
  return arg == kTaDiffuse || arg == kTaCurrent || (arg == kTaTexture && texture);
}

bool OpUsable(uint32_t op, uint32_t arg1, uint32_t arg2, bool texture) {
  if (!KnownOp(op)) return false;
  if (UsesArg1(op) && !ArgUsable(arg1, texture)) return false;
  if (UsesArg2(op) && !ArgUsable(arg2, texture)) return false;
  return true;
}

std::string ArgExpr(uint32_t arg, int stage, const char* swizzle) {
  std::string s;
  if (arg == kTaDiffuse || (arg == kTaCurrent && stage == 0)) s = "diffuse";
  else if (arg == kTaCurrent) s = "current";
  else s = "tex" + std::to_string(stage);
  return s + swizzle;
}

std::string OpExpr(uint32_t op, uint32_t a1, uint32_t a2, int stage, const char* swizzle) {
  const std::string x = ArgExpr(a1, stage, swizzle), y = ArgExpr(a2, stage, swizzle);
  switch (op) {
    case kTopSelectArg1: return x;
    case kTopSelectArg2: return y;
    case kTopModulate: return x + " * " + y;
    default: return "min(" + x + " + " + y + ", 1.0)";
  }
}

}  // namespace

FragmentKey MakeFragmentKey(const uint32_t (*tssv)[kStageStateCount], const bool* textureBound, const uint32_t* renderStates) {
  FragmentKey key;
  for (uint32_t i = 0; i < kMaxStages; ++i) {
    const uint32_t* s = tssv[i];
    const bool tex = textureBound[i];
    const uint32_t op = s[kTssColorOp], a1 = s[kTssColorArg1], a2 = s[kTssColorArg2];
    const uint32_t tci = s[kTssTexCoordIndex];
    // A first argument TEXTURE with no texture, an op or argument the stages do not carry out, or a
    // generated coordinate set: the stage acts as disabled and ends the chain.
    if (op == kTopDisable || !OpUsable(op, a1, a2, tex) || tci > 7) break;
    StageKey& k = key.stages[i];
    k.colorOp = static_cast<uint8_t>(op);
    k.colorArg1 = static_cast<uint8_t>(a1);
    k.colorArg2 = static_cast<uint8_t>(a2);
    k.texCoord = static_cast<uint8_t>(tci);
    const uint32_t aop = s[kTssAlphaOp], aa1 = s[kTssAlphaArg1], aa2 = s[kTssAlphaArg2];
    if (aop != kTopDisable && OpUsable(aop, aa1, aa2, tex)) {
      k.alphaOp = static_cast<uint8_t>(aop);
      k.alphaArg1 = static_cast<uint8_t>(aa1);
      k.alphaArg2 = static_cast<uint8_t>(aa2);
    }
  }
  if (renderStates[kRsAlphaTestEnable]) {
    const uint32_t f = renderStates[kRsAlphaFunc];
    key.alphaFunc = static_cast<uint8_t>(f >= 1 && f <= 8 ? f : 8);
  }
  key.fog = renderStates[kRsFogEnable] != 0;
  return key;
}

std::string FragmentProgram(const FragmentKey& key, const VaryingNames& in) {
  std::string s = "#version 330 core\n";
  if (!in.diffuse.empty()) s += "in vec4 " + in.diffuse + ";\n";
  bool coordDeclared[8] = {};
  for (uint32_t i = 0; i < kMaxStages && key.stages[i].colorOp; ++i) {
    const int t = key.stages[i].texCoord;
    if (!in.texCoord[t].empty() && !coordDeclared[t]) {
      s += "in vec4 " + in.texCoord[t] + ";\n";
      coordDeclared[t] = true;
    }
    s += "uniform sampler2D uStage" + std::to_string(i) + ";\n";
  }
  if (key.fog) {
    if (!in.fog.empty()) s += "in float " + in.fog + ";\n";
    s += "uniform vec3 uFogColor;\n";
  }
  if (key.alphaFunc) s += "uniform int uAlphaRef;\n";
  s += "layout(location = 0) out vec4 oColor;\nvoid main() {\n";
  s += "  vec4 diffuse = " + (in.diffuse.empty() ? std::string("vec4(1.0)") : "clamp(" + in.diffuse + ", 0.0, 1.0)") +
       ";\n  vec4 current = diffuse;\n";
  for (uint32_t i = 0; i < kMaxStages && key.stages[i].colorOp; ++i) {
    const StageKey& k = key.stages[i];
    const std::string n = std::to_string(i);
    const bool reads = k.colorArg1 == kTaTexture || k.colorArg2 == kTaTexture ||
                       (k.alphaOp && (k.alphaArg1 == kTaTexture || k.alphaArg2 == kTaTexture));
    if (reads) {
      const std::string& tc = in.texCoord[k.texCoord];
      s += "  vec4 tex" + n + " = texture(uStage" + n + ", " + (tc.empty() ? std::string("vec2(0.0)") : tc + ".xy") +
           ");\n";
    }
    s += "  current = vec4(" + OpExpr(k.colorOp, k.colorArg1, k.colorArg2, i, ".rgb") + ", " +
         (k.alphaOp ? OpExpr(k.alphaOp, k.alphaArg1, k.alphaArg2, i, ".a") : std::string("current.a")) + ");\n";
  }
  if (key.alphaFunc && key.alphaFunc != 8) {
    static const char* const kCompare[] = {"", "false", "a < uAlphaRef", "a == uAlphaRef", "a <= uAlphaRef",
                                           "a > uAlphaRef", "a != uAlphaRef", "a >= uAlphaRef"};
    s += "  int a = int(round(clamp(current.a, 0.0, 1.0) * 255.0));\n";
    s += std::string("  if (!(") + kCompare[key.alphaFunc] + ")) discard;\n";
  }
  if (key.fog) {
    s += "  float f = " + (in.fog.empty() ? std::string("1.0") : "clamp(" + in.fog + ", 0.0, 1.0)") + ";\n";
    s += "  current.rgb = mix(uFogColor, current.rgb, f);\n";
  }
  s += "  oColor = current;\n}\n";
  return s;
}

}  // namespace d3d9
