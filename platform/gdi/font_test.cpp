// The packaged font: files found, metrics, glyph presence, widths and drawing.
#include "platform/gdi/font.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class PackagedFont : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = gdi::FindFontFile(true);
    ASSERT_FALSE(path_.empty()) << "the Japanese gothic font is not installed";
    font_ = gdi::CreateFont(path_.c_str(), 12);
    ASSERT_NE(font_, nullptr) << path_;
  }
  void TearDown() override { gdi::DestroyFont(font_); }
  std::string path_;
  gdi::Font* font_ = nullptr;
};

TEST_F(PackagedFont, MetricsFollowThePixelHeight) {
  const gdi::FontMetrics m = gdi::GetMetrics(font_);
  EXPECT_GT(m.ascent, 0);
  EXPECT_GT(m.descent, 0);
  EXPECT_EQ(m.height, m.ascent + m.descent);
  EXPECT_GE(m.height, 12);
  EXPECT_LE(m.height, 16);
  gdi::Font* big = gdi::CreateFont(path_.c_str(), 24);
  ASSERT_NE(big, nullptr);
  EXPECT_GE(gdi::GetMetrics(big).height, 2 * m.height - 2);
  EXPECT_GT(gdi::TextWidth(big, u"ゲーム開始"), gdi::TextWidth(font_, u"ゲーム開始"));
  gdi::DestroyFont(big);
}

TEST_F(PackagedFont, GlyphPresence) {
  struct Row {
    const char16_t* text;
    char32_t missing;
  } rows[] = {
      {u"abcXYZ019!~", 0},
      {u"情報ビデオコントローラ", 0},
      {u"（コントローラ1として機能します）", 0},
      {u"「決定」\r\n(*印は必須ボタンです)\t", 0},
      {u"ok\uE000", 0xE000},             // private use: no glyph
      {u"a\U0001F600b", 0x1F600},        // beyond the font's repertoire, as a surrogate pair
      {u"x\xD800y", 0xFFFD},            // a lone surrogate decodes to the replacement character
  };
  for (const Row& r : rows) {
    const char32_t got = gdi::FirstMissingGlyph(font_, r.text);
    if (r.missing == 0xFFFD) {
      EXPECT_TRUE(got == 0xFFFD || got == 0) << "got U+" << std::hex << static_cast<uint32_t>(got);
      continue;
    }
    EXPECT_EQ(got, r.missing) << "text row missing U+" << std::hex << static_cast<uint32_t>(r.missing) << " got U+"
                              << static_cast<uint32_t>(got);
  }
}

TEST_F(PackagedFont, WidthsAddUpAndControlsCountNothing) {
  const int a = gdi::TextWidth(font_, u"ゲーム");
  const int b = gdi::TextWidth(font_, u"開始");
  EXPECT_GT(a, 0);
  EXPECT_EQ(gdi::TextWidth(font_, u"ゲーム開始"), a + b);
  EXPECT_EQ(gdi::TextWidth(font_, u"ゲーム\r\n開始"), a + b);
  EXPECT_EQ(gdi::CharWidth(font_, U'\n'), 0);
  // The proportional face gives narrow letters narrower advances than wide kana.
  EXPECT_LT(gdi::CharWidth(font_, U'i'), gdi::CharWidth(font_, U'ア'));
}

TEST_F(PackagedFont, DrawingStaysInsideTheClip) {
  std::vector<uint32_t> px(64 * 32, 0xFFFFFF);
  const gdi::Surface s{px.data(), 64, 32, 64};
  const int end = gdi::DrawText(font_, s, {0, 0, 64, 32}, 2, 20, u"情報", 0x000000);
  EXPECT_EQ(end, 2 + gdi::TextWidth(font_, u"情報"));
  int dark = 0, minX = 64, maxX = -1;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      if (px[y * 64 + x] != 0xFFFFFF) {
        ++dark;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
  EXPECT_GT(dark, 20);
  EXPECT_GE(minX, 2);
  EXPECT_LT(maxX, end + 1);

  // A clip of the left half leaves the right half untouched.
  std::fill(px.begin(), px.end(), 0xFFFFFF);
  gdi::DrawText(font_, s, {0, 0, 10, 32}, 2, 20, u"情報", 0x000000);
  for (int y = 0; y < 32; ++y)
    for (int x = 10; x < 64; ++x) ASSERT_EQ(px[y * 64 + x], 0xFFFFFFu) << x << "," << y;
}

TEST(FontFiles, BadFilesAndSizesGiveNull) {
  EXPECT_EQ(gdi::CreateFont("/nonexistent/font.ttf", 12), nullptr);
  EXPECT_EQ(gdi::CreateFont("/etc/hostname", 12), nullptr);
  EXPECT_EQ(gdi::CreateFont(nullptr, 12), nullptr);
  const std::string p = gdi::FindFontFile(false);
  EXPECT_EQ(gdi::CreateFont(p.c_str(), 0), nullptr);
  EXPECT_FALSE(gdi::HasGlyph(nullptr, U'a'));
  EXPECT_EQ(gdi::TextWidth(nullptr, u"abc"), 0);
}

}  // namespace
