// Textures from pack files: the container before other extensions, one container on devices with
// and without compressed textures, the alpha of raw pictures of each kind, image files with their
// "_a" alpha images, and the refusals.
#include <cstring>

#include "gfx3d/testing/l3d_dgt_corrupt.h"
#include "gfx3d/testing/l3d_texture_fixture.h"
#include "gfx3d/texture/l3d_texture_texts.h"

namespace {

using namespace d3d9;
using l3dtest::FatalOf;
using namespace l3dtext;
using Bytes = std::vector<unsigned char>;

class Packs : public l3dtest::TextureFixture {
 protected:
  std::string PackName(const char* file) {
    char buf[600];
    lfmGetPackFileName(0, buf, file);
    return buf;
  }
  zutl::rcptr<L3DTexture> Load(const char* file, bool mip = false) {
    zutl::rcptr<L3DTexture> t;
    dev.CreateTexturePack(t, file, 0, file, mip);
    return t;
  }
  Format LevelFormat(const zutl::rcptr<L3DTexture>& t) {
    SurfaceDesc d{};
    t->texture->GetLevelDesc(0, &d);
    return d.format;
  }
};

Bytes Chain(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 3 + 1);
  return b;
}

// A 2 x 1 PNG with 8-bit alpha a0, a1 in the file.
Bytes PngRgba(uint8_t a0, uint8_t a1) {
  dimg_fixture::PngSpec s;
  s.width = 2;
  s.height = 1;
  s.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  s.rows = {10, 20, 30, a0, 40, 50, 60, a1};
  return dimg_fixture::Png(s);
}
Bytes PngRgb(uint32_t w, uint32_t h) { return l3dtest::DgtRawPicture(w, h); }
// A 2 x 1 bitmap of 32 bits storing alpha s0, s1, or of 24 bits; green g0, g1.
Bytes Bmp32(uint8_t s0, uint8_t s1) { return dimg_fixture::Bmp(2, 1, 32, 0, 0, {}, {1, 2, 3, s0, 4, 5, 6, s1}); }
Bytes Bmp24(uint8_t g0, uint8_t g1) { return dimg_fixture::Bmp(2, 1, 24, 0, 0, {}, {1, g0, 3, 4, g1, 6, 0, 0}); }

Bytes Container(uint32_t tag, uint32_t side, const Bytes& compress, const Bytes& raw) {
  Bytes out;
  EXPECT_TRUE(l3ddgt::Make(tag, side, compress, raw, out));
  return out;
}

TEST_F(Packs, TheContainerWinsAndServesBothKindsOfDevice) {
  Make();
  pack->files["tex.dgt"] = Container(L3D_DGT_TAG_DTCC, 8, Chain(40), PngRgb(8, 8));
  pack->files["tex.png"] = PngRgb(4, 4);
  pack->files["alp.dgt"] = Container(L3D_DGT_TAG_DTCA, 8, Chain(80), PngRgb(8, 8));
  zutl::rcptr<L3DTexture> tex = Load("tex", true), alp = Load("alp", true);
  EXPECT_EQ(tex->kind, 1u);
  EXPECT_EQ(LevelFormat(tex), kFmtDXT1);
  EXPECT_EQ(tex->levelCount, 2u);
  const Bytes chain = Chain(40);
  EXPECT_EQ(Level(tex, 1), Bytes(chain.begin() + 32, chain.end()));
  EXPECT_EQ(LevelFormat(alp), kFmtDXT3);
  EXPECT_TRUE(alp->alpha);
  EXPECT_EQ(alp->imageKind, 0u);
  tex = nullptr;
  alp = nullptr;

  dev.caps &= ~L3D_DEVCAPS_TEXCOMPRESS;
  tex = Load("tex", true);
  alp = Load("alp", true);
  EXPECT_EQ(tex->kind, 0u);
  EXPECT_EQ(tex->width, 8u) << "the raw picture's size, not the tag's";
  EXPECT_EQ(LevelFormat(tex), dev.colorFormat);
  EXPECT_FALSE(tex->alpha);
  EXPECT_EQ(LevelFormat(alp), dev.alphaFormat);
  EXPECT_TRUE(alp->alpha);
  EXPECT_EQ(alp->levelCount, 4u);
}

