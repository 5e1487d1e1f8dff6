// The device's textures on the scripted backend: size fitting against the texture caps, empty
// textures and their names, image textures level by level against the image library's blits, DXT
// textures from container data with the chain checks, and the lock of the sprite layer.
#include <cstring>
#include <random>

#include "gfx3d/testing/l3d_texture_fixture.h"
#include "gfx3d/texture/l3d_texture_texts.h"
#include "image/dimg_blit.h"

namespace {

using namespace d3d9;
using l3dtest::FatalOf;
using namespace l3dtext;

class Textures : public l3dtest::TextureFixture {};

std::string CreateText(uint32_t w, uint32_t h, bool alpha, bool mip) {
  char buf[512];
  std::snprintf(buf, sizeof buf, kTextTexCreate, w, h, alpha ? "true" : "false", mip ? "true" : "false", 0);
  return buf;
}

TEST_F(Textures, FittingFollowsTheCaps) {
  Make();
  struct Row {
    uint32_t w, h, texCaps, maxW, maxH, wantW, wantH;
  };
  const uint32_t P = kPTextureCapsPow2, S = kPTextureCapsSquareOnly;
  const Row rows[] = {
      {300, 200, P, 4096, 4096, 512, 256},
      {300, 200, P | S, 4096, 4096, 512, 512},
      {512, 128, S, 4096, 4096, 512, 512},
      {300, 200, 0, 4096, 4096, 300, 200},
      {5000, 100, 0, 2048, 1024, 2048, 100},
      {300, 200, P | S, 4096, 256, 256, 256},  // squared, clamped, squared again
      {0, 1, P, 4096, 4096, 1, 1},
      {0x80000001u, 3, P, 8192, 8192, 8192, 4},  // 2^32 neither wraps nor loops
      {0xFFFFFFFFu, 0xFFFFFFFFu, P | S, 4096, 4096, 4096, 4096},
      {0, 64, 0, 4096, 4096, 0, 64},
  };
  for (const Row& r : rows) {
    dev.d3dCaps.textureCaps = r.texCaps;
    dev.d3dCaps.maxTextureWidth = r.maxW;
    dev.d3dCaps.maxTextureHeight = r.maxH;
    uint32_t w = r.w, h = r.h;
    dev._AdjustTextureSize(&w, &h);
    EXPECT_EQ(w, r.wantW) << r.w << "x" << r.h << " caps " << r.texCaps;
    EXPECT_EQ(h, r.wantH) << r.w << "x" << r.h << " caps " << r.texCaps;
  }
}

TEST_F(Textures, EmptyTexturesLevelsNamesAndFailures) {
  Make();
  dev.d3dCaps.textureCaps |= kPTextureCapsPow2;
  zutl::rcptr<L3DTexture> t;
  dev._CreateTexture(t, "a", 300, 200, false, false);
  EXPECT_EQ(t->width, 512u);
  EXPECT_EQ(t->height, 256u);
  EXPECT_EQ(t->levelCount, 1u);
  EXPECT_EQ(t->imageKind, dev.colorKind);
  EXPECT_EQ(t->kind, 0u);
  EXPECT_EQ(t->texture->GetPriority(), 0u);
  zutl::rcptr<L3DTexture> one, chain;
  dev._CreateTexture(one, "one", 1, 1, true, true);
  EXPECT_EQ(one->levelCount, 1u);
  EXPECT_EQ(one->imageKind, dev.alphaKind);
  dev._CreateTexture(chain, "chain", 64, 16, false, true);
  EXPECT_EQ(chain->levelCount, 7u);

  // Names: ASCII case ignored, empty names never clash, the lookup ignores unnamed textures.
  EXPECT_EQ(FatalOf([&] {
              zutl::rcptr<L3DTexture> d;
              dev._CreateTexture(d, "CHAIN", 4, 4, false, false);
            }),
            l3dtest::TextureFixture::Text(kTextTexExists, "CHAIN"));
  zutl::rcptr<L3DTexture> s1, s2, got;
  dev.CreateAlphaTexture(s1, 16, 16);
  dev.CreateAlphaTexture(s2, 16, 16);
  EXPECT_TRUE(s1->alpha);
  EXPECT_EQ(s1->levelCount, 1u);
  dev.GetTexture(got, "");
  EXPECT_FALSE(got);
  dev.GetTexture(got, nullptr);
  EXPECT_FALSE(got);
  dev.GetTexture(got, "Chain");
  EXPECT_EQ(got.Get(), chain.Get());
  dev.GetTexture(got, "chai");
  EXPECT_FALSE(got);
  // A long name is cut to 263 bytes.
  const std::string longName(300, 'n');
  zutl::rcptr<L3DTexture> named;
  dev._CreateTexture(named, longName.c_str(), 4, 4, false, false);
  EXPECT_EQ(std::strlen(named->name), 263u);

  // Without mip maps the chain is dropped, and the fatal text says so.
  dev.caps &= ~L3D_DEVCAPS_MIPMAP;
  zutl::rcptr<L3DTexture> flat;
  dev._CreateTexture(flat, "flat", 64, 16, false, true);
  EXPECT_EQ(flat->levelCount, 1u);
  dev.d3dCaps.textureCaps &= ~kPTextureCapsPow2;
  EXPECT_EQ(FatalOf([&] {
              zutl::rcptr<L3DTexture> z;
              dev._CreateTexture(z, "zero", 0, 64, false, true);
            }),
            CreateText(0, 64, false, false));
  const uint32_t before = dev.textures.Count();
  fake->log().Script("CreateTexture", kErrOutOfVideoMemory);
  EXPECT_EQ(FatalOf([&] {
              zutl::rcptr<L3DTexture> z;
              dev._CreateTexture(z, "nomem", 8, 8, true, false);
            }),
            CreateText(8, 8, true, false));
  EXPECT_EQ(dev.textures.Count(), before);
}

// A picture of random pixels with some transparent ones.
void RandomPicture(zutl::DImage& img, uint32_t w, uint32_t h, uint32_t seed) {
  ASSERT_TRUE(img.Create(w, h, RGBA32));
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.GetPixelAddress(x, y);
      for (int c = 0; c < 4; ++c) p[c] = uint8_t(rng());
      if (x % 3 == 0) p[3] = 0;
    }
}

