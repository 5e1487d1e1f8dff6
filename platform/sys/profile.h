// Ini files with the behaviour of the system's profile functions: sections and keys matched
// without regard to ASCII case, values trimmed of blanks and of one pair of enclosing quotes,
// defaults for what is missing, and writes that create the file and the section as needed.
// Files are UTF-8 (a byte order mark is accepted); the path is UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace sys {

// Copies the value (or the default, null meaning empty) into out, cut to capacity - 1
// characters, and returns the characters copied.
uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* def,
                                 char16_t* out, uint32_t capacity, const std::string& path);
// The value's leading decimal integer (an optional sign, then digits; none gives 0), or the
// default when the key is missing.
int32_t GetPrivateProfileInt(const char16_t* section, const char16_t* key, int32_t def,
                             const std::string& path);
// Sets the value; a null value removes the key, a null key removes the section. The file is
// written whole to a temporary name and then renamed, so a failed write leaves the old file.
bool WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const std::string& path);

}  // namespace sys
