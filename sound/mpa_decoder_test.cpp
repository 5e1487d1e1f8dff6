// The frame decoder's own rules: headers, frame sizes, variable-bitrate headers, start and frame
// conditions, the Layer II allocation limits, the code tables, and failures on short input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sound/mp3_test_support.h"
#include "sound/mpa_decoder.h"
#include "sound/mpa_local.h"

namespace {

struct StateFree {
  void operator()(MPA_STATE* s) const { std::free(s); }
};
using StatePtr = std::unique_ptr<MPA_STATE, StateFree>;

StatePtr NewState() {
  StatePtr s(static_cast<MPA_STATE*>(std::calloc(1, sizeof(MPA_STATE))));
  mpaInit(s.get());
  return s;
}

// A frame of the given header bytes whose remaining bytes are zero: for Layer III silence (no
// main data), for Layers I and II no allocation.
std::vector<uint8_t> Frame(uint8_t b1, uint8_t b2, uint8_t b3, size_t size) {
  std::vector<uint8_t> f(size, 0);
  f[0] = 0xFF;
  f[1] = b1;
  f[2] = b2;
  f[3] = b3;
  return f;
}

TEST(MpaHeader, FieldsAndRefusals) {
  struct Row {
    uint8_t b[4];
    int result, status, version, layer, crc;
  } rows[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, 1, 0, 1, 3, 0},  // MPEG-1 Layer III 128 kbit/s 44.1 kHz
      {{0xFF, 0xFA, 0x90, 0x00}, 1, 0, 1, 3, 1},  // protection bit 0: CRC present
      {{0xFF, 0xFD, 0x90, 0x00}, 1, 0, 1, 2, 0},  // Layer II
      {{0xFF, 0xFF, 0x90, 0x00}, 1, 0, 1, 1, 0},  // Layer I
      {{0xFF, 0xF3, 0x90, 0x00}, 1, 0, 2, 3, 0},  // MPEG-2
      {{0xFF, 0xE3, 0x90, 0x00}, 1, 0, 3, 3, 0},  // MPEG 2.5
      {{0xFF, 0xEB, 0x90, 0x00}, 1, 0, 3, 3, 0},  // reserved ID bit set: still MPEG 2.5
      {{0xFF, 0xFB, 0x00, 0x00}, 0, 4, 0, 0, 0},  // free format
      {{0xFF, 0xFB, 0xF0, 0x00}, 0, 4, 0, 0, 0},  // bit-rate index 15
      {{0xFF, 0xFB, 0x9C, 0x00}, 0, 4, 0, 0, 0},  // sample-rate index 3
      {{0xFF, 0xF9, 0x90, 0x00}, 0, 4, 0, 0, 0},  // layer bits 0
      {{0xFE, 0xFB, 0x90, 0x00}, 0, 3, 0, 0, 0},  // no sync in byte 0
      {{0xFF, 0xDB, 0x90, 0x00}, 0, 3, 0, 0, 0},  // no sync in byte 1
  };
  for (const Row& r : rows) {
    StatePtr s = NewState();
    MPA_HEADER h{};
    int got = mpaParseHeader(r.b, &h, s.get());
    SCOPED_TRACE(testing::Message() << std::hex << int(r.b[0]) << " " << int(r.b[1]) << " "
                                    << int(r.b[2]) << " " << int(r.b[3]));
    EXPECT_EQ(got, r.result);
    EXPECT_EQ(s->status, r.status);
    if (r.result) {
      EXPECT_EQ(h.version, r.version);
      EXPECT_EQ(h.layer, r.layer);
      EXPECT_EQ(h.crc, r.crc);
    }
  }
}

