// The opcode table, the decoder, the usage checks and the encoder.
#include "platform/d3d9/d3d9_vs.h"

#include <cstring>

#include "platform/d3d9/d3d9_text.h"

namespace d3d9::vs {

namespace {

constexpr uint8_t kVs = kProfVs11 | kProfVs20;
constexpr uint8_t kAll = kVs | kProfPs20;

const std::vector<OpInfo> kTable = {
    // opcode, name, sources, matrix rows, matrix columns, required mask, scalar source, profiles
    {kOpNop, "nop", 0, 0, 0, 0, false, kVs},
    {kOpMov, "mov", 1, 0, 0, 0, false, kAll},
    {kOpAdd, "add", 2, 0, 0, 0, false, kAll},
    {kOpSub, "sub", 2, 0, 0, 0, false, kVs},
    {kOpMad, "mad", 3, 0, 0, 0, false, kAll},
    {kOpMul, "mul", 2, 0, 0, 0, false, kAll},
    {kOpRcp, "rcp", 1, 0, 0, 0, true, kVs},
    {kOpRsq, "rsq", 1, 0, 0, 0, true, kVs},
    {kOpDp3, "dp3", 2, 0, 0, 0, false, kVs},
    {kOpDp4, "dp4", 2, 0, 0, 0, false, kVs},
    {kOpMin, "min", 2, 0, 0, 0, false, kVs},
    {kOpMax, "max", 2, 0, 0, 0, false, kVs},
    {kOpSlt, "slt", 2, 0, 0, 0, false, kVs},
    {kOpSge, "sge", 2, 0, 0, 0, false, kVs},
    {kOpExp, "exp", 1, 0, 0, 0, true, kVs},
    {kOpLog, "log", 1, 0, 0, 0, true, kVs},
    {kOpLit, "lit", 1, 0, 0, 0, false, kVs},
    {kOpDst, "dst", 2, 0, 0, 0, false, kVs},
    {kOpFrc, "frc", 1, 0, 0, 0, false, kVs},
    {kOpM4x4, "m4x4", 2, 4, 4, 0, false, kVs},
    {kOpM4x3, "m4x3", 2, 3, 4, 0x7, false, kVs},
    {kOpM3x4, "m3x4", 2, 4, 3, 0, false, kVs},
    {kOpM3x3, "m3x3", 2, 3, 3, 0x7, false, kVs},
    {kOpM3x2, "m3x2", 2, 2, 3, 0x3, false, kVs},
    {kOpDcl, "dcl", 0, 0, 0, 0, false, kAll},
    {kOpExpp, "expp", 1, 0, 0, 0, true, kVs},
    {kOpLogp, "logp", 1, 0, 0, 0, true, kVs},
    {kOpDef, "def", 0, 0, 0, 0, false, kAll},
};

const char* const kUsageNames[14] = {"position", "blendweight", "blendindices", "normal", "psize",
                                     "texcoord", "tangent", "binormal", "tessfactor", "positiont",
                                     "color", "fog", "depth", "sample"};

uint8_t RegTypeOf(uint32_t tok) { return uint8_t(((tok >> 28) & 7) | ((tok >> 8) & 0x18)); }

bool RegisterExists(uint8_t profile, uint8_t type, uint32_t num) {
  if (profile == kProfPs20) {
    switch (type) {
      case kRegTemp: return num < 12;
      case kRegInput: return num < 2;
      case kRegConst: return num < 32;
      case kRegAddr: return num < 8;  // t#
      case kRegColorOut: return num < 4;
      default: return false;
    }
  }
  switch (type) {
    case kRegTemp: return num < 12;
    case kRegInput: return num < 16;
    case kRegConst: return num < 1024;
    case kRegAddr: return profile == kProfVs11 && num == 0;
    case kRegRastOut: return num < 3;
    case kRegAttrOut: return num < 2;
    case kRegTexCrdOut: return num < 8;
    default: return false;
  }
}

bool IsOutput(uint8_t type, bool pixel) {
  return pixel ? type == kRegColorOut : (type == kRegRastOut || type == kRegAttrOut || type == kRegTexCrdOut);
}

class Decoder {
 public:
  Decoder(const void* data, size_t bytes) : data_(static_cast<const unsigned char*>(data)), count_(bytes / 4) {}

