// Streamed sounds and their source lists.
//
// A DsndList is an ordered list of opened audio files, each with a loop count, and a current
// position; all its items share the first one's output format. A DsndStream plays a list through a
// looping two-second buffer that a thread of its own refills one second at a time: while one half
// plays the thread writes the other, and keeps the next second decoded in its staging buffer.
//
// The main thread controls a stream with Play, Stop, SetVolume and FadeOut. Each posts a request
// bit under the stream's lock and wakes the thread through the command event; Play, SetVolume and
// FadeOut then wait for the acknowledge event, Stop for the thread's end. The acknowledge event is
// automatic-reset and holds at most one signal; Play clears one left from the previous run (that of
// a stop, or of the end of the data), so it returns only once its own thread has started.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/dfile.h"
#include "base/dlist.h"
#include "base/dobject.h"
#include "base/dthread.h"
#include "base/rcptr.h"
#include "platform/dsound/dsound.h"
#include "sound/dsnd_decoder.h"

namespace zutl {

class DsndManager;

class DsndList : public DObject {
 public:
  // One item: its decoder, opened on the item's file, and how it repeats.
  struct _DATA {
    rcptr<DsndDecoder> decoder;
    uint32_t flags = 0;       // bit 0: seek to the loop point also when the item is entered
    int32_t loopCount = 0;    // 0 once, n > 0 n more times, -1 for ever; counted down
    float loopPoint = 0.0f;   // seconds; where a repeat starts when above 0
  };

  DsndList() = default;
  DsndList(const DsndList&) = delete;
  DsndList& operator=(const DsndList&) = delete;
  ~DsndList() override;

  // Opens the file as a new item and appends it. False when no decoder accepts it or when its
  // output format differs from the first item's (the list is then unchanged).
  bool Add(DFile& source, int32_t loopCount);
  // Rewinds every item and makes the first one current.
  void Reset();
  // At the end of the current item: true when something plays next (the same item again or the
  // next one), false when the list has run out.
  bool Next();
  rcptr<_DATA> GetFirst();
  // The current item, null before Reset and after the list has run out.
  _DATA* GetCurrent() const { return current_.Get(); }
  uint32_t Count() const { return items_.Count(); }

 private:
  DList<_DATA> items_;
  DList<_DATA>::iterator currentNode_;
  rcptr<_DATA> current_;
};

// The stream's millisecond clock (the multimedia clock unless a caller puts in its own, which must
// be safe to call from the stream threads).
using DsndClock = uint32_t (*)();
void DsndSetClock(DsndClock clock);  // null: the system clock

class DsndStream : public DObject {
 public:
  // Flag bits.
  static constexpr uint32_t kRunning = 0x01;
  static constexpr uint32_t kStopRequest = 0x02;
  static constexpr uint32_t kResumeRequest = 0x04;
  static constexpr uint32_t kPauseRequest = 0x08;
  static constexpr uint32_t kFadeRequest = 0x10;
  static constexpr uint32_t kFading = 0x20;
  static constexpr uint32_t kVolumeRequest = 0x40;

  DsndStream() = default;
  DsndStream(const DsndStream&) = delete;
  DsndStream& operator=(const DsndStream&) = delete;
  ~DsndStream() override;

  // Builds the buffer, its two notifications, the events and the staging buffer. False when
  // already created, for a null or empty list, or when the device refuses something.
  bool Create(const rcptr<DsndList>& list, DsndManager* manager);
  // Starts from the first item when idle; nothing while it runs.
  void Play(float volume);
  // Asks the thread to stop and returns once it has ended; nothing when idle.
  void Stop();
  // While running: the level becomes factor x the base volume at once, ending a fade.
  void SetVolume(float factor);
  // While running and not fading: from the base volume down to silence over ms milliseconds.
  void FadeOut(int32_t ms);
  // Stops, unregisters and frees the buffer and events. False when not created.
  bool Release();

  // 0 when idle (never played, finished or stopped). Read without the lock, so a caller never waits
  // for a refill to learn it.
  uint32_t GetFlags() const { return flags_.load(); }
  bool IsCreated() const { return manager_ != nullptr; }
  // The stream's buffer and thread, for callers that mix by hand or watch the thread.
  ds::IDirectSoundBuffer* GetBuffer() const { return buffer_; }
  const DThread& GetThread() const { return thread_; }
  uint32_t GetHalfSize() const { return halfSize_; }
  // Buffer notifications the thread has answered, and wake-ups of any kind it has handled (both
  // counted from creation); a caller that pulls the mix itself keeps in step with the refills by
  // them.
  uint32_t GetNotifyCount() const { return notifyCount_.load(); }
  uint32_t GetWakeCount() const { return wakeCount_.load(); }

  // The stream's node in its manager's registry.
  DList<DsndStream>::iterator registryNode;

 private:
  static uint32_t _ThreadProc(void* argument);
  uint32_t _Run();
  bool _FillHalf();
  bool _LockWhole(void** p, uint32_t* n);
  void _EndCurrent();
  void _BeginCurrent();
  void _FadeStep();
  void _Ack();
  void _JoinThread();

  DsndManager* manager_ = nullptr;
  rcptr<DsndList> list_;
  ds::IDirectSoundBuffer* buffer_ = nullptr;
  ds::IDirectSoundNotify* notify_ = nullptr;
  DSection lock_;  // guards flags, volumes and the fade fields
  DEvent notifyEvent_;
  DEvent commandEvent_;
  DEvent ackEvent_;
  float volumeFactor_ = 1.0f;
  float baseVolume_ = 1.0f;
  DThread thread_;
  std::atomic<uint32_t> flags_{0};  // written under the lock; read without it by GetFlags
  rcptr<unsigned char[]> staging_;
  uint32_t halfSize_ = 0;        // one second of the first item's output
  uint32_t fadeStart_ = 0;       // clock values, compared unsigned
  uint32_t fadeTime_ = 0;
  uint32_t nextFadeStep_ = 0;
  uint32_t waitTimeout_ = sys::kInfinite;
  uint8_t silence_ = 0;          // 0x80 for 8-bit output, else 0
  std::atomic<uint32_t> notifyCount_{0};
  std::atomic<uint32_t> wakeCount_{0};
};

}  // namespace zutl
