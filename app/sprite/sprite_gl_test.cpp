// The sprite layer on the OpenGL backend of this machine (headless, llvmpipe): a scene with every
// blend, mirrors, rotation, a map mirror, tint, alpha, a checkerboard drawn texel for texel and
// text images, read back and compared with its golden (also written to the test output for a
// look); chosen pixels whose values the draw fixes exactly are checked as well.
#include <unistd.h>

#include <cstdio>

#include "app/sprite/glyph_font.h"
#include "app/testing/sprite_fixture.h"
#include "base/dfile.h"
#include "image/dimage.h"
#include "image/dimg_file.h"
#include "image/testing/golden.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_vs_asm.h"
#include "platform/d3d9/d3d9_vs_glsl.h"

namespace {

using namespace d3d9;

constexpr uint32_t kW = 160, kH = 120;

// The unlit transform the sprites need: position by c1-c4, the vertex colour, one texture set.
const char kUnlit[] =
    "vs_1_1\n"
    "dcl_position v0\n"
    "dcl_color v1\n"
    "dcl_texcoord v2\n"
    "dp4 oPos.x, v0, c1\n"
    "dp4 oPos.y, v0, c2\n"
    "dp4 oPos.z, v0, c3\n"
    "dp4 oPos.w, v0, c4\n"
    "mov oD0, v1\n"
    "mov oT0.xy, v2\n";

class SpritesOnGl : public l3dtest::Fixture {
 protected:
  void TearDown() override {
    mgr.release();
    if (vs) vs->Release();
    vs = nullptr;
    dev.Release();
    l3dtest::Fixture::TearDown();
  }
  // A file image: the texture of a pack file made straight on the device.
  SpriteImage* image(uint32_t w, uint32_t h, uint32_t (*texel)(uint32_t x, uint32_t y)) {
    SpriteTexture t;
    apptest::MakeTexture(dev, t, "", w, h, dev.alphaFormat, dev.alphaKind, true);
    int32_t pitch = 0;
    uint8_t* bits = t->Lock(w, h, &pitch);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t argb = texel(x, y);
        uint8_t* p = bits + y * pitch + x * 4;
        const uint8_t a = uint8_t(argb >> 24), r = uint8_t(argb >> 16), g = uint8_t(argb >> 8), b = uint8_t(argb);
        if (t->imageKind == BGRA32) p[0] = b, p[1] = g, p[2] = r, p[3] = a;
        else p[0] = r, p[1] = g, p[2] = b, p[3] = a;
      }
    t->texture->UnlockRect(0);
    return mgr._makeImage(t, 0);
  }
  SpriteRect* rect(SpriteRenderer* r, SpriteImage* img, int32_t x, int32_t y, int32_t w, int32_t h) {
    SpriteRect* q = r->createRect(img, 0);
    q->mapWidth = int32_t(img->width), q->mapHeight = int32_t(img->height);
    q->drawX = x, q->drawY = y, q->drawWidth = w, q->drawHeight = h;
    return q;
  }

  int win = 0;
  L3DDevice dev;
  SpriteSystem sys;
  SpriteManager mgr;
  VertexShader* vs = nullptr;
};

