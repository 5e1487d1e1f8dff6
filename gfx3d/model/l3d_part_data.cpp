// Parts: the part record's reader, the pivot of old meshes and the runtime compilation.
#include <cstring>
#include <new>
#include <vector>

#include "base/lerr.h"
#include "gfx3d/model/l3d_file_read.h"
#include "gfx3d/model/l3d_model_texts.h"
#include "gfx3d/model/l3d_object_data.h"

using zutl::DFile;
using zutl::rcptr;

namespace {

const char kRec[] = "L3DPartData::_Load";

template <class T>
void ReadArray(DFile& f, uint32_t& count, rcptr<T[]>& array, const char* field) {
  uint32_t n = l3dio::Count(f, sizeof(T), kRec, field);
  array.CreateArray(n);
  count = n;
  l3dio::Block(f, array.Get(), uint32_t(uint64_t(n) * sizeof(T)));
}

void ReadMaps(DFile& f, uint32_t& count, rcptr<L3D_PARTDATA_MAP[]>& maps, const char* field) {
  uint32_t n = l3dio::Count(f, 8, kRec, field);
  maps.CreateArray(n);
  count = n;
  for (uint32_t i = 0; i < n; ++i) {
    L3D_PARTDATA_MAP& m = maps[i];
    l3dio::Name(f, m.name, kRec, "map name length");
    ReadArray(f, m.entryCount, m.entries, "map entry count");
  }
}

void CountTree(uint32_t count, const rcptr<L3D_PARTDATA_BONE[]>& bones, uint32_t& total) {
  for (uint32_t i = 0; i < count; ++i) {
    ++total;
    CountTree(bones[i].childCount, bones[i].children, total);
  }
}

void FillTree(uint32_t count, const rcptr<L3D_PARTDATA_BONE[]>& bones, L3D_PARTDATA_BONE** table, uint32_t& at) {
  for (uint32_t i = 0; i < count; ++i) {
    table[at++] = &bones[i];
    FillTree(bones[i].childCount, bones[i].children, table, at);
  }
}

rcptr<L3D_PARTDATA_BONE> FindBoneByName(uint32_t count, const rcptr<L3D_PARTDATA_BONE[]>& bones, const char* name) {
  for (uint32_t i = 0; i < count; ++i) {
    if (zutl::DstrCompareNoCase(bones[i].name, name) == 0) return rcptr<L3D_PARTDATA_BONE>::FromWords(bones.Cell(), &bones[i]);
    rcptr<L3D_PARTDATA_BONE> r = FindBoneByName(bones[i].childCount, bones[i].children, name);
    if (r) return r;
  }
  return rcptr<L3D_PARTDATA_BONE>();
}

void ReleaseText(zutl::DString& s) {
  s.~DString();
  new (&s) zutl::DString();
}

}  // namespace

uint64_t L3DIndicesNeeded(uint32_t primType, uint32_t primCount) {
  uint64_t n = primCount;
  switch (primType) {
    case 1: return n;                      // points
    case 2: return 2 * n;                  // line list
    case 3: return n == 0 ? 0 : n + 1;     // line strip
    case 4: return 3 * n;                  // triangle list
    case 5:                                // triangle strip
    case 6: return n == 0 ? 0 : n + 2;     // triangle fan
    default: return ~uint64_t(0);
  }
}

