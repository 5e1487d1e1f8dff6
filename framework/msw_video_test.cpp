// The framework video context on the recording fake: the report lines, each creation warning
// the fake can cause (E, I and J need failures it does not script; I's steps are shown failing on
// their own) with nothing left alive, the edge cases of the setting, the state cache as the device holds it
// after creation, the "force destroy" reports in their order, the embedded shaders against their
// assembly; and headless on OpenGL, the embedded shaders drawing a triangle with declaration 0.
#include "framework/msw_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tsl_startup.h"
#include "platform/d3d9/d3d9_ctab.h"
#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_vs_asm.h"
#include "platform/d3d9/d3d9_vs_glsl.h"

namespace {

using namespace d3d9;

struct Line {
  int kind;
  std::u16string text;
};
std::vector<Line> g_lines;
void Capture(int kind, const char16_t* text) { g_lines.push_back({kind, text}); }

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::u16string> Kind(int kind) {
  std::vector<std::u16string> out;
  for (const Line& l : g_lines)
    if (l.kind == kind) out.push_back(l.text);
  return out;
}

TSL_MSW_VIDEOINFO Windowed(uint32_t flags = TSL_MSW_VIDEO_VALID) {
  TSL_MSW_VIDEOINFO v{flags, 0, {}};
  v.mode.colour = TSL_MSW_VIDEO_WINDOWED;
  return v;
}

class Video : public ::testing::Test {
 protected:
  void SetUp() override {
    tslStartup();
    _tslMswVideoInitPools();
    vs::InstallShaderTranslator();
    fake = std::make_shared<FakeBackend>();
    fake->Add(FakeBackend::MakeAdapter("Fake adapter", 1));
    d3d = Create(fake);
    tslMswDirect3D = d3d;
    g_lines.clear();
    tslReportSetSink(Capture);
  }
  void TearDown() override {
    tslReportSetSink(nullptr);
    tslMswDirect3D = nullptr;
    EXPECT_EQ(d3d->Release(), 0u) << "every device and object of the context went";
    for (int p = 0; p < 10; ++p) EXPECT_EQ(_tslMswVideoPoolInUse(p), 0u) << "pool " << p;
    _tslMswVideoTermPools();
    SetShaderTranslator(nullptr);
  }
  std::shared_ptr<FakeBackend> fake;
  Direct3D9* d3d = nullptr;
};

TEST_F(Video, CreationReportsTheDevice) {
  TSL_MSW_VIDEOINFO info = Windowed();
  TSL_MSW_VIDEO* v = tslMswVideoCreate(nullptr, &info);
  ASSERT_NE(v, nullptr);
  AdapterIdentifier id{};
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), kOk);
  char driver[64];
  std::snprintf(driver, sizeof driver, "(%u.%u.%u.%u)", id.driverVersionHighPart >> 16, id.driverVersionHighPart & 0xFFFF,
                id.driverVersionLowPart >> 16, id.driverVersionLowPart & 0xFFFF);
  Caps caps{};
  d3d->GetDeviceCaps(0, kDevTypeHal, &caps);
  std::vector<std::u16string> want = {
      u"Direct3Dデバイスを作成しました。",
      U16(std::string("Driver: \"") + id.driver + "\" \"" + id.description + "\" \"" + id.deviceName + "\" " + driver),
      u"Render format: X8R8G8B8",
      u"Depth format: D24S8",
      u"Res: 1x1 (Windowed)",
      u"Color Texture format: A8R8G8B8",
      u"Alpha Texture format: A8R8G8B8",
      U16("Max texture size: " + std::to_string(caps.maxTextureWidth) + "x" + std::to_string(caps.maxTextureHeight)),
      std::u16string(u"Square texture: ") + ((caps.textureCaps & kPTextureCapsSquareOnly) ? u"Enable" : u"Disable"),
      std::u16string(u"Power texture: ") + ((caps.textureCaps & kPTextureCapsPow2) ? u"Enable" : u"Disable"),
      u"Texture compress: DXT1(Disable) DXT5(Disable)",
      U16("Video memory: " + std::to_string(v->device->GetAvailableTextureMem()) + " bytes"),
      u"Flip: Default",
      u"Vertex Shader: Hardware",
      u"Pixel Shader: Enable",
      u"Compatible: Disable",
  };
  EXPECT_EQ(Kind(TSL_REPORT_INFORMATION), want);
  EXPECT_TRUE(Kind(TSL_REPORT_WARNING).empty());
  EXPECT_EQ(v->params.backBufferWidth, 1u) << "a window without a client area gets 1 x 1";
  EXPECT_EQ(v->params.presentationInterval, kPresentIntervalDefault);
  EXPECT_EQ(v->params.flags, kPresentFlagDiscardDepthStencil);
  EXPECT_NE(v->vertexConstants, nullptr);
  const ConstantDesc* m = v->vertexConstants->Find("g_mWorldViewProjection");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->registerIndex, 0);
  EXPECT_EQ(m->registerCount, 4);
  EXPECT_EQ(m->typeClass, kClassMatrixColumns);
  EXPECT_EQ(v->pixelConstants->Count(), 0u);
  float one;
  std::memcpy(&one, &v->records[127][1], 4);
  EXPECT_EQ(one, 1.0f);
  tslMswVideoDestroy(v);
}

