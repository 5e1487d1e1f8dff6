// Descriptor-level file access and the case-insensitive path lookup.
#include "platform/sys/posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace sys {

int OpenRead(const std::string& path) {
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0 && !IsRegularFile(path)) {
    close(fd);
    return kBadFd;
  }
  return fd < 0 ? kBadFd : fd;
}

int OpenWrite(const std::string& path, bool create) {
  int flags = O_WRONLY | O_CLOEXEC;
  if (create) flags |= O_CREAT | O_TRUNC;
  int fd;
  do fd = open(path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? kBadFd : fd;
}

void CloseFd(int fd) {
  if (fd >= 0) close(fd);
}

int64_t ReadAt(int fd, void* dst, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<char*>(dst) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t WriteAt(int fd, const void* src, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, static_cast<const char*>(src) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int64_t FdLength(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool FdTruncate(int fd, uint64_t length) { return ftruncate(fd, static_cast<off_t>(length)) == 0; }

bool FdCommit(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool SameNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

}  // namespace

bool FindPathNoCase(const std::string& path, std::string* out, bool parentOnly) {
  *out = path;
  if (path.empty()) return false;
  if (Exists(path)) return true;
  std::vector<std::string> parts;
  size_t start = 0;
  std::string built;
  if (path[0] == '/') {
    built = "/";
    start = 1;
  }
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& name = parts[k];
    std::string dir = built.empty() ? std::string(".") : built;
    std::string candidate = built + name;
    bool last = k + 1 == parts.size();
    if (!Exists(candidate) && name != "." && name != "..") {
      bool found = false;
      if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
          if (SameNoCase(name, e->d_name)) {
            candidate = built + e->d_name;
            found = true;
            break;
          }
        }
        closedir(d);
      }
      if (!found) {
        if (last && parentOnly) {
          *out = candidate;
          return true;
        }
        return false;
      }
    }
    built = candidate;
    if (!last) built += '/';
  }
  *out = built;
  return true;
}

}  // namespace sys
