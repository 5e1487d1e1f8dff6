// The model document written as a file, and the authoring fill-ins.
#include <cstring>
#include <map>

#include "base/lerr.h"
#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_object_data.h"

namespace l3ddoc {
namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw DocError(path + ": " + what); }

std::string At(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

class Out {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF));
  }
  void U8(uint8_t v) { bytes.push_back(char(v)); }
  void F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    U32(bits);
  }
  template <size_t N>
  void Floats(const std::array<float, N>& v) {
    for (float f : v) F32(f);
  }
  void Raw(const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); }
  template <size_t N>
  void Blk(const Bytes<N>& b) {
    Raw(b.data(), N);
  }
  void Text(const std::string& s, const std::string& path) {
    if (s.size() >= 0x80000000u) Fail(path, "text too long");
    U32(uint32_t(s.size()));
    Raw(s.data(), s.size());
  }
  void Name(const std::string& s, const std::string& path) {
    if (s.size() > 262) Fail(path, "a name holds at most 262 bytes, not " + std::to_string(s.size()));
    U32(uint32_t(s.size()));
    Raw(s.data(), s.size());
  }
  void Count(size_t n, const std::string& path) {
    if (n >= 0x80000000u) Fail(path, "too many records");
    U32(uint32_t(n));
  }
  void SignedCount(size_t n, uint32_t emptyCount, const std::string& path) {
    if (n != 0) {
      if (emptyCount != 0) Fail(path, "a stored count of 0 or less is for an empty list");
      Count(n, path);
    } else {
      if (int32_t(emptyCount) > 0) Fail(path, "the count of an empty list must be 0 or less as signed");
      U32(emptyCount);
    }
  }
  void Ref(const l3ddoc::Ref& r, const std::string& path) {
    if (r.text && r.p == 0) Fail(path, "a text without P: the pool was given, so the ref needs P, B and L");
    U32(r.p);
    U32(r.b);
    U32(r.l);
  }

  std::string bytes;
};

void NotIn(bool given, uint32_t version, const std::string& path) {
  if (given) Fail(path, "a version " + std::to_string(version) + " file cannot hold it");
}

void WriteShaders(Out& o, const std::vector<Shader>& list, uint32_t v, const std::string& path) {
  o.Count(list.size(), path);
  for (size_t i = 0; i < list.size(); ++i) {
    const Shader& s = list[i];
    std::string p = At(path, i);
    if (s.kind > 5) Fail(p + ".kind", "0 to 5, not " + std::to_string(s.kind));
    o.U32(s.kind);
    if (s.kind <= 2) {
      o.Floats(s.colour1);
      o.Floats(s.colour2);
    }
    if (s.kind != 0) {
      o.Ref(s.texture1, p + ".texture1");
      o.F32(s.value1);
    }
    if (s.kind == 4 || s.kind == 5) {
      o.Ref(s.texture2, p + ".texture2");
      o.F32(s.value2);
    }
    if (s.kind == 2 || s.kind == 5) o.Floats(s.vector);
    o.Ref(s.name1, p + ".name1");
    o.Ref(s.name2, p + ".name2");
    if (v <= 2) {
      if (s.blend > 255) Fail(p + ".blend", "a version " + std::to_string(v) + " file holds a byte");
      o.U8(uint8_t(s.blend));
    } else {
      o.U32(s.blend);
    }
    o.F32(s.edgeWidth);
    o.Floats(s.edgeColour);
  }
}

void WriteTexAreas(Out& o, const std::vector<TexArea>& list, const std::string& path) {
  o.Count(list.size(), path);
  for (size_t i = 0; i < list.size(); ++i) {
    const TexArea& a = list[i];
    std::string p = At(path, i);
    o.Ref(a.name, p + ".name");
    o.Ref(a.part, p + ".part");
    o.Ref(a.mesh, p + ".mesh");
    o.Ref(a.texture, p + ".texture");
    o.F32(a.u);
    o.F32(a.v);
    o.F32(a.width);
    o.F32(a.height);
  }
}

