// Strings: growth rounding, assignment and append (also of the string's own characters), equality,
// and the byte-string helpers on double-byte text.
#include "base/dstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zutl::DString;
using zutl::DStrRef;

// A copy of the text in a heap block of exactly its size, so reading past the terminator trips
// the sanitizer.
struct Exact {
  std::unique_ptr<char[]> p;
  explicit Exact(const std::string& s) : p(new char[s.size() + 1]) { std::memcpy(p.get(), s.c_str(), s.size() + 1); }
  const char* get() const { return p.get(); }
};

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

TEST(DString, ReserveRoundsToMultiplesOf32) {
  DString s;
  s.Reserve(1);
  EXPECT_EQ(s.Capacity(), 32u);
  s.Reserve(32);
  EXPECT_EQ(s.Capacity(), 32u);
  s.Reserve(33);
  EXPECT_EQ(s.Capacity(), 64u);
  EXPECT_STREQ(s.c_str(), "");
  // A request that would round past 32 bits fails instead of wrapping to a tiny block.
  EXPECT_THROW(s.Reserve(0xFFFFFFE1u), std::bad_alloc);
  EXPECT_EQ(s.Capacity(), 64u);
}

TEST(DString, AssignKeepsTheBlock) {
  std::string forty(40, 'q');
  DString s;
  s.Assign(forty.c_str());
  EXPECT_EQ(s.Capacity(), 64u);
  EXPECT_EQ(s.Length(), 40u);
  s.Assign("abc");
  EXPECT_EQ(s.Capacity(), 64u);
  EXPECT_STREQ(s.c_str(), "abc");
  char* block = s.Buffer();
  s.Assign("");
  EXPECT_EQ(s.Buffer(), block);
  EXPECT_EQ(s.Capacity(), 64u);
  EXPECT_EQ(block[0], 0);
  s.Assign(nullptr);
  EXPECT_EQ(s.Length(), 0u);

  // Two strings never share a block through assignment.
  DString a("shared?");
  DString b;
  b = a;
  EXPECT_NE(a.Buffer(), b.Buffer());
  EXPECT_STREQ(b.c_str(), "shared?");
}

TEST(DString, AppendAndOwnCharacters) {
  DString s;
  s.Append(nullptr);
  EXPECT_FALSE(s.HasBlock());
  s.Append("");
  EXPECT_EQ(s.Capacity(), 32u);
  s.Append("abc");
  s.Append("def");
  EXPECT_STREQ(s.c_str(), "abcdef");
  EXPECT_EQ(s.Length(), 6u);

  // Appending the string to itself while it grows: the source must survive the growth.
  std::string expect = "abcdef";
  for (int i = 0; i < 5; ++i) {
    s.Append(s.c_str());
    expect += expect;
  }
  EXPECT_EQ(std::string(s.c_str()), expect);
  s.Append(s.GetRef());
  expect += expect;
  EXPECT_EQ(std::string(s.c_str()), expect);

  // Assigning a tail of its own characters.
  DString t("0123456789");
  t.Assign(zutl::rcptr<const char>::CopyOffset(t.GetRef(), 4));
  EXPECT_STREQ(t.c_str(), "456789");

  // A reference keeps the block alive after the string lets go of it.
  DStrRef ref;
  {
    DString temp("kept alive");
    ref = temp.GetRef();
  }
  EXPECT_STREQ(ref.c_str(), "kept alive");

  DString raw;
  raw.Reserve(16);
  std::memcpy(raw.Buffer(), "typed", 6);
  raw.UpdateLength();
  EXPECT_EQ(raw.Length(), 5u);
}

TEST(DString, Equality) {
  DString never;
  EXPECT_TRUE(never.IsEqual(""));
  EXPECT_TRUE(never.IsEqual(nullptr));
  EXPECT_FALSE(never.IsEqual("a"));
  DString emptied("abc");
  EXPECT_TRUE(emptied.IsEqual("abc"));
  EXPECT_FALSE(emptied.IsEqual("abcd"));
  EXPECT_FALSE(emptied.IsEqual("ABC"));
  emptied.Assign("");
  EXPECT_TRUE(emptied.IsEqual(""));
  EXPECT_STREQ(never.GetRef().c_str(), "");
}

struct CmpRow {
  std::string a, b;
  uint32_t n;  // for the counted forms
  int ncmp, compare, nocaseN, nocase;
};

