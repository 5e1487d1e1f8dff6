// RIFF WAVE and AVI audio: chunk search, format and data discovery, raw and converted reading.
#include "sound/dwave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/ddebug.h"

namespace zutl {

namespace {

constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t kRiff = FourCc("RIFF");
constexpr uint32_t kWave = FourCc("WAVE");
constexpr uint32_t kAvi = FourCc("AVI ");
constexpr uint32_t kFmt = FourCc("fmt ");
constexpr uint32_t kData = FourCc("data");
constexpr uint32_t kList = FourCc("LIST");
constexpr uint32_t kHdrl = FourCc("hdrl");
constexpr uint32_t kStrl = FourCc("strl");
constexpr uint32_t kStrh = FourCc("strh");
constexpr uint32_t kStrf = FourCc("strf");
constexpr uint32_t kAuds = FourCc("auds");
constexpr uint32_t kMovi = FourCc("movi");

}  // namespace

DWave::DWave() = default;

DWave::~DWave() { Close(); }

// From the current position: the index-th chunk called id, positioned at its body. The search
// walks the chunks in sequence to the end of the view; a chunk reaching past the end ends it, and
// the size handed out is cut to what the view holds.
bool DWave::_FindChunk(uint32_t index, uint32_t id, uint32_t header[2]) {
  for (;;) {
    unsigned char h[8];
    if (file_.Read(8, h) != 8) return false;
    uint32_t cid = Le32(h), size = Le32(h + 4);
    int32_t body = file_.Tell();
    if (body < 0) return false;
    if (cid == id) {
      if (index == 0) {
        if (viewSize_ >= 0) size = uint32_t(std::min<int64_t>(size, viewSize_ - body));
        header[0] = cid;
        header[1] = size;
        return true;
      }
      --index;
    }
    int64_t next = int64_t(body) + size + (size & 1);
    if ((viewSize_ >= 0 && next > viewSize_) || next > 0x7FFFFFFF) return false;
    if (!file_.Seek(int32_t(next), DFile::kSeekBegin)) return false;
  }
}

// The "fmt " or "strf" body at the current position: size bytes (at least 16) in a block of at
// least 18, grown to hold every extra byte the record announces.
bool DWave::_ReadFormatBlock(uint32_t size) {
  if (size < 16) return false;
  uint32_t n = std::max<uint32_t>(size, 18);
  rcptr<unsigned char[]> block;
  block.NewBytes(n);
  std::memset(block.Get(), 0, n);
  if (file_.Read(size, block.Get()) != int32_t(size)) return false;
  uint16_t extra = uint16_t(block[16] | block[17] << 8);
  if (size < 18) extra = 0;
  if (18u + extra > n) {
    rcptr<unsigned char[]> grown;
    grown.NewBytes(18u + extra);
    std::memset(grown.Get(), 0, 18u + extra);
    std::memcpy(grown.Get(), block.Get(), n);
    block = grown;
    n = 18u + extra;
  }
  formatBlock_ = block;
  formatBlockSize_ = n;
  return true;
}

bool DWave::Open(DFile& source) {
  if (opened_) return false;
  file_.Close();
  if (!DFile::OpenSub(file_, DFile::kUnbounded, 0, source)) return false;
  decoding = false;
  int32_t size = file_.GetSize();
  viewSize_ = size >= 0 ? size : -1;
  file_.Seek(0, DFile::kSeekBegin);

  unsigned char head[12];
  if (file_.Read(12, head) != 12) {
    _Release();
    return false;
  }
  if (Le32(head) == kRiff && Le32(head + 8) == kWave) {
    uint32_t h[2];
    bool ok = _FindChunk(0, kFmt, h) && _ReadFormatBlock(h[1]);
    if (ok) {
      const auto* block = reinterpret_cast<const WAVEFORMATEX*>(formatBlock_.Get());
      ok = file_.Seek(12, DFile::kSeekBegin) && _FindChunk(0, kData, h);
      if (ok) {
        dataStart_ = uint32_t(file_.Tell());
        if (block->wFormatTag == sys::WAVE_FORMAT_PCM) {
          type_ = 0;
          std::memcpy(&format_, block, sizeof format_);
          format_.cbSize = 0;
          total_ = h[1];
          opened_ = true;
          Rewind();
        } else {
          type_ = kTypeAcm;
          sourceFormat_ = block;
          sourceSize_ = h[1];
          opened_ = _CheckAcm();
        }
      }
    }
  } else {
    opened_ = _OpenAvi() || _OpenMp3() || _OpenVorbis();
  }
  if (!opened_) _Release();
  return opened_;
}

bool DWave::_OpenAvi() {
  unsigned char head[12];
  if (!file_.Seek(0, DFile::kSeekBegin) || file_.Read(12, head) != 12) return false;
  if (Le32(head) != kRiff || Le32(head + 8) != kAvi) return false;
  constexpr int32_t kBody = 12;
  uint32_t h[2];
  unsigned char type[4];

  // The nth top-level LIST of a list type, its list type read.
  auto findList = [&](uint32_t want, int32_t from, int32_t* after) {
    for (uint32_t i = 0;; ++i) {
      if (!file_.Seek(from, DFile::kSeekBegin) || !_FindChunk(i, kList, h)) return false;
      if (file_.Read(4, type) == 4 && Le32(type) == want) {
        *after = file_.Tell();
        return true;
      }
    }
  };

  int32_t hdrl;
  if (!findList(kHdrl, kBody, &hdrl)) return false;
  uint32_t stream = 0;
  for (uint32_t m = 0;; ++m) {
    if (!file_.Seek(hdrl, DFile::kSeekBegin) || !_FindChunk(m, kList, h)) return false;
    if (file_.Read(4, type) != 4 || Le32(type) != kStrl) continue;
    int32_t strl = file_.Tell();
    unsigned char strh[56];
    if (!_FindChunk(0, kStrh, h) || h[1] < 56 || file_.Read(56, strh) != 56 || Le32(strh) != kAuds)
      continue;
    if (!file_.Seek(strl, DFile::kSeekBegin) || !_FindChunk(0, kStrf, h) || !_ReadFormatBlock(h[1]))
      continue;
    stream = m;
    break;
  }
  int32_t movi;
  if (!findList(kMovi, kBody, &movi)) return false;
  dataStart_ = uint32_t(movi);

  char id[16];
  std::snprintf(id, sizeof id, "%02uwb", stream);
  aviChunkId_ = uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 |
                uint32_t(uint8_t(id[2])) << 16 | uint32_t(uint8_t(id[3])) << 24;
  uint64_t sum = 0;
  file_.Seek(movi, DFile::kSeekBegin);
  while (_FindChunk(0, aviChunkId_, h)) {
    sum += h[1];
    int64_t next = int64_t(file_.Tell()) + h[1] + (h[1] & 1);
    if (next > 0x7FFFFFFF || !file_.Seek(int32_t(next), DFile::kSeekBegin)) break;
  }
  sourceSize_ = uint32_t(std::min<uint64_t>(sum, 0xFFFFFFFFu));

  type_ = kTypeAvi;
  const auto* block = reinterpret_cast<const WAVEFORMATEX*>(formatBlock_.Get());
  sourceFormat_ = block;
  if (block->wFormatTag == sys::WAVE_FORMAT_PCM) {
    std::memcpy(&format_, block, sizeof format_);  // the stored 18 bytes, extra size included
    total_ = sourceSize_;
    opened_ = true;
    Rewind();
    return true;
  }
  type_ = kTypeAvi | kTypeAcm;
  return _CheckAcm();
}

// MPEG audio: the frames from the first frame sync, judged by that first candidate alone.
bool DWave::_OpenMp3() {
  formatBlock_.Reset();
  sourceFormat_ = nullptr;
  DFile local;
  if (!mp3_.FindFirstFrame(file_, local)) return false;
  unsigned char first[156];
  if (!local.Seek(0, DFile::kSeekBegin) || local.Read(156, first) != 156) return false;
  if (first[0] != 0xFF || (first[1] & 0xE0) != 0xE0) return false;
  if (!mp3_.Create() || !mp3_.Open(first, sizeof first, &local)) {
    mp3_.Close();
    return false;
  }
  int32_t size = local.GetSize();
  int32_t out = mp3_.OutputBytesPerFrame();
  if (size < 0 || out <= 0) {
    mp3_.Close();
    return false;
  }
  sourceSize_ = uint32_t(size);
  type_ = kTypeMp3;
  // From here on the object reads the frames' view alone.
  if (!file_.Duplicate(local)) {
    mp3_.Close();
    return false;
  }
  viewSize_ = file_.GetSize();
  dataStart_ = 0;
  format_ = mp3_.Format();
  total_ = uint32_t(std::clamp<int64_t>(mp3_.Total(), 0, 0xFFFFFFFF));
  srcBufferSize_ = uint32_t(std::max<int32_t>(mp3_.LargestFrameSize(), 8192));
  srcBuffer_.NewBytes(srcBufferSize_);
  dstBufferSize_ = uint32_t(out);
  dstBuffer_.NewBytes(dstBufferSize_);
  opened_ = true;
  Rewind();
  return true;
}

bool DWave::_OpenVorbis() {
  formatBlock_.Reset();
  sourceFormat_ = nullptr;
  mp3_.Close();
  if (!vorbis_.Open(file_)) return false;
  type_ = kTypeVorbis;
  format_ = vorbis_.Format();
  total_ = vorbis_.Total();
  opened_ = true;
  Rewind();
  return true;
}

void DWave::_AcmMessage() {
  DDebug::Output("[DWave] Can't init ACM to '");
  DDebug::Output(file_.GetName());
  DDebug::Output("'\r\n");
}

// A PCM format suggested for the source, and a conversion opened to it.
bool DWave::_SuggestAndOpen() {
  std::memset(&format_, 0, sizeof format_);
  format_.wFormatTag = sys::WAVE_FORMAT_PCM;
  total_ = 0;
  if (acm::acmFormatSuggest(nullptr, sourceFormat_, &format_, sizeof format_,
                            acm::ACM_FORMATSUGGESTF_WFORMATTAG) != acm::MMSYSERR_NOERROR)
    return false;
  return acm::acmStreamOpen(&acmStream, nullptr, sourceFormat_, &format_, nullptr, 0, 0, 0) ==
         acm::MMSYSERR_NOERROR;
}

void DWave::_EndAcm() {
  if (acmStream) acm::acmStreamClose(acmStream, 0);
  acmStream = nullptr;
}

bool DWave::_CheckAcm() {
  bool ok = _SuggestAndOpen() && acm::acmStreamSize(acmStream, sourceSize_, &total_,
                                                    acm::ACM_STREAMSIZEF_SOURCE) ==
                                     acm::MMSYSERR_NOERROR;
  _EndAcm();
  if (!ok) {
    _AcmMessage();
    return false;
  }
  opened_ = true;
  Rewind();
  return true;
}

bool DWave::BeginDecode() {
  if (decoding) return false;
  if (!(type_ & kTypeAcm)) {
    decoding = true;
    return true;
  }
  bool ok = _SuggestAndOpen() &&
            acm::acmStreamSize(acmStream, sourceSize_, &total_, acm::ACM_STREAMSIZEF_SOURCE) ==
                acm::MMSYSERR_NOERROR;
  if (ok) {
    srcBufferSize_ = uint32_t(sourceFormat_->nBlockAlign) * 1024;
    srcBuffer_.NewBytes(srcBufferSize_);
    ok = acm::acmStreamSize(acmStream, srcBufferSize_, &dstBufferSize_,
                            acm::ACM_STREAMSIZEF_SOURCE) == acm::MMSYSERR_NOERROR &&
         dstBufferSize_ > 0;
  }
  if (ok) {
    dstBuffer_.NewBytes(dstBufferSize_);
    std::memset(&acmHeader, 0, sizeof acmHeader);
    acmHeader.cbStruct = acm::kAcmStreamHeaderStoredSize;
    acmHeader.pbSrc = srcBuffer_.Get();
    acmHeader.cbSrcLength = srcBufferSize_;
    acmHeader.pbDst = dstBuffer_.Get();
    acmHeader.cbDstLength = dstBufferSize_;
    ok = acm::acmStreamPrepareHeader(acmStream, &acmHeader, 0) == acm::MMSYSERR_NOERROR;
  }
  if (!ok) {
    _AcmMessage();
    _EndAcm();
    return false;
  }
  decoding = true;
  return true;
}

bool DWave::EndDecode() {
  if (!decoding) return false;
  decoding = false;
  if (acmStream) {
    acm::acmStreamUnprepareHeader(acmStream, &acmHeader, 0);
    _EndAcm();
  }
  return true;
}

int32_t DWave::Read(void* buffer, int32_t bytes) {
  if (!opened_) return -1;
  if (!decoding) {
    DDebug::Output("[DWave] Run BeginDecode before Read '");
    DDebug::Output(file_.GetName());
    DDebug::Output("'\r\n");
    return -1;
  }
  if (bytes == 0) return 0;
  if (bytes < 0) return -1;  // a count that no buffer holds
  if (type_ & kTypeVorbis) return vorbis_.Read(buffer, bytes);
  uint32_t n = std::min(uint32_t(bytes), remaining_);
  int32_t r = (type_ & (kTypeAcm | kTypeMp3)) ? _ReadDecoded(buffer, n) : _ReadRaw(buffer, n);
  if (r > 0) remaining_ -= uint32_t(r);
  return r;
}

int32_t DWave::_ReadRaw(void* buffer, uint32_t n) {
  if (!(type_ & kTypeAvi)) {
    if (buffer) return file_.Read(n, buffer);
    if (n > 0x7FFFFFFFu) return -1;
    return file_.Seek(int32_t(n), DFile::kSeekCurrent) ? int32_t(n) : -1;
  }
  uint32_t count = 0;
  while (n > 0) {
    if (aviLeft_ > 0) {
      uint32_t take = std::min(aviLeft_, n), got;
      if (buffer) {
        int32_t r = file_.Read(take, static_cast<unsigned char*>(buffer) + count);
        got = r > 0 ? uint32_t(r) : 0;
      } else {
        got = take <= 0x7FFFFFFFu && file_.Seek(int32_t(take), DFile::kSeekCurrent) ? take : 0;
      }
      aviLeft_ -= got;
      n -= got;
      count += got;
      if (got < take) break;
      continue;
    }
    uint32_t h[2];
    if (!file_.Seek(int32_t(aviNextChunk_), DFile::kSeekBegin) || !_FindChunk(0, aviChunkId_, h)) {
      aviLeft_ = 0;
      break;
    }
    aviNextChunk_ = uint32_t(file_.Tell()) + h[1] + (h[1] & 1);
    aviLeft_ = h[1];
  }
  return int32_t(count);
}

int32_t DWave::_ReadDecoded(void* buffer, uint32_t n) {
  uint32_t count = 0;
  for (;;) {
    uint32_t take = std::min(n, available_);
    if (take) {
      if (buffer)
        std::memcpy(static_cast<unsigned char*>(buffer) + count, dstBuffer_.Get() + readOffset_, take);
      readOffset_ += take;
      available_ -= take;
      n -= take;
      count += take;
    }
    if (n == 0) return int32_t(count);
    if (type_ & kTypeMp3) {
      // One frame from the held bytes; only when none decodes is the source buffer topped up.
      unsigned char* src = srcBuffer_.Get();
      int32_t used = mp3_.DecodeFrame(dstBuffer_.Get(), src + mp3Offset_, int32_t(mp3Held_));
      if (used <= 0) {
        std::memmove(src, src + mp3Offset_, mp3Held_);
        mp3Offset_ = 0;
        uint32_t want = std::min(sourceRemaining_, srcBufferSize_ - mp3Held_);
        if (want == 0) return int32_t(count);
        if (_ReadRaw(src + mp3Held_, want) != int32_t(want)) return -1;
        mp3Held_ += want;
        sourceRemaining_ -= want;
        used = mp3_.DecodeFrame(dstBuffer_.Get(), src, int32_t(mp3Held_));
        if (used <= 0) return int32_t(count);
      }
      uint32_t consumed = std::min(uint32_t(used), mp3Held_);
      mp3Offset_ += consumed;
      mp3Held_ -= consumed;
      available_ = dstBufferSize_;
      readOffset_ = 0;
      continue;
    }
    // Refill: the next piece of coded data, its tail zero-filled, converted whole.
    uint32_t raw = std::min(sourceRemaining_, srcBufferSize_);
    if (raw == 0) return int32_t(count);
    if (_ReadRaw(srcBuffer_.Get(), raw) != int32_t(raw)) return -1;
    sourceRemaining_ -= raw;
    std::memset(srcBuffer_.Get() + raw, 0, srcBufferSize_ - raw);
    // Only the blocks that hold data are converted: what the zero blocks after them would give
    // lies past the total and is never delivered.
    const uint32_t align = sourceFormat_->nBlockAlign;
    acmHeader.cbSrcLength = (raw + align - 1) / align * align;
    if (acm::acmStreamConvert(acmStream, &acmHeader, 0) != acm::MMSYSERR_NOERROR)
      return int32_t(count);
    available_ = acmHeader.cbDstLengthUsed;
    readOffset_ = 0;
    if (available_ == 0) return int32_t(count);
  }
}

void DWave::Rewind() {
  if (!opened_) return;
  if (type_ & kTypeVorbis) {
    vorbis_.Rewind();
    return;
  }
  remaining_ = total_;
  file_.Seek(int32_t(dataStart_), DFile::kSeekBegin);
  sourceRemaining_ = sourceSize_;
  available_ = 0;
  readOffset_ = 0;
  mp3Held_ = 0;
  mp3Offset_ = 0;
  if (type_ & kTypeMp3) mp3_.RequestStart();
  if (type_ & kTypeAvi) {
    uint32_t h[2];
    if (_FindChunk(0, aviChunkId_, h)) {
      aviNextChunk_ = uint32_t(file_.Tell()) + h[1] + (h[1] & 1);
      aviLeft_ = h[1];
    } else {
      aviNextChunk_ = dataStart_;
      aviLeft_ = 0;
    }
  }
}

void DWave::Seek(float seconds) {
  if (!opened_) return;
  if (!decoding) {
    DDebug::Output("[DWave] Run BeginDecode before Read '");
    DDebug::Output(file_.GetName());
    DDebug::Output("'\r\n");
    return;
  }
  if (type_ & kTypeVorbis) {
    vorbis_.Seek(seconds);
    return;
  }
  // A malformed format without a block size cannot be positioned: nothing is skipped.
  if (format_.nBlockAlign == 0) return;
  float exact = std::nearbyint(float(format_.nAvgBytesPerSec) * seconds);
  uint32_t bytes = !(exact > 0.0f) ? 0u : exact >= 4294967296.0f ? 0xFFFFFFFFu : uint32_t(exact);
  bytes = bytes / format_.nBlockAlign * format_.nBlockAlign;
  uint32_t n = std::min(remaining_, bytes);
  if (n == 0) return;
  int32_t r = (type_ & (kTypeAcm | kTypeMp3)) ? _ReadDecoded(nullptr, n) : _ReadRaw(nullptr, n);
  if (r > 0) remaining_ -= uint32_t(r);
}

void DWave::_Release() {
  if (decoding) EndDecode();
  _EndAcm();
  formatBlock_.Reset();
  formatBlockSize_ = 0;
  sourceFormat_ = nullptr;
  srcBuffer_.Reset();
  dstBuffer_.Reset();
  srcBufferSize_ = dstBufferSize_ = 0;
  available_ = readOffset_ = 0;
  mp3Held_ = mp3Offset_ = 0;
  mp3_.Close();
  vorbis_.Close();
  file_.Close();
  viewSize_ = -1;
  type_ = 0;
}

bool DWave::Close() {
  bool was = opened_;
  _Release();
  opened_ = false;
  return was;
}

}  // namespace zutl
