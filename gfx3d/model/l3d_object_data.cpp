// The model reader and the model's lookups.
#include "gfx3d/model/l3d_object_data.h"

#include <cstring>
#include <new>
#include <string>

#include "base/lerr.h"
#include "gfx3d/model/l3d_file_read.h"
#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_model_texts.h"

using zutl::DFile;
using zutl::DList;
using zutl::rcptr;

namespace {

// Releases a text's block and clears its lengths.
void ReleaseText(zutl::DString& s) {
  // Running the destructor by hand ends the string's lifetime, so a new empty one is built in the
  // same storage. Without that second step the owner's own destructor would later destroy the
  // string twice.
  s.~DString();
  new (&s) zutl::DString();
}

// Pairs the array's cell with the address of element i, so a list can hold single records while
// they still live in one shared block.
template <class T>
rcptr<T> ElementOf(const rcptr<T[]>& array, uint32_t i) {
  return rcptr<T>::FromWords(array.Cell(), &array[i]);
}

// Copies raw bytes straight over the value, so T's size and member order must equal the file's. An
// added member or padding would shift everything read after it.
template <class T>
void ReadVec(DFile& f, T& v) {
  l3dio::Block(f, &v, sizeof v);
}

// Reads n records into one block, adding each to the list once it is read: a fatal error part way
// leaves the list holding the records before it.
template <class T, class Read>
void ReadInto(DList<T>& list, uint32_t n, Read read) {
  // The list is appended to, not cleared, so callers reusing a list empty it first. This local
  // reference goes away on return, and the element references in the list carry the same cell
  // onwards.
  rcptr<T[]> array;
  array.CreateArray(n);
  for (uint32_t i = 0; i < n; ++i) {
    read(array[i]);
    list.Add(ElementOf(array, i));
  }
}

// Empties the lists that point into an owner's pool, then reads the pool.
template <class Owner>
void ReadPool(Owner& o, DFile& f, const char* rec) {
  // These lists hold texts looked up in the old pool, so they are emptied before its block is
  // replaced. The size is zeroed first as well, so that a read that fails part way does not leave
  // the old size standing beside a changed pool.
  o.events.Clear();
  o.texAreas.Clear();
  o.shaders.Clear();
  o.poolSize = 0;
  o.poolSize = l3dio::Text(f, o.pool, rec, "pool length");
}

// The owner's shader options, texture areas and events, whose texts are in its pool.
template <class Owner>
void ReadPoolLists(Owner& o, DFile& f, uint32_t version) {
  // This is the order in the file. Reading the pool is a separate step because owners store other
  // fields between the pool and these lists: an animation has its flags, frames and part group
  // number there.
  L3DObjectData::_LoadShader(o.shaders, f, o.pool.c_str(), o.poolSize, version);
  L3DObjectData::_LoadTexArea(o.texAreas, f, o.pool.c_str(), o.poolSize, version);
  L3DObjectData::_LoadEvent(o.events, f, o.pool.c_str(), o.poolSize, version);
}

}  // namespace

// ---- List readers ----------------------------------------------------------------------------------

