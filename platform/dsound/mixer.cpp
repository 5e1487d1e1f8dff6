// The software mixer behind every sound device: buffers, their cursors and notifications, 3D voices,
// and the pull through which a backend takes the mix.
//
// One lock per device guards every buffer of it; the backend's pull takes the same lock, so a
// buffer's state never changes in the middle of a mix. A buffer's position is a 32.32 fixed-point
// frame index, so a buffer playing at the output rate steps by exactly one frame and its samples
// pass through unchanged (times its gain); other rates are resampled linearly.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/dsound/dsound_local.h"

namespace ds {

namespace {

struct Params3D {
  D3DVECTOR position{0.0f, 0.0f, 0.0f};
  D3DVECTOR velocity{0.0f, 0.0f, 0.0f};
  D3DVECTOR coneOrientation{0.0f, 0.0f, 1.0f};
  uint32_t coneInside = 360;   // degrees
  uint32_t coneOutside = 360;  // degrees
  int32_t coneOutsideVolume = 0;  // hundredths of a decibel
  float minDistance = 1.0f;
  float maxDistance = 1e9f;
  uint32_t mode = DS3DMODE_NORMAL;
};

struct ListenerParams {
  D3DVECTOR position{0.0f, 0.0f, 0.0f};
  D3DVECTOR velocity{0.0f, 0.0f, 0.0f};
  D3DVECTOR front{0.0f, 0.0f, 1.0f};
  D3DVECTOR top{0.0f, 1.0f, 0.0f};
  float distanceFactor = 1.0f;  // metres per unit
  float rolloffFactor = 1.0f;   // 0 to 10
  float dopplerFactor = 1.0f;   // 0 to 10
};

class BufferImpl;

}  // namespace

struct Mixer {
  std::mutex mu;
  const BackendOps* backend = nullptr;
  void* device = nullptr;  // the backend's, null once closed
  OutputFormat format;
  WAVEFORMATEX primaryFormat{};  // as given to SetFormat (the mix itself is 16-bit)
  uint32_t period = 0;           // frames the backend pulls at a time
  uint32_t level = 0;            // cooperative level, 0 until set
  int32_t masterVolume = 0;      // the primary buffer's volume
  ListenerParams listener, listenerPending;
  bool listenerDirty = false;
  std::vector<BufferImpl*> buffers;  // every live secondary buffer, in creation order
  BufferImpl* primary = nullptr;     // the primary buffer while it lives
  std::vector<int32_t> acc;          // stereo accumulators of one pull

