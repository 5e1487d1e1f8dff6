// IMA ADPCM, MS ADPCM, mu-law and A-law block decoding to 16-bit PCM.
#include "platform/acm/acm_codec.h"

#include <algorithm>
#include <cstring>

namespace acm {

namespace {

constexpr uint32_t kMaxRate = 1000000;

int16_t Read16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// ---- IMA ADPCM ----------------------------------------------------------------------------------
//
// A block starts with one 4-byte header per channel (the first sample, 16 bits, and the step
// index, then a reserved byte). The codes follow in 4-byte words, one word per channel in turn,
// each word holding 8 codes of its channel, low nibble first.

constexpr int16_t kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct ImaState {
  int32_t sample;
  int index;
  int16_t Next(unsigned code) {
    int32_t step = kImaStep[index];
    int32_t diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    sample = std::clamp(code & 8 ? sample - diff : sample + diff, -32768, 32767);
    index = std::clamp(index + kImaIndexStep[code & 7], 0, 88);
    return static_cast<int16_t>(sample);
  }
};

uint32_t ImaFrames(const Codec& c, uint32_t bytes) {
  const uint32_t head = 4u * c.channels;
  if (bytes < head) return 0;
  return std::min(c.samplesPerBlock, 1 + (bytes - head) / head * 8);
}

void ImaDecode(const Codec& c, const uint8_t* src, uint32_t bytes, int16_t* out) {
  const uint32_t ch = c.channels, frames = ImaFrames(c, bytes);
  if (!frames) return;
  ImaState st[2];
  for (uint32_t k = 0; k < ch; ++k) {
    st[k].sample = Read16(src + 4 * k);
    st[k].index = std::min<int>(src[4 * k + 2], 88);
    out[k] = static_cast<int16_t>(st[k].sample);
  }
  const uint8_t* p = src + 4 * ch;
  for (uint32_t f = 1; f < frames; f += 8) {
    for (uint32_t k = 0; k < ch; ++k) {
      for (uint32_t i = 0; i < 8 && f + i < frames; ++i) {
        unsigned code = (p[i / 2] >> ((i & 1) * 4)) & 0x0F;
        out[(f + i) * ch + k] = st[k].Next(code);
      }
      p += 4;
    }
  }
}

// ---- MS ADPCM -----------------------------------------------------------------------------------
//
// A block starts with four fields, each holding one value per channel in turn: the predictor
// number (a byte), the step, the newer sample and the older sample (16 bits each). The older
// sample is played first, then the newer; the codes follow as signed nibbles, high nibble first,
// alternating between the channels.

constexpr int32_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                  768, 614, 512, 409, 307, 230, 230, 230};

uint32_t MsFrames(const Codec& c, uint32_t bytes) {
  const uint32_t head = 7u * c.channels;
  if (bytes < head) return 0;
  return std::min(c.samplesPerBlock, 2 + 2 * (bytes - head) / c.channels);
}

void MsDecode(const Codec& c, const uint8_t* src, uint32_t bytes, int16_t* out) {
  const uint32_t ch = c.channels, frames = MsFrames(c, bytes);
  if (!frames) return;
  const uint32_t pairs = static_cast<uint32_t>(c.coef.size() / 2);
  // 64-bit, and the step held below a bound no real stream reaches, so a hostile block cannot
  // overflow.
  constexpr int64_t kStepCap = int64_t{1} << 24;
  int64_t c1[2], c2[2], step[2], s1[2], s2[2];
  for (uint32_t k = 0; k < ch; ++k) {
    uint32_t pred = src[k];
    if (pred >= pairs) pred = 0;
    c1[k] = c.coef[2 * pred];
    c2[k] = c.coef[2 * pred + 1];
    step[k] = Read16(src + ch + 2 * k);
    s1[k] = Read16(src + 3 * ch + 2 * k);
    s2[k] = Read16(src + 5 * ch + 2 * k);
    out[k] = static_cast<int16_t>(s2[k]);
    if (frames > 1) out[ch + k] = static_cast<int16_t>(s1[k]);
  }
  const uint8_t* p = src + 7 * ch;
  const uint64_t codes = static_cast<uint64_t>(frames - std::min<uint32_t>(frames, 2)) * ch;
  for (uint64_t n = 0; n < codes; ++n) {
    unsigned code = n & 1 ? p[n / 2] & 0x0F : p[n / 2] >> 4;
    uint32_t k = static_cast<uint32_t>(n % ch);
    int64_t predicted = (s1[k] * c1[k] + s2[k] * c2[k]) >> 8;
    int64_t signedCode = code & 8 ? static_cast<int64_t>(code) - 16 : static_cast<int64_t>(code);
    int16_t v = Clamp16(predicted + signedCode * step[k]);
    step[k] = std::clamp<int64_t>((kMsAdapt[code] * step[k]) >> 8, 16, kStepCap);
    s2[k] = s1[k];
    s1[k] = v;
    out[(2 + n / ch) * ch + k] = v;
  }
}

}  // namespace

