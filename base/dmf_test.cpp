// "DMF " containers: loading, folded lookups, refusals, truncated tables under both throw
// settings, entry views and containers that are views themselves.
#include "base/dmf.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zutl::DFile;
using zutl::DMFile;
using zutl::rcptr;

void Put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

struct Entry {
  std::string name;
  std::string data;
};

// Header, table, then the data of every entry in table order; `lead` bytes of padding come first
// when the container is to sit inside a larger file.
std::vector<unsigned char> Build(const std::vector<Entry>& entries, size_t lead = 0) {
  size_t table = 8;
  for (const Entry& e : entries) table += 12 + e.name.size();
  std::vector<unsigned char> out(lead, 0xAA);
  Put32(out, DMFile::kMagic);
  Put32(out, uint32_t(entries.size()));
  uint32_t at = uint32_t(table);
  for (const Entry& e : entries) {
    Put32(out, uint32_t(e.name.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    Put32(out, at);
    Put32(out, uint32_t(e.data.size()));
    at += uint32_t(e.data.size());
  }
  for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

rcptr<zutl::DDataOverride> Stream(const std::vector<unsigned char>& bytes) {
  rcptr<zutl::DDataMemory> m;
  m.Create();
  if (!bytes.empty()) m->Write(bytes.data(), int32_t(bytes.size()));
  return m;
}

std::string ReadAll(DFile& f) {
  std::string out;
  char buf[7];
  for (;;) {
    int32_t r = f.Read(sizeof buf, buf);
    if (r <= 0) break;
    out.append(buf, size_t(r));
  }
  return out;
}

TEST(DMFile, LoadsAndFindsByFoldedName) {
  auto bytes = Build({{"Spec", "specular"}, {"xy", "first"}, {"yx", "second"}, {"", "nameless"},
                      {"\x83\x41" "AB", "dbcs"}, {"end\x83\x41", "tail"}});
  DFile file;
  ASSERT_TRUE(file.OpenOverride("pack.csa", Stream(bytes)));
  rcptr<DMFile> dmf;
  dmf.Create();
  ASSERT_TRUE(dmf->Open(file));
  EXPECT_TRUE(dmf->IsLoaded());
  EXPECT_EQ(dmf->Entries().Count(), 6u);

  struct Row {
    const char* asked;
    const char* data;  // null: not found
  };
  const Row rows[] = {
      {"spec", "specular"}, {"SPEC", "specular"}, {"Spec", "specular"}, {"xy", "first"},
      {"yx", "second"},     {"", "nameless"},     {"\x83\x41" "ab", "dbcs"},
      {"\x83\x41" "Ab", "dbcs"},
      {"\x83\x61" "ab", nullptr},  // the trail byte is not folded
      {"END\x83\x41", "tail"},     {"spe", nullptr}, {"specs", nullptr},
  };
  for (const Row& r : rows) {
    DFile member;
    bool found = dmf->OpenMember(member, r.asked);
    EXPECT_EQ(found, r.data != nullptr) << "asked " << r.asked;
    if (found) {
      EXPECT_EQ(ReadAll(member), r.data) << "asked " << r.asked;
    }
  }
  EXPECT_EQ(dmf->Find(nullptr), nullptr);

  // The member view is bounded by the entry, named after container and entry, and independent.
  DFile spec;
  ASSERT_TRUE(dmf->OpenMember(spec, "SPEC"));
  EXPECT_STREQ(spec.GetName(), "pack.csa | spec");
  EXPECT_EQ(spec.GetSize(), 8);
  dmf.Reset();
  file.Close();
  char buf[16];
  EXPECT_EQ(spec.Read(16, buf), 8);
  EXPECT_EQ(std::string(buf, 8), "specular");
  EXPECT_EQ(spec.Read(1, buf), -1);
  spec.SetThrow(true);
  EXPECT_THROW(spec.Read(1, buf), zutl::DExceptFile);
}

TEST(DMFile, RefusalsLeaveNothingLoaded) {
  struct Row {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  auto badMagic = Build({{"a", "x"}});
  badMagic[3] = 'X';
  std::vector<unsigned char> longName;
  Put32(longName, DMFile::kMagic);
  Put32(longName, 1);
  Put32(longName, 264);
  longName.resize(longName.size() + 264 + 8, 'n');
  std::vector<unsigned char> farOffset;
  Put32(farOffset, DMFile::kMagic);
  Put32(farOffset, 1);
  Put32(farOffset, 1);
  farOffset.push_back('a');
  Put32(farOffset, 0x80000000u);
  Put32(farOffset, 4);
  const Row rows[] = {
      {"names that fold alike", Build({{"Tex.PNG", "1"}, {"tex.png", "2"}})},
      {"bad magic", badMagic},
      {"name longer than 263", longName},
      {"offset past 31 bits", farOffset},
      {"empty file", {}},
  };
  for (const Row& r : rows) {
    for (bool throwing : {false, true}) {
      DFile file;
      ASSERT_TRUE(file.OpenOverride("c", Stream(r.bytes)));
      file.SetThrow(throwing);
      DMFile dmf;
      bool ok = false;
      bool thrown = false;
      try {
        ok = dmf.Open(file);
      } catch (zutl::DExceptFile&) {
        thrown = true;
      }
      EXPECT_FALSE(ok) << r.what;
      EXPECT_FALSE(dmf.IsLoaded()) << r.what;
      EXPECT_EQ(file.GetThrow(), throwing) << r.what << ": the throw flag is restored";
      // Only a short table read is thrown; a refusal is a plain false.
      bool shortRead = std::string(r.what) == "name longer than 263" || std::string(r.what) == "empty file";
      EXPECT_EQ(thrown, throwing && shortRead) << r.what << " throwing " << throwing;
      EXPECT_EQ(dmf.Find("a"), nullptr) << r.what;
    }
  }

  // Zero entries load and find nothing.
  DFile file;
  ASSERT_TRUE(file.OpenOverride("c", Stream(Build({}))));
  DMFile empty;
  EXPECT_TRUE(empty.Open(file));
  EXPECT_EQ(empty.Find(""), nullptr);
  // An archive is opened once: a second open unloads it.
  EXPECT_FALSE(empty.Open(file));
  EXPECT_FALSE(empty.IsLoaded());
}

TEST(DMFile, TruncatedTablesFailOrThrowByTheCallersFlag) {
  auto whole = Build({{"alpha", "AAAA"}, {"beta", "BB"}});
  size_t tableEnd = 8 + (12 + 5) + (12 + 4);
  for (size_t cut = 0; cut < tableEnd; ++cut) {
    std::vector<unsigned char> part(whole.begin(), whole.begin() + long(cut));
    for (bool throwing : {false, true}) {
      DFile file;
      ASSERT_TRUE(file.OpenOverride("cut", Stream(part)));
      file.SetThrow(throwing);
      DMFile dmf;
      if (throwing) {
        EXPECT_THROW(dmf.Open(file), zutl::DExceptFile) << "cut at " << cut;
      } else {
        EXPECT_FALSE(dmf.Open(file)) << "cut at " << cut;
        EXPECT_FALSE(dmf.IsLoaded());
        EXPECT_FALSE(file.GetThrow());
      }
    }
  }
  // Cut inside the data only: the table loads, the member reads short and ends.
  std::vector<unsigned char> part(whole.begin(), whole.end() - 1);
  DFile file;
  ASSERT_TRUE(file.OpenOverride("cut", Stream(part)));
  DMFile dmf;
  ASSERT_TRUE(dmf.Open(file));
  DFile beta;
  ASSERT_TRUE(dmf.OpenMember(beta, "beta"));
  EXPECT_EQ(ReadAll(beta), "B");
}

TEST(DMFile, AContainerInsideALargerFile) {
  auto bytes = Build({{"inner", "payload"}}, 1000);
  bytes.resize(bytes.size() + 50, 0xCC);
  DFile file, container;
  ASSERT_TRUE(file.OpenOverride("big", Stream(bytes)));
  ASSERT_TRUE(DFile::OpenSub(container, uint32_t(bytes.size() - 1000 - 50), 1000, file));
  DMFile dmf;
  ASSERT_TRUE(dmf.Open(container));
  DFile inner;
  ASSERT_TRUE(dmf.OpenMember(inner, "INNER"));
  EXPECT_EQ(ReadAll(inner), "payload");

  // An entry that points beyond a bounded container is refused rather than read from outside it.
  std::vector<unsigned char> escape;
  Put32(escape, DMFile::kMagic);
  Put32(escape, 1);
  Put32(escape, 1);
  escape.push_back('e');
  Put32(escape, 100);
  Put32(escape, 4);
  std::vector<unsigned char> outer(escape);
  outer.resize(200, 0x55);
  DFile whole, bounded;
  ASSERT_TRUE(whole.OpenOverride("outer", Stream(outer)));
  ASSERT_TRUE(DFile::OpenSub(bounded, uint32_t(escape.size()), 0, whole));
  DMFile refused;
  EXPECT_FALSE(refused.Open(bounded));
}

TEST(DMFile, OpenPathKeepsTheFileThroughItsViews) {
  namespace fs = std::filesystem;
  std::string t = (fs::temp_directory_path() / "dmf_XXXXXX").string();
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back(0);
  std::string dir = mkdtemp(buf.data());
  auto bytes = Build({{"a.txt", "hello"}});
  std::ofstream(dir + "/Pack.DMF", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  DMFile dmf;
  EXPECT_FALSE(dmf.OpenPath((dir + "/missing").c_str()));
  ASSERT_TRUE(dmf.OpenPath((dir + "/pack.dmf").c_str()));
  DFile a;
  ASSERT_TRUE(dmf.OpenMember(a, "A.TXT"));
  EXPECT_EQ(ReadAll(a), "hello");
  EXPECT_EQ(std::string(a.GetName()), dir + "/pack.dmf | a.txt");
  fs::remove_all(dir);
}

}  // namespace
