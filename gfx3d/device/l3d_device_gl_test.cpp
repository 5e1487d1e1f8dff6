// The device over the OpenGL backend of this machine (headless, on EGL without a surface): created
// in a window, cleared to red and saved, the screenshot is red.
#include <unistd.h>

#include <cstdio>

#include "base/dfile.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "image/dimage.h"
#include "image/dimg_file.h"
#include "platform/d3d9/d3d9_gl.h"

namespace {

using namespace d3d9;

class GlScreenshot : public l3dtest::Fixture {};

TEST_F(GlScreenshot, ClearedToRedSavesRed) {
  d3d = Create(CreateGlBackend());
  if (d3d == nullptr) GTEST_SKIP() << "no OpenGL driver";
  l3dInit(d3d);
  l3dtest::ClientSizes()[nullptr] = {16, 8};
  L3DDevice dev;
  dev.Create(nullptr, 0, 0, 0, 0, L3D_CREATE_WINDOW | L3D_CREATE_MIPMAP);
  ASSERT_NE(dev.device, nullptr);
  ASSERT_TRUE(dev.windowFlag);
  dev.SetViewportToClient();
  ASSERT_EQ(dev.device->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFFFF0000u, 1.0f, 0), kOk);
  const std::string path = ::testing::TempDir() + "l3d_gl_shot_" + std::to_string(::getpid()) + ".bmp";
  ASSERT_TRUE(dev.SaveBackBuffer(path.c_str()));
  zutl::DFile f;
  ASSERT_TRUE(f.Open(zutl::DFile::kRead, path.c_str()));
  zutl::DImage image;
  ASSERT_TRUE(DimgLoad(f, image));
  f.Close();
  std::remove(path.c_str());
  ASSERT_EQ(image.GetWidth(), 16u);
  ASSERT_EQ(image.GetHeight(), 8u);
  const bool bgr = image.GetFormat() == BGR24 || image.GetFormat() == BGRA32;
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const uint8_t* p = image.GetPixelAddress(x, y);
      const uint8_t r = bgr ? p[2] : p[0], g = p[1], b = bgr ? p[0] : p[2];
      EXPECT_EQ(r, 255) << x << "," << y;
      EXPECT_EQ(g, 0) << x << "," << y;
      EXPECT_EQ(b, 0) << x << "," << y;
    }
  dev.Release();
}

}  // namespace
