// Decoding against sox: files sox encodes, decoded here, must equal what sox decodes; and the
// suggestion and size answers that callers size their buffers from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/acm/acm.h"
#include "platform/acm/acm_codec.h"

namespace {

using namespace acm;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The "fmt " chunk (whole) and the "data" chunk of a RIFF WAVE file.
bool SplitWave(const std::vector<uint8_t>& f, std::vector<uint8_t>* fmt, std::vector<uint8_t>* data) {
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) || std::memcmp(f.data() + 8, "WAVE", 4))
    return false;
  size_t at = 12;
  bool gotFmt = false, gotData = false;
  while (at + 8 <= f.size()) {
    uint32_t size = Le32(&f[at + 4]);
    size_t body = at + 8, end = std::min(f.size(), body + size);
    if (!std::memcmp(&f[at], "fmt ", 4)) {
      fmt->assign(f.begin() + body, f.begin() + end);
      gotFmt = true;
    } else if (!std::memcmp(&f[at], "data", 4)) {
      data->assign(f.begin() + body, f.begin() + end);
      gotData = true;
    }
    at = body + size + (size & 1);
  }
  return gotFmt && gotData;
}

std::vector<int16_t> ToSamples(const std::vector<uint8_t>& raw) {
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

struct Result {
  MMRESULT error = MMSYSERR_NOERROR;
  uint32_t total = 0;
  std::vector<int16_t> pcm;
};

// Decodes as the sound system's reader does: a source buffer of `blocks` blocks, its tail
// zero-filled on the last read, each conversion's output taken up to the stream-size total.
Result Decode(const std::vector<uint8_t>& fmtChunk, const std::vector<uint8_t>& data,
              uint32_t blocks) {
  Result r;
  // The format block is at least 18 bytes and holds every extra byte it announces.
  std::vector<uint8_t> block(std::max<size_t>(fmtChunk.size(), 18), 0);
  std::memcpy(block.data(), fmtChunk.data(), fmtChunk.size());
  auto* src = reinterpret_cast<const WAVEFORMATEX*>(block.data());
  if (block.size() < 18u + src->cbSize) block.resize(18u + src->cbSize, 0);
  src = reinterpret_cast<const WAVEFORMATEX*>(block.data());

  WAVEFORMATEX pcm{};
  pcm.wFormatTag = sys::WAVE_FORMAT_PCM;
  if ((r.error = acmFormatSuggest(nullptr, src, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG)))
    return r;
  HACMSTREAM has = nullptr;
  if ((r.error = acmStreamOpen(&has, nullptr, src, &pcm, nullptr, 0, 0, 0))) return r;
  EXPECT_EQ(acmStreamSize(has, static_cast<uint32_t>(data.size()), &r.total, ACM_STREAMSIZEF_SOURCE),
            MMSYSERR_NOERROR);
  std::vector<uint8_t> in(static_cast<size_t>(src->nBlockAlign) * blocks);
  uint32_t outSize = 0;
  EXPECT_EQ(acmStreamSize(has, static_cast<uint32_t>(in.size()), &outSize, ACM_STREAMSIZEF_SOURCE),
            MMSYSERR_NOERROR);
  std::vector<uint8_t> out(outSize);
  ACMSTREAMHEADER h{};
  h.cbStruct = kAcmStreamHeaderStoredSize;
  h.pbSrc = in.data();
  h.cbSrcLength = static_cast<uint32_t>(in.size());
  h.pbDst = out.data();
  h.cbDstLength = outSize;
  EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  std::vector<uint8_t> bytes;
  size_t at = 0;
  while (at < data.size() && bytes.size() < r.total) {
    size_t n = std::min(in.size(), data.size() - at);
    std::memcpy(in.data(), data.data() + at, n);
    std::memset(in.data() + n, 0, in.size() - n);
    at += n;
    EXPECT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, h.cbSrcLength);
    size_t take = std::min<size_t>(h.cbDstLengthUsed, r.total - bytes.size());
    bytes.insert(bytes.end(), out.begin(), out.begin() + take);
  }
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
  r.pcm = ToSamples(bytes);
  return r;
}

