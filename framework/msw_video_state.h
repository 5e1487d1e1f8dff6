// The framework video's render-state cache: a copy of the device state the video context controls
// (render states, texture-stage and sampler states, bound textures, stream sources, vertex format,
// shaders, index buffer), each table with two pending lists for changes not yet sent. The cache
// starts from fixed values (which differ from a new device's in the blend factors, cull mode,
// lighting, the upper stages' operations, stage 0's alpha operation and second arguments, and the
// sampler address modes and filters) and is sent whole at device initialisation, so device and
// cache agree after creation and after a reset.
#pragma once

#include <cstdint>

#include "framework/tsl_container.h"

namespace d3d9 {
class Device;
}

constexpr uint32_t TSL_MSW_VIDEOSTATE_CACHED = 0x01;
constexpr uint32_t TSL_MSW_VIDEOSTATE_PENDING = 0x06;  // the two pending marks

struct TSL_MSW_VIDEOSTATE_ENTRY {
  uint32_t flags;     // TSL_MSW_VIDEOSTATE_*
  uint32_t index;     // stage or sampler; 0 for a render state
  uint32_t state;     // the state number
  uint32_t value[3];  // the value last sent is the third
  TSL_LINK links[2];  // in the two pending lists
};

struct TSL_MSW_VIDEOSTATE_BINDING {
  uint32_t flags;
  uint32_t slot;      // texture stage or stream number
  void* value[2];     // the bound object, null for none
  uint32_t offset, stride;  // streams
  TSL_LINK links[2];
};

constexpr uint32_t TSL_MSW_VIDEOSTATE_RENDERSTATES = 210;
constexpr uint32_t TSL_MSW_VIDEOSTATE_STAGES = 8, TSL_MSW_VIDEOSTATE_STAGESTATES = 33;
constexpr uint32_t TSL_MSW_VIDEOSTATE_SAMPLERS = 16, TSL_MSW_VIDEOSTATE_SAMPLERSTATES = 14;
constexpr uint32_t TSL_MSW_VIDEOSTATE_TEXTURES = 16, TSL_MSW_VIDEOSTATE_STREAMS = 16;
constexpr uint32_t TSL_MSW_VIDEOSTATE_FVF = 274;  // position, normal, one texture coordinate set

struct TSL_MSW_VIDEOSTATE {
  TSL_MSW_VIDEOSTATE_ENTRY render[TSL_MSW_VIDEOSTATE_RENDERSTATES];
  TSL_LIST renderLists[2];
  TSL_MSW_VIDEOSTATE_ENTRY stage[TSL_MSW_VIDEOSTATE_STAGES][TSL_MSW_VIDEOSTATE_STAGESTATES];
  TSL_LIST stageLists[2];
  TSL_MSW_VIDEOSTATE_ENTRY sampler[TSL_MSW_VIDEOSTATE_SAMPLERS][TSL_MSW_VIDEOSTATE_SAMPLERSTATES];
  TSL_LIST samplerLists[2];
  TSL_MSW_VIDEOSTATE_BINDING texture[TSL_MSW_VIDEOSTATE_TEXTURES];
  TSL_LIST textureLists[2];
  uint32_t fvf[2];
  void* vertexShader[2];
  void* pixelShader[2];
  TSL_MSW_VIDEOSTATE_BINDING stream[TSL_MSW_VIDEOSTATE_STREAMS];
  TSL_LIST streamLists[2];
  void* indices[2];
};

// The starting values, with the lists empty.
void _tslMswVideoStateInit(TSL_MSW_VIDEOSTATE* s);
// Sends every cached value to the device, records it and empties every pending list.
void _tslMswVideoStateApply(TSL_MSW_VIDEOSTATE* s, d3d9::Device* device);
// Empties the ten pending lists.
void _tslMswVideoStateClearLists(TSL_MSW_VIDEOSTATE* s);
