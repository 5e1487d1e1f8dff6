// The device's front end over the recording fake: a session from creation through loss and
// resets, the defaults, the argument checks (each refused with the state left as it was),
// scripted failures, bindings and their references, memory copies and uploads, vertex layouts,
// and objects released in every order.
#include "platform/d3d9/d3d9_device.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_device_backend.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/d3d9/d3d9_program.h"
#include "platform/d3d9/testing/device_setup.h"

namespace {

using namespace d3d9;
using testdev::FakeDirect3D;
using testdev::WindowParams;

// Float-valued states travel through the 32-bit state calls as their bit pattern, not as a
// converted number, so 1.0f must be compared as 0x3F800000 and not as 1.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// A vertex program reading position, colour and one texture coordinate pair.
Program TestProgram() {
  Program p;
  p.kind = ShaderKind::kVertex;
  p.version = VsVersion(1, 1);
  // The GLSL text reads none of the inputs declared below. Whether a draw finds the data it needs
  // depends on the inputs list, which DeclarationsAndTheElementsTheProgramReads shows by clearing
  // the list and leaving this text alone.
  p.glsl = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  // Each entry pairs a usage and usage index with a register, here position 0, colour 0 and
  // coordinate set 0 in v0 to v2. The layout of kFvfRendererVertex supplies all three, so a draw
  // with that FVF needs only stream 0.
  p.inputs = {{kDeclUsagePosition, 0, 0, "v0"}, {kDeclUsageColor, 0, 1, "v1"}, {kDeclUsageTexCoord, 0, 2, "v2"}};
  p.constantBlock = "VsConstants";
  p.constantsUsed = 16;
  return p;
}

// Gives each test its own fake backend and a freshly opened 640x480 windowed device. Tests drive
// the device through dev and read what reached the backend through log() and fd(). Resources hold
// no count on the device, so TearDown checks the device's own references and does not notice a
// resource a test forgot to release.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hands back the Direct3D object and also fills fake, through which the tests script failures
    // and read the log. A fatal failure in SetUp skips the test body but still runs TearDown,
    // which is why TearDown tests both pointers for null.
    d3d = FakeDirect3D(&fake);
    ASSERT_NE(d3d, nullptr);
    PresentParameters p = WindowParams();
    // These two flags combine to the 0x84 seen in the Open line of the log. Mixed processing lets
    // a test switch software vertex processing on and off, which
    // ConstantsOnC0ToC1023InBothProcessingModes depends on.
    ASSERT_EQ(d3d->CreateDevice(0, kDevTypeHal, nullptr, kCreateMixedVertexProcessing | kCreateMultithreaded, &p, &dev),
              kOk);
  }
  void TearDown() override {
    // The device goes first because it holds a reference to the Direct3D object. Releasing d3d
    // before it would return 1, and the second check would fail.
    if (dev) {
      EXPECT_EQ(dev->Release(), 0u);
    }
    if (d3d) {
      EXPECT_EQ(d3d->Release(), 0u);
    }
  }
  FakeDeviceLog& log() { return fake->log(); }
  // Valid only while the device is open: log().device becomes null once the device is released, as
  // InertObjectsRefuseAndNeverTouchTheDevice checks.
  FakeDevice& fd() { return *log().device; }

  // A managed vertex buffer of the game's layout holding n vertices, and a 16-bit index buffer.
  VertexBuffer* MakeVertices(uint32_t n) {
    VertexBuffer* vb = nullptr;
    // 56 bytes is the stride of kFvfRendererVertex, so n = 4 asks for 224 bytes. The contents are
    // never written, hence no UploadBuffer call follows the creation. The helpers use EXPECT
    // because googletest's ASSERT macros need a function returning void.
    EXPECT_EQ(dev->CreateVertexBuffer(n * 56, kUsageWriteOnly, kFvfRendererVertex, kPoolManaged, &vb, nullptr), kOk);
    return vb;
  }
  IndexBuffer* MakeIndices(const std::vector<uint16_t>& idx) {
    IndexBuffer* ib = nullptr;
    EXPECT_EQ(dev->CreateIndexBuffer(static_cast<uint32_t>(idx.size() * 2), kUsageWriteOnly, kFmtIndex16, kPoolManaged,
                                     &ib, nullptr),
              kOk);
    void* p = nullptr;
    // Offset 0 with size 0 locks the whole buffer. Unlock then uploads it, so six indices show up
    // in the log as a CreateBuffer of 12 bytes followed by an upload of 0+12.
    EXPECT_EQ(ib->Lock(0, 0, &p, 0), kOk);
    std::memcpy(p, idx.data(), idx.size() * 2);
    EXPECT_EQ(ib->Unlock(), kOk);
    return ib;
  }
  VertexShader* MakeShader() {
    VertexShader* vs = nullptr;
    EXPECT_EQ(dev->CreateVertexShaderFromProgram(TestProgram(), &vs), kOk);
    return vs;
  }

  // Kept apart from the device's lifetime so that scripts can be set and the log read whatever
  // state the device is in.
  std::shared_ptr<FakeBackend> fake;
  Direct3D9* d3d = nullptr;
  Device* dev = nullptr;
};

// ---- Session ----------------------------------------------------------------------------------

TEST_F(DeviceTest, SessionThroughLossAndResets) {
  // The Open call comes from SetUp. The session starts by checking it and then clears the log, so
  // that each later comparison lists only the calls of its own phase.
  EXPECT_EQ(log().Lines(), (std::vector<std::string>{
                               "Open(640x480 fmt 22 depth 75 windowed 1 interval 0x80000000 flags 0x84) = 0x0"}));
  log().Clear();

  // A frame.
  VertexBuffer* vb = MakeVertices(4);
  // Serials count up in order of creation, and the back buffer and depth surface already have 1
  // and 2. The vertex buffer is therefore 3, this index buffer 4 and the shader 5, which are the
  // numbers in the expected lines below. Creating these in another order changes those lines.
  IndexBuffer* ib = MakeIndices({0, 1, 2, 2, 1, 3});
  VertexShader* vs = MakeShader();
  EXPECT_EQ(dev->SetFVF(kFvfRendererVertex), kOk);
  EXPECT_EQ(dev->SetVertexShader(vs), kOk);
  EXPECT_EQ(dev->SetStreamSource(0, vb, 0, 56), kOk);
  EXPECT_EQ(dev->SetIndices(ib), kOk);
  EXPECT_EQ(dev->TestCooperativeLevel(), kOk);
  EXPECT_EQ(dev->Clear(0, nullptr, kClearZBuffer, 0, 1.0f, 0), kOk);
  EXPECT_EQ(dev->BeginScene(), kOk);
  // The arguments after the type are base vertex, lowest index, vertex count, first index and
  // primitive count. Two triangles of a list read six indices, which is all the buffer holds.
  EXPECT_EQ(dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 4, 0, 2), kOk);
  EXPECT_EQ(dev->EndScene(), kOk);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), kOk);
  // The FVF, shader, stream and index bindings and the level test leave no line here. The front
  // end keeps the bindings itself and the backend sees them with the draw, whose line names index
  // buffer 4 and program 5. The Clear rectangle is the default viewport.
  EXPECT_EQ(log().Lines(), (std::vector<std::string>{
                               "CreateBuffer(3 vertex 224 usage 0x8 pool 1) = 0x0",
                               "CreateBuffer(4 index 12 usage 0x8 pool 1) = 0x0",
                               "UploadBuffer(4 0+12) = 0x0",
                               "CompileProgram(5 vertex 0xFFFE0101) = 0x0",
                               "Clear(flags 2 color 0x0 z 1 stencil 0 target 1.0 depth 2 [0,0,640,480]) = 0x0",
                               "BeginScene() = 0x0",
                               "Draw(type 4 prims 2 base 0 min 0 n 4 start 0 ib 4 vs 5 ps 0) = 0x0",
                               "EndScene() = 0x0",
                               "Present() = 0x0",
                           }));
  log().Clear();

  // The device is lost: draws do nothing, Present fails, the level says lost while the cause lasts.
  log().lossCause = true;
  // From here on the scene, draw and clear calls still answer kOk, so a frame loop needs no check
  // in the middle of a frame. Only the level test, Present and Reset report the loss.
  EXPECT_EQ(dev->TestCooperativeLevel(), kErrDeviceLost);
  EXPECT_EQ(dev->BeginScene(), kOk);
  EXPECT_EQ(dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 4, 0, 2), kOk);
  EXPECT_EQ(dev->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0), kOk);
  EXPECT_EQ(dev->EndScene(), kOk);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), kErrDeviceLost);
  // The new size is used by every Reset attempt that follows. Only the one that succeeds may put
  // 800x600 in the log and in the back buffer's description.
  PresentParameters p = WindowParams(800, 600);
  EXPECT_EQ(dev->Reset(&p), kErrDeviceLost);
  // No call since the loss reached the backend, not even the refused Reset. The message indexes
  // the first line, which is fine on an empty log because googletest evaluates the streamed part
  // only when the check fails.
  EXPECT_TRUE(log().calls.empty()) << log().Lines()[0];

  // The cause ends: not reset until a Reset goes through; a held back buffer refuses it.
  log().lossCause = false;
  // The device does not recover by itself when the cause goes away. The level test moves from lost
  // to not reset, while Present goes on failing with kErrDeviceLost until a Reset succeeds.
  EXPECT_EQ(dev->TestCooperativeLevel(), kErrDeviceNotReset);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), kErrDeviceLost);
  Surface* bb = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb), kOk);
  // The reference taken through GetBackBuffer is what refuses this Reset, and the refusal leaves
  // the device in the same not-reset state. The same call with the same parameters succeeds once
  // bb is released.
  EXPECT_EQ(dev->Reset(&p), kErrInvalidCall);
  EXPECT_EQ(dev->TestCooperativeLevel(), kErrDeviceNotReset);
  // The returned count covers callers' references only. It reaches 0 here although the device
  // still has its back buffer.
  EXPECT_EQ(bb->Release(), 0u);
  EXPECT_TRUE(log().calls.empty());
  EXPECT_EQ(dev->Reset(&p), kOk);
  EXPECT_EQ(dev->TestCooperativeLevel(), kOk);
  EXPECT_EQ(log().Lines(), (std::vector<std::string>{"Reset(800x600 fmt 22 depth 75 windowed 1 interval 0x80000000) = 0x0"}));
  SurfaceDesc d;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb), kOk);
  EXPECT_EQ(bb->GetDesc(&d), kOk);
  EXPECT_EQ(d.width, 800u);
  EXPECT_EQ(d.height, 600u);
  bb->Release();

  // Managed buffers and the shader survive; bindings are gone, so the objects go with their owners.
  EXPECT_EQ(dev->state().indexBuffer, 0u);
  // Reset dropped the bindings, so the objects now live on their owners' references alone. That is
  // why each Release below destroys its object at once and the log shows the destructions in the
  // order of the Release calls.
  EXPECT_EQ(dev->state().vertexProgram, 0u);
  EXPECT_NE(fd().Find(vb->serial()), nullptr);
  log().Clear();
  // A Present ahead of the releases shows that the device works again after the Reset, and it puts
  // the first name into the list checked below.
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), kOk);
  vs->Release();
  ib->Release();
  vb->Release();
  EXPECT_EQ(log().Names(), (std::vector<std::string>{"Present", "DestroyProgram", "DestroyBuffer", "DestroyBuffer"}));
}

