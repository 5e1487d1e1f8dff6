// The Direct3D 9 device over the OpenGL backend on this machine's driver: draws through the front
// end read back with GetRenderTargetData, constants through the uniform block, loss and Reset with
// a DEFAULT-pool buffer alive, and (under a private X server, else skipped) Present reaching the
// SDL window as the X server shows it.
#include "platform/d3d9/d3d9_gl_device.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/testing/device_setup.h"
#include "platform/ui/window.h"
#include "platform/ui/xvfb_server.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace d3d9;

// Pixel-space vertices (centres on integers): position, a D3DCOLOR. The program scales the colour
// by c0 and adds c1, so the constants are seen.
struct Vertex {
  float x, y, z;
  uint32_t color;
};

const char* const kGlsl = R"(#version 330 core
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aColor;
layout(std140) uniform VsConstants { vec4 c[1024]; };
uniform vec4 uViewport;
out vec4 vColor;
void main() {
  gl_Position = vec4((aPos.x + 0.5) * 2.0 * uViewport.z - 1.0, 1.0 - (aPos.y + 0.5) * 2.0 * uViewport.w, aPos.z, 1.0);
  vColor = aColor * c[0] + c[1];
}
)";

Program MakeProgram() {
  Program p;
  p.kind = ShaderKind::kVertex;
  p.version = VsVersion(1, 1);
  p.glsl = kGlsl;
  p.inputs = {{kDeclUsagePosition, 0, 0, "aPos"}, {kDeclUsageColor, 0, 1, "aColor"}};
  p.varyings = {{kDeclUsageColor, 0, 4, "vColor"}};
  p.constantBlock = "VsConstants";
  p.viewportUniform = "uViewport";
  p.constantsUsed = 2;
  return p;
}

const VertexElement kDecl[] = {{0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0},
                               {0, 12, kDeclTypeD3DColor, 0, kDeclUsageColor, 0},
                               kDeclEnd};

class GlDevice : public ::testing::Test {
 protected:
  void SetUp() override { Open(nullptr); }
  void Open(ui::Window* window, uint32_t w = 16, uint32_t h = 16) {
    d3d_ = Create(CreateGlBackend());
    ASSERT_NE(d3d_, nullptr);
    pp_ = testdev::WindowParams(w, h);
    ASSERT_EQ(d3d_->CreateDevice(0, kDevTypeHal, window, kCreateHardwareVertexProcessing, &pp_, &dev_), kOk);
    ASSERT_EQ(dev_->CreateVertexShaderFromProgram(MakeProgram(), &vs_), kOk);
    ASSERT_EQ(dev_->CreateVertexDeclaration(kDecl, &decl_), kOk);
    SetUpStates();
  }
  void SetUpStates() {
    ASSERT_EQ(dev_->SetVertexShader(vs_), kOk);
    ASSERT_EQ(dev_->SetVertexDeclaration(decl_), kOk);
    const float c[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    ASSERT_EQ(dev_->SetVertexShaderConstantF(0, c, 2), kOk);
  }
  void TearDown() override {
    SetGlDeviceLossForTest(false);
    if (decl_) decl_->Release();
    if (vs_) vs_->Release();
    if (dev_) dev_->Release();
    if (d3d_) d3d_->Release();
    decl_ = nullptr;
    vs_ = nullptr;
    dev_ = nullptr;
    d3d_ = nullptr;
  }
  // The back buffer through GetRenderTargetData into a system-memory surface.
  std::vector<uint32_t> Read() {
    Surface* bb = nullptr;
    Surface* mem = nullptr;
    std::vector<uint32_t> px;
    EXPECT_EQ(dev_->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb), kOk);
    SurfaceDesc d{};
    EXPECT_EQ(bb->GetDesc(&d), kOk);
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(d.width, d.height, d.format, kPoolSystemMem, &mem, nullptr), kOk);
    EXPECT_EQ(dev_->GetRenderTargetData(bb, mem), kOk);
    LockedRect lr{};
    if (mem->LockRect(&lr, nullptr, kLockReadOnly) == kOk) {
      px.resize(static_cast<size_t>(d.width) * d.height);
      for (uint32_t y = 0; y < d.height; ++y)
        std::memcpy(&px[y * d.width], static_cast<const uint8_t*>(lr.bits) + static_cast<size_t>(y) * lr.pitch, d.width * 4);
      mem->UnlockRect();
    }
    mem->Release();
    bb->Release();
    return px;
  }
  Result Triangle(const Vertex (&v)[3]) {
    const uint16_t idx[3] = {0, 1, 2};
    return dev_->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 3, 1, idx, kFmtIndex16, v, sizeof(Vertex));
  }

  Direct3D9* d3d_ = nullptr;
  Device* dev_ = nullptr;
  VertexShader* vs_ = nullptr;
  VertexDeclaration* decl_ = nullptr;
  PresentParameters pp_{};
};

