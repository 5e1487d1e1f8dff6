// The machine as the game's host drives it: a coroutine that suspends once a frame, natives
// with free variables, classes with user memory, error handlers with the call stack and locals,
// host references and the collector.
#include <gtest/gtest.h>

#include <map>

#include "squirrel/sq_test_util.h"

namespace {

struct Machine {
  HSQUIRRELVM v;
  Machine() {
    v = sq_open(1024);
    sq_setprintfunc(v, sqtest::PrintToString);
    sqtest::Printed().clear();
  }
  ~Machine() { sq_close(v); }
  // Compiles and runs a main body; the root table then holds what it defined.
  void RunMain(const char* src) {
    std::string err;
    ASSERT_TRUE(sqtest::Compile(v, src, &err)) << err;
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue))) << sqtest::LastError(v);
    sq_pop(v, 1);
  }
  void PushRootSlot(const SQChar* name) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_remove(v, -2);
  }
  std::string TopText() {
    sq_tostring(v, -1);
    const SQChar* s = nullptr;
    sq_getstring(v, -1, &s);
    std::string out = sqtest::ToUtf8(s);
    sq_pop(v, 1);
    return out;
  }
};

// The frame loop's protocol: call "work" once, then wake it every frame until it returns.
TEST(Host, WorkSuspendsOncePerFrameAndEndsIdle) {
  Machine m;
  m.RunMain(
      "function work() { local i = 0; while (i < 3) { i++; local got = suspend(i * 10); "
      "if (got != null) print(\"woke with a value\"); } return \"done\"; }");
  HSQUIRRELVM v = m.v;
  SQInteger before = sq_gettop(v);
  m.PushRootSlot(u"work");
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
  std::vector<std::string> got;
  while (sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED) {
    got.push_back(m.TopText());
    sq_pop(v, 1);  // the suspended value
    ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQFalse, SQTrue, SQTrue, SQFalse))) << sqtest::LastError(v);
  }
  got.push_back(m.TopText());
  sq_pop(v, 1);
  EXPECT_EQ(got, (std::vector<std::string>{"10", "20", "30", "done"}));
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  EXPECT_EQ(sq_gettop(v), 1) << "an idle machine clears its stack to one slot";
  EXPECT_EQ(sqtest::Printed(), "");
  (void)before;
  // Waking an idle machine is refused.
  EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(v, SQFalse, SQTrue, SQTrue, SQFalse)));
  EXPECT_EQ(sqtest::LastError(v), "cannot resume a vm that is not running any code");
}

TEST(Host, WakeupHandsAValueBackAndSuspendWithoutArgumentGivesThis) {
  Machine m;
  m.RunMain("function work() { local a = suspend(); print(\"got \" + a); return a * 2; }");
  HSQUIRRELVM v = m.v;
  m.PushRootSlot(u"work");
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
  ASSERT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE) << "suspend() hands out this, the root table";
  sq_pop(v, 1);
  sq_pushinteger(v, 21);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQTrue, SQTrue, SQFalse)));
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sqtest::Printed(), "got 21");
}

SQInteger CallBack(HSQUIRRELVM v) {
  sq_push(v, 2);
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) return SQ_ERROR;
  return 1;
}

TEST(Host, SuspendThroughANativeCallIsRefused) {
  struct Row {
    const char* what;
    const char* src;
  };
  const Row rows[] = {
      {"sort compare", "function work() { local a = [2, 1]; a.sort(function(x, y) { suspend(0); return x - y; }); }"},
      {"host native", "function work() { return callback(function() { suspend(1); }); }"},
  };
  for (const Row& row : rows) {
    Machine m;
    HSQUIRRELVM v = m.v;
    sq_pushroottable(v);
    sq_pushstring(v, u"callback", -1);
    sq_newclosure(v, CallBack, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    m.RunMain(row.src);
    m.PushRootSlot(u"work");
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) << row.what;
    EXPECT_EQ(sqtest::LastError(v), "cannot suspend through native calls/metamethods") << row.what;
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE) << row.what;
  }
}

struct Captured {
  std::string error;
  std::vector<std::string> frames;
  std::map<std::string, std::string> locals;  // of the failing function
};
Captured g_captured;

SQInteger ErrorHandler(HSQUIRRELVM v) {
  const SQChar* s = nullptr;
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &s))) g_captured.error = sqtest::ToUtf8(s);
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
    g_captured.frames.push_back(sqtest::ToUtf8(si.funcname ? si.funcname : u"?") + ":" + std::to_string(si.line));
  const SQChar* name;
  for (SQUnsignedInteger i = 0; (name = sq_getlocal(v, 1, i)); i++) {
    sq_tostring(v, -1);
    const SQChar* text = nullptr;
    sq_getstring(v, -1, &text);
    g_captured.locals[sqtest::ToUtf8(name)] = sqtest::ToUtf8(text);
    sq_pop(v, 2);
  }
  return 0;
}

