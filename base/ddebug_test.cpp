// Debug output: the debugger stream always, the log file only when enabled, pieces of at most
// 255 bytes, line ends as carriage return and line feed, one flush per text.
#include "base/ddebug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Captured {
  std::string text;
};

void Capture(const char* text, void* context) { static_cast<Captured*>(context)->text += text; }

class DDebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetDebugOutputHook(&Capture, &debugger);
    mem.Create();
    ASSERT_TRUE(log.file.OpenOverride("log", mem));
  }
  void TearDown() override { sys::SetDebugOutputHook(nullptr, nullptr); }
  std::string Written() const { return std::string(reinterpret_cast<const char*>(mem->Data()), mem->Size()); }
  std::vector<uint32_t> Sizes() const { return std::vector<uint32_t>(mem->writeSizes, mem->writeSizes + mem->writes); }

  Captured debugger;
  zutl::rcptr<zutl::DDataMemory> mem;
  zutl::DDebug log;
};

TEST_F(DDebugTest, DisabledTouchesOnlyTheDebugger) {
  log.Write("hello\n");
  EXPECT_EQ(debugger.text, "hello\n");
  EXPECT_EQ(mem->writes, 0u);
  EXPECT_EQ(mem->flushes, 0u);
}

TEST_F(DDebugTest, LongTextGoesOutInPieces) {
  log.enabled = true;
  std::string text(600, 'z');
  log.Write(text.c_str());
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{254, 254, 92}));
  EXPECT_EQ(mem->flushes, 1u);
  EXPECT_EQ(Written(), text);
  EXPECT_EQ(debugger.text, text) << "the debugger gets the text unchanged";
}

TEST_F(DDebugTest, LineEndsAndDoubleByteCharacters) {
  log.enabled = true;
  struct Row {
    std::string in, out;
  };
  const std::vector<Row> rows = {
      {"a\r\nb", "a\r\nb"},
      {"a\nb", "a\r\nb"},
      {"a\rb", "ab"},
      {"\x83\x0A" "c", "\x83\x0A" "c"},  // a trail byte equal to a line feed stays as it is
      {"end\x83", "end\x83"},            // a lone lead byte before the terminator is kept and ends it
      {"", ""},
  };
  for (const Row& r : rows) {
    mem.Create();
    log.file.Close();
    ASSERT_TRUE(log.file.OpenOverride("log", mem));
    log.Write(r.in.c_str());
    EXPECT_EQ(Written(), r.out) << "in " << r.in;
    EXPECT_EQ(mem->flushes, 1u) << "in " << r.in;
    EXPECT_EQ(mem->writes, r.out.empty() ? 0u : 1u) << "in " << r.in;
  }
}

TEST_F(DDebugTest, PiecesNeverSplitAPairOrALineEnd) {
  log.enabled = true;
  // 253 single bytes, then pairs: a pair begun at 253 makes a piece of 255.
  std::string text(253, 'a');
  text += "\x82\xA0\n\x82\xA0";
  log.Write(text.c_str());
  EXPECT_EQ(Sizes(), (std::vector<uint32_t>{255, 4}));
  std::string want(253, 'a');
  want += "\x82\xA0\r\n\x82\xA0";
  EXPECT_EQ(Written(), want);
}

TEST(DDebugLog, TheProcessWideLogStartsDisabled) {
  Captured c;
  sys::SetDebugOutputHook(&Capture, &c);
  EXPECT_FALSE(zutl::DDebug::Log().enabled);
  EXPECT_FALSE(zutl::DDebug::Log().file.IsOpen());
  zutl::DDebug::Output("[Tag] ");
  zutl::DDebug::Output("text");
  sys::SetDebugOutputHook(nullptr, nullptr);
  EXPECT_EQ(c.text, "[Tag] text");
}

}  // namespace
