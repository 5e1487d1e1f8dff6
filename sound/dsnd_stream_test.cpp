// Streamed sounds on the capture device: gapless item changes, loop counts, the end of the data,
// stop and release joining the thread, volume and fade requests.
#include "sound/dsnd_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sound/dsnd_manager.h"
#include "sound/dsnd_test_support.h"

namespace {

using sndtest::Ramp;
using sndtest::Tone16;
using zutl::DFile;
using zutl::DsndList;
using zutl::DsndStream;
using zutl::rcptr;

constexpr uint32_t kRate = 22050;  // the device's rate: one output frame per source frame

using sndtest::WaitFor;

class Stream : public sndtest::CaptureFixture {
 protected:
  rcptr<DsndList> List(const std::vector<std::pair<std::vector<int16_t>, int32_t>>& items) {
    rcptr<DsndList> l;
    l.Create();
    int k = 0;
    for (const auto& [samples, loops] : items) {
      DFile f;
      EXPECT_TRUE(sndtest::OpenMemory(f, ("item" + std::to_string(k++)).c_str(), Tone16(kRate, 1, samples)));
      EXPECT_TRUE(l->Add(f, loops));
    }
    return l;
  }
  // Plays and pulls whole halves, keeping in step with the thread's refills.
  std::vector<int16_t> PlayHalves(DsndStream& s, int halves, float volume = 1.0f) {
    s.Play(volume);
    uint32_t seen = s.GetNotifyCount();
    EXPECT_TRUE(WaitFor([&] { return s.GetNotifyCount() > 0; })) << "the notification of the start";
    seen = s.GetNotifyCount();
    std::vector<int16_t> out;
    for (int h = 0; h < halves; ++h) {
      std::vector<int16_t> l = RenderLeft(kRate);
      out.insert(out.end(), l.begin(), l.end());
      EXPECT_TRUE(WaitFor([&] { return s.GetNotifyCount() > seen || s.GetFlags() == 0; }));
      seen = s.GetNotifyCount();
    }
    return out;
  }
};

// The first frame where two sample runs differ, or -1.
long FirstDifference(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
  size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i]) return long(i);
  return got.size() == want.size() ? -1 : long(n);
}

TEST_F(Stream, IntroThenLoopWithoutAGap) {
  std::vector<int16_t> intro = Ramp(1000, kRate * 3 / 10), loop = Ramp(-6000, kRate / 2);
  rcptr<DsndStream> s = manager->CreateStream(List({{intro, 0}, {loop, -1}}));
  ASSERT_TRUE(s);
  std::vector<int16_t> got = PlayHalves(*s, 4);
  std::vector<int16_t> want = intro;
  while (want.size() < got.size()) want.insert(want.end(), loop.begin(), loop.end());
  want.resize(got.size());
  EXPECT_EQ(FirstDifference(got, want), -1) << "the loop follows the intro sample for sample, for ever";
  EXPECT_NE(s->GetFlags(), 0u);
  s->Stop();
}

TEST_F(Stream, WaveFilesThroughTheDecoderFrontEnd) {
  zutl::DsndSetDecoderFactory(nullptr);
  std::vector<int16_t> intro = Ramp(700, kRate / 4), loop = Ramp(-2000, kRate / 3);
  rcptr<DsndList> l;
  l.Create();
  DFile a, b;
  ASSERT_TRUE(sndtest::OpenMemory(a, "intro.wav", sndtest::Wave16(kRate, 1, intro)));
  ASSERT_TRUE(sndtest::OpenMemory(b, "loop.wav", sndtest::Wave16(kRate, 1, loop)));
  ASSERT_TRUE(l->Add(a, 0));
  ASSERT_TRUE(l->Add(b, -1));
  a.Close();
  b.Close();  // the decoders keep views of their own
  rcptr<DsndStream> s = manager->CreateStream(l);
  ASSERT_TRUE(s);
  std::vector<int16_t> got = PlayHalves(*s, 3);
  std::vector<int16_t> want = intro;
  while (want.size() < got.size()) want.insert(want.end(), loop.begin(), loop.end());
  want.resize(got.size());
  EXPECT_EQ(FirstDifference(got, want), -1);
  s->Stop();
}

