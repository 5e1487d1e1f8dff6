// The Direct3D 9 device and its resources, shaped like the calls the game makes on them: states,
// textures and surfaces, vertex and index buffers, vertex declarations, shaders, scenes, clears,
// indexed draws, present, loss and reset. Results are Direct3D's codes; constants are Direct3D 9's
// public values.
//
// The classes here are the one front end: every argument is checked and every state is kept here,
// and only what must touch the graphics device goes through the backend table of
// d3d9_device_backend.h (OpenGL for the game, a recording fake for tests), so both answer alike.
//
// Lifetimes follow Direct3D: objects are counted (AddRef, Release), and whatever is bound to the
// device (textures, stream sources, indices, declaration, shaders, render target, depth surface)
// is kept alive by the binding until it is unbound. An object that outlives its device, or is
// released while locked, becomes inert: its calls fail or do nothing, and it never touches a
// device again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

// ---- Constants --------------------------------------------------------------------------------

// Pools.
using Pool = uint32_t;
constexpr Pool kPoolDefault = 0;
constexpr Pool kPoolManaged = 1;
constexpr Pool kPoolSystemMem = 2;
constexpr Pool kPoolScratch = 3;

// Usages (kUsageRenderTarget and kUsageDepthStencil are in d3d9.h).
constexpr uint32_t kUsageWriteOnly = 0x8;
constexpr uint32_t kUsageSoftwareProcessing = 0x10;
constexpr uint32_t kUsageDynamic = 0x200;

// Lock flags.
constexpr uint32_t kLockReadOnly = 0x10;
constexpr uint32_t kLockNoSysLock = 0x800;
constexpr uint32_t kLockNoOverwrite = 0x1000;
constexpr uint32_t kLockDiscard = 0x2000;
constexpr uint32_t kLockDoNotWait = 0x4000;
constexpr uint32_t kLockNoDirtyUpdate = 0x8000;

// Clear flags.
constexpr uint32_t kClearTarget = 0x1;
constexpr uint32_t kClearZBuffer = 0x2;
constexpr uint32_t kClearStencil = 0x4;

// Primitive types.
using PrimitiveType = uint32_t;
constexpr PrimitiveType kPtPointList = 1;
constexpr PrimitiveType kPtLineList = 2;
constexpr PrimitiveType kPtLineStrip = 3;
constexpr PrimitiveType kPtTriangleList = 4;
constexpr PrimitiveType kPtTriangleStrip = 5;
constexpr PrimitiveType kPtTriangleFan = 6;

constexpr uint32_t kBackBufferTypeMono = 0;

// Flexible vertex format bits.
constexpr uint32_t kFvfXyz = 0x002;
constexpr uint32_t kFvfXyzRhw = 0x004;
constexpr uint32_t kFvfXyzB1 = 0x006;
constexpr uint32_t kFvfXyzB2 = 0x008;
constexpr uint32_t kFvfXyzB3 = 0x00A;
constexpr uint32_t kFvfXyzB4 = 0x00C;
constexpr uint32_t kFvfXyzB5 = 0x00E;
constexpr uint32_t kFvfXyzW = 0x4002;
constexpr uint32_t kFvfPositionMask = 0x400E;
constexpr uint32_t kFvfNormal = 0x010;
constexpr uint32_t kFvfPSize = 0x020;
constexpr uint32_t kFvfDiffuse = 0x040;
constexpr uint32_t kFvfSpecular = 0x080;
constexpr uint32_t kFvfTexCountMask = 0xF00;
constexpr uint32_t kFvfTexCountShift = 8;
constexpr uint32_t kFvfLastBetaUByte4 = 0x1000;
constexpr uint32_t kFvfLastBetaD3DColor = 0x8000;
// The game's one vertex layout: position, four weights, four palette indices as a D3DCOLOR,
// normal, diffuse colour and one pair of texture coordinates; 56 bytes.
constexpr uint32_t kFvfRendererVertex = 0x815E;

