// Streamed sounds: the source list, the double-half buffer and the thread that refills it.
#include "sound/dsnd_stream.h"

#include <atomic>
#include <cstring>

#include "sound/dsnd_manager.h"

namespace zutl {

// ---- Source list --------------------------------------------------------------------------------

DsndList::~DsndList() {
  current_.Reset();
  currentNode_.Reset();
  items_._Free();
}

bool DsndList::Add(DFile& source, int32_t loopCount) {
  rcptr<_DATA> item;
  item.Create();
  item->decoder = DsndNewDecoder();
  if (!item->decoder || !item->decoder->Open(source)) return false;
  item->flags = 0;
  item->loopCount = loopCount;
  item->loopPoint = 0.0f;
  if (items_.Count() != 0) {
    const sys::WAVEFORMATEX& a = items_.Front()->decoder->GetFormat();
    const sys::WAVEFORMATEX& b = item->decoder->GetFormat();
    if (a.wFormatTag != b.wFormatTag || a.nSamplesPerSec != b.nSamplesPerSec ||
        a.wBitsPerSample != b.wBitsPerSample || a.nChannels != b.nChannels || a.nBlockAlign != b.nBlockAlign ||
        a.nAvgBytesPerSec != b.nAvgBytesPerSec)
      return false;
  }
  items_.Add(item);
  return true;
}

void DsndList::Reset() {
  for (auto it = items_.Begin(); it != items_.End(); it = DList<_DATA>::Next(it))
    static_cast<_DATA*>(it->element)->decoder->Rewind();
  currentNode_ = items_.Begin();
  current_ = DList<_DATA>::GetItem(currentNode_);
}

bool DsndList::Next() {
  if (!current_) return false;
  if (current_->loopCount != 0) {
    if (current_->loopCount != -1) --current_->loopCount;
    return true;
  }
  currentNode_ = DList<_DATA>::Next(currentNode_);
  current_ = DList<_DATA>::GetItem(currentNode_);
  return static_cast<bool>(current_);
}

rcptr<DsndList::_DATA> DsndList::GetFirst() { return items_.Count() != 0 ? items_.Front() : rcptr<_DATA>(); }

// ---- Clock --------------------------------------------------------------------------------------

namespace {

std::atomic<DsndClock> g_clock{nullptr};

uint32_t Now() {
  DsndClock c = g_clock.load();
  return c != nullptr ? c() : sys::TimeGetTime();
}

}  // namespace

void DsndSetClock(DsndClock clock) { g_clock.store(clock); }

// ---- Stream -------------------------------------------------------------------------------------

DsndStream::~DsndStream() {
  Release();
  _JoinThread();
  registryNode.Reset();
  staging_.Reset();
  notifyEvent_.Close();
  commandEvent_.Close();
  ackEvent_.Close();
  list_.Reset();
}

bool DsndStream::Create(const rcptr<DsndList>& list, DsndManager* manager) {
  if (manager_ != nullptr || !list || list->Count() == 0 || manager == nullptr) return false;
  manager_ = manager;
  list_ = list;
  sys::WAVEFORMATEX format = list_->GetFirst()->decoder->GetFormat();
  silence_ = format.wBitsPerSample == 8 ? 0x80 : 0;

  ds::DSBUFFERDESC desc{};
  desc.dwSize = 36;
  desc.dwFlags = 0x81A8;
  desc.dwBufferBytes = 2 * format.nAvgBytesPerSec;
  desc.lpwfxFormat = &format;
  if (manager->GetDevice() == nullptr || ds::Failed(manager->GetDevice()->CreateSoundBuffer(&desc, &buffer_)) ||
      buffer_ == nullptr) {
    buffer_ = nullptr;
    Release();
    return false;
  }
  halfSize_ = format.nAvgBytesPerSec;
  staging_.CreateArray(halfSize_);

  if (!notifyEvent_.Create(false, false, DStrRef(), nullptr) || ds::Failed(buffer_->QueryNotify(&notify_)) ||
      notify_ == nullptr) {
    notify_ = nullptr;
    Release();
    return false;
  }
  ds::DSBPOSITIONNOTIFY positions[2] = {{0, notifyEvent_.GetHandle()}, {desc.dwBufferBytes / 2, notifyEvent_.GetHandle()}};
  if (ds::Failed(notify_->SetNotificationPositions(2, positions))) {
    Release();
    return false;
  }
  flags_ = 0;
  if (!commandEvent_.Create(false, false, DStrRef(), nullptr) || !ackEvent_.Create(false, false, DStrRef(), nullptr)) {
    Release();
    return false;
  }
  return true;
}

// Waits for a thread that has cleared its flags but may still be leaving, and lets go of it.
void DsndStream::_JoinThread() {
  if (thread_.GetHandle() != nullptr) sys::WaitForThread(thread_.GetHandle(), sys::kInfinite);
  thread_.Close();
}

void DsndStream::Play(float volume) {
  if (manager_ == nullptr) return;
  lock_.Enter();
  if (flags_ != 0) {
    lock_.Leave();
    return;
  }
  list_->Reset();
  _JoinThread();
  // An acknowledgement nobody waited for (a stop's, or the end of the data's) would end the wait
  // below before the new thread has started, and a Stop right after would then miss it.
  ackEvent_.Reset();
  baseVolume_ = volume;
  bool started = thread_.Start(&DsndStream::_ThreadProc, this);
  lock_.Leave();
  if (started) ackEvent_.Wait(sys::kInfinite);
}

void DsndStream::Stop() {
  if (manager_ == nullptr) return;
  lock_.Enter();
  if (flags_ == 0) {
    lock_.Leave();
    return;
  }
  flags_ |= kStopRequest;
  commandEvent_.Set();
  lock_.Leave();
  if (thread_.GetHandle() != nullptr) sys::WaitForThread(thread_.GetHandle(), sys::kInfinite);
}

void DsndStream::SetVolume(float factor) {
  if (manager_ == nullptr) return;
  lock_.Enter();
  if (flags_ != 0 && (flags_ & kVolumeRequest) == 0) {
    flags_ |= kVolumeRequest;
    volumeFactor_ = factor;
    commandEvent_.Set();
    lock_.Leave();
    ackEvent_.Wait(sys::kInfinite);
    return;
  }
  lock_.Leave();
}

void DsndStream::FadeOut(int32_t ms) {
  if (manager_ == nullptr) return;
  lock_.Enter();
  if (flags_ == 0 || (flags_ & (kFadeRequest | kFading)) != 0) {
    lock_.Leave();
    return;
  }
  fadeTime_ = static_cast<uint32_t>(ms);
  flags_ |= kFadeRequest;
  commandEvent_.Set();
  lock_.Leave();
  ackEvent_.Wait(sys::kInfinite);
}

bool DsndStream::Release() {
  if (manager_ == nullptr) return false;
  Stop();
  // A thread that ended by itself may still be leaving; no object it uses goes before it has.
  _JoinThread();
  manager_->RemoveStream(this);
  staging_.Reset();
  if (notify_ != nullptr) {
    notify_->Release();
    notify_ = nullptr;
  }
  if (buffer_ != nullptr) {
    buffer_->Release();
    buffer_ = nullptr;
  }
  notifyEvent_.Close();
  commandEvent_.Close();
  ackEvent_.Close();
  manager_ = nullptr;
  list_.Reset();
  return true;
}

uint32_t DsndStream::_ThreadProc(void* argument) { return static_cast<DsndStream*>(argument)->_Run(); }

void DsndStream::_Ack() { ackEvent_.Set(); }

void DsndStream::_EndCurrent() {
  DsndList::_DATA* item = list_->GetCurrent();
  if (item != nullptr) item->decoder->EndDecode();
}

// Begins decoding the current item and, where it has a loop point, moves to it.
void DsndStream::_BeginCurrent() {
  DsndList::_DATA* item = list_->GetCurrent();
  if (item == nullptr) return;
  item->decoder->BeginDecode();
}

bool DsndStream::_LockWhole(void** p, uint32_t* n) {
  if (ds::Succeeded(buffer_->Lock(0, 0, p, n, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER))) return true;
  buffer_->Restore();
  return ds::Succeeded(buffer_->Lock(0, 0, p, n, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER));
}

bool DsndStream::_FillHalf() {
  unsigned char* out = staging_.Get();
  DsndList::_DATA* item = list_->GetCurrent();
  if (item == nullptr) {
    std::memset(out, silence_, halfSize_);
    return true;
  }
  uint8_t fill = item->decoder->GetFormat().wBitsPerSample == 8 ? 0x80 : 0;
  uint32_t total = 0;
  bool retried = false;
  for (;;) {
    int32_t got = item->decoder->Read(out + total, static_cast<int32_t>(halfSize_ - total));
    if (got > 0) {
      total += static_cast<uint32_t>(got) < halfSize_ - total ? static_cast<uint32_t>(got) : halfSize_ - total;
      retried = false;
      if (total == halfSize_) return false;
      continue;
    }
    if (!retried) {
      retried = true;
      continue;
    }
    DsndList::_DATA* ended = item;
    ended->decoder->EndDecode();
    if (!list_->Next()) {
      std::memset(out + total, fill, halfSize_ - total);
      return true;
    }
    item = list_->GetCurrent();
    item->decoder->Rewind();
    item->decoder->BeginDecode();
    if (item == ended && item->loopPoint > 0.0f) item->decoder->Seek(item->loopPoint);
    else if (item != ended && (item->flags & 1) != 0 && item->loopPoint > 0.0f) item->decoder->Seek(item->loopPoint);
    fill = item->decoder->GetFormat().wBitsPerSample == 8 ? 0x80 : 0;
    retried = false;
  }
}

void DsndStream::_FadeStep() {
  if ((flags_ & kFading) == 0) return;
  uint32_t now = Now();
  uint32_t elapsed = now - fadeStart_;
  if (elapsed < fadeTime_ && waitTimeout_ != 0) {
    float level = baseVolume_ * (1.0f - static_cast<float>(elapsed) / static_cast<float>(fadeTime_));
    buffer_->SetVolume(DsndCalcVolume(level, 0.005f));
    nextFadeStep_ += 50;
    uint32_t end = fadeStart_ + fadeTime_;
    for (;;) {
      if (!(nextFadeStep_ < end)) {
        waitTimeout_ = 0;
        break;
      }
      if (nextFadeStep_ >= now) {
        waitTimeout_ = nextFadeStep_ - now;
        break;
      }
      nextFadeStep_ += 50;
    }
  } else {
    buffer_->SetVolume(ds::DSBVOLUME_MIN);
    flags_ &= ~kFading;
    waitTimeout_ = sys::kInfinite;
  }
}

uint32_t DsndStream::_Run() {
  lock_.Enter();
  flags_ = kRunning;
  commandEvent_.Reset();
  notifyEvent_.Reset();
  sys::Event* waits[2] = {notifyEvent_.GetHandle(), commandEvent_.GetHandle()};
  waitTimeout_ = sys::kInfinite;
  DsndList::_DATA* first = list_->GetCurrent();
  if (first != nullptr) {
    first->decoder->BeginDecode();
    if ((first->flags & 1) != 0 && first->loopPoint > 0.0f) first->decoder->Seek(first->loopPoint);
  }
  buffer_->SetVolume(DsndCalcVolume(baseVolume_, 0.0f));
  buffer_->SetFrequency(0);
  buffer_->SetCurrentPosition(0);

  uint32_t ended = 0;
  uint32_t next = halfSize_;
  void* p = nullptr;
  uint32_t n = 0;
  bool ok = _LockWhole(&p, &n);
  if (ok) {
    if (_FillHalf()) ended = 1;
    std::memcpy(p, staging_.Get(), halfSize_ < n ? halfSize_ : n);
    if (_FillHalf()) ended += 1;
    buffer_->Unlock(p, n, nullptr, 0);
    uint32_t mf = manager_->flags;
    if ((mf & DsndManager::kFlagNoPlay) == 0 || (mf & DsndManager::kFlagCreated) == 0)
      ok = ds::Succeeded(buffer_->Play(0, 0, ds::DSBPLAY_LOOPING));
  }
  _Ack();

  while (ok) {
    uint32_t timeout = waitTimeout_;
    lock_.Leave();
    uint32_t r = sys::WaitForEvents(waits, 2, false, timeout);
    lock_.Enter();
    if (r == sys::kWaitObject0) {
      if (ended == 3) {
        notifyCount_.fetch_add(1);
        _EndCurrent();
        _Ack();
        break;
      }
      void* q = nullptr;
      uint32_t qn = 0;
      if (ds::Failed(buffer_->Lock(next, halfSize_, &q, &qn, nullptr, nullptr, 0))) {
        buffer_->Restore();
        if (ds::Failed(buffer_->Lock(next, halfSize_, &q, &qn, nullptr, nullptr, 0))) {
          notifyCount_.fetch_add(1);
          _Ack();
          break;
        }
      }
      std::memcpy(q, staging_.Get(), halfSize_ < qn ? halfSize_ : qn);
      buffer_->Unlock(q, qn, nullptr, 0);
      next = next != 0 ? 0 : halfSize_;
      if (_FillHalf()) ended += 1;
      notifyCount_.fetch_add(1);
    } else if (r == sys::kWaitTimeout) {
      _FadeStep();
    } else {
      bool stop = false;
      if ((flags_ & kPauseRequest) != 0) {
        buffer_->Stop();
        _EndCurrent();
        flags_ &= ~kPauseRequest;
        _Ack();
      }
      if ((flags_ & kResumeRequest) != 0) {
        _BeginCurrent();
        buffer_->Play(0, 0, ds::DSBPLAY_LOOPING);
        flags_ &= ~kResumeRequest;
        _Ack();
      }
      if ((flags_ & kStopRequest) != 0) {
        _EndCurrent();
        flags_ &= ~kStopRequest;
        _Ack();
        stop = true;
      }
      if (!stop && (flags_ & kFadeRequest) != 0) {
        fadeStart_ = Now();
        waitTimeout_ = fadeTime_ < 50 ? fadeTime_ : 50;
        nextFadeStep_ = fadeStart_ + waitTimeout_;
        flags_ &= ~kFadeRequest;
        flags_ |= kFading;
        _Ack();
      }
      if (!stop && (flags_ & kVolumeRequest) != 0) {
        if ((flags_ & kFading) != 0) {
          flags_ &= ~kFading;
          waitTimeout_ = sys::kInfinite;
        }
        buffer_->SetVolume(DsndCalcVolume(volumeFactor_ * baseVolume_, 0.0f));
        flags_ &= ~kVolumeRequest;
        _Ack();
      }
      if (stop) {
        wakeCount_.fetch_add(1);
        break;
      }
    }
    wakeCount_.fetch_add(1);
  }

  _EndCurrent();
  buffer_->Stop();
  flags_ = 0;
  lock_.Leave();
  return 0;
}

}  // namespace zutl
