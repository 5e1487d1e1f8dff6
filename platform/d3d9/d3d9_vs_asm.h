// Assembler and disassembler of shader bytecode in Direct3D's assembly syntax:
//
//   vs_1_1
//   dcl_position v0
//   def c4, 1, 0.5, -0, 0x7fc00000
//   m4x3 r0.xyz, -v0, c[a0.x + 12]
//   comment 0x42415443 0x0000001c
//
// The disassembler writes canonical lines: a full write mask and the identity swizzle are left
// out, a swizzle stops after its last change (.xyy is written .xy), def values are the shortest
// decimal that gives the same bits (non-finite ones as 0x and eight hex digits), and a comment token
// is one line of its words. The assembler reads that and a little more (';' and '//' comments, any
// letter case, spaces in brackets, 0x bits for any def value), so that Assemble(Disassemble(x))
// gives x's bytes for every stream the decoder accepts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3d9/d3d9_vs.h"

namespace d3d9::vs {

struct AsmMessage {
  int line = 0;  // 1-based
  bool warning = false;
  std::string text;
};

struct AsmResult {
  bool ok = false;  // tokens are set; messages may still hold warnings (usage breaks)
  std::vector<uint32_t> tokens;
  std::vector<AsmMessage> messages;
};

AsmResult Assemble(std::string_view source);

// One line per instruction or comment, each ended by '\n', the version first.
std::string Disassemble(const Shader& shader);
// Decodes and disassembles; false with the decoder's refusal.
bool DisassembleBytes(const void* data, size_t bytes, std::string* text, Refusal* why);

// A def value as the disassembler writes it, and back. ParseFloatBits is false for what is not
// a decimal number or 0x with one to eight hex digits, or a decimal out of float's range.
std::string FormatFloatBits(uint32_t bits);
bool ParseFloatBits(std::string_view text, uint32_t* bits);

}  // namespace d3d9::vs
