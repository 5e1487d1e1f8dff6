// The decoder seam of the sound objects: what a streamed or in-memory sound needs of the audio
// decoder that turns one file into PCM bytes.
//
// The sound objects hold their decoders through this interface and make them with DsndNewDecoder,
// which by default makes the audio decoder front end. A caller may put its own factory in front
// (a program that synthesises its sounds, or a test that wants exact samples).
//
// Order of use, as the front end expects it: Open; Rewind; BeginDecode; Read repeatedly (Seek only
// directly after Rewind and BeginDecode); EndDecode; Rewind and BeginDecode to play once more;
// Close or destruction.
#pragma once

#include <cstdint>

#include "base/dfile.h"
#include "base/dobject.h"
#include "base/rcptr.h"
#include "platform/sys/wave_format.h"

namespace zutl {

class DsndDecoder : public DObject {
 public:
  // False when already opened or when the content is not understood; the decoder keeps its own
  // view of the file, so the caller may close it afterwards.
  virtual bool Open(DFile& source) = 0;
  virtual bool Close() = 0;
  virtual bool BeginDecode() = 0;
  // False when decoding does not run.
  virtual bool EndDecode() = 0;
  // Up to bytes PCM bytes: the count, 0 at the end, -1 when not decoding or on failure.
  virtual int32_t Read(void* buffer, int32_t bytes) = 0;
  virtual void Rewind() = 0;
  // Skips forward by the given time from the current position.
  virtual void Seek(float seconds) = 0;
  // The PCM that Read delivers, and its length in bytes for the whole sound.
  virtual const sys::WAVEFORMATEX& GetFormat() const = 0;
  virtual uint32_t GetTotal() const = 0;
  virtual const char* GetName() const = 0;
};

using DsndDecoderFactory = rcptr<DsndDecoder> (*)();

// A new, closed decoder from the current factory; empty when no decoder is available.
rcptr<DsndDecoder> DsndNewDecoder();
// Puts a factory in front; null goes back to the audio decoder front end.
void DsndSetDecoderFactory(DsndDecoderFactory factory);

}  // namespace zutl
