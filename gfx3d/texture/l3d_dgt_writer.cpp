// Writing "dgt" texture containers.
#include "gfx3d/texture/l3d_dgt_writer.h"

#include "base/dmf.h"
#include "base/dmf_writer.h"

namespace l3ddgt {

namespace {

void Put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool Get32(const std::vector<unsigned char>& b, size_t at, uint32_t* v) {
  if (at + 4 > b.size()) return false;
  *v = uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
  return true;
}

}  // namespace

std::vector<unsigned char> Spec(uint32_t tag, uint32_t side) {
  std::vector<unsigned char> s;
  Put32(s, tag);
  Put32(s, side);
  return s;
}

bool Write(const std::vector<Entry>& entries, std::vector<unsigned char>& out, std::string* error) {
  zutl::DMFWriter w;
  for (const Entry& e : entries)
    if (!w.Add(e.name, e.data, error)) return false;
  return w.Bytes(out, error);
}

bool Make(uint32_t tag, uint32_t side, const std::vector<unsigned char>& compress,
          const std::vector<unsigned char>& raw, std::vector<unsigned char>& out, std::string* error) {
  return Write({{"spec", Spec(tag, side)}, {"compress", compress}, {"raw", raw}}, out, error);
}

std::vector<unsigned char> Layout(const std::vector<Entry>& entries) {
  std::vector<unsigned char> out;
  Put32(out, zutl::DMFile::kMagic);
  Put32(out, static_cast<uint32_t>(entries.size()));
  size_t table = 8;
  for (const Entry& e : entries) table += 12 + e.name.size();
  size_t at = table;
  for (const Entry& e : entries) {
    Put32(out, static_cast<uint32_t>(e.name.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    Put32(out, static_cast<uint32_t>(at));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    at += e.data.size();
  }
  for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

std::vector<Field> Directory(const std::vector<unsigned char>& c) {
  std::vector<Field> fields;
  uint32_t count = 0;
  if (!Get32(c, 4, &count)) return fields;
  size_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 0;
    if (!Get32(c, at, &n) || at + 4 + uint64_t(n) + 8 > c.size()) break;
    Field f;
    f.name.assign(reinterpret_cast<const char*>(c.data() + at + 4), n);
    f.offsetAt = at + 4 + n;
    f.sizeAt = f.offsetAt + 4;
    Get32(c, f.offsetAt, &f.offset);
    Get32(c, f.sizeAt, &f.size);
    fields.push_back(f);
    at = f.sizeAt + 4;
  }
  return fields;
}

void Patch(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace l3ddgt
