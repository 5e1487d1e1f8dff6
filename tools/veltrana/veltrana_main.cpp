// The process entry of the game: the program's arguments become the command line, the data folder
// becomes the base of relative paths, and the application's main routine runs between the base
// library's start-up and teardown.
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/menu/simple_engine.h"
#include "app/system/startup.h"
#include "app/system/config.h"
#include "app/system/system.h"
#include "base/dapplication.h"
#include "framework/msw_config.h"
#include "framework/msw_config_view.h"
#include "framework/msw_video.h"
#include "framework/tsl_path.h"
#include "framework/tsl_startup.h"
#include "image/dimg_file.h"
#include "image/dimg_pixel.h"
#include "platform/sys/codepage.h"
#include "platform/sys/folders.h"
#include "platform/ui/window.h"
#include "tools/veltrana/input_script.h"

namespace {

void InitImageTables() { DimgInitYCbCrTables(); }

bool AfterInit() {
  tslMswInstallDrawnMessageBoxes();
  return tslMswConfigInstallDrawnView();
}

void BeforeTerm() {
  tslMswConfigRemoveDrawnView();
  tslMswRemoveDrawnMessageBoxes();
}

void OnSignal(int) { System::requestClose(); }

// "../data" beside the executable when it holds "ver", else the executable's folder.
void SetDataFolder() {
  std::string exe = sys::ExecutablePath();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return;
  const std::string dir = exe.substr(0, slash + 1);
  std::string chosen = dir;
  if (FILE* f = std::fopen((dir + "../data/ver").c_str(), "rb")) {
    std::fclose(f);
    chosen = dir + "../data/";
  }
  char16_t framework[4096];
  if (tslPathFromNative(4096, framework, sys::Utf8ToUtf16(chosen).c_str()) < 4096) _tslPathSetDataDir(framework);
}

// VEL_INPUT_SCRIPT=FILE: the input devices on the scripted backend, set before the framework
// loads them. False (with the reason on standard error) when the file cannot be taken.
bool ApplyInputScript() {
  const char* file = std::getenv("VEL_INPUT_SCRIPT");
  if (!file || !*file) return true;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    fprintf(stderr, "veltrana: VEL_INPUT_SCRIPT: cannot read %s\n", file);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  veltrana::InputScript script;
  std::string error;
  if (!veltrana::ParseInputScript(text.str(), &script, &error)) {
    fprintf(stderr, "veltrana: VEL_INPUT_SCRIPT: %s:%s\n", file, error.c_str());
    return false;
  }
  dinput::SetDefaultBackend(std::make_shared<veltrana::ScriptedBackend>(std::move(script)));
  return true;
}

int gCloseStatus = -1;  // VEL_CLOSE_STATUS, -1 when unset

// The first engine: the menu engine on the title's directory.
Engine* StartEngine(System* system) { return simple::createSimpleEngine(system, u"start"); }

int EntryMain() {
  appSetStartEngineFactory(&StartEngine);
  const int result = AppMain();
  if (result == 1 && gCloseStatus >= 0 && appEndedByClose()) return gCloseStatus;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Looking for a display happens once, here, with the libraries' own complaints kept off
  // standard error; without one the run goes on headless and says so in one line.
  const bool display = ui::ProbeDisplay();
  if (!display) {
    fputs("veltrana: no display found; the configuration dialog runs unshown, the previous choices "
          "or the defaults are written to the ini file and logged, and the program ends\n",
          stderr);
  }
  if (const char* s = std::getenv("VEL_CLOSE_STATUS")) gCloseStatus = std::atoi(s);
  if (const char* s = std::getenv("VEL_CLOSE_AFTER_FRAMES")) {
    System::setCloseAfterFrames(uint32_t(std::strtoul(s, nullptr, 10)));
  } else if (!display) {
    // Nobody can close a window that is not shown: one frame, and the run ends.
    System::setCloseAfterFrames(1);
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  if (!ApplyInputScript()) return 1;
  SetDataFolder();
  zutl::DString line = zutl::DJoinCommandLine(argc - 1, argv + 1);
  appSetCommandLine(sys::Cp932ToUtf16(line.c_str()).c_str());

  TSL_MSW_HOOKS hooks{};
  tslMswConfigFillHooks(&hooks);
  hooks.videoInitPools = _tslMswVideoInitPools;
  hooks.videoTermPools = _tslMswVideoTermPools;
  tslMswSetHooks(&hooks);
  AppPlatformHooks platform;
  platform.afterInit = AfterInit;
  platform.beforeTerm = BeforeTerm;
  appSetPlatformHooks(platform);

  zutl::DProcessHooks processHooks;
  processHooks.initImageTables = InitImageTables;
  processHooks.susieInit = _DSusieInit;
  processHooks.susieTerm = _DSusieTerm;
  const int code = zutl::DWinMain(nullptr, line.c_str(), 1, &EntryMain, processHooks);
  tslMswSetHooks(nullptr);
  return code;
}
