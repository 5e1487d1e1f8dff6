// The name table.
#include "gfx3d/render/l3d_nnid.h"

#include <cstring>

#include "base/lerr.h"
#include "gfx3d/render/l3d_render_texts.h"

namespace {

// A CP932 lead byte.
bool IsLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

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
    if (IsLead(c)) {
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

NNID LResManager::AddNnid(const char* name) {
  if (name[0] == 0) lerrFatal("%s", l3drtext::kTextNnidEmpty);
  char norm[264];
  uint32_t length = Normalise(name, norm);
  if (_FindNnid(name) != nullptr) lerrFatal(l3drtext::kTextNnidDuplicate, name);
  if (blocks_ == nullptr || count_ % 32 == 0) {
    Block* b = new Block();
    b->next = blocks_;
    blocks_ = b;
  }
  L3D_RENDERER_NNID* r = &blocks_->records[count_ % 32];
  std::memcpy(r->name, norm, sizeof norm);
  r->length = length;
  r->hash = Hash(norm, length);
  r->prev = nullptr;
  r->next = buckets_[r->hash];
  if (r->next != nullptr) r->next->prev = r;
  buckets_[r->hash] = r;
  ++count_;
  return r;
}

NNID LResManager::_FindNnid(const char* name) const {
  char norm[264];
  uint32_t length = Normalise(name, norm);
  if (length == 0) lerrFatal("%s", l3drtext::kTextNnidHashEmpty);
  for (const L3D_RENDERER_NNID* r = buckets_[Hash(norm, length)]; r != nullptr; r = r->next)
    if (r->length == length && std::memcmp(r->name, norm, length) == 0) return r;
  return nullptr;
}

NNID LResManager::GetNnid(const char* name) const {
  NNID n = _FindNnid(name);
  if (n == nullptr) lerrFatal(l3drtext::kTextNnidUnknown, name);
  return n;
}

const char* LResManager::GetNnidName(NNID nnid) {
  if (nnid == nullptr) lerrFatal(l3drtext::kTextNnidZero, 0);
  return nnid->name;
}

void LResManager::Release() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    delete blocks_;
    blocks_ = next;
  }
  count_ = 0;
  std::memset(buckets_, 0, sizeof buckets_);
}
