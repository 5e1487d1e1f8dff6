// Effect drawing: every part that shows an image becomes one batch of view-space vertices, every
// root one item of the renderer's depth-sorted list.
#include <cstring>

#include "base/lerr.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/effect/l3d_effect_texts.h"

namespace {

const uint16_t kQuad[6] = {0, 1, 2, 2, 1, 3};
const uint16_t kCross[24] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 6, 7, 8, 8, 7, 9, 8, 9, 10, 10, 9, 11};
const uint16_t kStarPlane[24] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 1, 6, 3, 3, 6, 7, 3, 7, 5, 5, 7, 8};

struct Star {
  uint16_t indices[72];
  Star() {
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < 24; ++i) indices[p * 24 + i] = uint16_t(kStarPlane[i] + 9 * p);
  }
};
const Star kStar;

void Mul(LMat* out, const LMat& a, const LMat& b) {
  LMat r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = ((a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j]) + a.m[i][2] * b.m[2][j]) + a.m[i][3] * b.m[3][j];
  *out = r;
}

uint32_t Colour(const float* c) {
  return uint32_t(floatToByte(c[3])) << 24 | uint32_t(floatToByte(c[0])) << 16 | uint32_t(floatToByte(c[1])) << 8 |
         uint32_t(floatToByte(c[2]));
}

void Put(L3D_RENDERER_VERTEX& v, const LMat& m, float x, float y, float z, float u, float t, uint32_t colour) {
  LVec3 p{x, y, z}, out;
  l3dVec3TransformCoord(&out, &p, &m);
  v.x = out.x;
  v.y = out.y;
  v.z = out.z;
  v.colour = colour;
  v.u = u;
  v.v = t;
}

}  // namespace

