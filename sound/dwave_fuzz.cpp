// Corrupt wave, AVI and Ogg Vorbis files: opening, reading, rewinding and skipping never crash, overrun or
// hang, and reads never deliver more than the total.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "sound/dwave.h"
#include "sound/vorbis_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
Bytes Chunk(const char* id, const Bytes& body) {
  Bytes b(id, id + 4);
  Put32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}
Bytes Join(const char* head, const std::vector<Bytes>& parts) {
  Bytes b(head, head + 4);
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes Fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t align, uint16_t bits, std::vector<uint16_t> extra) {
  Bytes b;
  Put16(b, tag);
  Put16(b, ch);
  Put32(b, rate);
  Put32(b, rate * align);
  Put16(b, align);
  Put16(b, bits);
  Put16(b, uint16_t(extra.size() * 2));
  for (uint16_t e : extra) Put16(b, e);
  return b;
}
Bytes Wave(const Bytes& fmt, size_t dataBytes, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data(dataBytes);
  for (uint8_t& x : data) x = uint8_t(rng());
  return Chunk("RIFF", Join("WAVE", {Chunk("fmt ", fmt), Chunk("data", data)}));
}

TEST(DWaveFuzz, MutatedFilesAreHandledSafely) {
  Bytes strh(56, 0);
  std::memcpy(strh.data(), "auds", 4);
  Bytes pcm = Fmt(1, 2, 22050, 4, 16, {});
  const std::vector<Bytes> seeds = {
      Wave(pcm, 1000, 1),
      Wave(Fmt(0x11, 1, 22050, 256, 4, {505}), 700, 2),
      Wave(Fmt(2, 2, 22050, 512, 4, {500, 7, 256, 0, 512, 0xFF00, 0, 0, 192, 64, 240, 0, 460, 0xFF30, 392, 0xFF18}),
           1100, 3),
      Wave(Fmt(7, 1, 8000, 1, 8, {}), 300, 4),
      Chunk("RIFF", Join("AVI ", {Chunk("LIST", Join("hdrl", {Chunk("LIST", Join("strl", {Chunk("strh", strh),
                                                                                            Chunk("strf", pcm)}))})),
                                  Chunk("LIST", Join("movi", {Chunk("00wb", Bytes(101, 7)), Chunk("00wb", Bytes(40, 9))}))})),
      vorbistest::Encode(1, 8000, 3000),
  };
  std::mt19937 rng(4242);
  std::vector<uint8_t> buf(5000);
  int opened = 0;
  uint64_t delivered = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    Bytes f = seeds[iter % seeds.size()];
    int edits = 1 + int(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0: f[rng() % f.size()] = uint8_t(rng()); break;
        case 1: f[rng() % f.size()] ^= uint8_t(1u << (rng() % 8)); break;
        case 2: f.resize(rng() % f.size() + 1); break;
        default: {  // a size field made huge or small
          size_t at = rng() % f.size();
          if (at + 4 <= f.size()) {
            uint32_t v = rng() & 1 ? 0xFFFFFFF0u - rng() % 64 : rng() % 64;
            std::memcpy(&f[at], &v, 4);
          }
        }
      }
    }
    zutl::rcptr<zutl::DDataMemory> mem;
    mem.Create();
    mem->Write(f.data(), int32_t(f.size()));
    zutl::rcptr<zutl::DDataOverride> s;
    s = mem;
    zutl::DFile file;
    ASSERT_TRUE(file.OpenOverride("fuzz.wav", s));
    zutl::DWave w;
    if (!w.Open(file)) continue;
    ++opened;
    for (int pass = 0; pass < 2; ++pass) {
      w.Rewind();
      if (!w.BeginDecode()) break;
      if (pass == 1) w.Seek(float(rng() % 100) / 1000.0f);
      uint64_t got = 0;
      for (int reads = 0; reads < 10000; ++reads) {
        int32_t piece = 1 + int32_t(rng() % buf.size());
        int32_t r = w.Read(rng() % 5 ? buf.data() : nullptr, piece);
        ASSERT_LE(r, piece);
        if (r <= 0) break;
        got += uint32_t(r);
      }
      EXPECT_LE(got, w.GetTotal()) << "iteration " << iter;
      delivered += got;
      w.EndDecode();
    }
    w.Close();
  }
  // Most mutations leave a file that still opens and plays.
  EXPECT_GT(opened, 1000);
  EXPECT_GT(delivered, 0u);
}

}  // namespace
