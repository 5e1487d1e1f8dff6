// Animation playback: setting and rewinding animations, the frame advance, the compiled events of
// the model and of its animations, running texture animations and the bounding spheres.
//
// Everything that feeds the battle (poses, spheres, collision switches, frame jumps) is integer
// bookkeeping or fixed single-precision arithmetic; the only random draw, the choice of a sound,
// comes from the renderer's generator and feeds nothing else.
#include <cmath>
#include <vector>

#include "base/dmath.h"
#include "base/drandom.h"
#include "base/dstring.h"
#include "base/lerr.h"
#include "base/ltxt.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/anim/l3d_anim_texts.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/effect/l3d_effect_sort.h"

using zutl::DList;
using zutl::rcptr;

namespace {

// A name of the model's string pool, unquoted.
struct Name {
  explicit Name(const L3D_TEXTREF& r) { ltxtCopyUnquote(text, r.text, r.length); }
  char text[264];
};

// Names match without regard to case, so two parts, areas or groups that differ only in case are
// the same name here.
bool SameName(const char* a, const char* b) { return zutl::DstrCompareNoCase(a, b) == 0; }

LVec3 V(const L3D_VEC3& v) { return {v.x, v.y, v.z}; }

}  // namespace

// ---- Compilation ----------------------------------------------------------------------------------

rcptr<L3D_OBJDATA_TEXAREA> L3DObjectInstance::_FindTexArea(DList<L3D_OBJDATA_TEXAREA>& list, const char* name) {
  char wanted[264];
  ltxtCopyUnquote(wanted, name, 263);
  for (auto it = list.Begin(); !(it == list.End()); it = DList<L3D_OBJDATA_TEXAREA>::Next(it)) {
    rcptr<L3D_OBJDATA_TEXAREA> a = DList<L3D_OBJDATA_TEXAREA>::GetItem(it);
    Name n(a->name);
    if (SameName(n.text, wanted)) return a;
  }
  return nullptr;
}

