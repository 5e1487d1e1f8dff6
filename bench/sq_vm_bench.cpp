// The script machine in-process: calls, table inserts, instance methods and the once-a-frame
// suspend and wake-up of the game's coroutine.
#include <benchmark/benchmark.h>

#include <string>

#include "squirrel.h"

namespace {

HSQUIRRELVM Prepare(const char16_t* src) {
  HSQUIRRELVM v = sq_open(1024);
  std::u16string s(src);
  if (SQ_FAILED(sq_compilebuffer(v, s.data(), (SQInteger)s.size(), u"bench", SQFalse))) return v;
  sq_pushroottable(v);
  sq_call(v, 1, SQFalse, SQFalse);
  sq_pop(v, 1);
  return v;
}

void CallRootFunction(HSQUIRRELVM v, const char16_t* name) {
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  sq_call(v, 1, SQTrue, SQFalse);
  sq_pop(v, 3);
}

void BM_ScriptCalls(benchmark::State& state) {
  HSQUIRRELVM v = Prepare(u"function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
                          u"function run() { return fib(20); }");
  for (auto _ : state) CallRootFunction(v, u"run");
  sq_close(v);
}
BENCHMARK(BM_ScriptCalls);

void BM_TableInserts(benchmark::State& state) {
  HSQUIRRELVM v = Prepare(u"function run() { local t = {}; for (local i = 0; i < 10000; i++) t[i] <- i; return t; }");
  for (auto _ : state) CallRootFunction(v, u"run");
  sq_close(v);
}
BENCHMARK(BM_TableInserts);

void BM_InstanceMethods(benchmark::State& state) {
  HSQUIRRELVM v = Prepare(u"class V { x = 0; constructor(a) { x = a; } function get() { return x; } }\n"
                          u"function run() { local s = 0; for (local i = 0; i < 1000; i++) s += V(i).get(); return s; }");
  for (auto _ : state) CallRootFunction(v, u"run");
  sq_close(v);
}
BENCHMARK(BM_InstanceMethods);

void BM_SuspendWakeup(benchmark::State& state) {
  HSQUIRRELVM v = Prepare(u"function work() { local n = 0; while (true) { n++; suspend(n); } }");
  sq_pushroottable(v);
  sq_pushstring(v, u"work", -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  sq_call(v, 1, SQTrue, SQFalse);
  sq_pop(v, 1);
  for (auto _ : state) {
    sq_wakeupvm(v, SQFalse, SQTrue, SQFalse, SQFalse);
    sq_pop(v, 1);
  }
  sq_close(v);
}
BENCHMARK(BM_SuspendWakeup);

}  // namespace
