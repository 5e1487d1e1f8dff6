// Reading a "DMF " table and looking entries up by folded name.
#include "base/dmf.h"

#include <cstdio>
#include <cstring>

#include "platform/sys/codepage.h"

namespace zutl {

namespace {

uint32_t LE32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint8_t Sum(const char* s, uint32_t n) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum = uint8_t(sum + static_cast<unsigned char>(s[i]));
  return sum;
}

void ReadExactly(DFile& f, uint32_t n, void* buffer) {
  if (f.Read(n, buffer) != int32_t(n)) throw DExceptFile();
}

}  // namespace

uint32_t DMFile::FoldName(const char* src, char* dst) {
  char cut[kMaxName + 1];
  DStrCopyN(cut, src, sizeof cut);
  uint32_t i = 0;
  while (cut[i] != 0) {
    unsigned char c = static_cast<unsigned char>(cut[i]);
    if (sys::IsLeadByte932(c) && cut[i + 1] != 0) {
      dst[i] = cut[i];
      dst[i + 1] = cut[i + 1];
      i += 2;
    } else {
      dst[i] = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : char(c);
      ++i;
    }
  }
  dst[i] = 0;
  return i;
}

DMFile::~DMFile() {
  loaded_ = false;
  for (auto& b : buckets_) b = nullptr;
  entries_._Free();
  container_.Close();
}

void DMFile::_Unload() {
  loaded_ = false;
  lock_.Delete();
  for (auto& b : buckets_) b = nullptr;
  entries_.Clear();
  container_.Close();
}

bool DMFile::Open(DFile& container) {
  bool remembered = container.GetThrow();
  if (loaded_) {
    _Unload();
    return false;
  }
  loaded_ = true;
  for (auto& b : buckets_) b = nullptr;
  container.SetThrow(true);
  char containerName[kMaxName + 1];
  DStrCopyN(containerName, container.GetName(), sizeof containerName);
  try {
    unsigned char head[8];
    container.Seek(0, DFile::kSeekBegin);
    ReadExactly(container, 8, head);
    if (LE32(head) != kMagic) {
      _Unload();
      container.SetThrow(remembered);
      return false;
    }
    if (!DFile::OpenSub(container_, DFile::kUnbounded, 0, container)) {
      _Unload();
      container.SetThrow(remembered);
      return false;
    }
    uint32_t count = LE32(head + 4);
    for (uint32_t e = 0; e < count; ++e) {
      unsigned char word[8];
      ReadExactly(container, 4, word);
      uint32_t length = LE32(word);
      if (length > kMaxName) throw DExceptFile();
      char raw[kMaxName + 1];
      if (length != 0) ReadExactly(container, length, raw);
      raw[length] = 0;
      char folded[kMaxName + 1];
      FoldName(raw, folded);
      ReadExactly(container, 8, word);
      uint32_t offset = LE32(word);
      uint32_t size = LE32(word + 4);
      // Offsets are positions of the container: one past 31 bits cannot be one.
      DFile temp;
      if (offset > 0x7FFFFFFFu || !DFile::OpenSub(temp, size, int32_t(offset), container)) {
        _Unload();
        container.SetThrow(remembered);
        return false;
      }
      char viewName[2 * DFile::kNameSize + 4];  // cut to a file name's length by SetName
      std::snprintf(viewName, sizeof viewName, "%s | %s", containerName, folded);
      temp.SetName(viewName);
      temp.SetThrow(remembered);
      if (!_AddEntry(folded, temp)) {
        temp.Close();
        _Unload();
        container.SetThrow(remembered);
        return false;
      }
      temp.Close();
    }
  } catch (DExceptFile&) {
    // A half-read table is never left behind as loaded, also when the caller takes the throw.
    _Unload();
    if (remembered) throw;
    container.SetThrow(remembered);
    return false;
  }
  container.SetThrow(remembered);
  return true;
}

bool DMFile::OpenPath(const DStrRef& path) {
  DFile file;
  if (!file.Open(DFile::kRead, path)) return false;
  bool ok = Open(file);
  file.Close();
  return ok;
}

DMFile::DMFileINFO* DMFile::Find(const DStrRef& name) {
  DSectionLock hold(lock_);
  if (!loaded_ || name.IsNull()) return nullptr;
  char folded[kMaxName + 1];
  uint32_t length = FoldName(name.Get(), folded);
  for (DMFileINFO* r = buckets_[Sum(folded, length)]; r != nullptr; r = r->next)
    if (r->nameLength == length && std::memcmp(r->name, folded, length) == 0) return r;
  return nullptr;
}

bool DMFile::_OpenInfo(DFile& out, DMFileINFO* info) {
  DSectionLock hold(lock_);
  if (!loaded_ || info == nullptr) return false;
  return DFile::OpenSub(out, DFile::kUnbounded, 0, info->view);
}

bool DMFile::OpenMember(DFile& out, const DStrRef& name) {
  DSectionLock hold(lock_);
  DMFileINFO* info = Find(name);
  if (info == nullptr) return false;
  return _OpenInfo(out, info);
}

bool DMFile::_AddEntry(const DStrRef& name, DFile& view) {
  DSectionLock hold(lock_);
  if (!loaded_ || Find(name) != nullptr) return false;
  rcptr<DMFileINFO> record;
  record.Create();
  record->nameLength = FoldName(name.c_str(), record->name);
  record->bucket = Sum(record->name, record->nameLength);
  if (!DFile::OpenSub(record->view, DFile::kUnbounded, 0, view)) return false;
  entries_.Add(record);
  DMFileINFO** link = &buckets_[record->bucket];
  while (*link != nullptr) link = &(*link)->next;
  *link = record.Get();
  return true;
}

}  // namespace zutl
