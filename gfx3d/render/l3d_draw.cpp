// Drawing object instances: the opaque, outline and translucent sweeps of each part instance, the
// translucent callback of the depth-sorted list, and the view-space positions of a mesh's vertices
// under its bones (which order the translucent triangles).
#include <cstring>

#include "base/lerr.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/render/l3d_draw_faults.h"
#include "gfx3d/render/l3d_render_texts.h"
#include "gfx3d/render/l3d_renderer.h"
#include "platform/d3d9/d3dx9_math.h"

namespace {

using namespace d3d9;

constexpr uint32_t kStride = sizeof(L3D_RENDERER_VERTEX);
constexpr uint32_t kMatDrawFromMemory = 0x1;

// p (w = 1) through m, divided by the resulting w.
void TransformCoord(float out[3], const L3D_RENDERER_VERTEX& v, const LMat& m) {
  float r[4];
  for (int j = 0; j < 4; ++j) r[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j] + m.m[3][j];
  out[0] = r[0] / r[3];
  out[1] = r[1] / r[3];
  out[2] = r[2] / r[3];
}

const L3D_RENDERER_SHADEROPT* OptionOf(const L3D_PARTINST_MAT& mat) {
  const L3D_ANIMINST_MAT* b = mat.current != nullptr ? mat.current : &mat.own;
  return b->option.Get();
}

}  // namespace

void L3DRenderer::ProcessVertexPoses(const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount, uint32_t blendCount,
                                     uint32_t paletteCount, const uint32_t* paletteBones, const LMat* bones,
                                     uint32_t boneCount, const LMat& viewMatrix) {
  if (boneCount == 0) lerrFatal("%s", l3drtext::kTextPosesNoBones);
  if (blendCount > 4) lerrFatal(l3drtext::kTextPosesBones, int(blendCount));
  skinMatrices.Reserve(paletteCount + 1);
  l3dMatMultiply(&skinMatrices[0], &bones[0], &viewMatrix);
  for (uint32_t k = 1; k <= paletteCount; ++k) {
    // An entry past the bones (the loader refuses such files) takes bone 0.
    uint32_t b = paletteBones[k - 1] < boneCount ? paletteBones[k - 1] : 0;
    l3dMatMultiply(&skinMatrices[k], &bones[b], &viewMatrix);
  }
  sortVertices.Allocate(vertexCount);
  L3D_RENDERER_VERTEX* out = sortVertices.Data();
  if (vertexCount == 0) return;
  const LMat* m = skinMatrices.Data();
  if (blendCount == 0) {
    D3DXMATRIX dm;
    std::memcpy(&dm, &m[0], sizeof dm);
    D3DXVec3TransformCoordArray(reinterpret_cast<D3DXVECTOR3*>(out), kStride,
                                reinterpret_cast<const D3DXVECTOR3*>(vertices), kStride, &dm, vertexCount);
    return;
  }
  for (uint32_t i = 0; i < vertexCount; ++i) {
    const L3D_RENDERER_VERTEX& v = vertices[i];
    // A palette index past the palette (never in loaded data) takes matrix 0.
    auto matrix = [&](uint32_t j) -> const LMat& { return m[v.palette[j] <= paletteCount ? v.palette[j] : 0]; };
    float p[3];
    if (blendCount == 1) {
      TransformCoord(p, v, matrix(0));
    } else {
      p[0] = p[1] = p[2] = 0.0f;
      for (uint32_t j = 0; j < blendCount; ++j) {
        float t[3];
        TransformCoord(t, v, matrix(j));
        p[0] += v.weight[j] * t[0];
        p[1] += v.weight[j] * t[1];
        p[2] += v.weight[j] * t[2];
      }
    }
    out[i].x = p[0];
    out[i].y = p[1];
    out[i].z = p[2];
  }
}

void L3DRenderer::DrawObjectInstance(L3DObjectInstance* instance, const L3D_VEC4& color1, const L3D_VEC4& color2) {
  defaultOption.color1 = color1;
  defaultOption.color2 = color2;
  // The nodes' element pointers, without a handle: the list keeps its parts alive, and the
  // renderer then needs nothing of the instance library beyond its records.
  using List = zutl::DList<L3DPartInstance>;
  for (auto it = instance->parts.Begin(); !(it == instance->parts.End()); it = List::Next(it))
    _DrawAnimMotionInstance(static_cast<L3DPartInstance*>(it->element));
}