void L3DPartData::_Load(DFile& f, uint32_t version) {
  if (version > kL3DMaxVersion) lerrFatal(l3dtext::kTextPartVersion, int(version));
  l3dio::Text(f, name, kRec, "name length");
  poolSize = l3dio::Text(f, pool, kRec, "pool length");
  ReadArray(f, colourCount, colours, "colour count");
  ReadArray(f, uvCount, uvs, "uv count");

  uint32_t n = l3dio::Count(f, version >= 8 ? 48 : 36, kRec, "mesh count");
  meshes.CreateArray(n);
  meshCount = n;
  for (uint32_t i = 0; i < n; ++i) {
    L3D_PARTDATA_MESH& m = meshes[i];
    l3dio::Name(f, m.name, kRec, "mesh name length");
    m.flags = l3dio::U32(f);
    l3dio::Name(f, m.texture, kRec, "texture name length");
    l3dio::Block(f, &m.primType, 4);
    m.primCount = l3dio::U32(f);
    ReadArray(f, m.indexCount, m.indices, "index count");
    ReadArray(f, m.vertexCount, m.vertices, "vertex count");
    ReadArray(f, m.positionCount, m.positions, "position count");
    ReadArray(f, m.normalCount, m.normals, "normal count");
    if (version >= 8) {
      l3dio::Block(f, &m.pivot, 12);
    } else {
      m.pivot = CalcMatPivot(m);
      m.flags |= 2;
    }
  }
  ReadMaps(f, wmapCount, wmaps, "weight map count");
  ReadMaps(f, mmapCount, mmaps, "morph map count");
  _LoadBone(boneCount, bones, f, version, 0);
  L3DObjectData::_LoadShader(shaders, f, pool.c_str(), poolSize, version);
  if (version >= 2) {
    _BuildBoneTable();
    uint32_t r = l3dio::Count(f, 28, kRec, "runtime mesh count");
    runtimes.CreateArray(r);
    runtimeCount = r;
    for (uint32_t i = 0; i < r; ++i) _LoadRuntime(runtimes[i], f);
  }
  if (meshCount != 0 && runtimeCount == 0) _CheckCompilable(f);
  _CheckMorphMaps(f);
}

void L3DPartData::_LoadBone(uint32_t& count, rcptr<L3D_PARTDATA_BONE[]>& bones, DFile& f, uint32_t version,
                            uint32_t depth) {
  static const char kBoneRec[] = "L3DPartData::_LoadBone";
  if (version > kL3DMaxVersion) lerrFatal(l3dtext::kTextBoneVersion, int(version));
  uint32_t n = l3dio::Count(f, 36, kBoneRec, "bone count");
  if (n != 0) l3dio::Check(depth < kL3DMaxBoneDepth, f, kBoneRec, "bone nesting depth", depth);
  bones.CreateArray(n);
  count = n;
  for (uint32_t i = 0; i < n; ++i) {
    L3D_PARTDATA_BONE& b = bones[i];
    l3dio::Name(f, b.name, kBoneRec, "bone name length");
    l3dio::Name(f, b.wmapName, kBoneRec, "weight map name length");
    l3dio::Block(f, &b.position, 12);
    l3dio::Block(f, &b.second, 12);
    _LoadBone(b.childCount, b.children, f, version, depth + 1);
  }
}

void L3DPartData::_LoadRuntime(L3D_PARTDATA_RUNTIME& rt, DFile& f) {
  uint32_t mi = l3dio::U32(f);
  l3dio::Check(mi < meshCount, f, kRec, "runtime mesh's mesh index", mi);
  rt.mesh = &meshes[mi];
  ReadArray(f, rt.vertexCount, rt.vertices, "runtime vertex count");
  rt.maxBlend = l3dio::U32(f);
  l3dio::Check(rt.maxBlend <= 4, f, kRec, "runtime blend count", rt.maxBlend);
  uint32_t bytes = l3dio::Count(f, 1, kRec, "runtime index byte count");
  l3dio::Check(bytes % 2 == 0, f, kRec, "runtime index byte count", bytes);
  rt.indices.CreateArray(bytes / 2);
  rt.indexBytes = bytes;
  for (uint32_t i = 0; i < bytes / 2; ++i) {
    unsigned char b[2];
    l3dio::Block(f, b, 2);
    rt.indices[i] = uint16_t(b[0] | b[1] << 8);
  }
  l3dio::Block(f, &rt.primType, 4);
  rt.primCount = l3dio::U32(f);
  ReadArray(f, rt.paletteCount, rt.palette, "runtime palette count");
  l3dio::Check(rt.paletteCount <= 255, f, kRec, "runtime palette count", rt.paletteCount);
  for (uint32_t i = 0; i < rt.paletteCount; ++i)
    l3dio::Check(rt.palette[i] <= boneTableCount, f, kRec, "runtime palette entry", rt.palette[i]);
  l3dio::Check(L3DIndicesNeeded(rt.primType, rt.primCount) <= bytes / 2, f, kRec, "runtime primitive count",
               rt.primCount);
  for (uint32_t i = 0; i < bytes / 2; ++i)
    l3dio::Check(rt.indices[i] < rt.vertexCount, f, kRec, "runtime index", rt.indices[i]);
  for (uint32_t i = 0; i < rt.vertexCount; ++i)
    for (uint32_t k = 0; k < rt.maxBlend; ++k)
      l3dio::Check(rt.vertices[i].palette[k] <= rt.paletteCount, f, kRec, "runtime vertex palette index",
                   rt.vertices[i].palette[k]);
}

