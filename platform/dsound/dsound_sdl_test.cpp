// The SDL audio backend: no device means a clean failure, and a real driver receives the mix.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"

namespace {

using namespace ds;

bool CountDevices(const GUID*, const char*, const char*, void* ctx) {
  ++*static_cast<int*>(ctx);
  return true;
}

TEST(SdlOutput, NoDeviceFailsCleanlyAndLeavesTheRestAlone) {
  ASSERT_EQ(setenv("SDL_VIDEODRIVER", "dummy", 1), 0);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  struct Row {
    const char* driver;
  } rows[] = {{"dummy"}, {"no-such-driver"}};
  for (const Row& r : rows) {
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", r.driver, 1), 0);
    ASSERT_TRUE(SelectBackend("sdl"));
    IDirectSound* dev = reinterpret_cast<IDirectSound*>(1);
    EXPECT_EQ(DirectSoundCreate(nullptr, &dev), DSERR_NODRIVER) << r.driver;
    EXPECT_EQ(dev, nullptr) << r.driver;
    int seen = 0;
    EXPECT_EQ(DirectSoundEnumerateA(CountDevices, &seen), DSERR_NODRIVER) << r.driver;
    EXPECT_EQ(seen, 0) << r.driver;
    // Audio is shut again; the video the window layer opened is untouched.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << r.driver;
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u) << r.driver;
  }
  // The software mixer itself still works.
  ASSERT_TRUE(SelectBackend("capture"));
  IDirectSound* dev = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &dev), DS_OK);
  dev->Release();
  SelectBackend("sdl");
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// SDL's disk driver writes what it is given to a file: the mix reaches the device.
TEST(SdlOutput, DiskDriverReceivesTheMix) {
  std::string path = ::testing::TempDir() + "vel_dsound_disk.raw";
  std::remove(path.c_str());
  ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
  ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", path.c_str(), 1), 0);
  ASSERT_TRUE(SelectBackend("sdl"));
  IDirectSound* dev = nullptr;
  if (DirectSoundCreate(nullptr, &dev) != DS_OK) GTEST_SKIP() << "SDL has no disk driver";
  ASSERT_EQ(dev->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  int seen = 0;
  EXPECT_EQ(DirectSoundEnumerateA(CountDevices, &seen), DS_OK);
  EXPECT_GE(seen, 1);

  WAVEFORMATEX f{sys::WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
  DSBUFFERDESC d{36, DSBCAPS_CTRLVOLUME, 4, 0, &f, {}};
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(dev->CreateSoundBuffer(&d, &b), DS_OK);
  void* p;
  uint32_t n;
  ASSERT_EQ(b->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DS_OK);
  const int16_t level = 12345, both[2] = {level, level};
  std::memcpy(p, both, 4);
  b->Unlock(p, n, nullptr, 0);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  for (int i = 0; i < 100; ++i) {
    SDL_Delay(20);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (in && in.tellg() > 44100 / 4) break;
  }
  b->Release();
  dev->Release();
  unsetenv("SDL_DISKAUDIOFILE");
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 8u);
  size_t frames = bytes.size() / 4, heard = 0;
  for (size_t i = 0; i < frames; ++i) {
    int16_t l, r;
    std::memcpy(&l, &bytes[4 * i], 2);
    std::memcpy(&r, &bytes[4 * i + 2], 2);
    if (l == level && r == level) ++heard;
  }
  // Everything after the first pull holds the looping level on both channels.
  EXPECT_GE(heard, frames / 2) << frames << " frames";
  std::remove(path.c_str());
}

}  // namespace
