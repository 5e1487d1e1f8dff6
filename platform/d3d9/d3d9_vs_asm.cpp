// The assembler and the disassembler.
#include "platform/d3d9/d3d9_vs_asm.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <xmmintrin.h>

namespace d3d9::vs {

namespace {

// The game runs with denormals flushed to zero; the library's conversions test and compute with
// floats, so they run with the full mode for the duration, and denormal def values keep their bits.
class FullFloatMode {
 public:
  FullFloatMode() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~0x8040u); }
  ~FullFloatMode() { _mm_setcsr(saved_); }
  FullFloatMode(const FullFloatMode&) = delete;
  FullFloatMode& operator=(const FullFloatMode&) = delete;

 private:
  unsigned saved_;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

const char* VersionName(uint32_t v) { return v == kVersionVs11 ? "vs_1_1" : v == kVersionVs20 ? "vs_2_0" : "ps_2_0"; }

std::string SwizzleText(uint8_t swz) {
  if (swz == kIdentitySwizzle) return "";
  char c[4];
  for (int i = 0; i < 4; ++i) c[i] = "xyzw"[(swz >> (2 * i)) & 3];
  int n = 4;
  while (n > 1 && c[n - 1] == c[n - 2]) --n;
  return "." + std::string(c, size_t(n));
}

std::string MaskText(uint8_t mask) {
  if (mask == 0xF) return "";
  std::string s = ".";
  for (int i = 0; i < 4; ++i)
    if (mask & (1 << i)) s += "xyzw"[i];
  return s;
}

std::string SrcText(const Src& s, bool pixel) {
  std::string out = s.negate ? "-" : "";
  if (s.relative)
    out += s.num == 0 ? "c[a0.x]" : "c[a0.x + " + std::to_string(s.num) + "]";
  else
    out += RegName(s.type, s.num, pixel);
  return out + SwizzleText(s.swizzle);
}

std::string DstText(const Dst& d, bool pixel) { return RegName(d.type, d.num, pixel) + MaskText(d.mask); }

bool ParseUInt(std::string_view s, uint32_t limit, uint32_t* out) {
  if (s.empty() || s.size() > 6) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v > limit) return false;
  *out = v;
  return true;
}

// A register name without modifiers: r3, v0, c12, a0, t1, oPos, oFog, oPts, oD0, oT7, oC0.
bool ParseRegName(const std::string& s, bool pixel, uint8_t* type, uint16_t* num) {
  struct Prefix {
    const char* text;
    uint8_t type;
  } const prefixes[] = {{"od", kRegAttrOut}, {"ot", kRegTexCrdOut}, {"oc", kRegColorOut}, {"r", kRegTemp},
                        {"v", kRegInput},    {"c", kRegConst},      {"a", kRegAddr},      {"t", kRegAddr}};
  if (!pixel) {
    if (s == "opos") return *type = kRegRastOut, *num = kRastPos, true;
    if (s == "ofog") return *type = kRegRastOut, *num = kRastFog, true;
    if (s == "opts") return *type = kRegRastOut, *num = kRastPts, true;
  }
  for (const Prefix& p : prefixes) {
    size_t n = std::strlen(p.text);
    if (s.compare(0, n, p.text) != 0) continue;
    if ((p.text[0] == 'a' && pixel) || (p.text[0] == 't' && !pixel)) return false;
    uint32_t v;
    if (!ParseUInt(std::string_view(s).substr(n), 2047, &v)) return false;
    *type = p.type;
    *num = uint16_t(v);
    return true;
  }
  return false;
}

int ComponentIndex(char c) {
  switch (c) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
  }
}

