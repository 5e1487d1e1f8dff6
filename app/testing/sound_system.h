// Test helper of the application's sound tests: a System on the scripted Direct3D device and the
// sound capture device, its renderer built from the build's data (so it has a sound-effect
// manager), its music player, and input engine 0 a keyboard read from the dinput fake; a menu
// engine of one data directory on it; and the mix pulled by the test in step with the music
// stream's refills. The build's data folder is the executable's and the data directory (define
// VEL_DATA_DIR).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/menu/simple_engine.h"
#include "app/script/script_context.h"
#include "app/system/bridges.h"
#include "app/system/startup.h"
#include "app/system/system.h"
#include "app/testing/report_recorder.h"
#include "framework/msw_input.h"
#include "framework/tsl_path.h"
#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "platform/dinput/dinput.h"
#include "platform/dinput/dik_table.h"
#include "platform/dinput/dinput_fake.h"
#include "platform/dsound/dsound_capture.h"
#include "platform/sys/codepage.h"
#include "sound/bgm_player.h"
#include "sound/dsnd_manager.h"
#include "sound/dsnd_test_support.h"
#include "sound/lse_manager.h"

namespace apptest {

// The linear gain the mixer gives a sound played at a volume (through the sound manager's law).
inline double MixGain(float volume) {
  const int32_t hundredthsDb = zutl::DsndCalcVolume(volume, 0.0f);
  if (hundredthsDb <= ds::DSBVOLUME_MIN) return 0.0;
  return std::pow(10.0, hundredthsDb / 2000.0);
}

// Root mean square and peak of the left channel of interleaved stereo samples.
inline double LeftRms(const std::vector<int16_t>& stereo) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = 0; i < stereo.size(); i += 2, ++n) sum += double(stereo[i]) * double(stereo[i]);
  return n ? std::sqrt(sum / double(n)) : 0.0;
}
inline int LeftPeak(const std::vector<int16_t>& stereo) {
  int peak = 0;
  for (size_t i = 0; i < stereo.size(); i += 2) peak = std::max(peak, std::abs(int(stereo[i])));
  return peak;
}

class SoundSystemFixture : public l3dtest::Fixture {
 protected:
  // The game's buttons on the keyboard: directions 0-3, A 4, B 5.
  static constexpr uint8_t kKeys[6] = {dinput::kDikUp, dinput::kDikDown, dinput::kDikLeft,
                                       dinput::kDikRight, dinput::kDikZ, dinput::kDikX};

  void SetUp() override {
    l3dtest::Fixture::SetUp();
    AddAdapter();
    Init();
    const std::u16string data = sys::Utf8ToUtf16(VEL_DATA_DIR);
    _tslPathSetExeDir(data.c_str());
    _tslPathSetDataDir(data.c_str());
    appRegisterFilePack();
    ASSERT_TRUE(ds::SelectBackend("capture"));
    input = std::make_shared<dinput::FakeBackend>();
    dinput::SetDefaultBackend(input);
    _tslMswLoadDirectInput();
    input->SetFocus(&windowTag);
  }
  void TearDown() override {
    stopSystem();
    _tslMswUnloadDirectInput();
    dinput::SetDefaultBackend(nullptr);
    ds::SelectBackend("sdl");
    lfmRegistOverride(zutl::rcptr<LFmOverride>());
    lfmClearPacks();
    l3dtest::Fixture::TearDown();
  }

