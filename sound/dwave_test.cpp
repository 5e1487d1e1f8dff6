// The decoder front end over files written here and files sox encodes: formats, totals, PCM
// sample for sample, chunk layouts, AVI streams, rewinding, skipping and the messages.
#include "sound/dwave.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using zutl::DFile;
using zutl::DWave;
using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// A chunk: identifier, body, and the size written (the body's unless told).
Bytes Chunk(const char* id, const Bytes& body, int64_t statedSize = -1) {
  Bytes b(id, id + 4);
  Put32(b, statedSize < 0 ? uint32_t(body.size()) : uint32_t(statedSize));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}

Bytes List(const char* type, const std::vector<Bytes>& chunks) {
  Bytes body(type, type + 4);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return Chunk("LIST", body);
}

Bytes Riff(const char* form, const std::vector<Bytes>& chunks) {
  Bytes body(form, form + 4);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return Chunk("RIFF", body);
}

Bytes PcmFmt(uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16) {
  Bytes b;
  uint16_t align = uint16_t(channels * bits / 8);
  Put16(b, 1);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * align);
  Put16(b, align);
  Put16(b, bits);
  b.resize(size, 0);
  return b;
}

Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The body of the first top-level chunk called id of a RIFF file.
Bytes FindBody(const Bytes& f, const char* id) {
  for (size_t at = 12; at + 8 <= f.size();) {
    uint32_t size = Le32(&f[at + 4]);
    if (!std::memcmp(&f[at], id, 4)) return Bytes(f.begin() + at + 8, f.begin() + std::min(f.size(), at + 8 + size));
    at += 8 + size + (size & 1);
  }
  return {};
}

// A source file over bytes in memory, named as a sound file is.
struct Source {
  explicit Source(const Bytes& b, const char* name = "se/hit.wav") {
    zutl::rcptr<zutl::DDataMemory> mem;
    mem.Create();
    if (!b.empty()) mem->Write(b.data(), int32_t(b.size()));
    zutl::rcptr<zutl::DDataOverride> s;
    s = mem;
    EXPECT_TRUE(file.OpenOverride(name, s));
  }
  DFile file;
};

// Everything from the current position, in reads of `piece` bytes.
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

Bytes DecodeAll(DWave& w, int32_t piece) {
  w.Rewind();
  EXPECT_TRUE(w.BeginDecode());
  Bytes out = ReadRest(w, piece);
  EXPECT_TRUE(w.EndDecode());
  return out;
}

struct Messages {
  Messages() { sys::SetDebugOutputHook(&Messages::Take, this); }
  ~Messages() { sys::SetDebugOutputHook(nullptr, nullptr); }
  static void Take(const char* t, void* self) { static_cast<Messages*>(self)->text += t; }
  std::string text;
};

TEST(DWavePcm, FormatTotalAndBytesAsStored) {
  struct Row {
    uint16_t channels, bits;
    uint32_t rate;
    size_t bytes;
  } rows[] = {{1, 8, 11025, 1001}, {2, 8, 22050, 2000}, {1, 16, 22050, 3000}, {2, 16, 44100, 4400}};
  for (const Row& r : rows) {
    Bytes data = Noise(r.bytes, r.rate);
    // A junk chunk of odd size comes first: skipped with its pad byte.
    Bytes file = Riff("WAVE", {Chunk("junk", Noise(3, 1)), Chunk("fmt ", PcmFmt(r.channels, r.rate, r.bits)),
                               Chunk("data", data)});
    Source src(file);
    DWave w;
    ASSERT_TRUE(w.Open(src.file)) << r.bits << " bits " << r.channels << " ch";
    src.file.Close();  // the decoder keeps its own view
    EXPECT_EQ(w.GetType(), 0u);
    const auto& f = w.GetFormat();
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, r.channels);
    EXPECT_EQ(f.nSamplesPerSec, r.rate);
    EXPECT_EQ(f.wBitsPerSample, r.bits);
    EXPECT_EQ(f.nBlockAlign, r.channels * r.bits / 8);
    EXPECT_EQ(f.nAvgBytesPerSec, r.rate * f.nBlockAlign);
    EXPECT_EQ(f.cbSize, 0);
    EXPECT_EQ(w.GetTotal(), r.bytes);
    for (int32_t piece : {1, 7, 4096}) EXPECT_EQ(DecodeAll(w, piece), data) << "pieces of " << piece;
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(w.Close());
  }
}

