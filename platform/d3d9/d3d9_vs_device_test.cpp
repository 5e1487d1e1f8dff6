// The translator behind the device's CreateVertexShader: on the recording fake, what the checks
// refuse (each usage break, every truncation, each structural fault) is D3DERR_INVALIDCALL and a checked stream makes a
// shader; on the OpenGL device, an assembled vs_1_1 skinning-style shader with D3DCOLOR colour
// and constants c0-c3 draws a triangle that reads back with the vertex colour inside and the clear
// colour outside, then through an assembled ps_2_0 program with a def and an uploaded constant.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_device.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_vs_asm.h"
#include "platform/d3d9/d3d9_vs_glsl.h"
#include "platform/d3d9/testing/device_setup.h"
#include "platform/d3d9/testing/vs_corrupt.h"

namespace {

using namespace d3d9;
using testdev::WindowParams;

std::vector<uint32_t> Tokens(const std::string& source) {
  vs::AsmResult r = vs::Assemble(source);
  EXPECT_TRUE(r.ok) << source;
  return r.tokens;
}

class FakeDeviceShaders : public ::testing::Test {
 protected:
  void SetUp() override {
    vs::InstallShaderTranslator();
    d3d_ = testdev::FakeDirect3D(&fake_);
    ASSERT_NE(d3d_, nullptr);
    PresentParameters p = WindowParams(64, 64);
    ASSERT_EQ(d3d_->CreateDevice(0, kDevTypeHal, nullptr, kCreateHardwareVertexProcessing, &p, &dev_), kOk);
  }
  void TearDown() override {
    if (dev_) {
      EXPECT_EQ(dev_->Release(), 0u);
    }
    if (d3d_) {
      EXPECT_EQ(d3d_->Release(), 0u);
    }
    SetShaderTranslator(nullptr);
  }
  Result Make(const std::vector<uint32_t>& t, uint64_t bytes) {
    VertexShader* vs = nullptr;
    Result r = dev_->CreateVertexShader(t.data(), bytes, &vs);
    if (vs) vs->Release();
    return r;
  }
  std::shared_ptr<FakeBackend> fake_;
  Direct3D9* d3d_ = nullptr;
  Device* dev_ = nullptr;
};

TEST_F(FakeDeviceShaders, ChecksDecideWhatCreateVertexShaderTakes) {
  std::vector<uint32_t> good = Tokens("vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\n");
  EXPECT_EQ(Make(good, good.size() * 4), kOk);
  const char* breaks[] = {"mov v1, r0", "mov r0, oPos", "mov r0, c[a0.x]", "mov a0.xy, r0", "frc r0, r1",
                          "rcp r0, r1", "m4x4 r0, v0, -c0", "add r0, c0, c1", "mov r0, v2", "def c0.xy, 1, 1, 1, 1"};
  for (const char* b : breaks) {
    vs::AsmResult r = vs::Assemble(std::string("vs_1_1\ndcl_position v0\n") + b + "\nmov oPos, v0\n");
    ASSERT_TRUE(r.ok) << b;
    EXPECT_EQ(Make(r.tokens, r.tokens.size() * 4), kErrInvalidCall) << b;
  }
  for (size_t n = 0; n < good.size() * 4; ++n) EXPECT_EQ(Make(good, n), kErrInvalidCall) << n << " bytes";
  for (const vs::testgen::CorruptStream& c : vs::testgen::CorruptStreams()) {
    if ((c.tokens.empty() ? 0 : c.tokens[0]) == vs::kVersionPs20) {
      PixelShader* p = nullptr;
      EXPECT_EQ(dev_->CreatePixelShader(c.tokens.data(), c.tokens.size() * 4, &p), kErrInvalidCall) << c.what;
    } else {
      EXPECT_EQ(Make(c.tokens, c.tokens.size() * 4), kErrInvalidCall) << c.what;
    }
  }
  std::vector<uint32_t> ps = Tokens("ps_2_0\ndcl v0\nmov oC0, v0\n");
  EXPECT_EQ(Make(ps, ps.size() * 4), kErrInvalidCall) << "a pixel shader's stream";
  PixelShader* p = nullptr;
  EXPECT_EQ(dev_->CreatePixelShader(ps.data(), ps.size() * 4, &p), kOk);
  if (p) p->Release();
}

struct Vertex {
  float x, y, z;
  uint32_t color;
};

TEST(GlDeviceShaders, AssembledShaderDrawsATriangle) {
  vs::InstallShaderTranslator();
  Direct3D9* d3d = Create(CreateGlBackend());
  if (d3d == nullptr) GTEST_SKIP() << "no OpenGL";
  PresentParameters pp = WindowParams(16, 16);
  Device* dev = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, kDevTypeHal, nullptr, kCreateHardwareVertexProcessing, &pp, &dev), kOk);
  // Positions in pixels: c0-c3 hold the transposed matrix from pixels to clip space.
  std::vector<uint32_t> t = Tokens(
      "vs_1_1\ndcl_position v0\ndcl_color v1\ndef c4, 1, 0, 0, 0\n"
      "mov r0, v0\nmov r0.w, c4.x\n"
      "dp4 oPos.x, r0, c0\ndp4 oPos.y, r0, c1\ndp4 oPos.z, r0, c2\ndp4 oPos.w, r0, c3\n"
      "mov oD0, v1\n");
  VertexShader* vs = nullptr;
  ASSERT_EQ(dev->CreateVertexShader(t.data(), t.size() * 4, &vs), kOk);
  const VertexElement decl[] = {{0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0},
                                {0, 12, kDeclTypeD3DColor, 0, kDeclUsageColor, 0},
                                kDeclEnd};
  VertexDeclaration* vd = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(decl, &vd), kOk);
  ASSERT_EQ(dev->SetVertexShader(vs), kOk);
  ASSERT_EQ(dev->SetVertexDeclaration(vd), kOk);
  // x' = x / 8 - 1, y' = 1 - y / 8: pixel centres at integers as Direct3D has them.
  const float c[16] = {1.0f / 8, 0, 0, -1, 0, -1.0f / 8, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(dev->SetVertexShaderConstantF(0, c, 4), kOk);
  ASSERT_EQ(dev->SetRenderState(kRsCullMode, kCullNone), kOk);
  ASSERT_EQ(dev->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF102030u, 1.0f, 0), kOk);
  const Vertex v[3] = {{-0.5f, -0.5f, 0.5f, 0xFFC08040u}, {15.5f, -0.5f, 0.5f, 0xFFC08040u}, {-0.5f, 15.5f, 0.5f, 0xFFC08040u}};
  const uint16_t idx[3] = {0, 1, 2};
  ASSERT_EQ(dev->BeginScene(), kOk);
  ASSERT_EQ(dev->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 3, 1, idx, kFmtIndex16, v, sizeof(Vertex)), kOk);
  ASSERT_EQ(dev->EndScene(), kOk);

  Surface* bb = nullptr;
  Surface* mem = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb), kOk);
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(16, 16, kFmtX8R8G8B8, kPoolSystemMem, &mem, nullptr), kOk);
  ASSERT_EQ(dev->GetRenderTargetData(bb, mem), kOk);
  LockedRect lr{};
  ASSERT_EQ(mem->LockRect(&lr, nullptr, kLockReadOnly), kOk);
  auto pixel = [&](int x, int y) {
    uint32_t p;
    std::memcpy(&p, static_cast<const uint8_t*>(lr.bits) + size_t(y) * lr.pitch + size_t(x) * 4, 4);
    return p & 0xFFFFFF;
  };
  EXPECT_EQ(pixel(2, 2), 0xC08040u) << "inside";
  EXPECT_EQ(pixel(0, 14), 0xC08040u) << "inside, by the long edge";
  EXPECT_EQ(pixel(14, 14), 0x102030u) << "outside";
  EXPECT_EQ(pixel(9, 9), 0x102030u) << "outside, past the long edge";
  mem->UnlockRect();

  // With a ps_2_0 program in place of the texture stages: colour x def c1 + uploaded c2.
  std::vector<uint32_t> ps = Tokens("ps_2_0\ndcl v0\ndef c1, 0.5, 1, 1, 1\nmul r0, v0, c1\nadd r0, r0, c2\nmov oC0, r0\n");
  PixelShader* pixelShader = nullptr;
  ASSERT_EQ(dev->CreatePixelShader(ps.data(), ps.size() * 4, &pixelShader), kOk);
  ASSERT_EQ(dev->SetPixelShader(pixelShader), kOk);
  const float c2[4] = {0.25f, 0, 0, 0};
  ASSERT_EQ(dev->SetPixelShaderConstantF(2, c2, 1), kOk);
  ASSERT_EQ(dev->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF102030u, 1.0f, 0), kOk);
  ASSERT_EQ(dev->BeginScene(), kOk);
  ASSERT_EQ(dev->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 3, 1, idx, kFmtIndex16, v, sizeof(Vertex)), kOk);
  ASSERT_EQ(dev->EndScene(), kOk);
  ASSERT_EQ(dev->GetRenderTargetData(bb, mem), kOk);
  ASSERT_EQ(mem->LockRect(&lr, nullptr, kLockReadOnly), kOk);
  const uint32_t got = pixel(2, 2);
  const int want[3] = {int((0xC0 / 255.0 * 0.5 + 0.25) * 255.0 + 0.5), 0x80, 0x40};  // r, g, b
  const int have[3] = {int(got >> 16 & 255), int(got >> 8 & 255), int(got & 255)};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(have[i], want[i], 1) << "channel " << "rgb"[i] << " of " << std::hex << got;
  EXPECT_EQ(pixel(14, 14), 0x102030u) << "outside";
  mem->UnlockRect();
  ASSERT_EQ(dev->SetPixelShader(nullptr), kOk);
  pixelShader->Release();
  mem->Release();
  bb->Release();
  vd->Release();
  vs->Release();
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
  SetShaderTranslator(nullptr);
}

}  // namespace