  // A System as its start-up leaves it for the first engine, with the integer parameters given.
  void startSystem(const std::vector<int32_t>& integers = {}) {
    stopSystem();
    system = new System();
    system->device.Create(&windowTag, 0, 0, 0, 0, L3D_CREATE_WINDOW);
    ASSERT_NE(system->device.device, nullptr);
    ASSERT_TRUE(system->sound.Create(nullptr));
    ASSERT_EQ(utf8(reports.fatalOf([&] { system->resetRenderer(); })), "<no error>");
    ASSERT_NE(system->renderer->seManager, nullptr);
    link.sound = &system->sound;
    link.volumes = system->volumes;
    system->bgm = new BgmPlayer(&link, false);
    system->resizeIntegerParameters(uint32_t(integers.size()));
    for (size_t i = 0; i < integers.size(); ++i) system->integers[i] = integers[i];
    TSL_MSW_INPUTINFO info{};
    for (uint32_t i = 0; i < 6; ++i) info.keys[i] = kKeys[i];
    keyboard = _tslMswInputCreateKeyboard(&info, &windowTag);
    ASSERT_NE(keyboard, nullptr);
    system->inputEngines[0] = systemCreateInputEngine(tslMswInputAsDevice(keyboard));
    uint32_t channels = 0;
    ASSERT_EQ(ds::CaptureFormat(system->sound.GetDevice(), &outputRate, &channels), ds::DS_OK);
  }
  void stopSystem() {
    delete engine;
    engine = nullptr;
    music.Reset();
    musicFrames = 0;
    delete system;  // its input engine, music player, renderer and sound manager
    system = nullptr;
    if (keyboard) _tslMswInputDestroy(keyboard);
    keyboard = nullptr;
  }
  // A menu engine of the directory, set up as the frame loop sets up the System's next engine.
  void startEngine(const char16_t* directory) {
    engine = new simple::Engine();
    engine->bind(system, directory);
    ASSERT_EQ(utf8(reports.fatalOf([&] { engine->setupResources(); })), "<no error>");
  }

  // One frame of the engine with those buttons held (the others up).
  void frame(std::initializer_list<int> held = {}) {
    input->ReleaseAllKeys();
    for (int b : held) input->SetKey(kKeys[b], true);
    ASSERT_EQ(utf8(reports.fatalOf([&] { engine->task(); })), "<no error>");
  }
  // A button pressed for one frame, then released for one.
  void press(int button) {
    frame({button});
    frame();
  }

  // Calls a root function of the engine's script with integer arguments.
  void call(const char16_t* name, std::initializer_list<int32_t> args = {}) {
    ScriptObject fn = scriptFindSlot(engine->context->getRootTable(), name);
    ASSERT_EQ(fn.type(), OT_CLOSURE) << utf8(name);
    ScriptCall c = scriptPrepareCall(engine->context, fn);
    for (int32_t a : args) {
      sq_pushinteger(c.vm, a);
      ++c.nargs;
    }
    ASSERT_EQ(utf8(reports.fatalOf([&] { scriptRunCall(c); })), "<no error>") << utf8(name);
  }

  // The next frames of the mix (interleaved stereo at the output rate). The music stream refills
  // the half of its buffer it has just left, one second at a time: no half is mixed before the
  // stream's thread has answered the notification that starts it.
  std::vector<int16_t> pull(uint32_t frames) {
    std::vector<int16_t> out;
    while (frames) {
      zutl::DsndStream* s = system->bgm ? system->bgm->musicStream().Get() : nullptr;
      if (s != music.Get()) {
        music = system->bgm->musicStream();  // held, so a new stream never takes its address
        musicFrames = 0;
      }
      uint32_t chunk = frames;
      if (s && s->GetFlags() != 0) {
        const uint32_t half = musicFrames / outputRate;
        EXPECT_TRUE(sndtest::WaitFor([&] { return s->GetNotifyCount() >= half + 1 || s->GetFlags() == 0; }));
        chunk = std::min(frames, outputRate - musicFrames % outputRate);
      }
      std::vector<int16_t> part(size_t(chunk) * 2);
      EXPECT_EQ(ds::CaptureRender(system->sound.GetDevice(), part.data(), chunk), ds::DS_OK);
      out.insert(out.end(), part.begin(), part.end());
      musicFrames += chunk;
      frames -= chunk;
    }
    return out;
  }
  // Frames for a length of time in seconds.
  uint32_t framesOf(double seconds) const { return uint32_t(seconds * double(outputRate)); }

  ReportRecorder reports;
  int windowTag = 0;
  std::shared_ptr<dinput::FakeBackend> input;
  TSL_MSW_INPUT* keyboard = nullptr;
  BgmPlayer::System link;
  System* system = nullptr;
  simple::Engine* engine = nullptr;
  uint32_t outputRate = 22050;
  zutl::rcptr<zutl::DsndStream> music;  // the music stream pull keeps in step with
  uint32_t musicFrames = 0;             // mixed since it started
};

}  // namespace apptest
