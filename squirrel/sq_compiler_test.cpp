// The compiler against the shipped programs: each compiles to its shipped closure bytes, the
// failing ones report their shipped errors, and limits fail cleanly.
#include "squirrel/sq_compiler.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "squirrel/sq_opcodes.h"

namespace {

namespace fs = std::filesystem;

fs::path SharedDir() {
  const char* env = std::getenv("VEL_SHARED_DIR");
  return env && *env ? fs::path(env) : fs::path("../../shared");
}

fs::path ScriptDir() { return SharedDir() / "testdata" / "squirrel"; }

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::u16string FromUtf8(const std::string& s) {
  std::u16string r;
  for (size_t i = 0; i < s.size();) {
    const unsigned c = static_cast<unsigned char>(s[i]);
    unsigned cp = c;
    int n = 1;
    if (c >= 0xF0) { cp = c & 0x07; n = 4; }
    else if (c >= 0xE0) { cp = c & 0x0F; n = 3; }
    else if (c >= 0xC0) { cp = c & 0x1F; n = 2; }
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (cp >> 10));
      r += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      r += static_cast<char16_t>(cp);
    }
  }
  return r;
}

std::string ToUtf8(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) {
    if (c < 0x80) {
      r += static_cast<char>(c);
    } else if (c < 0x800) {
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      r += static_cast<char>(0xE0 | (c >> 12));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

// ---- A reader of closure streams, to show where two compilations part ----

struct Function {
  std::string name;
  std::string sourcename;
  std::vector<std::string> literals, parameters, outers, locals, lines, defaults, code;
  std::vector<Function> functions;
  int32_t stacksize = 0;
  int generator = 0;
  int varparams = 0;
};

const char* const kOpNames[] = {
#define SQ_OPCODE_NAME(name) #name,
    SQ_OPCODES(SQ_OPCODE_NAME)
#undef SQ_OPCODE_NAME
};

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& data) : d_(data) {}

  bool ReadStream(Function& f) {
    if (U16() != SQ_BYTECODE_STREAM_TAG || U32() != SQ_CLOSURESTREAM_HEAD || U32() != 2) return false;
    if (!ReadFunction(f, 0)) return false;
    return U32() == SQ_CLOSURESTREAM_TAIL && pos_ == d_.size() && ok_;
  }

 private:
  uint32_t U8() {
    if (pos_ + 1 > d_.size()) { ok_ = false; return 0; }
    return d_[pos_++];
  }
  uint32_t U16() { uint32_t a = U8(); return a | (U8() << 8); }
  uint32_t U32() { uint32_t a = U16(); return a | (U16() << 16); }
  int32_t I32() { return static_cast<int32_t>(U32()); }

  std::string Object() {
    switch (U32()) {
      case SQ_STREAM_NULL: return "null";
      case SQ_STREAM_INTEGER: return std::to_string(I32());
      case SQ_STREAM_FLOAT: {
        uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        std::ostringstream o;
        o << f << "f";
        return o.str();
      }
      case SQ_STREAM_STRING: {
        const uint32_t n = U32();
        if (n > d_.size()) { ok_ = false; return {}; }
        std::u16string s;
        for (uint32_t i = 0; i < n && ok_; ++i) s += static_cast<char16_t>(U16());
        return "\"" + ToUtf8(s) + "\"";
      }
      default: ok_ = false; return "?";
    }
  }

  bool ReadFunction(Function& f, int depth) {
    if (depth > 64 || U32() != SQ_CLOSURESTREAM_PART) return false;
    f.sourcename = Object();
    f.name = Object();
    if (U32() != SQ_CLOSURESTREAM_PART) return false;
    uint32_t n[8];
    for (uint32_t& c : n) {
      c = U32();
      if (c > d_.size()) return false;
    }
    if (U32() != SQ_CLOSURESTREAM_PART) return false;
    for (uint32_t i = 0; i < n[0] && ok_; ++i) f.literals.push_back(Object());
    if (U32() != SQ_CLOSURESTREAM_PART) return false;
    for (uint32_t i = 0; i < n[1] && ok_; ++i) f.parameters.push_back(Object());
    if (U32() != SQ_CLOSURESTREAM_PART) return false;
    for (uint32_t i = 0; i < n[2] && ok_; ++i) {
      const uint32_t type = U32();
      std::string src = Object();
      f.outers.push_back(std::to_string(type) + " " + src + " " + Object());
    }
    if (U32() != SQ_CLOSURESTREAM_PART) return false;
    for (uint32_t i = 0; i < n[3] && ok_; ++i) {
      std::string name = Object();
      const uint32_t pos = U32(), start = U32(), end = U32();
      f.locals.push_back(name + " slot " + std::to_string(pos) + " ops " + std::to_string(start) +
                         ".." + std::to_string(end));
    }
    if (U32() != SQ_CLOSURESTREAM_PART) return false;
    for (uint32_t i = 0; i < n[4] && ok_; ++i) {
      const int32_t line = I32();
      f.lines.push_back("line " + std::to_string(line) + " at op " + std::to_string(I32()));
    }
    if (U32() != SQ_CLOSURESTREAM_PART) return false;
    for (uint32_t i = 0; i < n[5] && ok_; ++i) f.defaults.push_back(std::to_string(I32()));
    if (U32() != SQ_CLOSURESTREAM_PART) return false;
    for (uint32_t i = 0; i < n[6] && ok_; ++i) {
      const int32_t a1 = I32();
      const uint32_t op = U8(), a0 = U8(), a2 = U8(), a3 = U8();
      std::ostringstream o;
      o << (op < _OP_COUNT ? kOpNames[op] : "?") << " " << a0 << " " << a1 << " " << a2 << " " << a3;
      f.code.push_back(o.str());
    }
    if (U32() != SQ_CLOSURESTREAM_PART) return false;
    for (uint32_t i = 0; i < n[7] && ok_; ++i) {
      f.functions.emplace_back();
      if (!ReadFunction(f.functions.back(), depth + 1)) return false;
    }
    f.stacksize = I32();
    f.generator = static_cast<int>(U8());
    f.varparams = static_cast<int>(U8());
    return ok_;
  }

  const std::vector<uint8_t>& d_;
  size_t pos_ = 0;
  bool ok_ = true;
};

