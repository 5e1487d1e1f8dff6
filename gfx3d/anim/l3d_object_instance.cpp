// Object instances with their collision-group and part-group instances.
#include "base/dstring.h"
#include "base/lerr.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/anim/l3d_anim_texts.h"
#include "gfx3d/effect/l3d_effect.h"

using zutl::DList;
using zutl::rcptr;

void L3DCollGroupInstance::_Create(L3DObjectInstance* o, const rcptr<L3DCollGroupData>& data) {
  owner = o;
  group = data;
  flags = data->flags & 1u;
  sphereCount = data->spheres.Count();
  spheres.CreateArray(sphereCount);
  uint32_t i = 0;
  l3dForEach(data->spheres, [&](rcptr<L3D_COLLDATA_SPHERE>& s) {
    L3D_COLLINST_SPHERE& d = spheres[i++];
    d.sphere = s;
    d.centre = {s->centre.x, s->centre.y, s->centre.z};
    d.radius = s->radius;
  });
}

// ---- Part groups ----------------------------------------------------------------------------------

void L3DPartGroupInstance::_Create(L3DObjectInstance* o, const rcptr<L3DPartGroupData>& g) {
  owner = o;
  group = g;
  levels.Clear();
  const L3D_PARTGROUPINST_DATASET* previous = nullptr;
  rcptr<L3D_PARTGROUPINST_DATASET> last;
  // A chain of parents that returns to a part without parent would add levels without end; a group
  // has at most as many levels as entries.
  while (levels.Count() < group->infos.Count() && _CreateLevel(previous)) {
    last = levels.GetItem(DList<L3D_PARTGROUPINST_DATASET>::Prev(levels.End()));
    previous = last.Get();
  }
}

bool L3DPartGroupInstance::_CreateLevel(const L3D_PARTGROUPINST_DATASET* prev) {
  const uint32_t cap = group->infos.Count();
  uint32_t n = 0;
  if (prev == nullptr) {
    l3dForEach(group->infos, [&](rcptr<L3DPartInfoData>& i) { n += i->parentPart ? 0u : 1u; });
  } else {
    for (uint32_t e = 0; e < prev->count; ++e) {
      const L3DPartData* pd = prev->entries[e].part->part.Get();
      l3dForEach(group->infos, [&](rcptr<L3DPartInfoData>& i) { n += i->parentPart.Get() == pd ? 1u : 0u; });
    }
  }
  if (n == 0) return false;
  if (n > cap) n = cap;
  rcptr<L3D_PARTGROUPINST_DATASET> level;
  level.Create();
  level->entries.CreateArray(n);
  auto add = [&](rcptr<L3DPartInfoData>& i, const rcptr<L3DPartInstance>& parent) {
    if (level->count >= n) return;
    L3D_PARTGROUPINST_ENTRY& d = level->entries[level->count++];
    d.part = owner->GetPartInstance(i->part.Get());
    d.parentPart = parent;
    if (parent && i->parentBone) d.parentBone = parent->GetBone(i->parentBone.Get());
  };
  if (prev == nullptr) {
    l3dForEach(group->infos, [&](rcptr<L3DPartInfoData>& i) {
      if (!i->parentPart) add(i, nullptr);
    });
  } else {
    for (uint32_t e = 0; e < prev->count; ++e) {
      const rcptr<L3DPartInstance>& pe = prev->entries[e].part;
      l3dForEach(group->infos, [&](rcptr<L3DPartInfoData>& i) {
        if (i->parentPart.Get() == pe->part.Get()) add(i, pe);
      });
    }
  }
  levels.Add(level);
  return true;
}

void L3DPartGroupInstance::Release() {
  levels.Clear();
  group.Reset();
  owner = nullptr;
}

// ---- Object instance ------------------------------------------------------------------------------

