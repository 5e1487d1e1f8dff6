// Calls per second of base natives and Vec3 members from a script loop, each beside a script
// function of the same arity doing as little.
#include <benchmark/benchmark.h>

#include <string>

#include "app/script/script_context.h"
#include "framework/tsl_startup.h"

namespace {

constexpr int kCallsPerRun = 1000;

const char16_t kSource[] =
    u"function f0() { return 0 }\n"
    u"function f1(x) { return x }\n"
    u"class S {\n"
    u"  x = 0\n"
    u"  constructor(a) { x = a }\n"
    u"  function length() { return 1.0 }\n"
    u"  function _add(o) { return S(x + o.x) }\n"
    u"}\n"
    u"function nativeTime() { for (local i = 0; i < 1000; i++) sysGetDebugTime() }\n"
    u"function scriptTime() { for (local i = 0; i < 1000; i++) f0() }\n"
    u"function nativeSqrt() { local x = 2.0\n for (local i = 0; i < 1000; i++) mathSqrt(x) }\n"
    u"function scriptSqrt() { local x = 2.0\n for (local i = 0; i < 1000; i++) f1(x) }\n"
    u"function nativeLength() { local v = Vec3(1, 2, 3)\n for (local i = 0; i < 1000; i++) v.length() }\n"
    u"function scriptLength() { local v = S(1)\n for (local i = 0; i < 1000; i++) v.length() }\n"
    u"function nativeAdd() { local v = Vec3(1, 2, 3)\n local w = Vec3(4, 5, 6)\n for (local i = 0; i < 1000; i++) v + w }\n"
    u"function scriptAdd() { local v = S(1)\n local w = S(2)\n for (local i = 0; i < 1000; i++) v + w }\n";

class Bench {
 public:
  Bench() {
    tslStartup();
    ctx_ = ScriptContext::create(&registry_);
    HSQUIRRELVM v = ctx_->vm;
    std::u16string s(kSource);
    sq_compilebuffer(v, s.c_str(), static_cast<SQInteger>(s.size()), u"bench", SQTrue);
    ScriptObject main = scriptGetTopObject(v);
    sq_pop(v, 1);
    ScriptCall call = scriptPrepareCall(ctx_, main);
    scriptRunCall(call);
  }
  ~Bench() { ScriptContext::destroy(ctx_); }
  void run(const char16_t* name) {
    ScriptObject fn = scriptFindSlot(ctx_->getRootTable(), name);
    ScriptCall call = scriptPrepareCall(ctx_, fn);
    scriptRunCall(call);
  }

 private:
  ScriptRegistry registry_;
  ScriptContext* ctx_;
};

void Run(benchmark::State& state, const char16_t* name) {
  Bench b;
  for (auto _ : state) b.run(name);
  state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

void BM_NativeSysGetDebugTime(benchmark::State& s) { Run(s, u"nativeTime"); }
void BM_ScriptArity0(benchmark::State& s) { Run(s, u"scriptTime"); }
void BM_NativeMathSqrt(benchmark::State& s) { Run(s, u"nativeSqrt"); }
void BM_ScriptArity1(benchmark::State& s) { Run(s, u"scriptSqrt"); }
void BM_NativeVec3Length(benchmark::State& s) { Run(s, u"nativeLength"); }
void BM_ScriptMethodArity0(benchmark::State& s) { Run(s, u"scriptLength"); }
void BM_NativeVec3Add(benchmark::State& s) { Run(s, u"nativeAdd"); }
void BM_ScriptAddMetamethod(benchmark::State& s) { Run(s, u"scriptAdd"); }
BENCHMARK(BM_NativeSysGetDebugTime);
BENCHMARK(BM_ScriptArity0);
BENCHMARK(BM_NativeMathSqrt);
BENCHMARK(BM_ScriptArity1);
BENCHMARK(BM_NativeVec3Length);
BENCHMARK(BM_ScriptMethodArity0);
BENCHMARK(BM_NativeVec3Add);
BENCHMARK(BM_ScriptAddMetamethod);

}  // namespace