// Loss can also be learned from a failing Present, without lossCause being set. As no cause lasts,
// the level test goes straight to not reset.
TEST_F(DeviceTest, PresentFailingWithLossLosesTheDevice) {
  log().Script("Present", kErrDeviceLost);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), kErrDeviceLost);
  EXPECT_EQ(dev->TestCooperativeLevel(), kErrDeviceNotReset);
  PresentParameters p = WindowParams();
  // A scripted result applies to one call unless a count is given. The first Reset fails with it
  // and leaves the device not reset, and the second, with the same parameters, goes through.
  log().Script("Reset", kErrOutOfVideoMemory);
  EXPECT_EQ(dev->Reset(&p), kErrOutOfVideoMemory);
  EXPECT_EQ(dev->TestCooperativeLevel(), kErrDeviceNotReset);
  EXPECT_EQ(dev->Reset(&p), kOk);
  EXPECT_EQ(dev->TestCooperativeLevel(), kOk);
}

TEST_F(DeviceTest, ResetRefusedWhileTheDepthSurfaceOrRenderTargetIsHeld) {
  PresentParameters p = WindowParams();
  Surface* s = nullptr;
  ASSERT_EQ(dev->GetDepthStencilSurface(&s), kOk);
  EXPECT_EQ(dev->Reset(&p), kErrInvalidCall);
  // Must come before the next check. With the depth surface still held, the refusal at the render
  // target would prove nothing about the render target. The later release of s matters in the same
  // way for the Reset that has to succeed.
  s->Release();
  ASSERT_EQ(dev->GetRenderTarget(0, &s), kOk);
  EXPECT_EQ(dev->Reset(&p), kErrInvalidCall);
  s->Release();
  // A DEFAULT-pool buffer does not refuse it and stays valid.
  VertexBuffer* vb = nullptr;
  // 560 bytes is ten vertices of 56. After the Reset the same object is locked, unlocked and
  // bound, so callers need not recreate DEFAULT-pool buffers around a Reset here.
  ASSERT_EQ(dev->CreateVertexBuffer(560, kUsageDynamic | kUsageWriteOnly, 0, kPoolDefault, &vb, nullptr), kOk);
  EXPECT_EQ(dev->Reset(&p), kOk);
  void* bits = nullptr;
  EXPECT_EQ(vb->Lock(0, 0, &bits, kLockDiscard), kOk);
  EXPECT_EQ(vb->Unlock(), kOk);
  EXPECT_EQ(dev->SetStreamSource(0, vb, 0, 56), kOk);
  vb->Release();
}

// ---- Defaults ---------------------------------------------------------------------------------

void ExpectDefaults(Device* dev, uint32_t width, uint32_t height) {
  // One row type serves the render, sampler and stage tables, each row being a state number with
  // the value expected back. The helper is called after creation and again after a Reset, with the
  // back buffer's size as the only difference.
  struct Row {
    uint32_t state, value;
  } const render[] = {
      {kRsZEnable, 1},           {kRsFillMode, 3},          {kRsShadeMode, 2},           {kRsZWriteEnable, 1},
      {kRsAlphaTestEnable, 0},   {kRsSrcBlend, 2},          {kRsDestBlend, 1},           {kRsCullMode, 3},
      {kRsZFunc, 4},             {kRsAlphaRef, 0},          {kRsAlphaFunc, 8},           {kRsDitherEnable, 0},
      {kRsAlphaBlendEnable, 0},  {kRsFogEnable, 0},         {kRsFogColor, 0},            {kRsFogEnd, Bits(1.0f)},
      {kRsFogDensity, Bits(1.0f)}, {kRsStencilMask, 0xFFFFFFFFu}, {kRsTextureFactor, 0xFFFFFFFFu},
      {kRsLighting, 1},          {kRsColorVertex, 1},       {kRsPointSize, Bits(1.0f)},  {kRsPointSizeMax, Bits(64.0f)},
      {kRsColorWriteEnable, 15}, {kRsBlendOp, 1},           {kRsSrcBlendAlpha, 2},       {kRsDestBlendAlpha, 1},
      {kRsBlendOpAlpha, 1},      {kRsMultiSampleMask, 0xFFFFFFFFu}, {kRsClipping, 1},
  };
  for (const Row& r : render) {
    // The marker 0xDEAD equals none of the expected values, so a getter that returns kOk without
    // writing its result is caught.
    uint32_t v = 0xDEADu;
    EXPECT_EQ(dev->GetRenderState(r.state, &v), kOk);
    EXPECT_EQ(v, r.value) << "render state " << r.state;
  }
  const Row sampler[] = {{kSampAddressU, 1}, {kSampAddressV, 1}, {kSampAddressW, 1}, {kSampBorderColor, 0},
                         {kSampMagFilter, 1}, {kSampMinFilter, 1}, {kSampMipFilter, 0}, {kSampMipMapLodBias, 0},
                         {kSampMaxMipLevel, 0}, {kSampMaxAnisotropy, 1}};
  // Every sampler is compared, not just the first, since a default filled in for sampler 0 alone
  // would otherwise pass.
  for (uint32_t s = 0; s < kMaxSamplers; ++s)
    for (const Row& r : sampler) {
      uint32_t v = 0xDEADu;
      EXPECT_EQ(dev->GetSamplerState(s, r.state, &v), kOk);
      EXPECT_EQ(v, r.value) << "sampler " << s << " state " << r.state;
    }
  for (uint32_t st = 0; st < kMaxStages; ++st) {
    // Built inside the loop because some defaults depend on the stage. Stage 0 expects colour
    // operation 4 and alpha operation 2, later stages expect 1 for both, and the coordinate index
    // equals the stage number.
    const Row stage[] = {{kTssColorOp, st == 0 ? 4u : 1u}, {kTssColorArg1, 2},  {kTssColorArg2, 1},
                         {kTssAlphaOp, st == 0 ? 2u : 1u}, {kTssAlphaArg1, 2},  {kTssAlphaArg2, 1},
                         {kTssTexCoordIndex, st},          {kTssResultArg, 1},  {kTssTextureTransformFlags, 0},
                         {kTssConstant, 0}};
    for (const Row& r : stage) {
      uint32_t v = 0xDEADu;
      EXPECT_EQ(dev->GetTextureStageState(st, r.state, &v), kOk);
      EXPECT_EQ(v, r.value) << "stage " << st << " state " << r.state;
    }
    // The getters must overwrite the pointer with null when nothing is bound. Starting from a
    // non-null value that is never dereferenced makes a missing write visible, and the same trick
    // is used for the shader and buffers below.
    BaseTexture* t = reinterpret_cast<BaseTexture*>(1);
    EXPECT_EQ(dev->GetTexture(st, &t), kOk);
    EXPECT_EQ(t, nullptr);
  }
  Viewport vp{};
  EXPECT_EQ(dev->GetViewport(&vp), kOk);
  EXPECT_EQ(vp.x, 0u);
  EXPECT_EQ(vp.y, 0u);
  // The default viewport covers the whole back buffer, so after a Reset to 320x200 it must follow
  // the new size and not keep 640x480.
  EXPECT_EQ(vp.width, width);
  EXPECT_EQ(vp.height, height);
  EXPECT_EQ(vp.minZ, 0.0f);
  EXPECT_EQ(vp.maxZ, 1.0f);
  // Filled with ones first so that registers left unwritten by the getter do not pass as zero. The
  // loop uses ASSERT to stop at the first wrong float instead of printing one failure for each.
  std::vector<float> c(kMaxVertexShaderConstants * 4, 1.0f);
  EXPECT_EQ(dev->GetVertexShaderConstantF(0, c.data(), kMaxVertexShaderConstants), kOk);
  for (float f : c) ASSERT_EQ(f, 0.0f);
  uint32_t fvf = 1;
  EXPECT_EQ(dev->GetFVF(&fvf), kOk);
  EXPECT_EQ(fvf, 0u);
  VertexShader* vs = reinterpret_cast<VertexShader*>(1);
  EXPECT_EQ(dev->GetVertexShader(&vs), kOk);
  EXPECT_EQ(vs, nullptr);
  IndexBuffer* ib = reinterpret_cast<IndexBuffer*>(1);
  EXPECT_EQ(dev->GetIndices(&ib), kOk);
  EXPECT_EQ(ib, nullptr);
  VertexBuffer* vb = reinterpret_cast<VertexBuffer*>(1);
  // Needed only as places for GetStreamSource to write to. With no buffer bound, the pointer alone
  // is checked.
  uint32_t off = 1, stride = 1;
  EXPECT_EQ(dev->GetStreamSource(0, &vb, &off, &stride), kOk);
  EXPECT_EQ(vb, nullptr);
}

TEST_F(DeviceTest, DefaultsAfterCreationAndReset) {
  ExpectDefaults(dev, 640, 480);
  // ChangedStates gives text naming the states that differ from their defaults, so an empty string
  // means none do.
  EXPECT_EQ(ChangedStates(dev->state()), "");
  EXPECT_FALSE(dev->GetSoftwareVertexProcessing());
  // Change a bit of everything, then Reset.
  VertexShader* vs = MakeShader();
  Texture* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t, nullptr), kOk);
  EXPECT_EQ(dev->SetRenderState(kRsCullMode, kCullCW), kOk);
  EXPECT_EQ(dev->SetRenderState(kRsLighting, 0), kOk);
  EXPECT_EQ(dev->SetSamplerState(3, kSampMipMapLodBias, Bits(-1.5f)), kOk);
  EXPECT_EQ(dev->SetTextureStageState(7, kTssColorOp, kTopAdd), kOk);
  EXPECT_EQ(dev->SetTexture(15, t), kOk);
  EXPECT_EQ(dev->SetVertexShader(vs), kOk);
  EXPECT_EQ(dev->SetFVF(kFvfRendererVertex), kOk);
  const float c[4] = {1, 2, 3, 4};
  // 1023 is the highest register, so this also shows that Reset clears the constants right up to
  // their end.
  EXPECT_EQ(dev->SetVertexShaderConstantF(1023, c, 1), kOk);
  const Viewport half{0, 0, 320, 240, 0.25f, 0.5f};
  EXPECT_EQ(dev->SetViewport(&half), kOk);
  EXPECT_EQ(dev->SetSoftwareVertexProcessing(true), kOk);
  // Each item is a kind, its numbers and the new value: rs22=2 is render state 22, ss3.8 is
  // sampler 3 state 8, ts7.1 is stage 7 state 1, and tex15 gives the serial bound there. The
  // shader, FVF, constants, viewport and processing mode do not appear in this text, so
  // ExpectDefaults and the flag check below cover them.
  EXPECT_EQ(ChangedStates(dev->state()),
            "rs22=2 rs137=0 ss3.8=" + std::to_string(Bits(-1.5f)) + " ts7.1=7 tex15=" + std::to_string(t->serial()));
  // A size unlike the one at creation, so that a viewport left over from before the Reset, or from
  // the half-size one set above, cannot match.
  PresentParameters p = WindowParams(320, 200);
  ASSERT_EQ(dev->Reset(&p), kOk);
  ExpectDefaults(dev, 320, 200);
  EXPECT_EQ(ChangedStates(dev->state()), "");
  EXPECT_FALSE(dev->GetSoftwareVertexProcessing());
  vs->Release();
  t->Release();
}

