// The render-state cache: four tables of entries, each table with an intrusive dirty list
// (pending differs from what was sent) and changed list (pending differs from the default).
#include <bit>

#include "base/lerr.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/device/l3d_trace.h"

using namespace d3d9;

namespace {

constexpr uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

struct Default {
  uint32_t state, value;
};

// The supported render states with their defaults: Direct3D 9's, except culling clockwise and
// lighting off.
constexpr Default kRenderDefaults[] = {
    {7, 1},           {8, 3},           {9, 2},           {14, 1},          {15, 0},          {16, 1},
    {19, 2},          {20, 1},          {22, 2},          {23, 4},          {24, 0},          {25, 8},
    {26, 0},          {27, 0},          {28, 0},          {29, 0},          {34, 0},          {35, 0},
    {36, F(0.0f)},    {37, F(1.0f)},    {38, F(1.0f)},    {48, 0},          {52, 0},          {53, 1},
    {54, 1},          {55, 1},          {56, 8},          {57, 0},          {58, 0xFFFFFFFF}, {59, 0xFFFFFFFF},
    {60, 0xFFFFFFFF}, {128, 0},         {129, 0},         {130, 0},         {131, 0},         {132, 0},
    {133, 0},         {134, 0},         {135, 0},         {136, 1},         {137, 0},         {139, 0},
    {140, 0},         {141, 1},         {142, 1},         {143, 0},         {145, 1},         {146, 2},
    {147, 0},         {148, 0},         {151, 0},         {152, 0},         {155, F(1.0f)},   {156, 0},
    {157, 0},         {158, F(1.0f)},   {159, F(0.0f)},   {160, F(0.0f)},   {161, 1},         {162, 0xFFFFFFFF},
    {163, 0},         {166, F(64.0f)},  {167, 0},         {168, 15},        {170, F(0.0f)},   {171, 1},
    {172, 3},         {173, 1},         {174, 0},         {175, F(0.0f)},   {176, 0},         {178, F(1.0f)},
    {179, F(1.0f)},   {180, F(0.0f)},   {181, F(0.0f)},   {182, F(1.0f)},   {183, F(0.0f)},   {184, 0},
    {185, 0},         {186, 1},         {187, 1},         {188, 1},         {189, 8},         {190, 15},
    {191, 15},        {192, 15},        {193, 0xFFFFFFFF}, {194, 0},        {195, F(0.0f)},   {198, 0},
    {199, 0},         {200, 0},         {201, 0},         {202, 0},         {203, 0},         {204, 0},
    {205, 0},         {206, 0},         {207, 2},         {208, 1},         {209, 1},
};
static_assert(sizeof kRenderDefaults / sizeof kRenderDefaults[0] == 101);

constexpr Default kSamplerDefaults[] = {
    {1, 3}, {2, 3}, {3, 3}, {4, 0}, {5, 2}, {6, 2}, {7, 2}, {8, 0xBFC00000}, {9, 0}, {10, 1}, {11, 0}, {12, 0}, {13, 0},
};

// Stage defaults; COLOROP and ALPHAOP and TEXCOORDINDEX depend on the stage.
uint32_t StageDefault(uint32_t stage, uint32_t state) {
  switch (state) {
    case 1:
    case 4: return stage == 0 ? 4u : 1u;
    case 2:
    case 5: return 2;
    case 3:
    case 6: return 1;
    case 11: return stage;
    case 26:
    case 27:
    case 28: return 1;
    default: return 0;
  }
}
constexpr uint32_t kStageStates[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28, 32};

template <class E>
void AddHead(E*& head, E* e, E* E::*prev, E* E::*next) {
  e->*prev = nullptr;
  e->*next = head;
  if (head) head->*prev = e;
  head = e;
}

template <class E>
void Remove(E*& head, E* e, E* E::*prev, E* E::*next) {
  if (e->*prev)
    (e->*prev)->*next = e->*next;
  else
    head = e->*next;
  if (e->*next) (e->*next)->*prev = e->*prev;
}

// Steps 2 to 5 of every set: record the value and keep both lists right.
template <class E, class V>
void Set(L3DStateHeads<E>& heads, E* e, V value, V defaultValue) {
  if (value == e->pending) return;
  e->pending = value;
  if (value == e->applied) {
    if (e->flags & L3D_STATE_DIRTY) {
      Remove(heads.dirty, e, &E::dirtyPrev, &E::dirtyNext);
      e->flags &= ~L3D_STATE_DIRTY;
    }
  } else if (!(e->flags & L3D_STATE_DIRTY)) {
    AddHead(heads.dirty, e, &E::dirtyPrev, &E::dirtyNext);
    e->flags |= L3D_STATE_DIRTY;
  }
  if (value == defaultValue) {
    if (e->flags & L3D_STATE_CHANGED) {
      Remove(heads.changed, e, &E::changedPrev, &E::changedNext);
      e->flags &= ~L3D_STATE_CHANGED;
    }
  } else if (!(e->flags & L3D_STATE_CHANGED)) {
    AddHead(heads.changed, e, &E::changedPrev, &E::changedNext);
    e->flags |= L3D_STATE_CHANGED;
  }
}

}  // namespace