TEST(DStrCompare, ExactAndCaseless) {
  // "\x83\x41" and "\x83\x61" are double-byte characters whose trail bytes are 'A' and 'a'.
  const CmpRow rows[] = {
      {"abc", "abc", 3, 0, 0, 0, 0},
      {"abc", "abcd", 3, 0, 1, 0, 1},
      {"abc", "abd", 3, 1, 1, 1, 1},
      {"Body", "BODY", 4, 1, 1, 0, 0},
      {"Body", "Bod", 4, 1, 1, 1, 1},
      {"", "", 5, 0, 0, 0, 0},
      {"a", "", 1, 1, 1, 1, 1},
      {"\x83\x41", "\x83\x41", 2, 0, 0, 0, 0},
      {"\x83\x41", "\x83\x61", 2, 1, 1, 1, 1},
      {"x\x83\x41", "X\x83\x41", 3, 1, 1, 0, 0},
      {"\x83\x41", "A\x41", 2, 1, 1, 1, 1},
      {"\xC0", "\xE0", 1, 1, 1, 1, 1},  // no folding above 0x7F
      {"[", "{", 1, 1, 1, 1, 1},
      {"a\x83", "A\x83", 9, 1, 1, 0, 0},  // lone lead byte right before the terminator
      {"a\x83", "a\x83" "b", 9, 1, 1, 1, 1},
      {"\x83\x41", "\x83\x61", 1, 1, 1, 1, 1},  // n ends after the lead byte: the pair still counts
      {"x\x83\x41", "x\x83\x41" "q", 2, 0, 1, 0, 1},
  };
  for (const CmpRow& r : rows) {
    Exact a(r.a), b(r.b);
    SCOPED_TRACE("a=" + Hex(r.a) + " b=" + Hex(r.b) + " n=" + std::to_string(r.n));
    EXPECT_EQ(zutl::DStrNCmp(a.get(), r.n, b.get()), r.ncmp);
    EXPECT_EQ(zutl::DStrCompare(a.get(), b.get()), r.compare);
    EXPECT_EQ(zutl::DstrCompareNoCaseN(r.n, a.get(), b.get()), r.nocaseN);
    EXPECT_EQ(zutl::DstrCompareNoCase(a.get(), b.get()), r.nocase);
  }
  EXPECT_EQ(zutl::DStrCompare(nullptr, ""), 0);
}

TEST(DStrCopy, CopyCatAndCountedCopyKeepPairsWhole) {
  struct Row {
    std::string src;
    uint32_t size;
    std::string want;
  };
  const Row rows[] = {
      {"abcdef", 4, "abc"},
      {"abc", 10, "abc"},
      {"abc", 1, ""},
      {"a\x83\x41", 3, "a"},  // the pair would need bytes 1 and 2 plus the terminator
      {"a\x83\x41", 4, "a\x83\x41"},
      {"\x95\x5C\x95\x5C", 4, "\x95\x5C"},
      {"a\x83", 10, "a\x83"},
  };
  for (const Row& r : rows) {
    Exact src(r.src);
    char out[16];
    std::memset(out, '#', sizeof out);
    zutl::DStrCopyN(out, src.get(), r.size);
    EXPECT_EQ(std::string(out), r.want) << "src " << Hex(r.src) << " size " << r.size << " got " << Hex(out);
    EXPECT_EQ(out[r.want.size() + 1], '#') << "wrote past the terminator";
  }
  char untouched[2] = {'#', '#'};
  zutl::DStrCopyN(untouched, "abc", 0);
  EXPECT_EQ(untouched[0], '#');

  char buf[32];
  zutl::DStrCopy(buf, "abc");
  zutl::DStrCat(buf, "\x83\x41z");
  EXPECT_STREQ(buf, "abc\x83\x41z");
}

TEST(DStrCodes, PairsBecomeOneCodeAndBack) {
  struct Row {
    std::string src;
    uint32_t n;
    std::vector<uint16_t> codes;
  };
  const Row rows[] = {
      {"ab\x82\xA0", 4, {0x61, 0x62, 0x82A0}},
      {"\x95\x5C" "a", 3, {0x955C, 0x61}},  // trail byte equal to '\'
      {"a\x82\xA0" "b", 2, {0x61, 0x82A0}},  // a pair begun within n is taken whole
      {"abc", 2, {0x61, 0x62}},
      {"", 5, {}},
      {"a\x83", 9, {0x61, 0x83}},  // lone lead byte before the terminator stands alone
  };
  for (const Row& r : rows) {
    Exact src(r.src);
    uint16_t codes[16];
    uint32_t count = zutl::DStrToCodes(src.get(), codes, r.n);
    std::vector<uint16_t> got(codes, codes + count);
    EXPECT_EQ(got, r.codes) << "src " << Hex(r.src) << " n " << r.n;
    EXPECT_EQ(codes[count], 0) << "src " << Hex(r.src);
  }

  uint16_t codes[8];
  EXPECT_EQ(zutl::DStrToCodesAll("ab\x82\xA0", codes), 3u);
  char back[8];
  EXPECT_EQ(zutl::DCodesToStrAll(back, codes), 5u);
  EXPECT_STREQ(back, "ab\x82\xA0");
  EXPECT_EQ(zutl::DCodesToStr(back, codes, 2), 3u);
  EXPECT_STREQ(back, "ab");
  zutl::DStrToCodesAll("a\x83", codes);
  EXPECT_EQ(zutl::DCodesToStrAll(back, codes), 3u);
  EXPECT_STREQ(back, "a\x83");
}

}  // namespace
