// The OpenGL backend on this machine's driver (Mesa's software renderer when headless): the probe,
// the adapters it describes and their identifiers, and the driver version read from the version
// text.
#include "platform/d3d9/d3d9_gl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace d3d9;

TEST(GlProbe, AdaptersHaveWhatTheGameNeeds) {
  GlProbe probe;
  ASSERT_TRUE(ProbeGl(&probe)) << "no OpenGL through EGL on this machine";
  EXPECT_FALSE(probe.renderer.empty());
  EXPECT_GE(probe.major * 10 + probe.minor, 33);
  Direct3D9* d3d = Create(CreateGlBackend());
  ASSERT_NE(d3d, nullptr);
  ASSERT_GE(d3d->GetAdapterCount(), 1u);
  AdapterIdentifier first;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &first), kOk);
  EXPECT_EQ(std::string(first.description), probe.renderer);
  for (uint32_t a = 0; a < d3d->GetAdapterCount(); ++a) {
    AdapterIdentifier id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(a, 0, &id), kOk);
    EXPECT_EQ(id.deviceIdentifier, first.deviceIdentifier) << "adapter " << a;
    Caps c;
    ASSERT_EQ(d3d->GetDeviceCaps(a, kDevTypeHal, &c), kOk);
    const uint32_t dev = kDevCapsDrawPrimTlVertex | kDevCapsHwRasterization;
    const uint32_t misc = kPMiscCapsMaskZ | kPMiscCapsCullNone | kPMiscCapsCullCW | kPMiscCapsCullCCW;
    EXPECT_EQ(c.devCaps & dev, dev);
    EXPECT_EQ(c.primitiveMiscCaps & misc, misc);
    EXPECT_GE(c.maxTextureWidth, 1024u);
    EXPECT_GE(c.maxTextureHeight, 1024u);
    DisplayMode desk;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(a, &desk), kOk);
    EXPECT_EQ(d3d->CheckDeviceType(a, kDevTypeHal, desk.format, desk.format, true), kOk);
    EXPECT_EQ(d3d->CheckDeviceFormat(a, kDevTypeHal, desk.format, 0, kRTypeTexture, kFmtA8R8G8B8), kOk);
  }
  d3d->Release();
}

TEST(GlProbe, WithoutADisplayTheDeviceAloneIsOneAdapter) {
  const char* was = std::getenv("SDL_VIDEODRIVER");
  const std::string saved = was ? was : "";
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  Direct3D9* d3d = Create(CreateGlBackend());
  if (was) setenv("SDL_VIDEODRIVER", saved.c_str(), 1); else unsetenv("SDL_VIDEODRIVER");
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  DisplayMode desk;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desk), kOk);
  EXPECT_EQ(desk.format, kFmtX8R8G8B8);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, kFmtX8R8G8B8), 0u);
  EXPECT_EQ(d3d->CheckDeviceType(0, kDevTypeHal, kFmtX8R8G8B8, kFmtX8R8G8B8, true), kOk);
  EXPECT_EQ(d3d->CheckDeviceType(0, kDevTypeHal, kFmtX8R8G8B8, kFmtX8R8G8B8, false), kErrNotAvailable);
  d3d->Release();
}

TEST(GlProbe, DescriptionFromProbe) {
  struct Case {
    const char* version;
    uint32_t high, low;
  } cases[] = {
      {"4.5 (Core Profile) Mesa 22.3.6", 22u << 16 | 3, 6u << 16},
      {"4.6.0 Vendor 535.104.05", 535u << 16 | 104, 5u << 16},
      {"3.3", 3u << 16 | 3, 0},
      {"no numbers", 0, 0},
      {"", 0, 0},
      {"9.99999.1.2.3", 9u << 16 | 0xFFFF, 1u << 16 | 2},
  };
  for (const Case& c : cases) {
    GlProbe p;
    p.vendor = "V";
    p.renderer = "R";
    p.version = c.version;
    AdapterDesc a = DescribeGlAdapter(p, DisplayMode{640, 480, 60, kFmtX8R8G8B8}, {});
    EXPECT_EQ(a.identifier.driverVersionHighPart, c.high) << c.version;
    EXPECT_EQ(a.identifier.driverVersionLowPart, c.low) << c.version;
  }
  GlProbe p1, p2;
  p1.vendor = p2.vendor = "Mesa";
  p1.renderer = "llvmpipe";
  p2.renderer = "llvmpipf";
  p1.maxTextureSize = 512;
  const AdapterDesc a1 = DescribeGlAdapter(p1, {}, {}), a1b = DescribeGlAdapter(p1, {}, {}), a2 = DescribeGlAdapter(p2, {}, {});
  EXPECT_EQ(a1.identifier.deviceIdentifier, a1b.identifier.deviceIdentifier);
  EXPECT_NE(a1.identifier.deviceIdentifier, a2.identifier.deviceIdentifier);
  EXPECT_EQ(a1.caps.maxTextureWidth, 512u);
  // Driver texts are UTF-8; the description is code page 932, '?' where a character has no place.
  GlProbe p3;
  p3.renderer = "Gr\xC3\xA4" "fik \xE6\xBC\xA2 \xF0\x9F\x98\x80";
  EXPECT_STREQ(DescribeGlAdapter(p3, {}, {}).identifier.description, "Gr??fik ??? ????");
  p3.renderer = "\xE6\xBC\xA2";
  EXPECT_STREQ(DescribeGlAdapter(p3, {}, {}).identifier.description, "\x8A\xBF");
  p3.renderer = std::string(600, 'r');
  EXPECT_EQ(std::strlen(DescribeGlAdapter(p3, {}, {}).identifier.description), 511u);
  // Without compressed formats in the driver, DXT textures are still offered (decoded on the
  // processor), and the capabilities are those of every adapter of the game's device.
  p1.s3tc = false;
  const AdapterDesc noS3tc = DescribeGlAdapter(p1, {}, {});
  for (Format f : {kFmtDXT1, kFmtDXT3, kFmtDXT5})
    EXPECT_NE(std::find(noS3tc.textureFormats.begin(), noS3tc.textureFormats.end(), f), noS3tc.textureFormats.end()) << f;
  EXPECT_EQ(noS3tc.caps.textureCaps, 0x4005u);
  EXPECT_EQ(noS3tc.caps.devCaps, 0x190400u);
  EXPECT_EQ(noS3tc.caps.primitiveMiscCaps, 0x72u);
  EXPECT_EQ(noS3tc.caps.maxTextureBlendStages, 8u);
  EXPECT_EQ(noS3tc.caps.maxSimultaneousTextures, 8u);
  EXPECT_EQ(noS3tc.caps.maxStreams, 16u);
  EXPECT_EQ(noS3tc.caps.maxVertexShaderConst, 256u);
}

}  // namespace
