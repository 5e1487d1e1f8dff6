// Part instances: creation, lookups and release.
#include <cstring>

#include "base/dstring.h"
#include "base/lerr.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/anim/l3d_anim_texts.h"

using zutl::rcptr;

namespace {

template <class T>
rcptr<T> ElementOf(const rcptr<T[]>& array, uint32_t i) {
  return rcptr<T>::CopyOffset(array, ptrdiff_t(i) * ptrdiff_t(sizeof(T)));
}

const LMat kIdentity = {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};

}  // namespace

void L3DPartInstance::_Create(L3DObjectInstance* o, const rcptr<L3DPartData>& data) {
  L3DDevice* device = o->renderer != nullptr ? o->renderer->device : nullptr;
  owner = o;
  part = o->model->GetValidPartData(data.Get());
  if (part->meshCount != 0 && part->runtimeCount == 0) part->CompileRuntime();

  matrixCount = part->boneTableCount + 1;
  palette.CreateArray(matrixCount);
  for (uint32_t i = 0; i < matrixCount; ++i) palette[i] = kIdentity;

  matCount = part->runtimeCount;
  mats.CreateArray(matCount);
  for (uint32_t i = 0; i < matCount; ++i) {
    L3D_PARTINST_MAT& mat = mats[i];
    const L3D_PARTDATA_RUNTIME& rt = part->runtimes[i];
    mat.flags = 0;
    mat.runtime = ElementOf(part->runtimes, i);
    if (rt.vertexCount != 0) {
      if (mat.vertexCapacity < rt.vertexCount || !mat.vertices) {
        mat.vertices.CreateArray(rt.vertexCount);
        mat.vertexCapacity = rt.vertexCount;
      }
      std::memcpy(mat.vertices.Get(), rt.vertices.Get(), size_t(rt.vertexCount) * sizeof(L3D_RENDERER_VERTEX));
    }
    mat.vertexCount = rt.vertexCount;
    mat.maxBlend = rt.maxBlend;
    // A mesh without vertices gets no buffers: the device refuses a buffer of 0 bytes.
    if (device != nullptr && (device->caps & L3D_DEVCAPS_VSHADER) != 0 && rt.vertexCount != 0) {
      device->CreateVBuffer(mat.vbuffer, mat.vertices.Get(), rt.vertexCount * uint32_t(sizeof(L3D_RENDERER_VERTEX)));
      device->CreateIBuffer(mat.ibuffer, rt.indices.Get(), rt.indexBytes);
    }
  }

  _CreateBone(bones, boneCount, part->bones, part->boneCount);

  mmapCount = part->mmapCount;
  mmaps.CreateArray(mmapCount);
  for (uint32_t i = 0; i < mmapCount; ++i) {
    L3D_PARTINST_MMAP& mm = mmaps[i];
    const L3D_PARTDATA_MAP& src = part->mmaps[i];
    mm.map = ElementOf(part->mmaps, i);
    mm.entryCount = 0;
    mm.entries.CreateArray(src.entryCount);
    for (uint32_t j = 0; j < src.entryCount; ++j) {
      const L3D_PARTDATA_MAPENTRY& e = src.entries[j];
      // The reader checks the indices against the runtime meshes; a part whose meshes could not
      // be compiled has none, and its entries bind nothing.
      if (e.mesh >= matCount || e.vertex >= mats[e.mesh].vertexCount) continue;
      L3D_PARTINST_MMAPENTRY& d = mm.entries[mm.entryCount++];
      d.entry = &e;
      d.vertex = &mats[e.mesh].vertices[e.vertex];
    }
  }
  _SetupMaterials();
}

void L3DPartInstance::_CreateBone(rcptr<L3D_PARTINST_BONE[]>& out, uint32_t& count, const rcptr<L3D_PARTDATA_BONE[]>& data,
                                  uint32_t n) {
  out.CreateArray(n);
  count = n;
  for (uint32_t i = 0; i < n; ++i) {
    L3D_PARTINST_BONE& b = out[i];
    const L3D_PARTDATA_BONE* d = &data[i];
    b.bone = ElementOf(data, i);
    b.position = d->position;
    uint32_t slot = 0;
    for (uint32_t t = 0; t < part->boneTableCount; ++t) {
      if (part->boneTable[t] == d) {
        slot = t + 1;
        break;
      }
    }
    if (slot == 0) lerrFatal("%s", l3dtext::kTextNoBoneSlot);
    b.slotNumber = slot;
    _CreateBone(b.children, b.childCount, d->children, d->childCount);
  }
}