TEST(DWavePcm, ChunkLayouts) {
  Bytes data = Noise(64, 7);
  Bytes fmt18 = PcmFmt(1, 8000, 16, 18);
  fmt18[16] = 5;  // a stored extra size: a PCM file's output always has 0
  Bytes big(200, 0);
  struct Row {
    const char* what;
    Bytes file;
    bool opens;
    uint32_t total;
  } rows[] = {
      {"data before fmt", Riff("WAVE", {Chunk("data", data), Chunk("fmt ", PcmFmt(1, 8000, 16))}), true, 64},
      {"18-byte fmt with an extra size", Riff("WAVE", {Chunk("fmt ", fmt18), Chunk("data", data)}), true, 64},
      {"14-byte fmt", Riff("WAVE", {Chunk("fmt ", PcmFmt(1, 8000, 16, 14)), Chunk("data", data)}), false, 0},
      {"no data", Riff("WAVE", {Chunk("fmt ", PcmFmt(1, 8000, 16))}), false, 0},
      {"no fmt", Riff("WAVE", {Chunk("data", data)}), false, 0},
      {"data past the end", Riff("WAVE", {Chunk("fmt ", PcmFmt(1, 8000, 16)), Chunk("data", data, 100000)}),
       true, 64},
      {"junk past the end before fmt",
       Riff("WAVE", {Chunk("junk", big, 0x7FFFFFF0), Chunk("fmt ", PcmFmt(1, 8000, 16)), Chunk("data", data)}),
       false, 0},
      {"fmt past the end", Riff("WAVE", {Chunk("data", data), Chunk("fmt ", PcmFmt(1, 8000, 16), 1u << 30)}),
       true, 64},
      {"short file", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}, false, 0},
      {"empty file", Bytes{}, false, 0},
      {"not RIFF", Bytes(100, 0x41), false, 0},
  };
  for (const Row& r : rows) {
    Source src(r.file);
    DWave w;
    EXPECT_EQ(w.Open(src.file), r.opens) << r.what;
    if (!r.opens) {
      EXPECT_FALSE(w.IsOpened()) << r.what;
      continue;
    }
    EXPECT_EQ(w.GetTotal(), r.total) << r.what;
    EXPECT_EQ(w.GetFormat().cbSize, 0) << r.what;
    EXPECT_EQ(DecodeAll(w, 1000), data) << r.what;
  }
}

