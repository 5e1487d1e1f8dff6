// Files, streams and views.
#include "base/dfile.h"

#include <cstring>

namespace zutl {

namespace {
constexpr int64_t kMaxPosition = 0x7FFFFFFF;
}  // namespace

DFileHandle::~DFileHandle() {
  if (handle != sys::kInvalidFileHandle) sys::CloseHandle(handle);
}

DFile::DFile() = default;

DFile::~DFile() { Close(); }

void DFile::_CopyName(const char* text) { DStrCopyN(name_, text, kNameSize); }

bool DFile::Open(uint32_t flags, const DStrRef& name) {
  if (IsOpen()) return false;
  uint32_t access = ((flags & kRead) ? sys::kGenericRead : 0) | ((flags & kWrite) ? sys::kGenericWrite : 0);
  uint32_t disposition;
  if (flags & kAlways)
    disposition = (flags & kNew) ? sys::kCreateAlways : sys::kOpenAlways;
  else
    disposition = (flags & kNew) ? sys::kCreateNew : sys::kOpenExisting;
  sys::FileHandle h = sys::CreateFile(name.Get(), access, disposition);
  if (h == sys::kInvalidFileHandle) {
    Close();
    return false;
  }
  handle_.Create();
  handle_->handle = h;
  position_ = 0;
  viewBase_ = 0;
  viewSize_ = kUnbounded;
  _CopyName(name.c_str());
  lock_.Create();
  return true;
}

bool DFile::OpenOverride(const DStrRef& name, const rcptr<DDataOverride>& stream) {
  if (IsOpen() || stream.Get() == nullptr) return false;
  position_ = 0;
  viewBase_ = 0;
  viewSize_ = kUnbounded;
  _CopyName(name.IsNull() ? "(override)" : name.Get());
  stream_ = stream;
  lock_.Create();
  return true;
}

bool DFile::OpenSub(DFile& view, uint32_t size, int32_t offset, DFile& parent) {
  if (view.IsOpen() || !parent.IsOpen() || &view == &parent) return false;
  DSectionLock hold(*parent.lock_.Get());
  uint64_t off = offset < 0 ? uint64_t(uint32_t(parent.position_)) : uint64_t(uint32_t(offset));
  uint32_t vsize;
  if (parent.IsBounded()) {
    // A view never reaches outside a bounded parent.
    if (off > parent.viewSize_) return false;
    uint32_t remain = parent.viewSize_ - uint32_t(off);
    vsize = (size == kUnbounded || size > remain) ? remain : size;
  } else {
    vsize = size;
  }
  uint64_t base = uint64_t(parent.viewBase_) + off;
  // Positions are 32-bit: a range that would wrap them is refused.
  if (base > 0xFFFFFFFFu) return false;
  if (vsize != kUnbounded && (vsize > uint64_t(kMaxPosition) || base + vsize > 0xFFFFFFFFu)) return false;
  view.position_ = 0;
  view.viewBase_ = uint32_t(base);
  view.viewSize_ = vsize;
  view.handle_ = parent.handle_;
  view.stream_ = parent.stream_;
  view.lock_ = parent.lock_;
  view.throw_ = parent.throw_;
  std::memcpy(view.name_, parent.name_, kNameSize);
  return true;
}

bool DFile::Duplicate(DFile& other) {
  Close();
  return OpenSub(*this, kUnbounded, 0, other);
}

bool DFile::Close() {
  if (!IsOpen()) return false;
  throw_ = false;
  // Sibling views may be opened or closed on other threads: their counts change under the shared
  // lock, so ours do too, except for the very last reference to the lock itself.
  DSection* lock = lock_.Get();
  lock->Enter();
  handle_.Reset();
  stream_.Reset();
  if (lock_.References() > 1) {
    lock_.Reset();
    lock->Leave();
  } else {
    lock->Leave();
    lock_.Reset();
  }
  return true;
}

void DFile::SetName(const DStrRef& text) { _CopyName(text.c_str()); }

bool DFile::SetThrow(bool flag) {
  if (lock_.Get() == nullptr) {
    bool old = throw_;
    throw_ = flag;
    return old;
  }
  DSectionLock hold(*lock_.Get());
  bool old = throw_;
  throw_ = flag;
  return old;
}

bool DFile::GetThrow() {
  if (lock_.Get() == nullptr) return throw_;
  DSectionLock hold(*lock_.Get());
  return throw_;
}

void DFile::_CheckThrow() {
  if (GetThrow()) throw DExceptFile();
}

bool DFile::_MoveTo(int64_t absolute) {
  if (absolute < 0) return false;
  if (stream_.Get() != nullptr) {
    if (absolute > kMaxPosition) return false;
    return stream_->Seek(int32_t(absolute), DDataOverride::kSeekBegin);
  }
  return sys::SetFilePointer(handle_->handle, absolute, sys::kFileBegin, nullptr);
}

bool DFile::_MoveFromEnd(int32_t offset, int64_t* absolute) {
  if (stream_.Get() != nullptr) {
    if (!stream_->Seek(offset, DDataOverride::kSeekEnd)) return false;
    int32_t t = stream_->Tell();
    if (t < 0) return false;
    *absolute = t;
    return true;
  }
  return sys::SetFilePointer(handle_->handle, offset, sys::kFileEnd, absolute);
}

int64_t DFile::_UnderlyingSize() {
  if (stream_.Get() != nullptr) return stream_->GetSize();
  return sys::GetFileSize(handle_->handle);
}

bool DFile::_Seek(int32_t offset, int32_t origin) {
  int64_t target;
  switch (origin) {
    case kSeekBegin: target = offset; break;
    case kSeekCurrent: target = int64_t(position_) + offset; break;
    case kSeekEnd:
      if (IsBounded()) {
        target = int64_t(viewSize_) + offset;
        break;
      }
      if (offset > 0) {
        // Past the end of an unbounded file: the position goes to the end of the data.
        int64_t size = _UnderlyingSize();
        if (size >= 0) {
          int64_t end = size - viewBase_;
          if (end < 0) end = 0;
          if (end > kMaxPosition) end = kMaxPosition;
          position_ = int32_t(end);
          _MoveTo(int64_t(viewBase_) + position_);
        }
        return false;
      } else {
        int64_t absolute = 0;
        if (!_MoveFromEnd(offset, &absolute) || absolute < viewBase_ || absolute - viewBase_ > kMaxPosition) {
          _MoveTo(int64_t(viewBase_) + position_);
          return false;
        }
        position_ = int32_t(absolute - viewBase_);
        return true;
      }
    default: return false;
  }
  if (target < 0) {
    position_ = 0;
    _MoveTo(viewBase_);
    return false;
  }
  if (IsBounded() && target > int64_t(viewSize_)) {
    position_ = int32_t(viewSize_);
    _MoveTo(int64_t(viewBase_) + viewSize_);
    return false;
  }
  if (target > kMaxPosition || !_MoveTo(int64_t(viewBase_) + target)) {
    _MoveTo(int64_t(viewBase_) + position_);
    return false;
  }
  position_ = int32_t(target);
  return true;
}

bool DFile::Seek(int32_t offset, int32_t origin) {
  if (!IsOpen()) return false;
  bool ok;
  {
    DSectionLock hold(*lock_.Get());
    ok = _Seek(offset, origin);
  }
  if (!ok) _CheckThrow();
  return ok;
}

int32_t DFile::_Transfer(uint32_t n, void* buffer, bool write) {
  uint64_t pos = uint32_t(position_);
  if (IsBounded()) {
    if (pos >= viewSize_) return -1;
    if (pos + n > viewSize_) n = uint32_t(viewSize_ - pos);
  } else if (pos + n > uint64_t(kMaxPosition)) {
    n = uint32_t(kMaxPosition - pos);
  }
  if (!_Seek(0, kSeekCurrent)) return -1;
  if (stream_.Get() != nullptr) {
    int32_t r = write ? stream_->Write(buffer, int32_t(n)) : stream_->Read(buffer, int32_t(n));
    if (r > int32_t(n)) r = int32_t(n);
    if (r > 0) position_ += r;
    return r;
  }
  uint32_t done = 0;
  bool ok = write ? sys::WriteFile(handle_->handle, buffer, n, &done) : sys::ReadFile(handle_->handle, buffer, n, &done);
  if (!ok) return -1;
  position_ += int32_t(done);
  return int32_t(done);
}

int32_t DFile::Read(uint32_t n, void* buffer) {
  if (!IsOpen()) return -1;
  int32_t r;
  {
    DSectionLock hold(*lock_.Get());
    r = _Transfer(n, buffer, false);
  }
  if (r < 0) _CheckThrow();
  return r;
}

int32_t DFile::Write(uint32_t n, const void* buffer) {
  if (!IsOpen()) return -1;
  int32_t r;
  {
    DSectionLock hold(*lock_.Get());
    r = _Transfer(n, const_cast<void*>(buffer), true);
  }
  if (r < 0) _CheckThrow();
  return r;
}

int32_t DFile::Tell() {
  if (!IsOpen()) return -1;
  int32_t p;
  {
    DSectionLock hold(*lock_.Get());
    p = position_;
  }
  if (p < 0) _CheckThrow();
  return p;
}

int32_t DFile::GetSize() {
  if (!IsOpen()) return -1;
  int64_t size;
  {
    DSectionLock hold(*lock_.Get());
    if (IsBounded()) {
      size = viewSize_;
    } else {
      size = _UnderlyingSize();
      if (size >= 0) {
        size -= viewBase_;
        if (size < 0) size = 0;
        if (size > kMaxPosition) size = -1;
      } else {
        size = -1;
      }
    }
  }
  if (size < 0) _CheckThrow();
  return int32_t(size);
}

bool DFile::Flush() {
  if (!IsOpen()) return false;
  bool ok;
  {
    DSectionLock hold(*lock_.Get());
    ok = stream_.Get() != nullptr ? stream_->Flush() : sys::FlushFileBuffers(handle_->handle);
  }
  if (!ok) _CheckThrow();
  return ok;
}

// ---- DDataMemory ----------------------------------------------------------------------------------

DDataMemory::DDataMemory(const void* data, uint32_t n) {
  if (n == 0) return;
  data_.CreateArray(n);
  std::memcpy(data_.Get(), data, n);
  size_ = capacity_ = n;
}

int32_t DDataMemory::Write(const void* buffer, int32_t n) {
  if (writes < 64) writeSizes[writes] = uint32_t(n < 0 ? 0 : n);
  ++writes;
  if (n < 0) return -1;
  uint64_t end = uint64_t(pos_) + uint32_t(n);
  if (end > uint64_t(kMaxPosition)) return -1;
  if (end > capacity_) {
    uint64_t cap = capacity_ < 256 ? 256 : capacity_;
    while (cap < end) cap *= 2;
    if (cap > uint64_t(kMaxPosition)) cap = uint64_t(kMaxPosition);
    rcptr<unsigned char[]> grown;
    grown.CreateArray(uint32_t(cap));
    if (size_ != 0) std::memcpy(grown.Get(), data_.Get(), size_);
    data_ = grown;
    capacity_ = uint32_t(cap);
  }
  if (pos_ > size_) std::memset(data_.Get() + size_, 0, pos_ - size_);
  if (n > 0) std::memcpy(data_.Get() + pos_, buffer, uint32_t(n));
  pos_ = uint32_t(end);
  if (pos_ > size_) size_ = pos_;
  return n;
}

int32_t DDataMemory::Read(void* buffer, int32_t n) {
  if (n < 0) return -1;
  if (pos_ >= size_) return 0;
  uint32_t take = size_ - pos_;
  if (uint32_t(n) < take) take = uint32_t(n);
  std::memcpy(buffer, data_.Get() + pos_, take);
  pos_ += take;
  return int32_t(take);
}

bool DDataMemory::Seek(int32_t position, int32_t origin) {
  int64_t target;
  if (origin == kSeekBegin)
    target = position;
  else if (origin == kSeekEnd)
    target = int64_t(size_) + position;
  else
    target = int64_t(pos_) + position;
  if (target < 0 || target > kMaxPosition) return false;
  pos_ = uint32_t(target);
  return true;
}

bool DDataMemory::Truncate() {
  if (pos_ < size_) size_ = pos_;
  return true;
}

}  // namespace zutl