class Sox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("sox --version > /dev/null 2>&1"), 0)
        << "sox is needed (scripts/debian-packages.txt)";
  }
  std::string Path(const std::string& name) {
    return ::testing::TempDir() + "vel_acm_" + std::to_string(::getpid()) + "_" + name;
  }
  void Run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0) << cmd; }
  std::vector<int16_t> SoxDecode(const std::string& wav) {
    std::string raw = Path("ref.raw");
    Run("sox " + wav + " -t raw -e signed-integer -b 16 -L " + raw);
    std::vector<int16_t> s = ToSamples(ReadAll(raw));
    std::remove(raw.c_str());
    return s;
  }
};

// First difference of two sample lists, for a readable failure.
std::string FirstDifference(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
  if (want.size() != got.size())
    return "sizes " + std::to_string(want.size()) + " and " + std::to_string(got.size());
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return "sample " + std::to_string(i) + ": want " + std::to_string(want[i]) + ", got " +
             std::to_string(got[i]);
  return "";
}

TEST_F(Sox, FilesSoxEncodesDecodeToWhatSoxDecodes) {
  struct Row {
    const char* encoding;
    int channels;
    int rate;
    const char* length;  // seconds
    uint16_t tag;
  } rows[] = {
      {"ima-adpcm", 1, 22050, "0.5", sys::WAVE_FORMAT_IMA_ADPCM},
      {"ima-adpcm", 2, 44100, "0.31", sys::WAVE_FORMAT_IMA_ADPCM},
      {"ima-adpcm", 1, 8000, "0.001", sys::WAVE_FORMAT_IMA_ADPCM},
      {"ms-adpcm", 1, 22050, "0.5", sys::WAVE_FORMAT_ADPCM},
      {"ms-adpcm", 2, 11025, "0.73", sys::WAVE_FORMAT_ADPCM},
      {"ms-adpcm", 2, 44100, "0.002", sys::WAVE_FORMAT_ADPCM},
      {"u-law", 1, 8000, "0.4", sys::WAVE_FORMAT_MULAW},
      {"u-law", 2, 22050, "0.3", sys::WAVE_FORMAT_MULAW},
      {"a-law", 1, 8000, "0.4", sys::WAVE_FORMAT_ALAW},
      {"a-law", 2, 22050, "0.3", sys::WAVE_FORMAT_ALAW},
  };
  for (const Row& r : rows) {
    std::string what = std::string(r.encoding) + " " + std::to_string(r.channels) + " ch " +
                       std::to_string(r.rate) + " Hz " + r.length + " s";
    std::string src = Path("src.wav"), enc = Path("enc.wav");
    // A sweep with a loud square on top reaches the clamps and every step size.
    Run("sox -R -n -r " + std::to_string(r.rate) + " -c " + std::to_string(r.channels) +
        " -b 16 " + src + " synth " + r.length + " sine 50-9000 square 300 sine 700 remix - " +
        (r.channels == 2 ? "1v0.9,2v0.7 2v0.6,3v0.5" : "") + " gain -n -0.1");
    Run("sox " + src + " -e " + r.encoding + " " + enc);
    std::vector<uint8_t> fmt, data;
    ASSERT_TRUE(SplitWave(ReadAll(enc), &fmt, &data)) << what;
    ASSERT_GE(fmt.size(), 16u);
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(fmt.data())->wFormatTag, r.tag) << what;
    std::vector<int16_t> want = SoxDecode(enc);
    ASSERT_FALSE(want.empty()) << what;
    for (uint32_t blocks : {1024u, 3u, 1u}) {
      Result got = Decode(fmt, data, blocks);
      ASSERT_EQ(got.error, MMSYSERR_NOERROR) << what;
      EXPECT_EQ(got.total, want.size() * 2) << what;
      EXPECT_EQ(FirstDifference(want, got.pcm), "") << what << ", buffer of " << blocks << " blocks";
    }
    std::remove(src.c_str());
    std::remove(enc.c_str());
  }
}