bool L3DPartData::_FindCompileFault(const char** field, uint64_t* value) const {
  for (uint32_t i = 0; i < meshCount; ++i) {
    const L3D_PARTDATA_MESH& m = meshes[i];
    for (uint32_t j = 0; j < m.vertexCount; ++j) {
      const L3D_PARTDATA_VERTEX& v = m.vertices[j];
      if (v.position >= m.positionCount) return *field = "vertex position index", *value = v.position, true;
      if (v.normal >= m.normalCount) return *field = "vertex normal index", *value = v.normal, true;
      if (v.colour >= colourCount) return *field = "vertex colour index", *value = v.colour, true;
      if (v.uv >= uvCount) return *field = "vertex uv index", *value = v.uv, true;
    }
    if (L3DIndicesNeeded(m.primType, m.primCount) > m.indexCount)
      return *field = "mesh primitive count", *value = m.primCount, true;
    uint32_t limit = m.vertexCount < 65536 ? m.vertexCount : 65536;
    for (uint32_t j = 0; j < m.indexCount; ++j)
      if (m.indices[j] >= limit) return *field = "mesh index", *value = m.indices[j], true;
  }
  return false;
}

void L3DPartData::_CheckCompilable(DFile& f) const {
  const char* field = nullptr;
  uint64_t value = 0;
  if (_FindCompileFault(&field, &value)) l3dio::Refuse(f, kRec, field, value);
}

void L3DPartData::_CheckMorphMaps(DFile& f) const {
  for (uint32_t i = 0; i < mmapCount; ++i) {
    const L3D_PARTDATA_MAP& m = mmaps[i];
    for (uint32_t j = 0; j < m.entryCount; ++j) {
      const L3D_PARTDATA_MAPENTRY& e = m.entries[j];
      // Compiled runtime meshes keep the mesh numbering, so a part still to be compiled is checked
      // against its meshes.
      uint32_t targets = runtimeCount != 0 ? runtimeCount : meshCount;
      l3dio::Check(e.mesh < targets, f, kRec, "morph entry mesh index", e.mesh);
      uint32_t vertices = runtimeCount != 0 ? runtimes[e.mesh].vertexCount : meshes[e.mesh].vertexCount;
      l3dio::Check(e.vertex < vertices, f, kRec, "morph entry vertex index", e.vertex);
    }
  }
}

L3D_VEC3 L3DPartData::CalcMatPivot(const L3D_PARTDATA_MESH& mesh) {
  if (mesh.primType != 4) lerrFatal("%s", l3dtext::kTextPivotType);
  L3D_VEC3 r;
  if (mesh.positionCount == 0) return r;
  L3D_VEC3 lo = mesh.positions[0], hi = mesh.positions[0];
  for (uint32_t i = 1; i < mesh.positionCount; ++i) {
    const L3D_VEC3& p = mesh.positions[i];
    if (p.x < lo.x) lo.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z > hi.z) hi.z = p.z;
  }
  r.x = (lo.x + hi.x) * 0.5f;
  r.y = (lo.y + hi.y) * 0.5f;
  r.z = (lo.z + hi.z) * 0.5f;
  return r;
}

