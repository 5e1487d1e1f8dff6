// Corrupt ini files: random bytes, broken headers and lines never crash the reader, and a write
// into such a file keeps the key readable afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <random>
#include <string>

#include "platform/sys/profile.h"

namespace {

TEST(ProfileFuzz, RandomFiles) {
  char t[] = "/tmp/velinifz.XXXXXX";
  std::string dir = mkdtemp(t), path = dir + "/f.ini";
  std::mt19937 rng(4242);
  static const char kAlphabet[] = "[]=\r\n \t\"';\0abcDEBUG\xE3\x81\x82\xFF";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  for (int iter = 0; iter < 300; ++iter) {
    std::string bytes(rng() % 600, 0);
    for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    char16_t buf[16];
    sys::GetPrivateProfileString(u"debug", u"level", u"d", buf, 16, path);
    sys::GetPrivateProfileInt(u"a", u"b", 3, path);
    ASSERT_TRUE(sys::WritePrivateProfileString(u"debug", u"level", u"information", path));
    sys::GetPrivateProfileString(u"DEBUG", u"LEVEL", u"d", buf, 16, path);
    ASSERT_EQ(std::u16string(buf), u"information") << "iteration " << iter;
  }
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
