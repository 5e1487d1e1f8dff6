// The model reader: documents of every version written by the writer and read back field by
// field under that version's rules, files assembled byte by byte, the lookups and the edge cases.
#include "gfx3d/model/l3d_object_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_model_texts.h"
#include "gfx3d/testing/l3d_model_load.h"
#include "gfx3d/testing/l3d_model_samples.h"

using l3dsample::Items;
using zutl::rcptr;

namespace {

// ---- Field-by-field comparison --------------------------------------------------------------------

void ExpectRef(const L3D_TEXTREF& got, const l3ddoc::Ref& want, const char* pool, const std::string& what) {
  SCOPED_TRACE(what);
  if (want.p == 0) {
    EXPECT_EQ(got.text, nullptr);
    EXPECT_EQ(got.length, 0u);
    return;
  }
  ASSERT_NE(got.text, nullptr);
  EXPECT_EQ(got.text, pool + int32_t(want.p - want.b));
  EXPECT_EQ(got.length, want.l);
  if (want.text) {
    EXPECT_EQ(std::string(got.text, got.length), *want.text);
  }
}

template <size_t N>
void ExpectVec(const float* got, const std::array<float, N>& want, const std::string& what) {
  for (size_t i = 0; i < N; ++i) EXPECT_EQ(got[i], want[i]) << what << "[" << i << "]";
}

void ExpectShaders(zutl::DList<L3D_RENDERER_SHADEROPT>& list, const std::vector<l3ddoc::Shader>& want,
                   const char* pool, uint32_t v, const std::string& what) {
  auto got = Items(list);
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const l3ddoc::Shader& w = want[i];
    L3D_RENDERER_SHADEROPT* g = got[i].Get();
    std::string at = what + "[" + std::to_string(i) + "]";
    EXPECT_EQ(g->kind, w.kind) << at;
    ExpectRef(g->name1, w.name1, pool, at + ".name1");
    ExpectRef(g->name2, w.name2, pool, at + ".name2");
    EXPECT_EQ(g->blend, v <= 2 ? (w.blend != 0 ? 1u : 0u) : w.blend) << at;
    EXPECT_EQ(g->edgeWidth, w.edgeWidth) << at;
    ExpectVec(&g->edgeColor.x, w.edgeColour, at + ".edgeColour");
    switch (w.kind) {
      case 0: {
        auto* s = static_cast<L3D_RENDERER_SHADEROPT_NORMAL*>(g);
        ExpectVec(&s->color1.x, w.colour1, at), ExpectVec(&s->color2.x, w.colour2, at);
        break;
      }
      case 1: {
        auto* s = static_cast<L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(g);
        ExpectVec(&s->color1.x, w.colour1, at), ExpectVec(&s->color2.x, w.colour2, at);
        ExpectRef(s->highlightTexture, w.texture1, pool, at + ".texture1");
        EXPECT_EQ(s->highlightValue, w.value1) << at;
        break;
      }
      case 2: {
        auto* s = static_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(g);
        ExpectVec(&s->color1.x, w.colour1, at), ExpectVec(&s->color2.x, w.colour2, at);
        ExpectRef(s->furTexture, w.texture1, pool, at + ".texture1");
        EXPECT_EQ(s->furValue, w.value1) << at;
        ExpectVec(&s->furVector.x, w.vector, at + ".vector");
        break;
      }
      case 3: {
        auto* s = static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(g);
        ExpectRef(s->texture1, w.texture1, pool, at + ".texture1");
        EXPECT_EQ(s->value1, w.value1) << at;
        break;
      }
      case 4: {
        auto* s = static_cast<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(g);
        ExpectRef(s->texture1, w.texture1, pool, at + ".texture1");
        EXPECT_EQ(s->value1, w.value1) << at;
        ExpectRef(s->texture2, w.texture2, pool, at + ".texture2");
        EXPECT_EQ(s->value2, w.value2) << at;
        break;
      }
      default: {
        auto* s = static_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(g);
        ExpectRef(s->texture1, w.texture1, pool, at + ".texture1");
        EXPECT_EQ(s->value1, w.value1) << at;
        ExpectRef(s->texture2, w.texture2, pool, at + ".texture2");
        EXPECT_EQ(s->value2, w.value2) << at;
        ExpectVec(&s->furVector.x, w.vector, at + ".vector");
        break;
      }
    }
  }
}

void ExpectAreas(zutl::DList<L3D_OBJDATA_TEXAREA>& list, const std::vector<l3ddoc::TexArea>& want, const char* pool,
                 const std::string& what) {
  auto got = Items(list);
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ExpectRef(got[i]->name, want[i].name, pool, what + ".name");
    ExpectRef(got[i]->partName, want[i].part, pool, what + ".part");
    ExpectRef(got[i]->meshName, want[i].mesh, pool, what + ".mesh");
    ExpectRef(got[i]->textureName, want[i].texture, pool, what + ".texture");
    EXPECT_EQ(got[i]->u, want[i].u);
    EXPECT_EQ(got[i]->v, want[i].v);
    EXPECT_EQ(got[i]->width, want[i].width);
    EXPECT_EQ(got[i]->height, want[i].height);
  }
}

