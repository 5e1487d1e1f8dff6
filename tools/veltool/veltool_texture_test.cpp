// veltool texture build and info, run as the program: containers it builds read back with their
// line, levels that decode close to the image library's mip levels and a raw picture that the
// game's raw path turns back into the input exactly; containers of other valid shapes made by the
// container writer; refusals with one line and no output; the damaged-container table and a short
// fuzz through info.
#include <gtest/gtest.h>
#include <squish.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/dmf.h"
#include "gfx3d/testing/l3d_dgt_corrupt.h"
#include "gfx3d/texture/l3d_texture_texts.h"
#include "image/dimg_blit.h"
#include "image/dimg_file.h"
#include "image/dimg_pixel.h"
#include "platform/sys/codepage.h"
#include "tools/veltool/testing/veltool_testing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using vttest::ToolRun;
using vttest::ReadBytes;

class VeltoolTexture : public vttest::ScratchTest {
 protected:
  VeltoolTexture() : ScratchTest("veltool_texture") {}
  void SetUp() override {
    DimgInitYCbCrTables();
    ScratchTest::SetUp();
    root_ = dir;
  }
  std::string Path(const std::string& name) { return (root_ / name).string(); }
  void Put(const std::string& name, const Bytes& b) {
    std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
  }
  ToolRun Tool(const std::string& args) { return vttest::Tool(dir, args); }
  // The entry of a container file as bytes.
  Bytes Entry(const std::string& name, const char* entry) {
    zutl::DMFile dmf;
    zutl::DFile f;
    EXPECT_TRUE(dmf.OpenPath(Path(name).c_str()));
    EXPECT_TRUE(dmf.OpenMember(f, entry));
    Bytes b(size_t(f.GetSize()));
    if (!b.empty()) {
      EXPECT_EQ(f.Read(uint32_t(b.size()), b.data()), int32_t(b.size()));
    }
    return b;
  }
  fs::path root_;
};

// A smooth w x h picture (RGB, or RGBA with its alpha in the file).
Bytes Picture(uint32_t w, uint32_t h, bool alpha, Bytes* rgba = nullptr) {
  dimg_fixture::PngSpec s;
  s.width = w;
  s.height = h;
  s.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Grey ramps with a fixed tint: each block's colours lie on one line, as DXT blocks expect.
      const uint32_t t = (x * 3 + y * 5) * 160 / (w * 3 + h * 5);
      const uint8_t px[4] = {uint8_t(t + 40), uint8_t(t + 20), uint8_t(t), uint8_t(alpha ? (x * 7 + y * 3) & 0xFF : 255)};
      s.rows.insert(s.rows.end(), px, px + (alpha ? 4 : 3));
      if (rgba) rgba->insert(rgba->end(), px, px + 4);
    }
  return dimg_fixture::Png(s);
}

