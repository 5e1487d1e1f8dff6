// The pack layer: registration, names, overrides, folder and container packs, extension search,
// the scrambled readers and their fatal texts.
#include "base/lfm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dapplication.h"
#include "base/lerr.h"

namespace {

namespace fs = std::filesystem;
using zutl::DFile;
using zutl::rcptr;

// "[lfmIsPackDataExist] パック番号が異常(1)" in code page 932.
const char kBadPackOne[] = "[lfmIsPackDataExist] \x83p\x83" "b\x83N\x94\xD4\x8D\x86\x82\xAA\x88\xD9\x8F\xED(1)";
// "ファイル "mem" を読み込めませんでした。"
const char kCannotReadMem[] = "\x83t\x83@\x83" "C\x83\x8B \"mem\" \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81" "B";

struct Recording : LFmOverride {
  std::vector<std::string> asked;
  std::vector<std::string> present;
  std::string opened;
  bool Exists(const char* name) override {
    asked.push_back(name);
    for (const auto& p : present)
      if (p == name) return true;
    return false;
  }
  void OpenData(DFile&, const char* name, uint32_t flags) override { opened = std::string(name) + "#" + std::to_string(flags); }
};

class Lfm : public ::testing::Test {
 protected:
  void SetUp() override {
    lfmRegistOverride(rcptr<LFmOverride>());
    lfmClearPacks();
    lerrSetFlags(kLerrDefer);
    lerrDeferredList().Clear();
    std::string t = (fs::temp_directory_path() / "lfm_XXXXXX").string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    dir = std::string(mkdtemp(buf.data())) + "/";
    app.SetDirectory(dir.c_str());
    zutl::DApplication::SetCurrent(&app);
  }
  void TearDown() override {
    zutl::DApplication::SetCurrent(nullptr);
    lfmRegistOverride(rcptr<LFmOverride>());
    lfmClearPacks();
    lerrSetFlags(kLerrShowAtOnce);
    lerrDeferredList().Clear();
    fs::remove_all(dir);
  }
  std::string LastFatal() {
    if (lerrDeferredList().Count() == 0) return "";
    auto it = lerrDeferredList().End();
    return zutl::DList<char>::GetItem(zutl::DList<char>::Prev(it)).Get();
  }
  void Write(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(dir + rel).parent_path());
    std::ofstream(dir + rel, std::ios::binary) << bytes;
  }

  std::string dir;
  zutl::DApplication app;
};

TEST_F(Lfm, RegistrationAndBadNumbers) {
  EXPECT_EQ(lfmRegistPack(""), 0u);
  EXPECT_EQ(lfmRegistPack(""), 0u);
  EXPECT_EQ(lfmRegistPack("Chars"), 1u);
  EXPECT_EQ(lfmRegistPack("CHARS"), 1u);
  EXPECT_EQ(lfmGetPackCount(), 2u);
  EXPECT_TRUE(lfmGetPackInfo(1).archive.IsEmpty()) << "no chars.dmf: a folder pack";
  EXPECT_THROW(lfmIsPackDataExist(2, "x"), LExceptGame);
  lfmClearPacks();
  lfmRegistPack("");
  EXPECT_THROW(lfmIsPackDataExist(1, "x"), LExceptGame);
  EXPECT_EQ(LastFatal(), kBadPackOne);
  DFile f;
  EXPECT_THROW(lfmOpenPackData(1, f, "x"), LExceptGame);
  char name[264];
  EXPECT_THROW(lfmGetPackFileName(7, name, "x"), LExceptGame);
}

TEST_F(Lfm, FolderPacks) {
  lfmRegistPack("");
  lfmRegistPack("sub");
  char name[264];
  EXPECT_EQ(std::string(lfmGetPackFileName(0, name, "tex/a.png")), dir + "tex/a.png");
  EXPECT_EQ(std::string(lfmGetPackFileName(1, name, "b\\c.txt")), dir + "sub/b/c.txt");
  Write("tex/a.png", "PNG");
  Write("sub/b/c.txt", "C");
  EXPECT_TRUE(lfmIsPackDataExist(0, "tex/a.png"));
  EXPECT_TRUE(lfmIsPackDataExist(0, "TEX\\A.png")) << "loose files are found without case";
  EXPECT_FALSE(lfmIsPackDataExist(0, "tex/b.png"));
  EXPECT_TRUE(lfmIsPackDataExist(1, "b/c.txt"));
  DFile f;
  lfmOpenPackData(1, f, "b/c.txt");
  EXPECT_EQ(f.GetSize(), 1);
  f.Close();
  EXPECT_THROW(lfmOpenPackData(0, f, "missing.bin"), LExceptGame);
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}

