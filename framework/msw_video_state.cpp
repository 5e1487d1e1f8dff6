// The render-state cache of the framework video.
#include "framework/msw_video_state.h"

#include <cstddef>
#include <cstring>

#include "platform/d3d9/d3d9_device.h"

namespace {

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

void Cache(TSL_MSW_VIDEOSTATE_ENTRY* e, uint32_t index, uint32_t state, uint32_t value) {
  e->flags = TSL_MSW_VIDEOSTATE_CACHED;
  e->index = index;
  e->state = state;
  e->value[0] = e->value[1] = e->value[2] = value;
}

// Render states by number (Direct3D 9's), with the value the cache starts from.
struct Start {
  uint32_t state, value;
};
const Start kRender[] = {
    {7, 1},    {14, 1},   {16, 1},   {136, 1},  {141, 1},  {142, 1},  {161, 1},  // ZENABLE ... MULTISAMPLEANTIALIAS
    {8, 3},    {9, 2},                                                           // FILLMODE, SHADEMODE
    {19, 5},   {207, 5},  {20, 6},   {208, 6},                                   // SRC/DESTBLEND(ALPHA)
    {22, 2},   {23, 4},                                                          // CULLMODE, ZFUNC
    {25, 8},   {56, 8},   {189, 8},                                              // ALPHAFUNC, STENCILFUNC, CCW_
    {53, 1},   {54, 1},   {55, 1},   {186, 1},  {187, 1},  {188, 1},             // stencil operations: keep
    {58, 0xFFFFFFFFu}, {59, 0xFFFFFFFFu}, {60, 0xFFFFFFFFu}, {162, 0xFFFFFFFFu}, {193, 0xFFFFFFFFu},
    {168, 15}, {190, 15}, {191, 15}, {192, 15},                                  // COLORWRITEENABLE0-3
    {145, 1},  {146, 2},                                                         // DIFFUSE/SPECULARMATERIALSOURCE
    {171, 1},  {209, 1},                                                         // BLENDOP, BLENDOPALPHA
    {172, 3},  {173, 1},                                                         // POSITIONDEGREE, NORMALDEGREE
    // ALPHATESTENABLE ... SEPARATEALPHABLENDENABLE: 0
    {15, 0},   {24, 0},   {26, 0},   {27, 0},   {28, 0},   {29, 0},   {34, 0},   {35, 0},   {36, 0},
    {48, 0},   {52, 0},   {57, 0},   {128, 0},  {129, 0},  {130, 0},  {131, 0},  {132, 0},  {133, 0},
    {134, 0},  {135, 0},  {198, 0},  {199, 0},  {200, 0},  {201, 0},  {202, 0},  {203, 0},  {204, 0},
    {205, 0},  {137, 0},  {139, 0},  {140, 0},  {143, 0},  {147, 0},  {148, 0},  {151, 0},  {152, 0},
    {156, 0},  {157, 0},  {159, 0},  {160, 0},  {163, 0},  {167, 0},  {170, 0},  {174, 0},  {175, 0},
    {176, 0},  {180, 0},  {181, 0},  {183, 0},  {184, 0},  {185, 0},  {194, 0},  {195, 0},  {206, 0},
};
// FOGEND, FOGDENSITY, POINTSIZE_MIN, POINTSCALE_A, MIN/MAXTESSELLATIONLEVEL, ADAPTIVETESS_Z: 1.0;
// POINTSIZE_MAX 64.0.
const uint32_t kRenderOne[] = {37, 38, 155, 158, 178, 179, 182};
constexpr uint32_t kRenderPointSizeMax = 166;

void ListsInit(TSL_LIST lists[2], size_t base, size_t linkOffset) {
  for (int i = 0; i < 2; ++i) tslListInit(&lists[i], linkOffset + i * sizeof(TSL_LINK) - base, nullptr, nullptr);
}

void ClearMarks(TSL_MSW_VIDEOSTATE_ENTRY* e) { e->flags &= ~TSL_MSW_VIDEOSTATE_PENDING; }

}  // namespace

