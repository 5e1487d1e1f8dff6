// Helpers shared by the MPEG audio tests: an in-memory file, a Layer I stream writer, the
// front end's decoding loop, encoders run at test time, and signal measures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sound/mp3_source.h"
#include "sound/mpa_local.h"

namespace mp3test {

// Opens `file` on a copy of `bytes` held in memory.
inline bool OpenMemory(zutl::DFile& file, const std::vector<uint8_t>& bytes) {
  zutl::rcptr<zutl::DDataMemory> m;
  m.Create();
  if (!bytes.empty()) m->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  m->Seek(0, zutl::DDataOverride::kSeekBegin);
  return file.OpenOverride("memory.mp3", zutl::rcptr<zutl::DDataOverride>(m));
}

// The front end's use of the source: open, rewind, decoded reads and seeking by decoding and
// dropping, with a source buffer of max(largest frame, 8192) bytes topped up only when a frame
// does not decode.
class Player {
 public:
  explicit Player(const std::vector<uint8_t>& bytes) { OpenMemory(file_, bytes); }

  bool Open() {
    if (!mp3_.FindFirstFrame(file_, view_)) return false;
    uint8_t first[156];
    if (view_.Read(156, first) != 156) return false;
    if (first[0] != 0xFF || (first[1] & 0xE0) != 0xE0) return false;
    if (!mp3_.Create() || !mp3_.Open(first, 156, &view_)) return false;
    src_.assign(std::max<size_t>(static_cast<size_t>(mp3_.LargestFrameSize()), 8192), 0);
    dst_.assign(static_cast<size_t>(mp3_.OutputBytesPerFrame()), 0);
    Rewind();
    return true;
  }

  void Rewind() {
    remaining_ = mp3_.Total();
    view_.Seek(0, zutl::DFile::kSeekBegin);
    src_remaining_ = view_.GetSize();
    held_ = offset_ = available_ = read_offset_ = 0;
    mp3_.RequestStart();
  }

  int64_t Read(uint8_t* buf, int64_t n) {
    n = std::min<int64_t>(n, remaining_);
    int64_t r = ReadDecoded(buf, n);
    if (r > 0) remaining_ -= r;
    return r;
  }

  int64_t Seek(float seconds) {
    const WAVEFORMATEX& f = mp3_.Format();
    float b = static_cast<float>(f.nAvgBytesPerSec) * seconds;
    int64_t bytes = static_cast<int64_t>(std::nearbyint(b));
    bytes = bytes / f.nBlockAlign * f.nBlockAlign;
    int64_t n = std::min(remaining_, bytes);
    int64_t r = ReadDecoded(nullptr, n);
    if (r > 0) remaining_ -= r;
    return r;
  }

  std::vector<int16_t> ReadAll() {
    std::vector<int16_t> pcm;
    std::vector<uint8_t> chunk(10000);
    for (;;) {
      int64_t r = Read(chunk.data(), static_cast<int64_t>(chunk.size()));
      if (r <= 0) break;
      size_t at = pcm.size();
      pcm.resize(at + static_cast<size_t>(r) / 2);
      std::memcpy(pcm.data() + at, chunk.data(), static_cast<size_t>(r) / 2 * 2);
    }
    return pcm;
  }

  zutl::DgameMp3& Source() { return mp3_; }
  zutl::DFile& View() { return view_; }
  int64_t frames_decoded = 0;