TEST_F(Video, SettingEdgeCases) {
  {
    TSL_MSW_VIDEOINFO info = Windowed(TSL_MSW_VIDEO_VALID | TSL_MSW_VIDEO_NOFLIP | TSL_MSW_VIDEO_COMPRESS);
    TSL_MSW_VIDEO* v = tslMswVideoCreate(nullptr, &info);
    ASSERT_NE(v, nullptr);
    std::vector<std::u16string> lines = Kind(TSL_REPORT_INFORMATION);
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"Flip: Immidiate"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"Texture compress: DXT1(Enable) DXT5(Enable)"), lines.end());
    EXPECT_EQ(v->params.presentationInterval, kPresentIntervalImmediate);
    EXPECT_EQ(v->flags & 3u, 3u);
    tslMswVideoDestroy(v);
  }
  // No pixel shader 2.0: compatible rendering whatever the setting; square textures: no DXT.
  fake->At(0).caps.pixelShaderVersion = PsVersion(1, 4);
  fake->At(0).caps.textureCaps |= kPTextureCapsSquareOnly;
  g_lines.clear();
  TSL_MSW_VIDEOINFO info = Windowed(TSL_MSW_VIDEO_VALID | TSL_MSW_VIDEO_COMPRESS);
  TSL_MSW_VIDEO* v = tslMswVideoCreate(nullptr, &info);
  ASSERT_NE(v, nullptr);
  std::vector<std::u16string> lines = Kind(TSL_REPORT_INFORMATION);
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"Compatible: Enable"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"Pixel Shader: Disable"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"Texture compress: DXT1(Disable) DXT5(Disable)"), lines.end());
  EXPECT_EQ(v->flags, TSL_MSW_VIDEOCTX_COMPATIBLE);
  tslMswVideoDestroy(v);
}

