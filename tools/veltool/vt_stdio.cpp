// The C-file stream behind the tool's library files.
#include <cerrno>
#include <climits>

#include "tools/veltool/veltool.h"

VtStdioStream::~VtStdioStream() {
  if (f_ != nullptr) std::fclose(f_);
}

int32_t VtStdioStream::Write(const void* buffer, int32_t n) {
  if (n < 0) return -1;
  size_t w = std::fwrite(buffer, 1, size_t(n), f_);
  return w == size_t(n) ? n : -1;
}

int32_t VtStdioStream::Read(void* buffer, int32_t n) {
  if (n < 0) return -1;
  size_t r = std::fread(buffer, 1, size_t(n), f_);
  if (r == 0 && std::ferror(f_)) return -1;
  return int32_t(r);
}

bool VtStdioStream::Seek(int32_t position, int32_t origin) {
  int whence = origin == kSeekBegin ? SEEK_SET : origin == kSeekEnd ? SEEK_END : SEEK_CUR;
  return fseeko(f_, off_t(position), whence) == 0;
}

int32_t VtStdioStream::Tell() {
  off_t t = ftello(f_);
  return (t < 0 || t > INT32_MAX) ? -1 : int32_t(t);
}

int32_t VtStdioStream::GetSize() {
  off_t here = ftello(f_);
  if (here < 0 || fseeko(f_, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(f_);
  fseeko(f_, here, SEEK_SET);
  return (end < 0 || end > INT32_MAX) ? -1 : int32_t(end);
}

bool VtStdioStream::Flush() { return std::fflush(f_) == 0; }

bool VtOpen(zutl::DFile& file, const std::string& path, const char* mode) {
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (f == nullptr) return false;
  zutl::rcptr<VtStdioStream> s;
  s.Create();
  s->Attach(f);
  return file.OpenOverride(path.c_str(), s);
}
