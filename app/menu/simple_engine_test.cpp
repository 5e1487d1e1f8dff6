// The menu engine and its natives from a compiled test script, on a System that was never started
// (no device, no renderer, no music player): set-up and release, the controllers present at
// set-up, the frame rate floor, the volume and sound-type refusals, the engine queue and the
// battle's placeholder.
#include "app/menu/simple_engine.h"

#include "app/input/controller.h"
#include "app/script/script_context.h"
#include "app/system/system.h"
#include "app/testing/report_recorder.h"
#include "app/testing/script_fixture.h"
#include "base/lerr.h"
#include "framework/button_bank.h"
#include "framework/tsl_path.h"
#include "platform/sys/codepage.h"

namespace {

using apptest::intOf;
using apptest::utf8;

class SimpleEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    _tslPathSetExeDir(sys::Utf8ToUtf16(VEL_DATA_DIR).c_str());
    _tslPathSetDataDir(sys::Utf8ToUtf16(VEL_DATA_DIR).c_str());
  }
  void TearDown() override {
    delete engine;
    delete system.nextEngine;
    system.nextEngine = nullptr;
  }
  void start(const char16_t* dir) {
    engine = new simple::Engine();
    engine->bind(&system, dir);
    engine->setupResources();
  }
  ScriptObject call(const char16_t* name) { return apptest::callIn(engine->context, name); }
  std::string text(const char16_t* name) { return apptest::textOf(engine->context->vm, call(name)); }

  apptest::ReportRecorder rec;
  System system;
  simple::Engine* engine = nullptr;
};

TEST_F(SimpleEngine, SetUpRunsMainAndInit) {
  start(u"testing/menu/natives");
  EXPECT_EQ(utf8(engine->directoryPath), "testing/menu/natives/");
  EXPECT_TRUE(scriptHasSlot(engine->context->getRootTable(), u"ran"));
  EXPECT_TRUE(scriptHasSlot(engine->context->getRootTable(), u"initRan"));
  EXPECT_EQ(engine->seGroup, nullptr);  // no sound-effect manager
}

TEST_F(SimpleEngine, ADirectoryWithoutMainRunsNoScript) {
  start(u"testing/menu/empty");
  ASSERT_NE(engine->context, nullptr);
  EXPECT_FALSE(scriptHasSlot(engine->context->getRootTable(), u"ran"));
  engine->task();
  engine->draw();  // no device: nothing is drawn
}

TEST_F(SimpleEngine, ControllersAreThoseOfTheSlotsPresentAtSetUp) {
  TSL_MSW_BUTTONBANK* bank = reinterpret_cast<TSL_MSW_BUTTONBANK*>(0x1);  // never read: no refresh
  system.inputEngines[0] = bank;
  system.inputEngines[2] = bank;
  start(u"testing/menu/natives");
  system.inputEngines[1] = bank;  // attached later: unseen
  EXPECT_EQ(text(u"exists"), "1101000");  // -1 is 0; 4 and above none
  engine->controllers[0]->status[4] = 1;
  engine->controllers[0]->event[4] = 0;
  EXPECT_EQ(text(u"buttons"), "s----");
  engine->controllers[0]->event[4] = 1;
  EXPECT_EQ(text(u"buttons"), "se---");  // 16, -1 and controller 4 read false
  for (auto& c : engine->controllers) {
    delete c;
    c = nullptr;
  }
  system.inputEngines[0] = system.inputEngines[1] = system.inputEngines[2] = nullptr;
}

TEST_F(SimpleEngine, NativesWithoutTheirServicesAndTheirFloors) {
  start(u"testing/menu/natives");
  call(u"fpsZero");
  call(u"fpsNegative");
  call(u"switchEmpty");
  EXPECT_EQ(engine->seGroup, nullptr);
  call(u"fadeNegative");
  call(u"reload");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(intOf(call(u"range")), 3);
  call(u"volumeType1");
  EXPECT_EQ(system.volumes[1], 0.25f);
  EXPECT_EQ(engine->quit, 0);
  call(u"quit");
  EXPECT_EQ(engine->quit, 1);
}

TEST_F(SimpleEngine, RefusalsStoreNothing) {
  start(u"testing/menu/natives");
  struct Row { const char16_t* fn; const char* expected; };
  const Row lerrRows[] = {
      {u"volumeType3", "[LSeManager::configureTypeSetting] 範囲外(3)"},
      {u"volumeNegative", "[LSeManager::configureTypeSetting] 範囲外(4294967295)"},
  };
  const Row rows[] = {
      {u"soundType3", "[] Script Error: invalid sound type(3)"},
      {u"queueBattle", "Error: [globalPrepareNextVxEngine] 対戦はまだ利用できません。"},
  };
  for (const Row& r : rows) {
    std::u16string fatal = rec.fatalOf([&] { call(r.fn); });
    EXPECT_EQ(utf8(fatal), r.expected) << utf8(r.fn);
  }
  // The 3D library's fatal error, kept in its deferred list.
  lerrSetFlags(kLerrDefer);
  for (const Row& r : lerrRows) {
    lerrDeferredList().Clear();
    EXPECT_THROW(call(r.fn), LExceptGame) << utf8(r.fn);
    std::string got = lerrDeferredList().Count() == 0 ? "" :
        zutl::DList<char>::GetItem(zutl::DList<char>::Prev(lerrDeferredList().End())).Get();
    EXPECT_EQ(sys::Utf16ToUtf8(sys::Cp932ToUtf16(got)), r.expected) << utf8(r.fn);
  }
  lerrDeferredList().Clear();
  lerrSetFlags(kLerrShowAtOnce);
  EXPECT_EQ(system.volumes[0], 1.0f);
  EXPECT_EQ(system.volumes[1], 1.0f);
  EXPECT_EQ(system.volumes[2], 1.0f);
  EXPECT_EQ(system.nextEngine, nullptr);
}

TEST_F(SimpleEngine, TheLastQueuedEngineReplacesTheFirst) {
  start(u"testing/menu/natives");
  call(u"queueTwo");
  auto* next = dynamic_cast<simple::Engine*>(system.nextEngine);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(utf8(next->directoryName), "");  // "dir" not a string
  EXPECT_EQ(next->directoryPath, nullptr);   // never set up
}

}  // namespace