void ExpectEvents(zutl::DList<L3D_OBJDATA_EVENT>& list, const l3ddoc::EventList& want, const char* pool, uint32_t v,
                  const std::string& what) {
  auto got = Items(list);
  ASSERT_EQ(got.size(), want.items.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const l3ddoc::Event& w = want.items[i];
    std::string at = what + "[" + std::to_string(i) + "]";
    EXPECT_EQ(got[i]->kind, w.kind) << at;
    EXPECT_EQ(got[i]->frame, w.frame) << at;
    switch (w.kind) {
      case 0: {
        auto* e = static_cast<L3D_OBJDATA_EVENT_TEXSET*>(got[i].Get());
        ExpectRef(e->source, w.source, pool, at + ".source");
        ExpectRef(e->target, w.target, pool, at + ".target");
        break;
      }
      case 1: {
        auto* e = static_cast<L3D_OBJDATA_EVENT_SE*>(got[i].Get());
        EXPECT_EQ(e->group, v >= 9 ? w.group : 0u) << at;
        EXPECT_EQ(e->sound, w.sound) << at;
        ASSERT_EQ(e->choiceCount, v >= 13 ? w.choices.size() : 0u) << at;
        for (uint32_t k = 0; k < e->choiceCount; ++k) EXPECT_EQ(e->choices[k], w.choices[k]) << at;
        ExpectRef(e->partName, w.part, pool, at + ".part");
        ExpectRef(e->boneName, w.bone, pool, at + ".bone");
        break;
      }
      case 2:
      case 3: {
        auto* e = static_cast<L3D_OBJDATA_EVENT_EFFECT*>(got[i].Get());
        EXPECT_EQ(e->root, w.root) << at;
        ExpectRef(e->partName, w.part, pool, at + ".part");
        ExpectRef(e->boneName, w.bone, pool, at + ".bone");
        ExpectVec(&e->position.x, w.position, at);
        ExpectVec(&e->rotation.x, w.rotation, at);
        ExpectVec(&e->scale.x, w.scale, at);
        EXPECT_EQ(e->further.p, w.further.p) << at;
        EXPECT_EQ(e->further.b, w.further.b) << at;
        EXPECT_EQ(e->further.l, w.further.l) << at;
        l3ddoc::Ref none;
        ExpectRef(e->trail1Part, v >= 10 ? w.trail1Part : none, pool, at + ".trail1Part");
        ExpectRef(e->trail1Bone, v >= 10 ? w.trail1Bone : none, pool, at + ".trail1Bone");
        ExpectRef(e->trail2Part, v >= 11 ? w.trail2Part : none, pool, at + ".trail2Part");
        ExpectRef(e->trail2Bone, v >= 11 ? w.trail2Bone : none, pool, at + ".trail2Bone");
        EXPECT_EQ(e->life, v >= 12 ? w.life : 0xFFFFFFFFu) << at;
        break;
      }
      case 4: {
        auto* e = static_cast<L3D_OBJDATA_EVENT_SETCOLL*>(got[i].Get());
        ExpectRef(e->collName, w.coll, pool, at + ".coll");
        EXPECT_EQ(e->flags, w.flags) << at;
        break;
      }
      case 5:
        EXPECT_EQ(static_cast<L3D_OBJDATA_EVENT_GOFRAME*>(got[i].Get())->target, w.targetFrame) << at;
        break;
      default: {
        auto* e = static_cast<L3D_OBJDATA_EVENT_TEXANIM*>(got[i].Get());
        ExpectRef(e->partName, w.part, pool, at + ".part");
        ExpectRef(e->meshName, w.mesh, pool, at + ".mesh");
        const L3D_TEXANIM_MOTION& t = e->motion;
        EXPECT_EQ(t.wave, w.wave);
        EXPECT_EQ(t.waveU, w.waveU);
        EXPECT_EQ(t.waveV, w.waveV);
        EXPECT_EQ(t.relative, w.relative);
        EXPECT_EQ(t.baseU, w.baseU);
        EXPECT_EQ(t.baseV, w.baseV);
        EXPECT_EQ(t.periodU, w.periodU);
        EXPECT_EQ(t.periodV, w.periodV);
        EXPECT_EQ(t.scroll, w.scroll);
        EXPECT_EQ(t.speedU, w.speedU);
        EXPECT_EQ(t.speedV, w.speedV);
        EXPECT_EQ(t.limitU, w.limitU);
        EXPECT_EQ(t.limitV, w.limitV);
        break;
      }
    }
  }
}

void ExpectPool(const zutl::DString& text, uint32_t size, const std::optional<std::string>& want) {
  ASSERT_TRUE(want.has_value());
  ASSERT_EQ(size, want->size());
  EXPECT_EQ(std::memcmp(text.c_str(), want->data(), size), 0);
}

void ExpectBones(uint32_t count, const rcptr<L3D_PARTDATA_BONE[]>& bones, const std::vector<l3ddoc::Bone>& want,
                 std::vector<const L3D_PARTDATA_BONE*>& order) {
  ASSERT_EQ(count, want.size());
  for (uint32_t i = 0; i < count; ++i) {
    const L3D_PARTDATA_BONE& b = bones[i];
    order.push_back(&b);
    EXPECT_EQ(std::string(b.name), want[i].name);
    EXPECT_EQ(std::string(b.wmapName), want[i].wmap);
    ExpectVec(&b.position.x, want[i].position, "bone position");
    ExpectVec(&b.second.x, want[i].second, "bone second vector");
    ExpectBones(b.childCount, b.children, want[i].children, order);
  }
}

void ExpectPart(L3DPartData& p, const l3ddoc::Part& w, uint32_t v, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(std::string(p.name.c_str()), w.name);
  ExpectPool(p.pool, p.poolSize, w.pool);
  ASSERT_EQ(p.colourCount, w.colours.size());
  for (uint32_t i = 0; i < p.colourCount; ++i) EXPECT_EQ(p.colours[i], w.colours[i]);
  ASSERT_EQ(p.uvCount, w.uvs.size());
  for (uint32_t i = 0; i < p.uvCount; ++i) ExpectVec(&p.uvs[i].x, w.uvs[i], "uv");
  ASSERT_EQ(p.meshCount, w.meshes.size());
  for (uint32_t i = 0; i < p.meshCount; ++i) {
    const L3D_PARTDATA_MESH& m = p.meshes[i];
    const l3ddoc::Mesh& wm = w.meshes[i];
    EXPECT_EQ(std::string(m.name), wm.name);
    EXPECT_EQ(m.flags, v <= 7 ? (wm.flags | 2u) : wm.flags);
    EXPECT_EQ(std::string(m.texture), wm.texture);
    EXPECT_EQ(m.primType, wm.primType);
    EXPECT_EQ(m.primCount, wm.primCount);
    ASSERT_EQ(m.indexCount, wm.indices.size());
    for (uint32_t k = 0; k < m.indexCount; ++k) EXPECT_EQ(m.indices[k], wm.indices[k]);
    ASSERT_EQ(m.vertexCount, wm.vertices.size());
    for (uint32_t k = 0; k < m.vertexCount; ++k) {
      EXPECT_EQ(m.vertices[k].position, wm.vertices[k][0]);
      EXPECT_EQ(m.vertices[k].normal, wm.vertices[k][1]);
      EXPECT_EQ(m.vertices[k].colour, wm.vertices[k][2]);
      EXPECT_EQ(m.vertices[k].uv, wm.vertices[k][3]);
    }
    ASSERT_EQ(m.positionCount, wm.positions.size());
    for (uint32_t k = 0; k < m.positionCount; ++k) ExpectVec(&m.positions[k].x, wm.positions[k], "position");
    ASSERT_EQ(m.normalCount, wm.normals.size());
    for (uint32_t k = 0; k < m.normalCount; ++k) ExpectVec(&m.normals[k].x, wm.normals[k], "normal");
    if (v >= 8) {
      ExpectVec(&m.pivot.x, *wm.pivot, "pivot");
    } else {
      L3D_VEC3 c = L3DPartData::CalcMatPivot(m);
      EXPECT_EQ(m.pivot.x, c.x);
      EXPECT_EQ(m.pivot.y, c.y);
      EXPECT_EQ(m.pivot.z, c.z);
    }
  }
  for (int kind = 0; kind < 2; ++kind) {
    uint32_t count = kind == 0 ? p.wmapCount : p.mmapCount;
    const rcptr<L3D_PARTDATA_MAP[]>& maps = kind == 0 ? p.wmaps : p.mmaps;
    const std::vector<l3ddoc::Map>& wmaps = kind == 0 ? w.wmaps : w.mmaps;
    ASSERT_EQ(count, wmaps.size());
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(std::string(maps[i].name), wmaps[i].name);
      ASSERT_EQ(maps[i].entryCount, wmaps[i].entries.size());
      for (uint32_t k = 0; k < maps[i].entryCount; ++k) {
        EXPECT_EQ(maps[i].entries[k].mesh, wmaps[i].entries[k].mesh);
        EXPECT_EQ(maps[i].entries[k].vertex, wmaps[i].entries[k].vertex);
        ExpectVec(maps[i].entries[k].data, wmaps[i].entries[k].data, "map entry");
      }
    }
  }
  std::vector<const L3D_PARTDATA_BONE*> order;
  ExpectBones(p.boneCount, p.bones, w.bones, order);
  ExpectShaders(p.shaders, w.shaders, p.pool.c_str(), v, "part shaders");
  if (v < 2) {
    EXPECT_EQ(p.boneTableCount, 0u);
    EXPECT_EQ(p.runtimeCount, 0u);
    return;
  }
  ASSERT_EQ(p.boneTableCount, order.size());
  for (uint32_t i = 0; i < p.boneTableCount; ++i) EXPECT_EQ(p.boneTable[i], order[i]) << "bone table " << i;
  ASSERT_EQ(p.runtimeCount, w.runtimes->size());
  for (uint32_t i = 0; i < p.runtimeCount; ++i) {
    const L3D_PARTDATA_RUNTIME& r = p.runtimes[i];
    const l3ddoc::Runtime& wr = (*w.runtimes)[i];
    EXPECT_EQ(r.mesh, &p.meshes[wr.mesh]);
    ASSERT_EQ(r.vertexCount, wr.vertices.size());
    EXPECT_EQ(std::memcmp(r.vertices.Get(), wr.vertices.data(), r.vertexCount * sizeof(L3D_RENDERER_VERTEX)), 0);
    EXPECT_EQ(r.maxBlend, wr.blend);
    ASSERT_EQ(r.indexBytes, wr.indices.size() * 2);
    for (uint32_t k = 0; k < r.indexBytes / 2; ++k) EXPECT_EQ(r.indices[k], wr.indices[k]);
    EXPECT_EQ(r.primType, wr.primType);
    EXPECT_EQ(r.primCount, wr.primCount);
    ASSERT_EQ(r.paletteCount, wr.palette.size());
    for (uint32_t k = 0; k < r.paletteCount; ++k) EXPECT_EQ(r.palette[k], wr.palette[k]);
  }
}

