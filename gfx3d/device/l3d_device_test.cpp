// Device creation as a table on scripted adapters (modes, caps, options, refused creations), the
// capability report and texture-format log byte for byte, restore after loss and resize, the
// viewport and the screenshot.
#include "gfx3d/device/l3d_device.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "base/dfile.h"
#include "gfx3d/device/l3d_format.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "image/dimage.h"
#include "image/dimg_file.h"

namespace {

using namespace d3d9;
using l3dtest::FatalOf;

class Device : public l3dtest::Fixture {
 protected:
  void TearDown() override {
    dev.Release();
    l3dtest::Fixture::TearDown();
  }
  int win = 0;  // its address is the test window
  L3DDevice dev;
};

struct CreateRow {
  const char* what;
  std::function<void(AdapterDesc&, FakeDeviceLog&)> setup;
  uint32_t bpp, width, height, options;
  // Expected, unless fatal is set.
  uint32_t caps;
  bool windowed;
  int32_t colorDepth;
  Format fullFormat, colorFormat, alphaFormat;
  std::vector<std::string> creates;  // the CreateDevice calls: flags and windowed
  const char* fatal = nullptr;
};

constexpr uint32_t kFull = L3D_DEVCAPS_FULLSCREEN, kWin = L3D_DEVCAPS_WINDOW, kDxt = L3D_DEVCAPS_TEXCOMPRESS,
                   kVs = L3D_DEVCAPS_VSHADER, kPs = L3D_DEVCAPS_PSHADER, kMip = L3D_DEVCAPS_MIPMAP;
constexpr uint32_t kMipOpt = L3D_CREATE_MIPMAP;
const std::string kMixedWin = "0x84 windowed 1", kMixedFull = "0x84 windowed 0", kSoftWin = "0x24 windowed 1",
                  kSoftFull = "0x24 windowed 0";

void NoSetup(AdapterDesc&, FakeDeviceLog&) {}

TEST_F(Device, CreateTable) {
  const std::vector<CreateRow> rows = {
      {"window setting", NoSetup, 0, 0, 0, kMipOpt | L3D_CREATE_WINDOW, kWin | kVs | kPs | kMip, true, 32,
       kFmtUnknown, kFmtX8R8G8B8, kFmtA8R8G8B8, {kMixedWin}},
      {"full screen 32 preferred over the window", NoSetup, 32, 800, 600, kMipOpt,
       kFull | kWin | kVs | kPs | kMip, false, 32, kFmtX8R8G8B8, kFmtX8R8G8B8, kFmtA8R8G8B8, {kMixedFull}},
      {"both, window asked for", NoSetup, 32, 800, 600, L3D_CREATE_WINDOW, kFull | kWin | kVs | kPs, true, 32,
       kFmtX8R8G8B8, kFmtX8R8G8B8, kFmtA8R8G8B8, {kMixedWin}},
      {"16-bit full screen on a 32-bit desktop: depth is the larger", NoSetup, 16, 640, 480, 0,
       kFull | kWin | kVs | kPs, false, 32, kFmtR5G6B5, kFmtX8R8G8B8, kFmtA8R8G8B8, {kMixedFull}},
      {"bpp 32 without a 32-bit mode of the size: the window, no other depth",
       [](AdapterDesc& a, FakeDeviceLog&) { FakeBackend::RemoveModes(&a, kFmtX8R8G8B8, 800, 600); }, 32, 800,
       600, 0, kWin | kVs | kPs, true, 32, kFmtUnknown, kFmtX8R8G8B8, kFmtA8R8G8B8, {kMixedWin}},
      {"full screen only: 16-bit depth chooses 16-bit formats",
       [](AdapterDesc& a, FakeDeviceLog&) { a.current.format = kFmtA2R10G10B10; }, 16, 640, 480, 0,
       kFull | kVs | kPs, false, 16, kFmtR5G6B5, kFmtR5G6B5, kFmtA4R4G4B4, {kMixedFull}},
      {"window only on a 16-bit desktop",
       [](AdapterDesc& a, FakeDeviceLog&) { a.current.format = kFmtR5G6B5; }, 0, 0, 0, 0, kWin | kVs | kPs,
       true, 16, kFmtUnknown, kFmtR5G6B5, kFmtA4R4G4B4, {kMixedWin}},
      {"desktop outside the table, window setting: fatal",
       [](AdapterDesc& a, FakeDeviceLog&) { a.current.format = kFmtA2R10G10B10; }, 0, 0, 0, L3D_CREATE_WINDOW, 0,
       false, 0, 0, 0, 0, {}, "[L3DDevice::Create] D3D機能が利用できませんでした(Fake adapter/fake1.drv)"},
      {"no depth format of 24 bits: fatal",
       [](AdapterDesc& a, FakeDeviceLog&) { a.depthFormats = {kFmtD16}; }, 32, 800, 600, 0, 0, false, 0, 0, 0, 0,
       {}, "[L3DDevice::Create] D3D機能が利用できませんでした(Fake adapter/fake1.drv)"},
      {"full screen fails, the window works",
       [](AdapterDesc&, FakeDeviceLog& l) { l.Script("Open", kErrNotAvailable, 2); }, 32, 800, 600, 0,
       kFull | kWin | kVs | kPs, true, 32, kFmtX8R8G8B8, kFmtX8R8G8B8, kFmtA8R8G8B8,
       {kMixedFull, kSoftFull, kMixedWin}},
      {"everything fails: fatal",
       [](AdapterDesc&, FakeDeviceLog& l) { l.Script("Open", kErrNotAvailable, 4); }, 32, 800, 600, 0, 0, false,
       0, 0, 0, 0, {}, "[L3DDevice::Create] D3Dデバイスが作成できません"},
      {"window only fails: fatal after one round",
       [](AdapterDesc&, FakeDeviceLog& l) { l.Script("Open", kErrNotAvailable, 2); }, 0, 0, 0, 0, 0, false, 0, 0,
       0, 0, {}, "[L3DDevice::Create] D3Dデバイスが作成できません"},
      {"vs 1.1, mixed refused: software and no vertex shaders",
       [](AdapterDesc& a, FakeDeviceLog& l) {
         a.caps.vertexShaderVersion = VsVersion(1, 1);
         l.Script("Open", kErrNotAvailable, 1);
       },
       0, 0, 0, 0, kWin | kPs, true, 32, kFmtUnknown, kFmtX8R8G8B8, kFmtA8R8G8B8, {kMixedWin, kSoftWin}},
      {"vs 1.0 and ps 1.0: software from the start",
       [](AdapterDesc& a, FakeDeviceLog&) {
         a.caps.vertexShaderVersion = VsVersion(1, 0);
         a.caps.pixelShaderVersion = PsVersion(1, 0);
       },
       0, 0, 0, 0, kWin, true, 32, kFmtUnknown, kFmtX8R8G8B8, kFmtA8R8G8B8, {kSoftWin}},
      {"compressed textures in both modes", NoSetup, 16, 640, 480, L3D_CREATE_TEXCOMPRESS,
       kFull | kWin | kDxt | kVs | kPs, false, 32, kFmtR5G6B5, kFmtX8R8G8B8, kFmtA8R8G8B8, {kMixedFull}},
      {"compressed textures refused in the full-screen mode",
       [](AdapterDesc& a, FakeDeviceLog&) { a.refusedTextures = {{kFmtR5G6B5, kFmtDXT1}}; }, 16, 640, 480,
       L3D_CREATE_TEXCOMPRESS, kFull | kWin | kVs | kPs, false, 32, kFmtR5G6B5, kFmtX8R8G8B8, kFmtA8R8G8B8,
       {kMixedFull}},
      {"compressed textures refused in the window",
       [](AdapterDesc& a, FakeDeviceLog&) { a.refusedTextures = {{kFmtX8R8G8B8, kFmtDXT3}}; }, 16, 640, 480,
       L3D_CREATE_TEXCOMPRESS, kFull | kWin | kVs | kPs, false, 32, kFmtR5G6B5, kFmtX8R8G8B8, kFmtA8R8G8B8,
       {kMixedFull}},
      {"no mip maps in the caps",
       [](AdapterDesc& a, FakeDeviceLog&) { a.caps.textureCaps &= ~kPTextureCapsMipMap; }, 0, 0, 0, kMipOpt,
       kWin | kVs | kPs, true, 32, kFmtUnknown, kFmtX8R8G8B8, kFmtA8R8G8B8, {kMixedWin}},
      {"depth 16: R5G6B5 and A8R8G8B8 offered",
       [](AdapterDesc& a, FakeDeviceLog&) {
         a.current.format = kFmtR5G6B5;
         a.textureFormats = {kFmtR5G6B5, kFmtA8R8G8B8};
       },
       0, 0, 0, 0, kWin | kVs | kPs, true, 16, kFmtUnknown, kFmtR5G6B5, kFmtA8R8G8B8, {kMixedWin}},
      {"depth 32: X8R8G8B8 and A4R4G4B4 offered",
       [](AdapterDesc& a, FakeDeviceLog&) { a.textureFormats = {kFmtA4R4G4B4, kFmtX8R8G8B8}; }, 0, 0, 0, 0,
       kWin | kVs | kPs, true, 32, kFmtUnknown, kFmtX8R8G8B8, kFmtA4R4G4B4, {kMixedWin}},
      {"depth 16 with 32-bit textures only",
       [](AdapterDesc& a, FakeDeviceLog&) {
         a.current.format = kFmtR5G6B5;
         a.textureFormats = {kFmtA8B8G8R8, kFmtX8B8G8R8};
       },
       0, 0, 0, 0, kWin | kVs | kPs, true, 16, kFmtUnknown, kFmtX8B8G8R8, kFmtA8B8G8R8, {kMixedWin}},
      {"no colour texture format: fatal",
       [](AdapterDesc& a, FakeDeviceLog&) { a.textureFormats = {kFmtDXT1}; }, 0, 0, 0, 0, 0, false, 0, 0, 0, 0,
       {kMixedWin}, "[L3DDevice::_CreateTexture] カラーテクスチャフォーマットが見つかりません"},
      {"no alpha texture format: fatal",
       [](AdapterDesc& a, FakeDeviceLog&) { a.textureFormats = {kFmtX8R8G8B8, kFmtA1R5G5B5}; }, 0, 0, 0, 0, 0,
       false, 0, 0, 0, 0, {kMixedWin}, "[L3DDevice::_CreateTexture] アルファテクスチャフォーマットが見つかりません"},
  };
  for (const CreateRow& r : rows) {
    SCOPED_TRACE(r.what);
    dev.Release();
    l3dTerm();
    fake->Clear();
    fake->log().Clear();
    AdapterDesc& a = AddAdapter();
    r.setup(a, fake->log());
    Init();
    StartTrace();
    if (r.fatal) {
      EXPECT_EQ(FatalOf([&] { dev.Create(&win, 0, r.bpp, r.width, r.height, r.options); }), r.fatal);
      if (!r.creates.empty()) {
        EXPECT_EQ(Traced("CreateDevice").size(), r.creates.size());
      }
      continue;
    }
    dev.Create(&win, 0, r.bpp, r.width, r.height, r.options);
    ASSERT_NE(dev.device, nullptr);
    EXPECT_EQ(dev.caps, r.caps);
    EXPECT_EQ(dev.windowFlag, r.windowed);
    EXPECT_EQ(dev.colorDepth, r.colorDepth);
    if (r.caps & kFull) {
      EXPECT_EQ(dev.fullParams.backBufferFormat, r.fullFormat);
    }
    EXPECT_EQ(dev.colorFormat, r.colorFormat);
    EXPECT_EQ(dev.alphaFormat, r.alphaFormat);
    std::vector<std::string> creates;
    for (const std::string& l : Traced("CreateDevice")) {
      const size_t flags = l.find("0x");
      const size_t windowed = l.find("windowed ");
      creates.push_back(l.substr(flags, 4) + " " + l.substr(windowed, 10));
    }
    EXPECT_EQ(creates, r.creates);
  }
}

TEST_F(Device, ParameterSets) {
  AddAdapter();
  Init();
  l3dtest::ClientSizes()[&win] = {0, 0};  // a minimised window still gets a back buffer
  dev.Create(&win, 0, 32, 1024, 768, 0);
  const PresentParameters& f = dev.fullParams;
  EXPECT_EQ(f.backBufferWidth, 1024u);
  EXPECT_EQ(f.backBufferHeight, 768u);
  EXPECT_EQ(f.backBufferFormat, kFmtX8R8G8B8);
  EXPECT_EQ(f.backBufferCount, 1u);  // the device completes 0 to 1 and writes it back
  EXPECT_EQ(f.swapEffect, kSwapEffectDiscard);
  EXPECT_FALSE(f.windowed);
  EXPECT_TRUE(f.enableAutoDepthStencil);
  EXPECT_EQ(f.autoDepthStencilFormat, kFmtD24X8);
  EXPECT_EQ(f.presentationInterval, kPresentIntervalDefault);
  EXPECT_EQ(f.deviceWindow, nullptr);
  const PresentParameters& w = dev.windowParams;
  EXPECT_EQ(w.backBufferWidth, 1u);
  EXPECT_EQ(w.backBufferHeight, 1u);
  EXPECT_EQ(w.backBufferFormat, kFmtX8R8G8B8);
  EXPECT_EQ(w.backBufferCount, 0u);
  EXPECT_TRUE(w.windowed);
  EXPECT_TRUE(w.enableAutoDepthStencil);
  EXPECT_EQ(w.autoDepthStencilFormat, kFmtD24X8);
  EXPECT_EQ(w.presentationInterval, kPresentIntervalImmediate);
  EXPECT_EQ(dev.d3dCaps.adapterOrdinal, 0u);
}

TEST_F(Device, DepthsTriedForAnyColourDepth) {
  struct Row {
    Format desktop;
    std::vector<std::string> counts;
  };
  const std::string r565 = "GetAdapterModeCount(0, R5G6B5)", x555 = "GetAdapterModeCount(0, X1R5G5B5)",
                    x444 = "GetAdapterModeCount(0, X4R4G4B4)", x888 = "GetAdapterModeCount(0, X8R8G8B8)",
                    b888 = "GetAdapterModeCount(0, X8B8G8R8)", r888 = "GetAdapterModeCount(0, R8G8B8)";
  const std::vector<Row> rows = {
      {kFmtR5G6B5, {r565, x555, x444, r565, x555, x444, x888, b888, r888}},
      {kFmtX8R8G8B8, {x888, b888, r565, x555, x444, x888, b888, r888}},
      {kFmtA2R10G10B10, {r565, x555, x444, x888, b888, r888}},
  };
  for (const Row& r : rows) {
    dev.Release();
    l3dTerm();
    fake->Clear();
    AddAdapter().current.format = r.desktop;
    Init();
    StartTrace();
    // No mode of this size anywhere: every candidate depth is tried; the window takes over.
    if (r.desktop == kFmtA2R10G10B10) {
      EXPECT_NE(FatalOf([&] { dev.Create(&win, 0, 0, 333, 222, 0); }), "(no fatal error)");
    } else {
      dev.Create(&win, 0, 0, 333, 222, 0);
    }
    std::vector<std::string> counts;
    for (const std::string& l : Traced("GetAdapterModeCount")) {
      counts.push_back(l);
      if (counts.size() == r.counts.size()) break;
    }
    EXPECT_EQ(counts, r.counts) << r.desktop;
  }
  // The first depth with a mode of the size wins: 32 on a 32-bit desktop.
  dev.Release();
  l3dTerm();
  fake->Clear();
  AddAdapter();
  Init();
  dev.Create(&win, 0, 0, 640, 480, 0);
  EXPECT_EQ(dev.fullParams.backBufferFormat, kFmtX8R8G8B8);
  EXPECT_EQ(dev.colorDepth, 32);
}

TEST_F(Device, CreateFatalArguments) {
  AddAdapter();
  Init();
  EXPECT_EQ(FatalOf([&] { dev.Create(&win, 1, 0, 0, 0, 0); }),
            "[L3DDevice::Create] 指定されたアダプタ番号(1)は存在しない");
  dev.Create(&win, 0, 0, 0, 0, 0);
  EXPECT_EQ(FatalOf([&] { dev.Create(&win, 0, 0, 0, 0, 0); }), "[L3DDevice::Create] すでに作成されている");
}

// The report and the texture-format log as the device writes them, for a driver whose strings
// hold a '%' and a description whose byte 255 is the first of a double-byte character.
TEST_F(Device, ReportAndTextureLogByteForByte) {
  AdapterDesc& a = AddAdapter();
  std::string description = std::string(254, 'D') + "\x82\xA0" + std::string(44, 'E');
  ASSERT_EQ(description.size(), 300u);
  std::memset(a.identifier.description, 0, sizeof a.identifier.description);
  std::memcpy(a.identifier.description, description.data(), description.size());
  std::snprintf(a.identifier.driver, sizeof a.identifier.driver, "50%% %%s");
  a.identifier.driverVersionHighPart = 6u << 16 | 14u;
  a.identifier.driverVersionLowPart = 10u << 16 | 8512u;
  a.caps.vertexShaderVersion = VsVersion(1, 1);
  a.caps.maxVertexShaderConst = 96;
  fake->log().Script("Open", kErrNotAvailable, 1);  // mixed refused: the report says disable
  Init();
  l3dtest::ClientSizes()[&win] = {320, 200};
  log.clear();
  dev.Create(&win, 0, 16, 800, 600, L3D_CREATE_TEXCOMPRESS | L3D_CREATE_MIPMAP);
  const std::string cut = std::string(254, 'D');
  const std::string expected =
      "[L3DDevice::_CreateTextureManager]\r\n\tColor texture format: X8R8G8B8\r\n\tAlpha texture format: "
      "A8R8G8B8\r\n\n"
      "[L3DDevice::Create] Using a D3D Adapter is " +
      cut +
      "(50% %s v6.14.10.8512).\r\n"
      "\tFullscreen:\r\n\t\tBackbuffer: 800x600x16(R5G6B5)\r\n\t\tDepth: D24X8\r\n"
      "\tWindow:\r\n\t\tBackbuffer: 320x200x32(X8R8G8B8)\r\n\t\tDepth: D24X8\r\n"
      "\tStencil: disable\r\n\tTexture Compress: enable\r\n\tVertex Shader: disable\r\n\tVertex Shader Const: "
      "96\r\n\tVertex Shader Matrix: 256\r\n\tPixel Shader: enable\r\n\tTexture mipmap: enable\r\n\n";
  EXPECT_EQ(log, expected);
  EXPECT_EQ(dev.caps & L3D_DEVCAPS_VSHADER, 0u);
  // A fatal text cuts the description the same way.
  dev.Release();
  fake->At(0).depthFormats = {};
  EXPECT_EQ(FatalOf([&] { dev.Create(&win, 0, 16, 800, 600, 0); }),
            "[L3DDevice::Create] D3D機能が利用できませんでした(" + cut + "/50% %s)");
}

// ---- Restore ---------------------------------------------------------------------------------------

class Restore : public Device {
 protected:
  void Make(uint32_t w = 640, uint32_t h = 480) {
    AddAdapter();
    Init();
    l3dtest::ClientSizes()[&win] = {int(w), int(h)};
    dev.Create(&win, 0, 32, 800, 600, L3D_CREATE_WINDOW);
    ASSERT_TRUE(dev.windowFlag);
    StartTrace();
  }
};

TEST_F(Restore, AResizedWindowResetsOnce) {
  Make();
  EXPECT_TRUE(dev.Restore(true));
  EXPECT_TRUE(Traced("Reset").empty());
  l3dtest::ClientSizes()[&win] = {800, 600};
  EXPECT_TRUE(dev.Restore(true));
  ASSERT_EQ(Traced("Reset").size(), 1u);
  EXPECT_EQ(Traced("Reset")[0], "Reset(800x600 X8R8G8B8 depth D24X8 windowed 1 interval 0x80000000)");
  EXPECT_EQ(dev.windowParams.backBufferWidth, 800u);
  EXPECT_EQ(dev.windowParams.backBufferHeight, 600u);
  trace.clear();
  EXPECT_TRUE(dev.Restore(true));
  EXPECT_TRUE(Traced("Reset").empty());
  EXPECT_FALSE(dev.lostFlag);
}

TEST_F(Restore, MinimisedAndBack) {
  Make();
  l3dtest::ClientSizes()[&win] = {0, 0};
  EXPECT_TRUE(dev.Restore(true));
  EXPECT_EQ(dev.windowParams.backBufferWidth, 1u);
  EXPECT_EQ(dev.windowParams.backBufferHeight, 1u);
  l3dtest::ClientSizes()[&win] = {640, 480};
  EXPECT_TRUE(dev.Restore(true));
  EXPECT_EQ(Traced("Reset"), (std::vector<std::string>{
                                 "Reset(1x1 X8R8G8B8 depth D24X8 windowed 1 interval 0x80000000)",
                                 "Reset(640x480 X8R8G8B8 depth D24X8 windowed 1 interval 0x80000000)"}));
}

TEST_F(Restore, LossThenReset) {
  Make();
  fake->log().lossCause = true;
  EXPECT_FALSE(dev.Restore(true));
  EXPECT_TRUE(dev.lostFlag);
  EXPECT_TRUE(Traced("Reset").empty());
  fake->log().lossCause = false;  // DEVICENOTRESET from now on
  EXPECT_TRUE(dev.Restore(true));
  EXPECT_FALSE(dev.lostFlag);
  EXPECT_EQ(Traced("Reset").size(), 1u);
}

TEST_F(Restore, FullScreenLossAndAFailingReset) {
  AddAdapter();
  Init();
  dev.Create(&win, 0, 32, 800, 600, 0);
  ASSERT_FALSE(dev.windowFlag);
  StartTrace();
  EXPECT_TRUE(dev.Restore(false));
  EXPECT_EQ(trace, (std::vector<std::string>{"TestCooperativeLevel"}));
  fake->log().lossCause = true;
  EXPECT_FALSE(dev.Restore(false));
  EXPECT_TRUE(dev.lostFlag);
  fake->log().lossCause = false;
  fake->log().Script("Reset", kErrNotAvailable, 1);
  EXPECT_FALSE(dev.Restore(false));
  EXPECT_TRUE(dev.lostFlag);
  EXPECT_TRUE(dev.Restore(false));
  EXPECT_FALSE(dev.lostFlag);
  EXPECT_FALSE(dev.windowFlag);
  EXPECT_EQ(Traced("Reset").size(), 2u);
  // Without a device: lost.
  dev.Release();
  EXPECT_FALSE(dev.Restore(true));
  EXPECT_TRUE(dev.lostFlag);
}

// The calls of a successful reset, with a live kind-1 buffer that does not stop it.
TEST_F(Restore, CallsOfASuccessfulReset) {
  struct Row {
    bool vshader;
    const char* usage;
  };
  for (const Row& r : {Row{true, "0x208"}, Row{false, "0x218"}}) {
    dev.Release();
    l3dTerm();
    fake->Clear();
    AdapterDesc& a = AddAdapter();
    if (!r.vshader) a.caps.vertexShaderVersion = 0;
    Init();
    l3dtest::ClientSizes()[&win] = {640, 480};
    dev.Create(&win, 0, 0, 0, 0, L3D_CREATE_WINDOW);
    zutl::rcptr<L3DVBuffer> managed, dynamic;
    std::vector<uint8_t> bytes(112, 7);
    dev.CreateVBuffer(managed, bytes.data(), 112);
    dev.CreateVBuffer(dynamic, bytes.data(), 112);
    dynamic->kind = 1;
    VertexBuffer* managedBuffer = managed->buffer;
    VertexBuffer* oldDynamic = dynamic->buffer;
    l3dtest::ClientSizes()[&win] = {800, 600};
    StartTrace();
    ASSERT_TRUE(dev.Restore(true));
    std::vector<std::string> expected = {
        "GetAdapterDisplayMode(0)", "TestCooperativeLevel",
        // _UnbindAll
        "SetVertexDeclaration(0)", "EvictManagedResources",
        "Reset(800x600 X8R8G8B8 depth D24X8 windowed 1 interval 0x80000000)",
        // the kind-1 buffer remade
        "VertexBuffer::Release", std::string("CreateVertexBuffer(112, ") + r.usage + ", 0x815E, DEFAULT)",
        // _UnbindAll again
        "SetVertexDeclaration(0)", "EvictManagedResources"};
    std::vector<std::string> head(trace.begin(), trace.begin() + std::min<size_t>(trace.size(), expected.size()));
    EXPECT_EQ(head, expected);
    // Then _ApplyStates, which ends with the bindings.
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(trace.back(), "SetIndices(0)");
    EXPECT_EQ(managed->buffer, managedBuffer);
    EXPECT_EQ(managed->recreated, 0);
    EXPECT_NE(dynamic->buffer, nullptr);
    EXPECT_EQ(dynamic->recreated, 1);
    VertexBufferDesc desc{};
    ASSERT_EQ(dynamic->buffer->GetDesc(&desc), kOk);
    EXPECT_EQ(desc.pool, kPoolDefault);
    EXPECT_EQ(desc.usage, r.vshader ? 0x208u : 0x218u);
    (void)oldDynamic;
  }
}

TEST_F(Device, ViewportCoversTheClientArea) {
  AddAdapter();
  Init();
  l3dtest::ClientSizes()[&win] = {512, 384};
  dev.Create(&win, 0, 0, 0, 0, 0);
  dev.SetViewportToClient();
  Viewport vp{};
  ASSERT_EQ(dev.device->GetViewport(&vp), kOk);
  EXPECT_EQ(vp.x, 0u);
  EXPECT_EQ(vp.width, 512u);
  EXPECT_EQ(vp.height, 384u);
  EXPECT_EQ(vp.minZ, 0.0f);
  EXPECT_EQ(vp.maxZ, 1.0f);
  l3dtest::ClientSizes()[&win] = {0, 0};
  StartTrace();
  dev.SetViewportToClient();
  EXPECT_EQ(trace, (std::vector<std::string>{"SetViewport(0, 0, 1, 1, 0, 1)"}));
}

// ---- Screenshots -----------------------------------------------------------------------------------

class SaveBackBuffer : public Device {
 protected:
  void SetUp() override {
    Device::SetUp();
    dir = ::testing::TempDir() + "l3d_save_" + std::to_string(::getpid()) + "_";
  }
  std::string dir;
};

TEST_F(SaveBackBuffer, WritesTheBackBufferPixels) {
  AddAdapter();
  Init();
  l3dtest::ClientSizes()[&win] = {4, 3};
  dev.Create(&win, 0, 0, 0, 0, 0);
  std::vector<uint8_t> pixels(4 * 3 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 1);
  fake->log().targetBytes[kBackBufferSerial] = pixels;
  const std::string path = dir + "shot.bmp";
  ASSERT_TRUE(dev.SaveBackBuffer(path.c_str()));
  zutl::DFile f;
  ASSERT_TRUE(f.Open(zutl::DFile::kRead, path.c_str()));
  zutl::DImage image;
  ASSERT_TRUE(DimgLoad(f, image));
  ASSERT_EQ(image.GetWidth(), 4u);
  ASSERT_EQ(image.GetHeight(), 3u);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t* src = &pixels[(y * 4 + x) * 4];  // B, G, R, X
      const uint8_t* got = image.GetPixelAddress(x, y);
      uint8_t rgb[3];
      if (image.GetFormat() == BGR24 || image.GetFormat() == BGRA32) {
        rgb[0] = got[2], rgb[1] = got[1], rgb[2] = got[0];
      } else {
        rgb[0] = got[0], rgb[1] = got[1], rgb[2] = got[2];
      }
      EXPECT_EQ(rgb[0], src[2]) << x << "," << y;
      EXPECT_EQ(rgb[1], src[1]) << x << "," << y;
      EXPECT_EQ(rgb[2], src[0]) << x << "," << y;
    }
  std::remove(path.c_str());
}

