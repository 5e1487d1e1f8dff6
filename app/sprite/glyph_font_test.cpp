// Glyph fonts and text images: measured sizes, lines, spaces, glyphs that do not fit, the pixel
// layouts of 32-bit and A4R4G4B4 images, images glyphs are not written into, clipping, and each
// font message through the GDI failure hook.
#include "app/sprite/glyph_font.h"

#include <algorithm>
#include <cstring>

#include "app/sprite/sprite.h"
#include "app/testing/sprite_fixture.h"
#include "image/testing/golden.h"

namespace {

using apptest::utf8;

class TextImages : public apptest::SpriteFixture {
 protected:
  void TearDown() override {
    gdi::ClearGdiFailures();
    apptest::SpriteFixture::TearDown();
    EXPECT_EQ(gdi::LiveGdiObjects(), 0);
  }
  // The texture's bytes as the device keeps them (the lock's memory).
  std::vector<uint8_t> bytes(SpriteImage* img) {
    int32_t pitch = 0;
    L3DTexture* t = img->texture.Get();
    uint8_t* bits = sys.lockTexture(t, &pitch);
    std::vector<uint8_t> out;
    if (!bits) return out;
    const uint32_t bpp = d3d9::FormatBits(t->texture->format()) / 8;
    for (uint32_t y = 0; y < t->height; ++y) out.insert(out.end(), bits + y * pitch, bits + y * pitch + t->width * bpp);
    t->texture->UnlockRect(0);
    return out;
  }
  // Alpha of every pixel of a 32-bit image, 0..255.
  std::vector<uint8_t> alpha32(SpriteImage* img) {
    std::vector<uint8_t> b = bytes(img), a;
    for (size_t i = 3; i < b.size(); i += 4) a.push_back(b[i]);
    return a;
  }
  std::pair<int32_t, int32_t> draw(SpriteImage* img, SpriteFont* f, const char16_t* text) {
    int32_t w = -1, h = -1;
    img->drawText(f->font, text, &w, &h);
    return {w, h};
  }
};

TEST_F(TextImages, MeasuredSizes) {
  SpriteFont* f = mgr.createFont(16);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->font->lineHeight, 19);
  EXPECT_EQ(f->font->is32, 1);
  EXPECT_EQ(fontGetSpaceSize(f->font), 8);
  struct Row {
    uint32_t w, h;
    const char16_t* text;
    int32_t width, height;
  } rows[] = {
      {64, 64, u"", 0, 19},
      {64, 64, u"AB\nC", 16, 38},
      {64, 64, u"A\n", 8, 38},
      {64, 64, u"A\r\nB\r\n\r\n", 8, 76},
      {64, 64, u" ", 8, 19},
      {64, 64, u"\u3000", 16, 19},
      {64, 64, u"確認", 32, 19},
      {16, 32, u"ABC", 16, 19},       // C past the right edge: skipped, not counted
      {16, 32, u"AB C", 24, 19},      // a space always counts
      {16, 32, u"確A", 16, 19},
      {64, 8, u"A", 0, 19},           // past the bottom
      {64, 32, u"A\nB", 8, 38},       // the second line is cut by the bottom
  };
  for (const Row& r : rows) {
    SpriteImage* img = mgr.createDynamicImage(r.w, r.h);
    const auto got = draw(img, f, r.text);
    EXPECT_EQ(got.first, r.width) << utf8(r.text) << " in " << r.w << "x" << r.h;
    EXPECT_EQ(got.second, r.height) << utf8(r.text) << " in " << r.w << "x" << r.h;
    img->destroy();
  }
}

TEST_F(TextImages, ClearedWhiteAndTheSamePixelsTwice) {
  SpriteFont* f = mgr.createFont(16);
  SpriteImage* img = mgr.createDynamicImage(64, 32);
  draw(img, f, u"");
  std::vector<uint8_t> b = bytes(img);
  for (size_t i = 0; i < b.size(); i += 4) ASSERT_EQ(b[i + 3], 0) << i;
  EXPECT_EQ(b[0], 0xFF);
  draw(img, f, u"Wあ");
  const std::vector<uint8_t> first = alpha32(img);
  EXPECT_EQ(*std::max_element(first.begin(), first.end()), 255);
  draw(img, f, u"Wあ");
  EXPECT_EQ(alpha32(img), first);
  b = bytes(img);
  for (size_t i = 0; i < b.size(); i += 4) ASSERT_EQ(b[i] & b[i + 1] & b[i + 2], 0xFF) << "colour stays white at " << i;
}

TEST_F(TextImages, SixteenBitAlphaFormat) {
  dev.alphaFormat = d3d9::kFmtA4R4G4B4;
  dev.alphaKind = A4R4G4B4;
  SpriteFont* f = mgr.createFont(16);
  EXPECT_EQ(f->font->is32, 0);
  SpriteImage* img = mgr.createDynamicImage(32, 32);
  ASSERT_EQ(img->texture->imageKind, uint32_t(A4R4G4B4));
  draw(img, f, u"確");
  const std::vector<uint8_t> b = bytes(img);
  ASSERT_EQ(b.size(), 32u * 32u * 2u);
  uint16_t most = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    const uint16_t p = uint16_t(b[i] | (b[i + 1] << 8));
    ASSERT_EQ(p & 0x0FFF, 0x0FFF) << i;
    most = std::max<uint16_t>(most, p & 0xF000);
  }
  EXPECT_EQ(most, 0xF000);
}

