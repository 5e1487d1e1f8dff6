// Start-up and shut-down: folders, the ini's debug keys, the log file with its prefixes, mark and
// line breaks, message boxes for errors and warnings, and shut-downs that run once.
#include "framework/tsl_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/tsl_core.h"
#include "framework/tsl_msw_log.h"
#include "framework/tsl_path.h"
#include "framework/tsl_testutil.h"
#include "platform/sys/folders.h"
#include "platform/sys/posix_file.h"
#include "platform/sys/profile.h"

namespace {

std::vector<std::pair<std::u16string, std::u16string>> g_boxes;
void RecordBox(void*, const char16_t* text, const char16_t* caption) { g_boxes.emplace_back(text, caption); }
int g_handled = 0;
void CountHandler(int) { ++g_handled; }

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tsltest::MakeScratch();
    tsltest::PointFolders(root);
    _tslPathSetExeName(u"game");
    g_boxes.clear();
    tslMswSetMessageBox(RecordBox);
  }
  void TearDown() override {
    tslMswTerm();
    tslShutdown();
    tslMswSetMessageBox(nullptr);
    _tslPathSetExeName(nullptr);
    tsltest::RemoveTree(root);
  }
  void Ini(const std::string& text) {
    ASSERT_TRUE(sys::MakeDirs(root + "/local/Game"));
    tsltest::WriteBytes(root + "/local/Game/game.ini", text);
  }
  void Start() {
    tslStartup();
    tslReportSetHandler(CountHandler);
    tslPathSetAppDir(u"Game");
    tslMswInit();
  }
  std::string Log() { return tsltest::ReadBytes(root + "/local/Game/game.log"); }
  std::string root;
};

TEST_F(Startup, LogFileAtLevelThree) {
  Start();
  EXPECT_TRUE(sys::IsDirectory(root + "/local/Game"));
  EXPECT_TRUE(sys::IsDirectory(root + "/roaming/Game"));
  tslMswLogLevel = 3;
  tslReport(TSL_REPORT_INFORMATION, u"Information: [%s] This is logger of netsync", "appInit");
  tslReport(TSL_REPORT_MESSAGE, u"Message: [x] %d\n", 5);
  tslReport(TSL_REPORT_DEBUG, u"Debug: hidden");
  tslReport(TSL_REPORT_WARNING, u"Warning: [y] \u30E1\u30E2\u30EA");
  tslReport(TSL_REPORT_ERROR, u"Error: [z] bad");
  tslMswTerm();
  EXPECT_EQ(Log(),
            "\xEF\xBB\xBF[Info] Information: [appInit] This is logger of netsync\r\n"
            "[Mes] Message: [x] 5\r\n\r\n"
            "[Warn] Warning: [y] \xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA\r\n"
            "[Err] Error: [z] bad\r\n");
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[0].first, u"Warning: [y] \u30E1\u30E2\u30EA");
  EXPECT_EQ(g_boxes[0].second, u"[Warn] ");
  EXPECT_EQ(g_boxes[1].second, u"[Err] ");
  EXPECT_EQ(g_handled, 5);
  // After the platform's shut-down the default sink is back and the file is closed.
  tslReport(TSL_REPORT_ERROR, u"Error: after");
  EXPECT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(tslMswLogFile, nullptr);
}

TEST_F(Startup, LongLinesAreWrittenWhole) {
  Start();
  tslMswLogLevel = 4;
  // Prefix, text, line break and terminator: 300 characters fit the line's own buffer, longer
  // ones take a heap buffer.
  for (size_t len : {size_t{289}, size_t{290}, size_t{291}, size_t{1000}}) {
    std::u16string text(len, u'\u3042');
    tslReportString(TSL_REPORT_DEBUG, text.c_str());
  }
  tslMswTerm();
  std::string want = "\xEF\xBB\xBF";
  for (size_t len : {size_t{289}, size_t{290}, size_t{291}, size_t{1000}}) {
    want += "[Debug] ";
    for (size_t i = 0; i < len; ++i) want += "\xE3\x81\x82";
    want += "\r\n";
  }
  EXPECT_EQ(Log(), want);
}

