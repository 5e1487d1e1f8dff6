// The engine base and the frame loop.
#include "app/system/engine.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/script/script_context.h"
#include "app/system/net.h"
#include "app/system/system.h"
#include "base/dfile.h"
#include "base/dmath.h"
#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/render/l3d_renderer.h"
#include "framework/tsl_core.h"
#include "framework/tsl_format.h"
#include "framework/tsl_msw_log.h"
#include "framework/tsl_path.h"
#include "platform/d3d9/d3d9_device.h"
#include "platform/sys/codepage.h"
#include "sound/lse_manager.h"

Engine::Engine() { freeRandom = tslRandCreate(0); }

Engine::~Engine() {
  delete registry;  // destroys every context still listed
  std::free(random);
  delete timer;
  std::free(freeRandom);
}

void Engine::bindSystem(System* s) {
  system = s;
  quit = 0;
  capturePath = nullptr;
  captureSpan = 0;
  captureCounter = 0;
  delete registry;
  registry = new ScriptRegistry();
  resetRequest = 0;
  taskRequest = 1;
}

void Engine::setFps(int32_t fps) {
  delete timer;
  timer = nullptr;
  if (system && system->net) system->net->setFps(fps);
  timer = new FrameTimer{};
  tslMswFrameTimerStart(timer, fps);
}

void Engine::setSeed(uint32_t s) {
  std::free(random);
  seed = s;
  random = tslRandCreate(s);
}

void Engine::setupResources() {
  setFps(60);
  const uint32_t s = (system && system->net) ? system->net->getSharedSeed() : uint32_t(std::time(nullptr));
  setSeed(s);
}

void Engine::resetTimer() {
  const uint32_t now = tslMswGetTime();
  timer->frameStart = timer->windowStart = timer->lastDraw = now;
  timer->fraction = 0;
  timer->frameLength = 0;
  timer->skip = 0;
  timer->level = 0;
  timer->levelCounter = 0;
  timer->frames = timer->framesLast = timer->drawn = timer->drawnLast = 0;
  timer->slowWindows = -1;
}

namespace {

// Saves the back buffer as "<path><n>.bmp": the file is made through the pack layer (a framework
// path), then the device writes the bitmap into it.
void Capture(System* system, const char16_t* path, uint32_t number) {
  char16_t name[128];
  tslStrPrintf(name, 128, u"%ls%u.bmp", path, number);
  const std::string name932 = sys::Utf16ToCp932(name);
  {
    zutl::DFile file;
    _lfmOpenFile(name932.c_str(), file, 12);
  }
  char16_t native[1024];
  bool saved = tslPathToNative(native, 1024, name) < 1024;
  if (saved) saved = system->device.SaveBackBuffer(sys::Utf16ToCp932(native).c_str());
  if (!saved)
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] レンダリング結果をファイルに保存できませんでした(%ls)", "Engine::run", name);
}

}  // namespace

void Engine::run() {
  L3DRenderer* renderer = system->renderer.Get();
  setupResources();
  if (renderer) renderer->StopAll();
  resetRequest = 1;
  Net* net = system->net;
  if (net) net->ready();
  resetTimer();
  uint32_t captureNumber = 0;

  while (!quit) {
    zutl::DSetFloatMode();
    const bool resetFrame = resetRequest != 0;
    resetRequest = 0;
    if (resetFrame) {
      if (net) {
        net->stop();
        net->ready();
      }
      resetTimer();
    }
    taskFlag = taskRequest;

    system->update();
    if (system->flags & kSystemQuit) throw LExceptGame();
    task();
    if (registry) registry->collectGarbageStep();
    if (taskFlag && renderer) {
      if (LSeManager* se = renderer->seManager) se->Task();
      if (L3DEffectManager* effects = renderer->effectManager) effects->Task();
    }

    const bool drawn = !timer->skip || capturePath != nullptr;
    if (drawn) {
      L3DDevice& device = system->device;
      device.Restore(device.windowFlag);
      device.SetViewportToClient();
      if (device.device) device.device->Clear(0, nullptr, d3d9::kClearZBuffer, 0, 1.0f, 0);
      draw();
    }

    if (capturePath) {
      if (captureCounter == captureSpan) {
        Capture(system, capturePath, captureNumber++);
        captureCounter = 0;
      } else {
        ++captureCounter;
      }
    }

    if (net) {
      tslMswFrameTimerSetFps(timer, net->getCatchUpHint());
      tslMswFrameTimerDelay(timer, net->getWaitTime());
    }
    tslMswFrameTimerTick(timer);

    if (drawn) {
      L3DDevice& device = system->device;
      if (!device.device || device.lostFlag ||
          d3d9::Failed(device.device->Present(nullptr, nullptr, nullptr, nullptr)))
        device.Restore(device.windowFlag);
    }

    const uint32_t elapsed = tslMswGetTime() - timer->frameStart;
    tslMswWait(elapsed < timer->frameLength ? timer->frameLength - elapsed : 0);
    timer->frameStart += timer->frameLength;
    timer->frameLength = 0;

    if (resetFrame) {
      if (net) net->start();
      resetTimer();
    }
  }
  if (net) net->stop();
}