bool Parse(const std::vector<uint8_t>& data, Function& f) { return Reader(data).ReadStream(f); }

// Describes the first place two functions differ ("" when they agree).
std::string FirstDifference(const Function& want, const Function& got, const std::string& path) {
  auto list = [&](const char* what, const std::vector<std::string>& a,
                  const std::vector<std::string>& b) -> std::string {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      const std::string x = i < a.size() ? a[i] : "(none)";
      const std::string y = i < b.size() ? b[i] : "(none)";
      if (x != y) {
        return path + ": " + what + " #" + std::to_string(i) + ": expected [" + x + "], got [" + y + "]";
      }
    }
    return "";
  };
  const std::string here = path + "/" + want.name;
  if (want.name != got.name) return here + ": name: expected " + want.name + ", got " + got.name;
  if (want.sourcename != got.sourcename) return here + ": source name differs: " + got.sourcename;
  std::string d;
  if (!(d = list("instruction", want.code, got.code)).empty()) return d;
  if (!(d = list("literal", want.literals, got.literals)).empty()) return d;
  if (!(d = list("parameter", want.parameters, got.parameters)).empty()) return d;
  if (!(d = list("outer", want.outers, got.outers)).empty()) return d;
  if (!(d = list("local", want.locals, got.locals)).empty()) return d;
  if (!(d = list("line info", want.lines, got.lines)).empty()) return d;
  if (!(d = list("default", want.defaults, got.defaults)).empty()) return d;
  if (want.stacksize != got.stacksize) {
    return here + ": stack size: expected " + std::to_string(want.stacksize) + ", got " +
           std::to_string(got.stacksize);
  }
  if (want.generator != got.generator || want.varparams != got.varparams) return here + ": flags differ";
  for (size_t i = 0; i < std::max(want.functions.size(), got.functions.size()); ++i) {
    if (i >= want.functions.size() || i >= got.functions.size()) return here + ": function count differs";
    if (!(d = FirstDifference(want.functions[i], got.functions[i], here)).empty()) return d;
  }
  return "";
}

