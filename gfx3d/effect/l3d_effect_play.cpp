// Playing effects: starting roots, the once-a-frame step of every part's timeline, trails and
// owner release. Random draws come from the renderer's generator only.
#include <cmath>
#include <cstring>

#include "base/lerr.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/effect/l3d_effect_texts.h"

namespace {

const LMat kIdentity = {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
const LQuat kNoRotation = {0.0f, 0.0f, 0.0f, 1.0f};

// a x b in the row-vector convention (a applied first); out may be a or b.
void Mul(LMat* out, const LMat& a, const LMat& b) {
  LMat r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = ((a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j]) + a.m[i][2] * b.m[2][j]) + a.m[i][3] * b.m[3][j];
  *out = r;
}

LMat Translation(const LVec3& p) {
  LMat m = kIdentity;
  m.m[3][0] = p.x;
  m.m[3][1] = p.y;
  m.m[3][2] = p.z;
  return m;
}

LMat Scaling(const LVec3& s) {
  LMat m = kIdentity;
  m.m[0][0] = s.x;
  m.m[1][1] = s.y;
  m.m[2][2] = s.z;
  return m;
}

LMat Rotation(const LQuat& q) {
  LMat m;
  l3dMatFromQuat(&m, &q);
  return m;
}

LQuat QuatOf(const L3D_EFFECT_EVENT& e) { return {e.F(0), e.F(1), e.F(2), e.F(3)}; }

float& At(LVec3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

float Clamp01(float c) { return c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c); }

}  // namespace

void L3DEffectManager::Play(L3D_EFFECT_DATA* d, uint32_t rootNumber, int32_t delay, int32_t life, const LVec3& position,
                            const LQuat& rotation, const LVec3& scale, const uintptr_t words[2], const void* owner,
                            const L3D_OBJINST_TRACK* source, const LVec3* trailA, const LVec3* trailB) {
  if (d == nullptr) lerrFatal("%s", l3detext::kTextBadData);
  if (rootNumber >= d->rootCount) lerrFatal(l3detext::kTextBadRoot, int32_t(rootNumber), int32_t(d->rootCount));
  const L3D_EFFECT_ROOTDATA* def = &d->roots[rootNumber];
  L3D_EFFECT_WORKROOT* root = rootPool.Take();
  root->data = d;
  if (source != nullptr) {
    root->attachPosition = source->position;
    root->attachRotation = source->rotation;
  } else {
    root->attachPosition = {0.0f, 0.0f, 0.0f};
    root->attachRotation = kNoRotation;
  }
  root->source = (def->flags & kL3DEffectRootFollow) ? source : nullptr;
  root->trailA = trailA;
  root->trailB = trailB;
  root->rootScale = Scaling(scale);
  Mul(&root->base, root->rootScale, Rotation(rotation));
  Mul(&root->base, root->base, Translation(position));
  root->words[0] = words != nullptr ? words[0] : 0;
  root->words[1] = words != nullptr ? words[1] : 0;
  root->delay = delay;
  root->life = life;
  root->pauseFlags = 0;
  root->pauseCounter = 0;
  root->def = def;
  root->children = nullptr;
  root->drawList = nullptr;
  _InitPart(root, &root->part, &def->root, 0);
  root->prev = nullptr;
  root->next = playing;
  if (playing != nullptr) playing->prev = root;
  playing = root;
  root->key = -1;
  root->ownerPrev = root->ownerNext = nullptr;
  bool needs = (def->flags & kL3DEffectRootNeedsOwner) || root->source != nullptr || trailA != nullptr || trailB != nullptr;
  if (owner != nullptr && needs) {
    uint32_t k = 0;
    while (k < keyCount && keys[k].owner != owner) ++k;
    if (k == keyCount) {
      keys.Reserve(keyCount + 1);
      keys[k] = {owner, nullptr};
      ++keyCount;
    }
    root->ownerNext = keys[k].first;
    if (root->ownerNext != nullptr) root->ownerNext->ownerPrev = root;
    keys[k].first = root;
    root->key = int32_t(k);
  }
}

