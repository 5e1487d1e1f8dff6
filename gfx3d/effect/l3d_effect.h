// The effect system: sprite, model and trail effects that play scripted timelines at a position,
// optionally following an owner, drawn through the renderer's depth-sorted list.
//
// The manager keeps the system definitions (one "EFSD" file: textures, images, small models), the
// loaded effect data (one "EFDT" file each, under an NNID), the playing roots with their parts and
// trail trackers, and the draw batches. Playing records come from four pools of fixed-size records
// whose blocks are kept until Release, so the number of playing effects has no fixed limit.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/dlist.h"
#include "base/dmath.h"
#include "base/lfm.h"
#include "base/rcptr.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/model/l3d_model_records.h"
#include "gfx3d/render/l3d_nnid.h"
#include "gfx3d/render/l3d_renderer.h"
#include "sound/lse_manager.h"

// ---- System definitions --------------------------------------------------------------------------

struct L3D_EFFECT_TEXTURE {
  struct Pair {
    uint32_t blend;
    d3d9::Texture* texture;
  };
  L3DTextureHandle texture;
  Pair pairs[6] = {};
};

// Kept exactly as stored (56 bytes).
struct L3D_EFFECT_IMAGE {
  uint32_t texture;
  float uLeft, vTop, uRight, vBottom;
  float pivotX, pivotY;
  uint32_t unused[2];
  float red, green, blue, alpha;
  uint32_t blend;
};
static_assert(sizeof(L3D_EFFECT_IMAGE) == 56);

// 36 bytes as stored.
struct L3D_EFFECT_MODELVERTEX {
  float x, y, z;
  float red, green, blue, alpha;
  float s, t;
};
static_assert(sizeof(L3D_EFFECT_MODELVERTEX) == 36);

struct L3D_EFFECT_MODEL {
  uint32_t vertexCount = 0;
  zutl::rcptr<L3D_EFFECT_MODELVERTEX[]> vertices;
  uint32_t indexCount = 0;
  zutl::rcptr<uint16_t[]> indices;
};

// ---- Effect data ---------------------------------------------------------------------------------

constexpr uint32_t kL3DEffectKindCount = 40;

struct L3D_EFFECT_EVENT {
  int32_t frame = 0;
  uint32_t kind = 0;
  uint32_t p[9] = {};  // bit patterns: a kind's floats, signed and unsigned words
  float F(int i) const {
    float f;
    std::memcpy(&f, &p[i], 4);
    return f;
  }
  int32_t I(int i) const { return int32_t(p[i]); }
  void SetF(int i, float f) { std::memcpy(&p[i], &f, 4); }
};

// Part flag bits.
constexpr uint32_t kL3DEffectPartFollow = 1;   // follows the root part's world transform
constexpr uint32_t kL3DEffectPartOwned = 2;    // freed when the owner is released
// Root flag bits.
constexpr uint32_t kL3DEffectRootFollow = 1;     // takes the attach source's placement every frame
constexpr uint32_t kL3DEffectRootOwned = 2;      // stops when the owner is released
constexpr uint32_t kL3DEffectRootNeedsOwner = 0x10000;  // set by the loader

struct L3D_EFFECT_PARTDATA {
  uint32_t flags = 0;
  uint32_t eventCount = 0;
  zutl::rcptr<L3D_EFFECT_EVENT[]> events;
};

struct L3D_EFFECT_ROOTDATA {
  uint32_t flags = 0;
  L3D_EFFECT_PARTDATA root;
  uint32_t partCount = 0;
  zutl::rcptr<L3D_EFFECT_PARTDATA[]> parts;
};

struct L3D_EFFECT_DATA {
  NNID nnid = 0;
  lfmPack pack = 0;
  char name[264] = {};
  uint32_t groupCount = 0;
  zutl::rcptr<LSeManager::_GROUPINFO*[]> groups;
  uint32_t rootCount = 0;
  zutl::rcptr<L3D_EFFECT_ROOTDATA[]> roots;
};

// ---- Playing effects -----------------------------------------------------------------------------

struct L3D_EFFECT_WORKROOT;

constexpr uint32_t kL3DEffectTrailPoints = 64;

struct L3D_EFFECT_TRACKER {
  int32_t countdown = 0;
  int32_t life = 0;
  float invLife = 0.0f;
  int32_t interval = 0;
  uint32_t count = 0;
  struct Point {
    int32_t life;
    LVec3 a, b;
  } points[kL3DEffectTrailPoints];
};

