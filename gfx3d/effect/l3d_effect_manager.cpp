// The effect manager: set-up, tear-down, the system definitions and the effect data list.
#include <cstdio>
#include <cstring>

#include "base/dpath.h"
#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/effect/l3d_effect_texts.h"
#include "gfx3d/model/l3d_file_read.h"

namespace {

void CopyName(char (&out)[264], const char* name) {
  std::strncpy(out, name, 263);
  out[263] = 0;
}

}  // namespace

void L3DEffectManager::Init(L3DRenderer* r) {
  renderer = r;
  propPack = 0;
  propName[0] = 0;
  textureCount = imageCount = modelCount = 0;
  playing = nullptr;
}

void L3DEffectManager::_UnloadGroups(L3D_EFFECT_DATA& d) {
  if (renderer != nullptr && renderer->seManager != nullptr)
    for (uint32_t i = 0; i < d.groupCount; ++i) renderer->seManager->UnloadGroup(d.groups[i]);
  d.groupCount = 0;
  d.groups.Reset();
}

void L3DEffectManager::Clear() {
  if (renderer == nullptr) return;
  while (playing != nullptr) _KillRoot(playing);
  for (auto it = data.Begin(); !(it == data.End()); it = zutl::DList<L3D_EFFECT_DATA>::Next(it))
    _UnloadGroups(*zutl::DList<L3D_EFFECT_DATA>::GetItem(it));
  data.Clear();
  propPack = 0;
  propName[0] = 0;
  textureCount = imageCount = modelCount = 0;
  textures.Reset();
  images.Reset();
  models.Reset();
}

void L3DEffectManager::Release() {
  Clear();
  partPool.Release();
  rootPool.Release();
  trackerPool.Release();
  zsdPool.Release();
  keyCount = 0;
  keys.Release();
  renderer = nullptr;
}

void L3DEffectManager::SetSeGroups(L3D_EFFECT_DATA* d, uint32_t count, LSeManager::_GROUPINFO* const* groups) {
  if (d == nullptr) lerrFatal("%s", l3detext::kTextBadData);
  // The new list takes its references before the old one lets go, so a group named in both stays.
  zutl::rcptr<LSeManager::_GROUPINFO*[]> fresh;
  if (count != 0) {
    fresh.CreateArray(count);
    for (uint32_t i = 0; i < count; ++i) {
      fresh[i] = groups[i];
      if (groups[i] != nullptr) ++groups[i]->references;
    }
  }
  _UnloadGroups(*d);
  d->groupCount = count;
  d->groups = fresh;
}

L3D_EFFECT_DATA* L3DEffectManager::GetFirstData() {
  if (data.Count() == 0) return nullptr;
  return data.Front().Get();
}

L3D_EFFECT_DATA* L3DEffectManager::FindData(NNID nnid) {
  for (auto it = data.Begin(); !(it == data.End()); it = zutl::DList<L3D_EFFECT_DATA>::Next(it)) {
    L3D_EFFECT_DATA* d = zutl::DList<L3D_EFFECT_DATA>::GetItem(it).Get();
    if (d->nnid == nnid) return d;
  }
  return nullptr;
}

