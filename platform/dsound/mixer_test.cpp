// The mixer through the capture backend: what is heard, sample by sample, with its cursors and
// notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_capture.h"

namespace {

using namespace ds;

WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = sys::WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

constexpr uint32_t kControls = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN |
                               DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_LOCSOFTWARE;

class Mix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SelectBackend("capture"));
    ASSERT_EQ(DirectSoundCreate(nullptr, &dev_), DS_OK);
    ASSERT_NE(dev_, nullptr);
    ASSERT_EQ(dev_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  }
  void TearDown() override {
    for (IUnknown* u : owned_) u->Release();
    if (dev_) dev_->Release();
    SelectBackend("sdl");
  }

  IDirectSoundBuffer* Make(const WAVEFORMATEX& f, uint32_t bytes, uint32_t flags = kControls) {
    DSBUFFERDESC d{};
    d.dwSize = 36;
    d.dwFlags = flags;
    d.dwBufferBytes = bytes;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(dev_->CreateSoundBuffer(&d, &b), DS_OK);
    if (b) owned_.push_back(b);
    return b;
  }

  // A mono 16-bit buffer holding samples, at the output rate.
  IDirectSoundBuffer* Mono16(const std::vector<int16_t>& s, uint32_t flags = kControls) {
    IDirectSoundBuffer* b = Make(Pcm(22050, 1, 16), static_cast<uint32_t>(s.size() * 2), flags);
    if (b) Write(b, 0, s.data(), static_cast<uint32_t>(s.size() * 2));
    return b;
  }

  static void Write(IDirectSoundBuffer* b, uint32_t offset, const void* src, uint32_t n) {
    void *p1, *p2;
    uint32_t n1, n2;
    ASSERT_EQ(b->Lock(offset, n, &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, src, n1);
    if (n2) std::memcpy(p2, static_cast<const uint8_t*>(src) + n1, n2);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }

  // The next frames of the stereo mix.
  std::vector<int16_t> Render(uint32_t frames, uint32_t channels = 2) {
    std::vector<int16_t> out(frames * channels);
    EXPECT_EQ(CaptureRender(dev_, out.data(), frames), DS_OK);
    return out;
  }

  template <class T>
  T* Keep(T* u) {
    owned_.push_back(u);
    return u;
  }

  sys::Event* NewEvent() {
    events_.emplace_back(sys::CreateEvent(false, false), sys::CloseEvent);
    return events_.back().get();
  }

  IDirectSound* dev_ = nullptr;
  std::vector<IUnknown*> owned_;
  std::vector<std::unique_ptr<sys::Event, void (*)(sys::Event*)>> events_;
};

std::vector<int16_t> Ramp(int n, int start, int stepBy) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + i * stepBy);
  return v;
}

bool Signalled(sys::Event* e) { return sys::WaitForEvent(e, 0) == sys::kWaitObject0; }

