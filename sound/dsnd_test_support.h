// Test helpers of the sound objects: a decoder of exact samples, files in memory, a pack served
// from memory, and a capture device with a sound manager on it.
//
// The test decoder reads "TSTW" files: the magic, a 32-bit rate, 16-bit channels and 16-bit bits
// per sample (little-endian), then raw PCM to the end of the file. Opening a file whose name starts
// with "bad" succeeds but every read fails.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/dfile.h"
#include "base/lfm.h"
#include "base/testing/memory_pack.h"
#include "platform/dsound/dsound_capture.h"
#include "sound/dsnd_decoder.h"
#include "sound/dsnd_manager.h"

namespace sndtest {

// Polls until done, for at most 20 seconds.
inline bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Names of the test decoders in the order they were destroyed.
inline std::mutex& LogLock() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& DestroyedLog() {
  static std::vector<std::string> v;
  return v;
}

class TestDecoder final : public zutl::DsndDecoder {
 public:
  ~TestDecoder() override {
    std::lock_guard<std::mutex> g(LogLock());
    DestroyedLog().push_back(name_);
  }
  bool Open(zutl::DFile& source) override {
    if (opened_) return false;
    unsigned char h[12];
    if (!source.Seek(0, zutl::DFile::kSeekBegin) || source.Read(12, h) != 12 || std::memcmp(h, "TSTW", 4) != 0)
      return false;
    int32_t size = source.GetSize();
    if (size < 12) return false;
    format_ = {};
    format_.wFormatTag = 1;
    std::memcpy(&format_.nSamplesPerSec, h + 4, 4);
    std::memcpy(&format_.nChannels, h + 8, 2);
    std::memcpy(&format_.wBitsPerSample, h + 10, 2);
    format_.nBlockAlign = uint16_t(format_.nChannels * format_.wBitsPerSample / 8);
    format_.nAvgBytesPerSec = format_.nSamplesPerSec * format_.nBlockAlign;
    pcm_.resize(size_t(size - 12));
    if (!pcm_.empty() && source.Read(uint32_t(pcm_.size()), pcm_.data()) != int32_t(pcm_.size())) return false;
    name_ = source.GetName();
    failing_ = name_.rfind("bad", 0) == 0;
    opened_ = true;
    pos_ = 0;
    return true;
  }
  bool Close() override {
    bool was = opened_;
    opened_ = decoding_ = false;
    return was;
  }
  bool BeginDecode() override {
    if (decoding_) return false;
    decoding_ = true;
    return true;
  }
  bool EndDecode() override {
    if (!decoding_) return false;
    decoding_ = false;
    return true;
  }
  int32_t Read(void* buffer, int32_t bytes) override {
    if (!opened_ || !decoding_ || failing_) return -1;
    if (bytes <= 0) return 0;
    size_t n = std::min(size_t(bytes), pcm_.size() - pos_);
    if (buffer != nullptr && n != 0) std::memcpy(buffer, pcm_.data() + pos_, n);
    pos_ += n;
    reads.fetch_add(1);
    return int32_t(n);
  }
  void Rewind() override { pos_ = 0; }
  void Seek(float seconds) override {
    size_t b = size_t(seconds * float(format_.nAvgBytesPerSec));
    if (format_.nBlockAlign != 0) b -= b % format_.nBlockAlign;
    pos_ = std::min(pcm_.size(), pos_ + b);
  }
  const sys::WAVEFORMATEX& GetFormat() const override { return format_; }
  uint32_t GetTotal() const override { return uint32_t(pcm_.size()); }
  const char* GetName() const override { return name_.c_str(); }

  std::atomic<uint32_t> reads{0};