TEST(DeviceCreation, BehaviourFlagsAndParameters) {
  std::shared_ptr<FakeBackend> fake;
  Direct3D9* d3d = FakeDirect3D(&fake);
  // The table shows the rule for the flags. Exactly one of 0x20, 0x40 and 0x80 must be given, so
  // 0x04 with none and 0x60 with two are refused. 0x10 goes only with 0x40, so 0x50 is taken while
  // 0x30 and 0x90 are not.
  struct Case {
    uint32_t flags;
    Result result;
    bool software;          // processing after creation
    Result switchToSoftware;  // SetSoftwareVertexProcessing(true)
  } const cases[] = {
      {0x84, kOk, false, kOk},
      {0x24, kOk, true, kOk},
      {0x50, kOk, false, kErrInvalidCall},
      {0x20, kOk, true, kOk},
      {0x04, kErrInvalidCall, false, kOk},
      {0x60, kErrInvalidCall, false, kOk},
      {0x30, kErrInvalidCall, false, kOk},
      {0x90, kErrInvalidCall, false, kOk},
  };
  for (const Case& c : cases) {
    PresentParameters p = WindowParams();
    Device* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, kDevTypeHal, nullptr, c.flags, &p, &dev), c.result) << std::hex << c.flags;
    // Refused cases end here, so the last two columns of their rows are never read and hold
    // placeholders.
    if (!dev) continue;
    DeviceCreationParameters cp{};
    EXPECT_EQ(dev->GetCreationParameters(&cp), kOk);
    EXPECT_EQ(cp.behaviorFlags, c.flags);
    EXPECT_EQ(dev->GetSoftwareVertexProcessing(), c.software) << std::hex << c.flags;
    // Of the accepted rows, only 0x50 cannot change over to software processing. The rows with
    // 0x20 are already in it, so asking for it again succeeds.
    EXPECT_EQ(dev->SetSoftwareVertexProcessing(true), c.switchToSoftware) << std::hex << c.flags;
    // 256 shifted left by 20 is 268435456 bytes, so the amount is given in bytes and not in
    // megabytes.
    EXPECT_EQ(dev->GetAvailableTextureMem(), 256u << 20);
    Caps caps{};
    EXPECT_EQ(dev->GetDeviceCaps(&caps), kOk);
    EXPECT_EQ(caps.textureCaps, 0x4005u);
    // The caps report 256 constants although SetVertexShaderConstantF takes registers up to 1023
    // in either processing mode. Code that sizes its constant use by the caps stays well inside
    // that range.
    EXPECT_EQ(caps.maxVertexShaderConst, 256u);
    EXPECT_EQ(dev->Release(), 0u);
  }
  // Parameters: a full-screen mode that exists, one that does not, bad depth formats and intervals.
  struct PCase {
    const char* what;
    PresentParameters p;
    Result result;
  } pcases[] = {
      {"window", WindowParams(), kOk},
      {"full screen 800x600", WindowParams(800, 600), kOk},
      {"full screen 16-bit", WindowParams(1024, 768), kOk},
      {"no such mode", WindowParams(801, 600), kErrInvalidCall},
      {"zero size", WindowParams(0, 480), kErrInvalidCall},
      {"past the caps", WindowParams(4096, 480), kErrInvalidCall},
      {"bad depth", WindowParams(), kErrInvalidCall},
      {"interval two", WindowParams(), kErrInvalidCall},
      {"multisample", WindowParams(), kErrInvalidCall},
  };
  // WindowParams varies only the size, so the other settings are patched in by row number.
  // Inserting or moving a row above means renumbering these lines, or the wrong cases get changed.
  pcases[1].p.windowed = false;
  pcases[1].p.presentationInterval = kPresentIntervalDefault;
  pcases[2].p.windowed = false;
  pcases[2].p.backBufferFormat = kFmtR5G6B5;
  pcases[2].p.autoDepthStencilFormat = kFmtD16;
  // 801x600 is refused for want of a display mode of that size, which matters only in full screen.
  // Rows 4 and 5 stay windowed and are refused for the size itself.
  pcases[3].p.windowed = false;
  pcases[6].p.autoDepthStencilFormat = kFmtD32;
  pcases[7].p.presentationInterval = 2;
  pcases[8].p.multiSampleType = 2;
  for (PCase& c : pcases) {
    Device* dev = nullptr;
    // Cleared for each case so that a successful creation counts exactly one call, the Open, and a
    // refused one none. Bad parameters must be turned down before the backend is touched.
    fake->log().Clear();
    EXPECT_EQ(d3d->CreateDevice(0, kDevTypeHal, nullptr, 0x24, &c.p, &dev), c.result) << c.what;
    if (dev) {
      EXPECT_EQ(fake->log().calls.size(), 1u) << c.what;
      dev->Release();
    } else {
      EXPECT_TRUE(fake->log().calls.empty()) << c.what;
    }
  }
  // What the backend refuses reaches the caller; no device is left behind.
  PresentParameters p = WindowParams();
  Device* dev = nullptr;
  fake->log().Script("Open", kErrNotAvailable);
  EXPECT_EQ(d3d->CreateDevice(0, kDevTypeHal, nullptr, 0x24, &p, &dev), kErrNotAvailable);
  EXPECT_EQ(dev, nullptr);
  // Unlike a script, which is used up by one call, this stays in force for the remaining
  // creations.
  fake->refuseDevices = true;
  EXPECT_EQ(d3d->CreateDevice(0, kDevTypeHal, nullptr, 0x24, &p, &dev), kErrNotAvailable);
  // Adapter 1 gives kErrInvalidCall even though the backend is refusing devices, so the adapter
  // number is checked before the backend is asked.
  EXPECT_EQ(d3d->CreateDevice(1, kDevTypeHal, nullptr, 0x24, &p, &dev), kErrInvalidCall);
  EXPECT_EQ(d3d->CreateDevice(0, kDevTypeRef, nullptr, 0x24, &p, &dev), kErrNotAvailable);
  // A count of 0 also shows that none of the failed creations above left a reference on the
  // Direct3D object.
  EXPECT_EQ(d3d->Release(), 0u);
}

// The count goes from 1 to 2 when the device is created and back to 1 when the caller lets go.
// GetDirect3D adds one that must be released again, and the device's own release takes the last.
// After that d3d points to a destroyed object.
TEST(DeviceCreation, TheDeviceHoldsTheDirect3DObject) {
  std::shared_ptr<FakeBackend> fake;
  Direct3D9* d3d = FakeDirect3D(&fake);
  PresentParameters p = WindowParams();
  Device* dev = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, kDevTypeHal, nullptr, 0x84, &p, &dev), kOk);
  EXPECT_EQ(d3d->Release(), 1u);  // the device's reference is left
  Direct3D9* again = nullptr;
  EXPECT_EQ(dev->GetDirect3D(&again), kOk);
  EXPECT_EQ(again, d3d);
  EXPECT_EQ(again->Release(), 1u);
  EXPECT_EQ(dev->Release(), 0u);  // takes the object with it
}

// ---- Checks -----------------------------------------------------------------------------------

// A digest of everything the device keeps, to show that a refused call changed nothing.
std::string Digest(Device* dev) {
  // The fields are copied as raw bytes into one string, so two digests are equal only if every
  // field taken here is. A field added to DeviceState has to be added here as well, or a refused
  // call that changes it goes unnoticed.
  const DeviceState& s = dev->state();
  std::string d(reinterpret_cast<const char*>(s.render), sizeof s.render);
  d.append(reinterpret_cast<const char*>(s.sampler), sizeof s.sampler);
  d.append(reinterpret_cast<const char*>(s.stage), sizeof s.stage);
  d.append(reinterpret_cast<const char*>(s.texture), sizeof s.texture);
  d.append(reinterpret_cast<const char*>(s.stream), sizeof s.stream);
  // Only the elements in use are taken, so entries beyond elementCount do not affect the
  // comparison. Below, 16 bytes a register covers its four floats.
  d.append(reinterpret_cast<const char*>(s.elements), s.elementCount * sizeof(VertexElement));
  d.append(reinterpret_cast<const char*>(s.vsConstants), kMaxVertexShaderConstants * 16);
  d.append(reinterpret_cast<const char*>(&s.viewport), sizeof s.viewport);
  // The remaining single values are gathered as 32-bit words, the flag widened to fit, and each
  // adds four bytes.
  for (uint32_t v : {s.fvf, s.declaration, s.indexBuffer, s.vertexProgram, s.pixelProgram, s.depthStencil,
                     s.renderTarget.object, s.renderTarget.level, static_cast<uint32_t>(s.softwareVertexProcessing)})
    d.append(reinterpret_cast<const char*>(&v), 4);
  return d;
}

