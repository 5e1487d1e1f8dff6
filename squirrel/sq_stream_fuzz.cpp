// Malformed closure streams: every one is refused with an error, never read out of bounds.
// A table of targeted corruptions, every truncation point, and a fixed-seed mutation run.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "squirrel/sq_func.h"
#include "squirrel/sq_test_util.h"
#include "squirrel/sq_vm.h"

namespace {

using sqtest::Put32;

const char kProgram[] =
    "local x = 1;\n"
    "function f(a, b = 2) : (x) { if (a > b) return a; local s = 0; foreach (i, v in [1, 2]) s += v; return x + b + s; }\n"
    "function g(n) { local t = {}; t[n] <- n * 1.5; return t; }\n"
    "return f(3) + \"s\" + g(2).len();\n";

std::vector<uint8_t> CompiledProgram() {
  HSQUIRRELVM v = sq_open(1024);
  std::string err;
  EXPECT_TRUE(sqtest::Compile(v, kProgram, &err)) << err;
  std::vector<uint8_t> s = sqtest::Save(v);
  sq_close(v);
  return s;
}

// Loads the stream into a fresh machine; returns the error text, or "" when it loaded.
std::string LoadError(const std::vector<uint8_t>& bytes) {
  HSQUIRRELVM v = sq_open(64);
  std::string err;
  bool ok = sqtest::Load(v, bytes, &err);
  if (ok) {
    // A stream that loads also writes back.
    sqtest::Save(v);
  }
  sq_close(v);
  return ok ? "" : err;
}

// Offsets in the top-level function's header: the eight counts follow the second PART.
size_t CountsOffset(const std::vector<uint8_t>& b) {
  size_t p = 2 + 4 + 4 + 4;  // tag, SQIR, char size, PART
  for (int i = 0; i < 2; i++) {  // source name, name
    uint32_t t = b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | ((uint32_t)b[p + 3] << 24);
    p += 4;
    if (t == SQ_STREAM_STRING) {
      uint32_t len = b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | ((uint32_t)b[p + 3] << 24);
      p += 4 + 2 * len;
    }
  }
  return p + 4;  // PART
}

TEST(StreamRefused, EveryTruncationPoint) {
  std::vector<uint8_t> good = CompiledProgram();
  ASSERT_EQ(LoadError(good), "");
  for (size_t n = 0; n < good.size(); n++) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + (long)n);
    std::string err = LoadError(cut);
    EXPECT_NE(err, "") << "cut at " << n << " of " << good.size();
    if (n >= 2) {
      EXPECT_TRUE(err == "io error, read function failure, the origin stream could be corrupted/trucated")
          << "cut at " << n << ": " << err;
    }
  }
}

TEST(StreamRefused, HeaderTagsCountsAndTypes) {
  const std::vector<uint8_t> good = CompiledProgram();
  const size_t counts = CountsOffset(good);
  struct Row {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> corrupt;
    const char* error;  // exact text, or a prefix ending in '*'
  };
  const char* kIo = "io error, read function failure, the origin stream could be corrupted/trucated";
  const Row rows[] = {
      {"stream tag", [](auto& b) { b[0] = 0xFB; }, "invalid stream"},
      {"head tag", [](auto& b) { b[2] ^= 1; }, "invalid or corrupted closure stream"},
      {"narrow characters", [](auto& b) { Put32(b, 6, 1); }, "invalid or corrupted closure stream"},
      {"four-byte characters", [](auto& b) { Put32(b, 6, 4); }, "invalid or corrupted closure stream"},
      {"first part tag", [](auto& b) { b[10] ^= 0x80; }, "invalid or corrupted closure stream"},
      {"tail tag", [](auto& b) { b[b.size() - 1] ^= 1; }, "invalid or corrupted closure stream"},
      {"lying literal count", [&](auto& b) { Put32(b, counts, 0x7FFFFFFF); }, nullptr},
      {"lying instruction count", [&](auto& b) { Put32(b, counts + 24, 0x10000000); }, nullptr},
      {"lying function count", [&](auto& b) { Put32(b, counts + 28, 1000); }, nullptr},
      {"negative count", [&](auto& b) { Put32(b, counts + 4, 0xFFFFFFFF); },
       "invalid or corrupted closure stream: negative count"},
      {"unknown literal type", [&](auto& b) { Put32(b, counts + 32 + 4, 0x01000008); },
       "invalid or corrupted closure stream: unknown object type"},
      {"huge string length", [&](auto& b) { Put32(b, counts + 32 + 8, 0x7FFFFFF0); }, kIo},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> b = good;
    r.corrupt(b);
    std::string err = LoadError(b);
    EXPECT_NE(err, "") << r.what;
    if (r.error != nullptr) {
      EXPECT_EQ(err, std::string(r.error)) << r.what;
    }
  }
}

