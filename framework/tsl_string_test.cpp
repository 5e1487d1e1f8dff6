// Wide-string copy and compare, the tokenizer, and the UTF-8 character conversions.
#include "framework/tsl_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/codepage.h"

namespace {

std::string U8(const std::u16string& s) { return sys::Utf16ToUtf8(s); }

TEST(Str, CopyAppendAndCompare) {
  char16_t buf[8];
  const char16_t* src = u"abcdefghij";
  EXPECT_EQ(tslStrCopy(src, 1, buf), src);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(tslStrCopy(src, 8, buf), src + 7);
  EXPECT_EQ(std::u16string(buf), u"abcdefg");
  const char16_t* ab = u"ab";
  EXPECT_EQ(tslStrCopy(ab, 8, buf), ab + 2);

  char16_t ap[6] = u"ab";
  tslStrAppend(ap, 6, u"cdef");
  EXPECT_EQ(std::u16string(ap), u"abcde");
  tslStrAppend(ap, 6, u"x");  // already full
  EXPECT_EQ(std::u16string(ap), u"abcde");

  EXPECT_TRUE(tslStrEqual(u"abc", u"abc"));
  EXPECT_FALSE(tslStrEqual(u"abc", u"abcd"));
  EXPECT_TRUE(tslStrEqualNoCase(u"Sys/BASE\uFF21", u"sys/base\uFF41", 0xFFFFFFFFu));
  EXPECT_FALSE(tslStrEqualNoCase(u"\u00C4", u"\u00E4", 0xFFFFFFFFu));
  EXPECT_TRUE(tslStrEqualNoCase(u"ABCx", u"abcy", 3));
  EXPECT_FALSE(tslStrEqualNoCase(u"ABCx", u"abcy", 4));
  EXPECT_FALSE(tslStrEqualNoCase(u"ab", u"abc", 0xFFFFFFFFu));

  char16_t low[] = u"ZIP\uFF3A\u00C9z";
  tslStrToLower(low);
  EXPECT_EQ(std::u16string(low), u"zip\uFF5A\u00C9z");
}

TEST(Str, CharacterClasses) {
  for (char16_t c : {u'\t', u' ', u'\u3000'}) EXPECT_TRUE(tslCharIsBlank(c)) << int(c);
  for (char16_t c : {u'\x01', u'\x0B', u'\x7F', u'\u00A0', u'\u00AD', u'\u200B', u'\u2011', u'\u202F', u'\u206F'})
    EXPECT_TRUE(tslCharIsInvisible(c)) << int(c);
  for (char16_t c : {u'\t', u'\n', u'\r', u'a', u'\u00A1', u'\u2010', u'\u2012', u'\u2070'})
    EXPECT_FALSE(tslCharIsInvisible(c)) << int(c);
  EXPECT_TRUE(tslCharIsDigit(u'7'));
  EXPECT_TRUE(tslCharIsDigit(u'\uFF19'));
  EXPECT_FALSE(tslCharIsDigit(u'\uFF1A'));
}

struct TokenRow {
  std::u16string in;
  bool stopAtEquals;
  uint32_t cap;
  std::u16string token;
  size_t endsAt;  // index of the character that ended the token
};

TEST(Str, GetToken) {
  const std::vector<TokenRow> rows = {
      {u"key = \"a b\"", true, 64, u"key", 3},
      {u" \"a b\"", false, 64, u"a b", 6},
      {u"  \t\u3000word rest", false, 64, u"word", 8},
      {u"k=v", true, 64, u"k", 1},
      {u"k\uFF1Dv", true, 64, u"k", 1},
      {u"k=v", false, 64, u"k=v", 3},
      {u"a\\\"b c", false, 64, u"a\"b", 4},          // an escaped quote keeps the state
      {u"\"x\\\" y\" z", false, 64, u"x\" y", 7},
      {u"a\uFFE5 b", false, 64, u"a b", 4},
      {u"\"open quote\nnext", false, 64, u"open quote", 11},
      {u"\u201Dq q\u201D", false, 64, u"q q", 5},     // the right mark toggles too
      {u"\"mixed\u201D tail", false, 64, u"mixed", 7},
      {u"abc\\", false, 64, u"abc", 4},
      {u"abcdef", false, 4, u"abc", 6},              // beyond the capacity: read, not stored
      {u"abc\rdef", false, 64, u"abc", 3},
      {u"", false, 64, u"", 0},
  };
  for (const TokenRow& r : rows) {
    char16_t buf[64];
    std::fill(std::begin(buf), std::end(buf), u'#');
    const char16_t* end = tslStrGetToken(r.in.c_str(), buf, r.cap, r.stopAtEquals);
    EXPECT_EQ(std::u16string(buf), r.token) << "input \"" << U8(r.in) << "\"";
    EXPECT_EQ(static_cast<size_t>(end - r.in.c_str()), r.endsAt) << "input \"" << U8(r.in) << "\"";
  }
  // Capacity 0 stores nothing, not even the terminator; a null destination is allowed.
  char16_t keep[2] = {u'#', 0};
  tslStrGetToken(u"abc", keep, 0, false);
  EXPECT_EQ(keep[0], u'#');
  EXPECT_EQ(*tslStrGetToken(u"abc def", nullptr, 0, false), u' ');
}

TEST(Str, SkipItem) {
  struct Row {
    std::u16string in;
    std::u16string rest;
  } rows[] = {
      {u"key = \"a b\"  next", u"next"},
      {u"flag  other=1", u"other=1"},
      {u"k\uFF1Dv w", u"w"},
      {u"k =", u""},
      {u"", u""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(std::u16string(tslStrSkipItem(r.in.c_str())), r.rest) << "input \"" << U8(r.in) << "\"";
}

TEST(Utf8, Encode) {
  struct Row {
    char16_t u;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {u'A', {0x41}},          {0x7F, {0x7F}},          {0x80, {0xC2, 0x80}},
      {0x7FF, {0xDF, 0xBF}},   {0x800, {0xE0, 0xA0, 0x80}}, {0x3042, {0xE3, 0x81, 0x82}},
      {0xD83D, {0xED, 0xA0, 0xBD}},  // a surrogate on its own
      {0xFFFF, {0xEF, 0xBF, 0xBF}},  {0, {}},
  };
  for (const Row& r : rows) {
    uint8_t out[4] = {};
    int n = _tslUtf8EncodeChar(r.u, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), r.bytes) << "unit " << std::hex << int(r.u);
  }
}

TEST(Utf8, Decode) {
  struct Row {
    std::vector<uint8_t> bytes;
    int consumed;
    char16_t unit;
  } rows[] = {
      {{0xE3, 0x81, 0x82}, 3, 0x3042},
      {{0xF0, 0x9F, 0x98, 0x80}, 4, u'?'},
      {{0x41, 0x42}, 1, u'A'},
      {{0xC3, 0xA9}, 2, 0xE9},
      {{0x80}, 1, 0x80},               // stray continuation byte
      {{0xBF}, 1, 0xBF},
      {{0xF8, 0x80}, 1, 0xF8},         // stray high bytes
      {{0xFF}, 1, 0xFF},
      {{0xE3, 0x41, 0x42}, 3, static_cast<char16_t>((0xE3 << 12 | 0x01 << 6 | 0x02) & 0xFFFF)},  // unchecked
      {{0x00}, 0, 0},
      {{0xE3, 0x81, 0x00}, 0, 0},      // a missing continuation decodes nothing
      {{0xE3, 0x81}, 0, 0},            // cut by the end of the bytes
      {{0xC3}, 0, 0},
      {{0xF0, 0x9F, 0x98}, 0, 0},
  };
  for (const Row& r : rows) {
    char16_t u = 0;
    int n = _tslUtf8DecodeChar(r.bytes.data(), r.bytes.size(), &u);
    EXPECT_EQ(n, r.consumed) << "first byte " << std::hex << int(r.bytes[0]);
    if (n > 0) {
      EXPECT_EQ(u, r.unit) << "first byte " << std::hex << int(r.bytes[0]);
    }
  }
}

TEST(Utf8, EveryUnitRoundTrips) {
  for (uint32_t u = 1; u < 0x10000; ++u) {
    uint8_t b[3];
    int n = _tslUtf8EncodeChar(static_cast<char16_t>(u), b);
    char16_t back = 0;
    ASSERT_EQ(_tslUtf8DecodeChar(b, static_cast<size_t>(n), &back), n) << u;
    ASSERT_EQ(back, u);
  }
}

TEST(Str, ByteSwap) {
  EXPECT_EQ(tslByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(tslByteSwap32(0x01020304u), 0x04030201u);
}

}  // namespace
