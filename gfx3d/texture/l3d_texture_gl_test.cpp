// Pack textures on the OpenGL backend of this machine (headless): a DTCC and a DTCA container with
// compressed textures, the same without, and a PNG picture with its alpha image all load.
#include "gfx3d/testing/l3d_dgt_corrupt.h"
#include "gfx3d/testing/l3d_texture_fixture.h"
#include "platform/d3d9/d3d9_gl.h"

namespace {

using namespace d3d9;
using l3dtest::FatalOf;

class GlTextures : public l3dtest::TextureFixture {};

TEST_F(GlTextures, ContainersAndPicturesLoad) {
  d3d = Create(CreateGlBackend());
  if (d3d == nullptr) GTEST_SKIP() << "no OpenGL driver";
  l3dInit(d3d);
  l3dtest::ClientSizes()[nullptr] = {16, 8};
  const std::vector<unsigned char> raw = l3dtest::DgtRawPicture(8, 8);
  std::vector<unsigned char> dtcc, dtca;
  ASSERT_TRUE(l3ddgt::Make(L3D_DGT_TAG_DTCC, 8, std::vector<unsigned char>(40, 0x55), raw, dtcc));
  ASSERT_TRUE(l3ddgt::Make(L3D_DGT_TAG_DTCA, 8, std::vector<unsigned char>(80, 0x66), raw, dtca));
  pack->files["c.dgt"] = dtcc;
  pack->files["a.dgt"] = dtca;
  pack->files["p.png"] = raw;
  pack->files["p_a.png"] = raw;
  for (bool compressed : {true, false}) {
    dev.Create(nullptr, 0, 0, 0, 0,
               L3D_CREATE_WINDOW | L3D_CREATE_MIPMAP | (compressed ? L3D_CREATE_TEXCOMPRESS : 0u));
    ASSERT_NE(dev.device, nullptr);
    ASSERT_EQ((dev.caps & L3D_DEVCAPS_TEXCOMPRESS) != 0, compressed);
    for (const char* file : {"c", "a", "p"}) {
      zutl::rcptr<L3DTexture> t;
      EXPECT_EQ(FatalOf([&] { dev.CreateTexturePack(t, file, 0, file, true); }), "(no fatal error)") << file;
      ASSERT_TRUE(t) << file;
      EXPECT_EQ(t->kind, compressed && file[0] != 'p' ? 1u : 0u) << file;
      EXPECT_EQ(t->alpha, file[0] != 'c') << file;
      EXPECT_GT(t->levelCount, 1u) << file;
    }
    dev.Release();
  }
}

}  // namespace