// The bone of pre-order number n (from 1) of a part, or null.
const L3D_PARTDATA_BONE* NthBone(L3DPartData* part, uint32_t n) {
  if (part == nullptr || n == 0) return nullptr;
  std::vector<const L3D_PARTDATA_BONE*> order;
  std::function<void(uint32_t, const rcptr<L3D_PARTDATA_BONE[]>&)> walk = [&](uint32_t c, const rcptr<L3D_PARTDATA_BONE[]>& b) {
    for (uint32_t i = 0; i < c; ++i) {
      order.push_back(&b[i]);
      walk(b[i].childCount, b[i].children);
    }
  };
  walk(part->boneCount, part->bones);
  return order.at(n - 1);
}

void ExpectModel(L3DObjectData& model, const l3ddoc::Model& w) {
  uint32_t v = w.version;
  EXPECT_EQ(model.version, v);
  EXPECT_EQ(std::string(model.name.c_str()), w.name);
  ExpectPool(model.pool, model.poolSize, w.pool);
  ExpectShaders(model.shaders, w.shaders, model.pool.c_str(), v, "shaders");
  ExpectAreas(model.texAreas, w.texAreas, model.pool.c_str(), "texAreas");
  ExpectEvents(model.events, w.events, model.pool.c_str(), v, "events");
  auto parts = Items(model.parts);
  ASSERT_EQ(parts.size(), w.parts.size());
  for (size_t i = 0; i < parts.size(); ++i) ExpectPart(*parts[i], w.parts[i], v, "part " + std::to_string(i));
  auto part = [&](uint32_t n) { return n == 0 ? nullptr : parts.at(n - 1).Get(); };

  auto groups = Items(model.partGroups);
  ASSERT_EQ(groups.size(), w.groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i]->owner.Get(), &model);
    EXPECT_EQ(groups[i]->owner.Cell(), nullptr) << "the back reference counts nothing";
    EXPECT_EQ(std::string(groups[i]->name.c_str()), w.groups[i].name);
    auto infos = Items(groups[i]->infos);
    ASSERT_EQ(infos.size(), w.groups[i].entries.size());
    for (size_t k = 0; k < infos.size(); ++k) {
      const l3ddoc::Entry& we = w.groups[i].entries[k];
      EXPECT_EQ(infos[k]->part.Get(), part(we.part));
      ExpectPool(infos[k]->pool, infos[k]->poolSize, we.pool);
      EXPECT_EQ(infos[k]->parentPart.Get(), part(we.linkPart));
      EXPECT_EQ(infos[k]->parentBone.Get(), NthBone(part(we.linkPart), we.linkBone));
      ExpectVec(&infos[k]->pivot.x, we.vector, "entry vector");
      ExpectShaders(infos[k]->shaders, we.shaders, infos[k]->pool.c_str(), v, "entry shaders");
    }
  }

  auto colls = Items(model.collGroups);
  ASSERT_EQ(colls.size(), v <= 3 ? 0u : w.colls.size());
  for (size_t i = 0; i < colls.size(); ++i) {
    const l3ddoc::Coll& wc = w.colls[i];
    EXPECT_EQ(std::string(colls[i]->name.c_str()), wc.name);
    EXPECT_EQ(std::string(colls[i]->name2.c_str()), wc.name2);
    uint32_t type = wc.type == 6 ? 0 : wc.type;
    EXPECT_EQ(colls[i]->type, type);
    EXPECT_EQ(colls[i]->flags, (wc.flags & ~0x10000u) | (type >= 3 ? 0x10000u : 0u));
    auto spheres = Items(colls[i]->spheres);
    ASSERT_EQ(spheres.size(), wc.spheres.size());
    for (size_t k = 0; k < spheres.size(); ++k) {
      const l3ddoc::Sphere& ws = wc.spheres[k];
      EXPECT_EQ(spheres[k]->part.Get(), part(ws.part));
      EXPECT_EQ(spheres[k]->bone.Get(), NthBone(part(ws.part), ws.bone));
      ExpectVec(&spheres[k]->centre.x, ws.centre, "centre");
      EXPECT_EQ(spheres[k]->radius, (v == 5 || v == 6) ? 0.0f : ws.radius);
    }
  }

  auto anims = Items(model.anims);
  ASSERT_EQ(anims.size(), w.anims.size());
  for (size_t i = 0; i < anims.size(); ++i) {
    const l3ddoc::Anim& wa = w.anims[i];
    L3DAnimData& a = *anims[i];
    EXPECT_EQ(a.owner.Get(), &model);
    EXPECT_EQ(std::string(a.name.c_str()), wa.name);
    ExpectPool(a.pool, a.poolSize, wa.pool);
    EXPECT_EQ(a.flags, wa.flags & ~2u);
    EXPECT_EQ(a.endFrame, wa.last);
    EXPECT_EQ(a.loopFrame, wa.loop);
    EXPECT_EQ(a.partGroup.Get(), wa.group == 0 ? nullptr : groups.at(wa.group - 1).Get());
    ExpectShaders(a.shaders, wa.shaders, a.pool.c_str(), v, "anim shaders");
    ExpectAreas(a.texAreas, wa.texAreas, a.pool.c_str(), "anim texAreas");
    ExpectEvents(a.events, wa.events, a.pool.c_str(), v, "anim events");
    auto motions = Items(a.motions);
    ASSERT_EQ(motions.size(), wa.motions.size());
    for (size_t k = 0; k < motions.size(); ++k) {
      const l3ddoc::Motion& wm = wa.motions[k];
      EXPECT_EQ(motions[k]->part.Get(), part(wm.part));
      EXPECT_EQ(motions[k]->bone.Get(), NthBone(part(wm.part), wm.bone));
      auto keys = Items(motions[k]->keys);
      ASSERT_EQ(keys.size(), wm.keys.size());
      for (size_t q = 0; q < keys.size(); ++q) {
        EXPECT_EQ(keys[q]->frame, wm.keys[q].frame);
        EXPECT_EQ(keys[q]->flags, wm.keys[q].flags);
        ExpectVec(&keys[q]->position.x, wm.keys[q].position, "key position");
        ExpectVec(&keys[q]->rotation.x, wm.keys[q].rotation, "key rotation");
        ExpectVec(&keys[q]->scale.x, wm.keys[q].scale, "key scale");
      }
      auto mgs = Items(motions[k]->morphGroups);
      ASSERT_EQ(mgs.size(), wm.groups.size());
      for (size_t q = 0; q < mgs.size(); ++q) {
        EXPECT_EQ(std::string(mgs[q]->name.c_str()), wm.groups[q].name);
        auto morphs = Items(mgs[q]->morphs);
        ASSERT_EQ(morphs.size(), wm.groups[q].morphs.size());
        for (size_t r = 0; r < morphs.size(); ++r) {
          EXPECT_EQ(morphs[r]->frame, wm.groups[q].morphs[r].frame);
          uint32_t n = wm.groups[q].morphs[r].map;
          EXPECT_EQ(morphs[r]->map.Get(), n == 0 ? nullptr : &part(wm.part)->mmaps[n - 1]);
        }
      }
    }
  }
}

