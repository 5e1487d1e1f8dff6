// Ini files: case-insensitive sections and keys, defaults, trimming, writes that create the file,
// the section and the key, replacement in place and removal.
#include "platform/sys/profile.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Scratch() {
  char t[] = "/tmp/velini.XXXXXX";
  return mkdtemp(t);
}

std::string Read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::u16string Get(const char16_t* s, const char16_t* k, const std::string& path, uint32_t cap = 64) {
  char16_t buf[64];
  sys::GetPrivateProfileString(s, k, u"<def>", buf, cap, path);
  return buf;
}

TEST(Profile, ReadsWithoutRegardToCase) {
  std::string dir = Scratch(), path = dir + "/a.ini";
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF; comment\r\n[Debug]\r\n  Level = Information  \r\nfile=0\r\n"
                                        << "quoted=\"  spaced \"\r\nnum=-42abc\r\n[Config]\r\nlevel=x\r\nname=\xE6\x97\xA5\r\n";
  struct Row {
    const char16_t* section;
    const char16_t* key;
    std::u16string want;
  } rows[] = {
      {u"debug", u"level", u"Information"}, {u"DEBUG", u"LEVEL", u"Information"},
      {u"debug", u"quoted", u"  spaced "},  {u"config", u"level", u"x"},
      {u"config", u"name", u"\u65E5"},       {u"debug", u"missing", u"<def>"},
      {u"nosuch", u"level", u"<def>"},
  };
  for (const Row& r : rows) EXPECT_EQ(Get(r.section, r.key, path), r.want);
  EXPECT_EQ(Get(u"debug", u"level", path, 5), u"Info");  // cut to the capacity
  EXPECT_EQ(sys::GetPrivateProfileInt(u"debug", u"file", 1, path), 0);
  EXPECT_EQ(sys::GetPrivateProfileInt(u"debug", u"num", 1, path), -42);
  EXPECT_EQ(sys::GetPrivateProfileInt(u"debug", u"level", 1, path), 0);  // not a number
  EXPECT_EQ(sys::GetPrivateProfileInt(u"debug", u"fileFlush", 7, path), 7);
  EXPECT_EQ(sys::GetPrivateProfileInt(u"debug", u"x", 7, dir + "/none.ini"), 7);
  EXPECT_EQ(Get(u"debug", u"x", dir + "/none.ini"), u"<def>");
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(Profile, WritesCreateReplaceAndRemove) {
  std::string dir = Scratch(), path = dir + "/w.ini";
  ASSERT_TRUE(sys::WritePrivateProfileString(u"Config", u"default", u"1", path));
  ASSERT_TRUE(sys::WritePrivateProfileString(u"debug", u"level", u"debug", path));
  ASSERT_TRUE(sys::WritePrivateProfileString(u"CONFIG", u"width", u"640", path));
  ASSERT_TRUE(sys::WritePrivateProfileString(u"config", u"DEFAULT", u"0", path));
  EXPECT_EQ(Read(path), "[Config]\r\nDEFAULT=0\r\nwidth=640\r\n\r\n[debug]\r\nlevel=debug\r\n");
  ASSERT_TRUE(sys::WritePrivateProfileString(u"config", u"width", nullptr, path));
  EXPECT_EQ(Get(u"config", u"width", path), u"<def>");
  ASSERT_TRUE(sys::WritePrivateProfileString(u"config", nullptr, nullptr, path));
  EXPECT_EQ(Read(path), "[debug]\r\nlevel=debug\r\n");
  EXPECT_FALSE(sys::WritePrivateProfileString(u"a", u"b", u"c", dir + "/no/such/dir.ini"));
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
