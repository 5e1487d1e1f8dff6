// The sound-effect manager: groups, voices, owners and the per-frame task.
#include "sound/lse_manager.h"

#include <cstring>
#include <vector>

#include "base/dfile.h"
#include "base/dstring.h"
#include "base/lerr.h"
#include "base/lfm.h"
#include "sound/sound_pack.h"

using zutl::DFile;
using zutl::DList;
using zutl::rcptr;

LSeManager::LSeManager(const rcptr<zutl::DsndManager>& s, float scale) : sound(s), velocityScale(scale) {}

LSeManager::~LSeManager() { Release(); }

void LSeManager::SetTypeCount() {
  if (typeCount >= 3) return;
  rcptr<float[]> v;
  v.CreateArray(3);
  for (uint32_t i = 0; i < 3; ++i) v[i] = i < typeCount ? typeVolumes[i] : 1.0f;
  typeVolumes = v;
  typeCount = 3;
}

void LSeManager::configureTypeSetting(uint32_t type, float volume) {
  if (type >= typeCount) lerrFatal("[LSeManager::configureTypeSetting] \x94\xCD\x88\xCD\x8A\x4F(%u)", type);
  typeVolumes[type] = volume;
}

LSeManager::_GROUPINFO* LSeManager::LoadGroup(const char* path, uint32_t type) {
  if (type >= typeCount) lerrFatal("[LSeManager::LoadGroup] out of typeId(%u)", type);
  uint32_t pack = sndGetPack();
  for (auto it = groups.Begin(); it != groups.End(); it = DList<_GROUPINFO>::Next(it)) {
    auto* g = static_cast<_GROUPINFO*>(it->element);
    if (g->pack == pack && zutl::DstrCompareNoCase(g->path, path) == 0) {
      ++g->references;
      lerrOutputF(3, "[LSeManager::LoadGroup] found prop file \"%s\"/%u", path, g->references);
      return g;
    }
  }

  rcptr<_GROUPINFO> held;
  held.Create();
  _GROUPINFO* g = held.Get();
  g->pack = pack;
  zutl::DStrCopyN(g->path, path, sizeof g->path);
  g->references = 1;
  g->type = type;
  g->node = groups.Add(held);
  held.Reset();

  std::string propName = std::string(path) + ".prp";
  std::vector<char> text;
  {
    DFile file;
    lfmOpenPackData(pack, file, propName.c_str());
    int32_t size = file.GetSize();
    // "ファイル "%s" のサイズを取得できませんでした。"
    if (size < 0)
      lerrFatal("\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xCC\x83T\x83" "C\x83Y\x82\xF0\x8E\xE6\x93\xBE\x82\xC5\x82\xAB"
                "\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81" "B",
                file.GetName());
    text.resize(size_t(size) + 1);
    // "ファイル "%s" を読み込めませんでした。"
    if (size > 0 && file.Read(uint32_t(size), text.data()) != size)
      lerrFatal("\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1"
                "\x82\xC5\x82\xB5\x82\xBD\x81" "B",
                file.GetName());
    text[size_t(size)] = 0;
    lerrOutputF(3, "[LSeManager::LoadGroup] load prop file\"%s\"", file.GetName());
    file.Close();
  }
  _ParseGroup(g, text.data(), uint32_t(text.size() - 1));
  return g;
}