uint32_t L3DPartData::CountBones() const {
  uint32_t total = 0;
  CountTree(boneCount, bones, total);
  return total;
}

void L3DPartData::_BuildBoneTable() {
  uint32_t total = CountBones();
  boneTable.CreateArray(total);
  boneTableCount = total;
  uint32_t at = 0;
  FillTree(boneCount, bones, boneTable.Get(), at);
}

void L3DPartData::CompileRuntime() {
  // The reader refuses a part to be compiled whose meshes it could not follow; a part that came
  // with runtime meshes was not checked that way, so it is checked here before anything is read.
  const char* field = nullptr;
  uint64_t value = 0;
  if (_FindCompileFault(&field, &value)) {
    lerrOutputF(0, "[L3DPartData::CompileRuntime] Part \"%s\": %s %llu", name.c_str(), field,
                static_cast<unsigned long long>(value));
    return;
  }
  _BuildBoneTable();
  runtimes.CreateArray(meshCount);
  runtimeCount = meshCount;
  bool blendMark = false, boneMark = false;
  uint32_t largestBlend = 0, largestPalette = 0;

  // Each bone's weight map, in table order.
  std::vector<const L3D_PARTDATA_MAP*> boneMaps(boneTableCount, nullptr);
  for (uint32_t b = 0; b < boneTableCount; ++b)
    if (boneTable[b]->wmapName[0] != 0) boneMaps[b] = GetWmapDataFromName(boneTable[b]->wmapName).Get();

  struct Hit {
    uint32_t bone;
    float weight;
  };
  for (uint32_t i = 0; i < meshCount; ++i) {
    const L3D_PARTDATA_MESH& m = meshes[i];
    L3D_PARTDATA_RUNTIME& rt = runtimes[i];
    rt.mesh = &m;

    // The counting entries of each vertex of this mesh, in the order a scan of the bones in table
    // order and of each map's entries in order meets them.
    std::vector<uint32_t> start(size_t(m.vertexCount) + 1, 0);
    for (uint32_t b = 0; b < boneTableCount; ++b) {
      const L3D_PARTDATA_MAP* map = boneMaps[b];
      if (map == nullptr) continue;
      for (uint32_t e = 0; e < map->entryCount; ++e) {
        const L3D_PARTDATA_MAPENTRY& en = map->entries[e];
        if (en.mesh == i && en.vertex < m.vertexCount && en.data[0] > 0.001f) ++start[en.vertex + 1];
      }
    }
    for (uint32_t j = 0; j < m.vertexCount; ++j) start[j + 1] += start[j];
    std::vector<Hit> hits(start[m.vertexCount]);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t b = 0; b < boneTableCount; ++b) {
      const L3D_PARTDATA_MAP* map = boneMaps[b];
      if (map == nullptr) continue;
      for (uint32_t e = 0; e < map->entryCount; ++e) {
        const L3D_PARTDATA_MAPENTRY& en = map->entries[e];
        if (en.mesh == i && en.vertex < m.vertexCount && en.data[0] > 0.001f) hits[fill[en.vertex]++] = {b, en.data[0]};
      }
    }

    std::vector<uint32_t> palette;
    std::vector<int32_t> position(boneTableCount, -1);  // palette position of each bone
    rt.vertices.CreateArray(m.vertexCount);
    rt.vertexCount = m.vertexCount;
    rt.maxBlend = 0;
    for (uint32_t j = 0; j < m.vertexCount; ++j) {
      const L3D_PARTDATA_VERTEX& src = m.vertices[j];
      L3D_RENDERER_VERTEX& v = rt.vertices[j];
      const L3D_VEC3& p = m.positions[src.position];
      const L3D_VEC3& n = m.normals[src.normal];
      v.x = p.x, v.y = p.y, v.z = p.z;
      v.nx = n.x, v.ny = n.y, v.nz = n.z;
      v.colour = colours[src.colour];
      v.u = uvs[src.uv].x;
      v.v = uvs[src.uv].y;
      for (int s = 0; s < 4; ++s) v.weight[s] = 0.0f, v.palette[s] = 0;

      uint32_t k = 0;
      for (uint32_t h = start[j]; h < start[j + 1]; ++h) {
        ++k;
        if (k > 4) {
          k = 4;
          blendMark = true;
        }
        uint32_t b = hits[h].bone;
        if (position[b] < 0) {
          position[b] = int32_t(palette.size());
          palette.push_back(b + 1);
        }
        uint32_t pos = uint32_t(position[b]);
        v.weight[k - 1] = hits[h].weight;
        // A palette position past the byte's range falls back to the part's own matrix.
        v.palette[k - 1] = pos < 255 ? uint8_t(pos + 1) : 0;
      }
      if (k > rt.maxBlend) rt.maxBlend = k;

      if (v.palette[0] != 0) {
        float sum = 0.0f;
        int used = 0;
        while (used < 4 && v.palette[used] != 0) sum += v.weight[used++];
        for (int s = 0; s < used; ++s) v.weight[s] = v.weight[s] / sum;
      } else {
        v.weight[0] = 1.0f;
      }
    }
    if (palette.size() + 1 > 256) boneMark = true;
    rt.paletteCount = uint32_t(palette.size());
    rt.palette.CreateArray(rt.paletteCount);
    for (uint32_t q = 0; q < rt.paletteCount; ++q) rt.palette[q] = palette[q];
    rt.primType = m.primType;
    rt.primCount = m.primCount;
    rt.indices.CreateArray(m.indexCount);
    rt.indexBytes = m.indexCount * 2;
    for (uint32_t q = 0; q < m.indexCount; ++q) rt.indices[q] = uint16_t(m.indices[q] & 0xFFFF);
    if (rt.maxBlend > largestBlend) largestBlend = rt.maxBlend;
    if (rt.paletteCount > largestPalette) largestPalette = rt.paletteCount;
  }
  if (blendMark) lerrWarning(l3dtext::kTextTooManyBlend);
  if (boneMark) lerrWarning(l3dtext::kTextTooManyBones);
  lerrOutputF(2, l3dtext::kTextCompileLog, name.c_str(), int(largestBlend), int(largestPalette));
}