void L3DEffectManager::PlaySimple(const L3D_OBJINST_TRACK* source, const void* owner, L3DEffectManager* m, L3D_EFFECT_DATA* d,
                                  uint32_t root, int32_t life, const LVec3& position, const LQuat& rotation, const LVec3& scale) {
  const uintptr_t words[2] = {0, 0};
  m->Play(d, root, 0, life, position, rotation, scale, words, owner, source, nullptr, nullptr);
}

void L3DEffectManager::_InitPart(L3D_EFFECT_WORKROOT* root, L3D_EFFECT_WORKPART* p, const L3D_EFFECT_PARTDATA* def,
                                 int32_t basePriority) {
  p->root = root;
  p->data = def;
  p->jump = -1;
  p->frame = -1;
  p->cursor = 0;
  p->local = p->parent = p->world = kIdentity;
  p->worldPos = {0.0f, 0.0f, 0.0f};
  for (float& f : p->soundTrack) f = 0.0f;
  p->tracker = nullptr;
  p->drawPrev = p->drawNext = nullptr;
  p->inDraw = false;
  p->image = -1;
  p->model = 0;
  p->priority = basePriority;
  p->imageMode = 0;
  p->firstImage = p->lastImage = p->imageInterval = p->imageCountdown = 0;
  p->basePriority = basePriority;
  for (int i = 0; i < 4; ++i) {
    p->colour[i] = 1.0f;
    p->finalColour[i] = 1.0f;
    p->colourSpeed[i] = p->colourRange[i] = 0.0f;
  }
  p->colourMode = 0;
  p->colourInterval = p->colourCountdown = 0;
  p->position = {0.0f, 0.0f, 0.0f};
  p->T = kIdentity;
  p->positionMode = 0;
  p->positionSpeed = p->positionRange = {0.0f, 0.0f, 0.0f};
  p->positionInterval = p->positionCountdown = 0;
  p->scale = {1.0f, 1.0f, 1.0f};
  p->S = kIdentity;
  p->scaleMode = 0;
  p->scaleSpeed = p->scaleRange = {0.0f, 0.0f, 0.0f};
  p->scaleInterval = p->scaleCountdown = 0;
  p->rotation = kNoRotation;
  p->R = kIdentity;
  p->rotationMode = 0;
  p->rotationSpeed = kNoRotation;
  p->axisBase = p->axisRange = {0.0f, 0.0f, 0.0f};
  p->angleBase = p->angleRange = 0.0f;
  p->rotationInterval = p->rotationCountdown = 0;
}

L3D_EFFECT_WORKPART* L3DEffectManager::_SpawnPart(L3D_EFFECT_WORKROOT* root, const L3D_EFFECT_PARTDATA* def, int32_t basePriority) {
  L3D_EFFECT_WORKPART* p = partPool.Take();
  _InitPart(root, p, def, basePriority);
  p->childPrev = nullptr;
  p->childNext = root->children;
  if (root->children != nullptr) root->children->childPrev = p;
  root->children = p;
  return p;
}

void L3DEffectManager::_LinkDrawPart(L3D_EFFECT_WORKPART* p, int32_t priority) {
  L3D_EFFECT_WORKROOT* root = p->root;
  if (p->inDraw && p->priority == priority) return;
  if (p->inDraw) {
    if (p->drawPrev != nullptr) p->drawPrev->drawNext = p->drawNext;
    else root->drawList = p->drawNext;
    if (p->drawNext != nullptr) p->drawNext->drawPrev = p->drawPrev;
  }
  p->priority = priority;
  L3D_EFFECT_WORKPART* before = nullptr;
  L3D_EFFECT_WORKPART* at = root->drawList;
  while (at != nullptr && at->priority < priority) {
    before = at;
    at = at->drawNext;
  }
  p->drawPrev = before;
  p->drawNext = at;
  if (before != nullptr) before->drawNext = p;
  else root->drawList = p;
  if (at != nullptr) at->drawPrev = p;
  p->inDraw = true;
}