void L3DObjectData::_LoadShader(DList<L3D_RENDERER_SHADEROPT>& list, DFile& f, const char* pool, uint32_t poolSize,
                                uint32_t version) {
  static const char kRec[] = "L3DObjectData::_LoadShader";
  if (version > kL3DMaxVersion) lerrFatal(l3dtext::kTextShaderVersion, int(version));
  list.Clear();
  // Smallest record: kind, a texture ref and value, two refs, a blend byte, edge width and colour.
  uint32_t n = l3dio::Count(f, 65, kRec, "shader option count");
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t kind = l3dio::U32(f);
    // Kinds above 5 stop here, so the default case below can only mean kind 5.
    if (kind > 5) lerrFatal(l3dtext::kTextShaderKind, int(kind));
    // The concrete type depends on the kind, so options are created one at a time instead of in
    // one block as ReadInto does. Each case must set this pointer, because the fields common to
    // the kinds are stored after the kind's own and are written through it.
    rcptr<L3D_RENDERER_SHADEROPT> opt;
    auto ref = [&](const char* field) { return l3dio::Ref(f, pool, poolSize, kRec, field); };
    switch (kind) {
      case 0: {
        rcptr<L3D_RENDERER_SHADEROPT_NORMAL> o;
        o.Create();
        ReadVec(f, o->color1);
        ReadVec(f, o->color2);
        opt = o;
        break;
      }
      case 1: {
        rcptr<L3D_RENDERER_SHADEROPT_HIGHLIGHT> o;
        o.Create();
        ReadVec(f, o->color1);
        ReadVec(f, o->color2);
        o->highlightTexture = ref("highlight texture");
        o->highlightValue = l3dio::F32(f);
        opt = o;
        break;
      }
      case 2: {
        rcptr<L3D_RENDERER_SHADEROPT_FURLIGHT> o;
        o.Create();
        ReadVec(f, o->color1);
        ReadVec(f, o->color2);
        o->furTexture = ref("fur texture");
        o->furValue = l3dio::F32(f);
        ReadVec(f, o->furVector);
        opt = o;
        break;
      }
      case 3: {
        rcptr<L3D_RENDERER_SHADEROPT_TEXLIGHT> o;
        o.Create();
        o->texture1 = ref("texture 1");
        o->value1 = l3dio::F32(f);
        opt = o;
        break;
      }
      case 4: {
        rcptr<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT> o;
        o.Create();
        o->texture1 = ref("texture 1");
        o->value1 = l3dio::F32(f);
        o->texture2 = ref("texture 2");
        o->value2 = l3dio::F32(f);
        opt = o;
        break;
      }
      default: {
        rcptr<L3D_RENDERER_SHADEROPT_TEXFURLIGHT> o;
        o.Create();
        o->texture1 = ref("texture 1");
        o->value1 = l3dio::F32(f);
        o->texture2 = ref("texture 2");
        o->value2 = l3dio::F32(f);
        ReadVec(f, o->furVector);
        opt = o;
        break;
      }
    }
    opt->kind = kind;
    opt->name1 = ref("first name");
    opt->name2 = ref("second name");
    // Files before 3 store the blend mode as a byte, which only says opaque or not.
    if (version <= 2)
      opt->blend = l3dio::U8(f) != 0 ? 1 : 0;
    else
      opt->blend = l3dio::U32(f);
    opt->edgeWidth = l3dio::F32(f);
    ReadVec(f, opt->edgeColor);
    list.Add(opt);
  }
}

void L3DObjectData::_LoadTexArea(DList<L3D_OBJDATA_TEXAREA>& list, DFile& f, const char* pool, uint32_t poolSize,
                                 uint32_t version) {
  static const char kRec[] = "L3DObjectData::_LoadTexArea";
  if (version > kL3DMaxVersion) lerrFatal(l3dtext::kTextTexAreaVersion, int(version));
  list.Clear();
  // Records have a fixed size: four references of 12 bytes and four floats, 48 + 16 = 64 bytes.
  uint32_t n = l3dio::Count(f, 64, kRec, "texture area count");
  ReadInto(list, n, [&](L3D_OBJDATA_TEXAREA& a) {
    a.name = l3dio::Ref(f, pool, poolSize, kRec, "name");
    a.partName = l3dio::Ref(f, pool, poolSize, kRec, "part name");
    a.meshName = l3dio::Ref(f, pool, poolSize, kRec, "mesh name");
    a.textureName = l3dio::Ref(f, pool, poolSize, kRec, "texture name");
    a.u = l3dio::F32(f);
    a.v = l3dio::F32(f);
    a.width = l3dio::F32(f);
    a.height = l3dio::F32(f);
  });
}

