// The renderer record as far as object instances use it (its device, the scratch of key
// compilation, the default shader option) and the material binding (L3D_ANIMINST_MAT).
#pragma once

#include <cstdint>

#include "base/dlist.h"
#include "base/rcptr.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/model/l3d_model_records.h"
#include "gfx3d/model/l3d_object_data.h"

class L3DObjectInstance;

// A texture as the library's instances hold it.
using L3DTextureHandle = zutl::rcptr<L3DTexture>;

// The texture callback of an object instance: out, instance, texture name (code page 932), flag
// (1 for a mesh's own texture, 0 for a shader option's).
using L3DTextureCallback = void (*)(L3DTextureHandle& out, L3DObjectInstance* instance, const char* name,
                                    uint32_t flag);

class L3DRenderer {
 public:
  L3DRenderer();
  L3DRenderer(const L3DRenderer&) = delete;
  L3DRenderer& operator=(const L3DRenderer&) = delete;

  L3DDevice* device = nullptr;  // not owned; none: instances make no buffers

  // The device's texture of the pack file, under the key "pack/name"; created by the device when
  // it has none (mip: a full chain where the device has mip maps). Failures are fatal.
  void LoadTexture(L3DTextureHandle& out, uint32_t pack, const char* name, uint32_t mip);
  // Scratch for key compilation: references to the keys of one motion. Grows in steps of 128,
  // never shrinks.
  zutl::DBuffer<const L3D_ANIMDATA_KEY*, 128> keyScratch;
  // The option of materials that no shader option names (kind NORMAL).
  L3D_RENDERER_SHADEROPT_NORMAL defaultOption;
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
