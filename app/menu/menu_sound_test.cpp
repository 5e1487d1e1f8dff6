// The menu engine's sounds in the captured mix: the effects group switched and emptied, effect
// numbers that play nothing, and the levels of the effects and the music following the menu's
// SE音量 and BGM音量 (type volumes through the sound manager's law, the music scaled by new / start,
// restarted when it started silent), from a compiled test script, from the bundled menu driven by
// the keyboard, and from the bundled title applying the saved percents.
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

  // The bundled menu on a System whose saved BGM音量 and SE音量 are those percents, applied to the
  // System's volumes as the title applies them; its first frame has run.
  void startMenu(int32_t bgm, int32_t se) {
    startSystem({1, bgm, se, 0});
    const float volumes[2] = {float(bgm) / 100.0f, float(se) / 100.0f};
    for (uint32_t t = 0; t < 2; ++t) {
      system->volumes[t] = volumes[t];
      seManager()->configureTypeSetting(t, volumes[t]);
    }
    startEngine(u"menu");
    frame();
    ASSERT_TRUE(system->bgm->musicStream()) << "the menu's music plays";
  }
  // From the main list, opens the entry that many places down.
  void openEntry(int down) {
    for (int i = 0; i < down; ++i) press(kDown);
    press(kA);
  }
  // Lets the effects played so far run out.
  void drain() {
    pull(framesOf(0.5));
    seManager()->Task();
  }

  static constexpr int kDown = 1, kLeft = 2, kRight = 3, kA = 4;
  static constexpr uint32_t kBgmIndex = 1, kSeIndex = 2;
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
    const char* group;  // the engine's group then ("" none)
    int32_t se;
    bool audible;
  };
  const Row rows[] = {
      {"seList", nullptr, "testing/menu/sound/seList", 0, true},
      {"negative number", nullptr, "testing/menu/sound/seList", -1, false},
      {"number past the group's count", nullptr, "testing/menu/sound/seList", 1, false},
      {"switched to another group", u"switchOther", "testing/menu/sound/other", 0, true},
      {"switched to the empty name", u"switchEmpty", "", 0, false},
      {"negative number without a group", nullptr, "", -1, false},
      {"switched back", u"switchOther", "testing/menu/sound/other", 0, true},
  };
  for (const Row& r : rows) {
    if (r.before) call(r.before);
    EXPECT_EQ(engine->seGroup ? std::string(engine->seGroup->path) : "", r.group) << r.what;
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
    const zutl::rcptr<zutl::DsndStream> before = system->bgm->musicStream();
    call(u"bgmChange", {p});
    EXPECT_EQ(system->bgm->musicStream().Get(), before.Get()) << "the same track goes on at " << p;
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

TEST_F(MenuSound, TheMenusSeEntryScalesTheEffects) {
  startMenu(0, 80);  // the music plays silent
  openEntry(2);
  drain();
  // Each step plays the value effect at the new volume; at the ends a step changes nothing.
  struct Step {
    int button;
    int32_t percent;  // SE音量 after the step
    bool plays;
  };
  const Step steps[] = {{kRight, 90, true}, {kRight, 100, true}, {kRight, 100, false}, {kLeft, 90, true},
                        {kLeft, 80, true},  {kLeft, 70, true},   {kLeft, 60, true},    {kLeft, 50, true},
                        {kLeft, 40, true},  {kLeft, 30, true},   {kLeft, 20, true},    {kLeft, 10, true},
                        {kLeft, 0, true},   {kLeft, 0, false}};
  double full = 0.0, at80 = 0.0;
  for (const Step& st : steps) {
    press(st.button);
    EXPECT_EQ(system->integers[kSeIndex], st.percent);
    EXPECT_EQ(system->volumes[1], float(st.percent) / 100.0f);
    const double rms = LeftRms(pull(framesOf(0.1)));
    EXPECT_EQ(seManager()->active != nullptr, st.plays) << "SE " << st.percent << "%: an effect was played";
    drain();
    if (!st.plays) continue;
    if (st.percent == 100) full = rms;
    if (st.percent == 80) at80 = rms;
    if (full == 0.0) continue;
    const double law = MixGain(float(st.percent) / 100.0f);
    std::printf("menu SE %3d%%: rms %8.1f, %.4f of 100%% (law %.4f)\n", st.percent, rms, rms / full, law);
    EXPECT_NEAR(rms, full * law, 0.01 * full + 1.0) << "SE " << st.percent << "%";
    if (st.percent == 40) {
      std::printf("menu SE 80%% -> 40%%: %.4f (law %.4f)\n", rms / at80, MixGain(0.4f) / MixGain(0.8f));
    }
  }
  EXPECT_GT(full, 1000.0) << "the value effect is heard at 100%";
}

TEST_F(MenuSound, TheMenusBgmEntryScalesTheMusic) {
  // The same opening of the music, mixed once as the menu started it and once after the change.
  struct Run {
    const char* what;
    int32_t start;
    int presses;  // steps of 10 (negative: left)
    int32_t percent;
    bool restarts;
  };
  const Run runs[] = {
      {"unchanged at 80", 80, 0, 80, false},
      {"80 to 40", 80, -4, 40, false},
      {"80 to 100", 80, 2, 100, false},
      {"80 to 0", 80, -8, 0, false},
      {"0 to 10", 0, 1, 10, true},
  };
  double reference = 0.0;
  for (const Run& r : runs) {
    startMenu(r.start, 0);  // the effects are silent
    openEntry(1);
    // Held, so that a new track never takes its address.
    const zutl::rcptr<zutl::DsndStream> started = system->bgm->musicStream();
    for (int i = 0; i < (r.presses < 0 ? -r.presses : r.presses); ++i) press(r.presses < 0 ? kLeft : kRight);
    EXPECT_EQ(system->integers[kBgmIndex], r.percent) << r.what;
    EXPECT_EQ(system->volumes[0], float(r.percent) / 100.0f) << r.what;
    ASSERT_TRUE(system->bgm->musicStream()) << r.what;
    EXPECT_EQ(system->bgm->musicStream().Get() != started.Get(), r.restarts) << r.what << ": the track starts again";
    if (r.restarts) {
      EXPECT_EQ(started->GetFlags(), 0u) << r.what << ": the silent track stopped";
    }
    const double rms = LeftRms(pull(framesOf(2.0)));
    if (reference == 0.0) {
      reference = rms;
      EXPECT_GT(reference, 1000.0) << "the menu's music is heard at 80%";
      continue;
    }
    const double law = MixGain(float(r.percent) / 100.0f) / MixGain(0.8f);
    std::printf("menu BGM %s: rms %8.1f, %.4f of 80%% (law %.4f)\n", r.what, rms, rms / reference, law);
    EXPECT_NEAR(rms, reference * law, 0.01 * reference + 1.0) << r.what;
  }
}

TEST_F(MenuSound, TheTitleAppliesTheSavedVolumes) {
  // The title's music from its start and its confirm effect, at the saved percents.
  struct Run {
    int32_t bgm, se;
  };
  const Run runs[] = {{100, 100}, {50, 40}, {20, 90}, {0, 0}};
  double music = 0.0, effect = 0.0;
  for (const Run& r : runs) {
    startSystem({1, r.bgm, r.se, 0});
    startEngine(u"start");
    EXPECT_EQ(system->volumes[0], float(r.bgm) / 100.0f);
    EXPECT_EQ(system->volumes[1], float(r.se) / 100.0f);
    EXPECT_EQ(seManager()->typeVolumes[1], float(r.se) / 100.0f);
    const double m = LeftRms(pull(framesOf(2.0)));
    system->bgm->stopMusic();  // the effect alone in the mix
    frame({kA});
    ASSERT_NE(system->nextEngine, nullptr) << "A opens the menu";
    const double e = LeftRms(pull(framesOf(0.15)));
    if (r.bgm == 100 && r.se == 100) {
      music = m;
      effect = e;
      EXPECT_GT(music, 1000.0);
      EXPECT_GT(effect, 1000.0);
      continue;
    }
    std::printf("title BGM %3d%%: %.4f of 100%% (law %.4f); SE %3d%%: %.4f (law %.4f)\n", r.bgm, m / music,
                MixGain(float(r.bgm) / 100.0f), r.se, e / effect, MixGain(float(r.se) / 100.0f));
    EXPECT_NEAR(m, music * MixGain(float(r.bgm) / 100.0f), 0.01 * music + 1.0) << "BGM " << r.bgm << "%";
    EXPECT_NEAR(e, effect * MixGain(float(r.se) / 100.0f), 0.01 * effect + 1.0) << "SE " << r.se << "%";
  }
}

}  // namespace
