// Script contexts: running compiled files, the "work" coroutine frame by frame, the stack level
// across frames, the collection ring, interned names and the print function.
#include "app/script/script_context.h"

#include <gtest/gtest.h>

#include <string>

#include "app/testing/script_fixture.h"

namespace {

using apptest::floatOf;
using apptest::intOf;
using apptest::utf8;

class ScriptContextTest : public apptest::ScriptFixture {};

std::u16string textOf(const ScriptObject& o) {
  const SQChar* s = nullptr;
  if (o.type() != OT_STRING) return u"<not a string>";
  sq_pushobject(o.vm, o.obj);
  sq_getstring(o.vm, -1, &s);
  std::u16string r = s;
  sq_pop(o.vm, 1);
  return r;
}

TEST_F(ScriptContextTest, MissingFileRunsNothingAndLeavesNoDirectory) {
  int owner = 0;
  ctx->owner.directory = u"stale/";
  ScriptObject r = ctx->runFile(u"testing/script/no_such_file", &owner, &owner, true);
  EXPECT_TRUE(r.isNull());
  EXPECT_EQ(ctx->owner.directory, nullptr);
  EXPECT_EQ(ctx->owner.firstOwner, nullptr);
  EXPECT_EQ(ctx->firstWork, 0);
  EXPECT_TRUE(ctx->work().isNull());
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(ScriptContextTest, PathsThatDoNotFitAreMissingFiles) {
  std::u16string longName(140, u'a');
  // The file would be found under the cut name if the path were cut.
  EXPECT_TRUE(ctx->runFile(longName.c_str(), nullptr, nullptr, true).isNull());
  EXPECT_EQ(ctx->owner.directory, nullptr);
  std::u16string name = u"testing/script/never_suspends";
  std::u16string padded = u"testing/script/" + std::u16string(120, u'.') + u"/../never_suspends";
  EXPECT_TRUE(ctx->loadScript(u"/", padded.c_str(), nullptr, nullptr).isNull());
  EXPECT_EQ(ctx->firstWork, 0);
  EXPECT_TRUE(rec.texts(0).empty());
}

TEST_F(ScriptContextTest, WorkThatNeverSuspendsRunsOnce) {
  int first = 1, second = 2;
  ScriptObject r = ctx->runFile(u"testing/script/never_suspends", &first, &second, true);
  EXPECT_EQ(textOf(r), u"from init");
  EXPECT_EQ(ctx->owner.firstOwner, &first);
  EXPECT_EQ(ctx->owner.secondOwner, &second);
  EXPECT_EQ(ctx->owner.directory, registry.internDirectory(u"testing/script/"));
  SQInteger level = sq_gettop(ctx->vm);
  EXPECT_EQ(intOf(ctx->work()), 1);
  EXPECT_EQ(ctx->savedTop, -1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ctx->work().isNull());
  EXPECT_EQ(scriptGetSlotInteger(ctx->getRootTable(), u"count"), 1);
  EXPECT_EQ(sq_gettop(ctx->vm), level);
  // Running the file again starts "work" again.
  EXPECT_TRUE(ctx->runFile(u"testing/script/never_suspends", nullptr, nullptr, false).isNull());
  EXPECT_EQ(intOf(ctx->work()), 1);
}

TEST_F(ScriptContextTest, WorkThatSuspendsEachFrame) {
  ctx->runFile(u"testing/script/suspends", nullptr, nullptr, true);
  SQInteger level = sq_gettop(ctx->vm);
  const int want[] = {10, 20, 30};
  for (int i = 0; i < 3; ++i) {
    ScriptObject r = ctx->work();
    EXPECT_EQ(intOf(r), want[i]) << "frame " << i;
    EXPECT_EQ(ctx->savedTop, level) << "frame " << i;
    EXPECT_EQ(sq_getvmstate(ctx->vm), SQ_VMSTATE_SUSPENDED);
    EXPECT_EQ(scriptGetSlotInteger(ctx->getRootTable(), u"frames"), i + 1);
  }
  EXPECT_EQ(textOf(ctx->work()), u"done");
  EXPECT_EQ(ctx->savedTop, -1);
  EXPECT_EQ(sq_gettop(ctx->vm), level);
  EXPECT_TRUE(ctx->work().isNull());
  EXPECT_TRUE(ctx->work().isNull());
  EXPECT_EQ(sq_gettop(ctx->vm), level);
}

TEST_F(ScriptContextTest, StackLevelAboveTheHostsValues) {
  ctx->runFile(u"testing/script/suspends", nullptr, nullptr, true);
  sq_pushinteger(ctx->vm, 5);  // the host's own values below the call
  sq_pushinteger(ctx->vm, 6);
  SQInteger level = sq_gettop(ctx->vm);
  for (int i = 0; i < 3; ++i) {
    ctx->work();
    EXPECT_EQ(ctx->savedTop, level) << "frame " << i;  // the suspended frame sits above it
  }
  ctx->work();
  EXPECT_EQ(ctx->savedTop, -1);
  EXPECT_EQ(sq_gettop(ctx->vm), level);
}

TEST_F(ScriptContextTest, CollectionRing) {
  // No context: the countdown runs and nothing is collected.
  ScriptRegistry empty;
  for (int i = 0; i < 400; ++i) EXPECT_EQ(empty.collectGarbageStep(), nullptr);

  // One context (the fixture's): collected on the 181st step, then every 181 steps.
  int collected = 0;
  for (int i = 1; i <= 181 * 3; ++i) {
    ScriptContext* c = registry.collectGarbageStep();
    if (c) {
      EXPECT_EQ(c, ctx);
      EXPECT_EQ(i % 181, 0) << "step " << i;
      ++collected;
    }
  }
  EXPECT_EQ(collected, 3);

  // Three contexts in list order; the one under the cursor destroyed moves the cursor on.
  ScriptRegistry ring;
  ScriptContext* a = ScriptContext::create(&ring);
  ScriptContext* b = ScriptContext::create(&ring);
  ScriptContext* c = ScriptContext::create(&ring);
  std::vector<ScriptContext*> order;
  auto steps = [&](int n) {
    for (int i = 0; i < n; ++i)
      if (ScriptContext* x = ring.collectGarbageStep()) order.push_back(x);
  };
  steps(181 * 2);
  EXPECT_EQ(order, (std::vector<ScriptContext*>{a, b}));
  ASSERT_EQ(ring.gcCursor, &c->link);
  ScriptContext::destroy(c);
  EXPECT_EQ(ring.gcCursor, &ring.contexts.head);
  steps(181 * 2);
  EXPECT_EQ(order, (std::vector<ScriptContext*>{a, b, a, b}));

  // The only context destroyed under the cursor: stepping goes on without collecting.
  ScriptRegistry single;
  ScriptContext* s = ScriptContext::create(&single);
  for (int i = 0; i < 181; ++i) single.collectGarbageStep();
  single.gcCursor = &s->link;
  ScriptContext::destroy(s);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(single.collectGarbageStep(), nullptr);
}

TEST_F(ScriptContextTest, CollectionFreesCycles) {
  run(u"local t = {}\nt.self <- t\nlocal u = {}\nu.self <- u\n");
  for (int i = 0; i < 180; ++i) registry.collectGarbageStep();
  EXPECT_EQ(registry.collectGarbageStep(), ctx);
  EXPECT_EQ(sq_collectgarbage(ctx->vm), 0);  // nothing left to collect
}

TEST_F(ScriptContextTest, InternedNames) {
  const char16_t* a = registry.internString(u"Menu/Title");
  EXPECT_EQ(std::u16string(a), u"menu/title");
  EXPECT_EQ(registry.internString(u"MENU/title"), a);
  EXPECT_EQ(std::u16string(registry.internString(u"ＡＢｃ")), u"ａｂｃ");
  EXPECT_EQ(std::u16string(registry.internString(u"ÀB")), u"Àb");  // only A-Z and the full-width letters
  EXPECT_EQ(std::u16string(registry.internDirectory(u"")), u"/");
  EXPECT_EQ(std::u16string(registry.internDirectory(u"Menu/Sub")), u"menu/sub/");
  EXPECT_EQ(std::u16string(registry.internDirectory(u"menu/sub/")), u"menu/sub/");
  EXPECT_EQ(registry.internDirectory(u"MENU/SUB"), registry.internDirectory(u"menu/sub/"));
  EXPECT_NE(registry.internString(u"menu/sub"), registry.internDirectory(u"menu/sub"));
  // 127 characters at most; no room left for the slash.
  std::u16string longName(200, u'A');
  EXPECT_EQ(std::u16string(registry.internString(longName.c_str())), std::u16string(127, u'a'));
  EXPECT_EQ(std::u16string(registry.internDirectory(longName.c_str())), std::u16string(127, u'a'));
  std::u16string fits(126, u'b');
  EXPECT_EQ(std::u16string(registry.internDirectory(fits.c_str())), fits + u"/");
}

TEST_F(ScriptContextTest, PrintThroughTheSink) {
  rec.clear();
  ctx->runFile(u"testing/script/print", nullptr, nullptr, false);
  std::vector<std::u16string> want = {u"[] plain text", u"[] %d and %% and %s kept", u"", u""};
  EXPECT_EQ(debugLines(), want);
}

TEST_F(ScriptContextTest, PrintLimits) {
  struct Row {
    std::u16string text;
    std::u16string want;
  };
  const Row rows[] = {
      {std::u16string(1021, u'a'), u"[] " + std::u16string(1021, u'a')},
      {std::u16string(1022, u'a'), u""},
      {u"日本語", u"[] 日本語"},
      {u"\u00e9", u""},
      {u"%", u"[] %"},
  };
  for (const Row& r : rows) {
    rec.clear();
    scriptPrintFunction(ctx->vm, u"%s", r.text.c_str());
    ASSERT_EQ(debugLines().size(), 1u);
    EXPECT_EQ(debugLines()[0], r.want) << "text " << utf8(r.text).substr(0, 40);
  }
  // Conversions of the machine's format other than %s and %% read nothing.
  rec.clear();
  scriptPrintFunction(ctx->vm, u"%d|%s|%%", u"x");
  EXPECT_EQ(debugLines(), std::vector<std::u16string>{u"[] %d|x|%"});
}

TEST_F(ScriptContextTest, CompilerErrorHandlerLine) {
  rec.clear();
  HSQUIRRELVM v = ctx->vm;
  SQInteger top = sq_gettop(v);
  const std::u16string src = u"local x = ;";
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, src.c_str(), static_cast<SQInteger>(src.size()), u"bad.nut", SQTrue)));
  sq_settop(v, top);
  ASSERT_EQ(debugLines().size(), 1u);
  EXPECT_EQ(debugLines()[0].rfind(u"[] Script Compile Error[bad.nut:1:", 0), 0u) << utf8(debugLines()[0]);
}

}  // namespace
