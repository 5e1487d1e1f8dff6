// The process entry of the game: the program's arguments become the command line of the process
// entry, which runs the application's main routine between its start-up and teardown.
#include "base/dapplication.h"
#include "framework/tsl_startup.h"
#include "image/dimg_file.h"
#include "image/dimg_pixel.h"

namespace {

void InitImageTables() { DimgInitYCbCrTables(); }

}  // namespace

// The application's main routine. Until the application shell stands, it brings the framework up
// (core, then the machine layer: per-user folders, ini, log file, input) and takes it down again.
int AppMain() {
  tslStartup();
  tslMswInit();
  tslMswTerm();
  tslShutdown();
  return 0;
}

int main(int argc, char** argv) {
  zutl::DString line = zutl::DJoinCommandLine(argc - 1, argv + 1);
  zutl::DProcessHooks hooks;
  hooks.initImageTables = InitImageTables;
  hooks.susieInit = _DSusieInit;
  hooks.susieTerm = _DSusieTerm;
  return zutl::DWinMain(nullptr, line.c_str(), 1, &AppMain, hooks);
}
