// Animation instances: an animation's motions compiled against one object instance.
#include <cstring>

#include "base/lerr.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/anim/l3d_anim_texts.h"
#include "gfx3d/model/l3d_model_texts.h"

using zutl::rcptr;

namespace {

template <class T>
rcptr<T> ElementOf(const rcptr<T[]>& array, uint32_t i) {
  return rcptr<T>::CopyOffset(array, ptrdiff_t(i) * ptrdiff_t(sizeof(T)));
}

// The key that stands before a motion whose first key is not at frame 0.
const L3D_ANIMDATA_KEY kSyntheticKey = {0, 0, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};

LVec3 V(const L3D_VEC3& v) { return {v.x, v.y, v.z}; }
LQuat Q(const L3D_VEC4& q) { return {q.x, q.y, q.z, q.w}; }

}  // namespace

L3D_ANIMINST_MOT& L3DAnimInstance::_NextSlot() {
  L3D_ANIMINST_MOT& m = mots[motCount];
  m = L3D_ANIMINST_MOT{};
  return m;
}

void L3DAnimInstance::_Create(L3DObjectInstance* obj, const rcptr<L3DAnimData>& data) {
  if (obj == nullptr) lerrFatal("%s", l3dtext::kTextAnimNoObject);
  if (!data) lerrFatal("%s", l3dtext::kTextAnimNoData);
  object = obj;
  L3DObjectData* model = obj->model.Get();
  anim = model->GetValidAnimData(data.Get());
  motCount = 0;
  uint64_t room = 0;
  l3dForEach(model->parts, [&](rcptr<L3DPartData>& p) { room += 1u + uint64_t(p->CountBones()); });
  if (room > 0xFFFFFFFFu) room = 0xFFFFFFFFu;
  motCapacity = uint32_t(room);
  mots.CreateArray(motCapacity);
  rcptr<L3DPartGroupData> group = anim->partGroup;
  l3dForEach(model->parts, [&](rcptr<L3DPartData>& p) {
    // An animation without a part group lists no part.
    if (!group) lerrFatal("%s", l3dtext::kTextNoInfo);
    rcptr<L3DPartInfoData> entry = group->GetInfo(p.Get());
    rcptr<L3DPartInstance> pi = obj->GetPartInstance(p.Get());
    L3D_ANIMINST_MOT& m = _NextSlot();
    m.part = pi;
    m.pivot = &entry->pivot;
    if (_CreateMotion(m, entry.Get())) ++motCount;
    _CreateBoneMotions(pi, pi->bones, pi->boneCount);
  });
  // What is left of a slot nothing came of holds no references.
  if (motCount < motCapacity) mots[motCount] = L3D_ANIMINST_MOT{};
  __CreateEvents(obj, events, anim->events, &anim->texAreas);
}

void L3DAnimInstance::_CreateBoneMotions(const rcptr<L3DPartInstance>& part, const rcptr<L3D_PARTINST_BONE[]>& bones,
                                         uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    L3D_ANIMINST_MOT& m = _NextSlot();
    m.part = part;
    m.bone = ElementOf(bones, i);
    m.pivot = &bones[i].position;
    if (_CreateMotion(m, nullptr)) ++motCount;
    _CreateBoneMotions(part, bones[i].children, bones[i].childCount);
  }
}

bool L3DAnimInstance::_CreateMotion(L3D_ANIMINST_MOT& m, L3DPartInfoData* entry) {
  m.owner = this;
  m.motion = anim->GetMotion(m.part->part.Get(), m.bone ? m.bone->bone.Get() : nullptr);
  bool mats = _CreateMaterials(m, this, entry);
  bool keys = _CompileKeys(m);
  bool morphs = _CompileMorphs(m);
  return mats || keys || morphs;
}

bool L3DAnimInstance::_CreateMaterials(L3D_ANIMINST_MOT& m, L3DAnimInstance* ai, L3DPartInfoData* entry) {
  m.matCount = 0;
  if (m.bone || !m.part) return false;
  L3DPartInstance* pi = m.part.Get();
  m.mats.CreateArray(pi->matCount);
  L3DObjectInstance* obj = ai->object;
  const char* partName = pi->part->name.c_str();
  for (uint32_t i = 0; i < pi->matCount; ++i) {
    L3D_ANIMINST_MOTMAT& e = m.mats[m.matCount];
    e.target = &pi->mats[i];
    const L3D_PARTDATA_MESH* mesh = pi->mats[i].runtime->mesh;
    bool ok = e.material.Create(ai->anim->shaders, obj, obj->param.callback, mesh, partName);
    if (!ok && entry != nullptr) ok = e.material.Create(entry->shaders, obj, obj->param.callback, mesh, partName);
    if (ok) {
      e.active = &e.material;
      ++m.matCount;
    }
  }
  return m.matCount != 0;
}

