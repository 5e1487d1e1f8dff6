// Images: description, refusals, storage and row addressing of the three image classes.
#include "image/dimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using zutl::DImage;
using zutl::DImageHolder;
using zutl::DImageReverse;

TEST(DImage, NewImageIsEmpty) {
  DImage a;
  DImageReverse b;
  DImageHolder c;
  for (DImage* i : {&a, static_cast<DImage*>(&b), static_cast<DImage*>(&c)}) {
    EXPECT_EQ(i->GetStorage(), nullptr);
    EXPECT_EQ(i->GetWidth(), 0u);
    EXPECT_EQ(i->GetHeight(), 0u);
    EXPECT_EQ(i->GetPitch(), 0u);
    EXPECT_EQ(i->GetBitsPerPixel(), 0u);
    EXPECT_EQ(i->GetBytesPerPixel(), 0u);
    EXPECT_FALSE(i->Free());
  }
}

TEST(DImage, CreateDescribesEveryFormat) {
  struct Case {
    uint32_t w, h, pitch;
    DImageKind format;
    uint32_t wantPitch, wantBits, wantBytes;
  } cases[] = {
      {3, 2, 0, RGB24, 12, 24, 3},    {4, 2, 0, RGBA32, 16, 32, 4},
      {3, 2, 9, RGB24, 9, 24, 3},     {5, 1, 0, BGRA32, 20, 32, 4},
      {5, 1, 0, BGR24, 16, 24, 3},    {3, 1, 0, A1R5G5B5, 8, 16, 2},
      {3, 1, 0, A4R4G4B4, 8, 16, 2},  {1, 1, 0, R5G6B5, 4, 16, 2},
      {7, 3, 0, YCbCr24, 24, 24, 3},  {2, 2, 100, RGBA32, 100, 32, 4},
  };
  for (const Case& c : cases) {
    DImage img;
    ASSERT_TRUE(img.Create(c.w, c.h, c.pitch, c.format)) << c.w << "x" << c.h << " f" << c.format;
    EXPECT_EQ(img.GetPitch(), c.wantPitch) << c.w << "x" << c.h << " f" << c.format;
    EXPECT_EQ(img.GetBitsPerPixel(), c.wantBits) << "f" << c.format;
    EXPECT_EQ(img.GetBytesPerPixel(), c.wantBytes) << "f" << c.format;
    EXPECT_EQ(img.GetFormat(), c.format);
    EXPECT_EQ(img.GetWidth(), c.w);
    EXPECT_EQ(img.GetHeight(), c.h);
    // Row 0 lies at a 16-byte boundary strictly inside the allocated block, which holds
    // height × pitch bytes from there.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(img.GetStorage()) % 16, 0u);
    ASSERT_NE(img.Storage().Cell(), nullptr);
    const uint8_t* block = static_cast<const uint8_t*>(img.Storage().Cell()->block);
    EXPECT_GT(img.GetStorage(), block);
    EXPECT_LE(img.GetStorage(), block + 16);
    // Every byte of the picture is there to be written (the sanitizer build checks the bounds).
    std::memset(img.GetStorage(), 0x5A, size_t(c.h) * img.GetPitch());
  }
}

