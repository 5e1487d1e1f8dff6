// veltool image convert and info, run as the program: a PNG converted to a bitmap keeps every
// pixel, and the description names the format and the size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "image/dimg_file.h"
#include "image/dimg_file_fixtures.h"
#include "image/dimg_pixel.h"

namespace {

using namespace dimg_fixture;

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = std::string(t != nullptr ? t : "/tmp") + "/veltool_image_XXXXXX";
  return mkdtemp(dir.data()) != nullptr ? dir : "";
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::string RunTool(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  *status = pclose(p);
  return out;
}

TEST(VeltoolImage, ConvertKeepsEveryPixel) {
  DimgInitYCbCrTables();
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  PngSpec s;
  s.width = 7, s.height = 5, s.colourType = PNG_COLOR_TYPE_RGB;
  s.rows.resize(7 * 5 * 3);
  for (size_t i = 0; i < s.rows.size(); ++i) s.rows[i] = uint8_t(i * 29 + 3);
  WriteFile(dir + "/in.png", Png(s));

  int status = -1;
  RunTool(std::string(VELTOOL) + " image convert " + dir + "/in.png " + dir + "/out.bmp", &status);
  ASSERT_EQ(status, 0);
  zutl::DFile f;
  ASSERT_TRUE(f.Open(zutl::DFile::kRead, (dir + "/out.bmp").c_str()));
  zutl::DImage img;
  ASSERT_TRUE(DimgLoad(f, img));
  ASSERT_EQ(img.GetWidth(), 7u);
  ASSERT_EQ(img.GetHeight(), 5u);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 7; ++x) {
      const uint8_t* got = img.GetPixelAddress(x, y);
      const uint8_t* want = &s.rows[(y * 7 + x) * 3];
      ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && got[3] == 255)
          << x << ", " << y;
    }

  EXPECT_EQ(RunTool(std::string(VELTOOL) + " image info " + dir + "/in.png", &status), "RGB24 7x5\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunTool(std::string(VELTOOL) + " image info " + dir + "/out.bmp", &status), "RGBA32 7x5\n");
  WriteFile(dir + "/junk.png", Bytes(40, 'x'));
  RunTool(std::string(VELTOOL) + " image info " + dir + "/junk.png 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  RunTool(std::string(VELTOOL) + " image convert " + dir + "/none.png " + dir + "/x.bmp 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