TEST_F(Video, EachWarningLeavesNothingAlive) {
  struct Row {
    const char* what;
    std::function<void(TSL_MSW_VIDEOINFO*)> arrange;
    const char16_t* text;
  } rows[] = {
      {"A: no valid setting", [&](TSL_MSW_VIDEOINFO* i) { i->flags = 0; }, u"Warning: [tslMswVideoCreate] 有効なビデオ作成情報が指定されていません"},
      {"B: no Direct3D", [&](TSL_MSW_VIDEOINFO*) { tslMswDirect3D = nullptr; }, u"Warning: [tslMswVideoCreate] 有効なDirect3D9が見つかりません"},
      {"C: no render format", [&](TSL_MSW_VIDEOINFO* i) { i->mode.colour = 7; }, u"Warning: [tslMswVideoCreate] 有効なレンダリングフォーマットが見つかりません"},
      {"D: no depth format", [&](TSL_MSW_VIDEOINFO*) { fake->At(0).depthFormats.clear(); }, u"Warning: [tslMswVideoCreate] 有効な深度フォーマットが見つかりません"},
      {"F: no colour texture format",
       [&](TSL_MSW_VIDEOINFO*) {
         fake->At(0).current.format = kFmtR5G6B5;
         fake->At(0).textureFormats = {kFmtDXT1};
       },
       u"Warning: [tslMswVideoCreate] 有効なアルファなしテクスチャフォーマットが見つかりません"},
      {"G: no alpha texture format",
       [&](TSL_MSW_VIDEOINFO*) {
         fake->At(0).current.format = kFmtR5G6B5;
         fake->At(0).textureFormats = {kFmtR5G6B5};
       },
       u"Warning: [tslMswVideoCreate] 有効なアルファありテクスチャフォーマットが見つかりません"},
      {"H: no device", [&](TSL_MSW_VIDEOINFO*) { fake->refuseDevices = true; }, u"Warning: [tslMswVideoCreate] デバイスの作成に失敗しました"},
      {"K: a shader fails", [&](TSL_MSW_VIDEOINFO*) { SetShaderTranslator(nullptr); }, u"Warning: [tslMswVideoCreate] シェーダの作成に失敗しました"},
  };
  const AdapterDesc saved = fake->At(0);
  for (const Row& r : rows) {
    fake->At(0) = saved;
    fake->refuseDevices = false;
    tslMswDirect3D = d3d;
    vs::InstallShaderTranslator();
    TSL_MSW_VIDEOINFO info = Windowed();
    r.arrange(&info);
    g_lines.clear();
    EXPECT_EQ(tslMswVideoCreate(nullptr, &info), nullptr) << r.what;
    ASSERT_EQ(g_lines.size(), 1u) << r.what;
    EXPECT_EQ(g_lines[0].kind, TSL_REPORT_WARNING) << r.what;
    EXPECT_EQ(g_lines[0].text, r.text) << r.what;
    EXPECT_EQ(fake->log().device, nullptr) << r.what << ": the device went";
  }
  fake->At(0) = saved;
  fake->refuseDevices = false;
  tslMswDirect3D = d3d;
}

TEST_F(Video, TheDeviceHoldsTheCacheAfterCreation) {
  TSL_MSW_VIDEOINFO info = Windowed();
  TSL_MSW_VIDEO* v = tslMswVideoCreate(nullptr, &info);
  ASSERT_NE(v, nullptr);
  Device* d = v->device;
  uint32_t value = 0;
  struct Row {
    uint32_t state, want;
  } render[] = {{kRsCullMode, 2}, {kRsLighting, 0}, {kRsSrcBlend, 5}, {kRsDestBlend, 6}, {kRsZFunc, 4},
                {kRsColorWriteEnable, 15}, {kRsFillMode, 3}, {kRsAlphaFunc, 8}};
  for (const Row& r : render) {
    ASSERT_EQ(d->GetRenderState(r.state, &value), kOk) << r.state;
    EXPECT_EQ(value, r.want) << "render state " << r.state;
  }
  for (uint32_t stage = 0; stage < 8; ++stage) {
    ASSERT_EQ(d->GetTextureStageState(stage, 1, &value), kOk);
    EXPECT_EQ(value, 4u) << "COLOROP of stage " << stage;
    ASSERT_EQ(d->GetTextureStageState(stage, 4, &value), kOk);
    EXPECT_EQ(value, 4u) << "ALPHAOP of stage " << stage;
    ASSERT_EQ(d->GetTextureStageState(stage, 3, &value), kOk);
    EXPECT_EQ(value, stage == 0 ? 0u : 1u) << "COLORARG2 of stage " << stage;
    ASSERT_EQ(d->GetTextureStageState(stage, 11, &value), kOk);
    EXPECT_EQ(value, stage) << "TEXCOORDINDEX of stage " << stage;
  }
  for (uint32_t s = 0; s < 16; ++s)
    for (uint32_t st : {1u, 2u, 3u, 5u, 6u, 7u}) {
      ASSERT_EQ(d->GetSamplerState(s, st, &value), kOk);
      EXPECT_EQ(value, st <= 3 ? 3u : 2u) << "sampler " << s << " state " << st;
    }
  ASSERT_EQ(d->GetFVF(&value), kOk);
  EXPECT_EQ(value, 274u);
  // Every cached entry as sent, and every mark clear.
  for (const TSL_MSW_VIDEOSTATE_ENTRY& e : v->state.render)
    if (e.flags & TSL_MSW_VIDEOSTATE_CACHED) {
      EXPECT_EQ(e.flags, TSL_MSW_VIDEOSTATE_CACHED);
      EXPECT_EQ(e.value[0], e.value[2]);
    }
  EXPECT_FALSE(v->state.render[154].flags & TSL_MSW_VIDEOSTATE_CACHED) << "POINTSIZE is not cached";
  EXPECT_FALSE(v->state.render[165].flags & TSL_MSW_VIDEOSTATE_CACHED) << "DEBUGMONITORTOKEN is not cached";
  EXPECT_EQ(v->boundTarget, v->backBuffer);
  EXPECT_EQ(v->boundDepth, v->autoDepth);
  tslMswVideoDestroy(v);
}

