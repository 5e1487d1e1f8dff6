// The process entry of the game: the program's arguments become the command line of the process
// entry, which runs the application's main routine between its start-up and teardown.
#include "base/dapplication.h"
#include "framework/frame_timer.h"
#include "framework/msw_config.h"
#include "framework/msw_config_view.h"
#include "framework/msw_video.h"
#include "framework/msw_window.h"
#include "framework/tsl_path.h"
#include "framework/tsl_startup.h"
#include "image/dimg_file.h"
#include "image/dimg_pixel.h"
#include "platform/ui/window.h"

#include <cstdio>

namespace {

void InitImageTables() { DimgInitYCbCrTables(); }

constexpr const char16_t* kTitle = u"Veltrana";
constexpr uint16_t kIcon = 105;

// The display modes offered, in order of preference; the user flag marks the small sizes.
const TSL_MSW_VIDEOMODE kModes[14] = {
    {0, 1280, 960, 0}, {0, 1280, 1024, 0}, {0, 1024, 768, 0}, {0, 800, 600, 1}, {0, 640, 480, 1},
    {1, 1280, 960, 0}, {1, 1280, 1024, 0}, {1, 1024, 768, 0}, {1, 800, 600, 1}, {1, 640, 480, 1},
    {2, 1280, 960, 0}, {2, 1024, 768, 0},  {2, 800, 600, 1},  {2, 640, 480, 1},
};

// Until the application's scripts name their own button layout, one layout of four directions,
// four buttons and start (keyboard defaults: the arrows, Z, X, C, V and Enter).
constexpr uint32_t kDir = TSL_MSW_INPUTBUTTON_DIRECTION | TSL_MSW_INPUTBUTTON_ANALOG;
const TSL_MSW_INPUTBUTTON kButtons[] = {
    {u"上", kDir, 0xC8}, {u"下", kDir, 0xD0}, {u"左", kDir, 0xCB}, {u"右", kDir, 0xCD}, {u"A", 0, 0x2C},
    {u"B", 0, 0x2D},     {u"C", 0, 0x2E},     {u"D", 0, 0x2F},     {u"スタート", TSL_MSW_INPUTBUTTON_OPTIONAL, 0x1C},
};
const TSL_MSW_INPUTTYPE kTypes[] = {{u"標準", kButtons, 9}};

}  // namespace

// The application's main routine until the application shell stands: the framework comes up
// (core, then the machine layer with the 3D and input objects), the configuration dialog runs
// (drawn when there is a display, else unshown as for the launcher), then the main window is
// pumped at 60 frames a second until it is closed, and everything goes down in reverse order.
int AppMain() {
  tslStartup();
  tslPathSetAppDir(kTitle);
  TSL_MSW_HOOKS hooks{};
  tslMswConfigFillHooks(&hooks);
  hooks.videoInitPools = _tslMswVideoInitPools;
  hooks.videoTermPools = _tslMswVideoTermPools;
  tslMswSetHooks(&hooks);
  tslMswInit();

  tslMswInstallDrawnMessageBoxes();
  const bool display = tslMswConfigInstallDrawnView();
  TSL_MSW_VIDEOINFO video{};
  TSL_MSW_INPUTINFO input{};
  const TSL_MSW_CONFIGINFO info{kIcon, kTitle, nullptr, &video, kModes, 14, 1024, &input, kTypes, 1, 2};
  const TSL_RESULT config = tslMswConfigRun(&info, display);
  tslMswConfigRemoveDrawnView();

  int code = 0;
  if (config == TSL_OK) {
    const TSL_MSW_WINDOW_CREATEINFO wi{TSL_MSW_WINDOW_NOVIDEO, kIcon, kTitle, &video, &input};
    if (TSL_MSW_WINDOW* window = tslMswWindowCreate(&wi)) {
      tslMswFrameTimerInit();
      FrameTimer timer;
      tslMswFrameTimerStart(&timer, 60);
      // Without a display nobody can close the window: one frame, and the run ends.
      for (bool first = true; !window->closeRequested && (display || first); first = false) {
        tslMswWindowPump(window);
        tslMswFrameTimerTick(&timer);
        tslMswFrameTimerEndFrame(&timer);
      }
      tslMswWindowDestroy(window);
    } else {
      code = 1;
    }
  }

  tslMswRemoveDrawnMessageBoxes();
  tslMswTerm();
  tslShutdown();
  tslMswSetHooks(nullptr);
  return code;
}

int main(int argc, char** argv) {
  // Looking for a display happens once, here, with the libraries' own complaints kept off
  // standard error; without one the run goes on headless and says so in one line.
  if (!ui::ProbeDisplay()) {
    fputs("veltrana: no display found; the configuration dialog runs unshown, the previous choices "
          "or the defaults are written to the ini file and logged, and the program ends\n",
          stderr);
  }
  zutl::DString line = zutl::DJoinCommandLine(argc - 1, argv + 1);
  zutl::DProcessHooks hooks;
  hooks.initImageTables = InitImageTables;
  hooks.susieInit = _DSusieInit;
  hooks.susieTerm = _DSusieTerm;
  return zutl::DWinMain(nullptr, line.c_str(), 1, &AppMain, hooks);
}
