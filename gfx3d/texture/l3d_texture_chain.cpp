// The sizes of a DXT mip chain.
#include "gfx3d/texture/l3d_texture.h"

uint32_t l3dDxtLevelCount(uint32_t side, bool mip) {
  if (!mip) return 1;
  uint32_t levels = 1;
  for (uint32_t e = side / 2; e >= 4; e /= 2) ++levels;
  return levels;
}

bool l3dDxtLevelsWhole(uint32_t side, uint32_t levels) {
  if (side < 4) return false;
  uint32_t e = side;
  for (uint32_t i = 0; i < levels; ++i, e /= 2)
    if (e % 4 != 0) return false;
  return true;
}

uint64_t l3dDxtChainBytes(uint32_t side, uint32_t levels, bool alpha) {
  uint64_t total = 0;
  uint64_t e = side;
  for (uint32_t i = 0; i < levels; ++i, e /= 2) total += alpha ? e * e : e * e / 2;
  return total;
}