TEST_F(Video, DestructionReportsWhatWasLeftInOrder) {
  TSL_MSW_VIDEOINFO info = Windowed();
  TSL_MSW_VIDEO* v = tslMswVideoCreate(nullptr, &info);
  ASSERT_NE(v, nullptr);
  VertexBuffer* vb = nullptr;
  IndexBuffer* ib = nullptr;
  ASSERT_EQ(v->device->CreateVertexBuffer(64, kUsageWriteOnly, 0, kPoolManaged, &vb, nullptr), kOk);
  ASSERT_EQ(v->device->CreateIndexBuffer(64, kUsageWriteOnly, kFmtIndex16, kPoolManaged, &ib, nullptr), kOk);
  _tslMswVideoPlaceBuffer(v, 4, ib);
  _tslMswVideoPlaceBuffer(v, 1, vb);
  _tslMswVideoPlaceShaderObject(v);
  _tslMswVideoPlaceWipe(v, u"fade", 2);
  _tslMswVideoPlaceTexture(v, u"title", 0, 64, 64, 1, 1, 1);
  _tslMswVideoPlaceTexture(v, nullptr, TSL_MSW_VIDEOTEXTURE_RENDERTARGET, 32, 32, 1, 1, 2);
  _tslMswVideoPlaceFont(v);
  _tslMswVideoPlaceTarget(v, 32, 32);
  g_lines.clear();
  tslMswVideoDestroy(v);
  const std::vector<std::u16string> want = {
      u"Debug: [_tslMswVideoShaderDestroyDevice] force destroy",
      u"Debug: [_tslMswVideoBufcacheDestroyAll] force destroy vertex blend",
      u"Debug: [_tslMswVideoBufcacheDestroyAll] force destroy index",
      u"Debug: [_tslMswVideoWipeDestroyAll] force destroy(fade)",
      u"Debug: [_tslMswVideoWipeDestroyAll] force destroy(fade)",
      u"Debug: [_tslMswVideoTextureDestroyAll] force destroy(title)",
      u"Debug: [_tslMswVideoTextureDestroyAll] force destroy(no name)",
      u"Debug: [_tslMswVideoTextureDestroyAll] force destroy(no name)",
      u"Debug: [_tslMswVideoFontDestroyAll] force destroy",
  };
  EXPECT_EQ(Kind(TSL_REPORT_DEBUG), want);
}

