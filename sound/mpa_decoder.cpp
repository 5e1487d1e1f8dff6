// MPEG audio decoder: headers, frame information, start, the frame loop, Layers I and II, and
// the polyphase synthesis shared by all layers.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#include <emmintrin.h>
#endif

#include "sound/mpa_local.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t bitrateOf(const MPA_HEADER* h) {
  return mpa_bitrates[h->version == 1 ? 0 : 1][h->layer - 1][h->bitrate_index] * 1000;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Frame size in bytes by the standard's formulas, integer division throughout.
int32_t frameBytes(int layer, int version, int32_t bitrate, int32_t samplerate, int padding) {
  if (samplerate <= 0) return 0;
  int64_t br = bitrate;
  if (layer == 1) return static_cast<int32_t>((12 * br / samplerate + padding) * 4);
  if (layer == 2) return static_cast<int32_t>(144 * br / samplerate + padding);
  int d = version == 1 ? 1 : 2;
  return static_cast<int32_t>(144 * br / samplerate / d + padding);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables.

static void buildHuffLookup(MPA_STATE* s);

void mpaInit(MPA_STATE* s) {
  s->reduction = 0;
  s->conversion = 0;
  s->freq_limit = 24000;

  int k = 0;
  for (int n = 16; n >= 1; n >>= 1)
    for (int p = 0; p < n; p++)
      s->dct_factor[k++] = static_cast<float>(0.5 / std::cos(kPi * (2 * p + 1) / (4.0 * n)));

  // Synthesis window: D[i] for i <= 256 as tabulated, D[512 - i] = -D[i] unless i is a multiple
  // of 64. The slot transforms hold only the 32 independent values of each 64-value vector; the
  // signs that rebuild the vector are folded into the two window halves.
  float d[512];
  for (int i = 0; i <= 256; i++) d[i] = static_cast<float>(mpa_window_half[i]);
  for (int i = 1; i < 256; i++) d[512 - i] = (i & 63) ? -d[i] : d[i];
  const float scale = 32768.0f / 65536.0f;
  for (int i = 0; i < 8; i++) {
    for (int j = 0; j < 32; j++) {
      float sa = (j < 16) ? 1.0f : (j == 16 ? 0.0f : -1.0f);
      s->window_a[i][j] = sa * d[64 * i + j] * scale;
      s->window_b[i][j] = -d[64 * i + 32 + j] * scale;
    }
  }

  for (int i = 0; i < 17; i++) s->deq_factor[i] = static_cast<float>(2.0 / mpa_steps[i]);
  for (int i = 0; i < 64; i++) s->l12_scale[i] = static_cast<float>(std::pow(2.0, 1.0 - i / 3.0));

  mpaLayer3Tables(s);
  buildHuffLookup(s);

  s->eq_on = 0;
  for (int i = 0; i < 32; i++) s->eq_gain[i] = 1.0f;
  s->sample_ref = s->samples;
  s->sb_factor_ref = &s->sb_factor[0][0][0];
}

// The Huffman codes become lookups: a first level indexed by the next `first_bits` bits whose
// entries are either a pair (bit 31, code length in bits 16..23, value x << 4 | y) or a link to a
// further level (bits used at the next level in 16..23, its first entry in 0..15).
static int buildLevel(MPA_STATE* s, int& used, const uint16_t* codes, const uint8_t* lengths,
                      int count, int size, uint32_t prefix, int prefix_len, int bits) {
  int base = used;
  used += 1 << bits;
  for (int e = 0; e < (1 << bits); e++) s->huff_entries[base + e] = 0;
  int level_end = prefix_len + bits;
  for (int e = 0; e < (1 << bits); e++) {
    uint32_t code_prefix = (prefix << bits) | e;
    int longest = 0;
    for (int i = 0; i < count; i++) {
      int len = lengths[i];
      if (len <= prefix_len) continue;
      if (len <= level_end) {
        if ((code_prefix >> (level_end - len)) == uint32_t(codes[i])) {
          uint32_t value = uint32_t((i / size) << 4 | (i % size));
          s->huff_entries[base + e] = 0x80000000u | uint32_t(len - prefix_len) << 16 | value;
        }
      } else if (uint32_t(codes[i] >> (len - level_end)) == code_prefix) {
        if (len - level_end > longest) longest = len - level_end;
      }
    }
    if (longest > 0 && s->huff_entries[base + e] == 0) {
      int sub_bits = longest > 8 ? 8 : longest;
      int sub = buildLevel(s, used, codes, lengths, count, size, code_prefix, level_end, sub_bits);
      s->huff_entries[base + e] = uint32_t(sub_bits) << 16 | uint32_t(sub);
    }
  }
  return base;
}

static void buildHuffLookup(MPA_STATE* s) {
  int used = 0;
  for (int n = 0; n < 32; n++) {
    s->huff[n].offset = -1;
    s->huff[n].first_bits = 0;
    s->huff_linbits[n] = mpa_huff_of_table[n][1];
  }
  for (int t = 1; t < 16; t++) {
    const MPA_HUFFCODE& c = mpa_huffcodes[t];
    int count = c.size * c.size, maxlen = 0;
    for (int i = 0; i < count; i++) maxlen = c.lengths[i] > maxlen ? c.lengths[i] : maxlen;
    int first = maxlen > 8 ? 8 : maxlen;
    int base = buildLevel(s, used, c.codes, c.lengths, count, c.size, 0, 0, first);
    for (int n = 0; n < 32; n++) {
      if (mpa_huff_of_table[n][0] == t) {
        s->huff[n].offset = base;
        s->huff[n].first_bits = first;
      }
    }
  }
  // Count1 codes are at most 6 bits: one level of 6 bits, value v << 3 | w << 2 | x << 1 | y.
  for (int q = 0; q < 2; q++) {
    int base = used;
    used += 64;
    for (int e = 0; e < 64; e++) {
      s->huff_entries[base + e] = 0;
      for (int i = 0; i < 16; i++) {
        int len = mpa_count1_lengths[q][i];
        if ((e >> (6 - len)) == mpa_count1_codes[q][i])
          s->huff_entries[base + e] = 0x80000000u | uint32_t(len) << 16 | uint32_t(i);
      }
    }
    s->huff[32 + q].offset = base;
    s->huff[32 + q].first_bits = 6;
  }
  s->huff_used = used;
}

// ---------------------------------------------------------------------------------------------
// Header and frame information.

int mpaParseHeader(const uint8_t* b, MPA_HEADER* h, MPA_STATE* s) {
  int id = (b[1] >> 3) & 1;
  int layer_bits = (b[1] >> 1) & 3;
  int protection = b[1] & 1;
  h->bitrate_index = b[2] >> 4;
  h->samplerate_index = (b[2] >> 2) & 3;
  h->padding = (b[2] >> 1) & 1;
  h->private_bit = b[2] & 1;
  h->mode = b[3] >> 6;
  h->mode_ext = (b[3] >> 4) & 3;
  h->copyright = (b[3] >> 3) & 1;
  h->original = (b[3] >> 2) & 1;
  h->emphasis = b[3] & 3;
  h->version = id;
  h->layer = layer_bits;
  h->crc = protection;

  if (b[0] != 0xFF || ((b[1] >> 4) != 0xF && (b[1] >> 4) != 0xE)) {
    s->status = MPA_ERR_NOSYNC;
    return 0;
  }
  h->version = (b[1] >> 4) == 0xE ? 3 : (id ? 1 : 2);
  if (h->samplerate_index >= 3 || h->bitrate_index < 1 || h->bitrate_index > 14 ||
      layer_bits < 1) {
    s->status = MPA_ERR_HEADER;
    return 0;
  }
  h->layer = 4 - layer_bits;
  h->crc = protection == 0 ? 1 : 0;
  return 1;
}

int32_t mpaFrameSize(const MPA_HEADER* h, int32_t samplerate) {
  return frameBytes(h->layer, h->version, bitrateOf(h), samplerate, h->padding);
}

int mpaGetFrameInfo(const uint8_t* bytes, size_t size, MPA_FRAMEINFO* info, MPA_STATE* s,
                    int set) {
  if (size < 4) {
    s->status = MPA_ERR_DATA;
    return 0;
  }
  MPA_HEADER h;
  if (!mpaParseHeader(bytes, &h, s)) return 0;
  int32_t bitrate = bitrateOf(&h);
  int32_t samplerate = mpa_samplerates[h.version - 1][h.samplerate_index];

  size_t pos = 4 + (h.crc ? 2 : 0);
  if (h.layer == 3) {
    if (h.version == 1)
      pos += h.mode == 3 ? 17 : 32;
    else
      pos += h.mode == 3 ? 9 : 17;
  }
  int vbr = 0;
  int32_t frames = 0, stream_bytes = 0;
  if (pos + 16 <= size && std::memcmp(bytes + pos, "Xing", 4) == 0) {
    uint32_t flags = be32(bytes + pos + 4);
    if ((flags & 3) == 0) {
      s->status = MPA_ERR_HEADER;
      return 0;
    }
    frames = static_cast<int32_t>(be32(bytes + pos + 8));
    stream_bytes = static_cast<int32_t>(be32(bytes + pos + 12));
    vbr = 1;
  } else if (pos + 18 <= size && std::memcmp(bytes + pos, "VBRI", 4) == 0) {
    stream_bytes = static_cast<int32_t>(be32(bytes + pos + 10));
    frames = static_cast<int32_t>(be32(bytes + pos + 14));
    vbr = 1;
  }

  const int16_t* row = mpa_bitrates[h.version == 1 ? 0 : 1][h.layer - 1];
  int slot = h.layer == 1 ? 4 : 1;
  int32_t frame_size = 0, min_size, max_size;
  if (vbr) {
    frame_size = frameBytes(h.layer, h.version, bitrate, samplerate, h.padding);
    min_size = frameBytes(h.layer, h.version, row[1] * 1000, samplerate, 0);
    max_size = frameBytes(h.layer, h.version, row[14] * 1000, samplerate, 0) + slot;
  } else {
    min_size = frameBytes(h.layer, h.version, bitrate, samplerate, 0);
    max_size = min_size + slot;
  }

  int samples = h.layer == 1 ? 384 : (h.layer == 2 || h.version == 1 ? 1152 : 576);
  samples >>= s->reduction;
  int channels = (h.mode == 3 || (s->conversion & 3) != 0) ? 1 : 2;
  int bits = (s->conversion & 8) ? 8 : 16;
  int32_t out_bytes = samples * channels * (bits / 8);

  static_cast<MPA_HEADER&>(*info) = h;
  info->channels = channels;
  info->bits = bits;
  info->samplerate = samplerate >> s->reduction;
  info->bitrate = vbr ? 0 : bitrate;
  info->frames = frames;
  info->frame_size = frame_size;
  info->stream_bytes = stream_bytes;
  info->min_frame_size = min_size;
  info->max_frame_size = max_size;
  info->out_bytes = out_bytes;
  if (set) {
    s->samplerate = samplerate;
    s->out_bytes = out_bytes;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Start and the frame loop.

int mpaStart(MPA_STATE* s, const uint8_t* bytes, int32_t count) {
  if (count < 156) {
    s->status = MPA_ERR_DATA;
    return 0;
  }
  // This decoder synthesises full-rate 16-bit output with the channels as coded.
  if (s->reduction != 0 || s->conversion != 0) {
    s->status = MPA_ERR_HEADER;
    return 0;
  }
  MPA_FRAMEINFO info;
  if (!mpaGetFrameInfo(bytes, static_cast<size_t>(count), &info, s, 1)) return 0;

  std::memset(s->synth, 0, sizeof(s->synth));
  s->synth_pos[0] = s->synth_pos[1] = 0;

  int32_t sr = s->samplerate;
  int32_t limit = (sr / 2 + 64 * s->freq_limit) / sr;
  int32_t top = 32 >> s->reduction;
  if (top > 8) top -= 1;
  if (limit > top) limit = top;
  if (limit < 0) limit = 0;

  s->start_version = info.version;
  s->start_layer = info.layer;
  s->start_channels = info.mode == 3 ? 1 : 2;
  s->js_bound = 32;

  if (info.layer == 1) {
    s->sb_alloc = 32;
    std::memset(s->samples, 0, sizeof(s->samples));
    s->layer_fn = mpaLayer1;
    s->two_channels = info.mode != 3;
  } else if (info.layer == 2) {
    int table;
    if (info.version != 1) {
      table = 4;
    } else {
      int per_channel = bitrateOf(&info) / 1000 / (info.mode == 3 ? 1 : 2);
      int br = bitrateOf(&info) / 1000;
      bool allowed = info.mode == 3 ? br <= 192 : (br != 32 && br != 48 && br != 56 && br != 80);
      if (!allowed) {
        s->status = MPA_ERR_HEADER;
        return 0;
      }
      if (per_channel <= 48)
        table = info.samplerate_index == 2 ? 3 : 2;
      else if (per_channel <= 80)
        table = 0;
      else
        table = info.samplerate_index == 1 ? 0 : 1;
    }
    s->l2_alloc = mpa_l2_alloc[table];
    s->l2_sblimit = mpa_l2_sblimit[table];
    s->sb_alloc = s->l2_sblimit;
    std::memset(s->samples, 0, sizeof(s->samples));
    s->layer_fn = mpaLayer2;
    s->two_channels = info.mode != 3;
  } else {
    s->sb_alloc = 32;
    s->layer_fn = mpaLayer3;
    s->two_channels = info.mode != 3 && s->conversion == 0;
  }
  s->sb_limit = limit < s->sb_alloc ? limit : s->sb_alloc;
  if (info.layer == 3) mpaLayer3Setup(s, info.version, info.samplerate_index);
  return 1;
}

int mpaDecodeFrame(MPA_STATE* s, MPA_DECODE* d) {
  if (d->src_bytes <= 4) {
    s->status = MPA_ERR_DATA;
    return 0;
  }
  if (s->layer_fn == nullptr) {
    s->status = MPA_ERR_HEADER;
    return 0;
  }
  if (!mpaParseHeader(d->src, d, s)) return 0;
  // A stream keeps its layer, version group and channel count; a frame that changes them would
  // make the output of a frame larger than the size fixed at start, so it is refused.
  if (d->layer != s->start_layer || (d->version == 1) != (s->start_version == 1) ||
      (d->mode == 3 ? 1 : 2) != s->start_channels) {
    s->status = MPA_ERR_HEADER;
    return 0;
  }
  d->bitrate = bitrateOf(d);
  int32_t size = mpaFrameSize(d, s->samplerate);
  if (d->src_bytes < size) {
    s->status = MPA_ERR_DATA;
    return 0;
  }
  s->frame_size = size;
  s->layer_fn(s, d);
  d->src_bytes = size;
  d->dst_bytes = s->out_bytes;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Polyphase synthesis.

// Four floats that add, subtract and multiply lane by lane, exactly as four separate floats do:
// the slot transforms of four slots run side by side with the same operations in the same order.
struct Lanes4 {
#if defined(__SSE2__)
  __m128 v;
  friend Lanes4 operator+(Lanes4 a, Lanes4 b) { return {_mm_add_ps(a.v, b.v)}; }
  friend Lanes4 operator-(Lanes4 a, Lanes4 b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend Lanes4 operator*(Lanes4 a, float f) { return {_mm_mul_ps(a.v, _mm_set1_ps(f))}; }
#else
  float v[4];
  friend Lanes4 operator+(Lanes4 a, Lanes4 b) {
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
  }
  friend Lanes4 operator-(Lanes4 a, Lanes4 b) {
    return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
  }
  friend Lanes4 operator*(Lanes4 a, float f) { return {{a.v[0] * f, a.v[1] * f, a.v[2] * f, a.v[3] * f}}; }
#endif
};

// Unnormalised DCT-II of N = 32, 16, ... 1 values by recursive halving; `f` holds the factors
// of this size followed by those of the smaller ones.
template <int N, typename T>
static inline void dct(const T* in, T* out, const float* f) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    constexpr int h = N / 2;
    T a[h], b[h], ra[h], rb[h];
    for (int i = 0; i < h; i++) {
      a[i] = in[i] + in[N - 1 - i];
      b[i] = (in[i] - in[N - 1 - i]) * f[i];
    }
    dct<h>(a, ra, f + h);
    dct<h>(b, rb, f + h);
    for (int k = 0; k < h - 1; k++) {
      out[2 * k] = ra[k];
      out[2 * k + 1] = rb[k] + rb[k + 1];
    }
    out[N - 2] = ra[h - 1];
    out[N - 1] = rb[h - 1];
  }
}

static inline int16_t toPcm(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(v));  // truncation toward zero
}

// Index of the transform value behind each of the two 32-value halves the window reads.
static const uint8_t kSynthIa[32] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                     0,  31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17};
static const uint8_t kSynthIb[32] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                     0,  1,  2,  3,  4,  5,  6,  7, 8, 9, 10, 11, 12, 13, 14, 15};

