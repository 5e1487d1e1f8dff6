// Data files: open-file records shared by the streams of one file, buffered reads and writes,
// position scrambling, text lines and big-endian values.
#include "framework/tsl_file.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/tsl_path.h"
#include "framework/tsl_string.h"
#include "platform/sys/codepage.h"
#include "platform/sys/posix_file.h"
#include "platform/sys/thread.h"

// One per open operating-system file; recycled through the free list until shut-down.
struct TSL_FILE_RECORD {
  int fd;
  int mode;          // 1 read, 2 write
  TSL_LIST streams;  // TSL_FILE::link
  TSL_ARRAY name;    // the resolved framework path, lower-cased: the open-file table's key
  TSL_LINK link;     // in the open or the free list
};

namespace {

constexpr int kModeRead = 1;
constexpr int kModeWrite = 2;

sys::CriticalSection& Lock() {
  static sys::CriticalSection* cs = new sys::CriticalSection(4096);  // lives to the very end
  return *cs;
}

struct FileSystem {
  bool ready = false;
  TSL_LIST open;
  TSL_LIST free;
  TSL_HASH table;
  TSL_POOL streams;
};

FileSystem g_fs;

void EnsureInit() {
  if (g_fs.ready) return;
  tslListInit(&g_fs.open, offsetof(TSL_FILE_RECORD, link), nullptr, nullptr);
  tslListInit(&g_fs.free, offsetof(TSL_FILE_RECORD, link), nullptr, nullptr);
  tslHashInit(&g_fs.table, 256, _tslHashKeyString, _tslHashCompareString, nullptr, nullptr, nullptr);
  tslPoolInit(&g_fs.streams, sizeof(TSL_FILE), 16);
  g_fs.ready = true;
}

void Unscramble(uint8_t* p, uint64_t n, uint64_t offset) {
  for (uint64_t i = 0; i < n; ++i) p[i] ^= static_cast<uint8_t>(offset + i);
}

std::u16string Lowered(const char16_t* path) {
  std::u16string s(path ? path : u"");
  for (char16_t& c : s) c = tslCharToLower(c);
  return s;
}

void DropBuffer(TSL_FILE* f) {
  f->count = 0;
  f->index = 0;
}

bool IsWrite(const TSL_FILE* f) { return f->record->mode == kModeWrite; }

TSL_RESULT InternalFlush(TSL_FILE* f) {
  if (!IsWrite(f)) return TSL_E_NOTWRITABLE;
  if (f->count == 0) return TSL_OK;
  if (f->flags & TSL_FILE_SCRAMBLED) Unscramble(f->buffer, f->count, f->base + f->position);
  int64_t r = sys::WriteAt(f->record->fd, f->buffer, f->count, f->base + f->position);
  uint32_t want = f->count;
  DropBuffer(f);
  if (r < 0) return TSL_E_IO;
  f->position += static_cast<uint64_t>(r);
  return static_cast<uint64_t>(r) == want ? TSL_OK : TSL_E_INCOMPLETE;
}

// Returns the last k delivered bytes to the stream, so the next read starts with them.
void Unread(TSL_FILE* f, uint32_t k) {
  if (k == 0) return;
  if (f->index >= k) {
    f->index -= k;
    f->count += k;
  } else {
    DropBuffer(f);
  }
  f->position -= k;
}

void CloseRecordIfIdle(TSL_FILE_RECORD* rec) {
  if (rec->streams.count != 0) return;
  sys::CloseFd(rec->fd);
  rec->fd = sys::kBadFd;
  tslHashRemove(&g_fs.table, rec->name.data);
  tslListUnlink(&g_fs.open, &rec->link);
  tslListAppend(&g_fs.free, rec);
}

}  // namespace

void tslFileSystemLockEnter() { Lock().Enter(); }
void tslFileSystemLockLeave() { Lock().Leave(); }

TSL_FILE_RECORD* _tslFileRecord(TSL_FILE* f) { return f->record; }