void WriteEvents(Out& o, const EventList& list, uint32_t v, const std::string& path) {
  o.SignedCount(list.items.size(), list.emptyCount, path);
  for (size_t i = 0; i < list.items.size(); ++i) {
    const Event& e = list.items[i];
    std::string p = At(path, i);
    if (e.kind > 6) Fail(p + ".kind", "0 to 6, not " + std::to_string(e.kind));
    o.U32(e.kind);
    switch (e.kind) {
      case 0:
        o.Ref(e.source, p + ".source");
        o.Ref(e.target, p + ".target");
        break;
      case 1:
        if (v >= 9)
          o.U32(e.group);
        else
          NotIn(e.group != 0, v, p + ".group");
        o.U32(e.sound);
        if (v >= 13) {
          o.Count(e.choices.size(), p + ".choices");
          for (uint32_t c : e.choices) o.U32(c);
        } else {
          NotIn(!e.choices.empty(), v, p + ".choices");
        }
        o.Ref(e.part, p + ".part");
        o.Ref(e.bone, p + ".bone");
        break;
      case 2:
      case 3:
        o.U32(e.root);
        o.Ref(e.part, p + ".part");
        o.Ref(e.bone, p + ".bone");
        o.Floats(e.position);
        o.Floats(e.rotation);
        o.Floats(e.scale);
        o.Ref(e.further, p + ".further");
        if (v >= 10) {
          o.Ref(e.trail1Part, p + ".trail1Part");
          o.Ref(e.trail1Bone, p + ".trail1Bone");
        } else {
          NotIn(!e.trail1Part.IsDefault(), v, p + ".trail1Part");
          NotIn(!e.trail1Bone.IsDefault(), v, p + ".trail1Bone");
        }
        if (v >= 11) {
          o.Ref(e.trail2Part, p + ".trail2Part");
          o.Ref(e.trail2Bone, p + ".trail2Bone");
        } else {
          NotIn(!e.trail2Part.IsDefault(), v, p + ".trail2Part");
          NotIn(!e.trail2Bone.IsDefault(), v, p + ".trail2Bone");
        }
        if (v >= 12)
          o.U32(e.life);
        else
          NotIn(e.life != 0xFFFFFFFFu, v, p + ".life");
        break;
      case 4:
        o.Ref(e.coll, p + ".coll");
        o.U32(e.flags);
        break;
      case 5:
        o.U32(e.targetFrame);
        break;
      default:
        o.Ref(e.part, p + ".part");
        o.Ref(e.mesh, p + ".mesh");
        o.U8(e.wave);
        o.F32(e.waveU);
        o.F32(e.waveV);
        o.U8(e.relative);
        o.F32(e.baseU);
        o.F32(e.baseV);
        o.U32(e.periodU);
        o.U32(e.periodV);
        o.U8(e.scroll);
        o.F32(e.speedU);
        o.F32(e.speedV);
        o.F32(e.limitU);
        o.F32(e.limitV);
        break;
    }
    o.U32(e.frame);
  }
}

void WriteMaps(Out& o, const std::vector<Map>& maps, const std::string& path) {
  o.Count(maps.size(), path);
  for (size_t i = 0; i < maps.size(); ++i) {
    o.Name(maps[i].name, At(path, i) + ".name");
    o.Count(maps[i].entries.size(), At(path, i) + ".entries");
    for (const MapEntry& e : maps[i].entries) {
      o.U32(e.mesh);
      o.U32(e.vertex);
      o.Floats(e.data);
    }
  }
}

void WriteBones(Out& o, const std::vector<Bone>& bones, const std::string& path, uint32_t depth) {
  if (!bones.empty() && depth >= kL3DMaxBoneDepth) Fail(path, "bones nest deeper than 1024");
  o.Count(bones.size(), path);
  for (size_t i = 0; i < bones.size(); ++i) {
    const Bone& b = bones[i];
    std::string p = At(path, i);
    o.Name(b.name, p + ".name");
    o.Name(b.wmap, p + ".wmap");
    o.Floats(b.position);
    o.Floats(b.second);
    WriteBones(o, b.children, p + ".children", depth + 1);
  }
}