void L3DDevice::SetStateRender(uint32_t state, uint32_t value) {
  if (state >= L3D_RENDERSTATE_COUNT) lerrFatal("[L3DDevice::SetStateRender] サポート外のレンダーステート");
  L3D_STATE_RENDER* e = &renderStates[state];
  if (!(e->flags & L3D_STATE_SUPPORTED)) lerrFatal("[L3DDevice::SetStateRender] サポート外のレンダーステート2");
  Set(renderHeads, e, value, e->defaultValue);
}

void L3DDevice::SetStateSampler(uint32_t sampler, uint32_t state, uint32_t value) {
  if (sampler >= L3D_SAMPLER_COUNT) lerrFatal("[L3DDevice::SetStateSampler] サポート外のテクスチャ番号");
  if (state >= L3D_SAMPLERSTATE_COUNT) lerrFatal("[L3DDevice::SetStateSampler] サポート外のサンプラーステート");
  L3D_STATE_SAMPLER* e = &samplerStates[sampler][state];
  if (!(e->flags & L3D_STATE_SUPPORTED)) lerrFatal("[L3DDevice::SetStateSampler] サポート外のサンプラーステート2");
  Set(samplerHeads, e, value, e->defaultValue);
}

void L3DDevice::SetStateTexStage(uint32_t stage, uint32_t state, uint32_t value) {
  if (stage >= L3D_STAGE_COUNT) lerrFatal("[L3DDevice::SetStateTexStage] サポート外のテクスチャ番号");
  if (state >= L3D_STAGESTATE_COUNT)
    lerrFatal("[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート");
  L3D_STATE_TEXSTAGE* e = &stageStates[stage][state];
  if (!(e->flags & L3D_STATE_SUPPORTED))
    lerrFatal("[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート2");
  Set(stageHeads, e, value, e->defaultValue);
}

void L3DDevice::SetStateTexture(uint32_t slot, BaseTexture* texture) {
  if (slot >= L3D_TEXTURE_COUNT) lerrFatal("[L3DDevice::SetStateTexture] 不正なテクスチャ番号");
  L3D_STATE_TEXTURE* e = &textureStates[slot];
  if (!(e->flags & L3D_STATE_SUPPORTED)) lerrFatal("[L3DDevice::SetStateTexture] サポート外のテクスチャ2");
  Set<L3D_STATE_TEXTURE, BaseTexture*>(textureHeads, e, texture, nullptr);
}

