// The System: the one object that owns what outlives a single engine (the main window, the 3D
// device, the sound manager, the renderer, the input table, the network object, the players'
// button banks, the music player, the saved parameters) and the current and next engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/rcptr.h"
#include "framework/button_bank.h"
#include "framework/msw_records.h"
#include "framework/tsl_core.h"
#include "gfx3d/device/l3d_device.h"
#include "sound/dsnd_manager.h"

class BgmPlayer;
class Config;
class Engine;
class InputTable;
class L3DRenderer;
class LSeManager;
class Net;
class ScriptRegistry;
class System;
struct TSL_MSW_WINDOW;

// Builds a freshly made renderer for the next engine. The System's own builder opens
// "sys/renderer.csa" of the unnamed pack and creates the renderer on its device and sound manager;
// tests put in another with systemSetRendererBuilder (null: the System's own again).
using SystemRendererBuilder = void (*)(System* system, L3DRenderer* renderer);
void systemSetRendererBuilder(SystemRendererBuilder builder);
void systemBuildRenderer(System* system, L3DRenderer* renderer);

constexpr uint32_t kSystemInitialised = 0x1;
constexpr uint32_t kSystemQuit = 0x2;

class System {
 public:
  System();
  // Saving "prm" is appExit's step (saveParameters); this tears everything down.
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  void init();
  void update();
  // In lounge mode, consumes every whole record waiting in the lounge pipe; the quit record sets
  // the quit bit.
  void pollLounge();
  void resetRenderer();
  void resizeIntegerParameters(uint32_t n);
  void resizeStringParameters(uint32_t n);
  void run();
  // The lounge connection: in lounge mode reads the role record and connects (every failure is
  // fatal), leaving the role and delay here and the socket in the lounge state; role 0 otherwise.
  void connectLounge();

  // "prm": read at init, written by appExit through a new file that replaces the old one only
  // when every write succeeded. Failures are fatal reports.
  void loadParameters(const char16_t* path);
  void saveParameters(const char16_t* path);
  void saveParameters();

  // The one value of the i-th string parameter (always terminated).
  const char16_t* stringParameter(uint32_t i) const { return static_cast<const char16_t*>(strings[i]->data); }
  void setStringParameter(uint32_t i, const char16_t* text);

  Config* config = nullptr;
  uint32_t flags = 0;
  ScriptRegistry* registry = nullptr;
  TSL_MSW_WINDOW* window = nullptr;
  L3DDevice device;
  zutl::DsndManager sound;
  zutl::rcptr<L3DRenderer> renderer;  // rebuilt before every engine
  InputTable* inputTable = nullptr;
  Net* net = nullptr;
  TSL_MSW_BUTTONBANK* inputEngines[4] = {};
  BgmPlayer* bgm = nullptr;
  uint32_t integerCount = 0;
  int32_t* integers = nullptr;
  uint32_t stringCount = 0;
  TSL_ARRAY** strings = nullptr;
  float volumes[3] = {1.0f, 1.0f, 1.0f};
  Engine* currentEngine = nullptr;
  Engine* nextEngine = nullptr;

  int32_t loungeRole = 0;
  intptr_t loungeSocket = -1;  // the lounge socket once handed to the network object
  uint32_t loungeDelay = 0;

  // A close asked for from outside the window (a signal, a frame budget): read by update as the
  // window's close request is.
  static void requestClose();
  static void setCloseAfterFrames(uint32_t frames);  // 0: none
};

extern System* gSystem;

// The configured adapter's entry in the 3D library's table: the same device identifier, after as
// many entries of it as lower-numbered adapters have. Fatal when none matches.
uint32_t systemTranslateAdapter(uint32_t adapter);
// The device's depth, size and creation flags from the video setting; fatal for an unknown mode.
void systemDeviceParameters(const TSL_MSW_VIDEOINFO& video, uint32_t* depth, uint32_t* width, uint32_t* height,
                            uint32_t* deviceFlags);

// The music is muted when the ini's "debug" key "bgmMute" says "true" in any case.
bool systemReadBgmMute(const std::string& iniPath);

// Button bank creation with the game's windows; fatal when it fails.
TSL_MSW_BUTTONBANK* systemCreateInputEngine(const TSL_MSW_INPUTDEVICE& device);
// Step 9's local-play rule: slot 0 always, slot n of 1-3 when the window has pad n.
void systemCreateLocalInputEngines(TSL_MSW_BUTTONBANK* (&engines)[4], bool (&hasPad)[4],
                                   TSL_MSW_INPUTDEVICE (*deviceOf)(void* context, uint32_t slot), void* context);
