// The GLSL translator and its cache.
#include "platform/d3d9/d3d9_vs_glsl.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/d3d9/d3d9_device.h"

namespace d3d9::vs {

namespace {

constexpr const char* kComp = "xyzw";

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08xu", v);
  return b;
}

std::string MaskSuffix(uint8_t mask) {
  std::string s = ".";
  for (int i = 0; i < 4; ++i)
    if (mask & (1 << i)) s += kComp[i];
  return s;
}

class VertexWriter {
 public:
  explicit VertexWriter(const Shader& s) : s_(s), vs20_(s.version == kVersionVs20) {}

  void Run(Program* out) {
    bool relative = false;
    uint32_t used = 0;
    for (const Instruction& ins : s_.code) {
      if (ins.opcode == kOpDef) defs_[ins.dst.num] = &ins;
      if (ins.opcode == kOpDcl) {
        declared_[ins.dst.num] = true;
        out->inputs.push_back({ins.usage, ins.usageIndex, uint8_t(ins.dst.num), "v" + std::to_string(ins.dst.num)});
      }
      if (ins.info == nullptr) continue;
      for (uint32_t k = 0; k < ins.info->sources; ++k) {
        const Src& src = ins.src[k];
        if (src.type != kRegConst) continue;
        if (src.relative) relative = true;
        uint32_t end = src.num + 1u + (k == 1 && ins.info->matrixRows ? ins.info->matrixRows - 1u : 0u);
        used = std::max(used, std::min(end, 1024u));
      }
    }
    if (relative) used = 1024;

    std::string g = "#version 330 core\n";
    g += std::string("layout(std140) uniform ") + kVsConstantBlock + " { vec4 c[1024]; };\n";
    g += std::string("uniform vec4 ") + kViewportUniform + ";\n";
    for (int i = 0; i < 16; ++i)
      if (declared_[i]) g += "layout(location = " + std::to_string(i) + ") in vec4 v" + std::to_string(i) + ";\n";
    g += "out vec4 vD0;\nout vec4 vD1;\n";
    for (int i = 0; i < 8; ++i) g += "out vec4 vT" + std::to_string(i) + ";\n";
    g += "out float vFog;\n";
    g += "const float kInf = uintBitsToFloat(0x7f800000u);\n";
    g += "int a0 = 0;\nbool a0ok = false;\n";
    for (const auto& [num, ins] : defs_) g += "vec4 d" + std::to_string(num) + ";\n";
    // Comparisons and selections are spelled so that no compiler rewriting (a < b into !(a >= b),
    // a compare-and-select into its min or max) can change what a NaN gives: NaN is found from the
    // bits and every ordered comparison is masked by it.
    g += "bool isnanbits(float x) { return (floatBitsToUint(x) & 0x7fffffffu) > 0x7f800000u; }\n"
         "bvec4 isnanbits4(vec4 x) { return greaterThan(floatBitsToUint(x) & 0x7fffffffu, uvec4(0x7f800000u)); }\n"
         "bvec4 ordered(vec4 a, vec4 b) { return not(bvec4(uvec4(isnanbits4(a)) | uvec4(isnanbits4(b)))); }\n"
         "bvec4 lt4(vec4 a, vec4 b) { return bvec4(uvec4(lessThan(a, b)) & uvec4(ordered(a, b))); }\n"
         "bvec4 ge4(vec4 a, vec4 b) { return bvec4(uvec4(greaterThanEqual(a, b)) & uvec4(ordered(a, b))); }\n"
         "bool gt0(float x) { return !isnanbits(x) && x > 0.0; }\n"
         "vec4 pick(bvec4 m, vec4 a, vec4 b) {\n"
         "  uvec4 k = uvec4(m) * 0xffffffffu;\n"
         "  return uintBitsToFloat((floatBitsToUint(a) & k) | (floatBitsToUint(b) & ~k));\n}\n"
         "float rcpf(float x) { return x == 1.0 ? 1.0 : (x == 0.0 ? kInf : 1.0 / x); }\n"
         "float rsqf(float x) { float v = abs(x); return v == 1.0 ? 1.0 : (v == 0.0 ? kInf : inversesqrt(v)); }\n"
         "float logf(float x) { float v = abs(x); return v == 0.0 ? uintBitsToFloat(0xff7fffffu) : log2(v); }\n"
         "float sat(float x) { return isnanbits(x) ? 0.0 : clamp(x, 0.0, 1.0); }\n"
         "vec4 sat4(vec4 x) { return vec4(sat(x.x), sat(x.y), sat(x.z), sat(x.w)); }\n"
         // lit's power: y^p for y > 0, clamped p; 1 for y = 1 or p = 0 as pow gives them.
         "float litpow(float y, float w) {\n"
         "  if (isnanbits(w)) return y == 1.0 ? 1.0 : w;\n"
         "  float p = clamp(w, -127.9961, 127.9961);\n"
         "  return (y == 1.0 || p == 0.0) ? 1.0 : exp2(p * log2(y));\n}\n";
    g += "vec4 crel(int i) {\n  if (!a0ok || i < 0 || i > 1023) return vec4(0.0);\n";
    for (const auto& [num, ins] : defs_) g += "  if (i == " + std::to_string(num) + ") return d" + std::to_string(num) + ";\n";
    g += "  return c[i];\n}\n";
    g += "void main() {\n";
    for (const auto& [num, ins] : defs_) {
      g += "  d" + std::to_string(num) + " = uintBitsToFloat(uvec4(";
      for (int i = 0; i < 4; ++i) g += (i ? ", " : "") + Hex(ins->defBits[i]);
      g += "));\n";
    }
    for (int i = 0; i < 12; ++i) g += "  vec4 r" + std::to_string(i) + " = vec4(0.0);\n";
    g += "  vec4 oPos = vec4(0.0);\n  vec4 oFog = vec4(1.0);\n  vec4 oPts = vec4(0.0);\n"
         "  vec4 oD0 = vec4(1.0);\n  vec4 oD1 = vec4(0.0);\n";
    for (int i = 0; i < 8; ++i) g += "  vec4 oT" + std::to_string(i) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    g += "  vec4 t;\n";
    for (const Instruction& ins : s_.code)
      if (ins.info != nullptr && ins.opcode != kOpDcl && ins.opcode != kOpDef && ins.opcode != kOpNop) g += Emit(ins);
    g += std::string("  gl_Position = vec4(oPos.x + oPos.w * ") + kViewportUniform + ".z, oPos.y - oPos.w * " +
         kViewportUniform + ".w, 2.0 * oPos.z - oPos.w, oPos.w);\n";
    g += "  vD0 = sat4(oD0);\n  vD1 = sat4(oD1);\n";
    for (int i = 0; i < 8; ++i) g += "  vT" + std::to_string(i) + " = oT" + std::to_string(i) + ";\n";
    g += "  vFog = sat(oFog.x);\n}\n";

    out->kind = ShaderKind::kVertex;
    out->version = s_.version;
    out->glsl = std::move(g);
    out->varyings.push_back({kDeclUsageColor, 0, 4, "vD0"});
    out->varyings.push_back({kDeclUsageColor, 1, 4, "vD1"});
    for (uint8_t i = 0; i < 8; ++i) out->varyings.push_back({kDeclUsageTexCoord, i, 4, "vT" + std::to_string(i)});
    out->varyings.push_back({kDeclUsageFog, 0, 1, "vFog"});
    out->constantBlock = kVsConstantBlock;
    out->viewportUniform = kViewportUniform;
    out->constantsUsed = used;
  }