TEST_F(Startup, IniDebugKeys) {
  Ini("[debug]\r\nlevel=WARNING\r\nfileFlush=1\r\n");
  tslMswLogLevel = 2;
  Start();
  EXPECT_EQ(tslMswLogLevel, 1);
  EXPECT_TRUE(tslMswLogFlushEach);
  tslReport(TSL_REPORT_MESSAGE, u"Message: not written");
  tslReport(TSL_REPORT_WARNING, u"Warning: written");
  // Flushed after every line: on disk before the shut-down.
  EXPECT_EQ(Log(), "\xEF\xBB\xBF[Warn] Warning: written\r\n");
}

TEST_F(Startup, FileZeroMeansNoLogAndAnUnknownLevelIsIgnored) {
  Ini("[Debug]\r\nLevel=loud\r\nfile=0\r\nfileFlush=1\r\n");
  tslMswLogLevel = 2;
  Start();
  EXPECT_EQ(tslMswLogLevel, 2);
  EXPECT_EQ(tslMswLogFile, nullptr);
  EXPECT_FALSE(tslMswLogFlushEach);  // not read when there is no file
  tslReport(TSL_REPORT_WARNING, u"Warning: still shown");
  EXPECT_EQ(g_boxes.size(), 1u);
  EXPECT_FALSE(sys::IsRegularFile(root + "/local/Game/game.log"));
}

TEST_F(Startup, SecondCallsChangeNothingAndShutDownsRunOnce) {
  Start();
  TSL_FILE* log = tslMswLogFile;
  ASSERT_NE(log, nullptr);
  tslStartup();
  tslMswInit();
  EXPECT_EQ(tslMswLogFile, log);
  EXPECT_EQ(tslMswDirect3D, nullptr);     // no 3D layer installed
  EXPECT_NE(tslMswDirectInput, nullptr);  // the input object comes up headless too
  tslMswTerm();
  tslMswTerm();
  EXPECT_EQ(tslMswDirectInput, nullptr);  // released by the shut-down
  tslShutdown();
  tslShutdown();
  EXPECT_FALSE(_tslMswInitDone());
  EXPECT_FALSE(_tslStartupDone());
  // And everything comes up again.
  Start();
  EXPECT_NE(tslMswLogFile, nullptr);
}

TEST_F(Startup, HooksOfOtherLayersRunInOrder) {
  static std::vector<std::string> calls;
  calls.clear();
  TSL_MSW_HOOKS hooks{};
  hooks.loadDirectX = [] { calls.push_back("loadDirectX"); };
  hooks.unloadDirectX = [] { calls.push_back("unloadDirectX"); };
  hooks.configInit = [] { calls.push_back("configInit"); };
  hooks.configTerm = [] { calls.push_back("configTerm"); };
  hooks.windowInit = [] { calls.push_back("windowInit"); };
  hooks.windowTerm = [] { calls.push_back("windowTerm"); };
  hooks.videoInitPools = [] { calls.push_back("videoInitPools"); };
  hooks.videoTermPools = [] { calls.push_back("videoTermPools"); };
  tslMswSetHooks(&hooks);
  Start();
  tslMswTerm();
  tslMswSetHooks(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"loadDirectX", "configInit", "windowInit", "videoInitPools",
                                             "videoTermPools", "windowTerm", "configTerm", "unloadDirectX"}));
}

TEST(StartupDeathTest, ExitTimeShutDownsAfterAFatalReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string root = tsltest::MakeScratch();
  EXPECT_EXIT(
      {
        tsltest::PointFolders(root);
        tslStartup();
        tslMswInit();
        tslReport(TSL_REPORT_ERROR, u"Error: [%s] fatal", "Death");
      },
      ::testing::ExitedWithCode(1), "\\[Err\\] Error: \\[Death\\] fatal");
  tsltest::RemoveTree(root);
}

}  // namespace