// Resolves the names in each source event to pointers once, so that _workEvent needs no lookups
// while playing. Texture events without their areas or material are dropped, sounds and effects
// without their node fall back to the instance's track, and missing effect data, an unknown
// collision group or an unknown kind is fatal.
void L3DAnimInstance::__CreateEvents(L3DObjectInstance* I, L3D_OBJINST_EVENTSET& S, DList<L3D_OBJDATA_EVENT>& list,
                                     DList<L3D_OBJDATA_TEXAREA>* X) {
  S.Release();
  S.events.CreateArray(list.Count());
  // The list passed as X is searched before the model's own areas, so an area there hides a model
  // area of the same name.
  auto findArea = [&](const L3D_TEXTREF& ref) {
    Name n(ref);
    rcptr<L3D_OBJDATA_TEXAREA> a;
    if (X != nullptr) a = L3DObjectInstance::_FindTexArea(*X, n.text);
    if (!a) a = L3DObjectInstance::_FindTexArea(I->model->texAreas, n.text);
    return a;
  };
  auto nodeTrack = [&](const L3D_TEXTREF& part, const L3D_TEXTREF& bone) {
    Name p(part), b(bone);
    return I->_GetNodeTrack(b.text, p.text);
  };
  l3dForEach(list, [&](rcptr<L3D_OBJDATA_EVENT>& src) {
    // S.count moves on only at the end of the lambda. An event that returns early leaves its
    // half-filled slot to the next one, which is why the slot is cleared before it is filled.
    L3D_OBJINST_EVENT& e = S.events[S.count];
    e = L3D_OBJINST_EVENT{};
    e.frame = int32_t(src->frame);
    e.source = src.Get();
    e.kind = src->kind;
    switch (src->kind) {
      case 0: {
        auto* d = static_cast<L3D_OBJDATA_EVENT_TEXSET*>(src.Get());
        rcptr<L3D_OBJDATA_TEXAREA> from = findArea(d->source);
        rcptr<L3D_OBJDATA_TEXAREA> to = findArea(d->target);
        if (!from || !to) return;
        Name part(from->partName), mesh(from->meshName);
        rcptr<L3D_PARTINST_MAT> mat = I->_GetMaterial(part.text, mesh.text);
        if (!mat) return;
        e.material = mat.Get();
        // Without a callback e.texture stays empty, and _workEvent then shows the current
        // material's own texture.
        if (I->param.callback != nullptr) {
          Name tex(to->textureName);
          I->param.callback(e.texture, I, tex.text, 1);
        }
        // Offset, scale and base carry a coordinate from one area to the other. With a source area
        // at u 0.5 of width 0.25 and a target at u 0 of width 0.5, the scale is 2, and u 0.625
        // becomes (0.625 - 0.5) * 2 + 0 = 0.25.
        e.uOffset = from->u;
        e.uScale = to->width / from->width;
        e.uBase = to->u;
        e.vOffset = from->v;
        e.vScale = to->height / from->height;
        e.vBase = to->v;
        break;
      }
      case 1: {
        auto* d = static_cast<L3D_OBJDATA_EVENT_SE*>(src.Get());
        e.track = nodeTrack(d->partName, d->boneName);
        if (e.track == nullptr) e.track = &I->track;
        e.group = int32_t(d->group);
        e.sound = d->sound;
        e.choiceCount = d->choiceCount;
        // The choices, like e.source, are plain pointers into the source event, so the source list
        // must outlive the compiled set.
        e.choices = d->choices.Get();
        break;
      }
      case 2:
      case 3: {
        auto* d = static_cast<L3D_OBJDATA_EVENT_EFFECT*>(src.Get());
        e.attach = nodeTrack(d->partName, d->boneName);
        if (e.attach == nullptr) e.attach = &I->track;
        // The trail tracks have no fallback: null stays null, and _workEvent then hands the effect
        // manager a null position.
        e.trailA = nodeTrack(d->trail1Part, d->trail1Bone);
        e.trailB = nodeTrack(d->trail2Part, d->trail2Bone);
        e.effect = src->kind == 2 ? I->systemEffect : I->ownEffect;
        if (e.effect == nullptr) {
          if (I->param.effectNnid == 0) lerrFatal("%s", l3dtext::kTextEvNoEffect);
          lerrFatal(l3dtext::kTextEvNoEffectNamed, LResManager::GetNnidName(I->param.effectNnid));
        }
        e.root = d->root;
        break;
      }
      case 4: {
        auto* d = static_cast<L3D_OBJDATA_EVENT_SETCOLL*>(src.Get());
        Name wanted(d->collName);
        l3dForEach(I->collGroups, [&](rcptr<L3DCollGroupInstance>& g) {
          if (e.coll == nullptr && SameName(g->group->name.c_str(), wanted.text)) e.coll = g.Get();
        });
        if (e.coll == nullptr) lerrFatal("%s", l3dtext::kTextEvBadColl);
        e.collFlags = d->flags;
        break;
      }
      case 5:
        e.target = int32_t(static_cast<L3D_OBJDATA_EVENT_GOFRAME*>(src.Get())->target);
        break;
      case 6: {
        auto* d = static_cast<L3D_OBJDATA_EVENT_TEXANIM*>(src.Get());
        Name part(d->partName), mesh(d->meshName);
        rcptr<L3D_PARTINST_MAT> mat = I->_GetMaterial(part.text, mesh.text);
        if (!mat) return;
        e.material = mat.Get();
        e.motion = d->motion;
        break;
      }
      default:
        lerrFatal(l3dtext::kTextEvBadKind, int(src->kind));
    }
    ++S.count;
  });
  // What is left of a dropped slot holds no texture.
  if (S.count < list.Count()) S.events[S.count] = L3D_OBJINST_EVENT{};
  // _EventStep stops at the first event that is not yet due, so the array must ascend by frame. Do
  // not count on stored order within one frame: the effect test expects the second of two such
  // events to run first. Residents later keep the addresses of these slots, so the array must not
  // be sorted or rebuilt while they run.
  l3dSortByFrame(S.events.Get(), S.count, [](const L3D_OBJINST_EVENT& e) { return e.frame; });
}