void L3DEffectManager::_RandomRotation(L3D_EFFECT_WORKPART* p, const float* axisBase, const float* axisRange, float angleBase,
                                       float angleRange) {
  zutl::DRandom& rnd = renderer->random;
  float angle = angleBase + angleRange * rnd.GetFloat();
  if (std::fabs(angle) >= 1e-6f) {
    LVec3 axis;
    axis.x = axisBase[0] + axisRange[0] * rnd.GetFloat();
    axis.y = axisBase[1] + axisRange[1] * rnd.GetFloat();
    axis.z = axisBase[2] + axisRange[2] * rnd.GetFloat();
    if (std::fabs(axis.x) + std::fabs(axis.y) + std::fabs(axis.z) >= 1e-6f) {
      l3dVec3Normalize(&axis, &axis);
      LQuat q;
      l3dQuatRotationAxis(&q, &axis, angle);
      p->rotation = l3dQuatHamilton(p->rotation, q);
    }
  }
  p->R = Rotation(p->rotation);
}

bool L3DEffectManager::_TaskPart(L3D_EFFECT_WORKPART* p, int depth) {
  L3D_EFFECT_WORKROOT* root = p->root;
  const L3D_EFFECT_ROOTDATA* def = root->def;
  const L3D_EFFECT_PARTDATA* data = p->data;
  zutl::DRandom& rnd = renderer->random;
  auto seek = [&](int32_t frame) {
    uint32_t c = 0;
    while (c < data->eventCount && data->events[c].frame < frame) ++c;
    p->cursor = c;
  };
  if (p->jump != -1) {
    p->frame = p->jump;
    p->jump = -1;
    seek(p->frame);
  } else {
    ++p->frame;
  }
  // The frames run in this step: a self-jump to one of them waits for the next step.
  int32_t ran[kMaxSpawnDepth];
  int ranCount = 0;
  ran[ranCount++] = p->frame;
  bool deferred = false;
  bool dirty = false;
  while (p->cursor < data->eventCount && data->events[p->cursor].frame <= p->frame) {
    const L3D_EFFECT_EVENT& e = data->events[p->cursor++];
    switch (e.kind) {
      case 0:
        _FreePart(p);
        return true;
      case 1: {
        int32_t sel = e.I(1);
        if (sel == -1) {
          bool already = ranCount == kMaxSpawnDepth;
          for (int i = 0; i < ranCount && !already; ++i) already = ran[i] == e.I(0);
          if (already) {
            p->jump = e.I(0);
            deferred = true;
          } else {
            ran[ranCount++] = e.I(0);
            p->frame = e.I(0);
            seek(p->frame);
          }
        } else if (sel == -2) {
          root->part.jump = e.I(0);
        } else if (sel >= 0 && uint32_t(sel) < def->partCount) {
          const L3D_EFFECT_PARTDATA* target = &def->parts[uint32_t(sel)];
          for (L3D_EFFECT_WORKPART* c = root->children; c != nullptr; c = c->childNext)
            if (c->data == target) c->jump = e.I(0);
        } else {
          lerrFatal(l3detext::kTextPartRange, sel, int32_t(def->partCount));
        }
        break;
      }
      case 2: {
        int32_t n = e.I(0);
        if (n < 0 || uint32_t(n) >= def->partCount) lerrFatal(l3detext::kTextPartRange, n, int32_t(def->partCount));
        bool now = p != &root->part;
        if (now && depth >= kMaxSpawnDepth) {
          lerrOutputF(0, l3detext::kTextSpawnDepth, int32_t(def - root->data->roots.Get()), n);
          break;
        }
        L3D_EFFECT_WORKPART* child = _SpawnPart(root, &def->parts[uint32_t(n)], p->inDraw ? p->priority : p->basePriority);
        if (now) _TaskPart(child, depth + 1);
        break;
      }
      case 3:
        _LinkDrawPart(p, p->basePriority + e.I(2));
        p->image = e.I(0);
        p->model = e.I(1);
        p->imageMode = 1;
        dirty = true;
        break;
      case 4: case 5:
        _LinkDrawPart(p, p->basePriority + e.I(4));
        p->firstImage = e.I(0);
        p->lastImage = e.I(1);
        p->imageInterval = e.I(2);
        p->model = e.I(3);
        if (e.kind == 4) p->image = e.I(0) - 1;
        p->imageCountdown = 0;
        p->imageMode = e.kind == 4 ? 2 : 3;
        break;
      case 6:
        _LinkDrawPart(p, p->basePriority + e.I(3));
        p->image = rnd.GetInt(e.I(0), e.I(1));
        p->model = e.I(2);
        p->imageMode = 1;
        dirty = true;
        break;
      case 7:
        if (p->imageMode != 0) p->imageMode = 1;
        break;
      case 8:
        for (int i = 0; i < 4; ++i) p->colour[i] = e.F(i);
        p->colourMode = 0;
        dirty = true;
        break;
      case 9:
        for (int i = 0; i < 4; ++i) p->colourSpeed[i] = e.F(i);
        p->colourMode = 1;
        break;
      case 10:
        for (int i = 0; i < 4; ++i) {
          p->colourSpeed[i] = e.F(i);
          p->colourRange[i] = e.F(4 + i);
        }
        p->colourInterval = e.I(8);
        p->colourCountdown = 0;
        p->colourMode = 2;
        break;
      case 11:
        for (int i = 0; i < 4; ++i) p->colour[i] = e.F(i) + e.F(4 + i) * rnd.GetFloat();
        p->colourMode = 0;
        dirty = true;
        break;
      case 12:
        p->colourMode = 0;
        break;
      case 13:
        p->position = {e.F(0), e.F(1), e.F(2)};
        p->positionMode = 0;
        p->T = Translation(p->position);
        break;
      case 14:
        p->positionSpeed = {e.F(0), e.F(1), e.F(2)};
        p->positionMode = 1;
        break;
      case 15:
        p->positionSpeed = {e.F(0), e.F(1), e.F(2)};
        p->positionRange = {e.F(3), e.F(4), e.F(5)};
        p->positionInterval = e.I(6);
        p->positionCountdown = 0;
        p->positionMode = 2;
        break;
      case 16:
        for (int i = 0; i < 3; ++i) At(p->position, i) = e.F(i) + e.F(3 + i) * rnd.GetFloat();
        p->positionMode = 0;
        p->T = Translation(p->position);
        break;
      case 17:
        p->positionMode = 0;
        break;
      case 18:
        p->scale = {e.F(0), e.F(1), e.F(2)};
        p->scaleMode = 0;
        p->S = Scaling(p->scale);
        break;
      case 19:
        p->scaleSpeed = {e.F(0), e.F(1), e.F(2)};
        p->scaleMode = 1;
        break;
      case 20:
        p->scaleSpeed = {e.F(0), e.F(1), e.F(2)};
        p->scaleRange = {e.F(3), e.F(4), e.F(5)};
        p->scaleInterval = e.I(6);
        p->scaleCountdown = 0;
        p->scaleMode = 2;
        break;
      case 21:
        for (int i = 0; i < 3; ++i) At(p->scale, i) = e.F(i) + e.F(3 + i) * rnd.GetFloat();
        p->scaleMode = 0;
        p->S = Scaling(p->scale);
        break;
      case 22:
        p->scaleMode = 0;
        break;
      case 23:
        p->rotation = l3dQuatHamilton(p->rotation, QuatOf(e));
        p->R = Rotation(p->rotation);
        break;
      case 24:
        p->rotationSpeed = QuatOf(e);
        p->rotationMode = 1;
        break;
      case 25:
        p->axisBase = {e.F(0), e.F(1), e.F(2)};
        p->axisRange = {e.F(3), e.F(4), e.F(5)};
        p->angleBase = e.F(6);
        p->angleRange = e.F(7);
        p->rotationInterval = e.I(8);
        p->rotationCountdown = 0;
        p->rotationMode = 2;
        break;
      case 26: {
        const float base[3] = {e.F(0), e.F(1), e.F(2)}, range[3] = {e.F(3), e.F(4), e.F(5)};
        _RandomRotation(p, base, range, e.F(6), e.F(7));
        break;
      }
      case 27:
        p->rotationMode = 0;
        break;
      case 28:
        if (renderer->seManager != nullptr) {
          L3D_EFFECT_DATA* d = root->data;
          LSeManager::_GROUPINFO* g = nullptr;
          if (e.I(0) >= 0 && uint32_t(e.I(0)) < d->groupCount) g = d->groups[uint32_t(e.I(0))];
          if (g != nullptr) {
            p->soundTrack[0] = p->worldPos.x;
            p->soundTrack[1] = p->worldPos.y;
            p->soundTrack[2] = p->worldPos.z;
            renderer->seManager->Play(g, e.p[1], p, p->soundTrack);
          }
        }
        break;
      case 29:
        for (int i = 0; i < 4; ++i) p->colourSpeed[i] = e.F(i) + e.F(4 + i) * rnd.GetFloat();
        p->colourMode = 1;
        break;
      case 30:
        for (int i = 0; i < 3; ++i) At(p->positionSpeed, i) = e.F(i) + e.F(3 + i) * rnd.GetFloat();
        p->positionMode = 1;
        break;
      case 31:
        for (int i = 0; i < 3; ++i) At(p->scaleSpeed, i) = e.F(i) + e.F(3 + i) * rnd.GetFloat();
        p->scaleMode = 1;
        break;
      case 32: {
        float angle = e.F(6) + e.F(7) * rnd.GetFloat();
        p->rotationSpeed = kNoRotation;
        if (std::fabs(angle) >= 1e-6f) {
          LVec3 axis;
          axis.x = e.F(0) + e.F(3) * rnd.GetFloat();
          axis.y = e.F(1) + e.F(4) * rnd.GetFloat();
          axis.z = e.F(2) + e.F(5) * rnd.GetFloat();
          if (std::fabs(axis.x) + std::fabs(axis.y) + std::fabs(axis.z) >= 1e-6f) {
            l3dVec3Normalize(&axis, &axis);
            l3dQuatRotationAxis(&p->rotationSpeed, &axis, angle);
          }
        }
        p->rotationMode = 1;
        break;
      }
      case 33:
        p->scaleSpeed = {e.F(0), e.F(0), e.F(1)};
        p->scaleRange = {e.F(2), e.F(2), e.F(3)};
        p->scaleInterval = e.I(4);
        p->scaleCountdown = 0;
        p->scaleMode = 3;
        break;
      case 34: {
        float xy = e.F(0) + e.F(2) * rnd.GetFloat();
        float z = e.F(1) + e.F(3) * rnd.GetFloat();
        p->scale = {xy, xy, z};
        p->scaleMode = 0;
        p->S = Scaling(p->scale);
        break;
      }
      case 35: {
        float xy = e.F(0) + e.F(2) * rnd.GetFloat();
        float z = e.F(1) + e.F(3) * rnd.GetFloat();
        p->scaleSpeed = {xy, xy, z};
        p->scaleMode = 1;
        break;
      }
      case 36:
        p->scaleSpeed = {e.F(0), e.F(0), e.F(0)};
        p->scaleRange = {e.F(1), e.F(1), e.F(1)};
        p->scaleInterval = e.I(2);
        p->scaleCountdown = 0;
        p->scaleMode = 4;
        break;
      case 37: {
        float s = e.F(0) + e.F(1) * rnd.GetFloat();
        p->scale = {s, s, s};
        p->scaleMode = 0;
        p->S = Scaling(p->scale);
        break;
      }
      case 38: {
        float s = e.F(0) + e.F(1) * rnd.GetFloat();
        p->scaleSpeed = {s, s, s};
        p->scaleMode = 1;
        break;
      }
      case 39:
        if (p->tracker == nullptr) p->tracker = trackerPool.Take();
        p->tracker->countdown = 1;
        p->tracker->life = e.I(0);
        p->tracker->invLife = e.I(0) > 0 ? 1.0f / float(e.I(0)) : 0.0f;
        p->tracker->interval = e.I(1);
        p->tracker->count = 0;
        break;
      default:
        break;
    }
  }
  if (p->cursor >= data->eventCount && !deferred) {
    _FreePart(p);
    return true;
  }
  _FrameStep(p, dirty);
  return false;
}

