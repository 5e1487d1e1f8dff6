// Costs of the base library's hot paths: handle copies, pooled cells, list walks, draws and the
// table square root.
#include <benchmark/benchmark.h>

#include <cmath>

#include "base/dlist.h"
#include "base/drandom.h"
#include "base/rcptr.h"

namespace {

void BM_HandleCopy(benchmark::State& state) {
  zutl::rcptr<int> h;
  h.Create();
  for (auto _ : state) {
    zutl::rcptr<int> copy = h;
    benchmark::DoNotOptimize(copy.Get());
  }
}
BENCHMARK(BM_HandleCopy);

void BM_CreateRelease(benchmark::State& state) {
  for (auto _ : state) {
    zutl::rcptr<int> h;
    h.Create();
    benchmark::DoNotOptimize(h.Get());
  }
}
BENCHMARK(BM_CreateRelease);

void BM_ListWalk(benchmark::State& state) {
  zutl::DList<int> list;
  for (int i = 0; i < 1000; ++i) {
    zutl::rcptr<int> v;
    v.Create();
    *v = i;
    list.Add(v);
  }
  for (auto _ : state) {
    long sum = 0;
    for (auto it = list.Begin(); !(it == list.End()); it = zutl::DList<int>::Next(it)) sum += *list.GetItem(it);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ListWalk);

void BM_RandomDraw(benchmark::State& state) {
  zutl::DRandom r;
  r.SetWidePath(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(r.NextU32());
}
BENCHMARK(BM_RandomDraw)->Arg(0)->Arg(1);

void BM_TableSqrt(benchmark::State& state) {
  zutl::DMathInitTables();
  float x = 1.5f;
  for (auto _ : state) {
    x = zutl::DMathSqrt(x + 3.0f);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_TableSqrt);

}  // namespace
