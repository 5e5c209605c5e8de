// Encoded sound fixtures made through libavcodec and libavformat: a tone (16-bit interleaved
// samples) encoded by a named encoder, optionally wrapped by a named muxer into file bytes, and
// libavcodec's own decode of encoded packets for comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace av_fixtures {

struct Encoded {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> extradata;
  int blockAlign = 0;
  int frameSize = 0;  // samples per channel per packet
  int delay = 0;      // encoder delay in samples
  bool ok = false;
};

// Encodes the samples (padded with silence to whole frames) with the encoder ("mp2",
// "libmp3lame", "adpcm_ms", "adpcm_ima_wav"). bitRate 0 leaves the encoder's default; vbr
// asks for quality-based variable bit rate where the encoder has it.
Encoded Encode(const std::string& encoder, const std::vector<int16_t>& samples, int rate, int channels,
               int64_t bitRate = 0, bool vbr = false);

// The same, written by the muxer ("wav", "mp3", "mp2") into the bytes of a file. Empty when
// the encoder or muxer is missing.
std::vector<uint8_t> EncodeFile(const std::string& encoder, const std::string& muxer,
                                const std::vector<int16_t>& samples, int rate, int channels,
                                int64_t bitRate = 0, bool vbr = false);

// One stream per entry of streams, each encoded by the encoder ("libvorbis", "wmav2", "aac"),
// interleaved by the muxer ("ogg", "asf", "ipod", "matroska"); comment becomes the file's
// comment. Empty when an encoder or the muxer is missing.
std::vector<uint8_t> EncodeStreams(const std::string& encoder, const std::string& muxer,
                                   const std::vector<std::vector<int16_t>>& streams, int rate, int channels,
                                   int64_t bitRate = 0, const std::string& comment = "");

// libavcodec's decode of the packets, as 16-bit interleaved samples.
std::vector<int16_t> Decode(const std::string& decoder, const Encoded& encoded, int rate, int channels);

bool HasEncoder(const std::string& name);

}  // namespace av_fixtures
