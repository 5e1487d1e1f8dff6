// Start-up and shut-down: the application's main routine, the routines that bring the whole
// program up and down in a fixed order, the report handler that turns every error report into
// the game-ending exception, and the registration of a family of resource archives.
#pragma once

#include <cstdint>

#include "base/lfm.h"

class Config;
class Engine;
class System;

extern Config* gConfig;
extern System* gSystem;
// The unnamed pack that the renderer's shaders and the game's 3D files are opened through.
extern lfmPack gLfmPack;

// 0 when the engine loop ended with no next engine queued; 1 when start-up failed or an exception
// ended the run.
int AppMain();
bool appInit();
void appExit();
bool _loadResource(const char16_t* name);
void appReportHandler(int kind);
// Start-up's resource step: "res", then "resL" for a valid setting 1024 wide or more, else "resS"
// (whose base archive makes the resource scale 2).
void appLoadResources(Config* config);
// The unnamed file pack (gLfmPack) over the data folder, its files read through the framework's
// file layer (archives first), as the 3D library and the sound system find them.
void appRegisterFilePack();

// The engine AppMain queues first, bound to the script directory "start". Without a factory a
// bare engine is queued.
using AppStartEngineFactory = Engine* (*)(System* system);
void appSetStartEngineFactory(AppStartEngineFactory factory);

// The platform layer's set-up that the executable adds around the framework's: after tslMswInit
// (returns whether a display exists to draw dialogs on), and before tslMswTerm.
struct AppPlatformHooks {
  bool (*afterInit)() = nullptr;
  void (*beforeTerm)() = nullptr;
};
void appSetPlatformHooks(const AppPlatformHooks& hooks);

// How the last AppMain ended: true when by a close (the quit bit, or the dialog cancelled) with no
// error report and no other exception.
bool appEndedByClose();