void L3DEffectManager::_FrameStep(L3D_EFFECT_WORKPART* p, bool dirty) {
  L3D_EFFECT_WORKROOT* root = p->root;
  zutl::DRandom& rnd = renderer->random;
  if (p->imageMode == 2) {
    if (--p->imageCountdown <= 0) {
      ++p->image;
      p->imageCountdown = p->imageInterval;
      dirty = true;
      if (p->image == p->lastImage) p->imageMode = 1;
    }
  } else if (p->imageMode == 3) {
    if (--p->imageCountdown <= 0) {
      p->imageCountdown = p->imageInterval;
      p->image = rnd.GetInt(p->firstImage, p->lastImage);
      dirty = true;
    }
  }
  if (p->colourMode == 1) {
    for (int i = 0; i < 4; ++i) p->colour[i] = Clamp01(p->colour[i] + p->colourSpeed[i]);
    dirty = true;
  } else if (p->colourMode == 2) {
    if (--p->colourCountdown <= 0) {
      p->colourCountdown = p->colourInterval;
      for (int i = 0; i < 4; ++i) p->colour[i] = p->colourSpeed[i] + p->colourRange[i] * rnd.GetFloat();
      dirty = true;
    }
  }
  bool moved = false;
  if (p->positionMode == 1) {
    p->position = {p->position.x + p->positionSpeed.x, p->position.y + p->positionSpeed.y, p->position.z + p->positionSpeed.z};
    moved = true;
  } else if (p->positionMode == 2) {
    if (--p->positionCountdown <= 0) {
      p->positionCountdown = p->positionInterval;
      for (int i = 0; i < 3; ++i) At(p->position, i) = At(p->positionSpeed, i) + At(p->positionRange, i) * rnd.GetFloat();
      moved = true;
    }
  }
  if (moved) p->T = Translation(p->position);
  bool scaled = false;
  if (p->scaleMode == 1) {
    p->scale = {p->scale.x + p->scaleSpeed.x, p->scale.y + p->scaleSpeed.y, p->scale.z + p->scaleSpeed.z};
    scaled = true;
  } else if (p->scaleMode >= 2 && p->scaleMode <= 4) {
    if (--p->scaleCountdown <= 0) {
      p->scaleCountdown = p->scaleInterval;
      if (p->scaleMode == 2) {
        for (int i = 0; i < 3; ++i) At(p->scale, i) = At(p->scaleSpeed, i) + At(p->scaleRange, i) * rnd.GetFloat();
      } else if (p->scaleMode == 3) {
        float xy = p->scaleSpeed.x + p->scaleRange.x * rnd.GetFloat();
        float z = p->scaleSpeed.z + p->scaleRange.z * rnd.GetFloat();
        p->scale = {xy, xy, z};
      } else {
        float s = p->scaleSpeed.x + p->scaleRange.x * rnd.GetFloat();
        p->scale = {s, s, s};
      }
      scaled = true;
    }
  }
  if (scaled) p->S = Scaling(p->scale);
  if (p->rotationMode == 1) {
    p->rotation = l3dQuatHamilton(p->rotation, p->rotationSpeed);
    p->R = Rotation(p->rotation);
  } else if (p->rotationMode == 2) {
    if (--p->rotationCountdown <= 0) {
      p->rotationCountdown = p->rotationInterval;
      const float base[3] = {p->axisBase.x, p->axisBase.y, p->axisBase.z};
      const float range[3] = {p->axisRange.x, p->axisRange.y, p->axisRange.z};
      _RandomRotation(p, base, range, p->angleBase, p->angleRange);
    }
    p->R = Rotation(p->rotation);
  }
  Mul(&p->local, p->S, p->R);
  Mul(&p->local, p->local, p->T);
  if (p == &root->part) {
    if ((root->def->flags & kL3DEffectRootFollow) || p->frame == 0) {
      Mul(&p->parent, root->base, Rotation(root->attachRotation));
      Mul(&p->parent, p->parent, Translation(root->attachPosition));
    }
  } else if (p->data->flags & kL3DEffectPartFollow) {
    p->parent = root->part.world;
  } else if (p->frame == 0) {
    p->parent = root->part.parent;
  }
  Mul(&p->world, p->local, p->parent);
  float w = p->world.m[3][3];
  p->worldPos = {p->world.m[3][0] / w, p->world.m[3][1] / w, p->world.m[3][2] / w};
  p->soundTrack[0] = p->worldPos.x;
  p->soundTrack[1] = p->worldPos.y;
  p->soundTrack[2] = p->worldPos.z;
  if (dirty) {
    if (p->image < 0 || uint32_t(p->image) >= imageCount) lerrFatal(l3detext::kTextBadImage, p->image, int32_t(imageCount));
    const L3D_EFFECT_IMAGE& im = images[uint32_t(p->image)];
    p->finalColour[0] = im.red * p->colour[0];
    p->finalColour[1] = im.green * p->colour[1];
    p->finalColour[2] = im.blue * p->colour[2];
    p->finalColour[3] = im.alpha * p->colour[3];
  }
  L3D_EFFECT_TRACKER* t = p->tracker;
  if (t != nullptr) {
    if (p->imageMode == 0 || p->model != -5) {
      t->count = 0;
    } else {
      if (--t->countdown <= 0 || t->count == 0) {
        t->countdown = t->interval;
        if (root->trailA != nullptr && root->trailB != nullptr) {
          if (t->count == kL3DEffectTrailPoints) {
            std::memmove(&t->points[0], &t->points[1], sizeof(t->points[0]) * (kL3DEffectTrailPoints - 1));
            --t->count;
          }
          t->points[t->count++] = {t->life, *root->trailA, *root->trailB};
        }
      }
      if (t->count != 0) {
        for (uint32_t i = 0; i + 1 < t->count; ++i) --t->points[i].life;
        if (t->points[0].life < 0) {
          std::memmove(&t->points[0], &t->points[1], sizeof(t->points[0]) * (t->count - 1));
          --t->count;
        }
      }
    }
  }
}