// Vertex element types, methods and usages of a declaration.
constexpr uint8_t kDeclTypeFloat1 = 0;
constexpr uint8_t kDeclTypeFloat2 = 1;
constexpr uint8_t kDeclTypeFloat3 = 2;
constexpr uint8_t kDeclTypeFloat4 = 3;
constexpr uint8_t kDeclTypeD3DColor = 4;
constexpr uint8_t kDeclTypeUByte4 = 5;
constexpr uint8_t kDeclTypeShort2 = 6;
constexpr uint8_t kDeclTypeShort4 = 7;
constexpr uint8_t kDeclTypeUByte4N = 8;
constexpr uint8_t kDeclTypeUnused = 17;
constexpr uint8_t kDeclMethodDefault = 0;
constexpr uint8_t kDeclUsagePosition = 0;
constexpr uint8_t kDeclUsageBlendWeight = 1;
constexpr uint8_t kDeclUsageBlendIndices = 2;
constexpr uint8_t kDeclUsageNormal = 3;
constexpr uint8_t kDeclUsagePSize = 4;
constexpr uint8_t kDeclUsageTexCoord = 5;
constexpr uint8_t kDeclUsageTangent = 6;
constexpr uint8_t kDeclUsageBinormal = 7;
constexpr uint8_t kDeclUsagePositionT = 9;
constexpr uint8_t kDeclUsageColor = 10;
constexpr uint8_t kDeclUsageFog = 11;
constexpr uint8_t kDeclUsageDepth = 12;
constexpr uint16_t kDeclEndStream = 0xFF;

// One element of a vertex declaration (8 bytes, the public layout). A list ends with an element
// of stream 0xFF and type kDeclTypeUnused.
struct VertexElement {
  uint16_t stream;
  uint16_t offset;
  uint8_t type;
  uint8_t method;
  uint8_t usage;
  uint8_t usageIndex;
};
static_assert(sizeof(VertexElement) == 8);
constexpr VertexElement kDeclEnd{kDeclEndStream, 0, kDeclTypeUnused, 0, 0, 0};

// Table sizes of the device state.
constexpr uint32_t kRenderStateCount = 210;  // render states 0 to 209
constexpr uint32_t kMaxSamplers = 16;        // samplers 0 to 15
constexpr uint32_t kSamplerStateCount = 14;  // sampler states 1 to 13 (0 unused)
constexpr uint32_t kMaxStages = 8;           // texture stages 0 to 7
constexpr uint32_t kStageStateCount = 33;    // stage states 1 to 32 (0 unused)
constexpr uint32_t kMaxStreams = 16;
constexpr uint32_t kMaxVertexShaderConstants = 1024;  // vectors c0 to c1023
constexpr uint32_t kMaxPixelShaderConstants = 224;
constexpr uint32_t kMaxDeclElements = 64;
// Video memory reported to the game.
constexpr uint32_t kAvailableTextureMem = 256u << 20;

// Render states (the numbers the game uses or the defaults mention).
enum RenderState : uint32_t {
  kRsZEnable = 7,
  kRsFillMode = 8,
  kRsShadeMode = 9,
  kRsZWriteEnable = 14,
  kRsAlphaTestEnable = 15,
  kRsLastPixel = 16,
  kRsSrcBlend = 19,
  kRsDestBlend = 20,
  kRsCullMode = 22,
  kRsZFunc = 23,
  kRsAlphaRef = 24,
  kRsAlphaFunc = 25,
  kRsDitherEnable = 26,
  kRsAlphaBlendEnable = 27,
  kRsFogEnable = 28,
  kRsSpecularEnable = 29,
  kRsFogColor = 34,
  kRsFogTableMode = 35,
  kRsFogStart = 36,
  kRsFogEnd = 37,
  kRsFogDensity = 38,
  kRsRangeFogEnable = 48,
  kRsStencilEnable = 52,
  kRsStencilFail = 53,
  kRsStencilZFail = 54,
  kRsStencilPass = 55,
  kRsStencilFunc = 56,
  kRsStencilRef = 57,
  kRsStencilMask = 58,
  kRsStencilWriteMask = 59,
  kRsTextureFactor = 60,
  kRsWrap0 = 128,
  kRsClipping = 136,
  kRsLighting = 137,
  kRsAmbient = 139,
  kRsFogVertexMode = 140,
  kRsColorVertex = 141,
  kRsLocalViewer = 142,
  kRsNormalizeNormals = 143,
  kRsDiffuseMaterialSource = 145,
  kRsSpecularMaterialSource = 146,
  kRsAmbientMaterialSource = 147,
  kRsEmissiveMaterialSource = 148,
  kRsVertexBlend = 151,
  kRsClipPlaneEnable = 152,
  kRsPointSize = 154,
  kRsPointSizeMin = 155,
  kRsPointSpriteEnable = 156,
  kRsPointScaleEnable = 157,
  kRsPointScaleA = 158,
  kRsPointScaleB = 159,
  kRsPointScaleC = 160,
  kRsMultiSampleAntialias = 161,
  kRsMultiSampleMask = 162,
  kRsPatchEdgeStyle = 163,
  kRsDebugMonitorToken = 165,
  kRsPointSizeMax = 166,
  kRsIndexedVertexBlendEnable = 167,
  kRsColorWriteEnable = 168,
  kRsTweenFactor = 170,
  kRsBlendOp = 171,
  kRsPositionDegree = 172,
  kRsNormalDegree = 173,
  kRsScissorTestEnable = 174,
  kRsSlopeScaleDepthBias = 175,
  kRsAntialiasedLineEnable = 176,
  kRsMinTessellationLevel = 178,
  kRsMaxTessellationLevel = 179,
  kRsAdaptiveTessX = 180,
  kRsAdaptiveTessY = 181,
  kRsAdaptiveTessZ = 182,
  kRsAdaptiveTessW = 183,
  kRsEnableAdaptiveTessellation = 184,
  kRsTwoSidedStencilMode = 185,
  kRsCcwStencilFail = 186,
  kRsCcwStencilZFail = 187,
  kRsCcwStencilPass = 188,
  kRsCcwStencilFunc = 189,
  kRsColorWriteEnable1 = 190,
  kRsColorWriteEnable2 = 191,
  kRsColorWriteEnable3 = 192,
  kRsBlendFactor = 193,
  kRsSrgbWriteEnable = 194,
  kRsDepthBias = 195,
  kRsWrap8 = 198,
  kRsSeparateAlphaBlendEnable = 206,
  kRsSrcBlendAlpha = 207,
  kRsDestBlendAlpha = 208,
  kRsBlendOpAlpha = 209,
};

