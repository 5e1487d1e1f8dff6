// The renderer record as far as object instances and effects use it (its device, the scratch of key
// compilation, the default shader option, the name table, the generator, the sound-effect and
// effect managers, texture loading, the list of instances made through it) and the material
// binding (L3D_ANIMINST_MAT).
#pragma once

#include <cstdint>
#include <functional>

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
class L3DEffectManager;
class LSeManager;
struct L3D_OBJINST_PARAM;
namespace d3d9 {
class Texture;
}

// A texture as the library's instances hold it.
using L3DTextureHandle = zutl::rcptr<L3DTexture>;

// The texture callback of an object instance: out, instance, texture name (code page 932), flag
// (1 for a mesh's own texture, 0 for a shader option's).
using L3DTextureCallback = void (*)(L3DTextureHandle& out, L3DObjectInstance* instance, const char* name,
                                    uint32_t flag);

// A texture as LoadTexture hands it out: the loaded record's handle and its Direct3D texture.
class L3DRendererTexture : public zutl::DObject {
 public:
  d3d9::Texture* texture = nullptr;
  char name[264] = {};
  uint8_t mip = 0;
};

// An entry of the renderer's instance list: the instance, not owned.
struct L3D_RENDERER_INSTREF : zutl::DObject {
  L3DObjectInstance* instance = nullptr;
};

class L3DRenderer {
 public:
  using TextureLoader = std::function<void(const char* name, lfmPack pack, uint8_t mip, zutl::rcptr<L3DRendererTexture>& out)>;

  L3DRenderer();
  L3DRenderer(const L3DRenderer&) = delete;
  L3DRenderer& operator=(const L3DRenderer&) = delete;
  ~L3DRenderer();

  // The texture of that pack file for the mip byte; failures are the loader's fatal errors. Without
  // a loader the texture is a record with no Direct3D texture.
  void LoadTexture(const char* name, lfmPack pack, uint8_t mip, zutl::rcptr<L3DRendererTexture>& out);

  // Makes an object instance of model through this renderer and lists it; the caller owns it.
  void CreateObjectInstance(zutl::rcptr<L3DObjectInstance>& out, const zutl::rcptr<L3DObjectData>& model,
                            const L3D_OBJINST_PARAM& param);
  // Takes instance off the list of instances made through renderer; nothing when absent.
  static void _RemoveObjectInstance(L3DRenderer* renderer, L3DObjectInstance* instance);
  // Drops the managers, then releases every listed instance (each takes itself off the list), so
  // that an instance outliving the renderer is an empty shell. A second call does nothing.
  void Release();

  L3DDevice* device = nullptr;  // not owned; none: instances make no buffers
  // Scratch for key compilation: references to the keys of one motion. Grows in steps of 128,
  // never shrinks.
  zutl::DBuffer<const L3D_ANIMDATA_KEY*, 128> keyScratch;
  // The option of materials that no shader option names (kind NORMAL).
  L3D_RENDERER_SHADEROPT_NORMAL defaultOption;

  LResManager nnids;
  zutl::DRandom random;
  LSeManager* seManager = nullptr;             // not owned; may be absent
  L3DEffectManager* effectManager = nullptr;  // not owned; may be absent
  LMat view{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
  LMat projection = view;
  TextureLoader textureLoader;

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
