// Writing "DMF " containers: header, sorted table, data.
#include "base/dmf_writer.h"

#include <algorithm>
#include <fstream>

#include "base/dmf.h"
#include "platform/sys/codepage.h"

namespace zutl {

namespace {

void Put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

bool DMFWriter::_Claim(const std::string& name932, std::string* error) {
  if (name932.size() > DMFile::kMaxName) {
    SetError(error, "'" + sys::Cp932ToUtf8(name932) + "' is " + std::to_string(name932.size()) +
                        " bytes in code page 932 (at most 263)");
    return false;
  }
  char f[DMFile::kMaxName + 1] = {};
  // FoldName reads a terminated string; a name with a zero byte folds only up to it, which is
  // also how the loader files it.
  std::string terminated = name932;
  uint32_t n = DMFile::FoldName(terminated.c_str(), f);
  std::string folded(f, n);
  for (const Entry& e : entries_) {
    if (e.folded == folded) {
      SetError(error, "'" + sys::Cp932ToUtf8(e.name) + "' and '" + sys::Cp932ToUtf8(name932) + "' differ only in case");
      return false;
    }
  }
  Entry e;
  e.name = name932;
  e.folded = std::move(folded);
  entries_.push_back(std::move(e));
  return true;
}

bool DMFWriter::Add(const std::string& name932, std::vector<unsigned char> data, std::string* error) {
  if (!_Claim(name932, error)) return false;
  entries_.back().size = data.size();
  entries_.back().data = std::move(data);
  return true;
}

bool DMFWriter::AddFile(const std::string& name932, const std::string& path, uint64_t size, std::string* error) {
  if (!_Claim(name932, error)) return false;
  entries_.back().path = path;
  entries_.back().size = size;
  return true;
}

std::vector<const DMFWriter::Entry*> DMFWriter::_Sorted() const {
  std::vector<const Entry*> order;
  for (const Entry& e : entries_) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
  return order;
}

bool DMFWriter::Write(DFile& out, std::string* error) const {
  std::vector<const Entry*> order = _Sorted();
  std::vector<unsigned char> table;
  Put32(table, DMFile::kMagic);
  Put32(table, uint32_t(order.size()));
  uint64_t at = 8;
  for (const Entry* e : order) at += 12 + e->name.size();
  for (const Entry* e : order) {
    if (at + e->size > 0x7FFFFFFFu) {
      SetError(error, "the container would pass 2 GiB");
      return false;
    }
    Put32(table, uint32_t(e->name.size()));
    table.insert(table.end(), e->name.begin(), e->name.end());
    Put32(table, uint32_t(at));
    Put32(table, uint32_t(e->size));
    at += e->size;
  }
  auto put = [&](const void* p, size_t n) {
    if (n != 0 && out.Write(uint32_t(n), p) != int32_t(n)) {
      SetError(error, "the output refused bytes");
      return false;
    }
    return true;
  };
  if (!put(table.data(), table.size())) return false;
  std::vector<char> buf;
  for (const Entry* e : order) {
    if (e->path.empty()) {
      if (!put(e->data.data(), e->data.size())) return false;
      continue;
    }
    std::ifstream in(e->path, std::ios::binary);
    if (!in) {
      SetError(error, "cannot read '" + e->path + "'");
      return false;
    }
    buf.resize(1 << 16);
    uint64_t copied = 0;
    while (in && copied <= e->size) {
      in.read(buf.data(), std::streamsize(buf.size()));
      std::streamsize n = in.gcount();
      if (n <= 0) break;
      if (copied + uint64_t(n) > e->size) break;  // grew since it was added
      if (!put(buf.data(), size_t(n))) return false;
      copied += uint64_t(n);
    }
    if (copied != e->size || in.peek() != std::char_traits<char>::eof()) {
      SetError(error, "'" + e->path + "' changed while it was read");
      return false;
    }
  }
  return true;
}

bool DMFWriter::Bytes(std::vector<unsigned char>& out, std::string* error) const {
  rcptr<DDataMemory> mem;
  mem.Create();
  DFile f;
  if (!f.OpenOverride("dmf", mem)) {
    SetError(error, "cannot open a memory stream");
    return false;
  }
  if (!Write(f, error)) return false;
  out.assign(mem->Data(), mem->Data() + mem->Size());
  return true;
}

}  // namespace zutl
