// Mutated compiled programs from the shared corpus are loaded and, when the loader takes them, run:
// each ends with its result or an error, never a crash, an overrun or a hang. A program that loops
// for ever is a valid program, so every run has an operations budget (backward jumps, calls and
// caught errors, with long strings and arrays spending by their size); a watchdog fails the run
// if one input takes too long or grows the process too much even so, since that can only be the
// machine itself looping or building without bound.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>

#include "squirrel/sq_func.h"
#include "squirrel/sq_test_util.h"
#include "squirrel/sq_vm.h"

namespace {

using sqtest::MutateBytes;
using sqtest::Put32;

constexpr int64_t kOpsBudget = 20000;
constexpr int kSecondsPerInput = 60;  // far beyond what one budgeted run takes, even under the sanitizers
// A budgeted run builds nothing near this big; the sanitizers' own bookkeeping stays well below.
constexpr int64_t kMaxResidentBytes = int64_t{3} << 30;

int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return (int64_t)resident * sysconf(_SC_PAGESIZE);
}

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  std::string dir = sqtest::SharedDir() + "/testdata/squirrel";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.substr(n.size() - 5) == ".cnut") {
        std::ifstream f(dir + "/" + n, std::ios::binary);
        seeds.push_back({n, std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>())});
      }
    }
    closedir(d);
  }
  std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
  return seeds;
}

void Discard(HSQUIRRELVM, const SQChar*, ...) {}

// Fails the whole test, naming the input, when one input runs longer than the limit.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Start(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    ++input_;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t seen = input_;
    auto since = std::chrono::steady_clock::now();
    while (!stop_) {
      wake_.wait_for(lock, std::chrono::milliseconds(50));
      if (ResidentBytes() > kMaxResidentBytes) {
        fprintf(stderr, "input grew the process past %lld bytes: %s\n", (long long)kMaxResidentBytes, what_.c_str());
        std::abort();
      }
      if (input_ != seen) {
        seen = input_;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(kSecondsPerInput)) {
        fprintf(stderr, "input still running after %d s: %s\n", kSecondsPerInput, what_.c_str());
        std::abort();
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string what_;
  uint64_t input_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

struct Outcome {
  int refused = 0, ended = 0, failed = 0, budgetSpent = 0;
};

// Loads the stream into a fresh machine and runs it as sq does.
void LoadAndRun(const std::vector<uint8_t>& bytes, Outcome& out) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, Discard);
  std::string err;
  if (!sqtest::Load(v, bytes, &err)) {
    EXPECT_NE(err, "");
    out.refused++;
    sq_close(v);
    return;
  }
  _ss(v)->_opsleft = kOpsBudget;
  sq_pushroottable(v);
  if (SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse))) {
    out.ended++;
  } else if (_ss(v)->_opsleft <= 0) {
    out.budgetSpent++;
  } else {
    out.failed++;
  }
  sq_close(v);
}

void CollectProtos(SQFunctionProto* p, std::vector<SQFunctionProto*>& out) {
  out.push_back(p);
  for (auto& f : p->_functions) CollectProtos(_funcproto(f), out);
}

// The program with a few of its instructions altered, written back by the machine's own writer;
// operands are drawn mostly near valid values so that many mutants pass the loader and run.
std::vector<uint8_t> MutateInstructions(const std::vector<uint8_t>& good, std::mt19937& rng) {
  HSQUIRRELVM v = sq_open(64);
  std::vector<uint8_t> out;
  if (sqtest::Load(v, good)) {
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    std::vector<SQFunctionProto*> protos;
    CollectProtos(_closure(o)->Proto(), protos);
    const int edits = 1 + (int)(rng() % 3);
    for (int e = 0; e < edits; e++) {
      SQFunctionProto* p = protos[rng() % protos.size()];
      if (p->_ninstructions == 0) continue;
      SQInstruction& in = p->_instructions[rng() % p->_ninstructions];
      const int small = (int)(rng() % (p->_stacksize + 2));
      switch (rng() % 6) {
        case 0: in.op = (uint8_t)(rng() % 0x3D); break;
        case 1: in._arg0 = (uint8_t)small; break;
        case 2: in._arg1 = (int32_t)((rng() % 9) - 4 + (rng() % 2 ? 0u : (uint32_t)in._arg1)); break;
        case 3: in._arg2 = (uint8_t)small; break;
        case 4: in._arg3 = (uint8_t)(rng() % 2 ? small : rng()); break;
        case 5: in._arg1 = (int32_t)rng(); break;
      }
    }
    out = sqtest::Save(v);
  }
  sq_close(v);
  return out;
}

// VEL_FUZZ_ITERATIONS raises the number of inputs of a run for a longer pass by hand.
int Iterations(int fallback) {
  const char* e = getenv("VEL_FUZZ_ITERATIONS");
  return e ? std::max(1, atoi(e)) : fallback;
}