TEST(DImage, RefusalsLeaveTheImageAsItWas) {
  struct Case {
    const char* what;
    uint32_t w, h, pitch, format;
  } cases[] = {
      {"pitch below a row", 3, 2, 8, RGB24},
      {"format 8", 4, 4, 0, 8},
      {"format -1", 4, 4, 0, 0xFFFFFFFFu},
      {"width 0", 0, 4, 0, RGBA32},
      {"height 0", 4, 0, 0, RGBA32},
      {"default pitch beyond 32 bits", 0x40000000u, 1, 0, RGBA32},
      {"row beyond 32 bits", 0xFFFFFFFFu, 1, 0xFFFFFFFFu, RGB24},
      {"picture beyond 32 bits", 0x10000u, 0x10000u, 0, RGBA32},
      {"picture just beyond 32 bits", 4, 0x10000u, 0x10000u, RGBA32},
      {"picture with its alignment slack beyond 32 bits", 2, 0x1FFFFFFFu, 8, RGBA32},
      {"picture far beyond 32 bits", 0x3FFFFFFFu, 0xFFFFFFFFu, 0, RGBA32},
  };
  for (const Case& c : cases) {
    DImage img;
    ASSERT_TRUE(img.Create(2, 3, 0, BGR24));
    uint8_t* before = img.GetStorage();
    EXPECT_FALSE(img.Create(c.w, c.h, c.pitch, DImageKind(c.format))) << c.what;
    EXPECT_EQ(img.GetStorage(), before) << c.what;
    EXPECT_EQ(img.GetWidth(), 2u) << c.what;
    EXPECT_EQ(img.GetHeight(), 3u) << c.what;
    EXPECT_EQ(img.GetPitch(), 8u) << c.what;
    EXPECT_EQ(img.GetFormat(), BGR24) << c.what;

    DImage fresh;
    EXPECT_FALSE(fresh.Create(c.w, c.h, c.pitch, DImageKind(c.format))) << c.what;
    EXPECT_EQ(fresh.GetStorage(), nullptr) << c.what;

    // Attach does not compare pitch with width, but refuses the rest alike.
    if (std::strcmp(c.what, "pitch below a row") != 0 &&
        std::strcmp(c.what, "row beyond 32 bits") != 0 &&
        std::strncmp(c.what, "picture", 7) != 0) {
      uint8_t mem[16];
      EXPECT_FALSE(img.AttachRaw(mem, c.w, c.h, c.pitch, DImageKind(c.format))) << c.what;
      EXPECT_EQ(img.GetStorage(), before) << c.what;
      EXPECT_EQ(img.GetFormat(), BGR24) << c.what;
    }
  }
}

TEST(DImage, RedescribeKeepsBytesOnlyWithSameHeightAndPitch) {
  DImage img;
  ASSERT_TRUE(img.Create(4, 2, 0, RGBA32));  // pitch 16
  uint8_t* bytes = img.GetStorage();
  bytes[0] = 0x42;
  ASSERT_TRUE(img.Create(8, 2, 0, A1R5G5B5));  // 8 × 2 bytes, pitch 16 again
  EXPECT_EQ(img.GetStorage(), bytes);
  EXPECT_EQ(bytes[0], 0x42);
  EXPECT_EQ(img.GetWidth(), 8u);
  EXPECT_EQ(img.GetBytesPerPixel(), 2u);
  EXPECT_EQ(img.GetFormat(), A1R5G5B5);

  EXPECT_FALSE(img.Create(8, 3, 0, A1R5G5B5));  // another height needs Free first
  EXPECT_FALSE(img.Create(4, 2, 20, RGBA32));   // so does another pitch
  EXPECT_EQ(img.GetHeight(), 2u);
  EXPECT_EQ(img.GetFormat(), A1R5G5B5);

  EXPECT_TRUE(img.Free());
  EXPECT_EQ(img.GetStorage(), nullptr);
  EXPECT_EQ(img.GetWidth(), 0u);
  EXPECT_EQ(img.GetPitch(), 0u);
  EXPECT_EQ(img.GetFormat(), A1R5G5B5);  // the format stays readable
  EXPECT_FALSE(img.Free());
  EXPECT_TRUE(img.Create(8, 3, 0, A1R5G5B5));
}