// Each failing step: false, nothing written, both surfaces released (the device can still reset,
// which it refuses while the back buffer is held).
TEST_F(SaveBackBuffer, FailuresReleaseBothSurfaces) {
  struct Row {
    const char* what;
    std::function<void(L3DDevice&, FakeDeviceLog&)> setup;
  };
  const std::vector<Row> rows = {
      {"read-back refused", [](L3DDevice&, FakeDeviceLog& l) { l.Script("ReadTarget", kErrDeviceLost); }},
      {"a format without an image kind", [](L3DDevice& d, FakeDeviceLog&) {
         PresentParameters p = d.fullParams;
         p.backBufferWidth = 640, p.backBufferHeight = 480;
         p.backBufferFormat = kFmtA2R10G10B10;
         p.windowed = false;
         p.enableAutoDepthStencil = false;
         ASSERT_EQ(d.device->Reset(&p), kOk);
       }},
      {"the file cannot be made", [](L3DDevice&, FakeDeviceLog&) {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    dev.Release();
    l3dTerm();
    fake->Clear();
    FakeBackend::AddModes(&AddAdapter(), kFmtA2R10G10B10, {{640, 480}});
    Init();
    dev.Create(&win, 0, 0, 0, 0, 0);
    r.setup(dev, fake->log());
    const std::string path = std::string(r.what)[0] == 't' ? dir + "no/such/dir/x.bmp" : dir + "fail.bmp";
    StartTrace();
    EXPECT_FALSE(dev.SaveBackBuffer(path.c_str()));
    EXPECT_EQ(Traced("Surface::Release").size(), 2u);
    zutl::DFile f;
    EXPECT_FALSE(f.Open(zutl::DFile::kRead, path.c_str()));
    PresentParameters p = dev.windowParams;
    EXPECT_EQ(dev.device->Reset(&p), kOk);
  }
}

}  // namespace