 private:
  // A constant register by number, def'd or uploaded; past c1023 (a matrix's last rows) 0.
  std::string Const(uint32_t num) const {
    if (num > 1023) return "vec4(0.0)";
    if (defs_.count(uint16_t(num))) return "d" + std::to_string(num);
    return "c[" + std::to_string(num) + "]";
  }
  std::string Reg(const Src& s, uint32_t row) const {
    if (s.type == kRegConst)
      return s.relative ? "crel(a0 + " + std::to_string(s.num + row) + ")" : Const(s.num + row);
    if (s.type == kRegAddr) return "vec4(float(a0))";
    return RegName(s.type, s.num, false);
  }
  std::string Source(const Src& s, uint32_t row = 0) const {
    std::string e = Reg(s, row);
    if (s.swizzle != kIdentitySwizzle) {
      e += '.';
      for (int i = 0; i < 4; ++i) e += kComp[(s.swizzle >> (2 * i)) & 3];
    }
    return s.negate ? "(-" + e + ")" : e;
  }

  std::string Emit(const Instruction& ins) const {
    const OpInfo& op = *ins.info;
    std::string b = "  {";
    // The sources as a, b and e (c is the constant array).
    for (uint32_t k = 0; k < op.sources; ++k) b += std::string(" vec4 ") + "abe"[k] + " = " + Source(ins.src[k]) + ";";
    b += "\n    ";
    switch (ins.opcode) {
      case kOpMov: b += "t = a;"; break;
      case kOpAdd: b += "t = a + b;"; break;
      case kOpSub: b += "t = a - b;"; break;
      case kOpMul: b += "t = a * b;"; break;
      case kOpMad: b += "t = a * b + e;"; break;
      case kOpRcp: b += "t = vec4(rcpf(a.x));"; break;
      case kOpRsq: b += "t = vec4(rsqf(a.x));"; break;
      case kOpDp3: b += "t = vec4(a.x * b.x + a.y * b.y + a.z * b.z);"; break;
      case kOpDp4: b += "t = vec4(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);"; break;
      case kOpMin: b += "t = pick(lt4(a, b), a, b);"; break;
      case kOpMax: b += "t = pick(ge4(a, b), a, b);"; break;
      case kOpSlt: b += "t = vec4(lt4(a, b));"; break;
      case kOpSge: b += "t = vec4(ge4(a, b));"; break;
      case kOpExp: b += "t = vec4(exp2(a.x));"; break;
      case kOpLog:
      case kOpLogp: b += "t = vec4(logf(a.x));"; break;
      case kOpExpp:
        b += vs20_ ? "t = vec4(exp2(a.x));" : "float f = floor(a.x); t = vec4(exp2(f), a.x - f, exp2(a.x), 1.0);";
        break;
      case kOpLit:
        b += "t = vec4(1.0, 0.0, 0.0, 1.0);\n"
             "    if (gt0(a.x)) { t.y = a.x; if (gt0(a.y)) t.z = litpow(a.y, a.w); }";
        break;
      case kOpDst: b += "t = vec4(1.0, a.y * b.y, a.z, b.w);"; break;
      case kOpFrc: b += "t = a - floor(a);"; break;
      case kOpM4x4: case kOpM4x3: case kOpM3x4: case kOpM3x3: case kOpM3x2: {
        b += "t = vec4(0.0);";
        Src plain = ins.src[1];
        for (uint32_t r = 0; r < op.matrixRows; ++r) {
          b += std::string("\n    { vec4 m = ") + Reg(plain, r) + "; t." + kComp[r] + " = a.x * m.x + a.y * m.y + a.z * m.z" +
               (op.matrixCols == 4 ? " + a.w * m.w;" : ";") + " }";
        }
        break;
      }
      default: b += "t = vec4(0.0);"; break;
    }
    b += "\n    ";
    const Dst& d = ins.dst;
    if (d.type == kRegAddr) {
      // a0.x: nearest integer, halves away from zero; unusable outside ±2^24 and for NaN.
      b += "float f = t.x; a0ok = abs(f) < 16777216.0; float w = trunc(f);\n"
           "    a0 = a0ok ? int(w + (abs(f - w) >= 0.5 ? sign(f) : 0.0)) : 0;";
    } else {
      uint8_t mask = d.mask;
      if (op.matrixRows != 0) mask &= uint8_t((1u << op.matrixRows) - 1u);
      if (mask != 0) {
        std::string m = MaskSuffix(mask);
        b += RegName(d.type, d.num, false) + m + " = t" + m + ";";
      }
    }
    return b + " }\n";
  }

