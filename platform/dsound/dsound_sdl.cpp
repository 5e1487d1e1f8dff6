// The output backend over SDL audio: SDL's audio thread pulls the mix.
//
// SDL's dummy driver plays nothing and never fails, so it counts as no device: creation fails and
// the game runs silent, as it does when SDL finds no driver at all.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <string>

#include "platform/dsound/dsound_local.h"

namespace ds {

namespace {

struct SdlDevice {
  Mixer* mixer;
  SDL_AudioDeviceID id;
  uint32_t channels;
};

void Pull(void* user, Uint8* stream, int len) {
  auto* d = static_cast<SdlDevice*>(user);
  uint32_t frames = static_cast<uint32_t>(len) / (2 * d->channels);
  MixerRender(d->mixer, reinterpret_cast<int16_t*>(stream), frames);
}

bool InitAudio() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  const char* driver = SDL_GetCurrentAudioDriver();
  if (!driver || std::strcmp(driver, "dummy") == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  return true;
}

// Keeps the audio libraries' own complaints (a machine without a sound card makes ALSA print its
// search) off standard error while the device is looked for; failures are answered by results.
class QuietStderr {
 public:
  QuietStderr() {
    fflush(stderr);
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

void* SdlOpen(Mixer* mixer, const OutputFormat& want, OutputFormat* got, uint32_t* period) {
  QuietStderr quiet;
  if (!InitAudio()) return nullptr;
  auto* d = new SdlDevice{mixer, 0, want.channels};
  SDL_AudioSpec req{}, have{};
  req.freq = static_cast<int>(want.rate);
  req.format = AUDIO_S16SYS;
  req.channels = static_cast<Uint8>(want.channels);
  req.samples = 512;
  req.callback = Pull;
  req.userdata = d;
  // SDL converts to whatever the device runs at; the mix stays at the wanted format.
  d->id = SDL_OpenAudioDevice(nullptr, 0, &req, &have, 0);
  if (d->id == 0) {
    delete d;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  *got = want;
  *period = have.samples ? have.samples : 512;
  return d;
}

void SdlClose(void* device) {
  auto* d = static_cast<SdlDevice*>(device);
  SDL_CloseAudioDevice(d->id);  // waits for a pull in progress
  delete d;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlStart(void* device) { SDL_PauseAudioDevice(static_cast<SdlDevice*>(device)->id, 0); }

bool SdlEnumerate(LPDSENUMCALLBACKA callback, void* context) {
  if (!InitAudio()) return false;
  std::string driver = SDL_GetCurrentAudioDriver();
  std::string primary = "Default output (" + driver + ")";
  bool more = callback(nullptr, primary.c_str(), "sdl2", context);
  int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; more && i < n; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    GUID g{0x56454C00u, 0x5344, static_cast<uint16_t>(i), {0, 0, 0, 0, 0, 0, 0, 0}};
    more = callback(&g, name ? name : "", "sdl2", context);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return true;
}

}  // namespace

const BackendOps kSdlBackend = {"sdl", SdlOpen, SdlClose, SdlStart, SdlEnumerate};

}  // namespace ds