void L3DEffectManager::Task() {
  L3D_EFFECT_WORKROOT* next = nullptr;
  for (L3D_EFFECT_WORKROOT* root = playing; root != nullptr; root = next) {
    next = root->next;
    if (root->pauseFlags != 0) {
      if (root->pauseCounter == 0) {
        root->pauseFlags = 0;
      } else {
        --root->pauseCounter;
        if (root->pauseFlags & 1) continue;
      }
    }
    if ((root->def->flags & kL3DEffectRootFollow) && root->source != nullptr) {
      root->attachPosition = root->source->position;
      root->attachRotation = root->source->rotation;
    }
    if (root->life != -1) {
      if (root->life == 0) {
        _KillRoot(root);
        continue;
      }
      --root->life;
    }
    if (uint32_t(root->delay) > 0) {
      root->delay = int32_t(uint32_t(root->delay) - 1);
      continue;
    }
    if (_TaskPart(&root->part)) {
      _KillRoot(root);
      continue;
    }
    L3D_EFFECT_WORKPART* after = nullptr;
    for (L3D_EFFECT_WORKPART* p = root->children; p != nullptr; p = after) {
      after = p->childNext;
      _TaskPart(p);
    }
  }
}

void L3DEffectManager::ReleaseOwner(const void* owner) {
  uint32_t k = 0;
  while (k < keyCount && keys[k].owner != owner) ++k;
  if (k == keyCount) return;
  L3D_EFFECT_WORKROOT* next = nullptr;
  for (L3D_EFFECT_WORKROOT* root = keys[k].first; root != nullptr; root = next) {
    next = root->ownerNext;
    root->source = nullptr;
    root->trailA = root->trailB = nullptr;
    if (root->def->flags & kL3DEffectRootOwned) {
      _KillRoot(root);
    } else {
      L3D_EFFECT_WORKPART* after = nullptr;
      for (L3D_EFFECT_WORKPART* p = root->children; p != nullptr; p = after) {
        after = p->childNext;
        if (p->data->flags & kL3DEffectPartOwned) _FreePart(p);
      }
    }
  }
}
