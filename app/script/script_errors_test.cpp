// Every fatal script text, reached from a script where one can reach it and from C++ that sets
// the state up where none can. Each row runs in a context of its own, destroyed afterwards (the
// sanitizer build checks that nothing leaks when a fatal report unwinds through the machine).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/script/native_binding.h"
#include "app/script/script_context.h"
#include "app/testing/script_fixture.h"

namespace {

using apptest::utf8;

int g_afterFatal = 0;

void takeInt(HSQUIRRELVM, int32_t) { ++g_afterFatal; }
void takeFloat(HSQUIRRELVM, float) { ++g_afterFatal; }
void takeBool(HSQUIRRELVM, bool) { ++g_afterFatal; }
void takeString(HSQUIRRELVM, const SQChar*) { ++g_afterFatal; }
void takeIntString(HSQUIRRELVM, int32_t, const SQChar*) { ++g_afterFatal; }
void takeUserPointer(HSQUIRRELVM, void*) { ++g_afterFatal; }

struct Env {
  apptest::ReportRecorder& rec;
  ScriptContext* ctx;

  ScriptObject root() { return ctx->getRootTable(); }
  ScriptObject compile(const std::u16string& source) { return apptest::compileIn(ctx, source, u"row"); }
  ScriptObject run(const std::u16string& source) { return apptest::runIn(ctx, source, u"row"); }
};

struct Row {
  const char* name;
  std::function<void(Env&)> body;
  std::u16string want;
  std::vector<std::u16string> dump = {};  // kind-4 lines expected before the fatal text, when given
};

class ScriptErrors : public ::testing::Test {
 protected:
  void SetUp() override { _tslPathSetExeDir(sys::Utf8ToUtf16(VEL_DATA_DIR).c_str()); }
  apptest::ReportRecorder rec;
};

TEST_F(ScriptErrors, EveryFatalText) {
  const std::u16string stack = u"[] Script Error: get ";
  const std::vector<Row> rows = {
      // Readers, from scripts.
      {"integer from a string", [](Env& e) { e.run(u"takeInt(\"x\")"); }, stack + u"integer from stack(2)"},
      {"integer missing", [](Env& e) { e.run(u"takeInt()"); }, stack + u"integer from stack(2)"},
      {"float from null", [](Env& e) { e.run(u"takeFloat(null)"); }, stack + u"float from stack(2)"},
      {"bool from 1", [](Env& e) { e.run(u"takeBool(1)"); }, stack + u"bool from stack(2)"},
      {"string missing", [](Env& e) { e.run(u"takeString()"); }, stack + u"string from stack(2)"},
      {"string from null", [](Env& e) { e.run(u"takeString(null)"); }, stack + u"string from stack(2)"},
      {"string from a number", [](Env& e) { e.run(u"takeString(3)"); }, stack + u"string from stack(2)"},
      {"last bad argument first", [](Env& e) { e.run(u"takeIntString(\"bad\", 5)"); }, stack + u"string from stack(3)"},
      {"user pointer from 1", [](Env& e) { e.run(u"takeUserPointer(1)"); }, stack + u"user pointer from stack(2)"},
      {"method on the class", [](Env& e) { e.run(u"Vec3.length()"); }, stack + u"instance up from stack(1)"},
      {"nothing runs after a fatal native", [](Env& e) { e.run(u"takeInt(\"x\")\nprint(\"after\")\n"); },
       stack + u"integer from stack(2)", {}},
      {"no script catch sees it",
       [](Env& e) { e.run(u"try {\n takeInt(\"x\")\n} catch (err) {\n print(\"caught\")\n}\nprint(\"after\")\n"); },
       stack + u"integer from stack(2)", {}},
      // Readers and the trampoline, from C++.
      {"stack object out of range",
       [](Env& e) { scriptGetStackObject(NativeArgs{e.ctx->vm, sq_gettop(e.ctx->vm)}, 5); },
       u"[] Script Error: get stack object(5)"},
      {"stack type below 1", [](Env& e) { scriptGetStackType(NativeArgs{e.ctx->vm, 0}, 0); },
       u"[] Script Error: get stack type(0)"},
      {"user data from a table",
       [](Env& e) {
         sq_pushroottable(e.ctx->vm);
         scriptGetUserData(NativeArgs{e.ctx->vm, sq_gettop(e.ctx->vm)}, sq_gettop(e.ctx->vm));
       },
       stack + u"user data from stack(1)"},
      {"trampoline without its free variable",
       [](Env& e) {
         HSQUIRRELVM v = e.ctx->vm;
         sq_pushroottable(v);
         sq_pushstring(v, u"bare", -1);
         sq_newclosure(v, &scriptbind::Trampoline<void (*)(HSQUIRRELVM)>::call, 0);
         sq_newslot(v, -3, SQFalse);
         sq_pop(v, 1);
         e.run(u"bare()");
       },
       stack + u"user data from stack(1)"},
      // Table and stack helpers.
      {"find a missing slot", [](Env& e) { scriptFindSlot(e.root(), u"nothing"); }, u"[] Script Error: can't find object(nothing)"},
      {"find a null slot", [](Env& e) { e.run(u"::nil <- null"); scriptFindSlot(e.root(), u"nil"); },
       u"[] Script Error: can't find object(nil)"},
      {"set a slot of a number",
       [](Env& e) { scriptSetSlotInteger(scriptPushIntegerResult(e.ctx->vm, 3), u"k", 1); },
       u"[] Script Error: can't set value(k)"},
      {"user pointer slot missing", [](Env& e) { scriptGetSlotUserPointer(e.root(), u"nope"); },
       u"[] Script Error: can't find slot(nope) for user pointer"},
      {"user pointer slot of a number", [](Env& e) { e.run(u"::num <- 5"); scriptGetSlotUserPointer(e.root(), u"num"); },
       u"[] Script Error: can't get user pointer"},
      {"instance up of a table", [](Env& e) { scriptGetInstanceUp(e.root()); }, u"[] Script Error: can't get instance up"},
      {"vec3 of another class",
       [](Env& e) { scriptGetVec3(e.run(u"class Other { x = 1 }\nreturn Other()\n")); },
       u"[] Script Error: can't get instance up"},
      // Call protocol.
      {"wake up with nothing running", [](Env& e) { scriptWakeUp(e.ctx); },
       u"[] Script Error: can't wake up because no script is running yet"},
      {"prepare while suspended",
       [](Env& e) {
         e.ctx->runFile(u"testing/script/suspends", nullptr, nullptr, false);
         e.ctx->work();
         scriptPrepareCall(e.ctx, e.compile(u"return 1"));
       },
       u"[] Script Error: can't prepare script because vm suspends now"},
      {"sysRun after a suspend",
       [](Env& e) {
         e.ctx->runFile(u"testing/script/work_sysrun", nullptr, nullptr, false);
         e.ctx->work();
         e.ctx->work();
       },
       u"[] Script Error: can't prepare script because vm suspends now"},
      {"save the stack top twice",
       [](Env& e) {
         ScriptObject fn = e.compile(u"suspend(1)");
         e.ctx->savedTop = 0;  // as if another call were held
         HSQUIRRELVM v = e.ctx->vm;
         ScriptCall call{v, 0, sq_gettop(v), &e.ctx->savedTop};
         sq_pushobject(v, fn.obj);
         sq_pushroottable(v);
         scriptRunCall(call);
       },
       u"[] Script Error: can't save stack top"},
      {"runtime error in a main body", [](Env& e) { e.ctx->runFile(u"testing/script/main_error", nullptr, nullptr, true); },
       u"[] Script Error: can't run script",
       {u"[] Script Runtime Error: arith op + on between 'integer' and 'table'", u"[CALLSTACK]",
        u"*FUNCTION [main()] main_error.nut line [4]\n", u"", u"[LOCAL VAR]", u"[t] TABLE", u"[n] 7",
        u"[this] TABLE"}},
      {"runtime error in init", [](Env& e) { e.ctx->runFile(u"testing/script/init_error", nullptr, nullptr, true); },
       u"[] Script Error: can't run script",
       {u"[] Script Runtime Error: arith op + on between 'integer' and 'table'", u"[CALLSTACK]",
        u"*FUNCTION [init()] init_error.nut line [12]\n", u"", u"[LOCAL VAR]", u"[n] NULL", u"[a] ARRAY",
        u"[t] TABLE", u"[s] \"text\"", u"[no] \"false\"", u"[yes] \"true\"", u"[tenth] 0.10000000149012",
        u"[f] 2.5", u"[i] 42", u"[this] TABLE"}},
      {"runtime error in a woken work",
       [](Env& e) {
         e.ctx->runFile(u"testing/script/work_error", nullptr, nullptr, true);
         e.ctx->work();
         e.ctx->work();
       },
       u"[] Script Error: can't continue script",
       {u"[] Script Runtime Error: arith op + on between 'integer' and 'table'", u"[CALLSTACK]",
        u"*FUNCTION [work()] work_error.nut line [6]\n", u"", u"[LOCAL VAR]", u"[step] 2", u"[this] TABLE"}},
      {"runtime error value not a string", [](Env& e) { e.run(u"throw 5"); }, u"[] Script Error: can't run script",
       {u"[] Script Runtime Error: unknown"}},
      {"sysError", [](Env& e) { e.ctx->runFile(u"testing/script/sys_error", nullptr, nullptr, true); },
       u"Error: [`anonymous-namespace'::sysError] [] stopped by the script"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rec.clear();
    g_afterFatal = 0;
    {
      ScriptRegistry registry;
      Env e{rec, ScriptContext::create(&registry)};
      ScriptObject root = e.root();
      registerNative(root, u"takeInt", takeInt);
      registerNative(root, u"takeFloat", takeFloat);
      registerNative(root, u"takeBool", takeBool);
      registerNative(root, u"takeString", takeString);
      registerNative(root, u"takeIntString", takeIntString);
      registerNative(root, u"takeUserPointer", takeUserPointer);
      root.release();
      rec.clear();
      std::u16string got = rec.fatalOf([&] { row.body(e); });
      EXPECT_EQ(utf8(got), utf8(row.want));
      EXPECT_EQ(g_afterFatal, 0);
      std::vector<std::u16string> debug = rec.texts(4);
      if (!row.dump.empty()) {
        ASSERT_GE(debug.size(), row.dump.size());
        for (size_t i = 0; i < row.dump.size(); ++i)
          EXPECT_EQ(utf8(debug[i]), utf8(row.dump[i])) << "dump line " << i;
      } else {
        for (const std::u16string& line : debug)
          EXPECT_EQ(line.find(u"Script Runtime Error"), std::u16string::npos) << utf8(line);
        for (const std::u16string& line : debug) EXPECT_EQ(line.rfind(u"[] ", 0), std::u16string::npos) << utf8(line);
      }
    }  // the context and its machine destroyed after the unwinding
  }
}

}  // namespace
