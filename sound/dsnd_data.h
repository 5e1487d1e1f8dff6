// In-memory sounds and their voice buffers.
//
// A DsndData is one sound file, opened in its own decoder and cached by name in the sound manager;
// a DsndBuffer is a voice of it: a secondary buffer holding the whole decoded sound. The first
// buffer of a sound is filled by decoding the file once; every further one is a duplicate sharing
// that memory. Main thread only.
#pragma once

#include <cstdint>

#include "base/dfile.h"
#include "base/dlist.h"
#include "base/dobject.h"
#include "base/rcptr.h"
#include "platform/dsound/dsound.h"
#include "sound/dsnd_decoder.h"

namespace zutl {

class DsndManager;
class DsndBuffer;

class DsndData : public DObject {
 public:
  static constexpr uint32_t kNameSize = 264;

  DsndData() = default;
  DsndData(const DsndData&) = delete;
  DsndData& operator=(const DsndData&) = delete;
  ~DsndData() override;

  // Keeps the manager and the name (cut to 263 bytes) and opens the decoder; nothing is decoded
  // yet. False when already loaded or when no decoder accepts the file.
  bool Load(DsndManager* manager, const char* name, DFile& file);
  // A new voice buffer: a duplicate of an existing one where possible, else a new buffer filled
  // from the decoder. Flags: bit 0 3D, bit 1 voice management. Null when every location refuses.
  rcptr<DsndBuffer> CreateBuffer(uint32_t flags, int32_t priority);
  // Frees every buffer (they stay with their holders, emptied), closes the decoder and leaves the
  // manager's cache. False when not loaded.
  bool Release();

  const char* GetName() const { return name_; }
  DsndManager* GetManager() const { return manager_; }
  // The buffers at each location: hardware, software, deferred.
  uint32_t CountBuffers() const { return lists_[0].Count() + lists_[1].Count() + lists_[2].Count(); }

  // Called by a buffer that leaves its list.
  void _RemoveBuffer(uint32_t location, const DList<DsndBuffer>::iterator& node);

 private:
  rcptr<DsndBuffer> _NewBuffer(uint32_t index, ds::IDirectSoundBuffer* voice, uint32_t flags, int32_t priority);

  DsndManager* manager_ = nullptr;
  char name_[kNameSize] = {};
  rcptr<DsndDecoder> decoder_;
  DList<DsndBuffer> lists_[3];  // uncounted references, one list per location

 public:
  // Set while Release empties the lists, so that the buffers leave the cache to it.
  bool releasing = false;
};

class DsndBuffer : public DObject {
 public:
  DsndBuffer() = default;
  DsndBuffer(const DsndBuffer&) = delete;
  DsndBuffer& operator=(const DsndBuffer&) = delete;
  ~DsndBuffer() override;

  // Takes the buffer as voice 0. False when it already belongs to a sound.
  bool Init(DsndData* data, ds::IDirectSoundBuffer* buffer, uint32_t flags, int32_t priority);
  // Plays once from the start at a linear volume, on a voice that does not play, else on the one
  // that has played longest.
  void Play(float volume);
  // True when a voice reports playing or looping.
  bool IsPlaying();
  // For 3D buffers only.
  void SetPosition(float x, float y, float z);
  void SetVelocity(float x, float y, float z);
  // Leaves the sound and releases the voices; false when it belongs to none.
  bool Release();

  DsndData* data = nullptr;
  uint32_t voiceCount = 0;                       // 1 while it holds a voice
  ds::IDirectSoundBuffer** voices = nullptr;     // voiceCount interfaces
  ds::IDirectSound3DBuffer** voices3d = nullptr; // for 3D buffers only
  uint32_t flags = 0;
  int32_t priority = 0;
  DList<DsndBuffer>::iterator node;
  uint32_t location = 0;  // DSBCAPS_LOCHARDWARE, DSBCAPS_LOCSOFTWARE or DSBCAPS_LOCDEFER
};

}  // namespace zutl