// The pivot the game computes for a mesh of a file before 8, or nothing for a type it refuses.
std::optional<Vec3> ComputedPivot(const Mesh& m) {
  if (m.primType != 4) return std::nullopt;
  L3D_PARTDATA_MESH mesh;
  mesh.primType = m.primType;
  mesh.positions.CreateArray(uint32_t(m.positions.size()));
  mesh.positionCount = uint32_t(m.positions.size());
  for (size_t i = 0; i < m.positions.size(); ++i) mesh.positions[i] = {m.positions[i][0], m.positions[i][1], m.positions[i][2]};
  L3D_VEC3 p = L3DPartData::CalcMatPivot(mesh);
  return Vec3{p.x, p.y, p.z};
}

void WritePart(Out& o, const Part& part, uint32_t v, const std::string& path) {
  o.Text(part.name, path + ".name");
  if (!part.pool) Fail(path + ".pool", "missing");
  o.Text(*part.pool, path + ".pool");
  o.Count(part.colours.size(), path + ".colours");
  for (uint32_t c : part.colours) o.U32(c);
  o.Count(part.uvs.size(), path + ".uvs");
  for (const Vec2& uv : part.uvs) o.Floats(uv);
  o.Count(part.meshes.size(), path + ".meshes");
  for (size_t i = 0; i < part.meshes.size(); ++i) {
    const Mesh& m = part.meshes[i];
    std::string p = At(path + ".meshes", i);
    o.Name(m.name, p + ".name");
    o.U32(m.flags);
    o.Name(m.texture, p + ".texture");
    o.U32(m.primType);
    o.U32(m.primCount);
    o.Count(m.indices.size(), p + ".indices");
    for (uint32_t x : m.indices) o.U32(x);
    o.Count(m.vertices.size(), p + ".vertices");
    for (const auto& x : m.vertices)
      for (uint32_t w : x) o.U32(w);
    o.Count(m.positions.size(), p + ".positions");
    for (const Vec3& x : m.positions) o.Floats(x);
    o.Count(m.normals.size(), p + ".normals");
    for (const Vec3& x : m.normals) o.Floats(x);
    if (v >= 8) {
      if (!m.pivot) Fail(p + ".pivot", "missing");
      o.Floats(*m.pivot);
    } else if (m.pivot) {
      std::optional<Vec3> c = ComputedPivot(m);
      bool same = c && SameBits((*c)[0], (*m.pivot)[0]) && SameBits((*c)[1], (*m.pivot)[1]) &&
                  SameBits((*c)[2], (*m.pivot)[2]);
      NotIn(!same, v, p + ".pivot");
    }
  }
  WriteMaps(o, part.wmaps, path + ".wmaps");
  WriteMaps(o, part.mmaps, path + ".mmaps");
  WriteBones(o, part.bones, path + ".bones", 0);
  WriteShaders(o, part.shaders, v, path + ".shaders");
  if (v >= 2) {
    if (!part.runtimes) Fail(path + ".runtimes", "missing");
    o.Count(part.runtimes->size(), path + ".runtimes");
    for (size_t i = 0; i < part.runtimes->size(); ++i) {
      const Runtime& rt = (*part.runtimes)[i];
      std::string p = At(path + ".runtimes", i);
      o.U32(rt.mesh);
      o.Count(rt.vertices.size(), p + ".vertices");
      for (const L3D_RENDERER_VERTEX& x : rt.vertices) {
        o.F32(x.x), o.F32(x.y), o.F32(x.z);
        for (float w : x.weight) o.F32(w);
        o.Raw(x.palette, 4);
        o.F32(x.nx), o.F32(x.ny), o.F32(x.nz);
        o.U32(x.colour);
        o.F32(x.u), o.F32(x.v);
      }
      o.U32(rt.blend);
      if (rt.indices.size() >= 0x40000000u) Fail(p + ".indices", "too many");
      o.U32(uint32_t(rt.indices.size() * 2));
      for (uint16_t x : rt.indices) o.U8(uint8_t(x & 0xFF)), o.U8(uint8_t(x >> 8));
      o.U32(rt.primType);
      o.U32(rt.primCount);
      o.Count(rt.palette.size(), p + ".palette");
      for (uint32_t x : rt.palette) o.U32(x);
    }
  } else {
    NotIn(part.runtimes && !part.runtimes->empty(), v, path + ".runtimes");
  }
}