// Sets up objects and bindings that would make a correct draw, then runs tables of calls that each
// break one rule. For every call the result must be kErrInvalidCall, the digest must not move and
// nothing may reach the backend.
TEST_F(DeviceTest, RefusedCallsLeaveEverythingAsItWas) {
  VertexBuffer* vb = MakeVertices(4);
  // The third triangle holds index 9, past the four vertices of vb. The first two are valid, so
  // whether a draw is refused for its indices depends on the range it reads.
  IndexBuffer* ib = MakeIndices({0, 1, 2, 2, 1, 3, 0, 1, 9});
  VertexShader* vs = MakeShader();
  Texture* tex = nullptr;
  // Zero levels asks for the full chain. For 16x16 that is 16, 8, 4, 2 and 1, five levels numbered
  // 0 to 4, so locking level 5 is one past the end.
  ASSERT_EQ(dev->CreateTexture(16, 16, 0, 0, kFmtDXT1, kPoolManaged, &tex, nullptr), kOk);
  Texture* sys = nullptr;
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, 0, kFmtA8R8G8B8, kPoolSystemMem, &sys, nullptr), kOk);
  // bb is a proper render target, plain matches its size but is no target, small has half its
  // width, and depth is a depth surface. Rows put each where only another kind is accepted.
  Surface *bb = nullptr, *small = nullptr, *plain = nullptr, *depth = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb), kOk);
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(320, 480, kFmtX8R8G8B8, kPoolSystemMem, &small, nullptr), kOk);
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(640, 480, kFmtX8R8G8B8, kPoolSystemMem, &plain, nullptr), kOk);
  ASSERT_EQ(dev->CreateDepthStencilSurface(64, 64, kFmtD16, 0, 0, false, &depth, nullptr), kOk);
  // With layout, shader, stream and indices all valid, a draw in the tables can be refused only
  // for the fault its row introduces.
  ASSERT_EQ(dev->SetFVF(kFvfRendererVertex), kOk);
  ASSERT_EQ(dev->SetVertexShader(vs), kOk);
  ASSERT_EQ(dev->SetStreamSource(0, vb, 0, 56), kOk);
  ASSERT_EQ(dev->SetIndices(ib), kOk);
  // Eight registers of four floats. Written at 1020 they would end at 1028, past the 1024 vertex
  // constants, and at 220 in the pixel constants they would end at 228, past register 223.
  const float c8[8 * 4] = {1.0f};
  // The highest index is 3, so four vertices are enough and three are not. The rows for draws from
  // memory use this to fail on the vertex count alone.
  const uint16_t upIdx[] = {0, 1, 2, 3, 1, 2};
  uint8_t upVerts[4 * 56] = {};
  std::vector<VertexElement> tooMany(65, VertexElement{0, 0, kDeclTypeFloat1, 0, kDeclUsageTexCoord, 0});
  // Each of the 65 elements gets its own usage index, so no usage appears twice. What is left to
  // refuse is the missing end marker.
  for (uint8_t i = 0; i < 65; ++i) tooMany[i].usageIndex = i;
  // The second position starts at byte 12, where the first one ends, so the two do not overlap and
  // only the repeated usage is wrong.
  const VertexElement twice[] = {{0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0},
                                 {0, 12, kDeclTypeFloat3, 0, kDeclUsagePosition, 0}, kDeclEnd};
  const VertexElement badType[] = {{0, 0, 40, 0, kDeclUsagePosition, 0}, kDeclEnd};
  LockedRect lr;
  void* p = nullptr;
  // DXT memory is locked in whole 4x4 blocks, and the left edge at 1 and right edge at 5 fall
  // inside blocks. The other rectangle is aligned on the left but reaches 17 in a level 16 wide.
  const Rect odd{1, 0, 5, 4};
  const Rect outside{0, 0, 17, 16};
  // The out pointers start null and are tested at the end of the test, since a refused creation
  // must not hand back an object.
  Texture* texOut = nullptr;
  VertexBuffer* vbOut = nullptr;
  IndexBuffer* ibOut = nullptr;
  Surface* sOut = nullptr;
  VertexDeclaration* declOut = nullptr;
  VertexShader* vsOut = nullptr;
  // The same tokens are accepted in ShaderCallsGoThroughTheTranslator once a translator is set.
  // Here they are refused because none is, so this row needs the translator to be back at null
  // after that test.
  const uint32_t shaderTokens[] = {0xFFFE0101u, 0x0000FFFFu};
  // The width of 641 and the shifted viewport, 1 + 640, both end one pixel past the 640-wide
  // target. The empty one has no width, and the last depth range goes to 1.5.
  const Viewport wide{0, 0, 641, 480, 0, 1}, empty{0, 0, 0, 480, 0, 1}, badZ{0, 0, 640, 480, 0.5f, 1.5f},
      shifted{1, 0, 640, 480, 0, 1};
  const Rect rect{0, 0, 8, 8};

  // The calls are kept as functions and run later, so that check can take a digest and clear the
  // log directly before each one. They refer to the locals above, which must outlive the tables.
  struct Row {
    const char* what;
    std::function<Result()> call;
  };
  // Run outside a scene, which is the point of the last two rows. Many values sit just past a
  // limit: 55 bytes is one short of a 56-byte vertex, 6 levels is one more than 16x16 has, stream
  // offset 228 is past the 224 bytes of vb, and a lock of 200 + 32 ends at 232.
  const std::vector<Row> rows = {
      // Limits.
      {"render state 210", [&] { return dev->SetRenderState(210, 0); }},
      {"sampler 16", [&] { return dev->SetSamplerState(16, kSampAddressU, 1); }},
      {"sampler state 0", [&] { return dev->SetSamplerState(0, 0, 1); }},
      {"sampler state 14", [&] { return dev->SetSamplerState(0, 14, 1); }},
      {"stage 8", [&] { return dev->SetTextureStageState(8, kTssColorOp, 1); }},
      {"stage state 33", [&] { return dev->SetTextureStageState(0, 33, 1); }},
      {"texture sampler 16", [&] { return dev->SetTexture(16, tex); }},
      {"system-memory texture bound", [&] { return dev->SetTexture(0, sys); }},
      {"stream 16", [&] { return dev->SetStreamSource(16, vb, 0, 56); }},
      {"stride past the caps", [&] { return dev->SetStreamSource(0, vb, 0, 4096); }},
      {"stream offset past the buffer", [&] { return dev->SetStreamSource(0, vb, 228, 56); }},
      {"bad FVF", [&] { return dev->SetFVF(kFvfXyzB5); }},
      {"texture past the caps", [&] { return dev->CreateTexture(4096, 16, 1, 0, kFmtA8R8G8B8, kPoolManaged, &texOut, nullptr); }},
      {"texture of size 0", [&] { return dev->CreateTexture(0, 16, 1, 0, kFmtA8R8G8B8, kPoolManaged, &texOut, nullptr); }},
      {"texture format not offered", [&] { return dev->CreateTexture(16, 16, 1, 0, kFmtR8G8B8, kPoolManaged, &texOut, nullptr); }},
      {"levels past the chain", [&] { return dev->CreateTexture(16, 16, 6, 0, kFmtA8R8G8B8, kPoolManaged, &texOut, nullptr); }},
      {"dynamic managed texture", [&] { return dev->CreateTexture(16, 16, 1, kUsageDynamic, kFmtA8R8G8B8, kPoolManaged, &texOut, nullptr); }},
      {"managed render target", [&] { return dev->CreateTexture(16, 16, 1, kUsageRenderTarget, kFmtA8R8G8B8, kPoolManaged, &texOut, nullptr); }},
      {"vertex buffer of 0 bytes", [&] { return dev->CreateVertexBuffer(0, 0, 0, kPoolManaged, &vbOut, nullptr); }},
      {"vertex buffer shorter than a vertex", [&] { return dev->CreateVertexBuffer(55, 0, kFvfRendererVertex, kPoolManaged, &vbOut, nullptr); }},
      {"index buffer of a bad format", [&] { return dev->CreateIndexBuffer(12, 0, kFmtA8R8G8B8, kPoolManaged, &ibOut, nullptr); }},
      {"depth surface of a colour format", [&] { return dev->CreateDepthStencilSurface(16, 16, kFmtX8R8G8B8, 0, 0, false, &sOut, nullptr); }},
      {"plain surface in the default pool", [&] { return dev->CreateOffscreenPlainSurface(16, 16, kFmtX8R8G8B8, kPoolDefault, &sOut, nullptr); }},
      {"declaration without end in 64 elements", [&] { return dev->CreateVertexDeclaration(tooMany.data(), &declOut); }},
      {"declaration with a usage twice", [&] { return dev->CreateVertexDeclaration(twice, &declOut); }},
      {"declaration with a bad type", [&] { return dev->CreateVertexDeclaration(badType, &declOut); }},
      {"shader tokens without translator", [&] { return dev->CreateVertexShader(shaderTokens, sizeof shaderTokens, &vsOut); }},
      // Locks.
      {"texture level past the chain", [&] { return tex->LockRect(5, &lr, nullptr, 0); }},
      {"DXT lock off the blocks", [&] { return tex->LockRect(0, &lr, &odd, 0); }},
      {"lock outside the level", [&] { return tex->LockRect(0, &lr, &outside, 0); }},
      {"discard on a managed texture", [&] { return tex->LockRect(0, &lr, nullptr, kLockDiscard); }},
      {"unlock without lock", [&] { return tex->UnlockRect(0); }},
      {"buffer lock past its end", [&] { return vb->Lock(200, 32, &p, 0); }},
      {"buffer lock at its end", [&] { return vb->Lock(224, 0, &p, 0); }},
      {"no-overwrite on a static buffer", [&] { return vb->Lock(0, 0, &p, kLockNoOverwrite); }},
      {"buffer unlock without lock", [&] { return ib->Unlock(); }},
      {"back buffer lock", [&] { return bb->LockRect(&lr, nullptr, 0); }},
      {"depth surface lock", [&] { return depth->LockRect(&lr, nullptr, 0); }},
      // Draws without scene, stream, indices; bad indices and types.
      {"draw outside a scene", [&] { return dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 4, 0, 2); }},
      {"UP draw outside a scene", [&] { return dev->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 4, 2, upIdx, kFmtIndex16, upVerts, 56); }},
  };
  // Run inside a scene, so that the draws get past the scene check and fail on their own fault.
  // Base vertex 1 with four vertices needs a fifth that the 224-byte buffer lacks, and starting at
  // index 6 reads the triangle 0, 1, 9. A second BeginScene is refused only because one is already
  // open.
  const std::vector<Row> sceneRows = {
      {"bad primitive type 0", [&] { return dev->DrawIndexedPrimitive(0, 0, 0, 4, 0, 2); }},
      {"bad primitive type 7", [&] { return dev->DrawIndexedPrimitive(7, 0, 0, 4, 0, 2); }},
      {"no primitives", [&] { return dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 4, 0, 0); }},
      {"indices past the buffer", [&] { return dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 4, 3, 2); }},
      {"index past the vertices", [&] { return dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 4, 6, 1); }},
      {"base vertex past the vertices", [&] { return dev->DrawIndexedPrimitive(kPtTriangleList, 1, 0, 4, 0, 2); }},
      {"negative base vertex", [&] { return dev->DrawIndexedPrimitive(kPtTriangleList, -1, 0, 4, 0, 2); }},
      {"vertex range past the buffer", [&] { return dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 5, 0, 2); }},
      {"UP index past the vertices", [&] { return dev->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 3, 2, upIdx, kFmtIndex16, upVerts, 56); }},
      {"UP bad index format", [&] { return dev->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 4, 2, upIdx, kFmtA8R8G8B8, upVerts, 56); }},
      {"UP stride shorter than the layout", [&] { return dev->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 4, 2, upIdx, kFmtIndex16, upVerts, 40); }},
      {"UP bad primitive type", [&] { return dev->DrawIndexedPrimitiveUP(9, 0, 4, 2, upIdx, kFmtIndex16, upVerts, 56); }},
      {"nested scene", [&] { return dev->BeginScene(); }},
      // Constants 1020 + 8, viewport, clears, targets.
      {"constants 1020 + 8", [&] { return dev->SetVertexShaderConstantF(1020, c8, 8); }},
      {"constants without data", [&] { return dev->SetVertexShaderConstantF(0, nullptr, 1); }},
      {"pixel constants past 223", [&] { return dev->SetPixelShaderConstantF(220, c8, 8); }},
      {"viewport wider than the target", [&] { return dev->SetViewport(&wide); }},
      {"viewport shifted off the target", [&] { return dev->SetViewport(&shifted); }},
      {"empty viewport", [&] { return dev->SetViewport(&empty); }},
      {"viewport depth past 1", [&] { return dev->SetViewport(&badZ); }},
      {"clear without flags", [&] { return dev->Clear(0, nullptr, 0, 0, 1.0f, 0); }},
      {"clear with a count and no rectangles", [&] { return dev->Clear(1, nullptr, kClearTarget, 0, 1.0f, 0); }},
      {"clear with rectangles and no count", [&] { return dev->Clear(0, &rect, kClearTarget, 0, 1.0f, 0); }},
      {"clear depth past 1", [&] { return dev->Clear(0, nullptr, kClearZBuffer, 0, 2.0f, 0); }},
      {"render target 1", [&] { return dev->SetRenderTarget(1, bb); }},
      {"no render target", [&] { return dev->SetRenderTarget(0, nullptr); }},
      {"plain surface as render target", [&] { return dev->SetRenderTarget(0, plain); }},
      {"colour surface as depth", [&] { return dev->SetDepthStencilSurface(bb); }},
      {"render target data of another size", [&] { return dev->GetRenderTargetData(bb, small); }},
      {"render target data from a plain surface", [&] { return dev->GetRenderTargetData(plain, plain); }},
      {"render target data into the back buffer", [&] { return dev->GetRenderTargetData(bb, bb); }},
      {"back buffer 1", [&] { return dev->GetBackBuffer(0, 1, kBackBufferTypeMono, &sOut); }},
      {"swap chain 1", [&] { return dev->GetBackBuffer(1, 0, kBackBufferTypeMono, &sOut); }},
      {"present with a rectangle", [&] { return dev->Present(&rect, nullptr, nullptr, nullptr); }},
  };
  auto check = [&](const std::vector<Row>& table) {
    for (const Row& r : table) {
      const std::string before = Digest(dev);
      // Cleared for each row so that the empty-log check speaks of this call only. Setup calls and
      // earlier rows would otherwise be counted against it.
      log().Clear();
      EXPECT_EQ(r.call(), kErrInvalidCall) << r.what;
      EXPECT_EQ(Digest(dev), before) << r.what;
      EXPECT_TRUE(log().calls.empty()) << r.what << ": " << log().Lines()[0];
    }
  };
  check(rows);
  // The scene must be open before the second table and stay open through the single cases after
  // it, until the EndScene that the last case repeats.
  ASSERT_EQ(dev->BeginScene(), kOk);
  check(sceneRows);
  // Without stream or indices, in the scene.
  ASSERT_EQ(dev->SetStreamSource(0, nullptr, 0, 0), kOk);
  check({{"draw without stream", [&] { return dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 4, 0, 2); }}});
  // The stream is bound again before the indices are taken away, so that each of these draws lacks
  // just one thing.
  ASSERT_EQ(dev->SetStreamSource(0, vb, 0, 56), kOk);
  ASSERT_EQ(dev->SetIndices(nullptr), kOk);
  check({{"draw without indices", [&] { return dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 4, 0, 2); }}});
  // SetFVF(0) succeeds and removes the layout. A draw from memory brings its own vertices and
  // indices but still needs a layout to read them by.
  ASSERT_EQ(dev->SetFVF(0), kOk);
  check({{"UP draw without layout", [&] { return dev->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 4, 2, upIdx, kFmtIndex16, upVerts, 56); }}});
  ASSERT_EQ(dev->EndScene(), kOk);
  check({{"end without scene", [&] { return dev->EndScene(); }}});
  EXPECT_EQ(texOut, nullptr);
  EXPECT_EQ(vbOut, nullptr);
  EXPECT_EQ(ibOut, nullptr);
  EXPECT_EQ(sOut, nullptr);
  EXPECT_EQ(declOut, nullptr);
  // The list uses the common base Object* so that one loop can release every kind. What is still
  // bound lives on until TearDown releases the device.
  for (Object* o : std::initializer_list<Object*>{vb, ib, vs, tex, sys, bb, small, plain, depth}) o->Release();
}

