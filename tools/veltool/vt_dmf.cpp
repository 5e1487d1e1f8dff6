// veltool dmf: packs a folder into a "DMF " container (through the library's writer), lists one and
// extracts one.
//
// Entry names are the files' paths below the folder with '/' separators, in code page 932, at
// most 263 bytes, unique after ASCII letters are folded (the container is searched that way), and
// stored in byte order. The table comes first and the data follows in table order.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/dfile.h"
#include "base/dmf.h"
#include "base/dmf_writer.h"
#include "platform/sys/codepage.h"
#include "tools/veltool/veltool.h"

namespace fs = std::filesystem;

namespace {

struct TableEntry {
  std::string name932;
  uint32_t offset = 0;
  uint32_t size = 0;
};

uint32_t LE32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Reads the table with the original names and checks that every entry lies inside the file.
bool ReadTable(zutl::DFile& f, std::vector<TableEntry>& out, std::string& error) {
  f.SetThrow(false);
  int32_t fileSize = f.GetSize();
  unsigned char head[8];
  if (fileSize < 0 || !f.Seek(0, zutl::DFile::kSeekBegin) || f.Read(8, head) != 8) {
    error = "too short for a DMF header";
    return false;
  }
  if (LE32(head) != zutl::DMFile::kMagic) {
    error = "no DMF magic";
    return false;
  }
  uint32_t count = LE32(head + 4);
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char word[8];
    if (f.Read(4, word) != 4) {
      error = "the table ends inside entry " + std::to_string(i) + " of " + std::to_string(count);
      return false;
    }
    uint32_t length = LE32(word);
    if (length > zutl::DMFile::kMaxName) {
      error = "entry " + std::to_string(i) + " has a name of " + std::to_string(length) + " bytes (at most 263)";
      return false;
    }
    TableEntry e;
    e.name932.resize(length);
    if ((length != 0 && f.Read(length, e.name932.data()) != int32_t(length)) || f.Read(8, word) != 8) {
      error = "the table ends inside entry " + std::to_string(i) + " of " + std::to_string(count);
      return false;
    }
    e.offset = LE32(word);
    e.size = LE32(word + 4);
    if (uint64_t(e.offset) + e.size > uint64_t(fileSize)) {
      error = "entry '" + sys::Cp932ToUtf8(e.name932) + "' lies outside the file (offset " + std::to_string(e.offset) +
              ", size " + std::to_string(e.size) + ", file " + std::to_string(fileSize) + " bytes)";
      return false;
    }
    out.push_back(std::move(e));
  }
  return true;
}

// Opens and checks a container both ways: the library's loader and the tool's own table walk.
bool OpenContainer(const char* what, const char* path, zutl::DFile& file, zutl::DMFile& dmf,
                   std::vector<TableEntry>& table, int& status) {
  if (!VtOpen(file, path, "rb")) {
    status = VtFail("%s: cannot open '%s': %s", what, path, std::strerror(errno));
    return false;
  }
  std::string error;
  if (!ReadTable(file, table, error)) {
    status = VtFail("%s: '%s' is not a valid DMF container: %s", what, path, error.c_str());
    return false;
  }
  if (!dmf.Open(file)) {
    status = VtFail("%s: '%s' is not a valid DMF container: two entries fold to the same name", what, path);
    return false;
  }
  return true;
}

int List(int argc, char** argv) {
  if (argc != 1) return VtFail("dmf list: expected FILE (see veltool dmf list --help)");
  zutl::DFile file;
  zutl::DMFile dmf;
  std::vector<TableEntry> table;
  int status = 0;
  if (!OpenContainer("dmf list", argv[0], file, dmf, table, status)) return status;
  for (const TableEntry& e : table) std::printf("%s\t%u\t%u\n", sys::Cp932ToUtf8(e.name932).c_str(), e.offset, e.size);
  return 0;
}

