// veltool dmf extract, run as the program on containers made by the library's writer: entries
// whose names would leave the target folder are refused one by one, with their index, and every
// other entry is still written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/dmf_writer.h"
#include "tools/veltool/testing/veltool_testing.h"

namespace {

namespace fs = std::filesystem;

using vttest::ToolRun;
using vttest::ReadBytes;

class VeltoolDmf : public vttest::ScratchTest {
 protected:
  VeltoolDmf() : ScratchTest("veltool_dmf") {}
  void SetUp() override {
    ScratchTest::SetUp();
    root_ = dir;
    fs::create_directories(root_ / "out");
  }

  void WriteContainer(const std::vector<std::pair<std::string, std::string>>& entries) {
    zutl::DMFWriter w;
    for (const auto& [name, data] : entries) ASSERT_TRUE(w.Add(name, {data.begin(), data.end()})) << name;
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(w.Bytes(bytes));
    std::ofstream(root_ / "c.dmf", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }

  ToolRun Tool(const std::string& args) { return vttest::Tool(dir, args); }

  fs::path root_;
};

TEST_F(VeltoolDmf, ExtractRefusesUnsafeNamesOneByOneAndWritesTheRest) {
  // Table order is the names' byte order: "", "../up", "/abs", "a/../b", "ok.txt", "sub/fine", "x\y\..\..\z".
  WriteContainer({{"ok.txt", "fine"},
                  {"", "empty name"},
                  {"/abs", "absolute"},
                  {"../up", "escapes"},
                  {"a/../b", "inner step"},
                  {"sub/fine", "nested"},
                  {"x\\y\\..\\..\\..\\z", "escapes with backslashes"}});
  ToolRun r = Tool("dmf extract " + (root_ / "c.dmf").string() + " " + (root_ / "out").string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "veltool: dmf extract: entry 0, name '', refused: not a relative file path\n"
            "veltool: dmf extract: entry 1, name '../up', refused: not a relative file path\n"
            "veltool: dmf extract: entry 2, name '/abs', refused: not a relative file path\n"
            "veltool: dmf extract: entry 3, name 'a/../b', refused: not a relative file path\n"
            "veltool: dmf extract: entry 6, name 'x/y/../../../z', refused: not a relative file path\n");
  EXPECT_EQ(ReadBytes(root_ / "out/ok.txt"), "fine");
  EXPECT_EQ(ReadBytes(root_ / "out/sub/fine"), "nested");
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(root_))
    if (e.is_regular_file()) written.push_back(fs::relative(e.path(), root_).generic_string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"c.dmf", "out/ok.txt", "out/sub/fine", "stderr", "stdout"}));
}

TEST_F(VeltoolDmf, ExtractOfSafeNamesExitsZeroSilently) {
  WriteContainer({{"a", "1"}, {"b/c", "2"}});
  ToolRun r = Tool("dmf extract " + (root_ / "c.dmf").string() + " " + (root_ / "out").string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadBytes(root_ / "out/a"), "1");
  EXPECT_EQ(ReadBytes(root_ / "out/b/c"), "2");
}

}  // namespace
