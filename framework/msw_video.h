// The framework's own Direct3D 9 video context for the main window: its device and present
// parameters, five vertex declarations, an embedded vertex and pixel shader with their constant
// tables, the render-state cache, and lists of named textures, screen-transition objects (wipes),
// buffer caches, render targets, fonts and shader objects, whose records come from global pools.
// The game asks its window for no framework video and draws through its own 3D device, so this
// path stays idle in it; what creates and uses textures, wipes, buffers, render targets, fonts and
// shader objects is left open (tests place records with the _tslMswVideoPlace functions).
#pragma once

#include <cstdint>

#include "framework/msw_records.h"
#include "framework/msw_video_state.h"
#include "framework/tsl_container.h"
#include "platform/d3d9/d3d9.h"

namespace ui {
struct Window;
}
namespace d3d9 {
class Device;
class Surface;
class Texture;
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;
class VertexShader;
class PixelShader;
class ConstantTable;
}

constexpr uint32_t TSL_MSW_VIDEOCTX_DXT1 = 0x01;
constexpr uint32_t TSL_MSW_VIDEOCTX_DXT5 = 0x02;
constexpr uint32_t TSL_MSW_VIDEOCTX_COMPATIBLE = 0x04;

struct TSL_MSW_VIDEO;

// A reference to a texture or wipe, in its list of references.
struct TSL_MSW_VIDEOREF {
  void* target;
  TSL_LINK link;
};

struct TSL_MSW_VIDEOTEXTURE {
  TSL_MSW_VIDEO* video;
  char16_t* name;  // key of the name hash, or null
  uint32_t kind;   // 2: a render target in the default pool
  uint32_t flags;  // bit 0: re-created after a reset
  TSL_LIST references;
  d3d9::Texture** textures;  // count x levels
  uint32_t count, levels;
  uint32_t width, height;
  TSL_LINK link;
};
constexpr uint32_t TSL_MSW_VIDEOTEXTURE_RENDERTARGET = 2;

struct TSL_MSW_VIDEOWIPE {
  TSL_MSW_VIDEO* video;
  char16_t* name;
  TSL_LIST references;
  void* buffer;
  TSL_LINK link;
};

struct TSL_MSW_VIDEOBUFFER {
  void* buffer;  // d3d9::VertexBuffer or d3d9::IndexBuffer
  TSL_LINK link;
};

struct TSL_MSW_VIDEOFONT {
  void* dc;      // the memory device context
  TSL_LINK link;
  void* object;  // the object selected into it
  void* buffer;
};

struct TSL_MSW_VIDEOTARGET {
  d3d9::Surface* depth;
  uint32_t width, height;
  TSL_LINK link;
};

struct TSL_MSW_VIDEOSHADEROBJECT {
  TSL_LINK link;
};

constexpr int TSL_MSW_VIDEO_CACHES = 5;  // vertex coord, vertex blend, vertex color, vertex texcoord, index

struct TSL_MSW_VIDEO {
  uint32_t flags;  // TSL_MSW_VIDEOCTX_*
  d3d9::Device* device;
  d3d9::VertexDeclaration* declarations[5];
  TSL_MSW_VIDEOSTATE state;
  uint32_t records[128][9];
  TSL_LIST fonts;
  ui::Window* window;
  uint32_t adapter;
  d3d9::PresentParameters params;
  d3d9::Caps caps;
  uint32_t colorTextureFormat, alphaTextureFormat;
  d3d9::Surface* backBuffer;
  d3d9::Surface* boundTarget;
  d3d9::Surface* autoDepth;
  d3d9::Surface* boundDepth;
  TSL_LIST renderTargets;
  uint32_t userFlag;
  TSL_LIST textures;
  TSL_HASH textureNames;
  TSL_LIST wipes;
  TSL_HASH wipeNames;
  TSL_LIST caches[TSL_MSW_VIDEO_CACHES];
  d3d9::VertexShader* vertexShader;
  d3d9::ConstantTable* vertexConstants;
  d3d9::PixelShader* pixelShader;
  d3d9::ConstantTable* pixelConstants;
  TSL_LIST shaderObjects;
};

// The record pools, made by the machine layer's start-up and destroyed by its shut-down.
void _tslMswVideoInitPools();
void _tslMswVideoTermPools();

// The context for a window from a video setting (null: windowed on adapter 0); null after one of
// the creation warnings, with nothing of it left.
TSL_MSW_VIDEO* tslMswVideoCreate(ui::Window* window, const TSL_MSW_VIDEOINFO* info);
void tslMswVideoDestroy(TSL_MSW_VIDEO* video);

bool _tslMswVideoInitDevice(TSL_MSW_VIDEO* video);
void _tslMswVideoReleaseSurfaces(TSL_MSW_VIDEO* video);
bool _tslMswVideoAcquireSurfaces(TSL_MSW_VIDEO* video);
bool _tslMswVideoSetDefaultTarget(TSL_MSW_VIDEO* video);
bool _tslMswVideoTextureOnReset(TSL_MSW_VIDEO* video);
void _tslMswVideoTextureDestroyAll(TSL_MSW_VIDEO* video);
void _tslMswVideoWipeDestroyAll(TSL_MSW_VIDEO* video);
void _tslMswVideoBufcacheDestroyAll(TSL_MSW_VIDEO* video);
void _tslMswVideoFontDestroyAll(TSL_MSW_VIDEO* video);
bool _tslMswVideoShaderCreateDevice(TSL_MSW_VIDEO* video);
void _tslMswVideoShaderDestroyDevice(TSL_MSW_VIDEO* video);

// Records placed as the open operations would make them (for tests): a texture with `references`
// references and count x levels empty Direct3D slots, a wipe, a buffer-cache record holding a
// buffer (its reference passes to the record), a font, a render target, a shader object.
TSL_MSW_VIDEOTEXTURE* _tslMswVideoPlaceTexture(TSL_MSW_VIDEO* video, const char16_t* name, uint32_t kind,
                                               uint32_t width, uint32_t height, uint32_t count, uint32_t levels,
                                               uint32_t references);
TSL_MSW_VIDEOWIPE* _tslMswVideoPlaceWipe(TSL_MSW_VIDEO* video, const char16_t* name, uint32_t references);
TSL_MSW_VIDEOBUFFER* _tslMswVideoPlaceBuffer(TSL_MSW_VIDEO* video, int cache, void* buffer);
TSL_MSW_VIDEOFONT* _tslMswVideoPlaceFont(TSL_MSW_VIDEO* video);
TSL_MSW_VIDEOTARGET* _tslMswVideoPlaceTarget(TSL_MSW_VIDEO* video, uint32_t width, uint32_t height);
TSL_MSW_VIDEOSHADEROBJECT* _tslMswVideoPlaceShaderObject(TSL_MSW_VIDEO* video);
// Records of each pool in use (tests).
size_t _tslMswVideoPoolInUse(int pool);

// The embedded shaders' bytecode (their assembly is msw_video_vs.vsh and msw_video_ps.psh).
extern const uint32_t kTslMswVideoVertexShader[];
extern const uint32_t kTslMswVideoVertexShaderWords;
extern const uint32_t kTslMswVideoPixelShader[];
extern const uint32_t kTslMswVideoPixelShaderWords;
