// Wide strings, the tokenizer and the UTF-8 character conversions.
#include "framework/tsl_string.h"

const char16_t* tslStrCopy(const char16_t* src, uint32_t capacity, char16_t* dst) {
  if (capacity == 0) return src;
  uint32_t i = 0;
  while (i + 1 < capacity && src[i]) {
    dst[i] = src[i];
    ++i;
  }
  dst[i] = 0;
  return src + i;
}

size_t tslStrLen(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void tslStrAppend(char16_t* dst, uint32_t capacity, const char16_t* src) {
  uint32_t len = 0;
  while (len < capacity && dst[len]) ++len;
  if (len >= capacity) return;
  tslStrCopy(src, capacity - len, dst + len);
}

bool tslStrEqual(const char16_t* a, const char16_t* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

char16_t tslCharToLower(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xFF21 && c <= 0xFF3A)) return static_cast<char16_t>(c + 32);
  return c;
}

bool tslStrEqualNoCase(const char16_t* a, const char16_t* b, uint32_t n) {
  for (uint32_t i = 0; n == 0xFFFFFFFFu || i < n; ++i) {
    char16_t x = tslCharToLower(a[i]), y = tslCharToLower(b[i]);
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

void tslStrToLower(char16_t* s) {
  for (; *s; ++s) *s = tslCharToLower(*s);
}

bool tslCharIsBlank(char16_t c) { return c == 0x0009 || c == 0x0020 || c == 0x3000; }

bool tslCharIsInvisible(char16_t c) {
  return c <= 0x0008 || c == 0x000B || c == 0x000C || (c >= 0x000E && c <= 0x001F) ||
         (c >= 0x007F && c <= 0x00A0) || c == 0x00AD || (c >= 0x2000 && c <= 0x200F) ||
         c == 0x2011 || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F);
}

bool tslCharIsDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= 0xFF10 && c <= 0xFF19); }

const char16_t* tslStrSkipBlank(const char16_t* s) {
  // The terminator is "invisible" too, so it is tested first.
  while (*s && (tslCharIsBlank(*s) || tslCharIsInvisible(*s))) ++s;
  return s;
}

const char16_t* tslStrGetToken(const char16_t* s, char16_t* dst, uint32_t n, bool stopAtEquals) {
  s = tslStrSkipBlank(s);
  bool quoted = false;
  uint32_t stored = 0;
  auto store = [&](char16_t c) {
    if (dst && stored + 1 < n) dst[stored++] = c;
  };
  for (;;) {
    char16_t c = *s;
    if (c == 0 || c == u'\n' || c == u'\r') break;
    if (!quoted) {
      if (tslCharIsBlank(c) || tslCharIsInvisible(c)) break;
      if (stopAtEquals && (c == u'=' || c == 0xFF1D)) break;
    }
    if (c == u'\\' || c == 0xFFE5) {
      char16_t e = s[1];
      if (e == 0 || e == u'\n' || e == u'\r') {
        ++s;
        break;
      }
      store(e);
      s += 2;
      continue;
    }
    if (c == u'"' || c == 0x201D) {
      quoted = !quoted;
      ++s;
      continue;
    }
    store(c);
    ++s;
  }
  if (dst && n != 0) dst[stored] = 0;
  return s;
}

const char16_t* tslStrSkipItem(const char16_t* s) {
  s = tslStrGetToken(s, nullptr, 0, true);
  s = tslStrSkipBlank(s);
  if (*s == u'=' || *s == 0xFF1D) {
    s = tslStrGetToken(s + 1, nullptr, 0, false);
    s = tslStrSkipBlank(s);
  }
  return s;
}

uint64_t tslByteSwap64(uint64_t v) { return __builtin_bswap64(v); }
uint32_t tslByteSwap32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t tslByteSwap16(uint16_t v) { return __builtin_bswap16(v); }

int _tslUtf8EncodeChar(char16_t u, uint8_t* out) {
  if (u == 0) return 0;
  if (u >= 0x800) {
    out[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    return 3;
  }
  if (u >= 0x80) {
    out[0] = static_cast<uint8_t>(0xC0 | ((u >> 6) & 0x1F));
    out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<uint8_t>(u);
  return 1;
}

int _tslUtf8DecodeChar(const uint8_t* bytes, size_t avail, char16_t* out) {
  auto at = [&](size_t i) -> uint8_t { return i < avail ? bytes[i] : 0; };
  const uint8_t b = at(0);
  if (b == 0) return 0;
  if ((b & 0xF8) == 0xF0) {
    if (!at(1) || !at(2) || !at(3)) return 0;
    *out = u'?';
    return 4;
  }
  if ((b & 0xF0) == 0xE0) {
    if (!at(1) || !at(2)) return 0;
    *out = static_cast<char16_t>((b << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F));
    return 3;
  }
  if ((b & 0xE0) == 0xC0) {
    if (!at(1)) return 0;
    *out = static_cast<char16_t>(((b & 0x1F) << 6) | (at(1) & 0x3F));
    return 2;
  }
  *out = b;
  return 1;
}