TEST_F(GlDevice, DiffuseTriangleUnderEachCullModeAndWinding) {
  // Clockwise on screen: top-left, top-right, bottom-left.
  const Vertex cw[3] = {{-0.5f, -0.5f, 0.5f, 0xFF3060C0u}, {15.5f, -0.5f, 0.5f, 0xFF3060C0u}, {-0.5f, 15.5f, 0.5f, 0xFF3060C0u}};
  const Vertex ccw[3] = {cw[0], cw[2], cw[1]};
  struct Case {
    uint32_t cull;
    bool clockwise, drawn;
  } cases[] = {{kCullNone, true, true}, {kCullNone, false, true}, {kCullCW, true, false},
               {kCullCW, false, true},  {kCullCCW, true, true},   {kCullCCW, false, false}};
  uint32_t cull = 0;
  ASSERT_EQ(dev_->GetRenderState(kRsCullMode, &cull), kOk);
  EXPECT_EQ(cull, kCullCCW);
  for (const Case& c : cases) {
    ASSERT_EQ(dev_->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000u, 1.0f, 0), kOk);
    ASSERT_EQ(dev_->SetRenderState(kRsCullMode, c.cull), kOk);
    ASSERT_EQ(dev_->BeginScene(), kOk);
    ASSERT_EQ(Triangle(c.clockwise ? cw : ccw), kOk);
    ASSERT_EQ(dev_->EndScene(), kOk);
    const auto px = Read();
    ASSERT_EQ(px.size(), 256u);
    // X8R8G8B8: the alpha byte is not part of the picture.
    EXPECT_EQ(px[3 * 16 + 3] & 0xFFFFFF, c.drawn ? 0x3060C0u : 0u) << "cull " << c.cull << (c.clockwise ? " cw" : " ccw");
    EXPECT_EQ(px[15 * 16 + 15] & 0xFFFFFF, 0u) << "outside the triangle";
  }
}

