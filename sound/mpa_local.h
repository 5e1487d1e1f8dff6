// Constant tables and internal routines of the MPEG audio decoder, shared by its files.
#pragma once

#include "sound/mpa_decoder.h"

// Bit rates in kbit/s: [MPEG-1 = 0, MPEG-2 and 2.5 = 1][layer - 1][index 0 .. 14].
extern const int16_t mpa_bitrates[2][3][15];
// Sample rates in Hz: [version - 1][index].
extern const int32_t mpa_samplerates[3][3];

// Layer III Huffman code tables as published: code and length of each pair (x, y) at x * size + y.
struct MPA_HUFFCODE {
  int32_t size;             // values per coordinate (0 for an empty table)
  const uint16_t* codes;
  const uint8_t* lengths;
};
extern const MPA_HUFFCODE mpa_huffcodes[16];          // tables 0 1 2 3 5 6 7 8 9 10 11 12 13 15 16 24
extern const uint8_t mpa_huff_of_table[32][2];         // table number -> code table, linbits
extern const uint8_t mpa_count1_codes[2][16];
extern const uint8_t mpa_count1_lengths[2][16];

// Scale factor band boundaries by sample-rate group (MPEG-1 44.1, 48, 32; MPEG-2 22.05, 24, 16;
// MPEG 2.5 11.025, 12, 8).
extern const int16_t mpa_sfb_long[9][23];
extern const int16_t mpa_sfb_short[9][14];
extern const uint8_t mpa_pretab[22];
extern const uint8_t mpa_slen[2][16];
extern const uint8_t mpa_lsf_nsf[6][3][4];

// Layer II allocation tables: for each sub-band its number of allocation bits followed by the
// step-count index of each allocation code from 1 on.
extern const uint8_t* const mpa_l2_alloc[5];
extern const int32_t mpa_l2_sblimit[5];
extern const int32_t mpa_steps[17];

// Half of the synthesis window D, in units of 2^-16 (D[0] .. D[256]).
extern const int32_t mpa_window_half[257];

// Internal routines.
void mpaSynth(MPA_STATE* s, int ch, const float* in, int16_t* out, int stride);
// `n` slots in a row: slot i's outputs go to out + i * 32 * stride.
void mpaSynthSlots(MPA_STATE* s, int ch, const float (*in)[32], int n, int16_t* out, int stride);
void mpaLayer1(MPA_STATE* s, MPA_DECODE* d);
void mpaLayer2(MPA_STATE* s, MPA_DECODE* d);
void mpaLayer3(MPA_STATE* s, MPA_DECODE* d);
void mpaLayer3Setup(MPA_STATE* s, int version, int sr_index);
void mpaLayer3Tables(MPA_STATE* s);

// Bit reader.
inline void mpaBitsSet(MPA_BITS* b, const uint8_t* p, const uint8_t* stop) {
  b->acc = 0;
  b->count = 0;
  b->next = p;
  b->start = p;
  b->end = stop;
  b->stop = stop;
  b->over = 0;
}

inline void mpaBitsFill(MPA_BITS* b) {
  while (b->count <= 24) {
    uint32_t byte = 0;
    if (b->next < b->stop) {
      byte = *b->next++;
    } else {
      b->over++;
    }
    b->acc |= byte << (24 - b->count);
    b->count += 8;
  }
}

// n = 0 .. 24 bits.
inline uint32_t mpaBitsGet(MPA_BITS* b, int n) {
  if (n == 0) return 0;
  if (b->count < n) mpaBitsFill(b);
  uint32_t v = b->acc >> (32 - n);
  b->acc <<= n;
  b->count -= n;
  return v;
}

inline uint32_t mpaBitsPeek(MPA_BITS* b, int n) {
  if (b->count < n) mpaBitsFill(b);
  return b->acc >> (32 - n);
}

inline void mpaBitsSkip(MPA_BITS* b, int n) {
  while (n > 24) {
    mpaBitsGet(b, 24);
    n -= 24;
  }
  mpaBitsGet(b, n);
}

// Bits read since the start of the piece.
inline int64_t mpaBitsPos(const MPA_BITS* b) {
  return (static_cast<int64_t>(b->next - b->start) + b->over) * 8 - b->count;
}

// Offset of the next byte to load from the start of the piece, counting bytes past the data.
inline int64_t mpaBitsNextByte(const MPA_BITS* b) {
  return static_cast<int64_t>(b->next - b->start) + b->over;
}
