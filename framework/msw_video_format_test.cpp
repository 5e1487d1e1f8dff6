// Format choices over scripted adapters: the back buffer of each colour mode (A2R10G10B10 first
// for 32-bit full screen, the desktop's format when windowed), depth and texture formats in their
// order of preference, compression and shader checks, names, and no 3D object at all.
#include "framework/msw_video_format.h"

#include <gtest/gtest.h>

#include "framework/tsl_startup.h"
#include "platform/d3d9/d3d9_fake.h"

namespace {

using namespace d3d9;

class Formats : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_shared<FakeBackend>();
    // 0: a plain capable adapter. 1: 10-bit full screen and D32 depth. 2: a 16-bit desktop with
    // only X1R5G5B5 full screen, A1R5G5B5 and A4R4G4B4 textures, no DXT, D16 depth, old shaders.
    fake->Add(FakeBackend::MakeAdapter("plain", 1));
    AdapterDesc b = FakeBackend::MakeAdapter("ten", 2);
    FakeBackend::AddModes(&b, kFmtA2R10G10B10, {{1280, 960}});
    b.depthFormats = {kFmtD16, kFmtD32, kFmtD24S8};
    b.renderTargetFormats.push_back(kFmtA2R10G10B10);
    fake->Add(b);
    AdapterDesc c = FakeBackend::MakeAdapter("old", 3);
    c.current.format = kFmtR5G6B5;
    c.modes.clear();
    FakeBackend::AddModes(&c, kFmtX1R5G5B5, {{640, 480}});
    c.textureFormats = {kFmtA1R5G5B5, kFmtA4R4G4B4};
    c.depthFormats = {kFmtD16};
    c.caps.vertexShaderVersion = VsVersion(1, 1);
    c.caps.pixelShaderVersion = PsVersion(1, 4);
    fake->Add(c);
    AdapterDesc d = FakeBackend::MakeAdapter("few", 4);  // shaders 2.0 but too few streams and stages
    d.caps.maxStreams = 8;
    d.caps.maxTextureBlendStages = 4;
    fake->Add(d);
    d3d = Create(fake);
    tslMswDirect3D = d3d;
  }
  void TearDown() override {
    tslMswDirect3D = nullptr;
    d3d->Release();
  }
  std::shared_ptr<FakeBackend> fake;
  Direct3D9* d3d = nullptr;
};

TEST_F(Formats, RenderDepthAndTextureFormats) {
  struct Case {
    int32_t colour;
    uint32_t adapter;
    Format render, depth, colourTexture, alphaTexture;
  } cases[] = {
      {0, 0, kFmtX8R8G8B8, kFmtD24S8, kFmtA8R8G8B8, kFmtA8R8G8B8},
      {0, 1, kFmtA2R10G10B10, kFmtD32, kFmtA8R8G8B8, kFmtA8R8G8B8},
      {1, 0, kFmtR5G6B5, kFmtD24S8, kFmtR5G6B5, kFmtA4R4G4B4},
      {1, 2, kFmtX1R5G5B5, kFmtD16, kFmtA1R5G5B5, kFmtA4R4G4B4},
      {0, 2, kFmtUnknown, kFmtUnknown, kFmtUnknown, kFmtUnknown},
      {2, 0, kFmtX8R8G8B8, kFmtD24S8, kFmtA8R8G8B8, kFmtA8R8G8B8},
      {2, 2, kFmtR5G6B5, kFmtD16, kFmtA1R5G5B5, kFmtA4R4G4B4},  // the 16-bit desktop
      {3, 0, kFmtUnknown, kFmtUnknown, kFmtUnknown, kFmtUnknown},
      {-1, 0, kFmtUnknown, kFmtUnknown, kFmtUnknown, kFmtUnknown},
      {0, 9, kFmtUnknown, kFmtUnknown, kFmtUnknown, kFmtUnknown},
  };
  for (const Case& c : cases) {
    const uint32_t render = _tslMswVideoGetRenderFormat(c.colour, c.adapter);
    EXPECT_EQ(render, c.render) << "colour " << c.colour << " adapter " << c.adapter;
    EXPECT_EQ(_tslMswVideoGetDepthFormat(render, c.adapter), c.depth) << "colour " << c.colour << " adapter " << c.adapter;
    EXPECT_EQ(_tslMswVideoGetColorTextureFormat(c.adapter, render), c.colourTexture)
        << "colour " << c.colour << " adapter " << c.adapter;
    EXPECT_EQ(_tslMswVideoGetAlphaTextureFormat(render, c.adapter), c.alphaTexture)
        << "colour " << c.colour << " adapter " << c.adapter;
  }
}

