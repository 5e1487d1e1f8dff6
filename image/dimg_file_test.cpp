// Image files: bitmaps of every depth the reader takes, PNG files and the program's PNG
// containers, JPEG files, the load error, and the bitmap writer.
#include "image/dimg_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/dimg_file_fixtures.h"
#include "image/dimg_pixel.h"
#include "platform/sys/file.h"

namespace {

using namespace dimg_fixture;
using zutl::DFile;
using zutl::DImage;

struct Captured {
  std::string text;
};
void Capture(const char* text, void* context) { static_cast<Captured*>(context)->text += text; }

class DimgFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { DimgInitYCbCrTables(); }
  void SetUp() override { sys::SetDebugOutputHook(&Capture, &log); }
  void TearDown() override { sys::SetDebugOutputHook(nullptr, nullptr); }
  Captured log;
};

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char buf[8];
  for (size_t i = 0; i < n; ++i) std::snprintf(buf, sizeof buf, "%02X ", p[i]), s += buf;
  return s;
}

// The image's pixels in logical order, packed.
Bytes Pixels(DImage& img) {
  Bytes out;
  for (uint32_t y = 0; y < img.GetHeight(); ++y) {
    const uint8_t* p = img.GetPixelAddress(0, y);
    out.insert(out.end(), p, p + size_t(img.GetWidth()) * img.GetBytesPerPixel());
  }
  return out;
}

struct Loaded {
  bool ok = false;
  DImageKind format = DImageKind(0xFFFFFFFFu);
  uint32_t width = 0, height = 0;
  Bytes pixels;
};

Loaded Load(const Bytes& bytes, const char* name = "pic") {
  DFile file;
  Loaded r;
  if (!OpenBytes(file, bytes, name)) return r;
  DImage img;
  r.ok = DimgLoad(file, img);
  if (r.ok) {
    r.format = img.GetFormat();
    r.width = img.GetWidth();
    r.height = img.GetHeight();
    r.pixels = Pixels(img);
  }
  return r;
}

struct FileCase {
  const char* what;
  Bytes file;
  bool ok;
  DImageKind format;
  uint32_t width, height;
  Bytes pixels;  // logical order
};

void RunCases(const std::vector<FileCase>& cases, Captured& log) {
  for (const FileCase& c : cases) {
    log.text.clear();
    const Loaded r = Load(c.file, "case.img");
    EXPECT_EQ(r.ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_NE(log.text.find("[DimgLoad] \"case.img\": Load Error\n"), std::string::npos)
          << c.what << ": log was " << log.text;
      continue;
    }
    if (!r.ok) continue;
    EXPECT_EQ(r.format, c.format) << c.what;
    EXPECT_EQ(r.width, c.width) << c.what;
    EXPECT_EQ(r.height, c.height) << c.what;
    EXPECT_EQ(Hex(r.pixels.data(), r.pixels.size()), Hex(c.pixels.data(), c.pixels.size()))
        << c.what;
  }
}

// ---- Bitmaps -------------------------------------------------------------------------------------

