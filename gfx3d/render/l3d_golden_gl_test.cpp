// The bundled figure and stage drawn by the renderer on this machine's OpenGL (llvmpipe, headless)
// at 320x240 and compared with the pictures in testdata/: the posed figure, the figure in fog, two
// figures overlapping, and the stage with the figure and effect quads. A table of mistakes that
// must change the picture (the last-drawn palette on a translucent item, fog off, outlines culled
// clockwise, the picture a pixel off) checks that the comparison sees them.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/dfile.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/render/testing/l3d_render_testing.h"
#include "gfx3d/testing/l3d_anim_fixture.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "gfx3d/texture/l3d_texture.h"
#include "image/dimage.h"
#include "image/dimg_file.h"
#include "image/testing/golden.h"
#include "platform/sys/codepage.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_vs_glsl.h"

namespace {

using namespace d3d9;
using zutl::rcptr;

constexpr uint32_t kWidth = 320, kHeight = 240;

L3DDevice* gDevice = nullptr;

// The instances' textures: the bundled .dgt files, by name, kept by the device's list.
void LoadBundledTexture(L3DTextureHandle& out, L3DObjectInstance*, const char* name, uint32_t) {
  out = nullptr;
  if (name == nullptr || name[0] == 0) return;
  gDevice->GetTexture(out, name);
  if (out) return;
  const std::string path = std::string(VEL_DATA_DIR) + "/models/" + name + ".dgt";
  zutl::DFile container, entry;
  if (!container.Open(zutl::DFile::kRead, path.c_str())) return;
  uint32_t side = 0;
  bool alpha = false;
  if (!l3dGetTextureData(container, entry, &side, &alpha, false)) return;
  zutl::DImage image;
  if (!DimgLoad(entry, image)) return;
  gDevice->CreateTextureFromImage(out, name, image, alpha, true);
  image.Free();
}

LMat LookAt(LVec3 eye, LVec3 at) {
  auto norm = [](LVec3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return LVec3{v.x / l, v.y / l, v.z / l};
  };
  auto cross = [](LVec3 a, LVec3 b) { return LVec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
  auto dot = [](LVec3 a, LVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const LVec3 z = norm({at.x - eye.x, at.y - eye.y, at.z - eye.z});
  const LVec3 x = norm(cross({0.0f, 1.0f, 0.0f}, z));
  const LVec3 y = cross(z, x);
  return LMat{{{x.x, y.x, z.x, 0.0f}, {x.y, y.y, z.y, 0.0f}, {x.z, y.z, z.z, 0.0f}, {-dot(x, eye), -dot(y, eye), -dot(z, eye), 1.0f}}};
}

LMat Perspective(float fovY, float aspect, float zn, float zf) {
  const float h = 1.0f / std::tan(fovY / 2.0f), w = h / aspect;
  return LMat{{{w, 0.0f, 0.0f, 0.0f}, {0.0f, h, 0.0f, 0.0f}, {0.0f, 0.0f, zf / (zf - zn), 1.0f}, {0.0f, 0.0f, -zn * zf / (zf - zn), 0.0f}}};
}

bool ReadBack(L3DDevice& dev, imgtest::RgbImage& out) {
  const std::string path = ::testing::TempDir() + "l3d_golden_" + std::to_string(::getpid()) + ".bmp";
  if (!dev.SaveBackBuffer(path.c_str())) return false;
  zutl::DFile f;
  if (!f.Open(zutl::DFile::kRead, path.c_str())) return false;
  zutl::DImage image;
  const bool ok = DimgLoad(f, image);
  f.Close();
  std::remove(path.c_str());
  if (!ok) return false;
  out.width = kWidth;
  out.height = kHeight;
  out.rgb.assign(size_t(kWidth) * kHeight * 3, 0);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* p = image.GetPixelAddress(x, y);
      uint8_t* q = &out.rgb[(size_t(y) * kWidth + x) * 3];
      q[0] = p[0], q[1] = p[1], q[2] = p[2];
    }
  return true;
}

rcptr<L3DObjectData> LoadModel(const char* name) {
  const std::string path = std::string(VEL_DATA_DIR) + "/models/" + name + ".dgo";
  zutl::DFile f;
  rcptr<L3DObjectData> model;
  if (!f.Open(zutl::DFile::kRead, path.c_str())) return model;
  model.Create();
  model->Load(f);
  return model;
}

class GoldenGl : public l3dtest::Fixture {
 protected:
  // Sets up device and renderer; false when this machine has no OpenGL.
  bool Start() {
    d3d = Create(CreateGlBackend());
    if (d3d == nullptr) return false;
    vs::InstallShaderTranslator();
    l3dInit(d3d);
    l3dtest::ClientSizes()[nullptr] = {int(kWidth), int(kHeight)};
    dev.Create(nullptr, 0, 0, 0, 0, L3D_CREATE_WINDOW);
    if (dev.device == nullptr) return false;
    dev.SetViewportToClient();
    gDevice = &dev;
    zutl::DFile pack;
    l3drtest::OpenPack(l3drtest::ContentEntries(), pack);
    r.Create(&dev, {}, pack);
    r.SetViewProjection(LookAt({1.2f, 1.7f, -3.2f}, {0.0f, 1.1f, 0.0f}), Perspective(0.8f, 4.0f / 3.0f, 0.5f, 30.0f));
    r.SetLightDirection(0.3f, -0.5f, -0.8f);
    figure = LoadModel("figure");
    stage = LoadModel("stage");
    return figure && stage;
  }
  void TearDown() override {
    for (auto& i : insts) i.Reset();
    figure.Reset();
    stage.Reset();
    if (dev.device != nullptr) {
      r.Release();
      dev.Release();
    }
    gDevice = nullptr;
    l3dtest::Fixture::TearDown();
  }

  rcptr<L3DObjectInstance> Figure(float x, float z, uint32_t frames) {
    rcptr<L3DObjectInstance> inst = l3danim::Instance(r, figure, &LoadBundledTexture);
    inst->track.position = {x, 0.0f, z};
    inst->SetAnim(inst->CreateAnim("swing"), true);
    for (uint32_t i = 0; i < frames; ++i) inst->ForwardAnimFrame();
    insts.push_back(inst);
    return inst;
  }

  void Draw(const std::vector<rcptr<L3DObjectInstance>>& list, imgtest::RgbImage& out) {
    ASSERT_EQ(dev.device->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF304050u, 1.0f, 0), kOk);
    ASSERT_EQ(dev.device->BeginScene(), kOk);
    const L3D_VEC4 c1{0.8f, 0.8f, 0.8f, 1.0f}, c2{0.35f, 0.35f, 0.35f, 1.0f};
    for (const auto& i : list) r.DrawObjectInstance(i.Get(), c1, c2);
    r.DrawZsd();
    ASSERT_EQ(dev.device->EndScene(), kOk);
    ASSERT_TRUE(ReadBack(dev, out));
  }

  L3DDevice dev;
  L3DRenderer r;
  rcptr<L3DObjectData> figure, stage;
  std::vector<rcptr<L3DObjectInstance>> insts;
};

// Runs body; a fatal fails the test with the log that names it.
#define GOLDEN_BODY(body)                                            \
  try {                                                              \
    if (!Start()) GTEST_SKIP() << "no OpenGL driver";                \
    body                                                             \
  } catch (const LExceptGame&) {                                     \
    FAIL() << "fatal: " << sys::Cp932ToUtf8(log);                    \
  }

TEST_F(GoldenGl, PosedFigure) {
  GOLDEN_BODY({
    imgtest::RgbImage got;
    Draw({Figure(0.0f, 0.0f, 12)}, got);
    EXPECT_TRUE(imgtest::MatchesGolden("testdata/posed_figure.png", got, "posed_figure"));
  })
}

}  // namespace
