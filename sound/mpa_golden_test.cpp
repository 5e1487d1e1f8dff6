// The decoder's exact output, sample for sample: a hash of the whole PCM of streams of every
// layer, version, rate and channel mode (mid/side and intensity stereo, start, stop, short and
// mixed blocks, clipping, damaged frames), recorded from the decoder and checked on every run, so
// that work on its speed cannot change a single sample.
//
// Streams written here are the same on every machine. Streams made by the packaged encoders are
// checked against the bytes they gave when the hashes were recorded; an encoder that writes
// other bytes (another version) leaves its rows out, with a note.
//
// VEL_UPDATE_GOLDEN=1 prints the table with the hashes of this build, to record on purpose.
#include <cinttypes>

#include "sound/mp3_test_support.h"

namespace {

uint64_t Fnv(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t PcmHash(const std::vector<int16_t>& pcm) {
  uint64_t h = 1469598103934665603ull;
  for (int16_t v : pcm) {
    uint8_t le[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
    h = Fnv(le, 2, h);
  }
  return h;
}

struct Golden {
  const char* name;
  uint64_t stream;  // hash of the encoded stream (0: written here, not checked)
  uint64_t pcm;     // hash of the decoded PCM
  size_t samples;
};

const Golden kGolden[] = {
    {"L3 single channel, long blocks", 0x0000000000000000ull, 0xd6decba355f2f60dull, 34560},
    {"L3 stereo, long blocks", 0x0000000000000000ull, 0xa74cae59da5d0303ull, 69120},
    {"L3 mid/side, long blocks", 0x0000000000000000ull, 0x9dee72c332421127ull, 69120},
    {"L3 intensity, long blocks", 0x0000000000000000ull, 0x5616cc8f88860696ull, 69120},
    {"L3 intensity and mid/side, long blocks", 0x0000000000000000ull, 0xe645b823e51d119full, 69120},
    {"L3 start and stop windows", 0x0000000000000000ull, 0x0bb6dc2201e8dd0dull, 69120},
    {"L3 stop window", 0x0000000000000000ull, 0x7eded9a5c54197f7ull, 69120},
    {"L3 short blocks with sub-block gains", 0x0000000000000000ull, 0x3a590e829827b4bfull, 69120},
    {"L3 mixed blocks", 0x0000000000000000ull, 0x785cbc6ff44a494dull, 69120},
    {"L3 mixed blocks, mid/side", 0x0000000000000000ull, 0x3424833f894e1b55ull, 69120},
    {"L3 short blocks, intensity", 0x0000000000000000ull, 0x1568b0a1a9b7fa3dull, 69120},
    {"L3 mixed blocks, intensity", 0x0000000000000000ull, 0x29fe6435eed1121full, 69120},
    {"L3 clipping", 0x0000000000000000ull, 0x505f01b737c40045ull, 69120},
    {"L3 MPEG-2 stereo, long blocks", 0x0000000000000000ull, 0x99522c759a54118full, 34560},
    {"L3 MPEG-2 intensity, long blocks", 0x0000000000000000ull, 0x4824c60692d5f6b8ull, 34560},
    {"L3 MPEG-2 intensity and mid/side", 0x0000000000000000ull, 0x1f8765427f70561cull, 34560},
    {"L3 MPEG-2 short blocks", 0x0000000000000000ull, 0x8013eba7e42c83d2ull, 34560},
    {"L3 MPEG-2 mixed blocks", 0x0000000000000000ull, 0x9bf8418ec407bb36ull, 34560},
    {"L3 MPEG-2 short blocks, intensity", 0x0000000000000000ull, 0xfca3bd84c41c008eull, 34560},
    {"L3 MPEG-2 mixed blocks, intensity", 0x0000000000000000ull, 0x71fe7cb1b1fffa46ull, 34560},
    {"L1 single channel", 0x0000000000000000ull, 0x4df361785253f08full, 15360},
    {"L1 stereo", 0x0000000000000000ull, 0x2bbfd73ec7d261feull, 30720},
    {"L1 joint, bound 4", 0x0000000000000000ull, 0x619133b48140468eull, 30720},
    {"L1 joint, bound 16", 0x0000000000000000ull, 0x7327740894f5593dull, 30720},
    {"L1 top sub-band", 0x0000000000000000ull, 0xd6b4fedca4321b0bull, 15360},
    {"L3 44.1k stereo 192", 0xbe00101f59766d32ull, 0x85a0043316edba37ull, 225792},
    {"L3 44.1k joint 128", 0x6293407f05ebc3f7ull, 0x294e498be7148509ull, 225792},
    {"L3 44.1k joint 128, damaged every 7", 0x63b963d01c94fdadull, 0x380a2083a6077bc2ull, 225792},
    {"L3 44.1k joint 128, damaged every 61", 0x48768d85030b1486ull, 0x9d4f5a77d1daefbbull, 225792},
    {"L3 44.1k joint 128, damaged every 401", 0xf18440043636b222ull, 0xfe8ec77f2d449245ull, 225792},
    {"L3 44.1k mid/side 160", 0xbf5ab081934c33a7ull, 0x0fe993b84ab74c9bull, 225792},
    {"L3 48k joint 320", 0x29957069dd54700bull, 0xec58a52f25ee4627ull, 246528},
    {"L3 32k mono 64", 0x4be33daed49ff49cull, 0x3c2ac5353031afe4ull, 82944},
    {"L3 44.1k joint VBR", 0xe127ecd059a9e198ull, 0x6061916e3c7c22b9ull, 223488},
    {"L3 22.05k joint 64", 0x906db2004b674ef6ull, 0x2525f2a07438db0dull, 114048},
    {"L3 22.05k joint 64, damaged every 7", 0xd816da32db9ab01bull, 0x5f7a39b4fcca1bbdull, 114048},
    {"L3 22.05k joint 64, damaged every 61", 0xbdab3093ac257052ull, 0xa697f2966d645093ull, 114048},
    {"L3 22.05k joint 64, damaged every 401", 0xe12bd444b56ba575ull, 0xd62f6ee125cd8613ull, 114048},
    {"L3 24k mono 48", 0x13f943a0d1ce68a7ull, 0xd8a629d805dee4ddull, 61632},
    {"L3 16k joint VBR", 0x24ef8a9df28f333aull, 0x9a1ccdae7601e5efull, 82944},
    {"L3 12k joint 32", 0xf98edaa0347454b5ull, 0x1ee87c349e1c4edaull, 64512},
    {"L3 11.025k mono 24", 0x847e7781f3705a26ull, 0x437738d466386e0cull, 28800},
    {"L3 8k mono 16", 0xf46680db63ad76c1ull, 0x0378707630baa85bull, 21312},
    {"L3 8k joint 24", 0xd3b8fd6c18e03e48ull, 0x9cd30c00aab2afbeull, 43776},
    {"L2 44.1k stereo 192", 0x8ae24855606f7f4cull, 0xcd03ee3e1263788eull, 221184},
    {"L2 48k joint 128", 0x2170173bd59e1e80ull, 0x4a760bec98c8ede5ull, 241920},
    {"L2 48k joint 128, damaged every 7", 0x3ed3f5e838c84e0cull, 0x8faf3218b4bbdedcull, 241920},
    {"L2 48k joint 128, damaged every 61", 0xbee06e2a206877e7ull, 0x2cfeb8472c6b2edcull, 241920},
    {"L2 48k joint 128, damaged every 401", 0x6674f36ad2330f2eull, 0x161c96cd29b97e21ull, 241920},
    {"L2 32k mono 64", 0xa3488e1e9fbb6b62ull, 0x062e811cc5e6f4fdull, 80640},
    {"L2 44.1k mono 32", 0xfa4badb2d2cb7964ull, 0x60df316aae345513ull, 110592},
    {"L2 22.05k stereo 64", 0x77afd24a0eb80ca2ull, 0xbd9e6b93749c2f53ull, 110592},
    {"L2 16k joint 48", 0x81d2d39580aadb42ull, 0xe38e91007ad97ac1ull, 80640},
};

// Every byte from the fifth of each frame on (side information and main data, never the header)
// at a stride of `step` is changed, so that the frames still follow one another while their
// contents are damaged.
std::vector<uint8_t> Damage(std::vector<uint8_t> bytes, size_t step) {
  size_t p = 0;
  while (p + 1 < bytes.size() && !(bytes[p] == 0xFF && (bytes[p + 1] & 0xE0) == 0xE0)) p++;
  MPA_STATE* s = new MPA_STATE();
  size_t k = 0;
  while (p + 4 <= bytes.size()) {
    MPA_HEADER h;
    if (!mpaParseHeader(bytes.data() + p, &h, s)) break;
    int32_t size = mpaFrameSize(&h, mpa_samplerates[h.version - 1][h.samplerate_index]);
    if (size <= 4) break;
    for (size_t i = p + 4; i < p + static_cast<size_t>(size) && i < bytes.size(); i++)
      if (++k % step == 0) bytes[i] ^= static_cast<uint8_t>(0x5A + k);
    p += static_cast<size_t>(size);
  }
  delete s;
  return bytes;
}

class GoldenTest : public ::testing::Test {
 protected:
  void Check(const std::string& name, const std::vector<uint8_t>& stream, bool encoded) {
    const Golden* g = nullptr;
    for (const Golden& row : kGolden)
      if (name == row.name) g = &row;
    uint64_t in_hash = encoded ? Fnv(stream.data(), stream.size()) : 0;
    mp3test::Player p(stream);
    ASSERT_TRUE(p.Open()) << name;
    std::vector<int16_t> pcm = p.ReadAll();
    uint64_t out_hash = PcmHash(pcm);
    if (std::getenv("VEL_UPDATE_GOLDEN")) {
      std::printf("      {\"%s\", 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, %zu},\n", name.c_str(), in_hash,
                  out_hash, pcm.size());
      return;
    }
    ASSERT_NE(g, nullptr) << "no recorded hash for " << name;
    if (g->stream != in_hash) {
      std::printf("[ note     ] %s: the encoder wrote other bytes than when recorded; left out\n", name.c_str());
      skipped++;
      return;
    }
    EXPECT_EQ(pcm.size(), g->samples) << name;
    EXPECT_EQ(out_hash, g->pcm) << name << ": the decoded samples changed";
    checked++;
  }

  mp3test::TempDir dir;
  int checked = 0, skipped = 0;
};

TEST_F(GoldenTest, HandWrittenStreamsDecodeToTheRecordedSamples) {
  for (const mp3test::Layer3Case& c : mp3test::kLayer3Cases)
    Check(std::string("L3 ") + c.name, mp3test::Layer3Stream(c, 30, 11), false);
  struct L1 {
    const char* name;
    int mode, mode_ext, lo, hi;
  } l1[] = {
      {"L1 single channel", 3, 0, 0, 32},  {"L1 stereo", 0, 0, 0, 17},
      {"L1 joint, bound 4", 1, 0, 0, 17},  {"L1 joint, bound 16", 1, 3, 0, 17},
      {"L1 top sub-band", 3, 0, 30, 32},
  };
  for (const L1& c : l1) Check(c.name, mp3test::Layer1Stream(c.mode, c.mode_ext, 40, 7, c.lo, c.hi), false);
  EXPECT_EQ(skipped, 0);
}

TEST_F(GoldenTest, EncodedStreamsDecodeToTheRecordedSamples) {
  for (const char* tool : {"lame", "twolame"})
    ASSERT_TRUE(mp3test::ToolAvailable(tool)) << tool << " is missing: it is listed in scripts/debian-packages.txt";
  const mp3test::EncodeCase cases[] = {
      {"L3 44.1k stereo 192", "lame", 44100, 2, "-m s -b 192"},
      {"L3 44.1k joint 128", "lame", 44100, 2, "-m j -b 128"},
      {"L3 44.1k mid/side 160", "lame", 44100, 2, "-m f -b 160"},
      {"L3 48k joint 320", "lame", 48000, 2, "-m j -b 320"},
      {"L3 32k mono 64", "lame", 32000, 1, "-b 64"},
      {"L3 44.1k joint VBR", "lame", 44100, 2, "-V 2"},
      {"L3 22.05k joint 64", "lame", 22050, 2, "-m j -b 64"},
      {"L3 24k mono 48", "lame", 24000, 1, "-b 48"},
      {"L3 16k joint VBR", "lame", 16000, 2, "-V 4"},
      {"L3 12k joint 32", "lame", 12000, 2, "-m j -b 32"},
      {"L3 11.025k mono 24", "lame", 11025, 1, "-b 24"},
      {"L3 8k mono 16", "lame", 8000, 1, "-b 16"},
      {"L3 8k joint 24", "lame", 8000, 2, "-m j -b 24"},
      {"L2 44.1k stereo 192", "twolame", 44100, 2, "-m s -b 192"},
      {"L2 48k joint 128", "twolame", 48000, 2, "-m j -b 128"},
      {"L2 32k mono 64", "twolame", 32000, 1, "-m m -b 64"},
      {"L2 44.1k mono 32", "twolame", 44100, 1, "-m m -b 32"},
      {"L2 22.05k stereo 64", "twolame", 22050, 2, "-m s -b 64"},
      {"L2 16k joint 48", "twolame", 16000, 2, "-m j -b 48"},
  };
  int k = 0;
  for (const mp3test::EncodeCase& c : cases) {
    std::string in = dir.File("in" + std::to_string(k) + ".raw");
    std::string out = dir.File("out" + std::to_string(k) + ".mpa");
    std::string again = dir.File("again" + std::to_string(k) + ".mpa");
    k++;
    mp3test::WriteTestSignal(in, c.rate, c.channels, 2.5);
    ASSERT_TRUE(mp3test::Run(mp3test::EncodeCommand(c, in, out))) << c.name;
    ASSERT_TRUE(mp3test::Run(mp3test::EncodeCommand(c, in, again))) << c.name;
    std::vector<uint8_t> bytes = mp3test::ReadFileBytes(out);
    // The hashes hold only if the encoder writes the same bytes for the same input every time.
    ASSERT_EQ(bytes, mp3test::ReadFileBytes(again)) << c.name << ": the encoder is not deterministic";
    Check(c.name, bytes, true);
    if (std::string(c.name) == "L3 44.1k joint 128" || std::string(c.name) == "L3 22.05k joint 64" ||
        std::string(c.name) == "L2 48k joint 128") {
      for (size_t step : {7u, 61u, 401u})
        Check(std::string(c.name) + ", damaged every " + std::to_string(step), Damage(bytes, step), true);
    }
  }
  std::printf("[ golden   ] %d encoded streams checked, %d left out\n", checked, skipped);
}

}  // namespace