TEST_F(DimgFileTest, Bitmaps) {
  // 24 bits, 3 × 2, rows padded to 12 bytes, stored bottom row first.
  const Bytes rows24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE,
                        11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  const Bytes bottomUp24 = {13, 12, 11, 255, 16, 15, 14, 255, 19, 18, 17, 255,
                            3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255};
  const Bytes topDown24 = {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255,
                           13, 12, 11, 255, 16, 15, 14, 255, 19, 18, 17, 255};
  // 8 bits: two palette entries (B, G, R, reserved); rows of 3 indices padded to 4.
  const Bytes palette2 = {10, 20, 30, 0, 40, 50, 60, 0};
  const Bytes rows8 = {0, 1, 5, 0xEE, 1, 0, 1, 0xEE};
  const Bytes pixels8 = {30, 20, 10, 255, 60, 50, 40, 255, 0, 0, 0, 255,
                         60, 50, 40, 255, 30, 20, 10, 255, 60, 50, 40, 255};
  Bytes palette256(1024, 0);
  for (int i = 0; i < 256; ++i) palette256[i * 4] = uint8_t(i), palette256[i * 4 + 2] = uint8_t(255 - i);
  const Bytes pixels8full = {250, 0, 5, 255, 254, 0, 1, 255, 255, 0, 0, 255,
                             254, 0, 1, 255, 255, 0, 0, 255, 1, 0, 254, 255};
  const Bytes rows8full = {1, 0, 254, 0xEE, 5, 1, 0, 0xEE};
  // 32 bits: B, G, R, A with the alpha kept.
  const Bytes rows32 = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes pixels32 = {3, 2, 1, 4, 7, 6, 5, 8};
  const Bytes masks(12, 0xAB);

  Bytes longHeader = Bmp(3, 2, 24, 0, 0, {}, rows24, 108, 9999);
  std::vector<FileCase> cases = {
      {"24 bits bottom-up", Bmp(3, 2, 24, 0, 0, {}, rows24), true, RGBA32, 3, 2, bottomUp24},
      {"24 bits top-down", Bmp(3, -2, 24, 0, 0, {}, rows24), true, RGBA32, 3, 2, topDown24},
      {"larger info header, data offset ignored", longHeader, true, RGBA32, 3, 2, bottomUp24},
      {"8 bits, 2 colours, an index beyond them is black",
       Bmp(3, -2, 8, 0, 2, palette2, rows8), true, RGBA32, 3, 2, pixels8},
      {"8 bits, colours used 0 reads 256", Bmp(3, 2, 8, 0, 0, palette256, rows8full), true,
       RGBA32, 3, 2, pixels8full},
      {"8 bits, colours used 300 reads 256", Bmp(3, 2, 8, 0, 300, palette256, rows8full), true,
       RGBA32, 3, 2, pixels8full},
      {"32 bits plain", Bmp(2, 1, 32, 0, 0, {}, rows32), true, RGBA32, 2, 1, pixels32},
      {"32 bits with masks", Bmp(2, 1, 32, 3, 0, masks, rows32), true, RGBA32, 2, 1, pixels32},
      {"16 bits", Bmp(2, 1, 16, 0, 0, {}, Bytes(4, 0)), false, RGBA32, 0, 0, {}},
      {"4 bits", Bmp(2, 1, 4, 0, 0, Bytes(64, 0), Bytes(4, 0)), false, RGBA32, 0, 0, {}},
      {"compression 1", Bmp(2, 1, 8, 1, 0, palette256, Bytes(4, 0)), false, RGBA32, 0, 0, {}},
      {"compression 2", Bmp(2, 1, 8, 2, 0, palette256, Bytes(4, 0)), false, RGBA32, 0, 0, {}},
      {"rows cut short", Bmp(3, 2, 24, 0, 0, {}, Bytes(rows24.begin(), rows24.end() - 1)), false,
       RGBA32, 0, 0, {}},
      {"palette cut short", Bmp(3, 2, 8, 0, 0, Bytes(1000, 0), {}), false, RGBA32, 0, 0, {}},
      {"header cut short", Bytes(30, 'B'), false, RGBA32, 0, 0, {}},
      {"pixel buffer beyond 32 bits", Bmp(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, 0, {}, rows32), false,
       RGBA32, 0, 0, {}},
      {"negative width", Bmp(-3, 2, 24, 0, 0, {}, rows24), false, RGBA32, 0, 0, {}},
      {"height 0", Bmp(3, 0, 24, 0, 0, {}, rows24), false, RGBA32, 0, 0, {}},
      {"empty file", {}, false, RGBA32, 0, 0, {}},
  };
  Bytes notBm = Bmp(3, 2, 24, 0, 0, {}, rows24);
  notBm[1] = 'A';
  cases.push_back({"type not BM", notBm, false, RGBA32, 0, 0, {}});
  RunCases(cases, log);
}

// ---- PNG -------------------------------------------------------------------------------------------

