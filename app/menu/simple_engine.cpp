#include "app/menu/simple_engine.h"

#include <cstdlib>
#include <string>

#include "app/input/controller.h"
#include "app/input/input_table.h"
#include "app/script/native_binding.h"
#include "app/script/script_context.h"
#include "app/sprite/sprite_natives.h"
#include "app/sprite/sprite_system.h"
#include "app/system/global_natives.h"
#include "app/system/random_draw.h"
#include "app/system/se_group_load.h"
#include "app/system/system.h"
#include "gfx3d/render/l3d_renderer.h"
#include "base/lerr.h"
#include "framework/tsl_core.h"
#include "framework/tsl_path.h"
#include "platform/sys/codepage.h"
#include "sound/bgm_player.h"

namespace simple {

namespace {

LSeManager* seManagerOf(System* system) {
  return system && system->renderer ? system->renderer->seManager : nullptr;
}

}  // namespace

Engine::~Engine() {
  if (directoryPath) {
    releaseScript();
    for (ControllerInput*& c : controllers) {
      delete c;
      c = nullptr;
    }
    delete spriteSystem;
    spriteSystem = nullptr;
    directoryPath = nullptr;
  }
}

void Engine::bind(System* s, const char16_t* directory) {
  bindSystem(s);
  directoryName = registry->internString(directory ? directory : u"");
}

void Engine::setupResources() {
  ::Engine::setupResources();
  directoryPath = registry->internDirectory(directoryName);
  sprites = nullptr;
  seGroup = nullptr;
  for (uint32_t i = 0; i < 4; ++i) {
    if (system && system->inputEngines[i]) controllers[i] = new ControllerInput(kHistoryNone, &system->inputEngines[i]);
  }
  context = nullptr;
  setupScript();
}

void Engine::releaseScript() {
  if (context) {
    ScriptContext::destroy(context);
    context = nullptr;
  }
  if (seGroup) {
    if (LSeManager* m = seManagerOf(system)) m->UnloadGroup(seGroup);
    seGroup = nullptr;
  }
  if (sprites) {
    sprites->release();
    delete sprites;
    sprites = nullptr;
  }
}

void Engine::setupScript() {
  releaseScript();
  if (!spriteSystem) {
    spriteSystem = new SpriteSystem();
    // Images load their textures through the System's renderer.
    spriteSystemFrom(spriteSystem, system, system->renderer.Get());
  }
  sprites = new SpriteManager();
  sprites->init(spriteSystem);
  seGroup = loadSeGroup(seManagerOf(system), u"seList", directoryPath);
  context = ScriptContext::create(registry);
  registerSimpleNatives(context);
  context->loadScript(directoryPath, u"main", this, this);
}

void Engine::task() {
  for (ControllerInput* c : controllers) {
    if (c) c->refresh();
  }
  if (context) context->work();
}

void Engine::draw() {
  d3d9::Device* d = system ? system->device.device : nullptr;
  if (!d) return;
  d->BeginScene();
  if (sprites) sprites->draw();
  d->EndScene();
}

namespace {

// VEL_CAPTURE=DIR,SPAN (a test setting): each menu engine captures every SPAN + 1 frames into
// DIR as "<k>_<directory>_<n>.bmp", k counting the engines of the run.
void applyCaptureSetting(Engine* e) {
  const char* setting = std::getenv("VEL_CAPTURE");
  if (!setting || !*setting) return;
  std::string text = setting;
  const size_t comma = text.rfind(',');
  if (comma == std::string::npos) return;
  const std::string dir = text.substr(0, comma);
  const long span = std::strtol(text.c_str() + comma + 1, nullptr, 10);
  static uint32_t engines = 0;
  std::u16string name = e->directoryName;
  for (char16_t& c : name) {
    if (c == u'/') c = u'_';
  }
  char16_t folder[1024];
  if (tslPathFromNative(1024, folder, sys::Utf8ToUtf16(dir).c_str()) >= 1024) return;
  std::u16string prefix = std::u16string(folder) + u"/" + sys::Utf8ToUtf16(std::to_string(engines++)) + u"_" +
                          name + u"_";
  e->capturePrefix = prefix;
  e->capturePath = e->capturePrefix.c_str();
  e->captureSpan = span < 0 ? 0u : static_cast<uint32_t>(span);
}

}  // namespace

::Engine* createSimpleEngine(System* system, const char16_t* directory) {
  auto* e = new Engine();
  e->bind(system, directory);
  applyCaptureSetting(e);
  return e;
}

// ---- Natives --------------------------------------------------------------------------------------

namespace {

Engine* menu(HSQUIRRELVM v) {
  return static_cast<Engine*>(scriptGetOwnerRecord(v)->firstOwner);
}

struct MenuSource {
  static SpriteManager* manager(HSQUIRRELVM v) { return menu(v)->sprites; }
  static const char16_t* directory(HSQUIRRELVM v) { return menu(v)->directoryPath; }
};

void globalPrepareNextSimpleEngine(HSQUIRRELVM v, ScriptObject table) {
  std::u16string dir;
  SQInteger top = sq_gettop(v);
  if (scriptGetSlot(table, u"dir")) {
    const SQChar* s = nullptr;
    if (sq_gettype(v, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -1, &s)) && s) dir = s;
  }
  sq_settop(v, top);
  System* system = menu(v)->system;
  // The engine it replaces was never set up: deleting it frees only its base part.
  delete system->nextEngine;
  system->nextEngine = createSimpleEngine(system, dir.c_str());
}

void globalPrepareNextVxEngine(HSQUIRRELVM, ScriptObject) {
  tslReport(TSL_REPORT_ERROR, u"Error: [%ls] 対戦はまだ利用できません。", u"globalPrepareNextVxEngine");
  throw LExceptGame();
}

void engineReload(HSQUIRRELVM) {}

void engineResetFrameController(HSQUIRRELVM v) {
  menu(v)->resetTimer();
}

void engineSetFps(HSQUIRRELVM v, int32_t fps) {
  menu(v)->setFps(fps < 1 ? 1 : fps);
}

void engineSetAudioVolume(HSQUIRRELVM v, int32_t type, float volume) {
  System* system = menu(v)->system;
  LSeManager* m = seManagerOf(system);
  // Only three types exist, with or without a sound-effect manager; nothing is stored otherwise.
  if (type < 0 || type > 2 || (m && static_cast<uint32_t>(type) >= m->typeCount)) {
    lerrFatal("[LSeManager::configureTypeSetting] \x94\xCD\x88\xCD\x8A\x4F(%u)", static_cast<uint32_t>(type));
  }
  system->volumes[type] = volume;
  if (m) m->configureTypeSetting(static_cast<uint32_t>(type), volume);
}

void engineSwitchSeGroup(HSQUIRRELVM v, const SQChar* name) {
  Engine* e = menu(v);
  LSeManager* m = seManagerOf(e->system);
  if (e->seGroup) {
    if (m) m->UnloadGroup(e->seGroup);
    e->seGroup = nullptr;
  }
  if (name && *name) e->seGroup = loadSeGroup(m, name, e->directoryPath);
}

void enginePlaySe(HSQUIRRELVM v, int32_t n) {
  Engine* e = menu(v);
  LSeManager* m = seManagerOf(e->system);
  if (n >= 0 && e->seGroup && m) m->Play(e->seGroup, static_cast<uint32_t>(n), nullptr, nullptr);
}

float engineGetRandomValue(HSQUIRRELVM v) {
  return randomValue(menu(v)->random);
}

int32_t engineGetRandomRange(HSQUIRRELVM v, int32_t a, int32_t b) {
  return randomRange(a, b, menu(v)->random);
}

void inputCustomize(HSQUIRRELVM v, const SQChar* path) {
  InputTable* t = menu(v)->system->inputTable;
  if (t) t->setMappingScript(path);
}

// Controllers 0-3; a negative number names controller 0, a larger one none.
ControllerInput* controllerOf(HSQUIRRELVM v, int32_t n) {
  if (n < 0) n = 0;
  if (n > 3) return nullptr;
  return menu(v)->controllers[n];
}

bool ctrlIsExist(HSQUIRRELVM v, int32_t n) {
  return controllerOf(v, n) != nullptr;
}

bool ctrlGetStatus(HSQUIRRELVM v, int32_t n, int32_t button) {
  ControllerInput* c = controllerOf(v, n);
  return c && button >= 0 && button < 16 && c->status[button] != 0;
}

bool ctrlGetEvent(HSQUIRRELVM v, int32_t n, int32_t button) {
  ControllerInput* c = controllerOf(v, n);
  return c && button >= 0 && button < 16 && c->event[button] != 0;
}

BgmPlayer* bgmOf(HSQUIRRELVM v) {
  return menu(v)->system ? menu(v)->system->bgm : nullptr;
}

void bgmPlay(HSQUIRRELVM v, const SQChar* intro, const SQChar* loop, bool repeat) {
  if (BgmPlayer* b = bgmOf(v)) b->play(intro, menu(v)->directoryPath, loop, repeat);
}

void bgmStop(HSQUIRRELVM v) {
  if (BgmPlayer* b = bgmOf(v)) b->stopMusic();
}

void bgmSetVolume(HSQUIRRELVM v, float volume) {
  if (BgmPlayer* b = bgmOf(v)) b->setMusicVolume(volume);
}

void bgmFadeout(HSQUIRRELVM v, int32_t ms) {
  if (BgmPlayer* b = bgmOf(v)) b->fadeMusic(ms < 0 ? 1 : ms);
}

void bgmPlaySound(HSQUIRRELVM v, int32_t type, const SQChar* name) {
  if (type < 0 || type > 2) scriptFatalIndex(u"[%ls] Script Error: invalid sound type(%d)", type);
  if (BgmPlayer* b = bgmOf(v)) b->playSound(static_cast<uint32_t>(type), menu(v)->directoryPath, name);
}

}  // namespace

