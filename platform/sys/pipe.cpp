#include "platform/sys/pipe.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sys {

bool PeekPipe(int fd, uint32_t* available) {
  if (available) *available = 0;
  if (fd < 0) return false;
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0 || n < 0) return false;
  if (available) *available = static_cast<uint32_t>(n);
  return true;
}

bool ReadPipe(int fd, void* buffer, uint32_t count, uint32_t* read) {
  uint32_t done = 0;
  bool ok = fd >= 0;
  while (ok && done < count) {
    const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      ok = false;
    }
  }
  if (read) *read = done;
  return ok;
}

}  // namespace sys