void L3DObjectData::_LoadEvent(DList<L3D_OBJDATA_EVENT>& list, DFile& f, const char* pool, uint32_t poolSize,
                               uint32_t version) {
  static const char kRec[] = "L3DObjectData::_LoadEvent";
  if (version > kL3DMaxVersion) lerrFatal(l3dtext::kTextEventVersion, int(version));
  list.Clear();
  // Smallest record: kind, a target frame, the frame.
  uint32_t n = l3dio::SignedCount(f, 12, kRec, "event count");
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t kind = l3dio::U32(f);
    // As with shader options, the range check leaves a single kind, 6, for the default case.
    if (kind > 6) lerrFatal(l3dtext::kTextEventKind, int(kind));
    auto ref = [&](const char* field) { return l3dio::Ref(f, pool, poolSize, kRec, field); };
    rcptr<L3D_OBJDATA_EVENT> ev;
    switch (kind) {
      case 0: {
        rcptr<L3D_OBJDATA_EVENT_TEXSET> e;
        e.Create();
        e->source = ref("source area");
        e->target = ref("target area");
        ev = e;
        break;
      }
      case 1: {
        rcptr<L3D_OBJDATA_EVENT_SE> e;
        e.Create();
        // A field added by a later version is absent from older files, so it must not be read
        // there: doing so would take the bytes of the next field and misalign the rest of the
        // file.
        if (version >= 9) e->group = l3dio::U32(f);
        e->sound = l3dio::U32(f);
        if (version >= 13) {
          uint32_t c = l3dio::Count(f, 4, kRec, "sound choice count");
          e->choices.CreateArray(c);
          // Set after the array exists, so the count does not promise entries that have not been
          // allocated.
          e->choiceCount = c;
          for (uint32_t k = 0; k < c; ++k) e->choices[k] = l3dio::U32(f);
        }
        e->partName = ref("part name");
        e->boneName = ref("bone name");
        ev = e;
        break;
      }
      // Kinds 2 and 3 share one layout and one type; the kind stored after the switch is what
      // tells them apart.
      case 2:
      case 3: {
        rcptr<L3D_OBJDATA_EVENT_EFFECT> e;
        e.Create();
        e->root = l3dio::U32(f);
        e->partName = ref("part name");
        e->boneName = ref("bone name");
        ReadVec(f, e->position);
        ReadVec(f, e->rotation);
        ReadVec(f, e->scale);
        // Unlike the names around it, this reference is kept as its three raw words and is not
        // looked up in the pool.
        uint32_t w[3];
        l3dio::RawRef(f, w);
        e->further = {w[0], w[1], w[2]};
        // The additions are cumulative. A version 11 event has both trails but no life value,
        // while a version 9 event goes straight from the three raw words to its frame.
        if (version >= 10) {
          e->trail1Part = ref("first trail part");
          e->trail1Bone = ref("first trail bone");
        }
        if (version >= 11) {
          e->trail2Part = ref("second trail part");
          e->trail2Bone = ref("second trail bone");
        }
        if (version >= 12) e->life = l3dio::U32(f);
        ev = e;
        break;
      }
      case 4: {
        rcptr<L3D_OBJDATA_EVENT_SETCOLL> e;
        e.Create();
        e->collName = ref("collision group name");
        e->flags = l3dio::U32(f);
        ev = e;
        break;
      }
      case 5: {
        rcptr<L3D_OBJDATA_EVENT_GOFRAME> e;
        e.Create();
        e->target = l3dio::U32(f);
        ev = e;
        break;
      }
      default: {
        rcptr<L3D_OBJDATA_EVENT_TEXANIM> e;
        e.Create();
        e->partName = ref("part name");
        e->meshName = ref("mesh name");
        // Read field by field because single bytes sit between the four-byte values in the file,
        // which the structure's padding would not match in a block copy.
        L3D_TEXANIM_MOTION& t = e->motion;
        t.wave = l3dio::U8(f);
        t.waveU = l3dio::F32(f);
        t.waveV = l3dio::F32(f);
        t.relative = l3dio::U8(f);
        t.baseU = l3dio::F32(f);
        t.baseV = l3dio::F32(f);
        t.periodU = l3dio::U32(f);
        t.periodV = l3dio::U32(f);
        t.scroll = l3dio::U8(f);
        t.speedU = l3dio::F32(f);
        t.speedV = l3dio::F32(f);
        t.limitU = l3dio::F32(f);
        t.limitV = l3dio::F32(f);
        ev = e;
        break;
      }
    }
    // The frame closes the record whatever the kind. For kind 5 that gives kind, target and frame,
    // 4 + 4 + 4 = 12 bytes, the minimum used for the count above.
    ev->frame = l3dio::U32(f);
    ev->kind = kind;
    list.Add(ev);
  }
}