TEST_F(GlDevice, ResetWhileADefaultPoolBufferLives) {
  // A DEFAULT-pool vertex buffer and a MANAGED texture live through the loss.
  VertexBuffer* vb = nullptr;
  IndexBuffer* ib = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(6 * sizeof(Vertex), kUsageWriteOnly, 0, kPoolDefault, &vb, nullptr), kOk);
  ASSERT_EQ(dev_->CreateIndexBuffer(12, kUsageWriteOnly, kFmtIndex16, kPoolManaged, &ib, nullptr), kOk);
  Texture* tex = nullptr;
  ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, kFmtA8R8G8B8, kPoolManaged, &tex, nullptr), kOk);
  LockedRect lr{};
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), kOk);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) static_cast<uint32_t*>(lr.bits)[y * lr.pitch / 4 + x] = 0xFF8080FFu;
  ASSERT_EQ(tex->UnlockRect(0), kOk);
  const Vertex quad[6] = {{-0.5f, -0.5f, 0.5f, 0xFF40C020u}, {7.5f, -0.5f, 0.5f, 0xFF40C020u}, {-0.5f, 7.5f, 0.5f, 0xFF40C020u},
                          {7.5f, -0.5f, 0.5f, 0xFF40C020u}, {7.5f, 7.5f, 0.5f, 0xFF40C020u}, {-0.5f, 7.5f, 0.5f, 0xFF40C020u}};
  auto fill = [&]() {
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), kOk);
    std::memcpy(p, quad, sizeof quad);
    ASSERT_EQ(vb->Unlock(), kOk);
  };
  fill();
  void* p = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, &p, 0), kOk);
  const uint16_t idx[6] = {0, 1, 2, 3, 4, 5};
  std::memcpy(p, idx, sizeof idx);
  ASSERT_EQ(ib->Unlock(), kOk);
  auto draw = [&]() {
    EXPECT_EQ(dev_->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
    EXPECT_EQ(dev_->SetRenderState(kRsCullMode, kCullNone), kOk);
    EXPECT_EQ(dev_->SetStreamSource(0, vb, 0, sizeof(Vertex)), kOk);
    EXPECT_EQ(dev_->SetIndices(ib), kOk);
    // Stage 0 as it defaults: the texture (its texel at coordinates 0) times the diffuse colour.
    EXPECT_EQ(dev_->SetTexture(0, tex), kOk);
    EXPECT_EQ(dev_->BeginScene(), kOk);
    const Result r = dev_->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 6, 0, 2);
    EXPECT_EQ(dev_->EndScene(), kOk);
    return r;
  };
  ASSERT_EQ(draw(), kOk);
  const std::vector<uint32_t> before = Read();
  const uint32_t want = 0x20 << 16 | 0x60 << 8 | 0x20;  // 0x80/255 x 0x40, 0x80/255 x 0xC0, 0xFF/255 x 0x20
  EXPECT_NEAR(static_cast<int>(before[2 * 16 + 2] >> 16 & 255), static_cast<int>(want >> 16), 1);
  EXPECT_NEAR(static_cast<int>(before[2 * 16 + 2] >> 8 & 255), static_cast<int>(want >> 8 & 255), 1);
  EXPECT_NEAR(static_cast<int>(before[2 * 16 + 2] & 255), static_cast<int>(want & 255), 1);
  EXPECT_EQ(before[12 * 16 + 12] & 0xFFFFFF, 0u);

  SetGlDeviceLossForTest(true);
  EXPECT_EQ(dev_->TestCooperativeLevel(), kErrDeviceLost);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), kErrDeviceLost);
  SetGlDeviceLossForTest(false);
  EXPECT_EQ(dev_->TestCooperativeLevel(), kErrDeviceNotReset);
  // Refused while a back-buffer surface is held.
  Surface* held = nullptr;
  ASSERT_EQ(dev_->GetBackBuffer(0, 0, kBackBufferTypeMono, &held), kOk);
  PresentParameters pp = pp_;
  EXPECT_EQ(dev_->Reset(&pp), kErrInvalidCall);
  EXPECT_EQ(dev_->TestCooperativeLevel(), kErrDeviceNotReset);
  held->Release();
  pp = pp_;
  ASSERT_EQ(dev_->Reset(&pp), kOk);
  EXPECT_EQ(dev_->TestCooperativeLevel(), kOk);
  // The defaults are back: culling counter-clockwise, no texture bound, constants 0.
  uint32_t cull = 0;
  ASSERT_EQ(dev_->GetRenderState(kRsCullMode, &cull), kOk);
  EXPECT_EQ(cull, kCullCCW);
  BaseTexture* bound = nullptr;
  ASSERT_EQ(dev_->GetTexture(0, &bound), kOk);
  EXPECT_EQ(bound, nullptr);
  float c[4] = {1, 1, 1, 1};
  ASSERT_EQ(dev_->GetVertexShaderConstantF(0, c, 1), kOk);
  EXPECT_EQ(c[0], 0.0f);
  SetUpStates();
  fill();  // the owner refills its DEFAULT-pool buffer; the managed texture kept its texels
  ASSERT_EQ(draw(), kOk);
  EXPECT_EQ(Read(), before);
  tex->Release();
  ib->Release();
  vb->Release();
}

TEST_F(GlDevice, ConstantsReachTheProgram) {
  const float c[8] = {0.5f, 0.5f, 0.5f, 1, 0.25f, 0, 0, 0};
  ASSERT_EQ(dev_->SetVertexShaderConstantF(0, c, 2), kOk);
  ASSERT_EQ(dev_->SetRenderState(kRsCullMode, kCullNone), kOk);
  const Vertex v[3] = {{-0.5f, -0.5f, 0.5f, 0xFF80FF40u}, {15.5f, -0.5f, 0.5f, 0xFF80FF40u}, {-0.5f, 15.5f, 0.5f, 0xFF80FF40u}};
  ASSERT_EQ(dev_->BeginScene(), kOk);
  ASSERT_EQ(Triangle(v), kOk);
  ASSERT_EQ(dev_->EndScene(), kOk);
  const uint32_t got = Read()[2 * 16 + 2];
  // r = 0x80/255 * 0.5 + 0.25, g = 0.5, b = 0x40/255 * 0.5.
  EXPECT_NEAR(static_cast<int>(got >> 16 & 255), 128 / 2 + 64, 1);
  EXPECT_NEAR(static_cast<int>(got >> 8 & 255), 128, 1);
  EXPECT_NEAR(static_cast<int>(got & 255), 32, 1);
}