  bool Run(size_t bytes, Shader* out, Refusal* why) {
    why_ = why;
    out_ = out;
    if (bytes == 0) return Fail(0, "the stream is empty");
    if (bytes % 4 != 0) return Fail(uint32_t(count_), Sprintf("the stream's %zu bytes are not whole tokens", bytes));
    uint32_t version = Token(0);
    if (version != kVersionVs11 && version != kVersionVs20 && version != kVersionPs20)
      return Fail(0, Sprintf("version token 0x%08x is not vs_1_1, vs_2_0 or ps_2_0", version));
    out->version = version;
    out->code.clear();
    profile_ = out->Profile();
    pixel_ = out->IsPixel();
    uint64_t at = 1;
    for (;;) {
      if (at >= count_) return Fail(uint32_t(count_), "the stream ends without its end token");
      uint32_t tok = Token(at);
      uint32_t here = uint32_t(at);
      if (tok == kEndToken) {
        if (at + 1 != count_) return Fail(here + 1, "tokens follow the end token");
        out->endOffset = here;
        return true;
      }
      Instruction ins;
      ins.offset = here;
      if ((tok & 0xFFFF) == kCommentOpcode) {
        if (tok & 0x80000000u) return Fail(here, Sprintf("comment token 0x%08x has bit 31 set", tok));
        uint64_t words = (tok >> 16) & 0x7FFF;
        if (at + 1 + words > count_) return Fail(here, Sprintf("a comment of %llu words runs past the end", (unsigned long long)words));
        ins.opcode = kCommentOpcode;
        ins.words.resize(size_t(words));
        for (uint64_t i = 0; i < words; ++i) ins.words[size_t(i)] = Token(at + 1 + i);
        at += 1 + words;
        out->code.push_back(std::move(ins));
        continue;
      }
      if (tok & 0x80000000u) return Fail(here, Sprintf("parameter token 0x%08x where an instruction belongs", tok));
      uint16_t opcode = uint16_t(tok & 0xFFFF);
      const OpInfo* info = FindOp(opcode);
      if (info == nullptr || (info->profiles & profile_) == 0) return Fail(here, Sprintf("unknown opcode %u", opcode));
      ins.opcode = opcode;
      ins.info = info;
      uint32_t params = opcode == kOpDcl ? 2 : opcode == kOpDef ? 5 : (opcode == kOpNop ? 0 : 1u + info->sources);
      uint32_t length = (tok >> 24) & 0xF;
      if ((tok & 0x70FF0000u) != 0) return Fail(here, Sprintf("reserved bits set in instruction token 0x%08x", tok));
      if (out->version == kVersionVs11) {
        if (length != 0) return Fail(here, Sprintf("instruction token 0x%08x has a length, which vs_1_1 does not spell", tok));
      } else if (length != params) {
        return Fail(here, Sprintf("instruction token 0x%08x gives %u parameters, %s takes %u", tok, length, info->name, params));
      }
      if (at + 1 + params > count_) return Fail(here, Sprintf("%s runs past the end of the stream", info->name));
      uint64_t p = at + 1;
      if (opcode == kOpDcl) {
        uint32_t u = Token(p);
        if (!(u & 0x80000000u)) return Fail(uint32_t(p), Sprintf("dcl token 0x%08x lacks bit 31", u));
        if (pixel_) {
          if (u & 0x7FFFFFFFu) return Fail(uint32_t(p), Sprintf("reserved bits set in dcl token 0x%08x", u));
        } else {
          if (u & 0x7FF0FFE0u) return Fail(uint32_t(p), Sprintf("reserved bits set in dcl token 0x%08x", u));
          if ((u & 0x1F) > kUsageSample) return Fail(uint32_t(p), Sprintf("dcl usage %u is past 13", u & 0x1F));
        }
        ins.usage = uint8_t(u & 0x1F);
        ins.usageIndex = uint8_t((u >> 16) & 0xF);
        if (!ReadDst(p + 1, &ins.dst)) return false;
        bool declarable = ins.dst.type == kRegInput || (pixel_ && ins.dst.type == kRegAddr);
        if (!declarable) return Fail(uint32_t(p + 1), "dcl declares only input registers");
      } else if (opcode == kOpDef) {
        if (!ReadDst(p, &ins.dst)) return false;
        if (ins.dst.type != kRegConst) return Fail(uint32_t(p), "def defines only constant registers");
        for (int i = 0; i < 4; ++i) ins.defBits[i] = Token(p + 1 + uint64_t(i));
      } else if (opcode != kOpNop) {
        if (!ReadDst(p, &ins.dst)) return false;
        for (uint32_t s = 0; s < info->sources; ++s)
          if (!ReadSrc(p + 1 + s, &ins.src[s])) return false;
      }
      at += 1 + params;
      out->code.push_back(std::move(ins));
    }
  }

