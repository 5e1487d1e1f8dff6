// The game's one Direct3D device with everything the library makes on it.
//
// L3DDevice decides from the adapter's capabilities and the requested mode whether the device can
// run full screen, in a window or both, creates it with a fallback order, records what the
// hardware offers in capability bits, writes a capability report, and brings the device back
// after a loss or a change of the window's size. It lists every Direct3D resource the library
// creates (textures, vertex and index buffers, vertex and pixel shaders) in small records held by
// their users through rcptr handles; the lists hold no references, so a record goes with its last
// user's handle and then takes itself out of the list, and releasing the device leaves records
// still held as empty shells that never touch it again.
//
// Every render, sampler and texture-stage state and texture binding goes through the state cache:
// a set only records the wanted value; FlushStates sends just what differs from what was sent, and
// ResetStates returns just what differs from the defaults. Both bookkeepings are intrusive lists
// through the entries, so nothing allocates and flush and reset cost what changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/dfile.h"
#include "base/dlist.h"
#include "base/rcptr.h"
#include "gfx3d/model/l3d_model_records.h"
#include "image/dimage.h"
#include "image/dimage_kind.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_device.h"

class L3DDevice;

// ---- The vertex ---------------------------------------------------------------------------------

// The one vertex of every 3D draw (L3D_RENDERER_VERTEX) is the model data's record.

constexpr uint32_t L3D_RENDERER_FVF = 0x815E;

// ---- Capability bits and creation options ---------------------------------------------------------

constexpr uint32_t L3D_DEVCAPS_FULLSCREEN = 0x01;
constexpr uint32_t L3D_DEVCAPS_WINDOW = 0x02;
constexpr uint32_t L3D_DEVCAPS_STENCIL = 0x04;  // never set
constexpr uint32_t L3D_DEVCAPS_TEXCOMPRESS = 0x08;
constexpr uint32_t L3D_DEVCAPS_VSHADER = 0x10;
constexpr uint32_t L3D_DEVCAPS_PSHADER = 0x20;
constexpr uint32_t L3D_DEVCAPS_MIPMAP = 0x40;

constexpr uint32_t L3D_CREATE_WINDOW = 0x01;
constexpr uint32_t L3D_CREATE_TEXCOMPRESS = 0x02;
constexpr uint32_t L3D_CREATE_MIPMAP = 0x04;

// ---- Resource records -----------------------------------------------------------------------------

struct L3DTexture {
  L3DDevice* device = nullptr;         // not owning; null once the device released the record
  d3d9::Texture* texture = nullptr;    // owned
  char name[264] = {};                 // empty for unnamed textures
  uint32_t imageKind = 0;              // DImageKind of the texels (0 or 1 for compressed ones)
  uint32_t width = 0, height = 0;      // level 0 after fitting
  bool alpha = false;
  uint32_t levelCount = 0;
  uint32_t kind = 0;                   // 0 plain, 1 compressed

  L3DTexture() = default;
  L3DTexture(const L3DTexture&) = delete;
  L3DTexture& operator=(const L3DTexture&) = delete;
  ~L3DTexture();
  // The texels of level 0 of a plain one-level texture, locked over (0, 0)-(width, height); the
  // caller unlocks level 0. Another texture, or a failed lock, is fatal.
  uint8_t* Lock(uint32_t width, uint32_t height, int32_t* pitch);
};

struct L3DVBuffer {
  L3DDevice* device = nullptr;
  d3d9::VertexBuffer* buffer = nullptr;
  uint32_t kind = 0;  // 1: a dynamic buffer in the default pool, remade after a reset
  uint32_t size = 0;  // bytes
  uint32_t fvf = L3D_RENDERER_FVF;
  uint8_t recreated = 0;  // set when _Reset remade the buffer (its contents are to be refilled)

  L3DVBuffer() = default;
  L3DVBuffer(const L3DVBuffer&) = delete;
  L3DVBuffer& operator=(const L3DVBuffer&) = delete;
  ~L3DVBuffer();
  // After a successful device reset: remakes a kind-1 buffer in the default pool.
  void _Reset();
  // Writes min(n, size) bytes from the buffer's start.
  void Update(const void* data, uint32_t n);
};

struct L3DIBuffer {
  L3DDevice* device = nullptr;
  d3d9::IndexBuffer* buffer = nullptr;  // 16-bit indices
  uint32_t size = 0;

  L3DIBuffer() = default;
  L3DIBuffer(const L3DIBuffer&) = delete;
  L3DIBuffer& operator=(const L3DIBuffer&) = delete;
  ~L3DIBuffer();
};

