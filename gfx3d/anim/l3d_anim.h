// Object instances and their animation runtime: animation instances (keys compiled into spans),
// part instances (nodes, matrix palette, materials with vertex copies, morph bindings), part-group
// instances (the update schedule), collision-group instances, and the pose evaluation.
//
// Poses move the collision spheres the battle tests, so every formula here is a fixed sequence of
// single-precision operations (no contraction, the project's own sin, cos and acos): the same
// input gives the same bits on every machine.
//
// Ownership: the object instance owns its part, part-group, collision-group and animation
// instances; all of them point back at it without a reference, so releasing the last handle to
// the object instance frees everything. Nodes point at the motion that drives them without a
// reference (the motion lives in an animation instance of the same object instance).
#pragma once

#include <cstdint>

#include "base/dlist.h"
#include "base/dmath.h"
#include "base/rcptr.h"
#include "gfx3d/model/l3d_object_data.h"
#include "gfx3d/render/l3d_renderer.h"
#include "sound/lse_manager.h"

class L3DObjectInstance;
class L3DAnimInstance;
class L3DPartInstance;
struct L3D_ANIMINST_MOT;

// ---- Shared math ----------------------------------------------------------------------------------

LQuat l3dQuatExp(const LVec3& v);
LVec3 l3dQuatLog(const LQuat& q);
LQuat l3dQuatSquadControl(const LQuat& qp, const LQuat& qi, const LQuat& qn);
// The Hamilton product a (x) b.
LQuat l3dQuatHamilton(const LQuat& a, const LQuat& b);
// Cubic coefficients (t^3, t^2, t, 1) of the span from k1 to k2; a, b and g are the frames of the
// previous span, this span and the next span.
void l3dHermiteCoef(uint32_t a, uint32_t b, uint32_t g, float k0, float k1, float k2, float k3, float out[4]);
void l3dMatTranslation(LMat* out, const LVec3& v);
void l3dQuatSlerp(const LQuat& a, const LQuat& b, float t, LQuat* out);
void l3dQuatSlerpNoFlip(const LQuat& a, const LQuat& b, float t, LQuat* out);
void l3dQuatSquad(const LQuat& p, const LQuat& q, const LQuat& a, const LQuat& b, float t, LQuat* out);

// ---- Records --------------------------------------------------------------------------------------

struct L3D_OBJINST_TRACK {
  LVec3 position{0.0f, 0.0f, 0.0f};
  LVec3 prevPosition{0.0f, 0.0f, 0.0f};
  LVec3 velocity{0.0f, 0.0f, 0.0f};
  LQuat rotation{0.0f, 0.0f, 0.0f, 1.0f};
  LQuat prevRotation{0.0f, 0.0f, 0.0f, 1.0f};
  LVec3 scale{1.0f, 1.0f, 1.0f};
  LVec3 prevScale{1.0f, 1.0f, 1.0f};
};

struct L3D_COLLINST_SPHERE {
  zutl::rcptr<L3D_COLLDATA_SPHERE> sphere;
  LVec3 centre{0.0f, 0.0f, 0.0f};  // world
  float radius = 0.0f;
};

// Node flag bits.
constexpr uint32_t kL3DNodeRewound = 1;
constexpr uint32_t kL3DNodePosePending = 2;

struct L3D_PARTINST_NODE {
  uint32_t flags = 0;
  LMat* slot = nullptr;  // this node's matrix in the palette
  L3D_OBJINST_TRACK track;
  uint32_t sphereCount = 0;
  zutl::rcptr<L3D_COLLINST_SPHERE*[]> spheres;
  L3D_VEC3 pivot;
  L3D_ANIMINST_MOT* motion = nullptr;
  uint32_t keyIndex = 0;
  uint32_t framesLeft = 0;
  uint32_t keyFlags = 0;  // bit 0 (hidden) only on a part's own node
  LVec3 position{0.0f, 0.0f, 0.0f};
  LQuat rotation{0.0f, 0.0f, 0.0f, 1.0f};
  LVec3 scale{1.0f, 1.0f, 1.0f};
  LMat local{};
  LMat world{};
};

struct L3D_PARTINST_BONE {
  zutl::rcptr<L3D_PARTDATA_BONE> bone;
  L3D_VEC3 position;
  uint32_t slotNumber = 0;  // bone-table index + 1
  L3D_PARTINST_NODE node;
  uint32_t childCount = 0;
  zutl::rcptr<L3D_PARTINST_BONE[]> children;
};

