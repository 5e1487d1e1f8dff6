// The configuration dialog on screen: its three windows (the main dialog with its tab pages, the
// controller settings dialog and the capture dialog) drawn with the dialog controls of
// platform/ui, laid out from the measured height of a line of text, and the user's clicks, tab
// changes, list choices, timer ticks and close buttons fed to the dialog's logic.
#pragma once

#include "framework/msw_config.h"

// The layout unit: the height of a line of sample text in the dialogs' font (0 before the
// dialog layer has started).
int tslMswConfigLayoutUnit();

// Installs the drawn view when a real display is there; false (nothing installed) without one,
// so the caller runs the dialog unshown. Removing uninstalls it.
bool tslMswConfigInstallDrawnView();
void tslMswConfigRemoveDrawnView();
// The drawn view itself, for installing it with no display check (tests on SDL's dummy driver).
TSL_MSW_CONFIGVIEW* tslMswConfigDrawnView();

// Makes the framework's message boxes and the system's (platform/ui's) drawn boxes when a real
// display is there; false, leaving them headless (standard error and the log), without one.
bool tslMswInstallDrawnMessageBoxes();
void tslMswRemoveDrawnMessageBoxes();

// The view's windows while they are open (null otherwise), for tests that drive them.
namespace ui {
struct Wnd;
}
struct TSL_MSW_CONFIGWINDOWS {
  ui::Wnd* main;
  ui::Wnd* settings;
  ui::Wnd* capture;
  ui::Wnd* mainControls[TSL_MSW_CTL_COUNT];
  ui::Wnd* settingsControls[TSL_MSW_SET_COUNT];
  ui::Wnd* captureControls[TSL_MSW_CAP_COUNT];
};
const TSL_MSW_CONFIGWINDOWS& tslMswConfigWindows();
// Called each time one of the view's windows has been shown and before its loop runs (null
// to stop); tests drive the window from here.
using TSL_MSW_CONFIGVIEWHOOK = void (*)(ui::Wnd* window, void* context);
void tslMswConfigSetViewHook(TSL_MSW_CONFIGVIEWHOOK hook, void* context);
