// The default decoder: the audio decoder front end behind the sound objects' decoder seam.
#include "sound/dsnd_decoder.h"

#include <atomic>

#include "sound/dwave.h"

namespace zutl {

namespace {

class DsndWaveDecoder final : public DsndDecoder {
 public:
  bool Open(DFile& source) override { return wave_.Open(source); }
  bool Close() override { return wave_.Close(); }
  bool BeginDecode() override { return wave_.BeginDecode(); }
  bool EndDecode() override { return wave_.EndDecode(); }
  int32_t Read(void* buffer, int32_t bytes) override { return wave_.Read(buffer, bytes); }
  void Rewind() override { wave_.Rewind(); }
  void Seek(float seconds) override { wave_.Seek(seconds); }
  const sys::WAVEFORMATEX& GetFormat() const override { return wave_.GetFormat(); }
  uint32_t GetTotal() const override { return wave_.GetTotal(); }
  const char* GetName() const override { return wave_.GetName(); }

 private:
  DWave wave_;
};

rcptr<DsndDecoder> NewWaveDecoder() {
  rcptr<DsndWaveDecoder> d;
  d.Create();
  return d;
}

std::atomic<DsndDecoderFactory> g_factory{nullptr};

}  // namespace

rcptr<DsndDecoder> DsndNewDecoder() {
  DsndDecoderFactory f = g_factory.load();
  return f != nullptr ? f() : NewWaveDecoder();
}

void DsndSetDecoderFactory(DsndDecoderFactory factory) { g_factory.store(factory); }

}  // namespace zutl
