// The renderer's texture loading.
#include "gfx3d/render/l3d_renderer.h"

#include <cstring>

void L3DRenderer::LoadTexture(const char* name, lfmPack pack, uint8_t mip, zutl::rcptr<L3DRendererTexture>& out) {
  if (textureLoader) {
    textureLoader(name, pack, mip, out);
    return;
  }
  out.Reset();
  out.Create();
  std::strncpy(out->name, name, 263);
  out->mip = mip;
}
