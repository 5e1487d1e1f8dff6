// Model files the reader must refuse, one per check, and files with junk it never follows that
// must still load. Shared by the reader's corrupt-input table and the tool's tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_model_texts.h"
#include "gfx3d/testing/l3d_model_samples.h"

namespace l3dsample {

struct CorruptRow {
  std::string what;
  std::string bytes;  // scrambled, as the game reads them
  std::string want;   // the fatal message, "" for a file that must load
};

inline std::string Format(const char* format, int value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

inline std::string ReadFailure(const char* name = "model.dgo") {
  char buf[512];
  std::snprintf(buf, sizeof buf, l3dtext::kTextCannotRead, name);
  return buf;
}

inline std::string U32Bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char(v >> (8 * i));
  return s;
}

// The unscrambled bytes of a prepared sample after a change.
inline std::string Plain(uint32_t v, const std::function<void(l3ddoc::Model&)>& change) {
  l3ddoc::Model doc = Model(v);
  l3ddoc::Prepare(doc, v);
  change(doc);
  std::string s = l3ddoc::Write(doc, v);
  l3ddoc::Scramble(s);
  return s;
}

inline std::string Scrambled(std::string plain) {
  l3ddoc::Scramble(plain);
  return plain;
}

// Replaces the first occurrence of from by to in the plain bytes; empty when it is missing.
inline std::string Patch(std::string plain, const std::string& from, const std::string& to) {
  size_t at = plain.find(from);
  if (at == std::string::npos) return "";
  plain.replace(at, from.size(), to);
  return plain;
}

// A marker event: GOFRAME to this target.
constexpr uint32_t kMarker = 0x5EC0DE01u;

inline void MarkFirstModelEvent(l3ddoc::Model& d) {
  l3ddoc::Event e;
  e.kind = 5;
  e.targetFrame = kMarker;
  e.frame = 3;
  d.events.items.insert(d.events.items.begin(), e);
}

// A part chain of bones nested depth levels deep, in a version-1 file of that one part.
inline std::string DeepBones(uint32_t depth) {
  std::string s = U32Bytes(0x4F44334C) + U32Bytes(1) + U32Bytes(0) + U32Bytes(0);
  s += U32Bytes(0) + U32Bytes(0) + U32Bytes(0);  // shaders, areas, events
  s += U32Bytes(1) + U32Bytes(1) + "p" + U32Bytes(0);  // one part "p", no pool
  s += U32Bytes(0) + U32Bytes(0) + U32Bytes(0) + U32Bytes(0) + U32Bytes(0);  // colours ... morph maps
  for (uint32_t i = 0; i < depth; ++i) s += U32Bytes(1) + U32Bytes(0) + U32Bytes(0) + std::string(24, '\0');
  s += U32Bytes(0);
  s += U32Bytes(0);                                // part shaders
  s += U32Bytes(0) + U32Bytes(0) + U32Bytes(0);    // groups, legacy collisions, legacy block B
  s += U32Bytes(0);                                // animations
  return Scrambled(s);
}

// A version-6 file whose legacy block B holds a tree nested depth levels deep.
inline std::string DeepLegacyTree(uint32_t depth) {
  std::string plain = Plain(6, [&](l3ddoc::Model& d) {
    d.legacyB[0].tree.clear();
    d.legacyB[0].blocksA.clear();
    d.legacyB[0].text1 = "DEEPTREE";
  });
  std::string from = U32Bytes(8) + "DEEPTREE";
  size_t at = plain.find(from);
  if (at == std::string::npos) return "";
  at += from.size();
  at += 4 + plain[at];  // the second text
  at += 4;              // the first block count (0)
  std::string tree;
  for (uint32_t i = 0; i < depth; ++i) tree += U32Bytes(1) + std::string(12, '\x01');
  tree += U32Bytes(0);
  plain.replace(at, 4, tree);
  return Scrambled(plain);
}

inline std::vector<CorruptRow> CorruptRows() {
  std::vector<CorruptRow> rows;
  const std::string read = ReadFailure();
  auto doc = [&](const char* what, uint32_t v, const std::function<void(l3ddoc::Model&)>& change,
                 const std::string& want) { rows.push_back({what, Scrambled(Plain(v, change)), want}); };
  auto keep = [](l3ddoc::Model&) {};

  // Header.
  {
    std::string p = Plain(13, keep);
    p[0] = 'X';
    rows.push_back({"magic", Scrambled(p), l3dtext::kTextBadMagic});
    p = Plain(13, keep);
    p[4] = 14;
    rows.push_back({"version 14", Scrambled(p), Format(l3dtext::kTextLoadVersion, 14)});
    p = Plain(13, keep);
    p.replace(8, 4, U32Bytes(0xFFFFFFFFu));
    rows.push_back({"name length 0xFFFFFFFF", Scrambled(p), read});
    p = Plain(13, keep);
    p.replace(8, 4, U32Bytes(0x7FFFFFF0u));
    rows.push_back({"name length past the end", Scrambled(p), read});
  }
  // Kinds.
  {
    std::string p = Plain(13, [](l3ddoc::Model& d) { d.name = "K"; d.pool = ""; });
    size_t at = 8 + 5 + 4 + 4;  // header, name, empty pool, shader count
    p[at] = 6;
    rows.push_back({"shader kind 6", Scrambled(p), Format(l3dtext::kTextShaderKind, 6)});
    std::string q = Plain(13, MarkFirstModelEvent);
    rows.push_back({"event kind 7", Scrambled(Patch(q, U32Bytes(5) + U32Bytes(kMarker), U32Bytes(7) + U32Bytes(kMarker))),
                    Format(l3dtext::kTextEventKind, 7)});
    doc("collision type 7", 13, [](l3ddoc::Model& d) { d.colls[0].type = 7; }, Format(l3dtext::kTextCollType, 7));
  }
  // Counts.
  {
    std::string q = Plain(13, MarkFirstModelEvent);
    std::string marker = U32Bytes(5) + U32Bytes(kMarker) + U32Bytes(3);
    // After the marker: the rest of the events, then the part count; the event count is earlier.
    l3ddoc::Model d = Model(13);
    MarkFirstModelEvent(d);
    uint32_t events = uint32_t(d.events.items.size());
    std::string countAndMarker = U32Bytes(events) + marker;
    rows.push_back({"event count past the end",
                    Scrambled(Patch(q, countAndMarker, U32Bytes(0x7FFFFFFFu) + marker)), read});
    std::string p = Plain(13, [](l3ddoc::Model& m) { m.anims.clear(); m.trailing.clear(); });
    p.replace(p.size() - 4, 4, U32Bytes(0x40000000u));
    rows.push_back({"animation count past the end", Scrambled(p), read});
    std::string b = Plain(13, [](l3ddoc::Model& m) { m.parts[0].bones[1].name = "BONENAME"; });
    rows.push_back({"bone name length 0xFFFFFFFF",
                    Scrambled(Patch(b, U32Bytes(8) + "BONENAME", U32Bytes(0xFFFFFFFFu) + "BONENAME")), read});
    rows.push_back({"bone name length 263", Scrambled(Patch(b, U32Bytes(8) + "BONENAME", U32Bytes(263) + "BONENAME")), read});
  }
  // Refs.
  auto ref = [&](const char* what, int64_t offset, uint32_t length, uint32_t p, const std::string& want) {
    doc(what, 13, [&](l3ddoc::Model& m) {
      uint32_t size = uint32_t(m.pool->size());
      m.shaders[0].name1 = {p != 0 ? uint32_t(0x1000 + size + offset) : 0, 0x1000, length, std::nullopt};
      if (p == 0) m.shaders[0].name1.b = 0xFFFFFFFFu;
    }, want);
  };
  ref("ref past the pool", -2, 3, 1, read);
  ref("ref ending at the pool's end", -3, 3, 1, "");
  ref("ref with a length past 32 bits", -3, 0xFFFFFFFFu, 1, read);
  ref("P = 0 with junk B and L", 0, 0xFFFFFFFFu, 0, "");
  doc("ref before the pool", 13, [](l3ddoc::Model& m) { m.shaders[0].name1 = {0x0FFF, 0x1000, 1, std::nullopt}; }, read);
  doc("effect's further name outside the pool", 13, [](l3ddoc::Model& m) {
    for (auto& e : m.events.items)
      if (e.kind == 2) e.further = {0xFFFFFFF0u, 1, 0xFFFFFFFFu, std::nullopt};
  }, "");
  // Runtime meshes.
  auto rt = [&](const char* what, const std::function<void(l3ddoc::Runtime&)>& change, const std::string& want) {
    doc(what, 13, [&](l3ddoc::Model& m) { change((*m.parts[1].runtimes)[0]); }, want);
  };
  rt("runtime mesh index = mesh count", [](l3ddoc::Runtime& r) { r.mesh = 2; }, read);
  rt("runtime blend count 5", [](l3ddoc::Runtime& r) { r.blend = 5; }, read);
  rt("runtime palette of 256", [](l3ddoc::Runtime& r) { r.palette.assign(256, 1); }, read);
  rt("runtime palette entry past the bones", [](l3ddoc::Runtime& r) { r.palette[0] = 5; }, read);
  rt("runtime palette entry = bone count", [](l3ddoc::Runtime& r) { r.palette[0] = 4; }, "");
  rt("runtime vertex palette byte past the palette", [](l3ddoc::Runtime& r) {
    r.blend = 4;
    r.vertices[0].palette[3] = uint8_t(r.palette.size() + 1);
  }, read);
  rt("runtime palette byte beyond the blend count", [](l3ddoc::Runtime& r) {
    r.blend = 1;
    r.vertices[0].palette[3] = 200;
  }, "");
  rt("runtime index = vertex count", [](l3ddoc::Runtime& r) { r.indices[1] = uint16_t(r.vertices.size()); }, read);
  rt("runtime too few indices", [](l3ddoc::Runtime& r) { r.primCount = 2; }, read);
  rt("runtime primitive type 7", [](l3ddoc::Runtime& r) { r.primType = 7; }, read);
  rt("runtime primitive type 0", [](l3ddoc::Runtime& r) { r.primType = 0; }, read);
  {
    std::string p = Plain(13, [](l3ddoc::Model& m) {
      l3ddoc::Runtime& r = (*m.parts[1].runtimes)[0];
      r.indices = {0x3231, 0, 1, 2};
      r.primCount = 1;
    });
    rows.push_back({"runtime index bytes odd",
                    Scrambled(Patch(p, U32Bytes(8) + "12", U32Bytes(7) + "12")), read});
  }
  doc("junk in the meshes of a part with runtime meshes", 13, [](l3ddoc::Model& m) {
    m.parts[1].meshes[0].vertices[0] = {99, 99, 99, 99};
    m.parts[1].meshes[0].indices[0] = 7777;
    m.parts[1].meshes[0].primType = 99;
  }, "");
  doc("junk in unused map-entry bytes", 13, [](l3ddoc::Model& m) {
    for (auto& e : m.parts[0].wmaps[0].entries) e.data[5] = 1e30f;
  }, "");
  // Parts to be compiled.
  auto compiled = [&](const char* what, uint32_t v, const std::function<void(l3ddoc::Part&)>& change,
                      const std::string& want) {
    doc(what, v, [&](l3ddoc::Model& m) {
      change(m.parts[1]);
      if (m.parts[1].runtimes) m.parts[1].runtimes->clear();
    }, want);
  };
  compiled("compiled: position index", 1, [](l3ddoc::Part& p) { p.meshes[0].vertices[1][0] = 3; }, read);
  compiled("compiled: normal index", 1, [](l3ddoc::Part& p) { p.meshes[0].vertices[1][1] = 2; }, read);
  compiled("compiled: colour index", 13, [](l3ddoc::Part& p) { p.meshes[0].vertices[1][2] = 3; }, read);
  compiled("compiled: uv index", 1, [](l3ddoc::Part& p) { p.meshes[0].vertices[1][3] = 3; }, read);
  compiled("compiled: index = vertex count", 1, [](l3ddoc::Part& p) { p.meshes[0].indices[2] = 3; }, read);
  compiled("compiled: too few indices", 1, [](l3ddoc::Part& p) { p.meshes[0].primCount = 2; }, read);
  // Morph maps.
  doc("morph entry runtime mesh index", 13, [](l3ddoc::Model& m) { m.parts[0].mmaps[0].entries[0].mesh = 2; }, read);
  doc("morph entry vertex index", 13, [](l3ddoc::Model& m) { m.parts[0].mmaps[0].entries[0].vertex = 3; }, read);
  doc("morph entry mesh index of a part to compile", 1, [](l3ddoc::Model& m) { m.parts[0].mmaps[0].entries[1].mesh = 2; },
      read);
  doc("morph of a motion without a part", 13, [](l3ddoc::Model& m) { m.anims[0].motions[2].groups.push_back({"g", {{1, 1}}}); },
      l3dtext::kTextNoMorphMap);
  doc("morph map number past the part's", 13, [](l3ddoc::Model& m) { m.anims[0].motions[0].groups[0].morphs[0].map = 2; },
      l3dtext::kTextNoMorphMap);
  // Numbers.
  doc("part number past the parts", 13, [](l3ddoc::Model& m) { m.groups[0].entries[0].part = 3; }, l3dtext::kTextNoPartNumber);
  doc("bone number past the bones", 13, [](l3ddoc::Model& m) { m.colls[0].spheres[0].bone = 5; }, l3dtext::kTextNoBoneNumber);
  doc("part group number past the groups", 13, [](l3ddoc::Model& m) { m.anims[0].group = 3; }, l3dtext::kTextNoPartGroupNumber);
  doc("pivot of a type 5 mesh", 7, [](l3ddoc::Model& m) { m.parts[0].meshes[0].primType = 5; }, l3dtext::kTextPivotType);
  // Nesting.
  rows.push_back({"bones nested 1024 deep", DeepBones(1024), ""});
  rows.push_back({"bones nested 1025 deep", DeepBones(1025), read});
  rows.push_back({"legacy tree nested 1024 deep", DeepLegacyTree(1024), ""});
  rows.push_back({"legacy tree nested 1025 deep", DeepLegacyTree(1025), read});
  return rows;
}

}  // namespace l3dsample
