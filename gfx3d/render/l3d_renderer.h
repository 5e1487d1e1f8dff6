// The renderer as the effect system sees it: its name table, its random generator, its sound-effect
// manager, its view and projection, and texture loading. The drawing side (shaders, the
// depth-sorted list, object instances) grows here around these fields.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/dmath.h"
#include "base/dobject.h"
#include "base/drandom.h"
#include "base/lfm.h"
#include "base/rcptr.h"
#include "gfx3d/model/l3d_model_records.h"
#include "gfx3d/render/l3d_nnid.h"

class LSeManager;
namespace d3d9 {
class Texture;
}

// A texture as LoadTexture hands it out: the loaded record's handle and its Direct3D texture.
class L3DRendererTexture : public zutl::DObject {
 public:
  d3d9::Texture* texture = nullptr;
  char name[264] = {};
  uint8_t mip = 0;
};

class L3DRenderer;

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

class L3DRenderer {
 public:
  using TextureLoader = std::function<void(const char* name, lfmPack pack, uint8_t mip, zutl::rcptr<L3DRendererTexture>& out)>;

  L3DRenderer() = default;
  L3DRenderer(const L3DRenderer&) = delete;
  L3DRenderer& operator=(const L3DRenderer&) = delete;

  // The texture of that pack file for the mip byte; failures are the loader's fatal errors. Without
  // a loader the texture is a record with no Direct3D texture.
  void LoadTexture(const char* name, lfmPack pack, uint8_t mip, zutl::rcptr<L3DRendererTexture>& out);

  // Queues one entry of the depth-sorted list: the chain's items, vertices and indices copied.
  void _RegistZsd(const LVec3& position, const L3D_RENDERER_ZSDITEM* first);
  // Draws the queued entries farthest first through their callbacks and empties the queue.
  void DrawZsd();

  LResManager nnids;
  zutl::DRandom random;
  LSeManager* seManager = nullptr;  // may be absent
  LMat view{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
  LMat projection = view;
  TextureLoader textureLoader;
  std::vector<L3D_RENDERER_ZSDENTRY> zsd;
  uint32_t zsdCount = 0;  // entries of zsd in use; the rest are kept for reuse
};
