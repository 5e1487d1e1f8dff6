// The framework's image loader: the information file's cells, alpha and blend, its warnings, and
// the four pixel kinds of the PNG decode.
#include "framework/tsl_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/tsl_core.h"
#include "framework/tsl_testutil.h"
#include "platform/sys/codepage.h"

namespace {

using tsltest::W;

std::vector<std::string> g_reports;
void Capture(int kind, const char16_t* text) {
  std::string utf8;
  for (const char16_t* p = text; *p; ++p) utf8 += sys::Utf16ToUtf8(std::u16string(1, *p));
  g_reports.push_back(std::to_string(kind) + " " + utf8);
}

void PngToString(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

// An 8-bit RGB or RGBA PNG with the given rows.
std::string Png(uint32_t w, uint32_t h, bool alpha, const std::vector<uint8_t>& pixels) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, PngToString, nullptr);
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t row = size_t(w) * (alpha ? 4 : 3);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, pixels.data() + y * row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

class TslImage : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tsltest::MakeScratch();
    tsltest::PointFolders(root);
    _tslFileInit();
    tslReportSetSink(Capture);
    g_reports.clear();
  }
  void TearDown() override {
    tslReportSetSink(nullptr);
    _tslFileTerm();
    tsltest::RemoveTree(root);
  }
  // Writes name.png (and name.zqi when the text is given) and reads the image's information.
  TSL_RESULT Info(const std::string& name, const std::string& png, const char* zqi,
                  TSL_IMAGE_INFO* info) {
    tsltest::WriteBytes(root + "/" + name + ".png", png);
    if (zqi != nullptr) tsltest::WriteBytes(root + "/" + name + ".zqi", zqi);
    TSL_FILE* f = tslFileOpen(TSL_FILE_READ, W(root + "/" + name + ".png").c_str(), 0);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return TSL_E_NOTFOUND;
    const TSL_RESULT r = _tslImagePngReadInfo(info, f);
    tslFileClose(f);
    return r;
  }
  std::string root;
};

std::string Blank(uint32_t w, uint32_t h) { return Png(w, h, false, std::vector<uint8_t>(size_t(w) * h * 3, 9)); }

TEST_F(TslImage, InformationFiles) {
  struct Case {
    const char* what;
    uint32_t w, h;
    const char* zqi;  // null: no file
    uint32_t flags, cellW, cellH, across, down, blend;
    size_t warnings;
  } cases[] = {
      {"256x128 in 4 by 2 cells", 256, 128, "@prop cellCount=\"4 2\"\n", 0xF, 64, 64, 4, 2, 2, 0},
      {"no file: start values, 300 is not a power of two", 300, 64, nullptr, 0x5, 300, 64, 1, 1, 2, 0},
      {"square image", 64, 64, nullptr, 0xF, 64, 64, 1, 1, 2, 0},
      {"noalpha wins over alpha on one line", 32, 16, "@prop alpha noalpha\n", 0x6, 32, 16, 1, 1, 2, 0},
      {"alpha set again by a later line", 32, 16, "@PROP noalpha\n@prop alpha\n", 0x7, 32, 16, 1, 1, 2, 0},
      {"comments, blank lines, byte order mark, full-width equals, hex counts",
       128, 32, "\xEF\xBB\xBF; cells\n\n  @prop cellCount\xEF\xBC\x9D\"0x4 01\" BLEND=Add\n", 0xF, 32, 32, 4, 1, 3, 0},
      {"cells of 0 count as 1", 64, 32, "@prop cellCount=\"0 0\"\n", 0x7, 64, 32, 1, 1, 2, 0},
      {"every blend name", 16, 16, "@prop blend=none\n@prop blend=rmul\n", 0xF, 16, 16, 1, 1, 6, 0},
      {"unknown blend is reported, the line kept", 16, 16, "@prop blend=glow noalpha\n", 0xE, 16, 16, 1, 1, 2, 1},
      {"unknown command on line 3 keeps lines 1 and 2", 60, 16,
       "@prop noalpha\n@prop cellCount=\"3 1\"\n@cells 2\n@prop alpha\n", 0x4, 20, 16, 3, 1, 2, 1},
      {"unknown option stops the file", 16, 16, "@prop blend=add sparkle\n@prop blend=mul\n", 0xF, 16, 16, 1, 1, 3, 1},
  };
  for (const Case& c : cases) {
    g_reports.clear();
    TSL_IMAGE_INFO info{};
    ASSERT_EQ(Info("img", Blank(c.w, c.h), c.zqi, &info), TSL_OK) << c.what;
    std::remove((root + "/img.zqi").c_str());
    EXPECT_EQ(info.width, c.w) << c.what;
    EXPECT_EQ(info.height, c.h) << c.what;
    EXPECT_EQ(info.flags, c.flags) << c.what;
    EXPECT_EQ(info.cellWidth, c.cellW) << c.what;
    EXPECT_EQ(info.cellHeight, c.cellH) << c.what;
    EXPECT_EQ(info.cellsAcross, c.across) << c.what;
    EXPECT_EQ(info.cellsDown, c.down) << c.what;
    EXPECT_EQ(info.reserved, 1u) << c.what;
    EXPECT_EQ(info.blend, c.blend) << c.what;
    EXPECT_EQ(g_reports.size(), c.warnings) << c.what << (g_reports.empty() ? "" : ": " + g_reports[0]);
  }
}