void L3DDevice::FlushStates() {
  for (L3D_STATE_RENDER* e = renderHeads.dirty; e; e = e->dirtyNext) {
    L3D_TRACE("SetRenderState(%u, %u)", e->state, e->pending);
    device->SetRenderState(e->state, e->pending);
    e->flags &= ~L3D_STATE_DIRTY;
    e->applied = e->pending;
  }
  renderHeads.dirty = nullptr;
  for (L3D_STATE_SAMPLER* e = samplerHeads.dirty; e; e = e->dirtyNext) {
    L3D_TRACE("SetSamplerState(%u, %u, %u)", e->sampler, e->state, e->pending);
    device->SetSamplerState(e->sampler, e->state, e->pending);
    e->flags &= ~L3D_STATE_DIRTY;
    e->applied = e->pending;
  }
  samplerHeads.dirty = nullptr;
  for (L3D_STATE_TEXSTAGE* e = stageHeads.dirty; e; e = e->dirtyNext) {
    L3D_TRACE("SetTextureStageState(%u, %u, %u)", e->stage, e->state, e->pending);
    device->SetTextureStageState(e->stage, e->state, e->pending);
    e->flags &= ~L3D_STATE_DIRTY;
    e->applied = e->pending;
  }
  stageHeads.dirty = nullptr;
  for (L3D_STATE_TEXTURE* e = textureHeads.dirty; e; e = e->dirtyNext) {
    L3D_TRACE("SetTexture(%u, %u)", e->slot, e->pending ? e->pending->serial() : 0u);
    device->SetTexture(e->slot, e->pending);
    e->flags &= ~L3D_STATE_DIRTY;
    e->applied = e->pending;
  }
  textureHeads.dirty = nullptr;
  if (fvfPending != fvfApplied) {
    fvfApplied = fvfPending;
    L3D_TRACE("SetFVF(0x%X)", fvfPending);
    device->SetFVF(fvfPending);
  }
}

void L3DDevice::ResetStates() {
  while (renderHeads.changed) SetStateRender(renderHeads.changed->state, renderHeads.changed->defaultValue);
  while (samplerHeads.changed)
    SetStateSampler(samplerHeads.changed->sampler, samplerHeads.changed->state, samplerHeads.changed->defaultValue);
  while (stageHeads.changed)
    SetStateTexStage(stageHeads.changed->stage, stageHeads.changed->state, stageHeads.changed->defaultValue);
  while (textureHeads.changed) SetStateTexture(textureHeads.changed->slot, nullptr);
  fvfPending = L3D_RENDERER_FVF;
}

void L3DDevice::_InitStates() {
  for (uint32_t i = 0; i < L3D_RENDERSTATE_COUNT; ++i) renderStates[i] = L3D_STATE_RENDER{};
  for (auto& row : samplerStates)
    for (auto& e : row) e = L3D_STATE_SAMPLER{};
  for (auto& row : stageStates)
    for (auto& e : row) e = L3D_STATE_TEXSTAGE{};
  for (auto& e : textureStates) e = L3D_STATE_TEXTURE{};
  renderHeads = {};
  samplerHeads = {};
  stageHeads = {};
  textureHeads = {};
  for (const Default& d : kRenderDefaults) {
    L3D_STATE_RENDER& e = renderStates[d.state];
    e.flags = L3D_STATE_SUPPORTED;
    e.state = d.state;
    e.defaultValue = d.value;
  }
  for (uint32_t s = 0; s < L3D_SAMPLER_COUNT; ++s) {
    for (const Default& d : kSamplerDefaults) {
      L3D_STATE_SAMPLER& e = samplerStates[s][d.state];
      e.flags = L3D_STATE_SUPPORTED;
      e.sampler = s;
      e.state = d.state;
      e.defaultValue = d.value;
    }
  }
  for (uint32_t s = 0; s < L3D_STAGE_COUNT; ++s) {
    for (uint32_t st : kStageStates) {
      L3D_STATE_TEXSTAGE& e = stageStates[s][st];
      e.flags = L3D_STATE_SUPPORTED;
      e.stage = s;
      e.state = st;
      e.defaultValue = StageDefault(s, st);
    }
  }
  for (uint32_t s = 0; s < L3D_TEXTURE_COUNT; ++s) {
    textureStates[s].flags = L3D_STATE_SUPPORTED;
    textureStates[s].slot = s;
  }
  _ApplyStates();
}

