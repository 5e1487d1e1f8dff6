// Effect data files ("EFDT"): the roots, their parts and the timelines of events, converted and
// checked at load.
#include <cmath>
#include <cstring>

#include "base/dpath.h"
#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/effect/l3d_effect_sort.h"
#include "gfx3d/effect/l3d_effect_texts.h"
#include "gfx3d/model/l3d_file_read.h"

namespace {

constexpr uint32_t kVersion = 5;

// Reads n words into p[0 .. n - 1].
void Words(zutl::DFile& file, L3D_EFFECT_EVENT& e, int n) {
  for (int i = 0; i < n; ++i) e.p[i] = lfmReadU32(file);
}

// count (base, range) pairs: the bases to p[0 ..], the ranges to p[count ..].
void Pairs(zutl::DFile& file, L3D_EFFECT_EVENT& e, int count) {
  for (int i = 0; i < count; ++i) {
    e.p[i] = lfmReadU32(file);
    e.p[count + i] = lfmReadU32(file);
  }
}

// Axis and angle in degrees to a unit quaternion.
void Rotation(zutl::DFile& file, L3D_EFFECT_EVENT& e) {
  LVec3 axis;
  axis.x = lfmReadF32(file);
  axis.y = lfmReadF32(file);
  axis.z = lfmReadF32(file);
  float angle = lfmReadF32(file) * zutl::kDegToRad;
  if (std::fabs(axis.x) + std::fabs(axis.y) + std::fabs(axis.z) < 1e-6f) {
    axis = {0.0f, 0.0f, 1.0f};
    angle = 0.0f;
  } else {
    float inv = 1.0f / std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    axis = {axis.x * inv, axis.y * inv, axis.z * inv};
  }
  LQuat q;
  l3dQuatRotationAxis(&q, &axis, angle);
  e.SetF(0, q.x);
  e.SetF(1, q.y);
  e.SetF(2, q.z);
  e.SetF(3, q.w);
}

// The random rotation's axis pairs, then the angle base and range in degrees.
void RandomRotation(zutl::DFile& file, L3D_EFFECT_EVENT& e, bool interval) {
  Pairs(file, e, 3);
  e.SetF(6, lfmReadF32(file) * zutl::kDegToRad);
  e.SetF(7, lfmReadF32(file) * zutl::kDegToRad);
  if (interval) e.p[8] = lfmReadU32(file);
}

// (xy base, xy range), (z base, z range): p0 xy base, p2 xy range, p1 z base, p3 z range.
void XyZ(zutl::DFile& file, L3D_EFFECT_EVENT& e, bool interval) {
  e.p[0] = lfmReadU32(file);
  e.p[2] = lfmReadU32(file);
  e.p[1] = lfmReadU32(file);
  e.p[3] = lfmReadU32(file);
  if (interval) e.p[4] = lfmReadU32(file);
}

}  // namespace

L3D_EFFECT_DATA* L3DEffectManager::LoadData(NNID nnid, lfmPack pack, const char* name) {
  if (nnid == 0) lerrFatal(l3detext::kTextBadNnid, 0u);
  if (FindData(nnid) != nullptr) lerrFatal(l3detext::kTextDuplicate, LResManager::GetNnidName(nnid));
  zutl::rcptr<L3D_EFFECT_DATA> held;
  held.Create();
  L3D_EFFECT_DATA* d = held.Get();
  d->nnid = nnid;
  d->pack = pack;
  std::strncpy(d->name, name, 263);
  data.Add(held);

  char full[1024];
  lfmGetPackFileName(pack, full, d->name);
  lerrOutputF(3, l3detext::kTextLoadData, full);
  char fileName[1024];
  zutl::DPathMake("", fileName, d->name, "dat");
  lfmGetPackFileName(pack, full, fileName);
  if (!lfmIsPackDataExist(pack, fileName)) {
    lerrOutputF(3, l3detext::kTextDataMissing, full);
    return d;
  }
  zutl::DFile file;
  lfmOpenPackData(pack, file, fileName);
  char magic[4];
  lfmReadData(file, magic, 4);
  if (std::memcmp(magic, "EFDT", 4) != 0) lerrFatal(l3detext::kTextDataBadHeader, full);
  uint32_t version = lfmReadU32(file);
  if (version > kVersion) lerrFatal(l3detext::kTextDataBadVersion, full);
  if (version < kVersion) lerrFatal(l3detext::kTextDataOldVersion, full);

  // A root is at least its flags, an empty root part and a part count.
  uint32_t rootCount = l3dio::Count(file, 16, "EFDT", "root count");
  zutl::rcptr<L3D_EFFECT_ROOTDATA[]> roots;
  if (rootCount != 0) roots.CreateArray(rootCount);
  for (uint32_t r = 0; r < rootCount; ++r) {
    L3D_EFFECT_ROOTDATA& root = roots[r];
    root.flags = lfmReadU32(file);
    _LoadDataPart(file, root.root, full, int32_t(r), -1);
    root.root.flags = 0;
    root.partCount = l3dio::Count(file, 8, "EFDT root", "part count");
    if (root.partCount != 0) root.parts.CreateArray(root.partCount);
    bool owned = false;
    for (uint32_t n = 0; n < root.partCount; ++n) {
      _LoadDataPart(file, root.parts[n], full, int32_t(r), int32_t(n));
      if (root.parts[n].flags & kL3DEffectPartOwned) owned = true;
    }
    root.flags &= ~kL3DEffectRootNeedsOwner;
    if ((root.flags & (kL3DEffectRootFollow | kL3DEffectRootOwned)) != 0 || owned) root.flags |= kL3DEffectRootNeedsOwner;
  }
  d->rootCount = rootCount;
  d->roots = roots;
  return d;
}

