// A media file read through the player's stream routines with libavformat, and its sound
// decoded with libavcodec to 16-bit interleaved PCM (1 or 2 channels) at the source's rate.
// Shared by the bridge library and the WMA plug-in; every object is used by one thread at a
// time.
//
// Sound seeks are exact: a time seek lands at or before the time and the decoder then drops
// the samples before it, so the sound after a seek to t equals the whole sound from t on. Time
// 0 is the first sample a decode from the start delivers (whatever its time stamp).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "plugins/media/KavMedia.h"

namespace kavmedia {

// Limits on what a file may make us do.
constexpr int kMaxProbeBytes = 1 << 20;
constexpr int kMaxPacketQueue = 4096;   // packets read ahead of the decoder
constexpr int kMaxChannelsIn = 64;
constexpr int kMaxSeekRetries = 8;      // seeks further back after a video seek landed late
constexpr int kLostKeySeekFrames = 16;  // how far back the first retry goes without a key frame

class AvMedia {
 public:
  ~AvMedia();
  // Null when the bytes are no media file with video or sound.
  static AvMedia* Open(const char* name, intptr_t stream, const KavStreamRoutines* routines);

  TMediaFile Record{};

  const char* FormatName() const;
  // The absolute stream index of audio stream `number`, -1 when there is none.
  int AudioIndex(int number) const;
  bool AudioInfo(int number, TAudioInfo& info) const;
  bool OpenAudio(int number);
  void CloseAudio();
  // > 0 with bytes written, 0 at the end, < 0 on failure.
  int NextAudio(uint8_t* buffer, int room, int* bytes);
  int Seek(int stream, int64_t timestamp, int flags);
  void Flush();
  int ReadAhead(int mode);
  int64_t CurrentPts(int stream);

  // ---- video (AvVideo.cpp) ----
  // Opens the video decoder on first use; false when the file has no video it decodes.
  bool OpenVideo();
  // Decodes the next frame into frame; its own time stamp (INT64_MIN unknown) in *pts. False
  // at the end or on a failure.
  bool NextVideo(AVFrame* frame, int64_t* pts);
  void FlushVideo();
  // The offset the time stamps of a stream are reported from: the start time in an MPEG-TS
  // file, plus for the video how far its first frame lies past the start; stream -1:
  // microseconds.
  int64_t StampOrigin(int stream) const;
  // The duration of one frame in the video time base at the record's frame rate (0 unknown).
  int64_t FrameDuration() const;

 private:
  AvMedia() = default;
  bool Init(const char* name, intptr_t stream, const KavStreamRoutines* routines);
  void FillRecord();
  // Reads the next packet of the open audio stream into the queue; false at the end.
  bool ReadAudioPacket();
  // Converts a decoded frame, dropping what lies before the skip target: into direct (room
  // bytes; *written set) when nothing is pending and it fits, else behind the pending output.
  bool TakeFrame(AVFrame* frame, uint8_t* direct, int room, int* written);
  void ProbeFirstPts();
  void Rewind();
  // What a time stamp of the sound's time line is off from the stream's own time stamps.
  int64_t ZeroOffset() const;
  static int ReadPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekPacket(void* opaque, int64_t offset, int whence);

  intptr_t stream_ = 0;
  const KavStreamRoutines* routines_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* frame_ = nullptr;
  int audioIndex_ = -1;
  int outChannels_ = 0;
  std::deque<AVPacket*> queue_;
  std::vector<int64_t> lastPts_;     // per stream, INT64_MIN none since the last seek
  std::vector<uint8_t> pending_;     // converted sound not yet handed out
  size_t pendingAt_ = 0;
  int64_t skipTo_ = INT64_MIN;       // audio time base: drop samples before this
  bool flushed_ = false;             // the decoder was told the input ended
  bool ended_ = false;               // no more packets
  bool probing_ = false;
  int64_t firstPts_ = INT64_MIN;     // audio time base: the first sample of the sound
  std::string marker_;
  // video
  AVCodecContext* video_ = nullptr;
  int videoIndex_ = -1;
  std::deque<AVPacket*> videoQueue_;
  bool videoFlushed_ = false;    // the video decoder was told the input ended
  bool videoFailed_ = false;     // the decoder could not be opened: no video
  int64_t videoZero_ = 0;        // video time base: the first frame's stamp less the start time
  // The nice value of the thread that last fed the video decoder. The decoder's own threads
  // (frame threads) take it up as they get each frame's buffer: they were made with the nice
  // value of the thread that opened the decoder, and decode for whichever thread feeds them
  // now, so a clip readied by a kinder thread decodes kindly, and at the pace of its player once
  // it plays.
  std::atomic<int> feederNice_{0};
  void NoteFeeder();
  static int GetVideoBuffer(AVCodecContext* context, AVFrame* frame, int flags);
  void ProbeFirstVideoPts();
  // The first frame a decode from the start gave, kept by ProbeFirstVideoPts with the decoder
  // standing right after it: the next NextVideo hands it out, a flush or any seek but one back to
  // it drops it (KeepsFirstFrameFor). Only while no sound is open, whose reading a seek resets.
  AVFrame* firstFrame_ = nullptr;
  int64_t firstFramePts_ = INT64_MIN;
  bool KeepsFirstFrameFor(int stream, int64_t timestamp, int flags) const;
  void LandAtOrBefore(int64_t timestamp);
  // Reads packets until one of `index` is queued, keeping those of the other open stream.
  bool ReadPacketOf(int index);
};

}  // namespace kavmedia
