// Fonts for the dialogs and the sprite fonts: the packaged Japanese font opened at a pixel height,
// its line metrics, whether a character has a glyph, character widths and anti-aliased glyph
// bitmaps, and one-line text drawn into 32-bit pixels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gdi {

struct Font;

// The file of the packaged Japanese gothic font: the proportional face when asked for and
// installed, else the fixed-pitch one; "" when neither is installed. VEL_FONT_FILE overrides it.
std::string FindFontFile(bool proportional);

// Opens a font file at a pixel height (the em size); null when the file is missing or not a font.
Font* CreateFont(const char* path, int pixelHeight);
void DestroyFont(Font* font);

struct FontMetrics {
  int ascent;   // pixels above the baseline
  int descent;  // pixels below it
  int height;   // ascent + descent: the height of one line of text
};
FontMetrics GetMetrics(const Font* font);

// Whether the font has a glyph of its own for the character (a missing one draws as a box).
bool HasGlyph(Font* font, char32_t c);
// The pen advance of a character in pixels.
int CharWidth(Font* font, char32_t c);
// The width of a line of UTF-16 text (surrogate pairs joined; CR and LF count as nothing).
int TextWidth(Font* font, std::u16string_view text);
// The first character of the text the font has no glyph for, or 0 when every one has a glyph
// (CR, LF and TAB are not drawn, so they need none).
char32_t FirstMissingGlyph(Font* font, std::u16string_view text);

// One character's coverage bitmap: rows of 8-bit coverage, 0 none to 255 full, placed with its
// top-left at (pen x + left, baseline − top). Valid until the font is destroyed.
struct GlyphBitmap {
  int width, rows, pitch;
  int left, top;
  int advance;
  const uint8_t* coverage;
};
bool GetGlyph(Font* font, char32_t c, GlyphBitmap* out);

// A 32-bit surface: pixels 0x00RRGGBB, rows top-down, pitch in pixels.
struct Surface {
  uint32_t* pixels;
  int width, height, pitch;
};
struct ClipRect {
  int left, top, right, bottom;
};
// Draws one line of text with its pen starting at x and its baseline at y, blending rgb over the
// surface by coverage, only inside clip (and the surface). Returns the pen position after it.
int DrawText(Font* font, const Surface& target, const ClipRect& clip, int x, int y, std::u16string_view text,
             uint32_t rgb);

// Decodes the next code point of UTF-16 text at i (a lone surrogate gives U+FFFD) and moves i on.
char32_t NextCodePoint(std::u16string_view text, size_t* i);

}  // namespace gdi
