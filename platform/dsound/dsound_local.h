// The mixer's own types and the backend seam; for platform/dsound alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dsound/dsound.h"

namespace ds {

struct Mixer;

// What the output device plays: interleaved signed 16-bit samples.
struct OutputFormat {
  uint32_t rate = 22050;
  uint32_t channels = 2;
};

// A backend carries the mix to a device. It fills only these; the mixer does everything else.
struct BackendOps {
  const char* name;
  // Opens the device for the wanted format and answers the one it runs at in *got and the
  // frames it pulls at a time in *period. Null when there is no usable device. The device does
  // not pull until start.
  void* (*open)(Mixer* mixer, const OutputFormat& want, OutputFormat* got, uint32_t* period);
  // Stops pulling and closes the device; no pull runs after it returns.
  void (*close)(void* device);
  // Starts pulling: from then on the backend calls MixerRender from a thread of its own, or, for
  // the capture backend, whenever its caller asks.
  void (*start)(void* device);
  // Lists the devices (the default first, with description and module); false with none.
  bool (*enumerate)(LPDSENUMCALLBACKA callback, void* context);
};

extern const BackendOps kSdlBackend;
extern const BackendOps kCaptureBackend;

// The mix pull: frames frames into out at the mixer's output format. Takes the mixer's lock.
void MixerRender(Mixer* mixer, int16_t* out, uint32_t frames);
// The backend a mixer was opened with, and its device state.
const BackendOps* MixerBackend(const Mixer* mixer);
void* MixerBackendDevice(const Mixer* mixer);
OutputFormat MixerOutputFormat(const Mixer* mixer);

// The mixer a device interface drives (null for objects that are not ours).
Mixer* DeviceMixer(IDirectSound* device);

}  // namespace ds
