// Framework paths: folder macros, refused drive and server forms, resolution, joins and
// extensions, the application folder and the application file paths.
#include "framework/tsl_path.h"

#include <gtest/gtest.h>

#include "framework/tsl_testutil.h"
#include "platform/sys/posix_file.h"

namespace {

using tsltest::W;

std::string U8(const std::u16string& s) { return sys::Utf16ToUtf8(s); }

std::u16string Native(const char16_t* p) {
  char16_t buf[1024];
  tslPathToNative(buf, 1024, p);
  return buf;
}

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tsltest::MakeScratch();
    tsltest::PointFolders(root);
    tslPathSetAppDir(nullptr);
    _tslPathSetExeDir(u"/opt/Games/App/");
  }
  void TearDown() override {
    tslPathSetAppDir(nullptr);
    _tslPathSetExeDir(nullptr);
    tsltest::RemoveTree(root);
  }
  std::string root;
};

TEST_F(Paths, FolderMacrosWithAndWithoutTheApplicationFolder) {
  const std::u16string r = W(root);
  EXPECT_EQ(Native(u"//<tmp>/x.txt"), r + u"/tmp/x.txt");
  EXPECT_EQ(Native(u"//<localappdata>/a.ini"), r + u"/local/a.ini");
  EXPECT_TRUE(sys::IsDirectory(root + "/local"));  // created on request
  EXPECT_EQ(Native(u"//<userappdata>/b"), r + u"/roaming/b");
  EXPECT_EQ(Native(u"//<exe>/c"), u"/opt/Games/App/c");
  tslPathSetAppDir(u"Game");
  EXPECT_EQ(_tslPathAppDir(), u"Game/");
  struct Row {
    const char16_t* in;
    std::u16string want;
  } rows[] = {
      {u"//<localappdata>/sub/a.ini", r + u"/local/Game/sub/a.ini"},
      {u"//<LocalAppData>/sub/a.ini", r + u"/local/Game/sub/a.ini"},
      {u"//<USERAPPDATA>/x", r + u"/roaming/Game/x"},
      {u"//<tmp>/t", r + u"/tmp/Game/t"},
      {u"//<other>/d", u"/opt/Games/App/Game/d"},
      {u"//<localappdata>/", r + u"/local/Game/"},
      {u"//<localappdata", u"/opt/Games/App/Game/"},  // no ">": not the macro
      {u"//D:/data/x.bin", u""},  // drive and server forms are refused
      {u"//srv/share/x", u""},
      {u"/abs/path\\with\\back", u"/abs/path/with/back"},
      {u"rel/x", u"rel/x"},
  };
  for (const Row& row : rows) EXPECT_EQ(Native(row.in), row.want) << "input " << U8(row.in);
  tslPathSetAppDir(u"Nested/Deep/");
  EXPECT_EQ(Native(u"//<localappdata>/f"), r + u"/local/Nested/Deep/f");
}

TEST_F(Paths, Resolve) {
  struct Row {
    const char16_t* base;
    const char16_t* in;
    std::u16string want;
  } rows[] = {
      {u"//C:/Games/App/", u"./a", u"//C:/Games/App/a"},
      {u"//C:/Games/App/", u"../a", u"//C:/Games/a"},
      {u"//C:/Games/App/", u"../../../a", u"//C:/a"},
      {u"//C:/Games/App/", u".hidden/a", u"//C:/Games/App/.hidden/a"},
      {u"//C:/Games/App/", u"a/../b", u"//C:/Games/App/a/../b"},
      {u"//C:/Games/App/", u".../a", u"//C:/a"},
      {u"//C:/Games/App", u"x", u"//C:/Games/App/x"},
      {u"/opt/Games/App/", u"../data/x", u"/opt/Games/data/x"},
      {u"/opt/Games/App/", u"/abs/x", u"/abs/x"},
      {u"rel/base/", u"../y", u"rel/y"},
      {nullptr, u"sys/base.cnut", u"/opt/Games/App/sys/base.cnut"},
      {nullptr, u"./../z", u"/opt/Games/z"},
      {nullptr, u"..", u"/opt/Games/"},
  };
  for (const Row& row : rows) {
    char16_t buf[256];
    uint32_t n = tslPathResolve(row.base, buf, 256, row.in);
    EXPECT_EQ(std::u16string(buf), row.want) << "input " << U8(row.in);
    EXPECT_EQ(n, row.want.size());
  }
}

