// The container writer: what it writes reads back through DMFile, names sorted by their bytes,
// refusals of long and case-twin names, file entries and files that change under it.
#include "base/dmf_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dmf.h"

namespace {

using zutl::DFile;
using zutl::DMFile;
using zutl::DMFWriter;

std::vector<unsigned char> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Opens bytes as a container; the memory stream stays with the file.
bool Load(const std::vector<unsigned char>& bytes, DFile& file, DMFile& dmf) {
  zutl::rcptr<zutl::DDataMemory> m;
  m.Create();
  m->Write(bytes.data(), int32_t(bytes.size()));
  return file.OpenOverride("c", m) && dmf.Open(file);
}

std::string Member(DMFile& dmf, const char* name) {
  DFile f;
  if (!dmf.OpenMember(f, name)) return "<missing>";
  std::string out(size_t(f.GetSize()), '\0');
  if (!out.empty() && f.Read(uint32_t(out.size()), out.data()) != int32_t(out.size())) return "<short>";
  return out;
}

uint32_t LE32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST(DMFWriter, WritesTableSortedByNameBytesThenDataInTableOrder) {
  DMFWriter w;
  ASSERT_TRUE(w.Add("b/two", Text("22")));
  ASSERT_TRUE(w.Add("B0", Text("")));
  ASSERT_TRUE(w.Add("a", Text("1")));
  ASSERT_TRUE(w.Add("\x83\x41", Text("kana")));  // a double-byte name sorts by its bytes, after ASCII
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(w.Bytes(bytes));

  const char* order[] = {"B0", "a", "b/two", "\x83\x41"};
  const char* data[] = {"", "1", "22", "kana"};
  ASSERT_EQ(LE32(bytes.data()), DMFile::kMagic);
  ASSERT_EQ(LE32(bytes.data() + 4), 4u);
  size_t at = 8, dataAt = 8;
  for (const char* n : order) dataAt += 12 + std::strlen(n);
  for (int i = 0; i < 4; ++i) {
    uint32_t len = LE32(bytes.data() + at);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + at + 4, len), order[i]) << "row " << i;
    at += 4 + len;
    EXPECT_EQ(LE32(bytes.data() + at), dataAt) << order[i];
    EXPECT_EQ(LE32(bytes.data() + at + 4), std::strlen(data[i])) << order[i];
    dataAt += std::strlen(data[i]);
    at += 8;
  }
  EXPECT_EQ(bytes.size(), dataAt);

  DFile file;
  DMFile dmf;
  ASSERT_TRUE(Load(bytes, file, dmf));
  EXPECT_EQ(Member(dmf, "A"), "1");
  EXPECT_EQ(Member(dmf, "B/TWO"), "22");
  EXPECT_EQ(Member(dmf, "b0"), "");
  EXPECT_EQ(Member(dmf, "\x83\x41"), "kana");
}

TEST(DMFWriter, EmptyContainerIsHeaderOnly) {
  DMFWriter w;
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(w.Bytes(bytes));
  EXPECT_EQ(bytes, std::vector<unsigned char>({'D', 'M', 'F', ' ', 0, 0, 0, 0}));
}

TEST(DMFWriter, RefusesLongNamesAndCaseTwins) {
  DMFWriter w;
  std::string error;
  EXPECT_TRUE(w.Add(std::string(263, 'x'), {}, &error)) << error;
  EXPECT_FALSE(w.Add(std::string(264, 'y'), {}, &error));
  EXPECT_NE(error.find("at most 263"), std::string::npos) << error;
  EXPECT_TRUE(w.Add("Shader", {}, &error));
  EXPECT_FALSE(w.Add("sHADER", {}, &error));
  EXPECT_EQ(error, "'Shader' and 'sHADER' differ only in case");
  // Double-byte characters are not folded: these differ.
  EXPECT_TRUE(w.Add("\x82\x60", {}, &error)) << error;
  EXPECT_TRUE(w.Add("\x82\x81", {}, &error)) << error;
  EXPECT_EQ(w.Count(), 4u);
}

// Names the tools would never make are still written, so that readers can be tested on them.
TEST(DMFWriter, WritesNamesAsGiven) {
  DMFWriter w;
  ASSERT_TRUE(w.Add("", Text("e")));
  ASSERT_TRUE(w.Add("/abs", Text("a")));
  ASSERT_TRUE(w.Add("../up", Text("u")));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(w.Bytes(bytes));
  DFile file;
  DMFile dmf;
  ASSERT_TRUE(Load(bytes, file, dmf));
  EXPECT_EQ(Member(dmf, ""), "e");
  EXPECT_EQ(Member(dmf, "/abs"), "a");
  EXPECT_EQ(Member(dmf, "../up"), "u");
}

class DMFWriterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("dmf_writer_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Put(const std::string& name, const std::string& bytes) {
    std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path dir_;
};

TEST_F(DMFWriterFiles, CopiesFileEntriesLargerThanOneBuffer) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  DMFWriter w;
  ASSERT_TRUE(w.AddFile("big.bin", Put("big", big), big.size()));
  ASSERT_TRUE(w.Add("small", Text("s")));
  std::vector<unsigned char> bytes;
  std::string error;
  ASSERT_TRUE(w.Bytes(bytes, &error)) << error;
  DFile file;
  DMFile dmf;
  ASSERT_TRUE(Load(bytes, file, dmf));
  EXPECT_TRUE(Member(dmf, "big.bin") == big);
  EXPECT_EQ(Member(dmf, "small"), "s");
}

TEST_F(DMFWriterFiles, FileThatChangedOrVanishedFailsTheWrite) {
  struct Row {
    const char* what;
    std::string contents;  // what the file holds at write time
    uint64_t added;        // the size given when it was added
  } rows[] = {{"shrank", "abc", 4}, {"grew", "abcde", 4}, {"grew past a buffer", std::string(70000, 'g'), 4}};
  for (const Row& r : rows) {
    DMFWriter w;
    ASSERT_TRUE(w.AddFile("f", Put("f", r.contents), r.added));
    std::vector<unsigned char> bytes;
    std::string error;
    EXPECT_FALSE(w.Bytes(bytes, &error)) << r.what;
    EXPECT_NE(error.find("changed while it was read"), std::string::npos) << r.what << ": " << error;
  }
  DMFWriter w;
  ASSERT_TRUE(w.AddFile("gone", (dir_ / "none").string(), 1));
  std::vector<unsigned char> bytes;
  std::string error;
  EXPECT_FALSE(w.Bytes(bytes, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