 private:
  bool opened_ = false;
  bool decoding_ = false;
  bool failing_ = false;
  std::string name_;
  sys::WAVEFORMATEX format_{};
  std::vector<unsigned char> pcm_;
  size_t pos_ = 0;
};

inline zutl::rcptr<zutl::DsndDecoder> NewTestDecoder() {
  zutl::rcptr<TestDecoder> d;
  d.Create();
  return d;
}

// A "TSTW" file of 16-bit samples (interleaved when stereo).
inline std::vector<unsigned char> Tone16(uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples) {
  std::vector<unsigned char> out = {'T', 'S', 'T', 'W'};
  out.resize(12);
  std::memcpy(out.data() + 4, &rate, 4);
  std::memcpy(out.data() + 8, &channels, 2);
  uint16_t bits = 16;
  std::memcpy(out.data() + 10, &bits, 2);
  size_t at = out.size();
  out.resize(at + samples.size() * 2);
  std::memcpy(out.data() + at, samples.data(), samples.size() * 2);
  return out;
}

// A RIFF WAVE file of 16-bit PCM samples, for the audio decoder front end.
inline std::vector<unsigned char> Wave16(uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples) {
  auto u32 = [](std::vector<unsigned char>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  auto u16 = [](std::vector<unsigned char>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
  };
  std::vector<unsigned char> w = {'R', 'I', 'F', 'F'};
  u32(w, uint32_t(36 + samples.size() * 2));
  for (char c : std::string("WAVEfmt ")) w.push_back(uint8_t(c));
  u32(w, 16);
  u16(w, 1);
  u16(w, channels);
  u32(w, rate);
  u32(w, rate * channels * 2);
  u16(w, channels * 2u);
  u16(w, 16);
  for (char c : std::string("data")) w.push_back(uint8_t(c));
  u32(w, uint32_t(samples.size() * 2));
  for (int16_t x : samples) u16(w, uint16_t(x));
  return w;
}

// A "TSTW" file of unsigned 8-bit mono samples.
inline std::vector<unsigned char> Tone8(uint32_t rate, const std::vector<uint8_t>& samples) {
  std::vector<unsigned char> out = {'T', 'S', 'T', 'W'};
  out.resize(12);
  std::memcpy(out.data() + 4, &rate, 4);
  uint16_t channels = 1, bits = 8;
  std::memcpy(out.data() + 8, &channels, 2);
  std::memcpy(out.data() + 10, &bits, 2);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// Mono samples first + i for i below n.
inline std::vector<int16_t> Ramp(int16_t first, size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = int16_t(first + int(i % 20000));
  return v;
}

inline bool OpenMemory(zutl::DFile& f, const char* name, const std::vector<unsigned char>& bytes) {
  zutl::rcptr<zutl::DDataMemory> m;
  m.Create();
  if (!bytes.empty()) m->Write(bytes.data(), int32_t(bytes.size()));
  m->Seek(0, zutl::DDataOverride::kSeekBegin);
  return f.OpenOverride(name, zutl::rcptr<zutl::DDataOverride>(m));
}

// A stream whose size cannot be told, or whose reads come back short.
class OddStream : public zutl::DDataMemory {
 public:
  bool noSize = false;
  bool shortRead = false;
  int32_t GetSize() override { return noSize ? -1 : zutl::DDataMemory::GetSize(); }
  int32_t Read(void* buffer, int32_t n) override {
    int32_t got = zutl::DDataMemory::Read(buffer, n);
    return shortRead && got > 0 ? got - 1 : got;
  }
};

// Files served to the pack layer from memory.
class MemoryPack : public LFmOverride {
 public:
  std::map<std::string, std::vector<unsigned char>> files;
  std::string noSize, shortRead;  // names served with those faults

  void Put(const std::string& name, const std::string& text) { files[name] = std::vector<unsigned char>(text.begin(), text.end()); }
  void Put(const std::string& name, const std::vector<unsigned char>& bytes) { files[name] = bytes; }
  bool Exists(const char* name) override { return files.count(basetest::PackKey(name)) != 0; }
  void OpenData(zutl::DFile& out, const char* name, uint32_t) override {
    const std::string key = basetest::PackKey(name);
    zutl::rcptr<OddStream> m;
    m.Create();
    m->noSize = key == noSize;
    m->shortRead = key == shortRead;
    auto it = files.find(key);
    if (it == files.end()) return basetest::OpenMemoryFile(out, name, nullptr, 0, m);
    basetest::OpenMemoryFile(out, name, it->second.data(), it->second.size(), m);
  }
};

// A capture device under a sound manager, with the test decoder in front.
class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zutl::DsndSetDecoderFactory(&NewTestDecoder);
    ASSERT_TRUE(ds::SelectBackend("capture"));
    manager.Create();
    ASSERT_TRUE(manager->Create(nullptr));
    capture = manager->GetDevice();
  }
  void TearDown() override {
    manager.Reset();
    ds::SelectBackend("sdl");
    zutl::DsndSetDecoderFactory(nullptr);
  }
  // Mixes frames stereo frames of the device's output.
  std::vector<int16_t> Render(uint32_t frames) {
    std::vector<int16_t> out(size_t(frames) * 2);
    EXPECT_EQ(ds::CaptureRender(capture, out.data(), frames), ds::DS_OK);
    return out;
  }
  // The left channel of frames frames.
  std::vector<int16_t> RenderLeft(uint32_t frames) {
    std::vector<int16_t> s = Render(frames), l(frames);
    for (uint32_t i = 0; i < frames; ++i) l[i] = s[2 * i];
    return l;
  }

  zutl::rcptr<zutl::DsndManager> manager;
  ds::IDirectSound* capture = nullptr;  // the device the manager opened
};

// A device in front of another that refuses the secondary buffers whose requests (creations and
// duplicates, counted together from 1) are listed.
class RefusingDevice final : public ds::IDirectSound {
 public:
  RefusingDevice(ds::IDirectSound* inner, std::vector<uint32_t> refused) : inner_(inner), refused_(std::move(refused)) {}
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) {
      inner_->Release();
      delete this;
    }
    return left;
  }
  ds::HRESULT SetCooperativeLevel(void* w, uint32_t level) override { return inner_->SetCooperativeLevel(w, level); }
  ds::HRESULT CreateSoundBuffer(const ds::DSBUFFERDESC* desc, ds::IDirectSoundBuffer** out) override {
    if ((desc->dwFlags & ds::DSBCAPS_PRIMARYBUFFER) == 0 && Refuse()) return ds::DSERR_OUTOFMEMORY;
    return inner_->CreateSoundBuffer(desc, out);
  }
  ds::HRESULT DuplicateSoundBuffer(ds::IDirectSoundBuffer* original, ds::IDirectSoundBuffer** out) override {
    if (Refuse()) return ds::DSERR_OUTOFMEMORY;
    return inner_->DuplicateSoundBuffer(original, out);
  }
  uint32_t requests = 0;

 private:
  bool Refuse() {
    ++requests;
    for (uint32_t r : refused_)
      if (r == requests) return true;
    return false;
  }
  ds::IDirectSound* inner_;
  std::vector<uint32_t> refused_;
  uint32_t refs_ = 1;
};

}  // namespace sndtest
