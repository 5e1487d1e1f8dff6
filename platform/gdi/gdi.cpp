// The GDI calls of the sprite fonts over FreeType and the packaged Japanese gothic font.
#include "platform/gdi/gdi.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/gdi/font.h"

namespace gdi {

struct FontObject {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  TEXTMETRICW metrics{};
};

struct DeviceContext {
  FontObject* font = nullptr;  // not owned
};

namespace {

std::atomic<int> g_live{0};

struct Failure {
  int skip = 0;
  int times = 0;
};
std::mutex g_failLock;
Failure g_fail[6];

bool Fails(GdiCall call) {
  std::lock_guard<std::mutex> hold(g_failLock);
  Failure& f = g_fail[static_cast<int>(call)];
  if (f.times <= 0) return false;
  if (f.skip > 0) {
    --f.skip;
    return false;
  }
  --f.times;
  return true;
}

// Font units scaled to pixels at the em size, rounded up as GDI rounds cell metrics.
int32_t ScaleUp(int64_t units, int em, int unitsPerEm) {
  if (units <= 0) return 0;
  return static_cast<int32_t>((units * em + unitsPerEm - 1) / unitsPerEm);
}

void FillMetrics(FontObject* f, int em, int32_t weight, uint8_t pitchAndFamily, uint8_t charSet) {
  TEXTMETRICW& tm = f->metrics;
  const FT_Face face = f->face;
  const int upem = face->units_per_EM ? face->units_per_EM : 1000;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  int64_t winAscent = face->ascender, winDescent = -face->descender;
  if (os2 && os2->version != 0xFFFF) {
    winAscent = os2->usWinAscent;
    winDescent = os2->usWinDescent;
  }
  int64_t hAscent = face->ascender, hDescent = face->descender, lineGap = 0;
  if (hhea) {
    hAscent = hhea->Ascender;
    hDescent = hhea->Descender;
    lineGap = hhea->Line_Gap;
  }
  tm.tmAscent = ScaleUp(winAscent, em, upem);
  tm.tmDescent = ScaleUp(winDescent, em, upem);
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - em);
  const int64_t external = lineGap - ((winAscent + winDescent) - (hAscent - hDescent));
  tm.tmExternalLeading = ScaleUp(std::max<int64_t>(0, external), em, upem);
  int32_t maxAdvance = ScaleUp(face->max_advance_width, em, upem);
  int32_t average = maxAdvance;
  if (FT_Load_Char(face, U'x', FT_LOAD_DEFAULT) == 0)
    average = static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
  tm.tmAveCharWidth = average;
  tm.tmMaxCharWidth = maxAdvance;
  tm.tmWeight = weight ? weight : FW_NORMAL;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x30FB;
  tm.tmBreakChar = 0x20;
  // As GDI reports it: the low bit set means a variable pitch.
  tm.tmPitchAndFamily = static_cast<uint8_t>((pitchAndFamily & 0xF0) | ((pitchAndFamily & 3) == FIXED_PITCH ? 0 : 1) |
                                             0x06);  // vector, TrueType
  tm.tmCharSet = charSet;
}

// Renders one character; false when FreeType cannot.
bool Render(FontObject* f, uint32_t ch) {
  if (FT_Load_Char(f->face, ch, FT_LOAD_DEFAULT) != 0) return false;
  if (f->face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(f->face->glyph, FT_RENDER_MODE_NORMAL) != 0)
    return false;
  return true;
}

bool IsIdentity(const MAT2* m) {
  if (!m) return false;
  return m->eM11.value == 1 && m->eM11.fract == 0 && m->eM22.value == 1 && m->eM22.fract == 0 &&
         m->eM12.value == 0 && m->eM12.fract == 0 && m->eM21.value == 0 && m->eM21.fract == 0;
}

}  // namespace

void FailGdiCall(GdiCall call, int times, int skip) {
  std::lock_guard<std::mutex> hold(g_failLock);
  g_fail[static_cast<int>(call)] = {skip, times};
}

void ClearGdiFailures() {
  std::lock_guard<std::mutex> hold(g_failLock);
  for (Failure& f : g_fail) f = {};
}

int LiveGdiObjects() { return g_live.load(); }

HDC CreateCompatibleDC(HDC) {
  if (Fails(GdiCall::kCreateCompatibleDC)) return nullptr;
  ++g_live;
  return new DeviceContext;
}