TEST_F(TslImage, WarningTexts) {
  TSL_IMAGE_INFO info{};
  Info("a", Blank(8, 8), "@prop blend=glow\n@prop bogus\n", &info);
  Info("b", Blank(8, 8), "\n@nothing\n", &info);
  const std::vector<std::string> want = {
      "1 Warning: [_tslImageLoadCommonInfo] blendに指定された\"glow\"は認識できない",
      "1 Warning: [_tslImageLoadCommonInfo] [line:2] 認識できないオプション(bogus)",
      "1 Warning: [_tslImageLoadCommonInfo] [line:2] 認識できないコマンド(@nothing)",
  };
  EXPECT_EQ(g_reports, want);
}

TEST_F(TslImage, LoaderEntry) {
  tslImageInit();
  tslImageInit();
  size_t n = 0;
  const TSL_IMAGE_LOADER* table = _tslImageLoaders(&n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(table[0].enabled, 1u);
  EXPECT_EQ(table[0].readInfo, &_tslImagePngReadInfo);
  EXPECT_EQ(table[0].load, &_tslImagePngLoad);
}

TEST_F(TslImage, PixelKinds) {
  // Two pixels: (R, G, B, A) = (0xFF, 0x80, 0x10, 0xC0) and (0x08, 0x44, 0xF0, 0x70).
  const std::vector<uint8_t> rgba = {0xFF, 0x80, 0x10, 0xC0, 0x08, 0x44, 0xF0, 0x70};
  const std::string png = Png(2, 1, true, rgba);
  struct Case {
    const char* what;
    uint32_t kind;
    const char* zqi;
    std::vector<uint8_t> want;
  } cases[] = {
      {"A8R8G8B8", TSL_IMAGE_A8R8G8B8, nullptr, {0x10, 0x80, 0xFF, 0xC0, 0xF0, 0x44, 0x08, 0x70}},
      {"A4R4G4B4", TSL_IMAGE_A4R4G4B4, nullptr, {0x81, 0xCF, 0x4F, 0x70}},
      {"A1R5G5B5", TSL_IMAGE_A1R5G5B5, nullptr, {0x02, 0xFE, 0x1E, 0x05}},
      {"R5G6B5", TSL_IMAGE_R5G6B5, nullptr, {0x02, 0xFC, 0x3E, 0x0A}},
      {"A8R8G8B8 noalpha", TSL_IMAGE_A8R8G8B8, "@prop noalpha\n", {0x10, 0x80, 0xFF, 0, 0xF0, 0x44, 0x08, 0}},
      {"A4R4G4B4 noalpha", TSL_IMAGE_A4R4G4B4, "@prop noalpha\n", {0x81, 0x0F, 0x4F, 0x00}},
      {"A1R5G5B5 noalpha", TSL_IMAGE_A1R5G5B5, "@prop noalpha\n", {0x02, 0x7E, 0x1E, 0x05}},
  };
  for (const Case& c : cases) {
    TSL_IMAGE_INFO info{};
    ASSERT_EQ(Info("p", png, c.zqi, &info), TSL_OK) << c.what;
    std::remove((root + "/p.zqi").c_str());
    TSL_FILE* f = tslFileOpen(TSL_FILE_READ, W(root + "/p.png").c_str(), 0);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> out(64, 0xEE);
    EXPECT_EQ(_tslImagePngLoad(out.data(), c.kind, 32, 1, &info, 0, f), TSL_OK) << c.what;
    tslFileClose(f);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + ptrdiff_t(c.want.size())), c.want) << c.what;
    EXPECT_EQ(out[c.want.size()], 0xEE) << c.what << ": wrote past the row";
  }

  // An opaque image gets an opaque filler alpha.
  TSL_IMAGE_INFO info{};
  ASSERT_EQ(Info("o", Png(1, 1, false, {1, 2, 3}), nullptr, &info), TSL_OK);
  TSL_FILE* f = tslFileOpen(TSL_FILE_READ, W(root + "/o.png").c_str(), 0);
  uint8_t px[4] = {};
  EXPECT_EQ(_tslImagePngLoad(px, TSL_IMAGE_A8R8G8B8, 4, 1, &info, 0, f), TSL_OK);
  tslFileClose(f);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{3, 2, 1, 255}));
}

