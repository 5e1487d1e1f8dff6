// The compression manager for wave audio: decodes the compressed formats of a game's sound files
// to 16-bit PCM, through format suggestion, conversion streams, size queries and prepared headers.
//
// Formats decoded (anything else answers ACMERR_NOTPOSSIBLE):
//   WAVE_FORMAT_IMA_ADPCM  4 bits, 1 or 2 channels; cbSize >= 2 gives samples per block.
//   WAVE_FORMAT_ADPCM      (MS ADPCM) 4 bits, 1 or 2 channels; cbSize >= 4 + 4 * coefficients
//                          gives samples per block, the coefficient count (1 to 256) and pairs.
//   WAVE_FORMAT_MULAW      8 bits, 1 or 2 channels, block alignment = channels.
//   WAVE_FORMAT_ALAW       8 bits, 1 or 2 channels, block alignment = channels.
// The rate may be 1 to 1,000,000 frames per second. A source record is read with the cbSize extra
// bytes that follow it: the caller must hand in that many readable bytes.
//
// The answers the callers size their buffers and totals from:
//   acmFormatSuggest with ACM_FORMATSUGGESTF_WFORMATTAG and wFormatTag 1 (or with no flags):
//     PCM, the source's channels and rate, 16 bits, block alignment 2 x channels, average bytes
//     rate x block alignment, cbSize 0 (written when cbwfxDst >= 18; 16 bytes otherwise). Asking
//     for other channels, rates or bits (ACM_FORMATSUGGESTF_N*) is not possible.
//   acmStreamSize by source (ACM_STREAMSIZEF_SOURCE) of n bytes, in output bytes of 2 x channels
//     per frame:
//       IMA ADPCM  each whole block gives samples-per-block frames; a trailing part of r bytes
//                  gives 1 + 8 x floor((r - 4c) / 4c) frames when r >= 4c (c channels), at most
//                  samples-per-block, and nothing otherwise;
//       MS ADPCM   each whole block gives samples-per-block frames; a trailing part of r bytes
//                  gives 2 + floor(2 (r - 7c) / c) frames when r >= 7c, at most
//                  samples-per-block, and nothing otherwise;
//       mu-law, A-law  floor(n / c) frames.
//     A total of 0 is answered as 0. An answer above 0xFFFFFFFF is ACMERR_NOTPOSSIBLE.
//   acmStreamSize by destination (ACM_STREAMSIZEF_DESTINATION) of n output bytes: the source bytes
//     of the whole blocks (or frames) that give at least ceil(n / (2c)) frames.
//   acmStreamConvert decodes every whole block (frame) of the source that fits the destination;
//     with ACM_STREAMCONVERTF_END a trailing part block is decoded too, as its size answer says.
//     cbSrcLengthUsed and cbDstLengthUsed tell what was taken and given.
// Decoding follows the formats exactly: a sample of a part block decodes as it would in its whole
// block. A step index above 88 in an IMA block header is taken as 88, and an MS ADPCM predictor
// number outside the coefficient table uses the first pair. The MS ADPCM step is held below 2^24,
// which no encoder's stream reaches, so hostile blocks cannot overflow.
//
// There are no drivers or filters: driver handles must be null, and asynchronous streams are not
// supported (MMSYSERR_NOTSUPPORTED).
#pragma once

#include <cstdint>

#include "platform/sys/wave_format.h"

namespace acm {

using sys::WAVEFORMATEX;
using MMRESULT = uint32_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
constexpr MMRESULT ACMERR_BUSY = 513;
constexpr MMRESULT ACMERR_UNPREPARED = 514;

constexpr uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;

constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x1;
constexpr uint32_t ACM_STREAMOPENF_ASYNC = 0x2;
constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x4;

constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;
constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1;

constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
constexpr uint32_t ACM_STREAMCONVERTF_START = 0x10;
constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;

constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

struct ACMDRIVER;
using HACMDRIVER = ACMDRIVER*;
struct ACMSTREAM;
using HACMSTREAM = ACMSTREAM*;

// A conversion request. cbStruct is 84 (the record as callers store it) or sizeof.
struct ACMSTREAMHEADER {
  uint32_t cbStruct;
  uint32_t fdwStatus;
  uintptr_t dwUser;
  uint8_t* pbSrc;
  uint32_t cbSrcLength;
  uint32_t cbSrcLengthUsed;
  uintptr_t dwSrcUser;
  uint8_t* pbDst;
  uint32_t cbDstLength;
  uint32_t cbDstLengthUsed;
  uintptr_t dwDstUser;
  uint32_t dwReservedDriver[10];
};
constexpr uint32_t kAcmStreamHeaderStoredSize = 84;

// Fills dst (cbwfxDst bytes, at least 16) with the PCM format src decodes to.
MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* src, WAVEFORMATEX* dst,
                          uint32_t cbwfxDst, uint32_t flags);
// Opens a synchronous conversion from src to the PCM format dst (as suggested). With
// ACM_STREAMOPENF_QUERY only answers whether it is possible; phas may then be null.
MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* src,
                       const WAVEFORMATEX* dst, const void* filter, uintptr_t callback,
                       uintptr_t instance, uint32_t flags);
// The size answers documented above.
MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes, uint32_t flags);
// Prepares a header for conversions: its buffers and lengths are kept, and later conversions
// may use at most those lengths of the same buffers.
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t flags);
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* hdr, uint32_t flags);
// Ends the conversion; its prepared headers are forgotten.
MMRESULT acmStreamClose(HACMSTREAM has, uint32_t flags);

}  // namespace acm