TEST(DWavePcm, ReadsRewindSeekAndMisuse) {
  Bytes data = Noise(16000, 3);  // one second, 8000 Hz mono 16-bit
  Source src(Riff("WAVE", {Chunk("fmt ", PcmFmt(1, 8000, 16)), Chunk("data", data)}));
  DWave w;
  uint8_t buf[64];
  EXPECT_EQ(w.Read(buf, 4), -1);  // not opened
  ASSERT_TRUE(w.Open(src.file));
  EXPECT_FALSE(w.Open(src.file));  // already opened: unchanged
  EXPECT_EQ(w.GetTotal(), 16000u);
  {
    Messages log;
    EXPECT_EQ(w.Read(buf, 4), -1);
    w.Seek(0.5f);
    EXPECT_EQ(log.text, "[DWave] Run BeginDecode before Read 'se/hit.wav'\r\n"
                        "[DWave] Run BeginDecode before Read 'se/hit.wav'\r\n");
  }
  w.Rewind();
  ASSERT_TRUE(w.BeginDecode());
  EXPECT_FALSE(w.BeginDecode());
  EXPECT_EQ(w.Read(buf, 0), 0);
  EXPECT_EQ(w.Read(buf, -5), -1);
  struct Step {
    float seek;     // seconds skipped first (negative: none)
    int32_t ask, got;
    size_t at;      // where the bytes come from
  } steps[] = {
      {0.0f, 10, 10, 0},         // Seek(0) skips nothing
      {0.25f, 4, 4, 4010},       // 4000 bytes skipped from 10
      {0.00007f, 2, 2, 4014},    // 1.12 rounds to 1, cut to 0 whole frames
      {0.0002f, 2, 2, 4018},     // 3.2 rounds to 3, cut to one frame
      {-1.0f, 11984, 11980, 4020},  // more than is left: exactly what is left
      {-1.0f, 10, 0, 16000},     // then 0
  };
  for (const Step& s : steps) {
    if (s.seek >= 0.0f) w.Seek(s.seek);
    std::vector<uint8_t> got(std::max(s.ask, 1));
    int32_t n = w.Read(got.data(), s.ask);
    EXPECT_EQ(n, s.got) << "seek " << s.seek << " ask " << s.ask;
    if (n > 0) {
      EXPECT_EQ(0, std::memcmp(got.data(), data.data() + s.at, size_t(n))) << "ask " << s.ask;
    }
  }
  w.Seek(10.0f);  // nothing is left to skip
  // Rewind starts again from the first byte, and a long skip stops at the end.
  w.Rewind();
  EXPECT_EQ(w.Read(buf, 8), 8);
  EXPECT_EQ(0, std::memcmp(buf, data.data(), 8));
  w.Seek(100.0f);
  EXPECT_EQ(w.Read(buf, 8), 0);
  EXPECT_TRUE(w.EndDecode());
  EXPECT_FALSE(w.EndDecode());
}

TEST(DWavePcm, SeekWithoutABlockSizeSkipsNothing) {
  Bytes fmt = PcmFmt(1, 8000, 16);
  fmt[12] = fmt[13] = 0;  // block alignment 0
  Bytes data = Noise(100, 4);
  Source src(Riff("WAVE", {Chunk("fmt ", fmt), Chunk("data", data)}));
  DWave w;
  ASSERT_TRUE(w.Open(src.file));
  w.Rewind();
  ASSERT_TRUE(w.BeginDecode());
  w.Seek(0.001f);
  uint8_t b[4];
  ASSERT_EQ(w.Read(b, 4), 4);
  EXPECT_EQ(0, std::memcmp(b, data.data(), 4));
}

// ---- Compressed data, against sox ----

class DWaveSox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("sox --version > /dev/null 2>&1"), 0) << "sox is needed";
  }
  std::string Path(const std::string& name) {
    return ::testing::TempDir() + "vel_dwave_" + std::to_string(::getpid()) + "_" + name;
  }
  void Run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0) << cmd; }
  // The encoded file and sox's own decoding of it (16-bit little-endian bytes).
  void Encode(const std::string& encoding, int channels, int rate, const char* seconds, Bytes* file,
              Bytes* pcm) {
    std::string src = Path("src.wav"), enc = Path("enc.wav"), raw = Path("ref.raw");
    Run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + src +
        " synth " + seconds + " sine 100-8000 gain -n -0.5");
    Run("sox " + src + " -e " + encoding + " " + enc);
    Run("sox " + enc + " -t raw -e signed-integer -b 16 -L " + raw);
    *file = ReadFile(enc);
    *pcm = ReadFile(raw);
    for (const std::string& p : {src, enc, raw}) std::remove(p.c_str());
  }
};

