// Files over POSIX descriptors with 64-bit offsets.
#include "platform/sys/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sys/codepage.h"

namespace sys {

std::string PathFrom932(const char* name932) {
  if (name932 == nullptr) return std::string();
  std::string utf8 = Cp932ToUtf8(name932);
  for (char& c : utf8)
    if (c == '\\') c = '/';
  return utf8;
}

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool SameNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool FindPathNoCase(const std::string& utf8, std::string& found) {
  if (utf8.empty()) return false;
  if (Exists(utf8)) {
    found = utf8;
    return true;
  }
  // Walk component by component from the root or the current folder.
  std::string out = utf8[0] == '/' ? "/" : "";
  size_t i = utf8[0] == '/' ? 1 : 0;
  while (i <= utf8.size()) {
    size_t j = utf8.find('/', i);
    if (j == std::string::npos) j = utf8.size();
    std::string part = utf8.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      out += part;
    } else {
      std::string exact = out + part;
      if (!Exists(exact)) {
        DIR* d = ::opendir(out.empty() ? "." : out.c_str());
        if (d == nullptr) return false;
        std::string match;
        while (dirent* e = ::readdir(d)) {
          if (SameNoCase(part, e->d_name)) {
            match = e->d_name;
            break;
          }
        }
        ::closedir(d);
        if (match.empty()) return false;
        part = match;
      }
      out += part;
    }
    if (j < utf8.size()) out += '/';
  }
  if (!Exists(out)) return false;
  found = out;
  return true;
}

FileHandle CreateFile(const char* name932, uint32_t access, uint32_t disposition) {
  std::string path = PathFrom932(name932);
  if (path.empty()) return kInvalidFileHandle;
  int flags = O_CLOEXEC;
  bool rd = (access & kGenericRead) != 0;
  bool wr = (access & kGenericWrite) != 0;
  if (rd && wr)
    flags |= O_RDWR;
  else if (wr)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  switch (disposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting:
      if (!wr) return kInvalidFileHandle;
      flags |= O_TRUNC;
      break;
    default: return kInvalidFileHandle;
  }
  if (disposition == kOpenExisting || disposition == kOpenAlways || disposition == kTruncateExisting) {
    std::string found;
    if (FindPathNoCase(path, found)) path = found;
  }
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return kInvalidFileHandle;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  return fd;
}

bool ReadFile(FileHandle h, void* buffer, uint32_t n, uint32_t* done) {
  if (done) *done = 0;
  if (h < 0) return false;
  uint32_t total = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  while (total < n) {
    ssize_t r = ::read(int(h), p + total, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    total += uint32_t(r);
  }
  if (done) *done = total;
  return true;
}

bool WriteFile(FileHandle h, const void* buffer, uint32_t n, uint32_t* done) {
  if (done) *done = 0;
  if (h < 0) return false;
  uint32_t total = 0;
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (total < n) {
    ssize_t r = ::write(int(h), p + total, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    total += uint32_t(r);
  }
  if (done) *done = total;
  return true;
}

bool SetFilePointer(FileHandle h, int64_t distance, uint32_t method, int64_t* newPosition) {
  if (h < 0) return false;
  int whence = method == kFileBegin ? SEEK_SET : method == kFileCurrent ? SEEK_CUR : method == kFileEnd ? SEEK_END : -1;
  if (whence < 0) return false;
  off_t r = ::lseek(int(h), off_t(distance), whence);
  if (r < 0) return false;
  if (newPosition) *newPosition = int64_t(r);
  return true;
}

int64_t GetFileSize(FileHandle h) {
  struct stat st;
  if (h < 0 || ::fstat(int(h), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool FlushFileBuffers(FileHandle h) {
  if (h < 0) return false;
  // Pipes and terminals cannot be synced; their data is already handed over.
  return ::fsync(int(h)) == 0 || errno == EINVAL || errno == EROFS;
}

bool CloseHandle(FileHandle h) { return h >= 0 && ::close(int(h)) == 0; }

bool IsRegularFile932(const char* name932) {
  std::string path = PathFrom932(name932);
  std::string found;
  if (!FindPathNoCase(path, found)) return false;
  struct stat st;
  return ::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {
std::atomic<DebugOutputHook> gHook{nullptr};
std::atomic<void*> gHookContext{nullptr};
}  // namespace

void OutputDebugStringA(const char* text) {
  if (text == nullptr) return;
  DebugOutputHook hook = gHook.load();
  if (hook != nullptr) {
    hook(text, gHookContext.load());
    return;
  }
  static const bool toStderr = std::getenv("VEL_DEBUG_OUTPUT") != nullptr;
  if (toStderr) std::fputs(text, stderr);
}

void SetDebugOutputHook(DebugOutputHook hook, void* context) {
  gHookContext.store(context);
  gHook.store(hook);
}



bool MoveFileReplace(const char* from932, const char* to932) {
  return ::rename(PathFrom932(from932).c_str(), PathFrom932(to932).c_str()) == 0;
}

}  // namespace sys