// A pixel program in place of the stages: it shows the texture texel under each pixel (texels of
// 4 x 4 pixels, rows from the top) scaled by its constant c0. Relocking a rectangle of the managed
// texture changes only those texels.
TEST_F(GlDevice, PixelProgramAndRelockedTexture) {
  Program ps;
  ps.kind = ShaderKind::kPixel;
  ps.version = PsVersion(2, 0);
  ps.glsl = R"(#version 330 core
in vec4 vColor;
layout(std140) uniform PsConstants { vec4 pc[224]; };
uniform sampler2D uS0;
layout(location = 0) out vec4 oC0;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  oC0 = texelFetch(uS0, ivec2(p.x / 4, (15 - p.y) / 4), 0) * pc[0];
}
)";
  ps.varyings = {{kDeclUsageColor, 0, 4, "vColor"}};
  ps.samplers = {{0, "uS0"}};
  ps.constantBlock = "PsConstants";
  PixelShader* pix = nullptr;
  ASSERT_EQ(dev_->CreatePixelShaderFromProgram(ps, &pix), kOk);
  Texture* tex = nullptr;
  ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, kFmtX8R8G8B8, kPoolManaged, &tex, nullptr), kOk);
  auto paint = [&](const Rect* r, uint32_t color) {
    LockedRect lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, r, 0), kOk);
    const int w = r ? r->right - r->left : 4, h = r ? r->bottom - r->top : 4;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch + x * 4, &color, 4);
    ASSERT_EQ(tex->UnlockRect(0), kOk);
  };
  paint(nullptr, 0x000000FFu);
  const float half[4] = {0.5f, 1.0f, 1.0f, 1.0f};
  ASSERT_EQ(dev_->SetPixelShaderConstantF(0, half, 1), kOk);
  ASSERT_EQ(dev_->SetPixelShader(pix), kOk);
  ASSERT_EQ(dev_->SetTexture(0, tex), kOk);
  ASSERT_EQ(dev_->SetRenderState(kRsCullMode, kCullNone), kOk);
  const Vertex v[3] = {{-0.5f, -0.5f, 0.5f, 0xFF00FF00u}, {40.0f, -0.5f, 0.5f, 0xFF00FF00u}, {-0.5f, 40.0f, 0.5f, 0xFF00FF00u}};
  auto draw = [&]() {
    EXPECT_EQ(dev_->BeginScene(), kOk);
    EXPECT_EQ(Triangle(v), kOk);
    EXPECT_EQ(dev_->EndScene(), kOk);
    return Read();
  };
  auto px = draw();
  EXPECT_EQ(px[1 * 16 + 1] & 0xFFFFFF, 0x0000FFu);
  const Rect r{2, 1, 4, 3};  // texels (2..3, 1..2): pixels x 8 to 15, y 4 to 11
  paint(&r, 0x00FF0000u);
  px = draw();
  EXPECT_EQ(px[5 * 16 + 9] & 0xFFFFFF, 0x800000u) << std::hex << px[5 * 16 + 9];  // red scaled by 0.5
  EXPECT_EQ(px[11 * 16 + 15] & 0xFFFFFF, 0x800000u);
  EXPECT_EQ(px[3 * 16 + 9] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(px[5 * 16 + 7] & 0xFFFFFF, 0x0000FFu);
  // Without the pixel program the stages are back: texture at stage 0 modulated by the diffuse.
  ASSERT_EQ(dev_->SetPixelShader(nullptr), kOk);
  ASSERT_EQ(dev_->SetTexture(0, nullptr), kOk);
  px = draw();
  EXPECT_EQ(px[5 * 16 + 9] & 0xFFFFFF, 0x00FF00u);
  tex->Release();
  pix->Release();
}