// Puts the transform `v` of the next slot into the channel's buffer and writes the slot's 32
// outputs.
static void synthWindow(MPA_STATE* s, int ch, const float* v, int16_t* out, int stride) {
  int pos = (s->synth_pos[ch] - 1) & 15;
  s->synth_pos[ch] = pos;
  // The slot is kept in the two orders the window reads it in (as an even and as an odd slot),
  // so that the window runs over contiguous values, four outputs at a time.
  float* va = s->synth[ch][pos][0];
  float* vb = s->synth[ch][pos][1];
  float* va2 = s->synth[ch][pos + 16][0];
  float* vb2 = s->synth[ch][pos + 16][1];
#if defined(__SSE2__)
  // va = v[16 .. 31], v[0], v[31 .. 17]; vb = v[16 .. 1], v[0 .. 15].
  for (int q = 0; q < 4; q++) {
    _mm_store_ps(va + 4 * q, _mm_loadu_ps(v + 16 + 4 * q));
    _mm_store_ps(vb + 16 + 4 * q, _mm_loadu_ps(v + 4 * q));
    __m128 r = _mm_loadu_ps(v + 13 - 4 * q);
    _mm_store_ps(vb + 4 * q, _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3)));
  }
  __m128 top = _mm_loadu_ps(v + 28);  // v28 v29 v30 v31
  _mm_store_ps(va + 16, _mm_move_ss(_mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 2, 3, 0)), _mm_load_ss(v)));
  for (int q = 1; q < 4; q++) {
    __m128 r = _mm_loadu_ps(v + 29 - 4 * q);
    _mm_store_ps(va + 16 + 4 * q, _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3)));
  }
