// Sound output and codec speed: the software mixer with many voices, and block decoding.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/acm/acm.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_capture.h"

namespace {

// One pull of 512 frames with state.range(0) voices playing, at the output rate or resampled.
void BM_MixVoices(benchmark::State& state) {
  ds::SelectBackend("capture");
  ds::IDirectSound* dev = nullptr;
  if (ds::DirectSoundCreate(nullptr, &dev) != ds::DS_OK) {
    state.SkipWithError("no capture device");
    return;
  }
  std::vector<ds::IDirectSoundBuffer*> voices;
  for (int64_t i = 0; i < state.range(0); ++i) {
    sys::WAVEFORMATEX f{1, uint16_t(1 + i % 2), 22050, 0, 0, 16, 0};
    f.nBlockAlign = uint16_t(f.nChannels * 2);
    f.nAvgBytesPerSec = 22050u * f.nBlockAlign;
    ds::DSBUFFERDESC d{36, ds::DSBCAPS_CTRLVOLUME | ds::DSBCAPS_CTRLFREQUENCY, 44100, 0, &f, {}};
    ds::IDirectSoundBuffer* b = nullptr;
    dev->CreateSoundBuffer(&d, &b);
    b->SetVolume(-600);
    if (state.range(1)) b->SetFrequency(uint32_t(11025 + 997 * i));
    b->Play(0, 0, ds::DSBPLAY_LOOPING);
    voices.push_back(b);
  }
  std::vector<int16_t> out(512 * 2);
  for (auto _ : state) {
    ds::CaptureRender(dev, out.data(), 512);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 512);
  for (auto* b : voices) b->Release();
  dev->Release();
  ds::SelectBackend("sdl");
}
BENCHMARK(BM_MixVoices)->Args({1, 0})->Args({16, 0})->Args({16, 1})->Args({64, 1});

// Converting 1024 blocks of IMA or MS ADPCM (stereo, 2048-byte blocks) to PCM.
void BM_AdpcmConvert(benchmark::State& state) {
  const bool ms = state.range(0) != 0;
  std::vector<uint8_t> fmt(18 + 32, 0);
  sys::WAVEFORMATEX f{uint16_t(ms ? 2 : 0x11), 2, 44100, 0, 2048, 4, uint16_t(ms ? 32 : 2)};
  std::memcpy(fmt.data(), &f, 18);
  const uint16_t ima[] = {2041};
  const uint16_t msx[] = {2036, 7, 256, 0, 512, 0xFF00, 0, 0, 192, 64, 240, 0, 460, 0xFF30, 392, 0xFF18};
  if (ms)
    std::memcpy(fmt.data() + 18, msx, sizeof msx);
  else
    std::memcpy(fmt.data() + 18, ima, sizeof ima);
  auto* src = reinterpret_cast<const sys::WAVEFORMATEX*>(fmt.data());
  sys::WAVEFORMATEX pcm{};
  acm::acmFormatSuggest(nullptr, src, &pcm, sizeof pcm, 0);
  acm::HACMSTREAM has = nullptr;
  if (acm::acmStreamOpen(&has, nullptr, src, &pcm, nullptr, 0, 0, 0) != acm::MMSYSERR_NOERROR) {
    state.SkipWithError("cannot open");
    return;
  }
  std::vector<uint8_t> in(2048 * 1024);
  std::mt19937 rng(5);
  for (auto& b : in) b = uint8_t(rng());
  uint32_t outSize = 0;
  acm::acmStreamSize(has, uint32_t(in.size()), &outSize, acm::ACM_STREAMSIZEF_SOURCE);
  std::vector<uint8_t> out(outSize);
  acm::ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = in.data();
  h.cbSrcLength = uint32_t(in.size());
  h.pbDst = out.data();
  h.cbDstLength = outSize;
  acm::acmStreamPrepareHeader(has, &h, 0);
  for (auto _ : state) {
    acm::acmStreamConvert(has, &h, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(in.size()));
  acm::acmStreamUnprepareHeader(has, &h, 0);
  acm::acmStreamClose(has, 0);
}
BENCHMARK(BM_AdpcmConvert)->Arg(0)->Arg(1);

}  // namespace