// ---- Sound-effect groups --------------------------------------------------------------------------

void L3DObjectInstance::SetSeGroups(uint32_t count, LSeManager::_GROUPINFO* const* groups) {
  // The new list is copied and referenced before the old one is let go, so that the caller's own
  // list, or a group only this instance holds, stays alive.
  rcptr<LSeManager::_GROUPINFO*[]> copy;
  copy.CreateArray(count);
  for (uint32_t i = 0; i < count; ++i) {
    copy[i] = groups[i];
    // Each non-null entry adds one reference, which the UnloadGroup calls below balance for the
    // old list. Handing the instance its own list takes a group from 2 to 3 and back to 2.
    if (groups[i] != nullptr) ++groups[i]->references;
  }
  LSeManager* se = renderer != nullptr ? renderer->seManager : nullptr;
  if (se != nullptr)
    for (uint32_t i = 0; i < seGroupCount; ++i) se->UnloadGroup(seGroups[i]);
  seGroups = copy;
  seGroupCount = count;
}

// ---- Setting and rewinding ------------------------------------------------------------------------

void L3DObjectInstance::SetAnim(const rcptr<L3DAnimInstance>& A, bool reset) {
  eventSets.Clear();
  if (reset || !A) {
    residents.Clear();
    _ResetCollSwitches();
    // Frame -1 means not yet started: _EventStep counts up before it looks for events, so the
    // first step handles frame 0.
    objectEvents.frame = -1;
    objectEvents.next = 0;
    if (renderer != nullptr && renderer->seManager != nullptr) renderer->seManager->ReleaseOwner(this);
    if (renderer != nullptr && renderer->effectManager != nullptr) renderer->effectManager->ReleaseOwner(this);
  }
  eventSets.Add(rcptr<L3D_OBJINST_EVENTSET>::Borrow(&objectEvents));

  if (!A) {
    currentGroup.Reset();
    l3dForEach(parts, [&](rcptr<L3DPartInstance>& pi) {
      // The mark is read by the last loop of this method, which resets the part and takes its
      // pivot from the new motion.
      pi->root.flags |= kL3DNodePosePending;
      pi->root.motion = nullptr;
      L3DPartInstance::_DetachBoneMotions(pi->bones.Get(), pi->boneCount);
      for (uint32_t i = 0; i < pi->matCount; ++i) {
        L3D_PARTINST_MAT& m = pi->mats[i];
        m.current = &m.own;
        m.texture = m.own.texture0;
      }
      pi->_RestoreUVs();
    });
  } else {
    if (reset) {
      // Motions are taken off all parts, not just those A drives, so no node goes on with a motion
      // of the previous animation. A's own motions are attached further down.
      l3dForEach(parts, [&](rcptr<L3DPartInstance>& pi) {
        pi->root.flags |= kL3DNodePosePending;
        pi->root.motion = nullptr;
        L3DPartInstance::_DetachBoneMotions(pi->bones.Get(), pi->boneCount);
      });
    }
    currentGroup.Reset();
    const L3DPartGroupData* group = A->anim->partGroup.Get();
    // The first instance group built on A's part group becomes current; when none matches,
    // currentGroup stays empty.
    l3dForEach(partGroups, [&](rcptr<L3DPartGroupInstance>& g) {
      if (!currentGroup && g->group.Get() == group) currentGroup = g;
    });
    for (uint32_t i = 0; i < A->motCount; ++i) {
      L3D_ANIMINST_MOT& M = A->mots[i];
      for (uint32_t j = 0; j < M.matCount; ++j) {
        L3D_ANIMINST_MOTMAT& e = M.mats[j];
        L3D_PARTINST_MAT* T = e.target;
        // A material swaps its texture only while it shows its animated material's own texture.
        if (T->current != nullptr && T->texture.Get() == T->current->texture0.Get()) T->texture = e.active->texture0;
        // This must follow the texture test above, which compares with the material shown until
        // now. A texture put there by an event differs from that material's own and therefore
        // survives the change.
        T->current = e.active;
      }
      // An entry without keys and morphs may still switch materials, but it must not take the node
      // away from the motion that drives it.
      if (M.keyCount == 0 && M.morphCount == 0) continue;
      L3D_PARTINST_NODE& node = M.bone ? M.bone->node : M.part->root;
      // A node already on this motion is left alone, so setting the same animation again without
      // reset does not restart its pose.
      if (node.motion != &M) {
        node.flags |= kL3DNodePosePending;
        node.motion = &M;
      }
    }
    if (A->events.count != 0) {
      // The animation's events restart at every call, even without reset, unlike the object events
      // above.
      A->events.frame = -1;
      A->events.next = 0;
      eventSets.Add(rcptr<L3D_OBJINST_EVENTSET>::Borrow(&A->events));
    }
  }

  l3dForEach(parts, [&](rcptr<L3DPartInstance>& pi) {
    if ((pi->root.flags & kL3DNodePosePending) != 0) {
      pi->_ResetForAnim();
      pi->root.pivot = pi->root.motion != nullptr && pi->root.motion->pivot != nullptr ? *pi->root.motion->pivot : L3D_VEC3{};
    }
    pi->_ApplyStaticPose(pi->root, pi->bones.Get(), pi->boneCount);
  });
}

