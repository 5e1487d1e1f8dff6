// Ogg Vorbis stream source: reads an Ogg Vorbis file for the audio decoder front end through
// vorbisfile, with read, seek and tell callbacks over a view of the file, and delivers 16-bit
// little-endian PCM in any amounts from a holding buffer of 4096 bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "base/dfile.h"
#include "base/dobject.h"
#include "sound/wave_format.h"

struct OggVorbis_File;

namespace zutl {

class DgameVorbis : public DObject {
 public:
  // Decoder reads that fail in a row (holes, corrupt packets) before Read gives the stream up
  // as ended; a damaged file then ends instead of spinning in the reading thread.
  static constexpr int kMaxFailedReads = 64;
  static constexpr uint32_t kHoldSize = 4096;

  DgameVorbis();
  DgameVorbis(const DgameVorbis&) = delete;
  DgameVorbis& operator=(const DgameVorbis&) = delete;
  ~DgameVorbis() override;

  // False when a decoder exists or the content is not Ogg Vorbis; at sample 0 on success.
  bool Open(DFile& source);
  // False when no decoder exists.
  bool Close();
  // Up to bytes bytes into buffer (null: decode and drop): -1 without a decoder, 0 at the end of
  // the stream or for a request of 0.
  int32_t Read(void* buffer, int32_t bytes);
  void Rewind();
  // Forward from the decoder's position by the nearest number of sample frames.
  void Seek(float seconds);

  bool IsOpen() const { return decoder_ != nullptr; }
  const WAVEFORMATEX& Format() const { return format_; }
  // Block alignment x the stream's sample frames, held at 0xFFFFFFFF when it would not fit.
  uint32_t Total() const { return total_; }

 private:
  struct Free {
    void operator()(OggVorbis_File* vf) const;
  };
  static size_t _ReadCallback(void* ptr, size_t size, size_t count, void* self);
  static int _SeekCallback(void* self, int64_t offset, int origin);
  static int _CloseCallback(void* self);
  static long _TellCallback(void* self);

  DFile file_;
  std::unique_ptr<OggVorbis_File, Free> decoder_;
  WAVEFORMATEX format_{};
  uint32_t total_ = 0;
  unsigned char hold_[kHoldSize] = {};
  uint32_t holdOffset_ = 0;
  int32_t holdCount_ = 0;  // negative: the last decoder read failed; treated as empty
  bool end_ = false;
};

}  // namespace zutl
