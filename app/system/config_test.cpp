// Configuration: the command line, the natives of "sys/config" and the lounge pipe.
#include "app/system/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/testing/report_recorder.h"
#include "app/testing/script_fixture.h"

using apptest::utf8;

namespace {

struct LineCase {
  const char16_t* line;
  uint8_t lounge;
  uint32_t pipe, second;
  int result;
};

TEST(ConfigCommandLine, Table) {
  const LineCase cases[] = {
      {u"--lounge 0x1F4 12", 1, 500, 12, 0},
      {u"--lounge 500", 1, 500, 0, 1},
      {u"--lounge", 1, 0, 0, 1},
      {u"", 0, 0, 0, 0},
      {u"--lounge=x 7 9", 1, 7, 9, 0},            // the value after "=" is skipped
      {u"--lounge = x 7 9", 1, 7, 9, 0},
      {u"--lounge\xFF1Dx 7 9", 1, 7, 9, 0},       // the full-width equals sign too
      {u"/usr/bin/veltrana --lounge 1 2", 0, 0, 1, 0},  // only the first token counts
      {u"\"--lounge\" 010 0x10", 1, 8, 16, 0},    // quotes are dropped; a leading 0 is octal
      {u"--Lounge 1 2", 0, 1, 2, 0},
      {u"  --lounge   4294967297 3", 1, 1, 3, 0},  // the low 32 bits
      {u"other 5", 0, 5, 0, 0},
  };
  for (const LineCase& c : cases) {
    Config config;
    const int result = config.parseCommandLine(c.line);
    const std::string in = utf8(c.line);
    EXPECT_EQ(result, c.result) << in;
    EXPECT_EQ(config.loungeMode, c.lounge) << in;
    EXPECT_EQ(config.loungePipe, c.pipe) << in;
    EXPECT_EQ(config.secondPipe, c.second) << in;
  }
}

class ConfigNatives : public apptest::ScriptFixture {
 protected:
  void SetUp() override {
    apptest::ScriptFixture::SetUp();
    configRegisterNatives(ctx);
    record.title = title;
    record.gameVersion = 0x01020304u;
    ctx->owner.firstOwner = &record;
  }
  apptest::ReportRecorder reports;
  ConfigScriptRecord record;
  char16_t title[16] = {};
};

TEST_F(ConfigNatives, CutsAndCounts) {
  run(u"confSetGameTitle(\"ABCDEFGHIJKLMNOPQRST\");"
      u"local h = \"\"; for (local i = 0; i < 20; i++) h += \"0123456789\";"
      u"confSetLogHeader(h);"
      u"confSetInputType(0, \"std\"); confSetInputType(2, \"two\");"
      u"confAddInputButton(2, \"ABCDEFGHIJKLMNOPQRST\", 1, 0x11C);"
      u"confSetInputPadCount(globalGetGameVersion());");
  EXPECT_EQ(utf8(title), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(std::u16string(record.logHeader).size(), 127u);
  EXPECT_EQ(record.layoutCount(), 3u);
  EXPECT_EQ(record.layouts[2].count, 1u);
  EXPECT_EQ(utf8(record.layouts[2].buttons[0].name), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(record.layouts[2].buttons[0].flags, 1u);
  EXPECT_EQ(record.layouts[2].buttons[0].key, 0x1Cu);
  EXPECT_EQ(record.padCount, 0x01020304u);
}

TEST_F(ConfigNatives, Refusals) {
  struct Case {
    const char16_t* source;
    const char* error;
  } cases[] = {
      {u"confSetInputType(4, \"x\");", "[] Script Error: input layout out of range(4)"},
      {u"confSetInputType(-1, \"x\");", "[] Script Error: input layout out of range(-1)"},
      {u"confAddInputButton(7, \"x\", 0, 0);", "[] Script Error: input layout out of range(7)"},
      {u"for (local i = 0; i < 17; i++) confAddInputButton(1, \"b\", 0, i);",
       "[] Script Error: too many input buttons(1)"},
  };
  for (const Case& c : cases) {
    record = ConfigScriptRecord{};
    record.title = title;
    const std::u16string fatal = reports.fatalOf([&] { run(c.source); });
    EXPECT_EQ(utf8(fatal), c.error) << utf8(c.source);
  }
  EXPECT_EQ(record.layouts[1].count, 16u);
}

TEST(ConfigNativesRecord, NoLayoutsCountZero) {
  ConfigScriptRecord record;
  EXPECT_EQ(record.layoutCount(), 0u);
  record.layouts[3].type[0] = u'x';
  EXPECT_EQ(record.layoutCount(), 4u);
}

TEST(ConfigLounge, PipeRecords) {
  apptest::ReportRecorder reports;
  uint8_t record[Config::kLoungeRecordSize];

  Config local;
  local.loungePipe = 0;
  EXPECT_FALSE(local.readLoungeData(record));  // not in lounge mode: the pipe is never asked

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Config config;
  config.loungeMode = 1;
  config.loungePipe = uint32_t(fds[0]);
  std::vector<uint8_t> bytes(272);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  ASSERT_EQ(write(fds[1], bytes.data(), 271), 271);
  EXPECT_FALSE(config.readLoungeData(record));  // 271 waiting: nothing taken
  ASSERT_EQ(write(fds[1], bytes.data() + 271, 1), 1);
  EXPECT_TRUE(config.readLoungeData(record));
  EXPECT_EQ(std::vector<uint8_t>(record, record + 272), bytes);
  EXPECT_FALSE(config.readLoungeData(record));
  close(fds[0]);
  close(fds[1]);

  EXPECT_EQ(utf8(reports.fatalOf([&] { config.readLoungeData(record); })),
            "Error: [Config::readLoungeData] ラウンジとの通信エラー");
}

}  // namespace
