// Corrupt and truncated MPEG audio streams: random mutations of valid streams of every layer,
// decoded through the stream source as the front end drives it. Nothing may read or write out
// of bounds (the sanitizer build checks), loop without end, or deliver more than the total.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sound/mp3_test_support.h"

namespace {

using mp3test::Player;

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

void DecodeMutated(const std::vector<uint8_t>& base, uint64_t seed, int rounds) {
  Rng rng{seed};
  for (int round = 0; round < rounds; round++) {
    std::vector<uint8_t> b = base;
    int kind = static_cast<int>(rng.Next() % 4);
    int edits = 1 + static_cast<int>(rng.Next() % 40);
    for (int e = 0; e < edits && !b.empty(); e++) {
      size_t at = rng.Next() % b.size();
      switch (kind) {
        case 0: b[at] = static_cast<uint8_t>(rng.Next()); break;         // random bytes
        case 1: b[at] ^= static_cast<uint8_t>(1u << (rng.Next() % 8)); break;  // bit flips
        case 2: b[at] = 0xFF; break;                                    // false syncs
        default: b.resize(at); break;                                   // truncation
      }
    }
    Player p(b);
    if (!p.Open()) continue;
    std::vector<uint8_t> chunk(3000);
    int64_t total = 0;
    for (int guard = 0; guard < 100000; guard++) {
      int64_t r = p.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
      if (r <= 0) break;
      total += r;
    }
    ASSERT_LE(total, p.Source().Total()) << "round " << round;
  }
}

class MpaFuzz : public ::testing::Test {
 protected:
  mp3test::TempDir dir;
};

TEST_F(MpaFuzz, EncodedStreams) {
  ASSERT_TRUE(mp3test::ToolAvailable("lame")) << "lame is listed in scripts/debian-packages.txt";
  ASSERT_TRUE(mp3test::ToolAvailable("twolame")) << "twolame is listed in scripts/debian-packages.txt";
  struct Enc {
    const char* cmd;
    int rate, ch;
  } encs[] = {
      {"lame -r -s 44.1 --signed --little-endian -m j -V 4", 44100, 2},
      {"lame -r -s 22.05 --signed --little-endian -m m -b 32", 22050, 1},
      {"lame -r -s 8 --signed --little-endian -m j -b 24", 8000, 2},
      {"twolame -r -s 48000 -N 2 -b 128", 48000, 2},
  };
  int k = 0;
  for (const Enc& e : encs) {
    std::string in = dir.File("f.raw"), out = dir.File("f" + std::to_string(k++) + ".mpa");
    mp3test::WriteTones(in, e.rate, e.ch, 0.6,
                        std::vector<std::vector<std::pair<double, double>>>(
                            static_cast<size_t>(e.ch), {{440.0, 0.3}, {1500.0, 0.2}}));
    ASSERT_TRUE(mp3test::Run(std::string(e.cmd) + " '" + in + "' '" + out + "'"));
    std::vector<uint8_t> bytes = mp3test::ReadFileBytes(out);
    ASSERT_GT(bytes.size(), 1000u);
    DecodeMutated(bytes, 1000 + static_cast<uint64_t>(k), 60);
  }
}

TEST_F(MpaFuzz, HandWrittenStreams) {
  // Layer I, joint stereo.
  std::vector<uint8_t> l1;
  mp3test::Layer1Band bands[2][32];
  for (int sb = 0; sb < 12; sb++)
    for (int ch = 0; ch < 2; ch++) {
      bands[ch][sb].alloc = 3;
      bands[ch][sb].scf = 20;
      for (int s = 0; s < 12; s++) bands[ch][sb].codes[s] = (s * 3 + sb) % 15;
    }
  for (int f = 0; f < 12; f++) {
    std::vector<uint8_t> fr = mp3test::Layer1Frame(1, 1, bands);
    l1.insert(l1.end(), fr.begin(), fr.end());
  }
  DecodeMutated(l1, 7, 150);

  // Layer III with short blocks and intensity stereo.
  std::vector<uint8_t> l3;
  for (int f = 0; f < 8; f++) {
    mp3test::Layer3Granule gr[2][2];
    for (int g = 0; g < 2; g++)
      for (int ch = 0; ch < 2; ch++) {
        gr[g][ch].block_type = (f & 1) ? 2 : 0;
        gr[g][ch].mixed = (f & 2) ? 1 : 0;
        for (int i = 0; i < (ch ? 30 : 300); i++) gr[g][ch].lines[i] = (i * 7 + f) % 5 - 2;
        for (int s = 0; s < 39; s++) gr[g][ch].scalefac[s] = (s + f) % 7;
      }
    std::vector<uint8_t> fr = mp3test::Layer3Frame(1, 3, gr);
    l3.insert(l3.end(), fr.begin(), fr.end());
  }
  DecodeMutated(l3, 11, 150);
}

}  // namespace
