// The OpenGL drawing core on this machine's driver (Mesa's software renderer when headless):
// 16 x 16 back buffers read back after clears and draws with a small pre-transformed vertex
// program, through culling, the texture stages, every texture format (DXT on both the S3TC and the
// processor path), mip selection, alpha test, blending and fog. GL may round colour arithmetic
// either way, so blended and modulated values are compared within 1.
#include "platform/d3d9/d3d9_gl_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_gl_formats.h"

namespace {

using namespace d3d9;

// Screen-space vertices: x, y in pixels (pixel centres on integers, as Direct3D places them),
// z, a D3DCOLOR, u, v and a fog factor.
struct Vertex {
  float x, y, z;
  uint32_t color;
  float u, v;
  float fog;
};

const char* const kVertexGlsl = R"(#version 330 core
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec4 aTex;
layout(location = 3) in vec4 aFog;
uniform vec4 uViewport;
out vec4 vColor;
out vec4 vTex0;
out float vFog;
void main() {
  vec2 ndc = vec2((aPos.x + 0.5) * 2.0 * uViewport.z - 1.0, 1.0 - (aPos.y + 0.5) * 2.0 * uViewport.w);
  gl_Position = vec4(ndc, aPos.z * 2.0 - 1.0, 1.0);
  vColor = aColor;
  vTex0 = aTex;
  vFog = aFog.x;
}
)";

const VertexElement kElements[] = {
    {0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0},
    {0, 12, kDeclTypeD3DColor, 0, kDeclUsageColor, 0},
    {0, 16, kDeclTypeFloat2, 0, kDeclUsageTexCoord, 0},
    {0, 24, kDeclTypeFloat1, 0, kDeclUsageTexCoord, 1},
};

struct States {
  uint32_t render[kRenderStateCount] = {};
  uint32_t sampler[kMaxSamplers][kSamplerStateCount] = {};
  uint32_t stage[kMaxStages][kStageStateCount] = {};
  GlTexture* textures[kMaxSamplers] = {};
  float constants[kMaxVertexShaderConstants * 4] = {};
  States() {
    render[kRsZEnable] = 0;
    render[kRsFillMode] = 3;
    render[kRsZWriteEnable] = 1;
    render[kRsSrcBlend] = 2;
    render[kRsDestBlend] = 1;
    render[kRsCullMode] = 1;
    render[kRsZFunc] = 4;
    render[kRsAlphaFunc] = 8;
    render[kRsColorWriteEnable] = 15;
    render[kRsBlendOp] = 1;
    render[kRsBlendFactor] = 0xFFFFFFFFu;
    for (auto& s : sampler) {
      s[kSampAddressU] = s[kSampAddressV] = s[kSampAddressW] = 3;
      s[kSampMagFilter] = s[kSampMinFilter] = 1;
      s[kSampMipFilter] = 0;
    }
    for (uint32_t i = 0; i < 8; ++i) {
      stage[i][kTssColorOp] = i == 0 ? kTopModulate : kTopDisable;
      stage[i][kTssColorArg1] = kTaTexture;
      stage[i][kTssColorArg2] = kTaCurrent;
      stage[i][kTssAlphaOp] = i == 0 ? kTopSelectArg1 : kTopDisable;
      stage[i][kTssAlphaArg1] = kTaTexture;
      stage[i][kTssAlphaArg2] = kTaCurrent;
      stage[i][kTssTexCoordIndex] = i;
    }
  }
};

uint32_t Channel(uint32_t c, int shift) { return c >> shift & 255; }

// Each channel within tolerance.
bool Near(uint32_t a, uint32_t b, uint32_t tol) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(static_cast<int>(Channel(a, s)) - static_cast<int>(Channel(b, s))) > static_cast<int>(tol)) return false;
  return true;
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