TEST_F(Video, RenderTargetTexturesComeBackAfterAReset) {
  TSL_MSW_VIDEOINFO info = Windowed();
  TSL_MSW_VIDEO* v = tslMswVideoCreate(nullptr, &info);
  ASSERT_NE(v, nullptr);
  TSL_MSW_VIDEOTEXTURE* rt = _tslMswVideoPlaceTexture(v, u"rt", TSL_MSW_VIDEOTEXTURE_RENDERTARGET, 16, 8, 1, 1, 1);
  TSL_MSW_VIDEOTEXTURE* plain = _tslMswVideoPlaceTexture(v, u"plain", 0, 16, 8, 1, 1, 1);
  _tslMswVideoPlaceTarget(v, 16, 8);
  _tslMswVideoReleaseSurfaces(v);
  ASSERT_TRUE(_tslMswVideoInitDevice(v));
  ASSERT_NE(rt->textures[0], nullptr);
  EXPECT_EQ(rt->flags, 1u);
  EXPECT_EQ(plain->textures[0], nullptr);
  EXPECT_EQ(plain->flags, 0u);
  auto* target = static_cast<TSL_MSW_VIDEOTARGET*>(tslListGetFirst(&v->renderTargets));
  EXPECT_NE(target->depth, nullptr) << "a depth surface of the render target's size";
  // Initialisation stops at a failing step: here the render target's depth surface.
  _tslMswVideoReleaseSurfaces(v);
  fake->log().Script("CreateDepthStencil", kErrOutOfVideoMemory);
  EXPECT_FALSE(_tslMswVideoInitDevice(v));
  EXPECT_EQ(v->boundTarget, nullptr) << "the default target is not reached";
  ASSERT_TRUE(_tslMswVideoInitDevice(v));
  // A failing re-creation: the debug report and false.
  rt->textures[0]->Release();
  rt->textures[0] = nullptr;
  fake->log().Script("CreateTexture", kErrOutOfVideoMemory);
  g_lines.clear();
  EXPECT_FALSE(_tslMswVideoTextureOnReset(v));
  EXPECT_EQ(Kind(TSL_REPORT_DEBUG), std::vector<std::u16string>{u"Debug: [_tslMswVideoTextureOnReset] can't restore"});
  tslMswVideoDestroy(v);
}

std::string Slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VideoShaders, EmbeddedWordsAreTheirAssembly) {
  vs::AsmResult a = vs::Assemble(Slurp("msw_video_vs.vsh"));
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.messages.empty());
  EXPECT_EQ(a.tokens, std::vector<uint32_t>(kTslMswVideoVertexShader, kTslMswVideoVertexShader + kTslMswVideoVertexShaderWords));
  vs::AsmResult p = vs::Assemble(Slurp("msw_video_ps.psh"));
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.messages.empty());
  EXPECT_EQ(p.tokens, std::vector<uint32_t>(kTslMswVideoPixelShader, kTslMswVideoPixelShader + kTslMswVideoPixelShaderWords));
}