PngSpec Spec(uint32_t w, uint32_t h, int depth, int type, Bytes rows) {
  PngSpec s;
  s.width = w, s.height = h, s.depth = depth, s.colourType = type, s.rows = std::move(rows);
  return s;
}

TEST_F(DimgFileTest, PngFiles) {
  PngSpec pal4 = Spec(4, 1, 4, PNG_COLOR_TYPE_PALETTE, {0x01, 0x23});
  pal4.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
  pal4.trns = {0, 128};  // entries 2 and 3 are opaque
  PngSpec pal8 = Spec(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0});
  pal8.palette = {{1, 2, 3}, {4, 5, 6}};
  const std::vector<FileCase> cases = {
      {"RGB", Png(Spec(2, 2, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})),
       true, RGB24, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"RGBA: alpha stored inverted",
       Png(Spec(2, 1, 8, PNG_COLOR_TYPE_RGBA, {1, 2, 3, 255, 4, 5, 6, 0})), true, RGBA32, 2, 1,
       {1, 2, 3, 0, 4, 5, 6, 255}},
      {"grey 8 bits", Png(Spec(3, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 100, 255})), true, RGB24, 3, 1,
       {0, 0, 0, 100, 100, 100, 255, 255, 255}},
      {"grey 1 bit", Png(Spec(4, 1, 1, PNG_COLOR_TYPE_GRAY, {0xA0})), true, RGB24, 4, 1,
       {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0}},
      {"grey 2 bits", Png(Spec(4, 1, 2, PNG_COLOR_TYPE_GRAY, {0x1B})), true, RGB24, 4, 1,
       {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
      {"grey 4 bits", Png(Spec(2, 1, 4, PNG_COLOR_TYPE_GRAY, {0x3C})), true, RGB24, 2, 1,
       {51, 51, 51, 204, 204, 204}},
      {"grey with alpha", Png(Spec(1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {77, 200})), true, RGBA32,
       1, 1, {77, 77, 77, 55}},
      {"palette of 4 bits with transparency", Png(pal4), true, RGBA32, 4, 1,
       {10, 20, 30, 255, 40, 50, 60, 127, 70, 80, 90, 0, 100, 110, 120, 0}},
      {"palette of 8 bits", Png(pal8), true, RGB24, 2, 1, {4, 5, 6, 1, 2, 3}},
      {"16 bits keep the high byte",
       Png(Spec(1, 1, 16, PNG_COLOR_TYPE_RGB, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC})), true, RGB24,
       1, 1, {0x12, 0x56, 0x9A}},
  };
  RunCases(cases, log);
}

TEST_F(DimgFileTest, PngInterlacedAndContainers) {
  Bytes rgba(8 * 9 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37 + 5);
  PngSpec plain = Spec(8, 9, 8, PNG_COLOR_TYPE_RGBA, rgba);
  PngSpec laced = plain;
  laced.interlaced = true;
  const Bytes png = Png(plain);
  const Loaded want = Load(png);
  ASSERT_TRUE(want.ok);
  for (size_t i = 0; i < rgba.size(); ++i)
    ASSERT_EQ(want.pixels[i], i % 4 == 3 ? 255 - rgba[i] : rgba[i]) << i;

  const struct {
    const char* what;
    Bytes file;
  } twins[] = {
      {"interlaced", Png(laced)},
      {"plain container", PngContainer(png, false)},
      {"scrambled container", PngContainer(png, true)},
      {"colour profile that does not check", PngWithChunk(png, "iCCP", {'x', 0, 0, 1, 2, 3})},
  };
  for (const auto& t : twins) {
    const Loaded got = Load(t.file);
    ASSERT_TRUE(got.ok) << t.what << ": " << log.text;
    EXPECT_EQ(got.format, RGBA32) << t.what;
    EXPECT_EQ(got.pixels, want.pixels) << t.what;
  }

  // The scrambling counts offsets from the start of the view the reader is given.
  Bytes outer(100, 0x5A);
  const Bytes scrambled = PngContainer(png, true);
  outer.insert(outer.end(), scrambled.begin(), scrambled.end());
  outer.insert(outer.end(), 7, 0x33);
  DFile whole, view;
  ASSERT_TRUE(OpenBytes(whole, outer, "outer"));
  ASSERT_TRUE(DFile::OpenSub(view, uint32_t(scrambled.size()), 100, whole));
  DImage img;
  ASSERT_TRUE(DimgLoad(view, img));
  EXPECT_EQ(Pixels(img), want.pixels);
}

