// Framework start-up and shut-down, in order.
#include "framework/tsl_startup.h"

#include <cstdlib>
#include <ctime>

#include "framework/tsl_container.h"
#include "framework/tsl_core.h"
#include "framework/tsl_file.h"
#include "framework/tsl_format.h"
#include "framework/tsl_msw_log.h"
#include "framework/tsl_path.h"
#include "framework/tsl_string.h"
#include "framework/tsl_thread.h"
#include "platform/sys/codepage.h"
#include "platform/sys/profile.h"

void* tslMswDirect3D = nullptr;

namespace {

bool g_coreStarted = false;
bool g_platformStarted = false;
TSL_MSW_HOOKS g_hooks{};

constexpr char16_t kCantInit[] = u"Error: Can't initialized.";

void Call(void (*fn)()) {
  if (fn) fn();
}

}  // namespace

bool _tslStartupDone() { return g_coreStarted; }
bool _tslMswInitDone() { return g_platformStarted; }

void tslMswSetHooks(const TSL_MSW_HOOKS* hooks) { g_hooks = hooks ? *hooks : TSL_MSW_HOOKS{}; }

void tslStartup() {
  if (g_coreStarted) return;
  g_coreStarted = true;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The "japanese" locale of the original only chose code page 932 for the C library's
  // conversions; here every conversion goes through the project's own codec, so nothing is set
  // and this step cannot fail.
  _tslReportInit();
  _tslCpuInit();
  _tslStrInit();
  _tslThreadInit();
  _tslHashInit();
  _tslFileInit();
  _tslWorkerInit();
  if (std::atexit(tslShutdown) != 0) tslReportString(TSL_REPORT_ERROR, kCantInit);
}

void tslShutdown() {
  if (!g_coreStarted) return;
  g_coreStarted = false;
  _tslWorkerStopAll();
  _tslWorkerTerm();
  _tslFileTerm();
  _tslHashTerm();
  _tslThreadTerm();
  _tslStrTerm();
}

std::string _tslMswConfigGetIniPath() {
  char16_t path[260];
  if (tslMswGetAppFilePath(path, u"ini") >= 260) return std::string();
  return _tslPathNativeUtf8(path);
}

void _tslMswLoadDirectX() {
  Call(g_hooks.loadDirectX);
  _tslMswLoadDirectInput();
}

void _tslMswUnloadDirectX() {
  Call(g_hooks.unloadDirectX);
  _tslMswUnloadDirectInput();
  tslMswDirect3D = nullptr;
}

void tslMswInit() {
  if (g_platformStarted) return;
  g_platformStarted = true;
  if (_tslFileMakeDir(u"//<localappdata>/") != TSL_OK) tslReportString(TSL_REPORT_ERROR, kCantInit);
  if (_tslFileMakeDir(u"//<userappdata>/") != TSL_OK) tslReportString(TSL_REPORT_ERROR, kCantInit);
  tslReportSetSink(tslMswLogSink);
  const std::string ini = _tslMswConfigGetIniPath();
  char16_t level[33];
  sys::GetPrivateProfileString(u"debug", u"level", u"", level, 33, ini);
  static const char16_t* const kLevels[] = {u"error", u"warning", u"message", u"information", u"debug"};
  for (int k = 0; k < 5; ++k)
    if (tslStrEqualNoCase(level, kLevels[k], 0xFFFFFFFFu)) tslMswLogLevel = k;
  if (sys::GetPrivateProfileInt(u"debug", u"file", 1, ini) != 0) {
    char16_t log[260];
    if (tslMswGetAppFilePath(log, u"log") < 260) {
      TSL_FILE* f = tslFileOpen(TSL_FILE_WRITE2, log, TSL_OPEN_CREATE | TSL_OPEN_TEXT);
      {
        TslSpinGuard g(tslReportLock());
        tslMswLogFile = f;
      }
    }
    if (sys::GetPrivateProfileInt(u"debug", u"fileFlush", 0, ini) != 0) tslMswLogFlushEach = true;
  }
  // Common controls and the 1 ms timer period need nothing here.
  _tslMswLoadDirectX();
  Call(g_hooks.configInit);
  Call(g_hooks.windowInit);
  Call(g_hooks.videoInitPools);
  if (std::atexit(tslMswTerm) != 0) tslReportString(TSL_REPORT_ERROR, kCantInit);
}

void tslMswTerm() {
  if (!g_platformStarted) return;
  g_platformStarted = false;
  tslReportSetSink(nullptr);
  {
    TslSpinGuard g(tslReportLock());
    TSL_FILE* f = tslMswLogFile;
    tslMswLogFile = nullptr;
    if (f) tslFileClose(f);
  }
  tslMswLogFlushEach = false;
  tslMswMessageOwner = nullptr;
  Call(g_hooks.videoTermPools);
  Call(g_hooks.windowTerm);
  Call(g_hooks.configTerm);
  _tslMswUnloadDirectX();
}
