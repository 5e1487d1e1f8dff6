// The depth-sorted list and the float radix sort.
#include "gfx3d/render/l3d_zsd.h"

#include <cstring>

#include "base/lerr.h"
#include "gfx3d/render/l3d_renderer.h"

namespace {

// The sort's two index arrays, library-wide and kept between calls.
struct RadixScratch {
  zutl::DBuffer<uint32_t, 256> a;
  zutl::DBuffer<uint32_t, 256> b;
  bool registered = false;
};
RadixScratch& Scratch() {
  static RadixScratch scratch;
  return scratch;
}

void ReleaseScratch() {
  Scratch().a.Release();
  Scratch().b.Release();
}

// The most vertices one merged call may hold: its indices are 16-bit.
constexpr uint32_t kBatchVertexLimit = 65536;

}  // namespace

void l3dRadixSortRelease() { ReleaseScratch(); }

const uint32_t* l3dRadixSortFloat(uint32_t count, const float* values) {
  if (count == 0 || values == nullptr) return nullptr;
  RadixScratch& s = Scratch();
  if (!s.registered) {
    s.registered = true;
    lerrAddTermRelease(&ReleaseScratch);
  }
  s.a.Allocate(count);
  s.b.Allocate(count);
  uint32_t* cur = s.a.Data();
  uint32_t* next = s.b.Data();
  for (uint32_t i = 0; i < count; ++i) cur[i] = i;

  const auto bits = [values](uint32_t i) {
    uint32_t u;
    std::memcpy(&u, &values[i], 4);
    return u;
  };
  uint32_t hist[4][256] = {};
  bool ordered = true;
  float previous = values[0];
  for (uint32_t i = 0; i < count; ++i) {
    float v = values[i];
    if (ordered) {
      if (v < previous) ordered = false;
      previous = v;
    }
    uint32_t u = bits(i);
    ++hist[0][u & 0xFFu];
    ++hist[1][(u >> 8) & 0xFFu];
    ++hist[2][(u >> 16) & 0xFFu];
    ++hist[3][u >> 24];
  }
  if (ordered) return cur;

  const uint32_t first = bits(0);
  for (int pass = 0; pass < 3; ++pass) {
    const int shift = pass * 8;
    const uint32_t* h = hist[pass];
    if (h[(first >> shift) & 0xFFu] == count) continue;
    uint32_t offset[256];
    uint32_t sum = 0;
    for (int k = 0; k < 256; ++k) {
      offset[k] = sum;
      sum += h[k];
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t idx = cur[i];
      next[offset[(bits(idx) >> shift) & 0xFFu]++] = idx;
    }
    uint32_t* t = cur;
    cur = next;
    next = t;
  }

  const uint32_t* h = hist[3];
  const uint32_t top = first >> 24;
  if (h[top] == count) {
    if (top >= 128)
      for (uint32_t i = 0, j = count - 1; i < j; ++i, --j) {
        uint32_t t = cur[i];
        cur[i] = cur[j];
        cur[j] = t;
      }
    return cur;
  }
  uint32_t negatives = 0;
  for (int k = 128; k < 256; ++k) negatives += h[k];
  // Positive buckets ascend after the negatives; negative buckets take the first slots from 255
  // down, each filled from its end so that larger patterns (more negative values) come first.
  uint32_t offset[256];
  uint32_t sum = negatives;
  for (int k = 0; k < 128; ++k) {
    offset[k] = sum;
    sum += h[k];
  }
  sum = 0;
  for (int k = 255; k >= 128; --k) {
    sum += h[k];
    offset[k] = sum;  // one past the bucket's last slot
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t idx = cur[i];
    uint32_t k = bits(idx) >> 24;
    if (k < 128)
      next[offset[k]++] = idx;
    else
      next[--offset[k]] = idx;
  }
  return next;
}

void L3DZsdState::Release() {
  head = nullptr;
  groupCount = 0;
  groupFree = 0;
  groupStack.Release();
  groupBlocks._Free();
  elementFree = 0;
  elementStack.Release();
  elementBlocks._Free();
  groups.Release();
  groupKeys.Release();
  triangleKeys.Release();
  sorted.Release();
  sortedCount = 0;
  batchVertices.Release();
  batchIndices.Release();
}

void L3DRenderer::RegistZsd(const float position[3], uint32_t vertexCount, const L3D_RENDERER_VERTEX* vertices,
                            const L3D_RENDERER_VERTEX* sortVerts, uint32_t indexCount, const uint16_t* indices,
                            L3DZsdCallback callback, void* user, uint32_t flags) {
  L3D_RENDERER_ZSD_ITEM item;
  item.vertexCount = vertexCount;
  item.vertices = vertices;
  item.sortVertices = sortVerts;
  item.indexCount = indexCount;
  item.indices = indices;
  item.callback = callback;
  item.user = user;
  item.flags = flags;
  L3D_RENDERER_ZSD_DESC desc;
  desc.position[0] = position[0];
  desc.position[1] = position[1];
  desc.position[2] = position[2];
  desc.item = &item;
  _RegistZsd(desc);
}

