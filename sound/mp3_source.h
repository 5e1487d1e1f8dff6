// MP3 stream source: connects an MPEG audio file to the frame decoder for the audio decoder
// front end. It finds where the frames begin and end in a file, describes the PCM the decoder
// produces, estimates the stream's PCM length, and decodes one frame at a time out of coded
// bytes that the front end holds. It keeps no buffers of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/dfile.h"
#include "base/dobject.h"
#include "base/rcptr.h"
#include "sound/mpa_decoder.h"
#include "sound/wave_format.h"

namespace zutl {

class DgameMp3 : public DObject {
 public:
  // Flag bit 0: the decoder must be started before the next frame.
  static constexpr uint32_t kStartPending = 1;

  DgameMp3() = default;
  DgameMp3(const DgameMp3&) = delete;
  DgameMp3& operator=(const DgameMp3&) = delete;
  ~DgameMp3() override;

  // Allocates and initialises the decoder state; false when one exists.
  bool Create();
  // Opens `view` on the frames of `source`: from the first frame sync to the end, less a
  // trailing 128-byte "TAG" block.
  bool FindFirstFrame(DFile& source, DFile& view);
  // Reads the first frame's information from `first` (at least 156 bytes) and fills the output
  // format, the sizes and the total; `view` may be null (the total is then 0).
  bool Open(const uint8_t* first, size_t count, DFile* view);
  // Decodes one frame from `src` into `dst`; the bytes consumed, 0 when nothing was decoded.
  int32_t DecodeFrame(uint8_t* dst, const uint8_t* src, int32_t count);
  // Releases the state and clears everything; false when there was no state.
  bool Close();

  // The front end's Rewind: the next frame restarts the decoder.
  void RequestStart() { flags_ |= kStartPending; }

  const WAVEFORMATEX& Format() const { return format_; }
  // Estimated PCM length of the whole stream in bytes.
  int64_t Total() const { return total_; }
  int32_t LargestFrameSize() const { return largest_frame_; }
  int32_t OutputBytesPerFrame() const { return out_bytes_; }
  uint32_t Flags() const { return flags_; }
  MPA_STATE* State() { return state_.Get(); }

 private:
  rcptr<MPA_STATE> state_;
  WAVEFORMATEX format_{};
  int64_t total_ = 0;
  int32_t largest_frame_ = 0;
  int32_t out_bytes_ = 0;
  uint32_t flags_ = 0;
};

}  // namespace zutl