TEST_F(Formats, CompressionAndShaders) {
  EXPECT_TRUE(_tslMswVideoCanCompress(0, kFmtX8R8G8B8));
  EXPECT_FALSE(_tslMswVideoCanCompress(2, kFmtR5G6B5));
  EXPECT_FALSE(_tslMswVideoCanCompress(0, kFmtUnknown));
  fake->At(0).textureFormats = {kFmtA8R8G8B8, kFmtDXT5};  // either one is enough
  EXPECT_TRUE(_tslMswVideoCanCompress(0, kFmtX8R8G8B8));
  struct Case {
    uint32_t adapter;
    bool vs, ps;
  } cases[] = {{0, true, true}, {2, false, false}, {3, false, false}, {7, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(_tslMswVideoHasVertexShader(c.adapter), c.vs) << "adapter " << c.adapter;
    EXPECT_EQ(_tslMswVideoHasPixelShader(c.adapter), c.ps) << "adapter " << c.adapter;
  }
}

TEST_F(Formats, NamesAndFamilies) {
  struct Case {
    Format f;
    const char16_t* name;
    bool is16;
  } cases[] = {
      {kFmtA8R8G8B8, u"A8R8G8B8", false}, {kFmtX8R8G8B8, u"X8R8G8B8", false}, {kFmtA2R10G10B10, u"A2R10G10B10", false},
      {kFmtR5G6B5, u"R5G6B5", true},      {kFmtX1R5G5B5, u"X1R5G5B5", true},  {kFmtA1R5G5B5, u"A1R5G5B5", true},
      {kFmtA4R4G4B4, u"A4R4G4B4", true},  {kFmtD32, u"D32", true},            {kFmtD24S8, u"D24S8", true},
      {kFmtD24X8, u"D24X8", true},        {kFmtD24X4S4, u"D24X4S4", true},    {kFmtD16, u"D16", true},
      {kFmtDXT1, u"DXT1", true},          {kFmtDXT5, u"DXT5", true},          {kFmtR8G8B8, u"UNKNOWN", true},
      {kFmtUnknown, u"UNKNOWN", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::u16string(_tslMswVideoFormatName(c.f)), c.name) << "format " << c.f;
    EXPECT_EQ(_tslMswVideoIs16Bit(c.f), c.is16) << "format " << c.f;
  }
}

TEST(FormatsWithout3D, EverythingIsNothing) {
  ASSERT_EQ(tslMswDirect3D, nullptr);
  for (int32_t colour = 0; colour < 3; ++colour) EXPECT_EQ(_tslMswVideoGetRenderFormat(colour, 0), kFmtUnknown);
  EXPECT_EQ(_tslMswVideoGetDepthFormat(kFmtX8R8G8B8, 0), kFmtUnknown);
  EXPECT_EQ(_tslMswVideoGetColorTextureFormat(0, kFmtX8R8G8B8), kFmtUnknown);
  EXPECT_EQ(_tslMswVideoGetAlphaTextureFormat(kFmtX8R8G8B8, 0), kFmtUnknown);
  EXPECT_FALSE(_tslMswVideoCanCompress(0, kFmtX8R8G8B8));
  EXPECT_FALSE(_tslMswVideoHasVertexShader(0));
  EXPECT_FALSE(_tslMswVideoHasPixelShader(0));
}

}  // namespace