TEST_F(Textures, ImageLevelsAreTheBlitsOfTheImageLibrary) {
  AddAdapter().textureFormats.push_back(kFmtA8B8G8R8);  // the stand-in offers it on request only
  Make();
  dev.d3dCaps.textureCaps |= kPTextureCapsPow2;
  const Format formats[] = {kFmtR5G6B5, kFmtA1R5G5B5, kFmtA4R4G4B4, kFmtX8R8G8B8, kFmtA8B8G8R8};
  zutl::DImage picture;
  RandomPicture(picture, 13, 6, 7);
  int n = 0;
  for (Format f : formats) {
    dev.colorFormat = f;
    ASSERT_TRUE(l3dTextureKindOf(f, &dev.colorKind));
    zutl::rcptr<L3DTexture> t;
    const std::string fatal = FatalOf([&] { dev.CreateTextureFromImage(t, ("img" + std::to_string(n++)).c_str(), picture, false, true); });
    ASSERT_EQ(fatal, "(no fatal error)") << "format " << f;
    ASSERT_EQ(t->width, 16u);
    ASSERT_EQ(t->height, 8u);
    ASSERT_EQ(t->levelCount, 5u);
    // The same chain made by the test with the image library.
    std::vector<std::unique_ptr<zutl::DImage>> want;
    for (uint32_t i = 0, w = 16, h = 8; i < t->levelCount; ++i, w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) {
      want.emplace_back(new zutl::DImage);
      ASSERT_TRUE(want.back()->Create(w, h, uint32_t(FormatPitch(f, w)), DImageKind(dev.colorKind)));
      if (i == 0)
        DImageStretchBlt(*want[0], picture, w, h, 13, 6, 0);
      else
        DImageMipBlt(*want[i], *want[i - 1], w, h, want[i - 1]->GetWidth(), want[i - 1]->GetHeight(), 0);
      const std::vector<uint8_t> got = Level(t, i);
      const size_t bytes = size_t(FormatPitch(f, w)) * h;
      ASSERT_EQ(got.size(), bytes) << "format " << f << " level " << i;
      EXPECT_EQ(std::memcmp(got.data(), want[i]->GetTopRow(), bytes), 0) << "format " << f << " level " << i;
    }
  }
}