void LSeManager::_ParseGroup(_GROUPINFO* g, const char* text, uint32_t length) {
  LSePropDefaults defaults;
  uint32_t count = LSePropCountSes(text, length, &defaults);
  lerrOutputF(3, "[LSeManager::LoadGroup] load prop(max: %d, count: %d, flags: %x, pri: %x)", int(count),
              int(defaults.count), defaults.flags, unsigned(defaults.priority));
  g->ses.CreateArray(count);
  g->seCount = count;
  std::vector<const char*> lines(count);
  LSePropIndexLines(text, count, lines.data());
  for (uint32_t n = 0; n < count; ++n) {
    _SEINFO& se = g->ses[n];
    se.group = g;
    LSePropSe prop;
    LSePropReadSe(text, defaults, lines.data(), n, &prop);
    se.flags = prop.flags;
    se.priority = prop.priority;
    se.voiceCount = 0;
    lerrOutputF(3, "[LSeManager::LoadGroup] load se%d(name: \"%s\" count: %u, flags: %x, pri: %x)", int(n), prop.name,
                prop.count, prop.flags, unsigned(prop.priority));
    if (prop.count == 0 || prop.name[0] == 0) continue;
    char file[264];
    LSePropSoundPath(g->path, prop.name, file);
    char full[264];
    lfmGetPackFileName(g->pack, full, file);
    if (!lfmIsPackDataExist(g->pack, file)) {
      lerrOutputF(3, "[LSeManager::LoadGroup] can't find se file \"%s\"", full);
      continue;
    }
    if (!sound) continue;
    DFile f;
    lfmOpenPackData(g->pack, f, file);
    uint32_t bufferFlags = prop.flags & (kFlag3D | kFlagVoice);
    rcptr<zutl::DsndBuffer> first = sound->CreateBuffer(full, f, bufferFlags, prop.priority);
    if (!first) continue;
    // Every voice holds a duplicate of the loaded sound. A voice whose duplicate cannot be made is
    // left out, so that no voice without a buffer is ever chosen or stepped.
    std::vector<rcptr<zutl::DsndBuffer>> made;
    for (uint32_t v = 0; v < prop.count; ++v) {
      rcptr<zutl::DsndBuffer> b = sound->CreateBufferByName(full, bufferFlags, prop.priority);
      if (b) made.push_back(b);
    }
    se.voices.CreateArray(uint32_t(made.size()));
    for (uint32_t v = 0; v < made.size(); ++v) {
      se.voices[v].se = &se;
      se.voices[v].buffer = made[v];
    }
    se.voiceCount = uint32_t(made.size());
    first.Reset();
    f.Close();
  }
}

void LSeManager::UnloadGroup(_GROUPINFO* g) {
  if (g == nullptr) return;
  if (g->references > 1) {
    --g->references;
    return;
  }
  lerrOutput("[LSeManager::UnloadGroup] unloaded", 3);
  // Stopping a voice gives back its reference: hold one more so the group outlives the loop.
  ++g->references;
  for (uint32_t n = 0; n < g->seCount; ++n)
    for (uint32_t v = 0; v < g->ses[n].voiceCount; ++v) _StopVoice(&g->ses[n].voices[v]);
  DList<_GROUPINFO>::iterator node = g->node;
  g->node.Reset();
  groups.Erase(node);
}

void LSeManager::UnloadGroups(DList<_GROUPINFO>& list) {
  for (auto it = list.Begin(); it != list.End(); it = DList<_GROUPINFO>::Next(it))
    UnloadGroup(static_cast<_GROUPINFO*>(it->element));
}

void LSeManager::Play(_GROUPINFO* g, uint32_t n, const void* owner, const float* tracker) {
  if (g == nullptr || n >= g->seCount) return;
  _SEINFO& se = g->ses[n];
  if (se.voiceCount == 0) return;
  for (uint32_t i = 0; i < se.voiceCount; ++i) ++se.voices[i].age;
  _VOICEINFO* chosen = nullptr;
  for (uint32_t i = 0; i < se.voiceCount && chosen == nullptr; ++i)
    if ((se.voices[i].state & 1) == 0) chosen = &se.voices[i];
  if (chosen == nullptr) {
    chosen = &se.voices[0];
    for (uint32_t i = 1; i < se.voiceCount; ++i)
      if (se.voices[i].age > chosen->age) chosen = &se.voices[i];
  }
  if ((chosen->state & 1) != 0) _StopVoice(chosen);

  ++g->references;
  chosen->state |= 1;
  chosen->age = 0;
  chosen->tracker = tracker;
  if ((se.flags & kFlag3D) != 0) {
    for (int i = 0; i < 3; ++i) {
      chosen->position[i] = tracker != nullptr ? tracker[i] : 0.0f;
      chosen->velocity[i] = tracker != nullptr ? tracker[6 + i] : 0.0f;
    }
    chosen->buffer->SetPosition(chosen->position[0], chosen->position[1], chosen->position[2]);
    chosen->buffer->SetVelocity(chosen->velocity[0] * velocityScale, chosen->velocity[1] * velocityScale,
                                chosen->velocity[2] * velocityScale);
  }
  chosen->buffer->Play(g->type < typeCount ? typeVolumes[g->type] : 1.0f);

  chosen->activePrev = nullptr;
  chosen->activeNext = active;
  if (active != nullptr) active->activePrev = chosen;
  active = chosen;
  chosen->key = kNoKey;

  if ((se.flags & (kFlagSlave | kFlagStop)) != 0 && owner != nullptr) {
    uint32_t k = 0;
    uint32_t searched = keyCount < keys.Capacity() ? keyCount : keys.Capacity();
    while (k < searched && keys[k].owner != owner) ++k;
    if (k == searched) {
      if (keyCount >= 0xFFFFFFFEu)
        lerrFatal("[LSeManager::Play] \x83L\x81[\x83\x8A\x83X\x83g\x82\xCC\x8D\xC5\x91\xE5\x90\x94\x82\xC9\x92\x42\x82"
                  "\xB5\x82\xDC\x82\xB5\x82\xBD");
      keys.Reserve(keyCount + 1);
      k = keyCount++;
      keys[k].owner = owner;
      keys[k].first = nullptr;
    }
    chosen->ownerPrev = nullptr;
    chosen->ownerNext = keys[k].first;
    if (keys[k].first != nullptr) keys[k].first->ownerPrev = chosen;
    keys[k].first = chosen;
    chosen->key = k;
  }
}

