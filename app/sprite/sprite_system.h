// The sprite services of the System: its device (alpha textures, locks), the configured video
// size and resource scale, and texture loading through the renderer from the unnamed pack.
#pragma once

#include "app/sprite/sprite.h"

class System;
class L3DRenderer;

// Fills out from the System and the renderer (may be null: images then load no texture). The
// unlit set-up stays whatever out held: it belongs to the owner of the renderer's shaders.
void spriteSystemFrom(SpriteSystem* out, System* system, L3DRenderer* renderer);
