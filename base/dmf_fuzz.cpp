// Corrupt "DMF " containers: random mutations of a valid one must load or be refused, never
// crash or read outside the data, with the throw flag clear and set.
#include "base/dmf.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using zutl::DFile;
using zutl::DMFile;

void Put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::vector<unsigned char> Seed() {
  const char* names[] = {"Spec", "compress", "raw", "\x83\x41" "b", ""};
  std::vector<unsigned char> table, data;
  Put32(table, DMFile::kMagic);
  Put32(table, 5);
  size_t tableSize = 8;
  for (const char* n : names) tableSize += 12 + std::strlen(n);
  for (int i = 0; i < 5; ++i) {
    size_t len = std::strlen(names[i]);
    Put32(table, uint32_t(len));
    table.insert(table.end(), names[i], names[i] + len);
    Put32(table, uint32_t(tableSize + data.size()));
    Put32(table, uint32_t(10 + i));
    data.insert(data.end(), 10 + i, static_cast<unsigned char>('a' + i));
  }
  table.insert(table.end(), data.begin(), data.end());
  return table;
}

TEST(DMFileFuzz, MutatedContainers) {
  std::mt19937 rng(20261218);
  const std::vector<unsigned char> seed = Seed();
  int loaded = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<unsigned char> bytes = seed;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0: bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng()); break;
        case 1: bytes.resize(rng() % (bytes.size() + 1)); break;
        case 2: {
          // A whole field turned into an extreme value.
          size_t at = (rng() % (bytes.size() / 4 + 1)) * 4;
          uint32_t v = (rng() % 2) ? 0xFFFFFFFFu : 0x7FFFFFFFu;
          for (int i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
          break;
        }
        default: bytes.insert(bytes.begin() + long(rng() % (bytes.size() + 1)), static_cast<unsigned char>(rng())); break;
      }
      if (bytes.empty()) bytes.push_back(0);
    }
    bool throwing = round % 2 == 1;
    zutl::rcptr<zutl::DDataMemory> mem;
    mem.Create();
    mem->Write(bytes.data(), int32_t(bytes.size()));
    DFile file;
    ASSERT_TRUE(file.OpenOverride("fuzz", mem));
    file.SetThrow(throwing);
    DMFile dmf;
    bool ok = false;
    try {
      ok = dmf.Open(file);
    } catch (zutl::DExceptFile&) {
      ASSERT_TRUE(throwing) << "round " << round;
      continue;
    }
    if (!ok) continue;
    ++loaded;
    for (auto it = dmf.Entries().Begin(); !(it == dmf.Entries().End()); it = zutl::DList<DMFile::DMFileINFO>::Next(it)) {
      auto info = dmf.Entries().GetItem(it);
      DFile member;
      ASSERT_TRUE(dmf.OpenMember(member, info->name));
      member.SetThrow(false);
      unsigned char buf[64];
      int guard = 0;
      while (member.Read(sizeof buf, buf) > 0 && ++guard < 100) {
      }
    }
  }
  EXPECT_GT(loaded, 0) << "some mutations keep a loadable table";
}

}  // namespace
