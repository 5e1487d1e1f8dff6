// The depth-sorted list: translucent geometry registered during a view at a view-space position,
// drawn at its end farthest first, consecutive items of one callback and user data merged into one
// call. Groups, elements and every scratch array come from pools that only grow, so a warm frame
// allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "base/dlist.h"
#include "gfx3d/model/l3d_model_records.h"

class L3DRenderer;

using L3DZsdCallback = void (*)(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                const uint16_t* indices, uint32_t indexCount, void* user);

constexpr uint32_t L3D_ZSD_KEEPORDER = 0x2;  // keep the given triangle order

struct L3D_RENDERER_ZSD_ITEM {
  L3D_RENDERER_ZSD_ITEM* next = nullptr;
  uint32_t vertexCount = 0;
  const L3D_RENDERER_VERTEX* vertices = nullptr;
  const L3D_RENDERER_VERTEX* sortVertices = nullptr;  // view space; may be vertices
  uint32_t indexCount = 0;
  const uint16_t* indices = nullptr;
  L3DZsdCallback callback = nullptr;
  void* user = nullptr;
  uint32_t flags = 0;
};

using L3D_RENDERER_ZSDITEM = L3D_RENDERER_ZSD_ITEM;

struct L3D_RENDERER_ZSD_DESC {
  float position[3] = {0.0f, 0.0f, 0.0f};
  const L3D_RENDERER_ZSD_ITEM* item = nullptr;
};

struct _L3D_RENDERER_ZSD_REGISTELEMENT {
  _L3D_RENDERER_ZSD_REGISTELEMENT* next = nullptr;
  L3DZsdCallback callback = nullptr;
  void* user = nullptr;
  uint32_t flags = 0;  // the item's, kept for inspection
  uint32_t vertexCount = 0;
  zutl::DBuffer<L3D_RENDERER_VERTEX, 256> vertices;
  uint32_t indexCount = 0;
  zutl::DBuffer<uint16_t, 768> indices;
};

struct _L3D_RENDERER_ZSD_REGISTGROUP {
  _L3D_RENDERER_ZSD_REGISTGROUP* next = nullptr;
  float key = 0.0f;
  uint32_t fogEnabled = 0;
  uint32_t fogColor = 0;
  float fogScale = 0.0f;
  float fogOffset = 0.0f;
  _L3D_RENDERER_ZSD_REGISTELEMENT* first = nullptr;
};

struct _L3D_RENDERER_ZSD_REGISTGROUP_ALLOC : zutl::DObject {
  _L3D_RENDERER_ZSD_REGISTGROUP records[256];
};
struct _L3D_RENDERER_ZSD_REGISTELEMENT_ALLOC : zutl::DObject {
  _L3D_RENDERER_ZSD_REGISTELEMENT records[512];
};

// The renderer's depth-sort state.
struct L3DZsdState {
  _L3D_RENDERER_ZSD_REGISTGROUP* head = nullptr;
  uint32_t groupCount = 0;
  uint32_t groupFree = 0;
  zutl::DBuffer<_L3D_RENDERER_ZSD_REGISTGROUP*, 256> groupStack;
  zutl::DList<_L3D_RENDERER_ZSD_REGISTGROUP_ALLOC> groupBlocks;
  uint32_t elementFree = 0;
  zutl::DBuffer<_L3D_RENDERER_ZSD_REGISTELEMENT*, 512> elementStack;
  zutl::DList<_L3D_RENDERER_ZSD_REGISTELEMENT_ALLOC> elementBlocks;
  zutl::DBuffer<_L3D_RENDERER_ZSD_REGISTGROUP*, 256> groups;
  zutl::DBuffer<float, 256> groupKeys;
  zutl::DBuffer<float, 256> triangleKeys;
  zutl::DBuffer<uint16_t, 768> sorted;
  uint32_t sortedCount = 0;
  zutl::DBuffer<L3D_RENDERER_VERTEX, 768> batchVertices;
  zutl::DBuffer<uint16_t, 2304> batchIndices;

  void Release();
};

// A copy of what is queued, oldest registration first (for tests of the clients).
struct L3D_RENDERER_ZSDENTRY {
  float key = 0.0f;
  struct Item {
    L3DZsdCallback callback;
    void* user;
    uint32_t flags;
    std::vector<L3D_RENDERER_VERTEX> vertices;
    std::vector<uint16_t> indices;
  };
  std::vector<Item> items;
};
std::vector<L3D_RENDERER_ZSDENTRY> l3dZsdSnapshot(const L3DZsdState& state);

// The indices of values in ascending numeric order (negatives first, -0 before +0, ties in input
// order), or null when count is 0 or values is null. The array is library scratch, valid until the
// next call.
const uint32_t* l3dRadixSortFloat(uint32_t count, const float* values);
// Frees the sort's scratch.
void l3dRadixSortRelease();