TEST_F(TextImages, ImagesGlyphsAreNotWrittenInto) {
  SpriteFont* f = mgr.createFont(16);
  // 16-bit texels without alpha: measured, nothing written.
  dev.alphaFormat = d3d9::kFmtR5G6B5;
  dev.alphaKind = R5G6B5;
  SpriteImage* img = mgr.createDynamicImage(32, 32);
  ASSERT_NE(img->texture.Get(), nullptr);
  const std::vector<uint8_t> before = bytes(img);
  EXPECT_EQ(draw(img, f, u"AB"), std::make_pair(16, 19));
  EXPECT_EQ(bytes(img), before);
  // No texture: nothing fits, spaces and lines still count.
  SpriteImage* none = mgr._makeImage(SpriteTexture(), 1);
  EXPECT_EQ(draw(none, f, u"A B\nC"), std::make_pair(8, 38));
}

TEST_F(TextImages, GlyphsAreClippedToTheImage) {
  SpriteFont* f = mgr.createFont(16);
  // Straight into a small buffer with the pen left of and above the image: nothing is written
  // outside the 8 x 8 pixels.
  std::vector<uint32_t> pixels(400, 0x00FFFFFFu);
  uint32_t* image = pixels.data() + 160;
  const GlyphPixels px = GlyphPixels::of32(true);
  for (int penX : {-12, -4, 0, 4}) {
    for (int penY : {-12, -4, 0}) {
      uint8_t* pen = reinterpret_cast<uint8_t*>(image + penY * 8 + penX);
      fontRenderAt(f->font, pen, penX, penY, 8 - penX, 8 - penY, 8 * 4, u'確', px);
    }
  }
  for (int i = 0; i < 160; ++i) EXPECT_EQ(pixels[size_t(i)], 0x00FFFFFFu) << "above the image at " << i;
  for (int i = 224; i < 400; ++i) EXPECT_EQ(pixels[size_t(i)], 0x00FFFFFFu) << "below the image at " << i;
  // Texts of every kind in tiny images.
  for (uint32_t w : {1u, 3u, 9u}) {
    SpriteImage* img = mgr.createDynamicImage(w, 5);
    draw(img, f, u"確g\nj\u3000W\n\n確");
    img->destroy();
  }
}

TEST_F(TextImages, FontMessagesThroughTheGdiHook) {
  struct Row {
    gdi::GdiCall call;
    const char16_t* text;
    const char16_t* message;
  } rows[] = {
      {gdi::GdiCall::kCreateCompatibleDC, u"", u"Error: [fontCreate] フォントを作成できませんでした"},
      {gdi::GdiCall::kCreateFontIndirectW, u"", u"Error: [fontCreate] フォントを作成できませんでした"},
      {gdi::GdiCall::kSelectObject, u"", u"Error: [fontCreate] フォントを作成できませんでした"},
      {gdi::GdiCall::kGetTextMetricsW, u"", u"Error: [fontCreate] フォントを作成できませんでした"},
      {gdi::GdiCall::kGetGlyphOutlineW, u"A確", u"Error: [fontRender] フォントをレンダリングできませんでした(A)"},
      {gdi::GdiCall::kGetCharABCWidthsW, u"確", u"Error: [fontRender] フォントをレンダリングできませんでした(確)"},
      {gdi::GdiCall::kGetCharABCWidthsW, u" ", u"Error: [fontGetSpaceSize] フォントをレンダリングできませんでした(W)"},
  };
  for (const Row& r : rows) {
    SpriteImage* img = mgr.createDynamicImage(64, 32);
    std::u16string got;
    if (std::u16string(r.message).find(u"fontCreate") != std::u16string::npos) {
      gdi::FailGdiCall(r.call);
      got = rec.fatalOf([&] { mgr.createFont(16); });
      EXPECT_EQ(gdi::LiveGdiObjects(), 0) << "left behind after " << utf8(r.message);
    } else {
      SpriteFont* f = mgr.createFont(16);
      gdi::FailGdiCall(r.call);
      got = rec.fatalOf([&] { draw(img, f, r.text); });
      f->destroy();
    }
    EXPECT_EQ(got, r.message) << int(r.call);
    gdi::ClearGdiFailures();
    img->destroy();
  }
  for (int size : {0, -3, 1025})
    EXPECT_EQ(rec.fatalOf([&] { mgr.createFont(size); }), u"Error: [fontCreate] フォントを作成できませんでした") << size;
}

TEST_F(TextImages, AlphaPlanesAgainstGoldens) {
  SpriteFont* f = mgr.createFont(16);
  struct Row {
    const char* name;
    const char16_t* text;
  } rows[] = {
      {"text_ascii", u"Hello, Sprite!\nW i j g 0123"},
      {"text_japanese", u"確認\u3000テキスト\n日本語のかな"},
  };
  for (const Row& r : rows) {
    SpriteImage* img = mgr.createDynamicImage(128, 64);
    draw(img, f, r.text);
    const std::vector<uint8_t> a = alpha32(img);
    imgtest::RgbImage plane;
    plane.width = img->texture->width, plane.height = img->texture->height;
    for (uint8_t v : a) plane.rgb.insert(plane.rgb.end(), {v, v, v});
    imgtest::WritePng(imgtest::OutputFolder() + "/" + r.name + ".png", plane);
    EXPECT_TRUE(imgtest::MatchesGolden(std::string("testdata/") + r.name + ".png", plane, r.name));
    img->destroy();
  }
}

}  // namespace
