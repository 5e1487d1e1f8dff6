// MPEG audio decoding speed: a 3-minute 44.1 kHz stereo 192 kbit/s Layer III file, made with the
// packaged encoder at start, decoded by this system's decoder and, when it is installed, by the
// packaged reference decoder, each alone and both in turn in one run. The counters "x_realtime"
// are seconds of audio per second of work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// The test file's bytes; none, and the run marked as failed, when it could not be made.
std::vector<uint8_t> FileBytes(benchmark::State& state) {
  std::ifstream f(TestFile(), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 1000) {
    state.SkipWithError("no test file (lame missing?)");
    bytes.clear();
  }
  return bytes;
}

// "x_realtime": seconds of audio (samples per channel at 44.1 kHz) decoded per second of work.
void SetRealtime(benchmark::State& state, int64_t samples) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / 44100.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

size_t FirstFrame(const std::vector<uint8_t>& bytes) {
  size_t first = 0;
  while (first + 1 < bytes.size() && !(bytes[first] == 0xFF && (bytes[first + 1] & 0xE0) == 0xE0)) first++;
  return first;
}

// The whole file through this system's decoder; returns the samples per channel.
int64_t DecodeOurs(const std::vector<uint8_t>& bytes, size_t first, std::vector<uint8_t>& out) {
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
  benchmark::DoNotOptimize(out.data());
  return n;
}

void BM_MpaDecode(benchmark::State& state) {
  std::vector<uint8_t> bytes = FileBytes(state);
  if (bytes.empty()) return;
  size_t first = FirstFrame(bytes);
  std::vector<uint8_t> out(4608);
  int64_t samples = 0;
  for (auto _ : state) samples = DecodeOurs(bytes, first, out);
  SetRealtime(state, samples);
}
BENCHMARK(BM_MpaDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef VEL_BENCH_MPG123
// The whole file through the reference decoder (16-bit output, its fastest routines for this
// processor); returns the samples per channel.
int64_t DecodeReference(const std::vector<uint8_t>& bytes, std::vector<unsigned char>& out) {
  static bool inited = (mpg123_init(), true);
  (void)inited;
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
  benchmark::DoNotOptimize(out.data());
  return n;
}

void BM_MpaDecodeReference(benchmark::State& state) {
  std::vector<uint8_t> bytes = FileBytes(state);
  if (bytes.empty()) return;
  std::vector<unsigned char> out(1 << 16);
  int64_t samples = 0;
  for (auto _ : state) samples = DecodeReference(bytes, out);
  SetRealtime(state, samples);
}
BENCHMARK(BM_MpaDecodeReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both decoders in turn on every iteration, so that both see the same load of a shared machine:
// the medians of their times as "x real time" and the ratio of this decoder's median time to the
// reference's ("ratio", 1.5 = this decoder takes half as long again).
void BM_MpaDecodeSideBySide(benchmark::State& state) {
  std::vector<uint8_t> bytes = FileBytes(state);
  if (bytes.empty()) return;
  size_t first = FirstFrame(bytes);
  std::vector<uint8_t> out(4608);
  std::vector<unsigned char> ref_out(1 << 16);
  std::vector<double> ours, theirs;
  int64_t samples = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    samples = DecodeOurs(bytes, first, out);
    auto t1 = std::chrono::steady_clock::now();
    DecodeReference(bytes, ref_out);
    auto t2 = std::chrono::steady_clock::now();
    ours.push_back(std::chrono::duration<double>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  };
  double audio = static_cast<double>(samples) / 44100.0;
  double a = median(ours), b = median(theirs);
  state.counters["ours_x_realtime"] = audio / a;
  state.counters["mpg123_x_realtime"] = audio / b;
  state.counters["ratio"] = a / b;
}
BENCHMARK(BM_MpaDecodeSideBySide)->Unit(benchmark::kMillisecond)->Iterations(25);
#endif

}  // namespace