TEST_F(Mix, GainInHundredthsOfADecibelAndPan) {
  struct Row {
    int32_t volume, pan;
    double left, right;  // expected linear gains
  } rows[] = {
      {0, 0, 1.0, 1.0},
      {-600, 0, std::pow(10.0, -0.3), std::pow(10.0, -0.3)},
      {-2000, 0, 0.1, 0.1},
      {-4000, 0, 0.01, 0.01},
      {DSBVOLUME_MIN, 0, 0.0, 0.0},
      {0, -2000, 1.0, 0.1},       // pan left: the right side drops
      {0, 600, std::pow(10.0, -0.3), 1.0},
      {-1000, 1000, 0.1, std::pow(10.0, -0.5)},
      {0, DSBPAN_RIGHT, 0.0, 1.0},
  };
  IDirectSoundBuffer* b = Mono16(std::vector<int16_t>(64, 20000));
  for (const Row& r : rows) {
    ASSERT_EQ(b->SetVolume(r.volume), DS_OK);
    ASSERT_EQ(b->SetPan(r.pan), DS_OK);
    ASSERT_EQ(b->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<int16_t> out = Render(8);
    b->Stop();
    long wantL = std::lround(20000 * r.left), wantR = std::lround(20000 * r.right);
    for (int i = 0; i < 8; ++i) {
      EXPECT_NEAR(out[2 * i], wantL, 1) << "volume " << r.volume << " pan " << r.pan;
      EXPECT_NEAR(out[2 * i + 1], wantR, 1) << "volume " << r.volume << " pan " << r.pan;
    }
  }
  int32_t v = 1;
  EXPECT_EQ(b->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetPan(10001), DSERR_INVALIDPARAM);
}

TEST_F(Mix, MasterVolumeOfThePrimaryBufferAndSumsClamp) {
  DSBUFFERDESC d{36, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(dev_->CreateSoundBuffer(&d, &primary), DS_OK);
  Keep(primary);
  IDirectSoundBuffer* a = Mono16(std::vector<int16_t>(16, 30000));
  IDirectSoundBuffer* b = Mono16(std::vector<int16_t>(16, 30000));
  a->Play(0, 0, DSBPLAY_LOOPING);
  b->Play(0, 0, DSBPLAY_LOOPING);
  std::vector<int16_t> out = Render(4);
  EXPECT_EQ(out[0], 32767);  // 60000 clamps
  ASSERT_EQ(primary->SetVolume(-2000), DS_OK);
  out = Render(4);
  EXPECT_NEAR(out[0], 6000, 1);
  EXPECT_NEAR(out[1], 6000, 1);
}

TEST_F(Mix, LoopingRepeatsAndPlayOnceEnds) {
  std::vector<int16_t> ramp = Ramp(100, -5000, 100);
  IDirectSoundBuffer* b = Mono16(ramp);
  sys::Event* stop = NewEvent();
  IDirectSoundNotify* n = nullptr;
  ASSERT_EQ(b->QueryNotify(&n), DS_OK);
  Keep(n);
  DSBPOSITIONNOTIFY pn{DSBPN_OFFSETSTOP, stop};
  ASSERT_EQ(n->SetNotificationPositions(1, &pn), DS_OK);

  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  uint32_t status = 0;
  b->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  std::vector<int16_t> out = Render(250);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(out[2 * i], ramp[i % 100]) << "frame " << i;
  b->Stop();
  EXPECT_TRUE(Signalled(stop));

  // Once from the start: the ramp, then silence; the buffer stops and its cursor goes back to 0.
  b->SetCurrentPosition(0);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  b->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING);
  out = Render(150);
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(out[2 * i], i < 100 ? ramp[i] : 0) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], out[2 * i]) << "frame " << i;
  }
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(Signalled(stop));
  uint32_t play = 1, write = 1;
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);

  // Played once from the middle, it ends at the same place.
  b->SetCurrentPosition(120);  // frame 60
  b->Play(0, 0, 0);
  out = Render(50);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(out[2 * i], i < 40 ? ramp[60 + i] : 0) << "frame " << i;
}

TEST_F(Mix, CursorsAdvanceWithTheMixedFrames) {
  WAVEFORMATEX f = Pcm(22050, 2, 16);
  IDirectSoundBuffer* b = Make(f, 4000);  // 1000 frames
  uint32_t play = 9, write = 9;
  Render(100);  // a stopped buffer does not move
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);

  b->Play(0, 0, DSBPLAY_LOOPING);
  struct Step {
    uint32_t frames, play;
  } steps[] = {{1, 4}, {99, 400}, {400, 2000}, {499, 3996}, {1, 0}, {250, 1000}, {2000, 1000}};
  for (const Step& s : steps) {
    Render(s.frames);
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, s.play) << "after " << s.frames << " more frames";
    // The write cursor leads by one pull of the device (256 frames at the same rate).
    EXPECT_EQ(write, (s.play + 256 * 4) % 4000) << "after " << s.frames << " more frames";
  }
  b->Stop();
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 1000u);
  EXPECT_EQ(write, 1000u);
  EXPECT_EQ(b->SetCurrentPosition(4000), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetCurrentPosition(3999), DS_OK);  // rounded down to its frame
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 3996u);

  // A buffer at half the output rate moves half as fast.
  IDirectSoundBuffer* slow = Make(Pcm(11025, 1, 16), 2000);
  slow->Play(0, 0, DSBPLAY_LOOPING);
  Render(300);
  slow->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 300u);  // 150 frames of 2 bytes
}