TEST_F(Paths, BuildersReportTheFullLengthAndCut) {
  char16_t buf[128];
  struct Row {
    uint32_t got;
    std::u16string text, want;
  };
  std::vector<Row> rows;
  auto ext = [&](const char16_t* p, const char16_t* e) {
    uint32_t n = tslPathChangeExt(64, buf, p, e);
    rows.push_back({n, buf, u""});
  };
  ext(u"dir/name.tar.gz", u"txt");
  rows.back().want = u"dir/name.tar.txt";
  ext(u"dir/name.tar.gz", nullptr);
  rows.back().want = u"dir/name.tar";
  ext(u"dir/name", u".log");
  rows.back().want = u"dir/name.log";
  ext(u"d.x/name", u"");
  rows.back().want = u"d.x/name";
  uint32_t n = tslPathJoin(u"dir", 64, buf, u"file", u"dat");
  rows.push_back({n, buf, u"dir/file.dat"});
  n = tslPathJoin(u"dir/", 64, buf, u"file", u".dat");
  rows.push_back({n, buf, u"dir/file.dat"});
  n = tslPathJoin(nullptr, 64, buf, u"file", nullptr);
  rows.push_back({n, buf, u"file"});
  n = tslPathGetDir(buf, u"a/b/c.txt");
  rows.push_back({n, buf, u"a/b/"});
  for (const Row& r : rows) {
    EXPECT_EQ(r.text, r.want);
    EXPECT_EQ(r.got, r.want.size()) << U8(r.want);
  }
  // Capacity 0 writes nothing and still gives the length; a small capacity cuts and terminates.
  buf[0] = u'#';
  EXPECT_EQ(tslPathJoin(u"dir", 0, buf, u"file", u"dat"), 12u);
  EXPECT_EQ(tslPathChangeExt(0, buf, u"a.b", u"c"), 3u);
  EXPECT_EQ(tslPathResolve(nullptr, buf, 0, u"x"), 16u);
  EXPECT_EQ(tslPathToNative(buf, 0, u"/a/b"), 4u);
  EXPECT_EQ(tslPathFromNative(0, buf, u"/a/b"), 4u);
  EXPECT_EQ(buf[0], u'#');
  EXPECT_EQ(tslPathJoin(u"dir", 5, buf, u"file", u"dat"), 12u);
  EXPECT_EQ(std::u16string(buf), u"dir/");
  std::u16string longPath(300, u'a');
  EXPECT_EQ(tslPathGetDir(buf, (longPath + u"/x").c_str()), 301u);
}

TEST_F(Paths, FromNativeAndSeparators) {
  char16_t buf[64];
  tslPathFromNative(64, buf, u"//usr\\local/share");
  EXPECT_EQ(std::u16string(buf), u"/usr/local/share");
  EXPECT_EQ(tslPathFindFirstSep(u"ab\\c/d") - u"ab\\c/d", 0 + 2);
  const char16_t* s = u"ab\\c/d";
  EXPECT_EQ(tslPathFindLastSep(s), s + 4);
  EXPECT_EQ(tslPathFindLastSep(u"abc"), nullptr);
}

TEST_F(Paths, ApplicationFilePaths) {
  _tslPathSetExeName(u"veltrana");
  char16_t buf[260];
  tslMswGetAppFilePath(buf, u"ini");
  EXPECT_EQ(std::u16string(buf), u"//<localappdata>/veltrana.ini");
  _tslPathSetExeName(u"game.bin");
  tslMswGetAppFilePath(buf, u"prm");
  EXPECT_EQ(std::u16string(buf), u"//<localappdata>/game.prm");
  _tslPathSetExeName(nullptr);
  tslMswGetAppFilePath(buf, u"log");
  EXPECT_EQ(std::u16string(buf), u"//<localappdata>/vel_framework_tsl_path_test.log");
}

TEST_F(Paths, CreateDirs) {
  std::u16string deep = W(root) + u"/made/one/two";
  EXPECT_FALSE(_tslPathCreateDirs(deep.c_str(), false));  // parents missing
  EXPECT_TRUE(_tslPathCreateDirs((deep + u"/").c_str(), true));
  EXPECT_TRUE(sys::IsDirectory(root + "/made/one/two"));
  EXPECT_TRUE(_tslPathCreateDirs((deep + u"/three").c_str(), false));
}

}  // namespace
