// The Direct3D 9 object's queries and checks over scripted adapters: mode lists per format,
// windowed and full-screen device types, texture, depth and render-target formats, and the codes
// for adapters that are not there.
#include "platform/d3d9/d3d9.h"

#include <gtest/gtest.h>

#include "platform/d3d9/d3d9_fake.h"

namespace {

using namespace d3d9;

class Adapters : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_shared<FakeBackend>();
    AdapterDesc a = FakeBackend::MakeAdapter("Card A", 1);
    FakeBackend::AddModes(&a, kFmtA2R10G10B10, {{1024, 768}});
    fake->Add(a);
    AdapterDesc b = FakeBackend::MakeAdapter("Card B", 2);
    b.current.format = kFmtR5G6B5;
    b.textureFormats = {kFmtR5G6B5, kFmtA4R4G4B4};
    b.depthFormats = {kFmtD16};
    fake->Add(b);
    d3d = Create(fake);
    ASSERT_NE(d3d, nullptr);
  }
  void TearDown() override { d3d->Release(); }
  std::shared_ptr<FakeBackend> fake;
  Direct3D9* d3d = nullptr;
};

TEST_F(Adapters, IdentifiersModesAndDesktop) {
  EXPECT_EQ(d3d->GetAdapterCount(), 2u);
  AdapterIdentifier id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), kOk);
  EXPECT_STREQ(id.description, "Card B");
  EXPECT_EQ(d3d->GetAdapterIdentifier(2, 0, &id), kErrInvalidCall);

  EXPECT_EQ(d3d->GetAdapterModeCount(0, kFmtX8R8G8B8), 5u);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, kFmtA2R10G10B10), 1u);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, kFmtX1R5G5B5), 0u);
  EXPECT_EQ(d3d->GetAdapterModeCount(5, kFmtX8R8G8B8), 0u);
  DisplayMode m;
  ASSERT_EQ(d3d->EnumAdapterModes(0, kFmtR5G6B5, 2, &m), kOk);
  EXPECT_EQ(m.width, 1024u);
  EXPECT_EQ(m.height, 768u);
  EXPECT_EQ(m.format, kFmtR5G6B5);
  EXPECT_EQ(d3d->EnumAdapterModes(0, kFmtR5G6B5, 5, &m), kErrInvalidCall);
  ASSERT_EQ(d3d->GetAdapterDisplayMode(1, &m), kOk);
  EXPECT_EQ(m.format, kFmtR5G6B5);
}

TEST_F(Adapters, DeviceTypeChecks) {
  struct Case {
    uint32_t adapter;
    DevType type;
    Format display, back;
    bool windowed;
    Result want;
  } cases[] = {
      {0, kDevTypeHal, kFmtX8R8G8B8, kFmtX8R8G8B8, false, kOk},
      {0, kDevTypeHal, kFmtX8R8G8B8, kFmtA8R8G8B8, false, kOk},
      {0, kDevTypeHal, kFmtA2R10G10B10, kFmtA2R10G10B10, false, kOk},
      {0, kDevTypeHal, kFmtX1R5G5B5, kFmtX1R5G5B5, false, kErrNotAvailable},  // no such modes
      {0, kDevTypeHal, kFmtX8R8G8B8, kFmtR5G6B5, false, kErrNotAvailable},
      {0, kDevTypeRef, kFmtX8R8G8B8, kFmtX8R8G8B8, false, kErrNotAvailable},
      {0, kDevTypeHal, kFmtX8R8G8B8, kFmtX8R8G8B8, true, kOk},           // the desktop's format
      {0, kDevTypeHal, kFmtR5G6B5, kFmtR5G6B5, true, kErrNotAvailable},   // not the desktop's
      {1, kDevTypeHal, kFmtR5G6B5, kFmtR5G6B5, true, kOk},
      {0, kDevTypeHal, kFmtUnknown, kFmtUnknown, true, kErrNotAvailable},
      {7, kDevTypeHal, kFmtX8R8G8B8, kFmtX8R8G8B8, true, kErrInvalidCall},
  };
  for (const Case& c : cases)
    EXPECT_EQ(d3d->CheckDeviceType(c.adapter, c.type, c.display, c.back, c.windowed), c.want)
        << "adapter " << c.adapter << " type " << c.type << " display " << c.display << " back " << c.back
        << " windowed " << c.windowed;
}