// A data chunk that ends inside a block: the part block gives the frames its size answer says,
// the same ones sox decodes from it.
TEST_F(Sox, PartBlocksAtTheEndDecodeLikeSox) {
  struct Row {
    const char* encoding;
    int channels;
    uint32_t cut;  // bytes kept of the last block
  } rows[] = {
      {"ima-adpcm", 1, 100}, {"ima-adpcm", 1, 3},  {"ima-adpcm", 2, 8},  {"ima-adpcm", 2, 77},
      {"ms-adpcm", 1, 100},  {"ms-adpcm", 1, 6},   {"ms-adpcm", 2, 14},  {"ms-adpcm", 2, 201},
  };
  for (const Row& r : rows) {
    std::string what = std::string(r.encoding) + " " + std::to_string(r.channels) + " ch, cut " +
                       std::to_string(r.cut);
    std::string src = Path("src.wav"), enc = Path("enc.wav"), cut = Path("cut.wav");
    Run("sox -R -n -r 22050 -c " + std::to_string(r.channels) + " -b 16 " + src +
        " synth 0.2 sine 300-3000 gain -n -1");
    Run("sox " + src + " -e " + r.encoding + " " + enc);
    std::vector<uint8_t> fmt, data;
    ASSERT_TRUE(SplitWave(ReadAll(enc), &fmt, &data)) << what;
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(fmt.data());
    uint32_t ba = f->nBlockAlign;
    ASSERT_GT(data.size(), 2u * ba) << what;
    data.resize(2 * ba + r.cut);

    // The same file with the shortened data chunk, for sox.
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(static_cast<uint32_t>(fmt.size()));
    file.insert(file.end(), fmt.begin(), fmt.end());
    if (fmt.size() & 1) file.push_back(0);
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put32(static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    if (data.size() & 1) file.push_back(0);
    uint32_t riff = static_cast<uint32_t>(file.size() - 8);
    std::memcpy(&file[4], &riff, 4);
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                               static_cast<std::streamsize>(file.size()));
    std::vector<int16_t> want = SoxDecode(cut);

    Result got = Decode(fmt, data, 1024);
    ASSERT_EQ(got.error, MMSYSERR_NOERROR) << what;
    EXPECT_EQ(got.total, want.size() * 2) << what;
    EXPECT_EQ(FirstDifference(want, got.pcm), "") << what;
    for (const std::string& p : {src, enc, cut}) std::remove(p.c_str());
  }
}

// ---- The answers callers size from ----

struct Format {
  std::vector<uint8_t> bytes;
  const WAVEFORMATEX* get() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes.data()); }
};

Format Make(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
            std::vector<uint16_t> extra = {}) {
  WAVEFORMATEX f{tag, channels, rate, 0, blockAlign, bits, static_cast<uint16_t>(extra.size() * 2)};
  Format out;
  out.bytes.resize(18 + extra.size() * 2);
  std::memcpy(out.bytes.data(), &f, 18);
  if (!extra.empty()) std::memcpy(out.bytes.data() + 18, extra.data(), extra.size() * 2);
  return out;
}

std::vector<uint16_t> MsExtra(uint16_t spb) {
  return {spb, 7, 256, 0, 512, static_cast<uint16_t>(-256), 0, 0, 192, 64, 240, 0, 460,
          static_cast<uint16_t>(-208), 392, static_cast<uint16_t>(-232)};
}