TEST_F(SpritesOnGl, SceneReadBack) {
  d3d = Create(CreateGlBackend());
  if (d3d == nullptr) GTEST_SKIP() << "no OpenGL driver";
  vs::InstallShaderTranslator();
  l3dInit(d3d);
  l3dtest::ClientSizes()[nullptr] = {int(kW), int(kH)};
  dev.Create(nullptr, 0, 0, 0, 0, L3D_CREATE_WINDOW);
  ASSERT_NE(dev.device, nullptr);
  if (dev.alphaKind != BGRA32 && dev.alphaKind != RGBA32) GTEST_SKIP() << "alpha textures are not 32-bit";
  dev.SetViewportToClient();
  const vs::AsmResult code = vs::Assemble(kUnlit);
  ASSERT_TRUE(code.ok);
  ASSERT_EQ(dev.device->CreateVertexShader(code.tokens.data(), code.tokens.size() * 4, &vs), kOk);
  sys.device = &dev;
  sys.screenWidth = kW;
  sys.screenHeight = kH;
  sys.createAlphaTexture = [this](SpriteTexture& out, uint32_t w, uint32_t h) { dev.CreateAlphaTexture(out, w, h); };
  sys.lockTexture = [](L3DTexture* t, int32_t* pitch) { return t->Lock(t->width, t->height, pitch); };
  sys.beginNoLightDraw = [this](const LMat&, const LMat&, const LMat& proj) {
    float c[16];
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) c[r * 4 + col] = proj.m[col][r];
    dev.device->SetVertexShader(vs);
    dev.device->SetVertexShaderConstantF(1, c, 4);
  };
  mgr.init(&sys);

  SpriteImage* checker = image(8, 8, [](uint32_t x, uint32_t y) { return ((x ^ y) & 1) ? 0xFF0000FFu : 0xFFFFFF00u; });
  SpriteImage* arrow = image(16, 16, [](uint32_t x, uint32_t y) {
    return x < 8 ? (y < 8 ? 0xFFFF0000u : 0xFF00FF00u) : (y < 8 ? 0xFF0000FFu : 0x80FFFFFFu);
  });
  SpriteRenderer* r = mgr.createRenderer(int32_t(kW), int32_t(kH), 3);
  rect(r, checker, 4, 4, 8, 8);                                     // 1:1, texel for texel
  rect(r, arrow, 20, 4, 16, 16);                                    // plain
  rect(r, arrow, 40, 4, 16, 16)->flags |= SPRITE_RECT_MAP_MIRROR_X;  // map mirror
  rect(r, arrow, 60, 4, 16, 16)->flags |= SPRITE_RECT_DRAW_MIRROR_X; // lands at 160 - 60 - 16 = 84
  SpriteRect* turned = rect(r, arrow, 120, 20, 16, 16);            // turned 90 degrees about its corner
  turned->drawRotation = 90.0f * 0.017453292f;
  SpriteRect* tinted = rect(r, arrow, 4, 40, 16, 16);
  tinted->setColor(1.0f, 0.5f, 0.0f);
  SpriteRect* faded = rect(r, arrow, 24, 40, 16, 16);
  faded->setAlpha(0.5f);
  for (uint32_t b = 0; b < 4; ++b) {
    SpriteRect* q = rect(r, arrow, 44 + int32_t(b) * 20, 40, 16, 16);
    q->blend = b;
    q->setLevel(1);
  }
  SpriteFont* font = mgr.createFont(16);
  SpriteImage* text = mgr.createDynamicImage(128, 40);
  int32_t tw = 0, th = 0;
  text->drawText(font->font, u"Sprite 確認\nテキスト", &tw, &th);
  SpriteRect* words = rect(r, text, 4, 64, int32_t(text->width), int32_t(text->height));
  words->setLevel(2);

  ASSERT_EQ(dev.device->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF404040u, 1.0f, 0), kOk);
  ASSERT_EQ(dev.device->BeginScene(), kOk);
  mgr.draw();
  ASSERT_EQ(dev.device->EndScene(), kOk);

  const std::string bmp = ::testing::TempDir() + "sprite_gl_" + std::to_string(::getpid()) + ".bmp";
  ASSERT_TRUE(dev.SaveBackBuffer(bmp.c_str()));
  zutl::DFile f;
  ASSERT_TRUE(f.Open(zutl::DFile::kRead, bmp.c_str()));
  zutl::DImage shot;
  ASSERT_TRUE(DimgLoad(f, shot));
  f.Close();
  std::remove(bmp.c_str());
  ASSERT_EQ(shot.GetWidth(), kW);
  ASSERT_EQ(shot.GetHeight(), kH);
  const bool bgr = shot.GetFormat() == BGR24 || shot.GetFormat() == BGRA32;
  auto rgb = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = shot.GetPixelAddress(x, y);
    return (uint32_t(bgr ? p[2] : p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(bgr ? p[0] : p[2]);
  };

  // Against the golden, and written out for a look.
  imgtest::RgbImage picture;
  picture.width = kW, picture.height = kH;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const uint32_t c = rgb(x, y);
      picture.rgb.push_back(uint8_t(c >> 16)), picture.rgb.push_back(uint8_t(c >> 8)), picture.rgb.push_back(uint8_t(c));
    }
  imgtest::WritePng(imgtest::OutputFolder() + "/sprite_scene.png", picture);
  EXPECT_TRUE(imgtest::MatchesGolden("testdata/sprite_scene.png", picture, "sprite_scene"));

  // The checkerboard texel for texel, and its edges.
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(rgb(4 + x, 4 + y), ((x ^ y) & 1) ? 0x0000FFu : 0xFFFF00u) << "checker " << x << "," << y;
  EXPECT_EQ(rgb(3, 4), 0x404040u);
  EXPECT_EQ(rgb(12, 4), 0x404040u);
  // Plain, map-mirrored and draw-mirrored arrows (the draw mirror moves the rect, not the image).
  EXPECT_EQ(rgb(21, 5), 0xFF0000u);
  EXPECT_EQ(rgb(41, 5), 0x0000FFu);
  EXPECT_EQ(rgb(85, 5), 0xFF0000u);
  EXPECT_EQ(rgb(61, 5), 0x404040u);
  // Turned: the former top edge points up from the pivot (120, 20).
  EXPECT_EQ(rgb(121, 18), 0xFF0000u);
  EXPECT_EQ(rgb(121, 10), 0x0000FFu);
  // Tint modulates; half alpha blends over the grey.
  EXPECT_EQ(rgb(5, 41), 0xFF0000u);
  EXPECT_EQ(rgb(5, 49), 0x008000u);
  const uint32_t half = rgb(25, 41);
  EXPECT_NEAR(int(half >> 16), 0x9F, 2);
  EXPECT_NEAR(int(half & 0xFF), 0x20, 2);
  // Blends over grey with a red texel: normal, additive, premultiplied, multiply.
  EXPECT_EQ(rgb(45, 41), 0xFF0000u);
  EXPECT_EQ(rgb(65, 41), 0xFF4040u);
  EXPECT_EQ(rgb(85, 41), 0xFF0000u);
  EXPECT_EQ(rgb(105, 41), 0x400000u);
  // Text: white glyph pixels somewhere in the first line, the grey between lines.
  int white = 0;
  for (uint32_t y = 64; y < 64 + 19; ++y)
    for (uint32_t x = 4; x < 4 + uint32_t(tw); ++x) white += rgb(x, y) == 0xFFFFFFu;
  EXPECT_GT(white, 20);
  EXPECT_EQ(tw, 88);
  EXPECT_EQ(th, 38);
}

}  // namespace
