// Bridges from the base and 3D libraries to the framework.
#include "app/system/bridges.h"

#include <cstring>

#include "base/lerr.h"
#include "framework/tsl_core.h"
#include "framework/tsl_msw_log.h"
#include "platform/sys/codepage.h"

namespace {

// A code page 932 name as the framework's path: at most 263 units, every "\" turned into "/".
void FrameworkName(const char* name, char16_t (&out)[264]) {
  int n = sys::MultiByteToWideChar932(name, -1, out, 264);
  if (n <= 0) out[0] = 0;
  out[263] = 0;
  for (char16_t* p = out; *p; ++p)
    if (*p == u'\\') *p = u'/';
}

class FileSystemLock {
 public:
  FileSystemLock() { tslFileSystemLockEnter(); }
  ~FileSystemLock() { tslFileSystemLockLeave(); }
};

}  // namespace

DDataTessel::~DDataTessel() {
  if (stream) tslFileClose(stream);
}

int32_t DDataTessel::Write(const void* buffer, int32_t n) {
  FileSystemLock lock;
  uint64_t written = 0;
  if (n < 0 || tslFailed(tslFileWrite(stream, buffer, uint64_t(n), &written))) return -1;
  return int32_t(written);
}

int32_t DDataTessel::Read(void* buffer, int32_t n) {
  FileSystemLock lock;
  uint64_t got = 0;
  if (n < 0 || tslFailed(tslFileRead(stream, uint64_t(n), buffer, &got))) return -1;
  return int32_t(got);
}

bool DDataTessel::Seek(int32_t position, int32_t origin) {
  const int from = origin == kSeekBegin ? 0 : origin == kSeekEnd ? 2 : 1;
  return !tslFailed(tslFileSeek(stream, from, int64_t(position)));
}

int32_t DDataTessel::Tell() {
  FileSystemLock lock;
  uint64_t pos = 0;
  if (tslFailed(tslFileTell(stream, &pos))) return -1;
  return int32_t(uint32_t(pos));
}

int32_t DDataTessel::GetSize() {
  uint64_t size = 0;
  if (tslFailed(tslFileGetSize(stream, &size))) return -1;
  return int32_t(uint32_t(size));
}

bool DDataTessel::Truncate() { return !tslFailed(tslFileTruncate(stream)); }
bool DDataTessel::Flush() { return !tslFailed(tslFileFlush(stream)); }

DDataTesselLog& DDataTesselLog::instance() {
  static DDataTesselLog log;
  return log;
}

int32_t DDataTesselLog::Write(const void* buffer, int32_t n) {
  char bytes[kMaxBytes + 1];
  int32_t kept = n < 0 ? 0 : n > kMaxBytes ? kMaxBytes : n;
  std::memcpy(bytes, buffer, size_t(kept));
  // A double-byte character that the cut splits is dropped whole.
  for (int32_t i = 0; i < kept; ++i) {
    if (!sys::IsLeadByte932(static_cast<unsigned char>(bytes[i]))) continue;
    if (i + 1 >= kept) kept = i;
    ++i;
  }
  bytes[kept] = 0;
  char16_t text[kMaxBytes + 1];
  int units = sys::MultiByteToWideChar932(bytes, -1, text, kMaxBytes + 1);
  if (units <= 0) text[0] = 0;
  text[kMaxBytes] = 0;
  TslSpinGuard guard(tslReportLock());
  if (tslMswLogFile) {
    uint32_t written = 0;
    tslFileWriteText(tslMswLogFile, text, uint32_t(std::char_traits<char16_t>::length(text)), &written);
  }
  return n;
}

bool LFmTessel::Exists(const char* name) {
  char16_t path[264];
  FrameworkName(name, path);
  return !tslFailed(tslFileExists(path));
}

void LFmTessel::OpenData(zutl::DFile& out, const char* name, uint32_t flags) {
  const bool always = (flags & kAlways) != 0, fresh = (flags & kNew) != 0;
  if (always && !fresh) lerrFatal("[LFmTessel::OpenData] \x96\xA2\x83T\x83|\x81[\x83g(ALWAYS)");
  if (fresh && !always) lerrFatal("[LFmTessel::OpenData] \x96\xA2\x83T\x83|\x81[\x83g(NEW)");
  const int kind = (flags & kRead) ? 0 : 2;
  char16_t path[264];
  FrameworkName(name, path);
  TSL_FILE* stream = tslFileOpen(kind, path, (always && fresh) ? 1u : 0u);
  if (!stream)
    lerrFatal("\x83t\x83@\x83" "C\x83\x8B \"%s\" \x82\xF0\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81" "B", name);
  zutl::rcptr<DDataTessel> holder;
  holder.Create();
  holder->stream = stream;
  out.OpenOverride(name, zutl::rcptr<zutl::DDataOverride>(holder));
}