#else
  for (int j = 0; j < 32; j++) {
    va[j] = v[kSynthIa[j]];
    vb[j] = v[kSynthIb[j]];
  }
#endif
  std::memcpy(va2, va, 32 * sizeof(float));
  std::memcpy(vb2, vb, 32 * sizeof(float));

  // acc[j] += even[j] * wa[j] + odd[j] * wb[j], slot pair by slot pair: the same operations in
  // the same order for every output as one output at a time. The 16 slots from pos on lie one
  // after the other (every slot is held twice, 16 slots apart).
  const float* p = s->synth[ch][pos][0];
  constexpr int kSlot = 64;  // floats per slot
#if defined(__SSE2__)
  __m128 acc[8];
  for (int q = 0; q < 8; q++) {
    __m128 a = _mm_setzero_ps();
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
      const float* even = p + 2 * i * kSlot + 4 * q;
      const float* odd = p + (2 * i + 1) * kSlot + 32 + 4 * q;
      __m128 t = _mm_add_ps(_mm_mul_ps(_mm_load_ps(even), _mm_load_ps(s->window_a[i] + 4 * q)),
                            _mm_mul_ps(_mm_load_ps(odd), _mm_load_ps(s->window_b[i] + 4 * q)));
      a = _mm_add_ps(a, t);
    }
    acc[q] = a;
  }
  // Clipping, then truncation toward zero; the low 16 bits of each result, as the scalar
  // conversion keeps them.
  const __m128 hi = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f);
  alignas(16) int16_t pcm[32];
  for (int q = 0; q < 8; q += 2) {
    __m128i a = _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(acc[q], hi), lo));
    __m128i b = _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(acc[q + 1], hi), lo));
    a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    _mm_store_si128(reinterpret_cast<__m128i*>(pcm + 4 * q), _mm_packs_epi32(a, b));
  }
  if (stride == 1) {
    std::memcpy(out, pcm, sizeof(pcm));
  } else {
    for (int j = 0; j < 32; j++) out[j * stride] = pcm[j];
  }