class GlDraw : public ::testing::Test {
 protected:
  void SetUp() override { Open(true); }
  void Open(bool s3tc, Format color = kFmtA8R8G8B8) {
    program_ = nullptr;
    r_.reset();
    GlRenderer::Options o;
    o.allowS3tc = s3tc;
    r_ = GlRenderer::Create(o);
    ASSERT_NE(r_, nullptr) << "no OpenGL 3.3 core context";
    ASSERT_TRUE(r_->SetBackBuffer(16, 16, color));
    depth_ = r_->CreateDepth(16, 16, kFmtD24S8);
    ASSERT_NE(depth_, nullptr);
    Program src;
    src.glsl = kVertexGlsl;
    src.inputs = {{kDeclUsagePosition, 0, 0, "aPos"}, {kDeclUsageColor, 0, 1, "aColor"}, {kDeclUsageTexCoord, 0, 2, "aTex"},
                  {kDeclUsageTexCoord, 1, 3, "aFog"}};
    src.viewportUniform = "uViewport";
    src.varyings = {{kDeclUsageColor, 0, 4, "vColor"}, {kDeclUsageTexCoord, 0, 4, "vTex0"}, {kDeclUsageFog, 0, 1, "vFog"}};
    std::string error;
    program_ = r_->CreateProgram(src, &error);
    ASSERT_NE(program_, nullptr) << error;
  }
  void TearDown() override {
    for (GlTexture* t : made_) r_->DestroyTexture(t);
    made_.clear();
    if (r_) {
      r_->DestroyProgram(program_);
      r_->DestroyDepth(depth_);
    }
    r_.reset();
  }
  GlDrawState State(const Viewport& vp = {0, 0, 16, 16, 0.0f, 1.0f}) {
    GlDrawState d;
    d.renderStates = st.render;
    d.samplerStates = st.sampler;
    d.stageStates = st.stage;
    d.textures = st.textures;
    d.viewport = vp;
    d.constants = st.constants;
    d.program = program_;
    d.elements = kElements;
    d.elementCount = 4;
    d.depth = depth_;
    return d;
  }
  void Clear(uint32_t color) { r_->Clear(3, color, 1.0f, 0, Rect{0, 0, 16, 16}, depth_); }
  void Triangles(const std::vector<Vertex>& v, const Viewport& vp = {0, 0, 16, 16, 0.0f, 1.0f}) {
    std::vector<uint16_t> idx(v.size());
    for (size_t i = 0; i < v.size(); ++i) idx[i] = static_cast<uint16_t>(i);
    r_->DrawIndexedUp(State(vp), kPtTriangleList, 0, static_cast<uint32_t>(v.size()), static_cast<uint32_t>(v.size() / 3),
                      idx.data(), kFmtIndex16, v.data(), sizeof(Vertex));
  }
  // A quad over the pixel rectangle [x0, x1) x [y0, y1) with texture coordinates u0..u1, v0..v1.
  void Quad(float x0, float y0, float x1, float y1, uint32_t color, float u0 = 0.0f, float v0 = 0.0f, float u1 = 1.0f,
            float v1 = 1.0f, float fog = 1.0f) {
    const float l = x0 - 0.5f, t = y0 - 0.5f, r = x1 - 0.5f, b = y1 - 0.5f;
    Triangles({{l, t, 0.5f, color, u0, v0, fog}, {r, t, 0.5f, color, u1, v0, fog}, {l, b, 0.5f, color, u0, v1, fog},
               {r, t, 0.5f, color, u1, v0, fog}, {r, b, 0.5f, color, u1, v1, fog}, {l, b, 0.5f, color, u0, v1, fog}});
  }
  std::vector<uint32_t> Read() {
    std::vector<uint32_t> px(256);
    EXPECT_TRUE(r_->ReadBackBuffer(px.data(), 64));
    return px;
  }
  uint32_t Pixel(int x, int y) { return Read()[static_cast<size_t>(y) * 16 + x]; }
  GlTexture* Texture(Format f, uint32_t w, uint32_t h, const void* texels, uint64_t pitch, uint32_t levels = 1) {
    GlTexture* t = r_->CreateTexture(f, w, h, levels);
    EXPECT_NE(t, nullptr) << "format " << f;
    if (t && texels) r_->UploadTexture(t, 0, 0, 0, w, h, texels, pitch);
    if (t) made_.push_back(t);
    return t;
  }

  std::unique_ptr<GlRenderer> r_;
  GlProgram* program_ = nullptr;
  GlDepth* depth_ = nullptr;
  States st;
  std::vector<GlTexture*> made_;
};

TEST_F(GlDraw, CullModesAgainstWindingOnScreen) {
  // Clockwise on screen (y grows downwards): top-left, top-right, bottom-left.
  const std::vector<Vertex> cw = {{0, 0, 0.5f, 0xFF00FF00u, 0, 0, 1}, {15, 0, 0.5f, 0xFF00FF00u, 0, 0, 1}, {0, 15, 0.5f, 0xFF00FF00u, 0, 0, 1}};
  const std::vector<Vertex> ccw = {cw[0], cw[2], cw[1]};
  struct Case {
    uint32_t cull;
    bool clockwise;
    bool drawn;
  } cases[] = {{1, true, true}, {1, false, true}, {2, true, false}, {2, false, true}, {3, true, true}, {3, false, false}};
  for (const Case& c : cases) {
    Clear(0xFF000000u);
    st.render[kRsCullMode] = c.cull;
    Triangles(c.clockwise ? cw : ccw);
    EXPECT_EQ(Pixel(3, 3), c.drawn ? 0xFF00FF00u : 0xFF000000u) << "cull " << c.cull << (c.clockwise ? " clockwise" : " counter-clockwise");
  }
}