TEST_F(Textures, TwoByTwoWordsWorkedByHand) {
  Make();
  zutl::DImage picture;
  ASSERT_TRUE(picture.Create(2, 2, RGBA32));
  const uint8_t px[4][4] = {{0xFF, 0x80, 0x08, 0x00}, {0x12, 0x34, 0x56, 0x78}, {0x00, 0xFF, 0x00, 0xFF},
                            {0x87, 0x65, 0x43, 0x21}};
  for (int i = 0; i < 4; ++i) std::memcpy(picture.GetPixelAddress(i % 2, i / 2), px[i], 4);
  struct Row {
    Format f;
    uint16_t words[4];
  };
  // R5G6B5: (R >> 3) << 11 | (G >> 3) << 6 | B >> 3; A4R4G4B4: (A >> 4) << 12 | (R >> 4) << 8 | ...
  const Row rows[] = {{kFmtR5G6B5, {0xFC01, 0x118A, 0x07C0, 0x8308}},
                      {kFmtA4R4G4B4, {0x0F80, 0x7135, 0xF0F0, 0x2864}}};
  int n = 0;
  for (const Row& r : rows) {
    dev.colorFormat = r.f;
    ASSERT_TRUE(l3dTextureKindOf(r.f, &dev.colorKind));
    zutl::rcptr<L3DTexture> t;
    dev.CreateTextureFromImage(t, ("hand" + std::to_string(n++)).c_str(), picture, false, false);
    const std::vector<uint8_t> got = Level(t, 0);
    ASSERT_EQ(got.size(), 8u);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(uint16_t(got[2 * i] | (got[2 * i + 1] << 8)), r.words[i]) << "format " << r.f << " pixel " << i;
  }
}

// Container data: a view over bytes 0, 1, 2 ... of the given length.
struct Data {
  std::vector<unsigned char> bytes;
  zutl::DFile file;
  explicit Data(size_t n) : bytes(n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    zutl::rcptr<zutl::DDataMemory> m;
    m.Create();
    if (n) m->Write(bytes.data(), int32_t(n));
    m->Seek(0, zutl::DDataOverride::kSeekBegin);
    file.OpenOverride("tex.dgt | compress", zutl::rcptr<zutl::DDataOverride>(m));
  }
};

TEST_F(Textures, DxtLevelsReadOneRunEach) {
  Make();
  ASSERT_TRUE(dev.caps & L3D_DEVCAPS_TEXCOMPRESS);
  ASSERT_TRUE(dev.caps & L3D_DEVCAPS_MIPMAP);
  struct Row {
    bool alpha, mip;
    std::vector<uint32_t> sizes;
  };
  const Row rows[] = {{false, true, {32768, 8192, 2048, 512, 128, 32, 8}},
                      {true, true, {65536, 16384, 4096, 1024, 256, 64, 16}},
                      {false, false, {32768}},
                      {true, false, {65536}}};
  int n = 0;
  for (const Row& r : rows) {
    uint64_t total = 0;
    for (uint32_t s : r.sizes) total += s;
    Data d(total + 5);  // bytes after the chain are not read
    zutl::rcptr<L3DTexture> t;
    dev.CreateTextureDXTn(t, ("dxt" + std::to_string(n++)).c_str(), d.file, 256, r.alpha, r.mip);
    ASSERT_EQ(t->levelCount, r.sizes.size());
    EXPECT_EQ(t->kind, 1u);
    EXPECT_EQ(t->imageKind, r.alpha ? 0u : 1u);
    EXPECT_EQ(d.file.Tell(), int32_t(total));
    size_t at = 0;
    for (uint32_t i = 0; i < r.sizes.size(); ++i) {
      const std::vector<uint8_t> got = Level(t, i);
      ASSERT_EQ(got.size(), r.sizes[i]) << "level " << i;
      EXPECT_EQ(std::memcmp(got.data(), d.bytes.data() + at, got.size()), 0) << "level " << i;
      at += got.size();
    }
  }
}