void registerSimpleNatives(ScriptContext* context) {
  ScriptObject root = context->getRootTable();
  registerSpriteNatives(root);
  registerGlobalParameterNatives(root);
  registerNative(root, u"globalPrepareNextSimpleEngine", &globalPrepareNextSimpleEngine);
  registerNative(root, u"globalPrepareNextVxEngine", &globalPrepareNextVxEngine);
  registerEngineRequestExit(root);
  registerNative(root, u"engineReload", &engineReload);
  registerNative(root, u"engineResetFrameController", &engineResetFrameController);
  registerNative(root, u"engineSetFps", &engineSetFps);
  registerNative(root, u"engineSetAudioVolume", &engineSetAudioVolume);
  registerNative(root, u"engineSwitchSeGroup", &engineSwitchSeGroup);
  registerNative(root, u"enginePlaySe", &enginePlaySe);
  registerNative(root, u"engineGetRandomValue", &engineGetRandomValue);
  registerNative(root, u"engineGetRandomRange", &engineGetRandomRange);
  registerSpriteImageCreator<MenuSource>(root);
  registerSpriteCreators<MenuSource>(root);
  registerNative(root, u"inputCustomize", &inputCustomize);
  registerNative(root, u"ctrlIsExist", &ctrlIsExist);
  registerNative(root, u"ctrlGetStatus", &ctrlGetStatus);
  registerNative(root, u"ctrlGetEvent", &ctrlGetEvent);
  registerNative(root, u"bgmPlay", &bgmPlay);
  registerNative(root, u"bgmStop", &bgmStop);
  registerNative(root, u"bgmSetVolume", &bgmSetVolume);
  registerNative(root, u"bgmFadeout", &bgmFadeout);
  registerNative(root, u"bgmPlaySound", &bgmPlaySound);
}

}  // namespace simple