// Vertex constants up to the last register must be stored in both processing modes, and the range
// of registers waiting for the backend must be tracked. The second pass relies on what the first
// left behind, so the order of the two modes matters.
TEST_F(DeviceTest, ConstantsOnC0ToC1023InBothProcessingModes) {
  std::vector<float> c(8 * 4);
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<float>(i);
  for (bool software : {false, true}) {
    ASSERT_EQ(dev->SetSoftwareVertexProcessing(software), kOk);
    // Registers 1016 to 1023, ending exactly at the limit of 1024. The lone write at 300 lies far
    // below, to show how two separate writes are tracked.
    EXPECT_EQ(dev->SetVertexShaderConstantF(1016, c.data(), 8), kOk);
    EXPECT_EQ(dev->SetVertexShaderConstantF(300, c.data(), 1), kOk);
    std::vector<float> got(8 * 4);
    EXPECT_EQ(dev->GetVertexShaderConstantF(1016, got.data(), 8), kOk);
    EXPECT_EQ(got, c);
    // The range reaching the backend's next call covers both writes, then is emptied.
    if (!software) {
      // Creation marks all registers as changed and no backend call has taken them yet, so the two
      // writes above change nothing in the range.
      EXPECT_EQ(dev->state().vsDirtyBegin, 0u);  // still the full block from creation
      EXPECT_EQ(dev->state().vsDirtyEnd, 1024u);
    } else {
      // The Clear of the first pass emptied the range, so only this pass's writes count. It is one
      // span from the lowest to the highest register, 300 to 1024, including the untouched
      // registers between them.
      EXPECT_EQ(dev->state().vsDirtyBegin, 300u);
      EXPECT_EQ(dev->state().vsDirtyEnd, 1024u);
    }
    // A Clear that reaches the backend is enough to hand the constants over, no draw is needed.
    // Equal begin and end mean that nothing is waiting.
    ASSERT_EQ(dev->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0), kOk);
    EXPECT_EQ(dev->state().vsDirtyBegin, dev->state().vsDirtyEnd);
  }
}

// ---- Scripted failures ------------------------------------------------------------------------

TEST_F(DeviceTest, ScriptedFailuresReachTheCaller) {
  log().Script("CreateTexture", kErrOutOfVideoMemory);
  Texture* t = nullptr;
  // A failed creation passes the backend's result on and leaves the pointer null. The script is
  // then used up, so the identical call below succeeds.
  EXPECT_EQ(dev->CreateTexture(16, 16, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t, nullptr), kErrOutOfVideoMemory);
  EXPECT_EQ(t, nullptr);
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t, nullptr), kOk);
  // The backend sees texture data only when the level is unlocked, so the lock succeeds and the
  // failure comes out of UnlockRect. The vertex buffer below behaves the same way.
  log().Script("UploadTexture", kErrDriverInternalError);
  LockedRect lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), kOk);
  EXPECT_EQ(t->UnlockRect(0), kErrDriverInternalError);

  // The count of 2 covers the vertex and the index buffer, since both are created through the
  // backend's CreateBuffer. The call inside MakeVertices afterwards is the third and succeeds.
  log().Script("CreateBuffer", kErrOutOfVideoMemory, 2);
  VertexBuffer* vb = nullptr;
  IndexBuffer* ib = nullptr;
  EXPECT_EQ(dev->CreateVertexBuffer(560, 0, 0, kPoolManaged, &vb, nullptr), kErrOutOfVideoMemory);
  EXPECT_EQ(dev->CreateIndexBuffer(12, 0, kFmtIndex16, kPoolManaged, &ib, nullptr), kErrOutOfVideoMemory);
  EXPECT_EQ(vb, nullptr);
  EXPECT_EQ(ib, nullptr);
  vb = MakeVertices(4);
  // Set after MakeVertices and used up by the Unlock below. MakeIndices further down uploads too,
  // so a script still waiting at that point would make its checks fail.
  log().Script("UploadBuffer", kErrOutOfVideoMemory);
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), kOk);
  EXPECT_EQ(vb->Unlock(), kErrOutOfVideoMemory);

  log().Script("CompileProgram", kErrInvalidCall);
  VertexShader* vs = nullptr;
  EXPECT_EQ(dev->CreateVertexShaderFromProgram(TestProgram(), &vs), kErrInvalidCall);
  EXPECT_EQ(vs, nullptr);
  log().Script("CreateDepthStencil", kErrOutOfVideoMemory);
  Surface* s = nullptr;
  EXPECT_EQ(dev->CreateDepthStencilSurface(16, 16, kFmtD16, 0, 0, false, &s, nullptr), kErrOutOfVideoMemory);
  EXPECT_EQ(s, nullptr);

  log().Script("Clear", kErrDriverInternalError);
  EXPECT_EQ(dev->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0), kErrDriverInternalError);
  // From here to BeginScene a valid draw is set up, because the device's own checks come first and
  // a faulty draw would never reach the scripted backend call.
  vs = MakeShader();
  ib = MakeIndices({0, 1, 2});
  dev->SetFVF(kFvfRendererVertex);
  dev->SetVertexShader(vs);
  dev->SetStreamSource(0, vb, 0, 56);
  dev->SetIndices(ib);
  dev->BeginScene();
  log().Script("Draw", kErrDriverInternalError);
  EXPECT_EQ(dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 3, 0, 1), kErrDriverInternalError);
  dev->EndScene();
  Surface *bb = nullptr, *plain = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb), kOk);
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(640, 480, kFmtX8R8G8B8, kPoolSystemMem, &plain, nullptr), kOk);
  // GetRenderTargetData passes the loss on, but the device does not count itself as lost. A lost
  // device would answer the next Present with kErrDeviceLost, and here Present still reaches the
  // backend and returns its scripted error.
  log().Script("ReadTarget", kErrDeviceLost);
  EXPECT_EQ(dev->GetRenderTargetData(bb, plain), kErrDeviceLost);
  log().Script("Present", kErrDriverInternalError);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), kErrDriverInternalError);
  for (Object* o : std::initializer_list<Object*>{t, vb, ib, vs, bb, plain}) o->Release();
}

// ---- Resources --------------------------------------------------------------------------------

TEST_F(DeviceTest, ManagedTextureKeepsACopyAndUploadsTheLockedRange) {
  Texture* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(16, 8, 0, 0, kFmtA8R8G8B8, kPoolManaged, &t, nullptr), kOk);
  // Zero levels gives 16x8, 8x4, 4x2, 2x1 and 1x1. The shorter side stays at 1 once it gets there,
  // so the last level is a single pixel.
  EXPECT_EQ(t->GetLevelCount(), 5u);
  SurfaceDesc d;
  EXPECT_EQ(t->GetLevelDesc(4, &d), kOk);
  EXPECT_EQ(d.width, 1u);
  EXPECT_EQ(d.height, 1u);
  // SetPriority returns the priority it replaces, so the second call gives back the 3 set by the
  // first.
  EXPECT_EQ(t->SetPriority(3), 0u);
  EXPECT_EQ(t->SetPriority(0), 3u);
  // Edges are left, top, right and bottom, the last two exclusive, so this is 4 by 2 pixels, or 16
  // bytes in each of two rows.
  const Rect r{4, 2, 8, 4};
  LockedRect lr;
  ASSERT_EQ(t->LockRect(0, &lr, &r, 0), kOk);
  // The pitch is that of the whole level, 16 pixels of 4 bytes, even though only part of a row is
  // locked. Rows of the rectangle must be stepped by it and not by their own 16 bytes.
  EXPECT_EQ(lr.pitch, 64);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 16; ++x) static_cast<uint8_t*>(lr.bits)[y * lr.pitch + x] = static_cast<uint8_t>(y * 16 + x + 1);
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), kErrInvalidCall);  // already locked
  log().Clear();
  ASSERT_EQ(t->UnlockRect(0), kOk);
  ASSERT_EQ(log().calls.size(), 1u);
  EXPECT_EQ(log().Lines()[0], "UploadTexture(3 level 0 rect 4,2,8,4 pitch 64) = 0x0");
  // The recorded upload holds the rectangle's rows without the gaps between them, 2 x 16 = 32
  // bytes. Byte 16 is therefore the first of the second row, to which the loop gave the value 17.
  EXPECT_EQ(log().calls[0].data.size(), 32u);
  EXPECT_EQ(log().calls[0].data[0], 1);
  EXPECT_EQ(log().calls[0].data[16], 17);
  const auto* s = fd().Find(t->serial());
  ASSERT_NE(s, nullptr);
  // In the fake's full copy of the level the rectangle starts in row 2 at byte 16, which is pixel
  // 4, and ends in row 3 at byte 31. These hold the first and last values written, 1 and 32.
  EXPECT_EQ(s->levels[0][2 * 64 + 16], 1);
  EXPECT_EQ(s->levels[0][3 * 64 + 31], 32);
  // A relock gives the same memory, as the last unlock left it.
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, kLockReadOnly), kOk);
  EXPECT_EQ(static_cast<uint8_t*>(lr.bits)[2 * 64 + 16], 1);
  log().Clear();
  EXPECT_EQ(t->UnlockRect(0), kOk);
  EXPECT_TRUE(log().calls.empty());  // read-only: nothing uploaded
  // Through the level's surface, which counts with the texture.
  Surface* level1 = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(1, &level1), kOk);
  EXPECT_EQ(level1->container(), t);
  ASSERT_EQ(level1->LockRect(&lr, nullptr, 0), kOk);
  // Level 1 is 8 pixels wide, giving 8 x 4 bytes. Unlocking through the surface uploads to level 1
  // of the texture, just as unlocking through the texture would.
  EXPECT_EQ(lr.pitch, 32);
  EXPECT_EQ(level1->UnlockRect(), kOk);
  EXPECT_EQ(log().Lines().back(), "UploadTexture(3 level 1 rect 0,0,8,4 pitch 32) = 0x0");
  // The texture and its level surface share one count. The texture stays alive while level1 is
  // held, and the surface's release is the one that ends both.
  EXPECT_EQ(t->Release(), 1u);  // the surface's reference
  EXPECT_EQ(level1->Release(), 0u);
}

