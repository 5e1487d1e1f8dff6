// The block decoders behind the compression manager; for platform/acm alone.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sys/wave_format.h"

namespace acm {

// A source format, checked and with its extra fields read out.
struct Codec {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint32_t blockAlign = 0;        // bytes of one coded block (one frame for mu-law and A-law)
  uint32_t samplesPerBlock = 0;   // frames one whole block decodes to
  std::vector<int16_t> coef;      // MS ADPCM predictor pairs, two entries a pair
};

// Checks a source format (reading its cbSize extra bytes) and fills codec. False for a format
// this layer does not decode.
bool ParseCodec(const sys::WAVEFORMATEX* src, Codec* codec);

// Frames that `bytes` bytes of a block decode to: samplesPerBlock for a whole block, fewer for a
// trailing part, 0 when not even its header is there.
uint32_t BlockFrames(const Codec& c, uint32_t bytes);

// Decodes one block (or part block) of `bytes` bytes into BlockFrames(c, bytes) interleaved
// frames at out.
void DecodeBlock(const Codec& c, const uint8_t* src, uint32_t bytes, int16_t* out);

int16_t MulawToLinear(uint8_t b);
int16_t AlawToLinear(uint8_t b);

}  // namespace acm