TEST_F(Stream, LoopCountThreePlaysFourTimesThenStops) {
  std::vector<int16_t> piece = Ramp(200, kRate * 3 / 10);
  rcptr<DsndStream> s = manager->CreateStream(List({{piece, 3}}));
  ASSERT_TRUE(s);
  std::vector<int16_t> got = PlayHalves(*s, 4);
  std::vector<int16_t> want;
  for (int i = 0; i < 4; ++i) want.insert(want.end(), piece.begin(), piece.end());
  want.resize(got.size(), 0);
  EXPECT_EQ(FirstDifference(got, want), -1) << "four plays, then silence";
  EXPECT_TRUE(WaitFor([&] { return s->GetFlags() == 0; })) << "the stream stops by itself";
}

TEST_F(Stream, ShortStreamStopsAtItsSecondNotification) {
  std::vector<int16_t> piece = Ramp(300, kRate * 4 / 10);
  rcptr<DsndStream> s = manager->CreateStream(List({{piece, 0}}));
  ASSERT_TRUE(s);
  s->Play(1.0f);
  ASSERT_TRUE(WaitFor([&] { return s->GetNotifyCount() == 1; }));
  std::vector<int16_t> got = RenderLeft(kRate - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s->GetNotifyCount(), 1u);
  EXPECT_NE(s->GetFlags(), 0u) << "still running before the middle of the buffer";
  std::vector<int16_t> last = RenderLeft(1);
  got.insert(got.end(), last.begin(), last.end());
  ASSERT_TRUE(WaitFor([&] { return s->GetFlags() == 0; }));
  EXPECT_EQ(sys::WaitForThread(s->GetThread().GetHandle(), 5000), sys::kWaitObject0);
  EXPECT_EQ(s->GetNotifyCount(), 2u) << "stopped at the second notification";
  std::vector<int16_t> want = piece;
  want.resize(kRate, 0);
  EXPECT_EQ(FirstDifference(got, want), -1) << "0.4 s of sound, then silence";
  std::vector<int16_t> after = RenderLeft(1000);
  EXPECT_EQ(FirstDifference(after, std::vector<int16_t>(1000, 0)), -1) << "the buffer stopped";
}

TEST_F(Stream, ItemThatFailsToDecodePlaysSilenceAndStops) {
  rcptr<DsndList> l;
  l.Create();
  DFile f;
  ASSERT_TRUE(sndtest::OpenMemory(f, "bad item", Tone16(kRate, 1, Ramp(1, 5000))));
  ASSERT_TRUE(l->Add(f, 0));
  rcptr<DsndStream> s = manager->CreateStream(l);
  ASSERT_TRUE(s);
  std::vector<int16_t> got = PlayHalves(*s, 1);
  EXPECT_EQ(FirstDifference(got, std::vector<int16_t>(kRate, 0)), -1);
  EXPECT_TRUE(WaitFor([&] { return s->GetFlags() == 0; }));
  EXPECT_EQ(s->GetNotifyCount(), 2u);
}

TEST_F(Stream, EightBitSourcePadsWithItsOwnSilence) {
  rcptr<DsndList> l;
  l.Create();
  DFile f;
  ASSERT_TRUE(sndtest::OpenMemory(f, "eight", sndtest::Tone8(kRate, std::vector<uint8_t>(kRate / 5, 0xC0))));
  ASSERT_TRUE(l->Add(f, 0));
  rcptr<DsndStream> s = manager->CreateStream(l);
  ASSERT_TRUE(s);
  std::vector<int16_t> got = PlayHalves(*s, 2);
  EXPECT_GT(got[10], 8000) << "the tone itself";
  std::vector<int16_t> tail(got.begin() + kRate / 5, got.end());
  EXPECT_EQ(FirstDifference(tail, std::vector<int16_t>(tail.size(), 0)), -1) << "0x80 after the data, not 0";
}