void L3DPartInstance::_SetupMaterials() {
  const char* partName = part->name.c_str();
  for (uint32_t i = 0; i < matCount; ++i) {
    L3D_PARTINST_MAT& mat = mats[i];
    const L3D_PARTDATA_MESH* mesh = mat.runtime->mesh;
    bool ok = mat.own.Create(part->shaders, owner, owner->param.callback, mesh, partName);
    if (!ok) ok = mat.own.Create(owner->model->shaders, owner, owner->param.callback, mesh, partName);
    if (!ok) {
      mat.own.SetDefault(owner->renderer);
      if (owner->param.callback != nullptr) {
        L3DTextureHandle t;
        owner->param.callback(t, owner, mesh != nullptr ? mesh->texture : "", 1);
        mat.own.texture0 = t;
      }
    }
    mat.current = &mat.own;
    mat.texture = mat.own.texture0;
  }
  _SetupNode(root, &palette[0], nullptr, bones.Get(), boneCount);
}

void L3DPartInstance::_SetupNode(L3D_PARTINST_NODE& node, LMat* slot, const L3D_PARTINST_BONE* bone,
                                 L3D_PARTINST_BONE* children, uint32_t childCount) {
  node.flags = kL3DNodeRewound | kL3DNodePosePending;
  node.slot = slot;
  node.motion = nullptr;
  node.pivot = bone != nullptr ? bone->position : L3D_VEC3{};
  node.sphereCount = 0;
  node.spheres.Reset();
  const L3D_PARTDATA_BONE* boneData = bone != nullptr ? bone->bone.Get() : nullptr;
  auto walk = [&](auto&& visit) {
    l3dForEach(owner->collGroups, [&](rcptr<L3DCollGroupInstance>& g) {
      if ((g->group->flags & L3DCollGroupData::kFlagBound) == 0) return;
      for (uint32_t s = 0; s < g->sphereCount; ++s) {
        L3D_COLLINST_SPHERE& sp = g->spheres[s];
        if (sp.sphere->part.Get() == part.Get() && sp.sphere->bone.Get() == boneData) visit(sp);
      }
    });
  };
  uint32_t n = 0;
  walk([&](L3D_COLLINST_SPHERE&) { ++n; });
  node.spheres.CreateArray(n);
  walk([&](L3D_COLLINST_SPHERE& sp) { node.spheres[node.sphereCount++] = &sp; });
  for (uint32_t i = 0; i < childCount; ++i) {
    L3D_PARTINST_BONE& c = children[i];
    _SetupNode(c.node, &palette[c.slotNumber], &c, c.children.Get(), c.childCount);
  }
}

rcptr<L3D_PARTINST_MAT> L3DPartInstance::GetMat(const char* name) {
  for (uint32_t i = 0; i < matCount; ++i) {
    const L3D_PARTDATA_MESH* mesh = mats[i].runtime->mesh;
    if (zutl::DstrCompareNoCase(mesh != nullptr ? mesh->name : "", name) == 0) return ElementOf(mats, i);
  }
  lerrFatal(l3dtext::kTextNoMat, name);
}

namespace {

rcptr<L3D_PARTINST_BONE> FindBone(const rcptr<L3D_PARTINST_BONE[]>& bones, uint32_t count, const L3D_PARTDATA_BONE* d) {
  for (uint32_t i = 0; i < count; ++i) {
    if (bones[i].bone.Get() == d) return ElementOf(bones, i);
    rcptr<L3D_PARTINST_BONE> r = FindBone(bones[i].children, bones[i].childCount, d);
    if (r) return r;
  }
  return nullptr;
}

}  // namespace

rcptr<L3D_PARTINST_BONE> L3DPartInstance::GetBone(const L3D_PARTDATA_BONE* bone) {
  rcptr<L3D_PARTINST_BONE> r = FindBone(bones, boneCount, bone);
  if (!r) lerrFatal("%s", l3dtext::kTextNoBone);
  return r;
}

rcptr<L3D_PARTINST_MMAP> L3DPartInstance::GetMMap(const L3D_PARTDATA_MAP* map) {
  for (uint32_t i = 0; i < mmapCount; ++i)
    if (map != nullptr && mmaps[i].map.Get() == map) return ElementOf(mmaps, i);
  lerrFatal("%s", l3dtext::kTextNoMMap);
}

void L3DPartInstance::Release() {
  root.spheres.Reset();
  root.sphereCount = 0;
  palette.Reset();
  mmaps.Reset();
  bones.Reset();
  mats.Reset();
  part.Reset();
  owner = nullptr;
  matrixCount = 0;
  mmapCount = 0;
  boneCount = 0;
  matCount = 0;
}