struct Compiled {
  bool ok = false;
  std::vector<uint8_t> stream;
  sqc::CompileError error;
  Function main;
};

Compiled CompileText(const std::u16string& source, bool lineInfo = false,
                     sqc::ConstTable* consts = nullptr) {
  Compiled c;
  sqc::ConstTable local;
  c.ok = sqc::Compile(source, u"test.nut", lineInfo, consts ? *consts : local, c.stream, c.error);
  if (c.ok) {
    EXPECT_TRUE(Parse(c.stream, c.main)) << "the compiler wrote an unreadable stream";
  }
  return c;
}

std::vector<fs::path> Programs(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".nut") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- The shipped programs ----

TEST(CompilerCorpus, EveryProgramCompilesToItsShippedClosure) {
  const std::vector<fs::path> programs = Programs(ScriptDir());
  ASSERT_FALSE(programs.empty()) << "no programs in " << ScriptDir();
  int compared = 0;
  for (const fs::path& nut : programs) {
    fs::path cnut = nut;
    cnut.replace_extension(".cnut");
    if (!fs::exists(cnut)) continue;
    const std::string shippedBytes = ReadFile(cnut);
    const std::vector<uint8_t> shipped(shippedBytes.begin(), shippedBytes.end());
    Function want;
    ASSERT_TRUE(Parse(shipped, want)) << cnut;
    // The shipped closure records the name it was compiled under; compile under the same one.
    const std::string quoted = want.sourcename;
    ASSERT_GE(quoted.size(), 2u);
    const std::u16string sourceName = FromUtf8(quoted.substr(1, quoted.size() - 2));

    std::vector<uint8_t> got;
    sqc::CompileError error;
    const bool ok = sqc::Compile(FromUtf8(ReadFile(nut)), sourceName, false, got, error);
    ASSERT_TRUE(ok) << nut << ": " << error.line << ":" << error.column << " " << ToUtf8(error.message);
    if (got != shipped) {
      Function have;
      ASSERT_TRUE(Parse(got, have)) << nut;
      const std::string where = FirstDifference(want, have, nut.filename().string());
      ADD_FAILURE() << nut << " differs from its shipped closure: "
                    << (where.empty() ? "same contents, different bytes" : where);
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

TEST(CompilerCorpus, BenchProgramsCompile) {
  for (const fs::path& nut : Programs(ScriptDir() / "bench")) {
    Compiled c = CompileText(FromUtf8(ReadFile(nut)));
    EXPECT_TRUE(c.ok) << nut << ": " << ToUtf8(c.error.message);
  }
}

// ---- Compile errors ----

std::string Describe(const sqc::CompileError& e) {
  return std::to_string(e.line) + " " + std::to_string(e.column) + " " + ToUtf8(e.message);
}

TEST(CompilerErrors, ShippedFailingProgramsReportTheirErrors) {
  const std::vector<fs::path> programs = Programs(ScriptDir() / "errors");
  ASSERT_FALSE(programs.empty());
  for (const fs::path& nut : programs) {
    fs::path err = nut;
    err.replace_extension(".err");
    std::string expected = ReadFile(err);
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    Compiled c = CompileText(FromUtf8(ReadFile(nut)));
    ASSERT_FALSE(c.ok) << nut;
    EXPECT_EQ(Describe(c.error), expected) << nut;
  }
}

TEST(CompilerErrors, MessagesAndPositions) {
  // Columns count from 0 on the first line and from 1 on later ones, and point just past the
  // token the compiler stopped at.
  struct Case {
    const char16_t* source;
    const char* expected;
  };
  const Case cases[] = {
      {u"continue;", "1 8 'continue' has to be in a loop block"},
      {u"1 = 2;", "1 3 can't assign expression"},
      {u"local a;\nlocal f = function() : (a) { a = 1; };", "2 36 free variables cannot be modified"},
      {u"local a;\na <- 1;", "2 8 can't 'create' a local slot"},
      {u"local a;\ndelete a;", "2 10 cannot delete a local"},
      {u"delete 1;", "1 9 can't delete an expression"},
      {u"enum E { A }\nprint(E.B);", "2 11 invalid constant [E.B]"},
      {u"const C = x;", "1 11 scalar expected : integer,float or string"},
      {u"const C = -\"s\";", "1 14 scalar expected : integer,float"},
      {u"function f(a = 1, ...) {}", "1 21 function with default parameters cannot have variable number of parameters"},
      {u"function f(a = 1, b) {}", "1 20 expected '='"},
      {u"function f(a b) {}", "1 14 expected ')' or ','"},
      {u"function f(...x) {}", "1 15 expected ')'"},
      {u"local f = function() : (a b) {};", "1 27 expected ')' or ','"},
      {u"return 0x123456789;", "1 18 too many digits for an Hex number"},
      {u"local s = \"abc", "1 14 unfinished string"},
      {u"/* open", "1 7 missing \"*/\" in comment"},
      {u"local s = \"\\q\";", "1 12 unrecognised escaper char"},
      {u"local s = \"\\xg\";", "1 13 hexadecimal number expected"},
      {u"local c = '';", "1 12 empty constant"},
      {u"a..b;", "1 3 invalid token '..'"},
      {u"local s = @x;", "1 11 string expected"},
      {u"f(1,);", "1 5 expression expected, found ')'"},
      {u"local t = {a = 1\n[2] = 3};", "2 2 cannot brake deref/or comma needed after [exp]=exp slot declaration"},
      {u"local x = 1 local y = 2;", "1 17 end of statement expected (; or lf)"},
      {u"const A = 1; const B = 2;", "1 18 end of statement expected (; or lf)"},
      {u"if (1) {} print(1);", "1 15 end of statement expected (; or lf)"},
      {u"class A.parent {}", "1 16 parent cannot be set"},
      {u"local a;\nclass a {}", "2 10 cannot create a class in a local with the syntax(class <local>)"},
      {u"class 1 {}", "1 9 invalid class name"},
      {u"local x = \u0001;", "1 10 unexpected character(control)"},
      {u"# comment", "1 1 expression expected"},
      {u"local function f() {}", "1 14 expected 'IDENTIFIER'"},
      {u"try {} print(1);", "1 12 expected 'catch'"},
      {u"do {} print(1);", "1 11 expected 'while'"},
  };
  for (const Case& c : cases) {
    Compiled r = CompileText(c.source);
    EXPECT_FALSE(r.ok) << ToUtf8(c.source);
    EXPECT_EQ(Describe(r.error), c.expected) << ToUtf8(c.source);
  }
}

// ---- Limits ----

std::u16string Repeat(const std::u16string& s, int n) {
  std::u16string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(CompilerLimits, StackSlotsEndAt255) {
  // this plus 254 locals fill the 255 slots a function may address; one more is refused.
  std::u16string fits, over;
  for (int i = 0; i < 254; ++i) fits += u"local v" + FromUtf8(std::to_string(i)) + u";\n";
  over = fits + u"local last;\n";
  Compiled a = CompileText(fits);
  ASSERT_TRUE(a.ok) << Describe(a.error);
  EXPECT_EQ(a.main.stacksize, 255);
  Compiled b = CompileText(over);
  ASSERT_FALSE(b.ok);
  EXPECT_EQ(ToUtf8(b.error.message), "internal compiler error: too many locals");

  // Temporaries count too: here one slot per argument.
  Compiled d = CompileText(u"f(" + Repeat(u"1, ", 300) + u"1);");
  ASSERT_FALSE(d.ok);
  EXPECT_EQ(ToUtf8(d.error.message), "internal compiler error: too many locals");
}

TEST(CompilerLimits, DeepNestingIsAnErrorNotACrash) {
  const std::u16string cases[] = {
      Repeat(u"(", 100000) + u"1" + Repeat(u")", 100000),
      Repeat(u"{", 100000) + Repeat(u"}", 100000),
      Repeat(u"-", 100000) + u"1",
      Repeat(u"[", 100000),
      Repeat(u"local f = function() {", 100000),
      Repeat(u"x = -", 100000) + u"1",
      Repeat(u"--", 100000) + u"x",
      Repeat(u"a, ", 100000) + u"1",
      Repeat(u"{a = ", 100000),
      Repeat(u"class A extends ", 100000),
      Repeat(u"if (1) ", 100000) + u"x = 1;",
      Repeat(u"a ? ", 100000) + u"1",
      Repeat(u"a || ", 100000) + u"1",
  };
  for (const std::u16string& s : cases) {
    Compiled r = CompileText(s);
    EXPECT_FALSE(r.ok) << ToUtf8(s.substr(0, 20));
  }
  // Nesting that real scripts reach compiles: long else-if chains, deep parentheses.
  Compiled chain = CompileText(Repeat(u"if (a) x = 1; else ", 500) + u"x = 2;");
  EXPECT_TRUE(chain.ok) << Describe(chain.error);
  Compiled ok = CompileText(u"return " + Repeat(u"(", 60) + u"1" + Repeat(u")", 60) + u";");
  EXPECT_TRUE(ok.ok) << Describe(ok.error);
}

TEST(CompilerLimits, SmallThreadStackIsRespected) {
  // On a thread with little stack the same text fails with the nesting error instead.
  struct Job {
    std::u16string source;
    Compiled result;
  } job{Repeat(u"(", 20000) + u"1" + Repeat(u")", 20000), {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* p) -> void* {
              Job* j = static_cast<Job*>(p);
              j->result.ok = sqc::Compile(j->source, u"t.nut", false, j->result.stream, j->result.error);
              return nullptr;
            }, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_FALSE(job.result.ok);
  EXPECT_EQ(ToUtf8(job.result.error.message), "expression or statement nested too deeply");
}

// ---- Code shapes the shipped programs do not reach ----

bool Has(const std::vector<std::string>& code, const std::string& op) {
  return std::any_of(code.begin(), code.end(), [&](const std::string& i) { return i.rfind(op + " ", 0) == 0; });
}

TEST(CompilerCode, TailCallsOnlyWhenTheCallIsTheReturnedValue) {
  struct Case {
    const char16_t* source;
    bool tailcall;
  };
  const Case cases[] = {
      {u"function f(x) { return g(x); }", true},
      {u"function f(x) { return x.g(1); }", true},
      {u"function f(x) { return (g(x), x); }", false},  // returns x, not what g gave
      {u"function f(x) { try { return g(x); } catch (e) {} }", false},  // the trap must be popped
      {u"return g(1);", false},  // the main function never tail-calls
  };
  for (const Case& c : cases) {
    Compiled r = CompileText(c.source);
    ASSERT_TRUE(r.ok) << ToUtf8(c.source) << ": " << Describe(r.error);
    const std::vector<std::string>& code = r.main.functions.empty() ? r.main.code : r.main.functions[0].code;
    EXPECT_EQ(Has(code, "TAILCALL"), c.tailcall) << ToUtf8(c.source);
  }
}

TEST(CompilerCode, ForConditionAtTheFirstInstructionStillEndsTheLoop) {
  // The condition's jump is the function's very first instruction here; it must still be
  // patched to leave the loop.
  Compiled r = CompileText(u"function f(x) { for (; x; x--) {} return 1; }");
  ASSERT_TRUE(r.ok);
  const std::vector<std::string>& code = r.main.functions[0].code;
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(code[0], "JZ 1 2 0 0");  // over the step and the jump back, to the return
}

TEST(CompilerCode, ForStepRunsAsItWasCompiled) {
  // The step is compiled before the body and moved after it; it must come out the same as the
  // same expression compiled as a statement (its jumps and its kept-apart moves intact).
  const char16_t* steps[] = {
      u"x = c ? a.p : b.q",
      u"x = y = a.p + b.q",
      u"x = c || a.p, y = b[c] && a.q",
  };
  for (const char16_t* step : steps) {
    const std::u16string head = u"function f(c, a, b) { local x, y; ";
    Compiled loop = CompileText(head + u"for (;; " + step + u") {} }");
    Compiled plain = CompileText(head + step + u"; }");
    ASSERT_TRUE(loop.ok && plain.ok) << ToUtf8(step);
    const std::vector<std::string>& l = loop.main.functions[0].code;
    const std::vector<std::string>& p = plain.main.functions[0].code;
    ASSERT_GE(p.size(), 2u);
    // Both begin with the nulls for x and y and then the step; the plain one ends in RETURN.
    const std::vector<std::string> want(p.begin() + 1, p.end() - 1);
    ASSERT_GE(l.size(), want.size() + 1);
    const std::vector<std::string> got(l.begin() + 1, l.begin() + 1 + want.size());
    EXPECT_EQ(got, want) << ToUtf8(step);
  }
}

TEST(CompilerCode, SwitchCaseHeldInALocalKeepsItsValue) {
  Compiled r = CompileText(u"function f(x, y) { switch (x) { case y: return 1; case 2: return 2; } return y; }");
  ASSERT_TRUE(r.ok) << Describe(r.error);
  const std::vector<std::string>& code = r.main.functions[0].code;
  // y lives in slot 2: the comparison must land elsewhere.
  EXPECT_EQ(code[0], "EQ 3 2 1 0");
  EXPECT_EQ(code[1], "JZ 3 3 0 0");  // over the body and the jump past the next test
  // A literal case compares against the literal directly.
  EXPECT_TRUE(std::find(code.begin(), code.end(), "LOADINT 3 2 0 0") != code.end());
}

TEST(CompilerCode, DebugInfoAddsLineInstructions) {
  Compiled plain = CompileText(u"local a = 1;\nlocal b = 2;\n", false);
  Compiled debug = CompileText(u"local a = 1;\nlocal b = 2;\n", true);
  ASSERT_TRUE(plain.ok && debug.ok);
  EXPECT_FALSE(Has(plain.main.code, "LINE"));
  const std::vector<std::string> expected = {"LINE 0 1 0 0", "LOADINT 1 1 0 0", "LINE 0 2 0 0",
                                             "LOADINT 2 2 0 0", "LINE 0 3 0 0", "RETURN 255 0 0 0"};
  EXPECT_EQ(debug.main.code, expected);
  EXPECT_EQ(debug.main.lines.size(), plain.main.lines.size());
}

TEST(CompilerCode, ConstantsAndEnumsAreCompiledIn) {
  sqc::ConstTable consts;
  Compiled a = CompileText(u"const K = 7\nconst N = -3\nconst F = 1.5\nconst S = \"s\";\n"
                           u"enum E { A, B = 10, C }\n"
                           u"return [K, N, F, S, E.A, E.B, E.C];",
                           false, &consts);
  ASSERT_TRUE(a.ok) << Describe(a.error);
  const std::vector<std::string> expected = {
      "NEWARRAY 1 7 0 0",  "LOADINT 2 7 0 0",        "APPENDARRAY 1 2 0 0",
      "APPENDARRAY 1 0 255 255", "LOADFLOAT 2 1069547520 0 0",
      "APPENDARRAY 1 2 0 0", "APPENDARRAY 1 1 255 255", "LOADINT 2 0 0 0",
      "APPENDARRAY 1 2 0 0", "LOADINT 2 10 0 0",      "APPENDARRAY 1 2 0 0",
      "LOADINT 2 1 0 0",   "APPENDARRAY 1 2 0 0",    "RETURN 1 1 0 0",
      "RETURN 255 0 0 0"};
  EXPECT_EQ(a.main.code, expected);
  EXPECT_EQ(a.main.literals, (std::vector<std::string>{"-3", "\"s\""}));

  // A later compilation on the same machine still sees them; a local of the same name wins.
  Compiled b = CompileText(u"local r = K; { local K = 1; r = K; }", false, &consts);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.main.code[0], "LOADINT 1 7 0 0");
  Compiled fresh = CompileText(u"local r = K;");
  ASSERT_TRUE(fresh.ok);
  EXPECT_EQ(fresh.main.code[0], "GETK 1 0 0 0");  // an ordinary global elsewhere
}

TEST(CompilerCode, FunctionShapes) {
  Compiled r = CompileText(
      u"local d = 5;\n"
      u"function f(a, b = 2, c = d) : (d) { return a; }\n"
      u"function g(...) { return vargc; }\n"
      u"function h() { yield 1; }\n"
      u"class K extends f </ tag = 1 /> { </ m = 2 /> static s = 3; constructor() {} }\n");
  ASSERT_TRUE(r.ok) << Describe(r.error);
  ASSERT_EQ(r.main.functions.size(), 4u);
  const Function& f = r.main.functions[0];
  EXPECT_EQ(f.name, "\"f\"");
  EXPECT_EQ(f.parameters, (std::vector<std::string>{"\"this\"", "\"a\"", "\"b\"", "\"c\""}));
  // Slots of the enclosing function: a temporary for 2, the local itself for d.
  EXPECT_EQ(f.defaults, (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(f.outers, (std::vector<std::string>{"0 1 \"d\""}));
  EXPECT_EQ(r.main.functions[1].varparams, 1);
  EXPECT_EQ(r.main.functions[2].generator, 1);
  EXPECT_EQ(r.main.functions[3].name, "\"constructor\"");
  auto has = [&](const char* i) {
    return std::find(r.main.code.begin(), r.main.code.end(), i) != r.main.code.end();
  };
  EXPECT_TRUE(has("CLASS 3 3 4 0")) << "base in slot 3, attributes in slot 4";
  // A member with attributes and `static`: flags 3, attributes just below the key.
  EXPECT_TRUE(has("NEWSLOTA 3 3 5 6"));
  // An anonymous function has no name.
  Compiled anon = CompileText(u"return function() {};");
  ASSERT_TRUE(anon.ok);
  EXPECT_EQ(anon.main.functions[0].name, "null");
}

TEST(CompilerCode, LiteralsAndNames) {
  struct Case {
    const char16_t* source;
    std::vector<std::string> literals;
  };
  const Case cases[] = {
      {u"return \"\\x41\\x0042\\x263A!\";", {"\"AB\u263a!\""}},  // up to four hex digits
      {u"return @\"a\"\"b\\n\";", {"\"a\"b\\n\""}},            // verbatim: "" is a quote
      {u"return [0xFFFFFFFF, 4294967296, -1, 'a'];", {"-1"}},            // 4294967296 wraps to 0
      {u"local \u3042\u30FC = 1; return \u6F22\u5B57;", {"\"\u6f22\u5b57\""}},
  };
  for (const Case& c : cases) {
    Compiled r = CompileText(c.source);
    ASSERT_TRUE(r.ok) << ToUtf8(c.source) << ": " << Describe(r.error);
    std::vector<std::string> want;
    for (const std::string& l : c.literals) want.push_back(ToUtf8(FromUtf8(l)));
    EXPECT_EQ(r.main.literals, want) << ToUtf8(c.source);
  }
  // An ideographic space is not white space to the lexer.
  EXPECT_FALSE(CompileText(u"local x\u3000= 1;").ok);
}

TEST(CompilerCode, NulEndsTheText) {
  Compiled r = CompileText(std::u16string(u"return 1;\0garbage(", 18));
  EXPECT_TRUE(r.ok) << Describe(r.error);
}

}  // namespace