TEST_F(Packs, RawAlphaOfEachKindOfPicture) {
  Make(L3D_CREATE_MIPMAP);
  ASSERT_EQ(dev.alphaKind, uint32_t(BGRA32));
  struct Row {
    const char* what;
    Bytes raw;
    uint8_t want0, want1;
  };
  const Row rows[] = {
      {"PNG: its true alpha", PngRgba(0, 77), 0, 77},
      {"PNG alpha 255: opaque", PngRgba(255, 255), 255, 255},
      {"32-bit bitmap: stored inverted", Bmp32(0, 200), 255, 55},
      {"24-bit bitmap: loads opaque, so turns transparent", Bmp24(9, 9), 0, 0},
  };
  int n = 0;
  for (const Row& r : rows) {
    const std::string file = "raw" + std::to_string(n++);
    pack->files[file + ".dgt"] = Container(L3D_DGT_TAG_DTCA, 4, Chain(16), r.raw);
    zutl::rcptr<L3DTexture> t = Load(file.c_str());
    const Bytes level = Level(t, 0);
    ASSERT_GE(level.size(), 8u) << r.what;
    EXPECT_EQ(level[3], r.want0) << r.what;
    EXPECT_EQ(level[7], r.want1) << r.what;
  }
}

TEST_F(Packs, ImageFilesAndTheirAlphaImages) {
  Make(L3D_CREATE_MIPMAP);
  pack->files["tex.png"] = PngRgb(2, 1);
  pack->files["tex_a.bmp"] = Bmp24(0x40, 0xC0);
  zutl::rcptr<L3DTexture> t = Load("tex");
  EXPECT_TRUE(t->alpha);
  EXPECT_EQ(LevelFormat(t), dev.alphaFormat);
  Bytes level = Level(t, 0);
  ASSERT_GE(level.size(), 8u);
  EXPECT_EQ(level[3], 0x40);
  EXPECT_EQ(level[7], 0xC0);
  // Without an alpha image: the colour format, opaque.
  pack->files["solid.jpg.png"] = PngRgb(2, 2);
  zutl::rcptr<L3DTexture> s = Load("solid.jpg");
  EXPECT_FALSE(s->alpha);
  EXPECT_EQ(LevelFormat(s), dev.colorFormat);

  // A picture under the container's extension is no container: an image when asked by its whole
  // name; asked without extension it is found, and the image search (which has no "dgt") fails.
  pack->files["pic.dgt"] = PngRgb(2, 2);
  zutl::rcptr<L3DTexture> p = Load("pic.dgt");
  EXPECT_EQ(p->kind, 0u);
  EXPECT_EQ(FatalOf([&] { Load("pic"); }), Text(kTextColorImage, PackName("pic")));

  pack->files["odd.png"] = PngRgb(2, 2);
  pack->files["odd_a.png"] = PngRgb(2, 1);
  EXPECT_EQ(FatalOf([&] { Load("odd"); }), Text(kTextImageSize, PackName("odd")));
  pack->files["bad.png"] = PngRgb(2, 2);
  pack->files["bad_a.png"] = Bytes{1, 2, 3};
  EXPECT_EQ(FatalOf([&] { Load("bad"); }), Text(kTextAlphaImage, PackName("bad_a")));
  EXPECT_EQ(FatalOf([&] { Load("none"); }), Text(kTextColorImage, PackName("none")));

  // A name already listed is refused before any file is looked for.
  pack->asked = 0;
  EXPECT_EQ(FatalOf([&] { Load("TEX"); }), Text(kTextPackExists, "TEX"));
  EXPECT_EQ(pack->asked, 0);
}

}  // namespace
