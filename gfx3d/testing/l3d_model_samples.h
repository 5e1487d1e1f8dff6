// Model documents for the tests of the model reader, the writer and the tools: one per file
// version with every record, shader kind and event kind that version holds, texts, names and
// numbers all distinct, and the stored values the reader changes (blend byte 5, flags 3, type 6,
// a stored bit 16, a signed count with its top bit set).
#pragma once

#include <cstdint>
#include <string>

#include "gfx3d/model/l3d_model_doc.h"

namespace l3dsample {

// Distinct numbers: every call gives the next one.
class Numbers {
 public:
  float F() { return float(++n_) + 0.25f; }
  uint32_t U() { return 1000u + ++n_; }
  template <size_t N>
  std::array<float, N> V() {
    std::array<float, N> a{};
    for (float& f : a) f = F();
    return a;
  }
  template <size_t N>
  l3ddoc::Bytes<N> B() {
    l3ddoc::Bytes<N> b{};
    for (uint8_t& x : b) x = uint8_t(++n_);
    return b;
  }
  std::string T(const char* stem) { return std::string(stem) + "-" + std::to_string(++n_); }
  l3ddoc::Ref R(const char* stem) {
    l3ddoc::Ref r;
    r.text = T(stem);
    return r;
  }

 private:
  uint32_t n_ = 0;
};

inline std::vector<l3ddoc::Shader> Shaders(Numbers& n, uint32_t v, bool allKinds) {
  std::vector<l3ddoc::Shader> out;
  for (uint32_t kind = 0; kind <= 5; ++kind) {
    if (!allKinds && kind != 1 && kind != 3) continue;
    l3ddoc::Shader s;
    s.kind = kind;
    if (kind <= 2) s.colour1 = n.V<4>(), s.colour2 = n.V<4>();
    if (kind != 0) s.texture1 = n.R("tex1"), s.value1 = n.F();
    if (kind == 4 || kind == 5) s.texture2 = n.R("tex2"), s.value2 = n.F();
    if (kind == 2 || kind == 5) s.vector = n.V<3>();
    s.name1 = n.R("part");
    if (kind != 0) s.name2 = n.R("mesh");  // kind 0 keeps a mesh filter of none
    // A blend byte of 5 in files before 3 reads as 1; from 3 each is kept.
    s.blend = v <= 2 ? (kind == 0 ? 0 : 5) : kind + 1;
    s.edgeWidth = n.F();
    s.edgeColour = n.V<4>();
    out.push_back(s);
  }
  return out;
}

inline std::vector<l3ddoc::TexArea> Areas(Numbers& n) {
  l3ddoc::TexArea a;
  a.name = n.R("area");
  a.part = n.R("apart");
  a.mesh = n.R("amesh");
  a.texture = n.R("atex");
  a.u = n.F(), a.v = n.F(), a.width = n.F(), a.height = n.F();
  return {a};
}

inline l3ddoc::Event GoFrame(Numbers& n) {
  l3ddoc::Event e;
  e.kind = 5;
  e.targetFrame = n.U();
  e.frame = n.U();
  return e;
}

// Every kind, each SE and effect event followed by a GOFRAME (whose target reads right only when
// the fields before it were read at the right length).
inline l3ddoc::EventList Events(Numbers& n, uint32_t v) {
  l3ddoc::EventList list;
  l3ddoc::Event e;
  e.kind = 0;
  e.source = n.R("src");
  e.target = n.R("dst");
  e.frame = n.U();
  list.items.push_back(e);

  e = {};
  e.kind = 1;
  if (v >= 9) e.group = n.U();
  e.sound = n.U();
  if (v >= 13) e.choices = {n.U(), n.U(), n.U()};
  e.part = n.R("separt");
  e.bone = n.R("sebone");
  e.frame = n.U();
  list.items.push_back(e);
  list.items.push_back(GoFrame(n));

  for (uint32_t kind : {2u, 3u}) {
    e = {};
    e.kind = kind;
    e.root = n.U();
    e.part = n.R("efpart");
    e.bone = n.R("efbone");
    e.position = n.V<3>();
    e.rotation = n.V<4>();
    e.scale = n.V<3>();
    // The further name is handed on unread: its words need not point into the pool.
    e.further.p = 0x12345678u, e.further.b = 0x00000010u, e.further.l = n.U();
    if (v >= 10) e.trail1Part = n.R("t1part"), e.trail1Bone = n.R("t1bone");
    if (v >= 11) e.trail2Part = n.R("t2part"), e.trail2Bone = n.R("t2bone");
    if (v >= 12) e.life = n.U();
    e.frame = n.U();
    list.items.push_back(e);
    list.items.push_back(GoFrame(n));
  }

  e = {};
  e.kind = 4;
  e.coll = n.R("coll");
  e.flags = n.U();
  e.frame = n.U();
  list.items.push_back(e);

  e = {};
  e.kind = 6;
  e.part = n.R("tapart");
  e.mesh = n.R("tamesh");
  e.wave = 7, e.waveU = n.F(), e.waveV = n.F();
  e.relative = 9, e.baseU = n.F(), e.baseV = n.F();
  e.periodU = n.U(), e.periodV = n.U();
  e.scroll = 11, e.speedU = n.F(), e.speedV = n.F(), e.limitU = n.F(), e.limitV = n.F();
  e.frame = n.U();
  list.items.push_back(e);
  return list;
}

// A part of two triangle meshes, two weight maps, a morph map and the bones A (A1, A2), B.
inline l3ddoc::Part Part(Numbers& n, uint32_t v, const char* name) {
  l3ddoc::Part p;
  p.name = n.T(name);
  p.colours = {n.U(), n.U(), n.U()};
  p.uvs = {n.V<2>(), n.V<2>(), n.V<2>()};
  for (int k = 0; k < 2; ++k) {
    l3ddoc::Mesh m;
    m.name = n.T("mesh");
    m.flags = k == 0 ? 1u : 0u;
    m.texture = n.T("skin");
    m.primType = 4;
    m.primCount = 1;
    m.indices = {0, 1, 2};
    m.vertices = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 0, 2, 2}};
    m.positions = {n.V<3>(), n.V<3>(), n.V<3>()};
    m.normals = {n.V<3>(), n.V<3>()};
    if (v >= 8) m.pivot = n.V<3>();
    p.meshes.push_back(m);
  }
  auto entry = [&](uint32_t mesh, uint32_t vertex, float w) {
    l3ddoc::MapEntry e;
    e.mesh = mesh, e.vertex = vertex;
    e.data = n.V<6>();
    e.data[0] = w;
    return e;
  };
  p.wmaps.push_back({n.T("wa"), {entry(0, 0, 0.5f), entry(0, 1, 1.0f), entry(1, 2, 0.25f)}});
  p.wmaps.push_back({n.T("wb"), {entry(0, 0, 1.5f), entry(1, 2, 0.75f)}});
  p.mmaps.push_back({n.T("morph"), {entry(0, 2, n.F()), entry(1, 1, n.F())}});
  l3ddoc::Bone a{n.T("A"), p.wmaps[0].name, n.V<3>(), n.V<3>(), {}};
  a.children.push_back({n.T("A1"), "", n.V<3>(), n.V<3>(), {}});
  a.children.push_back({n.T("A2"), p.wmaps[1].name, n.V<3>(), n.V<3>(), {}});
  p.bones.push_back(a);
  p.bones.push_back({n.T("B"), "", n.V<3>(), n.V<3>(), {}});
  p.shaders = Shaders(n, v, false);
  return p;
}

