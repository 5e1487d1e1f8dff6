// The sprite natives from a compiled test script: rect keys and bases, levels, every setter read
// back, rotation in degrees, the dynamic image request, destroying twice, and each error with its
// text and stack index.
#include "app/sprite/sprite_natives.h"

#include "app/script/script_context.h"
#include "app/testing/sprite_fixture.h"
#include "framework/tsl_path.h"
#include "platform/sys/codepage.h"

namespace {

using apptest::utf8;

// The creators as an engine's registrar supplies them: the engine (first owner) is the manager.
struct TestSource {
  static SpriteManager* manager(HSQUIRRELVM v) { return static_cast<SpriteManager*>(scriptGetOwnerRecord(v)->firstOwner); }
  static const char16_t* directory(HSQUIRRELVM) { return u""; }
};

class SpriteNatives : public apptest::SpriteFixture {
 protected:
  void SetUp() override {
    apptest::SpriteFixture::SetUp();
    files["a.png"] = {32, 32};
    _tslPathSetExeDir(sys::Utf8ToUtf16(VEL_DATA_DIR).c_str());
    ctx = ScriptContext::create(&registry);
    ScriptObject root = ctx->getRootTable();
    registerSpriteNatives(root);
    registerSpriteImageCreator<TestSource>(root);
    registerSpriteCreators<TestSource>(root);
    ctx->runFile(u"testing/sprite/natives", &mgr, nullptr, false);
    ASSERT_TRUE(scriptHasSlot(root, u"ren")) << "the test script did not run";
  }
  void TearDown() override {
    ScriptContext::destroy(ctx);
    apptest::SpriteFixture::TearDown();
  }
  ScriptObject call(const char16_t* name) {
    ScriptObject fn = scriptFindSlot(ctx->getRootTable(), name);
    ScriptCall c = scriptPrepareCall(ctx, fn);
    return scriptRunCall(c);
  }
  std::string text(const char16_t* name) {
    ScriptObject r = call(name);
    const SQChar* s = u"";
    HSQUIRRELVM v = ctx->vm;
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, r.obj);
    if (SQ_FAILED(sq_getstring(v, -1, &s))) s = u"<not a string>";
    std::string out = utf8(s);
    sq_settop(v, top);
    return out;
  }
  SpriteRect* last() {
    return static_cast<SpriteRect*>(
        spriteHandleFind(scriptGetSlotUserPointer(ctx->getRootTable(), u"last"), SpriteKind::kRect));
  }

  ScriptRegistry registry;
  ScriptContext* ctx = nullptr;
};

TEST_F(SpriteNatives, ScriptResults) {
  struct Row {
    const char16_t* function;
    const char* want;
  } rows[] = {
      {u"mapWidthOnly", "32 32 0,0,32,32"},
      {u"baseWithDrawWidth", "2 1,2,3,4 5,6 7,8,9,10 30 1 | 2 1,2,3,4 5,6 7,8,50,10 30 1"},
      {u"baseGroups", "1 4,7,32,32 1,0 0,0,32,32 0 0 | 3 0,0,32,32 0,0 9,0,2,32 0 2"},
      {u"levels", "3 0 2 0"},
      {u"setters", "3 4 5,6 7 8 9,10 11 12 13,14 15,16,17,18 90 19 20 21,22 23 24 25,26 27,28,29,30 3 32,32 640,480"},
      {u"dynamic", "0,38"},
      {u"destroyTwice", "ok"},
  };
  for (const Row& r : rows) EXPECT_EQ(text(r.function), r.want) << utf8(r.function);
  ASSERT_FALSE(alphaRequests.empty());
  EXPECT_EQ(alphaRequests.back(), std::make_pair(0u, 64u));
  EXPECT_EQ(loads.front(), "a.png");
}

TEST_F(SpriteNatives, ABaseGivesAWhiteEnabledUnmirroredRect) {
  text(u"baseWithDrawWidth");
  SpriteRect* r = last();
  ASSERT_NE(r, nullptr);
  for (const auto& c : r->corners) EXPECT_EQ(c.colour, 0xFFFFFFFFu);
  EXPECT_EQ(r->flags, SPRITE_RECT_NEW);
}

TEST_F(SpriteNatives, BlendAloneMarksNothingStale) {
  call(u"newRect");
  SpriteRect* r = last();
  drawFrame();
  EXPECT_EQ(r->flags, SPRITE_RECT_ENABLE);
  call(u"blendOnly");
  EXPECT_EQ(r->flags, SPRITE_RECT_ENABLE);
  EXPECT_EQ(r->blend, 1u);
}

TEST_F(SpriteNatives, Errors) {
  struct Row {
    const char16_t* function;
    const char16_t* message;
  } rows[] = {
      {u"errWrongType", u"[] Script Error: get user pointer from stack(2)"},
      {u"errBaseNotPointer", u"[] Script Error: can't get user pointer"},
      {u"errStale", u"[] Script Error: invalid sprite handle(2)"},
      {u"errWrongKind", u"[] Script Error: invalid sprite handle(2)"},
      {u"errStaleBase", u"[] Script Error: invalid sprite handle(4)"},
      {u"errFontOfAnotherKind", u"[] Script Error: invalid sprite handle(3)"},
      {u"errDestroyWrongKind", u"[] Script Error: invalid sprite handle(2)"},
      {u"errStaleRenderer", u"[] Script Error: invalid sprite handle(2)"},
  };
  for (const Row& r : rows) EXPECT_EQ(utf8(rec.fatalOf([&] { call(r.function); })), utf8(r.message)) << utf8(r.function);
}

TEST_F(SpriteNatives, HandlesAreNotAddressesAndGoWithTheirObjects) {
  text(u"setters");
  void* h = scriptGetSlotUserPointer(ctx->getRootTable(), u"last");
  SpriteRect* r = last();
  EXPECT_NE(h, static_cast<void*>(r));
  EXPECT_EQ(spriteHandleFind(h, SpriteKind::kImage), nullptr);
  EXPECT_EQ(spriteHandleFind(r, SpriteKind::kRect), nullptr);
  const uint32_t before = spriteHandleCount();
  mgr.release();
  EXPECT_LT(spriteHandleCount(), before);
  EXPECT_EQ(spriteHandleFind(h, SpriteKind::kRect), nullptr);
  EXPECT_TRUE(spriteHandleIsStale(h));
}

}  // namespace