// ---- The model ----------------------------------------------------------------------------------------

void L3DObjectData::Load(DFile& f) {
  static const char kRec[] = "L3DObjectData::Load";
  uint32_t magic = l3dio::U32(f);
  if (magic != kL3DMagic) lerrFatal(l3dtext::kTextBadMagic);
  uint32_t v = l3dio::U32(f);
  if (v > kL3DMaxVersion) lerrFatal(l3dtext::kTextLoadVersion, int(v));
  // Stored once the magic and the version range have been checked, so a file rejected by either
  // leaves the model as it was.
  version = v;
  l3dio::Text(f, name, kRec, "name length");
  // The model-wide lists point into the pool: they go before the pool is replaced.
  ReadPool(*this, f, kRec);
  if (v == 0) l3dio::U32(f);  // a word of the first version, dropped
  ReadPoolLists(*this, f, v);

  // Handed to the groups and animations below, which keep it as their owner and use it to turn
  // numbers from the file into parts, part groups and bones.
  rcptr<L3DObjectData> self = rcptr<L3DObjectData>::Borrow(this);

  // Parts come first because the later sections name them by position. Part groups and collision
  // groups look up parts and bones, and animations also look up part groups, so moving a section
  // ahead of one it refers to would break its lookups.
  parts.Clear();
  uint32_t n = l3dio::Count(f, 36, kRec, "part count");
  ReadInto(parts, n, [&](L3DPartData& p) { p._Load(f, v); });

  partGroups.Clear();
  n = l3dio::Count(f, 8, kRec, "part group count");
  ReadInto(partGroups, n, [&](L3DPartGroupData& g) { g._Load(self, f, v); });

  collGroups.Clear();
  // Up to version 3 collision data has another layout, which L3DCollGroupData::_Load refuses. It
  // is parsed just to move the file past it, and collGroups stays empty.
  if (v <= 3) {
    std::vector<l3ddoc::LegacyColl> skipped;
    l3ddoc::ParseLegacyColl(f, skipped);
  } else {
    n = l3dio::Count(f, 20, kRec, "collision group count");
    ReadInto(collGroups, n, [&](L3DCollGroupData& c) { c._Load(self, f, v); });
  }
  // The next two blocks also exist to advance the file to the animations. Version 6 holds both, in
  // this order; versions 0 to 5 hold the second alone, and from 7 on there is neither.
  if (v == 6) {
    std::vector<l3ddoc::LegacyA> skipped;
    l3ddoc::ParseLegacyA(f, skipped);
  }
  if (v <= 6) {
    std::vector<l3ddoc::LegacyB> skipped;
    l3ddoc::ParseLegacyB(f, skipped);
  }

  anims.Clear();
  // The minimum of 40 bytes is ten words: name length, pool length, flags, end frame, loop frame,
  // part group number and the counts of shaders, texture areas, events and motions.
  n = l3dio::Count(f, 40, kRec, "animation count");
  ReadInto(anims, n, [&](L3DAnimData& a) { a._Load(self, f, v); });
}

void L3DObjectData::Release() {
  // Lists with texts in the pool go before the pool, and the sections go in the reverse of their
  // loading order, so animations and groups are dropped before the parts they refer to.
  events.Clear();
  texAreas.Clear();
  shaders.Clear();
  anims.Clear();
  collGroups.Clear();
  partGroups.Clear();
  parts.Clear();
  ReleaseText(pool);
  poolSize = 0;
  ReleaseText(name);
}

