// Start-up and shut-down of the framework: the core layer (tslStartup / tslShutdown) and the
// machine layer (tslMswInit / tslMswTerm). Each start-up runs once and registers its shut-down
// with the exit list; each shut-down runs once, so the explicit call and the exit-time call of the
// same shut-down do not collide.
#pragma once

#include <string>

#include "framework/msw_input.h"

void tslStartup();
void tslShutdown();
void tslMswInit();
void tslMswTerm();
bool _tslStartupDone();
bool _tslMswInitDone();

// The 3D and input objects made at start-up, or null when their layers are missing. The layers
// that provide them install their loaders through the hooks below.
extern void* tslMswDirect3D;
// tslMswDirectInput is declared with the input devices (framework/msw_input.h).

// Steps of the machine layer's start-up that belong to other layers (3D and input objects, the
// configuration dialog's class and entry points, the main window's class and theme, the video
// path's pools). Each is optional; a missing one leaves its objects null.
struct TSL_MSW_HOOKS {
  void (*loadDirectX)();
  void (*unloadDirectX)();
  void (*configInit)();
  void (*configTerm)();
  void (*windowInit)();
  void (*windowTerm)();
  void (*videoInitPools)();
  void (*videoTermPools)();
};
void tslMswSetHooks(const TSL_MSW_HOOKS* hooks);

void _tslMswLoadDirectX();
void _tslMswUnloadDirectX();

// The ini file: the application file path with the extension "ini", in native form (UTF-8).
std::string _tslMswConfigGetIniPath();
