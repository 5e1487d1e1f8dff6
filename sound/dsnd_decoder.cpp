// The default decoder: the audio decoder front end behind the sound objects' decoder seam.
#include "sound/dsnd_decoder.h"

#include <atomic>

#if __has_include("sound/dwave.h")
#include "sound/dwave.h"
#define VEL_HAVE_DWAVE 1
#endif

namespace zutl {

namespace {

#ifdef VEL_HAVE_DWAVE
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
#else
// Without the front end in the build no file can be decoded; every sound fails soft.
rcptr<DsndDecoder> NewWaveDecoder() { return rcptr<DsndDecoder>(); }
#endif

std::atomic<DsndDecoderFactory> g_factory{nullptr};

}  // namespace

rcptr<DsndDecoder> DsndNewDecoder() {
  DsndDecoderFactory f = g_factory.load();
  return f != nullptr ? f() : NewWaveDecoder();
}

void DsndSetDecoderFactory(DsndDecoderFactory factory) { g_factory.store(factory); }

}  // namespace zutl