TEST_F(GlDevice, TextureAsRenderTarget) {
  Texture* rt = nullptr;
  ASSERT_EQ(dev_->CreateTexture(8, 8, 1, kUsageRenderTarget, kFmtX8R8G8B8, kPoolDefault, &rt, nullptr), kOk);
  Surface* level = nullptr;
  ASSERT_EQ(rt->GetSurfaceLevel(0, &level), kOk);
  ASSERT_EQ(dev_->SetRenderTarget(0, level), kOk);
  ASSERT_EQ(dev_->Clear(0, nullptr, kClearTarget, 0xFF0000FFu, 1.0f, 0), kOk);
  ASSERT_EQ(dev_->SetRenderState(kRsZEnable, 0), kOk);
  // The top-left half of the 8 x 8 target, clockwise on screen (CULLMODE CCW keeps it).
  const Vertex v[3] = {{-0.5f, -0.5f, 0.5f, 0xFFFF0000u}, {7.5f, -0.5f, 0.5f, 0xFFFF0000u}, {-0.5f, 7.5f, 0.5f, 0xFFFF0000u}};
  ASSERT_EQ(dev_->BeginScene(), kOk);
  ASSERT_EQ(Triangle(v), kOk);
  ASSERT_EQ(dev_->EndScene(), kOk);
  Surface* mem = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(8, 8, kFmtX8R8G8B8, kPoolSystemMem, &mem, nullptr), kOk);
  ASSERT_EQ(dev_->GetRenderTargetData(level, mem), kOk);
  LockedRect lr{};
  ASSERT_EQ(mem->LockRect(&lr, nullptr, kLockReadOnly), kOk);
  auto at = [&](int x, int y) { return static_cast<const uint32_t*>(lr.bits)[y * lr.pitch / 4 + x] & 0xFFFFFF; };
  EXPECT_EQ(at(1, 1), 0xFF0000u);
  EXPECT_EQ(at(6, 6), 0x0000FFu);
  EXPECT_EQ(at(5, 0), 0xFF0000u);
  EXPECT_EQ(at(0, 5), 0xFF0000u);
  EXPECT_EQ(at(7, 7), 0x0000FFu);
  mem->UnlockRect();
  mem->Release();
  // Back to the back buffer, which the target's draws left alone.
  Surface* bb = nullptr;
  ASSERT_EQ(dev_->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb), kOk);
  ASSERT_EQ(dev_->SetRenderTarget(0, bb), kOk);
  bb->Release();
  EXPECT_EQ(Read()[5 * 16 + 5] & 0xFFFFFF, 0u);
  level->Release();
  rt->Release();
}

TEST(GlDeviceWindow, PresentReachesTheSdlWindow) {
  ui::XvfbServer x;
  if (!x.Start("320x240x24")) GTEST_SKIP() << "no Xvfb";
  ASSERT_TRUE(ui::VideoInit());
  // Direct3D first, as the game makes it: its window then carries OpenGL.
  Direct3D9* d3d = Create(CreateGlBackend());
  ASSERT_NE(d3d, nullptr);
  ui::Window* w = ui::CreateWindow(u"present", 0, 0, 32, 32, false);
  ASSERT_NE(w, nullptr);
  ui::Show(w);
  ui::Pump();
  {
    PresentParameters pp{};
    pp.backBufferWidth = 16;
    pp.backBufferHeight = 16;
    pp.windowed = true;
    pp.presentationInterval = kPresentIntervalImmediate;
    Device* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, kDevTypeHal, w, kCreateHardwareVertexProcessing, &pp, &dev), kOk);
    ASSERT_EQ(dev->Clear(0, nullptr, kClearTarget, 0xFF2080E0u, 1.0f, 0), kOk);
    // The window maps asynchronously: present until the server has shown it.
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), kOk);
      ui::Pump();
      usleep(10000);
    }
    // What the X server shows in the window: the 16 x 16 back buffer stretched over 32 x 32.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(static_cast<SDL_Window*>(ui::NativeHandle(w)), &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, 32, 32, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    for (int y : {0, 15, 31})
      for (int x : {0, 16, 31})
        EXPECT_EQ(XGetPixel(image, x, y) & 0xFFFFFF, 0x2080E0u) << x << "," << y;
    XDestroyImage(image);
    dev->Release();
  }
  d3d->Release();
  ui::DestroyWindow(w);
  ui::VideoQuit();
}

}  // namespace
