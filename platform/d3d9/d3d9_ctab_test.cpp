// The "CTAB" reader: a table laid out by hand reads back; every field pointing outside the
// block, every cut into its contents, a struct that contains itself and a stream without the
// comment give D3DERR-style invalid data.
#include "platform/d3d9/d3d9_ctab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_vs.h"

namespace {

using namespace d3d9;

struct Blob {
  std::vector<unsigned char> b;
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void U16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void Str(const char* s) { b.insert(b.end(), s, s + std::strlen(s) + 1); }
  void Set32(size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
};

// Header at 0, two constants at 28, their types at 68 and 84, a struct's members at 100, strings
// from 116; the last string's zero is the last content byte, then padding to a whole word.
constexpr size_t kContent = 116 + 23 + 3 + 2 + 8 + 7;
Blob Table() {
  Blob t;
  t.U32(28);          // size
  t.U32(139);         // creator
  t.U32(0xFFFE0200);  // version
  t.U32(2);           // constants
  t.U32(28);          // constant records
  t.U32(0);           // flags
  t.U32(151);         // target
  // g_mWorldViewProjection: float4, c0, 4 registers, type at 68
  t.U32(116), t.U16(kRegSetFloat4), t.U16(0), t.U16(4), t.U16(0), t.U32(68), t.U32(0);
  // s: a struct, c4, 2 registers, type at 84
  t.U32(142), t.U16(kRegSetFloat4), t.U16(4), t.U16(2), t.U16(0), t.U32(84), t.U32(0);
  // 68: column matrix of floats, 4x4
  t.U16(kClassMatrixColumns), t.U16(3), t.U16(4), t.U16(4), t.U16(1), t.U16(0), t.U32(0);
  // 84: struct of two members at 100, two elements
  t.U16(kClassStruct), t.U16(0), t.U16(1), t.U16(5), t.U16(2), t.U16(2), t.U32(100);
  // 100: members {name, type}: "a" -> 68, "b" -> 68
  t.U32(144), t.U32(68), t.U32(146), t.U32(68);
  t.Str("g_mWorldViewProjection");  // 116, 23 bytes
  t.Str("xy");                      // 139
  t.Str("s");                       // 142
  t.Str("a");                       // 144
  t.Str("b\0\0\0\0\0\0");           // 146 (only "b" is copied; the rest is written below)
  t.b.resize(151);
  t.Str("vs_2_0");                  // 151, 7 bytes
  while (t.b.size() % 4) t.b.push_back(0);
  return t;
}

std::vector<uint32_t> Stream(const std::vector<unsigned char>& block, uint32_t words) {
  std::vector<uint32_t> s = {vs::kVersionVs20, 0x0200001F, 0x80000000, 0x900F0000};
  s.push_back(vs::kCommentOpcode | (words + 1) << 16);
  s.push_back(vs::kCtabFourCC);
  std::vector<uint32_t> w((block.size() + 3) / 4);
  std::memcpy(w.data(), block.data(), block.size());
  w.resize(words);
  s.insert(s.end(), w.begin(), w.end());
  s.push_back(vs::kEndToken);
  return s;
}

TEST(Ctab, ReadsTheTable) {
  Blob t = Table();
  ASSERT_EQ(t.b.size() % 4, 0u);
  std::vector<uint32_t> s = Stream(t.b, uint32_t(t.b.size() / 4));
  ConstantTable* table = nullptr;
  ASSERT_EQ(D3DXGetShaderConstantTable(s.data(), s.size() * 4, &table), kOk);
  EXPECT_EQ(table->Creator(), "xy");
  EXPECT_EQ(table->Target(), "vs_2_0");
  EXPECT_EQ(table->Version(), 0xFFFE0200u);
  EXPECT_EQ(table->GetBufferSize(), t.b.size());
  EXPECT_EQ(std::memcmp(table->GetBufferPointer(), t.b.data(), t.b.size()), 0);
  ASSERT_EQ(table->Count(), 2u);
  const ConstantDesc* m = table->Find("g_mWorldViewProjection");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->registerSet, kRegSetFloat4);
  EXPECT_EQ(m->registerIndex, 0);
  EXPECT_EQ(m->registerCount, 4);
  EXPECT_EQ(m->typeClass, kClassMatrixColumns);
  EXPECT_EQ(m->rows, 4);
  EXPECT_EQ(m->columns, 4);
  EXPECT_EQ(m->bytes, 64u);
  const ConstantDesc* st = table->Find("s");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->typeClass, kClassStruct);
  EXPECT_EQ(st->bytes, 2u * 2u * 64u) << "two elements of two matrices";
  EXPECT_EQ(table->Find("G_MWORLDVIEWPROJECTION"), nullptr);
  EXPECT_EQ(table->AddRef(), 2u);
  EXPECT_EQ(table->Release(), 1u);
  EXPECT_EQ(table->Release(), 0u);
}