 private:
  uint32_t Token(uint64_t i) const {
    uint32_t v;
    std::memcpy(&v, data_ + i * 4, 4);
    return v;
  }
  bool Fail(uint32_t offset, std::string message) {
    if (why_ != nullptr) {
      why_->offset = offset;
      why_->instruction = out_->code.size();
      why_->message = std::move(message);
    }
    return false;
  }
  bool ReadDst(uint64_t at, Dst* d) {
    uint32_t tok = Token(at);
    uint32_t here = uint32_t(at);
    if (!(tok & 0x80000000u)) return Fail(here, Sprintf("destination token 0x%08x lacks bit 31", tok));
    if (tok & 0x0000E000u) return Fail(here, Sprintf("destination token 0x%08x has relative or reserved bits set", tok));
    if (tok & 0x0FF00000u) return Fail(here, Sprintf("destination token 0x%08x has a modifier or shift", tok));
    d->type = RegTypeOf(tok);
    d->num = uint16_t(tok & 0x7FF);
    d->mask = uint8_t((tok >> 16) & 0xF);
    if (!RegisterExists(profile_, d->type, d->num))
      return Fail(here, "register " + RegName(d->type, d->num, pixel_) + " does not exist in " + ProfileName());
    if (d->mask == 0) return Fail(here, "destination with an empty write mask");
    return true;
  }
  bool ReadSrc(uint64_t at, Src* s) {
    uint32_t tok = Token(at);
    uint32_t here = uint32_t(at);
    if (!(tok & 0x80000000u)) return Fail(here, Sprintf("source token 0x%08x lacks bit 31", tok));
    if (tok & 0x0000C000u) return Fail(here, Sprintf("reserved bits set in source token 0x%08x", tok));
    uint32_t mod = (tok >> 24) & 0xF;
    if (mod > 1 || (mod == 1 && pixel_)) return Fail(here, Sprintf("source modifier %u is not spelled here", mod));
    s->type = RegTypeOf(tok);
    s->num = uint16_t(tok & 0x7FF);
    s->relative = (tok & 0x2000u) != 0;
    s->negate = mod == 1;
    s->swizzle = uint8_t((tok >> 16) & 0xFF);
    if (!RegisterExists(profile_, s->type, s->num))
      return Fail(here, "register " + RegName(s->type, s->num, pixel_) + " does not exist in " + ProfileName());
    if (s->relative && (s->type != kRegConst || profile_ != kProfVs11))
      return Fail(here, "relative addressing is only for constant registers of vs_1_1");
    return true;
  }

  const char* ProfileName() const { return profile_ == kProfVs11 ? "vs_1_1" : profile_ == kProfVs20 ? "vs_2_0" : "ps_2_0"; }

  const unsigned char* data_;
  uint64_t count_;
  Refusal* why_ = nullptr;
  Shader* out_ = nullptr;
  uint8_t profile_ = kProfVs11;
  bool pixel_ = false;
};

std::string MaskName(uint8_t mask) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    if (mask & (1 << i)) s += "xyzw"[i];
  return s;
}

bool IsReplicate(uint8_t swz) {
  uint8_t c = swz & 3;
  return swz == uint8_t(c | c << 2 | c << 4 | c << 6);
}

}  // namespace

const std::vector<OpInfo>& OpTable() { return kTable; }

const OpInfo* FindOp(uint16_t opcode) {
  for (const OpInfo& o : kTable)
    if (o.opcode == opcode) return &o;
  return nullptr;
}

const OpInfo* FindOpByName(std::string_view name) {
  for (const OpInfo& o : kTable)
    if (name == o.name) return &o;
  return nullptr;
}

