// One loaded model ("L3DO" file) with its parts, part groups, collision groups and animations.
//
// A model is filled once by L3DObjectData::Load and read-only afterwards; object instances share
// it. The records of one section (parts, part groups, collision groups, animations) live in one
// counted array; the lists hold element handles into it, so whoever keeps a record keeps the
// whole array alive. Part groups, collision groups and animations hold a back reference to their
// model that counts nothing (no cycle): whoever keeps such a record must keep the model too.
//
// Every number, count, length, index and offset from the file is checked against what is really
// there before it is followed; a file that breaks one is refused with the read message, after a
// level-0 log line naming the record, the field and the value.
#pragma once

#include <cstdint>

#include "base/dfile.h"
#include "base/dlist.h"
#include "base/dstring.h"
#include "base/rcptr.h"
#include "gfx3d/model/l3d_model_records.h"

class L3DObjectData;

constexpr uint32_t kL3DMaxVersion = 13;
constexpr uint32_t kL3DMagic = 0x4F44334C;  // "L3DO"
// Name fields (meshes, maps, bones) hold at most 262 bytes and a terminator.
constexpr uint32_t kL3DNameSize = 264;
// Bone trees nest at most this deep; deeper files are refused.
constexpr uint32_t kL3DMaxBoneDepth = 1024;

// Indices that primCount primitives of a Direct3D primitive type (1 to 6) use; any other type
// needs more than any mesh holds.
uint64_t L3DIndicesNeeded(uint32_t primType, uint32_t primCount);

struct L3D_PARTDATA_VERTEX {
  uint32_t position = 0, normal = 0, colour = 0, uv = 0;
};

struct L3D_PARTDATA_MESH {
  char name[kL3DNameSize] = {};
  uint32_t flags = 0;  // bit 1: the pivot was computed, not read
  char texture[kL3DNameSize] = {};
  uint32_t primType = 0;  // a Direct3D primitive type; 4 is a triangle list
  uint32_t primCount = 0;
  uint32_t indexCount = 0;
  zutl::rcptr<uint32_t[]> indices;
  uint32_t vertexCount = 0;
  zutl::rcptr<L3D_PARTDATA_VERTEX[]> vertices;
  uint32_t positionCount = 0;
  zutl::rcptr<L3D_VEC3[]> positions;
  uint32_t normalCount = 0;
  zutl::rcptr<L3D_VEC3[]> normals;
  L3D_VEC3 pivot;
};

// Weight maps: mesh index, vertex index, weight (data[0]); the rest unused.
// Morph maps: runtime-mesh index, vertex index, target position (data[0..2]) and normal.
struct L3D_PARTDATA_MAPENTRY {
  uint32_t mesh = 0;
  uint32_t vertex = 0;
  float data[6] = {};
};
static_assert(sizeof(L3D_PARTDATA_MAPENTRY) == 32);

struct L3D_PARTDATA_MAP {
  char name[kL3DNameSize] = {};
  uint32_t entryCount = 0;
  zutl::rcptr<L3D_PARTDATA_MAPENTRY[]> entries;
};

struct L3D_PARTDATA_BONE {
  char name[kL3DNameSize] = {};
  char wmapName[kL3DNameSize] = {};  // the weight map of this bone's vertices; empty: none
  L3D_VEC3 position;                 // the bone's pivot in part space
  L3D_VEC3 second;                   // kept as read; nothing uses it
  uint32_t childCount = 0;
  zutl::rcptr<L3D_PARTDATA_BONE[]> children;
};

struct L3D_PARTDATA_RUNTIME {
  const L3D_PARTDATA_MESH* mesh = nullptr;  // the mesh it was made from, in the part's mesh array
  uint32_t vertexCount = 0;
  zutl::rcptr<L3D_RENDERER_VERTEX[]> vertices;
  uint32_t maxBlend = 0;   // 0 to 4
  uint32_t indexBytes = 0;  // 2 per index
  zutl::rcptr<uint16_t[]> indices;
  uint32_t primType = 0;
  uint32_t primCount = 0;
  uint32_t paletteCount = 0;  // at most 255
  zutl::rcptr<uint32_t[]> palette;  // entry k: bone-table index + 1 selected by palette index k + 1
};

class L3DPartData {
 public:
  L3DPartData() = default;
  L3DPartData(const L3DPartData&) = delete;
  L3DPartData& operator=(const L3DPartData&) = delete;
  ~L3DPartData() { Release(); }

  void _Load(zutl::DFile& file, uint32_t version);
  // Reads one bone list (count, then each bone followed by its own list) at nesting depth depth.
  static void _LoadBone(uint32_t& count, zutl::rcptr<L3D_PARTDATA_BONE[]>& bones, zutl::DFile& file,
                        uint32_t version, uint32_t depth = 0);
  // The centre of the box around the mesh's positions; only triangle lists are accepted.
  static L3D_VEC3 CalcMatPivot(const L3D_PARTDATA_MESH& mesh);
  // Builds the bone table and one runtime mesh per mesh, for a part whose file carried none.
  void CompileRuntime();

