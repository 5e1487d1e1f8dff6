// The renderer's texture loading.
#include "gfx3d/render/l3d_renderer.h"

#include <algorithm>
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

void L3DRenderer::_RegistZsd(const LVec3& position, const L3D_RENDERER_ZSDITEM* first) {
  if (zsdCount == zsd.size()) zsd.emplace_back();
  L3D_RENDERER_ZSDENTRY& e = zsd[zsdCount++];
  e.position = position;
  e.key = (position.x * position.x + position.y * position.y) + position.z * position.z;
  size_t n = 0;
  for (const L3D_RENDERER_ZSDITEM* it = first; it != nullptr; it = it->next) {
    if (n == e.items.size()) e.items.emplace_back();
    L3D_RENDERER_ZSDENTRY::Item& item = e.items[n++];
    item.callback = it->callback;
    item.user = it->user;
    item.flags = it->flags;
    item.vertices.assign(it->vertices, it->vertices + it->vertexCount);
    item.indices.assign(it->indices, it->indices + it->indexCount);
  }
  e.items.resize(n);
}

void L3DRenderer::DrawZsd() {
  std::vector<uint32_t> order(zsdCount);
  for (uint32_t i = 0; i < zsdCount; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return zsd[a].key > zsd[b].key; });
  for (uint32_t i : order)
    for (L3D_RENDERER_ZSDENTRY::Item& item : zsd[i].items)
      if (item.callback != nullptr)
        item.callback(this, item.vertices.data(), uint32_t(item.vertices.size()), item.indices.data(),
                      uint32_t(item.indices.size()), item.user);
  zsdCount = 0;
}
