// Every compiled program of the shared corpus runs and prints exactly its expected output, and
// writing each loaded closure back gives the same bytes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "squirrel/sq_test_util.h"

namespace {

std::vector<std::string> CorpusNames() {
  std::vector<std::string> names;
  std::string dir = sqtest::SharedDir() + "/testdata/squirrel";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.substr(n.size() - 5) == ".cnut") names.push_back(n.substr(0, n.size() - 5));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string RunProgram(const std::vector<uint8_t>& stream, std::string* error) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, sqtest::PrintToString);
  sqtest::Printed().clear();
  if (!sqtest::Load(v, stream, error)) {
    sq_close(v);
    return "";
  }
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) *error = sqtest::LastError(v);
  sq_close(v);
  return sqtest::Printed();
}

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, OutputMatchesAndStreamRoundTrips) {
  std::string base = sqtest::SharedDir() + "/testdata/squirrel/" + GetParam();
  std::vector<uint8_t> stream = ReadBytes(base + ".cnut");
  std::vector<uint8_t> expected = ReadBytes(base + ".out");
  ASSERT_FALSE(stream.empty()) << base;
  std::string error;
  std::string got = RunProgram(stream, &error);
  EXPECT_EQ(error, "") << GetParam();
  EXPECT_EQ(got, std::string(expected.begin(), expected.end())) << GetParam();

  HSQUIRRELVM v = sq_open(1024);
  ASSERT_TRUE(sqtest::Load(v, stream, &error)) << error;
  EXPECT_EQ(sqtest::Save(v), stream) << GetParam() << ": written stream differs";
  sq_close(v);
}

INSTANTIATE_TEST_SUITE_P(Squirrel, Corpus, testing::ValuesIn(CorpusNames()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

TEST(CorpusPresence, TheSharedCorpusIsThere) { EXPECT_FALSE(CorpusNames().empty()) << sqtest::SharedDir(); }

}  // namespace