std::string ReadMessage() {
  char buf[256];
  std::snprintf(buf, sizeof buf, l3dtext::kTextCannotRead, "model.dgo");
  return buf;
}

class ModelTest : public ::testing::Test {
 protected:
  l3dsample::Fatals fatals;
};

// ---- Every version -----------------------------------------------------------------------------------

TEST_F(ModelTest, EveryVersionReadsBackFieldByField) {
  for (uint32_t v = 0; v <= 13; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    l3ddoc::Model doc = l3dsample::Prepared(v);
    std::string bytes = l3ddoc::Write(doc, v);
    rcptr<L3DObjectData[]> model;
    model.CreateArray(1);
    ASSERT_EQ(l3dsample::TryLoad(model[0], bytes, fatals), "");
    ExpectModel(model[0], doc);

    // The parser gives back the document the bytes came from.
    zutl::DFile file;
    l3dsample::OpenBytes(file, bytes);
    l3ddoc::Model parsed = l3ddoc::Parse(file);
    EXPECT_EQ(l3ddoc::Write(parsed, v), bytes);
  }
}

TEST_F(ModelTest, AVersion13FileStartsWithTheScrambledHeader) {
  std::string bytes = l3ddoc::Write(l3dsample::Prepared(13), 13);
  const unsigned char want[] = {0x4C, 0x32, 0x46, 0x4C, 0x09, 0x05, 0x06, 0x07};
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::memcmp(bytes.data(), want, 8), 0);
}

// ---- Files assembled byte by byte ------------------------------------------------------------------------

class Bytes {
 public:
  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
    return *this;
  }
  Bytes& U8(uint8_t v) {
    s.push_back(char(v));
    return *this;
  }
  Bytes& F(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return U32(b);
  }
  Bytes& Text(const std::string& t) {
    U32(uint32_t(t.size()));
    s += t;
    return *this;
  }
  Bytes& Ref(uint32_t p, uint32_t b, uint32_t l) { return U32(p).U32(b).U32(l); }
  std::string Scrambled() const {
    std::string out = s;
    l3ddoc::Scramble(out);
    return out;
  }
  std::string s;
};

TEST_F(ModelTest, AVersion0FileAssembledByHandLoads) {
  Bytes b;
  b.U32(0x4F44334C).U32(0).Text("hand").Text(std::string("opt\0", 4)).U32(0xCAFEBABE);
  // One TEXLIGHT option naming "opt" at P = B, a blend byte of 5.
  b.U32(1).U32(3).Ref(0x5000, 0x5000, 3).F(0.5f).Ref(0, 7, 9).Ref(0, 0, 0).U8(5).F(1.0f).F(1).F(2).F(3).F(4);
  b.U32(0).U32(0);  // no texture areas, no events
  // One part: a colour, a uv; one triangle mesh of three positions; no maps; bone A with child A1.
  b.U32(1).Text("p").Text("").U32(1).U32(0xFFFFFFFF).U32(1).F(0.5f).F(0.5f).U32(1);
  b.Text("m").U32(0).Text("t").U32(4).U32(1).U32(3).U32(0).U32(1).U32(2);
  b.U32(3).U32(0).U32(0).U32(0).U32(0).U32(1).U32(0).U32(0).U32(0).U32(2).U32(0).U32(0).U32(0);
  b.U32(3).F(-1).F(0).F(2).F(3).F(4).F(2).F(0).F(0).F(2).U32(1).F(0).F(1).F(0);
  b.U32(0).U32(0);
  b.U32(1).Text("A").Text("").F(1).F(2).F(3).F(4).F(5).F(6).U32(1).Text("A1").Text("").F(0).F(0).F(0).F(0).F(0).F(0).U32(0);
  b.U32(0);  // part shaders; version 0 has no runtime meshes
  b.U32(0);  // part groups
  b.U32(1).U32(1).F(2).Text("x").Text("y").U32(3).U32(4).U32(5).U32(0).U32(0).U32(0);  // legacy collision
  b.U32(0);  // legacy block B
  b.U32(1).Text("run").Text("").U32(3).U32(10).U32(2).U32(0).U32(0).U32(0).U32(0);
  b.U32(1).U32(1).U32(2).U32(0).U32(0);  // a motion of part 1, bone 2 (A1)
  rcptr<L3DObjectData[]> model;
  model.CreateArray(1);
  ASSERT_EQ(l3dsample::TryLoad(model[0], b.Scrambled(), fatals), "");
  auto opts = Items(model[0].shaders);
  ASSERT_EQ(opts.size(), 1u);
  auto* tl = static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(opts[0].Get());
  EXPECT_EQ(tl->texture1.text, model[0].pool.c_str()) << "P = B names the pool's first text";
  EXPECT_STREQ(tl->texture1.text, "opt");
  EXPECT_EQ(tl->name1.text, nullptr) << "P = 0 is no text whatever B and L hold";
  EXPECT_EQ(tl->blend, 1u);
  auto parts = Items(model[0].parts);
  ASSERT_EQ(parts.size(), 1u);
  const L3D_PARTDATA_MESH& m = parts[0]->meshes[0];
  EXPECT_EQ(m.pivot.x, 1.0f);
  EXPECT_EQ(m.pivot.y, 2.0f);
  EXPECT_EQ(m.pivot.z, 2.0f);
  EXPECT_EQ(m.flags, 2u);
  EXPECT_EQ(parts[0]->runtimeCount, 0u);
  EXPECT_EQ(Items(model[0].collGroups).size(), 0u);
  auto anims = Items(model[0].anims);
  ASSERT_EQ(anims.size(), 1u);
  EXPECT_EQ(anims[0]->flags, 1u);
  auto mot = Items(anims[0]->motions);
  ASSERT_EQ(mot.size(), 1u);
  EXPECT_STREQ(mot[0]->bone->name, "A1");
}

