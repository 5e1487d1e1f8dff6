// The formatter: conversions, flags, 64-bit values, Japanese text and the all-or-nothing rules.
#include "framework/tsl_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/sys/codepage.h"

namespace {

std::string U8(const std::u16string& s) { return sys::Utf16ToUtf8(s); }

template <class... A>
std::u16string Fmt(uint32_t cap, const char16_t* f, const A&... a) {
  std::u16string buf(cap + 1, u'#');
  tslStrPrintf(buf.data(), cap, f, a...);
  if (cap == 0) return buf.substr(0, 1);
  return std::u16string(buf.c_str());
}

struct Row {
  std::u16string got, want;
  const char* what;
};

void Check(const std::vector<Row>& rows) {
  for (const Row& r : rows)
    EXPECT_EQ(r.got, r.want) << r.what << ": expected \"" << U8(r.want) << "\" got \"" << U8(r.got) << "\"";
}

TEST(Format, Conversions) {
  int x = 0;
  Check({
      {Fmt(64, u"%d|%i|%u", -5, 42, 7u), u"-5|42|7", "d i u"},
      {Fmt(64, u"%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 42, 42), u"   42|42   |-0042|+42| 42", "flags"},
      {Fmt(64, u"%.3d|%.0d|%8.3d", 7, 0, -7), u"007||    -007", "precision"},
      {Fmt(64, u"%x|%X|%#x|%08X|%o|%#o", 255u, 255u, 255u, 0xBEEFu, 8u, 8u), u"ff|FF|0xff|0000BEEF|10|010", "hex oct"},
      {Fmt(64, u"%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 5), u"   1|2  |005", "star"},
      {Fmt(64, u"%c%c%lc", 'A', 0x162, u'\u3042'), u"Ab\u3042", "c takes one byte, lc a unit"},
      {Fmt(64, u"%s/%ls/%S", "abc", u"def", u"ghi"), u"abc/def/ghi", "strings"},
      {Fmt(64, u"[%5s][%-5s][%.2s][%.2ls]", "ab", "ab", "abcd", u"abcd"), u"[   ab][ab   ][ab][ab]", "string width"},
      {Fmt(64, u"%s|%ls", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
       u"(null)|(null)", "null strings"},
      {Fmt(64, u"100%%"), u"100%", "percent"},
      {Fmt(64, u"%p", reinterpret_cast<void*>(0x1234ABCDull)), u"000000001234ABCD", "pointer"},
      {Fmt(64, u"%d", &x).size() == 0 ? u"empty" : u"value", u"value", "pointer to d is its value"},
  });
}

TEST(Format, IntegerWidths) {
  int64_t big = 0x123456789ALL;
  Check({
      {Fmt(64, u"%lld|%llx|%I64d", big, big, -big), u"78187493530|123456789a|-78187493530", "64-bit"},
      {Fmt(64, u"%llu", UINT64_MAX), u"18446744073709551615", "64-bit max"},
      {Fmt(64, u"%lld", INT64_MIN), u"-9223372036854775808", "64-bit min"},
      // l is 32 bits, as on the machine the callers were written for.
      {Fmt(64, u"%ld|%lu|%lx", big, big, big), u"878082202|878082202|3456789a", "l reads 32 bits"},
      {Fmt(64, u"%d|%u", 0xFFFFFFFFu, -1), u"-1|4294967295", "32-bit reinterpretation"},
      {Fmt(64, u"%hd|%hu|%hhx", 70000, -1, 0x1FF), u"4464|65535|ff", "h and hh"},
  });
}

TEST(Format, FloatsIgnoreTheLocale) {
  Check({
      {Fmt(64, u"%f|%.2f|%8.3f|%-8.1f|", 1.5, 3.14159, -2.5, 0.25f), u"1.500000|3.14|  -2.500|0.2     |", "f"},
      {Fmt(64, u"%.14g", 0.1), u"0.1", "g 0.1"},
      {Fmt(64, u"%.14g", 1.0 / 3.0), u"0.33333333333333", "g third"},
      {Fmt(64, u"%.14g|%g|%g", 1e20, 1e-5, 100000.0), u"1e+20|1e-05|100000", "g exponent"},
      {Fmt(64, u"%e|%E", 12345.678, 0.5), u"1.234568e+04|5.000000E-01", "e"},
      {Fmt(64, u"%+.1f|%08.2f|% g", 2.0, -3.5, 1.0), u"+2.0|-0003.50| 1", "float flags"},
      {Fmt(64, u"%.0f|%#.0f", 2.5, 3.0), u"2|3.", "round half even and alt"},
      {Fmt(64, u"%f", 5), u"5.000000", "integer to f"},
  });
}

TEST(Format, PrecisionReadsNoFurtherThanItSays) {
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Fmt(64, u"[%.3s]", unterminated), u"[abc]");
  const char16_t wide[2] = {u'x', u'y'};
  EXPECT_EQ(Fmt(64, u"[%.2ls]", wide), u"[xy]");
}

TEST(Format, JapaneseText) {
  const char16_t* jp = u"\u30E1\u30E2\u30EA\u304C\u4E0D\u8DB3";  // メモリが不足
  std::string cp;
  ASSERT_TRUE(sys::Utf16ToCp932(u"\u65E5\u672C", cp));
  Check({
      {Fmt(64, u"Warning: [%s] %ls\u3067\u3059\u3002", "AppMain", jp),
       u"Warning: [AppMain] \u30E1\u30E2\u30EA\u304C\u4E0D\u8DB3\u3067\u3059\u3002", "ls"},
      {Fmt(64, u"[%s]", cp.c_str()), u"[\u65E5\u672C]", "s in code page 932"},
      // Widths and precisions count code page 932 bytes; a double-byte character stays whole.
      {Fmt(64, u"[%6ls]", u"\u65E5\u672C"), u"[  \u65E5\u672C]", "width in bytes"},
      {Fmt(64, u"[%.3ls]", u"\u65E5\u672C"), u"[\u65E5]", "precision in bytes"},
      {Fmt(64, u"[%.3s]", cp.c_str()), u"[\u65E5]", "narrow precision keeps pairs"},
      {Fmt(64, u"\uFF21%d", 1), u"\uFF211", "full-width in the format"},
  });
}

TEST(Format, AllOrNothing) {
  Check({
      // Capacity 10: 9 characters fit, 10 do not.
      {Fmt(10, u"%s", "123456789"), u"123456789", "9 in 10"},
      {Fmt(10, u"%s", "1234567890"), u"", "10 in 10"},
      {Fmt(1, u"%s", "x"), u"", "capacity 1"},
      {Fmt(1, u""), u"", "capacity 1 empty"},
      // The code page 932 form may take 3c - 3 bytes: 3 double-byte characters (6 bytes) fit in
      // capacity 4 (9 bytes allowed), and 4 characters do not fit 4 units anyway.
      {Fmt(4, u"%ls", u"\u3042\u3044\u3046"), u"\u3042\u3044\u3046", "3 wide in 4"},
      {Fmt(2, u"%ls", u"\u3042\u3044"), u"", "2 wide in 2"},
      // A character with no code page 932 form empties the result, in an argument or the format.
      {Fmt(64, u"a%lsb", u"x\u00E9y"), u"", "unconvertible argument"},
      {Fmt(64, u"\u00E9%d", 1), u"", "unconvertible format"},
      {Fmt(64, u"%lc", char16_t(0xD83D)), u"", "lone surrogate"},
      // Bad formats and missing or mismatched arguments.
      {Fmt(64, u"%d %d", 1), u"", "missing argument"},
      {Fmt(64, u"%s", 5), u"", "integer for s"},
      {Fmt(64, u"%n", nullptr), u"", "n refused"},
      {Fmt(64, u"%q", 1), u"", "unknown conversion"},
      {Fmt(64, u"%", 1), u"", "cut conversion"},
      {Fmt(64, u"%99999999999999d", 1), u"", "huge width"},
      {Fmt(64, u"%.99999999999f", 1.0), u"", "huge precision"},
  });
  // Capacity 0 writes nothing at all.
  EXPECT_EQ(Fmt(0, u"abc"), u"#");
}

TEST(Format, LongResultsFitExactly) {
  std::u16string s(4000, u'z');
  std::u16string buf(4001, 0);
  tslStrPrintf(buf.data(), 4001, u"%ls", s.c_str());
  EXPECT_EQ(std::u16string(buf.c_str()), s);
  tslStrPrintf(buf.data(), 4000, u"%ls", s.c_str());
  EXPECT_EQ(buf[0], 0);
}

}  // namespace