void WriteNodes(Out& o, const std::vector<LegacyNode>& nodes, const std::string& path, uint32_t depth) {
  if (!nodes.empty() && depth >= kL3DMaxBoneDepth) Fail(path, "the tree nests deeper than 1024");
  o.Count(nodes.size(), path);
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (uint32_t w : nodes[i].words) o.U32(w);
    WriteNodes(o, nodes[i].children, At(path, i) + ".children", depth + 1);
  }
}

}  // namespace

std::string Write(const Model& m, uint32_t v) {
  if (v > kL3DMaxVersion) Fail("version", "0 to 13, not " + std::to_string(v));
  Out o;
  o.U32(m.magic);
  o.U32(v);
  o.Text(m.name, "name");
  if (!m.pool) Fail("pool", "missing");
  o.Text(*m.pool, "pool");
  if (v == 0)
    o.U32(m.word0);
  else
    NotIn(m.word0 != 0, v, "word0");
  WriteShaders(o, m.shaders, v, "shaders");
  WriteTexAreas(o, m.texAreas, "texAreas");
  WriteEvents(o, m.events, v, "events");
  o.Count(m.parts.size(), "parts");
  for (size_t i = 0; i < m.parts.size(); ++i) WritePart(o, m.parts[i], v, At("parts", i));
  o.Count(m.groups.size(), "groups");
  for (size_t i = 0; i < m.groups.size(); ++i) {
    const Group& g = m.groups[i];
    std::string p = At("groups", i);
    o.Text(g.name, p + ".name");
    o.SignedCount(g.entries.size(), g.emptyCount, p + ".entries");
    for (size_t j = 0; j < g.entries.size(); ++j) {
      const Entry& e = g.entries[j];
      std::string q = At(p + ".entries", j);
      o.U32(e.part);
      if (!e.pool) Fail(q + ".pool", "missing");
      o.Text(*e.pool, q + ".pool");
      o.U32(e.linkPart);
      o.U32(e.linkBone);
      o.Floats(e.vector);
      WriteShaders(o, e.shaders, v, q + ".shaders");
    }
  }
  if (v <= 3) {
    NotIn(!m.colls.empty(), v, "colls");
    o.Count(m.legacyColls.size(), "legacyColls");
    for (size_t i = 0; i < m.legacyColls.size(); ++i) {
      const LegacyColl& c = m.legacyColls[i];
      std::string p = At("legacyColls", i);
      o.U32(c.word1);
      o.F32(c.value);
      o.Text(c.text1, p + ".text1");
      o.Text(c.text2, p + ".text2");
      o.U32(c.word2);
      o.U32(c.word3);
      o.U32(c.word4);
      o.Blk(c.block);
    }
  } else {
    NotIn(!m.legacyColls.empty(), v, "legacyColls");
    bool noRadius = v == 5 || v == 6;
    o.Count(m.colls.size(), "colls");
    for (size_t i = 0; i < m.colls.size(); ++i) {
      const Coll& c = m.colls[i];
      std::string p = At("colls", i);
      o.Text(c.name, p + ".name");
      o.Text(c.name2, p + ".name2");
      o.U32(c.type);
      o.U32(c.flags);
      o.Count(c.spheres.size(), p + ".spheres");
      for (size_t j = 0; j < c.spheres.size(); ++j) {
        const Sphere& s = c.spheres[j];
        std::string q = At(p + ".spheres", j);
        o.U32(s.part);
        o.U32(s.bone);
        o.Floats(s.centre);
        if (noRadius) {
          NotIn(!SameBits(s.radius, 0.0f), v, q + ".radius");
          o.Blk(s.dropped);
        } else {
          NotIn(s.dropped != Bytes<12>{}, v, q + ".dropped");
          o.F32(s.radius);
        }
      }
    }
  }
  if (v == 6) {
    o.Count(m.legacyA.size(), "legacyA");
    for (size_t i = 0; i < m.legacyA.size(); ++i) {
      const LegacyA& a = m.legacyA[i];
      std::string p = At("legacyA", i);
      o.Text(a.text1, p + ".text1");
      o.Text(a.text2, p + ".text2");
      o.U32(a.word);
      o.Count(a.entries.size(), p + ".entries");
      for (size_t j = 0; j < a.entries.size(); ++j) {
        const LegacyAEntry& e = a.entries[j];
        std::string q = At(p + ".entries", j);
        o.U32(e.kind);
        o.Blk(e.block12);
        o.Blk(e.block16);
        o.Floats(e.values);
        if (e.kind == 1)
          o.Blk(e.extra);
        else
          NotIn(e.extra != Bytes<12>{}, v, q + ".extra (kind " + std::to_string(e.kind) + ")");
        if (e.kind == 2 || e.kind == 3)
          o.F32(e.extraValue);
        else
          NotIn(!SameBits(e.extraValue, 0.0f), v, q + ".extraValue (kind " + std::to_string(e.kind) + ")");
      }
    }
  } else {
    NotIn(!m.legacyA.empty(), v, "legacyA");
  }
  if (v <= 6) {
    o.Count(m.legacyB.size(), "legacyB");
    for (size_t i = 0; i < m.legacyB.size(); ++i) {
      const LegacyB& b = m.legacyB[i];
      std::string p = At("legacyB", i);
      o.Text(b.text1, p + ".text1");
      o.Text(b.text2, p + ".text2");
      o.Count(b.blocksA.size(), p + ".blocksA");
      for (const auto& x : b.blocksA) o.Blk(x);
      WriteNodes(o, b.tree, p + ".tree", 0);
      o.Count(b.blocksB.size(), p + ".blocksB");
      for (const auto& x : b.blocksB) o.Blk(x);
      o.Count(b.triples.size(), p + ".triples");
      for (const auto& x : b.triples)
        for (uint32_t w : x) o.U32(w);
    }
  } else {
    NotIn(!m.legacyB.empty(), v, "legacyB");
  }
  o.Count(m.anims.size(), "anims");
  for (size_t i = 0; i < m.anims.size(); ++i) {
    const Anim& a = m.anims[i];
    std::string p = At("anims", i);
    o.Text(a.name, p + ".name");
    if (!a.pool) Fail(p + ".pool", "missing");
    o.Text(*a.pool, p + ".pool");
    o.U32(a.flags);
    o.U32(a.last);
    o.U32(a.loop);
    o.U32(a.group);
    WriteShaders(o, a.shaders, v, p + ".shaders");
    WriteTexAreas(o, a.texAreas, p + ".texAreas");
    WriteEvents(o, a.events, v, p + ".events");
    o.Count(a.motions.size(), p + ".motions");
    for (size_t j = 0; j < a.motions.size(); ++j) {
      const Motion& mo = a.motions[j];
      std::string q = At(p + ".motions", j);
      o.U32(mo.part);
      o.U32(mo.bone);
      o.Count(mo.keys.size(), q + ".keys");
      for (const Key& k : mo.keys) {
        o.U32(k.frame);
        o.U32(k.flags);
        o.Floats(k.position);
        o.Floats(k.rotation);
        o.Floats(k.scale);
      }
      o.Count(mo.groups.size(), q + ".groups");
      for (size_t g = 0; g < mo.groups.size(); ++g) {
        o.Text(mo.groups[g].name, At(q + ".groups", g) + ".name");
        o.Count(mo.groups[g].morphs.size(), At(q + ".groups", g) + ".morphs");
        for (const Morph& mp : mo.groups[g].morphs) {
          o.U32(mp.frame);
          o.U32(mp.map);
        }
      }
    }
  }
  o.Raw(m.trailing.data(), m.trailing.size());
  Scramble(o.bytes);
  return std::move(o.bytes);
}

