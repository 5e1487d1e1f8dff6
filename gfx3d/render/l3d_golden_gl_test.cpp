// The bundled figure and stage drawn by the renderer on this machine's OpenGL (llvmpipe, headless)
// at 320x240 and compared with the pictures in testdata/: the posed figure, the figure in fog, two
// figures overlapping, and the stage with the figure and effect quads. A table of mistakes that
// must change the picture (the last-drawn palette on a translucent item, fog off, outlines culled
// clockwise, the picture a pixel off) checks that the comparison sees them.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "base/dfile.h"
#include "base/lfm.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/render/l3d_draw_faults.h"
#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/render/testing/l3d_render_testing.h"
#include "gfx3d/render/testing/l3d_scene_testing.h"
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

using l3dscene::LookAt;
using l3dscene::Perspective;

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
    if (effects) {
      effects->Release();
      effects.reset();
      lfmClearPacks();
    }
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

  rcptr<L3DObjectInstance> Stage() {
    rcptr<L3DObjectInstance> inst = l3danim::Instance(r, stage, &LoadBundledTexture);
    inst->ForwardAnimFrame();
    insts.push_back(inst);
    return inst;
  }

  // count quads playing in a ring behind the figure, before the back wall.
  void PlayQuads(uint32_t count) {
    std::string image;
    {
      // The image: a soft orange spot, 32x32, its alpha falling off from the centre.
      std::vector<uint8_t> rgba(32 * 32 * 4, 0);
      for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
          const float dx = float(x) - 16.0f, dy = float(y) - 16.0f;
          const float d = std::sqrt(dx * dx + dy * dy) / 16.0f;
          const float k = d < 1.0f ? 1.0f - d : 0.0f;
          uint8_t* q = &rgba[(size_t(y) * 32 + x) * 4];
          q[0] = 255, q[1] = 160, q[2] = 40, q[3] = uint8_t(255.0f * k);
        }
      const std::string path = ::testing::TempDir() + "l3d_golden_spot_" + std::to_string(::getpid()) + ".png";
      png_image pi{};
      pi.version = PNG_IMAGE_VERSION;
      pi.width = pi.height = 32;
      pi.format = PNG_FORMAT_RGBA;
      ASSERT_TRUE(png_image_write_to_file(&pi, path.c_str(), 0, rgba.data(), 0, nullptr));
      std::FILE* fp = std::fopen(path.c_str(), "rb");
      ASSERT_NE(fp, nullptr);
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, fp)) > 0;) image.append(buf, n);
      std::fclose(fp);
      std::remove(path.c_str());
    }
    effects = std::make_unique<L3DEffectManager>();
    L3D_EFFECT_DATA* d = l3dscene::StartEffects(*effects, r, l3dscene::QuadEffectFiles(std::move(image)));
    const uintptr_t words[2] = {0, 0};
    for (uint32_t i = 0; i < count; ++i) {
      const float a = 6.2831853f * float(i) / float(count);
      effects->Play(d, 0, 0, -1, {1.6f * std::cos(a), 1.3f + 0.8f * std::sin(a), 2.2f + 0.3f * std::sin(2.0f * a)},
                    {0, 0, 0, 1}, {0.35f, 0.35f, 0.35f}, words, nullptr, nullptr, nullptr, nullptr);
    }
    for (int i = 0; i < 3; ++i) effects->Task();
  }

  void Draw(const std::vector<rcptr<L3DObjectInstance>>& list, imgtest::RgbImage& out) {
    ASSERT_EQ(dev.device->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF304050u, 1.0f, 0), kOk);
    ASSERT_EQ(dev.device->BeginScene(), kOk);
    const L3D_VEC4 c1{0.8f, 0.8f, 0.8f, 1.0f}, c2{0.35f, 0.35f, 0.35f, 1.0f};
    for (const auto& i : list) r.DrawObjectInstance(i.Get(), c1, c2);
    if (effects) effects->Draw();
    r.DrawZsd();
    ASSERT_EQ(dev.device->EndScene(), kOk);
    ASSERT_TRUE(ReadBack(dev, out));
  }

  L3DDevice dev;
  L3DRenderer r;
  rcptr<L3DObjectData> figure, stage;
  std::vector<rcptr<L3DObjectInstance>> insts;
  std::unique_ptr<L3DEffectManager> effects;
};

