// MP3 stream source over the MPEG audio frame decoder.
#include "sound/mp3_source.h"

#include <cstring>

namespace zutl {

DgameMp3::~DgameMp3() {
  Close();
  state_.Reset();
}

bool DgameMp3::Create() {
  if (state_) return false;
  // The state must start zero-filled; its references point into itself once mpaInit has run.
  state_.Create();
  MPA_STATE* s = state_.Get();
  std::memset(static_cast<void*>(s), 0, sizeof(MPA_STATE));
  mpaInit(s);
  flags_ |= kStartPending;
  return true;
}

bool DgameMp3::FindFirstFrame(DFile& source, DFile& view) {
  int64_t size = source.GetSize();
  if (size < 0) return false;
  int64_t tag = 0;
  if (size >= 128) {
    if (!source.Seek(static_cast<int32_t>(size - 128), DFile::kSeekBegin)) return false;
    uint8_t t[3];
    if (source.Read(3, t) != 3) return false;
    if (std::memcmp(t, "TAG", 3) == 0) tag = 128;
  }
  if (!source.Seek(0, DFile::kSeekBegin)) return false;
  uint8_t block[1024];
  int64_t block_start = 0;
  for (;;) {
    int64_t n = source.Read(sizeof(block), block);
    if (n <= 0) return false;
    // Only a sync whose four header bytes lie inside the block is seen.
    for (int64_t i = 0; i + 4 <= n; i++) {
      if (block[i] == 0xFF && ((block[i + 1] >> 4) == 0xF || (block[i + 1] >> 4) == 0xE)) {
        int64_t p = block_start + i;
        int64_t part = size - p - tag;
        if (part < 0) return false;
        return DFile::OpenSub(view, static_cast<uint32_t>(part), static_cast<int32_t>(p), source);
      }
    }
    block_start += n;
  }
}

bool DgameMp3::Open(const uint8_t* first, size_t count, DFile* view) {
  if (!state_) return false;
  MPA_FRAMEINFO info;
  if (!mpaGetFrameInfo(first, count, &info, state_.Get(), 0)) return false;

  format_.wFormatTag = 1;
  format_.nChannels = static_cast<uint16_t>(info.channels);
  format_.nSamplesPerSec = static_cast<uint32_t>(info.samplerate);
  format_.wBitsPerSample = static_cast<uint16_t>(info.bits);
  format_.nBlockAlign = static_cast<uint16_t>(info.bits / 8 * info.channels);
  format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
  format_.cbSize = 0;

  largest_frame_ = info.max_frame_size;
  out_bytes_ = info.out_bytes;

  if (view == nullptr) {
    total_ = 0;
  } else if (info.bitrate != 0) {
    int64_t size = view->GetSize();
    if (size < 0 || info.min_frame_size <= 0) return false;
    total_ = size / info.min_frame_size * out_bytes_;
  } else {
    total_ = static_cast<int64_t>(static_cast<uint32_t>(info.frames)) * out_bytes_;
  }

  MPA_STATE* s = state_.Get();
  s->reduction = 0;
  s->conversion = 0;
  s->freq_limit = info.samplerate;
  return true;
}

int32_t DgameMp3::DecodeFrame(uint8_t* dst, const uint8_t* src, int32_t count) {
  if (!state_) return 0;
  MPA_STATE* s = state_.Get();
  if (flags_ & kStartPending) {
    if (!mpaStart(s, src, count)) return 0;
    flags_ &= ~kStartPending;
  }
  MPA_DECODE d;
  std::memset(&d, 0, sizeof(d));
  d.src = src;
  d.src_bytes = count;
  d.dst = dst;
  if (!mpaDecodeFrame(s, &d)) return 0;
  return d.src_bytes;
}

bool DgameMp3::Close() {
  if (!state_) return false;
  format_ = WAVEFORMATEX{};
  total_ = 0;
  largest_frame_ = 0;
  out_bytes_ = 0;
  flags_ = 0;
  state_.Reset();
  return true;
}

}  // namespace zutl
