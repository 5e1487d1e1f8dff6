// The PCM format record of the sound system: the one record the platform's sound output and
// codec layers also take, 18 packed bytes as stored in a wave file.
#pragma once

#include "platform/sys/wave_format.h"

using sys::WAVEFORMATEX;
