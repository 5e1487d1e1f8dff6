// Decoding checked against an independent decoder: streams made at test time by the packaged
// encoders, and Layer I streams written here, decoded both ways and compared sample by sample.
#include <mpg123.h>

#include "sound/mp3_test_support.h"

namespace {

using mp3test::Player;

// The independent decoder, with no gapless trimming and the "Xing"/"Info" frame played as audio,
// as this decoder does; floating-point output scaled to 16-bit units.
std::vector<float> ReferenceDecode(const std::string& path, int* channels = nullptr) {
  std::vector<float> out;
  static bool inited = (mpg123_init(), true);
  (void)inited;
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  EXPECT_NE(mh, nullptr);
  if (mh == nullptr) return out;
  mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
  if (mpg123_open(mh, path.c_str()) != MPG123_OK) {
    ADD_FAILURE() << "reference decoder cannot open " << path;
    mpg123_delete(mh);
    return out;
  }
  long rate = 0;
  int ch = 0, enc = 0;
  mpg123_getformat(mh, &rate, &ch, &enc);
  if (channels) *channels = ch;
  std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    size_t done = 0;
    int r = mpg123_read(mh, buf.data(), buf.size(), &done);
    const float* f = reinterpret_cast<const float*>(buf.data());
    for (size_t i = 0; i < done / sizeof(float); i++) out.push_back(f[i] * 32768.0f);
    if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
  }
  mpg123_close(mh);
  mpg123_delete(mh);
  return out;
}

std::vector<int16_t> OwnDecode(const std::vector<uint8_t>& bytes) {
  Player p(bytes);
  EXPECT_TRUE(p.Open());
  return p.ReadAll();
}

class OracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"lame", "twolame"})
      ASSERT_TRUE(mp3test::ToolAvailable(tool))
          << tool << " is missing: it is listed in scripts/debian-packages.txt";
  }
  mp3test::TempDir dir;
};

TEST_F(OracleTest, EncodedStreamsMatchTheReferenceDecoder) {
  const mp3test::EncodeCase cases[] = {
      {"L3 44.1k joint 128 CBR", "lame", 44100, 2, "-m j -b 128 --lowpass 16000"},
      {"L3 44.1k stereo 192 CBR", "lame", 44100, 2, "-m s -b 192 --lowpass 17000"},
      {"L3 48k joint 320 CBR", "lame", 48000, 2, "-m j -b 320 --lowpass 18000"},
      {"L3 32k mono 64 CBR", "lame", 32000, 1, "-b 64 --lowpass 12000"},
      {"L3 44.1k joint VBR Xing", "lame", 44100, 2, "-V 2 --lowpass 16000"},
      {"L3 32k mono VBR Xing", "lame", 32000, 1, "-V 5 --lowpass 11000"},
      {"L3 22.05k joint 64 (MPEG-2)", "lame", 22050, 2, "-m j -b 64 --lowpass 8000"},
      {"L3 24k mono 48 (MPEG-2)", "lame", 24000, 1, "-b 48 --lowpass 8000"},
      {"L3 16k joint VBR (MPEG-2)", "lame", 16000, 2, "-V 4 --lowpass 6000"},
      {"L3 12k joint 32 (MPEG 2.5)", "lame", 12000, 2, "-m j -b 32 --lowpass 4500"},
      {"L3 11.025k mono 24 (MPEG 2.5)", "lame", 11025, 1, "-b 24 --lowpass 4000"},
      {"L3 8k mono 16 (MPEG 2.5)", "lame", 8000, 1, "-b 16 --lowpass 3000"},
      {"L2 44.1k stereo 192", "twolame", 44100, 2, "-m s -b 192"},
      {"L2 48k joint 128", "twolame", 48000, 2, "-m j -b 128"},
      {"L2 32k mono 64", "twolame", 32000, 1, "-m m -b 64"},
      {"L2 44.1k mono 32 (low-rate table)", "twolame", 44100, 1, "-m m -b 32"},
      {"L2 22.05k stereo 64 (MPEG-2)", "twolame", 22050, 2, "-m s -b 64"},
      {"L2 16k joint 48 (MPEG-2)", "twolame", 16000, 2, "-m j -b 48"},
  };
  int k = 0;
  for (const mp3test::EncodeCase& c : cases) {
    std::string in = dir.File("in" + std::to_string(k) + ".raw");
    std::string out = dir.File("out" + std::to_string(k) + ".mpa");
    k++;
    mp3test::WriteTestSignal(in, c.rate, c.channels, 2.5);
    ASSERT_TRUE(mp3test::Run(mp3test::EncodeCommand(c, in, out))) << c.name;
    std::vector<float> ref = ReferenceDecode(out);
    std::vector<int16_t> got = OwnDecode(mp3test::ReadFileBytes(out));
    ASSERT_GT(ref.size(), 0u) << c.name;
    // Every frame decodes; a Xing frame count may leave the last frame out of the total.
    EXPECT_GE(got.size() + 2304, ref.size()) << c.name;
    double snr = mp3test::Snr(got, ref);
    EXPECT_GE(snr, 75.0) << c.name << ": SNR " << snr << " dB";
    std::printf("[ snr      ] %-36s %6.2f dB\n", c.name, snr);
  }
}

