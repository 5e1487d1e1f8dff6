// Mutated and random shader streams through the decoder, the usage checks, the translator, the
// disassembler and the assembler, and the constant-table reader: nothing crashes or reads past the block (the
// sanitizer build checks), and every stream the decoder accepts assembles back to its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/d3d9/d3d9_ctab.h"
#include "platform/d3d9/d3d9_vs.h"
#include "platform/d3d9/d3d9_vs_asm.h"
#include "platform/d3d9/d3d9_vs_glsl.h"
#include "platform/d3d9/testing/vs_random.h"

namespace {

using namespace d3d9::vs;

void Mutate(std::vector<uint32_t>& t, std::mt19937& rng) {
  static const uint32_t words[] = {0, 0xFFFFFFFFu, kEndToken, 0x7FFFFFFEu, 0xFFFEu, 0x80000000u, 0x8000FFFEu,
                                   kCtabFourCC, 0x7FFF0000u | kCommentOpcode, 0x0F000001u};
  int edits = 1 + int(rng() % 4);
  for (int e = 0; e < edits && !t.empty(); ++e) {
    size_t at = rng() % t.size();
    switch (rng() % 6) {
      case 0: t[at] ^= 1u << (rng() % 32); break;
      case 1: t[at] = words[rng() % (sizeof words / sizeof words[0])]; break;
      case 2: t[at] = uint32_t(rng()); break;
      case 3: t.erase(t.begin() + long(at)); break;
      case 4: t.insert(t.begin() + long(at), words[rng() % (sizeof words / sizeof words[0])]); break;
      case 5: t.resize(at); break;
    }
  }
}

// Copies into a block of exactly the given size, so that the sanitizer sees any read past it.
void Check(const std::vector<uint32_t>& tokens, size_t bytes, size_t* accepted) {
  std::unique_ptr<unsigned char[]> block(new unsigned char[bytes == 0 ? 1 : bytes]);
  if (bytes != 0) std::memcpy(block.get(), tokens.data(), bytes);
  Shader s;
  Refusal why;
  d3d9::ConstantTable* table = nullptr;
  if (d3d9::D3DXGetShaderConstantTable(block.get(), bytes, &table) == d3d9::kOk) table->Release();
  if (!Decode(block.get(), bytes, &s, &why)) {
    ASSERT_LE(why.offset, bytes / 4 + 1);
    return;
  }
  ++*accepted;
  CheckUsage(s);
  d3d9::Program program;
  Translate(s, &program);  // also streams that break the usage rules
  ASSERT_FALSE(program.glsl.empty());
  d3d9::Result r0 = TranslateShader(s.IsPixel() ? d3d9::ShaderKind::kPixel : d3d9::ShaderKind::kVertex,
                                    reinterpret_cast<const uint32_t*>(tokens.data()), bytes, &program);
  ASSERT_EQ(r0 == d3d9::kOk, Validate(block.get(), bytes, nullptr, &why));
  std::vector<uint32_t> again = Encode(s);
  ASSERT_EQ(again.size() * 4, bytes);
  ASSERT_EQ(std::memcmp(again.data(), block.get(), bytes), 0) << "the decoder keeps every bit it accepts";
  AsmResult r = Assemble(Disassemble(s));
  ASSERT_TRUE(r.ok) << Disassemble(s);
  ASSERT_EQ(r.tokens, again) << Disassemble(s);
}

TEST(VsFuzz, MutatedStreams) {
  std::mt19937 rng(424242);
  size_t accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint32_t> t = Encode(testgen::RandomShader(rng));
    Mutate(t, rng);
    size_t bytes = t.size() * 4;
    if (rng() % 8 == 0 && bytes != 0) bytes -= 1 + rng() % 3;
    Check(t, bytes, &accepted);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(accepted, 500u) << "mutations that keep the structure are exercised too";
}

TEST(VsFuzz, RandomWords) {
  std::mt19937 rng(99);
  size_t accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint32_t> t(rng() % 12);
    for (uint32_t& w : t) w = rng() % 3 ? uint32_t(rng()) : (rng() % 2 ? 0x80000000u | uint32_t(rng() % 0x10000) : uint32_t(rng() % 100));
    if (!t.empty() && rng() % 2) t[0] = kVersionVs11;
    if (rng() % 2) t.push_back(kEndToken);
    Check(t, t.size() * 4, &accepted);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