#else
  float acc[32] = {};
  for (int i = 0; i < 8; i++) {
    const float* even = p + 2 * i * kSlot;
    const float* odd = p + (2 * i + 1) * kSlot + 32;
    const float* wa = s->window_a[i];
    const float* wb = s->window_b[i];
    for (int j = 0; j < 32; j++) acc[j] += even[j] * wa[j] + odd[j] * wb[j];
  }
  for (int j = 0; j < 32; j++) out[j * stride] = toPcm(acc[j]);
#endif
}

void mpaSynth(MPA_STATE* s, int ch, const float* in, int16_t* out, int stride) {
  float x[32];
  if (s->eq_on) {
    for (int i = 0; i < 32; i++) x[i] = in[i] * s->eq_gain[i];
    in = x;
  }
  float v[32];
  dct<32>(in, v, s->dct_factor);
  synthWindow(s, ch, v, out, stride);
}

void mpaSynthSlots(MPA_STATE* s, int ch, const float (*in)[32], int n, int16_t* out, int stride) {
  alignas(16) static const float kZero[32] = {};
  for (int first = 0; first < n; first += 4) {
    int m = n - first < 4 ? n - first : 4;
    // Lane l holds slot first + l (slots past the last are zeros whose results are dropped).
    alignas(16) float eq[4][32];
    const float* row[4];
    for (int l = 0; l < 4; l++) {
      row[l] = l < m ? in[first + l] : kZero;
      if (s->eq_on) {
        for (int j = 0; j < 32; j++) eq[l][j] = row[l][j] * s->eq_gain[j];
        row[l] = eq[l];
      }
    }
    Lanes4 x[32], y[32];
    alignas(16) float v[4][32];
#if defined(__SSE2__)
    for (int j = 0; j < 32; j += 4) {
      __m128 r0 = _mm_loadu_ps(row[0] + j), r1 = _mm_loadu_ps(row[1] + j);
      __m128 r2 = _mm_loadu_ps(row[2] + j), r3 = _mm_loadu_ps(row[3] + j);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      x[j].v = r0;
      x[j + 1].v = r1;
      x[j + 2].v = r2;
      x[j + 3].v = r3;
    }
    dct<32>(x, y, s->dct_factor);
    for (int j = 0; j < 32; j += 4) {
      __m128 r0 = y[j].v, r1 = y[j + 1].v, r2 = y[j + 2].v, r3 = y[j + 3].v;
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_store_ps(v[0] + j, r0);
      _mm_store_ps(v[1] + j, r1);
      _mm_store_ps(v[2] + j, r2);
      _mm_store_ps(v[3] + j, r3);
    }
#else
    for (int j = 0; j < 32; j++)
      for (int l = 0; l < 4; l++) x[j].v[l] = row[l][j];
    dct<32>(x, y, s->dct_factor);
    for (int j = 0; j < 32; j++)
      for (int l = 0; l < 4; l++) v[l][j] = y[j].v[l];
#endif
    for (int l = 0; l < m; l++) synthWindow(s, ch, v[l], out + (first + l) * 32 * stride, stride);
  }
}

