// The renderer's object instances: making them, the non-owning list and the release.
#include "base/rcptr.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/render/l3d_renderer.h"

using zutl::DList;
using zutl::rcptr;

void L3DRenderer::CreateObjectInstance(rcptr<L3DObjectInstance>& out, const rcptr<L3DObjectData>& model,
                                       const L3D_OBJINST_PARAM& param) {
  rcptr<L3DObjectInstance> instance;
  instance.Create();
  instance->Create(this, model, param);
  rcptr<L3D_RENDERER_INSTREF> entry;
  entry.Create();
  entry->instance = instance.Get();
  instances.Add(entry);
  out = instance;
}

void L3DRenderer::_RemoveObjectInstance(L3DRenderer* renderer, L3DObjectInstance* instance) {
  if (renderer == nullptr) return;
  using List = DList<L3D_RENDERER_INSTREF>;
  List& list = renderer->instances;
  if (list.Count() == 0) return;
  for (auto it = list.Begin(); !(it == list.End()); it = List::Next(it)) {
    if (List::GetItem(it)->instance == instance) {
      list.Erase(it);
      return;
    }
  }
}

void L3DRenderer::Release() {
  // The managers go before the instances: the effect manager first (its release stops the effects'
  // sounds through the sound-effect manager), then the sound-effect manager. The instances' release
  // then finds no manager to ask to forget them.
  effectOwned.reset();
  effectManager = nullptr;
  seOwned.reset();
  seManager = nullptr;
  using List = DList<L3D_RENDERER_INSTREF>;
  while (instances.Count() != 0) {
    auto first = instances.Begin();
    L3DObjectInstance* instance = List::GetItem(first)->instance;
    uint32_t before = instances.Count();
    if (instance != nullptr) instance->Release();
    // An entry that did not take itself off (a released shell) goes here.
    if (instances.Count() == before) instances.Erase(instances.Begin());
  }
  instances._Free();
  nnids.Release();
  systemNnid = 0;
  zsd.Release();
  skinMatrices.Release();
  sortVertices.Release();
  alphaStack.Release();
  alphaBlocks._Free();
  alphaCount = 0;
  alphaInUse = 0;
  palette.Release();
  for (auto& s : vshaders) s.Reset();
  soundManager.Reset();
  device = nullptr;
}

L3DRenderer::~L3DRenderer() { Release(); }
