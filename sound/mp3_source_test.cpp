// The MP3 stream source: finding the frames in a file, the output format and length estimate,
// the restart on rewind, and closing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sound/mp3_source.h"
#include "sound/mp3_test_support.h"

namespace {

using mp3test::OpenMemory;
using mp3test::Player;
using zutl::DFile;

// A stream whose size cannot be told.
class NoSizeStream : public zutl::DDataMemory {
 public:
  int32_t GetSize() override { return -1; }
};

bool OpenNoSize(DFile& f, const std::vector<uint8_t>& bytes) {
  zutl::rcptr<NoSizeStream> m;
  m.Create();
  m->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  m->Seek(0, zutl::DDataOverride::kSeekBegin);
  return f.OpenOverride("nosize", zutl::rcptr<zutl::DDataOverride>(m));
}

// Silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, stereo, 417 bytes each).
std::vector<uint8_t> SilentFrames(int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; i++) {
    std::vector<uint8_t> f(417, 0);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = 0x90;
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

std::vector<uint8_t> Tag() {
  std::vector<uint8_t> t(128, 'x');
  std::memcpy(t.data(), "TAG", 3);
  return t;
}

TEST(Mp3FindFirstFrame, ViewStartsAtTheSyncAndEndsBeforeTheTag) {
  struct Row {
    const char* name;
    size_t junk;         // bytes before the first frame
    int frames;
    bool tag;
    bool found;
    int64_t offset;      // expected view start
  } rows[] = {
      {"frames from the start", 0, 3, false, true, 0},
      {"junk first", 700, 3, false, true, 700},
      {"trailing tag left out", 10, 3, true, true, 10},
      {"sync two bytes before a block's end is not seen", 1022, 3, false, true, 1022 + 417},
      {"sync three bytes before a block's end is not seen", 1021, 3, false, true, 1021 + 417},
      {"sync at the last place of a block", 1020, 3, false, true, 1020},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> bytes(r.junk, 0x11);
    std::vector<uint8_t> frames = SilentFrames(r.frames);
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    if (r.tag) {
      std::vector<uint8_t> t = Tag();
      bytes.insert(bytes.end(), t.begin(), t.end());
    }
    DFile src, view;
    ASSERT_TRUE(OpenMemory(src, bytes));
    zutl::DgameMp3 mp3;
    EXPECT_EQ(mp3.FindFirstFrame(src, view), r.found) << r.name;
    if (!r.found) continue;
    int64_t offset = r.offset;  // a missed sync leaves the search to the next frame's header
    EXPECT_EQ(int64_t(view.GetViewBase()), offset) << r.name;
    EXPECT_EQ(view.GetSize(), static_cast<int64_t>(bytes.size()) - offset - (r.tag ? 128 : 0)) << r.name;
    uint8_t head[2] = {};
    EXPECT_EQ(view.Read(2, head), 2) << r.name;
    EXPECT_EQ(head[0], 0xFF) << r.name;
  }
}

TEST(Mp3FindFirstFrame, Failures) {
  {
    DFile src, view;
    ASSERT_TRUE(OpenMemory(src, std::vector<uint8_t>(5000, 0x00)));
    zutl::DgameMp3 mp3;
    EXPECT_FALSE(mp3.FindFirstFrame(src, view)) << "no sync";
  }
  {
    DFile src, view;
    ASSERT_TRUE(OpenNoSize(src, SilentFrames(2)));
    zutl::DgameMp3 mp3;
    EXPECT_FALSE(mp3.FindFirstFrame(src, view)) << "size not available";
  }
  {
    // Shorter than 128 bytes: not examined for a tag, even when it begins with "TAG".
    std::vector<uint8_t> b = {'T', 'A', 'G', 0, 0, 0xFF, 0xFB, 0x90, 0x00, 0, 0};
    DFile src, view;
    ASSERT_TRUE(OpenMemory(src, b));
    zutl::DgameMp3 mp3;
    EXPECT_TRUE(mp3.FindFirstFrame(src, view));
    EXPECT_EQ(view.GetViewBase(), 5u);
    EXPECT_EQ(view.GetSize(), static_cast<int64_t>(b.size()) - 5);
  }
  {
    // A tag with nothing before it: the view would be negative, and a tag alone holds no sync.
    DFile src, view;
    ASSERT_TRUE(OpenMemory(src, Tag()));
    zutl::DgameMp3 mp3;
    EXPECT_FALSE(mp3.FindFirstFrame(src, view));
  }
}

TEST(Mp3Open, FormatAndTotal) {
  std::vector<uint8_t> f = SilentFrames(1);
  {
    // The worked example: 128 kbit/s 44.1 kHz stereo, 4,180,000 bytes, no variable-bitrate header.
    zutl::DgameMp3 mp3;
    std::vector<uint8_t> big(4180000, 0);
    std::memcpy(big.data(), f.data(), f.size());
    DFile view;
    ASSERT_TRUE(OpenMemory(view, big));
    ASSERT_TRUE(mp3.Create());
    ASSERT_TRUE(mp3.Open(f.data(), 156, &view));
    EXPECT_EQ(mp3.Total(), 46185984);
    const WAVEFORMATEX& w = mp3.Format();
    EXPECT_EQ(w.wFormatTag, 1);
    EXPECT_EQ(w.nChannels, 2);
    EXPECT_EQ(w.nSamplesPerSec, 44100u);
    EXPECT_EQ(w.wBitsPerSample, 16);
    EXPECT_EQ(w.nBlockAlign, 4);
    EXPECT_EQ(w.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(mp3.LargestFrameSize(), 418);
    EXPECT_EQ(mp3.OutputBytesPerFrame(), 4608);
    EXPECT_EQ(mp3.State()->freq_limit, 44100);
  }
  {
    // A "Xing" header of 1000 frames, MPEG-1 Layer III stereo.
    std::vector<uint8_t> x = f;
    std::memcpy(x.data() + 36, "Xing", 4);
    x[36 + 7] = 3;
    x[36 + 10] = 0x03;
    x[36 + 11] = 0xE8;
    zutl::DgameMp3 mp3;
    DFile view;
    ASSERT_TRUE(OpenMemory(view, x));
    ASSERT_TRUE(mp3.Create());
    ASSERT_TRUE(mp3.Open(x.data(), 156, &view));
    EXPECT_EQ(mp3.Total(), 4608000);
    EXPECT_EQ(mp3.LargestFrameSize(), 1045);
  }
  {
    zutl::DgameMp3 mp3;
    ASSERT_TRUE(mp3.Create());
    ASSERT_TRUE(mp3.Open(f.data(), 156, nullptr));
    EXPECT_EQ(mp3.Total(), 0) << "no view";
    DFile view;
    ASSERT_TRUE(OpenNoSize(view, f));
    EXPECT_FALSE(mp3.Open(f.data(), 156, &view)) << "view size not available";
  }
  {
    zutl::DgameMp3 mp3;
    std::vector<uint8_t> bad = f;
    bad[2] = 0xF0;
    EXPECT_FALSE(mp3.Open(f.data(), 156, nullptr)) << "no state";
    ASSERT_TRUE(mp3.Create());
    EXPECT_FALSE(mp3.Create()) << "second Create";
    EXPECT_FALSE(mp3.Open(bad.data(), 156, nullptr)) << "bit-rate index 15";
  }
}

TEST(Mp3Decode, RestartsAfterRewindAndEndsAtTheData) {
  std::vector<uint8_t> bytes = SilentFrames(30);
  Player p(bytes);
  ASSERT_TRUE(p.Open());
  EXPECT_EQ(p.Source().Flags() & zutl::DgameMp3::kStartPending, zutl::DgameMp3::kStartPending);
  std::vector<int16_t> pcm = p.ReadAll();
  EXPECT_EQ(pcm.size(), 30u * 2304u);
  EXPECT_EQ(p.Source().Flags() & zutl::DgameMp3::kStartPending, 0u);
  p.Rewind();
  EXPECT_EQ(p.Source().Flags() & zutl::DgameMp3::kStartPending, zutl::DgameMp3::kStartPending);
  EXPECT_EQ(p.ReadAll().size(), 30u * 2304u);

  // A frame that does not decode ends the sound: there is no search for the next sync.
  std::vector<uint8_t> broken = bytes;
  broken[417 * 10 + 2] = 0xF0;
  Player q(broken);
  ASSERT_TRUE(q.Open());
  EXPECT_EQ(q.ReadAll().size(), 10u * 2304u);
}

TEST(Mp3Decode, DecodeNeedsAStartableFrame) {
  std::vector<uint8_t> f = SilentFrames(1);
  zutl::DgameMp3 mp3;
  ASSERT_TRUE(mp3.Create());
  std::vector<uint8_t> out(4608);
  EXPECT_EQ(mp3.DecodeFrame(out.data(), f.data(), 155), 0);
  EXPECT_NE(mp3.Flags() & zutl::DgameMp3::kStartPending, 0u) << "start stays pending";
  EXPECT_EQ(mp3.DecodeFrame(out.data(), f.data(), 417), 417);
  EXPECT_EQ(mp3.Flags() & zutl::DgameMp3::kStartPending, 0u);
  EXPECT_EQ(mp3.DecodeFrame(out.data(), f.data(), 416), 0) << "short frame";
}

TEST(Mp3Close, ClearsEverything) {
  std::vector<uint8_t> f = SilentFrames(1);
  zutl::DgameMp3 mp3;
  EXPECT_FALSE(mp3.Close());
  ASSERT_TRUE(mp3.Create());
  ASSERT_TRUE(mp3.Open(f.data(), 156, nullptr));
  EXPECT_TRUE(mp3.Close());
  EXPECT_EQ(mp3.State(), nullptr);
  EXPECT_EQ(mp3.Format().nChannels, 0);
  EXPECT_EQ(mp3.OutputBytesPerFrame(), 0);
  EXPECT_EQ(mp3.Flags(), 0u);
  EXPECT_FALSE(mp3.Close());
  EXPECT_TRUE(mp3.Create()) << "usable again";
}

}  // namespace