 private:
  int64_t ReadDecoded(uint8_t* buf, int64_t n) {
    int64_t count = 0;
    for (;;) {
      int64_t take = std::min<int64_t>(n, static_cast<int64_t>(available_));
      if (take > 0) {
        if (buf) std::memcpy(buf + count, dst_.data() + read_offset_, static_cast<size_t>(take));
        read_offset_ += static_cast<size_t>(take);
        available_ -= static_cast<size_t>(take);
        n -= take;
        count += take;
      }
      if (n == 0) return count;
      int32_t used = mp3_.DecodeFrame(dst_.data(), src_.data() + offset_, static_cast<int32_t>(held_));
      if (used == 0) {
        std::memmove(src_.data(), src_.data() + offset_, held_);
        offset_ = 0;
        int64_t want = std::min<int64_t>(src_remaining_, static_cast<int64_t>(src_.size() - held_));
        if (want == 0) return count;
        int64_t got = view_.Read(static_cast<uint32_t>(want), src_.data() + held_);
        if (got != want) return -1;
        held_ += static_cast<size_t>(got);
        src_remaining_ -= got;
        used = mp3_.DecodeFrame(dst_.data(), src_.data(), static_cast<int32_t>(held_));
        if (used == 0) return count;
      }
      frames_decoded++;
      offset_ += static_cast<size_t>(used);
      held_ -= static_cast<size_t>(used);
      available_ = dst_.size();
      read_offset_ = 0;
    }
  }

  zutl::DFile file_;
  zutl::DFile view_;
  zutl::DgameMp3 mp3_;
  std::vector<uint8_t> src_, dst_;
  size_t held_ = 0, offset_ = 0, available_ = 0, read_offset_ = 0;
  int64_t src_remaining_ = 0, remaining_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Layer I streams written bit by bit.

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (nbits_ % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (nbits_ % 8));
      nbits_++;
    }
  }
  void PadTo(size_t size) {
    while (bytes.size() < size) bytes.push_back(0);
    nbits_ = static_cast<int64_t>(bytes.size()) * 8;
  }
  void Append(const BitWriter& o) {
    for (int64_t i = 0; i < o.nbits_; i++) Put((o.bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1, 1);
  }
  int64_t Bits() const { return nbits_; }
  std::vector<uint8_t> bytes;

 private:
  int64_t nbits_ = 0;
};

// One sub-band's content in a Layer I frame: allocation code (bits per sample - 1), scale factor
// index and a code for each of the 12 samples.
struct Layer1Band {
  int alloc = 0;
  int scf = 0;
  int codes[12] = {};
};

// A Layer I frame at 48 kHz and 384 kbit/s (bitrate index 12, 384 bytes), no CRC. `mode` 3 is single
// channel; 1 is joint stereo with the given bound code, where sub-bands from the bound on take
// channel 0's allocation and samples.
inline std::vector<uint8_t> Layer1Frame(int mode, int mode_ext, const Layer1Band (*bands)[32]) {
  BitWriter w;
  w.Put(0xFFF, 12);
  w.Put(1, 1);   // MPEG-1
  w.Put(3, 2);   // Layer I
  w.Put(1, 1);   // no CRC
  w.Put(12, 4);  // 384 kbit/s
  w.Put(1, 2);   // 48 kHz
  w.Put(0, 1);   // no padding
  w.Put(0, 1);
  w.Put(static_cast<uint32_t>(mode), 2);
  w.Put(static_cast<uint32_t>(mode_ext), 2);
  w.Put(0, 4);
  int nch = mode == 3 ? 1 : 2;
  int bound = (mode == 1) ? 4 * (mode_ext + 1) : 32;
  for (int sb = 0; sb < 32; sb++)
    for (int ch = 0; ch < (sb < bound ? nch : 1); ch++) w.Put(static_cast<uint32_t>(bands[ch][sb].alloc), 4);
  for (int sb = 0; sb < 32; sb++)
    for (int ch = 0; ch < nch; ch++) {
      int a = sb < bound ? bands[ch][sb].alloc : bands[0][sb].alloc;
      if (a) w.Put(static_cast<uint32_t>(bands[ch][sb].scf), 6);
    }
  for (int s = 0; s < 12; s++)
    for (int sb = 0; sb < 32; sb++)
      for (int ch = 0; ch < (sb < bound ? nch : 1); ch++) {
        int a = bands[ch][sb].alloc;
        if (a) w.Put(static_cast<uint32_t>(bands[ch][sb].codes[s]), a + 1);
      }
  w.PadTo(static_cast<size_t>(12 * 384000 / 48000) * 4);
  return w.bytes;
}

