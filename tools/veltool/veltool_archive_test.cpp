// veltool archive, run as the program: what it packs the framework's archive reader finds, member
// by member in any letter case; list and extract give the folder back; damaged archives and
// unsafe member names are refused with a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/tsl_file.h"
#include "framework/tsl_testutil.h"

namespace {

using tsltest::W;

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string ReadMember(const char16_t* name) {
  TSL_FILE* f = tslFileOpen(TSL_FILE_READ, name, 0);
  if (!f) return "<none>";
  TslFileLockGuard g;
  std::string out;
  char buf[333];
  uint64_t got = 0;
  do {
    if (tslFileRead(f, sizeof buf, buf, &got) != TSL_OK) break;
    out.append(buf, got);
  } while (got != 0);
  tslFileClose(f);
  return out;
}

class VeltoolArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tsltest::MakeScratch();
    tsltest::PointFolders(root);
    for (int i = 0; i < 70000; ++i) big += static_cast<char>(i * 7);
    std::filesystem::create_directories(root + "/src/Sys");
    std::filesystem::create_directories(root + "/src/\xe8\xa1\xa8\xe7\xa4\xba");
    tsltest::WriteBytes(root + "/src/Sys/Base.cnut", big);
    tsltest::WriteBytes(root + "/src/a.txt", "hello");
    tsltest::WriteBytes(root + "/src/empty", "");
    tsltest::WriteBytes(root + "/src/\xe8\xa1\xa8\xe7\xa4\xba/\xe3\x83\x86.bin", "data");
  }
  void TearDown() override { tsltest::RemoveTree(root); }
  std::string Tool(const std::string& args, int* status) { return RunCommand(std::string(VELTOOL) + " " + args, status); }
  std::string root;
  std::string big;
};

TEST_F(VeltoolArchive, PackedMembersAreFoundByTheFramework) {
  int status = -1;
  std::string out = Tool("archive pack " + root + "/system.dat " + root + "/src", &status);
  ASSERT_EQ(status, 0) << out;
  _tslFileInit();
  ASSERT_EQ(tslFileAddArchive(W(root + "/system.dat").c_str()), TSL_OK);
  EXPECT_EQ(ReadMember(u"sys/base.cnut"), big);
  EXPECT_EQ(ReadMember(u"SYS/BASE.CNUT"), big);
  EXPECT_EQ(ReadMember(u"a.txt"), "hello");
  EXPECT_EQ(ReadMember(u"empty"), "");
  EXPECT_EQ(ReadMember(u"表示/テ.bin"), "data");
  _tslFileTerm();
}

TEST_F(VeltoolArchive, ListAndExtractGiveTheFolderBack) {
  int status = -1;
  Tool("archive pack " + root + "/a.dat " + root + "/src", &status);
  ASSERT_EQ(status, 0);
  std::string list = Tool("archive list " + root + "/a.dat", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(list, "Sys/Base.cnut\t70000\na.txt\t5\nempty\t0\n\xe8\xa1\xa8\xe7\xa4\xba/\xe3\x83\x86.bin\t4\n");
  Tool("archive extract " + root + "/a.dat " + root + "/out", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(tsltest::ReadBytes(root + "/out/Sys/Base.cnut"), big);
  EXPECT_EQ(tsltest::ReadBytes(root + "/out/a.txt"), "hello");
  EXPECT_EQ(tsltest::ReadBytes(root + "/out/\xe8\xa1\xa8\xe7\xa4\xba/\xe3\x83\x86.bin"), "data");
}

TEST_F(VeltoolArchive, DamagedArchivesAndUnsafeNamesAreRefused) {
  int status = -1;
  Tool("archive pack " + root + "/a.dat " + root + "/src", &status);
  ASSERT_EQ(status, 0);
  const std::string whole = tsltest::ReadBytes(root + "/a.dat");
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string lying = tsltest::ArchiveImage({{u"x", "abc"}});
  lying[lying.size() - 4] = 9;  // the size now claims more than the file holds
  tsltest::Scramble(lying);
  std::string count = tsltest::ArchiveImage({});
  count[16] = 0x7F;  // an entry count no file of this size can hold
  tsltest::Scramble(count);
  const Case cases[] = {
      {"empty file", "", "too short"},
      {"cut in the header", whole.substr(0, 12), "too short"},
      {"cut in a name", whole.substr(0, 88), "has a name longer than the file"},
      {"cut after a name", whole.substr(0, 20 + 38 + 4 + 10 + 4), "index ends inside member 1"},
      {"cut in the count", whole.substr(0, 40), "more than the file can hold"},
      {"cut in the data", whole.substr(0, whole.size() - 1), "beyond the end"},
      {"no magic", std::string(64, 'x'), "not a KMOZ archive"},
      {"lying size", lying, "beyond the end"},
      {"lying count", count, "more than the file can hold"},
      {"escaping name", [] { std::string s = tsltest::ArchiveImage({{u"../up", "x"}}); tsltest::Scramble(s); return s; }(),
       "would not lie below"},
  };
  for (const Case& c : cases) {
    tsltest::WriteBytes(root + "/bad.dat", c.bytes);
    std::string err = Tool("archive extract " + root + "/bad.dat " + root + "/bad", &status);
    EXPECT_EQ(status, 1) << c.what << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": got '" << err << "'";
  }
  // Names equal after lowering would hide one another in the game.
  tsltest::WriteBytes(root + "/src/A.TXT", "other");
  std::string err = Tool("archive pack " + root + "/c.dat " + root + "/src", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("differ only in case"), std::string::npos) << err;
}

}  // namespace
