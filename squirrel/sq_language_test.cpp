// The language as programs see it, beyond what the shared corpus prints: generators, default
// parameters, varargs, class attributes and statics, member hooks, metamethods, tail calls,
// exceptions and the integer and string rules. Each row is a program and its exact output.
#include <gtest/gtest.h>

#include "squirrel/sq_test_util.h"

namespace {

struct Case {
  const char* name;
  const char* source;
  const char* expected;
};

const Case kCases[] = {
    {"generators",
     "function gen(n) { for (local i = 0; i < n; i++) yield i * i; return \"end\"; }\n"
     "local g = gen(3);\n"
     "print(typeof g + \" \" + g.getstatus());\n"
     "foreach (v in gen(4)) print(\" \" + v);\n"
     "local h = gen(2);\n"
     "print(\" \" + resume h + \" \" + resume h + \" \" + resume h + \" \" + h.getstatus());\n",
     "generator suspended 0 1 4 9 0 1 end dead"},
    {"generator_with_trap",
     "function gen() { try { yield 1; throw \"inner\"; } catch (e) { yield e; } yield 3; }\n"
     "local s = \"\"; foreach (v in gen()) s += v + \" \"; print(s);\n",
     "1 inner 3 "},
    {"default_parameters",
     "function f(a, b = 2, c = 3) { return a + b + c; }\n"
     "print(f(1) + \" \" + f(1, 10) + \" \" + f(1, 10, 100));\n"
     "try { f(); } catch (e) { print(\" \" + e); }\n"
     "try { f(1, 2, 3, 4); } catch (e) { print(\" \" + e); }\n",
     "6 14 111 wrong number of parameters wrong number of parameters"},
    {"varargs",
     "function va(a, ...) { local s = \"\" + a + \":\" + vargc;\n"
     "  for (local i = 0; i < vargc; i++) s += \" \" + vargv[i]; return s; }\n"
     "print(va(1) + \"|\" + va(1, 2, 3));\n"
     "try { va(); } catch (e) { print(\"|\" + e); }\n",
     "1:0|1:2 2 3|wrong number of parameters"},
    {"class_attributes_and_statics",
     "class A </ name = \"classA\" /> { </ tag = 7 /> x = 1; static count = 10; function get() { return x; } }\n"
     "print(A.getattributes(null).name + \" \" + A.getattributes(\"x\").tag + \" \" + A.count + \" \" + A().get()"
     " + \" \" + A().count);\n",
     "classA 7 10 1 10"},
    {"newmember_hook",
     "class Base { function _newmember(k, v, a, s) { ::print(\"member \" + k + (s ? \" static\" : \"\") + \"; \"); } }\n"
     "class Derived extends Base { x = 1; static y = 2; function f() {} }\n"
     "print((\"x\" in Derived) + \"\");\n",
     "member x; member y static; member f; false"},
    {"inherited_hook",
     "class P { function _inherited(attrs) { ::print(\"inherited \"); } }\n"
     "class Q extends P {}\n"
     "print(\"ok\");\n",
     "inherited ok"},
    {"instanceof_and_locking",
     "class C { v = 1; }\nclass D extends C {}\n"
     "local d = D();\n"
     "print((d instanceof C) + \" \" + (d instanceof D) + \" \" + (C() instanceof D) + \" \");\n"
     "try { C.w <- 2; } catch (e) { print(e); }\n",
     "true true false trying to modify a class that has already been instantiated"},
    {"base_constructor_through_the_class",
     "class A { v = 0; constructor(x) { v = x; } }\n"
     "class B extends A { constructor() { A.constructor(5); } }\n"
     "print(B().v + \"\");\n",
     "5"},
    {"arithmetic_metamethods",
     "class N { v = 0; constructor(x) { v = x; }\n"
     "  function _add(o) { return N(v + o.v); } function _sub(o) { return N(v - o.v); }\n"
     "  function _mul(o) { return N(v * o); } function _div(o) { return N(v / o); }\n"
     "  function _modulo(o) { return N(v % o); } function _unm() { return N(-v); }\n"
     "  function _cmp(o) { return v - o.v; } function _tostring() { return \"N(\" + v + \")\"; } }\n"
     "local a = N(7), b = N(3);\n"
     "print((a + b).v + \" \" + (a - b).v + \" \" + (a * 2).v + \" \" + (a / 2).v + \" \" + (a % 4).v + \" \" + (-a).v"
     " + \" \" + (a > b) + \" \" + (a < b) + \" \" + a.tostring() + \" \" + a);\n",
     "10 4 14 3 3 -7 true false N(7) N(7)"},
    {"tail_call_replaces_the_frame",
     "function leaf() { return getstackinfos(2).func; }\n"
     "function mid() { return leaf(); }\n"
     "function top() { local r = mid(); return r; }\n"
     "print(top());\n",
     "top"},
    {"exceptions",
     "function thrower(x) { throw x; }\n"
     "try { thrower({code = 5}); } catch (e) { print(e.code + \" \"); }\n"
     "try { try { thrower(\"a\"); } catch (e) { throw e + \"b\"; } } catch (e) { print(e); }\n"
     "local r = 0; for (local i = 0; i < 3; i++) { try { if (i == 1) throw i; r += 10; } catch (e) { r += 1; } }\n"
     "print(\" \" + r);\n",
     "5 ab 21"},
    {"integers_wrap_and_shift_counts_are_masked",
     "print((0x7FFFFFFF + 1) + \" \" + (-7 / 2) + \" \" + (-7 % 2) + \" \" + (1 << 33) + \" \" + (-8 >> 1) + \" \""
     " + (-8 >>> 28) + \" \" + (~5));\n",
     "-2147483648 -3 -1 2 -4 15 -6"},
    {"string_methods",
     "print(\"  42\".tointeger() + \" \" + \"3.5\".tofloat() + \" \" + \"abc\".slice(-2) + \" \" + \"hello\".find(\"l\")"
     " + \" \" + \"x\".find(\"z\") + \" \" + \"MiXed\".tolower() + \" \" + \"MiXed\".toupper() + \" \" + \"abc\"[-1]);\n"
     "try { \"abc\".slice(-5); } catch (e) { print(\" \" + e); }\n"
     "try { \"x1\".tointeger(); } catch (e) { print(\" \" + e); }\n",
     "42 3.5 bc 2 (null : 0x00000000) mixed MIXED 99 slice out of range cannot convert the string"},
    {"float_text",
     "print(1.0 + \" \" + 0.1 + \" \" + (1.0 / 3) + \" \" + 1500000.0 + \" \" + 0.0001 + \" \" + 0.00001 + \" \" + (-2.5) + \" \""
     " + 123456.0 + \" \" + 1234567.0);\n",
     "1 0.1 0.333333 1.5e+06 0.0001 1e-05 -2.5 123456 1.23457e+06"},
    {"closure_methods",
     "local o = {v = 3};\n"
     "function getv() { return v; }\n"
     "local b = getv.bindenv(o);\n"
     "print(b() + \" \" + getv.call(o) + \" \" + getv.acall([o]) + \" \" + getv.pcall({v = 4}));\n"
     "print(\" \" + (function(a, b) {}).getinfos().parameters.len());\n",
     "3 3 3 4 3"},
    {"delegates_and_rawget",
     "local base = {x = 1, function hello() { return \"hi\" + x; }};\n"
     "local t = delegate base : {y = 2};\n"
     "print(t.x + \" \" + t.hello() + \" \" + t.rawin(\"x\") + \" \" + (\"x\" in t) + \" \" + t.len());\n"
     "try { t.rawget(\"x\"); } catch (e) { print(\" \" + e); }\n",
     "1 hi1 false true 1 the index doesn't exist"},
    {"array_methods",
     "local a = [5, 3, 9, 1];\n"
     "a.sort(); local s = \"\"; foreach (v in a) s += v; \n"
     "a.reverse(); foreach (v in a) s += v;\n"
     "a.insert(1, 7); a.remove(0); a.resize(5, 0); s += \" \" + a.len() + \" \" + a.top() + \" \" + a.slice(1, 3).len();\n"
     "a.sort(function(x, y) { return y - x; }); foreach (v in a) s += \" \" + v;\n"
     "print(s);\n",
     "13599531 5 0 2 7 5 3 1 0"},
    {"collectgarbage_counts_a_cycle_once",
     "local a = {}, b = {};\na.other <- b;\nb.other <- a;\na = null;\nb = null;\n"
     "print(collectgarbage() + \" \" + collectgarbage());\n",
     "1 0"},
    {"error_handler_sees_call_acall_and_wakeup_only",
     "local log = [];\n"
     "seterrorhandler(function(e) : (log) { log.append(e); });\n"
     "function bad() { throw \"x\"; }\n"
     "try { bad.call(this); } catch (e) {}\n"
     "try { bad.pcall(this); } catch (e) {}\n"
     "try { bad.acall([this]); } catch (e) {}\n"
     "try { newthread(bad).call(); } catch (e) {}\n"
     "local th = newthread(function() { suspend(); throw \"w\"; });\n"
     "th.call();\n"
     "try { th.wakeup(); } catch (e) {}\n"
     "try { [2, 1].sort(function(a, b) { throw \"s\"; }); } catch (e) {}\n"
     "try { bad(); } catch (e) {}\n"
     "print(log.len() + \" \" + log[0] + log[1] + log[2]);\n",
     "3 xxw"},
    {"long_chains_free_without_deep_recursion",
     "local l = null;\nfor (local i = 0; i < 300000; i++) l = {next = l};\nl = null;\n"
     "local a = [];\nlocal b = a;\nfor (local i = 0; i < 300000; i++) { local n = [b]; b = n; }\nb = null;\n"
     "print(\"freed\");\n",
     "freed"},
    // Joining numbers to strings numbers later objects as interning their text first did:
    // the printed serial and the order of object keys stay the same.
    {"concatenation_keeps_object_numbering",
     "local a = \"n\" + 123456; local b = 7.5 + \"f\"; local c = \"b\" + true; local d = \"\" + 99;\n"
     "local e = \"x\" + 5 + \"5\";\nlocal t = {};\nlocal ks = [];\n"
     "for (local i = 0; i < 12; i++) { local k = {}; ks.append(k); t[k] <- i;\n"
     "  local s = \"k\" + (i * 7919); local s2 = (i * 13) + \"\"; }\n"
     "local order = \"\"; foreach (k, v in t) order += v + \",\";\n"
     "print(a + b + c + d + e + \" \" + order + \" \" + ({}).tostring());\n",
     "n1234567.5fbtrue99x55 7,11,10,4,9,8,2,5,1,0,3,6, (table : 0x00000130)"},
    // A table past a few MiB of nodes takes its node array from its own mapping: growth,
    // deletions, colliding integer keys and clone keep visiting the nodes in the same order.
    {"big_table_order_through_growth_and_deletes",
     "local t = {};\nfor (local i = 0; i < 200000; i++) t[(i * 7919) % 300007] <- i;\n"
     "for (local i = 0; i < 200000; i += 3) delete t[(i * 7919) % 300007];\n"
     "for (local i = 0; i < 50000; i++) t[\"s\" + i] <- i;\n"
     "local h = 0, n = 0;\nforeach (k, v in t) { h = (h * 31 + v) & 0xFFFFFF; n++; }\n"
     "local c = clone t;\nlocal h2 = 0;\nforeach (k, v in c) h2 = (h2 * 31 + v) & 0xFFFFFF;\n"
     "print(n + \" \" + h + \" \" + h2);\n",
     "183333 6387267 12802329"},
    {"objects_as_keys",
     "local keys = [{}, [], {}, function() {}, {}];\n"
     "local t = {};\nforeach (i, k in keys) t[k] <- i;\n"
     "local s = \"\";\nforeach (k, v in t) s += v;\nprint(s.len() + \" \" + t[keys[3]]);\n",
     "5 3"},
};

class Language : public testing::TestWithParam<Case> {};

TEST_P(Language, PrintsExactly) {
  const Case& c = GetParam();
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, sqtest::PrintToString);
  sqtest::Printed().clear();
  std::string err;
  ASSERT_TRUE(sqtest::Compile(v, c.source, &err)) << c.name << ": " << err;
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) err = sqtest::LastError(v);
  EXPECT_EQ(err, "") << c.name;
  EXPECT_EQ(sqtest::Printed(), c.expected) << c.name << "\n" << c.source;
  sq_close(v);
}

INSTANTIATE_TEST_SUITE_P(Squirrel, Language, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