  ~Mixer() { Close(); }
  void Close() {
    void* dev = nullptr;
    {
      std::lock_guard<std::mutex> lk(mu);
      dev = device;
      device = nullptr;
    }
    if (dev) backend->close(dev);
  }
};

namespace {

std::atomic<const BackendOps*> gBackend{&kSdlBackend};

WAVEFORMATEX PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = sys::WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

bool ValidPcm(const WAVEFORMATEX* f) {
  if (!f || f->wFormatTag != sys::WAVE_FORMAT_PCM) return false;
  if (f->nChannels < 1 || f->nChannels > 2) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
  if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
  return f->nSamplesPerSec >= DSBFREQUENCY_MIN && f->nSamplesPerSec <= DSBFREQUENCY_MAX;
}

// Linear gain of an attenuation in hundredths of a decibel; the minimum is silence.
double VolumeGain(int32_t hundredthsDb) {
  if (hundredthsDb <= DSBVOLUME_MIN) return 0.0;
  if (hundredthsDb >= 0) return 1.0;
  return std::pow(10.0, hundredthsDb / 2000.0);
}

int32_t GainQ16(double g) { return static_cast<int32_t>(std::lround(g * 65536.0)); }

D3DVECTOR Sub(D3DVECTOR a, D3DVECTOR b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3DVECTOR Cross(D3DVECTOR a, D3DVECTOR b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(D3DVECTOR a, D3DVECTOR b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(D3DVECTOR a) { return std::sqrt(Dot(a, a)); }

template <class T>
class RefCounted : public T {
 public:
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<uint32_t> refs_{1};
};

class BufferImpl final : public RefCounted<IDirectSoundBuffer> {
 public:
  BufferImpl(std::shared_ptr<Mixer> mixer, bool primary, uint32_t caps)
      : mixer_(std::move(mixer)), primary_(primary), caps_(caps) {}

  // A secondary buffer over data (new silence, or the original's for a duplicate).
  void InitSecondary(const WAVEFORMATEX& f, std::shared_ptr<std::vector<uint8_t>> data) {
    format_ = f;
    data_ = std::move(data);
    size_ = static_cast<uint32_t>(data_->size());
    frames_ = size_ / f.nBlockAlign;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    mixer_->buffers.push_back(this);
  }

  ~BufferImpl() override {
    std::lock_guard<std::mutex> lk(mixer_->mu);
    if (primary_) {
      if (mixer_->primary == this) mixer_->primary = nullptr;
    } else {
      auto& v = mixer_->buffers;
      v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
  }

  HRESULT GetCaps(DSBCAPS* caps) override {
    if (!caps) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    caps->dwSize = sizeof(DSBCAPS);
    caps->dwFlags = caps_;
    caps->dwBufferBytes = primary_ ? mixer_->period * mixer_->format.channels * 2 : size_;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }

  HRESULT GetFormat(WAVEFORMATEX* format, uint32_t size, uint32_t* written) override {
    WAVEFORMATEX f;
    {
      std::lock_guard<std::mutex> lk(mixer_->mu);
      f = primary_ ? mixer_->primaryFormat : format_;
    }
    uint32_t n = std::min<uint32_t>(size, sizeof(WAVEFORMATEX));
    if (format) std::memcpy(format, &f, n);
    if (written) *written = format ? n : static_cast<uint32_t>(sizeof(WAVEFORMATEX));
    if (!format && !written) return DSERR_INVALIDPARAM;
    return DS_OK;
  }

  HRESULT SetFormat(const WAVEFORMATEX* format) override {
    if (!primary_) return DSERR_INVALIDCALL;
    if (!ValidPcm(format)) return DSERR_BADFORMAT;
    const BackendOps* backend;
    void* old;
    {
      std::lock_guard<std::mutex> lk(mixer_->mu);
      if (mixer_->level < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
      backend = mixer_->backend;
      old = mixer_->device;
      mixer_->device = nullptr;
    }
    // The backend's pull takes the mixer's lock, so the device is closed outside it.
    if (old) backend->close(old);
    OutputFormat want{format->nSamplesPerSec, format->nChannels}, got;
    uint32_t period = 0;
    void* dev = backend->open(mixer_.get(), want, &got, &period);
    {
      std::lock_guard<std::mutex> lk(mixer_->mu);
      mixer_->device = dev;
      if (dev) {
        mixer_->format = got;
        mixer_->period = period;
        mixer_->primaryFormat = *format;
        mixer_->primaryFormat.cbSize = 0;
      }
    }
    if (!dev) return DSERR_GENERIC;  // the device went away: the rest plays silently
    backend->start(dev);
    return DS_OK;
  }

  HRESULT Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2,
               uint32_t* bytes2, uint32_t flags) override {
    if (primary_) return DSERR_PRIOLEVELNEEDED;
    if (!ptr1 || !bytes1 || (ptr2 && !bytes2)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    if (locked_) return DSERR_INVALIDCALL;
    if (flags & DSBLOCK_FROMWRITECURSOR) offset = WriteCursorLocked();
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size_;
    if (offset >= size_ || bytes == 0 || bytes > size_) return DSERR_INVALIDPARAM;
    uint32_t first = std::min(bytes, size_ - offset);
    uint32_t second = ptr2 ? bytes - first : 0;
    try {
      staging_.resize(static_cast<size_t>(first) + second);
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    std::memcpy(staging_.data(), data_->data() + offset, first);
    if (second) std::memcpy(staging_.data() + first, data_->data(), second);
    locked_ = true;
    lockOffset_ = offset;
    lockFirst_ = first;
    lockSecond_ = second;
    *ptr1 = staging_.data();
    *bytes1 = first;
    if (ptr2) {
      *ptr2 = second ? staging_.data() + first : nullptr;
      *bytes2 = second;
    }
    return DS_OK;
  }

  HRESULT Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2) override {
    if (primary_) return DSERR_PRIOLEVELNEEDED;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    if (!locked_) return DSERR_INVALIDCALL;
    if (ptr1 != staging_.data() || bytes1 > lockFirst_) return DSERR_INVALIDPARAM;
    if (bytes2 && (ptr2 != staging_.data() + lockFirst_ || bytes2 > lockSecond_))
      return DSERR_INVALIDPARAM;
    std::memcpy(data_->data() + lockOffset_, staging_.data(), bytes1);
    if (bytes2) std::memcpy(data_->data(), staging_.data() + lockFirst_, bytes2);
    locked_ = false;
    if (staging_.capacity() > (1u << 20)) {
      std::vector<uint8_t>().swap(staging_);
    }
    return DS_OK;
  }

  HRESULT Play(uint32_t, uint32_t, uint32_t flags) override {
    if (primary_) return DS_OK;  // the primary buffer always runs
    std::lock_guard<std::mutex> lk(mixer_->mu);
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    if (!playing_) {
      playing_ = true;
      uint64_t at = pos_ >> 32;
      for (const DSBPOSITIONNOTIFY& n : notify_)
        if (n.dwOffset != DSBPN_OFFSETSTOP && NotifyFrame(n.dwOffset) == at)
          sys::SetEvent(n.hEventNotify);
    }
    return DS_OK;
  }

  HRESULT Stop() override {
    if (primary_) return DS_OK;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    if (playing_) {
      playing_ = false;
      SignalStop();
    }
    return DS_OK;
  }

  HRESULT GetStatus(uint32_t* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    if (primary_) {
      bool any = false;
      for (BufferImpl* b : mixer_->buffers) any = any || b->playing_;
      *status = any ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
    } else {
      *status = playing_ ? (DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0)) : 0;
    }
    return DS_OK;
  }

  HRESULT GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    if (primary_) return DSERR_INVALIDCALL;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    if (play) *play = static_cast<uint32_t>(pos_ >> 32) * format_.nBlockAlign;
    if (write) *write = WriteCursorLocked();
    return DS_OK;
  }

  HRESULT SetCurrentPosition(uint32_t position) override {
    if (primary_) return DSERR_INVALIDCALL;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    if (position >= size_) return DSERR_INVALIDPARAM;
    uint64_t frame = std::min<uint64_t>(position / format_.nBlockAlign, frames_ - 1);
    pos_ = frame << 32;
    return DS_OK;
  }

  HRESULT SetVolume(int32_t volume) override {
    if (!(caps_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    (primary_ ? mixer_->masterVolume : volume_) = volume;
    return DS_OK;
  }

  HRESULT GetVolume(int32_t* volume) override {
    if (!(caps_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (!volume) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    *volume = primary_ ? mixer_->masterVolume : volume_;
    return DS_OK;
  }

  HRESULT SetPan(int32_t pan) override {
    if (primary_ || !(caps_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    pan_ = pan;
    return DS_OK;
  }

  HRESULT GetPan(int32_t* pan) override {
    if (primary_ || !(caps_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (!pan) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    *pan = pan_;
    return DS_OK;
  }

  HRESULT SetFrequency(uint32_t frequency) override {
    if (primary_ || !(caps_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (frequency != DSBFREQUENCY_ORIGINAL &&
        (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
      return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    frequency_ = frequency;
    return DS_OK;
  }

  HRESULT GetFrequency(uint32_t* frequency) override {
    if (primary_ || !(caps_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (!frequency) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    *frequency = frequency_ ? frequency_ : format_.nSamplesPerSec;
    return DS_OK;
  }

  HRESULT Restore() override { return DS_OK; }

  HRESULT QueryNotify(IDirectSoundNotify** out) override;
  HRESULT Query3DBuffer(IDirectSound3DBuffer** out) override;
  HRESULT Query3DListener(IDirectSound3DListener** out) override;

  // ---- Used by the mixer and the other interfaces, under the mixer's lock ----

  HRESULT SetNotificationsLocked(uint32_t count, const DSBPOSITIONNOTIFY* positions) {
    if (playing_) return DSERR_INVALIDCALL;
    if (count && !positions) return DSERR_INVALIDPARAM;
    for (uint32_t i = 0; i < count; ++i) {
      if (!positions[i].hEventNotify) return DSERR_INVALIDPARAM;
      if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= size_)
        return DSERR_INVALIDPARAM;
    }
    notify_.assign(positions, positions + count);
    return DS_OK;
  }

  void MixInto(Mixer& m, int32_t* acc, uint32_t frames) {
    int32_t gl = 0, gr = 0;
    Gains(m, &gl, &gr);
    const uint32_t rate = frequency_ ? frequency_ : format_.nSamplesPerSec;
    const uint64_t step = (static_cast<uint64_t>(rate) << 32) / m.format.rate;
    for (uint32_t i = 0; i < frames; ++i) {
      uint64_t idx = pos_ >> 32;
      uint64_t frac = pos_ & 0xFFFFFFFFu;
      uint64_t next = idx + 1;
      if (next >= frames_) next = looping_ ? 0 : idx;
      int32_t l0, r0, l1, r1;
      Sample(idx, &l0, &r0);
      int32_t l = l0, r = r0;
      if (frac) {
        Sample(next, &l1, &r1);
        l = l0 + static_cast<int32_t>((static_cast<int64_t>(l1 - l0) * static_cast<int64_t>(frac)) >> 32);
        r = r0 + static_cast<int32_t>((static_cast<int64_t>(r1 - r0) * static_cast<int64_t>(frac)) >> 32);
      }
      acc[2 * i] += static_cast<int32_t>((static_cast<int64_t>(l) * gl + 0x8000) >> 16);
      acc[2 * i + 1] += static_cast<int32_t>((static_cast<int64_t>(r) * gr + 0x8000) >> 16);

      uint64_t np = pos_ + step;
      uint64_t nidx = np >> 32;
      if (nidx != idx) {
        uint64_t adv = nidx - idx;
        if (!looping_) adv = std::min<uint64_t>(adv, frames_ - 1 - idx);
        CrossNotifications(idx, adv);
      }
      if (nidx >= frames_) {
        if (!looping_) {
          playing_ = false;
          pos_ = 0;
          SignalStop();
          return;
        }
        np = ((nidx % frames_) << 32) | (np & 0xFFFFFFFFu);
      }
      pos_ = np;
    }
  }

  bool playing_ = false;
  bool looping_ = false;
  bool pending3d_ = false;
  Params3D p3d_, p3dPending_;
  uint32_t caps() const { return caps_; }
  const WAVEFORMATEX& format() const { return format_; }
  Mixer& mixer() { return *mixer_; }
  const std::shared_ptr<Mixer>& mixerPtr() const { return mixer_; }
  std::shared_ptr<std::vector<uint8_t>> data() const { return data_; }
  bool primary() const { return primary_; }
  void CopyControls(const BufferImpl& o) {
    volume_ = o.volume_;
    pan_ = o.pan_;
    frequency_ = o.frequency_;
  }

 private:
  uint64_t NotifyFrame(uint32_t offset) const {
    uint64_t f = (static_cast<uint64_t>(offset) + format_.nBlockAlign - 1) / format_.nBlockAlign;
    return f % frames_;
  }

  // Signals each notification the cursor reaches moving adv frames on from frame from.
  void CrossNotifications(uint64_t from, uint64_t adv) {
    if (!adv) return;
    for (const DSBPOSITIONNOTIFY& n : notify_) {
      if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
      uint64_t ahead = (NotifyFrame(n.dwOffset) + frames_ - from - 1) % frames_ + 1;
      if (ahead <= adv) sys::SetEvent(n.hEventNotify);
    }
  }

  void SignalStop() {
    for (const DSBPOSITIONNOTIFY& n : notify_)
      if (n.dwOffset == DSBPN_OFFSETSTOP) sys::SetEvent(n.hEventNotify);
  }

  uint32_t WriteCursorLocked() const {
    uint64_t idx = pos_ >> 32;
    if (playing_) {
      const uint32_t rate = frequency_ ? frequency_ : format_.nSamplesPerSec;
      uint64_t lead = (static_cast<uint64_t>(mixer_->period) * rate + mixer_->format.rate - 1) /
                      mixer_->format.rate;
      idx = (idx + lead) % frames_;
    }
    return static_cast<uint32_t>(idx) * format_.nBlockAlign;
  }

  void Sample(uint64_t frame, int32_t* l, int32_t* r) const {
    const uint8_t* p = data_->data() + frame * format_.nBlockAlign;
    if (format_.wBitsPerSample == 8) {
      *l = (static_cast<int32_t>(p[0]) - 128) * 256;
      *r = format_.nChannels == 2 ? (static_cast<int32_t>(p[1]) - 128) * 256 : *l;
    } else {
      int16_t a, b;
      std::memcpy(&a, p, 2);
      b = a;
      if (format_.nChannels == 2) std::memcpy(&b, p + 2, 2);
      *l = a;
      *r = b;
    }
  }

  void Gains(const Mixer& m, int32_t* gl, int32_t* gr) const {
    double l = VolumeGain(volume_ + (pan_ > 0 ? -pan_ : 0));
    double r = VolumeGain(volume_ + (pan_ < 0 ? pan_ : 0));
    if ((caps_ & DSBCAPS_CTRL3D) && p3d_.mode != DS3DMODE_DISABLE) {
      D3DVECTOR rel = p3d_.position;
      float x = rel.x, dist = Length(rel);
      if (p3d_.mode == DS3DMODE_NORMAL) {
        rel = Sub(p3d_.position, m.listener.position);
        dist = Length(rel);
        D3DVECTOR right = Cross(m.listener.top, m.listener.front);
        float rl = Length(right);
        x = rl > 0.0f ? Dot(rel, right) / rl : 0.0f;
      }
      double g = 1.0;
      float d = std::min(std::max(dist, p3d_.minDistance), p3d_.maxDistance);
      if (d > p3d_.minDistance)
        g = p3d_.minDistance / (p3d_.minDistance + m.listener.rolloffFactor * (d - p3d_.minDistance));
      if ((caps_ & DSBCAPS_MUTE3DATMAXDISTANCE) && dist > p3d_.maxDistance) g = 0.0;
      double pan = dist > 0.0f ? std::clamp(static_cast<double>(x) / dist, -1.0, 1.0) : 0.0;
      l *= g * (pan > 0.0 ? 1.0 - pan : 1.0);
      r *= g * (pan < 0.0 ? 1.0 + pan : 1.0);
    }
    *gl = GainQ16(l);
    *gr = GainQ16(r);
  }

  std::shared_ptr<Mixer> mixer_;
  const bool primary_;
  const uint32_t caps_;
  WAVEFORMATEX format_{};
  std::shared_ptr<std::vector<uint8_t>> data_;
  uint32_t size_ = 0;
  uint64_t frames_ = 0;
  uint64_t pos_ = 0;  // 32.32 fixed-point frame index
  int32_t volume_ = 0;
  int32_t pan_ = 0;
  uint32_t frequency_ = 0;
  std::vector<DSBPOSITIONNOTIFY> notify_;
  bool locked_ = false;
  uint32_t lockOffset_ = 0, lockFirst_ = 0, lockSecond_ = 0;
  std::vector<uint8_t> staging_;
};

class NotifyImpl final : public RefCounted<IDirectSoundNotify> {
 public:
  explicit NotifyImpl(BufferImpl* b) : b_(b) { b_->AddRef(); }
  ~NotifyImpl() override { b_->Release(); }
  HRESULT SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) override {
    std::lock_guard<std::mutex> lk(b_->mixer().mu);
    return b_->SetNotificationsLocked(count, positions);
  }

 private:
  BufferImpl* b_;
};

bool ValidApply(uint32_t apply) { return apply == DS3D_IMMEDIATE || apply == DS3D_DEFERRED; }

class Buffer3DImpl final : public RefCounted<IDirectSound3DBuffer> {
 public:
  explicit Buffer3DImpl(BufferImpl* b) : b_(b) { b_->AddRef(); }
  ~Buffer3DImpl() override { b_->Release(); }

  HRESULT SetPosition(float x, float y, float z, uint32_t apply) override {
    return Set(apply, [&](Params3D& p) { p.position = {x, y, z}; });
  }
  HRESULT GetPosition(D3DVECTOR* out) override { return Get(out, &Params3D::position); }
  HRESULT SetVelocity(float x, float y, float z, uint32_t apply) override {
    return Set(apply, [&](Params3D& p) { p.velocity = {x, y, z}; });
  }
  HRESULT GetVelocity(D3DVECTOR* out) override { return Get(out, &Params3D::velocity); }
  HRESULT SetConeAngles(uint32_t inside, uint32_t outside, uint32_t apply) override {
    if (inside > 360 || outside > 360 || inside > outside) return DSERR_INVALIDPARAM;
    return Set(apply, [&](Params3D& p) {
      p.coneInside = inside;
      p.coneOutside = outside;
    });
  }
  HRESULT SetConeOrientation(float x, float y, float z, uint32_t apply) override {
    return Set(apply, [&](Params3D& p) { p.coneOrientation = {x, y, z}; });
  }
  HRESULT SetConeOutsideVolume(int32_t volume, uint32_t apply) override {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    return Set(apply, [&](Params3D& p) { p.coneOutsideVolume = volume; });
  }
  HRESULT SetMinDistance(float distance, uint32_t apply) override {
    if (!(distance > 0.0f)) return DSERR_INVALIDPARAM;
    return Set(apply, [&](Params3D& p) { p.minDistance = distance; });
  }
  HRESULT SetMaxDistance(float distance, uint32_t apply) override {
    if (!(distance > 0.0f)) return DSERR_INVALIDPARAM;
    return Set(apply, [&](Params3D& p) { p.maxDistance = distance; });
  }
  HRESULT SetMode(uint32_t mode, uint32_t apply) override {
    if (mode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
    return Set(apply, [&](Params3D& p) { p.mode = mode; });
  }
  HRESULT GetMode(uint32_t* mode) override {
    if (!mode) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(b_->mixer().mu);
    *mode = b_->p3dPending_.mode;
    return DS_OK;
  }

 private:
  template <class F>
  HRESULT Set(uint32_t apply, F f) {
    if (!ValidApply(apply)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(b_->mixer().mu);
    f(b_->p3dPending_);
    if (apply == DS3D_IMMEDIATE)
      f(b_->p3d_);
    else
      b_->pending3d_ = true;
    return DS_OK;
  }
  HRESULT Get(D3DVECTOR* out, D3DVECTOR Params3D::*field) {
    if (!out) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(b_->mixer().mu);
    *out = b_->p3dPending_.*field;
    return DS_OK;
  }

  BufferImpl* b_;
};

class ListenerImpl final : public RefCounted<IDirectSound3DListener> {
 public:
  explicit ListenerImpl(BufferImpl* primary) : b_(primary) { b_->AddRef(); }
  ~ListenerImpl() override { b_->Release(); }

  HRESULT SetPosition(float x, float y, float z, uint32_t apply) override {
    return Set(apply, [&](ListenerParams& p) { p.position = {x, y, z}; });
  }
  HRESULT GetPosition(D3DVECTOR* out) override {
    if (!out) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(b_->mixer().mu);
    *out = b_->mixer().listenerPending.position;
    return DS_OK;
  }
  HRESULT SetVelocity(float x, float y, float z, uint32_t apply) override {
    return Set(apply, [&](ListenerParams& p) { p.velocity = {x, y, z}; });
  }
  HRESULT SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz,
                         uint32_t apply) override {
    return Set(apply, [&](ListenerParams& p) {
      p.front = {fx, fy, fz};
      p.top = {tx, ty, tz};
    });
  }
  HRESULT SetDistanceFactor(float factor, uint32_t apply) override {
    if (!(factor > 0.0f)) return DSERR_INVALIDPARAM;
    return Set(apply, [&](ListenerParams& p) { p.distanceFactor = factor; });
  }
  HRESULT SetRolloffFactor(float factor, uint32_t apply) override {
    if (!(factor >= 0.0f && factor <= 10.0f)) return DSERR_INVALIDPARAM;
    return Set(apply, [&](ListenerParams& p) { p.rolloffFactor = factor; });
  }
  HRESULT SetDopplerFactor(float factor, uint32_t apply) override {
    if (!(factor >= 0.0f && factor <= 10.0f)) return DSERR_INVALIDPARAM;
    return Set(apply, [&](ListenerParams& p) { p.dopplerFactor = factor; });
  }
  HRESULT CommitDeferredSettings() override {
    Mixer& m = b_->mixer();
    std::lock_guard<std::mutex> lk(m.mu);
    if (m.listenerDirty) m.listener = m.listenerPending;
    m.listenerDirty = false;
    for (BufferImpl* b : m.buffers) {
      if (b->pending3d_) b->p3d_ = b->p3dPending_;
      b->pending3d_ = false;
    }
    return DS_OK;
  }

 private:
  template <class F>
  HRESULT Set(uint32_t apply, F f) {
    if (!ValidApply(apply)) return DSERR_INVALIDPARAM;
    Mixer& m = b_->mixer();
    std::lock_guard<std::mutex> lk(m.mu);
    f(m.listenerPending);
    if (apply == DS3D_IMMEDIATE)
      f(m.listener);
    else
      m.listenerDirty = true;
    return DS_OK;
  }

  BufferImpl* b_;
};

HRESULT BufferImpl::QueryNotify(IDirectSoundNotify** out) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (primary_ || !(caps_ & DSBCAPS_CTRLPOSITIONNOTIFY)) return DSERR_NOINTERFACE;
  *out = new NotifyImpl(this);
  return DS_OK;
}

HRESULT BufferImpl::Query3DBuffer(IDirectSound3DBuffer** out) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (primary_ || !(caps_ & DSBCAPS_CTRL3D)) return DSERR_NOINTERFACE;
  *out = new Buffer3DImpl(this);
  return DS_OK;
}

HRESULT BufferImpl::Query3DListener(IDirectSound3DListener** out) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  if (!primary_ || !(caps_ & DSBCAPS_CTRL3D)) return DSERR_NOINTERFACE;
  *out = new ListenerImpl(this);
  return DS_OK;
}

class DeviceImpl final : public RefCounted<IDirectSound> {
 public:
  explicit DeviceImpl(std::shared_ptr<Mixer> m) : mixer_(std::move(m)) {}
  // Buffers may outlive the device; they go on answering but are heard no more.
  ~DeviceImpl() override { mixer_->Close(); }

  HRESULT SetCooperativeLevel(void*, uint32_t level) override {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    mixer_->level = level;
    return DS_OK;
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out) override {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!desc || (desc->dwSize != 36 && desc->dwSize != sizeof(DSBUFFERDESC)))
      return DSERR_INVALIDPARAM;
    const uint32_t flags = desc->dwFlags;
    if (flags & DSBCAPS_PRIMARYBUFFER) return CreatePrimary(desc, out);

    if ((flags & DSBCAPS_LOCHARDWARE) && (flags & (DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCDEFER)))
      return DSERR_INVALIDPARAM;
    if (flags & DSBCAPS_LOCHARDWARE) return DSERR_CONTROLUNAVAIL;  // no hardware voices
    if ((flags & DSBCAPS_CTRL3D) && (flags & DSBCAPS_CTRLPAN)) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX* f = desc->lpwfxFormat;
    if (!ValidPcm(f)) return DSERR_BADFORMAT;
    if ((flags & DSBCAPS_CTRL3D) && f->nChannels != 1) return DSERR_INVALIDPARAM;
    const uint32_t bytes = desc->dwBufferBytes;
    if (bytes < DSBSIZE_MIN || bytes > DSBSIZE_MAX || bytes < f->nBlockAlign)
      return DSERR_INVALIDPARAM;
    std::shared_ptr<std::vector<uint8_t>> data;
    try {
      data = std::make_shared<std::vector<uint8_t>>(bytes, f->wBitsPerSample == 8 ? 0x80 : 0x00);
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    WAVEFORMATEX format = *f;
    format.cbSize = 0;
    auto* b = new BufferImpl(mixer_, false, flags);
    b->InitSecondary(format, std::move(data));
    *out = b;
    return DS_OK;
  }

  HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** out) override {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    auto* o = dynamic_cast<BufferImpl*>(original);
    if (!o || o->primary() || o->mixerPtr() != mixer_) return DSERR_INVALIDPARAM;
    auto* b = new BufferImpl(mixer_, false, o->caps());
    {
      std::lock_guard<std::mutex> lk(mixer_->mu);
      b->CopyControls(*o);
      b->p3d_ = o->p3d_;
      b->p3dPending_ = o->p3dPending_;
    }
    b->InitSecondary(o->format(), o->data());
    *out = b;
    return DS_OK;
  }

  Mixer* mixer() const { return mixer_.get(); }

 private:
  HRESULT CreatePrimary(const DSBUFFERDESC* desc, IDirectSoundBuffer** out) {
    const uint32_t allowed = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D |
                             DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCDEFER | DSBCAPS_STICKYFOCUS |
                             DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat || (desc->dwFlags & ~allowed))
      return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lk(mixer_->mu);
    if (mixer_->primary) {
      mixer_->primary->AddRef();
      *out = mixer_->primary;
      return DS_OK;
    }
    auto* b = new BufferImpl(mixer_, true, desc->dwFlags);
    mixer_->primary = b;
    *out = b;
    return DS_OK;
  }

  std::shared_ptr<Mixer> mixer_;
};

}  // namespace

void MixerRender(Mixer* m, int16_t* out, uint32_t frames) {
  std::lock_guard<std::mutex> lk(m->mu);
  const uint32_t channels = m->format.channels;
  m->acc.assign(static_cast<size_t>(frames) * 2, 0);
  for (size_t i = 0; i < m->buffers.size(); ++i) {
    BufferImpl* b = m->buffers[i];
    if (b->playing_) b->MixInto(*m, m->acc.data(), frames);
  }
  const int64_t master = GainQ16(VolumeGain(m->masterVolume));
  for (uint32_t i = 0; i < frames; ++i) {
    int64_t l = (m->acc[2 * i] * master + 0x8000) >> 16;
    int64_t r = (m->acc[2 * i + 1] * master + 0x8000) >> 16;
    if (channels == 1) {
      out[i] = static_cast<int16_t>(std::clamp<int64_t>((l + r) / 2, -32768, 32767));
    } else {
      out[2 * i] = static_cast<int16_t>(std::clamp<int64_t>(l, -32768, 32767));
      out[2 * i + 1] = static_cast<int16_t>(std::clamp<int64_t>(r, -32768, 32767));
    }
  }
}

const BackendOps* MixerBackend(const Mixer* m) { return m->backend; }
void* MixerBackendDevice(const Mixer* m) { return m->device; }
OutputFormat MixerOutputFormat(const Mixer* m) { return m->format; }

Mixer* DeviceMixer(IDirectSound* device) {
  auto* d = dynamic_cast<DeviceImpl*>(device);
  return d ? d->mixer() : nullptr;
}

bool SelectBackend(const char* name) {
  if (!name) return false;
  for (const BackendOps* b : {&kSdlBackend, &kCaptureBackend}) {
    if (std::strcmp(b->name, name) == 0) {
      gBackend = b;
      return true;
    }
  }
  return false;
}

HRESULT DirectSoundCreate(const GUID*, IDirectSound** out) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  auto m = std::make_shared<Mixer>();
  m->backend = gBackend.load();
  OutputFormat want, got;
  uint32_t period = 0;
  void* dev = m->backend->open(m.get(), want, &got, &period);
  if (!dev) return DSERR_NODRIVER;
  m->device = dev;
  m->format = got;
  m->period = period;
  m->primaryFormat = PcmFormat(22050, 2, 16);
  m->backend->start(dev);
  *out = new DeviceImpl(std::move(m));
  return DS_OK;
}

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, void* context) {
  if (!callback) return DSERR_INVALIDPARAM;
  return gBackend.load()->enumerate(callback, context) ? DS_OK : DSERR_NODRIVER;
}

}  // namespace ds