const char* UsageName(uint8_t usage) { return usage < 14 ? kUsageNames[usage] : nullptr; }

std::string Refusal::Text() const { return "token " + std::to_string(offset) + ": " + message; }

std::string RegName(uint8_t type, uint16_t num, bool pixel) {
  switch (type) {
    case kRegTemp: return "r" + std::to_string(num);
    case kRegInput: return "v" + std::to_string(num);
    case kRegConst: return "c" + std::to_string(num);
    case kRegAddr: return (pixel ? "t" : "a") + std::to_string(num);
    case kRegRastOut: return num == kRastPos ? "oPos" : num == kRastFog ? "oFog" : "oPts";
    case kRegAttrOut: return "oD" + std::to_string(num);
    case kRegTexCrdOut: return "oT" + std::to_string(num);
    case kRegColorOut: return "oC" + std::to_string(num);
    default: return "?" + std::to_string(type) + "_" + std::to_string(num);
  }
}

bool Decode(const void* data, size_t bytes, Shader* out, Refusal* why) {
  Shader local;
  Decoder d(data, bytes);
  return d.Run(bytes, out != nullptr ? out : &local, why);
}

std::vector<Refusal> CheckUsage(const Shader& shader) {
  std::vector<Refusal> breaks;
  const bool pixel = shader.IsPixel();
  const uint8_t profile = shader.Profile();
  bool inCode = false, a0Written = false;
  uint8_t posMask = 0;
  bool declared[2][16] = {};  // [0] v#, [1] t#
  auto add = [&](size_t i, std::string text) {
    Refusal r;
    r.instruction = i;
    r.offset = i < shader.code.size() ? shader.code[i].offset : shader.endOffset;
    r.message = std::move(text);
    breaks.push_back(std::move(r));
  };
  auto declSlot = [&](uint8_t type, uint16_t num) -> bool* {
    if (type == kRegInput && num < 16) return &declared[0][num];
    if (pixel && type == kRegAddr && num < 16) return &declared[1][num];
    return nullptr;
  };
  for (size_t i = 0; i < shader.code.size(); ++i) {
    const Instruction& ins = shader.code[i];
    if (ins.info == nullptr) continue;  // comment
    const char* name = ins.info->name;
    if (ins.opcode == kOpDcl) {
      if (inCode) add(i, "dcl after the first instruction");
      bool* slot = declSlot(ins.dst.type, ins.dst.num);
      if (slot != nullptr) {
        if (*slot) add(i, RegName(ins.dst.type, ins.dst.num, pixel) + " is declared twice");
        *slot = true;
      }
      continue;
    }
    if (ins.opcode == kOpDef) {
      if (inCode) add(i, "def after the first instruction");
      if (ins.dst.mask != 0xF) add(i, "def writes only part of " + RegName(kRegConst, ins.dst.num, pixel));
      continue;
    }
    inCode = true;
    if (ins.opcode == kOpNop) continue;
    const Dst& d = ins.dst;
    std::string dname = RegName(d.type, d.num, pixel);
    if (d.type == kRegInput || (pixel && d.type == kRegAddr)) add(i, name + std::string(" writes input register ") + dname);
    if (d.type == kRegConst) add(i, name + std::string(" writes constant register ") + dname);
    if (!pixel && d.type == kRegAddr) {
      if (ins.opcode != kOpMov) add(i, "only mov writes a0");
      if (d.mask != 0x1) add(i, "a0 takes the write mask .x");
    }
    if (!pixel && d.type == kRegRastOut && (d.num == kRastFog || d.num == kRastPts) && d.mask != 0x1)
      add(i, dname + " takes the write mask .x");
    if (!pixel && d.type == kRegRastOut && d.num == kRastPos) posMask |= d.mask;
    if (ins.info->requiredMask != 0 && d.mask != ins.info->requiredMask)
      add(i, name + std::string(" takes the write mask .") + MaskName(ins.info->requiredMask));
    if (ins.opcode == kOpFrc && profile == kProfVs11 && d.mask != 0x2 && d.mask != 0x3)
      add(i, "frc takes the write mask .y or .xy");
    // Distinct constant and input registers read (c[a0.x + n] and c[n] differ).
    Src consts[3], inputs[3];
    int nConsts = 0, nInputs = 0;
    for (uint32_t s = 0; s < ins.info->sources; ++s) {
      const Src& src = ins.src[s];
      std::string sname = RegName(src.type, src.num, pixel);
      if (IsOutput(src.type, pixel)) add(i, name + std::string(" reads output register ") + sname);
      if (!pixel && src.type == kRegAddr) add(i, name + std::string(" reads a0 as a value"));
      bool* slot = declSlot(src.type, src.num);
      if (slot != nullptr && !*slot) add(i, name + std::string(" reads ") + sname + " before its dcl");
      if (src.relative && !a0Written) add(i, name + std::string(" reads c[a0.x] before a0 is written"));
      if (ins.info->scalarSource && !IsReplicate(src.swizzle))
        add(i, name + std::string(" takes a replicate swizzle (.x, .y, .z or .w) on its source"));
      auto note = [&](Src* list, int& n) {
        for (int k = 0; k < n; ++k)
          if (list[k].num == src.num && list[k].relative == src.relative) return;
        list[n++] = src;
      };
      if (src.type == kRegConst) note(consts, nConsts);
      if (src.type == kRegInput) note(inputs, nInputs);
    }
    if (nConsts > 1) add(i, name + std::string(" reads more than one constant register"));
    if (nInputs > 1) add(i, name + std::string(" reads more than one input register"));
    if (ins.info->matrixRows != 0) {
      const Src& m = ins.src[1];
      if (m.negate || m.swizzle != kIdentitySwizzle) add(i, name + std::string(" takes its matrix without swizzle or negation"));
      if (d.type == ins.src[0].type && d.num == ins.src[0].num)
        add(i, name + std::string(" writes its own first operand ") + dname);
    }
    if (!pixel && d.type == kRegAddr) a0Written = true;
  }
  if (!pixel && posMask != 0xF) add(shader.code.size(), "oPos is not fully written");
  return breaks;
}