namespace {

// Walks the list from the front and returns the first match, so among duplicates the earliest
// wins. No match gives an empty pointer, and each caller decides whether that is an error.
template <class T, class Pred>
rcptr<T> FindItem(DList<T>& list, Pred pred) {
  for (auto it = list.Begin(); !(it == list.End()); it = DList<T>::Next(it)) {
    rcptr<T> item = DList<T>::GetItem(it);
    if (pred(item.Get())) return item;
  }
  return rcptr<T>();
}

// Numbers count from 1, and 0 means no item, giving an empty pointer. In a list of three, number 3
// counts 3, 2, 1 and returns the third item; number 4 runs off the end and is a fatal error.
template <class T>
rcptr<T> ByNumber(DList<T>& list, uint32_t number, const char* message) {
  if (number == 0) return rcptr<T>();
  uint32_t counter = number;
  for (auto it = list.Begin(); !(it == list.End()); it = DList<T>::Next(it)) {
    if (counter == 1) return DList<T>::GetItem(it);
    --counter;
  }
  lerrFatal("%s", message);
}

// The counter-th bone in pre-order below this array, counting down the shared counter.
rcptr<L3D_PARTDATA_BONE> FindBone(uint32_t count, const rcptr<L3D_PARTDATA_BONE[]>& bones, uint32_t& counter) {
  // The counter is shared by reference across the recursion, so bones visited inside a subtree are
  // counted for the siblings after it. With bone A, its child B, then A's sibling C, the numbers
  // are 1, 2 and 3: looking for 3, A leaves 2, B leaves 1, and C matches. The starting value must
  // be at least 1, as 0 would wrap on the first decrement.
  for (uint32_t i = 0; i < count; ++i) {
    if (counter == 1) return ElementOf(bones, i);
    --counter;
    rcptr<L3D_PARTDATA_BONE> found = FindBone(bones[i].childCount, bones[i].children, counter);
    if (found) return found;
  }
  return rcptr<L3D_PARTDATA_BONE>();
}

}  // namespace

// Case is ignored, and a null name is treated as an empty one. Unlike the lookups by number, a
// name that is not found gives an empty pointer and no error.
rcptr<L3DPartData> L3DObjectData::GetPartDataFromName(const char* text) {
  const char* want = text != nullptr ? text : "";
  return FindItem(parts, [&](L3DPartData* p) { return zutl::DstrCompareNoCase(p->name.c_str(), want) == 0; });
}

// Turns a plain pointer into a counted one by finding it in the list. Addresses alone are
// compared, so the argument is not dereferenced; one that is not in this model is a fatal error.
rcptr<L3DPartData> L3DObjectData::GetValidPartData(const L3DPartData* part) {
  rcptr<L3DPartData> r = FindItem(parts, [&](L3DPartData* p) { return p == part; });
  if (!r) lerrFatal("%s", l3dtext::kTextNoValidPart);
  return r;
}

rcptr<L3DAnimData> L3DObjectData::GetValidAnimData(const L3DAnimData* anim) {
  rcptr<L3DAnimData> r = FindItem(anims, [&](L3DAnimData* a) { return a == anim; });
  if (!r) lerrFatal("%s", l3dtext::kTextNoValidAnim);
  return r;
}

rcptr<L3DPartData> L3DObjectData::GetPartDataFromNumber(uint32_t number) {
  return ByNumber(parts, number, l3dtext::kTextNoPartNumber);
}

rcptr<L3DPartGroupData> L3DObjectData::GetPartGroupDataFromNumber(uint32_t number) {
  return ByNumber(partGroups, number, l3dtext::kTextNoPartGroupNumber);
}

rcptr<L3D_PARTDATA_BONE> L3DObjectData::GetPartBoneDataFromNumber(const rcptr<L3DPartData>& part, uint32_t number) {
  // A missing part makes the bone number irrelevant: callers can read it from the file and pass it
  // on without checking the part first.
  if (!part || number == 0) return rcptr<L3D_PARTDATA_BONE>();
  uint32_t counter = number;
  rcptr<L3D_PARTDATA_BONE> found = FindBone(part->boneCount, part->bones, counter);
  if (!found) lerrFatal("%s", l3dtext::kTextNoBoneNumber);
  return found;
}

// ---- Part groups -----------------------------------------------------------------------------------

void L3DPartInfoData::Release() {
  // The shader options have texts in this entry's pool, so they are dropped ahead of it.
  shaders.Clear();
  parentBone.Reset();
  parentPart.Reset();
  ReleaseText(pool);
  poolSize = 0;
  part.Reset();
}