TEST_F(Lfm, ContainerPack) {
  // A container "chars.dmf" with one entry whose stored bytes are scrambled from its own start.
  std::string table;
  Put32(table, zutl::DMFile::kMagic);
  Put32(table, 1);
  Put32(table, 6);
  table += "Body.X";
  Put32(table, 8 + 4 + 6 + 8);
  Put32(table, 4);
  std::string data = {char(0x01 ^ 0), char(0x02 ^ 1), char(0x03 ^ 2), char(0x04 ^ 3)};
  Write("chars.dmf", table + data);
  lfmRegistPack("");
  lfmPack p = lfmRegistPack("chars");
  ASSERT_FALSE(lfmGetPackInfo(p).archive.IsEmpty());
  char name[264];
  EXPECT_STREQ(lfmGetPackFileName(p, name, "body.x"), "chars/body.x");
  EXPECT_TRUE(lfmIsPackDataExist(p, "BODY.X"));
  EXPECT_FALSE(lfmIsPackDataExist(p, "head.x"));
  DFile f;
  lfmOpenPackData(p, f, "body.x");
  EXPECT_EQ(lfmReadU32(f), 0x04030201u) << "positions count from the entry's first byte";
  DFile g;
  EXPECT_THROW(lfmOpenPackData(p, g, "head.x"), LExceptGame);
  EXPECT_NE(LastFatal().find("head.x"), std::string::npos);

  Write("broken.dmf", "DMF \x05");
  EXPECT_THROW(lfmRegistPack("broken"), LExceptGame);
}

TEST_F(Lfm, OverrideTakesEverything) {
  rcptr<Recording> rec;
  rec.Create();
  lfmRegistPack("");
  lfmRegistOverride(rec);
  EXPECT_THROW(lfmRegistOverride(rec), LExceptGame) << "a second override";
  char name[264];
  EXPECT_STREQ(lfmGetPackFileName(0, name, "a\\b.dgo"), "a/b.dgo");
  rec->present = {"chr/face.png"};
  char out[264];
  EXPECT_TRUE(lfmFindPackDataExt(out, 0, "chr/face", "dgt:dgi:png:jpg:jpeg:bmp"));
  EXPECT_STREQ(out, "chr/face.png");
  EXPECT_EQ(rec->asked, (std::vector<std::string>{"chr/face", "chr/face.dgt", "chr/face.dgi", "chr/face.png"}));
  rec->present.clear();
  rec->asked.clear();
  EXPECT_FALSE(lfmFindPackDataExt(out, 0, "chr/face", "dgt:dgi:png:jpg:jpeg:bmp\r\nignored"));
  EXPECT_STREQ(out, "chr/face");
  EXPECT_EQ(rec->asked.size(), 7u) << "the list ends at the line break";
  rec->present = {"chr/face"};
  EXPECT_TRUE(lfmFindPackDataExt(out, 0, "chr/face", "png"));
  DFile f;
  lfmOpenPackData(0, f, "m/x.bin");
  EXPECT_EQ(rec->opened, "m/x.bin#1");
  EXPECT_THROW(lerrFatalPack("[Test] no %s", 0, "m\\y.bin"), LExceptGame);
  EXPECT_EQ(LastFatal(), "[Test] no m/y.bin");
  lfmRegistOverride(rcptr<LFmOverride>());
  char plain[264];
  EXPECT_EQ(std::string(lfmGetPackFileName(0, plain, "a\\b.dgo")), dir + "a/b.dgo");
}

rcptr<zutl::DDataOverride> Bytes(const std::vector<unsigned char>& v) {
  rcptr<zutl::DDataMemory> m;
  m.Create();
  if (!v.empty()) m->Write(v.data(), int32_t(v.size()));
  return m;
}