// ---------------------------------------------------------------------------------------------
// Layers I and II.

static void startFrameBits(MPA_STATE* s, const MPA_DECODE* d) {
  const uint8_t* p = d->src + 4 + (d->crc ? 2 : 0);
  mpaBitsSet(&s->bits, p, d->src + s->frame_size);
}

static int jointBound(const MPA_DECODE* d, int nch, int limit) {
  if (nch == 1) return limit;
  if (d->mode != 1) return limit;
  int b = 4 * (d->mode_ext + 1);
  return b < limit ? b : limit;
}

static void synthSlot(MPA_STATE* s, float (*sb)[32], int nch, int16_t* out) {
  for (int ch = 0; ch < nch; ch++) {
    for (int i = s->sb_limit; i < 32; i++) sb[ch][i] = 0.0f;
    mpaSynth(s, ch, sb[ch], out + ch, nch);
  }
}

void mpaLayer1(MPA_STATE* s, MPA_DECODE* d) {
  startFrameBits(s, d);
  MPA_BITS* b = &s->bits;
  int nch = s->two_channels ? 2 : 1;
  int bound = jointBound(d, nch, 32);
  for (int sb = 0; sb < 32; sb++) {
    for (int ch = 0; ch < nch; ch++) {
      if (sb < bound || ch == 0) s->allocation[ch][sb] = static_cast<int32_t>(mpaBitsGet(b, 4));
      else s->allocation[ch][sb] = s->allocation[0][sb];
    }
  }
  for (int sb = 0; sb < 32; sb++)
    for (int ch = 0; ch < nch; ch++)
      if (s->allocation[ch][sb]) s->scalefactor[ch][sb][0] = static_cast<int32_t>(mpaBitsGet(b, 6));

  int16_t* out = reinterpret_cast<int16_t*>(d->dst);
  float (*sbs)[32] = reinterpret_cast<float (*)[32]>(s->samples);
  int shared[32] = {};
  for (int slot = 0; slot < 12; slot++) {
    for (int sb = 0; sb < 32; sb++) {
      for (int ch = 0; ch < nch; ch++) {
        int a = s->allocation[ch][sb];
        float v = 0.0f;
        if (a == 15) a = 0;  // forbidden code: the sub-band is silent
        if (a) {
          int nb = a + 1;
          int code;
          if (sb >= bound && ch == 1) {
            code = shared[sb];  // jointly coded: channel 0's sample, channel 1's scale factor
          } else {
            code = static_cast<int32_t>(mpaBitsGet(b, nb));
            if (sb >= bound) shared[sb] = code;
          }
          int steps = (1 << nb) - 1;
          v = (static_cast<float>(code) - static_cast<float>(steps - 1) * 0.5f) * 2.0f /
              static_cast<float>(steps) * s->l12_scale[s->scalefactor[ch][sb][0]];
        }
        sbs[ch][sb] = v;
      }
    }
    synthSlot(s, sbs, nch, out + slot * 32 * nch);
  }
}