// ---- Authoring ---------------------------------------------------------------------------------------

namespace {

// The refs of one pool's owner.
using RefList = std::vector<std::pair<Ref*, std::string>>;

void ShaderRefs(std::vector<Shader>& list, const std::string& path, RefList& out) {
  for (size_t i = 0; i < list.size(); ++i) {
    Shader& s = list[i];
    std::string p = At(path, i);
    out.push_back({&s.texture1, p + ".texture1"});
    out.push_back({&s.texture2, p + ".texture2"});
    out.push_back({&s.name1, p + ".name1"});
    out.push_back({&s.name2, p + ".name2"});
  }
}

void AreaRefs(std::vector<TexArea>& list, const std::string& path, RefList& out) {
  for (size_t i = 0; i < list.size(); ++i) {
    TexArea& a = list[i];
    std::string p = At(path, i);
    out.push_back({&a.name, p + ".name"});
    out.push_back({&a.part, p + ".part"});
    out.push_back({&a.mesh, p + ".mesh"});
    out.push_back({&a.texture, p + ".texture"});
  }
}

void EventRefs(EventList& list, const std::string& path, RefList& out) {
  for (size_t i = 0; i < list.items.size(); ++i) {
    Event& e = list.items[i];
    std::string p = At(path, i);
    for (auto [r, n] : {std::pair{&e.source, ".source"}, {&e.target, ".target"}, {&e.part, ".part"},
                        {&e.bone, ".bone"}, {&e.further, ".further"}, {&e.trail1Part, ".trail1Part"},
                        {&e.trail1Bone, ".trail1Bone"}, {&e.trail2Part, ".trail2Part"},
                        {&e.trail2Bone, ".trail2Bone"}, {&e.coll, ".coll"}, {&e.mesh, ".mesh"}})
      out.push_back({r, p + n});
  }
}

// The base address that laid-out pools claim to have had.
constexpr uint32_t kPoolBase = 0x00400000u;

void FillPool(std::optional<std::string>& pool, RefList& refs, const std::string& path) {
  if (pool) {
    for (auto& [r, p] : refs) {
      if (!r->text || r->p == 0) continue;
      int64_t offset = int32_t(r->p - r->b);
      if (offset < 0 || uint64_t(offset) + r->l > pool->size()) Fail(p, "the ref lies outside the pool");
      if (pool->compare(size_t(offset), r->l, *r->text) != 0)
        Fail(p, "the text differs from the pool's bytes at P - B");
    }
    return;
  }
  pool.emplace();
  std::map<std::string, uint32_t> placed;
  for (auto& [r, p] : refs) {
    if (!r->text) continue;
    if (r->p != 0) Fail(p, "P is given but the pool is not");
    auto it = placed.find(*r->text);
    if (it == placed.end()) {
      it = placed.emplace(*r->text, uint32_t(pool->size())).first;
      pool->append(*r->text);
      pool->push_back('\0');
    }
    r->b = kPoolBase;
    r->p = kPoolBase + it->second;
    r->l = uint32_t(r->text->size());
  }
  (void)path;
}

void FillBones(const std::vector<Bone>& src, uint32_t& count, zutl::rcptr<L3D_PARTDATA_BONE[]>& out, uint32_t depth,
               const std::string& path) {
  if (!src.empty() && depth >= kL3DMaxBoneDepth) Fail(path, "bones nest deeper than 1024");
  out.CreateArray(uint32_t(src.size()));
  count = uint32_t(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    L3D_PARTDATA_BONE& b = out[i];
    if (src[i].name.size() > 262 || src[i].wmap.size() > 262) Fail(At(path, i), "a name holds at most 262 bytes");
    std::memcpy(b.name, src[i].name.data(), src[i].name.size());
    std::memcpy(b.wmapName, src[i].wmap.data(), src[i].wmap.size());
    FillBones(src[i].children, b.childCount, b.children, depth + 1, At(path, i) + ".children");
  }
}

template <class D, class S>
void CopyArray(uint32_t& count, zutl::rcptr<D[]>& out, const std::vector<S>& src) {
  static_assert(sizeof(D) == sizeof(S));
  out.CreateArray(uint32_t(src.size()));
  count = uint32_t(src.size());
  if (!src.empty()) std::memcpy(static_cast<void*>(out.Get()), src.data(), src.size() * sizeof(S));
}

void CopyMaps(uint32_t& count, zutl::rcptr<L3D_PARTDATA_MAP[]>& out, const std::vector<Map>& src, const std::string& path) {
  out.CreateArray(uint32_t(src.size()));
  count = uint32_t(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    if (src[i].name.size() > 262) Fail(At(path, i) + ".name", "a name holds at most 262 bytes");
    std::memcpy(out[i].name, src[i].name.data(), src[i].name.size());
    out[i].entries.CreateArray(uint32_t(src[i].entries.size()));
    out[i].entryCount = uint32_t(src[i].entries.size());
    for (size_t j = 0; j < src[i].entries.size(); ++j) {
      out[i].entries[j].mesh = src[i].entries[j].mesh;
      out[i].entries[j].vertex = src[i].entries[j].vertex;
      std::memcpy(out[i].entries[j].data, src[i].entries[j].data.data(), 24);
    }
  }
}

// The runtime meshes the game compiles for the part.
std::vector<Runtime> Compile(const Part& part, const std::string& path) {
  L3DPartData p;
  p.name = part.name.c_str();
  CopyArray(p.colourCount, p.colours, part.colours);
  CopyArray(p.uvCount, p.uvs, part.uvs);
  p.meshes.CreateArray(uint32_t(part.meshes.size()));
  p.meshCount = uint32_t(part.meshes.size());
  for (size_t i = 0; i < part.meshes.size(); ++i) {
    const Mesh& s = part.meshes[i];
    L3D_PARTDATA_MESH& m = p.meshes[i];
    m.primType = s.primType;
    m.primCount = s.primCount;
    CopyArray(m.indexCount, m.indices, s.indices);
    CopyArray(m.vertexCount, m.vertices, s.vertices);
    CopyArray(m.positionCount, m.positions, s.positions);
    CopyArray(m.normalCount, m.normals, s.normals);
  }
  CopyMaps(p.wmapCount, p.wmaps, part.wmaps, path + ".wmaps");
  FillBones(part.bones, p.boneCount, p.bones, 0, path + ".bones");
  const char* field = nullptr;
  uint64_t value = 0;
  if (p.meshCount != 0 && p._FindCompileFault(&field, &value))
    Fail(path + ".runtimes", std::string("absent, and the meshes cannot be compiled: ") + field + " " +
                                 std::to_string(value));
  p.CompileRuntime();
  std::vector<Runtime> out(p.runtimeCount);
  for (uint32_t i = 0; i < p.runtimeCount; ++i) {
    const L3D_PARTDATA_RUNTIME& rt = p.runtimes[i];
    Runtime& r = out[i];
    r.mesh = i;
    r.vertices.assign(rt.vertices.Get(), rt.vertices.Get() + rt.vertexCount);
    r.blend = rt.maxBlend;
    r.indices.assign(rt.indices.Get(), rt.indices.Get() + rt.indexBytes / 2);
    r.primType = rt.primType;
    r.primCount = rt.primCount;
    r.palette.assign(rt.palette.Get(), rt.palette.Get() + rt.paletteCount);
  }
  return out;
}

}  // namespace

