// The shared natives from a compiled test script over a System that was never started: parameter
// counts that only grow, flags, strings kept by a smaller count, the network queries in local play,
// the version, the exit request, and the refusal of every parameter index outside the stored ones.
#include "app/system/global_natives.h"

#include "app/system/config.h"
#include "app/system/engine.h"
#include "app/system/net.h"
#include "app/system/system.h"
#include "app/testing/script_fixture.h"

namespace {

using apptest::intOf;
using apptest::utf8;

struct SyncNet : Net {
  uint32_t getSyncId() override { return 1; }
};

class GlobalNatives : public apptest::ScriptFixture {
 protected:
  void SetUp() override {
    apptest::ScriptFixture::SetUp();
    engine.system = &system;
    ScriptObject root = ctx->getRootTable();
    registerGlobalParameterNatives(root);
    registerEngineRequestExit(root);
    ctx->runFile(u"testing/global/params", &engine, nullptr, false);
    ASSERT_TRUE(scriptHasSlot(root, u"countsGrow")) << "the test script did not run";
  }
  void TearDown() override { system.net = nullptr; }

  std::string text(const char16_t* name) { return apptest::textOf(ctx->vm, call(name)); }

  System system;
  Engine engine;
};

TEST_F(GlobalNatives, IntegerParametersGrowOnlyAndFlagsCombine) {
  EXPECT_EQ(intOf(call(u"countsGrow")), 4);
  EXPECT_EQ(system.integerCount, 4u);
  EXPECT_EQ(intOf(call(u"flagThenUnset")), 705);  // (3, 6) on 1 gives 7, unset (3, 2) gives 5
}

TEST_F(GlobalNatives, ASmallerStringCountKeepsEveryString) {
  EXPECT_EQ(text(u"stringsKept"), "あいう||tail");
  EXPECT_EQ(system.stringCount, 3u);
}

TEST_F(GlobalNatives, NetworkQueriesVersionAndExit) {
  EXPECT_EQ(text(u"netQueries"), "local-1");
  SyncNet net;
  system.net = &net;
  EXPECT_EQ(text(u"netQueries"), "net1");
  system.net = nullptr;

  Config config;
  config.gameVersion = 123;
  system.config = &config;
  EXPECT_EQ(intOf(call(u"version")), 123);
  system.config = nullptr;

  EXPECT_EQ(engine.quit, 0);
  call(u"requestExit");
  EXPECT_EQ(engine.quit, 1);
}

TEST_F(GlobalNatives, AnIndexOutsideTheParametersIsRefused) {
  struct Row { const char16_t* fn; const char* expected; };
  const Row rows[] = {
      {u"readPastCount", "[] Script Error: invalid parameter index(2)"},
      {u"writeNegative", "[] Script Error: invalid parameter index(-1)"},
      {u"flagPastCount", "[] Script Error: invalid parameter index(7)"},
      {u"unsetPastCount", "[] Script Error: invalid parameter index(2)"},
      {u"stringPastCount", "[] Script Error: invalid parameter index(1)"},
      {u"stringWriteNegative", "[] Script Error: invalid parameter index(-3)"},
  };
  for (const Row& r : rows) {
    std::u16string fatal = rec.fatalOf([&] { call(r.fn); });
    EXPECT_EQ(utf8(fatal), r.expected) << utf8(r.fn);
  }
  // Nothing was written: both integers are still 0.
  ASSERT_EQ(system.integerCount, 2u);
  EXPECT_EQ(system.integers[0], 0);
  EXPECT_EQ(system.integers[1], 0);
}

}  // namespace