TEST(MpaFrameInfo, FrameSizesAndOutput) {
  struct Row {
    const char* name;
    uint8_t b1, b2, b3;
    int min_size, max_size, out_bytes, channels, samplerate, bitrate;
  } rows[] = {
      {"MPEG-1 L3 128k 44.1 stereo", 0xFB, 0x90, 0x00, 417, 418, 4608, 2, 44100, 128000},
      {"MPEG-2 L3 64k 22.05 stereo", 0xF3, 0x80, 0x00, 208, 209, 2304, 2, 22050, 64000},
      {"MPEG-2 L3 mono", 0xF3, 0x80, 0xC0, 208, 209, 1152, 1, 22050, 64000},
      {"MPEG 2.5 L3 8 kHz 8k mono", 0xE3, 0x18, 0xC0, 72, 73, 1152, 1, 8000, 8000},
      {"MPEG-1 L2 192k 48 stereo", 0xFD, 0xA4, 0x00, 576, 577, 4608, 2, 48000, 192000},
      {"MPEG-1 L1 384k 48 stereo", 0xFF, 0xC4, 0x00, 384, 388, 1536, 2, 48000, 384000},
      {"MPEG-1 L1 32k 44.1 mono", 0xFF, 0x10, 0xC0, 32, 36, 768, 1, 44100, 32000},
  };
  for (const Row& r : rows) {
    StatePtr s = NewState();
    std::vector<uint8_t> f = Frame(r.b1, r.b2, r.b3, 200);
    MPA_FRAMEINFO info{};
    ASSERT_EQ(mpaGetFrameInfo(f.data(), f.size(), &info, s.get(), 0), 1) << r.name;
    EXPECT_EQ(info.min_frame_size, r.min_size) << r.name;
    EXPECT_EQ(info.max_frame_size, r.max_size) << r.name;
    EXPECT_EQ(info.out_bytes, r.out_bytes) << r.name;
    EXPECT_EQ(info.channels, r.channels) << r.name;
    EXPECT_EQ(info.samplerate, r.samplerate) << r.name;
    EXPECT_EQ(info.bitrate, r.bitrate) << r.name;
    EXPECT_EQ(info.frame_size, 0) << r.name;
    EXPECT_EQ(info.bits, 16) << r.name;
    // The padded size is the frame size of the decoder's own rule.
    MPA_HEADER h = info;
    h.padding = 1;
    EXPECT_EQ(mpaFrameSize(&h, r.samplerate), r.max_size) << r.name;
  }
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

TEST(MpaFrameInfo, VariableBitrateHeaders) {
  struct Row {
    const char* name;
    uint8_t b1, b3;
    size_t at;           // tag position: after the side information
    const char* tag;
    uint32_t flags;
    int result, frames, bytes;
  } rows[] = {
      {"Xing, frames and bytes", 0xFB, 0x00, 36, "Xing", 3, 1, 1000, 123456},
      {"Xing, frames only", 0xFB, 0x00, 36, "Xing", 1, 1, 1000, 123456},
      {"Xing, table of contents only", 0xFB, 0x00, 36, "Xing", 4, 0, 0, 0},
      {"Xing, mono", 0xFB, 0xC0, 21, "Xing", 3, 1, 1000, 123456},
      {"Xing with CRC", 0xFA, 0x00, 38, "Xing", 3, 1, 1000, 123456},
      {"Xing, MPEG-2 stereo", 0xF3, 0x00, 21, "Xing", 3, 1, 1000, 123456},
      {"Xing, MPEG-2 mono", 0xF3, 0xC0, 13, "Xing", 3, 1, 1000, 123456},
      {"Xing at the wrong place", 0xFB, 0x00, 21, "Xing", 3, 1, 0, 0},
      {"Info is not a variable-bitrate header", 0xFB, 0x00, 36, "Info", 3, 1, 0, 0},
  };
  for (const Row& r : rows) {
    StatePtr s = NewState();
    std::vector<uint8_t> f = Frame(r.b1, 0x90, r.b3, 200);
    std::memcpy(f.data() + r.at, r.tag, 4);
    PutBe32(f.data() + r.at + 4, r.flags);
    PutBe32(f.data() + r.at + 8, 1000);
    PutBe32(f.data() + r.at + 12, 123456);
    MPA_FRAMEINFO info{};
    int got = mpaGetFrameInfo(f.data(), f.size(), &info, s.get(), 0);
    EXPECT_EQ(got, r.result) << r.name;
    if (!got) {
      EXPECT_EQ(s->status, MPA_ERR_HEADER) << r.name;
      continue;
    }
    EXPECT_EQ(info.frames, r.frames) << r.name;
    EXPECT_EQ(info.stream_bytes, r.bytes) << r.name;
    if (r.frames) {
      EXPECT_EQ(info.bitrate, 0) << r.name;
      EXPECT_GT(info.frame_size, 0) << r.name;
    }
  }
  // "VBRI": bytes at tag + 10, frames at tag + 14; sizes span the stream's bit-rate row.
  StatePtr s = NewState();
  std::vector<uint8_t> f = Frame(0xFB, 0x90, 0x00, 200);
  std::memcpy(f.data() + 36, "VBRI", 4);
  PutBe32(f.data() + 36 + 10, 777777);
  PutBe32(f.data() + 36 + 14, 2222);
  MPA_FRAMEINFO info{};
  ASSERT_EQ(mpaGetFrameInfo(f.data(), f.size(), &info, s.get(), 0), 1);
  EXPECT_EQ(info.stream_bytes, 777777);
  EXPECT_EQ(info.frames, 2222);
  EXPECT_EQ(info.bitrate, 0);
  EXPECT_EQ(info.frame_size, 417);
  EXPECT_EQ(info.min_frame_size, 104);   // 32 kbit/s
  EXPECT_EQ(info.max_frame_size, 1045);  // 320 kbit/s plus one slot
  // A header too close to the end of the bytes given is not looked for.
  MPA_FRAMEINFO short_info{};
  ASSERT_EQ(mpaGetFrameInfo(f.data(), 40, &short_info, s.get(), 0), 1);
  EXPECT_EQ(short_info.frames, 0);
}

TEST(MpaStart, NeedsOneHundredFiftySixBytes) {
  std::vector<uint8_t> f = Frame(0xFB, 0x90, 0x00, 417);
  StatePtr s = NewState();
  EXPECT_EQ(mpaStart(s.get(), f.data(), 155), 0);
  EXPECT_EQ(s->status, MPA_ERR_DATA);
  StatePtr t = NewState();
  EXPECT_EQ(mpaStart(t.get(), f.data(), 156), 1);
  EXPECT_EQ(t->status, 0);
  EXPECT_EQ(t->sb_limit, 31);
  EXPECT_EQ(t->l3_max_line, 558);
}

TEST(MpaStart, BandLimitsByRate) {
  struct Row {
    uint8_t b1, b2;
    int max_line, long_limit, short_limit;
  } rows[] = {
      {0xFB, 0x90, 558, 558, 558},  // MPEG-1 44.1 kHz
      {0xF3, 0x80, 530, 522, 522},  // MPEG-2 22.05 kHz: long band 21 starts at 522
      {0xF3, 0x84, 548, 540, 540},  // MPEG-2 24 kHz
      {0xE3, 0x88, 558, 558, 498},  // MPEG 2.5 8 kHz: short band 12 starts at 166
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> f = Frame(r.b1, r.b2, 0x00, 400);
    StatePtr s = NewState();
    ASSERT_EQ(mpaStart(s.get(), f.data(), static_cast<int32_t>(f.size())), 1);
    EXPECT_EQ(s->l3_max_line, r.max_line) << std::hex << int(r.b1) << " " << int(r.b2);
    EXPECT_EQ(s->l3_long_limit, r.long_limit);
    EXPECT_EQ(s->l3_short_limit, r.short_limit);
  }
}

TEST(MpaStart, LayerTwoAllocationLimits) {
  struct Row {
    uint8_t b2, b3;
    int result;
  } rows[] = {
      {0x10, 0x00, 0}, {0x20, 0x00, 0}, {0x30, 0x00, 0}, {0x50, 0x00, 0},  // stereo 32 48 56 80
      {0x40, 0x00, 1}, {0x60, 0x00, 1}, {0xE0, 0x00, 1},                   // stereo 64 96 384
      {0xB0, 0xC0, 0}, {0xE0, 0xC0, 0}, {0xA0, 0xC0, 1}, {0x10, 0xC0, 1},  // mono 224 384 192 32
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> f = Frame(0xFD, r.b2, r.b3, 1300);
    StatePtr s = NewState();
    EXPECT_EQ(mpaStart(s.get(), f.data(), static_cast<int32_t>(f.size())), r.result)
        << std::hex << int(r.b2) << " " << int(r.b3);
  }
  // MPEG-2 has one allocation table for every rate and mode.
  std::vector<uint8_t> f = Frame(0xF5, 0x10, 0x00, 400);
  StatePtr s = NewState();
  EXPECT_EQ(mpaStart(s.get(), f.data(), static_cast<int32_t>(f.size())), 1);
}

TEST(MpaDecode, ShortInputConsumesNothing) {
  std::vector<uint8_t> f = Frame(0xFB, 0x90, 0x00, 417);
  StatePtr s = NewState();
  ASSERT_EQ(mpaStart(s.get(), f.data(), static_cast<int32_t>(f.size())), 1);
  std::vector<uint8_t> out(4608, 0xAA);
  for (int32_t n : {0, 4, 5, 300, 416}) {
    MPA_DECODE d{};
    d.src = f.data();
    d.src_bytes = n;
    d.dst = out.data();
    s->status = 0;
    EXPECT_EQ(mpaDecodeFrame(s.get(), &d), 0) << n;
    EXPECT_EQ(s->status, MPA_ERR_DATA) << n;
    EXPECT_EQ(d.src_bytes, n) << n;
  }
  MPA_DECODE d{};
  d.src = f.data();
  d.src_bytes = 417;
  d.dst = out.data();
  ASSERT_EQ(mpaDecodeFrame(s.get(), &d), 1);
  EXPECT_EQ(d.src_bytes, 417);
  EXPECT_EQ(d.dst_bytes, 4608);
  EXPECT_EQ(out, std::vector<uint8_t>(4608, 0));
}

// A frame that does not keep the stream's layer, version group or channel count would not fit
// the output size fixed at start: it is refused.
TEST(MpaDecode, FramesMustKeepTheStreamsShape) {
  std::vector<uint8_t> start = Frame(0xFB, 0x90, 0xC0, 417);  // mono
  struct Row {
    const char* name;
    uint8_t b1, b3;
  } rows[] = {{"stereo", 0xFB, 0x00}, {"Layer II", 0xFD, 0xC0}, {"MPEG-2", 0xF3, 0xC0}};
  for (const Row& r : rows) {
    StatePtr s = NewState();
    ASSERT_EQ(mpaStart(s.get(), start.data(), 417), 1);
    std::vector<uint8_t> f = Frame(r.b1, 0x90, r.b3, 1500);
    std::vector<uint8_t> out(2304 * 2 + 64, 0x55);
    MPA_DECODE d{};
    d.src = f.data();
    d.src_bytes = static_cast<int32_t>(f.size());
    d.dst = out.data();
    EXPECT_EQ(mpaDecodeFrame(s.get(), &d), 0) << r.name;
    EXPECT_EQ(s->status, MPA_ERR_HEADER) << r.name;
    EXPECT_EQ(out[0], 0x55) << r.name;
  }
}

// A Layer III frame whose main data begins before the data held (the stream entered in the
// middle) is consumed and plays as one frame of silence, whatever the destination held.
TEST(MpaDecode, FrameBeforeItsReservoirPlaysSilence) {
  std::vector<uint8_t> f = Frame(0xFB, 0x90, 0x00, 417);
  f[4] = 0x40;  // main_data_begin = 128
  StatePtr s = NewState();
  ASSERT_EQ(mpaStart(s.get(), f.data(), 417), 1);
  std::vector<uint8_t> out(4608, 0x7F);
  MPA_DECODE d{};
  d.src = f.data();
  d.src_bytes = 417;
  d.dst = out.data();
  ASSERT_EQ(mpaDecodeFrame(s.get(), &d), 1);
  EXPECT_EQ(d.src_bytes, 417);
  EXPECT_EQ(out, std::vector<uint8_t>(4608, 0));
  // The next frame can reach back into the first one's main data.
  std::vector<uint8_t> out2(4608, 0x7F);
  d.src = f.data();
  d.src_bytes = 417;
  d.dst = out2.data();
  ASSERT_EQ(mpaDecodeFrame(s.get(), &d), 1);
  EXPECT_EQ(out2, std::vector<uint8_t>(4608, 0));
}

// Every big-value and count1 table is a complete prefix code: the sums of 2^-length come to
// exactly one and no code is a prefix of another.
TEST(MpaTables, HuffmanCodesArePrefixCodes) {
  auto check = [](const char* name, const uint16_t* codes, const uint8_t* lengths, int n) {
    uint64_t kraft = 0;
    for (int i = 0; i < n; i++) kraft += uint64_t(1) << (19 - lengths[i]);
    EXPECT_EQ(kraft, uint64_t(1) << 19) << name;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        if (i == j || lengths[i] > lengths[j]) continue;
        EXPECT_FALSE((codes[j] >> (lengths[j] - lengths[i])) == codes[i])
            << name << ": code " << i << " is a prefix of code " << j;
      }
  };
  for (int t = 1; t < 16; t++) {
    const MPA_HUFFCODE& c = mpa_huffcodes[t];
    check(("table index " + std::to_string(t)).c_str(), c.codes, c.lengths, c.size * c.size);
  }
  for (int q = 0; q < 2; q++) {
    uint16_t codes[16];
    for (int i = 0; i < 16; i++) codes[i] = mpa_count1_codes[q][i];
    check(q ? "count1 B" : "count1 A", codes, mpa_count1_lengths[q], 16);
  }
  StatePtr s = NewState();
  EXPECT_LE(s->huff_used, static_cast<int32_t>(sizeof(s->huff_entries) / sizeof(s->huff_entries[0])));
}

