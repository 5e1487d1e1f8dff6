// The framework's printf-style formatter over UTF-16 text.
//
// Arguments travel as a typed list instead of a C variadic list, so a 64-bit value, a pointer and
// a 32-bit integer can never be read as one another. The conversions keep the rules callers were
// written against: "%d", "%i", "%u", "%x", "%X", "%ld", "%lu", "%lx" read 32 bits (the low 32 bits
// of whatever integer is passed); "%lld", "%llu", "%llx" and "%I64d" read 64 bits; "%hd" reads 16.
// "%s" takes a code page 932 byte string (char*), "%ls" and "%S" a UTF-16 string (char16_t*)
// (either string given to the other conversion is still read as what it is, never reinterpreted),
// "%c" one byte, "%lc" and "%C" one UTF-16 unit; "%p" prints the pointer in upper-case hex;
// "%f", "%e", "%g" (with flags, width and precision) never depend on the C locale.
//
// Formatting happens in the code page 932 form of the text, so widths and precisions count bytes,
// as the callers' narrow formatter did. The result is all or nothing: a text that does not fit the
// destination's capacity, a code page 932 form longer than 3 * capacity - 3 bytes, a character
// with no code page 932 form (in the format or in an argument), an unknown conversion or a missing
// argument all leave the destination empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct TSL_ARG {
  enum Kind : uint8_t { kInt, kUInt, kDouble, kPtr, kStr, kWStr };
  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
    const char* s;
    const char16_t* ws;
  };

  TSL_ARG(const char* v) : kind(kStr), s(v) {}
  TSL_ARG(char* v) : kind(kStr), s(v) {}
  TSL_ARG(const char16_t* v) : kind(kWStr), ws(v) {}
  TSL_ARG(char16_t* v) : kind(kWStr), ws(v) {}
  TSL_ARG(std::nullptr_t) : kind(kPtr), p(nullptr) {}
  TSL_ARG(double v) : kind(kDouble), d(v) {}
  TSL_ARG(float v) : kind(kDouble), d(static_cast<double>(v)) {}
  TSL_ARG(char16_t v) : kind(kUInt), u(v) {}
  TSL_ARG(char v) : kind(kInt), i(static_cast<unsigned char>(v)) {}
  TSL_ARG(bool v) : kind(kInt), i(v ? 1 : 0) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  TSL_ARG(T v) : kind(kInt), i(static_cast<int64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
  TSL_ARG(T v) : kind(kUInt), u(static_cast<uint64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TSL_ARG(T v) : TSL_ARG(static_cast<std::underlying_type_t<T>>(v)) {}
  template <class T>
  TSL_ARG(T* v) : kind(kPtr), p(v) {}
};

struct TSL_ARGLIST {
  const TSL_ARG* args;
  size_t count;
};

// Formats into dst (capacity in characters, terminator included). Capacity 0 writes nothing.
void tslStrVPrintf(char16_t* dst, uint32_t capacity, const char16_t* format, TSL_ARGLIST args);

template <class... A>
void tslStrPrintf(char16_t* dst, uint32_t capacity, const char16_t* format, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    tslStrVPrintf(dst, capacity, format, TSL_ARGLIST{nullptr, 0});
  } else {
    const TSL_ARG list[] = {TSL_ARG(a)...};
    tslStrVPrintf(dst, capacity, format, TSL_ARGLIST{list, sizeof...(A)});
  }
}

// The formatter's scratch arrays: set up empty at start-up, freed at shut-down.
void _tslStrInit();
void _tslStrTerm();
