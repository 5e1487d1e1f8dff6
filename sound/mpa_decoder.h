// MPEG audio frame decoder: MPEG-1, MPEG-2 and MPEG 2.5, Layers I, II and III, to PCM.
//
// A plain function layer over one state record. It knows nothing of files: callers hand it the
// bytes of one frame at a time and take PCM back. It keeps no global data, so several decoders
// can run side by side; every table is either constant or computed into the state by mpaInit.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes left in MPA_STATE::status on failure (never cleared).
enum : int32_t {
  MPA_ERR_NOSYNC = 3,   // no frame sync at the given bytes
  MPA_ERR_HEADER = 4,   // reserved or free-format header field, unusable "Xing" header
  MPA_ERR_DATA = 5,     // not enough bytes
};

// The fields of the 4-byte frame header.
struct MPA_HEADER {
  int32_t version;          // 1 MPEG-1, 2 MPEG-2, 3 MPEG 2.5
  int32_t layer;            // 1, 2, 3
  int32_t crc;              // 1 when a CRC follows the header
  int32_t bitrate_index;    // 1 .. 14
  int32_t samplerate_index; // 0 .. 2
  int32_t padding;
  int32_t private_bit;
  int32_t mode;             // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int32_t mode_ext;
  int32_t copyright;
  int32_t original;
  int32_t emphasis;
};

struct MPA_FRAMEINFO : MPA_HEADER {
  int32_t channels;         // output channels
  int32_t bits;             // output bits per sample
  int32_t samplerate;       // output sample rate in Hz, after reduction
  int32_t bitrate;          // bit/s; 0 when a variable-bitrate header was found
  int32_t frames;           // frame count of the variable-bitrate header, else 0
  int32_t frame_size;       // this frame's size in bytes with a variable-bitrate header, else 0
  int32_t stream_bytes;     // byte count of the variable-bitrate header, else 0
  int32_t min_frame_size;   // smallest and largest frame size of the stream in bytes
  int32_t max_frame_size;
  int32_t out_bytes;        // output bytes per frame
};

struct MPA_DECODE : MPA_HEADER {
  int32_t bitrate;          // bit/s
  const uint8_t* src;
  int32_t src_bytes;        // in: bytes available at src; out: bytes consumed
  uint8_t* dst;
  int32_t dst_bytes;        // out: bytes written
};

struct MPA_STATE;

// Reads most significant bit first. Bytes at or past `stop` read as zero, so no read ever leaves
// the data it was given, whatever the bit stream asks for.
struct MPA_BITS {
  uint32_t acc;             // the held bits, left-aligned
  int32_t count;            // valid bits in acc
  const uint8_t* next;      // next byte to load
  const uint8_t* start;     // first byte of the current piece
  const uint8_t* end;       // bound for Layer III Huffman decoding
  const uint8_t* stop;      // first byte that is not data
  int32_t over;             // zero bytes delivered past stop
};

// One Huffman code table of Layer III prepared as a lookup: entries of a first level of
// `first_bits` bits, with further levels for longer codes.
struct MPA_HUFFLOOKUP {
  int32_t offset;           // first entry in MPA_STATE::huff_entries
  int32_t first_bits;
};

struct MPA_GRANULE {        // Layer III side information of one granule and channel
  int32_t part2_3_length;
  int32_t big_values;
  int32_t global_gain;
  int32_t scalefac_compress;
  int32_t window_switching;
  int32_t block_type;
  int32_t mixed;
  int32_t table_select[3];
  int32_t subblock_gain[3];
  int32_t region1_start;    // first line of region 1 and of region 2
  int32_t region2_start;
  int32_t preflag;
  int32_t scalefac_scale;
  int32_t count1_table;
};

typedef void (*MPA_LAYERFN)(MPA_STATE* s, MPA_DECODE* d);

struct MPA_STATE {
  MPA_BITS bits;

  // Transform factors.
  float dct_factor[31];            // 0.5 / cos(pi (2p+1) / 4n), n = 16, 8, 4, 2, 1
  float imdct_long[36][18];        // [i][k]: cos(pi / 72 (2i + 19)(2k + 1))
  float imdct_short[12][6];        // [i][k]: cos(pi / 24 (2i + 7)(2k + 1))
  alignas(16) float imdct_lanes[18][18][4];  // imdct_long rows 0 .. 8 and 18 .. 26, [i][k] x 4

