// Pose evaluation: key advance and interpolation, node matrices and tracks, morphs, the static
// pose, rewinds, restores and the end-of-frame upload.
#include "base/lerr.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/anim/l3d_anim_texts.h"

namespace {

const LMat kIdentity = {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};

LVec3 Cubic(const LVec3* c, float t, float t2, float t3) {
  return {((c[0].x * t3 + c[1].x * t2) + c[2].x * t) + c[3].x, ((c[0].y * t3 + c[1].y * t2) + c[2].y * t) + c[3].y,
          ((c[0].z * t3 + c[1].z * t2) + c[2].z * t) + c[3].z};
}

LVec3 Line(const LVec3* c, float t) { return {c[0].x + c[1].x * t, c[0].y + c[1].y * t, c[0].z + c[1].z * t}; }

}  // namespace

void L3DPartInstance::_calcInterpolatedKey(uint32_t n, L3D_PARTINST_NODE& node, float t) {
  L3D_ANIMINST_MOT* m = node.motion;
  if (m == nullptr) lerrFatal("%s", l3dtext::kTextKeyNoMotion);
  if (n >= m->keyCount) lerrFatal(l3dtext::kTextKeyBad, n, m->keyCount);
  const L3D_ANIMINST_KEY& k = m->keys[n];
  LVec3 p, s;
  LQuat r;
  if ((k.flags & 2u) != 0) {
    float t2 = t * t;
    float t3 = t2 * t;
    p = Cubic(k.P, t, t2, t3);
    l3dQuatSquad(k.R[3], k.R[2], k.R[0], k.R[1], t, &r);
    s = Cubic(k.S, t, t2, t3);
  } else {
    p = Line(k.P, t);
    l3dQuatSlerp(k.R[0], k.R[1], t, &r);
    s = Line(k.S, t);
  }
  node.rotation = r;
  node.scale = s;
  LMat sm = {{{s.x, 0.0f, 0.0f, 0.0f}, {0.0f, s.y, 0.0f, 0.0f}, {0.0f, 0.0f, s.z, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
  LMat rm, tm;
  l3dMatFromQuat(&rm, &r);
  l3dMatTranslation(&tm, p);
  LMat local;
  l3dMatMultiply(&local, &m->pivotMatrix, &sm);
  l3dMatMultiply(&local, &local, &rm);
  l3dMatMultiply(&local, &local, &tm);
  node.local = local;
  node.position = {p.x - node.pivot.x, p.y - node.pivot.y, p.z - node.pivot.z};
}

void L3DPartInstance::_MorphStep(L3D_ANIMINST_MORPHGROUP& g, uint32_t frames) {
  uint32_t j = frames;
  while (j > 0) {
    L3D_ANIMINST_MORPH& item = g.items[g.current];
    L3D_PARTINST_MMAP* target = item.target.Get();
    if (g.framesLeft > 0) {
      if (g.framesLeft >= j) {
        float fj = float(j);
        if (target != nullptr) {
          for (uint32_t e = 0; e < target->entryCount; ++e) {
            L3D_PARTINST_MMAPENTRY& en = target->entries[e];
            L3D_RENDERER_VERTEX* v = en.vertex;
            v->x = v->x + fj * en.dPosition.x;
            v->y = v->y + fj * en.dPosition.y;
            v->z = v->z + fj * en.dPosition.z;
            v->nx = v->nx + fj * en.dNormal.x;
            v->ny = v->ny + fj * en.dNormal.y;
            v->nz = v->nz + fj * en.dNormal.z;
          }
        }
        g.framesLeft -= j;
        return;
      }
      j -= g.framesLeft;
      g.framesLeft = 0;
    }
    // Snap onto the target, then start the next item.
    if (target != nullptr) {
      for (uint32_t e = 0; e < target->entryCount; ++e) {
        L3D_PARTINST_MMAPENTRY& en = target->entries[e];
        const float* d = en.entry->data;
        en.vertex->x = d[0];
        en.vertex->y = d[1];
        en.vertex->z = d[2];
        en.vertex->nx = d[3];
        en.vertex->ny = d[4];
        en.vertex->nz = d[5];
      }
    }
    ++g.current;
    if (g.current == g.itemCount) {
      g.current = g.loopIndex;
      if (g.loopIndex == g.itemCount) return;
    }
    L3D_ANIMINST_MORPH& next = g.items[g.current];
    g.framesLeft = next.wait;
    if (L3D_PARTINST_MMAP* nt = next.target.Get()) {
      // wait + 1 without wrapping: an unsorted track gives a wait of all bits.
      float div = float(uint64_t(next.wait) + 1u);
      for (uint32_t e = 0; e < nt->entryCount; ++e) {
        L3D_PARTINST_MMAPENTRY& en = nt->entries[e];
        const float* d = en.entry->data;
        const L3D_RENDERER_VERTEX* v = en.vertex;
        en.dPosition = {(d[0] - v->x) / div, (d[1] - v->y) / div, (d[2] - v->z) / div};
        en.dNormal = {(d[3] - v->nx) / div, (d[4] - v->ny) / div, (d[5] - v->nz) / div};
      }
    }
    --j;
  }
}

void L3DPartInstance::_UpdateNode(L3D_PARTINST_NODE& node, uint32_t frames, const LMat& parent,
                                  const L3D_OBJINST_TRACK& pt, L3D_PARTINST_BONE* children, uint32_t childCount,
                                  bool own) {
  L3D_ANIMINST_MOT* m = node.motion;
  if (m != nullptr && m->keyCount >= 2) {
    uint32_t c = frames;
    while (node.framesLeft < c) {
      c -= node.framesLeft;
      ++node.keyIndex;
      if (node.keyIndex >= m->keyCount) node.keyIndex = m->loopIndex;
      node.framesLeft = m->keys[node.keyIndex].span;
    }
    node.framesLeft -= c;
    float t = 1.0f - float(node.framesLeft + 1u) / float(m->keys[node.keyIndex].span);
    _calcInterpolatedKey(node.keyIndex, node, t);
  }
  l3dMatMultiply(&node.world, &node.local, &parent);
  LVec3 pivot = {node.pivot.x, node.pivot.y, node.pivot.z};
  LVec3 pp;
  l3dVec3TransformCoord(&pp, &pivot, &node.world);
  LQuat q = l3dQuatHamilton(pt.rotation, node.rotation);
  L3D_OBJINST_TRACK& tr = node.track;
  if ((node.flags & kL3DNodeRewound) != 0) {
    node.flags &= ~kL3DNodeRewound;
    tr.position = pp;
    tr.prevPosition = pp;
    tr.velocity = {0.0f, 0.0f, 0.0f};
    tr.rotation = q;
    tr.prevRotation = q;
    tr.scale = {1.0f, 1.0f, 1.0f};
    tr.prevScale = {1.0f, 1.0f, 1.0f};
  } else {
    tr.prevPosition = tr.position;
    tr.position = pp;
    tr.velocity = {tr.position.x - tr.prevPosition.x, tr.position.y - tr.prevPosition.y,
                   tr.position.z - tr.prevPosition.z};
    tr.prevRotation = tr.rotation;
    tr.rotation = q;
    tr.prevScale = tr.scale;
    tr.scale = {1.0f, 1.0f, 1.0f};
  }
  if (m != nullptr && m->keyCount != 0) {
    uint32_t f = m->keys[node.keyIndex < m->keyCount ? node.keyIndex : 0].flags;
    node.keyFlags = own ? f : (f & ~1u);
  } else {
    node.keyFlags = 0;
  }
  if (m != nullptr) {
    bool ran = false;
    for (uint32_t i = 0; i < m->morphCount; ++i) {
      L3D_ANIMINST_MORPHGROUP& g = m->morphs[i];
      if (g.current == g.itemCount) continue;
      _MorphStep(g, frames);
      ran = true;
    }
    if (ran)
      for (uint32_t i = 0; i < m->morphedCount; ++i)
        m->morphed[i]->flags |= kL3DMatChanged | kL3DMatStale | kL3DMatMorphed;
  }
  for (uint32_t i = 0; i < node.sphereCount; ++i) {
    L3D_COLLINST_SPHERE* s = node.spheres[i];
    LVec3 c = {s->sphere->centre.x, s->sphere->centre.y, s->sphere->centre.z};
    l3dVec3TransformCoord(&s->centre, &c, &node.world);
  }
  *node.slot = node.world;
  for (uint32_t i = 0; i < childCount; ++i) {
    L3D_PARTINST_BONE& b = children[i];
    _UpdateNode(b.node, frames, node.world, node.track, b.children.Get(), b.childCount, false);
  }
}

void L3DPartInstance::UpdatePose(const LMat& parent, const L3D_OBJINST_TRACK& parentTrack) {
  for (uint32_t i = 0; i < matCount; ++i) mats[i].flags &= ~(kL3DMatChanged | kL3DMatUVAnimated);
  _UpdateNode(root, 1, parent, parentTrack, bones.Get(), boneCount, true);
}

void L3DPartInstance::_ApplyStaticPose(L3D_PARTINST_NODE& node, L3D_PARTINST_BONE* children, uint32_t childCount) {
  if ((node.flags & kL3DNodePosePending) != 0) {
    node.flags &= ~kL3DNodePosePending;
    L3D_ANIMINST_MOT* m = node.motion;
    if (m == nullptr || m->keyCount == 0) {
      node.position = {0.0f, 0.0f, 0.0f};
      node.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
      node.scale = {1.0f, 1.0f, 1.0f};
      node.local = kIdentity;
    } else if (m->keyCount == 1) {
      _calcInterpolatedKey(0, node, 0.0f);
    }
    _RewindNode(node);
  }
  for (uint32_t i = 0; i < childCount; ++i) {
    L3D_PARTINST_BONE& b = children[i];
    _ApplyStaticPose(b.node, b.children.Get(), b.childCount);
  }
}

void L3DPartInstance::_RewindNode(L3D_PARTINST_NODE& node) {
  node.flags |= kL3DNodeRewound;
  node.keyIndex = 0;
  L3D_ANIMINST_MOT* m = node.motion;
  if (m != nullptr && m->keyCount != 0) node.framesLeft = m->keys[0].span;
  node.keyFlags = 0;
  if (m != nullptr) {
    for (uint32_t i = 0; i < m->morphCount; ++i) {
      L3D_ANIMINST_MORPHGROUP& g = m->morphs[i];
      g.current = 0;
      g.framesLeft = g.itemCount != 0 ? g.items[0].wait : 0;
    }
  }
}

void L3DPartInstance::_RewindBones(L3D_PARTINST_BONE* children, uint32_t childCount) {
  for (uint32_t i = 0; i < childCount; ++i) {
    _RewindNode(children[i].node);
    _RewindBones(children[i].children.Get(), children[i].childCount);
  }
}

void L3DPartInstance::_DetachBoneMotions(L3D_PARTINST_BONE* children, uint32_t childCount) {
  for (uint32_t i = 0; i < childCount; ++i) {
    children[i].node.flags |= kL3DNodePosePending;
    children[i].node.motion = nullptr;
    _DetachBoneMotions(children[i].children.Get(), children[i].childCount);
  }
}

void L3DPartInstance::_ResetForAnim() {
  _RestorePositions();
  owner->_ResetCollSwitches();
  L3D_ANIMINST_MOT* m = root.motion;
  if (m != nullptr && m->owner != nullptr && m->owner->anim && (m->owner->anim->flags & 1u) != 0) _RestoreUVs();
}

void L3DPartInstance::_RestorePositions() {
  for (uint32_t i = 0; i < matCount; ++i) {
    L3D_PARTINST_MAT& mat = mats[i];
    if ((mat.flags & kL3DMatMorphed) == 0) continue;
    const L3D_RENDERER_VERTEX* src = mat.runtime->vertices.Get();
    for (uint32_t v = 0; v < mat.vertexCount; ++v) {
      L3D_RENDERER_VERTEX& d = mat.vertices[v];
      d.x = src[v].x, d.y = src[v].y, d.z = src[v].z;
      d.nx = src[v].nx, d.ny = src[v].ny, d.nz = src[v].nz;
    }
    mat.flags = (mat.flags & ~kL3DMatMorphed) | kL3DMatStale;
  }
}

void L3DPartInstance::_RestoreUVs() {
  for (uint32_t i = 0; i < matCount; ++i) {
    L3D_PARTINST_MAT& mat = mats[i];
    if ((mat.flags & kL3DMatUVChanged) == 0) continue;
    const L3D_RENDERER_VERTEX* src = mat.runtime->vertices.Get();
    for (uint32_t v = 0; v < mat.vertexCount; ++v) {
      mat.vertices[v].u = src[v].u;
      mat.vertices[v].v = src[v].v;
    }
    mat.flags = (mat.flags & ~kL3DMatUVChanged) | kL3DMatStale;
  }
}

void L3DPartInstance::_UploadVertices() {
  for (uint32_t i = 0; i < matCount; ++i) {
    L3D_PARTINST_MAT& mat = mats[i];
    if ((mat.flags & kL3DMatChanged) != 0 || (mat.flags & kL3DMatStale) == 0) continue;
    if (mat.vbuffer) mat.vbuffer->Update(mat.vertices.Get(), mat.vertexCount * uint32_t(sizeof(L3D_RENDERER_VERTEX)));
    mat.flags &= ~kL3DMatStale;
  }
}
