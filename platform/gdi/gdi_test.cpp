// The GDI calls of the sprite fonts: metrics of the fixed-pitch gothic, grey-level glyph bitmaps,
// A, B, C widths, the refusals and the failure hook.
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

gdi::LOGFONTW Gothic(int size) {
  gdi::LOGFONTW lf{};
  lf.lfHeight = -size;
  lf.lfWeight = gdi::FW_NORMAL;
  lf.lfCharSet = gdi::SHIFTJIS_CHARSET;
  lf.lfQuality = gdi::PROOF_QUALITY;
  lf.lfPitchAndFamily = gdi::FIXED_PITCH | gdi::FF_MODERN;
  const char16_t face[] = u"ＭＳ ゴシック";
  for (size_t i = 0; face[i] && i < 31; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

const gdi::MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

class GdiFont : public ::testing::Test {
 protected:
  void SetUp() override {
    gdi::ClearGdiFailures();
    dc_ = gdi::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc_, nullptr);
    const gdi::LOGFONTW lf = Gothic(16);
    font_ = gdi::CreateFontIndirectW(&lf);
    ASSERT_NE(font_, nullptr) << "the fixed-pitch Japanese gothic font is not installed";
    ASSERT_NE(gdi::SelectObject(dc_, font_), nullptr);
  }
  void TearDown() override {
    gdi::ClearGdiFailures();
    gdi::DeleteObject(font_);
    gdi::DeleteDC(dc_);
    EXPECT_EQ(gdi::LiveGdiObjects(), 0);
  }
  gdi::HDC dc_ = nullptr;
  gdi::HFONT font_ = nullptr;
};

TEST_F(GdiFont, MetricsOfTheGothicAtSixteen) {
  gdi::TEXTMETRICW tm{};
  ASSERT_TRUE(gdi::GetTextMetricsW(dc_, &tm));
  EXPECT_EQ(tm.tmAscent, 15);
  EXPECT_EQ(tm.tmDescent, 4);
  EXPECT_EQ(tm.tmHeight, 19);
  EXPECT_EQ(tm.tmExternalLeading, 0);
  EXPECT_EQ(tm.tmCharSet, gdi::SHIFTJIS_CHARSET);
}

TEST_F(GdiFont, CharacterWidthsOfHalfAndFullWidth) {
  struct Row {
    char16_t c;
    int advance;
  } rows[] = {{u'W', 8}, {u'i', 8}, {u'A', 8}, {u'確', 16}, {u'あ', 16}, {u' ', 8}};
  for (const Row& r : rows) {
    gdi::ABC abc{};
    ASSERT_TRUE(gdi::GetCharABCWidthsW(dc_, r.c, r.c, &abc)) << int(r.c);
    EXPECT_EQ(abc.abcA + int32_t(abc.abcB) + abc.abcC, r.advance) << "U+" << std::hex << int(r.c);
  }
  gdi::ABC three[3];
  ASSERT_TRUE(gdi::GetCharABCWidthsW(dc_, u'A', u'C', three));
  EXPECT_EQ(three[1].abcA + int32_t(three[1].abcB) + three[1].abcC, 8);
}

TEST_F(GdiFont, GreyLevelGlyphRowsPaddedToFourBytes) {
  gdi::GLYPHMETRICS gm{};
  const uint32_t need = gdi::GetGlyphOutlineW(dc_, u'確', gdi::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity);
  ASSERT_NE(need, gdi::GDI_ERROR);
  ASSERT_GT(gm.gmBlackBoxX, 0u);
  const uint32_t pitch = (gm.gmBlackBoxX + 3) & ~3u;
  EXPECT_EQ(need, pitch * gm.gmBlackBoxY);
  EXPECT_LE(gm.gmptGlyphOrigin.y, 15);
  EXPECT_GE(gm.gmptGlyphOrigin.x, 0);
  std::vector<uint8_t> buf(need + 8, 0xEE);
  EXPECT_EQ(gdi::GetGlyphOutlineW(dc_, u'確', gdi::GGO_GRAY4_BITMAP, &gm, need, buf.data(), &kIdentity), need);
  int full = 0;
  for (uint32_t y = 0; y < gm.gmBlackBoxY; ++y)
    for (uint32_t x = 0; x < pitch; ++x) {
      const uint8_t v = buf[y * pitch + x];
      ASSERT_LE(v, 16) << x << "," << y;
      if (x >= gm.gmBlackBoxX) {
        EXPECT_EQ(v, 0) << "padding at " << x << "," << y;
      }
      full += v == 16;
    }
  EXPECT_GT(full, 0);
  EXPECT_EQ(buf[need], 0xEE) << "wrote past the bitmap";
}

TEST_F(GdiFont, Refusals) {
  gdi::GLYPHMETRICS gm{};
  const gdi::MAT2 scaled = {{0, 2}, {0, 0}, {0, 0}, {0, 1}};
  EXPECT_EQ(gdi::GetGlyphOutlineW(dc_, u'A', 6, &gm, 0, nullptr, &kIdentity), gdi::GDI_ERROR);
  EXPECT_EQ(gdi::GetGlyphOutlineW(dc_, u'A', gdi::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &scaled), gdi::GDI_ERROR);
  uint8_t small[4];
  EXPECT_EQ(gdi::GetGlyphOutlineW(dc_, u'A', gdi::GGO_GRAY4_BITMAP, &gm, sizeof small, small, &kIdentity),
            gdi::GDI_ERROR);
  gdi::HDC empty = gdi::CreateCompatibleDC(nullptr);
  gdi::TEXTMETRICW tm;
  EXPECT_FALSE(gdi::GetTextMetricsW(empty, &tm));
  gdi::ABC abc;
  EXPECT_FALSE(gdi::GetCharABCWidthsW(empty, 'A', 'A', &abc));
  gdi::DeleteDC(empty);
  for (int size : {0, 1025, -1025}) {
    gdi::LOGFONTW lf = Gothic(1);
    lf.lfHeight = size;
    EXPECT_EQ(gdi::CreateFontIndirectW(&lf), nullptr) << size;
  }
}

TEST_F(GdiFont, HookFailsTheChosenCall) {
  gdi::FailGdiCall(gdi::GdiCall::kGetGlyphOutlineW, 1, 1);
  gdi::GLYPHMETRICS gm{};
  EXPECT_NE(gdi::GetGlyphOutlineW(dc_, u'A', gdi::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity), gdi::GDI_ERROR);
  EXPECT_EQ(gdi::GetGlyphOutlineW(dc_, u'A', gdi::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity), gdi::GDI_ERROR);
  EXPECT_NE(gdi::GetGlyphOutlineW(dc_, u'A', gdi::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity), gdi::GDI_ERROR);
  gdi::FailGdiCall(gdi::GdiCall::kCreateCompatibleDC);
  EXPECT_EQ(gdi::CreateCompatibleDC(nullptr), nullptr);
  gdi::FailGdiCall(gdi::GdiCall::kGetCharABCWidthsW);
  gdi::ABC abc;
  EXPECT_FALSE(gdi::GetCharABCWidthsW(dc_, 'A', 'A', &abc));
  EXPECT_TRUE(gdi::GetCharABCWidthsW(dc_, 'A', 'A', &abc));
}

}  // namespace
