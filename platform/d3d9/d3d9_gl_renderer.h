// The drawing core of the OpenGL backend: the back buffer as a framebuffer object, textures with
// their formats, vertex and index buffers, the constants block, vertex programs linked with the
// generated stage programs, the mapping of Direct3D's render and sampler states to GL, clears,
// draws, read-back and present. It knows nothing of the device's argument checks or reference
// counts: the device hands it checked calls and its current states.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_program.h"
#include "platform/d3d9/d3d9_gl_context.h"
#include "platform/d3d9/d3d9_gl_stages.h"

namespace d3d9 {

struct GlTexFormat;
struct GlTexture;
struct GlBuffer;
struct GlProgram;
struct GlDepth;

struct GlStream {
  GlBuffer* buffer = nullptr;
  uint32_t offset = 0, stride = 0;
};

// The device's states at a draw, read in place.
struct GlDrawState {
  const uint32_t* renderStates = nullptr;                         // [kRenderStateCount]
  const uint32_t (*samplerStates)[kSamplerStateCount] = nullptr;  // [kMaxSamplers]
  const uint32_t (*stageStates)[kStageStateCount] = nullptr;      // [kMaxStages]
  GlTexture* const* textures = nullptr;                           // [kMaxSamplers]
  Viewport viewport{};
  const float* constants = nullptr;                               // kMaxVertexShaderConstants x 4
  uint32_t constantsDirtyBegin = 0, constantsDirtyEnd = 0;        // vectors changed since the last draw
  GlProgram* program = nullptr;
  GlProgram* pixelProgram = nullptr;  // null: the texture stages
  const float* pixelConstants = nullptr;                          // kMaxPixelShaderConstants x 4
  uint32_t pixelConstantsDirtyBegin = 0, pixelConstantsDirtyEnd = 0;
  const VertexElement* elements = nullptr;
  size_t elementCount = 0;
  const GlStream* streams = nullptr;  // [kMaxStreams]
  GlBuffer* indices = nullptr;
  Format indexFormat = kFmtIndex16;
  GlDepth* depth = nullptr;           // the depth-stencil surface, null for none
};

class GlRenderer {
 public:
  struct Options {
    void* window = nullptr;   // SDL window, or null
    bool allowS3tc = true;    // false: DXT textures are decoded on the processor
  };
  static std::unique_ptr<GlRenderer> Create(const Options& options);
  ~GlRenderer();

  bool s3tc() const { return s3tc_; }
  bool HasWindow() const { return context_->HasWindow(); }
  int maxTextureSize() const { return maxTextureSize_; }

  // The back buffer of the present parameters' size and colour format.
  bool SetBackBuffer(uint32_t width, uint32_t height, Format color);
  Format backBufferFormat() const { return bbFormat_; }
  // Where clears and draws go: a level of a texture, or the back buffer (null). Texture targets are
  // drawn with the window origin at the top, so their rows lie in memory as Direct3D's do and
  // sampling them later reads them the right way up. False where the GL cannot do that.
  bool SetTarget(GlTexture* texture, uint32_t level);
  bool CanDrawIntoTextures() const { return clipControl_; }
  // A texture target's level, rows top-down, in the texture's own layout.
  bool ReadTexture(GlTexture* texture, uint32_t level, void* out, uint64_t pitch);
  // Depth-stencil surfaces (D24S8, D24X8, D16); null when the storage cannot be had.
  GlDepth* CreateDepth(uint32_t width, uint32_t height, Format format);
  void DestroyDepth(GlDepth* d);
  uint32_t backBufferWidth() const { return bbWidth_; }
  uint32_t backBufferHeight() const { return bbHeight_; }

  // Textures: levels already counted by the device; Upload writes the texels of a rectangle of a
  // level from memory laid out as Direct3D locks it (DXT rectangles in whole blocks).
  GlTexture* CreateTexture(Format format, uint32_t width, uint32_t height, uint32_t levels);
  void UploadTexture(GlTexture* t, uint32_t level, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const void* data,
                     uint64_t pitch);
  void DestroyTexture(GlTexture* t);

  GlBuffer* CreateBuffer(uint64_t size);
  void UploadBuffer(GlBuffer* b, uint64_t offset, uint64_t size, const void* data);
  void DestroyBuffer(GlBuffer* b);

  // A translated vertex or pixel program; null when it does not compile (error receives the log).
  GlProgram* CreateProgram(const Program& program, std::string* error);
  void DestroyProgram(GlProgram* p);