rcptr<L3D_PARTDATA_MAP> L3DPartData::GetMmapDataFromNumber(uint32_t number) const {
  if (number == 0) return rcptr<L3D_PARTDATA_MAP>();
  if (number > mmapCount) lerrFatal("%s", l3dtext::kTextNoMorphMap);
  return rcptr<L3D_PARTDATA_MAP>::FromWords(mmaps.Cell(), &mmaps[number - 1]);
}

rcptr<L3D_PARTDATA_MAP> L3DPartData::GetWmapDataFromName(const char* text) const {
  if (text == nullptr || text[0] == 0) return rcptr<L3D_PARTDATA_MAP>();
  for (uint32_t i = 0; i < wmapCount; ++i)
    if (zutl::DstrCompareNoCase(wmaps[i].name, text) == 0)
      return rcptr<L3D_PARTDATA_MAP>::FromWords(wmaps.Cell(), &wmaps[i]);
  return rcptr<L3D_PARTDATA_MAP>();
}

rcptr<L3D_PARTDATA_BONE> L3DPartData::GetBoneDataFromName(const char* text) const {
  if (text == nullptr || text[0] == 0) return rcptr<L3D_PARTDATA_BONE>();
  return FindBoneByName(boneCount, bones, text);
}

void L3DPartData::Release() {
  runtimes.Reset();
  runtimeCount = 0;
  boneTable.Reset();
  boneTableCount = 0;
  shaders.Clear();
  bones.Reset();
  boneCount = 0;
  mmaps.Reset();
  mmapCount = 0;
  wmaps.Reset();
  wmapCount = 0;
  meshes.Reset();
  meshCount = 0;
  uvs.Reset();
  uvCount = 0;
  colours.Reset();
  colourCount = 0;
  ReleaseText(pool);
  poolSize = 0;
  ReleaseText(name);
}