TEST(Answers, SuggestionIsSixteenBitPcmOfTheSourceChannelsAndRate) {
  Format ima = Make(sys::WAVE_FORMAT_IMA_ADPCM, 2, 44100, 2048, 4, {2041});
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = sys::WAVE_FORMAT_PCM;
  pcm.cbSize = 0x5555;
  ASSERT_EQ(acmFormatSuggest(nullptr, ima.get(), &pcm, 18, ACM_FORMATSUGGESTF_WFORMATTAG),
            MMSYSERR_NOERROR);
  EXPECT_EQ(pcm.wFormatTag, 1);
  EXPECT_EQ(pcm.nChannels, 2);
  EXPECT_EQ(pcm.nSamplesPerSec, 44100u);
  EXPECT_EQ(pcm.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(pcm.nBlockAlign, 4);
  EXPECT_EQ(pcm.wBitsPerSample, 16);
  EXPECT_EQ(pcm.cbSize, 0);
  // 16 bytes leave the extra size alone.
  pcm.cbSize = 0x5555;
  ASSERT_EQ(acmFormatSuggest(nullptr, ima.get(), &pcm, 16, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(pcm.cbSize, 0x5555);
  EXPECT_EQ(acmFormatSuggest(nullptr, ima.get(), &pcm, 15, 0), MMSYSERR_INVALPARAM);
  // What cannot be had.
  WAVEFORMATEX other = pcm;
  other.wFormatTag = sys::WAVE_FORMAT_ALAW;
  EXPECT_EQ(acmFormatSuggest(nullptr, ima.get(), &other, 18, ACM_FORMATSUGGESTF_WFORMATTAG),
            ACMERR_NOTPOSSIBLE);
  other = pcm;
  other.wBitsPerSample = 8;
  EXPECT_EQ(acmFormatSuggest(nullptr, ima.get(), &other, 18, ACM_FORMATSUGGESTF_WBITSPERSAMPLE),
            ACMERR_NOTPOSSIBLE);
  other = pcm;
  other.nChannels = 1;
  EXPECT_EQ(acmFormatSuggest(nullptr, ima.get(), &other, 18, ACM_FORMATSUGGESTF_NCHANNELS),
            ACMERR_NOTPOSSIBLE);
}

TEST(Answers, StreamSizesBySourceAndByDestination) {
  struct Row {
    const char* what;
    Format f;
    uint32_t input, flags, answer;
  } rows[] = {
      // IMA mono, 512-byte blocks of 1017 frames.
      {"ima 3 blocks", Make(0x11, 1, 22050, 512, 4, {1017}), 1536, ACM_STREAMSIZEF_SOURCE, 3 * 1017 * 2},
      {"ima + 100 bytes", Make(0x11, 1, 22050, 512, 4, {1017}), 1636, ACM_STREAMSIZEF_SOURCE,
       (3 * 1017 + 1 + 24 * 8) * 2},
      {"ima + header only", Make(0x11, 1, 22050, 512, 4, {1017}), 516, ACM_STREAMSIZEF_SOURCE, 1018 * 2},
      {"ima less than a header", Make(0x11, 1, 22050, 512, 4, {1017}), 3, ACM_STREAMSIZEF_SOURCE, 0},
      {"ima nothing", Make(0x11, 1, 22050, 512, 4, {1017}), 0, ACM_STREAMSIZEF_SOURCE, 0},
      // IMA stereo, 2048-byte blocks of 2041 frames; no extra: the most a block holds.
      {"ima stereo", Make(0x11, 2, 44100, 2048, 4), 4096 + 23, ACM_STREAMSIZEF_SOURCE,
       (2 * 2041 + 1 + 1 * 8) * 4},
      {"ima fewer samples per block", Make(0x11, 1, 22050, 512, 4, {1000}), 1024, ACM_STREAMSIZEF_SOURCE,
       2 * 1000 * 2},
      {"ima by destination", Make(0x11, 1, 22050, 512, 4, {1017}), 2 * 1017 * 2 + 1,
       ACM_STREAMSIZEF_DESTINATION, 3 * 512},
      {"ima by destination exact", Make(0x11, 1, 22050, 512, 4, {1017}), 2 * 1017 * 2,
       ACM_STREAMSIZEF_DESTINATION, 2 * 512},
      // MS ADPCM mono 256-byte blocks of 500 frames, stereo 512-byte blocks of 500.
      {"ms 2 blocks", Make(2, 1, 22050, 256, 4, MsExtra(500)), 512, ACM_STREAMSIZEF_SOURCE, 1000 * 2},
      {"ms + 10 bytes", Make(2, 1, 22050, 256, 4, MsExtra(500)), 522, ACM_STREAMSIZEF_SOURCE,
       (1000 + 2 + 6) * 2},
      {"ms + 6 bytes", Make(2, 1, 22050, 256, 4, MsExtra(500)), 518, ACM_STREAMSIZEF_SOURCE, 1000 * 2},
      {"ms stereo + 21 bytes", Make(2, 2, 22050, 512, 4, MsExtra(500)), 512 + 21, ACM_STREAMSIZEF_SOURCE,
       (500 + 2 + 7) * 4},
      {"ms by destination", Make(2, 2, 22050, 512, 4, MsExtra(500)), 4, ACM_STREAMSIZEF_DESTINATION, 512},
      // G.711: a frame per channel byte.
      {"mu-law stereo", Make(7, 2, 8000, 2, 8), 1001, ACM_STREAMSIZEF_SOURCE, 500 * 4},
      {"a-law mono", Make(6, 1, 8000, 1, 8), 1001, ACM_STREAMSIZEF_SOURCE, 1001 * 2},
      {"a-law by destination", Make(6, 1, 8000, 1, 8), 1001, ACM_STREAMSIZEF_DESTINATION, 501},
  };
  for (const Row& r : rows) {
    WAVEFORMATEX pcm{};
    ASSERT_EQ(acmFormatSuggest(nullptr, r.f.get(), &pcm, 18, 0), MMSYSERR_NOERROR) << r.what;
    HACMSTREAM has = nullptr;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, r.f.get(), &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR) << r.what;
    uint32_t answer = 0xDEAD;
    EXPECT_EQ(acmStreamSize(has, r.input, &answer, r.flags), MMSYSERR_NOERROR) << r.what;
    EXPECT_EQ(answer, r.answer) << r.what;
    acmStreamClose(has, 0);
  }
  // Four times the source cannot be told in 32 bits.
  Format ulaw = Make(7, 1, 8000, 1, 8);
  WAVEFORMATEX pcm{};
  acmFormatSuggest(nullptr, ulaw.get(), &pcm, 18, 0);
  HACMSTREAM has = nullptr;
  ASSERT_EQ(acmStreamOpen(&has, nullptr, ulaw.get(), &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  uint32_t answer = 0;
  EXPECT_EQ(acmStreamSize(has, 0x80000000u, &answer, ACM_STREAMSIZEF_SOURCE), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmStreamSize(has, 0x7FFFFFFFu, &answer, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  EXPECT_EQ(answer, 0xFFFFFFFEu);
  EXPECT_EQ(acmStreamSize(has, 1, &answer, 7), MMSYSERR_INVALFLAG);
  acmStreamClose(has, 0);
}

TEST(Answers, OtherFormatsAreNotPossible) {
  struct Row {
    const char* what;
    Format f;
  } rows[] = {
      {"PCM", Make(1, 2, 22050, 4, 16)},
      {"MPEG layer 3", Make(0x55, 2, 44100, 1, 0, {1, 2, 0, 1, 0, 0})},
      {"GSM 6.10", Make(0x31, 1, 8000, 65, 0, {320})},
      {"IMA 3 bits", Make(0x11, 1, 22050, 512, 3, {1017})},
      {"IMA 3 channels", Make(0x11, 3, 22050, 1536, 4, {1017})},
      {"IMA block shorter than its header", Make(0x11, 2, 22050, 7, 4)},
      {"IMA more samples than the block holds", Make(0x11, 1, 22050, 512, 4, {1018})},
      {"IMA no samples per block", Make(0x11, 1, 22050, 512, 4, {0})},
      {"MS without its extra", Make(2, 1, 22050, 256, 4)},
      {"MS coefficients cut short", Make(2, 1, 22050, 256, 4, {500, 7, 256, 0})},
      {"MS no coefficients", Make(2, 1, 22050, 256, 4, {500, 0})},
      {"MS more samples than the block holds", Make(2, 1, 22050, 256, 4, MsExtra(501))},
      {"MS one sample per block", Make(2, 1, 22050, 256, 4, MsExtra(1))},
      {"mu-law 16 bits", Make(7, 1, 8000, 2, 16)},
      {"A-law block of 2 for mono", Make(6, 1, 8000, 2, 8)},
      {"no channels", Make(7, 0, 8000, 0, 8)},
      {"rate 0", Make(7, 1, 0, 1, 8)},
  };
  for (const Row& r : rows) {
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = 1;
    EXPECT_EQ(acmFormatSuggest(nullptr, r.f.get(), &pcm, 18, ACM_FORMATSUGGESTF_WFORMATTAG),
              ACMERR_NOTPOSSIBLE) << r.what;
    WAVEFORMATEX dst{1, r.f.get()->nChannels, r.f.get()->nSamplesPerSec, 0,
                     static_cast<uint16_t>(2 * r.f.get()->nChannels), 16, 0};
    HACMSTREAM has = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(acmStreamOpen(&has, nullptr, r.f.get(), &dst, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE)
        << r.what;
    EXPECT_EQ(has, nullptr) << r.what;
  }
}

TEST(Answers, HandlesHeadersAndConversionLimits) {
  Format f = Make(0x11, 1, 22050, 36, 4);  // 4-byte header + 32 bytes: 65 frames a block
  WAVEFORMATEX pcm{};
  ASSERT_EQ(acmFormatSuggest(nullptr, f.get(), &pcm, 18, 0), MMSYSERR_NOERROR);
  // Destinations other than the suggestion are refused.
  WAVEFORMATEX wrong = pcm;
  wrong.nSamplesPerSec = 44100;
  HACMSTREAM has = nullptr;
  EXPECT_EQ(acmStreamOpen(&has, nullptr, f.get(), &wrong, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, f.get(), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
            MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamOpen(&has, nullptr, f.get(), &pcm, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC),
            MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(acmStreamOpen(&has, reinterpret_cast<HACMDRIVER>(8), f.get(), &pcm, nullptr, 0, 0, 0),
            MMSYSERR_INVALHANDLE);
  ASSERT_EQ(acmStreamOpen(&has, nullptr, f.get(), &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);

  // Three blocks and a part; header predictor 1000, step index 0: every code 0 adds 0.
  std::vector<uint8_t> src(3 * 36 + 12, 0);
  for (int b = 0; b < 4; ++b) {
    src[36 * b] = 0xE8;
    src[36 * b + 1] = 0x03;
  }
  std::vector<uint8_t> dst(2 * 65 * 2 + 1);  // room for two blocks and a byte
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = src.data();
  h.cbSrcLength = static_cast<uint32_t>(src.size());
  h.pbDst = dst.data() + 1;  // an odd address
  h.cbDstLength = static_cast<uint32_t>(dst.size() - 1);
  EXPECT_EQ(acmStreamConvert(has, &h, 0), ACMERR_UNPREPARED);
  ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  ASSERT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbSrcLengthUsed, 72u);  // what fits the destination
  EXPECT_EQ(h.cbDstLengthUsed, 260u);
  EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
  for (int i = 0; i < 130; ++i) {
    int16_t s;
    std::memcpy(&s, dst.data() + 1 + 2 * i, 2);
    ASSERT_EQ(s, 1000) << "frame " << i;
  }
  // The rest: one whole block, and the part only at the end of the stream.
  h.cbSrcLength = 36 + 12;
  std::memmove(src.data(), src.data() + 72, 48);
  // Longer than prepared, or another buffer: refused.
  h.cbDstLength += 1;
  EXPECT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_INVALPARAM);
  h.cbDstLength -= 1;
  ASSERT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbSrcLengthUsed, 36u);
  EXPECT_EQ(h.cbDstLengthUsed, 130u);
  std::memmove(src.data(), src.data() + 36, 12);
  h.cbSrcLength = 12;
  ASSERT_EQ(acmStreamConvert(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbSrcLengthUsed, 0u);
  ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbSrcLengthUsed, 12u);
  EXPECT_EQ(h.cbDstLengthUsed, 2u * (1 + 16));

  h.cbStruct = 12;
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_INVALPARAM);
  h.cbStruct = sizeof h;
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_INVALHANDLE);
  uint32_t n;
  EXPECT_EQ(acmStreamSize(has, 10, &n, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamConvert(nullptr, &h, 0), MMSYSERR_INVALHANDLE);
}

// Every code, against sox; with the values the formats fix at their ends.
TEST_F(Sox, G711EveryCode) {
  struct Row {
    const char* type;
    int16_t (*decode)(uint8_t);
    uint8_t code[4];
    int16_t value[4];
  } rows[] = {
      {"ul", MulawToLinear, {0xFF, 0x7F, 0x00, 0x80}, {0, 0, -32124, 32124}},
      {"al", AlawToLinear, {0xD5, 0x55, 0xAA, 0x2A}, {8, -8, 32256, -32256}},
  };
  std::string codes = Path("codes.raw");
  std::vector<char> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  std::ofstream(codes, std::ios::binary).write(all.data(), 256);
  for (const Row& r : rows) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.decode(r.code[i]), r.value[i]) << r.type << " " << int(r.code[i]);
    std::string out = Path("out.raw");
    Run(std::string("sox -t ") + r.type + " -r 8000 -c 1 " + codes + " -t raw -e signed-integer -b 16 -L " + out);
    std::vector<int16_t> want = ToSamples(ReadAll(out));
    ASSERT_EQ(want.size(), 256u) << r.type;
    for (int i = 0; i < 256; ++i) EXPECT_EQ(r.decode(static_cast<uint8_t>(i)), want[i]) << r.type << " code " << i;
    std::remove(out.c_str());
  }
  std::remove(codes.c_str());
}

}  // namespace