void L3DDevice::_ApplyStates() {
  for (uint32_t i = 0; i < L3D_RENDERSTATE_COUNT; ++i) {
    L3D_STATE_RENDER& e = renderStates[i];
    if (!(e.flags & L3D_STATE_SUPPORTED)) continue;
    e.pending = e.applied = e.defaultValue;
    e.flags = L3D_STATE_SUPPORTED;
    L3D_TRACE("SetRenderState(%u, %u)", e.state, e.defaultValue);
    device->SetRenderState(e.state, e.defaultValue);
  }
  renderHeads = {};
  for (uint32_t s = 0; s < L3D_SAMPLER_COUNT; ++s) {
    for (uint32_t i = 0; i < L3D_SAMPLERSTATE_COUNT; ++i) {
      L3D_STATE_SAMPLER& e = samplerStates[s][i];
      if (!(e.flags & L3D_STATE_SUPPORTED)) continue;
      e.pending = e.applied = e.defaultValue;
      e.flags = L3D_STATE_SUPPORTED;
      L3D_TRACE("SetSamplerState(%u, %u, %u)", e.sampler, e.state, e.defaultValue);
      device->SetSamplerState(e.sampler, e.state, e.defaultValue);
    }
  }
  samplerHeads = {};
  for (uint32_t s = 0; s < L3D_STAGE_COUNT; ++s) {
    for (uint32_t i = 0; i < L3D_STAGESTATE_COUNT; ++i) {
      L3D_STATE_TEXSTAGE& e = stageStates[s][i];
      if (!(e.flags & L3D_STATE_SUPPORTED)) continue;
      e.pending = e.applied = e.defaultValue;
      e.flags = L3D_STATE_SUPPORTED;
      L3D_TRACE("SetTextureStageState(%u, %u, %u)", e.stage, e.state, e.defaultValue);
      device->SetTextureStageState(e.stage, e.state, e.defaultValue);
    }
  }
  stageHeads = {};
  for (uint32_t s = 0; s < L3D_TEXTURE_COUNT; ++s) {
    L3D_STATE_TEXTURE& e = textureStates[s];
    if (!(e.flags & L3D_STATE_SUPPORTED)) continue;
    e.flags = L3D_STATE_SUPPORTED;
    e.pending = e.applied = nullptr;
    L3D_TRACE("SetTexture(%u, 0)", e.slot);
    device->SetTexture(e.slot, nullptr);
  }
  textureHeads = {};
  fvfPending = fvfApplied = L3D_RENDERER_FVF;
  L3D_TRACE("SetFVF(0x%X)", L3D_RENDERER_FVF);
  device->SetFVF(L3D_RENDERER_FVF);
  boundVShader = nullptr;
  L3D_TRACE("SetVertexShader(0)");
  device->SetVertexShader(nullptr);
  boundSoftware = false;
  L3D_TRACE("SetSoftwareVertexProcessing(0)");
  device->SetSoftwareVertexProcessing(false);
  L3D_TRACE("SetPixelShader(0)");
  device->SetPixelShader(nullptr);
  boundStream = nullptr;
  L3D_TRACE("SetStreamSource(0, 0, 0, 0)");
  device->SetStreamSource(0, nullptr, 0, 0);
  boundIndices = nullptr;
  L3D_TRACE("SetIndices(0)");
  device->SetIndices(nullptr);
}

void L3DDevice::_UnbindAll() {
  for (uint32_t s = 0; s < L3D_TEXTURE_COUNT; ++s) SetStateTexture(s, nullptr);
  FlushStates();
  if (boundVShader) {
    boundVShader = nullptr;
    L3D_TRACE("SetVertexShader(0)");
    device->SetVertexShader(nullptr);
  }
  if (boundStream) {
    boundStream = nullptr;
    L3D_TRACE("SetStreamSource(0, 0, 0, 0)");
    device->SetStreamSource(0, nullptr, 0, 0);
  }
  if (boundIndices) {
    boundIndices = nullptr;
    L3D_TRACE("SetIndices(0)");
    device->SetIndices(nullptr);
  }
  L3D_TRACE("SetVertexDeclaration(0)");
  device->SetVertexDeclaration(nullptr);
  L3D_TRACE("EvictManagedResources");
  device->EvictManagedResources();
}