class Assembler {
 public:
  AsmResult Run(std::string_view source) {
    int lineNo = 0;
    size_t at = 0;
    bool haveVersion = false;
    while (at <= source.size()) {
      size_t end = source.find('\n', at);
      if (end == std::string_view::npos) end = source.size();
      std::string_view line = source.substr(at, end - at);
      at = end + 1;
      ++lineNo;
      line_ = lineNo;
      size_t cut = std::min(line.find(';'), line.find("//"));
      if (cut != std::string_view::npos) line = line.substr(0, cut);
      line = Trim(line);
      if (line.empty()) {
        if (end == source.size()) break;
        continue;
      }
      if (!haveVersion) {
        std::string v = Lower(line);
        if (v == "vs_1_1") shader_.version = kVersionVs11;
        else if (v == "vs_2_0") shader_.version = kVersionVs20;
        else if (v == "ps_2_0") shader_.version = kVersionPs20;
        else return Error("expected the version (vs_1_1, vs_2_0 or ps_2_0) first, found '" + std::string(line) + "'");
        pixel_ = shader_.IsPixel();
        haveVersion = true;
        continue;
      }
      if (!Line(line)) return Finish(false);
      if (end == source.size()) break;
    }
    if (!haveVersion) {
      line_ = lineNo;
      return Error("no version line (vs_1_1, vs_2_0 or ps_2_0)");
    }
    lastLine_ = lines_.empty() ? lineNo : lines_.back();
    return Finish(true);
  }

 private:
  AsmResult Error(std::string text) {
    result_.messages.push_back({line_, false, std::move(text)});
    return Finish(false);
  }
  bool Fail(std::string text) {
    result_.messages.push_back({line_, false, std::move(text)});
    return false;
  }

  AsmResult Finish(bool ok) {
    if (!ok) {
      result_.ok = false;
      result_.tokens.clear();
      return std::move(result_);
    }
    std::vector<uint32_t> tokens = Encode(shader_);
    Shader back;
    Refusal why;
    if (!Decode(tokens.data(), tokens.size() * 4, &back, &why)) {
      line_ = why.instruction < lines_.size() ? lines_[why.instruction] : lastLine_;
      result_.messages.push_back({line_, false, why.message});
      result_.ok = false;
      return std::move(result_);
    }
    for (const Refusal& r : CheckUsage(back))
      result_.messages.push_back({r.instruction < lines_.size() ? lines_[r.instruction] : lastLine_, true, r.message});
    result_.ok = true;
    result_.tokens = std::move(tokens);
    return std::move(result_);
  }