TEST_F(DeviceTest, DxtMemoryInWholeBlocks) {
  // The pitch is the number of blocks across times the block size, 8 bytes for DXT1 and 16 for
  // DXT3 and DXT5. Sizes round up to whole blocks: the 6x6 texture is two blocks wide, giving 16,
  // and its chain is 6, 3 and 1.
  struct Case {
    Format format;
    uint32_t w, h;
    int32_t pitch0;
    uint32_t levels;
  } const cases[] = {{kFmtDXT1, 16, 16, 32, 5}, {kFmtDXT3, 16, 8, 64, 5}, {kFmtDXT5, 8, 8, 32, 4}, {kFmtDXT1, 6, 6, 16, 3}};
  for (const Case& c : cases) {
    Texture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(c.w, c.h, 0, 0, c.format, kPoolManaged, &t, nullptr), kOk) << c.format;
    EXPECT_EQ(t->GetLevelCount(), c.levels);
    LockedRect lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), kOk);
    EXPECT_EQ(lr.pitch, c.pitch0) << c.format << " " << c.w;
    // A locked DXT level has (h + 3) / 4 rows of blocks, not h rows of pixels. For h = 6 that is
    // 2, and filling six rows at this pitch would run past the level.
    std::memset(lr.bits, 0xAB, static_cast<size_t>(lr.pitch) * ((c.h + 3) / 4));
    ASSERT_EQ(t->UnlockRect(0), kOk);
    // The smallest level is one block.
    ASSERT_EQ(t->LockRect(c.levels - 1, &lr, nullptr, 0), kOk);
    // Even at 1x1 the level takes a full block, so its pitch is the block size.
    EXPECT_EQ(lr.pitch, c.format == kFmtDXT1 ? 8 : 16);
    ASSERT_EQ(t->UnlockRect(c.levels - 1), kOk);
    const auto* s = fd().Find(t->serial());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->levels[0].size(), static_cast<size_t>(c.pitch0) * ((c.h + 3) / 4));
    EXPECT_EQ(s->levels[0].back(), 0xAB);
    t->Release();
  }
  // A block-aligned rectangle of a DXT texture.
  Texture* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, 0, kFmtDXT5, kPoolManaged, &t, nullptr), kOk);
  const Rect r{4, 8, 12, 16};
  LockedRect lr;
  ASSERT_EQ(t->LockRect(0, &lr, &r, 0), kOk);
  ASSERT_EQ(t->UnlockRect(0), kOk);
  EXPECT_EQ(log().Lines().back(), "UploadTexture(" + std::to_string(t->serial()) + " level 0 rect 4,8,12,16 pitch 64) = 0x0");
  // The rectangle is 8 by 8 pixels with every edge on a multiple of 4, hence 2 x 2 blocks of 16
  // bytes.
  EXPECT_EQ(log().calls.back().data.size(), 64u);  // two rows of two blocks
  t->Release();
}

TEST_F(DeviceTest, DynamicBuffersTakeDiscardAndNoOverwrite) {
  VertexBuffer* vb = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(1024, kUsageDynamic | kUsageWriteOnly, 0, kPoolDefault, &vb, nullptr), kOk);
  void* p = nullptr;
  // Discards the old contents and writes the first half. The second lock promises not to touch
  // bytes already written and takes the range right after, the usual way to fill a dynamic buffer
  // piece by piece.
  ASSERT_EQ(vb->Lock(0, 512, &p, kLockDiscard), kOk);
  std::memset(p, 7, 512);
  log().Clear();
  ASSERT_EQ(vb->Unlock(), kOk);
  ASSERT_EQ(vb->Lock(512, 256, &p, kLockNoOverwrite), kOk);
  std::memset(p, 9, 256);
  ASSERT_EQ(vb->Unlock(), kOk);
  // Only the first upload carries the discard mark. If the second did too, the backend would be
  // free to drop the 512 bytes just written.
  EXPECT_EQ(log().Lines(), (std::vector<std::string>{"UploadBuffer(3 0+512 discard) = 0x0", "UploadBuffer(3 512+256) = 0x0"}));
  const auto* s = fd().Find(vb->serial());
  ASSERT_NE(s, nullptr);
  // Bytes 511 and 512 lie on either side of the seam between the two uploads, and 768 is the first
  // byte beyond both, still zero.
  EXPECT_EQ(s->bytes[511], 7);
  EXPECT_EQ(s->bytes[512], 9);
  EXPECT_EQ(s->bytes[768], 0);
  VertexBufferDesc d;
  EXPECT_EQ(vb->GetDesc(&d), kOk);
  EXPECT_EQ(d.size, 1024u);
  EXPECT_EQ(d.pool, kPoolDefault);
  vb->Release();
}

// Such a size passes the argument checks, so the answer is kErrOutOfVideoMemory and not
// kErrInvalidCall. An allocation that cannot be met has to come back as a result, without an
// exception or abort reaching the caller.
TEST_F(DeviceTest, SizesPastWhatCanBeHadAreRefusedWithoutAborting) {
  VertexBuffer* vb = nullptr;
  EXPECT_EQ(dev->CreateVertexBuffer(0xFFFFFFF0u, 0, 0, kPoolManaged, &vb, nullptr), kErrOutOfVideoMemory);
  EXPECT_EQ(vb, nullptr);
  IndexBuffer* ib = nullptr;
  // 0xFFFFFFF0 is a multiple of 4, so it holds whole 32-bit indices and the size itself is the
  // only thing to refuse.
  EXPECT_EQ(dev->CreateIndexBuffer(0xFFFFFFF0u, 0, kFmtIndex32, kPoolSystemMem, &ib, nullptr), kErrOutOfVideoMemory);
  EXPECT_EQ(ib, nullptr);
  EXPECT_TRUE(fd().ObjectCount() <= 2u);  // back buffer and depth surface only
}

// ---- Layouts and draws ------------------------------------------------------------------------

TEST(VertexLayouts, FlexibleFormats) {
  std::vector<VertexElement> e;
  uint32_t stride = 0;
  // ElementsOfFvf needs no device. It turns the format bits into an element list and a stride, and
  // SetFVF is held to the same answers in the random test below.
  ASSERT_TRUE(ElementsOfFvf(kFvfRendererVertex, &e, &stride));
  EXPECT_EQ(stride, 56u);
  // The elements follow one another without gaps: 12 bytes of position, 16 of weights, 4 of
  // indices, 12 of normal, 4 of colour and 8 of coordinates make the 56 used as stride throughout
  // these tests.
  struct Want {
    uint16_t offset;
    uint8_t type, usage, index;
  } const renderer[] = {{0, kDeclTypeFloat3, kDeclUsagePosition, 0}, {12, kDeclTypeFloat4, kDeclUsageBlendWeight, 0},
                        {28, kDeclTypeD3DColor, kDeclUsageBlendIndices, 0}, {32, kDeclTypeFloat3, kDeclUsageNormal, 0},
                        {44, kDeclTypeD3DColor, kDeclUsageColor, 0}, {48, kDeclTypeFloat2, kDeclUsageTexCoord, 0}};
  ASSERT_EQ(e.size(), std::size(renderer));
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].stream, 0u) << i;
    EXPECT_EQ(e[i].offset, renderer[i].offset) << i;
    EXPECT_EQ(e[i].type, renderer[i].type) << i;
    EXPECT_EQ(e[i].usage, renderer[i].usage) << i;
    EXPECT_EQ(e[i].usageIndex, renderer[i].index) << i;
  }
  ASSERT_TRUE(ElementsOfFvf(274, &e, &stride));  // position, normal, one coordinate pair
  // 274 is 256 + 16 + 2: one coordinate set, a normal and a position. That gives 12 + 12 + 8 = 32
  // bytes, with the coordinates starting at 24.
  EXPECT_EQ(stride, 32u);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[2].offset, 24u);
  // In the second row the pairs of bits from 16 up set the size of each coordinate set, here three
  // floats (12 bytes) and one float (4). In the third, the last of two blend values becomes four
  // packed bytes, leaving 12 + 4 + 4. The refused rows ask for more than eight sets, or for a
  // packed last value without blend values or in two forms at once.
  struct Case {
    uint32_t fvf;
    bool ok;
    uint32_t stride;
  } const cases[] = {
      {kFvfXyzRhw | kFvfDiffuse | (1 << 8), true, 28},
      {kFvfXyz | kFvfDiffuse | kFvfSpecular | (2 << 8) | (1 << 16) | (3 << 18), true, 12 + 8 + 12 + 4},
      {kFvfXyzB2 | kFvfLastBetaUByte4, true, 12 + 4 + 4},
      {kFvfXyzB5, false, 0},
      {kFvfXyz | (9 << 8), false, 0},
      {kFvfXyz | kFvfLastBetaUByte4, false, 0},
      {kFvfXyzB1 | kFvfLastBetaUByte4 | kFvfLastBetaD3DColor, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElementsOfFvf(c.fvf, &e, &stride), c.ok) << std::hex << c.fvf;
    if (c.ok) {
      EXPECT_EQ(stride, c.stride) << std::hex << c.fvf;
    }
  }
}

// Random formats and declarations: each is taken whole with a layout that fits, or refused with
// the layout left as it was.
TEST_F(DeviceTest, RandomLayoutsAreTakenWholeOrRefused) {
  // A fixed seed makes every run try the same inputs, so a failure can be repeated. The upper half
  // of the state is returned because the low bits of such a generator repeat after short periods.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 32);
  };
  std::vector<VertexElement> e;
  uint32_t stride = 0;
  for (int i = 0; i < 20000; ++i) {
    uint32_t fvf = next();
    // Entirely random bits would nearly always be refused. Thinning the high bits on odd rounds,
    // and clearing them with two of the low ones on two rounds of three, lets a fair share through
    // while wild values still turn up.
    if (i % 2) fvf &= 0x0000FFFFu | (next() & 0xFFFF0000u);
    if (i % 3) fvf &= 0x9FFF;
    const uint32_t before = dev->state().fvf;
    const Result r = dev->SetFVF(fvf);
    const bool ok = ElementsOfFvf(fvf, &e, &stride);
    // SetFVF must accept exactly what ElementsOfFvf accepts. Zero is the one exception, as it
    // clears the layout and describes none.
    ASSERT_EQ(r == kOk, ok || fvf == 0) << std::hex << fvf;
    if (r != kOk) {
      ASSERT_EQ(dev->state().fvf, before) << std::hex << fvf;
      continue;
    }
    uint32_t end = 0;
    for (const VertexElement& x : e) {
      // Each element must begin where the one before it ends, and the last must end at the stride,
      // so the layout has neither gaps nor overlaps.
      ASSERT_EQ(x.offset, end) << std::hex << fvf;
      end += DeclTypeSize(x.type);
    }
    ASSERT_EQ(end, stride) << std::hex << fvf;
    // The largest layout: position 12, four weights 16, indices 4, normal 12, point size and two
    // colours 4 each, and eight coordinate sets of four floats, 184 bytes in all.
    ASSERT_LE(stride, 12u + 16u + 4u + 12u + 4u + 4u + 4u + 8u * 16u) << std::hex << fvf;
  }
  for (int i = 0; i < 5000; ++i) {
    VertexElement list[kMaxDeclElements];
    // At most kMaxDeclElements - 1 elements, which leaves room in the array for the end marker
    // written at list[n].
    const uint32_t n = next() % kMaxDeclElements;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t a = next(), b = next();
      // The ranges run past what is allowed on purpose, streams up to 19 where 16 is already
      // refused, and usages may repeat. Both outcomes of the creation therefore occur.
      list[j] = VertexElement{static_cast<uint16_t>(a % 20), static_cast<uint16_t>((a >> 8) % 64),
                              static_cast<uint8_t>(b % 19), static_cast<uint8_t>((b >> 8) % 8 == 0 ? 1 : 0),
                              static_cast<uint8_t>((b >> 12) % 15), static_cast<uint8_t>((b >> 16) % 3)};
    }
    list[n] = kDeclEnd;
    VertexDeclaration* d = nullptr;
    if (dev->CreateVertexDeclaration(list, &d) == kOk) {
      uint32_t count = 0;
      ASSERT_EQ(d->GetDeclaration(nullptr, &count), kOk);
      // GetDeclaration counts the end marker, while the element count in the device state does
      // not, hence n + 1 here and n below.
      ASSERT_EQ(count, n + 1);
      ASSERT_EQ(dev->SetVertexDeclaration(d), kOk);
      ASSERT_EQ(dev->state().elementCount, n);
      d->Release();
    } else {
      ASSERT_EQ(d, nullptr);
    }
  }
  ASSERT_EQ(dev->SetVertexDeclaration(nullptr), kOk);
}

