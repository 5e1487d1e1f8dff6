// Blit throughput: a 1024 × 1024 BGRA32 copy and an RGB24 to BGRA32 conversion.
#include <benchmark/benchmark.h>

#include <cstring>

#include "image/dimg_blit.h"
#include "image/dimg_pixel.h"

namespace {

constexpr uint32_t kSide = 1024;

void Fill(zutl::DImage& img) {
  uint8_t* p = img.GetStorage();
  for (size_t i = 0, n = size_t(img.GetHeight()) * img.GetPitch(); i < n; ++i)
    p[i] = uint8_t(i * 31 + 7);
}

template <DImageKind S>
void BM_Blit1024(benchmark::State& state) {
  DimgInitYCbCrTables();
  zutl::DImage src, dst;
  src.Create(kSide, kSide, S);
  dst.Create(kSide, kSide, BGRA32);
  Fill(src);
  for (auto _ : state) {
    DImageCopyBlt(dst, src, kSide, kSide, kSide, kSide);
    benchmark::DoNotOptimize(dst.GetStorage());
    benchmark::ClobberMemory();
  }
  const double pixels = double(state.iterations()) * kSide * kSide;
  state.counters["Mpixel/s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(pixels) * 4);
}

void BM_CopyBGRA32(benchmark::State& state) { BM_Blit1024<BGRA32>(state); }
void BM_ConvertRGB24ToBGRA32(benchmark::State& state) { BM_Blit1024<RGB24>(state); }

BENCHMARK(BM_CopyBGRA32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRGB24ToBGRA32)->Unit(benchmark::kMillisecond);

}  // namespace
