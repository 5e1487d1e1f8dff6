// Ogg Vorbis through the decoder front end, against vorbisfile's own reading of the same stream:
// streams made here with the encoder, read in any pieces, rewound, skipped, and damaged.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sound/dwave.h"
#include "sound/vorbis_test_support.h"

namespace {

using zutl::DFile;
using zutl::DWave;
using Bytes = std::vector<uint8_t>;

using vorbistest::Encode;

// vorbisfile reading the bytes itself, from a frame on.
struct Memory {
  const Bytes* b;
  size_t pos = 0;
};
size_t MemRead(void* p, size_t s, size_t n, void* m) {
  auto* mem = static_cast<Memory*>(m);
  size_t k = std::min(s * n, mem->b->size() - mem->pos);
  std::memcpy(p, mem->b->data() + mem->pos, k);
  mem->pos += k;
  return k;
}
int MemSeek(void* m, ogg_int64_t off, int whence) {
  auto* mem = static_cast<Memory*>(m);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(mem->pos) : int64_t(mem->b->size());
  if (base + off < 0 || base + off > int64_t(mem->b->size())) return -1;
  mem->pos = size_t(base + off);
  return 0;
}
long MemTell(void* m) { return long(static_cast<Memory*>(m)->pos); }

Bytes Reference(const Bytes& file, int64_t fromFrame, int64_t* frames = nullptr) {
  Memory mem{&file};
  OggVorbis_File vf;
  ov_callbacks cb{MemRead, MemSeek, nullptr, MemTell};
  EXPECT_EQ(ov_open_callbacks(&mem, &vf, nullptr, 0, cb), 0);
  if (frames) *frames = ov_pcm_total(&vf, -1);
  if (fromFrame) {
    EXPECT_EQ(ov_pcm_seek(&vf, fromFrame), 0);
  }
  Bytes out;
  char buf[4096];
  int section;
  for (;;) {
    long r = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section);
    if (r == 0) break;
    if (r > 0) out.insert(out.end(), buf, buf + r);
  }
  ov_clear(&vf);
  return out;
}

struct Source {
  explicit Source(const Bytes& b) {
    zutl::rcptr<zutl::DDataMemory> mem;
    mem.Create();
    if (!b.empty()) mem->Write(b.data(), int32_t(b.size()));
    zutl::rcptr<zutl::DDataOverride> s;
    s = mem;
    EXPECT_TRUE(file.OpenOverride("bgm/stage.ogg", s));
  }
  DFile file;
};

Bytes ReadRest(DWave& w, int32_t piece, int limit = 1 << 20) {
  Bytes out;
  std::vector<uint8_t> buf(piece);
  for (int i = 0; i < limit; ++i) {
    int32_t r = w.Read(buf.data(), piece);
    EXPECT_GE(r, 0);
    if (r <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + r);
  }
  return out;
}

TEST(DWaveVorbis, DecodesWhatVorbisfileDecodes) {
  struct Row {
    int channels;
    long rate, frames;
  } rows[] = {{1, 44100, 110250}, {2, 22050, 33075}};
  for (const Row& r : rows) {
    std::string what = std::to_string(r.channels) + " ch " + std::to_string(r.rate) + " Hz";
    Bytes file = Encode(r.channels, r.rate, r.frames);
    int64_t frames = 0;
    Bytes want = Reference(file, 0, &frames);
    ASSERT_EQ(frames, r.frames) << what;
    ASSERT_EQ(want.size(), size_t(frames) * 2 * r.channels) << what;

    Source src(file);
    DWave w;
    ASSERT_TRUE(w.Open(src.file)) << what;
    src.file.Close();
    EXPECT_EQ(w.GetType(), DWave::kTypeVorbis) << what;
    const auto& f = w.GetFormat();
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, r.channels);
    EXPECT_EQ(f.nSamplesPerSec, uint32_t(r.rate));
    EXPECT_EQ(f.nBlockAlign, 2 * r.channels);
    EXPECT_EQ(f.nAvgBytesPerSec, uint32_t(r.rate) * 2 * r.channels);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(w.GetTotal(), uint32_t(frames) * 2 * r.channels) << what;
    for (int32_t piece : {4096, 1000, 100000, 3}) {
      w.Rewind();
      ASSERT_TRUE(w.BeginDecode());
      EXPECT_TRUE(ReadRest(w, piece) == want) << what << ", pieces of " << piece;
      uint8_t b[8];
      EXPECT_EQ(w.Read(b, 8), 0) << "after the end, until Rewind";
      w.EndDecode();
    }
    // Two reads of 1000 bytes are one of 2000.
    w.Rewind();
    ASSERT_TRUE(w.BeginDecode());
    Bytes two(2000), one(2000);
    EXPECT_EQ(w.Read(two.data(), 1000), 1000);
    EXPECT_EQ(w.Read(two.data() + 1000, 1000), 1000);
    w.Rewind();
    EXPECT_EQ(w.Read(one.data(), 2000), 2000);
    EXPECT_EQ(one, two);
    EXPECT_TRUE(Bytes(want.begin(), want.begin() + 2000) == one);
    w.EndDecode();
  }
}

TEST(DWaveVorbis, SeekAfterRewindContinuesAtTheFrame) {
  Bytes file = Encode(1, 44100, 100000);
  Source src(file);
  DWave w;
  ASSERT_TRUE(w.Open(src.file));
  struct Row {
    float seconds;
    int64_t frame;
  } rows[] = {{1.0f, 44100}, {0.5f, 22050}, {0.00001f, 0}, {0.0f, 0}};
  for (const Row& r : rows) {
    w.Rewind();
    ASSERT_TRUE(w.BeginDecode());
    w.Seek(r.seconds);
    Bytes want = Reference(file, r.frame);
    Bytes got = ReadRest(w, 4096);
    EXPECT_EQ(got.size(), want.size()) << "seek " << r.seconds;
    EXPECT_TRUE(got == want) << "seek " << r.seconds;
    w.EndDecode();
  }
}

// Damaged streams: whatever opens reads to an end and stops.
TEST(DWaveVorbis, DamagedStreamsEnd) {
  Bytes file = Encode(2, 22050, 40000);
  std::mt19937 rng(77);
  struct Row {
    const char* what;
    Bytes bytes;
  };
  std::vector<Row> rows;
  rows.push_back({"cut at 60%", Bytes(file.begin(), file.begin() + file.size() * 6 / 10)});
  rows.push_back({"cut inside the headers", Bytes(file.begin(), file.begin() + 100)});
  Bytes flipped = file;
  for (int i = 0; i < 40; ++i) flipped[file.size() / 3 + rng() % (file.size() * 2 / 3)] ^= 0x5A;
  rows.push_back({"bytes flipped in the audio", flipped});
  Bytes noise = file;
  for (size_t i = file.size() / 4; i < file.size(); ++i) noise[i] = uint8_t(rng());
  rows.push_back({"noise after the first quarter", noise});
  for (const Row& r : rows) {
    Source src(r.bytes);
    DWave w;
    if (!w.Open(src.file)) continue;
    w.Rewind();
    ASSERT_TRUE(w.BeginDecode()) << r.what;
    Bytes got = ReadRest(w, 4096, 100000);
    EXPECT_LE(got.size(), size_t(40000) * 4 + 4096) << r.what;
    uint8_t b[4];
    EXPECT_EQ(w.Read(b, 4), 0) << r.what;
  }
}

}  // namespace
