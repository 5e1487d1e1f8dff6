// The bridges: the debug log into the framework's log file, and the pack layer's files through the
// framework (archive members first, backslash names, the open flags).
#include "app/system/bridges.h"

#include <gtest/gtest.h>

#include <string>

#include "app/testing/report_recorder.h"
#include "framework/tsl_msw_log.h"
#include "framework/tsl_path.h"
#include "framework/tsl_testutil.h"
#include "platform/sys/codepage.h"
#include "base/lerr.h"

using apptest::utf8;

namespace {

class Bridges : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tsltest::MakeScratch();
    tsltest::PointFolders(root);
    _tslPathSetDataDir(tsltest::W(root + "/").c_str());
    _tslFileInit();
    lerrSetFlags(kLerrDefer);
    lerrDeferredList().Clear();
  }
  // The 3D library's fatal message of f (code page 932 turned to UTF-8), or "<no error>".
  template <class F>
  std::string FatalOf(F&& f) {
    try {
      f();
    } catch (const LExceptGame&) {
      if (lerrDeferredList().Count() == 0) return "<no message>";
      const char* text = zutl::DList<char>::GetItem(zutl::DList<char>::Prev(lerrDeferredList().End())).Get();
      return utf8(sys::Cp932ToUtf16(text));
    }
    return "<no error>";
  }
  void TearDown() override {
    lerrSetFlags(kLerrShowAtOnce);
    lerrDeferredList().Clear();
    _tslFileTerm();
    _tslPathSetDataDir(nullptr);
    tsltest::RemoveTree(root);
  }
  std::string ReadAll(zutl::DFile& file) {
    std::string out;
    char buf[64];
    for (int32_t n; (n = file.Read(sizeof buf, buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }
  apptest::ReportRecorder reports;
  std::string root;
};

TEST_F(Bridges, LogWriteKeeps768BytesAndAnswersAll) {
  TSL_FILE* log = tslFileOpen(2, tsltest::W(root + "/log.txt").c_str(), 1);
  ASSERT_NE(log, nullptr);
  TSL_FILE* saved = tslMswLogFile;
  tslMswLogFile = log;
  const std::string text(1000, 'q');
  EXPECT_EQ(DDataTesselLog::instance().Write(text.data(), 1000), 1000);
  tslMswLogFile = saved;
  tslFileClose(log);
  const std::string got = tsltest::ReadBytes(root + "/log.txt");
  EXPECT_EQ(std::count(got.begin(), got.end(), 'q'), 768);
  // A double-byte character that the cut splits is dropped: 767 bytes of text, then "あ".
  std::string split(767, 'r');
  split += "\x82\xA0tail";
  log = tslFileOpen(2, tsltest::W(root + "/split.txt").c_str(), 1);
  tslMswLogFile = log;
  EXPECT_EQ(DDataTesselLog::instance().Write(split.data(), int32_t(split.size())), int32_t(split.size()));
  tslMswLogFile = saved;
  tslFileClose(log);
  const std::string cut = tsltest::ReadBytes(root + "/split.txt");
  EXPECT_EQ(std::count(cut.begin(), cut.end(), 'r'), 767);
  EXPECT_EQ(cut.find("\xE3\x81\x82"), std::string::npos);  // no "あ"
  EXPECT_EQ(cut.find('?'), std::string::npos);
  // Without a log file nothing is written and the count is still answered.
  EXPECT_EQ(DDataTesselLog::instance().Write(text.data(), 5), 5);
}

TEST_F(Bridges, BackslashNamesFindArchiveMembersFirst) {
  tsltest::WriteBytes(root + "/pack.dat", tsltest::ScrambledArchive({{u"sys/data.bin", "member"}}));
  ASSERT_EQ(tslFileAddArchive(tsltest::W(root + "/pack.dat").c_str()), TSL_OK);
  ASSERT_EQ(system(("mkdir -p " + root + "/sys").c_str()), 0);
  tsltest::WriteBytes(root + "/sys/data.bin", "loose");
  LFmTessel tessel;
  EXPECT_TRUE(tessel.Exists("sys\\data.bin"));
  EXPECT_FALSE(tessel.Exists("sys\\none.bin"));
  zutl::DFile file;
  tessel.OpenData(file, "sys\\data.bin", LFmTessel::kRead);
  EXPECT_EQ(ReadAll(file), "member");
}

TEST_F(Bridges, OpenFlags) {
  LFmTessel tessel;
  zutl::DFile file;
  EXPECT_EQ(FatalOf([&] { tessel.OpenData(file, "x.bin", 4); }), "[LFmTessel::OpenData] 未サポート(ALWAYS)");
  EXPECT_EQ(FatalOf([&] { tessel.OpenData(file, "x.bin", 8); }), "[LFmTessel::OpenData] 未サポート(NEW)");
  tsltest::WriteBytes(root + "/made.bin", "old contents");
  zutl::DFile made;
  tessel.OpenData(made, "made.bin", 12);
  EXPECT_EQ(made.Write(3, "new"), 3);
  made.Close();
  EXPECT_EQ(tsltest::ReadBytes(root + "/made.bin"), "new");
  zutl::DFile missing;
  EXPECT_EQ(FatalOf([&] { tessel.OpenData(missing, "none.bin", 1); }), "ファイル \"none.bin\" を開けませんでした。");
}

}  // namespace