std::vector<L3D_RENDERER_ZSDENTRY> l3dZsdSnapshot(const L3DZsdState& state) {
  std::vector<L3D_RENDERER_ZSDENTRY> out;
  for (const _L3D_RENDERER_ZSD_REGISTGROUP* g = state.head; g != nullptr; g = g->next) {
    L3D_RENDERER_ZSDENTRY e;
    e.key = g->key;
    for (const _L3D_RENDERER_ZSD_REGISTELEMENT* el = g->first; el != nullptr; el = el->next)
      e.items.push_back({el->callback, el->user, el->flags,
                         std::vector<L3D_RENDERER_VERTEX>(el->vertices.Data(), el->vertices.Data() + el->vertexCount),
                         std::vector<uint16_t>(el->indices.Data(), el->indices.Data() + el->indexCount)});
    out.insert(out.begin(), std::move(e));
  }
  return out;
}

void L3DRenderer::_RegistZsd(const LVec3& position, const L3D_RENDERER_ZSD_ITEM* first) {
  L3D_RENDERER_ZSD_DESC desc;
  desc.position[0] = position.x;
  desc.position[1] = position.y;
  desc.position[2] = position.z;
  desc.item = first;
  _RegistZsd(desc);
}

void L3DRenderer::_RegistZsd(const L3D_RENDERER_ZSD_DESC& desc) {
  L3DZsdState& z = zsd;
  if (z.groupFree == 0) {
    zutl::rcptr<_L3D_RENDERER_ZSD_REGISTGROUP_ALLOC> block;
    block.Create();
    z.groupStack.Reserve((z.groupBlocks.Count() + 1) * 256);  // room for every group on recycling
    for (uint32_t i = 0; i < 256; ++i) z.groupStack[z.groupFree++] = &block->records[i];
    z.groupBlocks.Add(block);
  }
  _L3D_RENDERER_ZSD_REGISTGROUP* g = z.groupStack[--z.groupFree];
  const float* p = desc.position;
  g->key = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  g->fogEnabled = fogEnabled ? 1u : 0u;
  g->fogColor = fogColor;
  g->fogScale = fogScale;
  g->fogOffset = fogOffset;
  g->first = nullptr;
  g->next = z.head;
  z.head = g;
  ++z.groupCount;

  _L3D_RENDERER_ZSD_REGISTELEMENT** tail = &g->first;
  for (const L3D_RENDERER_ZSD_ITEM* item = desc.item; item != nullptr; item = item->next) {
    if (z.elementFree == 0) {
      zutl::rcptr<_L3D_RENDERER_ZSD_REGISTELEMENT_ALLOC> block;
      block.Create();
      z.elementStack.Reserve((z.elementBlocks.Count() + 1) * 512);
      for (uint32_t i = 0; i < 512; ++i) z.elementStack[z.elementFree++] = &block->records[i];
      z.elementBlocks.Add(block);
    }
    _L3D_RENDERER_ZSD_REGISTELEMENT* e = z.elementStack[--z.elementFree];
    e->callback = item->callback;
    e->user = item->user;
    e->flags = item->flags;
    e->vertexCount = item->vertexCount;
    e->vertices.Allocate(item->vertexCount);
    if (item->vertexCount != 0)
      std::memcpy(static_cast<void*>(e->vertices.Data()), item->vertices, size_t(item->vertexCount) * sizeof(L3D_RENDERER_VERTEX));
    const uint16_t* src = item->indices;
    uint32_t n = item->indexCount;
    if ((item->flags & L3D_ZSD_KEEPORDER) == 0) {
      _SortTriangles(item->sortVertices, item->indices, item->indexCount, item->flags);
      src = z.sorted.Data();
      n = z.sortedCount;
    }
    e->indexCount = n;
    e->indices.Allocate(n);
    if (n != 0) std::memcpy(e->indices.Data(), src, size_t(n) * 2);
    e->next = nullptr;
    *tail = e;
    tail = &e->next;
  }
}

void L3DRenderer::_SortTriangles(const L3D_RENDERER_VERTEX* sv, const uint16_t* indices, uint32_t n, uint32_t flags) {
  L3DZsdState& z = zsd;
  z.sorted.Allocate(n);
  if ((flags & L3D_ZSD_KEEPORDER) != 0 || n < 3) {
    if (n != 0) std::memcpy(z.sorted.Data(), indices, size_t(n) * 2);
    z.sortedCount = n;
    return;
  }
  const uint32_t t = n / 3;
  z.triangleKeys.Allocate(t);
  float* keys = z.triangleKeys.Data();
  for (uint32_t i = 0; i < t; ++i) {
    const L3D_RENDERER_VERTEX& a = sv[indices[3 * i]];
    const L3D_RENDERER_VERTEX& b = sv[indices[3 * i + 1]];
    const L3D_RENDERER_VERTEX& c = sv[indices[3 * i + 2]];
    float x = a.x + b.x + c.x, y = a.y + b.y + c.y, w = a.z + b.z + c.z;
    keys[i] = x * x + y * y + w * w;
  }
  const uint32_t* order = l3dRadixSortFloat(t, keys);
  uint16_t* out = z.sorted.Data();
  for (uint32_t i = 0; i < t; ++i) {
    uint32_t tri = order[t - 1 - i];
    out[3 * i] = indices[3 * tri];
    out[3 * i + 1] = indices[3 * tri + 1];
    out[3 * i + 2] = indices[3 * tri + 2];
  }
  z.sortedCount = 3 * t;
}

