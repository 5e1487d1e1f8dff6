// Paths: split, make, combine and slash tables, with double-byte names whose trail byte is '\'.
#include "base/dpath.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// 表 is 0x95 0x5C: its trail byte is '\'. ソ is 0x83 0x5C.
#define HYO "\x95\x5C"
#define SO "\x83\x5C"

TEST(DPath, Split) {
  struct Row {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Row rows[] = {
      {"C:\\a\\b.c.d", "C:/a/", "b.c", "d"},
      {"file", "", "file", ""},
      {".cfg", "", "", "cfg"},
      {"a/b/", "a/b/", "", ""},
      {HYO "\\" SO ".png", HYO "/", SO, "png"},
      {"d\\" HYO HYO, "d/", HYO HYO, ""},
      {"x/" HYO ".\x82\x2E", "x/", HYO, "\x82\x2E"},  // a '.' as a trail byte never starts an extension
  };
  for (const Row& r : rows) {
    char dir[264], name[264], ext[264];
    zutl::DPathSplit(r.path, dir, name, ext);
    EXPECT_STREQ(dir, r.dir) << "path " << r.path;
    EXPECT_STREQ(name, r.name) << "path " << r.path;
    EXPECT_STREQ(ext, r.ext) << "path " << r.path;
  }
  char name[264];
  zutl::DPathSplit("only/name.x", nullptr, name, nullptr);
  EXPECT_STREQ(name, "name");

  std::string longPath(300, 'a');
  char dir[264];
  zutl::DPathSplit(longPath.c_str(), dir, name, nullptr);
  EXPECT_EQ(std::string(name).size(), 263u);
}

TEST(DPath, SplitDrive) {
  struct Row {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
  };
  const Row rows[] = {
      {"D:\\x\\y.png", "D:", "/x/", "y"},
      {"x/y", "", "x/", "y"},
      {"\x81:\\y", "", "\x81:/", "y"},  // a lead byte is no drive letter
  };
  for (const Row& r : rows) {
    char drive[264], dir[264], name[264];
    zutl::DPathSplitDrive(r.path, drive, dir, name);
    EXPECT_STREQ(drive, r.drive) << "path " << r.path;
    EXPECT_STREQ(dir, r.dir) << "path " << r.path;
    EXPECT_STREQ(name, r.name) << "path " << r.path;
  }
}

TEST(DPath, MakePrependAndSlash) {
  struct Row {
    const char* dir;
    const char* name;
    const char* ext;
    const char* want;
  };
  const Row rows[] = {
      {"data", "x", "png", "data/x.png"},
      {"", "x", "", "x"},
      {"a\\b\\", "c", "d", "a/b/c.d"},
      {"d" HYO, "n", "", "d" HYO "/n"},  // the trail byte '\' is no trailing separator
      {HYO "\\", SO, "", HYO "/" SO},
      {"", "", "e", ".e"},
  };
  for (const Row& r : rows) {
    char out[264];
    zutl::DPathMake(r.dir, out, r.name, r.ext);
    EXPECT_STREQ(out, r.want) << "dir " << r.dir << " name " << r.name << " ext " << r.ext;
  }
  std::string longName(300, 'n');
  char out[264];
  zutl::DPathMake("dir", out, longName.c_str(), "ext");
  EXPECT_EQ(std::string(out).size(), 263u);

  char buf[264] = "x.png";
  zutl::DPathPrepend("C:", buf);
  EXPECT_STREQ(buf, "C:x.png");
  zutl::DPathPrepend(nullptr, buf);
  EXPECT_STREQ(buf, "C:x.png");

  char mixed[264] = "a\\" HYO "\\b\\" SO;
  zutl::DPathToSlash(mixed);
  EXPECT_STREQ(mixed, "a/" HYO "/b/" SO);
}

TEST(DPath, Combine) {
  struct Row {
    const char* path;
    const char* base;
    const char* want;
  };
  const Row rows[] = {
      {"../tex/a.png", "C:/game/data/", "C:/game/tex/a.png"},
      {"a.png", "C:/game/", "C:/game/a.png"},
      {"./a.png", "C:/game/", "C:/game/a.png"},
      {"D:/x.png", "C:/game/", "D:/x.png"},
      {"/x.png", "C:/game/", "C:/x.png"},
      {"x.png", "game/", "x.png"},
      {"../../../x", "C:/a/", "C:/../../../x"},
      {"..a/x", "C:/g/", "C:/g/..a/x"},
      {"c:x", "C:/g/", "c:x"},  // drives compare exactly
      {"C:x", "C:/g", "C:/g/x"},
      {"", "C:/g/", "C:/g/"},
      {"a", "", "a"},
      {".../a", "/r/s/t/", "/r/a"},
      {"../a", "\\r\\s\\", "/r/a"},
      {"sub\\f.txt", "/base/", "/base/sub/f.txt"},
      {"../" HYO ".txt", "/d/" SO "/", "/d/" HYO ".txt"},  // a trail byte '\' in the base is no directory
  };
  for (const Row& r : rows) {
    zutl::DString got = zutl::DPathCombine(r.path, r.base);
    EXPECT_STREQ(got.c_str(), r.want) << "path " << r.path << " base " << r.base;
  }
  std::string longPath(300, 'p');
  EXPECT_LE(zutl::DPathCombine(longPath.c_str(), "C:/g/").Length(), 263u);
  EXPECT_LE(zutl::DPathCombine(("/" + longPath).c_str(), "C:/g/").Length(), 263u);
}

TEST(DPath, IsFile) {
  namespace fs = std::filesystem;
  std::string t = (fs::temp_directory_path() / "dpath_XXXXXX").string();
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back(0);
  std::string dir = mkdtemp(buf.data());
  std::ofstream(dir + "/Real.txt") << "x";
  EXPECT_TRUE(zutl::DPathIsFile((dir + "/Real.txt").c_str()));
  EXPECT_TRUE(zutl::DPathIsFile((dir + "\\real.TXT").c_str()));
  EXPECT_FALSE(zutl::DPathIsFile(dir.c_str())) << "a folder";
  EXPECT_FALSE(zutl::DPathIsFile((dir + "/none").c_str()));
  EXPECT_FALSE(zutl::DPathIsFile(""));
  fs::remove_all(dir);
}

}  // namespace
