// The menu engine: runs one directory of compiled scripts (the title, the menus) with a sprite
// layer, the directory's sound-effect group "seList", one controller per input engine present
// at set-up and the saved parameters. A script ends it by queuing the next engine or none.
#pragma once

#include <string>

#include "app/system/engine.h"
#include "app/sprite/sprite.h"
#include "sound/lse_manager.h"

class ControllerInput;
class ScriptContext;
class ScriptObject;

namespace simple {

class Engine : public ::Engine {
 public:
  Engine() = default;
  // Frees the engine's resources only when it was set up (a queued engine replaced before it
  // ran frees only its base part).
  ~Engine() override;

  // The engine binding, then the directory name interned in the new registry.
  void bind(System* system, const char16_t* directory);
  void setupResources() override;
  void task() override;
  void draw() override;
  // (Re)builds the sprite layer, the sound-effect group and the script context, and runs "main".
  void setupScript();

  const char16_t* directoryName = nullptr;
  const char16_t* directoryPath = nullptr;  // non-null exactly when set up
  SpriteManager* sprites = nullptr;
  SpriteSystem* spriteSystem = nullptr;
  LSeManager::_GROUPINFO* seGroup = nullptr;
  ControllerInput* controllers[4] = {};
  ScriptContext* context = nullptr;
  std::u16string capturePrefix;  // the capture path of the test setting VEL_CAPTURE

 private:
  // Frees the script context, the sound-effect group and the sprite layer.
  void releaseScript();
};

// The sprite natives, then the menu natives, on the context's root table.
void registerSimpleNatives(ScriptContext* context);

// A new menu engine bound to the System for the directory (for AppMain's first engine and
// globalPrepareNextSimpleEngine).
::Engine* createSimpleEngine(System* system, const char16_t* directory);

}  // namespace simple