  std::vector<std::string_view> SplitOperands(std::string_view rest) {
    std::vector<std::string_view> ops;
    if (Trim(rest).empty()) return ops;
    size_t at = 0;
    for (;;) {
      size_t comma = rest.find(',', at);
      ops.push_back(Trim(rest.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    return ops;
  }

  bool Line(std::string_view line) {
    size_t sp = 0;
    while (sp < line.size() && !std::isspace(static_cast<unsigned char>(line[sp]))) ++sp;
    std::string mnemonic = Lower(line.substr(0, sp));
    std::string_view rest = line.substr(sp);
    Instruction ins;
    if (mnemonic == "comment") {
      ins.opcode = kCommentOpcode;
      std::string_view r = Trim(rest);
      while (!r.empty()) {
        size_t e = 0;
        while (e < r.size() && !std::isspace(static_cast<unsigned char>(r[e]))) ++e;
        std::string word = Lower(r.substr(0, e));
        uint32_t v = 0;
        auto [p, ec] = std::from_chars(word.data() + std::min<size_t>(2, word.size()), word.data() + word.size(), v, 16);
        if (word.size() < 3 || word.size() > 10 || word.compare(0, 2, "0x") != 0 || ec != std::errc() ||
            p != word.data() + word.size())
          return Fail("comment words are 0x and one to eight hex digits, found '" + std::string(r.substr(0, e)) + "'");
        ins.words.push_back(v);
        r = Trim(r.substr(e));
      }
      if (ins.words.size() > 0x7FFF) return Fail("a comment holds at most 32767 words");
      return Push(std::move(ins));
    }
    std::vector<std::string_view> ops = SplitOperands(rest);
    if (mnemonic.compare(0, 3, "dcl") == 0) {
      ins.opcode = kOpDcl;
      ins.info = FindOp(kOpDcl);
      std::string usage = mnemonic.substr(3);
      if (pixel_) {
        if (!usage.empty()) return Fail("ps_2_0 declares with plain dcl, found '" + mnemonic + "'");
      } else {
        if (usage.size() < 2 || usage[0] != '_') return Fail("dcl needs a usage, as in dcl_position");
        usage = usage.substr(1);
        size_t digits = usage.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(usage[digits - 1]))) --digits;
        std::string base = usage.substr(0, digits);
        int found = -1;
        for (uint8_t u = 0; u <= kUsageSample; ++u)
          if (base == UsageName(u)) found = u;
        if (found < 0) return Fail("unknown dcl usage '" + base + "'");
        uint32_t index = 0;
        if (digits < usage.size() && !ParseUInt(std::string_view(usage).substr(digits), 15, &index))
          return Fail("a dcl usage index runs from 0 to 15");
        ins.usage = uint8_t(found);
        ins.usageIndex = uint8_t(index);
      }
      if (ops.size() != 1) return Fail("dcl takes one register");
      if (!ParseDst(ops[0], &ins.dst)) return false;
      return Push(std::move(ins));
    }
    const OpInfo* info = FindOpByName(mnemonic);
    if (info == nullptr || (info->profiles & shader_.Profile()) == 0)
      return Fail("unknown instruction '" + std::string(line.substr(0, sp)) + "'");
    ins.opcode = info->opcode;
    ins.info = info;
    if (info->opcode == kOpDef) {
      if (ops.size() != 5) return Fail("def takes a constant register and four values");
      if (!ParseDst(ops[0], &ins.dst)) return false;
      for (int i = 0; i < 4; ++i)
        if (!ParseFloatBits(ops[size_t(i) + 1], &ins.defBits[i]))
          return Fail("'" + std::string(ops[size_t(i) + 1]) + "' is not a float value");
      return Push(std::move(ins));
    }
    size_t want = info->opcode == kOpNop ? 0 : 1u + info->sources;
    if (ops.size() != want)
      return Fail(std::string(info->name) + " takes " + std::to_string(want) + " operands, found " + std::to_string(ops.size()));
    if (want != 0) {
      if (!ParseDst(ops[0], &ins.dst)) return false;
      for (uint32_t s = 0; s < info->sources; ++s)
        if (!ParseSrc(ops[s + 1], &ins.src[s])) return false;
    }
    return Push(std::move(ins));
  }

  bool Push(Instruction ins) {
    shader_.code.push_back(std::move(ins));
    lines_.push_back(line_);
    return true;
  }

  bool ParseDst(std::string_view text, Dst* d) {
    std::string s = Lower(text);
    if (s.find('[') != std::string::npos) return Fail("a destination cannot be addressed through a0");
    size_t dot = s.find('.');
    std::string name = s.substr(0, dot);
    if (!ParseRegName(name, pixel_, &d->type, &d->num)) return Fail("'" + std::string(text) + "' is not a register");
    d->mask = 0xF;
    if (dot != std::string::npos) {
      std::string m = s.substr(dot + 1);
      uint8_t mask = 0;
      int last = -1;
      for (char c : m) {
        int i = ComponentIndex(c);
        if (i <= last) return Fail("'" + std::string(text) + "' has no write mask in x, y, z, w order");
        mask |= uint8_t(1 << i);
        last = i;
      }
      if (mask == 0) return Fail("'" + std::string(text) + "' has an empty write mask");
      d->mask = mask;
    }
    return true;
  }

  bool ParseSrc(std::string_view text, Src* src) {
    std::string s = Lower(text);
    size_t at = 0;
    src->negate = false;
    if (!s.empty() && s[0] == '-') {
      src->negate = true;
      at = 1;
      while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    }
    std::string rest = s.substr(at);
    std::string swz;
    src->relative = false;
    if (rest.size() > 1 && rest[0] == 'c' && rest.find('[') != std::string::npos) {
      size_t open = rest.find('['), close = rest.find(']');
      if (open != 1 || close == std::string::npos) return Fail("'" + std::string(text) + "' is not a register");
      std::string inner;
      for (char c : rest.substr(2, close - 2))
        if (!std::isspace(static_cast<unsigned char>(c))) inner += c;
      uint32_t n = 0;
      bool ok = inner == "a0.x";
      if (!ok && inner.compare(0, 5, "a0.x+") == 0) ok = ParseUInt(std::string_view(inner).substr(5), 2047, &n);
      if (!ok && inner.size() > 5 && inner.compare(inner.size() - 5, 5, "+a0.x") == 0)
        ok = ParseUInt(std::string_view(inner).substr(0, inner.size() - 5), 2047, &n);
      if (!ok) return Fail("'" + std::string(text) + "': relative addressing is c[a0.x + n]");
      src->type = kRegConst;
      src->num = uint16_t(n);
      src->relative = true;
      std::string after = rest.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != '.') return Fail("'" + std::string(text) + "' is not a register");
        swz = after.substr(1);
        if (swz.empty()) return Fail("'" + std::string(text) + "' has an empty swizzle");
      }
    } else {
      size_t dot = rest.find('.');
      if (!ParseRegName(rest.substr(0, dot), pixel_, &src->type, &src->num))
        return Fail("'" + std::string(text) + "' is not a register");
      if (dot != std::string::npos) {
        swz = rest.substr(dot + 1);
        if (swz.empty()) return Fail("'" + std::string(text) + "' has an empty swizzle");
      }
    }
    src->swizzle = kIdentitySwizzle;
    if (!swz.empty()) {
      if (swz.size() > 4) return Fail("'" + std::string(text) + "' has a swizzle of more than four components");
      int c[4];
      for (size_t i = 0; i < 4; ++i) {
        c[i] = i < swz.size() ? ComponentIndex(swz[i]) : c[i - 1];
        if (c[i] < 0) return Fail("'" + std::string(text) + "' has a swizzle outside x, y, z, w");
      }
      src->swizzle = uint8_t(c[0] | c[1] << 2 | c[2] << 4 | c[3] << 6);
    }
    return true;
  }

  Shader shader_;
  AsmResult result_;
  std::vector<int> lines_;  // source line of each instruction of shader_
  int line_ = 0, lastLine_ = 0;
  bool pixel_ = false;
};

}  // namespace