TEST_F(GlDraw, ClearCoversTheViewportWhateverTheWriteStates) {
  Clear(0xFF102030u);
  st.render[kRsColorWriteEnable] = 0;
  st.render[kRsZWriteEnable] = 0;
  Quad(0, 0, 16, 16, 0xFFFFFFFFu);  // writes nothing, and leaves GL's masks off
  EXPECT_EQ(Pixel(5, 5), 0xFF102030u);
  // The right half, Y counted from the top: only the top-right quarter is a viewport of 8 x 8.
  r_->Clear(1, 0xFFAABBCCu, 1.0f, 0, Rect{8, 0, 16, 8}, depth_);
  const auto px = Read();
  EXPECT_EQ(px[0 * 16 + 8], 0xFFAABBCCu);
  EXPECT_EQ(px[7 * 16 + 15], 0xFFAABBCCu);
  EXPECT_EQ(px[8 * 16 + 8], 0xFF102030u);
  EXPECT_EQ(px[0 * 16 + 7], 0xFF102030u);
  // A draw into that viewport lands in the same place.
  st.render[kRsColorWriteEnable] = 15;
  st.stage[0][kTssColorOp] = kTopSelectArg2;
  Clear(0xFF000000u);
  Triangles({{-0.5f, -0.5f, 0.5f, 0xFFFF0000u, 0, 0, 1}, {7.5f, -0.5f, 0.5f, 0xFFFF0000u, 0, 0, 1}, {-0.5f, 7.5f, 0.5f, 0xFFFF0000u, 0, 0, 1},
             {7.5f, -0.5f, 0.5f, 0xFFFF0000u, 0, 0, 1}, {7.5f, 7.5f, 0.5f, 0xFFFF0000u, 0, 0, 1}, {-0.5f, 7.5f, 0.5f, 0xFFFF0000u, 0, 0, 1}},
            Viewport{8, 0, 8, 8, 0.0f, 1.0f});
  const auto q = Read();
  EXPECT_EQ(q[0 * 16 + 8] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(q[7 * 16 + 15] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(q[8 * 16 + 8], 0xFF000000u);
  EXPECT_EQ(q[0 * 16 + 7], 0xFF000000u);
}

TEST_F(GlDraw, DepthRangeFromTheViewport) {
  st.render[kRsZEnable] = 1;
  st.render[kRsZFunc] = 4;  // LESSEQUAL
  st.stage[0][kTssColorOp] = kTopSelectArg2;
  Clear(0xFF000000u);
  // MinZ 0.5, MaxZ 1: a quad at z 0.5 lands at depth 0.75; one at z 0.6 in the full range (0.6)
  // passes over it, one at 0.9 (0.9) does not.
  GlDrawState s = State(Viewport{0, 0, 16, 16, 0.5f, 1.0f});
  const float l = -0.5f, r = 15.5f;
  auto quadAt = [&](float z, uint32_t color, const GlDrawState& ds) {
    Vertex v[6] = {{l, l, z, color, 0, 0, 1}, {r, l, z, color, 0, 0, 1}, {l, r, z, color, 0, 0, 1},
                   {r, l, z, color, 0, 0, 1}, {r, r, z, color, 0, 0, 1}, {l, r, z, color, 0, 0, 1}};
    const uint16_t idx[6] = {0, 1, 2, 3, 4, 5};
    r_->DrawIndexedUp(ds, kPtTriangleList, 0, 6, 2, idx, kFmtIndex16, v, sizeof(Vertex));
  };
  Clear(0xFF000000u);
  quadAt(0.5f, 0xFFFF0000u, s);
  quadAt(0.9f, 0xFF0000FFu, State());
  EXPECT_EQ(Pixel(4, 4) & 0xFFFFFF, 0xFF0000u);
  quadAt(0.6f, 0xFF00FF00u, State());
  EXPECT_EQ(Pixel(4, 4) & 0xFFFFFF, 0x00FF00u);
}

// Two textures: a 1 x 1 texel for each stage.
TEST_F(GlDraw, StagePathsOfTheShaderOptions) {
  const uint32_t t0 = 0x80C06040u, t1 = 0xFF204080u, diffuse = 0xC0808080u;
  GlTexture* a = Texture(kFmtA8R8G8B8, 1, 1, &t0, 4);
  GlTexture* b = Texture(kFmtA8R8G8B8, 1, 1, &t1, 4);
  auto mod = [](uint32_t x, uint32_t y, int s) { return (Channel(x, s) * Channel(y, s) + 127) / 255; };
  auto add = [](uint32_t x, uint32_t y, int s) { return std::min(255u, Channel(x, s) + Channel(y, s)); };
  auto pack = [](uint32_t a8, uint32_t r8, uint32_t g8, uint32_t b8) { return a8 << 24 | r8 << 16 | g8 << 8 | b8; };
  const uint32_t m0 = pack(mod(t0, diffuse, 24), mod(t0, diffuse, 16), mod(t0, diffuse, 8), mod(t0, diffuse, 0));
  struct Case {
    const char* name;
    GlTexture *tex0, *tex1;
    uint32_t op1, aop1;  // stage 1 (0: as it is)
    uint32_t expect;
  } cases[] = {
      // normal: stage 0 MODULATE, alpha MODULATE
      {"normal", a, b, kTopDisable, kTopDisable, m0},
      // highlight, furlight: stage 1 ADD and MODULATE
      {"highlight", a, b, kTopAdd, kTopModulate,
       pack(mod(m0, t1, 24), add(m0, t1, 16), add(m0, t1, 8), add(m0, t1, 0))},
      // texlight: stage 1 MODULATE and MODULATE
      {"texlight", a, b, kTopModulate, kTopModulate,
       pack(mod(m0, t1, 24), mod(m0, t1, 16), mod(m0, t1, 8), mod(m0, t1, 0))},
      // no texture in stage 1: it acts as disabled
      {"texlight without texture 1", a, nullptr, kTopModulate, kTopModulate, m0},
      // no texture at all: the diffuse colour
      {"no textures", nullptr, nullptr, kTopModulate, kTopModulate, diffuse},
  };
  st.stage[0][kTssAlphaOp] = kTopModulate;
  for (const Case& c : cases) {
    st.textures[0] = c.tex0;
    st.textures[1] = c.tex1;
    st.stage[1][kTssColorOp] = c.op1;
    st.stage[1][kTssAlphaOp] = c.aop1;
    Clear(0);
    Quad(0, 0, 16, 16, diffuse);
    const uint32_t got = Pixel(8, 8);
    EXPECT_TRUE(Near(got, c.expect, 1)) << c.name << ": got " << Hex(got) << ", want " << Hex(c.expect);
  }
  // texhighlight: stage 1 MODULATE with texture 1, stage 2 ADD with texture 2 (b again).
  st.textures[0] = a;
  st.textures[1] = b;
  st.textures[2] = b;
  st.stage[1][kTssColorOp] = kTopModulate;
  st.stage[1][kTssAlphaOp] = kTopModulate;
  st.stage[2][kTssColorOp] = kTopAdd;
  st.stage[2][kTssAlphaOp] = kTopModulate;
  Clear(0);
  Quad(0, 0, 16, 16, diffuse);
  const uint32_t m1 = pack(mod(m0, t1, 24), mod(m0, t1, 16), mod(m0, t1, 8), mod(m0, t1, 0));
  const uint32_t want = pack(mod(m1, t1, 24), add(m1, t1, 16), add(m1, t1, 8), add(m1, t1, 0));
  EXPECT_TRUE(Near(Pixel(8, 8), want, 2)) << "texhighlight: got " << Hex(Pixel(8, 8)) << ", want " << Hex(want);
  // An op the stages do not carry out (SUBTRACT, 10) ends the chain like DISABLE.
  st.stage[1][kTssColorOp] = 10;
  Clear(0);
  Quad(0, 0, 16, 16, diffuse);
  EXPECT_TRUE(Near(Pixel(8, 8), m0, 1)) << Hex(Pixel(8, 8));
}

TEST_F(GlDraw, EveryTextureFormatReadsAsItsChannels) {
  struct Case {
    const char* name;
    Format format;
    uint32_t bytes;
    uint32_t texel;   // as stored
    uint32_t expect;  // A8R8G8B8 read through the stages (colour and alpha from the texture)
  } cases[] = {
      {"A8R8G8B8", kFmtA8R8G8B8, 4, 0x80C06040u, 0x80C06040u},
      {"X8R8G8B8 with alpha 0", kFmtX8R8G8B8, 4, 0x00C06040u, 0xFFC06040u},
      {"R5G6B5", kFmtR5G6B5, 2, 0xF81Fu, 0xFFFF00FFu},                       // red and blue full, green 0
      {"R5G6B5 mid", kFmtR5G6B5, 2, 0x8410u, 0xFF848284u},                   // 16/31, 32/63, 16/31
      {"X1R5G5B5 with alpha 0", kFmtX1R5G5B5, 2, 0x7C00u, 0xFFFF0000u},
      {"A1R5G5B5 alpha 0", kFmtA1R5G5B5, 2, 0x03E0u, 0x0000FF00u},
      {"A1R5G5B5 alpha 1", kFmtA1R5G5B5, 2, 0x801Fu, 0xFF0000FFu},
      {"A4R4G4B4", kFmtA4R4G4B4, 2, 0x8F40u, 0x88FF4400u},
      {"A2R10G10B10", kFmtA2R10G10B10, 4, 0xBFF00000u | (512u << 10) | 0x3FFu, 0xAAFF80FFu},
  };
  for (const Case& c : cases) {
    GlTexture* t = Texture(c.format, 1, 1, &c.texel, c.bytes);
    st.textures[0] = t;
    st.stage[0][kTssColorOp] = kTopSelectArg1;
    Clear(0);
    Quad(0, 0, 16, 16, 0xFFFFFFFFu);
    const uint32_t got = Pixel(8, 8);
    EXPECT_TRUE(Near(got, c.expect, 1)) << c.name << ": got " << Hex(got) << ", want " << Hex(c.expect);
  }
}

// One 4 x 4 block of each kind, made by hand: colours 0 white and 1 black, indices 0 to 3 by column.
std::vector<uint8_t> Dxt(Format f, bool transparent) {
  std::vector<uint8_t> b;
  if (f == kFmtDXT3) {
    // Explicit alpha, 4 bits a texel: row r has alpha 15 - 5r (15, 10, 5, 0).
    for (int r = 0; r < 4; ++r) {
      const uint8_t a = static_cast<uint8_t>(15 - 5 * r);
      b.push_back(static_cast<uint8_t>(a | a << 4));
      b.push_back(static_cast<uint8_t>(a | a << 4));
    }
  } else if (f == kFmtDXT5) {
    // End points 255 and 0 (eight levels); rows use indices 0, 1, 2 (6/7 255 + ...), 7.
    b.push_back(255);
    b.push_back(0);
    uint64_t bits = 0;
    const int rowIndex[4] = {0, 1, 2, 7};
    for (int t = 0; t < 16; ++t) bits |= static_cast<uint64_t>(rowIndex[t / 4]) << (3 * t);
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  // Colour block: c0 white (0xFFFF) > c1 black for four colours; swapped (c0 <= c1) for three
  // colours and transparent black at index 3.
  const uint16_t c0 = transparent ? 0x0000 : 0xFFFF, c1 = transparent ? 0xFFFF : 0x0000;
  b.push_back(static_cast<uint8_t>(c0));
  b.push_back(static_cast<uint8_t>(c0 >> 8));
  b.push_back(static_cast<uint8_t>(c1));
  b.push_back(static_cast<uint8_t>(c1 >> 8));
  for (int r = 0; r < 4; ++r) b.push_back(0xE4);  // columns 0, 1, 2, 3
  return b;
}

TEST(GlDxt, ProcessorDecoderOfHandMadeBlocks) {
  struct Case {
    const char* name;
    Format f;
    bool transparent;
    uint32_t expect[4][4];  // [row][column]
  };
  const Case cases[] = {
      {"DXT1 four colours", kFmtDXT1, false,
       {{0xFFFFFFFFu, 0xFF000000u, 0xFFAAAAAAu, 0xFF555555u}, {0xFFFFFFFFu, 0xFF000000u, 0xFFAAAAAAu, 0xFF555555u},
        {0xFFFFFFFFu, 0xFF000000u, 0xFFAAAAAAu, 0xFF555555u}, {0xFFFFFFFFu, 0xFF000000u, 0xFFAAAAAAu, 0xFF555555u}}},
      {"DXT1 transparent", kFmtDXT1, true,
       {{0xFF000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu, 0x00000000u}, {0xFF000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu, 0x00000000u},
        {0xFF000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu, 0x00000000u}, {0xFF000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu, 0x00000000u}}},
      {"DXT3", kFmtDXT3, false,
       {{0xFFFFFFFFu, 0xFF000000u, 0xFFAAAAAAu, 0xFF555555u}, {0xAAFFFFFFu, 0xAA000000u, 0xAAAAAAAAu, 0xAA555555u},
        {0x55FFFFFFu, 0x55000000u, 0x55AAAAAAu, 0x55555555u}, {0x00FFFFFFu, 0x00000000u, 0x00AAAAAAu, 0x00555555u}}},
      {"DXT5", kFmtDXT5, false,
       {{0xFFFFFFFFu, 0xFF000000u, 0xFFAAAAAAu, 0xFF555555u}, {0x00FFFFFFu, 0x00000000u, 0x00AAAAAAu, 0x00555555u},
        {0xDBFFFFFFu, 0xDB000000u, 0xDBAAAAAAu, 0xDB555555u}, {0x24FFFFFFu, 0x24000000u, 0x24AAAAAAu, 0x24555555u}}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> block = Dxt(c.f, c.transparent);
    uint32_t out[16];
    DecodeDxt(c.f, block.data(), 4, 4, out);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Hex(out[y * 4 + x]), Hex(c.expect[y][x])) << c.name << " texel " << x << "," << y;
  }
  // A 2 x 2 level still takes one whole block and keeps its top-left texels.
  const std::vector<uint8_t> block = Dxt(kFmtDXT1, false);
  uint32_t small[4];
  DecodeDxt(kFmtDXT1, block.data(), 2, 2, small);
  EXPECT_EQ(small[1], 0xFF000000u);
  EXPECT_EQ(LevelBytes(kFmtDXT1, 2, 2), 8u);
  EXPECT_EQ(LevelBytes(kFmtDXT3, 256, 256), 65536u);
  EXPECT_EQ(LevelBytes(kFmtDXT1, 256, 256), 32768u);
}

// The DXT blocks drawn through the GL, point-sampled 4 x 4 over the 16 x 16 target, on the S3TC
// path and on the processor's: both give the decoder's texels.
TEST_F(GlDraw, DxtTexturesAlikeOnBothPaths) {
  const struct {
    Format f;
    bool transparent;
  } cases[] = {{kFmtDXT1, false}, {kFmtDXT1, true}, {kFmtDXT3, false}, {kFmtDXT5, false}};
  for (bool s3tc : {true, false}) {
    TearDown();
    Open(s3tc);
    if (s3tc && !r_->s3tc()) {
      std::printf("the GL offers no S3TC; only the processor path is drawn\n");
      continue;
    }
    EXPECT_EQ(r_->s3tc(), s3tc);
    for (const auto& c : cases) {
      const std::vector<uint8_t> block = Dxt(c.f, c.transparent);
      uint32_t want[16];
      DecodeDxt(c.f, block.data(), 4, 4, want);
      GlTexture* t = Texture(c.f, 4, 4, block.data(), block.size());
      st.textures[0] = t;
      st.stage[0][kTssColorOp] = kTopSelectArg1;
      Clear(0x12345678u);
      Quad(0, 0, 16, 16, 0xFFFFFFFFu);
      const auto px = Read();
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const uint32_t got = px[static_cast<size_t>(y * 4 + 1) * 16 + x * 4 + 1];
          EXPECT_TRUE(Near(got, want[y * 4 + x], 1)) << (s3tc ? "S3TC " : "decoded ") << c.f << (c.transparent ? " transparent" : "")
                                                      << " texel " << x << "," << y << ": got " << Hex(got) << ", want "
                                                      << Hex(want[y * 4 + x]);
        }
    }
  }
}

TEST_F(GlDraw, MipLevelsMaxMipLevelAndLodBias) {
  // 16 x 16 with five levels, each one colour: red, green, blue, white, grey.
  const uint32_t colours[5] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF808080u};
  GlTexture* t = Texture(kFmtA8R8G8B8, 16, 16, nullptr, 0, 5);
  for (uint32_t l = 0; l < 5; ++l) {
    const uint32_t s = 16 >> l;
    std::vector<uint32_t> texels(s * s, colours[l]);
    r_->UploadTexture(t, l, 0, 0, s, s, texels.data(), s * 4);
  }
  st.textures[0] = t;
  st.stage[0][kTssColorOp] = kTopSelectArg1;
  st.sampler[0][kSampMipFilter] = 1;  // POINT
  struct Case {
    const char* name;
    float size;  // pixels the 16-texel quad covers
    uint32_t maxMip;
    float bias;
    uint32_t expect;
  } cases[] = {
      {"full size: level 0", 16, 0, 0.0f, colours[0]},
      {"half size: level 1", 8, 0, 0.0f, colours[1]},
      {"quarter size: level 2", 4, 0, 0.0f, colours[2]},
      {"full size, MAXMIPLEVEL 2", 16, 2, 0.0f, colours[2]},
      {"quarter size, MAXMIPLEVEL 1", 4, 1, 0.0f, colours[2]},
      {"MAXMIPLEVEL past the chain", 16, 9, 0.0f, colours[4]},
      {"full size, bias 1", 16, 0, 1.0f, colours[1]},
      {"half size, bias -1", 8, 0, -1.0f, colours[0]},
  };
  for (const Case& c : cases) {
    st.sampler[0][kSampMaxMipLevel] = c.maxMip;
    std::memcpy(&st.sampler[0][kSampMipMapLodBias], &c.bias, 4);
    Clear(0);
    Quad(0, 0, c.size, c.size, 0xFFFFFFFFu);
    EXPECT_EQ(Hex(Pixel(1, 1)), Hex(c.expect)) << c.name;
  }
}

TEST_F(GlDraw, RelockedRectangleReachesTheTexture) {
  std::vector<uint32_t> texels(16 * 16, 0xFF000080u);
  GlTexture* t = Texture(kFmtX8R8G8B8, 16, 16, texels.data(), 64);
  st.textures[0] = t;
  st.stage[0][kTssColorOp] = kTopSelectArg1;
  Quad(0, 0, 16, 16, 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(10, 10), 0xFF000080u);
  // Rows 8 to 11, columns 8 to 11, from memory with a wider pitch (the whole level's).
  for (int y = 8; y < 12; ++y)
    for (int x = 8; x < 12; ++x) texels[y * 16 + x] = 0x00FF8000u;
  r_->UploadTexture(t, 0, 8, 8, 4, 4, &texels[8 * 16 + 8], 64);
  Quad(0, 0, 16, 16, 0xFFFFFFFFu);
  const auto px = Read();
  EXPECT_EQ(px[10 * 16 + 10], 0xFFFF8000u);
  EXPECT_EQ(px[12 * 16 + 12], 0xFF000080u);
  EXPECT_EQ(px[7 * 16 + 8], 0xFF000080u);
}

TEST_F(GlDraw, AlphaTestComparesTheByteWithTheReference) {
  st.stage[0][kTssColorOp] = kTopSelectArg2;
  st.stage[0][kTssAlphaOp] = kTopSelectArg2;
  st.render[kRsAlphaTestEnable] = 1;
  const uint32_t alphas[] = {0, 1, 128, 255};  // 0, 1/255, about 0.5, 1
  const uint32_t refs[] = {0, 127, 128};
  for (uint32_t func = 1; func <= 8; ++func)
    for (uint32_t ref : refs)
      for (uint32_t a : alphas) {
        st.render[kRsAlphaFunc] = func;
        st.render[kRsAlphaRef] = ref;
        Clear(0xFF000000u);
        Quad(0, 0, 16, 16, a << 24 | 0xFFFFFF);
        const bool pass = func == 8 || (func == 2 && a < ref) || (func == 3 && a == ref) || (func == 4 && a <= ref) ||
                          (func == 5 && a > ref) || (func == 6 && a != ref) || (func == 7 && a >= ref);
        EXPECT_EQ(Pixel(8, 8) & 0xFFFFFF, pass ? 0xFFFFFFu : 0u) << "func " << func << " ref " << ref << " alpha " << a;
      }
}

TEST_F(GlDraw, BlendModesOfMaterialsEffectsAndSprites) {
  st.stage[0][kTssColorOp] = kTopSelectArg2;
  st.stage[0][kTssAlphaOp] = kTopSelectArg2;
  st.render[kRsAlphaBlendEnable] = 1;
  const uint32_t dst = 0xFF4080C0u, src = 0x60C08040u;
  const double sa = 0x60 / 255.0;
  struct Case {
    uint32_t srcBlend, destBlend;
    double s[3], d[3];  // factors on the source and destination colour channels (r, g, b)
  };
  auto ch = [](uint32_t c, int i) { return static_cast<double>(c >> (16 - 8 * i) & 255) / 255.0; };
  std::vector<Case> cases;
  const uint32_t pairs[][2] = {{5, 6}, {5, 2}, {2, 6}, {9, 1}, {10, 6}, {9, 2}};
  for (const auto& p : pairs) {
    Case c{p[0], p[1], {}, {}};
    for (int i = 0; i < 3; ++i) {
      auto factor = [&](uint32_t b) {
        switch (b) {
          case 1: return 0.0;
          case 2: return 1.0;
          case 5: return sa;
          case 6: return 1.0 - sa;
          case 9: return ch(dst, i);
          default: return 1.0 - ch(dst, i);  // 10
        }
      };
      c.s[i] = factor(c.srcBlend);
      c.d[i] = factor(c.destBlend);
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    st.render[kRsSrcBlend] = c.srcBlend;
    st.render[kRsDestBlend] = c.destBlend;
    Clear(dst);
    Quad(0, 0, 16, 16, src);
    const uint32_t got = Pixel(8, 8);
    for (int i = 0; i < 3; ++i) {
      const double want = std::min(1.0, ch(src, i) * c.s[i] + ch(dst, i) * c.d[i]) * 255.0;
      const double g = (got >> (16 - 8 * i) & 255);
      EXPECT_NEAR(g, want, 1.0) << "SRCBLEND " << c.srcBlend << " DESTBLEND " << c.destBlend << " channel " << i
                                 << ": got " << Hex(got);
    }
  }
}

TEST_F(GlDraw, VertexFogMixesTowardsTheFogColour) {
  st.stage[0][kTssColorOp] = kTopSelectArg2;
  st.stage[0][kTssAlphaOp] = kTopSelectArg2;
  st.render[kRsFogEnable] = 1;
  st.render[kRsFogColor] = 0x00204080u;
  const uint32_t c = 0x80E0C0A0u;
  const float fogs[] = {1.0f, 0.25f, 0.0f};
  for (float f : fogs) {
    Clear(0);
    Quad(0, 0, 16, 16, c, 0, 0, 1, 1, f);
    const uint32_t got = Pixel(8, 8);
    for (int s = 0; s < 24; s += 8) {
      const double want = Channel(st.render[kRsFogColor], s) * (1.0 - f) + Channel(c, s) * f;
      EXPECT_NEAR(Channel(got, s), want, 1.0) << "fog " << f << " channel " << s << ": got " << Hex(got);
    }
    EXPECT_EQ(Channel(got, 24), 0x80u) << "fog " << f << " keeps alpha";
  }
  // Fog off: the colour as it is.
  st.render[kRsFogEnable] = 0;
  Clear(0);
  Quad(0, 0, 16, 16, c, 0, 0, 1, 1, 0.0f);
  EXPECT_EQ(Pixel(8, 8), c);
}

TEST_F(GlDraw, TexelsLandOnPixelsExactly) {
  std::vector<uint32_t> texels(256);
  for (uint32_t i = 0; i < 256; ++i) texels[i] = 0xFF000000u | (i * 0x010307u & 0xFFFFFF);
  GlTexture* t = Texture(kFmtA8R8G8B8, 16, 16, texels.data(), 64);
  st.textures[0] = t;
  st.stage[0][kTssColorOp] = kTopSelectArg1;
  // Bilinear filtering too: at exact texel centres it gives the texel itself.
  st.sampler[0][kSampMagFilter] = st.sampler[0][kSampMinFilter] = 2;
  Clear(0);
  Quad(0, 0, 16, 16, 0xFFFFFFFFu);  // corners at -0.5 and 15.5
  EXPECT_EQ(Read(), texels);
}

// A texture level as the target: drawn top row first like Direct3D's memory, culled by the same
// on-screen winding, and read the right way up when sampled afterwards.
TEST_F(GlDraw, TextureTargetsKeepDirect3DRowsAndWinding) {
  if (!r_->CanDrawIntoTextures()) GTEST_SKIP() << "no clip control";
  GlTexture* target = Texture(kFmtX8R8G8B8, 16, 16, nullptr, 0);
  ASSERT_TRUE(r_->SetTarget(target, 0));
  st.stage[0][kTssColorOp] = kTopSelectArg2;
  st.stage[0][kTssAlphaOp] = kTopSelectArg2;
  const std::vector<Vertex> cw = {{-0.5f, -0.5f, 0.5f, 0xFFFF0000u, 0, 0, 1}, {7.5f, -0.5f, 0.5f, 0xFFFF0000u, 0, 0, 1},
                                  {-0.5f, 7.5f, 0.5f, 0xFFFF0000u, 0, 0, 1}};
  const std::vector<Vertex> ccw = {cw[0], cw[2], cw[1]};
  struct Case {
    uint32_t cull;
    bool clockwise, drawn;
  } cases[] = {{2, true, false}, {2, false, true}, {3, true, true}, {3, false, false}};
  std::vector<uint32_t> px(256);
  for (const Case& c : cases) {
    r_->Clear(1, 0xFF000000u, 1.0f, 0, Rect{0, 0, 16, 16}, nullptr);
    st.render[kRsCullMode] = c.cull;
    GlDrawState d = State();
    d.depth = nullptr;
    std::vector<uint16_t> idx = {0, 1, 2};
    r_->DrawIndexedUp(d, kPtTriangleList, 0, 3, 1, idx.data(), kFmtIndex16, (c.clockwise ? cw : ccw).data(), sizeof(Vertex));
    ASSERT_TRUE(r_->ReadTexture(target, 0, px.data(), 64));
    EXPECT_EQ(px[1 * 16 + 1] & 0xFFFFFF, c.drawn ? 0xFF0000u : 0u) << "cull " << c.cull << (c.clockwise ? " cw" : " ccw");
    EXPECT_EQ(px[14 * 16 + 14] & 0xFFFFFF, 0u);
  }
  // The red triangle at the top left again, and a clear of the top-right quarter.
  st.render[kRsCullMode] = 1;
  {
    GlDrawState d = State();
    d.depth = nullptr;
    const uint16_t idx[3] = {0, 1, 2};
    r_->DrawIndexedUp(d, kPtTriangleList, 0, 3, 1, idx, kFmtIndex16, cw.data(), sizeof(Vertex));
  }
  r_->Clear(1, 0xFF0000FFu, 1.0f, 0, Rect{8, 0, 16, 8}, nullptr);
  ASSERT_TRUE(r_->ReadTexture(target, 0, px.data(), 64));
  EXPECT_EQ(px[0 * 16 + 15] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(px[15 * 16 + 15] & 0xFFFFFF, 0u);
  // Sampled onto the back buffer: the red corner at the top left, the blue one at the top right.
  ASSERT_TRUE(r_->SetTarget(nullptr, 0));
  st.textures[0] = target;
  st.stage[0][kTssColorOp] = kTopSelectArg1;
  Clear(0);
  Quad(0, 0, 16, 16, 0xFFFFFFFFu);
  const auto bb = Read();
  EXPECT_EQ(bb[1 * 16 + 1] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(bb[1 * 16 + 14] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(bb[14 * 16 + 1] & 0xFFFFFF, 0u);
}

TEST_F(GlDraw, SixteenBitBackBufferReadsAs565) {
  TearDown();
  Open(true, kFmtR5G6B5);
  r_->Clear(1, 0xFFFF8040u, 1.0f, 0, Rect{0, 0, 16, 16}, nullptr);
  std::vector<uint16_t> px(256);
  ASSERT_TRUE(r_->ReadBackBuffer(px.data(), 32));
  EXPECT_EQ(px[0], static_cast<uint16_t>(31 << 11 | 32 << 5 | 8)) << std::hex << px[0];
  EXPECT_EQ(px[255], px[0]);
}

}  // namespace