// Sampler states.
enum SamplerState : uint32_t {
  kSampAddressU = 1,
  kSampAddressV = 2,
  kSampAddressW = 3,
  kSampBorderColor = 4,
  kSampMagFilter = 5,
  kSampMinFilter = 6,
  kSampMipFilter = 7,
  kSampMipMapLodBias = 8,
  kSampMaxMipLevel = 9,
  kSampMaxAnisotropy = 10,
  kSampSrgbTexture = 11,
  kSampElementIndex = 12,
  kSampDMapOffset = 13,
};

// Texture stage states.
enum TextureStageState : uint32_t {
  kTssColorOp = 1,
  kTssColorArg1 = 2,
  kTssColorArg2 = 3,
  kTssAlphaOp = 4,
  kTssAlphaArg1 = 5,
  kTssAlphaArg2 = 6,
  kTssBumpEnvMat00 = 7,
  kTssBumpEnvMat01 = 8,
  kTssBumpEnvMat10 = 9,
  kTssBumpEnvMat11 = 10,
  kTssTexCoordIndex = 11,
  kTssBumpEnvLScale = 22,
  kTssBumpEnvLOffset = 23,
  kTssTextureTransformFlags = 24,
  kTssColorArg0 = 26,
  kTssAlphaArg0 = 27,
  kTssResultArg = 28,
  kTssConstant = 32,
};

// Values of the states.
constexpr uint32_t kCullNone = 1, kCullCW = 2, kCullCCW = 3;
constexpr uint32_t kCmpNever = 1, kCmpLess = 2, kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5,
                   kCmpNotEqual = 6, kCmpGreaterEqual = 7, kCmpAlways = 8;
constexpr uint32_t kBlendZero = 1, kBlendOne = 2, kBlendSrcColor = 3, kBlendInvSrcColor = 4, kBlendSrcAlpha = 5,
                   kBlendInvSrcAlpha = 6, kBlendDestAlpha = 7, kBlendInvDestAlpha = 8, kBlendDestColor = 9,
                   kBlendInvDestColor = 10, kBlendSrcAlphaSat = 11;
constexpr uint32_t kBlendOpAdd = 1, kBlendOpSubtract = 2, kBlendOpRevSubtract = 3, kBlendOpMin = 4, kBlendOpMax = 5;
constexpr uint32_t kTopDisable = 1, kTopSelectArg1 = 2, kTopSelectArg2 = 3, kTopModulate = 4, kTopModulate2x = 5,
                   kTopModulate4x = 6, kTopAdd = 7;