  zutl::rcptr<L3D_PARTDATA_MAP> GetMmapDataFromNumber(uint32_t number) const;
  zutl::rcptr<L3D_PARTDATA_MAP> GetWmapDataFromName(const char* name) const;
  zutl::rcptr<L3D_PARTDATA_BONE> GetBoneDataFromName(const char* name) const;
  // Counts every bone of the tree.
  uint32_t CountBones() const;
  // Finds a reference of the meshes that CompileRuntime could not follow: true with its field and
  // value, false when there is none.
  bool _FindCompileFault(const char** field, uint64_t* value) const;
  void _BuildBoneTable();
  void Release();

  zutl::DString name;
  zutl::DString pool;
  uint32_t poolSize = 0;  // the pool's bytes as read (the text may stop earlier at a zero)
  uint32_t colourCount = 0;
  zutl::rcptr<uint32_t[]> colours;
  uint32_t uvCount = 0;
  zutl::rcptr<L3D_VEC2[]> uvs;
  uint32_t meshCount = 0;
  zutl::rcptr<L3D_PARTDATA_MESH[]> meshes;
  uint32_t wmapCount = 0;
  zutl::rcptr<L3D_PARTDATA_MAP[]> wmaps;
  uint32_t mmapCount = 0;
  zutl::rcptr<L3D_PARTDATA_MAP[]> mmaps;
  uint32_t boneCount = 0;  // top level
  zutl::rcptr<L3D_PARTDATA_BONE[]> bones;
  zutl::DList<L3D_RENDERER_SHADEROPT> shaders;
  uint32_t boneTableCount = 0;
  zutl::rcptr<L3D_PARTDATA_BONE*[]> boneTable;  // every bone in pre-order
  uint32_t runtimeCount = 0;
  zutl::rcptr<L3D_PARTDATA_RUNTIME[]> runtimes;

 private:
  void _LoadRuntime(L3D_PARTDATA_RUNTIME& rt, zutl::DFile& file);
  void _CheckMorphMaps(zutl::DFile& file) const;
  void _CheckCompilable(zutl::DFile& file) const;
};

class L3DPartInfoData {
 public:
  L3DPartInfoData() = default;
  L3DPartInfoData(const L3DPartInfoData&) = delete;
  L3DPartInfoData& operator=(const L3DPartInfoData&) = delete;
  ~L3DPartInfoData() { Release(); }
  zutl::rcptr<L3DPartData> GetParentPart() const { return parentPart; }
  zutl::rcptr<L3D_PARTDATA_BONE> GetParentBone() const { return parentBone; }
  void Release();

  zutl::rcptr<L3DPartData> part;
  zutl::DString pool;
  uint32_t poolSize = 0;
  zutl::rcptr<L3DPartData> parentPart;
  zutl::rcptr<L3D_PARTDATA_BONE> parentBone;
  L3D_VEC3 pivot;
  zutl::DList<L3D_RENDERER_SHADEROPT> shaders;
};

class L3DPartGroupData {
 public:
  L3DPartGroupData() = default;
  L3DPartGroupData(const L3DPartGroupData&) = delete;
  L3DPartGroupData& operator=(const L3DPartGroupData&) = delete;
  ~L3DPartGroupData() { Release(); }

  void _Load(const zutl::rcptr<L3DObjectData>& owner, zutl::DFile& file, uint32_t version);
  // The first entry of the part; fatal when the group does not list it.
  zutl::rcptr<L3DPartInfoData> GetInfo(const L3DPartData* part);
  void Release();

  zutl::rcptr<L3DObjectData> owner;  // counts nothing
  zutl::DString name;
  zutl::DList<L3DPartInfoData> infos;
};

struct L3D_ANIMDATA_KEY {
  uint32_t frame = 0;
  uint32_t flags = 0;  // bit 1: spline span; bit 0 on a part's motion: hidden
  L3D_VEC3 position;
  L3D_VEC4 rotation;  // x, y, z, w
  L3D_VEC3 scale;
};
static_assert(sizeof(L3D_ANIMDATA_KEY) == 48);

struct L3D_ANIMDATA_MORPH {
  uint32_t frame = 0;
  zutl::rcptr<L3D_PARTDATA_MAP> map;  // null for number 0
};

struct L3D_ANIMDATA_MORPHGROUP {
  zutl::DString name;
  zutl::DList<L3D_ANIMDATA_MORPH> morphs;
};

struct L3D_ANIMDATA_MOT {
  zutl::rcptr<L3DPartData> part;
  zutl::rcptr<L3D_PARTDATA_BONE> bone;  // null: the motion moves the part itself
  zutl::DList<L3D_ANIMDATA_KEY> keys;
  zutl::DList<L3D_ANIMDATA_MORPHGROUP> morphGroups;
};

