// The music player: intro and loop lists, the three sound slots and the mute switch.
#include "sound/bgm_player.h"

#include "base/lfm.h"
#include "framework/tsl_path.h"
#include "platform/sys/codepage.h"
#include "sound/sound_pack.h"

using zutl::DFile;
using zutl::rcptr;

BgmPlayer::BgmPlayer(const System* system, bool mute) : system_(system), mute_(mute) {}

BgmPlayer::~BgmPlayer() {
  if (system_ != nullptr) stop();
  for (uint32_t i = kSlots; i > 0; --i) slots_[i - 1].Reset();
  music_.Reset();
  list_.Reset();
}

// The name with ".ogg", resolved against the directory, as a code page 932 pack name; false when
// the pack has no such file.
bool BgmPlayer::openFile(const char16_t* directory, const char16_t* name, DFile& file) {
  char16_t joined[128];
  char16_t resolved[128];
  tslPathJoin(u"", 128, joined, name, u"ogg");
  tslPathResolve(directory != nullptr ? directory : u"", resolved, 128, joined);
  char bytes[128];
  int n = sys::WideCharToMultiByte932(resolved, -1, bytes, int(sizeof bytes));
  if (n <= 0) return false;
  bytes[sizeof bytes - 1] = 0;
  uint32_t pack = sndGetPack();
  if (!lfmIsPackDataExist(pack, bytes)) return false;
  lfmOpenPackData(pack, file, bytes);
  return true;
}

void BgmPlayer::play(const char16_t* intro, const char16_t* directory, const char16_t* loop, bool looping) {
  if (music_) music_->Stop();
  music_.Reset();
  list_.Reset();
  list_.Create();
  bool found = false;
  if (intro != nullptr && intro[0] != 0) {
    DFile f;
    if (openFile(directory, intro, f)) {
      list_->Add(f, 0);
      f.Close();
      found = true;
    }
  }
  if (loop != nullptr && loop[0] != 0) {
    DFile f;
    if (openFile(directory, loop, f)) {
      list_->Add(f, looping ? -1 : 0);
      f.Close();
      found = true;
    }
  }
  if (found && !mute_ && system_ != nullptr && system_->sound != nullptr) {
    music_ = system_->sound->CreateStream(list_);
    if (music_) music_->Play(system_->volumes[0]);
  }
}

void BgmPlayer::stop() {
  if (music_) music_->Stop();
  music_.Reset();
  list_.Reset();
  for (uint32_t i = 0; i < kSlots; ++i) slots_[i].Reset();
}

void BgmPlayer::playSound(uint32_t type, const char16_t* directory, const char16_t* name) {
  uint32_t i = 0;
  while (i < kSlots && slots_[i]) {
    if (slots_[i]->GetFlags() == 0) {
      for (uint32_t j = i; j + 1 < kSlots; ++j) slots_[j] = slots_[j + 1];
      slots_[kSlots - 1].Reset();
      continue;
    }
    ++i;
  }
  if (i == kSlots) {
    for (uint32_t j = 0; j + 1 < kSlots; ++j) slots_[j] = slots_[j + 1];
    slots_[kSlots - 1].Reset();
    i = kSlots - 1;
  }
  DFile f;
  if (!openFile(directory, name, f)) return;
  if (system_ != nullptr && system_->sound != nullptr) {
    slots_[i] = system_->sound->CreateStreamFromFile(f);
    if (slots_[i]) slots_[i]->Play(system_->volumes[type]);
  }
  f.Close();
}

void BgmPlayer::setMusicVolume(float factor) {
  if (music_) music_->SetVolume(factor);
}

void BgmPlayer::fadeMusic(int32_t ms) {
  if (music_) music_->FadeOut(ms < 0 ? 1 : ms);
}

void BgmPlayer::stopMusic() {
  if (!music_) return;
  music_->Stop();
  music_.Reset();
  list_.Reset();
}