// A Layer I stream of `frames` frames with random allocations (3 to 6 bits), scale factors and
// codes in sub-bands lo .. hi - 1 of both channels.
inline std::vector<uint8_t> Layer1Stream(int mode, int mode_ext, int frames, uint32_t seed, int lo, int hi) {
  std::vector<uint8_t> out;
  uint32_t x = seed;
  auto rnd = [&x]() {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  for (int f = 0; f < frames; f++) {
    Layer1Band bands[2][32];
    for (int ch = 0; ch < 2; ch++) {
      for (int sb = lo; sb < hi; sb++) {
        Layer1Band& b = bands[ch][sb];
        b.alloc = 2 + static_cast<int>(rnd() % 4);  // 3 .. 6 bits
        b.scf = 12 + static_cast<int>(rnd() % 8);
        int top = (1 << (b.alloc + 1)) - 1;        // the all-ones code is not used
        for (int s = 0; s < 12; s++) b.codes[s] = static_cast<int>(rnd() % static_cast<uint32_t>(top));
      }
    }
    std::vector<uint8_t> fr = Layer1Frame(mode, mode_ext, bands);
    out.insert(out.end(), fr.begin(), fr.end());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Layer III frames written bit by bit, no CRC, main data inside the frame, every line coded as a
// big-value pair with table 15 (|value| <= 15). MPEG-1: 44.1 kHz, 320 kbit/s, two granules.
// MPEG-2: 22.05 kHz, 160 kbit/s, one granule; every scale factor field is 3 bits wide, and the
// right channel of an intensity-coded frame uses the intensity variant of the scale-factor code.

struct Layer3Granule {
  int lines[576] = {};     // in the granule's own order (short bands window by window)
  int block_type = 0;      // 0 long, 1 start, 2 short, 3 stop
  int mixed = 0;
  int global_gain = 180;
  int subblock_gain[3] = {};
  int scalefac[39] = {};   // long: band; short: 3 * band + window
};

// Bit lengths of the scale factors in the order they are stored, with their positions.
inline std::vector<std::pair<int, int>> Layer3ScaleLayout(const Layer3Granule& g, bool lsf, bool is_right) {
  std::vector<std::pair<int, int>> out;  // (position, bits)
  if (!lsf) {
    // scalefac_compress 15: 4 bits for the low bands, 3 for the high ones.
    if (g.block_type == 2) {
      int first = 0;
      if (g.mixed) {
        for (int k = 0; k < 8; k++) out.push_back({k, 4});
        first = 3;
      }
      for (int k = first; k < 12; k++)
        for (int w = 0; w < 3; w++) out.push_back({3 * k + w, k < 6 ? 4 : 3});
    } else {
      for (int k = 0; k < 21; k++) out.push_back({k, k < 11 ? 4 : 3});
    }
    return out;
  }
  int block = g.block_type == 2 ? (g.mixed ? 2 : 1) : 0;
  const uint8_t* nsf = mpa_lsf_nsf[is_right ? 3 : 0][block];
  int n = 0;
  for (int field = 0; field < 4; field++) {
    for (int i = 0; i < nsf[field]; i++, n++) {
      int pos = (g.block_type == 2 && g.mixed && n >= 6) ? 9 + (n - 6) : n;
      out.push_back({pos, is_right && field == 3 ? 0 : 3});
    }
  }
  return out;
}

inline std::vector<uint8_t> Layer3Frame(int mode, int mode_ext, const Layer3Granule (*gr)[2],
                                        bool lsf = false, int intensity_scale = 0) {
  const MPA_HUFFCODE& code = mpa_huffcodes[13];  // table 15
  int nch = mode == 3 ? 1 : 2;
  int ngr = lsf ? 1 : 2;
  bool intensity = mode == 1 && (mode_ext & 1);
  BitWriter main[2][2];
  for (int g = 0; g < ngr; g++) {
    for (int ch = 0; ch < nch; ch++) {
      const Layer3Granule& G = gr[g][ch];
      BitWriter& w = main[g][ch];
      for (auto [pos, bits] : Layer3ScaleLayout(G, lsf, intensity && ch == 1))
        w.Put(static_cast<uint32_t>(G.scalefac[pos] & ((1 << bits) - 1)), bits);
      for (int i = 0; i < 576; i += 2) {
        int x = G.lines[i], y = G.lines[i + 1];
        int ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
        w.Put(code.codes[ax * 16 + ay], code.lengths[ax * 16 + ay]);
        if (ax) w.Put(x < 0 ? 1 : 0, 1);
        if (ay) w.Put(y < 0 ? 1 : 0, 1);
      }
    }
  }
  BitWriter f;
  f.Put(lsf ? 0xFFF3 : 0xFFFB, 16);  // Layer III, no CRC
  f.Put(14, 4);                      // 320 or 160 kbit/s
  f.Put(0, 2);                       // 44.1 or 22.05 kHz
  f.Put(0, 2);
  f.Put(static_cast<uint32_t>(mode), 2);
  f.Put(static_cast<uint32_t>(mode_ext), 2);
  f.Put(0, 4);
  f.Put(0, lsf ? 8 : 9);                                // main_data_begin
  f.Put(0, lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));  // private bits
  if (!lsf) f.Put(0, 4 * nch);                          // scfsi
  for (int g = 0; g < ngr; g++) {
    for (int ch = 0; ch < nch; ch++) {
      const Layer3Granule& G = gr[g][ch];
      f.Put(static_cast<uint32_t>(main[g][ch].Bits()), 12);
      f.Put(288, 9);
      f.Put(static_cast<uint32_t>(G.global_gain), 8);
      if (!lsf) {
        f.Put(15, 4);
      } else if (intensity && ch == 1) {
        f.Put(static_cast<uint32_t>((3 * 36 + 3 * 6 + 3) * 2 + intensity_scale), 9);  // 3, 3, 3
      } else {
        f.Put(static_cast<uint32_t>((3 * 5 + 3) << 4 | 3 << 2 | 3), 9);  // 3, 3, 3, 3
      }
      if (G.block_type != 0) {
        f.Put(1, 1);
        f.Put(static_cast<uint32_t>(G.block_type), 2);
        f.Put(static_cast<uint32_t>(G.mixed), 1);
        f.Put(15, 5);
        f.Put(15, 5);
        for (int k = 0; k < 3; k++) f.Put(static_cast<uint32_t>(G.subblock_gain[k]), 3);
      } else {
        f.Put(0, 1);
        f.Put(15, 5);
        f.Put(15, 5);
        f.Put(15, 5);
        f.Put(15, 4);
        f.Put(7, 3);
      }
      f.Put(0, lsf ? 2 : 3);  // (preflag,) scalefac_scale, count1table_select
    }
  }
  for (int g = 0; g < ngr; g++)
    for (int ch = 0; ch < nch; ch++) f.Append(main[g][ch]);
  f.PadTo(lsf ? 72 * 160000 / 22050 : 144 * 320000 / 44100);
  return f.bytes;
}

// A Layer III stream of hand-built frames: random lines (|v| <= 4) up to a channel's top, random
// sub-block gains and scale factors, intensity positions in the right channel when intensity
// stereo is on.
struct Layer3Case {
  const char* name;
  int mode, mode_ext;
  int block_type, mixed;
  int right_top;     // lines of the right channel that carry values (intensity stereo above)
  int gain;          // global gain: as loud as the fixture goes without clipping
  bool lsf = false;  // MPEG-2 at 22.05 kHz
  // Compared with the reference decoder: not a stream that clips, nor MPEG-2 intensity stereo in
  // mixed blocks, which the reference decoder plays otherwise (about 10 dB apart).
  bool oracle = true;
};

// The hand-built Layer III streams of the decoder's tests: every stereo mode with long, start,
// stop, short and mixed blocks, a stream that clips, and MPEG-2.
inline const Layer3Case kLayer3Cases[] = {
    {"single channel, long blocks", 3, 0, 0, 0, 360, 183},
    {"stereo, long blocks", 0, 0, 0, 0, 360, 183},
    {"mid/side, long blocks", 1, 2, 0, 0, 360, 183},
    {"intensity, long blocks", 1, 1, 0, 0, 40, 185},
    {"intensity and mid/side, long blocks", 1, 3, 0, 0, 40, 185},
    {"start and stop windows", 0, 0, 1, 0, 360, 182},
    {"stop window", 0, 0, 3, 0, 360, 183},
    {"short blocks with sub-block gains", 0, 0, 2, 0, 360, 186},
    {"mixed blocks", 0, 0, 2, 1, 360, 185},
    {"mixed blocks, mid/side", 1, 2, 2, 1, 360, 185},
    {"short blocks, intensity", 1, 1, 2, 0, 30, 188},
    {"mixed blocks, intensity", 1, 1, 2, 1, 30, 186},
    {"clipping", 0, 0, 0, 0, 360, 200, false, false},
    {"MPEG-2 stereo, long blocks", 0, 0, 0, 0, 300, 183, true},
    {"MPEG-2 intensity, long blocks", 1, 1, 0, 0, 40, 183, true},
    {"MPEG-2 intensity and mid/side", 1, 3, 0, 0, 40, 183, true},
    {"MPEG-2 short blocks", 0, 0, 2, 0, 300, 186, true},
    {"MPEG-2 mixed blocks", 0, 0, 2, 1, 300, 185, true},
    {"MPEG-2 short blocks, intensity", 1, 1, 2, 0, 30, 188, true},
    {"MPEG-2 mixed blocks, intensity", 1, 1, 2, 1, 30, 186, true, false},
};

inline std::vector<uint8_t> Layer3Stream(const Layer3Case& c, int frames, uint32_t seed) {
  uint32_t x = seed;
  auto rnd = [&x]() {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  std::vector<uint8_t> out;
  int nch = c.mode == 3 ? 1 : 2;
  for (int f = 0; f < frames; f++) {
    Layer3Granule gr[2][2];
    for (int g = 0; g < (c.lsf ? 1 : 2); g++) {
      for (int ch = 0; ch < nch; ch++) {
        Layer3Granule& G = gr[g][ch];
        G.block_type = c.block_type;
        G.mixed = c.mixed;
        G.global_gain = c.gain;
        for (int w = 0; w < 3; w++) G.subblock_gain[w] = static_cast<int>(rnd() % 3);
        int top = ch == 1 ? c.right_top : (c.lsf ? 300 : 360);
        for (int i = 0; i < top; i++) {
          int v = static_cast<int>(rnd() % 9) - 4;
          G.lines[i] = (rnd() % 3 == 0) ? v : 0;
        }
        for (int k = 0; k < 39; k++) {
          // The right channel's bands above its data hold intensity positions 0 .. 7 (7 is not
          // an intensity position in MPEG-1, nor in MPEG-2 with 3-bit fields: such a band stays
          // as coded).
          G.scalefac[k] = (ch == 1 && c.mode_ext & 1) ? static_cast<int>((k * 5 + f) % 8)
                                                         : static_cast<int>(rnd() % 3);
        }
      }
    }
    std::vector<uint8_t> fr = Layer3Frame(c.mode, c.mode_ext, gr, c.lsf, f & 1);
    out.insert(out.end(), fr.begin(), fr.end());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Encoders and signals.

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/vel_mpa_XXXXXX";
    char* p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline bool ToolAvailable(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Writes interleaved 16-bit little-endian PCM of a sum of sines per channel.
inline void WriteTones(const std::string& path, int rate, int channels, double seconds,
                       const std::vector<std::vector<std::pair<double, double>>>& tones) {
  std::vector<int16_t> pcm;
  size_t n = static_cast<size_t>(rate * seconds);
  pcm.reserve(n * static_cast<size_t>(channels));
  for (size_t i = 0; i < n; i++) {
    for (int ch = 0; ch < channels; ch++) {
      double v = 0;
      for (auto [freq, amp] : tones[static_cast<size_t>(ch)])
        v += amp * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate);
      pcm.push_back(static_cast<int16_t>(std::lround(v * 32767.0)));
    }
  }
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

struct EncodeCase {
  const char* name;
  const char* encoder;  // "lame" or "twolame"
  int rate;
  int channels;
  const char* args;
};

// Tones kept below the decoder's band limits for every rate: the top sub-band, and Layer III
// lines above the highest decoded line, are never synthesised here. Bursts with sharp onsets
// make the Layer III encoder switch to short blocks.
inline void WriteTestSignal(const std::string& path, int rate, int channels, double seconds) {
  std::vector<int16_t> pcm;
  size_t n = static_cast<size_t>(rate * seconds);
  double top = std::min(0.3 * rate, 12000.0);
  for (size_t i = 0; i < n; i++) {
    double t = static_cast<double>(i) / rate;
    double ph = std::fmod(t, 0.3);
    double burst = ph < 0.04 ? 0.25 * std::exp(-ph * 40) : 0.0;
    double l = 0.4 * std::sin(2 * M_PI * 440 * t) + 0.15 * std::sin(2 * M_PI * top * 0.5 * t) +
               burst * std::sin(2 * M_PI * 1800 * t);
    double r = 0.35 * std::sin(2 * M_PI * 660 * t + 1) + 0.12 * std::sin(2 * M_PI * top * 0.8 * t) +
               burst * std::sin(2 * M_PI * 2500 * t);
    pcm.push_back(static_cast<int16_t>(std::lround(l * 32767)));
    if (channels == 2) pcm.push_back(static_cast<int16_t>(std::lround(r * 32767)));
  }
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
}

inline std::string EncodeCommand(const EncodeCase& c, const std::string& in, const std::string& out) {
  char khz[16];
  std::snprintf(khz, sizeof(khz), "%g", c.rate / 1000.0);
  std::string cmd;
  if (std::string(c.encoder) == "lame") {
    cmd = std::string("lame -r -s ") + khz + " --bitwidth 16 --signed --little-endian " +
          (c.channels == 1 ? "-m m " : "") + "--resample " + khz + " " + c.args + " '" + in +
          "' '" + out + "'";
  } else {
    cmd = "twolame -r -s " + std::to_string(c.rate) + " -N " + std::to_string(c.channels) + " " +
          c.args + " '" + in + "' '" + out + "'";
  }
  return cmd;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command; fails the test when it does not succeed.
inline bool Run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(rc, 0) << cmd;
  return rc == 0;
}

// Signal-to-noise ratio in dB of `got` against `ref` over their common length.
inline double Snr(const std::vector<int16_t>& got, const std::vector<float>& ref, size_t from = 0) {
  double sp = 0, np = 0;
  size_t n = std::min(got.size(), ref.size());
  for (size_t i = from; i < n; i++) {
    double e = got[i] - static_cast<double>(ref[i]);
    sp += static_cast<double>(ref[i]) * ref[i];
    np += e * e;
  }
  if (np == 0) return 200.0;
  return 10 * std::log10(sp / np);
}

inline double Rms(const std::vector<int16_t>& v) {
  double s = 0;
  for (int16_t x : v) s += double(x) * x;
  return v.empty() ? 0 : std::sqrt(s / static_cast<double>(v.size()));
}

}  // namespace mp3test