void mpaLayer2(MPA_STATE* s, MPA_DECODE* d) {
  startFrameBits(s, d);
  MPA_BITS* b = &s->bits;
  int nch = s->two_channels ? 2 : 1;
  int sblimit = s->l2_sblimit;
  int bound = jointBound(d, nch, sblimit);

  // Allocation: the step-count index + 1 of each sub-band and channel, 0 for none.
  const uint8_t* t = s->l2_alloc;
  const uint8_t* rows[32];
  for (int sb = 0; sb < sblimit; sb++) {
    rows[sb] = t;
    t += 1 + (1 << t[0]) - 1;
  }
  for (int sb = 0; sb < sblimit; sb++) {
    int nbal = rows[sb][0];
    for (int ch = 0; ch < nch; ch++) {
      if (sb >= bound && ch == 1) {
        s->allocation[1][sb] = s->allocation[0][sb];
        continue;
      }
      int code = static_cast<int32_t>(mpaBitsGet(b, nbal));
      s->allocation[ch][sb] = code ? rows[sb][code] + 1 : 0;
    }
  }
  for (int sb = 0; sb < sblimit; sb++)
    for (int ch = 0; ch < nch; ch++)
      if (s->allocation[ch][sb]) s->scfsi[ch][sb] = static_cast<int32_t>(mpaBitsGet(b, 2));
  for (int sb = 0; sb < sblimit; sb++) {
    for (int ch = 0; ch < nch; ch++) {
      if (!s->allocation[ch][sb]) continue;
      int32_t* sf = s->scalefactor[ch][sb];
      switch (s->scfsi[ch][sb]) {
        case 0:
          sf[0] = static_cast<int32_t>(mpaBitsGet(b, 6));
          sf[1] = static_cast<int32_t>(mpaBitsGet(b, 6));
          sf[2] = static_cast<int32_t>(mpaBitsGet(b, 6));
          break;
        case 1:
          sf[0] = sf[1] = static_cast<int32_t>(mpaBitsGet(b, 6));
          sf[2] = static_cast<int32_t>(mpaBitsGet(b, 6));
          break;
        case 2:
          sf[0] = sf[1] = sf[2] = static_cast<int32_t>(mpaBitsGet(b, 6));
          break;
        default:
          sf[0] = static_cast<int32_t>(mpaBitsGet(b, 6));
          sf[1] = sf[2] = static_cast<int32_t>(mpaBitsGet(b, 6));
          break;
      }
      int q = s->allocation[ch][sb] - 1;
      for (int p = 0; p < 3; p++) s->sb_factor[ch][sb][p] = s->deq_factor[q] * s->l12_scale[sf[p]];
    }
  }

  int16_t* out = reinterpret_cast<int16_t*>(d->dst);
  float (*sbs)[3][32] = reinterpret_cast<float (*)[3][32]>(s->samples);  // [ch][sample][sb]
  int shared[32][3] = {};
  for (int gr = 0; gr < 12; gr++) {
    int part = gr >> 2;
    for (int sb = 0; sb < 32; sb++) {
      for (int ch = 0; ch < nch; ch++) {
        if (sb >= sblimit || !s->allocation[ch][sb]) {
          sbs[ch][0][sb] = sbs[ch][1][sb] = sbs[ch][2][sb] = 0.0f;
          continue;
        }
        int q = s->allocation[ch][sb] - 1;
        int steps = mpa_steps[q];
        int codes[3];
        if (sb >= bound && ch == 1) {
          // Jointly coded: channel 1 takes channel 0's codes with its own scale factors.
          for (int i = 0; i < 3; i++) codes[i] = shared[sb][i];
        } else {
          if (steps == 3 || steps == 5 || steps == 9) {
            int bits = steps == 3 ? 5 : (steps == 5 ? 7 : 10);
            int c = static_cast<int32_t>(mpaBitsGet(b, bits));
            for (int i = 0; i < 3; i++) {
              codes[i] = c % steps;
              c /= steps;
            }
          } else {
            int bits = q == 2 ? 3 : q;  // 7 steps: 3 bits; 15 steps: 4 bits ... 65535: 16 bits
            for (int i = 0; i < 3; i++) codes[i] = static_cast<int32_t>(mpaBitsGet(b, bits));
          }
          if (sb >= bound)
            for (int i = 0; i < 3; i++) shared[sb][i] = codes[i];
        }
        float f = s->sb_factor[ch][sb][part];
        float mid = static_cast<float>(steps - 1) * 0.5f;
        for (int i = 0; i < 3; i++) sbs[ch][i][sb] = (static_cast<float>(codes[i]) - mid) * f;
      }
    }
    for (int i = 0; i < 3; i++) {
      for (int ch = 0; ch < nch; ch++) {
        for (int sb = s->sb_limit; sb < 32; sb++) sbs[ch][i][sb] = 0.0f;
        mpaSynth(s, ch, sbs[ch][i], out + (gr * 3 + i) * 32 * nch + ch, nch);
      }
    }
  }
}
