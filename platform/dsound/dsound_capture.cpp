// The capture backend: a device with no output whose mix the caller pulls (tests, headless runs).
#include "platform/dsound/dsound_capture.h"

#include "platform/dsound/dsound_local.h"

namespace ds {

namespace {

// The frames a pull is taken to be, for the write cursor's lead.
constexpr uint32_t kCapturePeriod = 256;

struct CaptureDevice {
  Mixer* mixer;
};

void* CaptureOpen(Mixer* mixer, const OutputFormat& want, OutputFormat* got, uint32_t* period) {
  *got = want;
  *period = kCapturePeriod;
  return new CaptureDevice{mixer};
}

void CaptureClose(void* device) { delete static_cast<CaptureDevice*>(device); }

void CaptureStart(void*) {}

bool CaptureEnumerate(LPDSENUMCALLBACKA callback, void* context) {
  callback(nullptr, "Capture mixer", "capture", context);
  return true;
}

}  // namespace

const BackendOps kCaptureBackend = {"capture", CaptureOpen, CaptureClose, CaptureStart,
                                    CaptureEnumerate};

HRESULT CaptureRender(IDirectSound* device, int16_t* out, uint32_t frames) {
  Mixer* m = device ? DeviceMixer(device) : nullptr;
  if (!m || MixerBackend(m) != &kCaptureBackend || !MixerBackendDevice(m)) return DSERR_INVALIDCALL;
  if (!out && frames) return DSERR_INVALIDPARAM;
  MixerRender(m, out, frames);
  return DS_OK;
}

HRESULT CaptureFormat(IDirectSound* device, uint32_t* rate, uint32_t* channels) {
  Mixer* m = device ? DeviceMixer(device) : nullptr;
  if (!m || MixerBackend(m) != &kCaptureBackend) return DSERR_INVALIDCALL;
  OutputFormat f = MixerOutputFormat(m);
  if (rate) *rate = f.rate;
  if (channels) *channels = f.channels;
  return DS_OK;
}

}  // namespace ds
