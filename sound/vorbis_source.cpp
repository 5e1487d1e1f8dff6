// Ogg Vorbis stream source over vorbisfile.
#include "sound/vorbis_source.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zutl {

void DgameVorbis::Free::operator()(OggVorbis_File* vf) const { delete vf; }

DgameVorbis::DgameVorbis() = default;

DgameVorbis::~DgameVorbis() { Close(); }

size_t DgameVorbis::_ReadCallback(void* ptr, size_t size, size_t count, void* self) {
  auto* v = static_cast<DgameVorbis*>(self);
  uint64_t n = uint64_t(size) * count;
  if (n == 0) return 0;
  int32_t r = v->file_.Read(uint32_t(std::min<uint64_t>(n, 0x7FFFFFFF)), ptr);
  return r > 0 ? size_t(r) : 0;
}

int DgameVorbis::_SeekCallback(void* self, int64_t offset, int origin) {
  auto* v = static_cast<DgameVorbis*>(self);
  int32_t o = origin == SEEK_SET ? DFile::kSeekBegin : origin == SEEK_CUR ? DFile::kSeekCurrent
                                                                          : DFile::kSeekEnd;
  v->file_.Seek(int32_t(uint32_t(uint64_t(offset))), o);
  return 0;
}

int DgameVorbis::_CloseCallback(void*) { return 0; }

long DgameVorbis::_TellCallback(void* self) { return static_cast<DgameVorbis*>(self)->file_.Tell(); }

bool DgameVorbis::Open(DFile& source) {
  if (decoder_) return false;
  file_.Close();
  if (!DFile::OpenSub(file_, DFile::kUnbounded, 0, source)) return false;
  file_.Seek(0, DFile::kSeekBegin);
  std::unique_ptr<OggVorbis_File, Free> vf(new OggVorbis_File{});
  ov_callbacks cb{};
  cb.read_func = &DgameVorbis::_ReadCallback;
  cb.seek_func = &DgameVorbis::_SeekCallback;
  cb.close_func = &DgameVorbis::_CloseCallback;
  cb.tell_func = &DgameVorbis::_TellCallback;
  if (ov_open_callbacks(this, vf.get(), nullptr, 0, cb) != 0) {
    file_.Close();
    return false;
  }
  vorbis_info* info = ov_info(vf.get(), -1);
  ogg_int64_t frames = ov_pcm_total(vf.get(), -1);
  if (!info || frames == OV_EINVAL || frames < 0 || info->channels < 1 || info->channels > 0xFFFF ||
      info->rate < 1) {
    ov_clear(vf.get());
    file_.Close();
    return false;
  }
  decoder_ = std::move(vf);
  format_ = WAVEFORMATEX{};
  format_.wFormatTag = sys::WAVE_FORMAT_PCM;
  format_.nChannels = uint16_t(info->channels);
  format_.nSamplesPerSec = uint32_t(info->rate);
  format_.nBlockAlign = uint16_t(info->channels * 2);
  format_.nAvgBytesPerSec = format_.nSamplesPerSec * format_.nBlockAlign;
  format_.wBitsPerSample = 16;
  format_.cbSize = 0;
  total_ = uint32_t(std::min<uint64_t>(uint64_t(frames) * format_.nBlockAlign, 0xFFFFFFFFu));
  Rewind();
  return true;
}

bool DgameVorbis::Close() {
  if (!decoder_) return false;
  ov_clear(decoder_.get());
  decoder_.reset();
  file_.Close();
  holdCount_ = 0;
  holdOffset_ = 0;
  end_ = false;
  return true;
}

int32_t DgameVorbis::Read(void* buffer, int32_t bytes) {
  if (!decoder_) return -1;
  if (end_ || bytes <= 0) return 0;
  uint32_t want = uint32_t(bytes), done = 0;
  int failed = 0;
  while (done < want) {
    if (holdCount_ <= 0) {
      int section = 0;
      long r = ov_read(decoder_.get(), reinterpret_cast<char*>(hold_), int(kHoldSize), 0, 2, 1, &section);
      if (r < 0) {
        holdCount_ = int32_t(r);
        if (++failed < kMaxFailedReads) continue;
        end_ = true;  // given up: the stream is damaged beyond what it can skip
        break;
      }
      if (r == 0) {
        end_ = true;
        break;
      }
      failed = 0;
      holdCount_ = int32_t(r);
      holdOffset_ = 0;
    }
    uint32_t n = std::min(want - done, uint32_t(holdCount_));
    if (buffer) std::memcpy(static_cast<unsigned char*>(buffer) + done, hold_ + holdOffset_, n);
    holdOffset_ += n;
    holdCount_ -= int32_t(n);
    done += n;
  }
  return int32_t(done);
}

void DgameVorbis::Rewind() {
  if (!decoder_) return;
  holdCount_ = 0;
  holdOffset_ = 0;
  end_ = false;
  ov_pcm_seek(decoder_.get(), 0);
}

void DgameVorbis::Seek(float seconds) {
  if (!decoder_) return;
  float frames = std::clamp(std::nearbyint(float(format_.nSamplesPerSec) * seconds), -4.0e18f, 4.0e18f);
  ogg_int64_t target = ov_pcm_tell(decoder_.get()) + ogg_int64_t(frames);
  ov_pcm_seek(decoder_.get(), target);
}

}  // namespace zutl
