// The sound-effect manager: groups of sound effects loaded from ".prp" property files, played on
// prioritised, duplicated voices at the volume of their group's sound type.
//
// Playing SE n of a group takes the first idle voice of that SE, or the one started longest ago.
// A voice may follow a caller's position record (its tracker) and belong to an owner, whose end
// detaches its voices from their trackers and stops those flagged "stop". Main thread only.
//
// A property file is code page 932 text. "@prop" lines set the defaults (count 1, no flags,
// priority -1); a line whose first token is "@se<n>" describes SE n with name=value pairs: "name"
// (the sound file, ".wav" appended, relative to the file's directory or, with a leading slash,
// to the pack's root), "count" (voices), "flags" ("3d", "voice", "slave", "stop") and "priority".
// The number of SEs is one more than the highest number written after "@se" in any token.
#pragma once

#include <cstdint>

#include "base/dlist.h"
#include "base/rcptr.h"
#include "sound/dsnd_manager.h"

class LSeManager {
 public:
  static constexpr uint32_t kFlag3D = 0x1;
  static constexpr uint32_t kFlagVoice = 0x2;
  static constexpr uint32_t kFlagSlave = 0x4;
  static constexpr uint32_t kFlagStop = 0x8;
  static constexpr uint32_t kNoKey = 0xFFFFFFFFu;

  struct _SEINFO;
  struct _GROUPINFO;

  struct _VOICEINFO {
    uint32_t state = 0;  // bit 0 while active
    _SEINFO* se = nullptr;
    zutl::rcptr<zutl::DsndBuffer> buffer;
    uint32_t age = 0;              // plays of its SE since this voice was last started
    const float* tracker = nullptr;  // floats 0-2 a position, 6-8 a velocity per frame
    float position[3] = {0.0f, 0.0f, 0.0f};
    float velocity[3] = {0.0f, 0.0f, 0.0f};  // per frame
    _VOICEINFO* activePrev = nullptr;
    _VOICEINFO* activeNext = nullptr;
    uint32_t key = kNoKey;
    _VOICEINFO* ownerPrev = nullptr;
    _VOICEINFO* ownerNext = nullptr;
  };

  struct _SEINFO {
    _GROUPINFO* group = nullptr;
    uint32_t flags = 0;
    int32_t priority = -1;
    uint32_t voiceCount = 0;  // 0 when the SE cannot play
    zutl::rcptr<_VOICEINFO[]> voices;
  };

  struct _GROUPINFO {
    uint32_t pack = 0;
    char path[264] = {};
    uint32_t references = 0;  // one per load, one per active voice
    uint32_t type = 0;
    uint32_t seCount = 0;
    zutl::rcptr<_SEINFO[]> ses;
    zutl::DList<_GROUPINFO>::iterator node;
  };

  struct _KEYINFO {
    const void* owner = nullptr;
    _VOICEINFO* first = nullptr;
  };

  LSeManager(const zutl::rcptr<zutl::DsndManager>& sound, float velocityScale);
  LSeManager(const LSeManager&) = delete;
  LSeManager& operator=(const LSeManager&) = delete;
  ~LSeManager();

  // At least three sound types, new ones at volume 1.0.
  void SetTypeCount();
  void configureTypeSetting(uint32_t type, float volume);
  // Loads a group or takes one more reference to the loaded one; never null.
  _GROUPINFO* LoadGroup(const char* path, uint32_t type);
  void UnloadGroup(_GROUPINFO* group);
  void UnloadGroups(zutl::DList<_GROUPINFO>& groups);
  void Play(_GROUPINFO* group, uint32_t se, const void* owner, const float* tracker);
  void ReleaseOwner(const void* owner);
  void Task();
  void _StopVoice(_VOICEINFO* voice);
  void Release();

  zutl::rcptr<zutl::DsndManager> sound;
  uint32_t typeCount = 0;
  zutl::rcptr<float[]> typeVolumes;
  float velocityScale = 60.0f;
  zutl::DList<_GROUPINFO> groups;
  _VOICEINFO* active = nullptr;  // newest first
  uint32_t keyCount = 0;
  zutl::DBuffer<_KEYINFO, 128> keys;

 private:
  void _ParseGroup(_GROUPINFO* g, const char* text, uint32_t length);
};

// Parses a property file's text into SE settings without loading sounds (the loader's first
// step, open for tools and tests).
struct LSePropSe {
  uint32_t count;
  uint32_t flags;
  int32_t priority;
  char name[264];
};
struct LSePropDefaults {
  uint32_t count = 1;
  uint32_t flags = 0;
  int32_t priority = -1;
};
// The SE count of the text (bounded by the text's length); the defaults are filled in.
uint32_t LSePropCountSes(const char* text, uint32_t length, LSePropDefaults* defaults);
// The settings of SE n: the defaults, then the pairs of its own line when it has one.
void LSePropReadSe(const char* text, const LSePropDefaults& defaults, const char* const* lines, uint32_t n, LSePropSe* out);
// For each n below count the line that begins with "@se<n>" exactly, or null (the first such line).
void LSePropIndexLines(const char* text, uint32_t count, const char** lines);
// The SE's file in the pack: name + ".wav" against the directory of the group's path.
void LSePropSoundPath(const char* groupPath, const char* name, char* out);
