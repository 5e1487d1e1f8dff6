// Test helpers: a scratch folder with the per-user folders pointed into it, raw file access, and
// an independent writer of KMOZ archive images.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/codepage.h"

namespace tsltest {

inline std::string MakeScratch() {
  char tmpl[] = "/tmp/veltsl.XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string("/tmp");
}

// Points TMPDIR, XDG_DATA_HOME and XDG_CONFIG_HOME into root.
inline void PointFolders(const std::string& root) {
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/local").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/roaming").c_str(), 1);
}

inline void RemoveTree(const std::string& root) {
  if (root.rfind("/tmp/veltsl.", 0) == 0) {
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void Scramble(std::string& b, uint64_t from = 0) {
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(b[i] ^ static_cast<uint8_t>(from + i));
}

inline void PutU32(std::string& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>(v >> s));
}
inline void PutU64(std::string& b, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<char>(v >> s));
}

// A plain (unscrambled) archive image of the members in the given order.
inline std::string ArchiveImage(const std::vector<std::pair<std::u16string, std::string>>& members) {
  std::string b = "KMOZ";
  PutU32(b, 0);
  PutU64(b, 0x1122334455667788ull);  // reserved
  PutU32(b, static_cast<uint32_t>(members.size()));
  for (const auto& [name, data] : members) {
    PutU32(b, static_cast<uint32_t>(name.size()));
    for (char16_t u : name) {
      b.push_back(static_cast<char>(u >> 8));
      b.push_back(static_cast<char>(u));
    }
    PutU64(b, data.size());
  }
  for (const auto& m : members) b += m.second;
  return b;
}

inline std::string ScrambledArchive(const std::vector<std::pair<std::u16string, std::string>>& members) {
  std::string b = ArchiveImage(members);
  Scramble(b);
  return b;
}

inline std::u16string W(const std::string& utf8) { return sys::Utf8ToUtf16(utf8); }

}  // namespace tsltest