// ---- G.711 --------------------------------------------------------------------------------------

int16_t MulawToLinear(uint8_t b) {
  unsigned u = ~b & 0xFFu;
  int32_t mag = ((static_cast<int32_t>(u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
  return static_cast<int16_t>(u & 0x80 ? 0x84 - mag : mag - 0x84);
}

int16_t AlawToLinear(uint8_t b) {
  unsigned a = b ^ 0x55u;
  int32_t mag = static_cast<int32_t>(a & 0x0F) << 4;
  unsigned seg = (a >> 4) & 7;
  if (seg == 0)
    mag += 8;
  else
    mag = (mag + 0x108) << (seg - 1);
  return static_cast<int16_t>(a & 0x80 ? mag : -mag);
}

bool ParseCodec(const sys::WAVEFORMATEX* src, Codec* codec) {
  if (!src) return false;
  Codec c;
  c.tag = src->wFormatTag;
  c.channels = src->nChannels;
  c.rate = src->nSamplesPerSec;
  c.blockAlign = src->nBlockAlign;
  if (c.channels < 1 || c.channels > 2 || c.rate < 1 || c.rate > kMaxRate) return false;
  const uint8_t* extra = sys::WaveFormatExtra(src);
  switch (c.tag) {
    case sys::WAVE_FORMAT_MULAW:
    case sys::WAVE_FORMAT_ALAW:
      if (src->wBitsPerSample != 8 || c.blockAlign != c.channels) return false;
      c.samplesPerBlock = 1;
      break;
    case sys::WAVE_FORMAT_IMA_ADPCM: {
      const uint32_t head = 4u * c.channels;
      if (src->wBitsPerSample != 4 || c.blockAlign < head) return false;
      const uint32_t most = 1 + (c.blockAlign - head) / head * 8;
      c.samplesPerBlock = most;
      if (src->cbSize >= 2) {
        uint32_t spb = static_cast<uint16_t>(Read16(extra));
        if (spb < 1 || spb > most) return false;
        c.samplesPerBlock = spb;
      }
      break;
    }
    case sys::WAVE_FORMAT_ADPCM: {
      const uint32_t head = 7u * c.channels;
      if (src->wBitsPerSample != 4 || c.blockAlign < head || src->cbSize < 4) return false;
      const uint32_t most = 2 + 2 * (c.blockAlign - head) / c.channels;
      uint32_t spb = static_cast<uint16_t>(Read16(extra));
      uint32_t count = static_cast<uint16_t>(Read16(extra + 2));
      if (spb < 2 || spb > most) return false;
      if (count < 1 || count > 256 || src->cbSize < 4 + 4 * count) return false;
      c.samplesPerBlock = spb;
      c.coef.resize(2 * count);
      for (uint32_t i = 0; i < 2 * count; ++i) c.coef[i] = Read16(extra + 4 + 2 * i);
      break;
    }
    default:
      return false;
  }
  *codec = std::move(c);
  return true;
}

uint32_t BlockFrames(const Codec& c, uint32_t bytes) {
  switch (c.tag) {
    case sys::WAVE_FORMAT_IMA_ADPCM:
      return ImaFrames(c, std::min(bytes, c.blockAlign));
    case sys::WAVE_FORMAT_ADPCM:
      return MsFrames(c, std::min(bytes, c.blockAlign));
    default:
      return bytes >= c.channels ? 1 : 0;
  }
}

void DecodeBlock(const Codec& c, const uint8_t* src, uint32_t bytes, int16_t* out) {
  bytes = std::min(bytes, c.blockAlign);
  switch (c.tag) {
    case sys::WAVE_FORMAT_IMA_ADPCM:
      ImaDecode(c, src, bytes, out);
      break;
    case sys::WAVE_FORMAT_ADPCM:
      MsDecode(c, src, bytes, out);
      break;
    case sys::WAVE_FORMAT_MULAW:
      if (bytes >= c.channels)
        for (uint32_t k = 0; k < c.channels; ++k) out[k] = MulawToLinear(src[k]);
      break;
    case sys::WAVE_FORMAT_ALAW:
      if (bytes >= c.channels)
        for (uint32_t k = 0; k < c.channels; ++k) out[k] = AlawToLinear(src[k]);
      break;
  }
}

}  // namespace acm