// A draw needs a buffer only on the streams holding elements that the vertex program reads. The
// declaration spreads three elements over streams 0, 3 and 5 so that each can be left out by
// itself.
TEST_F(DeviceTest, DeclarationsAndTheElementsTheProgramReads) {
  // Position in stream 0, colour in stream 3, an unread normal in stream 5.
  const VertexElement decl[] = {{0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0},
                                {3, 0, kDeclTypeD3DColor, 0, kDeclUsageColor, 0},
                                {5, 0, kDeclTypeFloat3, 0, kDeclUsageNormal, 0},
                                kDeclEnd};
  VertexDeclaration* d = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(decl, &d), kOk);
  uint32_t n = 0;
  EXPECT_EQ(d->GetDeclaration(nullptr, &n), kOk);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(dev->SetVertexDeclaration(d), kOk);
  EXPECT_EQ(d->Release(), 0u);  // kept by the binding
  VertexDeclaration* got = nullptr;
  // GetVertexDeclaration adds a reference, so d is alive through got, and afterwards through the
  // binding again. The SetFVF near the end drops that binding, which is why d is missing from the
  // final release list.
  EXPECT_EQ(dev->GetVertexDeclaration(&got), kOk);
  EXPECT_EQ(got, d);
  got->Release();
  EXPECT_EQ(dev->state().elementCount, 3u);
  // A declaration and an FVF replace each other, so setting one clears the other.
  EXPECT_EQ(dev->state().fvf, 0u);
  VertexBuffer *pos = nullptr, *col = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(3 * 12, 0, 0, kPoolManaged, &pos, nullptr), kOk);
  ASSERT_EQ(dev->CreateVertexBuffer(3 * 4, 0, 0, kPoolManaged, &col, nullptr), kOk);
  IndexBuffer* ib = MakeIndices({0, 1, 2});
  VertexShader* vs = MakeShader();
  dev->SetVertexShader(vs);
  dev->SetStreamSource(0, pos, 0, 12);
  dev->SetIndices(ib);
  dev->BeginScene();
  EXPECT_EQ(dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 3, 0, 1), kErrInvalidCall);  // colour is read, no stream 3
  dev->SetStreamSource(3, col, 0, 4);
  EXPECT_EQ(dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 3, 0, 1), kOk);  // the normal is not read
  dev->EndScene();
  ASSERT_FALSE(fd().draws().empty());
  // The backend receives all three elements, including the normal nothing reads. The program's
  // inputs decide what must be bound, not what is passed on.
  EXPECT_EQ(fd().draws().back().elements.size(), 3u);
  EXPECT_EQ(fd().draws().back().state.stream[3].buffer, col->serial());
  // A program that reads no element needs no stream at all.
  Program none = TestProgram();
  // Without inputs the check has no stream to ask for, so the draw below succeeds with both
  // streams unbound. The index buffer is still bound and still needed.
  none.inputs.clear();
  VertexShader* vsNone = nullptr;
  ASSERT_EQ(dev->CreateVertexShaderFromProgram(none, &vsNone), kOk);
  dev->SetVertexShader(vsNone);
  dev->SetStreamSource(0, nullptr, 0, 0);
  dev->SetStreamSource(3, nullptr, 0, 0);
  dev->BeginScene();
  EXPECT_EQ(dev->DrawIndexedPrimitive(kPtTriangleList, 0, 0, 3, 0, 1), kOk);
  dev->EndScene();
  vsNone->Release();
  // An FVF replaces the declaration.
  EXPECT_EQ(dev->SetFVF(kFvfXyz | kFvfDiffuse), kOk);
  got = reinterpret_cast<VertexDeclaration*>(1);
  EXPECT_EQ(dev->GetVertexDeclaration(&got), kOk);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(dev->state().elementCount, 2u);
  for (Object* o : std::initializer_list<Object*>{pos, col, ib, vs}) o->Release();
}

// A draw from caller memory uses stream 0 and the indices for its own data, so both bindings are
// empty afterwards. Real buffers are bound first to make that visible.
TEST_F(DeviceTest, DrawsFromMemoryRecordTheirBytesAndUnbindStreamZeroAndIndices) {
  VertexBuffer* vb = MakeVertices(4);
  IndexBuffer* ib = MakeIndices({0, 1, 2});
  VertexShader* vs = MakeShader();
  dev->SetFVF(kFvfRendererVertex);
  dev->SetVertexShader(vs);
  dev->SetStreamSource(0, vb, 0, 56);
  dev->SetIndices(ib);
  uint8_t verts[4 * 56];
  // 224 bytes all get different values, so a copy that starts at the wrong place or is cut short
  // cannot match.
  for (size_t i = 0; i < sizeof verts; ++i) verts[i] = static_cast<uint8_t>(i);
  const uint16_t idx[] = {0, 1, 2, 2, 1, 3};
  const float c[12 * 4] = {0.5f};
  dev->SetVertexShaderConstantF(40, c, 12);
  dev->BeginScene();
  ASSERT_EQ(dev->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 4, 2, idx, kFmtIndex16, verts, 56), kOk);
  dev->EndScene();
  // The record holds the draw as the backend saw it, with its own copies of the vertices, the six
  // 2-byte indices and the constants. Index 40 * 4 is the first float of register 40.
  const FakeDevice::DrawRecord& d = fd().draws().back();
  EXPECT_TRUE(d.call.up);
  EXPECT_EQ(d.upVertices, std::vector<uint8_t>(verts, verts + sizeof verts));
  EXPECT_EQ(d.upIndices.size(), 12u);
  EXPECT_EQ(d.vsConstants[40 * 4], 0.5f);
  // EndScene is the last call, so the draw is the one before it. Its data is the 224 bytes of
  // vertices followed by 12 of indices.
  EXPECT_EQ(log().calls[log().calls.size() - 2].data.size(), sizeof verts + 12);
  VertexBuffer* s0 = reinterpret_cast<VertexBuffer*>(1);
  uint32_t off, stride;
  EXPECT_EQ(dev->GetStreamSource(0, &s0, &off, &stride), kOk);
  EXPECT_EQ(s0, nullptr);
  IndexBuffer* i0 = reinterpret_cast<IndexBuffer*>(1);
  EXPECT_EQ(dev->GetIndices(&i0), kOk);
  EXPECT_EQ(i0, nullptr);
  for (Object* o : std::initializer_list<Object*>{vb, ib, vs}) o->Release();
}

TEST_F(DeviceTest, ClearCoversTheViewportAndReadBackGivesTheTarget) {
  const Viewport half{0, 0, 320, 480, 0, 1};
  ASSERT_EQ(dev->SetViewport(&half), kOk);
  // The rectangle runs from 300 to 400 while the viewport ends at 320, so the backend gets it cut
  // to [300,10,320,20]. The next one lies wholly outside the viewport and succeeds without a
  // backend call.
  const Rect r{300, 10, 400, 20};
  log().Clear();
  ASSERT_EQ(dev->Clear(1, &r, kClearTarget, 0xFF102030u, 1.0f, 0), kOk);
  EXPECT_EQ(log().Lines()[0], "Clear(flags 1 color 0xFF102030 z 1 stencil 0 target 1.0 depth 2 [300,10,320,20]) = 0x0");
  const Rect outside{400, 10, 500, 20};
  log().Clear();
  EXPECT_EQ(dev->Clear(1, &outside, kClearTarget, 0, 1.0f, 0), kOk);
  EXPECT_TRUE(log().calls.empty());
  Surface *bb = nullptr, *plain = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb), kOk);
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(640, 480, kFmtX8R8G8B8, kPoolSystemMem, &plain, nullptr), kOk);
  ASSERT_EQ(dev->GetRenderTargetData(bb, plain), kOk);
  LockedRect lr;
  ASSERT_EQ(plain->LockRect(&lr, nullptr, 0), kOk);
  EXPECT_EQ(lr.pitch, 640 * 4);
  uint32_t px;
  // Row 10 at pixel 300 is the first pixel cleared, and pixel 320 in the same row the first one
  // spared by the cut. memcpy reads the four bytes without relying on the alignment of the locked
  // memory.
  std::memcpy(&px, static_cast<uint8_t*>(lr.bits) + 10 * lr.pitch + 300 * 4, 4);
  EXPECT_EQ(px, 0xFF102030u);
  std::memcpy(&px, static_cast<uint8_t*>(lr.bits) + 10 * lr.pitch + 320 * 4, 4);
  EXPECT_EQ(px, 0u);
  plain->UnlockRect();
  // Scripted back-buffer contents.
  log().targetBytes[kBackBufferSerial] = std::vector<uint8_t>(640 * 480 * 4, 0x5A);
  ASSERT_EQ(dev->GetRenderTargetData(bb, plain), kOk);
  ASSERT_EQ(plain->LockRect(&lr, nullptr, 0), kOk);
  // The very last byte of the surface, row 479, pixel 639, byte 3, so the whole image has to be
  // copied and not just its beginning.
  EXPECT_EQ(static_cast<uint8_t*>(lr.bits)[lr.pitch * 479 + 4 * 639 + 3], 0x5A);
  plain->UnlockRect();
  // A stencil clear needs a stencil format.
  Surface* d16 = nullptr;
  // Made the size of the back buffer so that only its format matters. It takes a depth clear but
  // no stencil clear, and with no depth surface bound a depth clear is refused as well.
  ASSERT_EQ(dev->CreateDepthStencilSurface(640, 480, kFmtD16, 0, 0, false, &d16, nullptr), kOk);
  ASSERT_EQ(dev->SetDepthStencilSurface(d16), kOk);
  EXPECT_EQ(dev->Clear(0, nullptr, kClearStencil, 0, 1.0f, 0), kErrInvalidCall);
  EXPECT_EQ(dev->Clear(0, nullptr, kClearZBuffer, 0, 1.0f, 0), kOk);
  EXPECT_EQ(dev->SetDepthStencilSurface(nullptr), kOk);
  EXPECT_EQ(dev->Clear(0, nullptr, kClearZBuffer, 0, 1.0f, 0), kErrInvalidCall);
  for (Object* o : std::initializer_list<Object*>{bb, plain, d16}) o->Release();
}