// The lookups decode every code of every table back to its pair.
TEST(MpaTables, LookupsDecodeEveryCode) {
  StatePtr s = NewState();
  for (int n = 1; n < 32; n++) {
    if (n == 4 || n == 14) continue;
    const MPA_HUFFCODE& c = mpa_huffcodes[mpa_huff_of_table[n][0]];
    for (int i = 0; i < c.size * c.size; i++) {
      mp3test::BitWriter w;
      w.Put(c.codes[i], c.lengths[i]);
      w.Put(0x5A5A5A, 24);
      MPA_BITS b;
      mpaBitsSet(&b, w.bytes.data(), w.bytes.data() + w.bytes.size());
      const MPA_HUFFLOOKUP& h = s->huff[n];
      int base = h.offset, bits = h.first_bits, value = -1;
      for (int guard = 0; guard < 4 && value < 0; guard++) {
        uint32_t e = s->huff_entries[base + static_cast<int>(mpaBitsPeek(&b, bits))];
        if (e & 0x80000000u) {
          mpaBitsGet(&b, int((e >> 16) & 0xFF));
          value = int(e & 0xFFFF);
        } else {
          mpaBitsGet(&b, bits);
          bits = int((e >> 16) & 0xFF);
          base = int(e & 0xFFFF);
        }
      }
      ASSERT_EQ(value, (i / c.size) << 4 | (i % c.size)) << "table " << n << " pair " << i;
      ASSERT_EQ(mpaBitsPos(&b), c.lengths[i]) << "table " << n << " pair " << i;
    }
  }
}

// The bit reader never loads a byte past its data: bytes beyond read as zero.
TEST(MpaBits, ReadsStopAtTheEndOfTheData) {
  std::vector<uint8_t> buf = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78};
  MPA_BITS b;
  mpaBitsSet(&b, buf.data() + 2, buf.data() + 4);  // two bytes of data: EF 12
  EXPECT_EQ(mpaBitsGet(&b, 12), 0xEF1u);
  EXPECT_EQ(mpaBitsGet(&b, 12), 0x200u);
  EXPECT_EQ(mpaBitsGet(&b, 24), 0u);
  EXPECT_EQ(mpaBitsPos(&b), 48);
  EXPECT_EQ(b.next, buf.data() + 4);
}

}  // namespace