  const Shader& s_;
  bool vs20_;
  bool declared_[16] = {};
  std::map<uint16_t, const Instruction*> defs_;  // the last def of each register
};

void PixelProgram(const Shader& s, Program* out) {
  std::map<uint16_t, const Instruction*> defs;
  bool input[2] = {}, tex[8] = {};
  for (const Instruction& ins : s.code) {
    if (ins.opcode == kOpDef) defs[ins.dst.num] = &ins;
    if (ins.opcode == kOpDcl) (ins.dst.type == kRegInput ? input[ins.dst.num] : tex[ins.dst.num]) = true;
  }
  std::string g = "#version 330 core\n";
  // Its array is pc: a vertex program's block already puts c in the program's global names.
  g += std::string("layout(std140) uniform ") + kPsConstantBlock + " { vec4 pc[224]; };\n";
  for (int i = 0; i < 2; ++i)
    if (input[i]) {
      g += "in vec4 vD" + std::to_string(i) + ";\n";
      out->varyings.push_back({kDeclUsageColor, uint8_t(i), 4, "vD" + std::to_string(i)});
    }
  for (int i = 0; i < 8; ++i)
    if (tex[i]) {
      g += "in vec4 vT" + std::to_string(i) + ";\n";
      out->varyings.push_back({kDeclUsageTexCoord, uint8_t(i), 4, "vT" + std::to_string(i)});
    }
  g += "layout(location = 0) out vec4 oColor;\nvoid main() {\n";
  for (int i = 0; i < 12; ++i) g += "  vec4 r" + std::to_string(i) + " = vec4(0.0);\n";
  for (int i = 0; i < 4; ++i) g += "  vec4 oC" + std::to_string(i) + " = vec4(0.0);\n";
  for (const auto& [num, ins] : defs) {
    g += "  vec4 d" + std::to_string(num) + " = uintBitsToFloat(uvec4(";
    for (int i = 0; i < 4; ++i) g += (i ? ", " : "") + Hex(ins->defBits[i]);
    g += "));\n";
  }
  g += "  vec4 t;\n";
  auto reg = [&](const Src& src) -> std::string {
    std::string e;
    if (src.type == kRegConst) e = defs.count(src.num) ? "d" + std::to_string(src.num) : "pc[" + std::to_string(src.num) + "]";
    else if (src.type == kRegInput) e = "vD" + std::to_string(src.num);
    else if (src.type == kRegAddr) e = "vT" + std::to_string(src.num);
    else e = RegName(src.type, src.num, true);
    if (src.swizzle != kIdentitySwizzle) {
      e += '.';
      for (int i = 0; i < 4; ++i) e += kComp[(src.swizzle >> (2 * i)) & 3];
    }
    return e;
  };
  for (const Instruction& ins : s.code) {
    if (ins.info == nullptr || ins.opcode == kOpDcl || ins.opcode == kOpDef) continue;
    std::string a = reg(ins.src[0]);
    std::string e = ins.opcode == kOpMov ? a
                    : ins.opcode == kOpAdd ? a + " + " + reg(ins.src[1])
                    : ins.opcode == kOpMul ? a + " * " + reg(ins.src[1])
                                           : a + " * " + reg(ins.src[1]) + " + " + reg(ins.src[2]);
    std::string m = MaskSuffix(ins.dst.mask);
    g += "  t = " + e + ";\n  " + RegName(ins.dst.type, ins.dst.num, true) + m + " = t" + m + ";\n";
  }
  g += "  oColor = oC0;\n}\n";
  out->kind = ShaderKind::kPixel;
  out->version = s.version;
  out->glsl = std::move(g);
  out->constantBlock = kPsConstantBlock;
  uint32_t used = 0;
  for (const Instruction& ins : s.code)
    if (ins.info != nullptr)
      for (uint32_t k = 0; k < ins.info->sources; ++k)
        if (ins.src[k].type == kRegConst) used = std::max<uint32_t>(used, ins.src[k].num + 1u);
  out->constantsUsed = used;
}

struct Cache {
  std::mutex lock;
  std::unordered_map<std::string, Program> programs;
};

Cache& TheCache() {
  static Cache c;
  return c;
}

constexpr size_t kCacheLimit = 4096;

}  // namespace