std::string FormatFloatBits(uint32_t bits) {
  char buf[32];
  if ((bits & 0x7F800000u) == 0x7F800000u) {
    std::snprintf(buf, sizeof buf, "0x%08x", bits);
    return buf;
  }
  FullFloatMode full;
  float f;
  std::memcpy(&f, &bits, 4);
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, p);
}

bool ParseFloatBits(std::string_view text, uint32_t* bits) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() > 10) return false;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), v, 16);
    if (ec != std::errc() || p != text.data() + text.size()) return false;
    *bits = v;
    return true;
  }
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.')) return false;
  FullFloatMode full;
  float f = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), f, std::chars_format::general);
  if (ec != std::errc() || p != t.data() + t.size()) return false;
  std::memcpy(bits, &f, 4);
  if (negative) *bits ^= 0x80000000u;
  return true;
}

AsmResult Assemble(std::string_view source) { return Assembler().Run(source); }

std::string Disassemble(const Shader& shader) {
  const bool pixel = shader.IsPixel();
  std::string out = VersionName(shader.version);
  out += '\n';
  for (const Instruction& ins : shader.code) {
    if (ins.info == nullptr) {
      out += "comment";
      char w[16];
      for (uint32_t word : ins.words) {
        std::snprintf(w, sizeof w, " 0x%08x", word);
        out += w;
      }
    } else if (ins.opcode == kOpDcl) {
      out += "dcl";
      if (!pixel) {
        out += '_';
        out += UsageName(ins.usage);
        if (ins.usageIndex != 0) out += std::to_string(ins.usageIndex);
      }
      out += ' ' + DstText(ins.dst, pixel);
    } else if (ins.opcode == kOpDef) {
      out += "def " + DstText(ins.dst, pixel);
      for (uint32_t b : ins.defBits) out += ", " + FormatFloatBits(b);
    } else {
      out += ins.info->name;
      if (ins.opcode != kOpNop) {
        out += ' ' + DstText(ins.dst, pixel);
        for (uint32_t s = 0; s < ins.info->sources; ++s) out += ", " + SrcText(ins.src[s], pixel);
      }
    }
    out += '\n';
  }
  return out;
}

bool DisassembleBytes(const void* data, size_t bytes, std::string* text, Refusal* why) {
  Shader s;
  if (!Decode(data, bytes, &s, why)) return false;
  *text = Disassemble(s);
  return true;
}

}  // namespace d3d9::vs