struct L3D_EFFECT_WORKPART {
  L3D_EFFECT_WORKROOT* root = nullptr;
  L3D_EFFECT_WORKPART* childPrev = nullptr;
  L3D_EFFECT_WORKPART* childNext = nullptr;
  L3D_EFFECT_WORKPART* drawPrev = nullptr;
  L3D_EFFECT_WORKPART* drawNext = nullptr;
  bool inDraw = false;
  const L3D_EFFECT_PARTDATA* data = nullptr;
  int32_t jump = -1;
  int32_t frame = -1;
  uint32_t cursor = 0;
  LMat local, parent, world;
  LVec3 worldPos;
  float soundTrack[9];  // what a sound of the part follows: the world position, then a zero velocity at 6 to 8
  L3D_EFFECT_TRACKER* tracker = nullptr;
  int32_t image = -1, model = 0, priority = 0;
  uint32_t imageMode = 0;
  int32_t firstImage = 0, lastImage = 0, imageInterval = 0, imageCountdown = 0;
  int32_t basePriority = 0;
  float colour[4], finalColour[4];
  uint32_t colourMode = 0;
  float colourSpeed[4], colourRange[4];
  int32_t colourInterval = 0, colourCountdown = 0;
  LVec3 position;
  LMat T;
  uint32_t positionMode = 0;
  LVec3 positionSpeed, positionRange;
  int32_t positionInterval = 0, positionCountdown = 0;
  LVec3 scale;
  LMat S;
  uint32_t scaleMode = 0;
  LVec3 scaleSpeed, scaleRange;
  int32_t scaleInterval = 0, scaleCountdown = 0;
  LQuat rotation;
  LMat R;
  uint32_t rotationMode = 0;
  LQuat rotationSpeed;
  LVec3 axisBase, axisRange;
  float angleBase = 0.0f, angleRange = 0.0f;
  int32_t rotationInterval = 0, rotationCountdown = 0;
};

struct L3D_EFFECT_WORKROOT {
  L3D_EFFECT_DATA* data = nullptr;
  const L3D_OBJINST_TRACK* source = nullptr;
  LVec3 attachPosition;
  LQuat attachRotation;
  const LVec3* trailA = nullptr;
  const LVec3* trailB = nullptr;
  LMat base, rootScale;
  uintptr_t words[2] = {};  // given to Play, never read
  int32_t delay = 0;
  uint32_t pauseFlags = 0;  // bit 0: skip the task; bit 1: do not draw
  int32_t pauseCounter = 0;
  int32_t life = -1;
  const L3D_EFFECT_ROOTDATA* def = nullptr;
  L3D_EFFECT_WORKPART part;
  L3D_EFFECT_WORKPART* children = nullptr;
  L3D_EFFECT_WORKPART* drawList = nullptr;
  L3D_EFFECT_WORKROOT* prev = nullptr;
  L3D_EFFECT_WORKROOT* next = nullptr;
  int32_t key = -1;
  L3D_EFFECT_WORKROOT* ownerPrev = nullptr;
  L3D_EFFECT_WORKROOT* ownerNext = nullptr;
};

struct L3D_EFFECT_KEY {
  const void* owner = nullptr;
  L3D_EFFECT_WORKROOT* first = nullptr;
};

// A draw batch: the renderer's chain item first, then the batch's own vertex and index stores,
// reused from frame to frame.
struct _L3D_EFFECT_ZSDPART {
  L3D_RENDERER_ZSDITEM item;
  zutl::DBuffer<L3D_RENDERER_VERTEX, 256> buffer;
  zutl::DBuffer<uint16_t, 256> indexBuffer;
};

// One pool: blocks of N records, a free stack of pointers growing in steps of Step.
template <class T, uint32_t N, uint32_t Step>
class L3DEffectPool {
 public:
  struct Block : public zutl::DObject {
    T records[N];
  };
  L3DEffectPool() = default;
  L3DEffectPool(const L3DEffectPool&) = delete;
  L3DEffectPool& operator=(const L3DEffectPool&) = delete;

  T* Take() {
    if (freeCount == 0) Grow();
    return free[--freeCount];
  }
  void Give(T* record) { free[freeCount++] = record; }
  // One more block, every record of it on the free stack.
  void Grow() {
    zutl::rcptr<Block> b;
    b.Create();
    blocks.Add(b);
    free.Reserve(blocks.Count() * N);  // room for every record, however many are out
    for (uint32_t i = 0; i < N; ++i) free[freeCount++] = &b->records[i];
  }
  uint32_t BlockCount() const { return blocks.Count(); }
  void Release() {
    blocks.Clear();
    free.Release();
    freeCount = 0;
  }

  zutl::DList<Block> blocks;
  uint32_t freeCount = 0;
  zutl::DBuffer<T*, Step> free;
};

