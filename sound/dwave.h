// The audio decoder front end: one audio file in, PCM bytes out, in pieces of any size.
//
// The content decides the decoder: RIFF WAVE with PCM data (copied as stored) or with compressed
// data (converted by the compression manager), the first audio stream of a RIFF AVI (likewise),
// MPEG audio (decoded a frame at a time by the MP3 source), or Ogg Vorbis (through vorbisfile).
// The output format and the total PCM length are known once the file is open; the users create
// their sound buffers from them.
//
// Order of use: Open; Rewind; BeginDecode; Read repeatedly (Seek only directly after Rewind and
// BeginDecode); EndDecode; then Rewind and BeginDecode again to play once more; Close.
//
// Chunk sizes are trusted only as far as the file goes: a chunk that claims more than is there is
// taken as ending with the file, so reading delivers what is there and then 0. The format block
// of a compressed file always holds the extra bytes its record announces (zeros where the file has
// none), since the codecs read them.
#pragma once

#include <cstdint>

#include "base/dfile.h"
#include "base/dobject.h"
#include "base/rcptr.h"
#include "platform/acm/acm.h"
#include "sound/mp3_source.h"
#include "sound/vorbis_source.h"
#include "sound/wave_format.h"

namespace zutl {

class DWave : public DObject {
 public:
  // Type bits. 0 is PCM in RIFF WAVE; 3 is AVI with compressed audio.
  static constexpr uint32_t kTypeAcm = 1;
  static constexpr uint32_t kTypeAvi = 2;
  static constexpr uint32_t kTypeMp3 = 4;
  static constexpr uint32_t kTypeVorbis = 8;

  DWave();
  DWave(const DWave&) = delete;
  DWave& operator=(const DWave&) = delete;
  ~DWave() override;

  // False at once when already opened. On success the output format and total are valid and the
  // position is at the start of the audio. On failure everything is released again.
  bool Open(DFile& source);
  // True when the object was opened.
  bool Close();
  // False when decoding already runs or the conversion cannot be set up.
  bool BeginDecode();
  bool EndDecode();
  // Up to bytes PCM bytes into buffer (null: decode and drop): the count, 0 at the end or for a
  // request of 0, -1 when not opened, not decoding, asked for a negative count, or the file fails.
  int32_t Read(void* buffer, int32_t bytes);
  void Rewind();
  // Skips forward from the current position by whole output blocks of the given time.
  void Seek(float seconds);

  bool IsOpened() const { return opened_; }
  uint32_t GetType() const { return type_; }
  // The PCM that Read delivers.
  const WAVEFORMATEX& GetFormat() const { return format_; }
  // PCM bytes of the whole sound (for compressed data, the conversion's size answer).
  uint32_t GetTotal() const { return total_; }
  const char* GetName() const { return file_.GetName(); }

  // The decoding state, which the streamed sound ends directly (as EndDecode does).
  bool decoding = false;
  acm::HACMSTREAM acmStream = nullptr;
  acm::ACMSTREAMHEADER acmHeader{};

 private:
  bool _FindChunk(uint32_t index, uint32_t id, uint32_t header[2]);
  bool _ReadFormatBlock(uint32_t size);
  bool _OpenAvi();
  bool _OpenMp3();
  bool _OpenVorbis();
  bool _CheckAcm();
  bool _SuggestAndOpen();
  void _AcmMessage();
  void _EndAcm();
  int32_t _ReadRaw(void* buffer, uint32_t n);
  int32_t _ReadDecoded(void* buffer, uint32_t n);
  void _Release();

  bool opened_ = false;
  DFile file_;
  int64_t viewSize_ = -1;  // bytes in the view, -1 when the source cannot tell
  uint32_t type_ = 0;
  rcptr<unsigned char[]> formatBlock_;
  uint32_t formatBlockSize_ = 0;
  uint32_t dataStart_ = 0;
  uint32_t remaining_ = 0;
  WAVEFORMATEX format_{};
  uint32_t total_ = 0;
  const WAVEFORMATEX* sourceFormat_ = nullptr;  // into the format block
  uint32_t sourceSize_ = 0;
  uint32_t sourceRemaining_ = 0;
  rcptr<unsigned char[]> srcBuffer_;
  uint32_t srcBufferSize_ = 0;
  rcptr<unsigned char[]> dstBuffer_;
  uint32_t dstBufferSize_ = 0;
  uint32_t available_ = 0;
  uint32_t readOffset_ = 0;
  uint32_t aviChunkId_ = 0;
  uint32_t aviNextChunk_ = 0;
  uint32_t aviLeft_ = 0;
  DgameMp3 mp3_;
  uint32_t mp3Held_ = 0;    // coded bytes held in the source buffer
  uint32_t mp3Offset_ = 0;  // where they begin
  DgameVorbis vorbis_;
};

}  // namespace zutl