TEST_F(DWaveSox, CompressedWaveDecodesToWhatSoxDecodes) {
  struct Row {
    const char* encoding;
    int channels, rate;
  } rows[] = {{"ima-adpcm", 1, 22050}, {"ima-adpcm", 2, 44100}, {"ms-adpcm", 1, 22050},
              {"ms-adpcm", 2, 11025}, {"u-law", 1, 8000},     {"u-law", 2, 22050},
              {"a-law", 1, 8000},     {"a-law", 2, 44100}};
  for (const Row& r : rows) {
    std::string what = std::string(r.encoding) + " " + std::to_string(r.channels) + " ch";
    Bytes file, want;
    Encode(r.encoding, r.channels, r.rate, "0.4", &file, &want);
    Source src(file);
    DWave w;
    ASSERT_TRUE(w.Open(src.file)) << what;
    EXPECT_EQ(w.GetType(), DWave::kTypeAcm) << what;
    EXPECT_EQ(w.GetFormat().wFormatTag, 1) << what;
    EXPECT_EQ(w.GetFormat().nChannels, r.channels) << what;
    EXPECT_EQ(w.GetFormat().nSamplesPerSec, uint32_t(r.rate)) << what;
    EXPECT_EQ(w.GetFormat().wBitsPerSample, 16) << what;
    EXPECT_EQ(w.GetTotal(), want.size()) << what;
    for (int32_t piece : {100000, 4096, 333}) EXPECT_TRUE(DecodeAll(w, piece) == want) << what << ", pieces of " << piece;

    // Dropping with a null buffer, and skipping, land where reading would.
    w.Rewind();
    ASSERT_TRUE(w.BeginDecode());
    EXPECT_EQ(w.Read(nullptr, 1001), 1001) << what;
    Bytes rest = ReadRest(w, 4096);
    EXPECT_TRUE(rest == Bytes(want.begin() + 1001, want.end())) << what;
    w.EndDecode();
    w.Rewind();
    ASSERT_TRUE(w.BeginDecode());
    w.Seek(0.1f);
    size_t skipped = size_t(std::nearbyint(float(w.GetFormat().nAvgBytesPerSec) * 0.1f));
    skipped -= skipped % w.GetFormat().nBlockAlign;  // whole output frames only
    rest = ReadRest(w, 4096);
    EXPECT_TRUE(rest == Bytes(want.begin() + skipped, want.end())) << what;
    w.EndDecode();
  }
}

TEST_F(DWaveSox, FormatsTheManagerRefusesFailWithTheMessage) {
  Bytes fmt = PcmFmt(2, 44100, 16);
  fmt[0] = 0x55;  // MPEG layer 3 in a WAVE file
  Source src(Riff("WAVE", {Chunk("fmt ", fmt), Chunk("data", Noise(500, 9))}), "bgm/title.wav");
  Messages log;
  DWave w;
  EXPECT_FALSE(w.Open(src.file));
  EXPECT_FALSE(w.IsOpened());
  EXPECT_EQ(log.text, "[DWave] Can't init ACM to 'bgm/title.wav'\r\n");
}

// The codec's extra bytes may be missing from a cut "fmt " chunk: they read as zeros.
TEST_F(DWaveSox, CutCodecExtraReadsAsZeros) {
  Bytes file, want;
  Encode("ima-adpcm", 1, 22050, "0.2", &file, &want);
  Bytes fmt = FindBody(file, "fmt "), data = FindBody(file, "data");
  ASSERT_EQ(fmt.size(), 20u);
  fmt.resize(18);  // cbSize still says 2: samples per block read as 0, which is refused
  Source cut(Riff("WAVE", {Chunk("fmt ", fmt), Chunk("data", data)}));
  Messages log;
  DWave w;
  EXPECT_FALSE(w.Open(cut.file));
  EXPECT_NE(log.text.find("Can't init ACM"), std::string::npos);
  fmt[16] = fmt[17] = 0;  // no extra at all: the most a block holds, as sox wrote
  Source plain(Riff("WAVE", {Chunk("fmt ", fmt), Chunk("data", data)}));
  ASSERT_TRUE(w.Open(plain.file));
  EXPECT_TRUE(DecodeAll(w, 4096) == want);
}

// ---- AVI ----

Bytes Strl(const char* type, const Bytes& strf) {
  Bytes strh(56, 0);
  std::memcpy(strh.data(), type, 4);
  return List("strl", {Chunk("strh", strh), Chunk("strf", strf)});
}