TEST_F(ModelTest, AVersion13FileAssembledByHandLoads) {
  Bytes b;
  b.U32(0x4F44334C).U32(13).Text("h13").Text(std::string("se\0bone\0", 8));
  b.U32(0).U32(0);
  // Events: SE with group, sound, two choices, part "se", bone "bone"; then GOFRAME 77 at 5.
  b.U32(2).U32(1).U32(4).U32(9).U32(2).U32(11).U32(12).Ref(0x100, 0x100, 2).Ref(0x103, 0x100, 4).U32(30);
  b.U32(5).U32(77).U32(5);
  // One part with a runtime mesh of one vertex and a point primitive.
  b.U32(1).Text("p").Text("").U32(0).U32(0).U32(1);
  b.Text("m").U32(8).Text("").U32(1).U32(1).U32(1).U32(0).U32(1).U32(0).U32(0).U32(0).U32(0);
  b.U32(1).F(0).F(0).F(0).U32(1).F(0).F(0).F(1).F(7).F(8).F(9);  // pivot (7, 8, 9)
  b.U32(0).U32(0).U32(1).Text("root").Text("").F(0).F(0).F(0).F(0).F(0).F(0).U32(0).U32(0);
  b.U32(1).U32(0).U32(1);
  for (int i = 0; i < 3; ++i) b.F(0);
  b.F(1).F(0).F(0).F(0).U8(1).U8(0).U8(0).U8(0);
  for (int i = 0; i < 3; ++i) b.F(0);
  b.U32(0xFFFFFFFF).F(0).F(0);
  b.U32(1).U32(2).U8(0).U8(0).U32(1).U32(1).U32(1).U32(1);  // blend 1, indices {0}, type 1, one, palette {1}
  b.U32(0);                                                   // part groups
  b.U32(1).Text("c").Text("").U32(4).U32(0x10001).U32(1).U32(1).U32(1).F(1).F(2).F(3).F(0.5f);
  b.U32(0);  // animations
  rcptr<L3DObjectData[]> model;
  model.CreateArray(1);
  ASSERT_EQ(l3dsample::TryLoad(model[0], b.Scrambled(), fatals), "");
  auto ev = Items(model[0].events);
  ASSERT_EQ(ev.size(), 2u);
  auto* se = static_cast<L3D_OBJDATA_EVENT_SE*>(ev[0].Get());
  EXPECT_EQ(se->group, 4u);
  EXPECT_EQ(se->sound, 9u);
  ASSERT_EQ(se->choiceCount, 2u);
  EXPECT_EQ(se->choices[1], 12u);
  EXPECT_STREQ(se->boneName.text, "bone");
  EXPECT_EQ(se->frame, 30u);
  EXPECT_EQ(static_cast<L3D_OBJDATA_EVENT_GOFRAME*>(ev[1].Get())->target, 77u);
  auto parts = Items(model[0].parts);
  EXPECT_EQ(parts[0]->meshes[0].pivot.z, 9.0f);
  EXPECT_EQ(parts[0]->meshes[0].flags, 8u);
  ASSERT_EQ(parts[0]->runtimeCount, 1u);
  EXPECT_EQ(parts[0]->runtimes[0].palette[0], 1u);
  auto colls = Items(model[0].collGroups);
  ASSERT_EQ(colls.size(), 1u);
  EXPECT_EQ(colls[0]->flags, 0x10001u);
  EXPECT_EQ(Items(colls[0]->spheres)[0]->bone.Get(), parts[0]->boneTable[0]);
  EXPECT_EQ(Items(colls[0]->spheres)[0]->radius, 0.5f);
}

// ---- Lookups ------------------------------------------------------------------------------------------------

// A model of the sample document at version 13.
struct Loaded {
  explicit Loaded(l3dsample::Fatals& fatals, uint32_t v = 13) : doc(l3dsample::Prepared(v)) {
    model.CreateArray(1);
    std::string bytes = l3ddoc::Write(doc, v);
    error = l3dsample::TryLoad(model[0], bytes, fatals);
  }
  L3DObjectData& operator*() { return model[0]; }
  l3ddoc::Model doc;
  rcptr<L3DObjectData[]> model;
  std::string error;
};

TEST_F(ModelTest, BonesByNumberFollowPreOrder) {
  Loaded m(fatals);
  ASSERT_EQ(m.error, "");
  rcptr<L3DPartData> part = (*m).GetPartDataFromNumber(1);
  const char* want[] = {"A-", "A1-", "A2-", "B-"};
  for (uint32_t n = 1; n <= 4; ++n) {
    rcptr<L3D_PARTDATA_BONE> b = L3DObjectData::GetPartBoneDataFromNumber(part, n);
    ASSERT_TRUE(b) << n;
    EXPECT_EQ(std::string(b->name).rfind(want[n - 1], 0), 0u) << "bone " << n << " is " << b->name;
  }
  EXPECT_FALSE(L3DObjectData::GetPartBoneDataFromNumber(part, 0));
  EXPECT_FALSE(L3DObjectData::GetPartBoneDataFromNumber(rcptr<L3DPartData>(), 3));
  EXPECT_THROW(L3DObjectData::GetPartBoneDataFromNumber(part, 5), LExceptGame);
  EXPECT_EQ(fatals.Last(), l3dtext::kTextNoBoneNumber);
}