TEST_F(Textures, DxtRefusalsAndLocks) {
  Make();
  const uint32_t listed = dev.textures.Count();
  struct Row {
    const char* what;
    uint32_t side;
    size_t bytes;
    bool mip;
    const char* text;
  };
  const Row rows[] = {
      {"side 2", 2, 4096, false, kTextDxtRead},
      {"side 0", 0, 4096, false, kTextDxtRead},
      {"side 12 with mips (level 6 is not whole blocks)", 12, 4096, true, kTextDxtRead},
      {"side 6", 6, 4096, false, kTextDxtRead},
      {"one byte short of level 0", 64, 2047, false, kTextFileRead},
      {"one byte short of the last level", 64, 2048 + 512 + 128 + 32 + 8 - 1, true, kTextFileRead},
      {"side 65536, a few bytes", 65536, 64, false, kTextFileRead},
  };
  dev.d3dCaps.maxTextureWidth = dev.d3dCaps.maxTextureHeight = 1u << 20;
  for (const Row& r : rows) {
    Data d(r.bytes);
    EXPECT_EQ(FatalOf([&] {
                zutl::rcptr<L3DTexture> t;
                dev.CreateTextureDXTn(t, "x", d.file, r.side, false, r.mip);
              }),
              l3dtest::TextureFixture::Text(r.text, "tex.dgt | compress"))
        << r.what;
    EXPECT_EQ(dev.textures.Count(), listed) << r.what;
  }
  {
    Data d(1 << 20);
    dev.d3dCaps.textureCaps |= kPTextureCapsPow2;
    EXPECT_EQ(FatalOf([&] {
                zutl::rcptr<L3DTexture> t;
                dev.CreateTextureDXTn(t, "x", d.file, 300, false, false);
              }),
              l3dtest::TextureFixture::Text(kTextDxtRead, "tex.dgt | compress"));
    zutl::rcptr<L3DTexture> dxt, mipped, sprite;
    dev.CreateTextureDXTn(dxt, "dxt", d.file, 64, true, false);
    EXPECT_EQ(FatalOf([&] {
                int32_t pitch = 0;
                dxt->Lock(64, 64, &pitch);
              }),
              kTextLockRefused);
    dev._CreateTexture(mipped, "mipped", 16, 16, false, true);
    EXPECT_EQ(FatalOf([&] {
                int32_t pitch = 0;
                mipped->Lock(16, 16, &pitch);
              }),
              kTextLockRefused);
    dev.CreateAlphaTexture(sprite, 30, 10);
    int32_t pitch = 0;
    uint8_t* bits = sprite->Lock(sprite->width, sprite->height, &pitch);
    ASSERT_NE(bits, nullptr);
    EXPECT_GE(pitch, int32_t(sprite->width * 2));
    std::memset(bits, 0x5A, size_t(pitch));
    EXPECT_EQ(FatalOf([&] {
                int32_t again = 0;
                sprite->Lock(sprite->width, sprite->height, &again);
              }),
              kTextLockFailed)
        << "a level already locked";
    EXPECT_EQ(sprite->texture->UnlockRect(0), kOk);
    EXPECT_EQ(Level(sprite, 0)[0], 0x5A);
    dev.caps &= ~L3D_DEVCAPS_TEXCOMPRESS;
    EXPECT_EQ(FatalOf([&] {
                zutl::rcptr<L3DTexture> t;
                dev.CreateTextureDXTn(t, "y", d.file, 64, false, false);
              }),
              kTextDxtNoCompress);
    EXPECT_EQ(FatalOf([&] {
                zutl::rcptr<L3DTexture> t;
                dev.CreateTextureDXTn(t, "DXT", d.file, 64, false, false);
              }),
              l3dtest::TextureFixture::Text(kTextDxtExists, "DXT"));
  }
}

}  // namespace