void L3DEffectManager::Draw() {
  const LMat& view = renderer->view;
  for (L3D_EFFECT_WORKROOT* root = playing; root != nullptr; root = root->next) {
    if ((root->pauseFlags & 2) || root->drawList == nullptr) continue;
    uint32_t used = 0;
    for (L3D_EFFECT_WORKPART* part = root->drawList; part != nullptr; part = part->drawNext) {
      if (part->image < 0 || uint32_t(part->image) >= imageCount) continue;
      const L3D_EFFECT_IMAGE& im = images[uint32_t(part->image)];
      if (im.blend >= 6) lerrFatal(l3detext::kTextBadBlend, int32_t(im.blend));
      if (used == zsdPool.freeCount) {
        uint32_t before = zsdPool.freeCount;
        zsdPool.Grow();
        for (uint32_t k = before; k < zsdPool.freeCount; ++k) zsdPool.free[k]->item.callback = &L3DEffectManager::_DrawBatch;
      }
      _L3D_EFFECT_ZSDPART* batch = zsdPool.free[used];
      L3D_RENDERER_ZSDITEM& item = batch->item;
      item.user = &textures[im.texture].pairs[im.blend];
      item.flags = im.blend == 1 ? 3u : 1u;
      LMat m;
      Mul(&m, part->world, view);
      const uint32_t colour = Colour(part->finalColour);
      const float px = im.pivotX, py = im.pivotY;
      const float uL = im.uLeft, vT = im.vTop, uR = im.uRight, vB = im.vBottom;
      const float uM = (uL + uR) * 0.5f, vM = (vT + vB) * 0.5f;
      uint32_t vertexCount = 0;
      switch (part->model) {
        case -1:
        case -4: {
          if (part->model == -4) {
            LMat b = {{{view.m[0][0], view.m[1][0], view.m[2][0], 0.0f},
                       {view.m[0][1], view.m[1][1], view.m[2][1], 0.0f},
                       {view.m[0][2], view.m[1][2], view.m[2][2], 0.0f},
                       {0.0f, 0.0f, 0.0f, 1.0f}}};
            LMat t = {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f},
                       {part->worldPos.x, part->worldPos.y, part->worldPos.z, 1.0f}}};
            Mul(&m, root->rootScale, part->S);
            Mul(&m, m, part->R);
            Mul(&m, m, b);
            Mul(&m, m, t);
            Mul(&m, m, view);
          }
          batch->buffer.Allocate(4);
          L3D_RENDERER_VERTEX* v = batch->buffer.Data();
          Put(v[0], m, -px, py, 0.0f, uL, vT, colour);
          Put(v[1], m, -px, py - 1.0f, 0.0f, uL, vB, colour);
          Put(v[2], m, 1.0f - px, py, 0.0f, uR, vT, colour);
          Put(v[3], m, 1.0f - px, py - 1.0f, 0.0f, uR, vB, colour);
          vertexCount = 4;
          item.indices = kQuad;
          item.indexCount = 6;
          break;
        }
        case -2: {
          batch->buffer.Allocate(12);
          L3D_RENDERER_VERTEX* v = batch->buffer.Data();
          const float us[3] = {uL, uM, uR};
          for (int plane = 0; plane < 2; ++plane)
            for (int k = 0; k < 3; ++k) {
              float h = -px + float(k) * 0.5f;
              float x = plane == 0 ? h : 0.0f, z = plane == 0 ? 0.0f : h;
              Put(v[plane * 6 + 2 * k], m, x, py, z, us[k], vT, colour);
              Put(v[plane * 6 + 2 * k + 1], m, x, py - 1.0f, z, us[k], vB, colour);
            }
          vertexCount = 12;
          item.indices = kCross;
          item.indexCount = 24;
          break;
        }
        case -3: {
          batch->buffer.Allocate(27);
          L3D_RENDERER_VERTEX* v = batch->buffer.Data();
          const float hs[3] = {-px, 0.5f - px, 1.0f - px}, us[3] = {uL, uM, uR};
          const float ws[3] = {py, py - 0.5f, py - 1.0f}, vs[3] = {vT, vM, vB};
          // (h, w) of the plane's vertices 0 to 8.
          const int hw[9][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
          for (int plane = 0; plane < 3; ++plane)
            for (int k = 0; k < 9; ++k) {
              float h = hs[hw[k][0]], w = ws[hw[k][1]];
              float x, y, z;
              if (plane == 0) x = h, y = w, z = 0.0f;
              else if (plane == 1) x = 0.0f, y = w, z = h;
              else x = w, y = 0.0f, z = h;
              Put(v[plane * 9 + k], m, x, y, z, us[hw[k][0]], vs[hw[k][1]], colour);
            }
          vertexCount = 27;
          item.indices = kStar.indices;
          item.indexCount = 72;
          break;
        }
        case -5: {
          const L3D_EFFECT_TRACKER* t = part->tracker;
          bool live = root->trailA != nullptr && root->trailB != nullptr;
          int64_t n = t == nullptr ? 0 : (live ? int64_t(t->count) : int64_t(t->count) - 1);
          if (n <= 0) continue;  // nothing for this part; the batch goes to the next
          uint32_t stored = t->count;
          vertexCount = uint32_t(2 * n + 2);
          batch->buffer.Allocate(vertexCount);
          L3D_RENDERER_VERTEX* v = batch->buffer.Data();
          for (uint32_t k = 0; k < stored; ++k) {
            float u = uL + (uR - uL) * float(t->points[k].life) * t->invLife;
            const L3D_EFFECT_TRACKER::Point& pt = t->points[k];
            Put(v[2 * k], view, pt.a.x, pt.a.y, pt.a.z, u, vT, colour);
            Put(v[2 * k + 1], view, pt.b.x, pt.b.y, pt.b.z, u, vB, colour);
          }
          if (live) {
            Put(v[2 * stored], view, root->trailA->x, root->trailA->y, root->trailA->z, uR, vT, colour);
            Put(v[2 * stored + 1], view, root->trailB->x, root->trailB->y, root->trailB->z, uR, vB, colour);
          }
          batch->indexBuffer.Allocate(uint32_t(6 * n));
          uint16_t* ix = batch->indexBuffer.Data();
          for (uint32_t k = 0; k < uint32_t(n); ++k) {
            const uint16_t b = uint16_t(2 * k);
            const uint16_t q[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)};
            std::memcpy(ix + 6 * k, q, sizeof q);
          }
          item.indices = ix;
          item.indexCount = uint32_t(6 * n);
          break;
        }
        default: {
          if (part->model < 0 || uint32_t(part->model) >= modelCount) continue;
          const L3D_EFFECT_MODEL& model = models[uint32_t(part->model)];
          batch->buffer.Allocate(model.vertexCount);
          L3D_RENDERER_VERTEX* v = batch->buffer.Data();
          for (uint32_t k = 0; k < model.vertexCount; ++k) {
            const L3D_EFFECT_MODELVERTEX& mv = model.vertices[k];
            const float c[4] = {mv.red * part->finalColour[0], mv.green * part->finalColour[1], mv.blue * part->finalColour[2],
                                mv.alpha * part->finalColour[3]};
            Put(v[k], m, mv.x, mv.y, mv.z, uL + (uR - uL) * mv.s, vT + (vB - vT) * mv.t, Colour(c));
          }
          vertexCount = model.vertexCount;
          item.indices = model.indices.Get();
          item.indexCount = model.indexCount;
          break;
        }
      }
      item.vertexCount = vertexCount;
      item.vertices = batch->buffer.Data();
      item.sortVertices = batch->buffer.Data();
      ++used;
    }
    if (used == 0) continue;
    LMat m;
    Mul(&m, root->part.world, view);
    LVec3 origin{0.0f, 0.0f, 0.0f}, position;
    l3dVec3TransformCoord(&position, &origin, &m);
    for (uint32_t k = 0; k < used; ++k) zsdPool.free[k]->item.next = k + 1 < used ? &zsdPool.free[k + 1]->item : nullptr;
    renderer->_RegistZsd(position, &zsdPool.free[0]->item);
  }
}

