// Writing "DMF " containers (the layout DMFile reads), for the tools and for tests that need a
// container made the way the content tools make it.
//
// Entries are collected first, each with its bytes or with a file to copy them from, and written
// in one go: the header, the table sorted by the names' bytes, then the data in table order. A
// name is stored as given (code page 932, 0 to 263 bytes); one that folds like a name added before
// is refused, since the loader would refuse the container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/dfile.h"

namespace zutl {

class DMFWriter {
 public:
  // Adds an entry with its bytes. False, with a message in error when given, for a name past 263
  // bytes or one whose folded form is taken.
  bool Add(const std::string& name932, std::vector<unsigned char> data, std::string* error = nullptr);
  // Adds an entry whose size bytes are copied from the file at the UTF-8 path when the container is
  // written; a file that then gives another number of bytes fails the write.
  bool AddFile(const std::string& name932, const std::string& path, uint64_t size, std::string* error = nullptr);

  size_t Count() const { return entries_.size(); }

  // Writes the container at out's position. False with a message when it would pass 2 GiB, when a
  // file entry cannot be read or has changed, or when out refuses bytes.
  bool Write(DFile& out, std::string* error = nullptr) const;
  // The whole container in memory.
  bool Bytes(std::vector<unsigned char>& out, std::string* error = nullptr) const;

 private:
  struct Entry {
    std::string name;
    std::string folded;
    std::vector<unsigned char> data;
    std::string path;  // empty for an entry held in memory
    uint64_t size = 0;
  };
  bool _Claim(const std::string& name932, std::string* error);
  std::vector<const Entry*> _Sorted() const;

  std::vector<Entry> entries_;
};

}  // namespace zutl
