// The capture backend's control: a device with no output, whose mix the caller pulls.
//
// After SelectBackend("capture"), DirectSoundCreate opens a device that never plays by itself.
// CaptureRender mixes the next frames on the calling thread, advancing every playing buffer, its
// cursors and its notifications exactly as the system's output would, so tests can check what is
// heard sample by sample.
#pragma once

#include <cstdint>

#include "platform/dsound/dsound.h"

namespace ds {

// Mixes frames frames of the device's output into out: interleaved signed 16-bit samples at the
// primary format's rate and channel count (22050 Hz stereo until SetFormat). DSERR_INVALIDCALL
// when device is not a capture device.
HRESULT CaptureRender(IDirectSound* device, int16_t* out, uint32_t frames);

// The output rate and channel count the capture device mixes at.
HRESULT CaptureFormat(IDirectSound* device, uint32_t* rate, uint32_t* channels);

}  // namespace ds
