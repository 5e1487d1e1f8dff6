#include "gfx3d/render/l3d_renderer.h"

#include <algorithm>
#include <cstring>

#include "base/dstring.h"
#include "base/lerr.h"
#include "base/ltxt.h"
#include "gfx3d/render/l3d_render_texts.h"

L3DRenderer::L3DRenderer() {
  defaultOption.kind = 0;
  defaultOption.color1 = {1.0f, 1.0f, 1.0f, 1.0f};
  defaultOption.color2 = {0.0f, 0.0f, 0.0f, 0.0f};
}

namespace {

// An absent filter matches anything; a present one is unquoted and compared without case.
bool FilterMatches(const L3D_TEXTREF& filter, const char* name) {
  if (filter.text == nullptr) return true;
  char buffer[264];
  ltxtCopyUnquote(buffer, filter.text, filter.length);
  return zutl::DstrCompareNoCase(buffer, name) == 0;
}

L3DTextureHandle Resolve(L3DTextureCallback callback, L3DObjectInstance* instance, const L3D_TEXTREF& name) {
  L3DTextureHandle out;
  if (callback == nullptr) return out;
  char buffer[264];
  buffer[0] = 0;
  if (name.text != nullptr) ltxtCopyUnquote(buffer, name.text, name.length);
  callback(out, instance, buffer, 0);
  return out;
}

}  // namespace

bool L3D_ANIMINST_MAT::Create(zutl::DList<L3D_RENDERER_SHADEROPT>& options, L3DObjectInstance* instance,
                              L3DTextureCallback callback, const L3D_PARTDATA_MESH* mesh, const char* partName) {
  using List = zutl::DList<L3D_RENDERER_SHADEROPT>;
  const char* meshName = mesh != nullptr ? mesh->name : "";
  zutl::rcptr<L3D_RENDERER_SHADEROPT> found;
  for (auto it = options.Begin(); !(it == options.End()); it = List::Next(it)) {
    zutl::rcptr<L3D_RENDERER_SHADEROPT> o = List::GetItem(it);
    if (FilterMatches(o->name1, partName) && FilterMatches(o->name2, meshName)) {
      found = o;
      break;
    }
  }
  if (!found) return false;
  option = found;
  texture0 = nullptr;
  if (callback != nullptr) callback(texture0, instance, mesh != nullptr ? mesh->texture : "", 1);
  switch (found->kind) {
    case 0:
      break;
    case 1:
      texture1 = Resolve(callback, instance, static_cast<L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(found.Get())->highlightTexture);
      break;
    case 2:
      texture1 = Resolve(callback, instance, static_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(found.Get())->furTexture);
      break;
    case 3:
      texture1 = Resolve(callback, instance, static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(found.Get())->texture1);
      break;
    case 4: {
      auto* o = static_cast<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(found.Get());
      texture1 = Resolve(callback, instance, o->texture1);
      texture2 = Resolve(callback, instance, o->texture2);
      break;
    }
    case 5: {
      auto* o = static_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(found.Get());
      texture1 = Resolve(callback, instance, o->texture1);
      texture2 = Resolve(callback, instance, o->texture2);
      break;
    }
    default:
      lerrFatal(l3dtext::kTextUnknownShader, int(found->kind));
  }
  return true;
}

void L3D_ANIMINST_MAT::SetDefault(L3DRenderer* renderer) {
  option = zutl::rcptr<L3D_RENDERER_SHADEROPT>::Borrow(&renderer->defaultOption);
  texture0 = nullptr;
  texture1 = nullptr;
  texture2 = nullptr;
}

void L3DRenderer::LoadTexture(const char* name, lfmPack pack, uint8_t mip, L3DTextureHandle& out) {
  if (textureLoader) {
    textureLoader(name, pack, mip, out);
    return;
  }
  out.Reset();
  out.Create();
  std::strncpy(out->name, name, 263);
}

void L3DRenderer::_RegistZsd(const LVec3& position, const L3D_RENDERER_ZSDITEM* first) {
  if (zsdCount == zsd.size()) zsd.emplace_back();
  L3D_RENDERER_ZSDENTRY& e = zsd[zsdCount++];
  e.position = position;
  e.key = (position.x * position.x + position.y * position.y) + position.z * position.z;
  if (!(e.key == e.key)) e.key = 0.0f;  // a NaN position sorts as the nearest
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
  std::vector<uint32_t>& order = zsdOrder;
  order.resize(zsdCount);
  for (uint32_t i = 0; i < zsdCount; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    return zsd[a].key > zsd[b].key || (zsd[a].key == zsd[b].key && a < b);
  });
  for (uint32_t i : order)
    for (L3D_RENDERER_ZSDENTRY::Item& item : zsd[i].items)
      if (item.callback != nullptr)
        item.callback(this, item.vertices.data(), uint32_t(item.vertices.size()), item.indices.data(),
                      uint32_t(item.indices.size()), item.user);
  zsdCount = 0;
}