// Material flag bits.
constexpr uint32_t kL3DMatChanged = 1;      // the copy changed this frame
constexpr uint32_t kL3DMatStale = 2;        // the vertex buffer is behind the copy
constexpr uint32_t kL3DMatMorphed = 4;      // positions and normals differ from the mesh
constexpr uint32_t kL3DMatUVChanged = 8;    // texture coordinates differ from the mesh
constexpr uint32_t kL3DMatUVAnimated = 16;  // texture coordinates were animated this frame

struct L3D_PARTINST_MAT {
  uint32_t flags = 0;
  zutl::rcptr<L3D_PARTDATA_RUNTIME> runtime;
  uint32_t vertexCount = 0;
  uint32_t vertexCapacity = 0;
  zutl::rcptr<L3D_RENDERER_VERTEX[]> vertices;
  uint32_t maxBlend = 0;
  zutl::rcptr<L3DVBuffer> vbuffer;
  zutl::rcptr<L3DIBuffer> ibuffer;
  L3D_ANIMINST_MAT own;
  L3D_ANIMINST_MAT* current = nullptr;
  L3DTextureHandle texture;
};

struct L3D_PARTINST_MMAPENTRY {
  const L3D_PARTDATA_MAPENTRY* entry = nullptr;
  L3D_RENDERER_VERTEX* vertex = nullptr;
  LVec3 dPosition{0.0f, 0.0f, 0.0f};
  LVec3 dNormal{0.0f, 0.0f, 0.0f};
};

struct L3D_PARTINST_MMAP {
  zutl::rcptr<L3D_PARTDATA_MAP> map;
  uint32_t entryCount = 0;
  zutl::rcptr<L3D_PARTINST_MMAPENTRY[]> entries;
};

struct L3D_ANIMINST_KEY {
  uint32_t span = 1;
  uint32_t flags = 0;  // bit 1 spline; bit 0 hides the part
  LVec3 P[4]{};
  LQuat R[4]{};
  LVec3 S[4]{};
};

struct L3D_ANIMINST_MORPH {
  zutl::rcptr<L3D_PARTINST_MMAP> target;  // null: the part's own shape
  uint32_t wait = 0;
};

struct L3D_ANIMINST_MORPHGROUP {
  zutl::rcptr<L3D_ANIMDATA_MORPHGROUP> group;
  uint32_t itemCount = 0;
  zutl::rcptr<L3D_ANIMINST_MORPH[]> items;
  uint32_t loopIndex = 0;
  uint32_t current = 0;
  uint32_t framesLeft = 0;
};

struct L3D_ANIMINST_MOTMAT {
  L3D_PARTINST_MAT* target = nullptr;
  L3D_ANIMINST_MAT material;
  L3D_ANIMINST_MAT* active = nullptr;
};

struct L3D_ANIMINST_MOT {
  L3DAnimInstance* owner = nullptr;
  zutl::rcptr<L3D_ANIMDATA_MOT> motion;
  zutl::rcptr<L3DPartInstance> part;
  zutl::rcptr<L3D_PARTINST_BONE> bone;  // null for the part's own motion
  const L3D_VEC3* pivot = nullptr;
  LMat pivotMatrix{};
  uint32_t matCount = 0;
  zutl::rcptr<L3D_ANIMINST_MOTMAT[]> mats;
  uint32_t keyCount = 0;
  zutl::rcptr<L3D_ANIMINST_KEY[]> keys;
  uint32_t loopIndex = 0;
  uint32_t morphCount = 0;
  zutl::rcptr<L3D_ANIMINST_MORPHGROUP[]> morphs;
  uint32_t morphedCount = 0;
  zutl::DBuffer<L3D_PARTINST_MAT*, 4> morphed;
};

class L3DCollGroupInstance;
struct L3D_EFFECT_DATA;

// One compiled event: the source event's frame and kind with its names resolved against one object
// instance. Pointers refer into the instance (materials, tracks, collision groups) or its model
// (the source event, the choices) without a reference.
struct L3D_OBJINST_EVENT {
  int32_t frame = 0;
  const L3D_OBJDATA_EVENT* source = nullptr;
  uint32_t kind = 0;
  // 0, texture set; 6, texture animation (material only).
  L3D_PARTINST_MAT* material = nullptr;
  L3DTextureHandle texture;
  float uOffset = 0.0f, uScale = 1.0f, uBase = 0.0f, vOffset = 0.0f, vScale = 1.0f, vBase = 0.0f;
  // 1, sound effect.
  int32_t group = 0;
  uint32_t sound = 0;
  uint32_t choiceCount = 0;
  const uint32_t* choices = nullptr;
  L3D_OBJINST_TRACK* track = nullptr;
  // 2 and 3, effect.
  L3D_EFFECT_DATA* effect = nullptr;
  uint32_t root = 0;
  L3D_OBJINST_TRACK* attach = nullptr;
  L3D_OBJINST_TRACK* trailA = nullptr;
  L3D_OBJINST_TRACK* trailB = nullptr;
  // 4, collision switch.
  L3DCollGroupInstance* coll = nullptr;
  uint32_t collFlags = 0;
  // 5, frame jump.
  int32_t target = 0;
  // 6, texture animation.
  L3D_TEXANIM_MOTION motion;
};