TEST_F(Lfm, ScrambledReaders) {
  std::vector<unsigned char> v(300, 0);
  DFile f;
  ASSERT_TRUE(f.OpenOverride("mem", Bytes(v)));
  ASSERT_TRUE(f.Seek(254, DFile::kSeekBegin));
  unsigned char four[4];
  lfmReadData(f, four, 4);
  EXPECT_EQ(four[0], 0xFE);
  EXPECT_EQ(four[1], 0xFF);
  EXPECT_EQ(four[2], 0x00);
  EXPECT_EQ(four[3], 0x01);
  f.Close();

  ASSERT_TRUE(f.OpenOverride("mem", Bytes({0x01, 0x03, 0x02, 0x07, 0x00 ^ 4, 0x00 ^ 5, 0x80 ^ 6, 0x3F ^ 7, 0xAA ^ 8})));
  EXPECT_EQ(lfmReadU32(f), 0x04000201u);
  EXPECT_EQ(lfmReadF32(f), 1.0f);
  EXPECT_EQ(lfmReadU8(f), 0xAA);
  EXPECT_THROW(lfmReadU8(f), LExceptGame);
  EXPECT_EQ(LastFatal(), kCannotReadMem);
}

std::vector<unsigned char> Scrambled(const std::vector<unsigned char>& plain) {
  std::vector<unsigned char> out(plain);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(out[i] ^ (i & 0xFF));
  return out;
}

TEST_F(Lfm, StringsAndRebasedPairs) {
  struct Row {
    std::vector<unsigned char> plain;
    bool fatal;
    std::string want;
    int32_t endsAt;
  };
  const Row rows[] = {
      {{0, 0, 0, 0, 'x'}, false, "", 4},
      {{3, 0, 0, 0, 'a', 'b', 'c', 'z'}, false, "abc", 7},
      {{4, 0, 0, 0, 'a', 0, 'c', 'd'}, false, "a", 8},
      {{9, 0, 0, 0, 'a', 'b'}, true, "", 0},                   // longer than what remains
      {{0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}, true, "", 0},       // must not wrap to a tiny block
      {{0xFF, 0xFF, 0xFF, 0x7F}, true, "", 0},
  };
  for (const Row& r : rows) {
    DFile f;
    ASSERT_TRUE(f.OpenOverride("mem", Bytes(Scrambled(r.plain))));
    zutl::DString s("old");
    if (r.fatal) {
      EXPECT_THROW(lfmReadString(f, s), LExceptGame) << "length byte " << int(r.plain[0]);
      continue;
    }
    lfmReadString(f, s);
    EXPECT_STREQ(s.c_str(), r.want.c_str());
    EXPECT_EQ(f.Tell(), r.endsAt);
  }

  // With the throw flag set, the file's own exception comes instead of the fatal text.
  DFile whole, t;
  ASSERT_TRUE(whole.OpenOverride("mem", Bytes({1, 2, 3})));
  ASSERT_TRUE(DFile::OpenSub(t, 2, 0, whole));
  t.SetThrow(true);
  lfmReadU8(t);
  lfmReadU8(t);
  EXPECT_THROW(lfmReadU32(t), zutl::DExceptFile);

  unsigned char block[64];
  struct Pair {
    uint32_t a, b, c;
    const void* pointer;
    uint32_t count;
  };
  const Pair pairs[] = {{0, 5, 9, nullptr, 0}, {0x1010, 0x1000, 7, block + 0x10, 7}, {0x1000, 0x1004, 1, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(block) - 4), 1}};
  for (const Pair& p : pairs) {
    std::vector<unsigned char> plain;
    for (uint32_t w : {p.a, p.b, p.c})
      for (int i = 0; i < 4; ++i) plain.push_back(static_cast<unsigned char>(w >> (8 * i)));
    DFile f;
    ASSERT_TRUE(f.OpenOverride("mem", Bytes(Scrambled(plain))));
    lfmRebased out{block, 99};
    lfmReadRebased(f, block, &out);
    EXPECT_EQ(out.pointer, p.pointer) << "a " << p.a << " b " << p.b;
    EXPECT_EQ(out.count, p.count);
  }
}

}  // namespace