TEST_F(DeviceTest, RenderTargetTexturesDrawAndReadBack) {
  Texture* rt = nullptr;
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, kUsageRenderTarget, kFmtA8R8G8B8, kPoolDefault, &rt, nullptr), kOk);
  LockedRect lr;
  EXPECT_EQ(rt->LockRect(0, &lr, nullptr, 0), kErrInvalidCall);  // not lockable
  Surface* level = nullptr;
  ASSERT_EQ(rt->GetSurfaceLevel(0, &level), kOk);
  ASSERT_EQ(dev->SetRenderTarget(0, level), kOk);
  Viewport vp;
  // Binding a target resets the viewport to that target's size, here 16 wide, replacing the one
  // for the 640x480 back buffer.
  dev->GetViewport(&vp);
  EXPECT_EQ(vp.width, 16u);
  // A target is named by the serial of its texture and the level, which is how the log's "target
  // 1.0" is to be read for the back buffer.
  EXPECT_EQ(dev->state().renderTarget, (TargetRef{rt->serial(), 0}));
  // The binding keeps the texture alive after its owner let go.
  EXPECT_EQ(level->Release(), 1u);
  // The binding is not part of the returned count, so 0 does not mean the object is gone. rt can
  // still be used below only because the texture is bound.
  EXPECT_EQ(rt->Release(), 0u);
  ASSERT_NE(fd().Find(rt->serial()), nullptr);
  ASSERT_EQ(dev->Clear(0, nullptr, kClearTarget, 0x80FFFFFFu, 1.0f, 0), kOk);
  Surface* got = nullptr;
  ASSERT_EQ(dev->GetRenderTarget(0, &got), kOk);
  Surface* plain = nullptr;
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(16, 16, kFmtA8R8G8B8, kPoolSystemMem, &plain, nullptr), kOk);
  ASSERT_EQ(dev->GetRenderTargetData(got, plain), kOk);
  ASSERT_EQ(plain->LockRect(&lr, nullptr, 0), kOk);
  // In A8R8G8B8 memory the alpha byte comes last, so byte 3 is the 0x80 of the clear colour.
  EXPECT_EQ(static_cast<uint8_t*>(lr.bits)[3], 0x80);
  plain->UnlockRect();
  // Read while the binding still keeps rt alive, as the SetRenderTarget below destroys it. got has
  // to be released before then too, or its reference would keep the texture.
  const uint32_t serial = rt->serial();
  got->Release();
  Surface* bb = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb), kOk);
  log().Clear();
  ASSERT_EQ(dev->SetRenderTarget(0, bb), kOk);  // unbinding destroys it
  EXPECT_EQ(log().Lines(), (std::vector<std::string>{"DestroyTexture(" + std::to_string(serial) + ") = 0x0"}));
  bb->Release();
  plain->Release();
}

// ---- References and release orders -----------------------------------------------------------

TEST_F(DeviceTest, BoundObjectsLiveUntilUnbound) {
  Texture* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t, nullptr), kOk);
  ASSERT_EQ(dev->SetTexture(2, t), kOk);
  // Each binding holds the texture by itself. After the owner's release, clearing sampler 2 leaves
  // it alive through sampler 5, and only clearing that one destroys it.
  ASSERT_EQ(dev->SetTexture(5, t), kOk);
  const uint32_t serial = t->serial();
  EXPECT_EQ(t->Release(), 0u);
  EXPECT_NE(fd().Find(serial), nullptr);
  EXPECT_EQ(dev->state().texture[2], serial);
  ASSERT_EQ(dev->SetTexture(2, nullptr), kOk);
  EXPECT_NE(fd().Find(serial), nullptr);
  ASSERT_EQ(dev->SetTexture(5, nullptr), kOk);
  EXPECT_EQ(fd().Find(serial), nullptr);
  // GetTexture adds a reference.
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t, nullptr), kOk);
  dev->SetTexture(0, t);
  BaseTexture* got = nullptr;
  ASSERT_EQ(dev->GetTexture(0, &got), kOk);
  EXPECT_EQ(got, t);
  // The 1 left over is the creator's reference. The binding at sampler 0 is not counted and holds
  // the texture until TearDown.
  EXPECT_EQ(got->Release(), 1u);
  EXPECT_EQ(t->Release(), 0u);
}

// A device over a new fake, opened as the fixture opens it, that holds the last reference to its
// Direct3D object.
void OpenDevice(std::shared_ptr<FakeBackend>* fake, Device** dev) {
  // An ASSERT that fails in a helper ends only the helper, so callers wrap this one in
  // ASSERT_NO_FATAL_FAILURE to avoid going on with a null device.
  Direct3D9* d3d = FakeDirect3D(fake);
  ASSERT_NE(d3d, nullptr);
  PresentParameters p = WindowParams();
  ASSERT_EQ(d3d->CreateDevice(0, kDevTypeHal, nullptr, kCreateMixedVertexProcessing | kCreateMultithreaded, &p, dev),
            kOk);
  // The device now has the only reference, so releasing it takes the Direct3D object with it and
  // callers have a single thing to clean up.
  d3d->Release();
}

// Builds a little of everything, binds some of it, and releases in the order given (objects
// before, between or after the device).
void RunReleaseOrder(const std::vector<int>& order) {
  std::shared_ptr<FakeBackend> fake;
  Device* dev = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenDevice(&fake, &dev));
  Texture* t = nullptr;
  dev->CreateTexture(8, 8, 0, 0, kFmtA8R8G8B8, kPoolManaged, &t, nullptr);
  Surface* level = nullptr;
  t->GetSurfaceLevel(1, &level);
  VertexBuffer* vb = nullptr;
  dev->CreateVertexBuffer(560, 0, kFvfRendererVertex, kPoolManaged, &vb, nullptr);
  IndexBuffer* ib = nullptr;
  dev->CreateIndexBuffer(60, 0, kFmtIndex16, kPoolManaged, &ib, nullptr);
  VertexShader* vs = nullptr;
  dev->CreateVertexShaderFromProgram(TestProgram(), &vs);
  Surface* bb = nullptr;
  dev->GetBackBuffer(0, 0, kBackBufferTypeMono, &bb);
  Surface* depth = nullptr;
  dev->CreateDepthStencilSurface(64, 64, kFmtD16, 0, 0, false, &depth, nullptr);
  const VertexElement decl[] = {{0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0}, kDeclEnd};
  VertexDeclaration* d = nullptr;
  dev->CreateVertexDeclaration(decl, &d);
  dev->SetTexture(0, t);
  dev->SetStreamSource(0, vb, 0, 56);
  dev->SetIndices(ib);
  dev->SetVertexShader(vs);
  dev->SetDepthStencilSurface(depth);
  dev->SetVertexDeclaration(d);
  // Locked while released.
  void* bits = nullptr;
  // The buffer and the texture are left locked, so each order also covers a release with an unlock
  // still owed.
  vb->Lock(0, 0, &bits, 0);
  LockedRect lr;
  t->LockRect(0, &lr, nullptr, 0);
  // The positions in this list are the numbers used in the orders, so adding or moving an object
  // means changing those lists too.
  std::vector<Object*> objects = {t, level, vb, ib, vs, bb, depth, d};
  for (int i : order) {
    // A negative entry stands for the device. Its count is 0 even while other objects live,
    // because they hold no reference to it.
    if (i < 0) {
      EXPECT_EQ(dev->Release(), 0u);
      continue;
    }
    // The returned count is not checked, as it depends on the order: the texture and its level
    // share a count, so whichever of them is released first returns 1.
    objects[i]->Release();
  }
}

TEST(DeviceRelease, EveryOrderIsSafe) {
  // Each order must name every object and the device exactly once. A missing entry would leak and
  // a repeated one would release an object twice.
  const std::vector<std::vector<int>> orders = {
      {-1, 0, 1, 2, 3, 4, 5, 6, 7},  // the device first: the rest are inert
      {0, 1, 2, 3, 4, 5, 6, 7, -1},  // the device last: bindings keep objects to the end
      {7, 6, 5, 4, -1, 3, 2, 1, 0},
      {1, -1, 0, 5, 2, 6, 3, 7, 4},
  };
  for (const auto& o : orders) {
    // Adds the order to failures reported inside the helper, which would otherwise give the same
    // line for each of them.
    SCOPED_TRACE(::testing::PrintToString(o));
    RunReleaseOrder(o);
  }
}

// Objects that outlive their device stay valid to call and to release. They refuse new work, and
// the call count taken after the device's release must not grow.
TEST(DeviceRelease, InertObjectsRefuseAndNeverTouchTheDevice) {
  std::shared_ptr<FakeBackend> fake;
  Device* dev = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenDevice(&fake, &dev));
  Texture* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t, nullptr), kOk);
  VertexBuffer* vb = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(56, 0, 0, kPoolManaged, &vb, nullptr), kOk);
  void* bits = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &bits, 0), kOk);
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(fake->log().device, nullptr);
  const size_t calls = fake->log().calls.size();
  LockedRect lr;
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), kErrInvalidCall);
  // The lock was taken while the device lived, so its unlock still succeeds and the caller's pair
  // is completed. A new lock is refused.
  EXPECT_EQ(vb->Unlock(), kOk);  // nothing uploaded
  EXPECT_EQ(vb->Lock(0, 0, &bits, 0), kErrInvalidCall);
  Device* none = reinterpret_cast<Device*>(1);
  EXPECT_EQ(t->GetDevice(&none), kErrInvalidCall);
  // The refusal also sets the pointer to null, so a caller that ignores the result does not keep a
  // stale one.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(fake->log().calls.size(), calls);
  EXPECT_EQ(t->Release(), 0u);
  EXPECT_EQ(vb->Release(), 0u);
}

// ---- Shaders ----------------------------------------------------------------------------------

TEST_F(DeviceTest, ShaderCallsGoThroughTheTranslator) {
  const uint32_t tokens[] = {0xFFFE0101u, 0x0000FFFFu};
  VertexShader* vs = nullptr;
  EXPECT_EQ(dev->CreateVertexShader(tokens, sizeof tokens, &vs), kErrInvalidCall);  // none installed
  SetShaderTranslator([](ShaderKind kind, const uint32_t* t, uint64_t size, Program* out) -> Result {
    // The size is tested first so that a single token is refused without looking further. The last
    // token must be the end marker 0x0000FFFF.
    if (size < 8 || t[size / 4 - 1] != 0x0000FFFFu) return kErrInvalidCall;
    *out = TestProgram();
    // Kind and version replace those of TestProgram, so the checks below show that the translator
    // was told the right kind and that its output is what the shader keeps.
    out->kind = kind;
    out->version = t[0];
    return kOk;
  });
  EXPECT_EQ(dev->CreateVertexShader(tokens, 6, &vs), kErrInvalidCall);  // not whole tokens
  EXPECT_EQ(dev->CreateVertexShader(tokens, 4, &vs), kErrInvalidCall);  // refused by the translator
  ASSERT_EQ(dev->CreateVertexShader(tokens, sizeof tokens, &vs), kOk);
  uint32_t size = 0;
  // With a null buffer GetFunction only reports the size, here the two tokens at 4 bytes each.
  EXPECT_EQ(vs->GetFunction(nullptr, &size), kOk);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(vs->program().version, 0xFFFE0101u);
  PixelShader* ps = nullptr;
  const uint32_t ptokens[] = {0xFFFF0200u, 0x0000FFFFu};
  ASSERT_EQ(dev->CreatePixelShader(ptokens, sizeof ptokens, &ps), kOk);
  EXPECT_EQ(ps->program().kind, ShaderKind::kPixel);
  EXPECT_EQ(dev->SetVertexShader(vs), kOk);
  EXPECT_EQ(dev->SetPixelShader(ps), kOk);
  EXPECT_EQ(dev->state().vertexProgram, vs->serial());
  EXPECT_EQ(dev->state().pixelProgram, ps->serial());
  // The translator is shared by all devices and outlives the fixture.
  // RefusedCallsLeaveEverythingAsItWas expects none to be set, so it is taken out again here.
  SetShaderTranslator(nullptr);
  // A program of the wrong kind is refused.
  Program wrong = TestProgram();
  // CreateVertexShaderFromProgram bypasses the translator, so the device itself must check that
  // the program is a vertex program.
  wrong.kind = ShaderKind::kPixel;
  VertexShader* vs2 = nullptr;
  EXPECT_EQ(dev->CreateVertexShaderFromProgram(wrong, &vs2), kErrInvalidCall);
  vs->Release();
  ps->Release();
}

}  // namespace
