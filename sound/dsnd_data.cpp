// In-memory sounds: loading, buffer creation by duplication or by decoding once, voice choice.
#include "sound/dsnd_data.h"

#include <cstring>
#include <string>

#include "base/ddebug.h"
#include "base/dstring.h"
#include "sound/dsnd_manager.h"

namespace zutl {

namespace {

constexpr uint32_t kLocations[3] = {ds::DSBCAPS_LOCHARDWARE, ds::DSBCAPS_LOCSOFTWARE, ds::DSBCAPS_LOCDEFER};

// The list indices to try, in order, for the buffer flags.
uint32_t LocationOrder(uint32_t flags, uint32_t order[3]) {
  if ((flags & 3) == 3) {
    order[0] = 2, order[1] = 0, order[2] = 1;
    return 3;
  }
  if ((flags & 1) != 0) {
    order[0] = 0, order[1] = 1;
    return 2;
  }
  order[0] = 1;
  return 1;
}

}  // namespace

DsndData::~DsndData() {
  Release();
  for (int i = 2; i >= 0; --i) lists_[i]._Free();
  decoder_.Reset();
}

bool DsndData::Load(DsndManager* manager, const char* name, DFile& file) {
  if (manager_ != nullptr) return false;
  manager_ = manager;
  DStrCopyN(name_, name, kNameSize);
  decoder_ = DsndNewDecoder();
  if (decoder_ && decoder_->Open(file)) return true;
  std::string line = "[DsndData] Can't read wave data \"";
  line += file.GetName();
  line += "\"\r\n";
  DDebug::Output(line.c_str());
  Release();
  return false;
}

rcptr<DsndBuffer> DsndData::_NewBuffer(uint32_t index, ds::IDirectSoundBuffer* voice, uint32_t f, int32_t priority) {
  rcptr<DsndBuffer> b;
  b.Create();
  if (!b->Init(this, voice, f, priority)) return rcptr<DsndBuffer>();
  b->node = lists_[index].Add(rcptr<DsndBuffer>::Borrow(b.Get()));
  b->location = kLocations[index];
  return b;
}

rcptr<DsndBuffer> DsndData::CreateBuffer(uint32_t f, int32_t priority) {
  if (manager_ == nullptr || manager_->GetDevice() == nullptr) return rcptr<DsndBuffer>();
  ds::IDirectSound* device = manager_->GetDevice();
  uint32_t order[3];
  uint32_t n = LocationOrder(f, order);

  for (uint32_t k = 0; k < n; ++k) {
    DList<DsndBuffer>& list = lists_[order[k]];
    if (list.Count() == 0) continue;
    DsndBuffer* first = static_cast<DsndBuffer*>(list.Begin()->element);
    if (first == nullptr || first->voiceCount == 0) continue;
    ds::IDirectSoundBuffer* dup = nullptr;
    if (ds::Failed(device->DuplicateSoundBuffer(first->voices[0], &dup)) || dup == nullptr) continue;
    rcptr<DsndBuffer> b = _NewBuffer(order[k], dup, f, priority);
    if (b) return b;
    dup->Release();
  }

  if (!decoder_) return rcptr<DsndBuffer>();
  sys::WAVEFORMATEX format = decoder_->GetFormat();
  ds::DSBUFFERDESC desc{};
  desc.dwSize = 36;
  desc.dwBufferBytes = decoder_->GetTotal();
  desc.lpwfxFormat = &format;
  for (uint32_t k = 0; k < n; ++k) {
    ds::DSBUFFERDESC d = desc;
    d.dwFlags |= kLocations[order[k]] | 0x180A0u;
    if ((f & 1) != 0) {
      d.dwFlags |= ds::DSBCAPS_CTRL3D;
      d.guid3DAlgorithm = ds::DS3DALG_HRTF_FULL;
    }
    ds::IDirectSoundBuffer* voice = nullptr;
    if (ds::Failed(device->CreateSoundBuffer(&d, &voice)) || voice == nullptr) continue;
    rcptr<DsndBuffer> b = _NewBuffer(order[k], voice, f, priority);
    if (!b) {
      voice->Release();
      continue;
    }
    void* p1 = nullptr;
    uint32_t n1 = 0;
    if (ds::Succeeded(voice->Lock(0, 0, &p1, &n1, nullptr, nullptr, ds::DSBLOCK_ENTIREBUFFER))) {
      decoder_->Rewind();
      decoder_->BeginDecode();
      int32_t got = decoder_->Read(p1, static_cast<int32_t>(n1));
      (void)got;
      decoder_->EndDecode();
      voice->Unlock(p1, n1, nullptr, 0);
    }
    return b;
  }
  return rcptr<DsndBuffer>();
}

void DsndData::_RemoveBuffer(uint32_t location, const DList<DsndBuffer>::iterator& node) {
  for (uint32_t i = 0; i < 3; ++i)
    if (kLocations[i] == location) lists_[i].Erase(node);
}

bool DsndData::Release() {
  if (manager_ == nullptr) return false;
  releasing = true;
  for (uint32_t i = 0; i < 3; ++i) {
    while (lists_[i].Count() != 0) {
      auto* b = static_cast<DsndBuffer*>(lists_[i].Begin()->element);
      b->Release();
      if (lists_[i].Count() != 0 && lists_[i].Begin()->element == b) lists_[i].Erase(lists_[i].Begin());
    }
    lists_[i].Clear();
  }
  if (decoder_) decoder_->Close();
  name_[0] = 0;
  DsndManager* m = manager_;
  manager_ = nullptr;
  releasing = false;
  m->RemoveData(this);  // may destroy this object: nothing may follow
  return true;
}

// ---- Voice buffers ------------------------------------------------------------------------------

DsndBuffer::~DsndBuffer() {
  Release();
  node.Reset();
}

bool DsndBuffer::Init(DsndData* d, ds::IDirectSoundBuffer* buffer, uint32_t f, int32_t p) {
  if (data != nullptr) return false;
  voices = new ds::IDirectSoundBuffer*[1];
  voices[0] = buffer;
  voiceCount = 1;
  flags = f;
  if ((f & 1) != 0) {
    ds::IDirectSound3DBuffer* b3 = nullptr;
    if (ds::Failed(buffer->Query3DBuffer(&b3)) || b3 == nullptr) {
      delete[] voices;
      voices = nullptr;
      voiceCount = 0;
      return false;
    }
    voices3d = new ds::IDirectSound3DBuffer*[1];
    voices3d[0] = b3;
    b3->SetPosition(0.0f, 0.0f, 0.0f, ds::DS3D_DEFERRED);
    b3->SetVelocity(0.0f, 0.0f, 0.0f, ds::DS3D_DEFERRED);
    b3->SetConeAngles(360, 360, ds::DS3D_DEFERRED);
    b3->SetConeOutsideVolume(0, ds::DS3D_DEFERRED);
    b3->SetConeOrientation(1.0f, 0.0f, 0.0f, ds::DS3D_DEFERRED);
    b3->SetMinDistance(1.0f, ds::DS3D_DEFERRED);
    b3->SetMaxDistance(1e9f, ds::DS3D_DEFERRED);
    b3->SetMode(ds::DS3DMODE_NORMAL, ds::DS3D_DEFERRED);
    priority = p;
  }
  data = d;
  return true;
}

void DsndBuffer::Play(float volume) {
  int32_t chosen = -1;
  uint32_t bestCursor = 0;
  for (uint32_t i = 0; i < voiceCount; ++i) {
    uint32_t status = 0;
    if (ds::Failed(voices[i]->GetStatus(&status))) continue;
    if ((status & ds::DSBSTATUS_LOOPING) != 0) continue;
    if ((status & ds::DSBSTATUS_PLAYING) == 0) {
      chosen = int32_t(i);
      break;
    }
    uint32_t cursor = 0;
    if (ds::Failed(voices[i]->GetCurrentPosition(&cursor, nullptr))) continue;
    if (chosen < 0 || cursor > bestCursor) {
      chosen = int32_t(i);
      bestCursor = cursor;
    }
  }
  if (chosen < 0) return;
  ds::IDirectSoundBuffer* v = voices[chosen];
  v->SetVolume(DsndCalcVolume(volume, 0.0f));
  v->SetFrequency(0);
  v->SetCurrentPosition(0);
  if ((flags & 2) != 0)
    v->Play(0, uint32_t(priority), ds::DSBPLAY_TERMINATEBY_TIME | ds::DSBPLAY_TERMINATEBY_PRIORITY);
  else
    v->Play(0, 0, 0);
}

bool DsndBuffer::IsPlaying() {
  for (uint32_t i = 0; i < voiceCount; ++i) {
    uint32_t status = 0;
    if (ds::Failed(voices[i]->GetStatus(&status))) continue;
    if ((status & (ds::DSBSTATUS_PLAYING | ds::DSBSTATUS_LOOPING)) != 0) return true;
  }
  return false;
}

void DsndBuffer::SetPosition(float x, float y, float z) {
  if (voices3d == nullptr) return;
  for (uint32_t i = 0; i < voiceCount; ++i) voices3d[i]->SetPosition(x, y, -z, ds::DS3D_DEFERRED);
}

void DsndBuffer::SetVelocity(float x, float y, float z) {
  if (voices3d == nullptr) return;
  for (uint32_t i = 0; i < voiceCount; ++i) voices3d[i]->SetVelocity(x, y, -z, ds::DS3D_DEFERRED);
}

bool DsndBuffer::Release() {
  if (data == nullptr) return false;
  DsndData* d = data;
  data = nullptr;
  if (!node.IsEmpty()) {
    DList<DsndBuffer>::iterator n = node;
    node.Reset();
    d->_RemoveBuffer(location, n);
  }
  if (!d->releasing && d->CountBuffers() == 0 && d->GetManager() != nullptr)
    d->GetManager()->RemoveData(d);  // may destroy d
  if (voices3d != nullptr) {
    for (uint32_t i = 0; i < voiceCount; ++i)
      if (voices3d[i] != nullptr) voices3d[i]->Release();
    delete[] voices3d;
    voices3d = nullptr;
  }
  if (voices != nullptr) {
    for (uint32_t i = 0; i < voiceCount; ++i)
      if (voices[i] != nullptr) voices[i]->Release();
    delete[] voices;
    voices = nullptr;
  }
  voiceCount = 0;
  return true;
}

}  // namespace zutl
