// The packaged Japanese font through FreeType, with a cache of rendered glyphs per character.
#include "platform/gdi/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace gdi {

namespace {

struct Glyph {
  bool present;
  int width, rows, left, top, advance;
  std::vector<uint8_t> coverage;
};

// One FreeType library for the process; faces are not shared between threads.
std::mutex g_libLock;
FT_Library g_lib = nullptr;
int g_libUsers = 0;

FT_Library AcquireLibrary() {
  std::lock_guard<std::mutex> hold(g_libLock);
  if (!g_lib && FT_Init_FreeType(&g_lib) != 0) {
    g_lib = nullptr;
    return nullptr;
  }
  ++g_libUsers;
  return g_lib;
}

void ReleaseLibrary() {
  std::lock_guard<std::mutex> hold(g_libLock);
  if (g_libUsers > 0 && --g_libUsers == 0) {
    FT_Done_FreeType(g_lib);
    g_lib = nullptr;
  }
}

int CeilPixels(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

}  // namespace

struct Font {
  FT_Face face = nullptr;
  FontMetrics metrics{};
  std::mutex lock;
  std::unordered_map<char32_t, Glyph> cache;
};

std::string FindFontFile(bool proportional) {
  if (const char* over = std::getenv("VEL_FONT_FILE"); over && *over && access(over, R_OK) == 0) return over;
  static const char* const kDirs[] = {"/usr/share/fonts/opentype/ipafont-gothic/",
                                      "/usr/share/fonts/truetype/ipafont-gothic/"};
  const char* names[2] = {proportional ? "ipagp.ttf" : "ipag.ttf", "ipag.ttf"};
  for (const char* name : names)
    for (const char* dir : kDirs) {
      std::string p = std::string(dir) + name;
      if (access(p.c_str(), R_OK) == 0) return p;
    }
  return {};
}

Font* CreateFont(const char* path, int pixelHeight) {
  if (!path || !*path || pixelHeight <= 0 || pixelHeight > 1024) return nullptr;
  FT_Library lib = AcquireLibrary();
  if (!lib) return nullptr;
  auto font = std::make_unique<Font>();
  if (FT_New_Face(lib, path, 0, &font->face) != 0) {
    ReleaseLibrary();
    return nullptr;
  }
  if (FT_Set_Pixel_Sizes(font->face, 0, static_cast<FT_UInt>(pixelHeight)) != 0) {
    FT_Done_Face(font->face);
    ReleaseLibrary();
    return nullptr;
  }
  const FT_Size_Metrics& m = font->face->size->metrics;
  font->metrics.ascent = CeilPixels(m.ascender);
  font->metrics.descent = CeilPixels(-m.descender);
  font->metrics.height = font->metrics.ascent + font->metrics.descent;
  return font.release();
}

void DestroyFont(Font* font) {
  if (!font) return;
  FT_Done_Face(font->face);
  delete font;
  ReleaseLibrary();
}

FontMetrics GetMetrics(const Font* font) { return font ? font->metrics : FontMetrics{}; }

namespace {

const Glyph& Load(Font* f, char32_t c) {
  auto it = f->cache.find(c);
  if (it != f->cache.end()) return it->second;
  Glyph g{};
  const FT_UInt index = FT_Get_Char_Index(f->face, c);
  g.present = index != 0;
  if (FT_Load_Glyph(f->face, index, FT_LOAD_DEFAULT) == 0 &&
      FT_Render_Glyph(f->face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
    const FT_GlyphSlot s = f->face->glyph;
    const FT_Bitmap& b = s->bitmap;
    g.advance = static_cast<int>((s->advance.x + 32) >> 6);
    g.left = s->bitmap_left;
    g.top = s->bitmap_top;
    if (b.pixel_mode == FT_PIXEL_MODE_GRAY && b.buffer) {
      g.width = static_cast<int>(b.width);
      g.rows = static_cast<int>(b.rows);
      g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows));
      for (int y = 0; y < g.rows; ++y)
        std::copy_n(b.buffer + static_cast<ptrdiff_t>(y) * b.pitch, g.width,
                    g.coverage.begin() + static_cast<ptrdiff_t>(y) * g.width);
    }
  }
  return f->cache.emplace(c, std::move(g)).first->second;
}

bool NotDrawn(char32_t c) { return c == U'\r' || c == U'\n' || c == U'\t'; }

}  // namespace

char32_t NextCodePoint(std::u16string_view text, size_t* i) {
  const char16_t a = text[(*i)++];
  if (a >= 0xD800 && a < 0xDC00 && *i < text.size() && text[*i] >= 0xDC00 && text[*i] < 0xE000) {
    const char16_t b = text[(*i)++];
    return 0x10000 + ((static_cast<char32_t>(a) - 0xD800) << 10) + (static_cast<char32_t>(b) - 0xDC00);
  }
  if (a >= 0xD800 && a < 0xE000) return 0xFFFD;
  return a;
}

bool HasGlyph(Font* font, char32_t c) {
  if (!font) return false;
  std::lock_guard<std::mutex> hold(font->lock);
  return Load(font, c).present;
}

int CharWidth(Font* font, char32_t c) {
  if (!font || NotDrawn(c)) return 0;
  std::lock_guard<std::mutex> hold(font->lock);
  return Load(font, c).advance;
}

int TextWidth(Font* font, std::u16string_view text) {
  int w = 0;
  for (size_t i = 0; i < text.size();) w += CharWidth(font, NextCodePoint(text, &i));
  return w;
}

char32_t FirstMissingGlyph(Font* font, std::u16string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, &i);
    if (!NotDrawn(c) && !HasGlyph(font, c)) return c;
  }
  return 0;
}

bool GetGlyph(Font* font, char32_t c, GlyphBitmap* out) {
  if (!font || !out) return false;
  std::lock_guard<std::mutex> hold(font->lock);
  const Glyph& g = Load(font, c);
  *out = {g.width, g.rows, g.width, g.left, g.top, g.advance, g.coverage.data()};
  return true;
}

namespace {

uint32_t Blend(uint32_t dst, uint32_t src, unsigned a) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const unsigned d = (dst >> shift) & 0xFF, s = (src >> shift) & 0xFF;
    out |= ((d * (255 - a) + s * a + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

int DrawText(Font* font, const Surface& target, const ClipRect& clip, int x, int y, std::u16string_view text,
             uint32_t rgb) {
  if (!font || !target.pixels) return x;
  const int cl = std::max(0, clip.left), ct = std::max(0, clip.top);
  const int cr = std::min(target.width, clip.right), cb = std::min(target.height, clip.bottom);
  std::lock_guard<std::mutex> hold(font->lock);
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, &i);
    if (NotDrawn(c)) continue;
    const Glyph& g = Load(font, c);
    const int gx = x + g.left, gy = y - g.top;
    for (int row = 0; row < g.rows; ++row) {
      const int py = gy + row;
      if (py < ct || py >= cb) continue;
      for (int col = 0; col < g.width; ++col) {
        const int px = gx + col;
        if (px < cl || px >= cr) continue;
        const unsigned a = g.coverage[static_cast<size_t>(row) * static_cast<size_t>(g.width) + static_cast<size_t>(col)];
        if (a == 0) continue;
        uint32_t& p = target.pixels[static_cast<ptrdiff_t>(py) * target.pitch + px];
        p = Blend(p, rgb, a);
      }
    }
    x += g.advance;
  }
  return x;
}

}  // namespace gdi