void L3DPartGroupData::_Load(const rcptr<L3DObjectData>& model, DFile& f, uint32_t version) {
  static const char kRec[] = "L3DPartGroupData::_Load";
  if (version > kL3DMaxVersion) lerrFatal(l3dtext::kTextPartGroupVersion, int(version));
  owner = model;
  l3dio::Text(f, name, kRec, "name length");
  infos.Clear();
  // The 32 bytes are part number, pool length, parent part, parent bone, a 12-byte pivot and the
  // shader count.
  uint32_t n = l3dio::SignedCount(f, 32, kRec, "entry count");
  ReadInto(infos, n, [&](L3DPartInfoData& e) {
    e.part = model->GetPartDataFromNumber(l3dio::U32(f));
    // Each entry has a pool of its own, which must be read before the shader options that refer to
    // it.
    e.poolSize = l3dio::Text(f, e.pool, kRec, "entry pool length");
    e.parentPart = model->GetPartDataFromNumber(l3dio::U32(f));
    // The bone number is relative to the parent part, so that part has to be resolved first. With
    // parent part 0 the bone comes out empty too.
    e.parentBone = L3DObjectData::GetPartBoneDataFromNumber(e.parentPart, l3dio::U32(f));
    ReadVec(f, e.pivot);
    L3DObjectData::_LoadShader(e.shaders, f, e.pool.c_str(), e.poolSize, version);
  });
}

// Matches by address. An entry stored with part number 0 has an empty part, so a null argument
// finds the first such entry if there is one.
rcptr<L3DPartInfoData> L3DPartGroupData::GetInfo(const L3DPartData* part) {
  rcptr<L3DPartInfoData> r = FindItem(infos, [&](L3DPartInfoData* e) { return e->part.Get() == part; });
  if (!r) lerrFatal("%s", l3dtext::kTextNoInfo);
  return r;
}

void L3DPartGroupData::Release() {
  infos.Clear();
  ReleaseText(name);
  owner.Reset();
}

// ---- Animations ------------------------------------------------------------------------------------

void L3DAnimData::_Load(const rcptr<L3DObjectData>& model, DFile& f, uint32_t version) {
  static const char kRec[] = "L3DAnimData::_Load";
  if (version > kL3DMaxVersion) lerrFatal(l3dtext::kTextAnimVersion, int(version));
  owner = model;
  l3dio::Text(f, name, kRec, "name length");
  ReadPool(*this, f, kRec);
  // Bit 2 is dropped whatever the file says, so a stored 7 becomes 5.
  flags = l3dio::U32(f) & ~2u;
  endFrame = l3dio::U32(f);
  loopFrame = l3dio::U32(f);
  // Needs the model's part groups to be loaded already; number 0 leaves the animation without one.
  partGroup = model->GetPartGroupDataFromNumber(l3dio::U32(f));
  ReadPoolLists(*this, f, version);
  motions.Clear();
  uint32_t m = l3dio::Count(f, 16, kRec, "motion count");
  for (uint32_t i = 0; i < m; ++i) {
    rcptr<L3D_ANIMDATA_MOT> mot;
    mot.Create();
    // Added before it is filled, unlike the records read through ReadInto, so a fatal error
    // further down leaves a partly read motion at the end of the list.
    motions.Add(mot);
    mot->part = model->GetPartDataFromNumber(l3dio::U32(f));
    mot->bone = L3DObjectData::GetPartBoneDataFromNumber(mot->part, l3dio::U32(f));
    uint32_t k = l3dio::Count(f, 48, kRec, "key count");
    // A key is copied as one 48-byte block, so its layout in memory must stay exactly that of the
    // file.
    ReadInto(mot->keys, k, [&](L3D_ANIMDATA_KEY& key) { l3dio::Block(f, &key, 48); });
    uint32_t g = l3dio::Count(f, 8, kRec, "morph group count");
    ReadInto(mot->morphGroups, g, [&](L3D_ANIMDATA_MORPHGROUP& grp) {
      l3dio::Text(f, grp.name, kRec, "morph group name length");
      uint32_t c = l3dio::Count(f, 8, kRec, "morph count");
      ReadInto(grp.morphs, c, [&](L3D_ANIMDATA_MORPH& morph) {
        morph.frame = l3dio::U32(f);
        uint32_t number = l3dio::U32(f);
        // A motion without a part has no morph maps to name.
        if (number != 0 && !mot->part) lerrFatal("%s", l3dtext::kTextNoMorphMap);
        // Map numbers are local to the motion's part. Number 0 names no map, and the field is left
        // as it was created.
        if (number != 0) morph.map = mot->part->GetMmapDataFromNumber(number);
      });
    });
  }
}

