// Test helper: pack files served from memory. A name is looked up without its leading slashes;
// a file opens as a memory stream holding its bytes (an unknown name opens empty).
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "base/dfile.h"
#include "base/lfm.h"

namespace basetest {

inline std::string PackKey(const char* name) {
  std::string s = name;
  while (!s.empty() && s[0] == '/') s.erase(0, 1);
  return s;
}

// Opens n bytes as the memory file name in out, through stream m (a plain memory stream when
// none is given).
template <class Stream = zutl::DDataMemory>
void OpenMemoryFile(zutl::DFile& out, const char* name, const void* bytes, size_t n,
                    zutl::rcptr<Stream> m = zutl::rcptr<Stream>()) {
  if (m.IsEmpty()) m.Create();
  if (n != 0) m->Write(bytes, int32_t(n));
  m->Seek(0, zutl::DDataOverride::kSeekBegin);
  out.Close();
  out.OpenOverride(name, zutl::rcptr<zutl::DDataOverride>(m));
}

// Files by name, their bytes in a string or a byte vector; counts the existence questions.
template <class Bytes = std::string>
class MemoryPack : public LFmOverride {
 public:
  std::map<std::string, Bytes> files;
  int asked = 0;

  bool Exists(const char* name) override {
    ++asked;
    return files.count(PackKey(name)) != 0;
  }
  void OpenData(zutl::DFile& out, const char* name, uint32_t) override {
    auto it = files.find(PackKey(name));
    if (it == files.end()) return OpenMemoryFile(out, name, nullptr, 0);
    OpenMemoryFile(out, name, it->second.data(), it->second.size());
  }
};

}  // namespace basetest