TEST(Host, ErrorHandlerSeesTheCallStackAndLocals) {
  Machine m;
  HSQUIRRELVM v = m.v;
  g_captured = Captured();
  sq_newclosure(v, ErrorHandler, 0);
  sq_seterrorhandler(v);
  std::string err;
  ASSERT_TRUE(sqtest::Compile(v,
                              "freevar <- \"fv\";\n"
                              "function inner(a) : (freevar) {\n"
                              "  local b = a * 2;\n"
                              "  local c = null;\n"
                              "  return c.field;\n"
                              "}\n"
                              "function outer() { local t = 5; return 1 + inner(t); }\n"
                              "outer();\n",
                              &err))
      << err;
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
  EXPECT_EQ(g_captured.error, "the index 'field' does not exist");
  EXPECT_EQ(g_captured.frames, (std::vector<std::string>{"inner:5", "outer:7", "main:8"}));
  EXPECT_EQ(g_captured.locals["freevar"], "fv");
  EXPECT_EQ(g_captured.locals["a"], "5");
  EXPECT_EQ(g_captured.locals["b"], "10");
  EXPECT_EQ(g_captured.locals["c"], "(null : 0x00000000)");
  // Without raiseerror the handler is not called.
  g_captured = Captured();
  m.RunMain("function bad() { throw \"quiet\"; }");
  m.PushRootSlot(u"bad");
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
  EXPECT_EQ(g_captured.error, "");
  EXPECT_EQ(sqtest::LastError(v), "quiet");
}

// A native with one free variable: it is pushed after the arguments.
SQInteger Trampoline(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getuserdata(v, top, &p, nullptr))) return sq_throwerror(v, u"no free variable");
  SQInteger (*fn)(SQInteger) = *static_cast<SQInteger (**)(SQInteger)>(p);
  SQInteger arg = 0;
  if (top >= 3) sq_getinteger(v, 2, &arg);
  sq_pushinteger(v, fn(arg) * 100 + (top - 2));
  return 1;
}

SQInteger Triple(SQInteger x) { return x * 3; }

TEST(Host, NativeClosureFreeVariablesFollowTheArguments) {
  Machine m;
  HSQUIRRELVM v = m.v;
  sq_pushroottable(v);
  sq_pushstring(v, u"triple", -1);
  auto* slot = static_cast<SQInteger (**)(SQInteger)>(sq_newuserdata(v, sizeof(void*)));
  *slot = Triple;
  sq_newclosure(v, Trampoline, 1);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  m.RunMain("print(triple(4) + \" \" + triple(2, \"extra\"));");
  EXPECT_EQ(sqtest::Printed(), "1201 602");
}

// A class whose instances carry 12 bytes of user memory, as the vector class does.
SQInteger Vec3Ctor(HSQUIRRELVM v) {
  SQUserPointer up = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &up, nullptr)) || !up) return sq_throwerror(v, u"no user memory");
  float* f = static_cast<float*>(up);
  for (int i = 0; i < 3; i++) {
    SQFloat x = 0;
    sq_getfloat(v, 2 + i, &x);
    f[i] = x;
  }
  return 0;
}

SQInteger Vec3Sum(HSQUIRRELVM v) {
  SQUserPointer up = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &up, nullptr))) return SQ_ERROR;
  const float* f = static_cast<const float*>(up);
  sq_pushfloat(v, f[0] + f[1] + f[2]);
  return 1;
}

int g_released = 0;
SQInteger ReleaseHook(SQUserPointer, SQInteger size) {
  if (size == 0) g_released++;
  return 0;
}

TEST(Host, ClassUserMemoryConstructorsAndLocking) {
  Machine m;
  HSQUIRRELVM v = m.v;
  g_released = 0;
  sq_pushroottable(v);
  sq_pushstring(v, u"Vec3", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(v, SQFalse)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setclassudsize(v, -1, 12)));
  sq_setreleasehook(v, -1, ReleaseHook);
  sq_pushstring(v, u"constructor", -1);
  sq_newclosure(v, Vec3Ctor, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"sum", -1);
  sq_newclosure(v, Vec3Sum, 0);
  sq_newslot(v, -3, SQFalse);
  HSQOBJECT cls;
  sq_getstackobj(v, -1, &cls);
  sq_addref(v, &cls);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  m.RunMain("local a = Vec3(1.0, 2.0, 3.5); print(a.sum() + \" \" + typeof a); a = null;");
  EXPECT_EQ(sqtest::Printed(), "6.5 instance");
  EXPECT_EQ(g_released, 1);
  sq_pushobject(v, cls);
  EXPECT_TRUE(SQ_FAILED(sq_setclassudsize(v, -1, 16))) << "a class with instances is locked";
  sq_pushstring(v, u"late", -1);
  sq_pushinteger(v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_newslot(v, -3, SQFalse)));
  EXPECT_EQ(sqtest::LastError(v), "trying to modify a class that has already been instantiated");
  sq_pop(v, 1);
  EXPECT_TRUE(sq_release(v, &cls));
}