TEST_F(ModelTest, NumberLookupsAndTheirFatalTexts) {
  Loaded m(fatals);
  ASSERT_EQ(m.error, "");
  EXPECT_FALSE((*m).GetPartDataFromNumber(0));
  EXPECT_FALSE((*m).GetPartGroupDataFromNumber(0));
  EXPECT_EQ((*m).GetPartDataFromNumber(2).Get(), Items((*m).parts)[1].Get());
  EXPECT_THROW((*m).GetPartDataFromNumber(3), LExceptGame);
  EXPECT_EQ(fatals.Last(), l3dtext::kTextNoPartNumber);
  EXPECT_THROW((*m).GetPartGroupDataFromNumber(3), LExceptGame);
  EXPECT_EQ(fatals.Last(), l3dtext::kTextNoPartGroupNumber);
  rcptr<L3DPartData> part = (*m).GetPartDataFromNumber(1);
  EXPECT_FALSE(part->GetMmapDataFromNumber(0));
  EXPECT_EQ(part->GetMmapDataFromNumber(1).Get(), &part->mmaps[0]);
  EXPECT_THROW(part->GetMmapDataFromNumber(2), LExceptGame);
  EXPECT_EQ(fatals.Last(), l3dtext::kTextNoMorphMap);
  L3DPartData stranger;
  EXPECT_THROW((*m).GetValidPartData(&stranger), LExceptGame);
  EXPECT_EQ(fatals.Last(), l3dtext::kTextNoValidPart);
  EXPECT_EQ((*m).GetValidPartData(part.Get()).Get(), part.Get());
  L3DAnimData other;
  EXPECT_THROW((*m).GetValidAnimData(&other), LExceptGame);
  EXPECT_EQ(fatals.Last(), l3dtext::kTextNoValidAnim);
  rcptr<L3DAnimData> anim = Items((*m).anims)[0];
  EXPECT_EQ((*m).GetValidAnimData(anim.Get()).Get(), anim.Get());
  EXPECT_TRUE(anim->GetMotion(part.Get(), nullptr));
  EXPECT_THROW(anim->GetMotion(Items((*m).parts)[1].Get(), nullptr), LExceptGame);
  EXPECT_EQ(fatals.Last(), l3dtext::kTextNoMotion);
  rcptr<L3DPartGroupData> group = (*m).GetPartGroupDataFromNumber(1);
  EXPECT_EQ(group->GetInfo(part.Get())->part.Get(), part.Get());
  EXPECT_THROW((*m).GetPartGroupDataFromNumber(2)->GetInfo(part.Get()), LExceptGame);
  EXPECT_EQ(fatals.Last(), l3dtext::kTextNoInfo);
}

TEST_F(ModelTest, NamesCompareWithoutAsciiCaseOnly) {
  l3ddoc::Model doc = l3dsample::Model(13);
  doc.parts[0].name = "Body\x83\x41";  // a double-byte character whose trail byte is the letter A
  doc.parts[1].name = "Body\x83\x41";
  l3ddoc::Prepare(doc, 13);
  rcptr<L3DObjectData[]> model;
  model.CreateArray(1);
  ASSERT_EQ(l3dsample::TryLoad(model[0], l3ddoc::Write(doc, 13), fatals), "");
  auto parts = Items(model[0].parts);
  EXPECT_EQ(model[0].GetPartDataFromName("bODY\x83\x41").Get(), parts[0].Get()) << "the earlier of two";
  EXPECT_FALSE(model[0].GetPartDataFromName("body\x83\x61")) << "a trail byte compares exactly";
  EXPECT_FALSE(model[0].GetPartDataFromName(nullptr));
  rcptr<L3DPartData> p = parts[0];
  EXPECT_TRUE(p->GetBoneDataFromName(p->bones[0].children[1].name));
  EXPECT_FALSE(p->GetBoneDataFromName(""));
  EXPECT_TRUE(p->GetWmapDataFromName(p->wmaps[1].name));
}

TEST_F(ModelTest, AnElementHandleOutlivesItsModel) {
  rcptr<L3D_PARTDATA_BONE> bone;
  rcptr<L3DAnimData> anim;
  {
    Loaded m(fatals);
    ASSERT_EQ(m.error, "");
    bone = L3DObjectData::GetPartBoneDataFromNumber((*m).GetPartDataFromNumber(1), 3);
    anim = Items((*m).anims)[0];
  }
  std::string name = bone->name;
  EXPECT_EQ(name.rfind("A2-", 0), 0u);
  auto motions = Items(anim->motions);
  ASSERT_EQ(motions.size(), 3u);
  EXPECT_EQ(Items(motions[0]->keys).size(), 2u);
}

TEST_F(ModelTest, ASecondLoadReplacesEverySection) {
  Loaded m(fatals);
  ASSERT_EQ(m.error, "");
  l3ddoc::Model small;
  small.name = "second";
  small.pool = "";
  l3ddoc::Prepare(small, 13);
  ASSERT_EQ(l3dsample::TryLoad(*m, l3ddoc::Write(small, 13), fatals), "");
  EXPECT_STREQ((*m).name.c_str(), "second");
  EXPECT_EQ((*m).parts.Count(), 0u);
  EXPECT_EQ((*m).partGroups.Count(), 0u);
  EXPECT_EQ((*m).collGroups.Count(), 0u);
  EXPECT_EQ((*m).anims.Count(), 0u);
  EXPECT_EQ((*m).shaders.Count(), 0u);
  EXPECT_EQ((*m).events.Count(), 0u);
  ASSERT_EQ(l3dsample::TryLoad(*m, l3ddoc::Write(m.doc, 13), fatals), "");
  ExpectModel(*m, m.doc);
}

// ---- Edge cases of the records ---------------------------------------------------------------------------

// Drops the first part's morph maps and the morphs that name them.
void NoMorphs(l3ddoc::Model& d) {
  d.parts[0].mmaps.clear();
  d.anims[0].motions[0].groups.clear();
}

// Loads the sample of a version after a change; "" or the fatal message.
std::string LoadChanged(l3dsample::Fatals& fatals, uint32_t v, const std::function<void(l3ddoc::Model&)>& change,
                        rcptr<L3DObjectData[]>* keep = nullptr) {
  l3ddoc::Model doc = l3dsample::Prepared(v);
  change(doc);
  rcptr<L3DObjectData[]> model;
  model.CreateArray(1);
  std::string r = l3dsample::TryLoad(model[0], l3ddoc::Write(doc, v), fatals);
  if (keep != nullptr) *keep = model;
  return r;
}

