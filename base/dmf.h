// "DMF " containers: a table of named byte ranges of one file, read once.
//
// Layout (32-bit little-endian integers): "DMF ", the entry count, then per entry the name length
// (0 to 263), the name in code page 932 without terminator, the data's offset from the container's
// start and its size. Every entry is opened as a view of the container at load time and filed
// under its folded name (ASCII letters lowered, double-byte characters kept) in 256 buckets keyed
// by the 8-bit sum of the name's bytes, so a lookup is a checksum and a short chain walk.
#pragma once

#include <cstdint>

#include "base/dfile.h"
#include "base/dlist.h"
#include "base/dobject.h"
#include "base/dstring.h"

namespace zutl {

class DMFile : public DObject {
 public:
  static constexpr uint32_t kMagic = 0x20464D44u;  // "DMF "
  static constexpr uint32_t kMaxName = 263;

  struct DMFileINFO {
    uint32_t nameLength = 0;       // bytes of the folded name
    char name[kMaxName + 1] = {};  // the folded name
    uint8_t bucket = 0;            // 8-bit sum of the folded name's bytes
    DFile view;                    // the entry's byte range
    DMFileINFO* next = nullptr;    // next record of the same bucket, in the order added
  };

  DMFile() = default;
  DMFile(const DMFile&) = delete;
  DMFile& operator=(const DMFile&) = delete;
  ~DMFile() override;

  // Reads the table of an open file. Bad magic, an entry that cannot be opened as a view, or two
  // names that fold alike give false with nothing loaded. A truncated table gives false as well,
  // unless the container's throw flag was set: then DExceptFile reaches the caller.
  bool Open(DFile& container);
  // Opens the file for reading, reads its table and lets go of its own handle again.
  bool OpenPath(const DStrRef& path);
  DMFileINFO* Find(const DStrRef& name);
  // Opens out (which must be closed) as a view of the whole entry, independent of the archive.
  bool _OpenInfo(DFile& out, DMFileINFO* info);
  bool OpenMember(DFile& out, const DStrRef& name);
  bool _AddEntry(const DStrRef& name, DFile& view);

  bool IsLoaded() const { return loaded_; }
  // The records in table order.
  DList<DMFileINFO>& Entries() { return entries_; }

  // ASCII upper-case letters lowered, double-byte characters kept; at most 263 bytes. Returns the
  // length.
  static uint32_t FoldName(const char* src, char* dst);

 private:
  void _Unload();

  bool loaded_ = false;
  DFile container_;
  DSection lock_;
  DList<DMFileINFO> entries_;
  DMFileINFO* buckets_[256] = {};
};

}  // namespace zutl