  // Clears a rectangle of the target (pixels, y from the top) whatever the write states: flags 1
  // colour, 2 depth, 4 stencil.
  void Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil, const Rect& rect, GlDepth* depth);

  void DrawIndexed(const GlDrawState& s, uint32_t primitive, int32_t baseVertex, uint32_t minIndex,
                   uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount);
  // Stream 0 and the indices from memory.
  void DrawIndexedUp(const GlDrawState& s, uint32_t primitive, uint32_t minIndex, uint32_t numVertices,
                     uint32_t primitiveCount, const void* indices, Format indexFormat, const void* vertices,
                     uint32_t stride);

  // The back buffer's pixels in its Direct3D format, top row first, rows of pitch bytes.
  bool ReadBackBuffer(void* out, uint64_t pitch);
  // Stretches the back buffer over the window and swaps; interval 1 waits for the retrace.
  void Present(int interval);
  void Finish();

  // The fragment program of the last draw (for tests and diagnostics).
  const std::string& lastFragmentProgram() const { return lastFragment_; }

 private:
  GlRenderer() = default;
  void ApplyStates(const GlDrawState& s);
  void AttachDepth(GlDepth* d);
  void StreamConstants(const GlDrawState& s, const GlProgram& p);
  unsigned CurrentFbo() const { return target_ ? texFbo_ : fbo_; }
  uint32_t TargetHeight() const;
  // Framebuffer row of the top of a rectangle y .. y + h counted from the target's top.
  int RowOf(uint32_t y, uint32_t h) const;
  bool PrepareDraw(const GlDrawState& s, const GlStream* streams, int vertexArray);
  unsigned LinkedProgram(GlProgram* p, const FragmentKey& key, const GlProgram* pixel);

  std::unique_ptr<GlContext> context_;
  bool s3tc_ = false;
  int maxTextureSize_ = 0;
  unsigned fbo_ = 0, colorRb_ = 0;
  uint32_t bbWidth_ = 0, bbHeight_ = 0;
  Format bbFormat_ = kFmtUnknown;
  GlDepth* attachedDepth_ = nullptr;     // on the back buffer's framebuffer
  unsigned texFbo_ = 0;                  // the framebuffer of texture targets
  GlDepth* texAttachedDepth_ = nullptr;  // on that one
  GlTexture* target_ = nullptr;          // null: the back buffer
  uint32_t targetLevel_ = 0;
  bool clipControl_ = false;
  unsigned ubo_ = 0, psUbo_ = 0, upVbo_ = 0, upIbo_ = 0;
  // The ring of vertex-constant slots (see StreamConstants).
  static constexpr uint32_t kBlockBytes = kMaxVertexShaderConstants * 16;
  static constexpr uint32_t kRingBytes = 1u << 20;
  uint32_t ringAlign_ = 256, ringOffset_ = 0;
  uint32_t slotVectors_ = 0;  // vectors valid in the bound slot
  uint32_t nextPixelId_ = 1;
  unsigned samplers_[16] = {};
  // What GL holds now, so that only changes are sent.
  struct Cache {
    int blend = -1, depthTest = -1, depthMask = -1, cull = -1, colorMask = -1, fill = -1;
    unsigned srcRgb = 0, dstRgb = 0, srcA = 0, dstA = 0, eqRgb = 0, eqA = 0, depthFunc = 0;
    uint32_t blendFactor = 0xFFFFFFFFu;
    Viewport viewport{0xFFFFFFFFu, 0, 0, 0, -1.0f, -1.0f};
    uint32_t samplerStates[16][kSamplerStateCount];
    bool samplerValid[16] = {};
    GlTexture* textures[16] = {};
    unsigned program = 0;
    unsigned arrayBuffer = 0;
  } cache_;
  // The attribute set of each vertex array: 0 for buffer draws, 1 for draws from memory, so that
  // the two kinds of draw do not undo each other's set-up.
  struct AttribCache {
    unsigned vao = 0;
    const VertexElement* elements = nullptr;
    size_t elementCount = 0;
    GlStream streams[16];
    std::string key;  // the program's inputs
    uint32_t enabled = 0;
    unsigned elementBuffer = 0;
    bool valid = false;
  } attribs_[2];
  unsigned boundVao_ = 0;
  GlBuffer* upBuffer_ = nullptr;  // names upVbo_ for the attribute set of draws from memory
  std::string lastFragment_;
  std::vector<uint8_t> scratch_;
};

}  // namespace d3d9