void L3DEffectManager::_DrawBatch(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                  const uint16_t* indices, uint32_t indexCount, void* user) {
  const L3D_EFFECT_TEXTURE::Pair* pair = static_cast<const L3D_EFFECT_TEXTURE::Pair*>(user);
  if (pair->blend >= 6) lerrFatal(l3detext::kTextBadBlend, int32_t(pair->blend));
  L3DDevice* device = renderer->device;
  if (device == nullptr || device->device == nullptr) return;
  device->ResetStates();
  device->SetStateRender(d3d9::kRsCullMode, d3d9::kCullNone);
  device->SetStateRender(d3d9::kRsZWriteEnable, 0);
  device->SetStateRender(d3d9::kRsAlphaBlendEnable, 1);
  // The vertices are in view space: the unlit set-up with identity world and view matrices and
  // the renderer's projection.
  static const LMat kIdentity = {{{1.0f, 0.0f, 0.0f, 0.0f},
                                  {0.0f, 1.0f, 0.0f, 0.0f},
                                  {0.0f, 0.0f, 1.0f, 0.0f},
                                  {0.0f, 0.0f, 0.0f, 1.0f}}};
  renderer->BeginNoLightDraw(kIdentity, kIdentity, renderer->projection);
  struct Blend {
    uint32_t src, dest;
    bool alphaTest;
  };
  static const Blend kBlends[6] = {{d3d9::kBlendSrcAlpha, d3d9::kBlendInvSrcAlpha, true},
                                   {d3d9::kBlendSrcAlpha, d3d9::kBlendOne, true},
                                   {d3d9::kBlendOne, d3d9::kBlendInvSrcAlpha, false},
                                   {d3d9::kBlendDestColor, d3d9::kBlendZero, false},
                                   {d3d9::kBlendInvDestColor, d3d9::kBlendInvSrcAlpha, false},
                                   {d3d9::kBlendDestColor, d3d9::kBlendOne, false}};
  const Blend& b = kBlends[pair->blend];
  device->SetStateRender(d3d9::kRsSrcBlend, b.src);
  device->SetStateRender(d3d9::kRsDestBlend, b.dest);
  if (b.alphaTest) {
    device->SetStateRender(d3d9::kRsAlphaTestEnable, 1);
    device->SetStateRender(d3d9::kRsAlphaFunc, d3d9::kCmpGreater);
    device->SetStateRender(d3d9::kRsAlphaRef, 0);
  }
  device->SetStateTexture(0, pair->texture);
  device->FlushStates();
  device->device->DrawIndexedPrimitiveUP(d3d9::kPtTriangleList, 0, vertexCount, indexCount / 3, indices, d3d9::kFmtIndex16,
                                         vertices, sizeof(L3D_RENDERER_VERTEX));
  device->boundStream = nullptr;
  device->boundIndices = nullptr;
}
