// The renderer's texture lookup: one record per pack and file, under the key "pack/file".
#include <string>

#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/testing/l3d_dgt_corrupt.h"
#include "gfx3d/testing/l3d_texture_fixture.h"

namespace {

using l3dtest::FatalOf;

class RendererTextures : public l3dtest::TextureFixture {};

TEST_F(RendererTextures, LoadTextureTwiceGivesOneRecord) {
  Make();
  pack->files["chr/tex.png"] = l3dtest::DgtRawPicture(4, 4);
  L3DRenderer r;
  r.device = &dev;
  const uint32_t before = dev.textures.Count();
  L3DTextureHandle a, b;
  r.LoadTexture(a, 0, "chr/tex", 1);
  r.LoadTexture(b, 0, "CHR/TEX", 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_STREQ(a->name, "0/chr/tex");
  EXPECT_EQ(a->levelCount, 3u);
  EXPECT_EQ(dev.textures.Count(), before + 1);
  // A name past the key's room is cut, never overrun.
  const std::string longName(400, 'x');
  EXPECT_NE(FatalOf([&] { r.LoadTexture(a, 0, longName.c_str(), 1); }), "(no fatal error)");
}

}  // namespace
