// The YCbCr24 conversion tables.
#include <cmath>

#include "image/dimg_pixel.h"

DimgYCbCrTable DimgYCbCrTables;

namespace {

// Entry i of a table is the single-precision product of x and the table's constant, rounded to
// the nearest integer with halves to even: (3 - 128) * 1.772f is exactly -221.5f and gives -222.
void FillTable(int32_t* table, float k, int offset) {
  for (int i = 0; i < 256; ++i) {
    const float x = float(i - offset);
    const float v = x * k;
    table[i] = int32_t(std::nearbyint(v));
  }
}

}  // namespace

bool DimgInitYCbCrTables() {
  DimgYCbCrTable& t = DimgYCbCrTables;
  FillTable(t.yR, 38.272f, 0);      // 0.299 * 128
  FillTable(t.yG, 75.136f, 0);      // 0.587 * 128
  FillTable(t.yB, 14.592f, 0);      // 0.114 * 128
  FillTable(t.crR, 64.0f, 0);       // 0.5 * 128
  FillTable(t.crG, -53.59232f, 0);  // -0.41869 * 128
  FillTable(t.crB, -10.40768f, 0);  // -0.08131 * 128
  FillTable(t.cbR, -21.59872f, 0);  // -0.16874 * 128
  FillTable(t.cbG, -42.40128f, 0);  // -0.33126 * 128
  FillTable(t.cbB, 64.0f, 0);       // 0.5 * 128
  FillTable(t.rCr, 1.402f, 128);
  FillTable(t.gCr, -91.40992f, 128);  // -0.71414 * 128
  FillTable(t.gCb, -44.04992f, 128);  // -0.34414 * 128
  FillTable(t.bCb, 1.772f, 128);
  return true;
}