TEST_F(Mix, FrequencyResamplesLinearly) {
  std::vector<int16_t> ramp = Ramp(64, 0, 1000);
  IDirectSoundBuffer* b = Mono16(ramp);
  ASSERT_EQ(b->SetFrequency(11025), DS_OK);  // half speed: every other frame interpolated
  b->Play(0, 0, DSBPLAY_LOOPING);
  std::vector<int16_t> out = Render(20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[2 * i], 500 * i) << "frame " << i;
  b->Stop();
  b->SetCurrentPosition(0);
  ASSERT_EQ(b->SetFrequency(44100), DS_OK);  // double speed: every other frame
  b->Play(0, 0, DSBPLAY_LOOPING);
  out = Render(20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[2 * i], ramp[2 * i]) << "frame " << i;
  uint32_t freq = 0;
  b->SetFrequency(0);
  b->GetFrequency(&freq);
  EXPECT_EQ(freq, 22050u);
  EXPECT_EQ(b->SetFrequency(99), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetFrequency(200001), DSERR_INVALIDPARAM);
}

TEST_F(Mix, EightBitAndStereoData) {
  IDirectSoundBuffer* b8 = Make(Pcm(22050, 2, 8), 8);
  uint8_t bytes[8] = {0x80, 0x81, 0x7F, 0xFF, 0x00, 0x80, 0xC0, 0x40};
  Write(b8, 0, bytes, 8);
  b8->Play(0, 0, 0);
  std::vector<int16_t> out = Render(4);
  int16_t want[8] = {0, 256, -256, 127 * 256, -128 * 256, 0, 64 * 256, -64 * 256};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << "sample " << i;
}