TEST_F(DimgFileTest, PngFailures) {
  const Bytes png = Png(Spec(2, 2, 8, PNG_COLOR_TYPE_RGB, Bytes(12, 9)));
  Bytes cut(png.begin(), png.end() - 20);
  Bytes wrongSecondHalf = PngContainer(png, false);
  wrongSecondHalf[7] ^= 1;
  const struct {
    const char* what;
    Bytes file;
    const char* logged;  // a piece the log must hold
  } cases[] = {
      {"ancillary chunk with a bad checksum", PngWithChunk(png, "tEXt", {'a', 0, 'b'}, true),
       "[Error] "},
      {"cut inside the data", cut, "[Error] "},
      {"container header with a wrong second half", wrongSecondHalf, "Load Error"},
      {"signature only", Bytes(png.begin(), png.begin() + 8), "[Error] "},
  };
  for (const auto& c : cases) {
    log.text.clear();
    EXPECT_FALSE(Load(c.file).ok) << c.what;
    EXPECT_NE(log.text.find(c.logged), std::string::npos) << c.what << ": log was " << log.text;
  }
}

// ---- JPEG ------------------------------------------------------------------------------------------

// What libjpeg itself makes of a file with the reader's settings.
Bytes DecodeWithLibjpeg(const Bytes& file) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  d.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&d);
  Bytes out(size_t(d.output_width) * d.output_height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + size_t(d.output_scanline) * d.output_width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

TEST_F(DimgFileTest, JpegFiles) {
  Bytes rgb(24 * 16 * 3), grey(24 * 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 24; ++x) {
      uint8_t* p = &rgb[(y * 24 + x) * 3];
      p[0] = x < 12 ? 200 : 20, p[1] = y < 8 ? 40 : 220, p[2] = 128;
      grey[y * 24 + x] = uint8_t(x * 10);
    }
  const Bytes colour = Jpeg(24, 16, 3, rgb), mono = Jpeg(24, 16, 1, grey);
  for (const Bytes* f : {&colour, &mono}) {
    const Loaded got = Load(*f);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.format, RGB24);
    EXPECT_EQ(got.width, 24u);
    EXPECT_EQ(got.height, 16u);
    EXPECT_EQ(got.pixels, DecodeWithLibjpeg(*f));
  }
  // Flat areas come back close to what was stored.
  const Loaded got = Load(colour);
  for (uint32_t y : {2u, 13u})
    for (uint32_t x : {3u, 20u})
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(got.pixels[(y * 24 + x) * 3 + ch], rgb[(y * 24 + x) * 3 + ch], 6)
            << x << ", " << y << " channel " << ch;
  const Loaded greyGot = Load(mono);
  for (uint32_t x = 0; x < 24; ++x)
    EXPECT_TRUE(greyGot.pixels[x * 3] == greyGot.pixels[x * 3 + 1] &&
                greyGot.pixels[x * 3] == greyGot.pixels[x * 3 + 2])
        << "grey comes out with R = G = B at " << x;
}

TEST_F(DimgFileTest, JpegCutShortStillLoads) {
  Bytes rgb(32 * 32 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7);
  const Bytes full = Jpeg(32, 32, 3, rgb);
  // Past the start of the scan, then cut: the reader puts an end-of-image marker in its place.
  size_t sos = 2;
  while (sos + 4 < full.size() && !(full[sos] == 0xFF && full[sos + 1] == 0xDA)) ++sos;
  ASSERT_LT(sos + 40, full.size());
  for (size_t cut : {sos + 20, sos + 40, full.size() - 2}) {
    const Loaded got = Load(Bytes(full.begin(), full.begin() + ptrdiff_t(cut)));
    EXPECT_TRUE(got.ok) << "cut at " << cut;
    EXPECT_EQ(got.width, 32u);
    EXPECT_EQ(got.height, 32u);
  }
  // Cut inside its header, nothing reads it.
  EXPECT_FALSE(Load(Bytes(full.begin(), full.begin() + 10)).ok);
}

