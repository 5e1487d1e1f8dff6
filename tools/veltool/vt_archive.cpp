// veltool archive: packs a folder into a KMOZ archive, lists one and extracts one.
//
// The archive is one index (the magic "KMOZ", a zero word, 8 reserved bytes, the entry count, then
// per entry a UTF-16BE name with its unit count and a 64-bit size) followed by the members' data
// back to back in index order, all integers big-endian, and the whole file position-scrambled:
// every byte XORed with the low 8 bits of its offset in the file. Member names are the files'
// paths below the folder with '/' separators; the game looks them up lower-cased (ASCII and
// full-width Latin letters), so two names equal after lowering are refused.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "framework/tsl_string.h"
#include "platform/sys/codepage.h"
#include "tools/veltool/veltool.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kHeaderSize = 20;

struct Member {
  std::u16string name;
  uint64_t offset = 0;  // from the start of the archive file
  uint64_t size = 0;
};

void Scramble(unsigned char* p, size_t n, uint64_t offset) {
  for (size_t i = 0; i < n; ++i) p[i] ^= static_cast<unsigned char>((offset + i) & 0xFF);
}

void PutBE(std::vector<unsigned char>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint64_t GetBE(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

std::u16string Lowered(std::u16string s) {
  for (char16_t& c : s) c = tslCharToLower(c);
  return s;
}

// Reads and unscrambles the index; every member must lie inside the file.
bool ReadIndex(const char* path, std::vector<Member>& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot open '") + path + "': " + std::strerror(errno);
    return false;
  }
  in.seekg(0, std::ios::end);
  const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  uint64_t at = 0;
  auto read = [&](unsigned char* p, uint64_t n) {
    if (n > fileSize - at) return false;
    in.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
    if (static_cast<uint64_t>(in.gcount()) != n) return false;
    Scramble(p, static_cast<size_t>(n), at);
    at += n;
    return true;
  };
  unsigned char head[kHeaderSize];
  if (fileSize < kHeaderSize || !read(head, kHeaderSize)) {
    error = "too short for a KMOZ header";
    return false;
  }
  if (std::memcmp(head, "KMOZ", 4) != 0 || GetBE(head + 4, 4) != 0) {
    error = "not a KMOZ archive";
    return false;
  }
  const uint64_t count = GetBE(head + 16, 4);
  // Every entry takes at least 12 bytes of index: a count beyond that cannot be true.
  if (count > (fileSize - kHeaderSize) / 12) {
    error = "the index claims " + std::to_string(count) + " members, more than the file can hold";
    return false;
  }
  std::vector<Member> members;
  members.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    unsigned char word[8];
    if (!read(word, 4)) {
      error = "the index ends inside member " + std::to_string(i) + " of " + std::to_string(count);
      return false;
    }
    const uint64_t units = GetBE(word, 4);
    if (units * 2 > fileSize - at) {
      error = "member " + std::to_string(i) + " has a name longer than the file";
      return false;
    }
    std::vector<unsigned char> name(static_cast<size_t>(units * 2));
    if (!read(name.data(), name.size()) || !read(word, 8)) {
      error = "the index ends inside member " + std::to_string(i);
      return false;
    }
    Member m;
    for (size_t k = 0; k < units; ++k) m.name += static_cast<char16_t>(name[2 * k] << 8 | name[2 * k + 1]);
    m.size = GetBE(word, 8);
    members.push_back(std::move(m));
  }
  uint64_t data = at;
  for (Member& m : members) {
    if (m.size > fileSize - data) {
      error = "member '" + sys::Utf16ToUtf8(m.name) + "' reaches beyond the end of the file";
      return false;
    }
    m.offset = data;
    data += m.size;
  }
  out = std::move(members);
  return true;
}

int List(int argc, char** argv) {
  if (argc != 1) return VtFail("archive list: expected FILE (see veltool archive list --help)");
  std::vector<Member> members;
  std::string error;
  if (!ReadIndex(argv[0], members, error)) return VtFail("archive list: %s: %s", argv[0], error.c_str());
  for (const Member& m : members)
    std::printf("%s\t%llu\n", sys::Utf16ToUtf8(m.name).c_str(), static_cast<unsigned long long>(m.size));
  return 0;
}