void L3DObjectInstance::Create(L3DRenderer* r, const rcptr<L3DObjectData>& m, const L3D_OBJINST_PARAM& p) {
  renderer = r;
  model = m;
  param = p;
  track = L3D_OBJINST_TRACK{};

  L3DEffectManager* effects = renderer != nullptr ? renderer->effectManager : nullptr;
  systemEffect = effects != nullptr ? effects->GetFirstData() : nullptr;
  ownEffect = effects != nullptr && param.effectNnid != 0 ? effects->FindData(param.effectNnid) : nullptr;
  flags = 0;

  SetAnim(nullptr, true);

  collGroups.Clear();
  l3dForEach(model->collGroups, [&](rcptr<L3DCollGroupData>& g) {
    rcptr<L3DCollGroupInstance> ci;
    ci.Create();
    ci->_Create(this, g);
    collGroups.Add(ci);
  });

  // Parts: those of another model go, those that stay are bound again, the missing are made.
  for (auto it = parts.Begin(); !(it == parts.End());) {
    rcptr<L3DPartInstance> pi = DList<L3DPartInstance>::GetItem(it);
    bool kept = false;
    l3dForEach(model->parts, [&](rcptr<L3DPartData>& pd) { kept = kept || pd.Get() == pi->part.Get(); });
    it = kept ? DList<L3DPartInstance>::Next(it) : parts.Erase(it);
  }
  l3dForEach(parts, [&](rcptr<L3DPartInstance>& pi) { pi->_SetupMaterials(); });
  l3dForEach(model->parts, [&](rcptr<L3DPartData>& pd) {
    bool have = false;
    l3dForEach(parts, [&](rcptr<L3DPartInstance>& pi) { have = have || pi->part.Get() == pd.Get(); });
    if (have) return;
    rcptr<L3DPartInstance> pi;
    pi.Create();
    parts.Add(pi);
    pi->_Create(this, pd);
  });

  partGroups.Clear();
  l3dForEach(model->partGroups, [&](rcptr<L3DPartGroupData>& g) {
    rcptr<L3DPartGroupInstance> gi;
    gi.Create();
    gi->_Create(this, g);
    partGroups.Add(gi);
  });

  uint32_t n = 0;
  l3dForEach(collGroups, [&](rcptr<L3DCollGroupInstance>& g) {
    if ((g->group->flags & L3DCollGroupData::kFlagBound) == 0) n += g->sphereCount;
  });
  objSpheres.CreateArray(n);
  objSphereCount = 0;
  l3dForEach(collGroups, [&](rcptr<L3DCollGroupInstance>& g) {
    if ((g->group->flags & L3DCollGroupData::kFlagBound) != 0) return;
    for (uint32_t i = 0; i < g->sphereCount; ++i) objSpheres[objSphereCount++] = &g->spheres[i];
  });

  L3DAnimInstance::__CreateEvents(this, objectEvents, model->events, nullptr);

  // The first frame, with the model's frame-0 events run and no sound played.
  SetAnim(nullptr, true);
  flags |= 1u;
  ResetAnim();
  ForwardAnimFrame();
  flags &= ~1u;
}

void L3DObjectInstance::Release() {
  // Voices and effect roots follow tracks of this instance: they let go before the tracks go. Each
  // manager is asked only while the renderer still has it (its release drops them first).
  LSeManager* se = renderer != nullptr ? renderer->seManager : nullptr;
  L3DEffectManager* effects = renderer != nullptr ? renderer->effectManager : nullptr;
  if (se != nullptr) se->ReleaseOwner(this);
  if (effects != nullptr) effects->ReleaseOwner(this);
  anims.Clear();
  parts.Clear();
  partGroups.Clear();
  collGroups.Clear();
  residents.Clear();
  eventSets.Clear();
  objSpheres.Reset();
  objSphereCount = 0;
  currentGroup.Reset();
  objectEvents.Release();
  if (se != nullptr)
    for (uint32_t i = 0; i < seGroupCount; ++i) se->UnloadGroup(seGroups[i]);
  seGroups.Reset();
  seGroupCount = 0;
  model.Reset();
  if (renderer != nullptr) {
    L3DRenderer::_RemoveObjectInstance(renderer, this);
    renderer = nullptr;
  }
}

