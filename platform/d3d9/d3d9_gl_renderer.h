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
#include "platform/d3d9/d3d9_gl_context.h"
#include "platform/d3d9/d3d9_gl_stages.h"

namespace d3d9 {

struct GlTexFormat;

// Declaration types and usages of vertex elements.
constexpr uint32_t kDeclFloat1 = 0, kDeclFloat2 = 1, kDeclFloat3 = 2, kDeclFloat4 = 3, kDeclColor = 4, kDeclUbyte4 = 5;
constexpr uint32_t kUsagePosition = 0, kUsageBlendWeight = 1, kUsageBlendIndices = 2, kUsageNormal = 3,
                   kUsageTexCoord = 5, kUsageColor = 10;
constexpr uint32_t kPrimPointList = 1, kPrimLineList = 2, kPrimLineStrip = 3, kPrimTriangleList = 4,
                   kPrimTriangleStrip = 5, kPrimTriangleFan = 6;

struct GlVertexElement {
  uint32_t stream, offset, type, usage, usageIndex;
};

// A vertex program as GLSL 330: its inputs (attribute name by usage and index), the uniform block
// of the 1024 constants, the uniform that receives (1 / viewport width, 1 / viewport height, 0, 0),
// and the names of its outputs that the stages read.
struct GlProgramInput {
  std::string name;
  uint32_t usage, usageIndex;
};
struct GlProgramSource {
  std::string glsl;
  std::vector<GlProgramInput> inputs;
  std::string constantBlock;    // empty: the program reads no constants
  std::string viewportUniform;  // empty: none
  VaryingNames varyings;
};

struct GlTexture;
struct GlBuffer;
struct GlProgram;

struct GlViewport {
  uint32_t x, y, width, height;
  float minZ, maxZ;
};

struct GlStream {
  GlBuffer* buffer = nullptr;
  uint32_t offset = 0, stride = 0;
};

// The device's states at a draw, read in place.
struct GlDrawState {
  const uint32_t* renderStates = nullptr;           // [256]
  const uint32_t (*samplerStates)[14] = nullptr;    // [16][14]
  const uint32_t (*stageStates)[33] = nullptr;      // [8][33]
  GlTexture* const* textures = nullptr;             // [16]
  GlViewport viewport{};
  const float (*constants)[4] = nullptr;            // [1024]
  uint32_t constantsDirtyFirst = 0, constantsDirtyEnd = 0;  // vectors changed since the last draw
  GlProgram* program = nullptr;
  const GlVertexElement* elements = nullptr;
  size_t elementCount = 0;
  const GlStream* streams = nullptr;  // [16]
  GlBuffer* indices = nullptr;
  Format indexFormat = kFmtIndex16;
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

  // The back buffer: colour and depth formats of the present parameters (depth kFmtUnknown: none).
  bool SetBackBuffer(uint32_t width, uint32_t height, Format color, Format depth);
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

  // Null when the program does not compile; error receives the compiler's log.
  GlProgram* CreateProgram(const GlProgramSource& source, std::string* error);
  void DestroyProgram(GlProgram* p);

  // Clears the viewport's rectangle whatever the write states: flags 1 colour, 2 depth, 4 stencil.
  void Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil, const GlViewport& vp);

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
  bool PrepareDraw(const GlDrawState& s, const GlStream* streams);
  unsigned LinkedProgram(GlProgram* p, const FragmentKey& key);

  std::unique_ptr<GlContext> context_;
  bool s3tc_ = false;
  int maxTextureSize_ = 0;
  unsigned fbo_ = 0, colorRb_ = 0, depthRb_ = 0;
  uint32_t bbWidth_ = 0, bbHeight_ = 0;
  Format bbFormat_ = kFmtUnknown, bbDepth_ = kFmtUnknown;
  unsigned vao_ = 0, ubo_ = 0, upVbo_ = 0, upIbo_ = 0;
  unsigned samplers_[16] = {};
  // What GL holds now, so that only changes are sent.
  struct Cache {
    int blend = -1, depthTest = -1, depthMask = -1, cull = -1, colorMask = -1, fill = -1;
    unsigned srcRgb = 0, dstRgb = 0, srcA = 0, dstA = 0, eqRgb = 0, eqA = 0, depthFunc = 0;
    uint32_t blendFactor = 0xFFFFFFFFu;
    GlViewport viewport{0xFFFFFFFFu, 0, 0, 0, -1.0f, -1.0f};
    uint32_t samplerStates[16][14];
    bool samplerValid[16] = {};
    GlTexture* textures[16] = {};
    unsigned program = 0;
    const GlVertexElement* elements = nullptr;
    size_t elementCount = 0;
    GlStream streams[16];
    GlProgram* attribProgram = nullptr;
    unsigned arrayBuffer = 0, elementBuffer = 0;
    bool attribsValid = false;
  } cache_;
  std::string lastFragment_;
  std::vector<uint8_t> scratch_;
};

}  // namespace d3d9
