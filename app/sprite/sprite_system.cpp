// The sprite services of the System.
#include "app/sprite/sprite_system.h"

#include "app/system/config.h"
#include "app/system/startup.h"
#include "app/system/system.h"
#include "gfx3d/render/l3d_renderer.h"

void spriteSystemFrom(SpriteSystem* out, System* system, L3DRenderer* renderer) {
  out->device = &system->device;
  if (system->config) {
    out->screenWidth = system->config->video.mode.width;
    out->screenHeight = system->config->video.mode.height;
    out->resourceScale = system->config->resourceScale;
  }
  L3DDevice* device = &system->device;
  out->createAlphaTexture = [device](SpriteTexture& t, uint32_t w, uint32_t h) { device->CreateAlphaTexture(t, w, h); };
  out->lockTexture = [](L3DTexture* t, int32_t* pitch) { return t->Lock(t->width, t->height, pitch); };
  if (renderer) {
    out->loadTexture = [renderer](SpriteTexture& t, const char* name, uint8_t mip) {
      renderer->LoadTexture(t, gLfmPack, name, mip);
    };
    out->beginNoLightDraw = [renderer](const LMat& world, const LMat& view, const LMat& projection) {
      renderer->BeginNoLightDraw(world, view, projection);
    };
  } else {
    out->loadTexture = nullptr;
  }
}