TEST_F(ModelTest, PivotsOfOldMeshes) {
  struct Row {
    const char* what;
    uint32_t version;
    std::vector<l3ddoc::Vec3> positions;
    uint32_t type;
    l3ddoc::Vec3 want;
    bool fatal;
  };
  const Row rows[] = {
      {"box centre", 7, {{-1, 0, 2}, {3, 4, 2}}, 4, {1, 2, 2}, false},
      {"no positions", 7, {}, 4, {0, 0, 0}, false},
      {"type 5", 7, {{1, 1, 1}}, 5, {}, true},
      {"stored in 8", 8, {{-1, 0, 2}, {3, 4, 2}}, 5, {9, 8, 7}, false},
  };
  for (const Row& r : rows) {
    rcptr<L3DObjectData[]> model;
    std::string got = LoadChanged(fatals, r.version, [&](l3ddoc::Model& d) {
      l3ddoc::Mesh& m = d.parts[0].meshes[0];
      m.positions = r.positions;
      m.vertices.clear();
      m.indices.clear();
      m.primCount = 0;
      m.primType = r.type;
      m.flags = 4;
      if (r.version >= 8) m.pivot = r.want;
      NoMorphs(d);
      if (d.parts[0].runtimes) d.parts[0].runtimes->clear();
    }, &model);
    if (r.fatal) {
      EXPECT_EQ(got, l3dtext::kTextPivotType) << r.what;
      continue;
    }
    ASSERT_EQ(got, "") << r.what;
    const L3D_PARTDATA_MESH& m = Items(model[0].parts)[0]->meshes[0];
    EXPECT_EQ(m.pivot.x, r.want[0]) << r.what;
    EXPECT_EQ(m.pivot.y, r.want[1]) << r.what;
    EXPECT_EQ(m.pivot.z, r.want[2]) << r.what;
    EXPECT_EQ(m.flags, r.version >= 8 ? 4u : 6u) << r.what;
  }
}

TEST_F(ModelTest, NameLengths) {
  // The writer refuses a 263-byte name, so the file is patched: the 262-byte name grows by one.
  l3ddoc::Model doc = l3dsample::Prepared(13);
  std::string name(262, 'n');
  doc.parts[0].bones[1].name = name;
  std::string plain = l3ddoc::Write(doc, 13);
  rcptr<L3DObjectData[]> model;
  model.CreateArray(1);
  ASSERT_EQ(l3dsample::TryLoad(model[0], plain, fatals), "");
  EXPECT_EQ(std::string(Items(model[0].parts)[0]->bones[1].name), name);
  l3ddoc::Scramble(plain);
  std::string stored = std::string("\x06\x01\0\0", 4) + name;
  size_t at = plain.find(stored);
  ASSERT_NE(at, std::string::npos);
  plain.replace(at, stored.size(), std::string("\x07\x01\0\0", 4) + name + "n");
  l3ddoc::Scramble(plain);
  EXPECT_EQ(l3dsample::TryLoad(model[0], plain, fatals), ReadMessage());
}

TEST_F(ModelTest, CollisionTypesAndFlags) {
  struct Row {
    uint32_t type, flags, wantType, wantFlags;
  };
  const Row rows[] = {{6, 0x10001, 0, 1}, {3, 0, 3, 0x10000}, {1, 0x10005, 1, 5}, {5, 2, 5, 0x10002}, {0, 0, 0, 0}};
  for (const Row& r : rows) {
    rcptr<L3DObjectData[]> model;
    ASSERT_EQ(LoadChanged(fatals, 13, [&](l3ddoc::Model& d) { d.colls[1].type = r.type, d.colls[1].flags = r.flags; }, &model), "");
    auto c = Items(model[0].collGroups)[1];
    EXPECT_EQ(c->type, r.wantType) << "type " << r.type;
    EXPECT_EQ(c->flags, r.wantFlags) << "type " << r.type << " flags " << r.flags;
  }
  std::string got = LoadChanged(fatals, 13, [](l3ddoc::Model& d) { d.colls[1].type = 7; });
  char want[128];
  std::snprintf(want, sizeof want, l3dtext::kTextCollType, 7);
  EXPECT_EQ(got, want);
}

TEST_F(ModelTest, SphereSizesByVersion) {
  for (uint32_t v : {4u, 5u, 6u, 7u}) {
    l3ddoc::Model doc = l3dsample::Prepared(v);
    std::string before = l3ddoc::Write(doc, v);
    doc.colls[1].spheres.push_back({});
    std::string after = l3ddoc::Write(doc, v);
    EXPECT_EQ(after.size() - before.size(), (v == 5 || v == 6) ? 32u : 24u) << "version " << v;
  }
}

TEST_F(ModelTest, SignedCounts) {
  for (uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    rcptr<L3DObjectData[]> model;
    ASSERT_EQ(LoadChanged(fatals, 13, [&](l3ddoc::Model& d) {
      d.events.items.clear();
      d.events.emptyCount = count;
      d.groups[1].emptyCount = count;
    }, &model), "") << count;
    EXPECT_EQ(model[0].events.Count(), 0u);
    EXPECT_EQ(Items(model[0].partGroups)[1]->infos.Count(), 0u);
  }
}

TEST_F(ModelTest, KindsOutsideTheirTables) {
  char want[128];
  std::snprintf(want, sizeof want, l3dtext::kTextShaderKind, 6);
  l3ddoc::Model doc = l3dsample::Prepared(13);
  std::string bytes = l3ddoc::Write(doc, 13);
  // The first shader's kind word follows the header, the name and the pool.
  size_t at = 8 + 4 + doc.name.size() + 4 + doc.pool->size() + 4;
  std::string plain = bytes;
  l3ddoc::Scramble(plain);
  ASSERT_EQ(plain[at], 0);
  plain[at] = 6;
  l3ddoc::Scramble(plain);
  rcptr<L3DObjectData[]> model;
  model.CreateArray(1);
  EXPECT_EQ(l3dsample::TryLoad(model[0], plain, fatals), want);
}

// ---- Runtime compilation ---------------------------------------------------------------------------------

// A part with one mesh of n vertices and one bone per weight map; entries[k] = {bone, vertex, weight}.
struct CompileCase {
  uint32_t vertices;
  uint32_t bones;
  std::vector<std::array<float, 3>> entries;
};