// Both the part and the bone must match. A motion stored with bone number 0 is found by passing a
// null bone.
rcptr<L3D_ANIMDATA_MOT> L3DAnimData::GetMotion(const L3DPartData* part, const L3D_PARTDATA_BONE* bone) {
  rcptr<L3D_ANIMDATA_MOT> r =
      FindItem(motions, [&](L3D_ANIMDATA_MOT* m) { return m->part.Get() == part && m->bone.Get() == bone; });
  if (!r) lerrFatal("%s", l3dtext::kTextNoMotion);
  return r;
}

void L3DAnimData::Release() {
  // The first three lists depend on the pool and so precede it; the motions and the part group
  // reference are released before the owner.
  events.Clear();
  texAreas.Clear();
  shaders.Clear();
  motions.Clear();
  partGroup.Reset();
  ReleaseText(pool);
  poolSize = 0;
  ReleaseText(name);
  owner.Reset();
}

// ---- Collision groups --------------------------------------------------------------------------------

void L3DCollGroupData::_Load(const rcptr<L3DObjectData>& model, DFile& f, uint32_t version) {
  static const char kRec[] = "L3DCollGroupData::_Load";
  if (version > kL3DMaxVersion || version <= 3) lerrFatal(l3dtext::kTextCollVersion, int(version));
  owner = model;
  l3dio::Text(f, name, kRec, "name length");
  l3dio::Text(f, name2, kRec, "second name length");
  type = l3dio::U32(f);
  // Type 6 is folded into 0 ahead of _SetFlagsFromType, which accepts 0 to 5 and would stop on it.
  if (type == 6) type = 0;
  // The stored bound bit is ignored and worked out again from the type, so the two cannot disagree
  // after loading.
  flags = l3dio::U32(f) & ~kFlagBound;
  _SetFlagsFromType();
  // In versions 5 and 6 a sphere has 12 other bytes where the radius would be. With two numbers
  // and a 12-byte centre that makes 4 + 4 + 12 + 12 = 32 bytes, against 24 with a four-byte
  // radius.
  bool noRadius = version == 5 || version == 6;
  uint32_t n = l3dio::Count(f, noRadius ? 32 : 24, kRec, "sphere count");
  spheres.Clear();
  ReadInto(spheres, n, [&](L3D_COLLDATA_SPHERE& s) {
    s.part = model->GetPartDataFromNumber(l3dio::U32(f));
    s.bone = L3DObjectData::GetPartBoneDataFromNumber(s.part, l3dio::U32(f));
    ReadVec(f, s.centre);
    if (noRadius) {
      unsigned char dropped[12];
      // The bytes are read to keep the file in step with the next sphere, then discarded, and the
      // radius becomes zero.
      l3dio::Block(f, dropped, 12);
      s.radius = 0.0f;
    } else {
      s.radius = l3dio::F32(f);
    }
  });
}

void L3DCollGroupData::_SetFlagsFromType() {
  // Types 0 to 2 clear the bound flag, 3 to 5 set it, and anything higher is fatal. The other flag
  // bits are left alone.
  if (type <= 2)
    flags &= ~kFlagBound;
  else if (type <= 5)
    flags |= kFlagBound;
  else
    lerrFatal(l3dtext::kTextCollType, int(type));
}

void L3DCollGroupData::Release() {
  spheres.Clear();
  ReleaseText(name2);
  ReleaseText(name);
  owner.Reset();
}
