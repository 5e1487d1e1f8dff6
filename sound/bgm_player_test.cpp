// The music player on the capture device: intro and loop, missing and refused files, the mute
// switch and the three sound slots.
#include "sound/bgm_player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/lerr.h"
#include "base/lfm.h"
#include "sound/dsnd_test_support.h"
#include "sound/sound_pack.h"

namespace {

using sndtest::Ramp;
using sndtest::Tone16;
using sndtest::WaitFor;
using zutl::DsndStream;
using zutl::rcptr;

class Bgm : public sndtest::CaptureFixture {
 protected:
  void SetUp() override {
    sndtest::CaptureFixture::SetUp();
    pack.Create();
    lfmClearPacks();
    lfmRegistOverride(rcptr<LFmOverride>(pack));
    sndSetPack(lfmRegistPack(""));
    system.sound = manager.Get();
    system.volumes = volumes;
  }
  void TearDown() override {
    lfmRegistOverride(rcptr<LFmOverride>());
    lfmClearPacks();
    sndtest::CaptureFixture::TearDown();
  }
  void Put(const std::string& name, uint32_t rate, const std::vector<int16_t>& samples) {
    pack->Put(name, Tone16(rate, 1, samples));
  }
  // Pulls whole halves of the music stream in step with its refills.
  std::vector<int16_t> Pull(DsndStream& s, int halves) {
    EXPECT_TRUE(WaitFor([&] { return s.GetNotifyCount() > 0 || s.GetFlags() == 0; }));
    uint32_t seen = s.GetNotifyCount();
    std::vector<int16_t> out;
    for (int h = 0; h < halves; ++h) {
      std::vector<int16_t> l = RenderLeft(22050);
      out.insert(out.end(), l.begin(), l.end());
      EXPECT_TRUE(WaitFor([&] { return s.GetNotifyCount() > seen || s.GetFlags() == 0; }));
      seen = s.GetNotifyCount();
    }
    return out;
  }

