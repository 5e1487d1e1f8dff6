// Start-up and shut-down.
#include "app/system/startup.h"

#include "app/script/native_binding.h"
#include "app/script/script_context.h"
#include "app/system/bridges.h"
#include "app/system/config.h"
#include "app/system/engine.h"
#include "app/system/system.h"
#include "base/ddebug.h"
#include "base/dfile.h"
#include "base/dmath.h"
#include "base/lerr.h"
#include "framework/frame_timer.h"
#include "framework/msw_socket.h"
#include "framework/tsl_core.h"
#include "framework/tsl_file.h"
#include "framework/tsl_image.h"
#include "framework/tsl_msw_log.h"
#include "framework/tsl_path.h"
#include "framework/tsl_startup.h"
#include "gfx3d/device/l3d_adapter.h"

lfmPack gLfmPack = 0;

namespace {

AppStartEngineFactory gStartFactory = nullptr;
AppPlatformHooks gPlatformHooks;
bool gFatalReported = false;
bool gEndedByClose = false;
zutl::DFile gDebugLogFile;

// The engine queued until the menu engine exists: bound to "start", it runs frames and nothing else.
class StartEngine : public Engine {
 public:
  explicit StartEngine(System* s) { bindSystem(s); }
};

void setAppDir(HSQUIRRELVM, const SQChar* name) { tslPathSetAppDir(name); }

bool LoadArchive(const char16_t* file) {
  tslReport(TSL_REPORT_MESSAGE, u"Message: [%s] load resource \"%ls\"", "_loadResource", file);
  if (tslFailed(tslFileAddArchive(file))) {
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] リソースファイル\"%ls\"を開けませんでした。", "_loadResource", file);
    throw LExceptGame();
  }
  return true;
}

}  // namespace

void appSetStartEngineFactory(AppStartEngineFactory factory) { gStartFactory = factory; }
void appSetPlatformHooks(const AppPlatformHooks& hooks) { gPlatformHooks = hooks; }
bool appEndedByClose() { return gEndedByClose; }

void appReportHandler(int kind) {
  if (kind != TSL_REPORT_ERROR) return;
  gFatalReported = true;
  lerrThrow();
}

bool _loadResource(const char16_t* name) {
  char16_t file[128];
  tslStrPrintf(file, 128, u"%ls.dat", name);
  if (tslFailed(tslFileExists(file))) {
    tslReport(TSL_REPORT_MESSAGE, u"Message: [%s] resource \"%ls\" is not exist.", "_loadResource", file);
    return false;
  }
  LoadArchive(file);
  for (uint32_t n = 0;; ++n) {
    tslStrPrintf(file, 128, u"%ls%u.dat", name, n);
    if (tslFailed(tslFileExists(file))) break;
    LoadArchive(file);
  }
  return true;
}

void appLoadResources(Config* config) {
  _loadResource(u"res");
  if ((config->video.flags & 1) && config->video.mode.width >= 1024) {
    _loadResource(u"resL");
  } else if (_loadResource(u"resS")) {
    config->resourceScale = 2;
  }
}

void appRegisterFilePack() {
  zutl::rcptr<LFmTessel> tessel;
  tessel.Create();
  lfmClearPacks();
  lfmRegistOverride(zutl::rcptr<LFmOverride>());
  gLfmPack = lfmRegistPack("");
  lfmRegistOverride(zutl::rcptr<LFmOverride>(tessel));
}

bool appInit() {
  tslStartup();
  {
    TslSpinGuard guard(tslReportLock());
    tslReportSetHandler(&appReportHandler);
  }
  _loadResource(u"system");
  {
    ScriptRegistry registry;
    ScriptContext* context = ScriptContext::create(&registry);
    registerNative(context->getRootTable(), u"setAppDir", &setAppDir);
    context->runFile(u"sys/base", nullptr, nullptr, false);
    ScriptContext::destroy(context);
  }
  zutl::DSetFloatMode();

  tslImageInit();
  tslMswInit();
  if (gPlatformHooks.afterInit) appSetDisplay(gPlatformHooks.afterInit());
  tslMswLogLevel = 3;
  tslReport(TSL_REPORT_INFORMATION, u"Information: [%s] This is logger of netsync", "appInit");

  tslMswFrameTimerInit();
  tslMswSocketInit();

  {
    gDebugLogFile.OpenOverride("", zutl::rcptr<zutl::DDataOverride>::Borrow(&DDataTesselLog::instance()));
    zutl::DDebug& debug = zutl::DDebug::Log();
    debug.file.Close();
    zutl::DFile::OpenSub(debug.file, zutl::DFile::kUnbounded, 0, gDebugLogFile);
    debug.enabled = true;
    lerrSetFlags(2);
    lerrSetLevel(0);
  }

  appRegisterFilePack();

  l3dInit(static_cast<d3d9::Direct3D9*>(tslMswDirect3D));

  gConfig = new Config();
  if (gConfig->init() != 0) return false;

  appLoadResources(gConfig);

  gSystem = new System();
  gSystem->init();
  return true;
}

void appExit() {
  try {
    lerrShowDeferred();
    // "prm" is saved here, where a failed write can be caught and the teardown still runs in
    // full; the old file is replaced only by a whole new one.
    if (gSystem) {
      try {
        gSystem->saveParameters();
      } catch (const LExceptGame&) {
      }
    }
    delete gSystem;
    gSystem = nullptr;
    delete gConfig;
    gConfig = nullptr;
    lerrShowDeferred();
    lfmClearPacks();
    lfmRegistOverride(zutl::rcptr<LFmOverride>());
    l3dTerm();
    lerrShowDeferred();
    lerrTerm();
    zutl::DDebug& debug = zutl::DDebug::Log();
    debug.enabled = false;
    debug.file.Close();
    gDebugLogFile.Close();
    _tslMswFrameTimerTerm();
    if (gPlatformHooks.beforeTerm) gPlatformHooks.beforeTerm();
    tslMswTerm();
    if (_tslStartupDone()) tslShutdown();
  } catch (...) {
  }
}

int AppMain() {
  int result = 1;
  gFatalReported = false;
  gEndedByClose = false;
  bool otherException = false;
  try {
    if (appInit()) {
      Engine* start = gStartFactory ? gStartFactory(gSystem) : new StartEngine(gSystem);
      gSystem->nextEngine = start;
      gSystem->run();
      result = 0;
    } else {
      gEndedByClose = configDialogCancelled() && !gFatalReported;
    }
  } catch (const LExceptGame&) {
    gEndedByClose = !gFatalReported && gSystem && (gSystem->flags & kSystemQuit);
  } catch (...) {
    otherException = true;
    tslReport(TSL_REPORT_WARNING, u"Warning: [%s] メモリが不足しています。", "AppMain");
  }
  if (otherException) gEndedByClose = false;
  try {
    appExit();
  } catch (...) {
  }
  return result;
}
