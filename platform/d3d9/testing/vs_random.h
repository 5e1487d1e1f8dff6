// Random shaders that the decoder accepts: every instruction of each profile with random registers,
// masks, swizzles, negation and relative reads, declarations of every usage, def values among
// NaN, infinities, -0 and denormals, and comments empty to long. Usage rules are not kept, so the
// streams break them too.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "platform/d3d9/d3d9_vs.h"

namespace d3d9::vs::testgen {

struct RegRange {
  uint8_t type;
  uint16_t count;
};

inline std::vector<RegRange> Registers(uint32_t version) {
  if (version == kVersionPs20) return {{kRegTemp, 12}, {kRegInput, 2}, {kRegConst, 32}, {kRegAddr, 8}, {kRegColorOut, 4}};
  std::vector<RegRange> r = {{kRegTemp, 12}, {kRegInput, 16}, {kRegConst, 1024}, {kRegRastOut, 3}, {kRegAttrOut, 2}, {kRegTexCrdOut, 8}};
  if (version == kVersionVs11) r.push_back({kRegAddr, 1});
  return r;
}

inline uint32_t RandomFloatBits(std::mt19937& rng) {
  static const uint32_t special[] = {0x7FC00000u, 0xFFC00001u, 0x7F800000u, 0xFF800000u, 0x80000000u, 0x00000000u,
                                     0x00000001u, 0x807FFFFFu, 0x3F800000u, 0x3DCCCCCDu, 0x7F7FFFFFu, 0x00800000u};
  if (rng() % 2) return special[rng() % (sizeof special / sizeof special[0])];
  return uint32_t(rng());
}

inline Shader RandomShader(std::mt19937& rng) {
  Shader s;
  uint32_t pick = rng() % 10;
  s.version = pick < 8 ? kVersionVs11 : pick == 8 ? kVersionVs20 : kVersionPs20;
  const uint8_t profile = s.Profile();
  const bool pixel = s.IsPixel();
  std::vector<RegRange> regs = Registers(s.version);
  std::vector<const OpInfo*> ops;
  for (const OpInfo& o : OpTable())
    if ((o.profiles & profile) && o.opcode != kOpDcl && o.opcode != kOpDef) ops.push_back(&o);
  auto reg = [&](uint8_t* type, uint16_t* num) {
    const RegRange& r = regs[rng() % regs.size()];
    *type = r.type;
    *num = uint16_t(rng() % r.count);
  };
  size_t n = rng() % 24;
  for (size_t i = 0; i < n; ++i) {
    Instruction ins;
    uint32_t kind = rng() % 20;
    if (kind == 0) {
      ins.opcode = kCommentOpcode;
      size_t words = rng() % 4 == 0 ? rng() % 400 : rng() % 6;
      for (size_t w = 0; w < words; ++w) ins.words.push_back(uint32_t(rng()));
      if (!ins.words.empty() && rng() % 3 == 0) ins.words[0] = kCtabFourCC;
    } else if (kind <= 2) {
      ins.opcode = kOpDcl;
      ins.info = FindOp(kOpDcl);
      if (pixel) {
        ins.dst.type = rng() % 2 ? kRegInput : kRegAddr;
        ins.dst.num = uint16_t(rng() % (ins.dst.type == kRegInput ? 2 : 8));
      } else {
        ins.usage = uint8_t(rng() % 14);
        ins.usageIndex = uint8_t(rng() % 16);
        ins.dst.type = kRegInput;
        ins.dst.num = uint16_t(rng() % 16);
      }
      ins.dst.mask = uint8_t(rng() % 3 ? 0xF : 1 + rng() % 15);
    } else if (kind <= 4) {
      ins.opcode = kOpDef;
      ins.info = FindOp(kOpDef);
      ins.dst.type = kRegConst;
      ins.dst.num = uint16_t(rng() % (pixel ? 32 : 1024));
      ins.dst.mask = uint8_t(rng() % 3 ? 0xF : 1 + rng() % 15);
      for (uint32_t& b : ins.defBits) b = RandomFloatBits(rng);
    } else {
      ins.info = ops[rng() % ops.size()];
      ins.opcode = ins.info->opcode;
      if (ins.opcode != kOpNop) {
        reg(&ins.dst.type, &ins.dst.num);
        ins.dst.mask = uint8_t(rng() % 2 ? 0xF : 1 + rng() % 15);
        for (uint32_t k = 0; k < ins.info->sources; ++k) {
          Src& src = ins.src[k];
          reg(&src.type, &src.num);
          src.swizzle = uint8_t(rng() % 2 ? kIdentitySwizzle : rng() % 256);
          src.negate = !pixel && rng() % 3 == 0;
          src.relative = profile == kProfVs11 && src.type == kRegConst && rng() % 3 == 0;
        }
      }
    }
    s.code.push_back(std::move(ins));
  }
  return s;
}

}  // namespace d3d9::vs::testgen