TEST_F(VeltoolTexture, BuildThenInfo) {
  Bytes rgb, rgba;
  Put("c.png", Picture(256, 256, false, &rgb));
  Put("a.png", Picture(256, 256, true, &rgba));
  ToolRun r = Tool("texture build " + Path("c.png") + " " + Path("c.dgt"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Tool("texture info " + Path("c.dgt")).out, "DTCC 256 43688\n");
  ASSERT_EQ(Tool("texture build " + Path("a.png") + " " + Path("a.dgt")).status, 0);
  EXPECT_EQ(Tool("texture info " + Path("a.dgt")).out, "DTCA 256 87376\n");
  ASSERT_EQ(Tool("texture build " + Path("c.png") + " " + Path("ca.dgt") + " --alpha " + Path("a.png")).status, 0);
  EXPECT_EQ(Tool("texture info " + Path("ca.dgt")).out, "DTCA 256 87376\n");
  EXPECT_FALSE(fs::exists(Path("c.dgt.tmp")));

  // Each level decodes within a mean error of 8 per channel (four colours per block over a ramp;
  // alpha: 9, its 4 bits) of the image
  // library's level made from the input.
  for (const char* name : {"c.dgt", "a.dgt"}) {
    const bool alpha = std::string(name) == "a.dgt";
    const Bytes& src = alpha ? rgba : rgb;
    const Bytes chain = Entry(name, "compress");
    zutl::DImage level;
    level.Create(256, 256, RGBA32);
    for (uint32_t y = 0; y < 256; ++y) std::memcpy(level.GetPixelAddress(0, y), &src[y * 256 * 4], 256 * 4);
    size_t at = 0;
    for (uint32_t e = 256; e >= 4; e /= 2) {
      if (e != 256) {
        zutl::DImage next;
        next.Create(e, e, RGBA32);
        DImageMipBlt(next, level, e, e, e * 2, e * 2);
        level.Free();
        level.Create(e, e, RGBA32);
        DImageCopyBlt(level, next, e, e, e, e);
      }
      const int flags = alpha ? squish::kDxt3 : squish::kDxt1;
      Bytes decoded(size_t(e) * e * 4);
      squish::DecompressImage(decoded.data(), int(e), int(e), chain.data() + at, flags);
      at += size_t(squish::GetStorageRequirements(int(e), int(e), flags));
      double err[4] = {};
      for (uint32_t y = 0; y < e; ++y)
        for (uint32_t x = 0; x < e; ++x)
          for (int c = 0; c < 4; ++c)
            err[c] += std::abs(int(decoded[(y * e + x) * 4 + c]) - int(level.GetPixelAddress(x, y)[c]));
      for (int c = 0; c < 4; ++c) EXPECT_LE(err[c] / (e * e), c == 3 ? 9.0 : 8.0) << name << " level " << e << " channel " << c;
    }
    EXPECT_EQ(at, chain.size());

    // "raw" through the game's raw path: loaded, alpha inverted back: the input exactly.
    const Bytes raw = Entry(name, "raw");
    zutl::DFile f;
    ASSERT_TRUE(dimg_fixture::OpenBytes(f, raw, "raw"));
    zutl::DImage img;
    ASSERT_TRUE(DimgLoad(f, img));
    uint8_t* bits = img.Lock();
    if (img.GetFormat() == RGBA32) DImageInvertAlphaBlt32(img, img, bits, bits, 256, 256);
    zutl::DImage got;
    got.Create(256, 256, RGBA32);
    DImageCopyBlt(got, img, 256, 256, 256, 256);
    for (uint32_t y = 0; y < 256; ++y)
      ASSERT_EQ(std::memcmp(got.GetPixelAddress(0, y), &src[y * 256 * 4], 256 * 4), 0) << name << " row " << y;
  }
}

TEST_F(VeltoolTexture, OtherValidShapes) {
  const Bytes raw = l3dtest::DgtRawPicture(8, 8);
  struct Row {
    const char* what;
    Bytes bytes;
    std::string line;
  };
  Bytes capital, reordered, after, bmp, side4;
  l3ddgt::Write({{"SPEC", l3ddgt::Spec(L3D_DGT_TAG_DTCC, 8)}, {"Compress", Bytes(40)}, {"RAW", raw}}, capital);
  reordered = l3ddgt::Layout({{"raw", raw}, {"spec", l3ddgt::Spec(L3D_DGT_TAG_DTCA, 8)}, {"compress", Bytes(80)}});
  l3ddgt::Make(L3D_DGT_TAG_DTCC, 8, Bytes(45), raw, after);
  l3ddgt::Make(L3D_DGT_TAG_DTCC, 8, Bytes(40), dimg_fixture::Bmp(3, 1, 24, 0, 0, {}, Bytes(12)), bmp);
  l3ddgt::Make(L3D_DGT_TAG_DTCA, 4, Bytes(16), raw, side4);
  const Row rows[] = {{"capital names", capital, "DTCC 8 40\n"},
                      {"entries reordered", reordered, "DTCA 8 80\n"},
                      {"bytes after the chain", after, "DTCC 8 45\n"},
                      {"a bitmap raw of another size", bmp, "DTCC 8 40\n"},
                      {"side 4", side4, "DTCA 4 16\n"}};
  for (const Row& r : rows) {
    Put("v.dgt", r.bytes);
    ToolRun run = Tool("texture info " + Path("v.dgt"));
    EXPECT_EQ(run.status, 0) << r.what << ": " << run.err;
    EXPECT_EQ(run.out, r.line) << r.what;
  }
}

TEST_F(VeltoolTexture, RefusalsGiveOneLineAndNoOutput) {
  Put("wide.png", Picture(256, 128, false));
  Put("s300.png", Picture(300, 300, false));
  Put("s2.png", Picture(2, 2, false));
  Put("c.png", Picture(64, 64, false));
  Put("a32.png", Picture(32, 32, true));
  Put("bmp.png", dimg_fixture::Bmp(64, 64, 24, 0, 0, {}, Bytes(64 * 64 * 3)));
  const std::string cases[] = {
      "wide.png OUT", "s300.png OUT", "s2.png OUT", "c.png OUT --alpha " + Path("a32.png"), "missing.png OUT",
      "c.png OUT --alpha " + Path("missing.png"), "bmp.png OUT"};
  for (std::string c : cases) {
    c = Path(c.substr(0, c.find(' '))) + " " + Path("out.dgt") + c.substr(c.find(" OUT") + 4);
    ToolRun r = Tool("texture build " + c);
    EXPECT_EQ(r.status, 1) << c;
    EXPECT_EQ(r.out, "") << c;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c << ": " << r.err;
    EXPECT_FALSE(fs::exists(Path("out.dgt"))) << c;
    EXPECT_FALSE(fs::exists(Path("out.dgt.tmp"))) << c;
  }
  ToolRun r = Tool("texture info " + Path("missing.dgt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

std::string Expected(l3dtest::DgtAnswer a, const std::string& path, const std::string& line) {
  using A = l3dtest::DgtAnswer;
  char buf[2100];
  auto text = [&](const char* format, const std::string& name) {
    std::snprintf(buf, sizeof buf, format, name.c_str());
    return "veltool: " + sys::Cp932ToUtf8(buf) + "\n";
  };
  const std::string entry = path + " | compress";
  switch (a) {
    case A::kOk: return line + "\n";
    case A::kNotContainer: return "veltool: texture info: '" + path + "' is not a DMF container\n";
    case A::kFormat: return text(l3dtext::kTextDataFormat, path);
    case A::kShortSpec: return text(l3dtext::kTextFileRead, path);
    case A::kDxtRead: return text(l3dtext::kTextDxtRead, entry);
    case A::kShortChain: return text(l3dtext::kTextFileRead, entry);
    case A::kRawBad: return text(l3dtext::kTextPackRaw, path);
  }
  return "";
}

TEST_F(VeltoolTexture, DamagedContainersThroughInfo) {
  for (const l3dtest::DgtRow& row : l3dtest::DgtCorruptRows()) {
    Put("d.dgt", row.bytes);
    ToolRun r = Tool("texture info " + Path("d.dgt"));
    EXPECT_EQ(r.status, row.info == l3dtest::DgtAnswer::kOk ? 0 : 1) << row.what;
    EXPECT_EQ(r.out + r.err, Expected(row.info, Path("d.dgt"), row.line)) << row.what;
  }
}

TEST_F(VeltoolTexture, ShortFuzzOfInfo) {
  Bytes good;
  l3ddgt::Make(L3D_DGT_TAG_DTCA, 8, Bytes(80, 7), l3dtest::DgtRawPicture(8, 8), good);
  const std::vector<l3ddgt::Field> dir = l3ddgt::Directory(good);
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    Bytes b = good;
    if (rng() % 2)
      l3ddgt::Patch(b, rng() % 2 ? dir[rng() % dir.size()].sizeAt : dir[rng() % dir.size()].offsetAt, rng());
    else
      b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
    if (rng() % 4 == 0) b.resize(rng() % b.size());
    Put("f.dgt", b);
    ToolRun r = Tool("texture info " + Path("f.dgt"));
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "run " << i << ": " << r.status;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n') + std::count(r.err.begin(), r.err.end(), '\n'), 1)
        << "run " << i;
  }
}

}  // namespace