struct L3DVShader {
  L3DDevice* device = nullptr;
  d3d9::VertexShader* shader = nullptr;

  L3DVShader() = default;
  L3DVShader(const L3DVShader&) = delete;
  L3DVShader& operator=(const L3DVShader&) = delete;
  ~L3DVShader();
};

// Nothing in the game makes one; the device still lists and releases them.
struct L3DPShader {
  L3DDevice* device = nullptr;
  d3d9::PixelShader* shader = nullptr;

  L3DPShader() = default;
  L3DPShader(const L3DPShader&) = delete;
  L3DPShader& operator=(const L3DPShader&) = delete;
  ~L3DPShader();
};

// ---- State cache entries ----------------------------------------------------------------------------

constexpr uint32_t L3D_STATE_SUPPORTED = 0x1;
constexpr uint32_t L3D_STATE_DIRTY = 0x2;    // in the dirty list: pending != applied
constexpr uint32_t L3D_STATE_CHANGED = 0x4;  // in the changed list: pending != default

struct L3D_STATE_RENDER {
  uint32_t flags;
  uint32_t state;
  uint32_t pending, applied, defaultValue;
  L3D_STATE_RENDER *dirtyPrev, *dirtyNext;
  L3D_STATE_RENDER *changedPrev, *changedNext;
};

struct L3D_STATE_SAMPLER {
  uint32_t flags;
  uint32_t sampler;
  uint32_t state;
  uint32_t pending, applied, defaultValue;
  L3D_STATE_SAMPLER *dirtyPrev, *dirtyNext;
  L3D_STATE_SAMPLER *changedPrev, *changedNext;
};

struct L3D_STATE_TEXSTAGE {
  uint32_t flags;
  uint32_t stage;
  uint32_t state;
  uint32_t pending, applied, defaultValue;
  L3D_STATE_TEXSTAGE *dirtyPrev, *dirtyNext;
  L3D_STATE_TEXSTAGE *changedPrev, *changedNext;
};

struct L3D_STATE_TEXTURE {
  uint32_t flags;
  uint32_t slot;
  d3d9::BaseTexture* pending;  // not owned
  d3d9::BaseTexture* applied;
  L3D_STATE_TEXTURE *dirtyPrev, *dirtyNext;
  L3D_STATE_TEXTURE *changedPrev, *changedNext;
};

constexpr uint32_t L3D_RENDERSTATE_COUNT = 210;
constexpr uint32_t L3D_SAMPLER_COUNT = 4;
constexpr uint32_t L3D_SAMPLERSTATE_COUNT = 14;
constexpr uint32_t L3D_STAGE_COUNT = 4;
constexpr uint32_t L3D_STAGESTATE_COUNT = 33;
constexpr uint32_t L3D_TEXTURE_COUNT = 4;

template <class Entry>
struct L3DStateHeads {
  Entry* dirty = nullptr;
  Entry* changed = nullptr;
};

// ---- The device -------------------------------------------------------------------------------------

class L3DDevice {
 public:
  L3DDevice();
  L3DDevice(const L3DDevice&) = delete;
  L3DDevice& operator=(const L3DDevice&) = delete;
  ~L3DDevice();

  // Creation, loss and presentation.
  void Create(d3d9::WindowHandle window, uint32_t adapter, uint32_t bpp, uint32_t width, uint32_t height,
              uint32_t options);
  void Release();
  bool Restore(bool checkWindow);
  void SetViewportToClient();
  // path: code page 932.
  bool SaveBackBuffer(const char* path);

  // Render-state cache.
  void SetStateRender(uint32_t state, uint32_t value);
  void SetStateSampler(uint32_t sampler, uint32_t state, uint32_t value);
  void SetStateTexStage(uint32_t stage, uint32_t state, uint32_t value);
  void SetStateTexture(uint32_t slot, d3d9::BaseTexture* texture);
  void FlushStates();
  void ResetStates();
  void _InitStates();
  void _ApplyStates();
  void _UnbindAll();

  // Buffers and shaders.
  void _CreateVBuffer(zutl::rcptr<L3DVBuffer>& out, uint32_t size);
  void CreateVBuffer(zutl::rcptr<L3DVBuffer>& out, const void* data, uint32_t size);
  void _CreateIBuffer(zutl::rcptr<L3DIBuffer>& out, uint32_t size);
  void CreateIBuffer(zutl::rcptr<L3DIBuffer>& out, const void* data, uint32_t size);
  void _FillBuffer(L3DVBuffer* record, const void* data, uint32_t n);
  void _FillBuffer(L3DIBuffer* record, const void* data, uint32_t n);
  void CreateVShader(zutl::rcptr<L3DVShader>& out, zutl::DFile& file);