  rcptr<sndtest::MemoryPack> pack;
  float volumes[3] = {1.0f, 1.0f, 1.0f};
  BgmPlayer::System system;
};

TEST_F(Bgm, MissingIntroPlaysTheLoopFromItsStart) {
  std::vector<int16_t> loop = Ramp(-3000, 15000);
  Put("bgm/loop.ogg", 22050, loop);
  BgmPlayer p(&system, false);
  p.play(u"intro", u"bgm", u"loop", true);
  ASSERT_TRUE(p.musicStream());
  EXPECT_EQ(p.musicList()->Count(), 1u);
  std::vector<int16_t> got = Pull(*p.musicStream(), 2);
  std::vector<int16_t> want;
  while (want.size() < got.size()) want.insert(want.end(), loop.begin(), loop.end());
  want.resize(got.size());
  EXPECT_EQ(got, want);
  EXPECT_NE(p.musicStream()->GetFlags(), 0u);
}

TEST_F(Bgm, IntroAndLoopOnceEachThenTheStreamStays) {
  std::vector<int16_t> intro = Ramp(100, 5000), loop = Ramp(-100, 7000);
  Put("m/a.ogg", 22050, intro);
  Put("m/b.ogg", 22050, loop);
  BgmPlayer p(&system, false);
  p.play(u"a", u"m", u"b", false);
  ASSERT_TRUE(p.musicStream());
  std::vector<int16_t> got = Pull(*p.musicStream(), 2);
  std::vector<int16_t> want = intro;
  want.insert(want.end(), loop.begin(), loop.end());
  want.resize(got.size(), 0);
  EXPECT_EQ(got, want);
  ASSERT_TRUE(WaitFor([&] { return p.musicStream()->GetFlags() == 0; }));
  EXPECT_TRUE(p.musicStream()) << "a finished music stays until the next play or stop";
}

TEST_F(Bgm, BothMissingStopsTheOldMusic) {
  Put("old.ogg", 22050, Ramp(1, 30000));
  BgmPlayer p(&system, false);
  p.play(nullptr, u"", u"old", true);
  rcptr<DsndStream> old = p.musicStream();
  ASSERT_TRUE(old);
  p.play(u"nope", u"", u"", true);
  EXPECT_FALSE(p.musicStream());
  EXPECT_EQ(old->GetFlags(), 0u);
  EXPECT_EQ(sys::WaitForThread(old->GetThread().GetHandle(), 0), sys::kWaitObject0);
}

TEST_F(Bgm, RefusedLoopLeavesTheIntroAlone) {
  Put("i.ogg", 44100, Ramp(1, 1000));
  Put("l.ogg", 22050, Ramp(1, 1000));
  BgmPlayer p(&system, false);
  p.play(u"i", u"", u"l", true);
  ASSERT_TRUE(p.musicStream());
  EXPECT_EQ(p.musicList()->Count(), 1u);
}

TEST_F(Bgm, MutedPlaysNoMusicButSounds) {
  Put("m.ogg", 22050, Ramp(1, 30000));
  Put("s.ogg", 22050, Ramp(1, 30000));
  BgmPlayer loud(&system, false);
  loud.play(u"m", u"", nullptr, true);
  ASSERT_TRUE(loud.musicStream());
  BgmPlayer p(&system, true);
  p.play(u"m", u"", nullptr, true);
  EXPECT_FALSE(p.musicStream());
  ASSERT_TRUE(p.musicList());
  EXPECT_EQ(p.musicList()->Count(), 1u) << "the music is prepared";
  p.playSound(1, u"", u"s");
  ASSERT_TRUE(p.slot(0));
  EXPECT_NE(p.slot(0)->GetFlags(), 0u);
}

TEST_F(Bgm, SlotsDropTheOldestAndTheFinished) {
  Put("long.ogg", 22050, Ramp(1, 60000));
  Put("short.ogg", 22050, Ramp(1, 1000));
  BgmPlayer p(&system, false);
  p.playSound(0, u"", u"long");
  p.playSound(0, u"", u"long");
  p.playSound(0, u"", u"long");
  rcptr<DsndStream> second = p.slot(1), third = p.slot(2);
  EXPECT_EQ(manager->CountStreams(), 3u);
  p.playSound(2, u"", u"long");
  EXPECT_EQ(p.slot(0), second);
  EXPECT_EQ(p.slot(1), third);
  EXPECT_NE(p.slot(2), third);
  EXPECT_EQ(manager->CountStreams(), 3u) << "the dropped sound was torn down";
  second.Reset();
  third.Reset();

  p.stop();
  for (uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(p.slot(i));
  p.playSound(0, u"", u"short");
  p.playSound(0, u"", u"long");
  p.playSound(0, u"", u"long");
  rcptr<DsndStream> a = p.slot(0), b = p.slot(1), c = p.slot(2);
  ASSERT_TRUE(WaitFor([&] { return a->GetNotifyCount() > 0; }));
  RenderLeft(22050);
  ASSERT_TRUE(WaitFor([&] { return a->GetFlags() == 0; })) << "the short sound ends";
  p.playSound(0, u"", u"long");
  EXPECT_EQ(p.slot(0), b);
  EXPECT_EQ(p.slot(1), c);
  EXPECT_TRUE(p.slot(2));
  EXPECT_NE(p.slot(2), a);

  p.playSound(0, u"", u"missing");  // all busy: the oldest goes even though nothing plays
  EXPECT_EQ(p.slot(0), c);
  EXPECT_FALSE(p.slot(2));
}

TEST_F(Bgm, MusicCommands) {
  Put("m.ogg", 22050, Ramp(1, 30000));
  Put("s.ogg", 22050, Ramp(1, 30000));
  volumes[0] = 0.5f;
  BgmPlayer p(&system, false);
  p.setMusicVolume(0.5f);  // no music: nothing
  p.fadeMusic(-5);
  p.stopMusic();
  p.play(u"m", u"", nullptr, true);
  ASSERT_TRUE(p.musicStream());
  int32_t v = 0;
  p.musicStream()->GetBuffer()->GetVolume(&v);
  EXPECT_EQ(v, zutl::DsndCalcVolume(0.5f, 0.0f)) << "music plays at the volume of type 0";
  p.setMusicVolume(0.5f);
  ASSERT_TRUE(WaitFor([&] { return (p.musicStream()->GetFlags() & DsndStream::kVolumeRequest) == 0; }));
  p.musicStream()->GetBuffer()->GetVolume(&v);
  EXPECT_EQ(v, zutl::DsndCalcVolume(0.25f, 0.0f));
  p.fadeMusic(-5);  // a negative time fades over 1 ms
  ASSERT_TRUE(WaitFor([&] { return (p.musicStream()->GetFlags() & DsndStream::kFading) == 0; }));
  p.musicStream()->GetBuffer()->GetVolume(&v);
  EXPECT_EQ(v, ds::DSBVOLUME_MIN);
  p.playSound(0, u"", u"s");
  p.stopMusic();
  EXPECT_FALSE(p.musicStream());
  EXPECT_FALSE(p.musicList());
  EXPECT_TRUE(p.slot(0)) << "the slots stay";
}

TEST_F(Bgm, WithoutADeviceNothingPlays) {
  Put("m.ogg", 22050, Ramp(1, 300));
  ASSERT_TRUE(manager->Release());
  BgmPlayer p(&system, false);
  p.play(u"m", u"", nullptr, true);
  p.playSound(0, u"", u"m");
  EXPECT_FALSE(p.musicStream());
  EXPECT_FALSE(p.slot(0));
}

}  // namespace
