// The renderer record as far as object instances and effects use it (its device, the scratch of
// key compilation, the default shader option, the name table, the random generator, the sound-effect
// and effect managers, the view and projection, texture loading, the depth-sorted list and the list
// of instances made through it) and the material
// binding (L3D_ANIMINST_MAT).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/dlist.h"
#include "base/dmath.h"
#include "base/dobject.h"
#include "base/drandom.h"
#include "base/lfm.h"
#include "base/rcptr.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/model/l3d_model_records.h"
#include "gfx3d/model/l3d_object_data.h"
#include "gfx3d/render/l3d_nnid.h"

class L3DObjectInstance;
class L3DRenderer;
class L3DEffectManager;
class LSeManager;
struct L3D_OBJINST_PARAM;

// A texture as the library's instances hold it.
using L3DTextureHandle = zutl::rcptr<L3DTexture>;

// The texture callback of an object instance: out, instance, texture name (code page 932), flag
// (1 for a mesh's own texture, 0 for a shader option's).
using L3DTextureCallback = void (*)(L3DTextureHandle& out, L3DObjectInstance* instance, const char* name,
                                    uint32_t flag);

// The callback that draws one item of the depth-sorted list: renderer, vertices and their count,
// indices and their count, the item's user data.
using L3DZsdCallback = void (*)(L3DRenderer*, const L3D_RENDERER_VERTEX*, uint32_t, const uint16_t*, uint32_t, void*);

// One item of a chain handed to _RegistZsd.
struct L3D_RENDERER_ZSDITEM {
  L3D_RENDERER_ZSDITEM* next = nullptr;
  uint32_t vertexCount = 0;
  const L3D_RENDERER_VERTEX* vertices = nullptr;
  const L3D_RENDERER_VERTEX* sortVertices = nullptr;  // whose positions order the triangles
  uint32_t indexCount = 0;
  const uint16_t* indices = nullptr;
  L3DZsdCallback callback = nullptr;
  void* user = nullptr;
  uint32_t flags = 0;  // bit 1: keep the triangles in index order
};

// A queued entry of the depth-sorted list: its key and copies of its items.
struct L3D_RENDERER_ZSDENTRY {
  float key = 0.0f;  // squared length of the view-space position
  LVec3 position{0.0f, 0.0f, 0.0f};
  struct Item {
    L3DZsdCallback callback;
    void* user;
    uint32_t flags;
    std::vector<L3D_RENDERER_VERTEX> vertices;
    std::vector<uint16_t> indices;
  };
  std::vector<Item> items;
};

// An entry of the renderer's instance list: the instance, not owned.
struct L3D_RENDERER_INSTREF : zutl::DObject {
  L3DObjectInstance* instance = nullptr;
};

class L3DRenderer {
 public:
  using TextureLoader = std::function<void(const char* name, lfmPack pack, uint8_t mip, L3DTextureHandle& out)>;

  L3DRenderer();
  L3DRenderer(const L3DRenderer&) = delete;
  L3DRenderer& operator=(const L3DRenderer&) = delete;
  ~L3DRenderer();

  // Makes an object instance of model through this renderer and lists it; the caller owns it.
  void CreateObjectInstance(zutl::rcptr<L3DObjectInstance>& out, const zutl::rcptr<L3DObjectData>& model,
                            const L3D_OBJINST_PARAM& param);
  // Takes instance off the list of instances made through renderer; nothing when absent.
  static void _RemoveObjectInstance(L3DRenderer* renderer, L3DObjectInstance* instance);
  // Drops the managers, then releases every listed instance (each takes itself off the list), so
  // that an instance outliving the renderer is an empty shell. A second call does nothing.
  void Release();

  L3DDevice* device = nullptr;  // not owned; none: instances make no buffers

  // The device's texture of the pack file, under the key "pack/name"; created by the device when
  // it has none (mip: a full chain where the device has mip maps). Failures are fatal.
  void LoadTexture(L3DTextureHandle& out, uint32_t pack, const char* name, uint32_t mip);
  // Scratch for key compilation: references to the keys of one motion. Grows in steps of 128,
  // never shrinks.
  zutl::DBuffer<const L3D_ANIMDATA_KEY*, 128> keyScratch;
  // The option of materials that no shader option names (kind NORMAL).
  L3D_RENDERER_SHADEROPT_NORMAL defaultOption;

  // The texture of that pack file for the mip byte; failures are the loader's fatal errors. Without
  // a loader the texture is a named record with no Direct3D texture.
  void LoadTexture(const char* name, lfmPack pack, uint8_t mip, L3DTextureHandle& out);
  // Queues one entry of the depth-sorted list: the chain's items, vertices and indices copied.
  void _RegistZsd(const LVec3& position, const L3D_RENDERER_ZSDITEM* first);
  // Draws the queued entries farthest first through their callbacks and empties the queue.
  void DrawZsd();

  LResManager nnids;
  zutl::DRandom random;
  LSeManager* seManager = nullptr;             // not owned; may be absent
  L3DEffectManager* effectManager = nullptr;  // not owned; may be absent
  LMat view{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
  LMat projection = view;
  TextureLoader textureLoader;
  std::vector<L3D_RENDERER_ZSDENTRY> zsd;
  uint32_t zsdCount = 0;  // entries of zsd in use; the rest are kept for reuse
  std::vector<uint32_t> zsdOrder;

  // The instances made through the renderer; the entries refer to them without owning them.
  zutl::DList<L3D_RENDERER_INSTREF> instances;
};

// A material binding: a shader option with the textures it shows.
struct L3D_ANIMINST_MAT {
  zutl::rcptr<L3D_RENDERER_SHADEROPT> option;  // may be a non-owning handle to the default option
  L3DTextureHandle texture0;  // the mesh's own texture
  L3DTextureHandle texture1;
  L3DTextureHandle texture2;

  // Binds the first option of the list whose part and mesh filters match partName and the mesh's
  // name (unquoted, ASCII case ignored; an absent filter matches anything) and resolves its
  // textures through callback (which may be null). False, the binding unchanged, without a match.
  bool Create(zutl::DList<L3D_RENDERER_SHADEROPT>& options, L3DObjectInstance* instance,
              L3DTextureCallback callback, const L3D_PARTDATA_MESH* mesh, const char* partName);
  void SetDefault(L3DRenderer* renderer);
};
