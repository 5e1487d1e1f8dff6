// The bundled menu code (common/menu) from its compiled script, driven by a fake controller: the
// cursor wraps both ways and skips disabled entries, a menu with every entry disabled never
// hangs, a nested menu leaves its parent's cursor where it was, and a held button confirms once.
#include "app/script/native_binding.h"
#include "app/testing/script_fixture.h"

namespace {

using apptest::intOf;
using apptest::utf8;

// One controller (number 0); the test sets which buttons went down this frame and are held.
bool gEvent[16];
bool gStatus[16];

bool fakeIsExist(HSQUIRRELVM, int32_t n) { return n == 0; }
bool fakeGetEvent(HSQUIRRELVM, int32_t n, int32_t b) { return n == 0 && b >= 0 && b < 16 && gEvent[b]; }
bool fakeGetStatus(HSQUIRRELVM, int32_t n, int32_t b) { return n == 0 && b >= 0 && b < 16 && gStatus[b]; }

class MenuScript : public apptest::ScriptFixture {
 protected:
  void SetUp() override {
    apptest::ScriptFixture::SetUp();
    ScriptObject root = ctx->getRootTable();
    registerNative(root, u"ctrlIsExist", &fakeIsExist);
    registerNative(root, u"ctrlGetEvent", &fakeGetEvent);
    registerNative(root, u"ctrlGetStatus", &fakeGetStatus);
    ctx->runFile(u"common/menu", nullptr, nullptr, false);
    ASSERT_TRUE(scriptHasSlot(root, u"ListMenu")) << "the menu code did not run";
    clear();
  }
  static void clear() {
    for (int i = 0; i < 16; ++i) gEvent[i] = gStatus[i] = false;
  }
  // One frame with the button pressed (event and status), its action or "-".
  std::string press(int button) {
    clear();
    gEvent[button] = gStatus[button] = true;
    return frame();
  }
  std::string hold(int button) {
    clear();
    gStatus[button] = true;
    return frame();
  }
  std::string frame() {
    ScriptObject r = run(u"local a = ::m.step(); return (a == null ? \"-\" : a) + ::m.cursor;");
    HSQUIRRELVM v = ctx->vm;
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, r.obj);
    const SQChar* s = u"?";
    sq_getstring(v, -1, &s);
    std::string out = utf8(s);
    sq_settop(v, top);
    return out;
  }
};

TEST_F(MenuScript, CursorWrapsBothWaysAndSkipsDisabledEntries) {
  run(u"::m <- ListMenu([{enabled = false}, {enabled = true}, {enabled = false}, {enabled = true}]);");
  struct Row { int button; const char* expected; };
  const Row rows[] = {
      {0, "up3"},   // from 1 up past the disabled 0 to 3
      {1, "down1"},  // from 3 down past the end to 1
      {1, "down3"},
      {4, "confirm3"},
      {5, "back3"},
      {2, "left3"},
  };
  EXPECT_EQ(frame(), "-1");  // starts on the first enabled entry
  for (const Row& r : rows) EXPECT_EQ(press(r.button), r.expected) << "button " << r.button;
}

TEST_F(MenuScript, AnAllDisabledMenuNeverHangs) {
  run(u"::m <- ListMenu([{enabled = false}, {enabled = false}]);");
  EXPECT_EQ(frame(), "--1");
  EXPECT_EQ(press(0), "--1");
  EXPECT_EQ(press(1), "--1");
  EXPECT_EQ(press(4), "--1");  // nothing to confirm
  EXPECT_EQ(press(5), "back-1");
}

TEST_F(MenuScript, ANestedMenuReturnsToItsCursor) {
  run(u"::outer <- ListMenu([{enabled = true}, {enabled = true}, {enabled = true}]); ::m <- ::outer;");
  EXPECT_EQ(press(1), "down1");
  EXPECT_EQ(press(1), "down2");
  run(u"::m <- ListMenu([{enabled = true}, {enabled = true}]);");
  EXPECT_EQ(press(1), "down1");
  EXPECT_EQ(press(5), "back1");
  run(u"::m <- ::outer;");
  clear();
  EXPECT_EQ(frame(), "-2");
}

TEST_F(MenuScript, AHeldButtonConfirmsOnce) {
  run(u"::m <- ListMenu([{enabled = true}, {enabled = true}]);");
  EXPECT_EQ(press(4), "confirm0");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(hold(4), "-0") << "held frame " << i;
  EXPECT_EQ(press(4), "confirm0");
}

}  // namespace