// Rewinds what is set now without detaching it: motions, materials and event sets stay chosen.
// Unlike SetAnim with reset, it makes no call to release the owner's sounds and effects or to
// reset the collision switches.
void L3DObjectInstance::ResetAnim() {
  l3dForEach(parts, [&](rcptr<L3DPartInstance>& pi) {
    pi->_ResetForAnim();
    L3DPartInstance::_RewindNode(pi->root);
    L3DPartInstance::_RewindBones(pi->bones.Get(), pi->boneCount);
  });
  l3dForEach(eventSets, [&](rcptr<L3D_OBJINST_EVENTSET>& s) {
    s->frame = -1;
    s->next = 0;
  });
  residents.Clear();
}

// ---- Events ---------------------------------------------------------------------------------------

bool L3DObjectInstance::_workEvent(int32_t* jump, L3D_OBJINST_EVENT& e, uint32_t) {
  switch (e.kind) {
    case 0: {
      L3D_PARTINST_MAT& m = *e.material;
      m.texture = nullptr;
      if (e.texture)
        m.texture = e.texture;
      else if (m.current != nullptr && m.current->texture0)
        m.texture = m.current->texture0;
      // The source is the runtime's vertices, not the instance's already changed ones, so running
      // the event again gives the same coordinates instead of mapping them twice.
      const L3D_RENDERER_VERTEX* src = m.runtime->vertices.Get();
      for (uint32_t i = 0; i < m.vertexCount; ++i) {
        m.vertices[i].u = (src[i].u - e.uOffset) * e.uScale + e.uBase;
        m.vertices[i].v = (src[i].v - e.vOffset) * e.vScale + e.vBase;
      }
      m.flags |= kL3DMatStale | kL3DMatUVChanged;
      return false;
    }
    case 1: {
      // This return comes before the random draw, so a muted instance takes nothing from the
      // renderer's generator.
      if ((flags & 1u) != 0 || renderer == nullptr || renderer->seManager == nullptr) return false;
      LSeManager::_GROUPINFO* g = e.group >= 0 && uint32_t(e.group) < seGroupCount ? seGroups[uint32_t(e.group)] : nullptr;
      uint32_t sound = e.sound;
      // Both bounds of GetInt are included: three choices draw an index from 0 to 2.
      if (e.choiceCount != 0) sound = e.choices[renderer->random.GetInt(0, int32_t(e.choiceCount - 1))];
      // The manager gets the address of the track's position, not its value, so the voice can
      // follow the node. The instance is passed as owner so that ReleaseOwner can find the voice.
      renderer->seManager->Play(g, sound, this, &e.track->position.x);
      return false;
    }
    case 2:
    case 3: {
      if (e.effect == nullptr || renderer == nullptr || renderer->effectManager == nullptr) return false;
      auto* d = static_cast<const L3D_OBJDATA_EVENT_EFFECT*>(e.source);
      // The further name's reference, handed on unread.
      const uintptr_t words[2] = {uintptr_t(d->further.p), uintptr_t(d->further.l)};
      LQuat rotation{d->rotation.x, d->rotation.y, d->rotation.z, d->rotation.w};
      renderer->effectManager->Play(e.effect, e.root, 0, int32_t(d->life), V(d->position), rotation, V(d->scale), words,
                                    this, e.attach, e.trailA != nullptr ? &e.trailA->position : nullptr,
                                    e.trailB != nullptr ? &e.trailB->position : nullptr);
      return false;
    }
    case 4:
      // Bit 0 switches the group on and wins over bit 1, which switches it off; with neither set
      // the group stays as it is.
      if ((e.collFlags & 1u) != 0)
        e.coll->flags |= 1u;
      else if ((e.collFlags & 2u) != 0)
        e.coll->flags &= ~1u;
      return false;
    case 5:
      *jump = e.target;
      return true;
    case 6: {
      rcptr<L3D_OBJINST_TSR> r;
      r.Create();
      // The resident refers to the compiled event instead of copying it, and stays until SetAnim
      // with reset or ResetAnim clears the list.
      r->event = &e;
      L3D_PARTINST_MAT& m = *e.material;
      const L3D_TEXANIM_MOTION& t = e.motion;
      if (t.scroll != 0 && m.vertexCount != 0) {
        const L3D_RENDERER_VERTEX* src = m.runtime->vertices.Get();
        float minU = src[0].u, maxU = src[0].u, minV = src[0].v, maxV = src[0].v;
        for (uint32_t i = 1; i < m.vertexCount; ++i) {
          minU = src[i].u < minU ? src[i].u : minU;
          maxU = src[i].u > maxU ? src[i].u : maxU;
          minV = src[i].v < minV ? src[i].v : minV;
          maxV = src[i].v > maxV ? src[i].v : maxV;
        }
        // Counts the steps until the mesh's far edge reaches the limit, plus one for the unmoved
        // start. With speed 0.25, limit 2 and largest u 1 this is 1 / 0.25 + 1 = 5: the counter
        // runs 0 to 4, and the last shift of 1.0 brings the edge exactly to 2.
        auto period = [](float speed, float limit, float smallest, float largest) {
          float q = speed > 0.0f ? (limit - largest) / speed : (smallest - limit) / speed;
          return uint32_t(zutl::DFloatToInt(q)) + 1u;
        };
        r->periodU = period(t.speedU, t.limitU, minU, maxU);
        r->periodV = period(t.speedV, t.limitV, minV, maxV);
      }
      residents.Add(r);
      return false;
    }
    default:
      lerrFatal(l3dtext::kTextWorkBadKind, int(e.kind));
  }
}