// A name is extracted only as a path that stays inside the target folder.
bool SafeRelative(const std::string& utf8) {
  if (utf8.empty() || utf8[0] == '/') return false;
  size_t i = 0;
  while (i <= utf8.size()) {
    size_t j = utf8.find('/', i);
    if (j == std::string::npos) j = utf8.size();
    std::string part = utf8.substr(i, j - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = j + 1;
  }
  return true;
}

int Extract(int argc, char** argv) {
  if (argc != 2) return VtFail("dmf extract: expected FILE DIR (see veltool dmf extract --help)");
  zutl::DFile file;
  zutl::DMFile dmf;
  std::vector<TableEntry> table;
  int status = 0;
  if (!OpenContainer("dmf extract", argv[0], file, dmf, table, status)) return status;
  fs::path root(argv[1]);
  std::vector<char> buf(1 << 16);
  // An entry whose name would leave the folder is refused on its own; the others are still
  // written, and the refusals make the exit status.
  int refused = 0;
  for (size_t index = 0; index < table.size(); ++index) {
    const TableEntry& e = table[index];
    std::string utf8 = sys::Cp932ToUtf8(e.name932);
    for (char& c : utf8)
      if (c == '\\') c = '/';
    if (!SafeRelative(utf8)) {
      VtFail("dmf extract: entry %zu, name '%s', refused: not a relative file path", index, utf8.c_str());
      ++refused;
      continue;
    }
    zutl::DFile member;
    if (!dmf.OpenMember(member, e.name932.c_str())) return VtFail("dmf extract: entry '%s' cannot be opened", utf8.c_str());
    fs::path target = root / fs::path(utf8);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return VtFail("dmf extract: cannot write '%s'", target.string().c_str());
    uint64_t total = 0;
    for (;;) {
      int32_t r = member.Read(uint32_t(buf.size()), buf.data());
      if (r <= 0) break;
      out.write(buf.data(), r);
      total += uint32_t(r);
    }
    out.close();
    if (!out || total != e.size)
      return VtFail("dmf extract: entry '%s' gave %llu of its %u bytes", utf8.c_str(), (unsigned long long)total, e.size);
  }
  return refused == 0 ? 0 : 1;
}

int Pack(int argc, char** argv) {
  if (argc != 2) return VtFail("dmf pack: expected OUT DIR (see veltool dmf pack --help)");
  fs::path root(argv[1]);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return VtFail("dmf pack: '%s' is not a folder", argv[1]);

  zutl::DMFWriter writer;
  std::string error;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
  if (ec) return VtFail("dmf pack: cannot read '%s': %s", argv[1], ec.message().c_str());
  for (; it != end; it.increment(ec)) {
    if (ec) return VtFail("dmf pack: cannot read below '%s': %s", argv[1], ec.message().c_str());
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root).generic_string();
    std::string name932;
    if (!sys::Utf8ToCp932(rel, name932)) return VtFail("dmf pack: '%s' has no code page 932 form", rel.c_str());
    uint64_t size = it->file_size(ec);
    if (ec) return VtFail("dmf pack: cannot read '%s'", rel.c_str());
    if (!writer.AddFile(name932, it->path().string(), size, &error)) return VtFail("dmf pack: %s", error.c_str());
  }

  zutl::DFile out;
  if (!VtOpen(out, argv[0], "wb")) return VtFail("dmf pack: cannot create '%s': %s", argv[0], std::strerror(errno));
  if (!writer.Write(out, &error)) return VtFail("dmf pack: cannot write '%s': %s", argv[0], error.c_str());
  if (!out.Flush() || !out.Close()) return VtFail("dmf pack: cannot finish '%s'", argv[0]);
  return 0;
}

const VtRegister kPack({"dmf", "pack", "OUT DIR",
                        "Packs every file below DIR into the DMF container OUT. Entries are named by their\n"
                        "path below DIR with '/' separators, converted to code page 932 (at most 263 bytes,\n"
                        "unique when ASCII letters are folded) and stored in byte order of the names.",
                        &Pack});
const VtRegister kList({"dmf", "list", "FILE",
                        "Prints one line per entry of the DMF container FILE in table order: the name,\n"
                        "a tab, the offset, a tab and the size.",
                        &List});
const VtRegister kExtract({"dmf", "extract", "FILE DIR",
                           "Writes every entry of the DMF container FILE below DIR, its name converted\n"
                           "back from code page 932. An entry whose name is empty, absolute or steps out\n"
                           "of DIR is refused with its index on standard error; the others are still\n"
                           "written and the exit status is 1.",
                           &Extract});

}  // namespace