TEST_F(Mix, MonoOutputAveragesTheChannels) {
  DSBUFFERDESC d{36, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(dev_->CreateSoundBuffer(&d, &primary), DS_OK);
  Keep(primary);
  WAVEFORMATEX out = Pcm(44100, 1, 16);
  ASSERT_EQ(primary->SetFormat(&out), DS_OK);
  uint32_t rate = 0, channels = 0;
  CaptureFormat(dev_, &rate, &channels);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(channels, 1u);
  WAVEFORMATEX got{};
  primary->GetFormat(&got, sizeof got, nullptr);
  EXPECT_EQ(got.nSamplesPerSec, 44100u);

  IDirectSoundBuffer* b = Make(Pcm(44100, 2, 16), 8);
  int16_t s[4] = {1000, 3000, -2000, 0};
  Write(b, 0, s, 8);
  b->Play(0, 0, 0);
  std::vector<int16_t> mix = Render(3, 1);
  EXPECT_EQ(mix[0], 2000);
  EXPECT_EQ(mix[1], -1000);
  EXPECT_EQ(mix[2], 0);

  // Normal level may not change the output format.
  dev_->SetCooperativeLevel(nullptr, DSSCL_NORMAL);
  EXPECT_EQ(primary->SetFormat(&out), DSERR_PRIOLEVELNEEDED);
  WAVEFORMATEX bad = Pcm(44100, 3, 16);
  dev_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
  EXPECT_EQ(primary->SetFormat(&bad), DSERR_BADFORMAT);
  // Asking for the primary buffer again gives the same object.
  IDirectSoundBuffer* again = nullptr;
  ASSERT_EQ(dev_->CreateSoundBuffer(&d, &again), DS_OK);
  EXPECT_EQ(again, primary);
  again->Release();
}

TEST_F(Mix, DuplicatesShareDataAndPlayIndependently) {
  std::vector<int16_t> ramp = Ramp(50, 100, 100);
  IDirectSoundBuffer* a = Mono16(ramp);
  a->SetVolume(-600);
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(dev_->DuplicateSoundBuffer(a, &b), DS_OK);
  int32_t vol = 0;
  b->GetVolume(&vol);
  EXPECT_EQ(vol, -600);  // the original's controls
  b->SetVolume(0);
  b->SetPan(DSBPAN_RIGHT);  // b alone on the right, a on both sides at -6 dB

  a->Play(0, 0, DSBPLAY_LOOPING);
  Render(10);
  b->Play(0, 0, DSBPLAY_LOOPING);  // 10 frames behind
  std::vector<int16_t> out = Render(30);
  const double g = std::pow(10.0, -0.3);
  for (int i = 0; i < 30; ++i) {
    EXPECT_NEAR(out[2 * i], std::lround(ramp[i + 10] * g), 1) << "frame " << i;
    EXPECT_NEAR(out[2 * i + 1], std::lround(ramp[i + 10] * g) + ramp[i], 2) << "frame " << i;
  }
  uint32_t pa, pb;
  a->GetCurrentPosition(&pa, nullptr);
  b->GetCurrentPosition(&pb, nullptr);
  EXPECT_EQ(pa, 80u);
  EXPECT_EQ(pb, 60u);

  // A write through one is heard through the other.
  a->Stop();
  std::vector<int16_t> flat(50, 7000);
  Write(a, 0, flat.data(), 100);
  b->SetCurrentPosition(0);
  b->SetPan(0);
  out = Render(5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[2 * i], 7000) << "frame " << i;

  // The data lives on with the duplicate when the original goes.
  owned_.erase(std::find(owned_.begin(), owned_.end(), a));
  a->Release();
  out = Render(5);
  EXPECT_EQ(out[0], 7000);
  IDirectSoundBuffer* c = nullptr;
  ASSERT_EQ(dev_->DuplicateSoundBuffer(b, &c), DS_OK);
  Keep(c);
  uint32_t status = 1;
  c->GetStatus(&status);
  EXPECT_EQ(status, 0u);  // duplicates start stopped
  EXPECT_EQ(dev_->DuplicateSoundBuffer(nullptr, &c), DSERR_INVALIDPARAM);
  Keep(b);
}

TEST_F(Mix, NotificationsFireAtTheirOffsetsAndOffsetZeroAtPlay) {
  IDirectSoundBuffer* b = Make(Pcm(22050, 2, 16), 4000);  // 1000 frames
  IDirectSoundNotify* n = nullptr;
  ASSERT_EQ(b->QueryNotify(&n), DS_OK);
  Keep(n);
  sys::Event* atZero = NewEvent();
  sys::Event* atHalf = NewEvent();
  sys::Event* atOdd = NewEvent();
  sys::Event* atStop = NewEvent();
  DSBPOSITIONNOTIFY pn[4] = {{0, atZero}, {2000, atHalf}, {3001, atOdd}, {DSBPN_OFFSETSTOP, atStop}};
  ASSERT_EQ(n->SetNotificationPositions(4, pn), DS_OK);

  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(Signalled(atZero));  // at once, before anything is mixed
  struct Step {
    uint32_t frames;
    bool zero, half, odd;
  } steps[] = {
      {499, false, false, false},  // cursor at 1996
      {1, false, true, false},     // reaches 2000
      {250, false, false, false},  // 3000
      {1, false, false, true},     // 3004: the first frame at or past 3001
      {249, true, false, false},   // wraps to 0
      {2000, true, true, true},    // two laps in one pull
  };
  for (const Step& s : steps) {
    Render(s.frames);
    EXPECT_EQ(Signalled(atZero), s.zero) << "after " << s.frames << " frames";
    EXPECT_EQ(Signalled(atHalf), s.half) << "after " << s.frames << " frames";
    EXPECT_EQ(Signalled(atOdd), s.odd) << "after " << s.frames << " frames";
  }
  EXPECT_FALSE(Signalled(atStop));
  // Positions may not change while playing.
  EXPECT_EQ(n->SetNotificationPositions(0, nullptr), DSERR_INVALIDCALL);
  b->Stop();
  EXPECT_TRUE(Signalled(atStop));

  // Playing from the middle signals the offset there at once, not offset 0.
  b->SetCurrentPosition(2000);
  b->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_TRUE(Signalled(atHalf));
  EXPECT_FALSE(Signalled(atZero));
  b->Stop();
  Signalled(atStop);

  DSBPOSITIONNOTIFY bad[2] = {{4000, atZero}, {0, nullptr}};
  EXPECT_EQ(n->SetNotificationPositions(1, &bad[0]), DSERR_INVALIDPARAM);
  EXPECT_EQ(n->SetNotificationPositions(1, &bad[1]), DSERR_INVALIDPARAM);
  // Without the control there is no notify interface.
  IDirectSoundBuffer* plain = Make(Pcm(22050, 2, 16), 400, DSBCAPS_CTRLVOLUME);
  IDirectSoundNotify* none = reinterpret_cast<IDirectSoundNotify*>(1);
  EXPECT_EQ(plain->QueryNotify(&none), DSERR_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST_F(Mix, LockWrapsIntoTwoRegions) {
  IDirectSoundBuffer* b = Make(Pcm(22050, 1, 16), 100);
  struct Row {
    uint32_t offset, bytes, flags;
    bool second;  // ask for a second region
    uint32_t n1, n2;
    HRESULT hr;
  } rows[] = {
      {0, 100, 0, true, 100, 0, DS_OK},
      {80, 40, 0, true, 20, 20, DS_OK},
      {80, 40, 0, false, 20, 0, DS_OK},
      {50, 1, DSBLOCK_ENTIREBUFFER, true, 50, 50, DS_OK},
      {99, 100, 0, true, 1, 99, DS_OK},
      {100, 1, 0, true, 0, 0, DSERR_INVALIDPARAM},
      {0, 0, 0, true, 0, 0, DSERR_INVALIDPARAM},
      {0, 101, 0, true, 0, 0, DSERR_INVALIDPARAM},
  };
  for (const Row& r : rows) {
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    HRESULT hr = b->Lock(r.offset, r.bytes, &p1, &n1, r.second ? &p2 : nullptr,
                         r.second ? &n2 : nullptr, r.flags);
    EXPECT_EQ(hr, r.hr) << "offset " << r.offset << " bytes " << r.bytes;
    if (hr != DS_OK) continue;
    EXPECT_EQ(n1, r.n1) << "offset " << r.offset << " bytes " << r.bytes;
    EXPECT_EQ(n2, r.n2) << "offset " << r.offset << " bytes " << r.bytes;
    EXPECT_EQ(p2 != nullptr, r.n2 != 0);
    b->Unlock(p1, n1, p2, n2);
  }

  // What the two regions receive lands at the end and at the start.
  void *p1, *p2;
  uint32_t n1, n2;
  ASSERT_EQ(b->Lock(96, 8, &p1, &n1, &p2, &n2, 0), DS_OK);
  int16_t end[2] = {111, 222}, start[2] = {333, 444};
  std::memcpy(p1, end, 4);
  std::memcpy(p2, start, 4);
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDCALL);  // one at a time
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DSERR_INVALIDCALL);
  b->SetCurrentPosition(96);
  b->Play(0, 0, DSBPLAY_LOOPING);
  std::vector<int16_t> out = Render(4);
  EXPECT_EQ(out[0], 111);
  EXPECT_EQ(out[2], 222);
  EXPECT_EQ(out[4], 333);
  EXPECT_EQ(out[6], 444);

  // Only what Unlock is told was written is stored.
  b->Stop();
  ASSERT_EQ(b->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  std::memcpy(p1, end, 4);
  ASSERT_EQ(b->Unlock(p1, 2, nullptr, 0), DS_OK);
  b->SetCurrentPosition(0);
  b->Play(0, 0, 0);
  out = Render(2);
  EXPECT_EQ(out[0], 111);
  EXPECT_EQ(out[2], 444);
}

TEST_F(Mix, CreationRefusesBadSizesFormatsAndLocations) {
  WAVEFORMATEX ok16 = Pcm(22050, 2, 16);
  WAVEFORMATEX ok8 = Pcm(11025, 1, 8);
  WAVEFORMATEX three = Pcm(22050, 3, 16);
  WAVEFORMATEX bits12 = Pcm(22050, 1, 12);
  WAVEFORMATEX slow = Pcm(99, 1, 16);
  WAVEFORMATEX misaligned = ok16;
  misaligned.nBlockAlign = 2;
  WAVEFORMATEX adpcm = ok16;
  adpcm.wFormatTag = sys::WAVE_FORMAT_IMA_ADPCM;
  struct Row {
    const char* what;
    const WAVEFORMATEX* f;
    uint32_t bytes, flags;
    HRESULT hr;
  } rows[] = {
      {"stereo 16", &ok16, 4000, kControls, DS_OK},
      {"mono 8 smallest", &ok8, DSBSIZE_MIN, kControls, DS_OK},
      {"size 0", &ok16, 0, kControls, DSERR_INVALIDPARAM},
      {"size 3", &ok8, 3, kControls, DSERR_INVALIDPARAM},
      {"above the maximum", &ok16, DSBSIZE_MAX + 1, kControls, DSERR_INVALIDPARAM},
      {"no format", nullptr, 4000, kControls, DSERR_BADFORMAT},
      {"three channels", &three, 4000, kControls, DSERR_BADFORMAT},
      {"12 bits", &bits12, 4000, kControls, DSERR_BADFORMAT},
      {"99 Hz", &slow, 4000, kControls, DSERR_BADFORMAT},
      {"block alignment", &misaligned, 4000, kControls, DSERR_BADFORMAT},
      {"compressed", &adpcm, 4000, kControls, DSERR_BADFORMAT},
      {"hardware", &ok16, 4000, DSBCAPS_LOCHARDWARE, DSERR_CONTROLUNAVAIL},
      {"hardware and software", &ok16, 4000, DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE,
       DSERR_INVALIDPARAM},
      {"deferred", &ok16, 4000, DSBCAPS_LOCDEFER, DS_OK},
      {"3D stereo", &ok16, 4000, DSBCAPS_CTRL3D, DSERR_INVALIDPARAM},
      {"3D mono", &ok8, 4000, DSBCAPS_CTRL3D, DS_OK},
      {"3D with pan", &ok8, 4000, DSBCAPS_CTRL3D | DSBCAPS_CTRLPAN, DSERR_INVALIDPARAM},
  };
  for (const Row& r : rows) {
    DSBUFFERDESC d{36, r.flags, r.bytes, 0, r.f, DS3DALG_HRTF_FULL};
    IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
    HRESULT hr = dev_->CreateSoundBuffer(&d, &b);
    EXPECT_EQ(hr, r.hr) << r.what;
    EXPECT_EQ(b != nullptr, hr == DS_OK) << r.what;
    if (b) b->Release();
  }
  DSBUFFERDESC wrongSize{20, 0, 4000, 0, &ok16, {}};
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(dev_->CreateSoundBuffer(&wrongSize, &b), DSERR_INVALIDPARAM);
  DSBUFFERDESC primaryWithSize{36, DSBCAPS_PRIMARYBUFFER, 4000, 0, nullptr, {}};
  EXPECT_EQ(dev_->CreateSoundBuffer(&primaryWithSize, &b), DSERR_INVALIDPARAM);
}

TEST_F(Mix, NewBuffersHoldSilenceAndControlsNeedTheirFlags) {
  struct Row {
    uint16_t bits;
    uint8_t silence;
  } rows[] = {{8, 0x80}, {16, 0x00}};
  for (const Row& r : rows) {
    IDirectSoundBuffer* b = Make(Pcm(22050, 1, r.bits), 64, 0);
    void* p;
    uint32_t n;
    ASSERT_EQ(b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(n, 64u);
    for (uint32_t i = 0; i < n; ++i)
      ASSERT_EQ(static_cast<uint8_t*>(p)[i], r.silence) << r.bits << " bits, byte " << i;
    b->Unlock(p, 0, nullptr, 0);
    EXPECT_EQ(b->SetVolume(0), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(b->SetPan(0), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(b->SetFrequency(0), DSERR_CONTROLUNAVAIL);
    IDirectSound3DBuffer* b3 = nullptr;
    EXPECT_EQ(b->Query3DBuffer(&b3), DSERR_NOINTERFACE);
    // An 8-bit buffer of silence mixes to exact zeros.
    b->Play(0, 0, 0);
    std::vector<int16_t> out = Render(40);
    for (int16_t s : out) ASSERT_EQ(s, 0);
  }
}

TEST_F(Mix, ThreeDimensionalVoicesFollowTheListener) {
  DSBUFFERDESC d{36, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(dev_->CreateSoundBuffer(&d, &primary), DS_OK);
  Keep(primary);
  IDirectSound3DListener* listener = nullptr;
  ASSERT_EQ(primary->Query3DListener(&listener), DS_OK);
  Keep(listener);
  IDirectSoundBuffer* b = Mono16(std::vector<int16_t>(32, 16000),
                                 DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY);
  IDirectSound3DBuffer* b3 = nullptr;
  ASSERT_EQ(b->Query3DBuffer(&b3), DS_OK);
  Keep(b3);
  b->Play(0, 0, DSBPLAY_LOOPING);

  struct Row {
    const char* what;
    D3DVECTOR pos;
    uint32_t mode;
    float rolloff;
    int16_t left, right;
  } rows[] = {
      {"at the listener", {0, 0, 0}, DS3DMODE_NORMAL, 1.0f, 16000, 16000},
      {"inside the minimum distance", {0, 0, 0.5f}, DS3DMODE_NORMAL, 1.0f, 16000, 16000},
      {"ahead at twice the minimum", {0, 0, 2}, DS3DMODE_NORMAL, 1.0f, 8000, 8000},
      {"ahead at four times", {0, 0, 4}, DS3DMODE_NORMAL, 1.0f, 4000, 4000},
      {"rolloff 2", {0, 0, 2}, DS3DMODE_NORMAL, 2.0f, 5333, 5333},
      {"rolloff 0", {0, 0, 8}, DS3DMODE_NORMAL, 0.0f, 16000, 16000},
      {"to the right", {2, 0, 0}, DS3DMODE_NORMAL, 1.0f, 0, 8000},
      {"to the left", {-2, 0, 0}, DS3DMODE_NORMAL, 1.0f, 8000, 0},
      {"disabled", {-2, 0, 0}, DS3DMODE_DISABLE, 1.0f, 16000, 16000},
  };
  for (const Row& r : rows) {
    b3->SetPosition(r.pos.x, r.pos.y, r.pos.z, DS3D_IMMEDIATE);
    b3->SetMode(r.mode, DS3D_IMMEDIATE);
    listener->SetRolloffFactor(r.rolloff, DS3D_IMMEDIATE);
    std::vector<int16_t> out = Render(2);
    EXPECT_NEAR(out[0], r.left, 1) << r.what;
    EXPECT_NEAR(out[1], r.right, 1) << r.what;
  }
  listener->SetRolloffFactor(1.0f, DS3D_IMMEDIATE);
  b3->SetMode(DS3DMODE_NORMAL, DS3D_IMMEDIATE);

  // The listener turned to face +x: a voice at +x is ahead, one at +z on its left.
  listener->SetOrientation(1, 0, 0, 0, 1, 0, DS3D_IMMEDIATE);
  b3->SetPosition(0, 0, 2, DS3D_IMMEDIATE);
  std::vector<int16_t> out = Render(1);
  EXPECT_NEAR(out[0], 8000, 1);
  EXPECT_NEAR(out[1], 0, 1);
  listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_IMMEDIATE);

  // Deferred settings wait for the commit.
  b3->SetPosition(0, 0, 1, DS3D_IMMEDIATE);
  b3->SetPosition(0, 0, 4, DS3D_DEFERRED);
  listener->SetPosition(0, 0, -4, DS3D_DEFERRED);
  D3DVECTOR p{};
  b3->GetPosition(&p);
  EXPECT_EQ(p.z, 4.0f);
  out = Render(1);
  EXPECT_NEAR(out[0], 16000, 1);
  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  out = Render(1);
  EXPECT_NEAR(out[0], 2000, 1);  // 8 units away

  EXPECT_EQ(b3->SetMinDistance(0.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(b3->SetMode(3, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(b3->SetPosition(0, 0, 0, 2), DSERR_INVALIDPARAM);
  EXPECT_EQ(b3->SetConeAngles(270, 90, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetRolloffFactor(11.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  // A plain primary buffer has no listener.
  IDirectSound3DListener* none = nullptr;
  EXPECT_EQ(b->Query3DListener(&none), DSERR_NOINTERFACE);
}

TEST_F(Mix, BuffersOutliveTheirDevice) {
  IDirectSoundBuffer* b = Mono16(std::vector<int16_t>(16, 100));
  b->Play(0, 0, DSBPLAY_LOOPING);
  dev_->Release();
  dev_ = nullptr;
  int16_t out[2];
  EXPECT_EQ(CaptureRender(nullptr, out, 1), DSERR_INVALIDCALL);
  // Still answers, heard no more.
  uint32_t status = 0;
  EXPECT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(b->Stop(), DS_OK);
}

TEST(Enumerate, CaptureListsItsOneDeviceAsTheDefault) {
  ASSERT_TRUE(SelectBackend("capture"));
  struct Seen {
    int count = 0;
    bool nullGuid = false;
    std::string description, module;
  } seen;
  auto cb = [](const GUID* g, const char* desc, const char* module, void* ctx) {
    auto* s = static_cast<Seen*>(ctx);
    if (s->count++ == 0) {
      s->nullGuid = g == nullptr;
      s->description = desc;
      s->module = module;
    }
    return true;
  };
  EXPECT_EQ(DirectSoundEnumerateA(cb, &seen), DS_OK);
  EXPECT_EQ(seen.count, 1);
  EXPECT_TRUE(seen.nullGuid);
  EXPECT_EQ(seen.module, "capture");
  EXPECT_FALSE(SelectBackend("none-such"));
  SelectBackend("sdl");
}

}  // namespace
