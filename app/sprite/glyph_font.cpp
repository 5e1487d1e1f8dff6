// Glyph fonts through the GDI layer.
#include "app/sprite/glyph_font.h"

#include "base/dmath.h"
#include "framework/tsl_core.h"

namespace {

const gdi::MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
const char16_t kFace[] = u"ＭＳ ゴシック";
const char16_t kCreateError[] = u"Error: [%s] フォントを作成できませんでした";
const char16_t kRenderError[] = u"Error: [%s] フォントをレンダリングできませんでした(%lc)";

// Fetches the glyph and its metrics into the font; false on a GDI failure.
bool fetch(GlyphFont* f, char16_t c) {
  gdi::GLYPHMETRICS gm{};
  const uint32_t need = gdi::GetGlyphOutlineW(f->dc, c, gdi::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity);
  if (need == gdi::GDI_ERROR) return false;
  if (f->buffer.size() < need) f->buffer.resize(need);
  if (gdi::GetGlyphOutlineW(f->dc, c, gdi::GGO_GRAY4_BITMAP, &gm, static_cast<uint32_t>(f->buffer.size()),
                            f->buffer.data(), &kIdentity) == gdi::GDI_ERROR)
    return false;
  f->blackBoxX = gm.gmBlackBoxX;
  f->pitch = (gm.gmBlackBoxX + 3) & ~3u;
  f->blackBoxY = gm.gmBlackBoxY;
  f->originX = gm.gmptGlyphOrigin.x;
  f->topOffset = f->metrics.tmAscent - gm.gmptGlyphOrigin.y;
  gdi::ABC abc{};
  if (!gdi::GetCharABCWidthsW(f->dc, c, c, &abc)) return false;
  f->advance = abc.abcA + static_cast<int32_t>(abc.abcB) + abc.abcC;
  f->lineHeight = f->metrics.tmHeight + f->metrics.tmExternalLeading;
  // A bitmap that does not fill its metrics (never from GDI) draws nothing rather than overrun.
  if (uint64_t(f->pitch) * f->blackBoxY > f->buffer.size()) f->blackBoxY = 0;
  return true;
}

}  // namespace

GlyphFont* fontCreate(int32_t size, uint8_t is32) {
  gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
  if (!dc) {
    tslReport(TSL_REPORT_ERROR, kCreateError, "fontCreate");
    return nullptr;
  }
  gdi::LOGFONTW lf{};
  lf.lfHeight = -size;
  lf.lfWeight = gdi::FW_NORMAL;
  lf.lfCharSet = gdi::SHIFTJIS_CHARSET;
  lf.lfQuality = gdi::PROOF_QUALITY;
  lf.lfPitchAndFamily = gdi::FIXED_PITCH | gdi::FF_MODERN;
  for (size_t i = 0; kFace[i] && i < 31; ++i) lf.lfFaceName[i] = kFace[i];
  gdi::HFONT font = (size >= 1 && size <= 1024) ? gdi::CreateFontIndirectW(&lf) : nullptr;
  gdi::TEXTMETRICW tm{};
  gdi::GLYPHMETRICS gm{};
  uint32_t n = gdi::GDI_ERROR;
  if (font && gdi::SelectObject(dc, font) && gdi::GetTextMetricsW(dc, &tm))
    n = gdi::GetGlyphOutlineW(dc, u'確', gdi::GGO_GRAY4_BITMAP, &gm, 0, nullptr, &kIdentity);
  if (n == gdi::GDI_ERROR) {
    if (font) gdi::DeleteObject(font);
    gdi::DeleteDC(dc);
    tslReport(TSL_REPORT_ERROR, kCreateError, "fontCreate");
    return nullptr;
  }
  auto* f = new GlyphFont;
  f->dc = dc;
  f->font = font;
  f->metrics = tm;
  f->is32 = is32 ? 1 : 0;
  f->levelScale = (is32 ? 255.0f : 15.0f) * 0.0625f;
  f->buffer.resize(static_cast<size_t>(n) * 2 + n / 2);
  f->lineHeight = tm.tmHeight + tm.tmExternalLeading;
  return f;
}

void fontDestroy(GlyphFont* font) {
  if (!font) return;
  gdi::DeleteObject(font->font);
  gdi::DeleteDC(font->dc);
  delete font;
}

int32_t fontRenderAt(GlyphFont* f, uint8_t* pen, int32_t penX, int32_t penY, int32_t widthLeft, int32_t heightLeft,
                     int32_t pitch, char16_t c, const GlyphPixels& px) {
  if (!fetch(f, c)) {
    tslReport(TSL_REPORT_ERROR, kRenderError, "fontRender", c);
    return 0;
  }
  const int64_t bbX = f->blackBoxX, bbY = f->blackBoxY;
  if (widthLeft < f->originX + bbX || heightLeft < f->topOffset + bbY) return 0;
  if (!pen) return f->advance;
  for (int64_t y = 0; y < bbY; ++y) {
    const int64_t row = f->topOffset + y;
    if (penY + row < 0 || row >= heightLeft) continue;
    const uint8_t* src = f->buffer.data() + y * f->pitch;
    uint8_t* dstRow = pen + row * pitch;
    for (int64_t x = 0; x < bbX; ++x) {
      const int64_t col = f->originX + x;
      if (penX + col < 0 || col >= widthLeft) continue;
      const int a = zutl::DFloatToInt(static_cast<float>(src[x]) * px.levelScale + 0.5f);
      if (px.bytes == 4) {
        auto* p = reinterpret_cast<uint32_t*>(dstRow + col * 4);
        *p |= static_cast<uint32_t>(a) << px.shift;
      } else {
        auto* p = reinterpret_cast<uint16_t*>(dstRow + col * 2);
        *p = static_cast<uint16_t>(*p | (static_cast<uint32_t>(a) << px.shift));
      }
    }
  }
  return f->advance;
}

int32_t fontRender(GlyphFont* font, uint8_t* pen, int32_t widthLeft, int32_t heightLeft, int32_t pitch, char16_t c) {
  return fontRenderAt(font, pen, 0, 0, widthLeft, heightLeft, pitch, c, GlyphPixels::of32(font->is32 != 0));
}

int32_t fontGetSpaceSize(GlyphFont* font) {
  gdi::ABC abc{};
  if (!gdi::GetCharABCWidthsW(font->dc, u'W', u'W', &abc)) {
    tslReport(TSL_REPORT_ERROR, kRenderError, "fontGetSpaceSize", u'W');
    return 0;
  }
  return abc.abcA + static_cast<int32_t>(abc.abcB) + abc.abcC;
}