// Corruptions of what a stream describes: loaded, altered in memory, written back by the
// machine's own writer, then read again.
TEST(StreamRefused, BadIndicesJumpsAndSizes) {
  struct Row {
    const char* what;
    std::function<void(SQFunctionProto* main, SQFunctionProto* f)> corrupt;
    const char* needle;  // part of the error
  };
  auto find = [](SQFunctionProto* p, SQOpcode op) -> SQInstruction* {
    for (SQInteger i = 0; i < p->_ninstructions; i++)
      if (p->_instructions[i].op == op) return &p->_instructions[i];
    return nullptr;
  };
  const Row rows[] = {
      {"opcode 0x3D", [&](auto* m, auto*) { m->_instructions[0].op = 0x3D; }, "invalid opcode"},
      {"opcode 0xFF", [&](auto*, auto* f) { f->_instructions[1].op = 0xFF; }, "invalid opcode"},
      {"literal index", [&](auto* m, auto*) {
         SQInstruction* i = find(m, _OP_LOAD);
         if (!i) i = find(m, _OP_PREPCALLK);
         ASSERT_NE(i, nullptr);
         i->_arg1 = (SQInteger)m->_literals.size();
       }, "literal index out of range"},
      {"function index", [&](auto* m, auto*) { find(m, _OP_CLOSURE)->_arg1 = 2; }, "function index out of range"},
      {"negative function index", [&](auto* m, auto*) { find(m, _OP_CLOSURE)->_arg1 = -1; },
       "function index out of range"},
      {"outer index", [&](auto*, auto* f) { find(f, _OP_LOADFREEVAR)->_arg1 = 1; }, "outer index out of range"},
      {"jump past the end", [&](auto*, auto* f) { find(f, _OP_JZ)->_arg1 = 1000; }, "jump target out of range"},
      {"jump before the start", [&](auto*, auto* f) { find(f, _OP_JZ)->_arg1 = -1000; }, "jump target out of range"},
      {"trap target", [&](auto*, auto* f) {
         SQInstruction* i = find(f, _OP_JMP);
         ASSERT_NE(i, nullptr);
         i->op = _OP_PUSHTRAP;
         i->_arg1 = 5000;
       }, "jump target out of range"},
      {"foreach exit", [&](auto*, auto* f) { find(f, _OP_FOREACH)->_arg1 = 5000; }, "bad foreach"},
      {"foreach key over its container", [&](auto*, auto* f) {
         SQInstruction* i = find(f, _OP_FOREACH);
         i->_arg2 = i->_arg0;
       }, "bad foreach"},
      {"foreach iterator over its container", [&](auto*, auto* f) {
         SQInstruction* i = find(f, _OP_FOREACH);
         i->_arg2 = (uint8_t)(i->_arg0 - 2);
       }, "bad foreach"},
      {"slot past the stack", [&](auto*, auto* f) { find(f, _OP_ARITH)->_arg0 = (uint8_t)f->_stacksize; },
       "bad operand"},
      {"call arguments past the stack", [&](auto* m, auto*) { find(m, _OP_CALL)->_arg3 = 200; }, "bad operand"},
      {"arith operator", [&](auto*, auto* f) { find(f, _OP_ARITH)->_arg3 = '^'; }, "bad operand"},
      {"stack size zero", [&](auto*, auto* f) { f->_stacksize = 0; }, "bad stack size"},
      {"stack size too big", [&](auto*, auto* f) { f->_stacksize = 300; }, "bad stack size"},
      {"fewer slots than parameters", [&](auto*, auto* f) { f->_stacksize = 2; }, "bad parameter count"},
      {"outer local slot", [&](auto*, auto* f) { f->_outervalues[0]._src = (SQInteger)999; },
       "outer value slot out of range"},
      {"outer type", [&](auto*, auto* f) { f->_outervalues[0]._type = 7; }, "bad outer value type"},
      {"default parameter slot", [&](auto*, auto* f) { f->_defaultparams[0] = 999; },
       "default parameter slot out of range"},
      {"local slot", [&](auto*, auto* f) { f->_localvarinfos[0]._pos = 999; }, "local slot out of range"},
      {"free variables at the top level", [&](auto* m, auto* f) { m->_outervalues = f->_outervalues; },
       "free variables or defaults at the top level"},
  };
  const std::vector<uint8_t> good = CompiledProgram();
  for (const Row& r : rows) {
    HSQUIRRELVM v = sq_open(64);
    ASSERT_TRUE(sqtest::Load(v, good));
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    SQFunctionProto* main = _closure(o)->Proto();
    SQFunctionProto* f = _funcproto(main->_functions[0]);
    r.corrupt(main, f);
    std::vector<uint8_t> bad = sqtest::Save(v);
    sq_close(v);
    std::string err = LoadError(bad);
    EXPECT_NE(err.find(r.needle), std::string::npos) << r.what << ": got \"" << err << "\"";
  }
}

std::vector<std::vector<uint8_t>> Seeds() {
  std::vector<std::vector<uint8_t>> seeds{CompiledProgram()};
  std::string dir = sqtest::SharedDir() + "/testdata/squirrel";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.substr(n.size() - 5) == ".cnut") {
        std::ifstream f(dir + "/" + n, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      }
    }
    closedir(d);
  }
  return seeds;
}

TEST(StreamFuzz, MutatedStreamsLoadOrFailCleanly) {
  std::vector<std::vector<uint8_t>> seeds = Seeds();
  std::mt19937 rng(12345);
  int loaded = 0;
  for (int iter = 0; iter < 3000; iter++) {
    std::vector<uint8_t> b = sqtest::MutateBytes(seeds[rng() % seeds.size()], rng);
    if (LoadError(b).empty()) loaded++;
  }
  RecordProperty("loaded", loaded);
}

}  // namespace