TEST_F(Adapters, FormatAndDepthChecks) {
  struct Case {
    uint32_t adapter;
    Format display;
    uint32_t usage;
    ResourceType rtype;
    Format check;
    Result want;
  } cases[] = {
      {0, kFmtX8R8G8B8, 0, kRTypeTexture, kFmtA8R8G8B8, kOk},
      {0, kFmtX8R8G8B8, 0, kRTypeTexture, kFmtDXT5, kOk},
      {1, kFmtR5G6B5, 0, kRTypeTexture, kFmtDXT1, kErrNotAvailable},
      {1, kFmtR5G6B5, 0, kRTypeTexture, kFmtA4R4G4B4, kOk},
      {0, kFmtX8R8G8B8, kUsageDepthStencil, kRTypeSurface, kFmtD24S8, kOk},
      {0, kFmtX8R8G8B8, kUsageDepthStencil, kRTypeSurface, kFmtD32, kErrNotAvailable},
      {0, kFmtX8R8G8B8, kUsageDepthStencil, kRTypeTexture, kFmtD24S8, kErrNotAvailable},
      {0, kFmtX8R8G8B8, kUsageRenderTarget, kRTypeTexture, kFmtA8R8G8B8, kOk},
      {0, kFmtX8R8G8B8, kUsageRenderTarget, kRTypeTexture, kFmtA4R4G4B4, kErrNotAvailable},
      {0, kFmtX1R5G5B5, 0, kRTypeTexture, kFmtA8R8G8B8, kErrNotAvailable},  // not a display format
      {0, kFmtUnknown, 0, kRTypeTexture, kFmtA8R8G8B8, kErrNotAvailable},
      {9, kFmtX8R8G8B8, 0, kRTypeTexture, kFmtA8R8G8B8, kErrInvalidCall},
  };
  for (const Case& c : cases)
    EXPECT_EQ(d3d->CheckDeviceFormat(c.adapter, kDevTypeHal, c.display, c.usage, c.rtype, c.check), c.want)
        << "adapter " << c.adapter << " display " << c.display << " usage " << c.usage << " rtype " << c.rtype
        << " format " << c.check;
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, kDevTypeHal, kFmtX8R8G8B8, kFmtX8R8G8B8, kFmtD16), kOk);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(1, kDevTypeHal, kFmtR5G6B5, kFmtR5G6B5, kFmtD24S8), kErrNotAvailable);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, kDevTypeHal, kFmtX1R5G5B5, kFmtX1R5G5B5, kFmtD16), kErrNotAvailable);
}

TEST_F(Adapters, CapsCarryTheAskedTypeAndOrdinal) {
  Caps c;
  ASSERT_EQ(d3d->GetDeviceCaps(1, kDevTypeHal, &c), kOk);
  EXPECT_EQ(c.adapterOrdinal, 1u);
  EXPECT_EQ(c.deviceType, kDevTypeHal);
  EXPECT_EQ(c.maxTextureWidth, 2048u);
  EXPECT_EQ(d3d->GetDeviceCaps(1, kDevTypeRef, &c), kErrNotAvailable);
  EXPECT_EQ(d3d->GetDeviceCaps(2, kDevTypeHal, &c), kErrInvalidCall);
}

TEST(Direct3DCreate, NoAdapterMeansNoObjectAndOnlyOneVersion) {
  auto empty = std::make_shared<FakeBackend>();
  EXPECT_EQ(Create(empty), nullptr);
  SetDefaultBackend(empty);
  EXPECT_EQ(Direct3DCreate9(kSdkVersion), nullptr);
  auto one = std::make_shared<FakeBackend>();
  one->Add(FakeBackend::MakeAdapter("Only", 3));
  SetDefaultBackend(one);
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  Direct3D9* d = Direct3DCreate9(kSdkVersion);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetAdapterCount(), 1u);
  d->Release();
  SetDefaultBackend(nullptr);
}

}  // namespace
