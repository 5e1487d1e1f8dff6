// The sprite services of the System: its device (alpha textures, locks), the configured video
// size and resource scale, and texture loading through the renderer from the unnamed pack.
#pragma once

#include "app/sprite/sprite.h"

class System;
class L3DRenderer;

// Fills out from the System and the renderer: texture loading and the unlit set-up are the
// renderer's. Without a renderer images load no texture and the unlit set-up stays whatever out
// held.
void spriteSystemFrom(SpriteSystem* out, System* system, L3DRenderer* renderer);
