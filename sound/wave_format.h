// The PCM format record of the sound system.
#pragma once

#include <cstdint>

struct WAVEFORMATEX {
  uint16_t wFormatTag;       // 1 = PCM
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