bool Translate(const Shader& shader, Program* out) {
  *out = Program();
  if (shader.IsPixel()) {
    PixelProgram(shader, out);
    return true;
  }
  VertexWriter(shader).Run(out);
  return true;
}

Result TranslateShader(ShaderKind kind, const uint32_t* tokens, uint64_t byteSize, Program* out) {
  if (tokens == nullptr || out == nullptr || byteSize == 0 || byteSize > (64u << 20)) return kErrInvalidCall;
  std::string key(1, kind == ShaderKind::kPixel ? 'p' : 'v');
  key.append(reinterpret_cast<const char*>(tokens), size_t(byteSize));
  Cache& cache = TheCache();
  {
    std::lock_guard<std::mutex> g(cache.lock);
    auto it = cache.programs.find(key);
    if (it != cache.programs.end()) {
      *out = it->second;
      return kOk;
    }
  }
  Shader s;
  Refusal why;
  if (!Validate(tokens, size_t(byteSize), &s, &why)) return kErrInvalidCall;
  if (s.IsPixel() != (kind == ShaderKind::kPixel)) return kErrInvalidCall;
  Program p;
  if (!Translate(s, &p)) return kErrInvalidCall;
  std::lock_guard<std::mutex> g(cache.lock);
  if (cache.programs.size() >= kCacheLimit) cache.programs.clear();
  cache.programs.emplace(std::move(key), p);
  *out = std::move(p);
  return kOk;
}

void InstallShaderTranslator() { SetShaderTranslator(&TranslateShader); }

size_t TranslationCacheSize() {
  std::lock_guard<std::mutex> g(TheCache().lock);
  return TheCache().programs.size();
}

void ClearTranslationCache() {
  std::lock_guard<std::mutex> g(TheCache().lock);
  TheCache().programs.clear();
}

}  // namespace d3d9::vs