void L3DEffectManager::_LoadDataPart(zutl::DFile& file, L3D_EFFECT_PARTDATA& part, const char* fileName, int32_t root,
                                     int32_t partNumber) {
  part.flags = lfmReadU32(file);
  uint32_t count = l3dio::Count(file, 8, "EFDT part", "event count");
  part.events.Reset();
  if (count != 0) part.events.CreateArray(count);
  part.eventCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    L3D_EFFECT_EVENT& e = part.events[i];
    e.frame = int32_t(lfmReadU32(file));
    e.kind = lfmReadU32(file);
    int32_t number = int32_t(i + 1);
    switch (e.kind) {
      case 0: case 7: case 12: case 17: case 22: case 27:
        break;
      case 1: case 28: case 39:
        Words(file, e, 2);
        break;
      case 2:
        Words(file, e, 1);
        break;
      case 3:
        Words(file, e, 3);
        break;
      case 4: case 5:
        Words(file, e, 5);
        break;
      case 6: case 8: case 9:
        Words(file, e, 4);
        break;
      case 10:
        Pairs(file, e, 4);
        e.p[8] = lfmReadU32(file);
        break;
      case 11: case 29:
        Pairs(file, e, 4);
        break;
      case 13: case 14: case 18: case 19:
        Words(file, e, 3);
        break;
      case 15: case 20:
        Pairs(file, e, 3);
        e.p[6] = lfmReadU32(file);
        break;
      case 16: case 21: case 30: case 31:
        Pairs(file, e, 3);
        break;
      case 23: case 24:
        Rotation(file, e);
        break;
      case 25:
        RandomRotation(file, e, true);
        break;
      case 26: case 32:
        RandomRotation(file, e, false);
        break;
      case 33:
        XyZ(file, e, true);
        break;
      case 34: case 35:
        XyZ(file, e, false);
        break;
      case 36:
        Words(file, e, 3);
        break;
      case 37: case 38:
        Words(file, e, 2);
        break;
      default:
        lerrOutputF(0, l3detext::kTextPartError, fileName);
        lerrFatal(l3detext::kTextPartKind, int32_t(e.kind));
    }
    switch (e.kind) {
      case 3:
        _CheckImage(fileName, e.I(0), root, partNumber, number);
        _CheckModel(fileName, e.I(1), root, partNumber, number);
        break;
      case 4: case 5:
        _CheckImage(fileName, e.I(0), root, partNumber, number);
        _CheckImage(fileName, e.I(1), root, partNumber, number);
        _CheckModel(fileName, e.I(3), root, partNumber, number);
        break;
      case 6:
        _CheckImage(fileName, e.I(0), root, partNumber, number);
        _CheckImage(fileName, e.I(1), root, partNumber, number);
        _CheckModel(fileName, e.I(2), root, partNumber, number);
        break;
      default:
        break;
    }
  }
  l3dSortByFrame(part.events.Get(), count, [](const L3D_EFFECT_EVENT& e) { return e.frame; });
}

void L3DEffectManager::_CheckImage(const char* fileName, int32_t image, int32_t root, int32_t part, int32_t event) {
  if (image >= 0 && uint32_t(image) < imageCount) return;
  lerrOutputF(0, l3detext::kTextImageError, fileName);
  if (part >= 0) lerrFatal(l3detext::kTextImagePart, root, part, event, image, imageCount);
  lerrFatal(l3detext::kTextImageRoot, root, event, image, imageCount);
}

void L3DEffectManager::_CheckModel(const char* fileName, int32_t model, int32_t root, int32_t part, int32_t event) {
  if (model >= -5 && int64_t(model) < int64_t(modelCount)) return;
  lerrOutputF(0, l3detext::kTextModelError, fileName);
  if (part >= 0) lerrFatal(l3detext::kTextModelPart, root, part, event, model);
  lerrFatal(l3detext::kTextModelRoot, root, event, model);
}
