// Video clips made through libavcodec and libavformat for the tests, the benchmark and the
// fuzz seeds: every frame is flat grey at a luma level that encodes its index (LevelOf), with
// a small pattern on top so the codecs have texture to work on; chroma is neutral. An optional
// sound track is silent except for a click (a short full-scale burst) at the start of every
// frame whose index is a multiple of clickEvery, and those frames flash white (level 235).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace av_fixtures {

struct VideoClip {
  std::string encoder = "mpeg4";  // "mpeg4", "mpeg2video", "ffv1", ...
  std::string muxer = "avi";      // "avi", "matroska", "mp4", "mpegts"
  int width = 64;
  int height = 48;
  int rateNum = 25, rateDen = 1;
  int frames = 25;
  int sarNum = 0, sarDen = 1;
  bool interlaced = false;        // coded as interlaced, top field first
  int clickEvery = 0;             // > 0: a sound track (PCM or MP2) with clicks and flashes
  std::string comment;
  // Non-empty: frame k is flat grey at luma lumas[k % size] (no pattern, no flash), in the
  // layout pixelFormat names ("yuv420p", "yuv422p", "yuvj420p", ...).
  std::vector<int> lumas;
  std::string pixelFormat = "yuv420p";
  bool fullRange = false;         // the stream says its samples use the full range 0-255
};

// The file's bytes; empty when an encoder or the muxer is missing or fails.
std::vector<uint8_t> EncodeVideoClip(const VideoClip& clip);

// The luma level of frame k (its pattern averages to it), and back from a measured level.
int LevelOf(int frame);
int FrameOfLevel(double level);
constexpr int kFlashLevel = 235;

// The mean of a w x h block of 8-bit samples at (x, y) of a plane with the given pitch.
double MeanLevel(const uint8_t* plane, int pitch, int x, int y, int w, int h);

}  // namespace av_fixtures
