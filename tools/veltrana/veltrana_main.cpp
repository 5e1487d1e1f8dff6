// The process entry of the game: the program's arguments become the command line of the process
// entry, which runs the application's main routine between its start-up and teardown.
#include "base/dapplication.h"

// The application's main routine. Until the application shell stands, it starts and ends at once.
int AppMain() { return 0; }

int main(int argc, char** argv) {
  zutl::DString line = zutl::DJoinCommandLine(argc - 1, argv + 1);
  zutl::DProcessHooks hooks;
  return zutl::DWinMain(nullptr, line.c_str(), 1, &AppMain, hooks);
}