bool L3DAnimInstance::_CompileKeys(L3D_ANIMINST_MOT& m) {
  LVec3 pv = V(*m.pivot);
  l3dMatTranslation(&m.pivotMatrix, {-pv.x, -pv.y, -pv.z});
  m.keyCount = 0;
  m.loopIndex = 0;
  zutl::DList<L3D_ANIMDATA_KEY>& src = m.motion->keys;
  uint32_t sourceCount = src.Count();
  if (sourceCount == 0) return false;
  const uint32_t E = anim->endFrame, X = anim->loopFrame;

  zutl::DBuffer<const L3D_ANIMDATA_KEY*, 128>& L = object->renderer->keyScratch;
  L.Allocate(sourceCount + 3);
  uint32_t n = 0;
  const L3D_ANIMDATA_KEY* first = src.Front().Get();
  if (first->frame != 0) L[n++] = &kSyntheticKey;
  const L3D_ANIMDATA_KEY* last = nullptr;
  const L3D_ANIMDATA_KEY* k = nullptr;
  const L3D_ANIMDATA_KEY* afterK = nullptr;
  l3dForEach(src, [&](rcptr<L3D_ANIMDATA_KEY>& key) {
    L[n++] = key.Get();
    if (k != nullptr && afterK == nullptr) afterK = key.Get();
    if (k == nullptr && key->frame > X) k = key.Get();
    last = key.Get();
  });

  // Two wrap keys lead the last span into the keys after the loop frame.
  L3D_ANIMDATA_KEY w1, w2;
  if (k == nullptr) {
    w1 = *last;
    w1.frame = E + 60u;
    w2 = *last;
    w2.frame = E + 120u;
  } else if (k == last) {
    w1 = *k;
    w1.frame = k->frame + (E - X);
    w2 = *k;
    w2.frame = k->frame + 2u * (E - X);
  } else {
    w1 = *k;
    w1.frame = k->frame + (E - X);
    w2 = *afterK;
    w2.frame = afterK->frame + (E - X);
  }
  L[n] = &w1;
  L[n + 1] = &w2;

  m.keyCount = n;
  m.keys.CreateArray(n);
  for (uint32_t i = 0; i < n; ++i) {
    L3D_ANIMINST_KEY& c = m.keys[i];
    uint32_t span = L[i + 1]->frame - L[i]->frame;
    if (span == 0) span = E - L[i]->frame;
    if (span == 0) span = 1;
    c.span = span;
    c.flags = L[i]->flags;
  }
  for (uint32_t i = 0; i < n; ++i) {
    L3D_ANIMINST_KEY& c = m.keys[i];
    const L3D_ANIMDATA_KEY* prev = L[i == 0 ? 0 : i - 1];
    const L3D_ANIMDATA_KEY* cur = L[i];
    const L3D_ANIMDATA_KEY* next = L[i + 1];
    const L3D_ANIMDATA_KEY* after = L[i + 2];
    uint32_t a = i == 0 ? 0u : cur->frame - prev->frame;
    uint32_t b = next->frame - cur->frame;
    uint32_t g = after->frame - next->frame;
    if ((c.flags & 2u) != 0) {
      const float* p0 = &prev->position.x;
      const float* p1 = &cur->position.x;
      const float* p2 = &next->position.x;
      const float* p3 = &after->position.x;
      const float* s0 = &prev->scale.x;
      const float* s1 = &cur->scale.x;
      const float* s2 = &next->scale.x;
      const float* s3 = &after->scale.x;
      const float* piv = &pv.x;
      for (int ax = 0; ax < 3; ++ax) {
        float co[4];
        l3dHermiteCoef(a, b, g, p0[ax] + piv[ax], p1[ax] + piv[ax], p2[ax] + piv[ax], p3[ax] + piv[ax], co);
        for (int j = 0; j < 4; ++j) (&c.P[j].x)[ax] = co[j];
        l3dHermiteCoef(a, b, g, s0[ax], s1[ax], s2[ax], s3[ax], co);
        for (int j = 0; j < 4; ++j) (&c.S[j].x)[ax] = co[j];
      }
      c.R[0] = l3dQuatSquadControl(Q(prev->rotation), Q(cur->rotation), Q(next->rotation));
      c.R[1] = l3dQuatSquadControl(Q(cur->rotation), Q(next->rotation), Q(after->rotation));
      c.R[2] = Q(next->rotation);
      c.R[3] = Q(cur->rotation);
    } else {
      c.P[0] = {cur->position.x + pv.x, cur->position.y + pv.y, cur->position.z + pv.z};
      c.P[1] = {next->position.x - cur->position.x, next->position.y - cur->position.y,
                next->position.z - cur->position.z};
      c.R[0] = Q(cur->rotation);
      c.R[1] = Q(next->rotation);
      c.S[0] = V(cur->scale);
      c.S[1] = {next->scale.x - cur->scale.x, next->scale.y - cur->scale.y, next->scale.z - cur->scale.z};
    }
  }
  m.loopIndex = n - 1;
  for (uint32_t i = 0; i < n; ++i) {
    if (L[i]->frame > X) {
      m.loopIndex = i;
      break;
    }
  }
  return true;
}

