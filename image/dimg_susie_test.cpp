// Image plug-ins: loading them from a folder with the messages for refused ones, and pictures
// read through them, padded to 4096 bytes when short and found behind a 128-byte header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/dimg_file.h"
#include "image/dimg_file_fixtures.h"
#include "image/dimg_pixel.h"
#include "platform/sys/file.h"

namespace {

namespace fs = std::filesystem;
using dimg_fixture::Bytes;

void Capture(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

class DimgSusieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DimgInitYCbCrTables();
    char tmpl[] = "/tmp/velspi.XXXXXX";
    dir = mkdtemp(tmpl);
    for (const char* name : {"test.spi", "old.spi", "nofunc.spi", "noinfo.spi"})
      fs::copy_file(fs::path(SUSIE_PLUGIN_DIR) / name, dir / name);
    std::ofstream(dir / "junk.spi") << "not a shared object";
    fs::create_directory(dir / "folder.spi");
    std::ofstream(dir / "other.txt") << "ignored";
    sys::SetDebugOutputHook(&Capture, &log);
    _DSusieInitFolder(dir.c_str());
  }
  void TearDown() override {
    _DSusieTerm();
    sys::SetDebugOutputHook(nullptr, nullptr);
    fs::remove_all(dir);
  }
  fs::path dir;
  std::string log;
};

// "TPIC", width, height, then the palette indices, top row first.
Bytes Picture(uint8_t w, uint8_t h, const Bytes& indices) {
  Bytes b = {'T', 'P', 'I', 'C', w, h};
  b.insert(b.end(), indices.begin(), indices.end());
  return b;
}

TEST_F(DimgSusieTest, LoadingReportsRefusedPlugins) {
  const std::string p = dir.string();
  EXPECT_NE(log.find("[_DSusieInit] \"" + p + "/test.spi\": loaded.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[_DSusieInit] \"" + p + "/old.spi\": version error.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[_DSusieInit] \"" + p + "/nofunc.spi\": can't find functions.\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[_DSusieInit] can't get \"GetPluginInfo\" in \"" + p + "/noinfo.spi\"\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("junk"), std::string::npos) << "a file that does not load is skipped silently";
  EXPECT_EQ(log.find("folder"), std::string::npos);
}

TEST_F(DimgSusieTest, PicturesThroughThePlugin) {
  const Bytes indices = {0, 10, 200, 255, 1, 2};
  Bytes prefixed(128, 0xAB);
  const Bytes pic = Picture(3, 2, indices);
  prefixed.insert(prefixed.end(), pic.begin(), pic.end());
  Bytes large = Picture(2, 1, {7, 9});
  large.resize(5000, 0);
  const struct {
    const char* what;
    Bytes file;
    uint32_t w, h;
    Bytes indices;
  } cases[] = {
      {"a short file, padded", pic, 3, 2, indices},
      {"behind a 128-byte header", prefixed, 3, 2, indices},
      {"a file of more than 4096 bytes", large, 2, 1, {7, 9}},
  };
  for (const auto& c : cases) {
    zutl::DFile f;
    ASSERT_TRUE(dimg_fixture::OpenBytes(f, c.file, "pic.tpc"));
    zutl::DImage img;
    ASSERT_TRUE(DimgLoad(f, img)) << c.what << ": " << log;
    ASSERT_EQ(img.GetFormat(), BGR24) << c.what;
    ASSERT_EQ(img.GetWidth(), c.w) << c.what;
    ASSERT_EQ(img.GetHeight(), c.h) << c.what;
    EXPECT_EQ(img.GetPitch(), (c.w * 3 + 3) & ~3u) << c.what;
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        const uint8_t i = c.indices[y * c.w + x];
        const uint8_t* p = img.GetPixelAddress(x, y);
        EXPECT_TRUE(p[0] == i && p[1] == 255 - i && p[2] == i / 2)
            << c.what << " (" << x << ", " << y << ")";
      }
  }

  // Nothing takes a file the plug-in does not know, and without plug-ins nothing is offered.
  for (bool loaded : {true, false}) {
    if (!loaded) _DSusieTerm();
    zutl::DFile f;
    ASSERT_TRUE(dimg_fixture::OpenBytes(f, loaded ? Bytes(10, 'z') : pic, "x.tpc"));
    zutl::DImage img;
    log.clear();
    EXPECT_FALSE(DimgLoad(f, img));
    EXPECT_NE(log.find("[DimgLoad] \"x.tpc\": Load Error"), std::string::npos) << log;
  }
}

}  // namespace
