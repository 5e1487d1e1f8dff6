// The pack the sound system loads its files from: the application's unnamed pack, which the
// application registers at start-up and names here.
#pragma once

#include <cstdint>

void sndSetPack(uint32_t pack);
uint32_t sndGetPack();  // 0 until set
