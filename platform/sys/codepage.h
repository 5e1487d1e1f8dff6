// Code page 932 (Japanese DBCS) <-> UTF-16 conversion and the lead-byte test.
//
// The base, image and 3D libraries keep names and messages as code page 932 byte strings; the
// framework and the scripts use UTF-16. These are the stand-ins for the system's code-page
// conversions, shaped like them: counts in units, -1 for a terminated source, a capacity of 0 to
// ask for the size, 0 returned on failure. The tables come from the C library's converter once,
// so the result never depends on the user's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

// True for the bytes that begin a double-byte character in code page 932 (0x81-0x9F, 0xE0-0xFC).
constexpr bool IsLeadByte932(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The character a double-byte sequence that code page 932 does not define turns into.
constexpr char16_t kUndefinedDbcs = u'\u30FB';

// Converts code page 932 bytes to UTF-16. srclen -1 converts up to and including the terminator.
// With dstcap 0 it returns the number of units needed; otherwise the number written, or 0 when
// they do not fit. A lead byte at the very end of the source converts alone to kUndefinedDbcs.
int MultiByteToWideChar932(const char* src, int srclen, char16_t* dst, int dstcap);

// Converts UTF-16 to code page 932. A unit with no code page 932 form becomes '?' and sets
// *usedDefault when given. srclen -1 converts up to and including the terminator. With dstcap 0
// it returns the number of bytes needed; otherwise the number written, or 0 when they do not fit.
int WideCharToMultiByte932(const char16_t* src, int srclen, char* dst, int dstcap,
                           bool* usedDefault = nullptr);

// Convenience forms over whole strings (no terminator in the view).
std::u16string Cp932ToUtf16(std::string_view s);
// Returns false (and fills what it could, with '?') when a unit has no code page 932 form.
bool Utf16ToCp932(std::u16string_view s, std::string& out);
std::string Utf16ToCp932(std::u16string_view s);

// UTF-8 is the encoding of paths at the operating-system call.
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
std::string Cp932ToUtf8(std::string_view s);
// Returns false when the text holds a character with no code page 932 form.
bool Utf8ToCp932(std::string_view s, std::string& out);

}  // namespace sys