void L3DRenderer::DrawZsd() {
  L3DZsdState& z = zsd;
  const uint32_t count = z.groupCount;
  z.groups.Allocate(count);
  z.groupKeys.Allocate(count);
  {
    uint32_t i = 0;
    for (_L3D_RENDERER_ZSD_REGISTGROUP* g = z.head; g != nullptr && i < count; g = g->next, ++i) {
      z.groups[i] = g;
      z.groupKeys[i] = g->key;
    }
  }
  const uint32_t* order = l3dRadixSortFloat(count, z.groupKeys.Data());

  const bool savedEnabled = fogEnabled;
  const uint32_t savedColor = fogColor;
  const float savedScale = fogScale, savedOffset = fogOffset;

  // The current batch: a single element's own arrays, or the renderer's batch arrays once merged.
  L3DZsdCallback callback = nullptr;
  void* user = nullptr;
  const _L3D_RENDERER_ZSD_REGISTGROUP* batchGroup = nullptr;
  const _L3D_RENDERER_ZSD_REGISTELEMENT* single = nullptr;
  uint32_t vertexCount = 0, indexCount = 0;

  const auto flush = [&]() {
    if (vertexCount == 0) return;
    fogEnabled = batchGroup->fogEnabled != 0;
    fogColor = batchGroup->fogColor;
    fogScale = batchGroup->fogScale;
    fogOffset = batchGroup->fogOffset;
    if (single != nullptr)
      callback(this, single->vertices.Data(), vertexCount, single->indices.Data(), indexCount, user);
    else
      callback(this, z.batchVertices.Data(), vertexCount, z.batchIndices.Data(), indexCount, user);
  };
  const auto start = [&](const _L3D_RENDERER_ZSD_REGISTGROUP* g, const _L3D_RENDERER_ZSD_REGISTELEMENT* e) {
    callback = e->callback;
    user = e->user;
    batchGroup = g;
    single = e;
    vertexCount = e->vertexCount;
    indexCount = e->indexCount;
  };

  for (uint32_t r = count; r-- > 0;) {
    const _L3D_RENDERER_ZSD_REGISTGROUP* g = z.groups[order[r]];
    for (const _L3D_RENDERER_ZSD_REGISTELEMENT* e = g->first; e != nullptr; e = e->next) {
      const bool same = batchGroup != nullptr && e->callback == callback && e->user == user;
      if (same && uint64_t(vertexCount) + e->vertexCount <= kBatchVertexLimit) {
        if (single != nullptr) {
          z.batchVertices.Allocate(vertexCount);
          z.batchIndices.Allocate(indexCount);
          if (vertexCount != 0)
            std::memcpy(static_cast<void*>(z.batchVertices.Data()), single->vertices.Data(),
                        size_t(vertexCount) * sizeof(L3D_RENDERER_VERTEX));
          if (indexCount != 0) std::memcpy(z.batchIndices.Data(), single->indices.Data(), size_t(indexCount) * 2);
          single = nullptr;
        }
        z.batchVertices.Reserve(vertexCount + e->vertexCount);
        z.batchIndices.Reserve(indexCount + e->indexCount);
        uint16_t* out = z.batchIndices.Data() + indexCount;
        const uint16_t base = uint16_t(vertexCount);
        for (uint32_t i = 0; i < e->indexCount; ++i) out[i] = uint16_t(e->indices[i] + base);
        if (e->vertexCount != 0)
          std::memcpy(static_cast<void*>(z.batchVertices.Data() + vertexCount), e->vertices.Data(),
                      size_t(e->vertexCount) * sizeof(L3D_RENDERER_VERTEX));
        vertexCount += e->vertexCount;
        indexCount += e->indexCount;
      } else {
        // A different callback or user data, or a merge that would pass what 16-bit indices reach.
        flush();
        start(g, e);
      }
    }
  }
  flush();

  fogEnabled = savedEnabled;
  fogColor = savedColor;
  fogScale = savedScale;
  fogOffset = savedOffset;

  for (_L3D_RENDERER_ZSD_REGISTGROUP* g = z.head; g != nullptr; g = g->next) {
    for (_L3D_RENDERER_ZSD_REGISTELEMENT* e = g->first; e != nullptr; e = e->next) z.elementStack[z.elementFree++] = e;
    z.groupStack[z.groupFree++] = g;
  }
  z.head = nullptr;
  z.groupCount = 0;
  alphaInUse = 0;
}