constexpr uint32_t kTaDiffuse = 0, kTaCurrent = 1, kTaTexture = 2, kTaTFactor = 3, kTaSpecular = 4, kTaTemp = 5,
                   kTaConstant = 6, kTaSelectMask = 0xF, kTaComplement = 0x10, kTaAlphaReplicate = 0x20;
constexpr uint32_t kTAddressWrap = 1, kTAddressMirror = 2, kTAddressClamp = 3, kTAddressBorder = 4;
constexpr uint32_t kTexfNone = 0, kTexfPoint = 1, kTexfLinear = 2, kTexfAnisotropic = 3;
constexpr uint32_t kFogNone = 0, kFogExp = 1, kFogExp2 = 2, kFogLinear = 3;
constexpr uint32_t kZbFalse = 0, kZbTrue = 1;
constexpr uint32_t kFillSolid = 3;
constexpr uint32_t kShadeGouraud = 2;

// ---- Records ----------------------------------------------------------------------------------

struct Rect {
  int32_t left, top, right, bottom;
};

struct Viewport {
  uint32_t x, y, width, height;  // pixels of the render target, y from the top
  float minZ, maxZ;
};

struct LockedRect {
  int32_t pitch;  // bytes from one row (of 4x4 blocks for DXT) to the next
  void* bits;
};

struct SurfaceDesc {
  Format format;
  ResourceType type;
  uint32_t usage;
  Pool pool;
  uint32_t multiSampleType, multiSampleQuality;
  uint32_t width, height;
};

struct VertexBufferDesc {
  Format format;  // kFmtVertexData
  ResourceType type;
  uint32_t usage;
  Pool pool;
  uint32_t size;
  uint32_t fvf;
};

struct IndexBufferDesc {
  Format format;  // kFmtIndex16 or kFmtIndex32
  ResourceType type;
  uint32_t usage;
  Pool pool;
  uint32_t size;
};

struct DeviceCreationParameters {
  uint32_t adapterOrdinal;
  DevType deviceType;
  WindowHandle focusWindow;
  uint32_t behaviorFlags;
};

// ---- Objects ----------------------------------------------------------------------------------

struct AdapterDesc;
class Device;
class DeviceBackend;
class Texture;
struct Program;

// What every object of a device has: a count, the device it belongs to (null once inert) and a
// serial, unique within the device, that names it to the backend.
class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual uint32_t AddRef();
  // The object goes when its last reference and its last binding are gone.
  virtual uint32_t Release();
  // The device, with a reference added; null (and INVALIDCALL) once inert.
  Result GetDevice(Device** out);

  uint32_t serial() const { return serial_; }
  bool inert() const { return device_ == nullptr; }

 protected:
  explicit Object(Device* device);
  virtual ~Object();
  // Drops the backend's storage and the device pointer; called by the device when it goes.
  virtual void MakeInert();
  void MaybeDestroy();

  Device* device_;
  uint32_t serial_;
  uint32_t refs_ = 1;
  uint32_t binds_ = 0;     // bindings of the device that keep the object alive
  bool deviceOwned_ = false;  // kept by the device too (its back buffer and automatic depth surface)
  Object* prev_ = nullptr;    // the device's list of live objects
  Object* next_ = nullptr;

 private:
  friend class Device;
};

// A texture level, a depth-stencil surface, a render target of the device or an off-screen plain
// surface. A level of a texture counts with its texture.
class Surface final : public Object {
 public:
  uint32_t AddRef() override;
  uint32_t Release() override;
  Result GetDesc(SurfaceDesc* out);
  // rect null: the whole surface. DXT rectangles lie on whole 4x4 blocks. Only surfaces with a
  // memory copy lock (SYSTEMMEM, and levels of lockable textures).
  Result LockRect(LockedRect* out, const Rect* rect, uint32_t flags);
  Result UnlockRect();
  // The texture whose level this is, or null.
  Texture* container() const { return container_; }
  uint32_t level() const { return level_; }

 private:
  friend class Device;
  friend class Texture;
  Surface(Device* device, const SurfaceDesc& desc, Texture* container, uint32_t level);
  ~Surface() override;
  void MakeInert() override;

  SurfaceDesc desc_;
  Texture* container_;
  uint32_t level_;
  std::vector<uint8_t> memory_;  // off-screen plain surfaces only; texture levels use the texture's
  bool locked_ = false;
};