// ---- Bitmap writer ---------------------------------------------------------------------------------

// A stream that takes no bytes.
class RefusingStream : public zutl::DDataOverride {
 public:
  int32_t Write(const void*, int32_t) override { return 0; }
  int32_t Read(void*, int32_t) override { return 0; }
  bool Seek(int32_t, int32_t) override { return true; }
  int32_t Tell() override { return 0; }
  int32_t GetSize() override { return 0; }
  bool Truncate() override { return false; }
  bool Flush() override { return true; }
};

TEST_F(DimgFileTest, WriteBitmap) {
  DImage img;
  ASSERT_TRUE(img.Create(5, 2, RGBA32));
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 5; ++x) {
      uint8_t* p = img.GetPixelAddress(x, y);
      p[0] = uint8_t(10 * x + y), p[1] = uint8_t(100 + x), p[2] = uint8_t(200 + y), p[3] = 7;
    }
  zutl::rcptr<zutl::DDataMemory> mem;
  mem.Create();
  DFile file;
  ASSERT_TRUE(file.OpenOverride("shot.bmp", mem));
  ASSERT_TRUE(DimgWriteBitmap(file, img));
  EXPECT_FALSE(file.GetThrow());

  Bytes want = {0x42, 0x4D, 86, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                40, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0};
  want.resize(54, 0);
  for (int y = 1; y >= 0; --y) {  // bottom row first, B, G, R, one zero byte of padding
    for (uint32_t x = 0; x < 5; ++x) {
      const uint8_t* p = img.GetPixelAddress(x, uint32_t(y));
      want.insert(want.end(), {p[2], p[1], p[0]});
    }
    want.push_back(0);
  }
  const Bytes got(mem->Data(), mem->Data() + mem->Size());
  EXPECT_EQ(Hex(got.data(), got.size()), Hex(want.data(), want.size()));

  // It reads back through DimgLoad as RGBA32 with full alpha.
  DImage back;
  ASSERT_TRUE(DimgLoad(file, back));
  ASSERT_EQ(back.GetFormat(), RGBA32);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 5; ++x) {
      const uint8_t* a = img.GetPixelAddress(x, y);
      const uint8_t* b = back.GetPixelAddress(x, y);
      EXPECT_EQ(Hex(b, 4), Hex(std::vector<uint8_t>{a[0], a[1], a[2], 255}.data(), 4));
    }
}

TEST_F(DimgFileTest, WriteBitmapFailures) {
  DImage img;
  ASSERT_TRUE(img.Create(2, 2, R5G6B5));
  zutl::rcptr<RefusingStream> stream;
  stream.Create();
  DFile file;
  ASSERT_TRUE(file.OpenOverride("full.bmp", stream));

  log.text.clear();
  EXPECT_FALSE(DimgWriteBitmap(file, img));
  EXPECT_NE(log.text.find("[DimgWriteBitmap] \"full.bmp\": Write Error\n"), std::string::npos)
      << log.text;
  EXPECT_FALSE(file.GetThrow());

  file.SetThrow(true);
  EXPECT_THROW(DimgWriteBitmap(file, img), zutl::DExceptFile);
  EXPECT_TRUE(file.GetThrow());

  // An image with nothing in it cannot be written either.
  zutl::rcptr<zutl::DDataMemory> mem;
  mem.Create();
  DFile good;
  ASSERT_TRUE(good.OpenOverride("empty.bmp", mem));
  DImage empty;
  EXPECT_FALSE(DimgWriteBitmap(good, empty));
}

}  // namespace