// A member name may only name a file below the target folder.
bool SafeName(const std::string& rel) {
  if (rel.empty() || rel[0] == '/' || rel.find('\\') != std::string::npos) return false;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

int Extract(int argc, char** argv) {
  if (argc != 2) return VtFail("archive extract: expected FILE DIR (see veltool archive extract --help)");
  std::vector<Member> members;
  std::string error;
  if (!ReadIndex(argv[0], members, error)) return VtFail("archive extract: %s: %s", argv[0], error.c_str());
  std::ifstream in(argv[0], std::ios::binary);
  std::vector<unsigned char> buf(1 << 16);
  for (const Member& m : members) {
    const std::string rel = sys::Utf16ToUtf8(m.name);
    if (!SafeName(rel)) return VtFail("archive extract: member '%s' would not lie below '%s'", rel.c_str(), argv[1]);
    fs::path target = fs::path(argv[1]) / rel;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return VtFail("archive extract: cannot make the folder of '%s': %s", rel.c_str(), ec.message().c_str());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return VtFail("archive extract: cannot create '%s'", target.string().c_str());
    in.seekg(static_cast<std::streamoff>(m.offset));
    uint64_t left = m.size, at = m.offset;
    while (left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(n));
      if (static_cast<size_t>(in.gcount()) != n) return VtFail("archive extract: '%s' is cut short", argv[0]);
      Scramble(buf.data(), n, at);
      out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
      at += n;
      left -= n;
    }
    out.close();
    if (!out) return VtFail("archive extract: cannot write '%s'", target.string().c_str());
  }
  return 0;
}

int Pack(int argc, char** argv) {
  if (argc != 2) return VtFail("archive pack: expected OUT.dat DIR (see veltool archive pack --help)");
  fs::path root(argv[1]);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return VtFail("archive pack: '%s' is not a folder", argv[1]);
  struct Item {
    std::string utf8;
    std::u16string name;
    fs::path path;
    uint64_t size;
  };
  std::vector<Item> items;
  std::map<std::u16string, std::string> lowered;  // lowered name -> the name that claimed it
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
  if (ec) return VtFail("archive pack: cannot read '%s': %s", argv[1], ec.message().c_str());
  for (; it != end; it.increment(ec)) {
    if (ec) return VtFail("archive pack: cannot read below '%s': %s", argv[1], ec.message().c_str());
    if (!it->is_regular_file()) continue;
    Item item;
    item.utf8 = fs::relative(it->path(), root).generic_string();
    item.name = sys::Utf8ToUtf16(item.utf8);
    if (item.name.find(u'\uFFFD') != std::u16string::npos)
      return VtFail("archive pack: '%s' is not valid UTF-8", item.utf8.c_str());
    auto [slot, fresh] = lowered.emplace(Lowered(item.name), item.utf8);
    if (!fresh) return VtFail("archive pack: '%s' and '%s' differ only in case", slot->second.c_str(), item.utf8.c_str());
    item.path = it->path();
    item.size = it->file_size(ec);
    if (ec) return VtFail("archive pack: cannot read '%s'", item.utf8.c_str());
    items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.utf8 < b.utf8; });

  std::vector<unsigned char> index;
  index.insert(index.end(), {'K', 'M', 'O', 'Z'});
  PutBE(index, 0, 4);
  PutBE(index, 0, 8);
  PutBE(index, items.size(), 4);
  for (const Item& i : items) {
    PutBE(index, i.name.size(), 4);
    for (char16_t c : i.name) PutBE(index, c, 2);
    PutBE(index, i.size, 8);
  }
  std::ofstream out(argv[0], std::ios::binary | std::ios::trunc);
  if (!out) return VtFail("archive pack: cannot create '%s': %s", argv[0], std::strerror(errno));
  uint64_t at = 0;
  Scramble(index.data(), index.size(), at);
  out.write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
  at += index.size();
  std::vector<unsigned char> buf(1 << 16);
  for (const Item& i : items) {
    std::ifstream in(i.path, std::ios::binary);
    uint64_t copied = 0;
    while (in) {
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
      std::streamsize n = in.gcount();
      if (n <= 0) break;
      Scramble(buf.data(), static_cast<size_t>(n), at);
      out.write(reinterpret_cast<const char*>(buf.data()), n);
      at += static_cast<uint64_t>(n);
      copied += static_cast<uint64_t>(n);
    }
    if (copied != i.size) return VtFail("archive pack: '%s' changed while it was read", i.utf8.c_str());
  }
  out.close();
  if (!out) return VtFail("archive pack: cannot write '%s'", argv[0]);
  return 0;
}

const VtRegister kPack({"archive", "pack", "OUT.dat DIR",
                        "Packs every file below DIR into the KMOZ archive OUT.dat. Members are named by\n"
                        "their path below DIR with '/' separators (unique when lower-cased) and stored in\n"
                        "byte order of the names; the whole file is position-scrambled.",
                        &Pack});
const VtRegister kList({"archive", "list", "FILE.dat",
                        "Prints one line per member of the KMOZ archive FILE.dat in index order: the name,\n"
                        "a tab and the size.",
                        &List});
const VtRegister kExtract({"archive", "extract", "FILE.dat DIR",
                           "Writes every member of the KMOZ archive FILE.dat below DIR.", &Extract});

}  // namespace
