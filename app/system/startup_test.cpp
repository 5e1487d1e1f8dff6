// Start-up and shut-down in the process: resource families, the resolution's archives, the log
// level, a fatal start-up that still shuts down, and a run whose engine quits.
#include "app/system/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include "app/system/config.h"
#include "app/system/engine.h"
#include "app/system/system.h"
#include "app/testing/report_recorder.h"
#include "framework/msw_config.h"
#include "framework/tsl_msw_log.h"
#include "framework/tsl_path.h"
#include "framework/tsl_startup.h"
#include "framework/tsl_testutil.h"

using apptest::utf8;

namespace {

// A native folder as the framework's data folder.
void DataFolder(const std::string& native) {
  char16_t framework[4096];
  ASSERT_LT(tslPathFromNative(4096, framework, tsltest::W(native).c_str()), 4096u);
  _tslPathSetDataDir(framework);
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tsltest::MakeScratch();
    tsltest::PointFolders(root);
    DataFolder(root + "/");
    _tslFileInit();
    reports.clear();
  }
  void TearDown() override {
    _tslFileTerm();
    _tslPathSetDataDir(nullptr);
    tsltest::RemoveTree(root);
  }
  void Archive(const std::string& name) { tsltest::WriteBytes(root + "/" + name, tsltest::ScrambledArchive({})); }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& t : reports.texts(TSL_REPORT_MESSAGE)) out.push_back(utf8(t));
    return out;
  }
  apptest::ReportRecorder reports;
  std::string root;
};

TEST_F(Resources, NumberedArchivesStopAtTheFirstGap) {
  Archive("res.dat");
  Archive("res0.dat");
  Archive("res2.dat");
  EXPECT_TRUE(_loadResource(u"res"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Message: [_loadResource] load resource \"res.dat\"",
                                                   "Message: [_loadResource] load resource \"res0.dat\""}));
}

TEST_F(Resources, NoBaseArchiveOnlySaysSo) {
  Archive("system0.dat");
  EXPECT_FALSE(_loadResource(u"system"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Message: [_loadResource] resource \"system.dat\" is not exist."}));
}

TEST_F(Resources, ResolutionFamilyAndScale) {
  struct Case {
    uint32_t flags, width;
    bool smallArchive;
    const char* loaded;
    uint32_t scale;
  } cases[] = {
      {1, 1280, true, "resL", 1},
      {1, 800, true, "resS", 2},
      {1, 800, false, "none", 1},
      {0, 1280, true, "resS", 2},  // no usable adapter chosen: the small family
  };
  for (const Case& c : cases) {
    _tslFileTerm();
    std::remove((root + "/resS.dat").c_str());
    Archive("resL.dat");
    if (c.smallArchive) Archive("resS.dat");
    _tslFileInit();
    reports.clear();
    Config config;
    config.video.flags = c.flags;
    config.video.mode.width = c.width;
    appLoadResources(&config);
    std::string loaded = "none";
    for (const std::string& m : Messages()) {
      if (m.find("load resource \"resL.dat\"") != std::string::npos) loaded = "resL";
      if (m.find("load resource \"resS.dat\"") != std::string::npos) loaded = "resS";
    }
    EXPECT_EQ(loaded, c.loaded) << c.width;
    EXPECT_EQ(config.resourceScale, c.scale) << c.width;
  }
}

// One frame, then the engine quits with nothing queued.
class OneFrame : public Engine {
 public:
  explicit OneFrame(System* s) { bindSystem(s); }
  void task() override {
    logLevel = tslMswLogLevel;
    gSystem->resizeIntegerParameters(1);
    gSystem->integers[0] = 42;
    quit = 1;
  }
  static inline int32_t logLevel = -1;
};
Engine* MakeOneFrame(System* s) { return new OneFrame(s); }

TEST(AppMainRun, QuitWithNoneQueuedGivesZeroAndSavesPrm) {
  const std::string root = tsltest::MakeScratch();
  tsltest::PointFolders(root);
  DataFolder(VEL_DATA_DIR);
  // The ini's log level is overridden by start-up.
  system(("mkdir -p " + root + "/local/Veltrana").c_str());
  _tslPathSetExeName(u"veltrana");  // the files are named after the executable
  TSL_MSW_HOOKS hooks{};
  tslMswConfigFillHooks(&hooks);
  tslMswSetHooks(&hooks);
  appSetStartEngineFactory(&MakeOneFrame);
  EXPECT_EQ(AppMain(), 0);
  appSetStartEngineFactory(nullptr);
  EXPECT_EQ(OneFrame::logLevel, 3);
  EXPECT_FALSE(_tslStartupDone());
  const std::string prm = tsltest::ReadBytes(root + "/local/Veltrana/veltrana.prm");
  EXPECT_EQ(prm, std::string("\0\0\0\1\0\0\0\x2A\0\0\0\0", 12));
  if (::testing::Test::HasFailure()) std::cout << tsltest::ReadBytes(root + "/local/Veltrana/veltrana.log");

  // A fatal report in start-up ("ver" missing: the data folder is the scratch folder) still
  // shuts everything down.
  DataFolder(root + "/");
  EXPECT_EQ(AppMain(), 1);
  EXPECT_FALSE(appEndedByClose());
  EXPECT_FALSE(_tslMswInitDone());
  EXPECT_FALSE(_tslStartupDone());
  tslMswSetHooks(nullptr);
  _tslPathSetExeName(nullptr);
  _tslPathSetDataDir(nullptr);
  tsltest::RemoveTree(root);
}

}  // namespace