void L3DEffectManager::SetProp(lfmPack pack, const char* name) {
  Clear();
  propPack = pack;
  CopyName(propName, name);
  char full[1024];
  lfmGetPackFileName(pack, full, propName);
  lerrOutputF(3, l3detext::kTextLoadProp, full);
  char fileName[1024];
  zutl::DPathMake("", fileName, propName, "dat");
  lfmGetPackFileName(pack, full, fileName);
  if (!lfmIsPackDataExist(pack, fileName)) {
    lerrOutputF(3, l3detext::kTextPropMissing, full);
    return;
  }
  zutl::DFile file;
  lfmOpenPackData(pack, file, fileName);
  char magic[4];
  lfmReadData(file, magic, 4);
  if (std::memcmp(magic, "EFSD", 4) != 0) lerrFatal(l3detext::kTextSysBadHeader, full);
  if (lfmReadU32(file) != 0) lerrFatal(l3detext::kTextSysBadVersion, full);

  uint32_t t = l3dio::Count(file, 1, "EFSD", "texture count");
  zutl::rcptr<uint8_t[]> mips;
  if (t != 0) {
    mips.CreateArray(t);
    lfmReadData(file, mips.Get(), t);
  }
  uint32_t ni = l3dio::Count(file, sizeof(L3D_EFFECT_IMAGE), "EFSD", "image count");
  zutl::rcptr<L3D_EFFECT_IMAGE[]> imgs;
  if (ni != 0) {
    imgs.CreateArray(ni);
    lfmReadData(file, imgs.Get(), uint32_t(uint64_t(ni) * sizeof(L3D_EFFECT_IMAGE)));
  }
  for (uint32_t i = 0; i < ni; ++i)
    if (imgs[i].texture >= t) lerrFatal(l3detext::kTextSysImageTexture, full, i, imgs[i].texture, t);
  uint32_t nm = l3dio::Count(file, 8, "EFSD", "model count");
  zutl::rcptr<L3D_EFFECT_MODEL[]> mdls;
  if (nm != 0) mdls.CreateArray(nm);
  for (uint32_t m = 0; m < nm; ++m) {
    L3D_EFFECT_MODEL& model = mdls[m];
    uint32_t v = l3dio::Count(file, sizeof(L3D_EFFECT_MODELVERTEX), "EFSD model", "vertex count");
    if (v != 0) {
      model.vertices.CreateArray(v);
      lfmReadData(file, model.vertices.Get(), uint32_t(uint64_t(v) * sizeof(L3D_EFFECT_MODELVERTEX)));
    }
    model.vertexCount = v;
    uint32_t n = l3dio::Count(file, 4, "EFSD model", "index count");
    if (n != 0) model.indices.CreateArray(n);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t word = lfmReadU32(file);
      uint16_t index = uint16_t(word & 0xFFFFu);
      if (index >= v) lerrFatal(l3detext::kTextSysModelIndex, full, m, uint32_t(index), v);
      model.indices[k] = index;
    }
    model.indexCount = n;
  }

  zutl::rcptr<L3D_EFFECT_TEXTURE[]> texs;
  if (t != 0) texs.CreateArray(t);
  for (uint32_t i = 0; i < t; ++i) {
    char texName[1024];
    std::snprintf(texName, sizeof texName, "%s%d", propName, int(i));
    renderer->LoadTexture(texName, pack, mips[i], texs[i].texture);
    d3d9::Texture* d3d = texs[i].texture.IsEmpty() ? nullptr : texs[i].texture->texture;
    for (uint32_t j = 0; j < 6; ++j) texs[i].pairs[j] = {j, d3d};
  }
  textureCount = t;
  textures = texs;
  imageCount = ni;
  images = imgs;
  modelCount = nm;
  models = mdls;
}

void L3DEffectManager::_FreePart(L3D_EFFECT_WORKPART* part) {
  L3D_EFFECT_WORKROOT* root = part->root;
  if (root == nullptr) return;
  if (renderer != nullptr && renderer->seManager != nullptr) renderer->seManager->ReleaseOwner(part);
  if (part->inDraw) {
    if (part->drawPrev != nullptr) part->drawPrev->drawNext = part->drawNext;
    else root->drawList = part->drawNext;
    if (part->drawNext != nullptr) part->drawNext->drawPrev = part->drawPrev;
    part->drawPrev = part->drawNext = nullptr;
    part->inDraw = false;
  }
  if (part->tracker != nullptr) {
    trackerPool.Give(part->tracker);
    part->tracker = nullptr;
  }
  if (part != &root->part) {
    if (part->childPrev != nullptr) part->childPrev->childNext = part->childNext;
    else root->children = part->childNext;
    if (part->childNext != nullptr) part->childNext->childPrev = part->childPrev;
    part->childPrev = part->childNext = nullptr;
    partPool.Give(part);
  }
  part->root = nullptr;
}

void L3DEffectManager::_KillRoot(L3D_EFFECT_WORKROOT* root) {
  if (root->key >= 0) {
    L3D_EFFECT_KEY& k = keys[uint32_t(root->key)];
    if (root->ownerPrev != nullptr) root->ownerPrev->ownerNext = root->ownerNext;
    else k.first = root->ownerNext;
    if (root->ownerNext != nullptr) root->ownerNext->ownerPrev = root->ownerPrev;
    if (k.first == nullptr) {
      uint32_t last = keyCount - 1;
      if (uint32_t(root->key) != last) {
        k = keys[last];
        for (L3D_EFFECT_WORKROOT* r = k.first; r != nullptr; r = r->ownerNext) r->key = root->key;
      }
      keys[last] = L3D_EFFECT_KEY{};
      --keyCount;
    }
    root->key = -1;
    root->ownerPrev = root->ownerNext = nullptr;
  }
  if (root->prev != nullptr) root->prev->next = root->next;
  else playing = root->next;
  if (root->next != nullptr) root->next->prev = root->prev;
  root->prev = root->next = nullptr;
  rootPool.Give(root);
  while (root->children != nullptr) _FreePart(root->children);
  _FreePart(&root->part);
}
