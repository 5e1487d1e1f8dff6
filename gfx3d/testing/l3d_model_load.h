// Loading model bytes in the tests: the bytes as a pack stream, the model through its reader, and
// the last fatal message.
#pragma once

#include <string>
#include <vector>

#include "base/dfile.h"
#include "base/dlist.h"
#include "base/lerr.h"
#include "gfx3d/model/l3d_object_data.h"

namespace l3dsample {

// Opens file on a copy of the bytes, named "model.dgo".
inline void OpenBytes(zutl::DFile& file, const std::string& bytes) {
  zutl::rcptr<zutl::DDataMemory> mem;
  mem.Create();
  mem->Write(bytes.data(), int32_t(bytes.size()));
  mem->Seek(0, zutl::DDataOverride::kSeekBegin);
  file.OpenOverride("model.dgo", mem);
}

// The items of a list as handles, in order.
template <class T>
std::vector<zutl::rcptr<T>> Items(zutl::DList<T>& list) {
  std::vector<zutl::rcptr<T>> out;
  for (auto it = list.Begin(); !(it == list.End()); it = zutl::DList<T>::Next(it)) out.push_back(zutl::DList<T>::GetItem(it));
  return out;
}

// Keeps fatal messages for the test instead of showing them.
class Fatals {
 public:
  Fatals() {
    lerrSetFlags(kLerrDefer);
    lerrDeferredList().Clear();
  }
  ~Fatals() {
    lerrSetFlags(kLerrShowAtOnce);
    lerrDeferredList().Clear();
  }
  std::string Last() {
    if (lerrDeferredList().Count() == 0) return "";
    return zutl::DList<char>::GetItem(zutl::DList<char>::Prev(lerrDeferredList().End())).Get();
  }
  uint32_t Count() { return lerrDeferredList().Count(); }
  void Clear() { lerrDeferredList().Clear(); }
};

// Loads the bytes into model; "" when it loaded, else the fatal message.
inline std::string TryLoad(L3DObjectData& model, const std::string& bytes, Fatals& fatals) {
  fatals.Clear();
  zutl::DFile file;
  OpenBytes(file, bytes);
  try {
    model.Load(file);
  } catch (const LExceptGame&) {
    std::string m = fatals.Last();
    return m.empty() ? "(no message)" : m;
  }
  return "";
}

}  // namespace l3dsample