class BaseTexture : public Object {
 public:
  // The resource's priority for the memory manager; returns the previous one.
  uint32_t SetPriority(uint32_t priority);
  uint32_t GetPriority() const { return priority_; }
  uint32_t GetLevelCount() const { return levels_; }

 protected:
  using Object::Object;
  uint32_t priority_ = 0;
  uint32_t levels_ = 0;
};

class Texture final : public BaseTexture {
 public:
  Result GetLevelDesc(uint32_t level, SurfaceDesc* out);
  // The level's surface, with a reference added (to the texture).
  Result GetSurfaceLevel(uint32_t level, Surface** out);
  Result LockRect(uint32_t level, LockedRect* out, const Rect* rect, uint32_t flags);
  // Uploads the locked range of a texture with a memory copy to the backend.
  Result UnlockRect(uint32_t level);

  Format format() const { return format_; }
  Pool pool() const { return pool_; }
  uint32_t usage() const { return usage_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  friend class Device;
  friend class Surface;
  Texture(Device* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool);
  ~Texture() override;
  void MakeInert() override;
  bool HasMemory() const;
  uint64_t LevelOffset(uint32_t level) const;

  uint32_t width_, height_, usage_;
  Format format_;
  Pool pool_;
  std::vector<uint8_t> memory_;  // every level, packed, for lockable textures
  std::vector<Surface*> surfaces_;  // made on demand, owned
  std::vector<Rect> lockRects_;     // per level while locked
  std::vector<uint8_t> locked_;     // per level
  std::vector<uint32_t> lockFlags_;  // per level
  bool storage_ = false;            // the backend holds storage for it
};

// A vertex or index buffer: the memory copy the game locks and, outside SYSTEMMEM, the backend's
// storage each Unlock uploads the locked range to.
template <class Desc>
class Buffer : public Object {
 public:
  // offset and size 0: the whole buffer. DYNAMIC buffers take DISCARD and NOOVERWRITE.
  Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags);
  Result Unlock();
  Result GetDesc(Desc* out);
  uint32_t SetPriority(uint32_t priority);

  uint32_t size() const { return desc_.size; }
  // The memory copy (what the last Unlock uploaded).
  const uint8_t* data() const { return memory_.data(); }

 protected:
  Buffer(Device* device, const Desc& desc) : Object(device), desc_(desc) {}
  ~Buffer() override;
  void MakeInert() override;

  Desc desc_;
  std::vector<uint8_t> memory_;
  uint32_t priority_ = 0;
  uint32_t lockOffset_ = 0, lockSize_ = 0, lockFlags_ = 0;
  bool locked_ = false;
  bool storage_ = false;

 private:
  friend class Device;
};

extern template class Buffer<VertexBufferDesc>;
extern template class Buffer<IndexBufferDesc>;

class VertexBuffer final : public Buffer<VertexBufferDesc> {
  using Buffer::Buffer;
  friend class Device;
};

class IndexBuffer final : public Buffer<IndexBufferDesc> {
 public:
  Format format() const { return desc_.format; }

 private:
  using Buffer::Buffer;
  friend class Device;
};

class VertexDeclaration final : public Object {
 public:
  // The elements with the end marker; count includes it. out null: the count alone.
  Result GetDeclaration(VertexElement* out, uint32_t* count);
  const std::vector<VertexElement>& elements() const { return elements_; }  // without the end marker

 private:
  friend class Device;
  VertexDeclaration(Device* device, std::vector<VertexElement> elements);
  std::vector<VertexElement> elements_;
};

// A vertex or pixel shader: its tokens and the program they were translated to.
class Shader : public Object {
 public:
  // The tokens as given; out null: the size alone.
  Result GetFunction(void* out, uint32_t* byteSize);
  const Program& program() const { return *program_; }

 protected:
  Shader(Device* device, std::vector<uint32_t> tokens, std::unique_ptr<Program> program);
  ~Shader() override;
  void MakeInert() override;
  std::vector<uint32_t> tokens_;
  std::unique_ptr<Program> program_;
  bool storage_ = false;

 private:
  friend class Device;
};

class VertexShader final : public Shader {
  using Shader::Shader;
  friend class Device;
};

class PixelShader final : public Shader {
  using Shader::Shader;
  friend class Device;
};

// ---- The device -------------------------------------------------------------------------------

struct DeviceState;

class Device {
 public:
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  uint32_t AddRef();
  // The last reference unbinds everything, makes every object still alive inert and closes the
  // backend.
  uint32_t Release();