TEST_F(Stream, FadeOutOfZeroIsSilentAtOnce) {
  rcptr<DsndStream> s = manager->CreateStream(List({{std::vector<int16_t>(kRate, 8000), -1}}));
  ASSERT_TRUE(s);
  s->Play(1.0f);
  s->FadeOut(0);
  ASSERT_TRUE(WaitFor([&] { return (s->GetFlags() & (DsndStream::kFading | DsndStream::kFadeRequest)) == 0; }));
  int32_t v = 0;
  ASSERT_EQ(s->GetBuffer()->GetVolume(&v), ds::DS_OK);
  EXPECT_EQ(v, ds::DSBVOLUME_MIN);
  s->Stop();
}

TEST_F(Stream, StopReturnsOnlyAfterTheThreadHasEnded) {
  rcptr<DsndStream> s = manager->CreateStream(List({{Ramp(5, kRate), -1}}));
  ASSERT_TRUE(s);
  for (int round = 0; round < 3; ++round) {
    s->Play(1.0f);
    ASSERT_NE(s->GetFlags(), 0u);
    s->Stop();
    EXPECT_EQ(sys::WaitForThread(s->GetThread().GetHandle(), 0), sys::kWaitObject0) << "round " << round;
    EXPECT_EQ(s->GetFlags(), 0u);
  }
}

TEST_F(Stream, RequestsWhileIdleDoNothing) {
  rcptr<DsndStream> s = manager->CreateStream(List({{Ramp(5, kRate), -1}}));
  ASSERT_TRUE(s);
  s->Stop();
  s->SetVolume(0.25f);
  s->FadeOut(10);
  EXPECT_EQ(s->GetFlags(), 0u);
  EXPECT_EQ(s->GetWakeCount(), 0u);
  EXPECT_EQ(s->GetThread().GetHandle(), nullptr) << "no thread was started";
  s->Play(0.5f);
  int32_t v = 1;
  ASSERT_EQ(s->GetBuffer()->GetVolume(&v), ds::DS_OK);
  EXPECT_EQ(v, zutl::DsndCalcVolume(0.5f, 0.0f));
  s->Play(1.0f);  // already running: no effect
  ASSERT_EQ(s->GetBuffer()->GetVolume(&v), ds::DS_OK);
  EXPECT_EQ(v, zutl::DsndCalcVolume(0.5f, 0.0f));
  s->SetVolume(0.5f);
  ASSERT_TRUE(WaitFor([&] { return (s->GetFlags() & DsndStream::kVolumeRequest) == 0; }));
  ASSERT_EQ(s->GetBuffer()->GetVolume(&v), ds::DS_OK);
  EXPECT_EQ(v, zutl::DsndCalcVolume(0.25f, 0.0f)) << "factor x base volume";
  s->Stop();
}

// A clock that moves 50 ms at every reading and notes the stream buffer's volume at that moment.
std::atomic<uint32_t> g_now{1000};
std::atomic<ds::IDirectSoundBuffer*> g_watched{nullptr};
std::mutex g_seenLock;
std::vector<int32_t> g_seen;
uint32_t SteppingClock() {
  int32_t v = 0;
  if (ds::IDirectSoundBuffer* b = g_watched.load()) b->GetVolume(&v);
  {
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back(v);
  }
  return g_now.fetch_add(50);
}

