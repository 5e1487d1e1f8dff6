// Files by name and handle, shaped like the system calls the libraries were written against.
//
// Names arrive as code page 932 bytes with '\' or '/' separators; they are converted to UTF-8 only
// here, at the operating-system call. A file opened as existing is found case-insensitively when
// its exact name does not exist, as it would be on the original's file system. Offsets are 64-bit.
#pragma once

#include <cstdint>
#include <string>

namespace sys {

using FileHandle = intptr_t;
constexpr FileHandle kInvalidFileHandle = -1;

// Access bits.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;

// Creation dispositions by their system values.
constexpr uint32_t kCreateNew = 1;        // fails when the file exists
constexpr uint32_t kCreateAlways = 2;     // an existing file is emptied
constexpr uint32_t kOpenExisting = 3;     // fails when the file does not exist
constexpr uint32_t kOpenAlways = 4;       // created when missing
constexpr uint32_t kTruncateExisting = 5;

// Move methods.
constexpr uint32_t kFileBegin = 0;
constexpr uint32_t kFileCurrent = 1;
constexpr uint32_t kFileEnd = 2;

// Converts a code page 932 name to the UTF-8 path given to the system ('\' becomes '/'; a trail
// byte equal to '\' is part of its character and stays).
std::string PathFrom932(const char* name932);

// Finds an existing path whose components match name case-insensitively (ASCII letters); the exact
// name is tried first. Returns false when nothing matches.
bool FindPathNoCase(const std::string& utf8, std::string& found);

// kInvalidFileHandle on failure.
FileHandle CreateFile(const char* name932, uint32_t access, uint32_t disposition);
// Reads or writes up to n bytes; *done gets the count moved (0 at the end of a file).
bool ReadFile(FileHandle h, void* buffer, uint32_t n, uint32_t* done);
bool WriteFile(FileHandle h, const void* buffer, uint32_t n, uint32_t* done);
// Moves the file pointer; *newPosition (optional) gets the new absolute position. A move to a
// negative position fails and leaves the pointer where it was.
bool SetFilePointer(FileHandle h, int64_t distance, uint32_t method, int64_t* newPosition);
// The size in bytes, or -1.
int64_t GetFileSize(FileHandle h);
bool FlushFileBuffers(FileHandle h);
bool CloseHandle(FileHandle h);

// Replaces the file to932 by the file from932 in one step (the old file stays whole until then).
bool MoveFileReplace(const char* from932, const char* to932);

// File status by code page 932 name (found case-insensitively): exists and is a regular file.
bool IsRegularFile932(const char* name932);

// Prints to the debugger output stand-in. By default the text is dropped unless the environment
// variable VEL_DEBUG_OUTPUT is set, in which case it goes to standard error. A hook installed by a
// test receives every text instead; null restores the default.
using DebugOutputHook = void (*)(const char* text, void* context);
void OutputDebugStringA(const char* text);
void SetDebugOutputHook(DebugOutputHook hook, void* context);

}  // namespace sys