  // Removals from the lists, by the record's address; nothing when it is not listed.
  void ReleaseVBuffer(L3DVBuffer* record);
  void ReleaseIBuffer(L3DIBuffer* record);
  void ReleaseVShader(L3DVShader* record);
  void ReleasePShader(L3DPShader* record);
  void ReleaseTexture(L3DTexture* record);
  // Lists a texture record (its creators, for their new records); the list keeps no reference.
  void _AddTexture(const zutl::rcptr<L3DTexture>& record);
  void _AddPShader(const zutl::rcptr<L3DPShader>& record);

  // Texture formats.
  void _CreateTextureManager();

  // Textures (gfx3d/texture). Names are byte strings cut to 263 bytes; every failure is fatal.
  void _AdjustTextureSize(uint32_t* width, uint32_t* height) const;
  void _CreateTexture(zutl::rcptr<L3DTexture>& out, const char* name, uint32_t width, uint32_t height, bool alpha,
                      bool mip);
  void CreateAlphaTexture(zutl::rcptr<L3DTexture>& out, uint32_t width, uint32_t height);
  void CreateTextureFromImage(zutl::rcptr<L3DTexture>& out, const char* name, zutl::DImage& image, bool alpha,
                              bool mip);
  // data: open at the first block of level 0.
  void CreateTextureDXTn(zutl::rcptr<L3DTexture>& out, const char* name, zutl::DFile& data, uint32_t size,
                         bool alpha, bool mip);
  void CreateTexturePack(zutl::rcptr<L3DTexture>& out, const char* name, uint32_t pack, const char* file,
                         bool mip);
  // The listed texture of that name (ASCII case ignored); empty for none and for an empty name.
  void GetTexture(zutl::rcptr<L3DTexture>& out, const char* name);

  // The window's client size, each at least 1.
  void _GetClientSize(uint32_t* width, uint32_t* height) const;

  // ---- Fields ----
  d3d9::Device* device = nullptr;
  bool windowFlag = false;
  bool lostFlag = false;
  d3d9::WindowHandle window = nullptr;
  uint32_t adapter = 0;
  d3d9::PresentParameters fullParams{};
  d3d9::PresentParameters windowParams{};
  uint32_t caps = 0;       // L3D_DEVCAPS_*
  int32_t colorDepth = 0;  // bits per pixel
  d3d9::Caps d3dCaps{};    // the adapter's entry
  d3d9::Format colorFormat = d3d9::kFmtUnknown;
  uint32_t colorKind = 0;
  d3d9::Format alphaFormat = d3d9::kFmtUnknown;
  uint32_t alphaKind = 0;
  zutl::DList<zutl::rcptr_holder> textures;
  zutl::DList<L3DVBuffer> vbuffers;
  zutl::DList<L3DIBuffer> ibuffers;
  zutl::DList<L3DVShader> vshaders;
  zutl::DList<L3DPShader> pshaders;

  // The state cache.
  L3D_STATE_RENDER renderStates[L3D_RENDERSTATE_COUNT] = {};
  L3D_STATE_SAMPLER samplerStates[L3D_SAMPLER_COUNT][L3D_SAMPLERSTATE_COUNT] = {};
  L3D_STATE_TEXSTAGE stageStates[L3D_STAGE_COUNT][L3D_STAGESTATE_COUNT] = {};
  L3D_STATE_TEXTURE textureStates[L3D_TEXTURE_COUNT] = {};
  L3DStateHeads<L3D_STATE_RENDER> renderHeads;
  L3DStateHeads<L3D_STATE_SAMPLER> samplerHeads;
  L3DStateHeads<L3D_STATE_TEXSTAGE> stageHeads;
  L3DStateHeads<L3D_STATE_TEXTURE> textureHeads;
  uint32_t fvfPending = L3D_RENDERER_FVF;
  uint32_t fvfApplied = L3D_RENDERER_FVF;
  // Recorded bindings: the values last given to Direct3D by the drawing code.
  d3d9::VertexShader* boundVShader = nullptr;
  bool boundSoftware = false;
  d3d9::VertexBuffer* boundStream = nullptr;
  d3d9::IndexBuffer* boundIndices = nullptr;

};

// The DImageKind of a texture format the texture manager may choose; false for others.
bool l3dTextureKindOf(d3d9::Format format, uint32_t* kind);

// Where the device reads a window's client size: platform/ui's window by default. Tests put in
// their own (null restores the default).
using L3DClientSizeQuery = void (*)(d3d9::WindowHandle window, int* width, int* height);
void l3dSetClientSizeQuery(L3DClientSizeQuery query);
