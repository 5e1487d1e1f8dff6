// MPEG audio Layer III: side information, the bit reservoir, scale factors, Huffman decoding,
// requantisation, stereo processing, antialias and the hybrid filter bank.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "sound/mpa_local.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;

// One scale factor band as laid out in a granule's lines: `count` lines from `first`, with the
// index of its scale factor, its window (-1 for a long band) and its band number.
struct Band {
  int first, count, sf, window, sfb;
};

// The bands of a granule in line order. Returns their number.
int bandsOf(const MPA_STATE* s, const MPA_GRANULE* g, Band* out) {
  int n = 0;
  const int16_t* L = s->sfb_long;
  const int16_t* S = s->sfb_short;
  bool shortb = g->window_switching && g->block_type == 2;
  int first_short = 0;
  if (!shortb || g->mixed) {
    int long_bands = shortb ? s->mixed_long_bands : 22;
    for (int b = 0; b < long_bands; b++) out[n++] = {L[b], L[b + 1] - L[b], b, -1, b};
    first_short = 3;
  }
  if (shortb) {
    for (int b = first_short; b < 13; b++) {
      int w = S[b + 1] - S[b];
      for (int win = 0; win < 3; win++) out[n++] = {3 * S[b] + win * w, w, 3 * b + win, win, b};
    }
  }
  return n;
}

}  // namespace

void mpaLayer3Tables(MPA_STATE* s) {
  static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; i++) {
    double sq = std::sqrt(1.0 + c[i] * c[i]);
    s->alias_cs[i] = static_cast<float>(1.0 / sq);
    s->alias_ca[i] = static_cast<float>(c[i] / sq);
  }
  for (int i = 0; i < 36; i++) {
    s->imdct_window[0][i] = static_cast<float>(std::sin(kPi / 36 * (i + 0.5)));
    double v1, v3;
    if (i < 18) v1 = std::sin(kPi / 36 * (i + 0.5));
    else if (i < 24) v1 = 1.0;
    else if (i < 30) v1 = std::sin(kPi / 12 * (i - 18 + 0.5));
    else v1 = 0.0;
    if (i < 6) v3 = 0.0;
    else if (i < 12) v3 = std::sin(kPi / 12 * (i - 6 + 0.5));
    else if (i < 18) v3 = 1.0;
    else v3 = std::sin(kPi / 36 * (i + 0.5));
    s->imdct_window[1][i] = static_cast<float>(v1);
    s->imdct_window[3][i] = static_cast<float>(v3);
    s->imdct_window[2][i] = i < 12 ? static_cast<float>(std::sin(kPi / 12 * (i + 0.5))) : 0.0f;
  }
  for (int k = 0; k < 18; k++)
    for (int i = 0; i < 36; i++)
      s->imdct_long[i][k] = static_cast<float>(std::cos(kPi / 72 * (2 * i + 19) * (2 * k + 1)));
  for (int i = 0; i < 18; i++)
    for (int k = 0; k < 18; k++)
      for (int l = 0; l < 4; l++) s->imdct_lanes[i][k][l] = s->imdct_long[i < 9 ? i : 9 + i][k];
  for (int k = 0; k < 6; k++)
    for (int i = 0; i < 12; i++)
      s->imdct_short[i][k] = static_cast<float>(std::cos(kPi / 24 * (2 * i + 7) * (2 * k + 1)));

  for (int i = 0; i < 262; i++) s->gain_pow[i] = static_cast<float>(std::pow(2.0, (i - 212) / 4.0));
  for (int k = 0; k < 64; k++) {
    s->sf_pow[0][k] = static_cast<float>(std::pow(2.0, -0.5 * k));
    s->sf_pow[1][k] = static_cast<float>(std::pow(2.0, -1.0 * k));
  }
  for (int i = 0; i < 8207; i++) s->pow43[i] = static_cast<float>(std::pow(double(i), 4.0 / 3.0));
  for (int j = 0; j < 8; j++) s->subblock_pow[j] = static_cast<float>(std::pow(2.0, -2.0 * j));

  const double r2 = std::sqrt(2.0);
  for (int p = 0; p < 7; p++) {
    double l, r;
    if (p == 6) {
      l = 1.0;
      r = 0.0;
    } else {
      double k = std::tan(p * kPi / 12);
      l = k / (1 + k);
      r = 1 / (1 + k);
    }
    s->is_ratio[0][p][0] = static_cast<float>(l);
    s->is_ratio[0][p][1] = static_cast<float>(r);
    s->is_ratio[1][p][0] = static_cast<float>(l * r2);
    s->is_ratio[1][p][1] = static_cast<float>(r * r2);
  }
  for (int sc = 0; sc < 2; sc++) {
    double io = sc ? std::pow(2.0, -0.5) : std::pow(2.0, -0.25);
    for (int p = 0; p < 32; p++) {
      double l = 1.0, r = 1.0;
      if (p & 1) l = std::pow(io, (p + 1) / 2);
      else if (p) r = std::pow(io, p / 2);
      for (int ms = 0; ms < 2; ms++) {
        s->is_lsf[sc][ms][p][0] = static_cast<float>(ms ? l * r2 : l);
        s->is_lsf[sc][ms][p][1] = static_cast<float>(ms ? r * r2 : r);
      }
    }
  }
}