bool Validate(const void* data, size_t bytes, Shader* out, Refusal* why) {
  Shader local;
  Shader* s = out != nullptr ? out : &local;
  if (!Decode(data, bytes, s, why)) return false;
  std::vector<Refusal> breaks = CheckUsage(*s);
  if (breaks.empty()) return true;
  if (why != nullptr) *why = breaks.front();
  return false;
}

namespace {

uint32_t RegBits(uint8_t type, uint16_t num) {
  return 0x80000000u | uint32_t(type & 7) << 28 | uint32_t((type >> 3) & 3) << 11 | (num & 0x7FFu);
}

}  // namespace

std::vector<uint32_t> Encode(const Shader& shader) {
  std::vector<uint32_t> t;
  t.push_back(shader.version);
  const bool lengths = shader.version != kVersionVs11;
  for (const Instruction& ins : shader.code) {
    if (ins.info == nullptr) {
      t.push_back(kCommentOpcode | uint32_t(ins.words.size() & 0x7FFF) << 16);
      t.insert(t.end(), ins.words.begin(), ins.words.end());
      continue;
    }
    size_t head = t.size();
    t.push_back(ins.opcode);
    auto dst = [&](const Dst& d) { t.push_back(RegBits(d.type, d.num) | uint32_t(d.mask) << 16); };
    if (ins.opcode == kOpDcl) {
      t.push_back(0x80000000u | ins.usage | uint32_t(ins.usageIndex) << 16);
      dst(ins.dst);
    } else if (ins.opcode == kOpDef) {
      dst(ins.dst);
      t.insert(t.end(), ins.defBits, ins.defBits + 4);
    } else if (ins.opcode != kOpNop) {
      dst(ins.dst);
      for (uint32_t s = 0; s < ins.info->sources; ++s) {
        const Src& src = ins.src[s];
        t.push_back(RegBits(src.type, src.num) | (src.relative ? 0x2000u : 0u) | uint32_t(src.swizzle) << 16 |
                    (src.negate ? 1u << 24 : 0u));
      }
    }
    if (lengths) t[head] |= uint32_t(t.size() - head - 1) << 24;
  }
  t.push_back(kEndToken);
  return t;
}

}  // namespace d3d9::vs
