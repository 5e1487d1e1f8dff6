// Raw file access by descriptor, for the framework's data files: open, positioned read and write,
// length, truncation, commit to disk; regular-file and directory tests; and the case-insensitive
// lookup of a path, component by component, that stands in for a file system whose names ignore
// case. Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sys {

constexpr int kBadFd = -1;

// Read only; the file must exist.
int OpenRead(const std::string& path);
// Write only. With create the file is made (read and write permission) or cut to zero length;
// without it the file must exist and is not cut.
int OpenWrite(const std::string& path, bool create);
void CloseFd(int fd);
// Whole transfers at an absolute offset, retried on interruption; the count moved, -1 on error.
int64_t ReadAt(int fd, void* dst, size_t n, uint64_t offset);
int64_t WriteAt(int fd, const void* src, size_t n, uint64_t offset);
// The length, or -1.
int64_t FdLength(int fd);
bool FdTruncate(int fd, uint64_t length);
bool FdCommit(int fd);

bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);

// The path as it exists on disk, each component matched exactly first and then without regard
// to ASCII letter case. With parentOnly, only the directories are matched and the last component
// is kept as written (when the file itself does not exist yet). Returns false when a component
// is missing; out then holds the path as written.
bool FindPathNoCase(const std::string& path, std::string* out, bool parentOnly = false);

}  // namespace sys
