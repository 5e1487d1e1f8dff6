// The renderer's texture lookup by pack file.
#include <cstdio>

#include "gfx3d/render/l3d_renderer.h"

void L3DRenderer::LoadTexture(L3DTextureHandle& out, uint32_t pack, const char* name, uint32_t mip) {
  // The key stays within a texture name's room (cut, never overrun).
  char key[264];
  std::snprintf(key, sizeof key, "%u/%s", pack, name ? name : "");
  device->GetTexture(out, key);
  if (out) return;
  device->CreateTexturePack(out, key, pack, name, mip != 0);
}