// Moves the set on by one frame and runs what has come due. A jump is followed within the same
// call, so the events of the target frame run together with those of the jumping frame.
void L3DObjectInstance::_EventStep(L3D_OBJINST_EVENTSET& S) {
  // The frames this call has processed: a jump back to one of them ends the call's step, so a
  // chain of jumps that returns to itself cannot repeat without end.
  std::vector<int32_t> seen;
  for (;;) {
    // Counting in unsigned arithmetic lets -1 become 0 and keeps a wrap at the top of the range
    // defined.
    S.frame = int32_t(uint32_t(S.frame) + 1u);
    if (S.next >= S.count) return;
    bool jumped = false;
    int32_t target = 0;
    // A jump does not cut the loop short: the other events due still run, and of several jumps the
    // last one counts.
    while (S.next < S.count && S.events[S.next].frame <= S.frame) {
      ++S.next;
      int32_t t = 0;
      if (_workEvent(&t, S.events[S.next - 1], 0)) {
        jumped = true;
        target = t;
      }
    }
    if (!jumped) return;
    // The current frame is noted before the target is checked, so a jump from 5 to 5 also ends the
    // call. The set is then left at frame 4, and the next call plays frame 5 again.
    seen.push_back(S.frame);
    // One less than the target, because the top of the loop adds one. A jump from 10 to 4 stores
    // 3, skips the events before frame 4 and then runs those of frame 4.
    S.frame = int32_t(uint32_t(target) - 1u);
    S.next = 0;
    while (S.next < S.count && S.events[S.next].frame < target) ++S.next;
    for (int32_t f : seen)
      if (f == target) return;
  }
}