TEST(Ctab, WithoutTheCommentOrOnABadStreamIsInvalidData) {
  ConstantTable* table = reinterpret_cast<ConstantTable*>(1);
  std::vector<uint32_t> none = {vs::kVersionVs11, 0x0001FFFE, 0x12345678, vs::kEndToken};
  EXPECT_EQ(D3DXGetShaderConstantTable(none.data(), none.size() * 4, &table), kErrInvalidData);
  EXPECT_EQ(table, nullptr);
  std::vector<uint32_t> unknown = {vs::kVersionVs11, 18, vs::kEndToken};
  EXPECT_EQ(D3DXGetShaderConstantTable(unknown.data(), unknown.size() * 4, &table), kErrInvalidData);
  EXPECT_EQ(D3DXGetShaderConstantTable(nullptr, 0, &table), kErrInvalidData);
  std::vector<uint32_t> s = Stream(Table().b, uint32_t(Table().b.size() / 4));
  EXPECT_EQ(D3DXGetShaderConstantTable(s.data(), s.size() * 4 - 2, &table), kErrInvalidData) << "not whole tokens";
  EXPECT_EQ(D3DXGetShaderConstantTable(s.data(), 24, &table), kErrInvalidData) << "cut inside the comment";
  EXPECT_EQ(D3DXGetShaderConstantTable(s.data(), s.size() * 4, nullptr), kErrInvalidCall);
  // The comment is found after vs_1_1 instructions, whose parameter counts come from the table.
  std::vector<uint32_t> v11 = {vs::kVersionVs11, 0x1F, 0x80000000, 0x900F0000, 81, 0xA00F0000, 0x0000FFFE, 0x0002FFFE, 0, 0,
                               0x00000001, 0x800F0000, 0x90E40000};
  std::vector<uint32_t> rest = Stream(Table().b, uint32_t(Table().b.size() / 4));
  v11.insert(v11.end(), rest.begin() + 4, rest.end());
  ASSERT_EQ(D3DXGetShaderConstantTable(v11.data(), v11.size() * 4, &table), kOk) << "a def word that looks like a comment is skipped";
  table->Release();
}

TEST(Ctab, EveryCutIntoTheContentsIsInvalidData) {
  Blob t = Table();
  for (uint32_t words = 0; words <= t.b.size() / 4; ++words) {
    std::vector<uint32_t> s = Stream(t.b, words);
    ConstantTable* table = nullptr;
    Result r = D3DXGetShaderConstantTable(s.data(), s.size() * 4, &table);
    if (words * 4 >= kContent) {
      EXPECT_EQ(r, kOk) << words << " words";
      if (table) table->Release();
    } else {
      EXPECT_EQ(r, kErrInvalidData) << words << " words";
    }
  }
}

TEST(Ctab, FieldsPointingOutsideAreInvalidData) {
  struct Row {
    const char* what;
    size_t at;
    uint32_t value;
  } rows[] = {
      {"size below the header", 0, 27},         {"size past the block", 0, 1000},
      {"creator outside", 4, 160},              {"target just past the block", 24, 160},
      {"target outside", 24, 0xFFFFFFFF},       {"constant count past the block", 12, 0x10000000},
      {"constant records outside", 16, 150},    {"name outside", 28, 4000},
      {"type outside", 40, 150},                {"default value outside", 44, 150},
      {"members outside", 96, 0xFFFFFFF0},      {"member name outside", 100, 999},
      {"member type outside", 104, 156},        {"a struct inside itself", 104, 84},
  };
  for (const Row& r : rows) {
    Blob t = Table();
    t.Set32(r.at, r.value);
    std::vector<uint32_t> s = Stream(t.b, uint32_t(t.b.size() / 4));
    ConstantTable* table = nullptr;
    EXPECT_EQ(D3DXGetShaderConstantTable(s.data(), s.size() * 4, &table), kErrInvalidData) << r.what;
    EXPECT_EQ(table, nullptr) << r.what;
  }
}

}  // namespace
