// Glyph fonts: a memory device context with the Japanese fixed-pitch gothic selected into it,
// from which anti-aliased glyphs of 17 grey levels are fetched one character at a time and ORed
// into the alpha bits of a locked texture, 32-bit pixels (alpha in the top byte) or A4R4G4B4
// (alpha in the top four bits).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

struct GlyphFont {
  gdi::HDC dc = nullptr;
  gdi::HFONT font = nullptr;
  gdi::TEXTMETRICW metrics{};
  uint8_t is32 = 1;          // 1: 32-bit pixels; 0: A4R4G4B4
  float levelScale = 0.0f;   // 255 or 15 times 1/16: grey level to alpha
  std::vector<uint8_t> buffer;  // the glyph bitmap; grows, never shrinks
  // The glyph fetched last.
  uint32_t blackBoxX = 0, pitch = 0, blackBoxY = 0;
  int32_t originX = 0, topOffset = 0, advance = 0;
  int32_t lineHeight = 0;  // tmHeight + tmExternalLeading
};

// How glyph pixels are written: bytes per pixel, alpha shift and the grey-level scale.
struct GlyphPixels {
  uint32_t bytes;  // 4 or 2
  uint32_t shift;  // 24 or 12
  float levelScale;
  static GlyphPixels of32(bool is32) {
    return is32 ? GlyphPixels{4, 24, 255.0f * 0.0625f} : GlyphPixels{2, 12, 15.0f * 0.0625f};
  }
};

// A font of size pixels; a GDI failure is reported (fatal) after releasing what was made.
GlyphFont* fontCreate(int32_t size, uint8_t is32);
void fontDestroy(GlyphFont* font);
// Draws one character at the pen and returns its advance, or 0 when it did not fit in the width
// and height left (nothing drawn). A GDI failure is reported (fatal) with the character.
int32_t fontRender(GlyphFont* font, uint8_t* pen, int32_t widthLeft, int32_t heightLeft, int32_t pitch,
                   char16_t c);
// The same with the pixel layout given and the pen's place in the image (penX, penY pixels from
// its left and top): only pixels inside the image are written, and none when pen is null.
int32_t fontRenderAt(GlyphFont* font, uint8_t* pen, int32_t penX, int32_t penY, int32_t widthLeft, int32_t heightLeft,
                     int32_t pitch, char16_t c, const GlyphPixels& px);
// The advance of "W": the width of a space.
int32_t fontGetSpaceSize(GlyphFont* font);