TEST(VideoHeadless, EmbeddedShadersDrawATriangle) {
  tslStartup();
  _tslMswVideoInitPools();
  vs::InstallShaderTranslator();
  Direct3D9* d3d = Create(CreateGlBackend());
  if (d3d == nullptr) GTEST_SKIP() << "no OpenGL";
  tslMswDirect3D = d3d;
  tslReportSetSink(Capture);
  TSL_MSW_VIDEOINFO info = Windowed();
  TSL_MSW_VIDEO* v = tslMswVideoCreate(nullptr, &info);
  tslReportSetSink(nullptr);
  ASSERT_NE(v, nullptr);
  // The 1 x 1 back buffer of a window without a client area is too small to see a triangle's
  // edge; this one is 16 x 16.
  Device* d = v->device;
  PresentParameters pp = v->params;
  pp.backBufferWidth = pp.backBufferHeight = 16;
  _tslMswVideoReleaseSurfaces(v);
  ASSERT_EQ(d->Reset(&pp), kOk);
  v->params = pp;
  ASSERT_TRUE(_tslMswVideoInitDevice(v));
  // Declaration 0: positions from stream 0, colour 0 from stream 3.
  VertexBuffer* pos = nullptr;
  VertexBuffer* col = nullptr;
  const float p[3][6] = {{-1, 1, 0.5f, 0, 0, 1}, {1, 1, 0.5f, 0, 0, 1}, {-1, -1, 0.5f, 0, 0, 1}};
  const uint32_t c[3] = {0xFF20C040u, 0xFF20C040u, 0xFF20C040u};
  ASSERT_EQ(d->CreateVertexBuffer(sizeof p, kUsageWriteOnly, 0, kPoolManaged, &pos, nullptr), kOk);
  ASSERT_EQ(d->CreateVertexBuffer(sizeof c, kUsageWriteOnly, 0, kPoolManaged, &col, nullptr), kOk);
  void* m = nullptr;
  ASSERT_EQ(pos->Lock(0, 0, &m, 0), kOk);
  std::memcpy(m, p, sizeof p);
  pos->Unlock();
  ASSERT_EQ(col->Lock(0, 0, &m, 0), kOk);
  std::memcpy(m, c, sizeof c);
  col->Unlock();
  ASSERT_EQ(d->SetVertexDeclaration(v->declarations[0]), kOk);
  ASSERT_EQ(d->SetStreamSource(0, pos, 0, 24), kOk);
  ASSERT_EQ(d->SetStreamSource(3, col, 0, 4), kOk);
  ASSERT_EQ(d->SetVertexShader(v->vertexShader), kOk);
  ASSERT_EQ(d->SetPixelShader(v->pixelShader), kOk);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(d->SetVertexShaderConstantF(0, identity, 4), kOk);
  ASSERT_EQ(d->SetRenderState(kRsCullMode, kCullNone), kOk);
  ASSERT_EQ(d->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000080u, 1.0f, 0), kOk);
  const uint16_t idx[3] = {0, 1, 2};
  IndexBuffer* ib = nullptr;
  ASSERT_EQ(d->CreateIndexBuffer(6, kUsageWriteOnly, kFmtIndex16, kPoolManaged, &ib, nullptr), kOk);
  ASSERT_EQ(ib->Lock(0, 0, &m, 0), kOk);
  std::memcpy(m, idx, 6);
  ib->Unlock();
  ASSERT_EQ(d->SetIndices(ib), kOk);
  ASSERT_EQ(d->BeginScene(), kOk);
  ASSERT_EQ(d->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 3, 0, 1), kOk);
  ASSERT_EQ(d->EndScene(), kOk);
  Surface* mem = nullptr;
  ASSERT_EQ(d->CreateOffscreenPlainSurface(16, 16, pp.backBufferFormat, kPoolSystemMem, &mem, nullptr), kOk);
  ASSERT_EQ(d->GetRenderTargetData(v->backBuffer, mem), kOk);
  LockedRect lr{};
  ASSERT_EQ(mem->LockRect(&lr, nullptr, kLockReadOnly), kOk);
  auto pixel = [&](int x, int y) {
    uint32_t px;
    std::memcpy(&px, static_cast<const uint8_t*>(lr.bits) + size_t(y) * lr.pitch + size_t(x) * 4, 4);
    return px & 0xFFFFFF;
  };
  EXPECT_EQ(pixel(2, 2), 0x20C040u) << "vertex colour inside";
  EXPECT_EQ(pixel(13, 13), 0x000080u) << "clear colour outside";
  mem->UnlockRect();
  mem->Release();
  d->SetStreamSource(0, nullptr, 0, 0);
  d->SetStreamSource(3, nullptr, 0, 0);
  d->SetIndices(nullptr);
  pos->Release();
  col->Release();
  ib->Release();
  tslMswVideoDestroy(v);
  tslMswDirect3D = nullptr;
  EXPECT_EQ(d3d->Release(), 0u);
  _tslMswVideoTermPools();
  SetShaderTranslator(nullptr);
}

}  // namespace