TEST_F(TslImage, Refusals) {
  const std::string png = Png(4, 2, true, std::vector<uint8_t>(32, 7));
  tsltest::WriteBytes(root + "/r.png", png);
  tsltest::WriteBytes(root + "/cut.png", png.substr(0, png.size() - 16));
  tsltest::WriteBytes(root + "/text.png", "not a picture at all");
  struct Case {
    const char* what;
    const char* file;
    uint32_t kind, pitch, rows, flag;
    TSL_RESULT want;
  } cases[] = {
      {"kind 2", "r.png", 2, 64, 2, 0, TSL_E_NOTFOUND},
      {"a non-zero flag", "r.png", 0, 64, 2, 1, TSL_E_NOTFOUND},
      {"too few rows", "r.png", 0, 64, 1, 0, TSL_E_CREATE},
      {"pitch below a 32-bit row", "r.png", 0, 15, 2, 0, TSL_E_CREATE},
      {"pitch below a 16-bit row", "r.png", 1, 7, 2, 0, TSL_E_CREATE},
      {"just enough", "r.png", 1, 8, 2, 0, TSL_OK},
      {"cut short", "cut.png", 0, 64, 2, 0, TSL_E_NOTFOUND},
      {"no signature", "text.png", 0, 64, 2, 0, TSL_E_NOTFOUND},
  };
  for (const Case& c : cases) {
    TSL_FILE* f = tslFileOpen(TSL_FILE_READ, W(root + "/" + c.file).c_str(), 0);
    ASSERT_NE(f, nullptr);
    TSL_IMAGE_INFO info{};
    info.flags = TSL_IMAGE_ALPHA;
    std::vector<uint8_t> out(256, 0);
    EXPECT_EQ(_tslImagePngLoad(out.data(), c.kind, c.pitch, c.rows, &info, c.flag, f), c.want)
        << c.what;
    tslFileClose(f);
  }
  TSL_FILE* f = tslFileOpen(TSL_FILE_READ, W(root + "/text.png").c_str(), 0);
  TSL_IMAGE_INFO info{};
  EXPECT_EQ(_tslImagePngReadInfo(&info, f), TSL_E_NOTFOUND);
  tslFileClose(f);
}

}  // namespace
