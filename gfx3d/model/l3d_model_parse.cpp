// The model file read into a document, field by field as stored.
#include <cstring>

#include "base/lerr.h"
#include "gfx3d/model/l3d_file_read.h"
#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_model_texts.h"
#include "gfx3d/model/l3d_object_data.h"

using zutl::DFile;

namespace l3ddoc {
namespace {

const char kRec[] = "L3DObjectData::Load";

template <class T>
void Vec(DFile& f, T& v) {
  l3dio::Block(f, v.data(), uint32_t(sizeof(v)));
}

template <size_t N>
void Blk(DFile& f, Bytes<N>& b) {
  l3dio::Block(f, b.data(), N);
}

Ref ReadRef(DFile& f, const std::string& pool) {
  Ref r;
  uint32_t w[3];
  l3dio::RawRef(f, w);
  r.p = w[0], r.b = w[1], r.l = w[2];
  if (r.p != 0) {
    int64_t offset = int32_t(r.p - r.b);
    if (offset >= 0 && uint64_t(offset) + r.l <= pool.size()) r.text = pool.substr(size_t(offset), r.l);
  }
  return r;
}

void ReadShaders(DFile& f, std::vector<Shader>& out, const std::string& pool, uint32_t v) {
  uint32_t n = l3dio::Count(f, 65, "L3DObjectData::_LoadShader", "shader option count");
  out.resize(n);
  for (Shader& s : out) {
    s.kind = l3dio::U32(f);
    if (s.kind > 5) lerrFatal(l3dtext::kTextShaderKind, int(s.kind));
    if (s.kind <= 2) {
      Vec(f, s.colour1);
      Vec(f, s.colour2);
    }
    if (s.kind != 0) {
      s.texture1 = ReadRef(f, pool);
      s.value1 = l3dio::F32(f);
    }
    if (s.kind == 4 || s.kind == 5) {
      s.texture2 = ReadRef(f, pool);
      s.value2 = l3dio::F32(f);
    }
    if (s.kind == 2 || s.kind == 5) Vec(f, s.vector);
    s.name1 = ReadRef(f, pool);
    s.name2 = ReadRef(f, pool);
    s.blend = v <= 2 ? l3dio::U8(f) : l3dio::U32(f);
    s.edgeWidth = l3dio::F32(f);
    Vec(f, s.edgeColour);
  }
}

void ReadTexAreas(DFile& f, std::vector<TexArea>& out, const std::string& pool) {
  uint32_t n = l3dio::Count(f, 64, "L3DObjectData::_LoadTexArea", "texture area count");
  out.resize(n);
  for (TexArea& a : out) {
    a.name = ReadRef(f, pool);
    a.part = ReadRef(f, pool);
    a.mesh = ReadRef(f, pool);
    a.texture = ReadRef(f, pool);
    a.u = l3dio::F32(f);
    a.v = l3dio::F32(f);
    a.width = l3dio::F32(f);
    a.height = l3dio::F32(f);
  }
}

void ReadEvents(DFile& f, EventList& out, const std::string& pool, uint32_t v) {
  static const char kEv[] = "L3DObjectData::_LoadEvent";
  uint32_t stored = 0;
  uint32_t n = l3dio::SignedCount(f, 12, kEv, "event count", &stored);
  out.emptyCount = n == 0 ? stored : 0;
  out.items.resize(n);
  for (Event& e : out.items) {
    e.kind = l3dio::U32(f);
    if (e.kind > 6) lerrFatal(l3dtext::kTextEventKind, int(e.kind));
    switch (e.kind) {
      case 0:
        e.source = ReadRef(f, pool);
        e.target = ReadRef(f, pool);
        break;
      case 1: {
        if (v >= 9) e.group = l3dio::U32(f);
        e.sound = l3dio::U32(f);
        if (v >= 13) {
          uint32_t c = l3dio::Count(f, 4, kEv, "sound choice count");
          e.choices.resize(c);
          for (uint32_t& x : e.choices) x = l3dio::U32(f);
        }
        e.part = ReadRef(f, pool);
        e.bone = ReadRef(f, pool);
        break;
      }
      case 2:
      case 3:
        e.root = l3dio::U32(f);
        e.part = ReadRef(f, pool);
        e.bone = ReadRef(f, pool);
        Vec(f, e.position);
        Vec(f, e.rotation);
        Vec(f, e.scale);
        e.further = ReadRef(f, pool);
        if (v >= 10) {
          e.trail1Part = ReadRef(f, pool);
          e.trail1Bone = ReadRef(f, pool);
        }
        if (v >= 11) {
          e.trail2Part = ReadRef(f, pool);
          e.trail2Bone = ReadRef(f, pool);
        }
        if (v >= 12) e.life = l3dio::U32(f);
        break;
      case 4:
        e.coll = ReadRef(f, pool);
        e.flags = l3dio::U32(f);
        break;
      case 5:
        e.targetFrame = l3dio::U32(f);
        break;
      default:
        e.part = ReadRef(f, pool);
        e.mesh = ReadRef(f, pool);
        e.wave = l3dio::U8(f);
        e.waveU = l3dio::F32(f);
        e.waveV = l3dio::F32(f);
        e.relative = l3dio::U8(f);
        e.baseU = l3dio::F32(f);
        e.baseV = l3dio::F32(f);
        e.periodU = l3dio::U32(f);
        e.periodV = l3dio::U32(f);
        e.scroll = l3dio::U8(f);
        e.speedU = l3dio::F32(f);
        e.speedV = l3dio::F32(f);
        e.limitU = l3dio::F32(f);
        e.limitV = l3dio::F32(f);
        break;
    }
    e.frame = l3dio::U32(f);
  }
}

template <class T>
void ReadVecs(DFile& f, std::vector<T>& out, const char* field) {
  uint32_t n = l3dio::Count(f, sizeof(T), "L3DPartData::_Load", field);
  out.resize(n);
  l3dio::Block(f, out.data(), uint32_t(uint64_t(n) * sizeof(T)));
}

void ReadMaps(DFile& f, std::vector<Map>& out) {
  uint32_t n = l3dio::Count(f, 8, "L3DPartData::_Load", "map count");
  out.resize(n);
  for (Map& m : out) {
    l3dio::Name(f, m.name, "L3DPartData::_Load", "map name length");
    uint32_t c = l3dio::Count(f, 32, "L3DPartData::_Load", "map entry count");
    m.entries.resize(c);
    for (MapEntry& e : m.entries) {
      e.mesh = l3dio::U32(f);
      e.vertex = l3dio::U32(f);
      Vec(f, e.data);
    }
  }
}

void ReadBones(DFile& f, std::vector<Bone>& out, uint32_t depth) {
  static const char kB[] = "L3DPartData::_LoadBone";
  uint32_t n = l3dio::Count(f, 36, kB, "bone count");
  if (n != 0) l3dio::Check(depth < kL3DMaxBoneDepth, f, kB, "bone nesting depth", depth);
  out.resize(n);
  for (Bone& b : out) {
    l3dio::Name(f, b.name, kB, "bone name length");
    l3dio::Name(f, b.wmap, kB, "weight map name length");
    Vec(f, b.position);
    Vec(f, b.second);
    ReadBones(f, b.children, depth + 1);
  }
}

void ReadPart(DFile& f, Part& p, uint32_t v) {
  static const char kP[] = "L3DPartData::_Load";
  l3dio::Text(f, p.name, kP, "name length");
  p.pool.emplace();
  l3dio::Text(f, *p.pool, kP, "pool length");
  ReadVecs(f, p.colours, "colour count");
  ReadVecs(f, p.uvs, "uv count");
  uint32_t n = l3dio::Count(f, v >= 8 ? 48 : 36, kP, "mesh count");
  p.meshes.resize(n);
  for (Mesh& m : p.meshes) {
    l3dio::Name(f, m.name, kP, "mesh name length");
    m.flags = l3dio::U32(f);
    l3dio::Name(f, m.texture, kP, "texture name length");
    m.primType = l3dio::U32(f);
    m.primCount = l3dio::U32(f);
    ReadVecs(f, m.indices, "index count");
    ReadVecs(f, m.vertices, "vertex count");
    ReadVecs(f, m.positions, "position count");
    ReadVecs(f, m.normals, "normal count");
    if (v >= 8) {
      m.pivot.emplace();
      Vec(f, *m.pivot);
    }
  }
  ReadMaps(f, p.wmaps);
  ReadMaps(f, p.mmaps);
  ReadBones(f, p.bones, 0);
  ReadShaders(f, p.shaders, *p.pool, v);
  if (v >= 2) {
    uint32_t r = l3dio::Count(f, 28, kP, "runtime mesh count");
    p.runtimes.emplace(r);
    for (Runtime& rt : *p.runtimes) {
      rt.mesh = l3dio::U32(f);
      ReadVecs(f, rt.vertices, "runtime vertex count");
      rt.blend = l3dio::U32(f);
      uint32_t bytes = l3dio::Count(f, 1, kP, "runtime index byte count");
      l3dio::Check(bytes % 2 == 0, f, kP, "runtime index byte count", bytes);
      rt.indices.resize(bytes / 2);
      for (uint16_t& x : rt.indices) {
        uint8_t b[2];
        l3dio::Block(f, b, 2);
        x = uint16_t(b[0] | b[1] << 8);
      }
      rt.primType = l3dio::U32(f);
      rt.primCount = l3dio::U32(f);
      ReadVecs(f, rt.palette, "runtime palette count");
    }
  }
}

void ReadNode(DFile& f, std::vector<LegacyNode>& out, uint32_t depth) {
  uint32_t n = l3dio::Count(f, 16, kRec, "legacy tree count");
  if (n != 0) l3dio::Check(depth < kL3DMaxBoneDepth, f, kRec, "legacy tree nesting depth", depth);
  out.resize(n);
  for (LegacyNode& node : out) {
    Vec(f, node.words);
    ReadNode(f, node.children, depth + 1);
  }
}

}  // namespace

void ParseLegacyColl(DFile& f, std::vector<LegacyColl>& out) {
  uint32_t n = l3dio::Count(f, 40, kRec, "legacy collision count");
  out.resize(n);
  for (LegacyColl& c : out) {
    c.word1 = l3dio::U32(f);
    c.value = l3dio::F32(f);
    l3dio::Text(f, c.text1, kRec, "legacy collision text length");
    l3dio::Text(f, c.text2, kRec, "legacy collision text length");
    c.word2 = l3dio::U32(f);
    c.word3 = l3dio::U32(f);
    c.word4 = l3dio::U32(f);
    Blk(f, c.block);
  }
}

void ParseLegacyA(DFile& f, std::vector<LegacyA>& out) {
  uint32_t n = l3dio::Count(f, 16, kRec, "legacy block A count");
  out.resize(n);
  for (LegacyA& a : out) {
    l3dio::Text(f, a.text1, kRec, "legacy block A text length");
    l3dio::Text(f, a.text2, kRec, "legacy block A text length");
    a.word = l3dio::U32(f);
    uint32_t m = l3dio::Count(f, 56, kRec, "legacy block A entry count");
    a.entries.resize(m);
    for (LegacyAEntry& e : a.entries) {
      e.kind = l3dio::U32(f);
      Blk(f, e.block12);
      Blk(f, e.block16);
      Vec(f, e.values);
      if (e.kind == 1) Blk(f, e.extra);
      if (e.kind == 2 || e.kind == 3) e.extraValue = l3dio::F32(f);
    }
  }
}

void ParseLegacyB(DFile& f, std::vector<LegacyB>& out) {
  uint32_t n = l3dio::Count(f, 24, kRec, "legacy block B count");
  out.resize(n);
  for (LegacyB& b : out) {
    l3dio::Text(f, b.text1, kRec, "legacy block B text length");
    l3dio::Text(f, b.text2, kRec, "legacy block B text length");
    uint32_t a = l3dio::Count(f, 316, kRec, "legacy block B first block count");
    b.blocksA.resize(a);
    for (auto& x : b.blocksA) Blk(f, x);
    ReadNode(f, b.tree, 0);
    uint32_t c = l3dio::Count(f, 304, kRec, "legacy block B second block count");
    b.blocksB.resize(c);
    for (auto& x : b.blocksB) Blk(f, x);
    uint32_t t = l3dio::Count(f, 12, kRec, "legacy block B entry count");
    b.triples.resize(t);
    for (auto& x : b.triples) Vec(f, x);
  }
}

Model Parse(DFile& f) {
  Model m;
  m.magic = l3dio::U32(f);
  if (m.magic != kL3DMagic) lerrFatal(l3dtext::kTextBadMagic);
  uint32_t v = l3dio::U32(f);
  if (v > kL3DMaxVersion) lerrFatal(l3dtext::kTextLoadVersion, int(v));
  m.version = v;
  l3dio::Text(f, m.name, kRec, "name length");
  m.pool.emplace();
  l3dio::Text(f, *m.pool, kRec, "pool length");
  if (v == 0) m.word0 = l3dio::U32(f);
  ReadShaders(f, m.shaders, *m.pool, v);
  ReadTexAreas(f, m.texAreas, *m.pool);
  ReadEvents(f, m.events, *m.pool, v);

  uint32_t n = l3dio::Count(f, 36, kRec, "part count");
  m.parts.resize(n);
  for (Part& p : m.parts) ReadPart(f, p, v);

  n = l3dio::Count(f, 8, kRec, "part group count");
  m.groups.resize(n);
  for (Group& g : m.groups) {
    l3dio::Text(f, g.name, "L3DPartGroupData::_Load", "name length");
    uint32_t stored = 0;
    uint32_t c = l3dio::SignedCount(f, 32, "L3DPartGroupData::_Load", "entry count", &stored);
    g.emptyCount = c == 0 ? stored : 0;
    g.entries.resize(c);
    for (Entry& e : g.entries) {
      e.part = l3dio::U32(f);
      e.pool.emplace();
      l3dio::Text(f, *e.pool, "L3DPartGroupData::_Load", "entry pool length");
      e.linkPart = l3dio::U32(f);
      e.linkBone = l3dio::U32(f);
      Vec(f, e.vector);
      ReadShaders(f, e.shaders, *e.pool, v);
    }
  }

  if (v <= 3) {
    ParseLegacyColl(f, m.legacyColls);
  } else {
    static const char kC[] = "L3DCollGroupData::_Load";
    bool noRadius = v == 5 || v == 6;
    n = l3dio::Count(f, 20, kRec, "collision group count");
    m.colls.resize(n);
    for (Coll& c : m.colls) {
      l3dio::Text(f, c.name, kC, "name length");
      l3dio::Text(f, c.name2, kC, "second name length");
      c.type = l3dio::U32(f);
      c.flags = l3dio::U32(f);
      uint32_t s = l3dio::Count(f, noRadius ? 32 : 24, kC, "sphere count");
      c.spheres.resize(s);
      for (Sphere& sp : c.spheres) {
        sp.part = l3dio::U32(f);
        sp.bone = l3dio::U32(f);
        Vec(f, sp.centre);
        if (noRadius)
          Blk(f, sp.dropped);
        else
          sp.radius = l3dio::F32(f);
      }
    }
  }
  if (v == 6) ParseLegacyA(f, m.legacyA);
  if (v <= 6) ParseLegacyB(f, m.legacyB);

  static const char kA[] = "L3DAnimData::_Load";
  n = l3dio::Count(f, 40, kRec, "animation count");
  m.anims.resize(n);
  for (Anim& a : m.anims) {
    l3dio::Text(f, a.name, kA, "name length");
    a.pool.emplace();
    l3dio::Text(f, *a.pool, kA, "pool length");
    a.flags = l3dio::U32(f);
    a.last = l3dio::U32(f);
    a.loop = l3dio::U32(f);
    a.group = l3dio::U32(f);
    ReadShaders(f, a.shaders, *a.pool, v);
    ReadTexAreas(f, a.texAreas, *a.pool);
    ReadEvents(f, a.events, *a.pool, v);
    uint32_t mc = l3dio::Count(f, 16, kA, "motion count");
    a.motions.resize(mc);
    for (Motion& mo : a.motions) {
      mo.part = l3dio::U32(f);
      mo.bone = l3dio::U32(f);
      uint32_t k = l3dio::Count(f, 48, kA, "key count");
      mo.keys.resize(k);
      for (Key& key : mo.keys) {
        uint8_t b[48];
        l3dio::Block(f, b, 48);
        std::memcpy(&key.frame, b, 4);
        std::memcpy(&key.flags, b + 4, 4);
        std::memcpy(key.position.data(), b + 8, 12);
        std::memcpy(key.rotation.data(), b + 20, 16);
        std::memcpy(key.scale.data(), b + 36, 12);
      }
      uint32_t g = l3dio::Count(f, 8, kA, "morph group count");
      mo.groups.resize(g);
      for (MorphGroup& grp : mo.groups) {
        l3dio::Text(f, grp.name, kA, "morph group name length");
        uint32_t c = l3dio::Count(f, 8, kA, "morph count");
        grp.morphs.resize(c);
        for (Morph& mp : grp.morphs) {
          mp.frame = l3dio::U32(f);
          mp.map = l3dio::U32(f);
        }
      }
    }
  }
  uint64_t rest = l3dio::Remaining(f);
  if (rest != 0 && rest < (uint64_t(1) << 31)) {
    m.trailing.assign(size_t(rest), '\0');
    l3dio::Block(f, m.trailing.data(), uint32_t(rest));
  }
  return m;
}

void Scramble(std::string& bytes, uint64_t start) {
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t((start + i) & 0xFF));
}

}  // namespace l3ddoc
