// MPEG audio decoding speed: a 3-minute 44.1 kHz stereo 192 kbit/s Layer III file, made with the
// packaged encoder at start, decoded by this system's decoder and, when it is installed, by the
// packaged reference decoder. The counter "x_realtime" is seconds of audio per second of work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sound/mp3_source.h"

#ifdef VEL_BENCH_MPG123
#include <mpg123.h>
#endif

namespace {

constexpr double kSeconds = 180.0;

const std::string& TestFile() {
  static std::string path = [] {
    std::string dir = "/tmp/vel_mpa_bench";
    std::string raw = dir + "/in.raw", mp3 = dir + "/music192.mp3";
    std::system(("mkdir -p " + dir).c_str());
    std::ifstream probe(mp3, std::ios::binary);
    if (probe.good()) return mp3;
    std::vector<int16_t> pcm;
    const int rate = 44100;
    size_t n = static_cast<size_t>(rate * kSeconds);
    pcm.reserve(n * 2);
    uint32_t x = 1;
    for (size_t i = 0; i < n; i++) {
      double t = static_cast<double>(i) / rate;
      x = x * 1664525u + 1013904223u;
      double noise = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 0.05;
      double l = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1760 * t * (1 + 0.1 * std::sin(t))) + noise;
      double r = 0.3 * std::sin(2 * M_PI * 330 * t) + 0.15 * std::sin(2 * M_PI * 5000 * t) + noise;
      pcm.push_back(static_cast<int16_t>(l * 32767));
      pcm.push_back(static_cast<int16_t>(r * 32767));
    }
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    std::string cmd = "lame -S -r -s 44.1 --signed --little-endian -m s -b 192 '" + raw + "' '" + mp3 + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "lame failed: %s\n", cmd.c_str());
    return mp3;
  }();
  return path;
}

std::vector<uint8_t> FileBytes() {
  std::ifstream f(TestFile(), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void BM_MpaDecode(benchmark::State& state) {
  std::vector<uint8_t> bytes = FileBytes();
  if (bytes.size() < 1000) {
    state.SkipWithError("no test file (lame missing?)");
    return;
  }
  size_t first = 0;
  while (first + 1 < bytes.size() && !(bytes[first] == 0xFF && (bytes[first + 1] & 0xE0) == 0xE0)) first++;
  std::vector<uint8_t> out(4608);
  int64_t samples = 0;
  for (auto _ : state) {
    zutl::DgameMp3 mp3;
    mp3.Create();
    mp3.Open(bytes.data() + first, bytes.size() - first, nullptr);
    size_t p = first;
    int64_t n = 0;
    for (;;) {
      int32_t used = mp3.DecodeFrame(out.data(), bytes.data() + p, static_cast<int32_t>(bytes.size() - p));
      if (used == 0) break;
      p += static_cast<size_t>(used);
      n += 1152;
    }
    samples = n;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / 44100.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MpaDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef VEL_BENCH_MPG123
void BM_MpaDecodeReference(benchmark::State& state) {
  std::vector<uint8_t> bytes = FileBytes();
  if (bytes.size() < 1000) {
    state.SkipWithError("no test file (lame missing?)");
    return;
  }
  mpg123_init();
  std::vector<unsigned char> out(1 << 16);
  int64_t samples = 0;
  for (auto _ : state) {
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    mpg123_param(mh, MPG123_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
    mpg123_open_feed(mh);
    mpg123_feed(mh, bytes.data(), bytes.size());
    int64_t n = 0;
    for (;;) {
      size_t done = 0;
      int r = mpg123_read(mh, out.data(), out.size(), &done);
      n += static_cast<int64_t>(done / 4);
      if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mh);
    samples = n;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / 44100.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MpaDecodeReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

}  // namespace