void LSeManager::_StopVoice(_VOICEINFO* v) {
  if (v == nullptr || (v->state & 1) == 0) return;
  v->state &= ~1u;
  if (v->buffer)
    for (uint32_t i = 0; i < v->buffer->voiceCount; ++i) v->buffer->voices[i]->Stop();
  v->tracker = nullptr;

  if (v->activePrev != nullptr) v->activePrev->activeNext = v->activeNext;
  else if (active == v) active = v->activeNext;
  if (v->activeNext != nullptr) v->activeNext->activePrev = v->activePrev;
  v->activePrev = v->activeNext = nullptr;

  if (v->key != kNoKey) {
    uint32_t k = v->key;
    if (v->ownerPrev != nullptr) v->ownerPrev->ownerNext = v->ownerNext;
    else keys[k].first = v->ownerNext;
    if (v->ownerNext != nullptr) v->ownerNext->ownerPrev = v->ownerPrev;
    v->ownerPrev = v->ownerNext = nullptr;
    if (keys[k].first == nullptr) {
      uint32_t last = keyCount - 1;
      if (k != last) {
        keys[k] = keys[last];
        for (_VOICEINFO* w = keys[k].first; w != nullptr; w = w->ownerNext) w->key = k;
      }
      keys[last] = _KEYINFO{};
      --keyCount;
    }
    v->key = kNoKey;
  }
  UnloadGroup(v->se->group);
}

void LSeManager::ReleaseOwner(const void* owner) {
  uint32_t searched = keyCount < keys.Capacity() ? keyCount : keys.Capacity();
  uint32_t k = 0;
  while (k < searched && keys[k].owner != owner) ++k;
  if (k == searched) return;
  _VOICEINFO* v = keys[k].first;
  while (v != nullptr) {
    _VOICEINFO* next = v->ownerNext;
    v->tracker = nullptr;
    // Stopping the last voice moves another owner into slot k; the walk follows the voices, not k.
    if ((v->se->flags & kFlagStop) != 0) _StopVoice(v);
    v = next;
  }
}

void LSeManager::Task() {
  _VOICEINFO* v = active;
  while (v != nullptr) {
    _VOICEINFO* next = v->activeNext;
    if (!v->buffer->IsPlaying()) {
      _StopVoice(v);
    } else if ((v->se->flags & kFlagSlave) != 0) {
      for (int i = 0; i < 3; ++i) {
        if (v->tracker != nullptr) {
          v->position[i] = v->tracker[i];
          v->velocity[i] = v->tracker[6 + i];
        } else {
          v->position[i] += v->velocity[i];
        }
      }
      v->buffer->SetPosition(v->position[0], v->position[1], v->position[2]);
      v->buffer->SetVelocity(v->velocity[0] * velocityScale, v->velocity[1] * velocityScale,
                             v->velocity[2] * velocityScale);
    }
    v = next;
  }
  if (sound && sound->listener != nullptr) sound->listener->CommitDeferredSettings();
}

void LSeManager::Release() {
  while (active != nullptr) _StopVoice(active);
  keys.Release();
  keyCount = 0;
  groups._Free();
  typeVolumes.Reset();
  typeCount = 0;
  sound.Reset();
}
