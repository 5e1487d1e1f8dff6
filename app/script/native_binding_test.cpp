// Native binding: what natives of each signature receive from script values, what scripts get
// back, and the table and stack helpers with the stack restored.
#include "app/script/native_binding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/testing/script_fixture.h"

namespace {

using apptest::floatOf;
using apptest::intOf;
using apptest::utf8;

std::string g_got;

std::string Num(float f) {
  char b[64];
  snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
  return b;
}

void gotInt(HSQUIRRELVM, int32_t i) { g_got = "int " + std::to_string(i); }
void gotFloat(HSQUIRRELVM, float f) { g_got = "float " + Num(f); }
void gotBool(HSQUIRRELVM, bool b) { g_got = std::string("bool ") + (b ? "1" : "0"); }
void gotString(HSQUIRRELVM, const SQChar* s) { g_got = "string " + utf8(s); }
void gotIntString(HSQUIRRELVM, int32_t i, const SQChar* s) { g_got = std::to_string(i) + " " + utf8(s); }
void gotIntStringIntInt(HSQUIRRELVM, int32_t a, const SQChar* s, int32_t b, int32_t c) {
  g_got = std::to_string(a) + " " + utf8(s) + " " + std::to_string(b) + " " + std::to_string(c);
}
void gotFloatFloat(HSQUIRRELVM, float a, float b) { g_got = Num(a) + " " + Num(b); }
void gotObject(HSQUIRRELVM, ScriptObject o) {
  const char* t = o.type() == OT_NULL ? "null" : o.type() == OT_ARRAY ? "array" : o.type() == OT_TABLE ? "table" : "other";
  g_got = std::string("object ") + t;
}
int g_cell = 0;
void gotPointer(HSQUIRRELVM, void* p) { g_got = p == &g_cell ? "pointer cell" : "pointer other"; }
int32_t retInt(HSQUIRRELVM) { return 7; }
float retFloat(HSQUIRRELVM, float x) { return x * 2.0f; }
bool retBool(HSQUIRRELVM, bool b) { return !b; }
void* retPointer(HSQUIRRELVM) { return &g_cell; }
void retNone(HSQUIRRELVM) {}
ScriptObject retTable(HSQUIRRELVM v) {
  ScriptObject t = scriptNewTable(v);
  scriptSetSlotInteger(t, u"a", 1);
  scriptSetSlotInteger(t, u"b", 2);
  return t;
}

class NativeBinding : public apptest::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    ScriptObject root = ctx->getRootTable();
    registerNative(root, u"gotInt", gotInt);
    registerNative(root, u"gotFloat", gotFloat);
    registerNative(root, u"gotBool", gotBool);
    registerNativeString(root, u"gotString", gotString);
    registerNativeIntString(root, u"gotIntString", gotIntString);
    registerNativeIntStringIntInt(root, u"gotIntStringIntInt", gotIntStringIntInt);
    registerNative(root, u"gotFloatFloat", gotFloatFloat);
    registerNative(root, u"gotObject", gotObject);
    registerNative(root, u"gotPointer", gotPointer);
    registerNativeRetInt(root, u"retInt", retInt);
    registerNative(root, u"retFloat", retFloat);
    registerNative(root, u"retBool", retBool);
    registerNative(root, u"retPointer", retPointer);
    registerNative(root, u"retNone", retNone);
    registerNative(root, u"retTable", retTable);
  }
};

TEST_F(NativeBinding, ArgumentsBySignature) {
  struct Row {
    const char16_t* call;
    const char* want;  // what the native received, or the fatal text
  };
  const Row rows[] = {
      {u"gotInt(2.9)", "int 2"},
      {u"gotInt(-2.9)", "int -2"},
      {u"gotInt(5)", "int 5"},
      {u"gotInt(1e10)", "int -2147483648"},
      {u"gotInt(-1e10)", "int -2147483648"},
      {u"gotInt(mathSqrt(-1.0))", "int -2147483648"},
      {u"gotInt(7, 8, \"extra\")", "int 7"},
      {u"gotFloat(3)", "float 3"},
      {u"gotFloat(-0.25)", "float -0.25"},
      {u"gotBool(true)", "bool 1"},
      {u"gotBool(false)", "bool 0"},
      {u"gotString(\"abc\")", "string abc"},
      {u"gotString(\"日本\")", "string 日本"},
      {u"gotIntString(4.5, \"x\")", "4 x"},
      {u"gotIntStringIntInt(1, \"b\", 3.7, -4)", "1 b 3 -4"},
      {u"gotFloatFloat(1, 2.5)", "1 2.5"},
      {u"gotObject(null)", "object null"},
      {u"gotObject([1])", "object array"},
      {u"gotObject({})", "object table"},
      {u"gotPointer(retPointer())", "pointer cell"},
      {u"gotInt()", "[] Script Error: get integer from stack(2)"},
      {u"gotIntString(4)", "[] Script Error: get string from stack(3)"},
      {u"gotIntString(\"a\", 4)", "[] Script Error: get string from stack(3)"},
      {u"gotIntString(null, \"a\")", "[] Script Error: get integer from stack(2)"},
      {u"gotFloatFloat(1)", "[] Script Error: get float from stack(3)"},
      {u"gotFloatFloat(\"a\", \"b\")", "[] Script Error: get float from stack(3)"},
      {u"gotBool(1)", "[] Script Error: get bool from stack(2)"},
      {u"gotBool(null)", "[] Script Error: get bool from stack(2)"},
      {u"gotPointer(0)", "[] Script Error: get user pointer from stack(2)"},
      {u"gotIntStringIntInt(1, \"b\", 3)", "[] Script Error: get integer from stack(5)"},
  };
  for (const Row& r : rows) {
    g_got = "<not called>";
    rec.clear();
    std::u16string fatal = rec.fatalOf([&] { run(r.call); });
    std::string got = fatal == u"<no error>" ? g_got : utf8(fatal);
    EXPECT_EQ(got, r.want) << "input " << utf8(r.call) << "\n  expected " << r.want << "\n  got " << got;
    // After a fatal the context is unusable; a fresh one for the next row.
    if (fatal != u"<no error>") {
      ScriptContext::destroy(ctx);
      SetUp();
    }
  }
}