// MPEG 2.5 at 8 kHz as the encoder writes it at 16, 24 and 32 kbit/s: a linear sweep from 100 to
// 2100 Hz over a steady 400 Hz tone, cut off at its top. The sweep passes 1.9 to 2.1 kHz in the last
// frames (26 to 29 after the encoder's delay), where the abrupt end also switches to short
// blocks; every frame that carries signal decodes as the reference decoder decodes it.
TEST_F(OracleTest, EightKilohertzSweepMatchesTheReferenceDecoder) {
  ASSERT_TRUE(mp3test::ToolAvailable("sox")) << "sox is missing: it is listed in scripts/debian-packages.txt";
  std::string wav = dir.File("sweep8k.wav");
  ASSERT_TRUE(mp3test::Run("sox -n -r 8000 -c 1 -b 16 '" + wav +
                           "' synth 2 sine 100:2100 synth 2 sine mix 400 vol 0.8"));
  for (int kbps : {16, 24, 32}) {
    std::string out = dir.File("sweep8k_" + std::to_string(kbps) + ".mp3");
    ASSERT_TRUE(mp3test::Run("lame --quiet -b " + std::to_string(kbps) + " '" + wav + "' '" + out + "'"));
    std::vector<float> ref = ReferenceDecode(out);
    std::vector<int16_t> got = OwnDecode(mp3test::ReadFileBytes(out));
    ASSERT_EQ(got.size(), ref.size()) << kbps << " kbit/s";
    ASSERT_GE(got.size(), 30u * 576u) << kbps << " kbit/s";
    double snr = mp3test::Snr(got, ref);
    EXPECT_GE(snr, 75.0) << kbps << " kbit/s: SNR " << snr << " dB";
    std::printf("[ snr      ] 8 kHz sweep, %d kbit/s %6.2f dB\n", kbps, snr);
    for (size_t f = 4; (f + 1) * 576 <= got.size(); f++) {
      std::vector<int16_t> g(got.begin() + static_cast<long>(f * 576), got.begin() + static_cast<long>(f * 576 + 576));
      std::vector<float> r(ref.begin() + static_cast<long>(f * 576), ref.begin() + static_cast<long>(f * 576 + 576));
      if (mp3test::Rms(g) < 100.0) continue;  // the encoder's run-in and the silence after the cut
      double fs = mp3test::Snr(g, r);
      EXPECT_GE(fs, 75.0) << kbps << " kbit/s, frame " << f << ": SNR " << fs << " dB";
    }
  }
}