TSL_FILE* _tslFileOpenOnRecord(TSL_FILE_RECORD* rec, uint64_t base, uint64_t size, uint32_t flags) {
  TslFileLockGuard g;
  EnsureInit();
  auto* f = static_cast<TSL_FILE*>(tslPoolAlloc(&g_fs.streams));
  if (!f) return nullptr;
  f->flags = ((flags & TSL_OPEN_SCRAMBLED) ? TSL_FILE_SCRAMBLED : 0) | ((flags & TSL_OPEN_TEXT) ? TSL_FILE_TEXT : 0);
  f->record = rec;
  f->base = base;
  f->size = size;
  f->position = 0;
  f->count = 0;
  f->index = 0;
  tslListAppend(&rec->streams, f);
  if ((f->flags & TSL_FILE_TEXT) && rec->mode == kModeRead && size >= 3) {
    uint8_t mark[3];
    if (sys::ReadAt(rec->fd, mark, 3, base) == 3) {
      if (f->flags & TSL_FILE_SCRAMBLED) Unscramble(mark, 3, base);
      if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) f->flags |= TSL_FILE_BOM;
    }
  }
  return f;
}

TSL_FILE* tslFileOpen(int kind, const char16_t* path, uint32_t flags) {
  if (!path || kind < 0 || kind > 3) return nullptr;
  TslFileLockGuard g;
  EnsureInit();
  if (kind == TSL_FILE_READ) {
    std::u16string lowered = Lowered(path);
    if (!lowered.empty() && lowered.back() == u'/') return nullptr;
    TSL_FILE_RECORD* rec = nullptr;
    TSL_ARCHIVE_ENTRY* entry = nullptr;
    if (_tslArchiveFind(lowered.c_str(), &rec, &entry)) {
      if (TSL_FILE* f = _tslFileOpenOnRecord(rec, entry->offset, entry->size, flags | TSL_OPEN_SCRAMBLED))
        return f;
    }
  }
  // A loose file: the record's name is the resolved path, lower-cased.
  char16_t resolvedBuf[4096];
  if (tslPathResolve(nullptr, resolvedBuf, 4096, path) >= 4096) return nullptr;
  std::u16string name = Lowered(resolvedBuf);
  auto* rec = static_cast<TSL_FILE_RECORD*>(tslHashFind(&g_fs.table, name.c_str()));
  const bool write = kind >= TSL_FILE_WRITE;
  if (rec) {
    // A file open for writing is not shared, and one open for reading cannot be written.
    if (rec->mode == kModeWrite || write) return nullptr;
    int64_t len = sys::FdLength(rec->fd);
    if (len < 0) return nullptr;
    return _tslFileOpenOnRecord(rec, 0, static_cast<uint64_t>(len), flags);
  }
  char16_t nativeBuf[4096];
  if (tslPathToNative(nativeBuf, 4096, resolvedBuf) >= 4096) return nullptr;
  std::string native = sys::Utf16ToUtf8(nativeBuf);
  if (native.empty()) return nullptr;
  std::string actual;
  int fd;
  uint64_t size = 0;
  if (write) {
    sys::FindPathNoCase(native, &actual, true);
    fd = sys::OpenWrite(actual, (flags & TSL_OPEN_CREATE) != 0);
  } else {
    sys::FindPathNoCase(native, &actual);
    fd = sys::OpenRead(actual);
    if (fd != sys::kBadFd) {
      int64_t len = sys::FdLength(fd);
      if (len < 0) {
        sys::CloseFd(fd);
        return nullptr;
      }
      size = static_cast<uint64_t>(len);
    }
  }
  if (fd == sys::kBadFd) return nullptr;
  rec = static_cast<TSL_FILE_RECORD*>(tslListGetFirst(&g_fs.free));
  if (rec) {
    tslListUnlink(&g_fs.free, &rec->link);
  } else {
    rec = static_cast<TSL_FILE_RECORD*>(tslCheckAlloc(std::calloc(1, sizeof(TSL_FILE_RECORD))));
    if (!rec) {
      sys::CloseFd(fd);
      return nullptr;
    }
    tslArrayInit(&rec->name, sizeof(char16_t), 32, nullptr);
  }
  rec->fd = fd;
  rec->mode = write ? kModeWrite : kModeRead;
  tslListInit(&rec->streams, offsetof(TSL_FILE, link), nullptr, nullptr);
  auto* chars = static_cast<char16_t*>(tslArrayResize(&rec->name, name.size() + 1));
  std::memcpy(chars, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  tslListAppend(&g_fs.open, rec);
  tslHashInsert(&g_fs.table, rec->name.data, rec);
  return _tslFileOpenOnRecord(rec, 0, size, flags);
}

void tslFileClose(TSL_FILE* f) {
  if (!f) return;
  TslFileLockGuard g;
  if (IsWrite(f)) InternalFlush(f);
  TSL_FILE_RECORD* rec = f->record;
  tslListUnlink(&rec->streams, &f->link);
  tslPoolFreeCallback(&g_fs.streams, f);
  CloseRecordIfIdle(rec);
}

TSL_RESULT tslFileExists(const char16_t* path) {
  if (!path) return TSL_E_NOTFOUND;
  TslFileLockGuard g;
  EnsureInit();
  std::u16string lowered = Lowered(path);
  if (lowered.empty() || _tslPathIsSep(lowered.back())) return TSL_E_NOTFOUND;
  TSL_FILE_RECORD* rec;
  TSL_ARCHIVE_ENTRY* entry;
  if (_tslArchiveFind(lowered.c_str(), &rec, &entry)) return TSL_OK;
  std::string native = _tslPathNativeUtf8(path);
  if (native.empty()) return TSL_E_NOTFOUND;
  std::string actual;
  if (!sys::FindPathNoCase(native, &actual)) return TSL_E_NOTFOUND;
  return sys::IsRegularFile(actual) ? TSL_OK : TSL_E_NOTFOUND;
}

TSL_RESULT _tslFileMakeDir(const char16_t* path) {
  TslFileLockGuard g;
  std::string native = _tslPathNativeUtf8(path);
  if (native.empty()) return TSL_E_NOTWRITABLE;
  std::u16string wide = sys::Utf8ToUtf16(native);
  return _tslPathCreateDirs(wide.c_str(), true) ? TSL_OK : TSL_E_NOTWRITABLE;
}

TSL_RESULT tslFileRead(TSL_FILE* f, uint64_t n, void* dst, uint64_t* got) {
  uint64_t delivered = 0;
  if (got) *got = 0;
  if (!f || IsWrite(f)) return TSL_E_IO;
  auto* out = static_cast<uint8_t*>(dst);
  uint64_t left = f->position < f->size ? f->size - f->position : 0;
  if (n > left) n = left;
  if (f->count >= n) {
    std::memcpy(out, f->buffer + f->index, static_cast<size_t>(n));
    f->index += static_cast<uint32_t>(n);
    f->count -= static_cast<uint32_t>(n);
    f->position += n;
    if (got) *got = n;
    return TSL_OK;
  }
  std::memcpy(out, f->buffer + f->index, f->count);
  delivered = f->count;
  f->position += f->count;
  DropBuffer(f);
  uint64_t rest = n - delivered;
  const uint64_t at = f->base + f->position;
  if (rest >= TSL_FILE_BUFFER) {
    int64_t r = sys::ReadAt(f->record->fd, out + delivered, static_cast<size_t>(rest), at);
    if (r < 0) {
      if (got) *got = delivered;
      return TSL_E_IO;
    }
    if (f->flags & TSL_FILE_SCRAMBLED) Unscramble(out + delivered, static_cast<uint64_t>(r), at);
    f->position += static_cast<uint64_t>(r);
    delivered += static_cast<uint64_t>(r);
  } else {
    uint64_t want = f->size - f->position;
    if (want > TSL_FILE_BUFFER) want = TSL_FILE_BUFFER;
    int64_t r = sys::ReadAt(f->record->fd, f->buffer, static_cast<size_t>(want), at);
    if (r < 0) {
      if (got) *got = delivered;
      return TSL_E_IO;
    }
    if (f->flags & TSL_FILE_SCRAMBLED) Unscramble(f->buffer, static_cast<uint64_t>(r), at);
    f->count = static_cast<uint32_t>(r);
    uint64_t m = rest < f->count ? rest : f->count;
    std::memcpy(out + delivered, f->buffer, static_cast<size_t>(m));
    f->index = static_cast<uint32_t>(m);
    f->count -= static_cast<uint32_t>(m);
    f->position += m;
    delivered += m;
  }
  if (got) *got = delivered;
  return TSL_OK;
}

TSL_RESULT tslFileWrite(TSL_FILE* f, const void* src, uint64_t n, uint64_t* written) {
  if (written) *written = 0;
  // Writing into a read stream's buffer would corrupt what it reads next.
  if (!f || !IsWrite(f)) return TSL_E_IO;
  const auto* in = static_cast<const uint8_t*>(src);
  uint64_t done = 0;
  while (done < n) {
    uint64_t chunk = TSL_FILE_BUFFER - f->index;
    if (chunk > n - done) chunk = n - done;
    std::memcpy(f->buffer + f->index, in + done, static_cast<size_t>(chunk));
    f->index += static_cast<uint32_t>(chunk);
    f->count = f->index;
    done += chunk;
    if (f->index == TSL_FILE_BUFFER && InternalFlush(f) != TSL_OK) {
      if (written) *written = done;
      return TSL_E_IO;
    }
  }
  if (written) *written = done;
  return TSL_OK;
}

TSL_RESULT tslFileFlush(TSL_FILE* f) {
  if (!f) return TSL_E_INCOMPLETE;
  TslFileLockGuard g;
  if (InternalFlush(f) != TSL_OK) return TSL_E_INCOMPLETE;
  return sys::FdCommit(f->record->fd) ? TSL_OK : TSL_E_INCOMPLETE;
}

TSL_RESULT tslFileGetSize(TSL_FILE* f, uint64_t* size) {
  TslFileLockGuard g;
  if (!IsWrite(f)) {
    *size = f->size;
    return TSL_OK;
  }
  int64_t len = sys::FdLength(f->record->fd);
  if (len < 0) return TSL_E_IO;
  *size = static_cast<uint64_t>(len);
  return TSL_OK;
}

TSL_RESULT tslFileTell(TSL_FILE* f, uint64_t* pos) {
  TslFileLockGuard g;
  *pos = IsWrite(f) ? f->position + f->count : f->position;
  return TSL_OK;
}

TSL_RESULT tslFileSeek(TSL_FILE* f, int origin, int64_t offset) {
  TslFileLockGuard g;
  auto fail = [&] {
    f->position = 0;
    DropBuffer(f);
    return TSL_E_IO;
  };
  uint64_t end;
  if (IsWrite(f)) {
    if (InternalFlush(f) != TSL_OK) return fail();
    int64_t len = sys::FdLength(f->record->fd);
    if (len < 0) return fail();
    end = static_cast<uint64_t>(len);
  } else {
    end = f->size;
  }
  int64_t from;
  if (origin == 0) from = 0;
  else if (origin == 1) from = static_cast<int64_t>(f->position);
  else if (origin == 2) from = static_cast<int64_t>(end);
  else return fail();
  int64_t target;
  if (__builtin_add_overflow(from, offset, &target) || target < 0 || static_cast<uint64_t>(target) > end)
    return fail();
  uint64_t t = static_cast<uint64_t>(target);
  if (!IsWrite(f)) {
    if (t < f->position) {
      DropBuffer(f);
    } else {
      uint64_t d = t - f->position;
      if (d < f->count) {
        f->index += static_cast<uint32_t>(d);
        f->count -= static_cast<uint32_t>(d);
      } else {
        DropBuffer(f);
      }
    }
  }
  f->position = t;
  return TSL_OK;
}

TSL_RESULT tslFileTruncate(TSL_FILE* f) {
  TslFileLockGuard g;
  if (InternalFlush(f) != TSL_OK) return TSL_E_IO;
  return sys::FdTruncate(f->record->fd, f->base + f->position) ? TSL_OK : TSL_E_IO;
}

namespace {

TSL_RESULT ReadExact(TSL_FILE* f, void* dst, uint64_t n) {
  uint64_t got = 0;
  if (tslFileRead(f, n, dst, &got) != TSL_OK || got != n) return TSL_E_IO;
  return TSL_OK;
}

TSL_RESULT WriteExact(TSL_FILE* f, const void* src, uint64_t n) {
  uint64_t put = 0;
  if (tslFileWrite(f, src, n, &put) != TSL_OK || put != n) return TSL_E_IO;
  return TSL_OK;
}

}  // namespace

TSL_RESULT tslFileReadU32(TSL_FILE* f, uint32_t* v) {
  TslFileLockGuard g;
  uint8_t b[4];
  if (ReadExact(f, b, 4) != TSL_OK) return TSL_E_IO;
  *v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return TSL_OK;
}

TSL_RESULT tslFileReadU64(TSL_FILE* f, uint64_t* v) {
  TslFileLockGuard g;
  uint8_t b[8];
  if (ReadExact(f, b, 8) != TSL_OK) return TSL_E_IO;
  uint64_t x = 0;
  for (uint8_t c : b) x = x << 8 | c;
  *v = x;
  return TSL_OK;
}

TSL_RESULT tslFileReadU16Array(TSL_FILE* f, uint64_t count, char16_t* dst) {
  TslFileLockGuard g;
  if (count > UINT64_MAX / 2) return TSL_E_IO;
  if (ReadExact(f, dst, count * 2) != TSL_OK) return TSL_E_IO;
  auto* b = reinterpret_cast<uint8_t*>(dst);
  for (uint64_t i = 0; i < count; ++i) dst[i] = static_cast<char16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  return TSL_OK;
}

TSL_RESULT tslFileWriteU32(TSL_FILE* f, uint32_t v) {
  TslFileLockGuard g;
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)};
  return WriteExact(f, b, 4);
}