TEST_F(NativeBinding, Results) {
  EXPECT_EQ(intOf(run(u"return retInt()")), 7);
  EXPECT_EQ(floatOf(run(u"return retFloat(1.25)")), 2.5f);
  EXPECT_EQ(run(u"return retFloat(1)").type(), OT_FLOAT);
  ScriptObject b = run(u"return retBool(false)");
  EXPECT_EQ(b.type(), OT_BOOL);
  EXPECT_EQ(b.obj._unVal.nInteger, 1);
  EXPECT_EQ(run(u"return retPointer()").type(), OT_USERPOINTER);
  EXPECT_TRUE(run(u"return retNone()").isNull());
  EXPECT_EQ(intOf(run(u"local t = retTable()\nreturn t.a * 10 + t.b\n")), 12);
  EXPECT_EQ(intOf(run(u"return typeof gotInt == \"function\" ? 1 : 0")), 1);
}

TEST_F(NativeBinding, TableHelpersRestoreTheStack) {
  run(u"::f <- 2.9\n::big <- 1e10\n::neg <- -7.5\n::i <- 12\n::s <- \"text\"\n::nil <- null\n::p <- retPointer()\n");
  ScriptObject root = ctx->getRootTable();
  HSQUIRRELVM v = ctx->vm;
  SQInteger top = sq_gettop(v);
  struct IntRow {
    const char16_t* slot;
    int32_t want;
  };
  const IntRow ints[] = {{u"f", 2}, {u"big", INT32_MIN}, {u"neg", -7}, {u"i", 12}, {u"s", 0}, {u"nil", 0}, {u"missing", 0}};
  for (const IntRow& r : ints) EXPECT_EQ(scriptGetSlotInteger(root, r.slot), r.want) << utf8(r.slot);
  EXPECT_EQ(scriptGetSlotFloat(root, u"i"), 12.0f);
  EXPECT_EQ(scriptGetSlotFloat(root, u"f"), 2.9f);
  EXPECT_EQ(scriptGetSlotFloat(root, u"s"), 0.0f);
  EXPECT_TRUE(scriptHasSlot(root, u"i"));
  EXPECT_FALSE(scriptHasSlot(root, u"nil"));
  EXPECT_FALSE(scriptHasSlot(root, u"missing"));
  EXPECT_TRUE(scriptGetSlotObject(root, u"missing").isNull());
  EXPECT_EQ(scriptGetSlotUserPointer(root, u"p"), &g_cell);
  ScriptObject t = scriptNewTable(v);
  scriptSetSlotInteger(t, u"k", 5);
  EXPECT_EQ(scriptGetSlotInteger(t, u"k"), 5);
  EXPECT_EQ(scriptFindSlot(root, u"i").obj._unVal.nInteger, 12);
  EXPECT_EQ(sq_gettop(v), top);
  // scriptGetSlot leaves the value, and only the value.
  EXPECT_TRUE(scriptGetSlot(root, u"i"));
  EXPECT_EQ(sq_gettop(v), top + 1);
  EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
  sq_pop(v, 1);
  EXPECT_FALSE(scriptGetSlot(root, u"missing"));
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(NativeBinding, HeldObjectsKeepTheirValueAlive) {
  ScriptObject held = run(u"return { n = 41 }");
  run(u"collectgarbage()");
  EXPECT_EQ(scriptGetSlotInteger(held, u"n"), 41);
  ScriptObject copy = held;
  held.release();
  EXPECT_TRUE(held.isNull());
  EXPECT_EQ(scriptGetSlotInteger(copy, u"n"), 41);
  ScriptObject other = run(u"return [1, 2]");
  other = copy;  // the array released, the table referenced twice
  copy = std::move(other);
  EXPECT_TRUE(other.isNull());
  EXPECT_EQ(scriptGetSlotInteger(copy, u"n"), 41);
  copy = copy;
  EXPECT_EQ(scriptGetSlotInteger(copy, u"n"), 41);
}

}  // namespace