// ---- Texture animations ---------------------------------------------------------------------------

void L3DObjectInstance::_TexAnimStep(L3D_OBJINST_TSR& R) {
  const L3D_OBJINST_EVENT& e = *R.event;
  const L3D_TEXANIM_MOTION& t = e.motion;
  L3D_PARTINST_MAT& m = *e.material;
  const L3D_RENDERER_VERTEX* src = m.runtime->vertices.Get();
  for (uint32_t i = 0; i < m.vertexCount; ++i) {
    m.vertices[i].u = src[i].u;
    m.vertices[i].v = src[i].v;
  }
  m.flags |= kL3DMatChanged | kL3DMatStale | kL3DMatUVChanged | kL3DMatUVAnimated;
  if (t.scroll != 0) {
    if (R.scrollU != 0) {
      float d = t.speedU * float(R.scrollU);
      for (uint32_t i = 0; i < m.vertexCount; ++i) m.vertices[i].u += d;
    }
    // The counter is used before it advances and runs from 0 to periodU - 1, so the first step
    // shows the mesh unshifted.
    R.scrollU = R.scrollU + 1u == R.periodU ? 0u : R.scrollU + 1u;
    if (R.scrollV != 0) {
      float d = t.speedV * float(R.scrollV);
      for (uint32_t i = 0; i < m.vertexCount; ++i) m.vertices[i].v += d;
    }
    R.scrollV = R.scrollV + 1u == R.periodV ? 0u : R.scrollV + 1u;
  }
  if (t.wave != 0) {
    // About 4096 x counter / (period - 1), each step rounded to single precision; & 4095 equals the
    // modulo for every value this gives (0x80000000 for a period of 1 included).
    auto index = [](uint32_t counter, uint32_t period) {
      float a = float(counter) / float(period - 1u);
      float b = a * 6.2831855f;
      float c = float(double(b) * 651.8986469044033);
      return uint32_t(zutl::DFloatToInt(c)) & 4095u;
    };
    float wu = t.waveU * zutl::DMathSinTable[index(R.waveU, t.periodU)];
    // U follows the sine and V, a quarter of 4096 entries further on, the cosine. The index can
    // reach 4095 + 1024 = 5119, so the table must hold at least 5120 entries.
    float wv = t.waveV * zutl::DMathSinTable[index(R.waveV, t.periodV) + 1024u];
    // A relative wave grows with the vertex's height over the base: at y 3 with baseU 1, u moves
    // by 2 * wu. Otherwise all vertices move alike.
    if (t.relative != 0) {
      for (uint32_t i = 0; i < m.vertexCount; ++i) {
        m.vertices[i].u += (src[i].y - t.baseU) * wu;
        m.vertices[i].v += (src[i].y - t.baseV) * wv;
      }
    } else {
      for (uint32_t i = 0; i < m.vertexCount; ++i) {
        m.vertices[i].u += wu;
        m.vertices[i].v += wv;
      }
    }
    R.waveU = R.waveU + 1u == t.periodU ? 0u : R.waveU + 1u;
    R.waveV = R.waveV + 1u == t.periodV ? 0u : R.waveV + 1u;
  }
}