TSL_RESULT tslFileWriteF32(TSL_FILE* f, uint32_t bits) { return tslFileWriteU32(f, bits); }

TSL_RESULT tslFileWriteU64(TSL_FILE* f, uint64_t v) {
  TslFileLockGuard g;
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return WriteExact(f, b, 8);
}

TSL_RESULT tslFileWriteU16Array(TSL_FILE* f, uint64_t count, const char16_t* src) {
  TslFileLockGuard g;
  uint8_t chunk[512];
  uint64_t i = 0;
  while (i < count) {
    size_t n = 0;
    for (; n < sizeof chunk && i < count; n += 2, ++i) {
      chunk[n] = static_cast<uint8_t>(src[i] >> 8);
      chunk[n + 1] = static_cast<uint8_t>(src[i]);
    }
    if (WriteExact(f, chunk, n) != TSL_OK) return TSL_E_IO;
  }
  return TSL_OK;
}

TSL_RESULT tslFileReadLine(TSL_FILE* f, char16_t* line, uint32_t* count) {
  TslFileLockGuard g;
  *count = 0;
  line[0] = 0;
  if ((f->flags & TSL_FILE_BOM) && f->position < 3) {
    uint8_t skip[3];
    uint64_t need = 3 - f->position, got = 0;
    if (tslFileRead(f, need, skip, &got) != TSL_OK) return TSL_E_IO;
    if (got < need) return TSL_OK;
  }
  uint8_t la[4];
  uint32_t have = 0, stored = 0, total = 0;
  int failures = 0;
  for (;;) {
    if (have < 4) {
      uint64_t got = 0;
      if (tslFileRead(f, 4 - have, la + have, &got) != TSL_OK) {
        line[stored] = 0;
        *count = total;
        return TSL_E_IO;
      }
      have += static_cast<uint32_t>(got);
    }
    if (have == 0) break;
    if (la[0] == '\r' || la[0] == '\n') {
      uint32_t used = 1;
      if (have >= 2 && (la[1] == '\r' || la[1] == '\n') && la[1] != la[0]) used = 2;
      Unread(f, have - used);
      have = 0;
      break;
    }
    char16_t u = 0;
    int k = _tslUtf8DecodeChar(la, have, &u);
    if (k == 0) {
      // The second failure in a row ends the line. The byte that does not decode is dropped and
      // the rest of the look-ahead goes back, so the next line starts right after it.
      if (++failures >= 2) {
        Unread(f, have - 1);
        have = 0;
        break;
      }
      continue;
    }
    failures = 0;
    if (stored < 1023) line[stored++] = u;
    ++total;
    std::memmove(la, la + k, have - static_cast<uint32_t>(k));
    have -= static_cast<uint32_t>(k);
  }
  line[stored] = 0;
  *count = total;
  return TSL_OK;
}

