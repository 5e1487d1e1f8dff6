// Definition-text scanning a character at a time.
#include "base/ltxt.h"

#include "platform/sys/codepage.h"

namespace {

constexpr uint32_t kFullWidthSpace = 0x8140;

inline bool IsEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

// The character at p and its byte length; length 0 at an end of line. A lead byte followed by an
// end of line stands alone, so the end of line is never swallowed as a trail byte.
inline uint32_t Peek(const char* p, uint32_t* length) {
  if (IsEnd(p[0])) {
    *length = 0;
    return 0;
  }
  auto lead = static_cast<unsigned char>(p[0]);
  if (sys::IsLeadByte932(lead) && !IsEnd(p[1])) {
    *length = 2;
    return uint32_t(lead) << 8 | static_cast<unsigned char>(p[1]);
  }
  *length = 1;
  return lead;
}

inline bool IsBlank(uint32_t c) { return c == '\t' || c == ' ' || c == kFullWidthSpace; }

}  // namespace

uint32_t ltxtGetChar(const char*& cursor) {
  uint32_t n;
  uint32_t c = Peek(cursor, &n);
  cursor += n;
  return c;
}

void ltxtSkipBlank(const char*& cursor) {
  for (;;) {
    uint32_t n;
    uint32_t c = Peek(cursor, &n);
    if (n == 0 || !IsBlank(c)) return;
    cursor += n;
  }
}

void ltxtSkipLine(const char*& cursor) {
  while (!IsEnd(*cursor)) {
    uint32_t n;
    Peek(cursor, &n);
    cursor += n;
  }
  while (*cursor == '\r' || *cursor == '\n') ++cursor;
}

const char* ltxtGetToken(const char*& cursor, char* buffer, uint32_t size) {
  ltxtSkipBlank(cursor);
  const char* start = cursor;
  uint32_t used = 0;
  for (;;) {
    uint32_t n;
    uint32_t c = Peek(cursor, &n);
    if (n == 0 || IsBlank(c)) break;
    if (used + n + 1 <= size) {
      for (uint32_t i = 0; i < n; ++i) buffer[used + i] = cursor[i];
      used += n;
    }
    cursor += n;
  }
  if (size != 0) buffer[used] = 0;
  return start;
}

void ltxtParseNameValue(const char*& cursor, const char** nameStart, uint32_t* nameLength, const char** valueStart,
                        uint32_t* valueLength, bool* endOfLine) {
  bool localFlag = false;
  bool& eol = endOfLine != nullptr ? *endOfLine : localFlag;
  if (nameStart) *nameStart = nullptr;
  if (nameLength) *nameLength = 0;
  if (valueStart) *valueStart = nullptr;
  if (valueLength) *valueLength = 0;
  if (eol) return;

  ltxtSkipBlank(cursor);
  if (nameStart) *nameStart = cursor;
  uint32_t nlen = 0;
  for (;;) {
    uint32_t n;
    uint32_t c = Peek(cursor, &n);
    if (n == 0) {
      eol = true;
      if (nameLength) *nameLength = nlen;
      return;
    }
    if (IsBlank(c)) {
      cursor += n;
      break;
    }
    if (c == '=') break;
    nlen += n;
    cursor += n;
  }
  if (nameLength) *nameLength = nlen;

  ltxtSkipBlank(cursor);
  if (*cursor != '=') return;
  ++cursor;
  ltxtSkipBlank(cursor);
  if (valueStart) *valueStart = cursor;
  uint32_t vlen = 0;
  // Takes one character into the value; false at an end of line (which sets the flag).
  auto take = [&]() -> bool {
    uint32_t n;
    Peek(cursor, &n);
    if (n == 0) {
      eol = true;
      return false;
    }
    vlen += n;
    cursor += n;
    return true;
  };
  for (;;) {
    uint32_t n;
    uint32_t c = Peek(cursor, &n);
    if (n == 0) {
      eol = true;
      break;
    }
    if (c == '\\') {
      take();
      if (!take()) break;
      continue;
    }
    if (IsBlank(c)) {
      cursor += n;
      break;
    }
    if (c == '"') {
      take();
      bool open = true;
      while (open) {
        uint32_t m;
        uint32_t d = Peek(cursor, &m);
        if (m == 0) {
          eol = true;
          break;
        }
        if (d == '\\') {
          take();
          if (!take()) break;
        } else {
          take();
          if (d == '"') open = false;
        }
      }
      if (open) break;
      continue;
    }
    take();
  }
  if (valueLength) *valueLength = vlen;
}

void ltxtUnquote(char* destination, uint32_t size, const char* source) {
  if (size == 0) return;
  uint32_t used = 0;
  const char* p = source;
  auto copy = [&](const char* from, uint32_t n) {
    if (used + n + 1 <= size) {
      for (uint32_t i = 0; i < n; ++i) destination[used + i] = from[i];
      used += n;
    }
  };
  for (;;) {
    uint32_t n;
    uint32_t c = Peek(p, &n);
    if (n == 0) break;
    if (c == '\\') {
      p += n;
      c = Peek(p, &n);
      if (n == 0) break;
      const char* at = p;
      p += n;
      copy(at, n);
      continue;
    }
    if (c == '"') {
      // Open or close a group; inside one, blanks are ordinary characters and so is everything
      // else but the closing quote and escapes, which are handled the same way as outside.
      p += n;
      continue;
    }
    const char* at = p;
    p += n;
    copy(at, n);
  }
  destination[used] = 0;
}

void ltxtCopyUnquote(char* destination, const char* text, uint32_t length) {
  uint32_t n = 0;
  if (text != nullptr) {
    uint32_t limit = length < 263 ? length : 263;
    while (n < limit && text[n] != 0) {
      destination[n] = text[n];
      ++n;
    }
  }
  destination[n] = 0;
  ltxtUnquote(destination, 264, destination);
}