// ---- One frame ------------------------------------------------------------------------------------

void L3DObjectInstance::_ComputeBoundingSpheres() {
  LVec3 lo[7], hi[7];
  bool used[7] = {};
  l3dForEach(collGroups, [&](rcptr<L3DCollGroupInstance>& g) {
    if ((g->flags & 1u) == 0 || g->group->type >= 7) return;
    uint32_t t = g->group->type;
    for (uint32_t i = 0; i < g->sphereCount; ++i) {
      const L3D_COLLINST_SPHERE& s = g->spheres[i];
      const float c[3] = {s.centre.x, s.centre.y, s.centre.z};
      float* l = &lo[t].x;
      float* h = &hi[t].x;
      for (int a = 0; a < 3; ++a) {
        float a0 = c[a] - s.radius, a1 = c[a] + s.radius;
        if (!used[t] || a0 < l[a]) l[a] = a0;
        if (!used[t] || a1 > h[a]) h[a] = a1;
      }
      // Set only after all three axes, since the first sphere of a type must fill x, y and z of
      // bounds that hold nothing yet.
      used[t] = true;
    }
  });
  for (int t = 0; t < 7; ++t) {
    // Zero is the start for the maximum taken below; a type without active spheres keeps it, with
    // its centre at the origin.
    bspheres[t].radius = 0.0f;
    if (used[t])
      bspheres[t].centre = {(lo[t].x + hi[t].x) * 0.5f, (lo[t].y + hi[t].y) * 0.5f, (lo[t].z + hi[t].z) * 0.5f};
    else
      bspheres[t].centre = {0.0f, 0.0f, 0.0f};
  }
  l3dForEach(collGroups, [&](rcptr<L3DCollGroupInstance>& g) {
    if ((g->flags & 1u) == 0 || g->group->type >= 7) return;
    L3D_OBJINST_BSPHERE& b = bspheres[g->group->type];
    for (uint32_t i = 0; i < g->sphereCount; ++i) {
      const L3D_COLLINST_SPHERE& s = g->spheres[i];
      float dx = s.centre.x - b.centre.x, dy = s.centre.y - b.centre.y, dz = s.centre.z - b.centre.z;
      // The reach to the far side of the member sphere. Two spheres of radius 1 at x 0 and 4 give
      // a box from -1 to 5, centre 2 and radius 2 + 1 = 3.
      float d = std::sqrt(dx * dx + dy * dy + dz * dz) + s.radius;
      if (d > b.radius) b.radius = d;
    }
  });
}

// The order matters. Poses come first so that events see this frame's tracks, events come before
// residents so that a new texture animation takes its first step at once, the bounding spheres
// follow the collision switches, and the upload comes last, after the coordinates have been
// written.
void L3DObjectInstance::ForwardAnimFrame() {
  LMat w;
  ComputeWorldMatrix(&w);
  _ForwardPoses(w);
  for (uint32_t i = 0; i < objSphereCount; ++i) {
    L3D_COLLINST_SPHERE* s = objSpheres[i];
    // Starts from the stored centre each frame, not from the last result, so the world matrix is
    // applied just once.
    LVec3 c = V(s->sphere->centre);
    l3dVec3TransformCoord(&s->centre, &c, &w);
  }
  l3dForEach(eventSets, [&](rcptr<L3D_OBJINST_EVENTSET>& s) { _EventStep(*s); });
  l3dForEach(residents, [&](rcptr<L3D_OBJINST_TSR>& r) {
    if (r->event->kind != 6) lerrFatal(l3dtext::kTextResidentBadKind, int(r->event->kind));
    _TexAnimStep(*r);
  });
  _ComputeBoundingSpheres();
  l3dForEach(parts, [&](rcptr<L3DPartInstance>& pi) { pi->_UploadVertices(); });
}
