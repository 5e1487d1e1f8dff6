// The name table.
#include "gfx3d/render/l3d_nnid.h"

#include <cstring>
#include <unordered_map>

#include "base/lerr.h"
#include "gfx3d/render/l3d_render_texts.h"
#include "platform/sys/codepage.h"

namespace {

uint32_t gNextSerial = 1;  // 0 once the counter has run out

// The live records of every table, by serial.
std::unordered_map<uint32_t, const L3D_RENDERER_NNID*>& Index() {
  static std::unordered_map<uint32_t, const L3D_RENDERER_NNID*> index;
  return index;
}

// Copies at most 263 bytes and lowers A to Z outside double-byte characters; returns the length.
uint32_t Normalise(const char* name, char (&out)[264]) {
  uint32_t n = 0;
  while (n < 263 && name[n] != 0) {
    out[n] = name[n];
    ++n;
  }
  out[n] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t c = uint8_t(out[i]);
    if (sys::IsLeadByte932(c)) {
      if (i + 1 < n) ++i;
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = char(c + ('a' - 'A'));
    }
  }
  return n;
}

uint32_t Hash(const char* name, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += uint8_t(name[i]);
  return sum & 0xFFu;
}

}  // namespace

void LResManager::_SetNextSerial(uint32_t serial) { gNextSerial = serial; }

NNID LResManager::AddNnid(const char* name) {
  if (name[0] == 0) lerrFatal("%s", l3drtext::kTextNnidEmpty);
  char norm[264];
  uint32_t length = Normalise(name, norm);
  if (_Find(name) != nullptr) lerrFatal(l3drtext::kTextNnidDuplicate, name);
  if (gNextSerial == 0) lerrFatal(l3drtext::kTextNnidExhausted, name);
  if (blocks_ == nullptr || count_ % 32 == 0) {
    Block* b = new Block();
    b->next = blocks_;
    blocks_ = b;
  }
  Index().reserve(Index().size() + 1);  // the one step that may throw, before anything changes
  L3D_RENDERER_NNID* r = &blocks_->records[count_ % 32];
  std::memcpy(r->name, norm, sizeof norm);
  r->length = length;
  r->hash = Hash(norm, length);
  r->serial = gNextSerial;
  gNextSerial = gNextSerial == 0xFFFFFFFFu ? 0 : gNextSerial + 1;
  r->prev = nullptr;
  r->next = buckets_[r->hash];
  if (r->next != nullptr) r->next->prev = r;
  buckets_[r->hash] = r;
  ++count_;
  Index()[r->serial] = r;
  return r->serial;
}

const L3D_RENDERER_NNID* LResManager::_Find(const char* name) const {
  char norm[264];
  uint32_t length = Normalise(name, norm);
  if (length == 0) lerrFatal("%s", l3drtext::kTextNnidHashEmpty);
  for (const L3D_RENDERER_NNID* r = buckets_[Hash(norm, length)]; r != nullptr; r = r->next)
    if (r->length == length && std::memcmp(r->name, norm, length) == 0) return r;
  return nullptr;
}

NNID LResManager::_FindNnid(const char* name) const {
  const L3D_RENDERER_NNID* r = _Find(name);
  return r != nullptr ? r->serial : 0;
}

NNID LResManager::GetNnid(const char* name) const {
  NNID n = _FindNnid(name);
  if (n == 0) lerrFatal(l3drtext::kTextNnidUnknown, name);
  return n;
}

const char* LResManager::GetNnidName(NNID nnid) {
  auto it = Index().find(nnid);
  if (nnid == 0 || it == Index().end()) lerrFatal(l3drtext::kTextNnidZero, int(nnid));
  return it->second->name;
}

void LResManager::Release() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    // The newest block may be partly used; every older one is full.
    uint32_t used = count_ == 0 ? 0 : (count_ - 1) % 32 + 1;
    for (uint32_t i = 0; i < used; ++i) Index().erase(blocks_->records[i].serial);
    count_ -= used;
    delete blocks_;
    blocks_ = next;
  }
  count_ = 0;
  std::memset(buckets_, 0, sizeof buckets_);
}
