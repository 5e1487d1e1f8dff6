// Object instances in the tests: models written by the project's writer and loaded by the game's
// reader, instances on a renderer, attaching an animation as a reset does, and a
// 64-bit hash of the bits of a pose.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/dmath.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/testing/l3d_model_load.h"

namespace l3danim {

// A loaded model from a document; the test fails through the returned message when it does not load.
inline zutl::rcptr<L3DObjectData> Load(l3ddoc::Model doc, std::string* error = nullptr) {
  l3ddoc::Prepare(doc, 13);
  std::string bytes = l3ddoc::Write(doc, 13);
  zutl::rcptr<L3DObjectData> model;
  model.Create();
  l3dsample::Fatals fatals;
  std::string e = l3dsample::TryLoad(*model, bytes, fatals);
  if (error != nullptr) *error = e;
  if (!e.empty()) model.Reset();
  return model;
}

// An instance of the model on the renderer, as the renderer makes it.
inline zutl::rcptr<L3DObjectInstance> Instance(L3DRenderer& renderer, const zutl::rcptr<L3DObjectData>& model,
                                               L3DTextureCallback callback = nullptr) {
  zutl::rcptr<L3DObjectInstance> inst;
  inst.Create();
  L3D_OBJINST_PARAM p;
  p.callback = callback;
  inst->Create(&renderer, model, p);
  return inst;
}

// Makes the animation current from its first frame, as setting it with reset does for the motions.
inline void AttachReset(L3DObjectInstance& inst, L3DAnimInstance* anim) {
  l3dForEach(inst.parts, [&](zutl::rcptr<L3DPartInstance>& pi) {
    pi->root.flags |= kL3DNodePosePending;
    pi->root.motion = nullptr;
    L3DPartInstance::_DetachBoneMotions(pi->bones.Get(), pi->boneCount);
  });
  inst.currentGroup.Reset();
  if (anim != nullptr) {
    l3dForEach(inst.partGroups, [&](zutl::rcptr<L3DPartGroupInstance>& g) {
      if (!inst.currentGroup && g->group.Get() == anim->anim->partGroup.Get()) inst.currentGroup = g;
    });
    for (uint32_t i = 0; i < anim->motCount; ++i) {
      L3D_ANIMINST_MOT& m = anim->mots[i];
      for (uint32_t j = 0; j < m.matCount; ++j) {
        L3D_ANIMINST_MOTMAT& e = m.mats[j];
        L3D_PARTINST_MAT* t = e.target;
        if (t->texture == t->current->texture0) t->texture = e.active->texture0;
        t->current = e.active;
      }
      if (m.keyCount == 0 && m.morphCount == 0) continue;
      L3D_PARTINST_NODE& node = m.bone ? m.bone->node : m.part->root;
      if (node.motion != &m) {
        node.motion = &m;
        node.flags |= kL3DNodePosePending;
      }
    }
  }
  l3dForEach(inst.parts, [&](zutl::rcptr<L3DPartInstance>& pi) {
    if ((pi->root.flags & kL3DNodePosePending) != 0) {
      pi->_ResetForAnim();
      pi->root.pivot = pi->root.motion != nullptr ? *pi->root.motion->pivot : L3D_VEC3{};
    }
    pi->_ApplyStaticPose(pi->root, pi->bones.Get(), pi->boneCount);
  });
}

// One frame as the frame advance runs it without events: the pose pass, the object spheres under
// the instance's world matrix, and the upload.
inline void Frame(L3DObjectInstance& inst) {
  LMat w;
  inst.ComputeWorldMatrix(&w);
  inst._ForwardPoses(w);
  for (uint32_t i = 0; i < inst.objSphereCount; ++i) {
    L3D_COLLINST_SPHERE* s = inst.objSpheres[i];
    LVec3 c = {s->sphere->centre.x, s->sphere->centre.y, s->sphere->centre.z};
    l3dVec3TransformCoord(&s->centre, &c, &w);
  }
  l3dForEach(inst.parts, [&](zutl::rcptr<L3DPartInstance>& pi) { pi->_UploadVertices(); });
}

// FNV-1a over bytes.
class Hash {
 public:
  void Add(const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
      h_ ^= p[i];
      h_ *= 0x100000001B3ull;
    }
  }
  template <class T>
  void Add(const T& v) {
    Add(&v, sizeof(T));
  }
  uint64_t Value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ull;
};