// The compiled events of an animation or of the model, sorted by frame; frame is the frame the set
// last reached (-1 before its first), next the first event not yet run.
struct L3D_OBJINST_EVENTSET {
  uint32_t count = 0;
  zutl::rcptr<L3D_OBJINST_EVENT[]> events;
  int32_t frame = -1;
  uint32_t next = 0;

  void Release() {
    events.Reset();
    count = 0;
    frame = -1;
    next = 0;
  }
};

// A running texture animation.
struct L3D_OBJINST_TSR {
  L3D_OBJINST_EVENT* event = nullptr;
  uint32_t waveU = 0, waveV = 0;
  uint32_t scrollU = 0, scrollV = 0;
  uint32_t periodU = 0, periodV = 0;
};

// ---- Animation instance ---------------------------------------------------------------------------

class L3DAnimInstance {
 public:
  L3DAnimInstance() = default;
  L3DAnimInstance(const L3DAnimInstance&) = delete;
  L3DAnimInstance& operator=(const L3DAnimInstance&) = delete;
  ~L3DAnimInstance() { Release(); }

  void _Create(L3DObjectInstance* object, const zutl::rcptr<L3DAnimData>& anim);
  bool _CreateMotion(L3D_ANIMINST_MOT& mot, L3DPartInfoData* entry);
  void _CreateBoneMotions(const zutl::rcptr<L3DPartInstance>& part, const zutl::rcptr<L3D_PARTINST_BONE[]>& bones,
                          uint32_t count);
  static bool _CreateMaterials(L3D_ANIMINST_MOT& mot, L3DAnimInstance* anim, L3DPartInfoData* entry);
  bool _CompileKeys(L3D_ANIMINST_MOT& mot);
  bool _CompileMorphs(L3D_ANIMINST_MOT& mot);
  zutl::rcptr<L3DAnimData> GetData() const { return anim; }
  void Release();

  L3DObjectInstance* object = nullptr;  // no reference
  zutl::rcptr<L3DAnimData> anim;
  uint32_t motCount = 0;
  uint32_t motCapacity = 0;
  zutl::rcptr<L3D_ANIMINST_MOT[]> mots;
  L3D_OBJINST_EVENTSET events;

  // Compiles the event list into set against instance; areas are the animation's texture areas
  // (searched before the model's), or null.
  static void __CreateEvents(L3DObjectInstance* instance, L3D_OBJINST_EVENTSET& set,
                             zutl::DList<L3D_OBJDATA_EVENT>& list, zutl::DList<L3D_OBJDATA_TEXAREA>* areas);

 private:
  L3D_ANIMINST_MOT& _NextSlot();
};

// ---- Part instance --------------------------------------------------------------------------------

class L3DPartInstance {
 public:
  L3DPartInstance() = default;
  L3DPartInstance(const L3DPartInstance&) = delete;
  L3DPartInstance& operator=(const L3DPartInstance&) = delete;
  ~L3DPartInstance() { Release(); }

  void _Create(L3DObjectInstance* owner, const zutl::rcptr<L3DPartData>& part);
  void _CreateBone(zutl::rcptr<L3D_PARTINST_BONE[]>& bones, uint32_t& count,
                   const zutl::rcptr<L3D_PARTDATA_BONE[]>& data, uint32_t n);
  void _SetupMaterials();
  void _SetupNode(L3D_PARTINST_NODE& node, LMat* slot, const L3D_PARTINST_BONE* bone, L3D_PARTINST_BONE* children,
                  uint32_t childCount);
  zutl::rcptr<L3D_PARTINST_MAT> GetMat(const char* name);
  zutl::rcptr<L3D_PARTINST_BONE> GetBone(const L3D_PARTDATA_BONE* bone);
  zutl::rcptr<L3D_PARTINST_MMAP> GetMMap(const L3D_PARTDATA_MAP* map);
  zutl::rcptr<L3DPartData> GetData() const { return part; }
  zutl::rcptr<L3D_PARTINST_MAT[]> GetMaterials() const { return mats; }
  zutl::rcptr<L3D_PARTINST_BONE[]> GetBones() const { return bones; }
  zutl::rcptr<LMat[]> GetMatrixPalette() const { return palette; }
  // The renderer skips a part whose own node's current key has bit 0.
  bool IsHidden() const { return (root.keyFlags & 1u) != 0; }
  void Release();

