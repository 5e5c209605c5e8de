// The Audio Compression Manager as the player uses it: conversion streams from MS ADPCM
// (format tag 2) and IMA ADPCM (tag 0x11) to 16-bit PCM of the same rate and channels.
//
// A stream converts whole blocks (block align bytes each) with ACM_STREAMCONVERTF_BLOCKALIGN;
// without that flag, a partial last block is decoded as far as its bytes go. Every block is
// decoded on its own: a block whose MS ADPCM predictor index is outside the format's
// coefficient table, or whose IMA step index is above 88, fails the conversion (ACMERR_NOTPOSSIBLE,
// nothing counted as converted). Samples come out as the public decoders of these formats
// compute them (the IMA nibble expansion in its multiplying form).
//
// The source format's extra bytes follow the WAVEFORMATEX structure in memory, as the
// WAVEFORMATEXTRA record lays them out. MS ADPCM takes its coefficient table from them
// (samples per block, coefficient count, pairs), 1 to 256 pairs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/kernel/mmsystem.h"

namespace win {

using MMRESULT = uint32_t;
using HACMSTREAM = void*;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
constexpr MMRESULT ACMERR_UNPREPARED = 514;

constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x0;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x1;
constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x10000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x20000;

struct WAVEFORMATEXTRA {
  WAVEFORMATEX format;
  uint8_t extra[64];
};
static_assert(offsetof(WAVEFORMATEXTRA, extra) == sizeof(WAVEFORMATEX));

struct ACMSTREAMHEADER {
  DWORD cbStruct = sizeof(ACMSTREAMHEADER);
  DWORD fdwStatus = 0;
  uintptr_t dwUser = 0;
  uint8_t* pbSrc = nullptr;
  DWORD cbSrcLength = 0;
  DWORD cbSrcLengthUsed = 0;
  uintptr_t dwSrcUser = 0;
  uint8_t* pbDst = nullptr;
  DWORD cbDstLength = 0;
  DWORD cbDstLengthUsed = 0;
  uintptr_t dwDstUser = 0;
  DWORD dwReservedDriver[10] = {};
};

// driver, filter and callback must be null/0 and flags 0. ACMERR_NOTPOSSIBLE for a pair of
// formats this layer does not convert.
MMRESULT acmStreamOpen(HACMSTREAM* stream, void* driver, const WAVEFORMATEX* source,
                       const WAVEFORMATEX* destination, void* filter, uintptr_t callback,
                       uintptr_t instance, DWORD flags);
// ACM_STREAMSIZEF_SOURCE: the PCM bytes that input bytes give (a partial block counts whole);
// ACM_STREAMSIZEF_DESTINATION: the source bytes of whole blocks that fit the output bytes.
MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
// Converts as many blocks as fit the destination; cbSrcLengthUsed and cbDstLengthUsed tell
// what was taken and written.
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD flags);
MMRESULT acmStreamClose(HACMSTREAM stream, DWORD flags);

}  // namespace win
