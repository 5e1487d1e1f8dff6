// Shader bytecode: random streams through disassembly and assembly back to the same bytes,
// hand-written assembly against hand-laid tokens, the usage breaks (refused by the checks, warned
// by the assembler), every structural refusal at its token, every truncation, and def values.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_vs.h"
#include "platform/d3d9/d3d9_vs_asm.h"
#include "platform/d3d9/testing/vs_corrupt.h"
#include "platform/d3d9/testing/vs_random.h"

namespace {

using namespace d3d9::vs;

std::string Hex(const std::vector<uint32_t>& t) {
  std::string s;
  char b[16];
  for (uint32_t v : t) {
    std::snprintf(b, sizeof b, "%08x ", v);
    s += b;
  }
  return s;
}

std::string Messages(const AsmResult& r) {
  std::string s;
  for (const AsmMessage& m : r.messages) s += std::to_string(m.line) + (m.warning ? ": warning: " : ": ") + m.text + "\n";
  return s;
}

// Runs with flush-to-zero and denormals-are-zero on, as the game runs: def values must still
// survive from their bits.
class FlushToZero {
 public:
  FlushToZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~FlushToZero() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

TEST(VsRoundTrip, RandomStreamsDisassembleAndAssembleToTheSameBytes) {
  FlushToZero ftz;
  std::mt19937 rng(20261219);
  for (int i = 0; i < 4000; ++i) {
    Shader s = testgen::RandomShader(rng);
    std::vector<uint32_t> tokens = Encode(s);
    Shader back;
    Refusal why;
    ASSERT_TRUE(Decode(tokens.data(), tokens.size() * 4, &back, &why)) << i << ": " << why.Text() << "\n" << Hex(tokens);
    std::string text = Disassemble(back);
    AsmResult r = Assemble(text);
    ASSERT_TRUE(r.ok) << i << ":\n" << text << Messages(r);
    ASSERT_EQ(Hex(r.tokens), Hex(tokens)) << i << ":\n" << text;
    for (const AsmMessage& m : r.messages) ASSERT_TRUE(m.warning) << m.text;
    // The usage checks warn exactly where CheckUsage refuses.
    ASSERT_EQ(r.messages.size(), CheckUsage(back).size()) << text;
  }
}

TEST(VsRoundTrip, DefValuesKeepTheirBits) {
  FlushToZero ftz;
  struct Row {
    uint32_t bits;
    const char* text;
  } rows[] = {{0x00000000u, "0"},          {0x80000000u, "-0"},         {0x3F800000u, "1"},
              {0x3DCCCCCDu, "0.1"},        {0x00000001u, "1e-45"},      {0x807FFFFFu, "-1.1754942e-38"},
              {0x7F7FFFFFu, "3.4028235e+38"}, {0x7FC00000u, "0x7fc00000"}, {0xFF800000u, "0xff800000"},
              {0x7F800001u, "0x7f800001"}, {0x4B800001u, "16777218"}};
  for (const Row& r : rows) {
    EXPECT_EQ(FormatFloatBits(r.bits), r.text) << std::hex << r.bits;
    uint32_t back = 0;
    EXPECT_TRUE(ParseFloatBits(r.text, &back)) << r.text;
    EXPECT_EQ(back, r.bits) << r.text;
  }
  uint32_t b;
  for (const char* bad : {"", "-", "inf", "nan", "1e50", "0x", "0x123456789", "1.0f", "1,5", "+-1"})
    EXPECT_FALSE(ParseFloatBits(bad, &b)) << bad;
  EXPECT_TRUE(ParseFloatBits("+2.5", &b));
  EXPECT_EQ(b, 0x40200000u);
}

TEST(VsAssembler, HandWrittenLinesGiveHandLaidTokens) {
  struct Row {
    const char* source;
    std::vector<uint32_t> tokens;  // without version and end
  } rows[] = {
      {"dcl_position v0", {0x0000001F, 0x80000000, 0x900F0000}},
      {"dcl_texcoord3 v7.xy", {0x0000001F, 0x80030005, 0x90030007}},
      {"DCL_BlendIndices v2", {0x0000001F, 0x80000002, 0x900F0002}},
      {"def c5, 1, -0, 0.5, 0x7fc00000", {0x00000051, 0xA00F0005, 0x3F800000, 0x80000000, 0x3F000000, 0x7FC00000}},
      {"mov a0.x, c5.y", {0x00000001, 0xB0010000, 0xA0550005}},
      {"m4x3 r0.xyz, -v0, c[a0.x + 12]", {0x00000015, 0x80070000, 0x91E40000, 0xA0E4200C}},
      {"m4x3 r0.xyz, -v0, c[ 12+a0.x ]", {0x00000015, 0x80070000, 0x91E40000, 0xA0E4200C}},
      {"mov oPos, r0 ; the position", {0x00000001, 0xC00F0000, 0x80E40000}},
      {"mov oFog.x, r0.w // fog", {0x00000001, 0xC0010001, 0x80FF0000}},
      {"mov oPts.x, r0.wwww", {0x00000001, 0xC0010002, 0x80FF0000}},
      {"mov oD1, c[a0.x]", {0x00000001, 0xD00F0001, 0xA0E42000}},
      {"mov oT7.zw, r11.xzy", {0x00000001, 0xE00C0007, 0x8058000B}},
      {"mad r1.yw, r2.zw, -c1023.x, r3.rgba", {0x00000004, 0x800A0001, 0x80FE0002, 0xA10003FF, 0x80E40003}},
      {"expp r2, v1.w", {0x0000004E, 0x800F0002, 0x90FF0001}},
      {"logp r2.z, v1.y", {0x0000004F, 0x80040002, 0x90550001}},
      {"comment 0x42415443 0x0000001C", {0x0002FFFE, 0x42415443, 0x0000001C}},
      {"comment", {0x0000FFFE}},
      {"nop", {0x00000000}},
  };
  for (const Row& r : rows) {
    AsmResult a = Assemble(std::string("vs_1_1\n") + r.source + "\n");
    ASSERT_TRUE(a.ok) << r.source << "\n" << Messages(a);
    std::vector<uint32_t> want = {kVersionVs11};
    want.insert(want.end(), r.tokens.begin(), r.tokens.end());
    want.push_back(kEndToken);
    EXPECT_EQ(Hex(a.tokens), Hex(want)) << r.source;
  }
  AsmResult ps = Assemble("ps_2_0\ndcl v0\nmov oC0, v0\n");
  ASSERT_TRUE(ps.ok) << Messages(ps);
  EXPECT_EQ(Hex(ps.tokens), Hex({kVersionPs20, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0x800F0800, 0x90E40000, kEndToken}));
  AsmResult v2 = Assemble("vs_2_0\ndcl_position v0\ndp4 oPos.x, v0, c0\n");
  ASSERT_TRUE(v2.ok) << Messages(v2);
  EXPECT_EQ(Hex(v2.tokens), Hex({kVersionVs20, 0x0200001F, 0x80000000, 0x900F0000, 0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000, kEndToken}));
}

TEST(VsAssembler, RefusesWhatTheTokensCannotSpellAtItsLine) {
  struct Row {
    const char* source;
    int line;
    const char* message;
  } rows[] = {
      {"mov r0, v0", 1, "expected the version"},
      {"", 1, "no version line"},
      {"vs_1_1\nlrp r0, r1, r2, r3", 2, "unknown instruction 'lrp'"},
      {"vs_1_1\n\nmov r0", 3, "mov takes 2 operands, found 1"},
      {"vs_1_1\nmov r12, v0", 2, "register r12 does not exist in vs_1_1"},
      {"vs_1_1\nmov r0, c1024", 2, "register c1024 does not exist in vs_1_1"},
      {"vs_1_1\nmov r0.yx, v0", 2, "no write mask in x, y, z, w order"},
      {"vs_1_1\nmov r0, v0.xyzwx", 2, "more than four components"},
      {"vs_1_1\nmov r0, v0.q", 2, "outside x, y, z, w"},
      {"vs_1_1\nmov r0, v[a0.x]", 2, "is not a register"},
      {"vs_1_1\nmov c[a0.x], v0", 2, "cannot be addressed through a0"},
      {"vs_1_1\nmov r0, c[a0.y + 1]", 2, "relative addressing is c[a0.x + n]"},
      {"vs_1_1\nmov r0, c[a0.x + 1024]", 2, "register c1024 does not exist"},
      {"vs_1_1\ndcl_colour v0", 2, "unknown dcl usage 'colour'"},
      {"vs_1_1\ndcl_color16 v0", 2, "usage index runs from 0 to 15"},
      {"vs_1_1\ndcl v0", 2, "dcl needs a usage"},
      {"vs_1_1\ndcl_position r0", 2, "dcl declares only input registers"},
      {"vs_1_1\ndef r0, 1, 2, 3, 4", 2, "def defines only constant registers"},
      {"vs_1_1\ndef c0, 1, 2, 3", 2, "def takes a constant register and four values"},
      {"vs_1_1\ndef c0, 1, 2, 3, nan", 2, "'nan' is not a float value"},
      {"vs_1_1\ncomment 42", 2, "comment words are 0x"},
      {"vs_2_0\nmov a0.x, c0", 2, "register a0 does not exist in vs_2_0"},
      {"ps_2_0\nsub r0, r1, r2", 2, "unknown instruction 'sub'"},
      {"ps_2_0\nmov r0, -r1", 2, "source modifier 1 is not spelled here"},
  };
  for (const Row& r : rows) {
    AsmResult a = Assemble(r.source);
    EXPECT_FALSE(a.ok) << r.source;
    EXPECT_TRUE(a.tokens.empty()) << r.source;
    ASSERT_EQ(a.messages.size(), 1u) << r.source << "\n" << Messages(a);
    EXPECT_EQ(a.messages[0].line, r.line) << r.source;
    EXPECT_FALSE(a.messages[0].warning) << r.source;
    EXPECT_NE(a.messages[0].text.find(r.message), std::string::npos) << r.source << "\n  want: " << r.message << "\n  got: " << a.messages[0].text;
  }
}

// Each row sits between "vs_1_1" / "dcl_position v0" and "mov oPos, v0".
TEST(VsUsage, BreaksAreRefusedByTheChecksAndWarnedByTheAssembler) {
  struct Row {
    const char* body;
    int line;  // of the break
    const char* message;
  } rows[] = {
      {"mov v1, r0", 3, "mov writes input register v1"},
      {"mov c3, r0", 3, "mov writes constant register c3"},
      {"mov r0, oPos", 3, "mov reads output register oPos"},
      {"add r0, r1, oT2", 3, "add reads output register oT2"},
      {"mov r0, a0.x", 3, "mov reads a0 as a value"},
      {"mov r0, c[a0.x]", 3, "mov reads c[a0.x] before a0 is written"},
      {"add a0.x, r0.x, r1.x", 3, "only mov writes a0"},
      {"mov a0.xy, r0", 3, "a0 takes the write mask .x"},
      {"mov oFog, r0", 3, "oFog takes the write mask .x"},
      {"mov oPts.y, r0", 3, "oPts takes the write mask .x"},
      {"frc r0, r1", 3, "frc takes the write mask .y or .xy"},
      {"frc r0.x, r1", 3, "frc takes the write mask .y or .xy"},
      {"m4x3 r0, v0, c0", 3, "m4x3 takes the write mask .xyz"},
      {"m3x3 r0.xy, v0, c0", 3, "m3x3 takes the write mask .xyz"},
      {"m3x2 r0.xyz, v0, c0", 3, "m3x2 takes the write mask .xy"},
      {"rcp r0, r1", 3, "rcp takes a replicate swizzle"},
      {"logp r0, r1.xy", 3, "logp takes a replicate swizzle"},
      {"m4x4 r0, v0, -c0", 3, "m4x4 takes its matrix without swizzle or negation"},
      {"m4x4 r0, v0, c0.yxzw", 3, "m4x4 takes its matrix without swizzle or negation"},
      {"m4x4 r0, r0, c0", 3, "m4x4 writes its own first operand r0"},
      {"add r0, c0, c1", 3, "add reads more than one constant register"},
      {"mov a0.x, c0.x\nadd r0, c0, c[a0.x]", 4, "add reads more than one constant register"},
      {"dcl_normal v1\nadd r0, v0, v1", 4, "add reads more than one input register"},
      {"mov r0, v2", 3, "mov reads v2 before its dcl"},
      {"dcl_normal v0", 3, "v0 is declared twice"},
      {"mov r0, v0\ndcl_normal v1", 4, "dcl after the first instruction"},
      {"nop\ndef c0, 1, 1, 1, 1", 4, "def after the first instruction"},
      {"def c0.xy, 1, 1, 1, 1", 3, "def writes only part of c0"},
  };
  for (const Row& r : rows) {
    std::string source = std::string("vs_1_1\ndcl_position v0\n") + r.body + "\nmov oPos, v0\n";
    AsmResult a = Assemble(source);
    ASSERT_TRUE(a.ok) << source << Messages(a);
    ASSERT_EQ(a.messages.size(), 1u) << source << Messages(a);
    EXPECT_TRUE(a.messages[0].warning);
    EXPECT_EQ(a.messages[0].line, r.line) << source;
    EXPECT_NE(a.messages[0].text.find(r.message), std::string::npos) << source << "  want: " << r.message << "\n  got: " << a.messages[0].text;
    Shader s;
    Refusal why;
    EXPECT_TRUE(Decode(a.tokens.data(), a.tokens.size() * 4, &s, &why)) << source;
    EXPECT_FALSE(Validate(a.tokens.data(), a.tokens.size() * 4, &s, &why)) << source;
    EXPECT_EQ(why.message, a.messages[0].text) << source;
    EXPECT_EQ(why.offset, s.code[why.instruction].offset);
  }
  // The position written in parts is whole; written in part only is not.
  AsmResult whole = Assemble("vs_1_1\ndcl_position v0\nmov oPos.xy, v0\nmov oPos.zw, v0\n");
  EXPECT_TRUE(whole.ok && whole.messages.empty()) << Messages(whole);
  AsmResult part = Assemble("vs_1_1\ndcl_position v0\nmov oPos.xyz, v0\n\n");
  ASSERT_EQ(part.messages.size(), 1u) << Messages(part);
  EXPECT_EQ(part.messages[0].line, 3);
  EXPECT_EQ(part.messages[0].text, "oPos is not fully written");
  Refusal why;
  EXPECT_FALSE(Validate(part.tokens.data(), part.tokens.size() * 4, nullptr, &why));
  EXPECT_EQ(why.offset, part.tokens.size() - 1) << "at the end token";
}

TEST(VsUsage, AValidShaderPassesEveryCheck) {
  const char* source =
      "vs_1_1\n"
      "dcl_position v0\n"
      "dcl_blendweight v1\n"
      "dcl_blendindices v2\n"
      "dcl_normal v3\n"
      "dcl_color v4\n"
      "dcl_texcoord v5\n"
      "def c4, 765.01, 1, 0, 0.5\n"
      "comment 0x12345678\n"
      "mul r0, v2.zyxw, c4.x\n"
      "mov a0.x, r0.x\n"
      "m4x3 r1.xyz, v0, c[a0.x + 12]\n"
      "mov r1.w, c4.y\n"
      "m4x4 oPos, r1, c0\n"
      "dp3 r2.x, v3, c5\n"
      "max r2.x, r2.x, c4.z\n"
      "mul oD0, v4, r2.x\n"
      "mov oT0.xy, v5\n"
      "mad oFog.x, r1.z, c6.x, c6.y\n"
      "frc r3.xy, r1\n"
      "rsq r3.z, r1.w\n";
  AsmResult a = Assemble(source);
  ASSERT_TRUE(a.ok) << Messages(a);
  EXPECT_TRUE(a.messages.empty()) << Messages(a);
  Shader s;
  Refusal why;
  EXPECT_TRUE(Validate(a.tokens.data(), a.tokens.size() * 4, &s, &why)) << why.Text();
  std::string text;
  ASSERT_TRUE(DisassembleBytes(a.tokens.data(), a.tokens.size() * 4, &text, &why));
  EXPECT_NE(text.find("m4x3 r1.xyz, v0, c[a0.x + 12]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("def c4, 765.01, 1, 0, 0.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mul r0, v2.zyxw, c4.x\n"), std::string::npos) << text;
}

TEST(VsDecoder, EachStructuralFaultIsRefusedAtItsToken) {
  const std::vector<testgen::CorruptStream> rows = testgen::CorruptStreams();
  for (const testgen::CorruptStream& r : rows) {
    Refusal why;
    Shader s;
    EXPECT_FALSE(Decode(r.tokens.data(), r.tokens.size() * 4, &s, &why)) << r.what;
    EXPECT_EQ(why.offset, r.offset) << r.what << ": " << why.Text();
    EXPECT_NE(why.message.find(r.message), std::string::npos) << r.what << "\n  want: " << r.message << "\n  got: " << why.message;
    std::string text;
    EXPECT_FALSE(DisassembleBytes(r.tokens.data(), r.tokens.size() * 4, &text, &why)) << r.what;
  }
  Refusal why;
  EXPECT_FALSE(Decode(nullptr, 0, nullptr, &why));
  EXPECT_EQ(why.message, "the stream is empty");
  const unsigned char three[3] = {1, 1, 0xFE};
  EXPECT_FALSE(Decode(three, 3, nullptr, &why));
  EXPECT_NE(why.message.find("not whole tokens"), std::string::npos);
}

TEST(VsDecoder, EveryTruncationIsRefusedAndUnalignedStreamsRead) {
  std::mt19937 rng(7);
  Shader s;
  while (s.code.size() < 15) s = testgen::RandomShader(rng);
  std::vector<uint32_t> tokens = Encode(s);
  std::vector<unsigned char> bytes(tokens.size() * 4 + 1);
  std::memcpy(bytes.data() + 1, tokens.data(), tokens.size() * 4);  // one byte off alignment
  for (size_t n = 0; n < tokens.size() * 4; ++n) {
    Refusal why;
    EXPECT_FALSE(Decode(bytes.data() + 1, n, nullptr, &why)) << n << " bytes";
  }
  Shader back;
  Refusal why;
  EXPECT_TRUE(Decode(bytes.data() + 1, tokens.size() * 4, &back, &why)) << why.Text();
  EXPECT_EQ(Hex(Encode(back)), Hex(tokens));
}

}  // namespace