class L3DAnimData {
 public:
  L3DAnimData() = default;
  L3DAnimData(const L3DAnimData&) = delete;
  L3DAnimData& operator=(const L3DAnimData&) = delete;
  ~L3DAnimData() { Release(); }

  void _Load(const zutl::rcptr<L3DObjectData>& owner, zutl::DFile& file, uint32_t version);
  zutl::rcptr<L3D_ANIMDATA_MOT> GetMotion(const L3DPartData* part, const L3D_PARTDATA_BONE* bone);
  zutl::rcptr<L3DPartGroupData> GetPartGroup() const { return partGroup; }
  void Release();

  zutl::rcptr<L3DObjectData> owner;  // counts nothing
  zutl::DString name;
  zutl::DString pool;
  uint32_t poolSize = 0;
  uint32_t flags = 0;  // bit 1 cleared when read
  uint32_t endFrame = 0;
  uint32_t loopFrame = 0;
  zutl::rcptr<L3DPartGroupData> partGroup;
  zutl::DList<L3D_ANIMDATA_MOT> motions;
  zutl::DList<L3D_RENDERER_SHADEROPT> shaders;
  zutl::DList<L3D_OBJDATA_TEXAREA> texAreas;
  zutl::DList<L3D_OBJDATA_EVENT> events;
};

struct L3D_COLLDATA_SPHERE {
  zutl::rcptr<L3DPartData> part;
  zutl::rcptr<L3D_PARTDATA_BONE> bone;
  L3D_VEC3 centre;
  float radius = 0.0f;  // files 5 and 6 store none: 0
};

class L3DCollGroupData {
 public:
  static constexpr uint32_t kFlagBound = 0x10000;  // set for types 3 to 5

  L3DCollGroupData() = default;
  L3DCollGroupData(const L3DCollGroupData&) = delete;
  L3DCollGroupData& operator=(const L3DCollGroupData&) = delete;
  ~L3DCollGroupData() { Release(); }

  void _Load(const zutl::rcptr<L3DObjectData>& owner, zutl::DFile& file, uint32_t version);
  void _SetFlagsFromType();
  void Release();

  zutl::rcptr<L3DObjectData> owner;  // counts nothing
  zutl::DString name;
  zutl::DString name2;
  uint32_t type = 0;  // 0 to 5
  uint32_t flags = 0;
  zutl::DList<L3D_COLLDATA_SPHERE> spheres;
};

class L3DObjectData {
 public:
  L3DObjectData() = default;
  L3DObjectData(const L3DObjectData&) = delete;
  L3DObjectData& operator=(const L3DObjectData&) = delete;
  ~L3DObjectData() { Release(); }

  // Reads an "L3DO" file from the stream's position 0; each section's list is emptied before the
  // section is read. Failures are fatal (LExceptGame); the model keeps what was read before.
  void Load(zutl::DFile& file);
  void Release();

  zutl::rcptr<L3DPartData> GetPartDataFromName(const char* name);
  zutl::rcptr<L3DPartData> GetValidPartData(const L3DPartData* part);
  zutl::rcptr<L3DAnimData> GetValidAnimData(const L3DAnimData* anim);
  zutl::rcptr<L3DPartData> GetPartDataFromNumber(uint32_t number);
  zutl::rcptr<L3DPartGroupData> GetPartGroupDataFromNumber(uint32_t number);
  static zutl::rcptr<L3D_PARTDATA_BONE> GetPartBoneDataFromNumber(const zutl::rcptr<L3DPartData>& part,
                                                                  uint32_t number);

  // The list readers; each empties its list first. pool and poolSize are the owner's pool bytes.
  static void _LoadShader(zutl::DList<L3D_RENDERER_SHADEROPT>& list, zutl::DFile& file, const char* pool,
                          uint32_t poolSize, uint32_t version);
  static void _LoadTexArea(zutl::DList<L3D_OBJDATA_TEXAREA>& list, zutl::DFile& file, const char* pool,
                           uint32_t poolSize, uint32_t version);
  static void _LoadEvent(zutl::DList<L3D_OBJDATA_EVENT>& list, zutl::DFile& file, const char* pool,
                         uint32_t poolSize, uint32_t version);

  zutl::DString name;
  zutl::DString pool;
  uint32_t poolSize = 0;
  uint32_t version = 0;  // of the file last loaded
  zutl::DList<L3DPartData> parts;
  zutl::DList<L3DPartGroupData> partGroups;
  zutl::DList<L3DCollGroupData> collGroups;
  zutl::DList<L3DAnimData> anims;
  zutl::DList<L3D_RENDERER_SHADEROPT> shaders;
  zutl::DList<L3D_OBJDATA_TEXAREA> texAreas;
  zutl::DList<L3D_OBJDATA_EVENT> events;
};
