// The sound manager: device set-up and teardown, the stream registry, the sound cache and the
// volume law.
#include "sound/dsnd_manager.h"

#include <cmath>
#include <string>

#include "base/ddebug.h"
#include "base/dstring.h"

namespace zutl {

int32_t DsndCalcVolume(float volume, float bias) {
  float x;
  if (volume < 0.000001f) {
    x = 1.0f;
  } else {
    long double l = (static_cast<long double>(bias) + static_cast<long double>(0.05)) *
                    std::log2(1.0L / static_cast<long double>(volume));
    x = static_cast<float>(l);
  }
  float scaled = x * -10000.0f;
  int32_t n = static_cast<int32_t>(std::nearbyint(scaled));
  if (n > 0) return 0;
  if (n < -10000) return -10000;
  return n;
}

DsndManager::~DsndManager() {
  Release();
  registry._Free();
  cache._Free();
}

bool DsndManager::_EnumDevice(const ds::GUID* guid, const char* description, const char* module, void* context) {
  if (static_cast<const void*>(guid) != context) return true;
  std::string line = "[Dsnd] device \"";
  line += description != nullptr ? description : "";
  line += "\" driver \"";
  line += module != nullptr ? module : "";
  line += "\"\n";
  DDebug::Output(line.c_str());
  return false;
}

bool DsndManager::Create(void* window) {
  if (device != nullptr) return false;
  if (ds::Failed(ds::DirectSoundCreate(nullptr, &device)) || device == nullptr) {
    device = nullptr;
    Release();
    return false;
  }
  ds::DirectSoundEnumerateA(&DsndManager::_EnumDevice, nullptr);
  if (ds::Failed(device->SetCooperativeLevel(window, ds::DSSCL_PRIORITY))) {
    Release();
    return false;
  }
  if (primary == nullptr) {
    ds::DSBUFFERDESC desc{};
    desc.dwSize = 36;
    desc.dwFlags = ds::DSBCAPS_PRIMARYBUFFER;
    if (ds::Failed(device->CreateSoundBuffer(&desc, &primary))) {
      primary = nullptr;
      Release();
      return false;
    }
  }
  sys::WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = 2;
  f.nSamplesPerSec = 22050;
  f.nAvgBytesPerSec = 88200;
  f.nBlockAlign = 4;
  f.wBitsPerSample = 16;
  f.cbSize = 0;
  if (ds::Failed(primary->SetFormat(&f))) {
    Release();
    return false;
  }
  flags = kFlagCreated;
  DDebug::Output("[Dsnd] Create mode\n");
  return true;
}

bool DsndManager::Release() {
  if (device == nullptr) return false;
  while (registry.Count() != 0) {
    rcptr<DsndStream> s = registry.Front();
    DsndStream* p = s.Get();
    s.Reset();
    p->Release();
    // A stream always unlinks itself; this only guards against one that could not.
    if (registry.Count() != 0 && registry.Front().Get() == p) registry.Erase(registry.Begin());
  }
  registry.Clear();
  while (cache.Count() != 0) {
    rcptr<DsndData> d = cache.Front();
    d->Release();
    if (cache.Count() != 0 && cache.Front().Get() == d.Get()) cache.Erase(cache.Begin());
  }
  cache.Clear();
  if (listener != nullptr) {
    listener->Release();
    listener = nullptr;
  }
  if (primary != nullptr) {
    primary->Release();
    primary = nullptr;
  }
  device->Release();
  device = nullptr;
  flags &= ~(kFlag3D | kFlagVoiceManagement | kFlagCreated);
  return true;
}

rcptr<DsndStream> DsndManager::CreateStream(const rcptr<DsndList>& list) {
  if (device == nullptr) return rcptr<DsndStream>();
  rcptr<DsndStream> s;
  s.Create();
  if (!s->Create(list, this)) return rcptr<DsndStream>();
  s->registryNode = registry.Add(rcptr<DsndStream>::Borrow(s.Get()));
  return s;
}

rcptr<DsndStream> DsndManager::CreateStreamFromFile(DFile& file) {
  rcptr<DsndList> list;
  list.Create();
  list->Add(file, 0);
  return CreateStream(list);
}

rcptr<DsndData> DsndManager::FindData(const char* name) {
  for (auto it = cache.Begin(); it != cache.End(); it = DList<DsndData>::Next(it)) {
    rcptr<DsndData> d = DList<DsndData>::GetItem(it);
    if (DstrCompareNoCase(d->GetName(), name) == 0) return d;
  }
  return rcptr<DsndData>();
}

rcptr<DsndBuffer> DsndManager::CreateBuffer(const char* name, DFile& file, uint32_t f, int32_t priority) {
  if (device == nullptr) return rcptr<DsndBuffer>();
  rcptr<DsndData> d = FindData(name);
  if (!d) {
    d.Create();
    if (!d->Load(this, name, file)) return rcptr<DsndBuffer>();
    cache.Add(d);
  }
  return d->CreateBuffer(f & flags & 3, priority);
}

rcptr<DsndBuffer> DsndManager::CreateBufferByName(const char* name, uint32_t f, int32_t priority) {
  if (device == nullptr) return rcptr<DsndBuffer>();
  rcptr<DsndData> d = FindData(name);
  if (!d) return rcptr<DsndBuffer>();
  return d->CreateBuffer(f & flags & 3, priority);
}

void DsndManager::RemoveData(DsndData* data) {
  for (auto it = cache.Begin(); it != cache.End(); it = DList<DsndData>::Next(it)) {
    if (it->element == data) {
      cache.Erase(it);
      return;
    }
  }
}

void DsndManager::RemoveStream(DsndStream* stream) {
  if (stream->registryNode.IsEmpty()) return;
  DList<DsndStream>::iterator node = stream->registryNode;
  stream->registryNode.Reset();
  if (node->element != nullptr) registry.Erase(node);
}

}  // namespace zutl