TEST(DImage, AttachSharesAndLendsStorage) {
  zutl::DImageStorage block;
  block.NewBytes(64);
  {
    DImage img;
    ASSERT_TRUE(img.Create(2, 2, 0, RGBA32));
    ASSERT_TRUE(img.Attach(block, 4, 2, 0, A4R4G4B4));  // drops its own storage
    EXPECT_EQ(img.GetStorage(), block.Get());
    EXPECT_EQ(img.GetPitch(), 8u);
    EXPECT_EQ(block.References(), 2u);
  }
  EXPECT_EQ(block.References(), 1u);

  std::vector<uint8_t> mem(40, 0x77);
  {
    DImageHolder img;
    // Lent memory: any pitch is taken as given and no alignment is applied.
    ASSERT_TRUE(img.AttachRaw(mem.data() + 3, 2, 3, 5, BGR24));
    EXPECT_EQ(img.GetStorage(), mem.data() + 3);
    EXPECT_EQ(img.Storage().Cell(), nullptr);  // nothing counted, nothing to free
    EXPECT_EQ(img.GetPixelAddress(1, 2), mem.data() + 3 + 3 + 10);
    EXPECT_TRUE(img.Free());
    ASSERT_TRUE(img.AttachRaw(mem.data(), 2, 3, 8, BGR24));
  }
  for (uint8_t b : mem) EXPECT_EQ(b, 0x77);
}

TEST(DImage, RowAddressing) {
  std::vector<uint8_t> mem(3 * 20);
  uint8_t* p = mem.data();
  DImage down;
  DImageReverse up;
  DImageHolder held;
  ASSERT_TRUE(down.AttachRaw(p, 4, 3, 20, RGB24));
  ASSERT_TRUE(up.AttachRaw(p, 4, 3, 20, RGB24));
  ASSERT_TRUE(held.AttachRaw(p, 4, 3, 20, RGB24));

  for (DImage* i : {&down, static_cast<DImage*>(&held)}) {
    EXPECT_EQ(i->GetTopRow(), p);
    EXPECT_EQ(i->Lock(), p);
    EXPECT_EQ(i->GetBits(), p);
    EXPECT_EQ(i->NextRow(p), p + 20);
    EXPECT_EQ(i->OffsetRow(p, 2), p + 40);
    EXPECT_EQ(i->GetPixelAddress(3, 2), p + 9 + 40);
    EXPECT_EQ(i->GetAddress(p + 20, 1, 1), p + 20 + 3 + 20);
  }
  // Bottom-up: logical row 0 is the last memory row, and rows step towards lower addresses.
  EXPECT_EQ(up.GetTopRow(), p + 40);
  EXPECT_EQ(up.Lock(), p + 40);
  EXPECT_EQ(up.GetBits(), p);
  EXPECT_EQ(up.GetStorage(), p);
  EXPECT_EQ(up.NextRow(up.GetTopRow()), p + 20);
  EXPECT_EQ(up.OffsetRow(up.GetTopRow(), 2), p);
  EXPECT_EQ(up.GetPixelAddress(0, 2), p);
  EXPECT_EQ(up.GetPixelAddress(1, 0), p + 3 + 40);
  EXPECT_EQ(up.GetAddress(p + 40, 2, 1), p + 6 + 20);
  const DImage& cup = up;
  EXPECT_EQ(cup.GetTopRow(), p + 40);
  EXPECT_EQ(cup.GetPixelAddress(0, 2), p);

  // Own storage addressed the same way.
  DImageReverse own;
  ASSERT_TRUE(own.Create(2, 3, 0, A1R5G5B5));
  EXPECT_EQ(own.GetTopRow(), own.GetStorage() + 2 * own.GetPitch());
  EXPECT_EQ(own.GetPixelAddress(0, 2), own.GetStorage());
}

TEST(DImage, LargeOffsetsUseWideArithmetic) {
  // A pitch near the top of the 32-bit range: the addresses of far rows and pixels are computed
  // without wrapping, although nothing is read or written there.
  uint8_t mem[4];
  DImageHolder img;
  ASSERT_TRUE(img.AttachRaw(mem, 0x40000000u, 4, 0xFFFFFFF0u, A1R5G5B5));
  const uintptr_t base = reinterpret_cast<uintptr_t>(mem);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(img.OffsetRow(static_cast<const uint8_t*>(mem), 3)),
            base + 3 * uintptr_t(0xFFFFFFF0u));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(img.GetAddress(static_cast<const uint8_t*>(mem),
                                                       0x3FFFFFFFu, 2)),
            base + 2 * uintptr_t(0x3FFFFFFFu) + 2 * uintptr_t(0xFFFFFFF0u));
}

}  // namespace