TEST_F(Stream, FadeOutReachesSilenceOnTime) {
  rcptr<DsndStream> s = manager->CreateStream(List({{std::vector<int16_t>(kRate, 8000), -1}}));
  ASSERT_TRUE(s);
  s->Play(1.0f);
  g_watched = s->GetBuffer();
  g_seen.clear();
  zutl::DsndSetClock(&SteppingClock);
  s->FadeOut(200);
  ASSERT_TRUE(WaitFor([&] { return (s->GetFlags() & (DsndStream::kFading | DsndStream::kFadeRequest)) == 0; }));
  zutl::DsndSetClock(nullptr);
  g_watched = nullptr;
  int32_t v = 0;
  ASSERT_EQ(s->GetBuffer()->GetVolume(&v), ds::DS_OK);
  EXPECT_EQ(v, ds::DSBVOLUME_MIN);
  // Readings at 1000 (the request), 1050, 1100, 1150 (the last step before the end) and 1200,
  // each seeing the level the step before had set.
  std::vector<int32_t> want = {0, 0, zutl::DsndCalcVolume(0.75f, 0.005f), zutl::DsndCalcVolume(0.5f, 0.005f),
                               zutl::DsndCalcVolume(0.25f, 0.005f)};
  EXPECT_EQ(g_seen, want);
  EXPECT_NE(s->GetFlags(), 0u) << "a faded stream runs on in silence";
  WaitFor([&] { return s->GetNotifyCount() > 0; });
  std::vector<int16_t> quiet = RenderLeft(2000);
  EXPECT_EQ(FirstDifference(quiet, std::vector<int16_t>(2000, 0)), -1);
  s->FadeOut(30);  // accepted again after a finished fade
  ASSERT_TRUE(WaitFor([&] { return (s->GetFlags() & DsndStream::kFading) == 0; }));
  s->Stop();
}

TEST_F(Stream, VolumeRequestEndsAFade) {
  rcptr<DsndStream> s = manager->CreateStream(List({{std::vector<int16_t>(kRate, 8000), -1}}));
  ASSERT_TRUE(s);
  s->Play(0.5f);
  s->FadeOut(1000000);
  EXPECT_NE(s->GetFlags() & (DsndStream::kFading | DsndStream::kFadeRequest), 0u);
  s->FadeOut(10);  // ignored during a fade
  s->SetVolume(0.5f);
  ASSERT_TRUE(WaitFor([&] { return (s->GetFlags() & (DsndStream::kVolumeRequest | DsndStream::kFading)) == 0; }));
  int32_t v = 0;
  ASSERT_EQ(s->GetBuffer()->GetVolume(&v), ds::DS_OK);
  EXPECT_EQ(v, zutl::DsndCalcVolume(0.25f, 0.0f));
  s->Stop();
}

TEST_F(Stream, ManagerReleaseEndsEveryStreamThread) {
  rcptr<DsndStream> a = manager->CreateStream(List({{Ramp(5, kRate), -1}}));
  rcptr<DsndStream> b = manager->CreateStream(List({{Ramp(9, kRate / 4), 0}}));
  ASSERT_TRUE(a && b);
  a->Play(1.0f);
  b->Play(1.0f);
  ASSERT_TRUE(WaitFor([&] { return b->GetNotifyCount() > 0; }));
  RenderLeft(kRate);  // b runs out and ends by itself meanwhile
  EXPECT_EQ(manager->CountStreams(), 2u);
  EXPECT_TRUE(manager->Release());
  EXPECT_EQ(manager->CountStreams(), 0u);
  EXPECT_FALSE(a->IsCreated());
  EXPECT_FALSE(b->IsCreated());
  EXPECT_EQ(a->GetThread().GetHandle(), nullptr) << "joined and let go";
  EXPECT_EQ(b->GetThread().GetHandle(), nullptr);
  a->Play(1.0f);  // a detached stream does nothing
  EXPECT_EQ(a->GetFlags(), 0u);
}

TEST_F(Stream, CreationRefusals) {
  rcptr<DsndList> empty;
  empty.Create();
  EXPECT_FALSE(manager->CreateStream(rcptr<DsndList>()));
  EXPECT_FALSE(manager->CreateStream(empty));
  rcptr<DsndList> one = List({{Ramp(1, 100), 0}});
  DsndStream s;
  ASSERT_TRUE(s.Create(one, manager.Get()));
  EXPECT_FALSE(s.Create(one, manager.Get())) << "already created";
  EXPECT_TRUE(s.Release());
  EXPECT_FALSE(s.Release());
  zutl::DsndManager none;
  EXPECT_FALSE(none.CreateStream(one)) << "no device";
}

}  // namespace