void _tslMswVideoStateInit(TSL_MSW_VIDEOSTATE* s) {
  std::memset(s, 0, sizeof *s);
  for (uint32_t i = 0; i < TSL_MSW_VIDEOSTATE_RENDERSTATES; ++i) s->render[i].state = i;
  for (const Start& r : kRender) Cache(&s->render[r.state], 0, r.state, r.value);
  for (uint32_t n : kRenderOne) Cache(&s->render[n], 0, n, FloatBits(1.0f));
  Cache(&s->render[kRenderPointSizeMax], 0, kRenderPointSizeMax, FloatBits(64.0f));

  for (uint32_t st = 0; st < TSL_MSW_VIDEOSTATE_STAGES; ++st) {
    TSL_MSW_VIDEOSTATE_ENTRY* e = s->stage[st];
    for (uint32_t n = 0; n < TSL_MSW_VIDEOSTATE_STAGESTATES; ++n) {
      e[n].index = st;
      e[n].state = n;
    }
    Cache(&e[1], st, 1, 4);                   // COLOROP: modulate
    Cache(&e[4], st, 4, 4);                   // ALPHAOP: modulate
    Cache(&e[2], st, 2, 2);                   // COLORARG1: texture
    Cache(&e[5], st, 5, 2);                   // ALPHAARG1: texture
    Cache(&e[3], st, 3, st == 0 ? 0u : 1u);   // COLORARG2: diffuse, then current
    Cache(&e[6], st, 6, st == 0 ? 0u : 1u);   // ALPHAARG2
    for (uint32_t n : {7u, 8u, 9u, 10u, 22u, 23u, 24u, 32u}) Cache(&e[n], st, n, 0);  // bump, transform, constant
    Cache(&e[11], st, 11, st);                // TEXCOORDINDEX: the stage
    for (uint32_t n : {26u, 27u, 28u}) Cache(&e[n], st, n, 1);  // COLORARG0, ALPHAARG0, RESULTARG: current
  }
  for (uint32_t sm = 0; sm < TSL_MSW_VIDEOSTATE_SAMPLERS; ++sm) {
    TSL_MSW_VIDEOSTATE_ENTRY* e = s->sampler[sm];
    for (uint32_t n = 0; n < TSL_MSW_VIDEOSTATE_SAMPLERSTATES; ++n) {
      e[n].index = sm;
      e[n].state = n;
    }
    for (uint32_t n : {1u, 2u, 3u}) Cache(&e[n], sm, n, 3);   // address modes: clamp
    for (uint32_t n : {5u, 6u, 7u}) Cache(&e[n], sm, n, 2);   // filters: linear
    Cache(&e[10], sm, 10, 1);                                  // MAXANISOTROPY
    for (uint32_t n : {4u, 8u, 9u, 11u, 12u, 13u}) Cache(&e[n], sm, n, 0);
  }
  for (uint32_t i = 0; i < TSL_MSW_VIDEOSTATE_TEXTURES; ++i) s->texture[i].slot = i;
  for (uint32_t i = 0; i < TSL_MSW_VIDEOSTATE_STREAMS; ++i) s->stream[i].slot = i;
  s->fvf[0] = s->fvf[1] = TSL_MSW_VIDEOSTATE_FVF;

  ListsInit(s->renderLists, 0, offsetof(TSL_MSW_VIDEOSTATE_ENTRY, links));
  ListsInit(s->stageLists, 0, offsetof(TSL_MSW_VIDEOSTATE_ENTRY, links));
  ListsInit(s->samplerLists, 0, offsetof(TSL_MSW_VIDEOSTATE_ENTRY, links));
  ListsInit(s->textureLists, 0, offsetof(TSL_MSW_VIDEOSTATE_BINDING, links));
  ListsInit(s->streamLists, 0, offsetof(TSL_MSW_VIDEOSTATE_BINDING, links));
}

void _tslMswVideoStateClearLists(TSL_MSW_VIDEOSTATE* s) {
  for (TSL_LIST* l : {&s->renderLists[0], &s->renderLists[1], &s->stageLists[0], &s->stageLists[1], &s->samplerLists[0],
                      &s->samplerLists[1], &s->textureLists[0], &s->textureLists[1], &s->streamLists[0],
                      &s->streamLists[1]})
    tslListClear(l);
}

void _tslMswVideoStateApply(TSL_MSW_VIDEOSTATE* s, d3d9::Device* d) {
  auto send = [](TSL_MSW_VIDEOSTATE_ENTRY* e) {
    ClearMarks(e);
    e->value[0] = e->value[1] = e->value[2];
  };
  for (TSL_MSW_VIDEOSTATE_ENTRY& e : s->render)
    if (e.flags & TSL_MSW_VIDEOSTATE_CACHED) {
      d->SetRenderState(e.state, e.value[2]);
      send(&e);
    }
  tslListClear(&s->renderLists[0]);
  tslListClear(&s->renderLists[1]);
  for (auto& stage : s->stage)
    for (TSL_MSW_VIDEOSTATE_ENTRY& e : stage)
      if (e.flags & TSL_MSW_VIDEOSTATE_CACHED) {
        d->SetTextureStageState(e.index, e.state, e.value[2]);
        send(&e);
      }
  tslListClear(&s->stageLists[0]);
  tslListClear(&s->stageLists[1]);
  for (auto& sampler : s->sampler)
    for (TSL_MSW_VIDEOSTATE_ENTRY& e : sampler)
      if (e.flags & TSL_MSW_VIDEOSTATE_CACHED) {
        d->SetSamplerState(e.index, e.state, e.value[2]);
        send(&e);
      }
  tslListClear(&s->samplerLists[0]);
  tslListClear(&s->samplerLists[1]);
  for (TSL_MSW_VIDEOSTATE_BINDING& t : s->texture) {
    d->SetTexture(t.slot, nullptr);
    t.flags &= ~TSL_MSW_VIDEOSTATE_PENDING;
    t.value[0] = t.value[1] = nullptr;
  }
  tslListClear(&s->textureLists[0]);
  tslListClear(&s->textureLists[1]);
  d->SetFVF(TSL_MSW_VIDEOSTATE_FVF);
  s->fvf[0] = s->fvf[1] = TSL_MSW_VIDEOSTATE_FVF;
  d->SetVertexShader(nullptr);
  s->vertexShader[0] = s->vertexShader[1] = nullptr;
  d->SetPixelShader(nullptr);
  s->pixelShader[0] = s->pixelShader[1] = nullptr;
  for (TSL_MSW_VIDEOSTATE_BINDING& b : s->stream) {
    d->SetStreamSource(b.slot, nullptr, 0, 0);
    b.flags &= ~TSL_MSW_VIDEOSTATE_PENDING;
    b.value[0] = b.value[1] = nullptr;
    b.offset = b.stride = 0;
  }
  tslListClear(&s->streamLists[0]);
  tslListClear(&s->streamLists[1]);
  d->SetIndices(nullptr);
  s->indices[0] = s->indices[1] = nullptr;
}
