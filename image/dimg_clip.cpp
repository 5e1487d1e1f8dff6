// Clipping of blit rectangles against their images.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/dimg_drive.h"

namespace {

// A size left by a clip: 0 when negative, never above the 32-bit range.
inline uint32_t ClampSize(int64_t v) {
  return v < 0 ? 0u : v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
}

// Nearest integer, halves to even, of a value already stored as a single-precision float. A
// quotient by a zero ratio (only reachable with origins outside the images) counts as 0, and
// values beyond any image size are held there so that the comparisons that follow stay whole.
inline int64_t RoundRatio(float v) {
  if (std::isnan(v)) return 0;
  constexpr float kLimit = 1099511627776.0f;  // 2^40
  if (v > kLimit) return int64_t(1) << 40;
  if (v < -kLimit) return -(int64_t(1) << 40);
  return int64_t(std::nearbyint(v));
}

// One axis of the negative-origin rule: a destination origin below 0 cuts the destination size
// and moves the source origin by the matching number of source pixels, and the other way round.
void ClipNegative(int64_t& od, int64_t& wd, int64_t& os, int64_t& ws, float r) {
  if (od < 0) {
    const float q = float(-od) / r;
    const int64_t k = RoundRatio(q);
    wd -= std::min(wd, -od);
    od = 0;
    ws -= std::min(ws, k);
    os += k;
  }
  if (os < 0) {
    const float q = float(-os) * r;
    const int64_t k = RoundRatio(q);
    ws -= std::min(ws, -os);
    os = 0;
    wd -= std::min(wd, k);
    od += k;
  }
}

// One axis of the overhang rule against the images' right or bottom edges.
void ClipOverhang(int64_t od, int64_t& wd, int64_t imageD, int64_t os, int64_t& ws, int64_t imageS,
                  float r) {
  if (od + wd > imageD) {
    wd = std::max<int64_t>(0, imageD - od);
    const float q = float(wd) / r;
    const int64_t k = RoundRatio(q);
    if (ws >= k) {
      ws = k;
    } else {
      const float p = float(ws) * r;
      wd = RoundRatio(p);
    }
  }
  if (os + ws > imageS) {
    ws = std::max<int64_t>(0, imageS - os);
    const float p = float(ws) * r;
    const int64_t k = RoundRatio(p);
    if (wd >= k) {
      wd = k;
    } else {
      const float q = float(wd) / r;
      ws = RoundRatio(q);
    }
  }
}

}  // namespace

void DimgClipSame(int32_t& x, int32_t& y, uint32_t& w, uint32_t& h, uint32_t dstImageWidth,
                  uint32_t dstImageHeight, int32_t& sx, int32_t& sy, uint32_t srcImageWidth,
                  uint32_t srcImageHeight) {
  int64_t X = x, Y = y, SX = sx, SY = sy, W = w, H = h;
  if (X < 0) {
    W = W < -X ? 0 : W + X;
    SX -= X;
    X = 0;
  }
  if (SX < 0) {
    W = W < -SX ? 0 : W + SX;
    X -= SX;
    SX = 0;
  }
  if (Y < 0) {
    H = H < -Y ? 0 : H + Y;
    SY -= Y;
    Y = 0;
  }
  if (SY < 0) {
    H = H < -SY ? 0 : H + SY;
    Y -= SY;
    SY = 0;
  }
  if (W + X > int64_t(dstImageWidth)) W = std::max<int64_t>(0, int64_t(dstImageWidth) - X);
  if (H + Y > int64_t(dstImageHeight)) H = std::max<int64_t>(0, int64_t(dstImageHeight) - Y);
  if (W + SX > int64_t(srcImageWidth)) W = std::max<int64_t>(0, int64_t(srcImageWidth) - SX);
  if (H + SY > int64_t(srcImageHeight)) H = std::max<int64_t>(0, int64_t(srcImageHeight) - SY);
  x = int32_t(X);
  y = int32_t(Y);
  sx = int32_t(SX);
  sy = int32_t(SY);
  w = ClampSize(W);
  h = ClampSize(H);
}

void DimgClipScaled(int32_t& dx, int32_t& dy, uint32_t& dw, uint32_t& dh, uint32_t dstImageWidth,
                    uint32_t dstImageHeight, int32_t& sx, int32_t& sy, uint32_t& sw, uint32_t& sh,
                    uint32_t srcImageWidth, uint32_t srcImageHeight) {
  if (sw == 0 || sh == 0) return;
  const float rx = float(dw) / float(sw);
  const float ry = float(dh) / float(sh);
  int64_t DX = dx, DY = dy, SX = sx, SY = sy, DW = dw, DH = dh, SW = sw, SH = sh;
  ClipNegative(DX, DW, SX, SW, rx);
  ClipNegative(DY, DH, SY, SH, ry);
  ClipOverhang(DX, DW, dstImageWidth, SX, SW, srcImageWidth, rx);
  ClipOverhang(DY, DH, dstImageHeight, SY, SH, srcImageHeight, ry);
  dx = int32_t(std::min<int64_t>(DX, INT32_MAX));
  dy = int32_t(std::min<int64_t>(DY, INT32_MAX));
  sx = int32_t(std::min<int64_t>(SX, INT32_MAX));
  sy = int32_t(std::min<int64_t>(SY, INT32_MAX));
  dw = ClampSize(DW);
  dh = ClampSize(DH);
  sw = ClampSize(SW);
  sh = ClampSize(SH);
}