rcptr<L3DPartData[]> Compiled(const CompileCase& c) {
  rcptr<L3DPartData[]> part;
  part.CreateArray(1);
  L3DPartData& p = part[0];
  p.name = "cp";
  p.colours.CreateArray(1);
  p.colours[0] = 0xFF00FF00u;
  p.colourCount = 1;
  p.uvs.CreateArray(1);
  p.uvCount = 1;
  p.meshes.CreateArray(1);
  p.meshCount = 1;
  L3D_PARTDATA_MESH& m = p.meshes[0];
  m.primType = 1;
  m.primCount = c.vertices;
  m.vertices.CreateArray(c.vertices);
  m.vertexCount = c.vertices;
  m.indices.CreateArray(c.vertices);
  m.indexCount = c.vertices;
  for (uint32_t i = 0; i < c.vertices; ++i) m.indices[i] = i;
  m.positions.CreateArray(1);
  m.positionCount = 1;
  m.normals.CreateArray(1);
  m.normalCount = 1;
  p.wmaps.CreateArray(c.bones);
  p.wmapCount = c.bones;
  p.bones.CreateArray(c.bones);
  p.boneCount = c.bones;
  std::vector<std::vector<L3D_PARTDATA_MAPENTRY>> maps(c.bones);
  for (const auto& e : c.entries) {
    L3D_PARTDATA_MAPENTRY en;
    en.vertex = uint32_t(e[1]);
    en.data[0] = e[2];
    maps[uint32_t(e[0])].push_back(en);
  }
  for (uint32_t b = 0; b < c.bones; ++b) {
    std::snprintf(p.bones[b].name, 264, "b%u", b);
    std::snprintf(p.bones[b].wmapName, 264, "w%u", b);
    std::snprintf(p.wmaps[b].name, 264, "W%u", b);  // found without regard to case
    p.wmaps[b].entries.CreateArray(uint32_t(maps[b].size()));
    p.wmaps[b].entryCount = uint32_t(maps[b].size());
    for (size_t k = 0; k < maps[b].size(); ++k) p.wmaps[b].entries[k] = maps[b][k];
  }
  p.CompileRuntime();
  return part;
}

TEST_F(ModelTest, CompileRuntimeWeights) {
  struct Row {
    const char* what;
    CompileCase c;
    std::array<float, 4> weights;
    std::array<uint8_t, 4> palette;
    uint32_t maxBlend;
    bool blendWarning;
  };
  const Row rows[] = {
      {"no bone", {1, 1, {}}, {1, 0, 0, 0}, {0, 0, 0, 0}, 0, false},
      {"0.5 and 1.5", {1, 2, {{0, 0, 0.5f}, {1, 0, 1.5f}}}, {0.25f, 0.75f, 0, 0}, {1, 2, 0, 0}, 2, false},
      {"0.001 ignored", {1, 2, {{0, 0, 0.001f}, {1, 0, 0.5f}}}, {1, 0, 0, 0}, {1, 0, 0, 0}, 1, false},
      {"0.0011 counts", {1, 2, {{0, 0, 0.0011f}, {1, 0, 0.0011f}}}, {0.5f, 0.5f, 0, 0}, {1, 2, 0, 0}, 2, false},
      {"five weights", {1, 5, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 4}}},
       {1.0f / 7, 1.0f / 7, 1.0f / 7, 4.0f / 7}, {1, 2, 3, 5}, 4, true},
  };
  for (const Row& r : rows) {
    fatals.Clear();
    rcptr<L3DPartData[]> part = Compiled(r.c);
    const L3D_PARTDATA_RUNTIME& rt = part[0].runtimes[0];
    const L3D_RENDERER_VERTEX& v = rt.vertices[0];
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(v.weight[k], r.weights[k]) << r.what << " weight " << k;
      EXPECT_EQ(v.palette[k], r.palette[k]) << r.what << " palette " << k;
    }
    EXPECT_EQ(rt.maxBlend, r.maxBlend) << r.what;
    EXPECT_EQ(v.colour, 0xFF00FF00u) << r.what;
    EXPECT_EQ(fatals.Count(), r.blendWarning ? 1u : 0u) << r.what;
    if (r.blendWarning) {
      EXPECT_EQ(fatals.Last(), l3dtext::kTextTooManyBlend) << r.what;
    }
  }
}

TEST_F(ModelTest, CompileRuntimePalettes) {
  for (uint32_t bones : {255u, 256u}) {
    fatals.Clear();
    CompileCase c{bones, bones, {}};
    for (uint32_t b = 0; b < bones; ++b) c.entries.push_back({float(b), float(bones - 1 - b), 1.0f});
    rcptr<L3DPartData[]> part = Compiled(c);
    const L3D_PARTDATA_RUNTIME& rt = part[0].runtimes[0];
    ASSERT_EQ(rt.paletteCount, bones);
    // Vertex j is bound to bone (bones - 1 - j); palette slots follow first use.
    EXPECT_EQ(rt.palette[0], bones) << "vertex 0 uses the last bone first";
    EXPECT_EQ(rt.vertices[0].palette[0], 1);
    EXPECT_EQ(rt.vertices[254].palette[0], 255);
    if (bones == 256) {
      EXPECT_EQ(rt.vertices[255].palette[0], 0) << "position 255 falls back to the part's matrix";
      EXPECT_EQ(rt.vertices[255].weight[0], 1.0f);
      EXPECT_EQ(fatals.Count(), 1u);
      EXPECT_EQ(fatals.Last(), l3dtext::kTextTooManyBones);
    } else {
      EXPECT_EQ(fatals.Count(), 0u);
    }
    ASSERT_EQ(part[0].boneTableCount, bones);
    EXPECT_EQ(rt.indexBytes, bones * 2);
  }
}

TEST_F(ModelTest, CompileRuntimeRunsForAnyVersionWithoutRuntimeMeshes) {
  // A version-13 part with meshes but no runtime meshes in the file loads checked for compiling.
  rcptr<L3DObjectData[]> model;
  ASSERT_EQ(LoadChanged(fatals, 13, [](l3ddoc::Model& d) { d.parts[0].runtimes->clear(); NoMorphs(d); }, &model), "");
  rcptr<L3DPartData> p = Items(model[0].parts)[0];
  EXPECT_EQ(p->runtimeCount, 0u);
  p->CompileRuntime();
  EXPECT_EQ(p->runtimeCount, 2u);
  EXPECT_EQ(p->runtimes[0].mesh, &p->meshes[0]);
  std::string got = LoadChanged(fatals, 13, [](l3ddoc::Model& d) {
    d.parts[0].runtimes->clear();
    NoMorphs(d);
    d.parts[0].meshes[1].vertices[0][2] = 3;  // colour index past the part's three colours
  });
  EXPECT_NE(got, "");
}

}  // namespace

namespace {

TEST(ModelCompile, AMeshItCannotFollowIsLeftUncompiled) {
  // Junk in the meshes of a part that came with runtime meshes loads; compiling it anyway must not
  // read past its arrays.
  l3dsample::Fatals fatals;
  l3ddoc::Model doc = l3dsample::Prepared(13);
  doc.parts[1].meshes[0].vertices[0] = {99, 99, 99, 99};
  zutl::rcptr<L3DObjectData[]> model;
  model.CreateArray(1);
  ASSERT_EQ(l3dsample::TryLoad(model[0], l3ddoc::Write(doc, 13), fatals), "");
  zutl::rcptr<L3DPartData> part = model[0].GetPartDataFromNumber(2);
  part->CompileRuntime();
  EXPECT_EQ(part->runtimeCount, 2u) << "the runtime meshes from the file stay";
}

}  // namespace