void mpaLayer3Setup(MPA_STATE* s, int version, int sr_index) {
  int group = (version - 1) * 3 + sr_index;
  s->sfb_long = mpa_sfb_long[group];
  s->sfb_short = mpa_sfb_short[group];
  s->mixed_long_bands = version == 1 ? 8 : 6;
  int boundary = version == 1 ? 576 : s->sfb_long[21];
  int top = 18 * s->sb_limit;
  s->l3_max_line = std::min(boundary + 8, top);
  s->l3_long_limit = std::min(boundary, s->l3_max_line);
  int short_boundary = version == 1 ? 192 : s->sfb_short[12];
  s->l3_short_limit = std::min(3 * short_boundary, s->l3_max_line);
  s->l3_channels = s->start_channels;
  s->res_held = 0;
  s->res_main = 0;
  s->lsf_granule = 0;
  s->nonzero[0] = s->nonzero[1] = 0;
  std::memset(s->overlap, 0, sizeof(s->overlap));
  std::memset(s->scalefac, 0, sizeof(s->scalefac));
  std::memset(s->is_illegal, 0, sizeof(s->is_illegal));

  // Short blocks hold their lines band by band, each band window by window; the filter bank
  // reads them sub-band by sub-band, window by window.
  for (int sb = 0; sb < 32; sb++) {
    for (int w = 0; w < 3; w++) {
      for (int k = 0; k < 6; k++) {
        int f = sb * 6 + k;
        int b = 0;
        while (b < 12 && s->sfb_short[b + 1] <= f) b++;
        int width = s->sfb_short[b + 1] - s->sfb_short[b];
        s->reorder[sb * 18 + w * 6 + k] =
            static_cast<int16_t>(3 * s->sfb_short[b] + w * width + (f - s->sfb_short[b]));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------

static void readSideInfo(MPA_STATE* s, MPA_BITS* b, int lsf, int nch, int* main_data_begin) {
  *main_data_begin = static_cast<int>(mpaBitsGet(b, lsf ? 8 : 9));
  mpaBitsGet(b, lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
  if (!lsf)
    for (int ch = 0; ch < nch; ch++)
      for (int g = 0; g < 4; g++) s->scfsi[ch][g] = static_cast<int32_t>(mpaBitsGet(b, 1));
  int ngr = lsf ? 1 : 2;
  for (int gr = 0; gr < ngr; gr++) {
    for (int ch = 0; ch < nch; ch++) {
      MPA_GRANULE* g = &s->gr[gr][ch];
      g->part2_3_length = static_cast<int32_t>(mpaBitsGet(b, 12));
      g->big_values = std::min<int32_t>(static_cast<int32_t>(mpaBitsGet(b, 9)), 288);
      g->global_gain = static_cast<int32_t>(mpaBitsGet(b, 8));
      g->scalefac_compress = static_cast<int32_t>(mpaBitsGet(b, lsf ? 9 : 4));
      g->window_switching = static_cast<int32_t>(mpaBitsGet(b, 1));
      if (g->window_switching) {
        g->block_type = static_cast<int32_t>(mpaBitsGet(b, 2));
        g->mixed = static_cast<int32_t>(mpaBitsGet(b, 1));
        g->table_select[0] = static_cast<int32_t>(mpaBitsGet(b, 5));
        g->table_select[1] = static_cast<int32_t>(mpaBitsGet(b, 5));
        g->table_select[2] = 0;
        for (int w = 0; w < 3; w++) g->subblock_gain[w] = static_cast<int32_t>(mpaBitsGet(b, 3));
        if (g->block_type != 2) g->mixed = 0;
        g->region1_start = g->block_type == 2 ? 3 * s->sfb_short[3] : s->sfb_long[8];
        g->region2_start = 576;
      } else {
        g->block_type = 0;
        g->mixed = 0;
        for (int r = 0; r < 3; r++) g->table_select[r] = static_cast<int32_t>(mpaBitsGet(b, 5));
        for (int w = 0; w < 3; w++) g->subblock_gain[w] = 0;
        int r0 = static_cast<int>(mpaBitsGet(b, 4));
        int r1 = static_cast<int>(mpaBitsGet(b, 3));
        g->region1_start = s->sfb_long[std::min(r0 + 1, 22)];
        g->region2_start = s->sfb_long[std::min(r0 + r1 + 2, 22)];
      }
      g->preflag = lsf ? 0 : static_cast<int32_t>(mpaBitsGet(b, 1));
      g->scalefac_scale = static_cast<int32_t>(mpaBitsGet(b, 1));
      g->count1_table = static_cast<int32_t>(mpaBitsGet(b, 1));
    }
  }
}

static void readScaleFactors(MPA_STATE* s, MPA_BITS* b, int gr, int ch, int lsf) {
  MPA_GRANULE* g = &s->gr[gr][ch];
  int32_t* sf = s->scalefac[ch];
  bool shortb = g->window_switching && g->block_type == 2;
  if (!lsf) {
    int slen1 = mpa_slen[0][g->scalefac_compress], slen2 = mpa_slen[1][g->scalefac_compress];
    if (shortb) {
      std::memset(sf, 0, sizeof(s->scalefac[ch]));
      int first = 0;
      if (g->mixed) {
        for (int k = 0; k < 8; k++) sf[k] = static_cast<int32_t>(mpaBitsGet(b, slen1));
        first = 3;
      }
      for (int k = first; k < 12; k++)
        for (int w = 0; w < 3; w++)
          sf[3 * k + w] = static_cast<int32_t>(mpaBitsGet(b, k < 6 ? slen1 : slen2));
    } else {
      static const int edges[5] = {0, 6, 11, 16, 21};
      for (int grp = 0; grp < 4; grp++) {
        if (gr == 1 && s->scfsi[ch][grp]) continue;
        for (int k = edges[grp]; k < edges[grp + 1]; k++)
          sf[k] = static_cast<int32_t>(mpaBitsGet(b, grp < 2 ? slen1 : slen2));
      }
      for (int k = 21; k < 39; k++) sf[k] = 0;
    }
    return;
  }

  // MPEG-2 and 2.5: the compressed scale-factor code gives four fields of bit lengths.
  int sfc = g->scalefac_compress;
  int slen[4] = {0, 0, 0, 0};
  int table;
  if (ch == 1 && s->i_stereo) {
    int isc = sfc >> 1;
    s->is_scale[gr] = sfc & 1;
    if (isc < 180) {
      slen[0] = isc / 36;
      slen[1] = (isc % 36) / 6;
      slen[2] = (isc % 36) % 6;
      table = 3;
    } else if (isc < 244) {
      isc -= 180;
      slen[0] = (isc % 64) >> 4;
      slen[1] = (isc % 16) >> 2;
      slen[2] = isc % 4;
      table = 4;
    } else {
      isc -= 244;
      slen[0] = isc / 3;
      slen[1] = isc % 3;
      table = 5;
    }
    g->preflag = 0;
  } else if (sfc < 400) {
    slen[0] = (sfc >> 4) / 5;
    slen[1] = (sfc >> 4) % 5;
    slen[2] = (sfc & 15) >> 2;
    slen[3] = sfc & 3;
    table = 0;
    g->preflag = 0;
  } else if (sfc < 500) {
    sfc -= 400;
    slen[0] = (sfc >> 2) / 5;
    slen[1] = (sfc >> 2) % 5;
    slen[2] = sfc & 3;
    table = 1;
    g->preflag = 0;
  } else {
    sfc -= 500;
    slen[0] = sfc / 3;
    slen[1] = sfc % 3;
    table = 2;
    g->preflag = 1;
  }
  int block = shortb ? (g->mixed ? 2 : 1) : 0;
  const uint8_t* nsf = mpa_lsf_nsf[table][block];
  std::memset(sf, 0, sizeof(s->scalefac[ch]));
  int32_t* illegal = s->is_illegal[ch];
  for (int k = 0; k < 39; k++) illegal[k] = 0;
  int n = 0;  // running count of values read, mapped to band positions below
  for (int field = 0; field < 4; field++) {
    for (int i = 0; i < nsf[field]; i++, n++) {
      int pos;
      if (!shortb) {
        pos = n;
      } else if (g->mixed) {
        pos = n < 6 ? n : 9 + (n - 6);
      } else {
        pos = n;
      }
      if (pos >= 39) continue;
      sf[pos] = static_cast<int32_t>(mpaBitsGet(b, slen[field]));
      illegal[pos] = (1 << slen[field]) - 1;
    }
  }
}

namespace {

// Where the Huffman decoding stands: the position in bits and the bytes that the reader of
// mpa_local.h would have loaded by then, which bound the decoding. That reader loads whole bytes,
// when a read needs more bits than it holds, until it holds more than 24: a read of n bits at
// position p leaves `loaded` as it is unless 8 loaded - p < n, and then makes it (p + 32) / 8.
// The bits themselves come straight from the data, zeros past its end.
struct HuffBits {
  const uint8_t* base;
  int64_t avail;   // bytes of data from base
  int64_t pos;     // bits read
  int64_t loaded;  // bytes loaded

  uint32_t Peek32() const {
    int64_t byte = pos >> 3;
    uint64_t w;
    if (byte + 8 <= avail) {
      std::memcpy(&w, base + byte, 8);
      w = __builtin_bswap64(w);
    } else {
      w = 0;
      for (int i = 0; i < 8; i++) w = w << 8 | (byte + i < avail ? base[byte + i] : 0u);
    }
    return static_cast<uint32_t>((w << (pos & 7)) >> 32);
  }
};

// The Huffman decoding's reads: the next bits held left-aligned in a 64-bit word topped up 32
// bits at a time, with the position and the loaded bytes of HuffBits kept alongside.
struct HuffReader {
  uint64_t buf;    // held bits, left-aligned
  int held;        // their number
  int64_t fetch;   // next byte to put into buf
  const uint8_t* base;
  int64_t avail;
  int64_t pos;
  int64_t loaded;

  // At least 33 bits held afterwards.
  void TopUp() {
    if (held > 32) return;
    uint32_t v;
    if (fetch >= 0 && fetch + 4 <= avail) {
      std::memcpy(&v, base + fetch, 4);
      v = __builtin_bswap32(v);
    } else {
      v = 0;
      for (int i = 0; i < 4; i++) v = v << 8 | (fetch + i < avail ? base[fetch + i] : 0u);
    }
    buf |= static_cast<uint64_t>(v) << (32 - held);
    held += 32;
    fetch += 4;
  }
  void Need(int n) {
    if (loaded * 8 - pos < n) loaded = (pos + 32) >> 3;
  }
  void Skip(int n) {
    buf <<= n;
    held -= n;
    pos += n;
  }
  uint32_t Get(int n) {  // n = 1 .. 32, no more than held
    Need(n);
    uint32_t v = static_cast<uint32_t>(buf >> (64 - n));
    Skip(n);
    return v;
  }
  // The sign bit that follows a value when the value is not 0, without a branch on the value.
  uint32_t SignIf(bool nonzero) {
    uint32_t nz = nonzero ? 1u : 0u;
    bool load = nonzero && loaded * 8 - pos < 1;
    loaded = load ? (pos + 32) >> 3 : loaded;
    uint32_t sign = static_cast<uint32_t>(buf >> 63) & nz;
    buf <<= nz;
    held -= static_cast<int>(nz);
    pos += nz;
    return sign << 31;
  }
  // One code of a table's lookup (at most 19 bits; 33 held).
  int Code(const MPA_STATE* s, const MPA_HUFFLOOKUP& h) {
    if (h.offset < 0) return 0;
    int base_entry = h.offset, bits = h.first_bits;
    for (;;) {
      Need(bits);
      uint32_t e = s->huff_entries[base_entry + static_cast<int>(buf >> (64 - bits))];
      if (e & 0x80000000u) {
        Skip(static_cast<int>((e >> 16) & 0xFF));  // within the bits just looked at
        return static_cast<int>(e & 0xFFFF);
      }
      Skip(bits);
      if (e == 0) return 0;
      bits = static_cast<int>((e >> 16) & 0xFF);
      base_entry = static_cast<int>(e & 0xFFFF);
    }
  }
};

inline float WithSign(float v, uint32_t sign) {
  return std::bit_cast<float>(std::bit_cast<uint32_t>(v) ^ sign);
}

}  // namespace

// The decoded values go out as |v|^(4/3) with the sign of v: requantisation then only scales them
// (a negated product is the product of the negated value, so the results are those of scaling
// first and negating after).
static int huffmanLines(MPA_STATE* s, HuffBits* hb, const MPA_GRANULE* g, float* is, int64_t end_bit,
                        int64_t end_byte) {
  const float* p43 = s->pow43;
  HuffReader b{0, 0, hb->pos >> 3, hb->base, hb->avail, hb->pos, hb->loaded};
  b.TopUp();
  b.TopUp();
  int skew = static_cast<int>(hb->pos & 7);
  b.buf <<= skew;
  b.held -= skew;

  int max_line = s->l3_max_line;
  int bv_end = std::min(2 * g->big_values, max_line);
  int line = 0;
  int result = -2;
  for (int r = 0; r < 3 && line < bv_end && result == -2; r++) {
    int region_end = r == 0 ? g->region1_start : (r == 1 ? g->region2_start : 576);
    region_end = std::min(region_end, bv_end);
    int table = g->table_select[r];
    const MPA_HUFFLOOKUP h = s->huff[table];
    int linbits = s->huff_linbits[table];
    while (line < region_end) {
      b.TopUp();
      int v = b.Code(s, h);
      int x = v >> 4, y = v & 15;
      float fx, fy;
      if (linbits && (x == 15 || y == 15)) {
        if (x == 15) x += static_cast<int>(b.Get(linbits));
        fx = WithSign(p43[x], b.SignIf(x != 0));
        b.TopUp();
        if (y == 15) y += static_cast<int>(b.Get(linbits));
        fy = WithSign(p43[y], b.SignIf(y != 0));
      } else {
        fx = WithSign(p43[x], b.SignIf(x != 0));
        fy = WithSign(p43[y], b.SignIf(y != 0));
      }
      is[line] = fx;
      is[line + 1] = fy;
      line += 2;
      if (b.loaded > end_byte) {
        result = -1;
        break;
      }
    }
  }
  if (result == -2) {
    const MPA_HUFFLOOKUP h = s->huff[32 + g->count1_table];
    while (line < max_line && line + 4 <= 576 && b.pos < end_bit) {
      b.TopUp();
      int v = b.Code(s, h);
      float q[4];
      for (int i = 0; i < 4; i++) {
        int bit = (v >> (3 - i)) & 1;
        q[i] = WithSign(bit ? 1.0f : 0.0f, b.SignIf(bit != 0));
      }
      if (b.loaded > end_byte) {
        result = -1;
        break;
      }
      if (b.pos > end_bit) break;  // the last quadruple ran past the granule: dropped
      for (int i = 0; i < 4; i++) is[line + i] = q[i];
      line += 4;
    }
  }
  hb->pos = b.pos;
  hb->loaded = b.loaded;
  return result == -1 ? -1 : line;
}

// Huffman decoding of one granule: each line's |v|^(4/3) with the sign of v. Returns the number
// of lines decoded, or -1 when the data ran beyond the granule's end.
static int readHuffman(MPA_STATE* s, MPA_BITS* reader, const MPA_GRANULE* g, float* is, int64_t end_bit,
                       int64_t end_byte) {
  HuffBits hb;
  hb.base = reader->start;
  hb.avail = reader->stop - reader->start;
  hb.pos = mpaBitsPos(reader);
  hb.loaded = mpaBitsNextByte(reader);
  int line = huffmanLines(s, &hb, g, is, end_bit, end_byte);
  // Hand the position back to the shared reader as it would stand.
  int64_t in_data = std::min(hb.loaded, hb.avail);
  reader->next = reader->start + in_data;
  reader->over = static_cast<int32_t>(hb.loaded - in_data);
  reader->count = static_cast<int32_t>(hb.loaded * 8 - hb.pos);
  reader->acc = reader->count > 0 ? (hb.Peek32() >> (32 - reader->count)) << (32 - reader->count) : 0;
  return line;
}

// Scales the decoded lines band by band (global gain, sub-block gain, scale factor).
static void requantize(MPA_STATE* s, const MPA_GRANULE* g, int ch, const float* is, float* xr,
                       int count) {
  Band bands[40];
  int nb = bandsOf(s, g, bands);
  int gain_index = g->global_gain + 2 - (s->ms_stereo ? 2 : 0);
  float gain = s->gain_pow[gain_index];
  const float* sfp = s->sf_pow[g->scalefac_scale];
  const int32_t* sf = s->scalefac[ch];
  for (int i = 0; i < nb && bands[i].first < count; i++) {
    const Band& bd = bands[i];
    int e;
    float f = gain;
    if (bd.window < 0) {
      e = (bd.sfb < 21 ? sf[bd.sf] : 0) + (g->preflag ? mpa_pretab[bd.sfb] : 0);
    } else {
      e = bd.sfb < 12 ? sf[bd.sf] : 0;
      f *= s->subblock_pow[g->subblock_gain[bd.window]];
    }
    f *= sfp[std::min(e, 63)];
    int end = std::min(bd.first + bd.count, count);
    int l = bd.first;
#if defined(__SSE2__)
    __m128 fv = _mm_set1_ps(f);
    for (; l + 4 <= end; l += 4) _mm_storeu_ps(xr + l, _mm_mul_ps(_mm_loadu_ps(is + l), fv));
#endif
    for (; l < end; l++) xr[l] = is[l] * f;
  }
}

// Mid/side and intensity stereo of one granule.
static void stereo(MPA_STATE* s, int gr, int lsf, float* l, float* r) {
  const MPA_GRANULE* g = &s->gr[gr][1];
  int count = std::max(s->nonzero[0], s->nonzero[1]);
  if (!s->i_stereo) {
    if (s->ms_stereo) {
      for (int i = 0; i < count; i++) {
        float m = l[i], d = r[i];
        l[i] = m + d;
        r[i] = m - d;
      }
    }
    s->nonzero[0] = s->nonzero[1] = count;
    return;
  }

  Band bands[40];
  int nb = bandsOf(s, g, bands);
  // Where intensity coding begins: above the right channel's last non-zero band, per window for
  // short bands; a long part of a mixed block counts only when no short band holds lines.
  int last_long = -1, last_win[3] = {-1, -1, -1};
  for (int i = 0; i < nb; i++) {
    const Band& bd = bands[i];
    bool any = false;
    for (int k = bd.first; k < bd.first + bd.count; k++)
      if (r[k] != 0.0f) {
        any = true;
        break;
      }
    if (!any) continue;
    if (bd.window < 0) last_long = bd.sfb;
    else last_win[bd.window] = bd.sfb;
  }
  bool any_short = last_win[0] >= 0 || last_win[1] >= 0 || last_win[2] >= 0;
  int ms = s->ms_stereo ? 1 : 0;
  for (int i = 0; i < nb; i++) {
    const Band& bd = bands[i];
    bool intensity;
    int pos_index;
    if (bd.window < 0) {
      intensity = !any_short && bd.sfb > last_long;
      pos_index = bd.sfb < 21 ? bd.sf : 20;
    } else {
      intensity = bd.sfb > last_win[bd.window];
      pos_index = bd.sfb < 12 ? bd.sf : 3 * 11 + bd.window;
    }
    int is_pos = s->scalefac[1][pos_index];
    float kl = 1.0f, kr = 1.0f;
    if (intensity) {
      if (!lsf) {
        if (is_pos >= 7) intensity = false;
        else {
          kl = s->is_ratio[ms][is_pos][0];
          kr = s->is_ratio[ms][is_pos][1];
        }
      } else {
        if (is_pos == s->is_illegal[1][pos_index]) intensity = false;
        else {
          int p = std::min(is_pos, 31);
          kl = s->is_lsf[s->is_scale[gr]][ms][p][0];
          kr = s->is_lsf[s->is_scale[gr]][ms][p][1];
        }
      }
    }
    int end = std::min(bd.first + bd.count, 576);
    if (intensity) {
      for (int k = bd.first; k < end; k++) {
        float v = l[k];
        l[k] = v * kl;
        r[k] = v * kr;
      }
    } else if (ms) {
      for (int k = bd.first; k < end; k++) {
        float m = l[k], d = r[k];
        l[k] = m + d;
        r[k] = m - d;
      }
    }
  }
  int top = std::max(count, std::max(s->nonzero[0], s->nonzero[1]));
  s->nonzero[0] = s->nonzero[1] = std::max(top, s->nonzero[0]);
}

static void antialias(MPA_STATE* s, const MPA_GRANULE* g, float* x, int count) {
  bool shortb = g->window_switching && g->block_type == 2;
  if (shortb && !g->mixed) return;
  int bands = shortb ? 1 : std::min((count + 17) / 18, 31);
  for (int sb = 1; sb <= bands; sb++) {
    float* lo = x + 18 * sb - 1;
    float* hi = x + 18 * sb;
    for (int i = 0; i < 8; i++) {
      float a = lo[-i], b = hi[i];
      lo[-i] = a * s->alias_cs[i] - b * s->alias_ca[i];
      hi[i] = b * s->alias_cs[i] + a * s->alias_ca[i];
    }
  }
}

// One sub-band of the hybrid filter bank: the IMDCT of its 18 lines (long block of window type
// `bt`, or the three short windows), windowed, added to the overlap of the last granule; the
// second half becomes the next overlap. t[i][sb] gets the 18 time samples.
static void hybridSubband(MPA_STATE* s, const float* x, int sb, bool long_block, int bt, float (*ov)[32],
                          float (*t)[32]) {
  float out[36];
  if (long_block) {
    const float* in = x + sb * 18;
    const float* w = s->imdct_window[bt];
    // The 36 outputs come from 18 sums: out[17 - i] = -out[i] for i < 9 and
    // out[53 - i] = out[i] for 18 <= i < 27.
    float y[36];
    for (int i = 0; i < 9; i++) {
      float a = 0.0f, c = 0.0f;
      const float* ca = s->imdct_long[i];
      const float* cc = s->imdct_long[18 + i];
      for (int k = 0; k < 18; k++) {
        a += in[k] * ca[k];
        c += in[k] * cc[k];
      }
      y[i] = a;
      y[17 - i] = -a;
      y[18 + i] = c;
      y[35 - i] = c;
    }
    for (int i = 0; i < 36; i++) out[i] = y[i] * w[i];
  } else {
    for (int i = 0; i < 36; i++) out[i] = 0.0f;
    const float* w = s->imdct_window[2];
    for (int win = 0; win < 3; win++) {
      float in[6];
      for (int k = 0; k < 6; k++) in[k] = x[s->reorder[sb * 18 + win * 6 + k]];
      for (int i = 0; i < 12; i++) {
        float acc = 0.0f;
        for (int k = 0; k < 6; k++) acc += in[k] * s->imdct_short[i][k];
        out[6 + 6 * win + i] += acc * w[i];
      }
    }
  }
  for (int i = 0; i < 18; i++) {
    t[i][sb] = out[i] + ov[i][sb];
    ov[i][sb] = out[18 + i];
  }
  if (sb & 1)
    for (int i = 1; i < 18; i += 2) t[i][sb] = -t[i][sb];
}

#if defined(__SSE2__)
// Four long-block sub-bands sb0 .. sb0 + 3 side by side, one in each lane: the same operations
// in the same order as hybridSubband for each of them.
static void hybridLong4(MPA_STATE* s, const float* x, int sb0, int bt, float (*ov)[32], float (*t)[32]) {
  const float* r0 = x + sb0 * 18;
  __m128 in[18];
  for (int k = 0; k < 16; k += 4) {
    __m128 a = _mm_loadu_ps(r0 + k), b = _mm_loadu_ps(r0 + 18 + k);
    __m128 c = _mm_loadu_ps(r0 + 36 + k), d = _mm_loadu_ps(r0 + 54 + k);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    in[k] = a;
    in[k + 1] = b;
    in[k + 2] = c;
    in[k + 3] = d;
  }
  for (int k = 16; k < 18; k++) in[k] = _mm_setr_ps(r0[k], r0[18 + k], r0[36 + k], r0[54 + k]);

  const float* w = s->imdct_window[bt];
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
  __m128 out[36];
  // Three outputs of each half at a time: six sums in flight.
  for (int i = 0; i < 9; i += 3) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps();
    __m128 c0 = _mm_setzero_ps(), c1 = _mm_setzero_ps(), c2 = _mm_setzero_ps();
    const float(*ca)[18][4] = s->imdct_lanes + i;
    const float(*cc)[18][4] = s->imdct_lanes + 9 + i;
    for (int k = 0; k < 18; k++) {
      a0 = _mm_add_ps(a0, _mm_mul_ps(in[k], _mm_load_ps(ca[0][k])));
      a1 = _mm_add_ps(a1, _mm_mul_ps(in[k], _mm_load_ps(ca[1][k])));
      a2 = _mm_add_ps(a2, _mm_mul_ps(in[k], _mm_load_ps(ca[2][k])));
      c0 = _mm_add_ps(c0, _mm_mul_ps(in[k], _mm_load_ps(cc[0][k])));
      c1 = _mm_add_ps(c1, _mm_mul_ps(in[k], _mm_load_ps(cc[1][k])));
      c2 = _mm_add_ps(c2, _mm_mul_ps(in[k], _mm_load_ps(cc[2][k])));
    }
    __m128 a[3] = {a0, a1, a2}, c[3] = {c0, c1, c2};
    for (int j = 0; j < 3; j++) {
      int n = i + j;
      out[n] = _mm_mul_ps(a[j], _mm_set1_ps(w[n]));
      out[17 - n] = _mm_mul_ps(_mm_xor_ps(a[j], sign), _mm_set1_ps(w[17 - n]));
      out[18 + n] = _mm_mul_ps(c[j], _mm_set1_ps(w[18 + n]));
      out[35 - n] = _mm_mul_ps(c[j], _mm_set1_ps(w[35 - n]));
    }
  }
  // Odd time samples of odd sub-bands change sign.
  const __m128 odd = _mm_castsi128_ps(_mm_setr_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u)));
  for (int i = 0; i < 18; i++) {
    __m128 v = _mm_add_ps(out[i], _mm_load_ps(&ov[i][sb0]));
    if (i & 1) v = _mm_xor_ps(v, odd);
    _mm_store_ps(&t[i][sb0], v);
    _mm_store_ps(&ov[i][sb0], out[18 + i]);
  }
}
#endif

// The hybrid filter bank of one granule and channel: 18 time samples for each sub-band.
static void hybrid(MPA_STATE* s, const MPA_GRANULE* g, int ch, const float* x, int count,
                   float (*t)[32]) {
  bool shortb = g->window_switching && g->block_type == 2;
  int long_sb = shortb ? (g->mixed ? s->sfb_long[s->mixed_long_bands] / 18 : 0) : 32;
  // Short lines are held band by band, window by window: a count reaching into a band may stand
  // for any frequency of it, so short blocks run every sub-band.
  int used_sb = shortb ? 32 : std::min((count + 17) / 18 + 1, 32);
  int bt = g->window_switching ? (shortb ? 0 : g->block_type) : 0;
  float (*ov)[32] = s->overlap[ch];
  int limit = s->sb_limit;
  int sb = 0;
#if defined(__SSE2__)
  // Groups of four long sub-bands that hold lines; a group of sub-bands that hold none only
  // passes the overlap on.
  for (; sb + 4 <= limit && sb + 4 <= long_sb && sb < used_sb; sb += 4) hybridLong4(s, x, sb, bt, ov, t);
  for (; sb < used_sb && sb < limit; sb++) hybridSubband(s, x, sb, sb < long_sb, bt, ov, t);
  for (; sb + 4 <= limit; sb += 4) {
    for (int i = 0; i < 18; i++) {
      __m128 v = _mm_load_ps(&ov[i][sb]);
      if (i & 1) v = _mm_xor_ps(v, _mm_castsi128_ps(_mm_setr_epi32(0, static_cast<int>(0x80000000u), 0,
                                                                   static_cast<int>(0x80000000u))));
      _mm_store_ps(&t[i][sb], v);
      _mm_store_ps(&ov[i][sb], _mm_setzero_ps());
    }
  }
#endif
  for (; sb < limit; sb++) {
    if (sb < used_sb) {
      hybridSubband(s, x, sb, sb < long_sb, bt, ov, t);
    } else {
      for (int i = 0; i < 18; i++) {
        t[i][sb] = ov[i][sb];
        ov[i][sb] = 0.0f;
      }
      if (sb & 1)
        for (int i = 1; i < 18; i += 2) t[i][sb] = -t[i][sb];
    }
  }
  for (sb = limit; sb < 32; sb++)
    for (int i = 0; i < 18; i++) t[i][sb] = 0.0f;
}

void mpaLayer3(MPA_STATE* s, MPA_DECODE* d) {
  int lsf = s->start_version != 1;
  int nch = s->start_channels;
  int ngr = lsf ? 1 : 2;
  s->ms_stereo = d->mode == 1 && (d->mode_ext & 2) ? 1 : 0;
  s->i_stereo = d->mode == 1 && (d->mode_ext & 1) ? 1 : 0;
  if (nch == 1) s->ms_stereo = s->i_stereo = 0;

  int side_len = lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);
  int head = 4 + (d->crc ? 2 : 0);
  const uint8_t* frame_end = d->src + s->frame_size;
  mpaBitsSet(&s->bits, d->src + head, frame_end);
  int main_data_begin;
  readSideInfo(s, &s->bits, lsf, nch, &main_data_begin);

  // The bit reservoir: keep only what later frames can still reach, then append this frame's
  // main data.
  if (s->res_held > 6692) {
    int keep = std::min(main_data_begin, s->res_held);
    std::memmove(s->reservoir, s->reservoir + s->res_held - keep, static_cast<size_t>(keep));
    s->res_held = keep;
  }
  int main_pos = s->res_held - main_data_begin;
  int main_len = s->frame_size - head - side_len;
  if (main_len < 0) main_len = 0;
  main_len = std::min(main_len, static_cast<int>(sizeof(s->reservoir)) - s->res_held);
  std::memcpy(s->reservoir + s->res_held, d->src + head + side_len, static_cast<size_t>(main_len));
  s->res_held += main_len;
  if (lsf) s->lsf_granule ^= 1;

  int16_t* out = reinterpret_cast<int16_t*>(d->dst);
  if (main_pos < 0) {
    // The main data starts before the data held (a stream entered in the middle): the frame is
    // consumed but not decoded, and plays as silence.
    std::memset(d->dst, 0, static_cast<size_t>(s->out_bytes));
    return;
  }
  s->res_main = main_pos;

  float* xr[2] = {s->samples, s->samples + 576};
  float is[576];
  int64_t bit = 0;
  for (int gr = 0; gr < ngr; gr++) {
    for (int ch = 0; ch < nch; ch++) {
      MPA_GRANULE* g = &s->gr[gr][ch];
      MPA_BITS* b = &s->bits;
      mpaBitsSet(b, s->reservoir + main_pos, s->reservoir + s->res_held);
      b->next = b->start + std::min<int64_t>(bit / 8, s->res_held - main_pos);
      b->over = static_cast<int32_t>(bit / 8 - (b->next - b->start));
      mpaBitsGet(b, static_cast<int>(bit % 8));
      int64_t end_bit = bit + g->part2_3_length;
      int64_t end_byte = (end_bit + 39) / 8;
      s->res_bitpos = static_cast<int32_t>(bit);

      readScaleFactors(s, b, gr, ch, lsf);
      int count = readHuffman(s, b, g, is, end_bit, end_byte);
      float* x = xr[ch];
      std::memset(x, 0, 576 * sizeof(float));
      if (count < 0) {
        s->nonzero[ch] = 0;  // the granule overran its data: silent
      } else {
        bool shortb = g->window_switching && g->block_type == 2;
        int limit = shortb ? s->l3_short_limit : s->l3_long_limit;
        count = std::min(count, limit);
        requantize(s, g, ch, is, x, count);
        s->nonzero[ch] = count;
      }
      bit = end_bit;
    }
    if (nch == 2 && (s->ms_stereo || s->i_stereo)) stereo(s, gr, lsf, xr[0], xr[1]);

    alignas(16) float t[18][32];
    int16_t* o = out + gr * 576 * nch;
    for (int ch = 0; ch < nch; ch++) {
      const MPA_GRANULE* g = &s->gr[gr][ch];
      antialias(s, g, xr[ch], s->nonzero[ch]);
      hybrid(s, g, ch, xr[ch], s->nonzero[ch], t);
      mpaSynthSlots(s, ch, t, 18, o + ch, nch);
    }
  }
}