bool L3DAnimInstance::_CompileMorphs(L3D_ANIMINST_MOT& m) {
  m.morphCount = 0;
  m.morphedCount = 0;
  if (m.bone || !m.part) return false;
  zutl::DList<L3D_ANIMDATA_MORPHGROUP>& groups = m.motion->morphGroups;
  if (groups.Count() == 0) return false;
  L3DPartInstance* pi = m.part.Get();
  const uint32_t E = anim->endFrame, X = anim->loopFrame;
  m.morphs.CreateArray(groups.Count());
  l3dForEach(groups, [&](rcptr<L3D_ANIMDATA_MORPHGROUP>& g) {
    uint32_t morphCount = g->morphs.Count();
    if (morphCount == 0) return;
    L3D_ANIMINST_MORPHGROUP& t = m.morphs[m.morphCount++];
    t.group = g;
    t.itemCount = 0;
    t.items.CreateArray(morphCount + 2);
    rcptr<L3D_ANIMDATA_MORPH> first = g->morphs.Front();
    rcptr<L3D_ANIMDATA_MORPH> k, lastMorph;
    uint32_t beforeK = 0;
    l3dForEach(g->morphs, [&](rcptr<L3D_ANIMDATA_MORPH>& mo) {
      if (!k && mo->frame > X) k = mo;
      if (!k) ++beforeK;
      lastMorph = mo;
    });
    if (!k) {
      k = lastMorph;
      beforeK = morphCount - 1;
    }
    L3D_ANIMINST_MORPH& item0 = t.items[t.itemCount++];
    if (first->frame == 0) item0.target = pi->GetMMap(first->map.Get());
    item0.wait = 0;
    uint32_t prev = 0;
    bool skipFirst = first->frame == 0;
    l3dForEach(g->morphs, [&](rcptr<L3D_ANIMDATA_MORPH>& mo) {
      if (skipFirst && mo == first) return;
      L3D_ANIMINST_MORPH& it = t.items[t.itemCount++];
      it.target = pi->GetMMap(mo->map.Get());
      it.wait = mo->frame - prev - 1u;
      prev = mo->frame;
    });
    if (!(k == lastMorph)) {
      L3D_ANIMINST_MORPH& it = t.items[t.itemCount++];
      it.target = pi->GetMMap(k->map.Get());
      it.wait = (k->frame + E - X) - lastMorph->frame - 1u;
    }
    uint32_t loop = (item0.target ? 0u : 1u) + beforeK + 1u;
    t.loopIndex = loop < t.itemCount ? loop : t.itemCount;
  });
  // Each material the tracks move, once.
  for (uint32_t i = 0; i < m.morphCount; ++i) {
    L3D_ANIMINST_MORPHGROUP& t = m.morphs[i];
    for (uint32_t j = 0; j < t.itemCount; ++j) {
      L3D_PARTINST_MMAP* target = t.items[j].target.Get();
      if (target == nullptr) continue;
      for (uint32_t e = 0; e < target->entryCount; ++e) {
        L3D_PARTINST_MAT* mat = &pi->mats[target->entries[e].entry->mesh];
        bool listed = false;
        for (uint32_t q = 0; q < m.morphedCount && !listed; ++q) listed = m.morphed[q] == mat;
        if (listed) continue;
        m.morphed.Reserve(m.morphedCount + 1);
        m.morphed[m.morphedCount++] = mat;
      }
    }
  }
  return m.morphCount != 0;
}

void L3DAnimInstance::Release() {
  events.Release();
  mots.Reset();
  motCount = 0;
  motCapacity = 0;
  anim.Reset();
  object = nullptr;
}
