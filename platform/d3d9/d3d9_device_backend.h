// THE SEAM between the device's front end (d3d9_device.h) and what draws (the OpenGL backend) or
// records (the fake backend). Change it only with care: both backends build against it.
//
// The front end checks every argument, keeps every state and every memory copy, and calls this
// table only for what touches the graphics device: storage of textures, surfaces and buffers,
// uploads of ranges the caller wrote, compiled programs, clears, draws, present and read-back.
// Everything reaching a backend has been checked: sizes fit the caps, ranges lie inside their
// objects, serials name live objects of this device, and a draw's index and vertex ranges stay
// inside its buffers. A backend never needs to check again, and never sees a lost device's draws.
//
// Objects are named by serial: a number the front end gives each object of a device, unique
// while the device lives, never 0. Two serials are fixed: kBackBufferSerial is the device's back
// buffer and kAutoDepthSerial its automatic depth-stencil surface, whose storage the backend makes
// in Open and remakes in Reset.
//
// Results: kOk, or a failure the front end hands to its caller as it is (kErrOutOfVideoMemory
// when storage cannot be had, kErrDeviceLost when the device was lost on the way, ...). A backend
// must never abort on a failed allocation.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_program.h"

namespace d3d9 {

constexpr uint32_t kBackBufferSerial = 1;
constexpr uint32_t kAutoDepthSerial = 2;

// A texture's storage, as created. levels is resolved (never 0). usage may hold
// kUsageRenderTarget (a target to draw into; only in the DEFAULT pool, one level) and
// kUsageDynamic.
struct TextureSpec {
  uint32_t width, height, levels;
  Format format;  // one of the adapter's texture formats (or render-target formats for a target)
  uint32_t usage;
  Pool pool;
};

// Where draws and clears go: a texture's level, or the back buffer (object kBackBufferSerial,
// level 0).
struct TargetRef {
  uint32_t object;
  uint32_t level;
  bool operator==(const TargetRef& o) const { return object == o.object && level == o.level; }
};

struct StreamSource {
  uint32_t buffer;  // vertex buffer serial, 0 for none
  uint32_t offset;  // bytes
  uint32_t stride;  // bytes
};

// Everything the front end keeps that a draw or a clear depends on, as plain tables. The front
// end owns it and updates it in place; a backend reads it during a call and keeps no pointer.
//
// Each group has a generation that grows whenever anything in the group changes (and at Reset),
// so a backend can skip applying what did not change since its previous call.
struct DeviceState {
  // Raw 32-bit values; float states hold the float's bits. Entries 0 and unused numbers stay 0.
  uint32_t render[kRenderStateCount];
  uint32_t sampler[kMaxSamplers][kSamplerStateCount];  // [sampler][state], state 0 unused
  uint32_t stage[kMaxStages][kStageStateCount];        // [stage][state], state 0 unused
  uint32_t texture[kMaxSamplers];                      // texture serial per sampler, 0 none
  StreamSource stream[kMaxStreams];
  // The vertex layout in use, from the FVF or the declaration (whichever was set last), without
  // the end marker. Elements in streams nothing is bound to are fine as long as the program does
  // not read them. The pointer stays valid until the layout changes.
  const VertexElement* elements;
  uint32_t elementCount;
  uint32_t fvf;           // 0 when a declaration is in use
  uint32_t declaration;   // declaration serial, 0 when an FVF is in use
  uint32_t indexBuffer;   // index buffer serial, 0 none
  Format indexFormat;     // of that buffer: kFmtIndex16 or kFmtIndex32
  Viewport viewport;      // y from the top of the target; within the target
  uint32_t vertexProgram; // vertex shader serial (its program compiled by CompileProgram), 0 none
  uint32_t pixelProgram;  // pixel shader serial, 0: the texture stages
  bool softwareVertexProcessing;
  // kMaxVertexShaderConstants and kMaxPixelShaderConstants vectors of 4 floats.
  const float* vsConstants;
  const float* psConstants;
  // Vectors written since the previous Draw reached the backend: [vsDirtyBegin, vsDirtyEnd), empty
  // when begin == end. The front end empties the range after every Draw and Clear call.
  uint32_t vsDirtyBegin, vsDirtyEnd;
  uint32_t psDirtyBegin, psDirtyEnd;
  TargetRef renderTarget;
  uint32_t depthStencil;  // depth-stencil surface serial (kAutoDepthSerial or made by
                          // CreateDepthStencil), 0 none
  uint32_t targetWidth, targetHeight;  // of the render target