TEST(Host, CollectorCountsUnreachableCyclesAndKeepsHostReferences) {
  Machine m;
  HSQUIRRELVM v = m.v;
  m.RunMain("local a = {}, b = {};\na.b <- b;\nb.a <- a;\n");
  EXPECT_EQ(sq_collectgarbage(v), 1) << "a cycle of two tables counts one";
  EXPECT_EQ(sq_collectgarbage(v), 0);
  // A held reference keeps a cycle alive; releasing it lets the collector take it.
  sq_newtable(v);
  sq_newtable(v);
  sq_pushstring(v, u"x", -1);
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"y", -1);
  sq_push(v, -2);
  sq_newslot(v, -4, SQFalse);
  HSQOBJECT held;
  sq_getstackobj(v, -1, &held);
  sq_addref(v, &held);
  sq_pop(v, 2);
  EXPECT_EQ(sq_collectgarbage(v), 0);
  EXPECT_TRUE(sq_release(v, &held));
  EXPECT_EQ(sq_collectgarbage(v), 1);
}

TEST(Host, NumbersBecomeTextAsPercentDAndPercentG) {
  Machine m;
  HSQUIRRELVM v = m.v;
  struct Row {
    float f;
    const char* text;
  };
  const Row rows[] = {{1.0f, "1"},           {0.5f, "0.5"},        {1500000.0f, "1.5e+06"}, {1e-5f, "1e-05"},
                      {123456.0f, "123456"}, {1234567.0f, "1.23457e+06"}, {-0.0f, "-0"},   {100.0f, "100"},
                      {0.1f, "0.1"},         {3.14159265f, "3.14159"},    {1e30f, "1e+30"}, {-2.5e-7f, "-2.5e-07"}};
  for (const Row& r : rows) {
    sq_pushfloat(v, r.f);
    EXPECT_EQ(m.TopText(), r.text) << r.f;
    sq_pop(v, 1);
  }
  const SQInteger ints[] = {0, -1, 2147483647, (SQInteger)0x80000000};
  const char* texts[] = {"0", "-1", "2147483647", "-2147483648"};
  for (int i = 0; i < 4; i++) {
    sq_pushinteger(v, ints[i]);
    EXPECT_EQ(m.TopText(), texts[i]);
    sq_pop(v, 1);
  }
  m.RunMain("print(_charsize_ + \" \" + _intsize_ + \" \" + _floatsize_ + \" \" + _version_);");
  EXPECT_EQ(sqtest::Printed(), "2 4 4 Squirrel 2.2.5 stable");
}

TEST(Host, ThreadsShareTheRootTableAndForeignPointersAreTheirOwn) {
  Machine m;
  HSQUIRRELVM v = m.v;
  int a = 1, b = 2;
  sq_setforeignptr(v, &a);
  HSQUIRRELVM th = sq_newthread(v, 64);
  sq_setforeignptr(th, &b);
  EXPECT_EQ(sq_getforeignptr(v), &a);
  EXPECT_EQ(sq_getforeignptr(th), &b);
  EXPECT_EQ(sq_gettype(v, -1), OT_THREAD);
  m.RunMain("shared <- 7;");
  sq_pushroottable(th);
  sq_pushstring(th, u"shared", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(th, -2)));
  SQInteger x = 0;
  sq_getinteger(th, -1, &x);
  EXPECT_EQ(x, 7);
}

}  // namespace

namespace {

int g_handled = 0;
SQInteger CountingHandler(HSQUIRRELVM) {
  g_handled++;
  return 0;
}

std::string g_compile_error;
void CompileErrorHandler(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  g_compile_error = sqtest::ToUtf8(source) + ":" + std::to_string(line) + ":" + std::to_string(column) + " " +
                    sqtest::ToUtf8(desc);
}

TEST(HostErrors, NotifyAllExceptionsReachesTheHandlerEvenWhenCaught) {
  for (SQBool all : {SQFalse, SQTrue}) {
    Machine m;
    HSQUIRRELVM v = m.v;
    g_handled = 0;
    sq_newclosure(v, CountingHandler, 0);
    sq_seterrorhandler(v);
    sq_notifyallexceptions(v, all);
    m.RunMain("try { throw \"caught\"; } catch (e) {}");
    EXPECT_EQ(g_handled, all ? 1 : 0) << "notify all " << all;
  }
}

TEST(HostErrors, CompileErrorsGoToTheHandlerOnlyWhenRaised) {
  Machine m;
  HSQUIRRELVM v = m.v;
  sq_setcompilererrorhandler(v, CompileErrorHandler);
  std::u16string src = u"local x = ;";
  for (SQBool raise : {SQFalse, SQTrue}) {
    g_compile_error.clear();
    EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), u"bad.nut", raise)));
    EXPECT_NE(sqtest::LastError(v), "");
    if (raise) {
      EXPECT_EQ(g_compile_error.rfind("bad.nut:1:", 0), 0u) << g_compile_error;
    } else {
      EXPECT_EQ(g_compile_error, "");
    }
  }
  EXPECT_EQ(sq_gettop(v), 0);
}

}  // namespace