rcptr<L3DPartInstance> L3DObjectInstance::GetPartInstance(const L3DPartData* p) {
  rcptr<L3DPartInstance> found;
  for (auto it = parts.Begin(); !(it == parts.End()); it = DList<L3DPartInstance>::Next(it)) {
    found = DList<L3DPartInstance>::GetItem(it);
    if (found->part.Get() == p) return found;
  }
  lerrFatal("%s", l3dtext::kTextNoPartInstance);
}

void L3DObjectInstance::ComputeWorldMatrix(LMat* out) const {
  LMat s = {{{track.scale.x, 0.0f, 0.0f, 0.0f}, {0.0f, track.scale.y, 0.0f, 0.0f}, {0.0f, 0.0f, track.scale.z, 0.0f},
             {0.0f, 0.0f, 0.0f, 1.0f}}};
  LMat r, t;
  l3dMatFromQuat(&r, &track.rotation);
  l3dMatTranslation(&t, track.position);
  l3dMatMultiply(out, &s, &r);
  l3dMatMultiply(out, out, &t);
}

L3D_OBJINST_TRACK* L3DObjectInstance::_GetNodeTrack(const char* boneName, const char* partName) {
  rcptr<L3DPartData> pd = model->GetPartDataFromName(partName);
  if (!pd) return nullptr;
  rcptr<L3DPartInstance> pi = GetPartInstance(pd.Get());
  if (boneName == nullptr || boneName[0] == 0) return &pi->root.track;
  rcptr<L3D_PARTDATA_BONE> bd = pd->GetBoneDataFromName(boneName);
  if (!bd) return nullptr;
  return &pi->GetBone(bd.Get())->node.track;
}

rcptr<L3D_PARTINST_MAT> L3DObjectInstance::_GetMaterial(const char* partName, const char* materialName) {
  rcptr<L3DPartData> pd = model->GetPartDataFromName(partName);
  if (!pd) return nullptr;
  return GetPartInstance(pd.Get())->GetMat(materialName);
}

void L3DObjectInstance::_ResetCollSwitches() {
  l3dForEach(collGroups, [&](rcptr<L3DCollGroupInstance>& g) { g->flags = (g->flags & ~1u) | (g->group->flags & 1u); });
}

rcptr<L3DAnimInstance> L3DObjectInstance::CreateAnim(const char* name) {
  rcptr<L3DAnimData> found;
  for (auto it = model->anims.Begin(); !(it == model->anims.End()); it = DList<L3DAnimData>::Next(it)) {
    rcptr<L3DAnimData> a = DList<L3DAnimData>::GetItem(it);
    if (zutl::DstrCompareNoCase(a->name.c_str(), name) == 0) {
      found = a;
      break;
    }
  }
  if (!found) lerrFatal(l3dtext::kTextNoAnim, name);
  return CreateAnimFromData(found);
}

rcptr<L3DAnimInstance> L3DObjectInstance::CreateAnimFromData(const rcptr<L3DAnimData>& data) {
  for (auto it = anims.Begin(); !(it == anims.End()); it = DList<L3DAnimInstance>::Next(it)) {
    rcptr<L3DAnimInstance> a = DList<L3DAnimInstance>::GetItem(it);
    if (a->anim.Get() == data.Get()) return a;
  }
  rcptr<L3DAnimInstance> a;
  a.Create();
  a->_Create(this, data);
  anims.Add(a);
  return a;
}

void L3DObjectInstance::_ForwardPoses(const LMat& w) {
  if (!currentGroup) {
    l3dForEach(parts, [&](rcptr<L3DPartInstance>& pi) { pi->UpdatePose(w, track); });
    return;
  }
  l3dForEach(currentGroup->levels, [&](rcptr<L3D_PARTGROUPINST_DATASET>& level) {
    for (uint32_t i = 0; i < level->count; ++i) {
      L3D_PARTGROUPINST_ENTRY& e = level->entries[i];
      if (e.parentBone)
        e.part->UpdatePose(e.parentBone->node.world, e.parentBone->node.track);
      else if (e.parentPart)
        e.part->UpdatePose(e.parentPart->root.world, e.parentPart->root.track);
      else
        e.part->UpdatePose(w, track);
    }
  });
}
