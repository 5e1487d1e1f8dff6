// KMOZ archives: lookup in any letter case, search order before loose files, independent member
// streams, nested archives, and malformed archives that leave the archive list unchanged.
#include "framework/tsl_file.h"

#include <gtest/gtest.h>

#include "framework/tsl_testutil.h"

namespace {

using tsltest::W;

class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tsltest::MakeScratch();
    tsltest::PointFolders(root);
    _tslFileInit();
  }
  void TearDown() override {
    _tslFileTerm();
    tsltest::RemoveTree(root);
  }
  std::u16string Add(const std::string& name, const std::string& bytes) {
    tsltest::WriteBytes(root + "/" + name, bytes);
    return W(root + "/" + name);
  }
  static std::string ReadAll(TSL_FILE* f) {
    TslFileLockGuard g;
    std::string out;
    char buf[97];
    uint64_t got = 0;
    do {
      EXPECT_EQ(tslFileRead(f, sizeof buf, buf, &got), TSL_OK);
      out.append(buf, got);
    } while (got != 0);
    return out;
  }
  std::string Member(const char16_t* name, int kind = TSL_FILE_READ) {
    TSL_FILE* f = tslFileOpen(kind, name, 0);
    if (!f) return "<none>";
    std::string s = ReadAll(f);
    tslFileClose(f);
    return s;
  }
  std::string root;
};

std::string Data(size_t n, int seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + seed);
  return s;
}

TEST_F(Archives, MembersAreFoundInAnyCaseAndNeverAsLooseFiles) {
  const std::string script = Data(3000, 1);
  ASSERT_EQ(tslFileAddArchive(Add("system.dat", tsltest::ScrambledArchive({{u"Sys/Base.cnut", script}, {u"a.txt", "hello"}})).c_str()), TSL_OK);
  EXPECT_EQ(Member(u"sys/base.cnut"), script);
  EXPECT_EQ(Member(u"SYS/BASE.CNUT"), script);
  EXPECT_EQ(Member(u"sys/base.cnut", TSL_FILE_READ_LOOSE), "<none>");
  EXPECT_EQ(tslFileExists(u"Sys/Base.Cnut"), TSL_OK);
  EXPECT_EQ(tslFileExists(u"sys/other.cnut"), TSL_E_NOTFOUND);
  EXPECT_EQ(Member(u"a.txt"), "hello");
  EXPECT_EQ(tslFileOpen(TSL_FILE_READ, u"sys/", 0), nullptr);
}

TEST_F(Archives, EarlierArchivesHideLaterOnesAndLooseFiles) {
  tsltest::WriteBytes(root + "/x.bin", "loose");
  const std::u16string loose = W(root + "/x.bin");
  ASSERT_EQ(tslFileAddArchive(Add("one.dat", tsltest::ScrambledArchive({{loose, "first"}, {u"dup", "A"}, {u"DUP", "B"}})).c_str()), TSL_OK);
  ASSERT_EQ(tslFileAddArchive(Add("two.dat", tsltest::ScrambledArchive({{loose, "second"}, {u"only2", "2"}, {u"dup", "C"}})).c_str()), TSL_OK);
  EXPECT_EQ(Member(loose.c_str()), "first");
  EXPECT_EQ(Member(loose.c_str(), TSL_FILE_READ_LOOSE), "loose");
  EXPECT_EQ(Member(u"dup"), "A");  // the first entry of a duplicated name
  EXPECT_EQ(Member(u"only2"), "2");
}

TEST_F(Archives, TwoStreamsOnOneMemberUnscrambleIndependently) {
  const std::string a = Data(700, 3), b = Data(2500, 5);
  ASSERT_EQ(tslFileAddArchive(Add("res.dat", tsltest::ScrambledArchive({{u"a", a}, {u"b", b}})).c_str()), TSL_OK);
  TSL_FILE* s1 = tslFileOpen(TSL_FILE_READ, u"b", 0);
  TSL_FILE* s2 = tslFileOpen(TSL_FILE_READ, u"b", 0);
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  std::string r1, r2;
  {
    TslFileLockGuard g;
    char buf[1200];
    uint64_t got;
    for (int round = 0; round < 4; ++round) {
      tslFileRead(s1, 333, buf, &got);
      r1.append(buf, got);
      tslFileRead(s2, 1100, buf, &got);
      r2.append(buf, got);
    }
  }
  r1 += ReadAll(s1);
  r2 += ReadAll(s2);
  EXPECT_EQ(r1, b);
  EXPECT_EQ(r2, b);
  uint64_t size = 0;
  tslFileGetSize(s1, &size);
  EXPECT_EQ(size, 2500u);
  tslFileClose(s1);
  tslFileClose(s2);
  EXPECT_EQ(Member(u"a"), a);
}

TEST_F(Archives, EmptyArchiveAndArchiveInsideAnArchive) {
  ASSERT_EQ(tslFileAddArchive(Add("empty.dat", tsltest::ScrambledArchive({})).c_str()), TSL_OK);
  EXPECT_EQ(_tslArchiveCount(), 1u);
  // An archive stored as a member: its plain image, scrambled once by the outer archive.
  const std::string innerImage = tsltest::ArchiveImage({{u"deep/file.txt", "inner data"}});
  ASSERT_EQ(tslFileAddArchive(Add("outer.dat", tsltest::ScrambledArchive({{u"pad", Data(37, 9)}, {u"inner.dat", innerImage}})).c_str()), TSL_OK);
  ASSERT_EQ(tslFileAddArchive(u"inner.dat"), TSL_OK);
  EXPECT_EQ(Member(u"deep/file.txt"), "inner data");
}

TEST_F(Archives, MalformedArchivesLeaveTheListUnchanged) {
  std::string good = tsltest::ArchiveImage({{u"n1", "abc"}, {u"n2", "defg"}});
  struct Row {
    const char* what;
    std::string plain;
  };
  std::vector<Row> rows;
  std::string badMagic = good;
  badMagic[0] = 'X';
  rows.push_back({"bad magic", badMagic});
  std::string nonZero = good;
  nonZero[7] = 1;
  rows.push_back({"non-zero word", nonZero});
  std::string lyingCount = good;
  lyingCount[16] = 0x7F;  // about two billion entries
  rows.push_back({"lying count", lyingCount});
  std::string longName = good;
  longName[20] = 0x40;  // a name longer than the file
  rows.push_back({"name length", longName});
  std::string bigSize = good;
  bigSize[20 + 4 + 4 + 2] = 0x10;  // first member size far past the end
  rows.push_back({"member size", bigSize});
  rows.push_back({"truncated index", good.substr(0, 30)});
  rows.push_back({"truncated data", good.substr(0, good.size() - 1)});
  rows.push_back({"header only", good.substr(0, 12)});
  rows.push_back({"empty file", ""});
  int k = 0;
  for (Row& r : rows) {
    tsltest::Scramble(r.plain);
    std::u16string path = Add("bad" + std::to_string(k++) + ".dat", r.plain);
    EXPECT_EQ(tslFileAddArchive(path.c_str()), TSL_E_IO) << r.what;
    EXPECT_EQ(_tslArchiveCount(), 0u) << r.what;
  }
  EXPECT_EQ(tslFileAddArchive(W(root + "/missing.dat").c_str()), TSL_E_NOTFOUND);
  EXPECT_EQ(_tslArchiveCount(), 0u);
  // The plain (unscrambled) image is not an archive either.
  EXPECT_EQ(tslFileAddArchive(Add("plain.dat", good).c_str()), TSL_E_IO);
}

}  // namespace
