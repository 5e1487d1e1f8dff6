// The saved parameters ("prm"): the layout both ways, corrupt files, a save that cannot write,
// the resizes and the ini's music switch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/system/system.h"
#include "app/testing/report_recorder.h"
#include "app/testing/scratch.h"

using apptest::utf8;

namespace {

using Bytes = std::vector<uint8_t>;

// 3 integers (1, -1, 7) and 2 strings ("" and "abc").
const Bytes kPrm = {0, 0, 0, 3, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 7, 0, 0,
                    0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 'a', 0, 'b', 0, 'c'};

void WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Parameters : public ::testing::Test {
 protected:
  apptest::ReportRecorder reports;
  apptest::Scratch scratch;
  std::string prm = scratch.path("game.prm");
  std::u16string prmPath = scratch.framework("game.prm");
};

TEST_F(Parameters, ThirtyFourBytesBothWays) {
  ASSERT_EQ(kPrm.size(), 34u);
  WriteBytes(prm, kPrm);
  System system;
  system.loadParameters(prmPath.c_str());
  ASSERT_EQ(system.integerCount, 3u);
  EXPECT_EQ(system.integers[0], 1);
  EXPECT_EQ(system.integers[1], -1);
  EXPECT_EQ(system.integers[2], 7);
  ASSERT_EQ(system.stringCount, 2u);
  EXPECT_EQ(utf8(system.stringParameter(0)), "");
  EXPECT_EQ(utf8(system.stringParameter(1)), "abc");

  WriteBytes(prm, {});
  system.saveParameters(prmPath.c_str());
  EXPECT_EQ(ReadBytes(prm), kPrm);

  System fresh;
  fresh.resizeIntegerParameters(3);
  fresh.integers[0] = 1, fresh.integers[1] = -1, fresh.integers[2] = 7;
  fresh.resizeStringParameters(2);
  fresh.setStringParameter(1, u"abc");
  std::remove(prm.c_str());
  fresh.saveParameters(prmPath.c_str());
  EXPECT_EQ(ReadBytes(prm), kPrm);
  const auto messages = reports.texts(TSL_REPORT_MESSAGE);
  EXPECT_EQ(utf8(messages.front()), "Message: [System::init] load paramete file \"" + utf8(prmPath) + "\"");
  EXPECT_EQ(utf8(messages.back()), "Message: [System::~System] save parameter file");
}

TEST_F(Parameters, MissingFileIsNoError) {
  System system;
  system.loadParameters(prmPath.c_str());
  EXPECT_EQ(system.integerCount, 0u);
  EXPECT_EQ(utf8(reports.texts(TSL_REPORT_MESSAGE).back()),
            "Message: [System::init] parameter file \"" + utf8(prmPath) + "\" isn't exist");
}

TEST_F(Parameters, CorruptFiles) {
  const std::string readU32 = "Error: [File::readU32] ファイル操作でエラーが発生しました。";
  const std::string readI32 = "Error: [File::readI32] ファイル操作でエラーが発生しました。";
  const std::string readString = "Error: [File::readString] ファイル操作でエラーが発生しました。";
  auto cut = [](size_t n) { return Bytes(kPrm.begin(), kPrm.begin() + long(n)); };
  auto with = [](size_t at, std::initializer_list<uint8_t> word) {
    Bytes b = kPrm;
    std::copy(word.begin(), word.end(), b.begin() + long(at));
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, readU32},
      {"cut in n", cut(2), readU32},
      {"cut in a value", cut(10), readI32},
      {"cut before m", cut(16), readU32},
      {"cut in m", cut(18), readU32},
      {"cut in a length", cut(22), readU32},
      {"cut in a string", cut(31), readString},
      {"n lies", with(0, {0, 0, 0, 8}), readI32},
      {"n is 0xFFFFFFFF", with(0, {0xFF, 0xFF, 0xFF, 0xFF}), readI32},
      {"m lies", with(16, {0, 0, 0, 3}), readU32},
      {"m is 0xFFFFFFFF", with(16, {0xFF, 0xFF, 0xFF, 0xFF}), readU32},
      {"L lies", with(24, {0, 0, 0, 4}), readString},
      {"L is 0xFFFFFFFF", with(24, {0xFF, 0xFF, 0xFF, 0xFF}), readString},
  };
  for (const Case& c : cases) {
    WriteBytes(prm, c.bytes);
    System system;
    EXPECT_EQ(utf8(reports.fatalOf([&] { system.loadParameters(prmPath.c_str()); })), c.error) << c.name;
    EXPECT_LE(system.integerCount, 8u) << c.name;  // never what a lying count claims
    EXPECT_LE(system.stringCount, 3u) << c.name;
  }
  Bytes trailing = kPrm;
  trailing.push_back(0x55);
  WriteBytes(prm, trailing);
  System system;
  EXPECT_EQ(utf8(reports.fatalOf([&] { system.loadParameters(prmPath.c_str()); })), "<no error>");
  EXPECT_EQ(utf8(system.stringParameter(1)), "abc");
}

TEST_F(Parameters, SaveThatCannotCreateKeepsTheOldFile) {
  WriteBytes(prm, kPrm);
  ASSERT_EQ(mkdir(scratch.path("game.prm.new").c_str(), 0755), 0);  // in place of the new file
  System system;
  system.resizeIntegerParameters(1);
  system.integers[0] = 99;
  const std::string fatal = utf8(reports.fatalOf([&] { system.saveParameters(prmPath.c_str()); }));
  EXPECT_EQ(fatal, "Error: [File::create] \"" + utf8(prmPath) + ".new\"を開けません。");
  EXPECT_EQ(ReadBytes(prm), kPrm);
}

TEST_F(Parameters, ResizesOnlyGrow) {
  System system;
  system.resizeIntegerParameters(5);
  for (int i = 0; i < 5; ++i) system.integers[i] = i + 1;
  system.resizeIntegerParameters(3);
  EXPECT_EQ(system.integerCount, 5u);
  system.resizeIntegerParameters(7);
  EXPECT_EQ(system.integerCount, 7u);
  EXPECT_EQ(system.integers[4], 5);
  EXPECT_EQ(system.integers[5], 0);
  EXPECT_EQ(system.integers[6], 0);
  system.resizeStringParameters(2);
  system.setStringParameter(0, u"keep");
  system.resizeStringParameters(1);
  system.resizeStringParameters(3);
  EXPECT_EQ(system.stringCount, 3u);
  EXPECT_EQ(utf8(system.stringParameter(0)), "keep");
  EXPECT_EQ(utf8(system.stringParameter(2)), "");
}

TEST_F(Parameters, BgmMute) {
  struct Case {
    const char* ini;
    bool mute;
  } cases[] = {
      {"[debug]\nbgmMute=TRUE\n", true}, {"[debug]\nbgmMute=true\n", true}, {"[debug]\nbgmMute=yes\n", false},
      {"[debug]\nlevel=3\n", false},     {"[debug]\nbgmMute=trueX\n", false},
  };
  for (const Case& c : cases) {
    std::ofstream(scratch.path("game.ini")) << c.ini;
    EXPECT_EQ(systemReadBgmMute(scratch.path("game.ini")), c.mute) << c.ini;
  }
}

}  // namespace