TSL_RESULT tslFileWriteText(TSL_FILE* f, const char16_t* text, uint32_t n, uint32_t* written) {
  TslFileLockGuard g;
  if (written) *written = 0;
  static const uint8_t kMark[3] = {0xEF, 0xBB, 0xBF};
  uint64_t at = f->base + f->position + f->count;
  if (at < 3 && WriteExact(f, kMark + at, 3 - at) != TSL_OK) return TSL_E_IO;
  uint32_t chars = 0;
  for (uint32_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c == 0) break;
    if (c == u'\r' || c == u'\n') {
      if (i + 1 < n && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != c) ++i;
      if (WriteExact(f, "\r\n", 2) != TSL_OK) return TSL_E_IO;
    } else {
      uint8_t b[3];
      int k = _tslUtf8EncodeChar(c, b);
      if (WriteExact(f, b, static_cast<uint64_t>(k)) != TSL_OK) return TSL_E_IO;
    }
    ++chars;
    if (written) *written = chars;
  }
  f->flags |= TSL_FILE_TEXT;
  return TSL_OK;
}

void _tslFileInit() {
  TslFileLockGuard g;
  EnsureInit();
  _tslPathSetExeDir(nullptr);
  if (_tslPathExeDir().empty()) tslReportString(TSL_REPORT_ERROR, u"Error: Can't initialized.");
}

void _tslFileTerm() {
  TslFileLockGuard g;
  if (!g_fs.ready) return;
  _tslArchiveTermAll();
  while (auto* rec = static_cast<TSL_FILE_RECORD*>(tslListGetFirst(&g_fs.open))) {
    while (auto* f = static_cast<TSL_FILE*>(tslListGetFirst(&rec->streams))) tslFileClose(f);
    // A record with no stream (never the case after a close) is retired here.
    if (tslListGetFirst(&g_fs.open) == rec) CloseRecordIfIdle(rec);
  }
  tslPoolDestroy(&g_fs.streams);
  while (auto* rec = static_cast<TSL_FILE_RECORD*>(tslListGetFirst(&g_fs.free))) {
    tslListUnlink(&g_fs.free, &rec->link);
    tslArrayFree(&rec->name);
    std::free(rec);
  }
  tslHashDestroy(&g_fs.table);
  tslPathSetAppDir(nullptr);
  _tslPathSetExeDir(u"");
  _tslPathSetExeDir(nullptr);
  g_fs.ready = false;
}

const char16_t* _tslFileRecordName(TSL_FILE_RECORD* record) {
  return record != nullptr ? static_cast<const char16_t*>(record->name.data) : nullptr;
}
