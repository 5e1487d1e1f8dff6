// Framework paths: forward slashes, macros for the per-user folders, and the roots named after
// two slashes. On this system:
//   "//<tmp>/x"           the temporary folder ($TMPDIR)
//   "//<localappdata>/x"  the local application data folder ($XDG_DATA_HOME)
//   "//<userappdata>/x"   the roaming application data folder ($XDG_CONFIG_HOME)
//   "//<other>/x"         the executable's directory
// For these four the application folder, when set, comes between the folder and x. The drive
// form "//D:/x" and the server form "//srv/share/x" name nothing here and are refused: they
// convert to an empty native path. A path beginning with one slash is absolute; any other is
// relative and is resolved against the executable's directory (or a given base).
//
// Every builder writes at most capacity - 1 characters and a terminator (when the capacity is not
// 0) and returns the length of the whole result, so a call with capacity 0 gives the size.
#pragma once

#include <cstdint>
#include <string>

uint32_t tslPathToNative(char16_t* out, uint32_t capacity, const char16_t* path);
uint32_t tslPathFromNative(uint32_t capacity, char16_t* out, const char16_t* native);
uint32_t tslPathResolve(const char16_t* base, char16_t* out, uint32_t capacity, const char16_t* path);
uint32_t tslPathJoin(const char16_t* dir, uint32_t capacity, char16_t* out, const char16_t* name,
                     const char16_t* ext);
// out holds 128 characters.
uint32_t tslPathGetDir(char16_t* out, const char16_t* path);
uint32_t tslPathChangeExt(uint32_t capacity, char16_t* out, const char16_t* path, const char16_t* ext);
// Sets the application folder (a trailing "/" is added when missing); null clears it.
void tslPathSetAppDir(const char16_t* folder);
// "//<localappdata>/" + the executable's base name with the extension; out holds 260 characters.
uint32_t tslMswGetAppFilePath(char16_t* out, const char16_t* ext);
// Creates directories of a native path: every component with allComponents, else the path alone.
bool _tslPathCreateDirs(const char16_t* native, bool allComponents);
const char16_t* tslPathFindFirstSep(const char16_t* s);
const char16_t* tslPathFindLastSep(const char16_t* s);
bool _tslPathIsSep(char16_t c);

// The executable's directory in framework form ("/dir/.../"), set by the file system's start-up.
// Null (re)reads it from the system.
void _tslPathSetExeDir(const char16_t* dir);
// The base of relative paths for the whole run, kept across file-system restarts (framework form,
// ending in "/"); null or empty goes back to the executable's folder.
void _tslPathSetDataDir(const char16_t* dir);
std::u16string _tslPathExeDir();
std::u16string _tslPathAppDir();
// The executable's file name (an empty name gives "") for the application file paths; tests
// may replace it.
void _tslPathSetExeName(const char16_t* name);

// Framework path -> native UTF-8 path, resolved against the executable's directory; empty when
// refused.
std::string _tslPathNativeUtf8(const char16_t* path);
