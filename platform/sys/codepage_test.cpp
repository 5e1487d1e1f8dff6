// Code page 932 conversions: Japanese round trips, the lead-byte test, and the edges.
#include "platform/sys/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(Codepage, JapaneseRoundTrips) {
  struct Case { std::u16string wide; std::string bytes; };
  const Case cases[] = {
      {u"テスト", "\x83\x65\x83\x58\x83\x67"},
      {u"abc", "abc"},
      {u"日本語", "\x93\xfa\x96\x7b\x8c\xea"},
      {u"ｱｲｳ", "\xb1\xb2\xb3"},                 // half-width katakana are single bytes
      {u"表示", "\x95\x5c\x8e\xa6"},            // trail byte 0x5C, the path separator's value
      {u"メモリが不足しています。", "\x83\x81\x83\x82\x83\x8a\x82\xaa\x95\x73\x91\xab\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x81\x42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::Utf16ToCp932(c.wide), c.bytes);
    EXPECT_EQ(sys::Cp932ToUtf16(c.bytes), c.wide);
    std::string back;
    EXPECT_TRUE(sys::Utf8ToCp932(sys::Cp932ToUtf8(c.bytes), back));
    EXPECT_EQ(back, c.bytes);
  }
}

TEST(Codepage, LeadBytes) {
  int leads = 0;
  for (int b = 0; b < 256; ++b) leads += sys::IsLeadByte932(static_cast<unsigned char>(b));
  EXPECT_EQ(leads, (0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1));
  EXPECT_FALSE(sys::IsLeadByte932(0x80));
  EXPECT_TRUE(sys::IsLeadByte932(0x81));
  EXPECT_FALSE(sys::IsLeadByte932(0xA0));
  EXPECT_FALSE(sys::IsLeadByte932(0xDF));
  EXPECT_TRUE(sys::IsLeadByte932(0xFC));
  EXPECT_FALSE(sys::IsLeadByte932(0xFD));
}

TEST(Codepage, SizesTerminatorAndCapacity) {
  // -1 counts the terminator; capacity 0 asks the size; too small a buffer gives 0.
  EXPECT_EQ(sys::MultiByteToWideChar932("\x83\x65z", -1, nullptr, 0), 3);
  char16_t w[3];
  EXPECT_EQ(sys::MultiByteToWideChar932("\x83\x65z", -1, w, 3), 3);
  EXPECT_EQ(w[0], u'テ');
  EXPECT_EQ(w[1], u'z');
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(sys::MultiByteToWideChar932("\x83\x65z", -1, w, 2), 0);

  char b[4];
  EXPECT_EQ(sys::WideCharToMultiByte932(u"テ", -1, nullptr, 0), 3);
  EXPECT_EQ(sys::WideCharToMultiByte932(u"テ", -1, b, 2), 0);
  EXPECT_EQ(sys::WideCharToMultiByte932(u"テ", -1, b, 4), 3);
}

TEST(Codepage, BrokenAndUnmappable) {
  // A lead byte at the end, or before the terminator, never swallows what follows.
  EXPECT_EQ(sys::Cp932ToUtf16("a\x83"), std::u16string(u"a\u30FB"));
  char16_t w[4] = {1, 1, 1, 1};
  EXPECT_EQ(sys::MultiByteToWideChar932("\x83", -1, w, 4), 2);
  EXPECT_EQ(w[0], sys::kUndefinedDbcs);
  EXPECT_EQ(w[1], 0);
  // A character with no code page 932 form becomes '?' and is reported.
  std::string out;
  EXPECT_FALSE(sys::Utf16ToCp932(u"a\u00e9b", out));
  EXPECT_EQ(out, "a?b");
  bool used = false;
  char b[8];
  EXPECT_EQ(sys::WideCharToMultiByte932(u"\U0001F600", 2, b, 8, &used), 2);
  EXPECT_TRUE(used);
}

TEST(Codepage, Utf8Edges) {
  EXPECT_EQ(sys::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(sys::Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
  EXPECT_EQ(sys::Utf8ToUtf16("a\xC0\x80z"), std::u16string(u"a\uFFFD\uFFFDz"));  // overlong
  EXPECT_EQ(sys::Utf8ToUtf16("\xE3\x83"), std::u16string(u"\uFFFD\uFFFD"));      // cut short
}

}  // namespace