// Fog from the figure's middle on: factor 1 at w = 2.5, none left at w = 6.
void FogOn(L3DRenderer& r) {
  r.fogEnabled = true;
  r.fogScale = -1.0f / 3.5f;
  r.fogOffset = 6.0f / 3.5f;
  r.SetFogColor(0.9f, 0.85f, 0.7f);
}

// Runs body; a fatal fails the test with the log that names it.
#define GOLDEN_BODY(...)                                             \
  try {                                                              \
    if (!Start()) GTEST_SKIP() << "no OpenGL driver";                \
    __VA_ARGS__                                                      \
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

TEST_F(GoldenGl, FigureInFog) {
  GOLDEN_BODY({
    FogOn(r);
    imgtest::RgbImage got;
    Draw({Figure(0.0f, 0.0f, 12)}, got);
    EXPECT_TRUE(imgtest::MatchesGolden("testdata/figure_fog.png", got, "figure_fog"));
  })
}

TEST_F(GoldenGl, TwoFiguresOverlapping) {
  GOLDEN_BODY({
    imgtest::RgbImage got;
    Draw({Figure(0.0f, 0.0f, 12), Figure(0.6f, 1.0f, 22)}, got);
    EXPECT_TRUE(imgtest::MatchesGolden("testdata/two_figures.png", got, "two_figures"));
  })
}

// The effect batches draw with the vertex shader already bound, so the unlit set-up is made before
// the depth-sorted list; the quads stand behind the figure, farther than its translucent cape, so
// every one of them is drawn before the cape's pass binds its own shader.
TEST_F(GoldenGl, StageWithFigureAndEffectQuads) {
  GOLDEN_BODY({
    PlayQuads(24);
    imgtest::RgbImage got;
    Draw({Stage(), Figure(0.0f, 0.0f, 12)}, got);
    EXPECT_TRUE(imgtest::MatchesGolden("testdata/stage_figure_effects.png", got, "stage_figure_effects"));
  })
}

// Mistakes the goldens must catch: each row draws a picture that must fail its golden.
TEST_F(GoldenGl, MistakesFailTheirGolden) {
  GOLDEN_BODY({
    if (imgtest::UpdatingGoldens()) GTEST_SKIP() << "goldens being rewritten";
    struct Row {
      const char* what;
      const char* golden;
    };
    const Row rows[] = {
        {"the last-drawn part's palette on the translucent cape", "testdata/two_figures.png"},
        {"fog off", "testdata/figure_fog.png"},
        {"outlines culled clockwise", "testdata/posed_figure.png"},
        {"the picture one pixel to the right", "testdata/posed_figure.png"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      imgtest::RgbImage golden, got;
      ASSERT_TRUE(imgtest::ReadPng(row.golden, golden)) << row.golden;
      const std::string what = row.what;
      r.fogEnabled = false;
      if (what == "fog off") {
        Draw({Figure(0.0f, 0.0f, 12)}, got);
      } else if (what == "outlines culled clockwise") {
        // The outline pass set up as the opaque one: the shells' outsides are drawn over the figure.
        l3drfault::outlineCull = kCullCW;
        Draw({Figure(0.0f, 0.0f, 12)}, got);
        l3drfault::outlineCull = kCullCCW;
      } else if (what == "the picture one pixel to the right") {
        Draw({Figure(0.0f, 0.0f, 12)}, got);
        for (uint32_t y = 0; y < got.height; ++y)
          for (uint32_t x = got.width - 1; x > 0; --x)
            for (int c = 0; c < 3; ++c) got.rgb[(size_t(y) * got.width + x) * 3 + c] = got.rgb[(size_t(y) * got.width + x - 1) * 3 + c];
      } else {
        l3drfault::keepLastPalette = true;
        Draw({Figure(0.0f, 0.0f, 12), Figure(0.6f, 1.0f, 22)}, got);
        l3drfault::keepLastPalette = false;
      }
      const imgtest::Comparison c = imgtest::Compare(golden, got);
      std::printf("must fail: %s: %.3f%% of pixels differ, mean error %.3f\n", row.what, c.differingShare * 100.0,
                  c.meanError);
      EXPECT_FALSE(c.pass) << row.what << ": " << c.differing << " pixels differ, mean error " << c.meanError;
      for (auto& i : insts) i.Reset();
      insts.clear();
    }
  })
}

}  // namespace