inline void HashNode(Hash& h, const L3D_PARTINST_NODE& n) {
  h.Add(n.track);
  for (uint32_t i = 0; i < n.sphereCount; ++i) h.Add(n.spheres[i]->centre);
}
inline void HashBones(Hash& h, const L3D_PARTINST_BONE* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    HashNode(h, b[i].node);
    HashBones(h, b[i].children.Get(), b[i].childCount);
  }
}
// Every palette matrix, node track, sphere centre and vertex copy of the instance.
inline void HashPose(Hash& h, L3DObjectInstance& inst) {
  l3dForEach(inst.parts, [&](zutl::rcptr<L3DPartInstance>& pi) {
    for (uint32_t i = 0; i < pi->matrixCount; ++i) h.Add(pi->palette[i]);
    HashNode(h, pi->root);
    HashBones(h, pi->bones.Get(), pi->boneCount);
    for (uint32_t i = 0; i < pi->matCount; ++i)
      h.Add(pi->mats[i].vertices.Get(), size_t(pi->mats[i].vertexCount) * sizeof(L3D_RENDERER_VERTEX));
  });
  l3dForEach(inst.collGroups, [&](zutl::rcptr<L3DCollGroupInstance>& g) {
    for (uint32_t i = 0; i < g->sphereCount; ++i) h.Add(g->spheres[i].centre);
  });
}

// ---- Document pieces -------------------------------------------------------------------------------

inline l3ddoc::Key Key(uint32_t frame, l3ddoc::Vec3 p, l3ddoc::Vec4 r = {0.0f, 0.0f, 0.0f, 1.0f},
                       l3ddoc::Vec3 s = {1.0f, 1.0f, 1.0f}, uint32_t flags = 0) {
  l3ddoc::Key k;
  k.frame = frame;
  k.flags = flags;
  k.position = p;
  k.rotation = r;
  k.scale = s;
  return k;
}

inline l3ddoc::Bone Bone(const char* name, l3ddoc::Vec3 position, std::vector<l3ddoc::Bone> children = {}) {
  l3ddoc::Bone b;
  b.name = name;
  b.position = position;
  b.children = std::move(children);
  return b;
}

// A mesh of one triangle (three distinct vertices) around centre.
inline l3ddoc::Mesh Triangle(const char* name, const char* texture, l3ddoc::Vec3 c) {
  l3ddoc::Mesh m;
  m.name = name;
  m.texture = texture;
  m.primType = 4;
  m.primCount = 1;
  m.positions = {{c[0], c[1], c[2]}, {c[0] + 1.0f, c[1], c[2]}, {c[0], c[1] + 1.0f, c[2]}};
  m.normals = {{0.0f, 0.0f, 1.0f}};
  m.vertices = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
  m.indices = {0, 1, 2};
  return m;
}

inline l3ddoc::Part Part(const char* name, std::vector<l3ddoc::Bone> bones = {}) {
  l3ddoc::Part p;
  p.name = name;
  p.colours = {0xFFFFFFFFu};
  p.uvs = {{0.0f, 0.0f}};
  p.bones = std::move(bones);
  return p;
}

inline l3ddoc::Entry Entry(uint32_t part, uint32_t linkPart = 0, uint32_t linkBone = 0, l3ddoc::Vec3 pivot = {}) {
  l3ddoc::Entry e;
  e.part = part;
  e.linkPart = linkPart;
  e.linkBone = linkBone;
  e.vector = pivot;
  return e;
}

inline l3ddoc::Motion Motion(uint32_t part, uint32_t bone, std::vector<l3ddoc::Key> keys = {}) {
  l3ddoc::Motion m;
  m.part = part;
  m.bone = bone;
  m.keys = std::move(keys);
  return m;
}

}  // namespace l3danim

namespace l3danim {

// A model of one part "P" (one triangle "mesh", the given bones), one group listing it and one
// animation "a" with the part's motion (keys and morph groups) and an empty motion per bone.
inline l3ddoc::Model OnePart(std::vector<l3ddoc::Key> keys, uint32_t end, uint32_t loop,
                             std::vector<l3ddoc::MorphGroup> morphs = {}, std::vector<l3ddoc::Bone> bones = {},
                             std::vector<l3ddoc::Map> mmaps = {}) {
  l3ddoc::Model doc;
  doc.name = "one";
  l3ddoc::Part p = Part("P", std::move(bones));
  p.meshes.push_back(Triangle("mesh", "tex", {0.0f, 0.0f, 0.0f}));
  p.mmaps = std::move(mmaps);
  doc.parts = {p};
  uint32_t boneTotal = 0;
  std::vector<const l3ddoc::Bone*> stack;
  for (const auto& b : doc.parts[0].bones) stack.push_back(&b);
  while (!stack.empty()) {
    const l3ddoc::Bone* b = stack.back();
    stack.pop_back();
    ++boneTotal;
    for (const auto& c : b->children) stack.push_back(&c);
  }
  l3ddoc::Group g;
  g.name = "g";
  g.entries = {Entry(1)};
  doc.groups = {g};
  l3ddoc::Anim a;
  a.name = "a";
  a.last = end;
  a.loop = loop;
  a.group = 1;
  l3ddoc::Motion m = Motion(1, 0, std::move(keys));
  m.groups = std::move(morphs);
  a.motions.push_back(m);
  for (uint32_t i = 1; i <= boneTotal; ++i) a.motions.push_back(Motion(1, i));
  doc.anims = {a};
  return doc;
}

}  // namespace l3danim