void L3DRenderer::_DrawMaterial(L3D_PARTINST_MAT& mat) {
  const L3D_PARTDATA_RUNTIME* rt = mat.runtime.Get();
  Device* d = device->device;
  if (d == nullptr) return;
  const bool memory = (mat.flags & kMatDrawFromMemory) != 0 || device->boundSoftware || mat.vbuffer.IsEmpty() ||
                      mat.ibuffer.IsEmpty() || mat.vbuffer->buffer == nullptr || mat.ibuffer->buffer == nullptr;
  if (memory) {
    d->DrawIndexedPrimitiveUP(rt->primType, 0, mat.vertexCount, rt->primCount, rt->indices.Get(), kFmtIndex16,
                              mat.vertices.Get(), kStride);
    device->boundStream = nullptr;
    device->boundIndices = nullptr;
    return;
  }
  if (mat.vbuffer->buffer != device->boundStream) {
    d->SetStreamSource(0, mat.vbuffer->buffer, 0, kStride);
    device->boundStream = mat.vbuffer->buffer;
  }
  if (mat.ibuffer->buffer != device->boundIndices) {
    d->SetIndices(mat.ibuffer->buffer);
    device->boundIndices = mat.ibuffer->buffer;
  }
  d->DrawIndexedPrimitive(rt->primType, 0, 0, mat.vertexCount, 0, rt->primCount);
}

void L3DRenderer::_DrawAnimMotionInstance(L3DPartInstance* part) {
  if (part->IsHidden()) return;
  _LoadPalette(part);
  const uint32_t n = part->matCount;
  // Opaque materials, every pass. A material without vertices has no buffers and draws nothing.
  for (uint32_t i = 0; i < n; ++i) {
    L3D_PARTINST_MAT& mat = part->mats[i];
    if (OptionOf(mat)->blend != 0 || mat.vertexCount == 0) continue;
    for (uint32_t pass = 0; _SetShaderPass(pass, part, &mat); ++pass) {
      device->FlushStates();
      _DrawMaterial(mat);
    }
  }
  // Outlines, whatever the blend mode.
  for (uint32_t i = 0; i < n; ++i) {
    L3D_PARTINST_MAT& mat = part->mats[i];
    if (OptionOf(mat)->edgeWidth == 0.0f || mat.vertexCount == 0) continue;
    device->ResetStates();
    _SetFogStates();
    device->SetStateRender(kRsCullMode, l3drfault::outlineCull);
    const uint32_t variant = mat.maxBlend;
    if (variant > 4) lerrFatal(l3drtext::kTextSelectBones, int(variant));
    _SelectVShader(L3D_VS_EDGE, variant, mat.runtime->paletteCount);
    _SetEdgeConstants(part, &mat);
    device->FlushStates();
    _DrawMaterial(mat);
  }
  // Translucent materials go to the depth-sorted list, ordered at their mesh pivot placed by bone 0.
  for (uint32_t i = 0; i < n; ++i) {
    L3D_PARTINST_MAT& mat = part->mats[i];
    if (OptionOf(mat)->blend == 0) continue;
    const L3D_PARTDATA_RUNTIME* rt = mat.runtime.Get();
    if (rt->primType != kPtTriangleList) lerrFatal("%s", l3drtext::kTextAlphaFormat);
    _L3D_RENDERER_ALPHASHADER* record = _TakeAlphaShader();
    record->part = part;
    record->material = &mat;
    ProcessVertexPoses(mat.vertices.Get(), mat.vertexCount, mat.maxBlend, rt->paletteCount, rt->palette.Get(),
                       part->palette.Get(), part->matrixCount, view);
    LMat boneView;
    l3dMatMultiply(&boneView, &part->palette[0], &view);
    L3D_RENDERER_VERTEX pivot{};
    if (rt->mesh != nullptr) {
      pivot.x = rt->mesh->pivot.x;
      pivot.y = rt->mesh->pivot.y;
      pivot.z = rt->mesh->pivot.z;
    }
    float position[3];
    TransformCoord(position, pivot, boneView);
    RegistZsd(position, mat.vertexCount, mat.vertices.Get(), sortVertices.Data(), rt->primCount * 3, rt->indices.Get(),
              &L3DRenderer::_DrawAlphaShader, record, 0);
  }
}

void L3DRenderer::_DrawAlphaShader(L3DRenderer* r, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                   const uint16_t* indices, uint32_t indexCount, void* user) {
  auto* record = static_cast<_L3D_RENDERER_ALPHASHADER*>(user);
  // The palette holds the bones of the part drawn last; this item's are its own part's.
  if (!l3drfault::keepLastPalette) r->_LoadPalette(record->part);
  Device* d = r->device->device;
  for (uint32_t pass = 0; r->_SetShaderPass(pass, record->part, record->material); ++pass) {
    r->device->FlushStates();
    if (d != nullptr)
      d->DrawIndexedPrimitiveUP(kPtTriangleList, 0, vertexCount, indexCount / 3, indices, kFmtIndex16, vertices, kStride);
    r->device->boundStream = nullptr;
    r->device->boundIndices = nullptr;
  }
}
