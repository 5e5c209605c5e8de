// The media info of a music stream: where its audio data lies, how long it lasts, its format
// and which converter decodes it.
//
// GetMediaInfo reads the first bytes: "RIFF" goes to TRiffInfo (and, when that fails, to the
// decoder opener hook); a name ending in ".mp3", ".mp2" or ".mp1" (any case; a "?" suffix
// makes it another extension) goes to TMpegInfo; any other name to the decoder opener hook.
//
// WAVE (TRiffInfo): chunks are walked from offset 12, each padded to an even size; sizes are
// unsigned and a walk past the end of the stream fails. "fmt " tags: 1 PCM (type 1), 2 MS ADPCM
// (type 2, with its 32 extra bytes), 3 IEEE float (type 3), 0x55 MPEG audio (read by TMpegInfo
// with the bit-rate hint bytes per second x 8; the media info's MPEG-in-WAVE flag is set). Any
// other tag fails. The data size is cut to what the stream holds.
//
// No buffer is ever sized from a lying header: a format the mixer cannot play fails the media
// info. Accepted: 100 to 200000 Hz; PCM of 8, 16, 24 or 32 bits in 1 or 2 channels, or 16 bits
// in 6; float of 32 bits in 1 or 2 channels; ADPCM of 4 bits in 1 or 2 channels; a block align
// of channels x bits / 8 (ADPCM: at least 7 x channels) and bytes per second of rate x block
// align (ADPCM: at most that).
#pragma once

#include <string>

#include "RoViz/Music/MusicTypes.h"

// (stream, the name's extension, media info) -> whether a plug-in or the bridge library reads
// the stream.
using TDecoderOpener = bool (*)(TStream* stream, const std::u16string& extension, TMediaInfo& info);
extern TDecoderOpener DecoderOpenerHook;

class TRiffInfo {
 public:
  static constexpr uint32_t kMinRate = 100;
  static constexpr uint32_t kMaxRate = 200000;

  bool Read(TStream* stream, TMediaInfo& info);
};

class TMediaInfoExtractor {
 public:
  static bool GetMediaInfo(TStream* stream, const std::u16string& name, TMediaInfo& info);
};

// The extension of a name, from its last "." after the last path separator ("" when none).
std::u16string MusicFileExt(const std::u16string& name);