bool DeleteDC(HDC dc) {
  if (!dc) return false;
  delete dc;
  --g_live;
  return true;
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (Fails(GdiCall::kCreateFontIndirectW) || !lf || lf->lfHeight == 0) return nullptr;
  const int64_t h = lf->lfHeight < 0 ? -int64_t(lf->lfHeight) : int64_t(lf->lfHeight);
  if (h < 1 || h > 1024) return nullptr;
  const bool fixed = (lf->lfPitchAndFamily & 3) == FIXED_PITCH;
  const std::string path = FindFontFile(!fixed);
  if (path.empty()) return nullptr;
  auto* f = new FontObject;
  if (FT_Init_FreeType(&f->lib) != 0) {
    delete f;
    return nullptr;
  }
  if (FT_New_Face(f->lib, path.c_str(), 0, &f->face) != 0) {
    FT_Done_FreeType(f->lib);
    delete f;
    return nullptr;
  }
  int em = static_cast<int>(h);
  if (lf->lfHeight > 0) {
    // A cell height: the em that makes ascent plus descent fit it.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f->face, FT_SFNT_OS2));
    const int64_t cell = os2 ? int64_t(os2->usWinAscent) + os2->usWinDescent : f->face->height;
    if (cell > 0) em = static_cast<int>(std::max<int64_t>(1, h * f->face->units_per_EM / cell));
  }
  if (FT_Set_Pixel_Sizes(f->face, 0, static_cast<FT_UInt>(em)) != 0) {
    FT_Done_Face(f->face);
    FT_Done_FreeType(f->lib);
    delete f;
    return nullptr;
  }
  FillMetrics(f, em, lf->lfWeight, lf->lfPitchAndFamily, lf->lfCharSet);
  ++g_live;
  return f;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (Fails(GdiCall::kSelectObject) || !dc || !object) return nullptr;
  FontObject* before = dc->font;
  dc->font = static_cast<FontObject*>(object);
  // GDI answers the context's stock font when nothing was selected before.
  static int stock;
  return before ? static_cast<HGDIOBJ>(before) : static_cast<HGDIOBJ>(&stock);
}

bool DeleteObject(HGDIOBJ object) {
  if (!object) return false;
  auto* f = static_cast<FontObject*>(object);
  FT_Done_Face(f->face);
  FT_Done_FreeType(f->lib);
  delete f;
  --g_live;
  return true;
}

bool GetTextMetricsW(HDC dc, TEXTMETRICW* out) {
  if (Fails(GdiCall::kGetTextMetricsW) || !dc || !dc->font || !out) return false;
  *out = dc->font->metrics;
  return true;
}

uint32_t GetGlyphOutlineW(HDC dc, uint32_t ch, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer, const MAT2* matrix) {
  if (Fails(GdiCall::kGetGlyphOutlineW) || !dc || !dc->font || !metrics) return GDI_ERROR;
  if (format != GGO_GRAY4_BITMAP || !IsIdentity(matrix)) return GDI_ERROR;
  FontObject* f = dc->font;
  if (!Render(f, ch)) return GDI_ERROR;
  const FT_GlyphSlot s = f->face->glyph;
  const FT_Bitmap& b = s->bitmap;
  const uint32_t width = b.buffer ? b.width : 0, rows = b.buffer ? b.rows : 0;
  const uint32_t pitch = (width + 3) & ~3u;
  const uint64_t need = uint64_t(pitch) * rows;
  metrics->gmBlackBoxX = width;
  metrics->gmBlackBoxY = rows;
  metrics->gmptGlyphOrigin = {s->bitmap_left, s->bitmap_top};
  metrics->gmCellIncX = static_cast<int16_t>((s->advance.x + 32) >> 6);
  metrics->gmCellIncY = 0;
  if (need > 0xFFFFFFF0u) return GDI_ERROR;
  if (!buffer || size == 0) return static_cast<uint32_t>(need);
  if (size < need) return GDI_ERROR;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, static_cast<size_t>(need));
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
    uint8_t* dst = out + static_cast<size_t>(y) * pitch;
    for (uint32_t x = 0; x < width; ++x) {
      unsigned c = src[x];
      if (b.pixel_mode == FT_PIXEL_MODE_MONO) c = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      dst[x] = static_cast<uint8_t>((c * 16 + 127) / 255);
    }
  }
  return static_cast<uint32_t>(need);
}

bool GetCharABCWidthsW(HDC dc, uint32_t first, uint32_t last, ABC* out) {
  if (Fails(GdiCall::kGetCharABCWidthsW) || !dc || !dc->font || !out || last < first) return false;
  FontObject* f = dc->font;
  for (uint32_t c = first; c <= last; ++c) {
    if (!Render(f, c)) return false;
    const FT_GlyphSlot s = f->face->glyph;
    const int32_t advance = static_cast<int32_t>((s->advance.x + 32) >> 6);
    const uint32_t width = s->bitmap.buffer ? s->bitmap.width : 0;
    ABC& abc = out[c - first];
    abc.abcA = width ? s->bitmap_left : 0;
    abc.abcB = width;
    abc.abcC = advance - abc.abcA - static_cast<int32_t>(width);
    if (c == last) break;  // last may be the largest value
  }
  return true;
}

}  // namespace gdi
