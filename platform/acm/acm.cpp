// Conversion streams of the compression manager: format suggestion, size answers, prepared
// headers and block-by-block conversion to 16-bit PCM.
#include "platform/acm/acm.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/acm/acm_codec.h"

namespace acm {

struct ACMSTREAM {
  Codec codec;
  uint32_t outFrameBytes = 0;  // 2 x channels
  struct Prepared {
    ACMSTREAMHEADER* hdr;
    uint8_t* src;
    uint32_t srcLength;
    uint8_t* dst;
    uint32_t dstLength;
  };
  std::vector<Prepared> prepared;
};

namespace {

// Open streams, so a stale or foreign handle is answered with MMSYSERR_INVALHANDLE.
std::mutex& StreamsMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::unordered_set<ACMSTREAM*>& Streams() {
  static auto* s = new std::unordered_set<ACMSTREAM*>;
  return *s;
}

bool Live(HACMSTREAM has) {
  std::lock_guard<std::mutex> lk(StreamsMutex());
  return has && Streams().count(has) != 0;
}

sys::WAVEFORMATEX SuggestedPcm(const Codec& c) {
  sys::WAVEFORMATEX f{};
  f.wFormatTag = sys::WAVE_FORMAT_PCM;
  f.nChannels = c.channels;
  f.nSamplesPerSec = c.rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<uint16_t>(2 * c.channels);
  f.nAvgBytesPerSec = c.rate * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

bool HeaderSizeOk(const ACMSTREAMHEADER* h) {
  return h && (h->cbStruct == kAcmStreamHeaderStoredSize || h->cbStruct == sizeof(ACMSTREAMHEADER));
}

// Output frames of n source bytes.
uint64_t SourceFrames(const Codec& c, uint64_t n) {
  uint64_t whole = n / c.blockAlign;
  uint32_t rest = static_cast<uint32_t>(n % c.blockAlign);
  return whole * c.samplesPerBlock + (rest ? BlockFrames(c, rest) : 0);
}

}  // namespace

MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* src, WAVEFORMATEX* dst,
                          uint32_t cbwfxDst, uint32_t flags) {
  constexpr uint32_t known = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                             ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
  if (had) return MMSYSERR_INVALHANDLE;
  if (flags & ~known) return MMSYSERR_INVALFLAG;
  if (!src || !dst || cbwfxDst < 16) return MMSYSERR_INVALPARAM;
  Codec c;
  if (!ParseCodec(src, &c)) return ACMERR_NOTPOSSIBLE;
  WAVEFORMATEX pcm = SuggestedPcm(c);
  if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && dst->wFormatTag != pcm.wFormatTag)
    return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && dst->nChannels != pcm.nChannels)
    return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && dst->nSamplesPerSec != pcm.nSamplesPerSec)
    return ACMERR_NOTPOSSIBLE;
  if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && dst->wBitsPerSample != pcm.wBitsPerSample)
    return ACMERR_NOTPOSSIBLE;
  std::memcpy(dst, &pcm, cbwfxDst >= sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) : 16);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* src,
                       const WAVEFORMATEX* dst, const void* filter, uintptr_t callback, uintptr_t,
                       uint32_t flags) {
  constexpr uint32_t known = ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC |
                             ACM_STREAMOPENF_NONREALTIME;
  const bool query = (flags & ACM_STREAMOPENF_QUERY) != 0;
  if (phas) *phas = nullptr;
  if (had) return MMSYSERR_INVALHANDLE;
  if (flags & ~known) return MMSYSERR_INVALFLAG;
  if (!src || !dst || (!phas && !query)) return MMSYSERR_INVALPARAM;
  if ((flags & ACM_STREAMOPENF_ASYNC) || callback) return MMSYSERR_NOTSUPPORTED;
  if (filter) return ACMERR_NOTPOSSIBLE;
  Codec c;
  if (!ParseCodec(src, &c)) return ACMERR_NOTPOSSIBLE;
  WAVEFORMATEX pcm = SuggestedPcm(c);
  if (dst->wFormatTag != pcm.wFormatTag || dst->nChannels != pcm.nChannels ||
      dst->nSamplesPerSec != pcm.nSamplesPerSec || dst->wBitsPerSample != pcm.wBitsPerSample ||
      dst->nBlockAlign != pcm.nBlockAlign)
    return ACMERR_NOTPOSSIBLE;
  if (query) return MMSYSERR_NOERROR;
  auto* s = new (std::nothrow) ACMSTREAM;
  if (!s) return MMSYSERR_NOMEM;
  s->codec = std::move(c);
  s->outFrameBytes = 2u * s->codec.channels;
  {
    std::lock_guard<std::mutex> lk(StreamsMutex());
    Streams().insert(s);
  }
  *phas = s;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes, uint32_t flags) {
  if (!Live(has)) return MMSYSERR_INVALHANDLE;
  if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
  const Codec& c = has->codec;
  uint64_t answer;
  if (flags == ACM_STREAMSIZEF_SOURCE) {
    answer = SourceFrames(c, cbInput) * has->outFrameBytes;
  } else if (flags == ACM_STREAMSIZEF_DESTINATION) {
    uint64_t frames = (static_cast<uint64_t>(cbInput) + has->outFrameBytes - 1) / has->outFrameBytes;
    uint64_t blocks = (frames + c.samplesPerBlock - 1) / c.samplesPerBlock;
    answer = blocks * c.blockAlign;
  } else {
    return MMSYSERR_INVALFLAG;
  }
  if (answer > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
  *pdwOutputBytes = static_cast<uint32_t>(answer);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t flags) {
  if (!Live(has)) return MMSYSERR_INVALHANDLE;
  if (flags) return MMSYSERR_INVALFLAG;
  if (!HeaderSizeOk(hdr) || (!hdr->pbSrc && hdr->cbSrcLength) || (!hdr->pbDst && hdr->cbDstLength))
    return MMSYSERR_INVALPARAM;
  auto& v = has->prepared;
  if (std::any_of(v.begin(), v.end(), [&](const ACMSTREAM::Prepared& p) { return p.hdr == hdr; }))
    return MMSYSERR_NOERROR;
  v.push_back({hdr, hdr->pbSrc, hdr->cbSrcLength, hdr->pbDst, hdr->cbDstLength});
  hdr->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t flags) {
  if (!Live(has)) return MMSYSERR_INVALHANDLE;
  if (flags) return MMSYSERR_INVALFLAG;
  if (!HeaderSizeOk(hdr)) return MMSYSERR_INVALPARAM;
  auto& v = has->prepared;
  auto it = std::find_if(v.begin(), v.end(), [&](const ACMSTREAM::Prepared& p) { return p.hdr == hdr; });
  if (it == v.end()) return ACMERR_UNPREPARED;
  v.erase(it);
  hdr->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t flags) {
  constexpr uint32_t known =
      ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
  if (!Live(has)) return MMSYSERR_INVALHANDLE;
  if (flags & ~known) return MMSYSERR_INVALFLAG;
  if (!HeaderSizeOk(hdr)) return MMSYSERR_INVALPARAM;
  auto& v = has->prepared;
  auto it = std::find_if(v.begin(), v.end(), [&](const ACMSTREAM::Prepared& p) { return p.hdr == hdr; });
  if (it == v.end() || !(hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // The buffers must be the prepared ones, no longer than prepared.
  if (hdr->pbSrc != it->src || hdr->cbSrcLength > it->srcLength || hdr->pbDst != it->dst ||
      hdr->cbDstLength > it->dstLength)
    return MMSYSERR_INVALPARAM;

  const Codec& c = has->codec;
  const uint32_t frameBytes = has->outFrameBytes;
  uint32_t srcUsed = 0, dstUsed = 0;
  std::vector<int16_t> part;
  while (srcUsed < hdr->cbSrcLength) {
    uint32_t avail = hdr->cbSrcLength - srcUsed;
    uint32_t take = std::min(avail, c.blockAlign);
    if (take < c.blockAlign && !(flags & ACM_STREAMCONVERTF_END)) break;
    uint32_t frames = BlockFrames(c, take);
    if (!frames) break;
    uint64_t out = static_cast<uint64_t>(frames) * frameBytes;
    if (out > hdr->cbDstLength - dstUsed) break;
    uint8_t* dst = hdr->pbDst + dstUsed;
    // The destination may sit at any byte; decode through an aligned block when it is not.
    if (reinterpret_cast<uintptr_t>(dst) % alignof(int16_t) == 0) {
      DecodeBlock(c, hdr->pbSrc + srcUsed, take, reinterpret_cast<int16_t*>(dst));
    } else {
      part.resize(static_cast<size_t>(frames) * c.channels);
      DecodeBlock(c, hdr->pbSrc + srcUsed, take, part.data());
      std::memcpy(dst, part.data(), out);
    }
    srcUsed += take;
    dstUsed += static_cast<uint32_t>(out);
  }
  hdr->cbSrcLengthUsed = srcUsed;
  hdr->cbDstLengthUsed = dstUsed;
  hdr->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, uint32_t flags) {
  if (flags) return MMSYSERR_INVALFLAG;
  {
    std::lock_guard<std::mutex> lk(StreamsMutex());
    if (!has || Streams().erase(has) == 0) return MMSYSERR_INVALHANDLE;
  }
  delete has;
  return MMSYSERR_NOERROR;
}

}  // namespace acm
