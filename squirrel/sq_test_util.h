// Helpers shared by the machine's tests: a machine whose print goes to a string, streams in
// memory, compiling or loading a script, and byte mutations of a stream for the fuzz runs.
#pragma once

#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "squirrel.h"

namespace sqtest {

inline std::string& Printed() {
  static std::string s;
  return s;
}

inline std::string ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      i++;
    }
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | (c >> 18));
      out += (char)(0x80 | ((c >> 12) & 0x3F));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::u16string FromAscii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

inline void PrintToString(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  if (std::u16string_view(fmt) == u"%s") Printed() += ToUtf8(va_arg(args, const SQChar*));
  va_end(args);
}

struct MemStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  static SQInteger Read(SQUserPointer up, SQUserPointer dst, SQInteger size) {
    MemStream* m = static_cast<MemStream*>(up);
    if (size < 0 || m->pos + (size_t)size > m->bytes.size()) return -1;
    memcpy(dst, m->bytes.data() + m->pos, (size_t)size);
    m->pos += (size_t)size;
    return size;
  }
  static SQInteger Write(SQUserPointer up, SQUserPointer src, SQInteger size) {
    MemStream* m = static_cast<MemStream*>(up);
    const uint8_t* p = static_cast<const uint8_t*>(src);
    m->bytes.insert(m->bytes.end(), p, p + size);
    return size;
  }
};

inline std::string LastError(HSQUIRRELVM v) {
  sq_getlasterror(v);
  const SQChar* s = nullptr;
  std::string out = "(not a string)";
  if (SQ_SUCCEEDED(sq_getstring(v, -1, &s))) out = ToUtf8(s);
  sq_pop(v, 1);
  return out;
}

// Compiles source and leaves the closure on the stack; false (error in *err) when it fails.
inline bool Compile(HSQUIRRELVM v, std::string_view src, std::string* err = nullptr) {
  std::u16string s = FromAscii(src);
  if (SQ_FAILED(sq_compilebuffer(v, s.data(), (SQInteger)s.size(), u"test", SQFalse))) {
    if (err) *err = LastError(v);
    return false;
  }
  return true;
}

inline bool Load(HSQUIRRELVM v, const std::vector<uint8_t>& bytes, std::string* err = nullptr) {
  MemStream m{bytes, 0};
  if (SQ_FAILED(sq_readclosure(v, MemStream::Read, &m))) {
    if (err) *err = LastError(v);
    return false;
  }
  return true;
}

inline std::vector<uint8_t> Save(HSQUIRRELVM v) {
  MemStream m;
  sq_writeclosure(v, MemStream::Write, &m);
  return m.bytes;
}

inline std::string SharedDir() {
  const char* e = getenv("VEL_SHARED_DIR");
  return e ? e : "../../shared";
}

// A 32-bit little-endian value written over the four bytes at `at`.
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(x >> (8 * i));
}

// One to four random edits of a stream: a byte replaced, a bit flipped, a word set to a value
// near a boundary, or the stream cut short.
inline std::vector<uint8_t> MutateBytes(std::vector<uint8_t> b, std::mt19937& rng) {
  const uint32_t interesting[] = {0, 1, 2, 0xFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x3D, 0x100};
  const int edits = 1 + (int)(rng() % 4);
  for (int e = 0; e < edits && !b.empty(); e++) {
    size_t at = rng() % b.size();
    switch (rng() % 4) {
      case 0: b[at] = (uint8_t)rng(); break;
      case 1: b[at] ^= (uint8_t)(1u << (rng() % 8)); break;
      case 2:
        if (at + 4 <= b.size()) Put32(b, at, interesting[rng() % (sizeof(interesting) / 4)]);
        break;
      case 3: b.resize(at); break;
    }
  }
  return b;
}

}  // namespace sqtest