inline l3ddoc::Model Model(uint32_t v) {
  Numbers n;
  l3ddoc::Model m;
  m.version = v;
  m.name = n.T("model");
  if (v == 0) m.word0 = 0xDEADBEEFu;
  m.shaders = Shaders(n, v, true);
  m.texAreas = Areas(n);
  m.events = Events(n, v);
  m.parts.push_back(Part(n, v, "body"));
  m.parts.push_back(Part(n, v, "arm"));

  l3ddoc::Group g;
  g.name = n.T("group");
  l3ddoc::Entry e;
  e.part = 1, e.linkPart = 0, e.linkBone = 3;  // no link part: no bone either
  e.vector = n.V<3>();
  e.shaders = Shaders(n, v, false);
  g.entries.push_back(e);
  e = {};
  e.part = 2, e.linkPart = 1, e.linkBone = 4;
  e.vector = n.V<3>();
  g.entries.push_back(e);
  m.groups.push_back(g);
  l3ddoc::Group empty;
  empty.name = n.T("empty");
  empty.emptyCount = 0x80000000u;
  m.groups.push_back(empty);

  if (v <= 3) {
    l3ddoc::LegacyColl c;
    c.word1 = n.U(), c.value = n.F(), c.text1 = n.T("lc1"), c.text2 = n.T("lc2");
    c.word2 = n.U(), c.word3 = n.U(), c.word4 = n.U(), c.block = n.B<12>();
    m.legacyColls = {c, c};
  } else {
    bool noRadius = v == 5 || v == 6;
    l3ddoc::Coll c;
    c.name = n.T("coll");
    c.name2 = n.T("coll2");
    c.type = 6, c.flags = 0x10001u;  // type 6 reads as 0 with bit 16 clear
    l3ddoc::Sphere s;
    s.part = 1, s.bone = 2, s.centre = n.V<3>();
    if (noRadius)
      s.dropped = n.B<12>();
    else
      s.radius = n.F();
    c.spheres.push_back(s);
    s.part = 0, s.bone = 7, s.centre = n.V<3>();  // no part: no bone, whatever the number
    if (noRadius)
      s.dropped = n.B<12>();
    else
      s.radius = n.F();
    c.spheres.push_back(s);
    m.colls.push_back(c);
    c = {};
    c.name = n.T("hit");
    c.type = 3, c.flags = 0x4;  // type 3 sets bit 16
    m.colls.push_back(c);
  }
  if (v == 6) {
    l3ddoc::LegacyA a;
    a.text1 = n.T("la1"), a.text2 = n.T("la2"), a.word = n.U();
    for (uint32_t kind : {0u, 1u, 2u, 3u}) {
      l3ddoc::LegacyAEntry en;
      en.kind = kind, en.block12 = n.B<12>(), en.block16 = n.B<16>(), en.values = n.V<6>();
      if (kind == 1) en.extra = n.B<12>();
      if (kind >= 2) en.extraValue = n.F();
      a.entries.push_back(en);
    }
    m.legacyA.push_back(a);
  }
  if (v <= 6) {
    l3ddoc::LegacyB b;
    b.text1 = n.T("lb1"), b.text2 = n.T("lb2");
    b.blocksA = {n.B<316>()};
    l3ddoc::LegacyNode leaf{{n.U(), n.U(), n.U()}, {}};
    l3ddoc::LegacyNode node{{n.U(), n.U(), n.U()}, {leaf, leaf}};
    b.tree = {node, leaf};
    b.blocksB = {n.B<304>(), n.B<304>()};
    b.triples = {{n.U(), n.U(), n.U()}};
    m.legacyB.push_back(b);
  }

  l3ddoc::Anim a;
  a.name = n.T("anim");
  a.flags = 3;  // reads as 1
  a.last = n.U(), a.loop = n.U(), a.group = 1;
  a.shaders = Shaders(n, v, false);
  a.texAreas = Areas(n);
  a.events = Events(n, v);
  l3ddoc::Motion mo;
  mo.part = 1, mo.bone = 0;
  for (int k = 0; k < 2; ++k) {
    l3ddoc::Key key;
    key.frame = n.U(), key.flags = 2, key.position = n.V<3>(), key.rotation = n.V<4>(), key.scale = n.V<3>();
    mo.keys.push_back(key);
  }
  mo.groups.push_back({n.T("mg"), {{n.U(), 1}, {n.U(), 0}}});
  a.motions.push_back(mo);
  mo = {};
  mo.part = 1, mo.bone = 3;
  a.motions.push_back(mo);
  mo = {};
  mo.part = 0, mo.bone = 5;  // no part: no bone
  a.motions.push_back(mo);
  m.anims.push_back(a);
  l3ddoc::Anim b;
  b.name = n.T("still");
  b.events.emptyCount = 0xFFFFFFFFu;  // -1: no events
  m.anims.push_back(b);
  m.trailing = "tail";
  return m;
}

// A prepared document: pools laid out, runtime meshes compiled, ready to write.
inline l3ddoc::Model Prepared(uint32_t v) {
  l3ddoc::Model m = Model(v);
  l3ddoc::Prepare(m, v);
  return m;
}

}  // namespace l3dsample
