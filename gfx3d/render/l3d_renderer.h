// The renderer as the effect system sees it: its name table, its random generator, its sound-effect
// manager, its view and projection, and texture loading. The drawing side (shaders, the
// depth-sorted list, object instances) grows here around these fields.
#pragma once

#include <cstdint>
#include <functional>

#include "base/dmath.h"
#include "base/dobject.h"
#include "base/drandom.h"
#include "base/lfm.h"
#include "base/rcptr.h"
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

class L3DRenderer {
 public:
  using TextureLoader = std::function<void(const char* name, lfmPack pack, uint8_t mip, zutl::rcptr<L3DRendererTexture>& out)>;

  L3DRenderer() = default;
  L3DRenderer(const L3DRenderer&) = delete;
  L3DRenderer& operator=(const L3DRenderer&) = delete;

  // The texture of that pack file for the mip byte; failures are the loader's fatal errors. Without
  // a loader the texture is a record with no Direct3D texture.
  void LoadTexture(const char* name, lfmPack pack, uint8_t mip, zutl::rcptr<L3DRendererTexture>& out);

  LResManager nnids;
  zutl::DRandom random;
  LSeManager* seManager = nullptr;  // may be absent
  LMat view{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
  LMat projection = view;
  TextureLoader textureLoader;
};
