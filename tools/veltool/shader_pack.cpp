// Assembling files and writing shader packs.
#include "tools/veltool/shader_pack.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/dfile.h"
#include "base/dmf.h"
#include "base/dmf_writer.h"
#include "base/lerr.h"
#include "base/lfm.h"
#include "platform/d3d9/d3d9_vs_asm.h"
#include "platform/sys/codepage.h"

namespace fs = std::filesystem;

namespace vtshader {

namespace {

constexpr uintmax_t kMaxSource = 16u << 20;

bool ReadText(const std::string& path, std::string* text, std::string* error) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    *error = path + ": cannot read: " + ec.message();
    return false;
  }
  if (size > kMaxSource) {
    *error = path + ": " + std::to_string(size) + " bytes is too large for a shader source";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (!in && !in.eof()) {
    *error = path + ": cannot read";
    return false;
  }
  *text = s.str();
  return true;
}

// The container read back as the game reads it: each entry gives the plain bytes expected.
bool ReadBack(const std::string& path, const std::vector<std::pair<std::string, std::vector<uint32_t>>>& entries,
              std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  zutl::rcptr<zutl::DDataMemory> mem;
  mem.Create();
  if (!bytes.empty()) mem->Write(bytes.data(), int32_t(bytes.size()));
  zutl::DFile file;
  zutl::DMFile dmf;
  if (!file.OpenOverride("shader pack", mem) || !dmf.Open(file)) {
    *error = "the written pack does not open as a DMF container";
    return false;
  }
  try {
    for (const auto& [name, tokens] : entries) {
      zutl::DFile member;
      if (!dmf.OpenMember(member, name.c_str())) {
        *error = "the written pack has no entry '" + sys::Cp932ToUtf8(name) + "'";
        return false;
      }
      uint32_t size = uint32_t(tokens.size() * 4);
      if (member.GetSize() != int32_t(size)) {
        *error = "entry '" + sys::Cp932ToUtf8(name) + "' reads back with another size";
        return false;
      }
      std::vector<uint32_t> back(tokens.size());
      lfmReadData(member, back.data(), size);
      if (back != tokens) {
        *error = "entry '" + sys::Cp932ToUtf8(name) + "' reads back with other bytes";
        return false;
      }
    }
  } catch (const LExceptGame&) {
    *error = "the written pack cannot be read back";
    return false;
  }
  return true;
}

}  // namespace

bool AssembleFile(const std::string& path, std::vector<uint32_t>* tokens, std::vector<std::string>* messages) {
  std::string text, error;
  if (!ReadText(path, &text, &error)) {
    messages->push_back(error);
    return false;
  }
  d3d9::vs::AsmResult r = d3d9::vs::Assemble(text);
  for (const d3d9::vs::AsmMessage& m : r.messages)
    messages->push_back(path + ":" + std::to_string(m.line) + ": " + (m.warning ? "warning: " : "") + m.text);
  if (!r.ok) return false;
  *tokens = std::move(r.tokens);
  return true;
}

std::vector<unsigned char> ScrambledBytes(const std::vector<uint32_t>& tokens) {
  std::vector<unsigned char> b(tokens.size() * 4);
  if (!b.empty()) std::memcpy(b.data(), tokens.data(), b.size());
  for (size_t i = 0; i < b.size(); ++i) b[i] ^= static_cast<unsigned char>(i & 0xFF);
  return b;
}

bool WriteShaderPack(const std::string& out, const std::string& dir, std::vector<std::string>* messages) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    messages->push_back(dir + ": not a folder");
    return false;
  }
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".vsh" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    messages->push_back(dir + ": cannot read: " + ec.message());
    return false;
  }
  std::sort(files.begin(), files.end());
  bool ok = true;
  zutl::DMFWriter writer;
  std::vector<std::pair<std::string, std::vector<uint32_t>>> entries;
  for (const fs::path& p : files) {
    std::vector<uint32_t> tokens;
    if (!AssembleFile(p.string(), &tokens, messages)) {
      ok = false;
      continue;
    }
    std::string name932, error;
    if (!sys::Utf8ToCp932(p.stem().string(), name932)) {
      messages->push_back(p.string() + ": the name has no code page 932 form");
      ok = false;
      continue;
    }
    if (!writer.Add(name932, ScrambledBytes(tokens), &error)) {
      messages->push_back(p.string() + ": " + error);
      ok = false;
      continue;
    }
    entries.emplace_back(name932, std::move(tokens));
  }
  if (!ok) return false;

  std::string temp = out + ".tmp" + std::to_string(getpid());
  auto fail = [&](const std::string& text) {
    messages->push_back(text);
    fs::remove(temp, ec);
    return false;
  };
  std::vector<unsigned char> bytes;
  std::string error;
  if (!writer.Bytes(bytes, &error)) return fail(out + ": " + error);
  {
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    if (!o) return fail(out + ": cannot create '" + temp + "'");
    o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    o.close();
    if (!o) return fail(out + ": cannot write '" + temp + "'");
  }
  if (!ReadBack(temp, entries, &error)) return fail(out + ": " + error);
  fs::rename(temp, out, ec);
  if (ec) return fail(out + ": cannot put the pack in place: " + ec.message());
  return true;
}

}  // namespace vtshader
