// The PCM and compressed wave format record shared by the sound output and the codec layers.
//
// Stored exactly as in a RIFF "fmt " chunk: 18 packed little-endian bytes, with a codec's extra
// bytes (cbSize of them) following directly, so a format block read from a file can be handed on
// as it stands.
#pragma once

#include <bit>
#include <cstdint>

namespace sys {

static_assert(std::endian::native == std::endian::little, "wave formats are read in place");

#pragma pack(push, 1)
struct WAVEFORMATEX {
  uint16_t wFormatTag;       // 1 PCM; the codec tags below
  uint16_t nChannels;
  uint32_t nSamplesPerSec;   // frames per second
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;      // bytes of one frame (PCM) or one coded block
  uint16_t wBitsPerSample;
  uint16_t cbSize;           // extra bytes after the record
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;      // MS ADPCM
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;

// The extra bytes of a format record.
inline const uint8_t* WaveFormatExtra(const WAVEFORMATEX* f) {
  return reinterpret_cast<const uint8_t*>(f) + sizeof(WAVEFORMATEX);
}

}  // namespace sys
