// MPEG audio through the decoder front end: the same PCM as the MP3 source's own reading loop,
// frames found past leading bytes, rewinding restarts the decoder, and the first sync candidate
// alone decides.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sound/dwave.h"
#include "sound/mp3_test_support.h"

namespace {

using zutl::DFile;
using zutl::DWave;
using Bytes = std::vector<uint8_t>;

struct Source {
  explicit Source(const Bytes& b) {
    zutl::rcptr<zutl::DDataMemory> mem;
    mem.Create();
    if (!b.empty()) mem->Write(b.data(), int32_t(b.size()));
    zutl::rcptr<zutl::DDataOverride> s;
    s = mem;
    EXPECT_TRUE(file.OpenOverride("bgm/loop.ogg", s));
  }
  DFile file;
};

Bytes ReadRest(DWave& w, int32_t piece) {
  Bytes out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    int32_t r = w.Read(buf.data(), piece);
    EXPECT_GE(r, 0);
    if (r <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + r);
  }
  return out;
}

Bytes AsBytes(const std::vector<int16_t>& s) {
  Bytes b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

TEST(DWaveMp3, DecodesLikeTheSourcesOwnLoop) {
  if (!mp3test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  mp3test::TempDir dir;
  struct Row {
    int channels, rate;
    const char* options;
    size_t leading;  // bytes of something else before the first frame
  } rows[] = {{2, 44100, "-b 128", 0}, {1, 22050, "-b 32 -m m", 0}, {2, 32000, "-V 4", 0},
              {1, 44100, "-b 64 -m m", 3}};
  for (const Row& r : rows) {
    std::string what = std::to_string(r.channels) + " ch " + std::to_string(r.rate) + " Hz " + r.options;
    std::string raw = dir.File("in.raw"), mp3 = dir.File("out.mp3");
    std::vector<std::vector<std::pair<double, double>>> tones = {{{440.0, 0.5}, {3000.0, 0.2}},
                                                                 {{660.0, 0.4}}};
    tones.resize(size_t(r.channels));
    mp3test::WriteTones(raw, r.rate, r.channels, 0.6, tones);
    ASSERT_TRUE(mp3test::Run("lame --quiet -r -s " + std::to_string(r.rate / 1000.0) + " --bitwidth 16 " +
                             (r.channels == 1 ? "-m m " : "") + r.options + " " + raw + " " + mp3))
        << what;
    Bytes file = mp3test::ReadFileBytes(mp3);
    file.insert(file.begin(), r.leading, uint8_t(0x11));

    mp3test::Player player(file);
    ASSERT_TRUE(player.Open()) << what;
    Bytes want = AsBytes(player.ReadAll());
    ASSERT_GT(want.size(), 0.5 * r.rate * r.channels * 2) << what;

    Source src(file);
    DWave w;
    ASSERT_TRUE(w.Open(src.file)) << what;
    EXPECT_EQ(w.GetType(), DWave::kTypeMp3) << what;
    EXPECT_EQ(w.GetFormat().nChannels, r.channels) << what;
    EXPECT_EQ(w.GetFormat().nSamplesPerSec, uint32_t(r.rate)) << what;
    EXPECT_EQ(w.GetFormat().wBitsPerSample, 16) << what;
    EXPECT_EQ(int64_t(w.GetTotal()), player.Source().Total()) << what;
    for (int32_t piece : {100000, 4096, 577}) {
      w.Rewind();  // starts the decoder afresh
      ASSERT_TRUE(w.BeginDecode()) << what;
      EXPECT_TRUE(ReadRest(w, piece) == want) << what << ", pieces of " << piece;
      w.EndDecode();
    }
    // A skip decodes and drops whole output frames.
    w.Rewind();
    ASSERT_TRUE(w.BeginDecode());
    w.Seek(0.05f);
    size_t skipped = size_t(std::nearbyint(float(w.GetFormat().nAvgBytesPerSec) * 0.05f));
    skipped -= skipped % w.GetFormat().nBlockAlign;
    EXPECT_TRUE(ReadRest(w, 4096) == Bytes(want.begin() + std::min(skipped, want.size()), want.end())) << what;
    EXPECT_TRUE(w.Close());
  }
}

TEST(DWaveMp3, TheFirstSyncCandidateDecides) {
  // A frame sync whose header is not valid MPEG audio: no later sync is looked for.
  Bytes bad = {0xFF, 0xFF, 0xFF, 0xFF};
  bad.resize(400, 0);
  Source a(bad);
  DWave w;
  EXPECT_FALSE(w.Open(a.file));
  // Text with no sync at all.
  Source b(Bytes(300, 'x'));
  EXPECT_FALSE(w.Open(b.file));
  // A RIFF WAVE that fails is not tried as anything else.
  Bytes riff = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 0xFF, 0xFB, 0x90, 0x00};
  riff.resize(600, 0);
  Source c(riff);
  EXPECT_FALSE(w.Open(c.file));
  EXPECT_FALSE(w.IsOpened());
}

}  // namespace