  // Synthesis: per channel the transforms of the last 16 slots (32 values each, in the order the
  // window reads an even slot and in the order it reads an odd one; each slot at its place and
  // again 16 places on, so that the 16 slots from any place lie in a row) and the slot the next
  // one goes to.
  alignas(16) float synth[2][32][2][32];
  int32_t synth_pos[2];
  alignas(16) float window_a[8][32];           // synthesis window with the signs of the even slots folded in
  alignas(16) float window_b[8][32];           // ... and of the odd slots

  // Layer III tables.
  float alias_cs[8], alias_ca[8];
  float imdct_window[4][36];       // block types 0 .. 3 (type 2: the 12-point window)
  float gain_pow[262];             // 2^((i - 212) / 4): global gain + 2, mid/side lowered by 2
  float sf_pow[2][64];             // 2^(-0.5 k) and 2^(-k)
  float pow43[8207];               // |x|^(4/3) for every magnitude a Huffman value can reach
  float subblock_pow[8];           // 2^(-2 j)
  float is_ratio[2][7][2];         // MPEG-1 intensity (left, right) factors; [1]: times sqrt(2)
  float is_lsf[2][2][32][2];       // MPEG-2 intensity factors by scale, mid/side, position
  MPA_HUFFLOOKUP huff[34];         // big-value tables 0 .. 31, count1 tables A and B at 32, 33
  int32_t huff_linbits[32];
  uint32_t huff_entries[8192];
  int32_t huff_used;

  // Equalizer: when on, every transform multiplies its 32 inputs by these gains first.
  int32_t eq_on;
  float eq_gain[32];

  int32_t l3_max_line;             // highest decoded Layer III line

  // Output configuration.
  int32_t reduction;               // 0 full rate (the only rate this decoder synthesises)
  int32_t conversion;              // 0 channels as coded
  int32_t freq_limit;              // Hz

  int32_t samplerate;              // taken at mpaStart

  float samples[2304];             // Layer I/II sub-band samples; Layer III 2 x 2 x 576 lines
  float* sample_ref;

  int32_t sb_limit;
  int32_t sb_alloc;
  int32_t js_bound;
  int32_t start_version, start_layer, start_channels;  // of the frame given to mpaStart
  int32_t two_channels;            // synthesis writes two interleaved channels

  // Layer I/II tables and allocation state.
  float deq_factor[17];            // 2 / steps for the 17 step counts
  float l12_scale[64];             // 2^(1 - i/3)
  const uint8_t* l2_alloc;         // allocation table chosen at mpaStart (Layer II)
  int32_t l2_sblimit;
  int32_t allocation[2][32];
  int32_t scfsi[2][32];
  int32_t scalefactor[2][32][3];
  float sb_factor[2][32][3];
  float* sb_factor_ref;

  // Layer III state.
  int32_t l3_channels;
  int32_t l3_long_limit;
  int32_t l3_short_limit;
  const int16_t* sfb_long;         // 23 boundaries
  const int16_t* sfb_short;        // 14 boundaries
  int32_t mixed_long_bands;        // long bands of a mixed block: 8 MPEG-1, 6 otherwise
  MPA_GRANULE gr[2][2];
  int32_t scalefac[2][39];         // long: 22 bands; short: 13 bands x 3 windows
  int32_t is_illegal[2][39];       // the largest value of each scale factor's field (MPEG-2)
  int32_t lsf_granule;
  int32_t res_held;
  int32_t res_main;
  int32_t nonzero[2];
  alignas(16) float overlap[2][18][32];  // [ch][time sample][sub-band]
  int32_t ms_stereo, i_stereo;
  int32_t is_scale[2];             // MPEG-2 intensity scale of the right channel, per granule
  int16_t reorder[576];            // short blocks: line of (sub-band, window, value) order

  int32_t frame_size;
  int32_t out_bytes;
  int32_t res_bitpos;

  uint8_t reservoir[8192];

  MPA_LAYERFN layer_fn;
  int32_t status;
};

void mpaInit(MPA_STATE* s);
int mpaParseHeader(const uint8_t* bytes, MPA_HEADER* h, MPA_STATE* s);
// `size` bounds the reads of the variable-bitrate header: bytes past it count as absent.
int mpaGetFrameInfo(const uint8_t* bytes, size_t size, MPA_FRAMEINFO* info, MPA_STATE* s, int set);
int mpaStart(MPA_STATE* s, const uint8_t* bytes, int32_t count);
int mpaDecodeFrame(MPA_STATE* s, MPA_DECODE* d);

// Frame size in bytes for a header at a given sample rate; 0 for an unusable header.
int32_t mpaFrameSize(const MPA_HEADER* h, int32_t samplerate);
