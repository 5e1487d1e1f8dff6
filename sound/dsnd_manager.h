// The sound manager: the one sound device of the game, the factory of streamed and in-memory
// sounds, and the volume law of the whole sound system.
//
// It opens the default device with a fixed primary format (22050 Hz, 16-bit stereo), keeps a
// registry of its streams (uncounted: a stream lives as long as its users' handles) and a cache of
// its in-memory sounds (counted), so that Release can tear them all down. Every creation fails soft:
// without a device the handles come back null and playback is skipped. Main thread only.
#pragma once

#include <cstdint>

#include "base/dfile.h"
#include "base/dlist.h"
#include "base/dobject.h"
#include "base/rcptr.h"
#include "platform/dsound/dsound.h"
#include "sound/dsnd_data.h"
#include "sound/dsnd_stream.h"

namespace zutl {

// Linear volume (1.0 full) to attenuation in hundredths of a decibel, 0 down to -10000: each
// halving lowers the level by (bias + 0.05) x 100 dB; below 1e-6 is silence. The bias is 0 for
// ordinary volumes and 0.005 during a fade.
int32_t DsndCalcVolume(float volume, float bias);

class DsndManager : public DObject {
 public:
  static constexpr uint32_t kFlag3D = 0x1;
  static constexpr uint32_t kFlagVoiceManagement = 0x2;
  static constexpr uint32_t kFlagCreated = 0x10000;
  static constexpr uint32_t kFlagNoPlay = 0x20000;  // streams fill their buffer but do not play it

  DsndManager() = default;
  DsndManager(const DsndManager&) = delete;
  DsndManager& operator=(const DsndManager&) = delete;
  ~DsndManager() override;

  // Opens the device; false at once when one is open, false after undoing on any refusal.
  bool Create(void* window);
  // Tears down every stream (their threads ended) and every cached sound, then the device.
  bool Release();

  rcptr<DsndStream> CreateStream(const rcptr<DsndList>& list);
  // A list of the one file played once, as a stream.
  rcptr<DsndStream> CreateStreamFromFile(DFile& file);
  // A voice buffer of the sound called name, loaded from the file on first use.
  rcptr<DsndBuffer> CreateBuffer(const char* name, DFile& file, uint32_t flags, int32_t priority);
  // The same for a sound that is already cached; null otherwise.
  rcptr<DsndBuffer> CreateBufferByName(const char* name, uint32_t flags, int32_t priority);
  // The cached sound of that name (same length, ASCII letters without case).
  rcptr<DsndData> FindData(const char* name);
  void RemoveData(DsndData* data);
  void RemoveStream(DsndStream* stream);

  ds::IDirectSound* GetDevice() const { return device; }
  uint32_t CountData() const { return cache.Count(); }
  uint32_t CountStreams() const { return registry.Count(); }

  uint32_t flags = 0;
  ds::IDirectSound* device = nullptr;
  ds::IDirectSoundBuffer* primary = nullptr;
  ds::IDirectSound3DListener* listener = nullptr;
  DList<DsndData> cache;       // counted
  DList<DsndStream> registry;  // uncounted

 private:
  static bool _EnumDevice(const ds::GUID* guid, const char* description, const char* module, void* context);
};

}  // namespace zutl