  uint64_t renderGen, samplerGen, stageGen, textureGen, streamGen, layoutGen, indexGen, viewportGen, programGen,
      targetGen;
};

// One draw. Indexed always (the front end has no other kind yet). For a buffer draw (up false)
// the vertices come from the state's streams and indices from its index buffer: index i of the
// draw is element startIndex + i of the index buffer, and vertex v is read at
// offset + (baseVertex + v) * stride of each stream. For a draw from memory (up true) stream 0 is
// upVertices with upStride (the state's streams and indices are ignored; the front end unbinds
// them after the call) and the indices are upIndices in upIndexFormat; baseVertex and startIndex
// are 0.
struct DrawCall {
  PrimitiveType type;
  uint32_t primitiveCount;
  uint32_t indexCount;  // from the type and primitiveCount
  int32_t baseVertex;
  uint32_t minIndex, numVertices;  // the range of vertices the indices reach (after baseVertex)
  uint32_t startIndex;
  bool up;
  const void* upVertices;
  uint32_t upStride;
  const void* upIndices;
  Format upIndexFormat;
};

struct ClearCall {
  uint32_t flags;        // kClearTarget, kClearZBuffer, kClearStencil
  uint32_t color;        // 0xAARRGGBB
  float z;               // 0 to 1
  uint32_t stencil;
  const Rect* rects;     // within the viewport and the target, y from the top; never empty
  uint32_t rectCount;
};

// The table a backend implements for one device. Calls come from one thread.
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // Makes the context, the back buffer (kBackBufferSerial) of params' size and format and, when
  // params.enableAutoDepthStencil, the depth-stencil surface kAutoDepthSerial. params is complete
  // (size and formats filled in) and checked against the adapter. Sets the swap interval from
  // presentationInterval (DEFAULT and ONE: 1; IMMEDIATE: 0) and, for full screen, the window's
  // display mode. Fails (the device is not made) with kErrNotAvailable or kErrOutOfVideoMemory.
  virtual Result Open(const PresentParameters& params, uint32_t behaviorFlags, WindowHandle focusWindow) = 0;
  // Remakes the back buffer and the automatic depth surface for new parameters (complete and
  // checked as for Open), swap interval and mode. Textures, buffers, surfaces and programs keep
  // their storage and serials; DEFAULT-pool contents may be lost; MANAGED ones must be kept (or
  // re-uploaded from what the last uploads gave). Failure leaves the device not reset.
  virtual Result Reset(const PresentParameters& params) = 0;
  // Whether something keeps the device from drawing right now: full screen while the window is
  // unfocused, or the backend's test hook. The front end asks at TestCooperativeLevel, Reset,
  // Present and BeginScene; while true it is lost, and after it, not reset until a Reset.
  virtual bool LossCause() = 0;

  // Storage of a texture (levels of spec's size halved down to 1), contents undefined.
  // kErrOutOfVideoMemory when it cannot be had.
  virtual Result CreateTexture(uint32_t serial, const TextureSpec& spec) = 0;
  virtual void DestroyTexture(uint32_t serial) = 0;
  // Writes a region of a level from the front end's memory copy. rect lies in the level (on whole
  // 4x4 blocks for DXT formats); data points at the region's first texel (block) and pitch is the
  // bytes from one row (of blocks) to the next, in the format's own layout (A8R8G8B8 as B, G, R, A
  // bytes in memory; 16-bit formats little-endian; DXT blocks as stored).
  virtual Result UploadTexture(uint32_t serial, uint32_t level, const Rect& rect, const void* data,
                               uint32_t pitch) = 0;

  // A depth-stencil surface made by CreateDepthStencilSurface (format one of the adapter's depth
  // formats).
  virtual Result CreateDepthStencil(uint32_t serial, uint32_t width, uint32_t height, Format format) = 0;
  virtual void DestroyDepthStencil(uint32_t serial) = 0;

  // A vertex or index buffer of size bytes (usage may hold kUsageDynamic, kUsageWriteOnly).
  virtual Result CreateBuffer(uint32_t serial, bool index, uint32_t size, uint32_t usage, Pool pool) = 0;
  virtual void DestroyBuffer(uint32_t serial) = 0;
  // Writes bytes [offset, offset + size) of a buffer. discard: the rest of the buffer's contents
  // may be dropped (a DISCARD lock of a DYNAMIC buffer); the front end then uploads its whole
  // copy's locked range.
  virtual Result UploadBuffer(uint32_t serial, uint32_t offset, uint32_t size, const void* data, bool discard) = 0;

  // Compiles a translated program for a shader (program.kind tells vertex from pixel). Fails with
  // kErrInvalidCall when the program does not compile or link; the shader is then not made.
  virtual Result CompileProgram(uint32_t serial, const Program& program) = 0;
  virtual void DestroyProgram(uint32_t serial) = 0;

  // Clears rectangles of the state's render target and depth-stencil surface. Write states
  // (colour write mask, depth write, scissor) do not apply.
  virtual Result Clear(const ClearCall& call, const DeviceState& state) = 0;
  // Draws with the state as it is now. Only between BeginScene and EndScene, never on a lost
  // device. A draw without vertex program draws nothing and succeeds.
  virtual Result Draw(const DrawCall& call, const DeviceState& state) = 0;
  // Scene brackets, for backends that batch.
  virtual void BeginScene() {}
  virtual void EndScene() {}
  // Shows the back buffer in the window (stretched to it). kErrDeviceLost when the device was
  // lost; the front end then treats it as lost.
  virtual Result Present() = 0;
  // Copies a render target into memory: rows top-down, each of pitch bytes, in format (the
  // target's own), width x height texels.
  virtual Result ReadTarget(const TargetRef& target, uint32_t width, uint32_t height, Format format, void* out,
                            uint32_t pitch) = 0;
  // The memory manager may drop the device copies of MANAGED resources (they come back from the
  // last uploads); nothing is required.
  virtual void EvictManagedResources() {}
};

}  // namespace d3d9