TEST_F(DWaveSox, AviTakesItsFirstAudioStream) {
  // PCM audio behind a video stream, with odd chunk sizes on both.
  Bytes strf = PcmFmt(2, 22050, 16, 20);
  strf[16] = 2;  // a stored extra size, kept in the output format of an AVI
  Bytes a = Noise(1000, 1), b = Noise(6, 2), c = Noise(442, 3);
  Bytes video = Noise(33, 4);
  Bytes avi = Riff("AVI ", {List("hdrl", {Chunk("avih", Bytes(56, 0)), Strl("vids", Bytes(40, 0)),
                                          Strl("auds", strf)}),
                            Chunk("JUNK", Bytes(5, 0)),
                            List("movi", {Chunk("00dc", video), Chunk("01wb", a), Chunk("00dc", video),
                                          Chunk("01wb", b), Chunk("01wb", c)}),
                            Chunk("idx1", Bytes(16, 0))});
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), c.begin(), c.end());
  {
    Source src(avi);
    DWave w;
    ASSERT_TRUE(w.Open(src.file));
    EXPECT_EQ(w.GetType(), DWave::kTypeAvi);
    EXPECT_EQ(w.GetTotal(), want.size());
    EXPECT_EQ(w.GetFormat().cbSize, 2);
    EXPECT_EQ(w.GetFormat().nChannels, 2);
    for (int32_t piece : {1, 5, 999, 100000}) EXPECT_EQ(DecodeAll(w, piece), want) << "pieces of " << piece;
    w.Rewind();
    ASSERT_TRUE(w.BeginDecode());
    w.Seek(0.0113f);  // 996.66 -> 997 -> 996 bytes, across the first chunk's end
    EXPECT_EQ(ReadRest(w, 3), Bytes(want.begin() + 996, want.end()));
  }

  // IMA ADPCM audio cut into chunks anywhere decodes as one stream.
  Bytes file, pcm;
  Encode("ima-adpcm", 2, 22050, "0.3", &file, &pcm);
  Bytes fmt = FindBody(file, "fmt "), data = FindBody(file, "data");
  std::vector<Bytes> movi;
  for (size_t at = 0, n = 777; at < data.size(); at += n, n = n * 3 % 2000 + 1) {
    movi.push_back(Chunk("01wb", Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + n))));
    movi.push_back(Chunk("00dc", video));
  }
  Source src(Riff("AVI ", {List("hdrl", {Strl("vids", Bytes(40, 0)), Strl("auds", fmt)}), List("movi", movi)}));
  DWave w;
  ASSERT_TRUE(w.Open(src.file));
  EXPECT_EQ(w.GetType(), DWave::kTypeAvi | DWave::kTypeAcm);
  EXPECT_EQ(w.GetTotal(), pcm.size());
  EXPECT_TRUE(DecodeAll(w, 4096) == pcm);
}

TEST(DWaveAvi, RefusedLayouts) {
  Bytes strf = PcmFmt(1, 8000, 8);
  Bytes movi = List("movi", {Chunk("00wb", Bytes(10, 0x80))});
  Bytes shortStrh = List("strl", {Chunk("strh", Bytes(40, 'a')), Chunk("strf", strf)});
  struct Row {
    const char* what;
    Bytes file;
    bool opens;
  } rows[] = {
      {"audio only", Riff("AVI ", {List("hdrl", {Strl("auds", strf)}), movi}), true},
      {"no audio stream", Riff("AVI ", {List("hdrl", {Strl("vids", strf)}), movi}), false},
      {"no movi", Riff("AVI ", {List("hdrl", {Strl("auds", strf)})}), false},
      {"no hdrl", Riff("AVI ", {movi}), false},
      {"short strh", Riff("AVI ", {List("hdrl", {shortStrh}), movi}), false},
      {"short strf", Riff("AVI ", {List("hdrl", {Strl("auds", Bytes(12, 0))}), movi}), false},
      {"another form", Riff("AVIX", {List("hdrl", {Strl("auds", strf)}), movi}), false},
  };
  for (const Row& r : rows) {
    Source src(r.file);
    DWave w;
    EXPECT_EQ(w.Open(src.file), r.opens) << r.what;
    if (r.opens) {
      EXPECT_EQ(w.GetTotal(), 10u) << r.what;
      EXPECT_EQ(DecodeAll(w, 64), Bytes(10, 0x80)) << r.what;
    }
  }
}

}  // namespace