// VEL_FUZZ_REPLAY="NAME.cnut KIND SEED" (KIND 0 byte, 1 instruction mutant, as a failure names
// them) writes that one mutant to VEL_FUZZ_REPLAY_OUT for a closer look with sq.
TEST(RunFuzz, Replay) {
  const char* r = getenv("VEL_FUZZ_REPLAY");
  const char* out = getenv("VEL_FUZZ_REPLAY_OUT");
  if (!r || !out) GTEST_SKIP() << "VEL_FUZZ_REPLAY and VEL_FUZZ_REPLAY_OUT not set";
  char name[256];
  unsigned kind = 0, seed = 0;
  ASSERT_EQ(sscanf(r, "%255s %u %u", name, &kind, &seed), 3);
  for (const Seed& s : Seeds()) {
    if (s.name != name) continue;
    std::mt19937 local(seed);
    std::vector<uint8_t> b = kind ? MutateInstructions(s.bytes, local) : MutateBytes(s.bytes, local);
    std::ofstream(out, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
    return;
  }
  FAIL() << "no seed program " << name;
}

TEST(RunFuzz, MutatedCorpusProgramsEndWithAResultOrAnError) {
  const std::vector<Seed> seeds = Seeds();
  ASSERT_FALSE(seeds.empty()) << sqtest::SharedDir();
  Watchdog watchdog;
  // VEL_FUZZ_SEED picks another deterministic series for a pass by hand.
  const char* seedEnv = getenv("VEL_FUZZ_SEED");
  std::mt19937 rng(seedEnv ? (uint32_t)strtoul(seedEnv, nullptr, 10) : 20261219u);
  Outcome bytes, instructions;
  const int n = Iterations(1500);
  for (int iter = 0; iter < n; iter++) {
    const Seed& s = seeds[rng() % seeds.size()];
    const uint32_t kind = rng() % 2;
    const uint32_t seed = rng();
    std::mt19937 local(seed);
    const std::string what = s.name + (kind ? " instruction" : " byte") + " mutant, seed " + std::to_string(seed);
    watchdog.Start(what);
    try {
      if (kind) {
        std::vector<uint8_t> b = MutateInstructions(s.bytes, local);
        if (!b.empty()) LoadAndRun(b, instructions);
      } else {
        LoadAndRun(MutateBytes(s.bytes, local), bytes);
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ": " << e.what();
    }
  }
  // Both kinds of mutant reach the machine, so the run covers more than the loader.
  EXPECT_GT(bytes.ended + bytes.failed + bytes.budgetSpent, 0);
  EXPECT_GT(instructions.ended + instructions.failed, 0);
  RecordProperty("byte_mutants_run", bytes.ended + bytes.failed + bytes.budgetSpent);
  RecordProperty("instruction_mutants_run", instructions.ended + instructions.failed + instructions.budgetSpent);
  printf("byte mutants: %d refused, %d ended, %d failed, %d out of budget\n", bytes.refused, bytes.ended,
         bytes.failed, bytes.budgetSpent);
  printf("instruction mutants: %d refused, %d ended, %d failed, %d out of budget\n", instructions.refused,
         instructions.ended, instructions.failed, instructions.budgetSpent);
}

// Programs that never end on their own stop once the budget is spent, and no trap catches that.
TEST(RunFuzz, TheBudgetStopsEndlessProgramsAndNoTrapCatchesIt) {
  const char* kEndless[] = {
      "while (true) {}",
      "local i = 0; do { i++; } while (i > 0 || true);",
      "function f() { return f(); } f();",  // a tail call, in constant stack
      "while (true) { try { throw \"x\"; } catch (e) {} }",
      "function g() { while (true) { try { while (true) {} } catch (e) {} } } g();",
      "function f() { while (true) {} } while (true) f.pcall(this);",  // pcall swallows the error
      "function gen() { while (true) yield 1; } foreach (v in gen()) {}",
      // Long strings and arrays spend by their size, so memory stays bounded too.
      "local s = \"ab\"; while (true) s += s;",
      "local a = array(0x7FFFFFFF);",
      "local a = []; a.resize(0x7FFFFFF0, 1);",
      "local a = [1]; while (true) a.extend(a);",
      "local keep = [], a = array(5000); while (true) keep.append(clone a);",
      "local keep = [], t = {}\nfor (local i = 0; i < 3000; i++) t[i] <- i; while (true) keep.append(clone t);",
      "local keep = [], s = \"x\"; for (local i = 0; i < 16; i++) s += s; while (true) keep.append(s.toupper());",
  };
  for (const char* src : kEndless) {
    HSQUIRRELVM v = sq_open(1024);
    std::string err;
    ASSERT_TRUE(sqtest::Compile(v, src, &err)) << src << ": " << err;
    _ss(v)->_opsleft = kOpsBudget;
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) << src;
    EXPECT_EQ(sqtest::LastError(v), "the operations budget is spent") << src;
    sq_close(v);
  }
}

}  // namespace
