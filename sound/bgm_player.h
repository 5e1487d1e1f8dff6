// The music player: one track at a time, an intro played once and a loop played for ever (or
// once), streamed from the application's pack, and three slots for short streamed sounds.
//
// Music and sounds are ".ogg" names (any content the decoder accepts) resolved against a
// directory. A muted player prepares the music but does not play it; the sound slots are not
// affected. Slots fill from the first, oldest first; a finished sound leaves its slot at the next
// playSound. Main thread only.
#pragma once

#include <cstdint>

#include "base/rcptr.h"
#include "sound/dsnd_manager.h"

class BgmPlayer {
 public:
  static constexpr uint32_t kSlots = 3;

  // What the application's system object lends the player: its sound manager and its three
  // sound-type volumes (type 0 is the music's), read at each play.
  struct System {
    zutl::DsndManager* sound = nullptr;
    const float* volumes = nullptr;
  };

  BgmPlayer(const System* system, bool mute);
  BgmPlayer(const BgmPlayer&) = delete;
  BgmPlayer& operator=(const BgmPlayer&) = delete;
  ~BgmPlayer();

  // Replaces the music; either name may be null or empty.
  void play(const char16_t* intro, const char16_t* directory, const char16_t* loop, bool looping);
  // Stops and drops the music and the three slots.
  void stop();
  // Plays one file once in a slot at the volume of sound type 0, 1 or 2.
  void playSound(uint32_t type, const char16_t* directory, const char16_t* name);

  // The music commands of the scripts; each does nothing without a music stream.
  void setMusicVolume(float factor);
  void fadeMusic(int32_t ms);
  void stopMusic();

  const zutl::rcptr<zutl::DsndStream>& musicStream() const { return music_; }
  const zutl::rcptr<zutl::DsndList>& musicList() const { return list_; }
  const zutl::rcptr<zutl::DsndStream>& slot(uint32_t i) const { return slots_[i]; }
  bool muted() const { return mute_; }

 private:
  bool openFile(const char16_t* directory, const char16_t* name, zutl::DFile& file);

  const System* system_;
  bool mute_;
  zutl::rcptr<zutl::DsndList> list_;
  zutl::rcptr<zutl::DsndStream> music_;
  zutl::rcptr<zutl::DsndStream> slots_[kSlots];
};