  // ok; DEVICELOST while the cause of a loss lasts; DEVICENOTRESET after it, until a Reset works.
  Result TestCooperativeLevel();
  // New back buffer and mode; every state back to its default. INVALIDCALL (the device left not
  // reset) while a surface got by GetBackBuffer, GetRenderTarget or GetDepthStencilSurface is
  // held; DEVICELOST while the cause of a loss lasts. DEFAULT-pool objects stay valid with
  // undefined contents; MANAGED ones keep theirs.
  Result Reset(PresentParameters* params);
  // Shows the back buffer; the rectangles, window and region must be null. DEVICELOST on a lost
  // device.
  Result Present(const Rect* source, const Rect* dest, WindowHandle window, const void* dirtyRegion);
  Result GetCreationParameters(DeviceCreationParameters* out);
  uint32_t GetAvailableTextureMem();
  Result EvictManagedResources();
  Result GetDeviceCaps(Caps* out);
  Result GetDirect3D(Direct3D9** out);

  Result BeginScene();
  Result EndScene();
  // rects null (count 0): the viewport; else each rectangle within the viewport.
  Result Clear(uint32_t count, const Rect* rects, uint32_t flags, uint32_t color, float z, uint32_t stencil);

  Result SetViewport(const Viewport* vp);
  Result GetViewport(Viewport* out);
  Result SetRenderState(uint32_t state, uint32_t value);
  Result GetRenderState(uint32_t state, uint32_t* out);
  Result SetSamplerState(uint32_t sampler, uint32_t state, uint32_t value);
  Result GetSamplerState(uint32_t sampler, uint32_t state, uint32_t* out);
  Result SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value);
  Result GetTextureStageState(uint32_t stage, uint32_t state, uint32_t* out);
  Result SetTexture(uint32_t sampler, BaseTexture* texture);
  // With a reference added; null when none is bound.
  Result GetTexture(uint32_t sampler, BaseTexture** out);

  Result SetFVF(uint32_t fvf);
  Result GetFVF(uint32_t* out);
  Result CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out);
  Result SetVertexDeclaration(VertexDeclaration* decl);
  Result GetVertexDeclaration(VertexDeclaration** out);
  Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool, VertexBuffer** out,
                            void* sharedHandle);
  Result CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IndexBuffer** out,
                           void* sharedHandle);
  Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride);
  Result GetStreamSource(uint32_t stream, VertexBuffer** out, uint32_t* offset, uint32_t* stride);
  Result SetIndices(IndexBuffer* buffer);
  Result GetIndices(IndexBuffer** out);
  Result DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertexIndex, uint32_t minVertexIndex,
                              uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount);
  // Draws from memory; unbinds stream 0 and the indices afterwards.
  Result DrawIndexedPrimitiveUP(PrimitiveType type, uint32_t minVertexIndex, uint32_t numVertices,
                                uint32_t primitiveCount, const void* indexData, Format indexFormat,
                                const void* vertexData, uint32_t vertexStride);

  // levels 0: the full chain down to 1x1.
  Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format, Pool pool,
                       Texture** out, void* sharedHandle);
  Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, uint32_t multiSample,
                                   uint32_t multiSampleQuality, bool discard, Surface** out, void* sharedHandle);
  Result CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format, Pool pool, Surface** out,
                                     void* sharedHandle);
  Result GetBackBuffer(uint32_t swapChain, uint32_t index, uint32_t type, Surface** out);
  Result SetRenderTarget(uint32_t index, Surface* target);
  Result GetRenderTarget(uint32_t index, Surface** out);
  Result SetDepthStencilSurface(Surface* surface);
  Result GetDepthStencilSurface(Surface** out);
  // Copies a render target into a SYSTEMMEM surface of its size and format, rows top-down.
  Result GetRenderTargetData(Surface* renderTarget, Surface* dest);

  // byteSize is the size of the token stream in bytes; it is checked against the stream's end
  // token, so nothing past it is read.
  Result CreateVertexShader(const uint32_t* tokens, uint64_t byteSize, VertexShader** out);
  Result SetVertexShader(VertexShader* shader);
  Result GetVertexShader(VertexShader** out);
  Result CreatePixelShader(const uint32_t* tokens, uint64_t byteSize, PixelShader** out);
  Result SetPixelShader(PixelShader* shader);
  Result GetPixelShader(PixelShader** out);
  // Vectors start to start + count − 1 of c0 to c1023 (in either processing mode); a write past
  // c1023 fails whole.
  Result SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count);
  Result GetVertexShaderConstantF(uint32_t start, float* out, uint32_t count);
  Result SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count);
  Result GetPixelShaderConstantF(uint32_t start, float* out, uint32_t count);
  // Only a mixed device switches; others answer INVALIDCALL for a change.
  Result SetSoftwareVertexProcessing(bool software);
  bool GetSoftwareVertexProcessing();

  // Shaders from translated programs, for tests and for the paths that make programs themselves.
  Result CreateVertexShaderFromProgram(const Program& program, VertexShader** out);
  Result CreatePixelShaderFromProgram(const Program& program, PixelShader** out);

  // What the backend sees at a draw; for tests.
  const DeviceState& state() const { return *state_; }
  DeviceBackend& backend() { return *backend_; }
  const PresentParameters& presentParameters() const { return params_; }

 private:
  friend class Direct3D9;
  friend class Object;
  friend class Surface;
  friend class Texture;
  template <class Desc>
  friend class Buffer;
  friend class Shader;
  Device(Direct3D9* d3d, const AdapterDesc* adapter, uint32_t adapterOrdinal, WindowHandle focus, uint32_t flags,
         std::unique_ptr<DeviceBackend> backend);
  ~Device();
  Result Open(const PresentParameters& params);
  bool UpdateLoss();
  void SetDefaults();
  void ResolveElements();
  void UpdateTarget();
  void EmptyDirtyRanges();
  bool Reads(const VertexElement& e) const;
  // Points a binding at an object (or none), moving the binding count that keeps it alive.
  void Bind(Object** slot, Object* object);
  void UnbindAll();
  Surface* MakeOwnedSurface(const SurfaceDesc& desc);
  uint32_t NextSerial() { return nextSerial_++; }
  void Link(Object* o);
  void Unlink(Object* o);
  Result CreateShader(bool pixel, const Program* program, const uint32_t* tokens, uint64_t byteSize, Object** out);
  template <class B>
  Result StoreBuffer(B* b, bool index, B** out);

  Direct3D9* d3d_;
  const AdapterDesc* adapter_;
  DeviceCreationParameters creation_;
  std::unique_ptr<DeviceBackend> backend_;
  std::unique_ptr<DeviceState> state_;
  PresentParameters params_{};
  uint32_t refs_ = 1;
  uint32_t nextSerial_ = 1;
  Object* objects_ = nullptr;
  enum class Loss { kNone, kLost, kNotReset } loss_ = Loss::kNone;
  bool inScene_ = false;
  bool software_ = false;
  Surface* backBuffer_ = nullptr;
  Surface* autoDepth_ = nullptr;
  // Bindings (each holds a binding count on its object).
  BaseTexture* textures_[kMaxSamplers] = {};
  VertexBuffer* streams_[kMaxStreams] = {};
  IndexBuffer* indices_ = nullptr;
  VertexDeclaration* decl_ = nullptr;
  VertexShader* vs_ = nullptr;
  PixelShader* ps_ = nullptr;
  Surface* target_ = nullptr;
  Surface* depth_ = nullptr;
  std::vector<VertexElement> elements_;  // resolved from the FVF or the declaration
  uint32_t fvf_ = 0;
  std::vector<float> vsConstants_, psConstants_;
};

// The front end's defaults for the state tables (those of Direct3D 9 after creation and Reset).
uint32_t DefaultRenderState(uint32_t state, bool autoDepth);
uint32_t DefaultSamplerState(uint32_t state);
uint32_t DefaultTextureStageState(uint32_t stage, uint32_t state);
// The elements a flexible vertex format stands for (all in stream 0) and its stride; false for a
// format that cannot be drawn from.
bool ElementsOfFvf(uint32_t fvf, std::vector<VertexElement>* out, uint32_t* stride);
// Bytes of one row of a level (of 4x4 blocks for DXT) and the level's rows; 0 for an unknown format.
uint64_t FormatPitch(Format format, uint32_t width);
uint32_t FormatRows(Format format, uint32_t height);
bool IsDxt(Format format);
// Bytes of one vertex element of a declaration type; 0 for a type that does not exist.
uint32_t DeclTypeSize(uint8_t type);
uint32_t FormatBits(Format format);  // bits per texel (4 or 8 for DXT); 0 when unknown

}  // namespace d3d9