// ---- The manager ---------------------------------------------------------------------------------

class L3DEffectManager {
 public:
  L3DEffectManager() = default;
  L3DEffectManager(const L3DEffectManager&) = delete;
  L3DEffectManager& operator=(const L3DEffectManager&) = delete;
  ~L3DEffectManager() { Release(); }

  // The renderer is held without a reference (it owns the manager).
  void Init(L3DRenderer* renderer);
  void SetProp(lfmPack pack, const char* name);
  void Clear();
  void Release();
  void SetSeGroups(L3D_EFFECT_DATA* data, uint32_t count, LSeManager::_GROUPINFO* const* groups);
  L3D_EFFECT_DATA* GetFirstData();
  L3D_EFFECT_DATA* FindData(NNID nnid);

  L3D_EFFECT_DATA* LoadData(NNID nnid, lfmPack pack, const char* name);
  void _LoadDataPart(zutl::DFile& file, L3D_EFFECT_PARTDATA& part, const char* fileName, int32_t root, int32_t partNumber);
  void _CheckImage(const char* fileName, int32_t image, int32_t root, int32_t part, int32_t event);
  void _CheckModel(const char* fileName, int32_t model, int32_t root, int32_t part, int32_t event);

  // Playback. position and scale are three reals, rotation a quaternion; owner, source and the
  // trail points may be null; life -1 plays until the root part ends.
  void Play(L3D_EFFECT_DATA* data, uint32_t root, int32_t delay, int32_t life, const LVec3& position, const LQuat& rotation,
            const LVec3& scale, const uintptr_t words[2], const void* owner, const L3D_OBJINST_TRACK* source,
            const LVec3* trailA, const LVec3* trailB);
  static void PlaySimple(const L3D_OBJINST_TRACK* source, const void* owner, L3DEffectManager* manager, L3D_EFFECT_DATA* data,
                         uint32_t root, int32_t life, const LVec3& position, const LQuat& rotation, const LVec3& scale);
  void Task();
  void ReleaseOwner(const void* owner);
  // Stops one root at once with every part it spawned.
  void _KillRoot(L3D_EFFECT_WORKROOT* root);
  // One step of a part; true when it ended (it is then freed). depth counts first steps nested by
  // spawning.
  bool _TaskPart(L3D_EFFECT_WORKPART* part, int depth = 0);
  void _InitPart(L3D_EFFECT_WORKROOT* root, L3D_EFFECT_WORKPART* part, const L3D_EFFECT_PARTDATA* def, int32_t basePriority);
  L3D_EFFECT_WORKPART* _SpawnPart(L3D_EFFECT_WORKROOT* root, const L3D_EFFECT_PARTDATA* def, int32_t basePriority);
  void _LinkDrawPart(L3D_EFFECT_WORKPART* part, int32_t priority);
  void _FreePart(L3D_EFFECT_WORKPART* part);

  // Queues every visible part of every playing root into the renderer's depth-sorted list.
  void Draw();
  static void _DrawBatch(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                         const uint16_t* indices, uint32_t indexCount, void* user);

  // The deepest nesting of first steps a spawn may start.
  static constexpr int kMaxSpawnDepth = 64;

  L3DRenderer* renderer = nullptr;
  lfmPack propPack = 0;
  char propName[264] = {};
  uint32_t textureCount = 0;
  zutl::rcptr<L3D_EFFECT_TEXTURE[]> textures;
  uint32_t imageCount = 0;
  zutl::rcptr<L3D_EFFECT_IMAGE[]> images;
  uint32_t modelCount = 0;
  zutl::rcptr<L3D_EFFECT_MODEL[]> models;
  zutl::DList<L3D_EFFECT_DATA> data;
  L3D_EFFECT_WORKROOT* playing = nullptr;
  L3DEffectPool<L3D_EFFECT_WORKPART, 256, 256> partPool;
  L3DEffectPool<L3D_EFFECT_WORKROOT, 128, 128> rootPool;
  uint32_t keyCount = 0;
  zutl::DBuffer<L3D_EFFECT_KEY, 64> keys;
  L3DEffectPool<L3D_EFFECT_TRACKER, 256, 256> trackerPool;
  L3DEffectPool<_L3D_EFFECT_ZSDPART, 64, 64> zsdPool;

 private:
  void _FrameStep(L3D_EFFECT_WORKPART* part, bool dirty);
  void _RandomRotation(L3D_EFFECT_WORKPART* part, const float* axisBase, const float* axisRange, float angleBase,
                       float angleRange);
  void _UnloadGroups(L3D_EFFECT_DATA& d);
};
