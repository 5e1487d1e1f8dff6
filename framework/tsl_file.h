// Data files: buffered streams over a view of one operating-system file (a whole loose file, or
// one member's byte range inside a KMOZ archive), optionally position-scrambled, in binary or text
// mode (UTF-8 lines with a byte order mark), with big-endian typed values. Streams reading the same
// file share one open-file record and one descriptor. Every operation takes the file-system lock
// except tslFileRead and tslFileWrite, whose callers hold it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/tsl_container.h"
#include "framework/tsl_result.h"

constexpr uint32_t TSL_FILE_BUFFER = 1024;

// Stream flags.
constexpr uint32_t TSL_FILE_TEXT = 1;       // text mode
constexpr uint32_t TSL_FILE_BOM = 2;        // a UTF-8 byte order mark began the view
constexpr uint32_t TSL_FILE_SCRAMBLED = 4;  // each byte XORed with its file offset's low 8 bits

// Open kinds.
constexpr int TSL_FILE_READ = 0;        // archives first, then loose files
constexpr int TSL_FILE_READ_LOOSE = 1;  // loose files only
constexpr int TSL_FILE_WRITE = 2;
constexpr int TSL_FILE_WRITE2 = 3;      // the same as TSL_FILE_WRITE
// Open flags.
constexpr uint32_t TSL_OPEN_CREATE = 1;     // write kinds: create or cut to zero length
constexpr uint32_t TSL_OPEN_TEXT = 2;
constexpr uint32_t TSL_OPEN_SCRAMBLED = 4;

struct TSL_FILE_RECORD;

struct TSL_FILE {
  uint32_t flags;
  TSL_FILE_RECORD* record;
  uint64_t base;      // offset of the view in the file
  uint64_t size;      // read streams: the view's size; write streams: 0
  uint64_t position;  // read: next byte of the view to deliver; write: where the buffer goes
  uint8_t buffer[TSL_FILE_BUFFER];
  uint32_t count;     // read: bytes still unread in the buffer; write: bytes held
  uint32_t index;     // read: next unread buffer byte; write: next free buffer byte
  TSL_LINK link;      // in the record's stream list
};

// The file-system lock (recursive). The report lock, when needed, is taken before it.
void tslFileSystemLockEnter();
void tslFileSystemLockLeave();
class TslFileLockGuard {
 public:
  TslFileLockGuard() { tslFileSystemLockEnter(); }
  ~TslFileLockGuard() { tslFileSystemLockLeave(); }
  TslFileLockGuard(const TslFileLockGuard&) = delete;
  TslFileLockGuard& operator=(const TslFileLockGuard&) = delete;
};

TSL_FILE* tslFileOpen(int kind, const char16_t* path, uint32_t flags);
void tslFileClose(TSL_FILE* f);
TSL_RESULT tslFileExists(const char16_t* path);
TSL_RESULT _tslFileMakeDir(const char16_t* path);
// The caller holds the file-system lock.
TSL_RESULT tslFileRead(TSL_FILE* f, uint64_t n, void* dst, uint64_t* got);
TSL_RESULT tslFileWrite(TSL_FILE* f, const void* src, uint64_t n, uint64_t* written);
TSL_RESULT tslFileFlush(TSL_FILE* f);
TSL_RESULT tslFileGetSize(TSL_FILE* f, uint64_t* size);
TSL_RESULT tslFileTell(TSL_FILE* f, uint64_t* pos);
// Origin 0 start, 1 current, 2 end.
TSL_RESULT tslFileSeek(TSL_FILE* f, int origin, int64_t offset);
TSL_RESULT tslFileTruncate(TSL_FILE* f);
TSL_RESULT tslFileReadU32(TSL_FILE* f, uint32_t* v);
TSL_RESULT tslFileReadU64(TSL_FILE* f, uint64_t* v);
TSL_RESULT tslFileReadU16Array(TSL_FILE* f, uint64_t count, char16_t* dst);
TSL_RESULT tslFileWriteU32(TSL_FILE* f, uint32_t v);
TSL_RESULT tslFileWriteF32(TSL_FILE* f, uint32_t bits);
TSL_RESULT tslFileWriteU64(TSL_FILE* f, uint64_t v);
TSL_RESULT tslFileWriteU16Array(TSL_FILE* f, uint64_t count, const char16_t* src);
// One UTF-8 line into 1024 characters (at most 1023 stored); count is the line's full length.
TSL_RESULT tslFileReadLine(TSL_FILE* f, char16_t* line, uint32_t* count);
TSL_RESULT tslFileWriteText(TSL_FILE* f, const char16_t* text, uint32_t n, uint32_t* written);

// KMOZ archives, searched in registration order before loose files.
TSL_RESULT tslFileAddArchive(const char16_t* path);

void _tslFileInit();
void _tslFileTerm();

// Internal: the archive table's lookup (lower-cased name) and the stream opened on a record.
struct TSL_ARCHIVE_ENTRY {
  char16_t* name;
  uint64_t offset;  // from the start of the operating-system file
  uint64_t size;
};
TSL_FILE* _tslFileOpenOnRecord(TSL_FILE_RECORD* record, uint64_t base, uint64_t size, uint32_t flags);
TSL_FILE_RECORD* _tslFileRecord(TSL_FILE* f);
// The record's resolved, lower-cased framework path (for an archive member: the archive's).
const char16_t* _tslFileRecordName(TSL_FILE_RECORD* record);
bool _tslArchiveFind(const char16_t* lowered, TSL_FILE_RECORD** record, TSL_ARCHIVE_ENTRY** entry);
void _tslArchiveTermAll();
size_t _tslArchiveCount();
