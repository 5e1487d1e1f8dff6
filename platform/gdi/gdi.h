// The GDI calls of the sprite fonts: a memory device context, a font made from a LOGFONTW and
// selected into it, its text metrics, anti-aliased glyph bitmaps of 17 grey levels
// (GGO_GRAY4_BITMAP) with their glyph metrics, and character widths as A, B, C spans.
//
// Every face name stands for the packaged Japanese gothic font: the fixed-pitch face when the
// pitch bits ask for a fixed pitch, else the proportional one when installed. The cell metrics
// follow the font's Windows metrics (OS/2 usWinAscent and usWinDescent), as GDI reports them.
#pragma once

#include <cstdint>

namespace gdi {

struct DeviceContext;
struct FontObject;
using HDC = DeviceContext*;
using HFONT = FontObject*;
using HGDIOBJ = void*;

constexpr uint32_t GDI_ERROR = 0xFFFFFFFFu;
constexpr uint32_t GGO_GRAY4_BITMAP = 5;
constexpr uint8_t SHIFTJIS_CHARSET = 128;
constexpr uint8_t PROOF_QUALITY = 2;
constexpr uint8_t FIXED_PITCH = 1;
constexpr uint8_t FF_MODERN = 0x30;
constexpr int32_t FW_NORMAL = 400;

struct LOGFONTW {
  int32_t lfHeight;  // negative: the em height in pixels; positive: the cell height
  int32_t lfWidth, lfEscapement, lfOrientation, lfWeight;
  uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet;
  uint8_t lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  char16_t lfFaceName[32];
};

struct TEXTMETRICW {
  int32_t tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
  int32_t tmAveCharWidth, tmMaxCharWidth, tmWeight, tmOverhang;
  int32_t tmDigitizedAspectX, tmDigitizedAspectY;
  char16_t tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  uint8_t tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};

struct POINT {
  int32_t x, y;
};

struct GLYPHMETRICS {
  uint32_t gmBlackBoxX, gmBlackBoxY;
  POINT gmptGlyphOrigin;  // the black box's top-left from the pen, y upwards from the baseline
  int16_t gmCellIncX, gmCellIncY;
};

struct FIXED {
  uint16_t fract;
  int16_t value;
};
struct MAT2 {
  FIXED eM11, eM12, eM21, eM22;
};

struct ABC {
  int32_t abcA;
  uint32_t abcB;
  int32_t abcC;
};

HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);
// Null for a height of 0 or whose em is outside 1 to 1024 pixels, or when no font is installed.
HFONT CreateFontIndirectW(const LOGFONTW* font);
// Selects a font into the context; returns the font selected before (null for none), or null
// when either is null.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
bool DeleteObject(HGDIOBJ object);
// False when no font is selected.
bool GetTextMetricsW(HDC dc, TEXTMETRICW* out);
// GGO_GRAY4_BITMAP only, with the identity matrix. Without a buffer (size 0): the bytes the
// bitmap needs. With one: rows top-down of levels 0 to 16, each padded to 4 bytes, and the bytes
// written. The metrics are filled either way. GDI_ERROR for another format or matrix, no font, or
// a buffer too small.
uint32_t GetGlyphOutlineW(HDC dc, uint32_t ch, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer, const MAT2* matrix);
// A, B, C of every character from first to last into out; false when no font is selected.
bool GetCharABCWidthsW(HDC dc, uint32_t first, uint32_t last, ABC* out);

// Test hook: the next `times` calls of one kind fail as GDI fails them (null, false or
// GDI_ERROR), after `skip` of them went through.
enum class GdiCall {
  kCreateCompatibleDC,
  kCreateFontIndirectW,
  kSelectObject,
  kGetTextMetricsW,
  kGetGlyphOutlineW,
  kGetCharABCWidthsW,
};
void FailGdiCall(GdiCall call, int times = 1, int skip = 0);
void ClearGdiFailures();
// Live contexts and fonts, for leak checks in tests.
int LiveGdiObjects();

}  // namespace gdi