// A tone above the band limit comes out silent, while one just below it plays as the reference
// decoder plays it (MPEG-2 at 22.05 kHz: lines from 522 on, about 9.99 kHz, are not decoded). The
// encoder itself codes little in that top band; the hand-written streams below put values there
// and check that the reference decoder plays them while this one does not.
TEST_F(OracleTest, ToneAboveTheBandLimitIsSilent) {
  struct Case {
    const char* name;
    double freq;
    bool audible;
  } cases[] = {{"9.3 kHz", 9300.0, true}, {"10.6 kHz", 10600.0, false}};
  for (const Case& c : cases) {
    mp3test::EncodeCase enc{"", "lame", 22050, 1, "-b 64 -k"};
    std::string in = dir.File("hi.raw"), out = dir.File("hi.mp3");
    mp3test::WriteTones(in, 22050, 1, 1.5, {{{c.freq, 0.5}}});
    ASSERT_TRUE(mp3test::Run(mp3test::EncodeCommand(enc, in, out))) << c.name;
    std::vector<float> ref = ReferenceDecode(out);
    std::vector<int16_t> got = OwnDecode(mp3test::ReadFileBytes(out));
    if (c.audible) {
      EXPECT_GT(mp3test::Rms(got), 8000.0) << c.name;
      EXPECT_GE(mp3test::Snr(got, ref), 75.0) << c.name;
    } else {
      EXPECT_LT(mp3test::Rms(got), 0.01 * 0.5 * 32767 / std::sqrt(2.0)) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Layer I, written here: random codes in the lower sub-bands, single channel, stereo and joint
// stereo with each bound.

TEST_F(OracleTest, Layer1StreamsMatchTheReferenceDecoder) {
  struct Case {
    const char* name;
    int mode, mode_ext;
  } cases[] = {
      {"single channel", 3, 0}, {"stereo", 0, 0},          {"joint, bound 4", 1, 0},
      {"joint, bound 8", 1, 1}, {"joint, bound 12", 1, 2}, {"joint, bound 16", 1, 3},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = mp3test::Layer1Stream(c.mode, c.mode_ext, 40, 7, 0, 17);
    ASSERT_EQ(bytes.size(), 40u * 384u);
    std::string path = dir.File("l1.mp1");
    mp3test::WriteFileBytes(path, bytes);
    std::vector<float> ref = ReferenceDecode(path);
    std::vector<int16_t> got = OwnDecode(bytes);
    ASSERT_EQ(got.size(), ref.size()) << c.name;
    double snr = mp3test::Snr(got, ref);
    EXPECT_GE(snr, 75.0) << c.name << ": SNR " << snr << " dB";
  }
}

TEST_F(OracleTest, Layer1TopSubBandIsSilent) {
  std::vector<uint8_t> bytes = mp3test::Layer1Stream(3, 0, 20, 3, 31, 32);
  std::string path = dir.File("top.mp1");
  mp3test::WriteFileBytes(path, bytes);
  std::vector<float> ref = ReferenceDecode(path);
  std::vector<int16_t> got = OwnDecode(bytes);
  double ref_rms = 0;
  for (float v : ref) ref_rms += double(v) * v;
  EXPECT_GT(std::sqrt(ref_rms / std::max<size_t>(ref.size(), 1)), 100.0);
  EXPECT_EQ(mp3test::Rms(got), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Layer III frames written here: what the encoder does not make (intensity stereo, short and
// mixed blocks with sub-block gains, lines in the top sub-band).

TEST_F(OracleTest, Layer3HandBuiltFramesMatchTheReferenceDecoder) {
  for (const mp3test::Layer3Case& c : mp3test::kLayer3Cases) {
    if (!c.oracle) continue;
    std::vector<uint8_t> bytes = mp3test::Layer3Stream(c, 30, 11);
    std::string path = dir.File("l3.mp3");
    mp3test::WriteFileBytes(path, bytes);
    std::vector<float> ref = ReferenceDecode(path);
    std::vector<int16_t> got = OwnDecode(bytes);
    ASSERT_EQ(got.size(), ref.size()) << c.name;
    float peak = 0;
    for (float v : ref) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 32000.0f) << c.name << ": the fixture must not clip";
    double snr = mp3test::Snr(got, ref);
    EXPECT_GE(snr, 75.0) << c.name << ": SNR " << snr << " dB";
    std::printf("[ snr      ] %-36s %6.2f dB (peak %.0f)\n", c.name, snr, double(peak));
  }
}

// Lines 558 .. 575 (the top sub-band) are decoded by the reference decoder, never here.
TEST_F(OracleTest, Layer3TopSubBandIsSilent) {
  std::vector<uint8_t> bytes;
  for (int f = 0; f < 20; f++) {
    mp3test::Layer3Granule gr[2][2];
    for (int g = 0; g < 2; g++)
      for (int i = 558; i < 576; i++) gr[g][0].lines[i] = (i % 3) - 1;
    std::vector<uint8_t> fr = mp3test::Layer3Frame(3, 0, gr);
    bytes.insert(bytes.end(), fr.begin(), fr.end());
  }
  std::string path = dir.File("top.mp3");
  mp3test::WriteFileBytes(path, bytes);
  std::vector<float> ref = ReferenceDecode(path);
  std::vector<int16_t> got = OwnDecode(bytes);
  double ref_rms = 0;
  for (float v : ref) ref_rms += double(v) * v;
  EXPECT_GT(std::sqrt(ref_rms / std::max<size_t>(ref.size(), 1)), 100.0);
  EXPECT_EQ(mp3test::Rms(got), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Length and seeking on encoded files.

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<float> ref;
};

Stream Encode(const mp3test::TempDir& dir, const std::string& name, const char* args, int rate = 44100) {
  mp3test::EncodeCase c{"", "lame", rate, 2, args};
  std::string in = dir.File(name + ".raw"), out = dir.File(name + ".mp3");
  mp3test::WriteTestSignal(in, rate, 2, 4.0);
  EXPECT_TRUE(mp3test::Run(mp3test::EncodeCommand(c, in, out)));
  return {mp3test::ReadFileBytes(out), ReferenceDecode(out)};
}

// The frame offset of the "Xing" tag of a lame VBR file (MPEG-1 stereo: after 32 bytes of side
// information), rewritten as a "VBRI" header with the same byte and frame counts.
std::vector<uint8_t> PatchVbri(std::vector<uint8_t> bytes) {
  size_t first = 0;
  while (first + 1 < bytes.size() && !(bytes[first] == 0xFF && (bytes[first + 1] & 0xE0) == 0xE0)) first++;
  size_t tag = first + 4 + 32;
  EXPECT_EQ(std::memcmp(bytes.data() + tag, "Xing", 4), 0);
  uint8_t frames[4], total[4];
  std::memcpy(frames, bytes.data() + tag + 8, 4);
  std::memcpy(total, bytes.data() + tag + 12, 4);
  uint8_t vbri[26] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 0};
  std::memcpy(vbri + 10, total, 4);
  std::memcpy(vbri + 14, frames, 4);
  std::memcpy(bytes.data() + tag, vbri, sizeof(vbri));
  return bytes;
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

TEST_F(OracleTest, LengthFollowsTheFrameSizeOrTheVariableBitrateHeader) {
  Stream cbr = Encode(dir, "cbr", "-b 128");
  Stream vbr = Encode(dir, "vbr", "-V 3");
  {
    Player p(cbr.bytes);
    ASSERT_TRUE(p.Open());
    int64_t view = p.View().GetSize();
    EXPECT_EQ(p.Source().Total(), view / 417 * 4608);
    std::vector<int16_t> pcm = p.ReadAll();
    // The estimate ignores padding: what decodes is at most the total.
    EXPECT_LE(static_cast<int64_t>(pcm.size() * 2), p.Source().Total());
    EXPECT_GE(static_cast<int64_t>(pcm.size() * 2), p.Source().Total() - 5 * 4608);
  }
  for (int vbri = 0; vbri < 2; vbri++) {
    std::vector<uint8_t> bytes = vbri ? PatchVbri(vbr.bytes) : vbr.bytes;
    size_t first = 0;
    while (!(bytes[first] == 0xFF && (bytes[first + 1] & 0xE0) == 0xE0)) first++;
    uint32_t frames = Be32(vbr.bytes.data() + first + 36 + 8);
    Player p(bytes);
    ASSERT_TRUE(p.Open()) << "vbri " << vbri;
    EXPECT_EQ(p.Source().Total(), int64_t(frames) * 4608) << "vbri " << vbri;
    std::vector<int16_t> pcm = p.ReadAll();
    EXPECT_EQ(static_cast<int64_t>(pcm.size() * 2), std::min<int64_t>(p.Source().Total(), p.frames_decoded * 4608));
    EXPECT_GE(mp3test::Snr(pcm, vbr.ref), 75.0) << "vbri " << vbri;
  }
}

TEST_F(OracleTest, SeekingLandsOnTheRightFrame) {
  Stream cbr = Encode(dir, "scbr", "-b 160");
  Stream vbr = Encode(dir, "svbr", "-V 2");
  struct Case {
    const char* name;
    const Stream* s;
    bool vbri;
  } cases[] = {{"CBR", &cbr, false}, {"Xing", &vbr, false}, {"VBRI", &vbr, true}};
  for (const Case& c : cases) {
    for (float seconds : {0.0f, 0.5f, 1.3f, 2.77f}) {
      Player p(c.vbri ? PatchVbri(c.s->bytes) : c.s->bytes);
      ASSERT_TRUE(p.Open());
      int64_t skipped = p.Seek(seconds);
      int64_t expect = static_cast<int64_t>(std::nearbyint(176400.0f * seconds)) / 4 * 4;
      EXPECT_EQ(skipped, expect) << c.name << " " << seconds;
      std::vector<uint8_t> buf(4608 * 4);
      int64_t r = p.Read(buf.data(), static_cast<int64_t>(buf.size()));
      ASSERT_EQ(r, static_cast<int64_t>(buf.size()));
      std::vector<int16_t> got(buf.size() / 2);
      std::memcpy(got.data(), buf.data(), buf.size());
      size_t at = static_cast<size_t>(skipped / 2);
      std::vector<float> ref(c.s->ref.begin() + static_cast<long>(at),
                             c.s->ref.begin() + static_cast<long>(at + got.size()));
      EXPECT_GE(mp3test::Snr(got, ref), 75.0) << c.name << " at " << seconds << " s";
      // After a rewind the decoder restarts and plays the same samples again.
      p.Rewind();
      p.Seek(seconds);
      std::vector<uint8_t> again(buf.size());
      ASSERT_EQ(p.Read(again.data(), static_cast<int64_t>(again.size())), r);
      EXPECT_EQ(again, buf) << c.name << " " << seconds;
    }
  }
}

TEST_F(OracleTest, TrailingTagIsNotPlayed) {
  Stream s = Encode(dir, "tag", "-b 128");
  std::vector<uint8_t> tagged = s.bytes;
  std::vector<uint8_t> tag(128, 0x55);
  std::memcpy(tag.data(), "TAG", 3);
  // Bytes that would read as a frame if the tag were played.
  tag[3] = 0xFF;
  tag[4] = 0xFB;
  tag[5] = 0x90;
  tagged.insert(tagged.end(), tag.begin(), tag.end());
  Player plain(s.bytes), with_tag(tagged);
  ASSERT_TRUE(plain.Open());
  ASSERT_TRUE(with_tag.Open());
  EXPECT_EQ(with_tag.View().GetSize(), plain.View().GetSize());
  EXPECT_EQ(with_tag.ReadAll(), plain.ReadAll());
}

}  // namespace
