// The menu engine's sounds in the captured mix: the effects group switched and emptied, effect
// numbers that play nothing, and the levels of the effects and the music following the menu's
// SE音量 and BGM音量 (type volumes through the sound manager's law, the music scaled by new / start,
// restarted when it started silent), from a compiled test script and from the bundled menu driven
// by the keyboard.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/testing/sound_system.h"

namespace {

using apptest::LeftPeak;
using apptest::LeftRms;
using apptest::MixGain;
using apptest::utf8;

class MenuSound : public apptest::SoundSystemFixture {
 protected:
  LSeManager* seManager() { return system->renderer->seManager; }
};

// The effect is a one-second sine at half scale; the music one long triangle note at half scale.
constexpr double kTonePeak = 16384.0;

TEST_F(MenuSound, EffectsPlayOnlyFromALoadedGroup) {
  startSystem();
  startEngine(u"testing/menu/sound");
  ASSERT_NE(engine->seGroup, nullptr) << "seList is loaded at set-up";
  struct Row {
    const char* what;
    const char16_t* before;  // a step run first, or null
    int32_t se;
    bool audible;
  };
  const Row rows[] = {
      {"seList", nullptr, 0, true},
      {"negative number", nullptr, -1, false},
      {"number past the group's count", nullptr, 1, false},
      {"switched to another group", u"switchOther", 0, true},
      {"switched to the empty name", u"switchEmpty", 0, false},
      {"negative number without a group", nullptr, -1, false},
      {"switched back", u"switchOther", 0, true},
  };
  for (const Row& r : rows) {
    if (r.before) call(r.before);
    call(u"play", {r.se});
    const std::vector<int16_t> mix = pull(framesOf(0.25));
    const int peak = LeftPeak(mix);
    EXPECT_EQ(peak > 8000, r.audible) << r.what << ": peak " << peak;
    if (!r.audible) {
      EXPECT_EQ(peak, 0) << r.what;
    }
    EXPECT_EQ(seManager()->active != nullptr, r.audible) << r.what << ": a voice plays";
    pull(framesOf(1.0));  // the effect runs out
    seManager()->Task();  // as every frame of the loop: ended voices leave the active list
  }
  call(u"switchEmpty");
  EXPECT_EQ(engine->seGroup, nullptr);
  EXPECT_EQ(seManager()->groups.Count(), 0u) << "the group was unloaded";
}

TEST_F(MenuSound, EffectLevelFollowsTheEffectsVolume) {
  startSystem();
  startEngine(u"testing/menu/sound");
  // SE音量 in percent, as the menu sets type 1 before each effect.
  const int32_t percents[] = {100, 80, 40, 20, 10, 0, 70};
  double full = 0.0;
  for (int32_t p : percents) {
    call(u"seAt", {p});
    EXPECT_EQ(seManager()->typeVolumes[1], float(p) / 100.0f) << p;
    EXPECT_EQ(system->volumes[1], float(p) / 100.0f) << p;
    const double rms = LeftRms(pull(framesOf(0.25)));
    pull(framesOf(1.0));
    if (p == 100) {
      full = rms;
      EXPECT_NEAR(full, kTonePeak / std::sqrt(2.0), kTonePeak * 0.02) << "a full-volume sine at half scale";
      continue;
    }
    const double expected = full * MixGain(float(p) / 100.0f);
    std::printf("SE %3d%%: rms %8.1f, %.4f of full (law %.4f)\n", p, rms, rms / full, MixGain(float(p) / 100.0f));
    EXPECT_NEAR(rms, expected, 0.01 * full + 1.0) << "SE " << p << "%";
    if (p == 0) {
      EXPECT_EQ(rms, 0.0);
    }
  }
}

TEST_F(MenuSound, MusicLevelFollowsTheMusicVolume) {
  startSystem();
  startEngine(u"testing/menu/sound");
  call(u"bgmStart", {80});
  ASSERT_TRUE(system->bgm->musicStream());
  pull(framesOf(0.25));
  const double start = LeftRms(pull(framesOf(0.5)));
  EXPECT_NEAR(start, kTonePeak / std::sqrt(3.0) * MixGain(0.8f), kTonePeak * 0.03) << "a triangle at half scale";
  // BGM音量 changes from a start of 80: each new percent scales the track by new / 80.
  const int32_t percents[] = {40, 100, 20, 0, 80, 60};
  for (int32_t p : percents) {
    const zutl::DsndStream* before = system->bgm->musicStream().Get();
    call(u"bgmChange", {p});
    EXPECT_EQ(system->bgm->musicStream().Get(), before) << "the same track goes on at " << p;
    EXPECT_EQ(system->volumes[0], float(p) / 100.0f);
    const double rms = LeftRms(pull(framesOf(0.5)));
    const double ratio = MixGain(float(p) / 100.0f) / MixGain(0.8f);
    std::printf("BGM %3d%% (from 80): rms %8.1f, %.4f of the start (law %.4f)\n", p, rms, rms / start, ratio);
    EXPECT_NEAR(rms, start * ratio, 0.01 * start + 1.0) << "BGM " << p << "%";
    if (p == 0) {
      EXPECT_EQ(rms, 0.0);
    }
  }
}

TEST_F(MenuSound, MusicStartedSilentStartsAgainOnTheFirstChange) {
  startSystem();
  startEngine(u"testing/menu/sound");
  call(u"bgmStart", {100});
  pull(framesOf(0.25));
  const double full = LeftRms(pull(framesOf(0.5)));
  call(u"bgmStart", {0});
  zutl::rcptr<zutl::DsndStream> silent = system->bgm->musicStream();
  ASSERT_TRUE(silent);
  EXPECT_EQ(LeftPeak(pull(framesOf(0.75))), 0) << "the track plays silent";
  call(u"bgmChange", {30});
  ASSERT_TRUE(system->bgm->musicStream());
  EXPECT_NE(system->bgm->musicStream().Get(), silent.Get()) << "a new track";
  EXPECT_EQ(silent->GetFlags(), 0u) << "the silent one stopped";
  pull(framesOf(0.25));
  double rms = LeftRms(pull(framesOf(0.5)));
  std::printf("BGM 0%% -> 30%%: rms %8.1f, %.4f of full (law %.4f)\n", rms, rms / full, MixGain(0.3f));
  EXPECT_NEAR(rms, full * MixGain(0.3f), 0.01 * full + 1.0);
  // The restarted track is the new start: 60 doubles its volume.
  call(u"bgmChange", {60});
  rms = LeftRms(pull(framesOf(0.5)));
  std::printf("BGM 30%% -> 60%%: rms %8.1f, %.4f of full (law %.4f)\n", rms, rms / full, MixGain(0.6f));
  EXPECT_NEAR(rms, full * MixGain(0.6f), 0.01 * full + 1.0);
}

}  // namespace