void Prepare(Model& m, uint32_t v) {
  {
    RefList refs;
    ShaderRefs(m.shaders, "shaders", refs);
    AreaRefs(m.texAreas, "texAreas", refs);
    EventRefs(m.events, "events", refs);
    FillPool(m.pool, refs, "pool");
  }
  for (size_t i = 0; i < m.parts.size(); ++i) {
    Part& part = m.parts[i];
    std::string path = At("parts", i);
    RefList refs;
    ShaderRefs(part.shaders, path + ".shaders", refs);
    FillPool(part.pool, refs, path + ".pool");
    if (v >= 8) {
      for (size_t j = 0; j < part.meshes.size(); ++j) {
        Mesh& mesh = part.meshes[j];
        if (mesh.pivot) continue;
        if (mesh.primType != 4)
          Fail(At(path + ".meshes", j) + ".pivot", "absent, and only a triangle list (type 4) has one computed");
        mesh.pivot = ComputedPivot(mesh);
      }
    }
    if (v >= 2 && !part.runtimes) part.runtimes = Compile(part, path);
  }
  for (size_t i = 0; i < m.groups.size(); ++i)
    for (size_t j = 0; j < m.groups[i].entries.size(); ++j) {
      Entry& e = m.groups[i].entries[j];
      std::string path = At(At("groups", i) + ".entries", j);
      RefList refs;
      ShaderRefs(e.shaders, path + ".shaders", refs);
      FillPool(e.pool, refs, path + ".pool");
    }
  for (size_t i = 0; i < m.anims.size(); ++i) {
    Anim& a = m.anims[i];
    std::string path = At("anims", i);
    RefList refs;
    ShaderRefs(a.shaders, path + ".shaders", refs);
    AreaRefs(a.texAreas, path + ".texAreas", refs);
    EventRefs(a.events, path + ".events", refs);
    FillPool(a.pool, refs, path + ".pool");
  }
}

}  // namespace l3ddoc
