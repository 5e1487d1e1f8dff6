// The growable byte string and the byte-string helpers.
#include "base/dstring.h"

#include <cstring>

#include "platform/sys/codepage.h"

namespace zutl {

namespace {

inline bool IsLead(char c) { return sys::IsLeadByte932(static_cast<unsigned char>(c)); }

inline bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

inline bool SameNoCase(unsigned char a, unsigned char b) {
  if (a == b) return true;
  if (IsUpper(a)) return b == a + ('a' - 'A');
  if (IsUpper(b)) return a == b + ('a' - 'A');
  return false;
}

}  // namespace

// ---- DString ------------------------------------------------------------------------------------

DString::~DString() {
  buffer_.Reset();
  capacity_ = 0;
  length_ = 0;
}

void DString::Reserve(uint32_t n) {
  uint64_t target = (uint64_t(n) + 31) & ~uint64_t(31);
  if (target > 0xFFFFFFFFu) rc_detail::ThrowBadAlloc();
  if (target <= capacity_) return;
  rcptr<char[]> block;
  block.CreateArray(uint32_t(target));
  if (buffer_.Get() != nullptr) std::memcpy(block.Get(), buffer_.Get(), length_);
  block[length_] = 0;
  buffer_ = block;
  capacity_ = uint32_t(target);
}

void DString::CopyIn(const char* s, uint32_t n) {
  if (n == 0) {
    length_ = 0;
    if (buffer_.Get() != nullptr) buffer_[0] = 0;
    return;
  }
  // The old block stays alive until the copy is done, so the source may lie in it.
  rcptr<char[]> hold = buffer_;
  if (n > length_) {
    if (n == 0xFFFFFFFFu) rc_detail::ThrowBadAlloc();
    Reserve(n + 1);
  }
  std::memmove(buffer_.Get(), s, n);
  length_ = n;
  buffer_[n] = 0;
}

void DString::Assign(const DStrRef& ref) {
  DStrRef held = ref;
  CopyIn(held.Get(), DStrLen(held));
}

void DString::Assign(const DString& other) {
  if (&other == this) return;
  DStrRef held = other.GetRef();
  CopyIn(held.Get(), other.length_);
}

void DString::Append(const DStrRef& ref) {
  if (ref.IsNull()) return;
  DStrRef held = ref;
  uint32_t n = DStrLen(held);
  uint64_t need = uint64_t(length_) + n + 1;
  if (need > 0xFFFFFFFFu) rc_detail::ThrowBadAlloc();
  rcptr<char[]> hold = buffer_;
  Reserve(uint32_t(need));
  std::memmove(buffer_.Get() + length_, held.Get(), n);
  length_ += n;
  buffer_[length_] = 0;
}

DStrRef DString::GetRef() const {
  if (buffer_.Get() == nullptr) return DStrRef("");
  return DStrRef(buffer_);
}

void DString::UpdateLength() {
  if (buffer_.Get() == nullptr) return;
  // Bounded by the block: a block written without a terminator is cut at its last byte.
  size_t n = strnlen(buffer_.Get(), capacity_);
  if (n == capacity_) {
    n = capacity_ - 1;
    buffer_[n] = 0;
  }
  length_ = uint32_t(n);
}

bool DString::IsEqual(const DStrRef& ref) const {
  if (buffer_.Get() == nullptr) return ref.IsNull() || ref.Get()[0] == 0;
  return DStrCompare(c_str(), ref) == 0;
}

// ---- Helpers ------------------------------------------------------------------------------------

uint32_t DStrLen(const DStrRef& s) { return s.IsNull() ? 0 : uint32_t(std::strlen(s.Get())); }

void DStrCopy(char* dst, const DStrRef& src) {
  const char* s = src.c_str();
  size_t n = std::strlen(s);
  std::memmove(dst, s, n + 1);
}

void DStrCopyN(char* dst, const DStrRef& src, uint32_t size) {
  if (size == 0) return;
  const char* s = src.c_str();
  uint32_t i = 0;
  while (i + 1 < size && s[i] != 0) {
    if (IsLead(s[i]) && s[i + 1] != 0) {
      if (i + 2 >= size) break;  // the pair does not fit whole
      dst[i] = s[i];
      dst[i + 1] = s[i + 1];
      i += 2;
    } else {
      dst[i] = s[i];
      ++i;
    }
  }
  dst[i] = 0;
}

void DStrCat(char* buf, const DStrRef& src) { DStrCopy(buf + std::strlen(buf), src); }

int DStrNCmp(const DStrRef& ra, uint32_t n, const DStrRef& rb) {
  const char* a = ra.c_str();
  const char* b = rb.c_str();
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] == 0) return b[i] == 0 ? 0 : 1;
    if (b[i] == 0 || a[i] != b[i]) return 1;
    // A double-byte character is compared whole, also when n ends after its lead byte.
    if (IsLead(a[i]) && a[i + 1] != 0) {
      if (a[i + 1] != b[i + 1]) return 1;
      ++i;
    }
  }
  return 0;
}

int DStrCompare(const DStrRef& a, const DStrRef& b) {
  uint32_t n = DStrLen(a);
  if (n != DStrLen(b)) return 1;
  return DStrNCmp(a, n, b);
}

int DstrCompareNoCaseN(uint32_t n, const DStrRef& ra, const DStrRef& rb) {
  const auto* a = reinterpret_cast<const unsigned char*>(ra.c_str());
  const auto* b = reinterpret_cast<const unsigned char*>(rb.c_str());
  uint32_t i = 0;
  while (i < n) {
    if (b[i] == 0) return a[i] == 0 ? 0 : 1;
    if (a[i] == 0) return 1;
    if (sys::IsLeadByte932(b[i])) {
      if (!sys::IsLeadByte932(a[i]) || a[i] != b[i] || a[i + 1] != b[i + 1]) return 1;
      // Equal lone lead bytes at the very end: both texts end here.
      if (b[i + 1] == 0) return 0;
      i += 2;
    } else {
      if (sys::IsLeadByte932(a[i]) || !SameNoCase(a[i], b[i])) return 1;
      ++i;
    }
  }
  return 0;
}

int DstrCompareNoCase(const DStrRef& a, const DStrRef& b) {
  uint32_t n = DStrLen(a);
  if (n != DStrLen(b)) return 1;
  return DstrCompareNoCaseN(n, a, b);
}

uint32_t DStrToCodes(const DStrRef& src, uint16_t* codes, uint32_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(src.c_str());
  uint32_t count = 0;
  uint32_t i = 0;
  while (i < n && s[i] != 0) {
    if (sys::IsLeadByte932(s[i]) && s[i + 1] != 0) {
      codes[count++] = uint16_t(s[i] << 8 | s[i + 1]);
      i += 2;
    } else {
      codes[count++] = s[i];
      ++i;
    }
  }
  codes[count] = 0;
  return count;
}

uint32_t DStrToCodesAll(const DStrRef& src, uint16_t* codes) { return DStrToCodes(src, codes, DStrLen(src)); }

uint32_t DCodesToStr(char* dst, const uint16_t* codes, uint32_t n) {
  uint32_t w = 0;
  for (uint32_t i = 0; i < n && codes[i] != 0; ++i) {
    uint16_t c = codes[i];
    if (c >= 256) {
      dst[w++] = char(c >> 8);
      dst[w++] = char(c & 0xFF);
    } else {
      dst[w++] = char(c);
    }
  }
  dst[w++] = 0;
  return w;
}

uint32_t DCodesToStrAll(char* dst, const uint16_t* codes) { return DCodesToStr(dst, codes, 0xFFFFFFFFu); }

}  // namespace zutl
