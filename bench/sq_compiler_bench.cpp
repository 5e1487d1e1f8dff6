// Compile speed: the shipped test programs, and one long generated program.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "squirrel/sq_compiler.h"

namespace {

std::vector<std::u16string> CorpusSources() {
  std::vector<std::u16string> out;
  const char* env = std::getenv("VEL_SHARED_DIR");
  const std::filesystem::path dir =
      std::filesystem::path(env && *env ? env : "../shared") / "testdata" / "squirrel";
  if (!std::filesystem::is_directory(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".nut") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string s = ss.str();
    out.emplace_back(s.begin(), s.end());
  }
  return out;
}

void BM_CompileCorpus(benchmark::State& state) {
  const std::vector<std::u16string> sources = CorpusSources();
  std::vector<uint8_t> stream;
  sqc::CompileError error;
  size_t chars = 0;
  for (auto _ : state) {
    for (const std::u16string& s : sources) {
      benchmark::DoNotOptimize(sqc::Compile(s, u"bench.nut", false, stream, error));
      chars += s.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(chars * 2));
}
BENCHMARK(BM_CompileCorpus);

void BM_CompileLongFunction(benchmark::State& state) {
  std::u16string s = u"function f(a, b) {\n";
  for (int i = 0; i < 2000; ++i) {
    s += u"  { local v = a.x + b[\"k\"] * 3 - (a ? b : 2); g(v, \"s\" + v); }\n";
  }
  s += u"  return a;\n}\n";
  std::vector<uint8_t> stream;
  sqc::CompileError error;
  if (!sqc::Compile(s, u"bench.nut", false, stream, error)) {
    state.SkipWithError("the generated program does not compile");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(sqc::Compile(s, u"bench.nut", false, stream, error));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size() * 2));
}
BENCHMARK(BM_CompileLongFunction);

}  // namespace