  // Pose evaluation.
  void UpdatePose(const LMat& parent, const L3D_OBJINST_TRACK& parentTrack);
  void _UpdateNode(L3D_PARTINST_NODE& node, uint32_t frames, const LMat& parent, const L3D_OBJINST_TRACK& parentTrack,
                   L3D_PARTINST_BONE* children, uint32_t childCount, bool own);
  void _calcInterpolatedKey(uint32_t n, L3D_PARTINST_NODE& node, float t);
  void _ApplyStaticPose(L3D_PARTINST_NODE& node, L3D_PARTINST_BONE* children, uint32_t childCount);
  static void _RewindNode(L3D_PARTINST_NODE& node);
  static void _RewindBones(L3D_PARTINST_BONE* children, uint32_t childCount);
  static void _DetachBoneMotions(L3D_PARTINST_BONE* children, uint32_t childCount);
  void _ResetForAnim();
  void _RestorePositions();
  void _RestoreUVs();
  void _UploadVertices();

  L3DObjectInstance* owner = nullptr;  // no reference
  zutl::rcptr<L3DPartData> part;
  uint32_t matCount = 0;
  zutl::rcptr<L3D_PARTINST_MAT[]> mats;
  uint32_t boneCount = 0;
  zutl::rcptr<L3D_PARTINST_BONE[]> bones;
  uint32_t mmapCount = 0;
  zutl::rcptr<L3D_PARTINST_MMAP[]> mmaps;
  uint32_t matrixCount = 0;
  zutl::rcptr<LMat[]> palette;
  L3D_PARTINST_NODE root;

 private:
  void _MorphStep(L3D_ANIMINST_MORPHGROUP& g, uint32_t frames);
};

// ---- Part-group instance --------------------------------------------------------------------------

struct L3D_PARTGROUPINST_ENTRY {
  zutl::rcptr<L3DPartInstance> part;
  zutl::rcptr<L3DPartInstance> parentPart;
  zutl::rcptr<L3D_PARTINST_BONE> parentBone;
};

struct L3D_PARTGROUPINST_DATASET {
  uint32_t count = 0;
  zutl::rcptr<L3D_PARTGROUPINST_ENTRY[]> entries;
};

class L3DPartGroupInstance {
 public:
  L3DPartGroupInstance() = default;
  L3DPartGroupInstance(const L3DPartGroupInstance&) = delete;
  L3DPartGroupInstance& operator=(const L3DPartGroupInstance&) = delete;
  ~L3DPartGroupInstance() { Release(); }

  void _Create(L3DObjectInstance* owner, const zutl::rcptr<L3DPartGroupData>& group);
  // Appends the level after previous (none: level 0); returns false when no level was added.
  bool _CreateLevel(const L3D_PARTGROUPINST_DATASET* previous);
  zutl::rcptr<L3DPartGroupData> GetData() const { return group; }
  void Release();

  L3DObjectInstance* owner = nullptr;  // no reference
  zutl::rcptr<L3DPartGroupData> group;
  zutl::DList<L3D_PARTGROUPINST_DATASET> levels;
};

// ---- Collision-group instance ---------------------------------------------------------------------

class L3DCollGroupInstance {
 public:
  L3DCollGroupInstance() = default;
  L3DCollGroupInstance(const L3DCollGroupInstance&) = delete;
  L3DCollGroupInstance& operator=(const L3DCollGroupInstance&) = delete;

  void _Create(L3DObjectInstance* owner, const zutl::rcptr<L3DCollGroupData>& group);
  zutl::rcptr<L3DCollGroupData> GetData() const { return group; }

  L3DObjectInstance* owner = nullptr;  // no reference
  zutl::rcptr<L3DCollGroupData> group;
  uint32_t flags = 0;  // bit 0: on
  uint32_t sphereCount = 0;
  zutl::rcptr<L3D_COLLINST_SPHERE[]> spheres;
};

// ---- Object instance ------------------------------------------------------------------------------

struct L3D_OBJINST_PARAM {
  uint32_t user = 0;
  L3DTextureCallback callback = nullptr;
  NNID effectNnid = 0;
};

