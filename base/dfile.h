// The library's file: a file of the system opened by name, or a stream behind DDataOverride, or a
// view (offset and size) onto another open DFile.
//
// All views of one opened file share its system handle or stream, its one file pointer and its
// lock; each view keeps its own position, counted from the view's first byte. Every data operation
// holds the lock from repositioning the shared pointer to the end of the transfer, so views used
// from different threads never disturb each other. Failures are returned (-1 or false) and, when
// the throw flag is set, also thrown as DExceptFile once the lock is released.
#pragma once

#include <cstdint>

#include "base/dobject.h"
#include "base/dstring.h"
#include "base/rcptr.h"
#include "platform/sys/file.h"

namespace zutl {

// The stream a DFile can be opened on.
class DDataOverride : public DObject {
 public:
  // Seek origins.
  static constexpr int32_t kSeekBegin = 1;
  static constexpr int32_t kSeekCurrent = 2;
  static constexpr int32_t kSeekEnd = 4;

  // Bytes written, negative on failure.
  virtual int32_t Write(const void* buffer, int32_t n) = 0;
  // Bytes read (0 at the end of the data), negative on failure.
  virtual int32_t Read(void* buffer, int32_t n) = 0;
  virtual bool Seek(int32_t position, int32_t origin) = 0;
  // The absolute position, negative on failure.
  virtual int32_t Tell() = 0;
  // The size of the whole stream, -1 on failure.
  virtual int32_t GetSize() = 0;
  // Ends the data at the current position (never called by DFile).
  virtual bool Truncate() = 0;
  virtual bool Flush() = 0;
};

// The system handle shared by every view of a file opened by name; closed with the last of them.
struct DFileHandle {
  sys::FileHandle handle = sys::kInvalidFileHandle;
  DFileHandle() = default;
  DFileHandle(const DFileHandle&) = delete;
  DFileHandle& operator=(const DFileHandle&) = delete;
  ~DFileHandle();
};

class DFile {
 public:
  // Open flags.
  static constexpr uint32_t kRead = 1;
  static constexpr uint32_t kWrite = 2;
  static constexpr uint32_t kAlways = 4;  // create when missing; with kNew an existing file is emptied
  static constexpr uint32_t kNew = 8;     // alone: create, failing when the file exists
  // Seek origins: the start, the current position and the end of the view.
  static constexpr int32_t kSeekBegin = 1;
  static constexpr int32_t kSeekCurrent = 2;
  static constexpr int32_t kSeekEnd = 4;
  static constexpr uint32_t kUnbounded = 0xFFFFFFFFu;
  static constexpr uint32_t kNameSize = 264;

  DFile();
  DFile(const DFile&) = delete;
  DFile& operator=(const DFile&) = delete;
  ~DFile();

  // Opening never throws; a failed open leaves the file closed.
  bool Open(uint32_t flags, const DStrRef& name);
  bool OpenOverride(const DStrRef& name, const rcptr<DDataOverride>& stream);
  // Opens view onto the open file parent: size bytes (kUnbounded: to the parent's end) at offset
  // from the parent's start (negative: the parent's current position). Fails when view is open, when
  // the offset lies beyond a bounded parent, or when the range would leave 32-bit positions.
  static bool OpenSub(DFile& view, uint32_t size, int32_t offset, DFile& parent);
  bool Duplicate(DFile& other);
  bool Close();
  void SetName(const DStrRef& text);

  bool SetThrow(bool flag);
  bool GetThrow();

  int32_t Read(uint32_t n, void* buffer);
  int32_t Write(uint32_t n, const void* buffer);
  bool Seek(int32_t offset, int32_t origin);
  int32_t Tell();
  int32_t GetSize();
  bool Flush();

  bool IsOpen() const { return handle_.Get() != nullptr || stream_.Get() != nullptr; }
  const char* GetName() const { return name_; }
  uint32_t GetViewBase() const { return viewBase_; }
  uint32_t GetViewSize() const { return viewSize_; }

 private:
  bool IsBounded() const { return viewSize_ != kUnbounded; }
  void _CheckThrow();
  int32_t _Transfer(uint32_t n, void* buffer, bool write);
  bool _Seek(int32_t offset, int32_t origin);
  bool _MoveTo(int64_t absolute);
  bool _MoveFromEnd(int32_t offset, int64_t* absolute);
  int64_t _UnderlyingSize();
  void _CopyName(const char* text);

  int32_t position_ = 0;      // counted from the view's first byte
  uint32_t viewBase_ = 0;     // the view's first byte in the underlying file or stream
  uint32_t viewSize_ = 0;     // bytes in the view; kUnbounded runs to the end of the data
  bool throw_ = false;
  char name_[kNameSize] = {};
  rcptr<DFileHandle> handle_;
  rcptr<DDataOverride> stream_;
  rcptr<DSection> lock_;
};

// A stream over bytes in memory, growing as it is written. It counts the calls made on it, which
// the tests of its users read.
class DDataMemory : public DDataOverride {
 public:
  DDataMemory() = default;
  DDataMemory(const void* data, uint32_t n);

  int32_t Write(const void* buffer, int32_t n) override;
  int32_t Read(void* buffer, int32_t n) override;
  bool Seek(int32_t position, int32_t origin) override;
  int32_t Tell() override { return int32_t(pos_); }
  int32_t GetSize() override { return int32_t(size_); }
  bool Truncate() override;
  bool Flush() override {
    ++flushes;
    return true;
  }

  const unsigned char* Data() const { return data_.Get(); }
  uint32_t Size() const { return size_; }

  // Sizes of the writes in order (the first 64), their number, and the number of flushes.
  uint32_t writeSizes[64] = {};
  uint32_t writes = 0;
  uint32_t flushes = 0;

 private:
  rcptr<unsigned char[]> data_;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  uint32_t pos_ = 0;
};

}  // namespace zutl