struct L3D_OBJINST_BSPHERE {
  LVec3 centre{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
};

class L3DObjectInstance {
 public:
  L3DObjectInstance() = default;
  L3DObjectInstance(const L3DObjectInstance&) = delete;
  L3DObjectInstance& operator=(const L3DObjectInstance&) = delete;
  ~L3DObjectInstance() { Release(); }

  // Builds the instance from the model: collision groups, parts, part groups, object spheres.
  void Create(L3DRenderer* renderer, const zutl::rcptr<L3DObjectData>& model, const L3D_OBJINST_PARAM& param);
  void Release();

  zutl::rcptr<L3DObjectData> GetData() const { return model; }
  // The handle stored first in the instance: its renderer, without a reference (to make another
  // instance through the same renderer).
  zutl::rcptr<L3DRenderer> Copy() const { return zutl::rcptr<L3DRenderer>::Borrow(renderer); }
  zutl::rcptr<L3DPartInstance> GetPartInstance(const L3DPartData* part);
  void ComputeWorldMatrix(LMat* out) const;
  L3D_OBJINST_TRACK* _GetNodeTrack(const char* boneName, const char* partName);
  zutl::rcptr<L3D_PARTINST_MAT> _GetMaterial(const char* partName, const char* materialName);
  void _ResetCollSwitches();
  // The first area of list whose name, unquoted, equals name unquoted; null when none does.
  static zutl::rcptr<L3D_OBJDATA_TEXAREA> _FindTexArea(zutl::DList<L3D_OBJDATA_TEXAREA>& list, const char* name);

  // Replaces the sound-effect groups with a copy of the given list, holding one reference to each.
  void SetSeGroups(uint32_t count, LSeManager::_GROUPINFO* const* groups);
  // Makes anim current (null: none). With reset every motion and event starts over; without it the
  // animation's motions replace the running ones only on the nodes they drive.
  void SetAnim(const zutl::rcptr<L3DAnimInstance>& anim, bool reset);
  void ResetAnim();
  // One frame: poses, object spheres, events, texture animations, bounding spheres, uploads.
  void ForwardAnimFrame();
  // Runs one compiled event; true for a frame jump, with its target in jump.
  bool _workEvent(int32_t* jump, L3D_OBJINST_EVENT& event, uint32_t unused);
  void _EventStep(L3D_OBJINST_EVENTSET& set);
  void _TexAnimStep(L3D_OBJINST_TSR& record);
  void _ComputeBoundingSpheres();

  zutl::rcptr<L3DAnimInstance> CreateAnim(const char* name);
  zutl::rcptr<L3DAnimInstance> CreateAnimFromData(const zutl::rcptr<L3DAnimData>& anim);
  // The pose pass of one frame: every part under its parent, level by level of the current part
  // group (or in list order without one), under the world matrix w and the instance's track.
  void _ForwardPoses(const LMat& w);

  L3DRenderer* renderer = nullptr;  // no reference
  zutl::rcptr<L3DObjectData> model;
  L3D_OBJINST_PARAM param;
  L3D_OBJINST_TRACK track;
  zutl::DList<L3DPartInstance> parts;
  zutl::DList<L3DPartGroupInstance> partGroups;
  zutl::DList<L3DCollGroupInstance> collGroups;
  zutl::DList<L3DAnimInstance> anims;
  uint32_t flags = 0;
  zutl::rcptr<L3DPartGroupInstance> currentGroup;
  uint32_t objSphereCount = 0;
  zutl::rcptr<L3D_COLLINST_SPHERE*[]> objSpheres;
  L3D_OBJINST_BSPHERE bspheres[7];
  L3D_EFFECT_DATA* systemEffect = nullptr;  // the first effect data of the renderer's manager
  L3D_EFFECT_DATA* ownEffect = nullptr;     // the effect data of the effect NNID
  uint32_t seGroupCount = 0;
  zutl::rcptr<LSeManager::_GROUPINFO*[]> seGroups;
  // The model's own events.
  L3D_OBJINST_EVENTSET objectEvents;
  // The sets the frame advance plays (the object set first), not owned.
  zutl::DList<L3D_OBJINST_EVENTSET> eventSets;
  zutl::DList<L3D_OBJINST_TSR> residents;
};

// Iterates a DList's items as handles.
template <class T, class F>
void l3dForEach(zutl::DList<T>& list, F&& f) {
  for (auto it = list.Begin(); !(it == list.End()); it = zutl::DList<T>::Next(it)) {
    zutl::rcptr<T> item = zutl::DList<T>::GetItem(it);
    f(item);
  }
}
