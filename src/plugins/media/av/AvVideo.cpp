// The video side of AvMedia: the decoder of the file's first video stream, fed from the packet
// queue that the demuxer fills for it.
#include <algorithm>

#include "plugins/media/av/AvMedia.h"

namespace kavmedia {

namespace {

// Decoding threads: libavcodec's choice (one per core) for a stream this many pixels or more.
constexpr int64_t kThreadedPixels = 640 * 480;

}  // namespace

bool AvMedia::OpenVideo() {
  if (video_) return true;
  if (videoFailed_ || Record.VideoStream < 0) return false;
  videoFailed_ = true;
  AVStream* s = format_->streams[Record.VideoStream];
  const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (!codec) return false;
  video_ = avcodec_alloc_context3(codec);
  if (!video_ || avcodec_parameters_to_context(video_, s->codecpar) < 0) {
    avcodec_free_context(&video_);
    return false;
  }
  video_->pkt_timebase = s->time_base;
  if (static_cast<int64_t>(s->codecpar->width) * s->codecpar->height >= kThreadedPixels) {
    video_->thread_count = 0;
    video_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  } else {
    video_->thread_count = 1;
  }
  if (avcodec_open2(video_, codec, nullptr) < 0) {
    avcodec_free_context(&video_);
    return false;
  }
  videoFailed_ = false;
  videoIndex_ = Record.VideoStream;
  // From now on only the video and an open sound are demuxed.
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    format_->streams[i]->discard = static_cast<int>(i) == videoIndex_ || static_cast<int>(i) == audioIndex_
                                       ? AVDISCARD_DEFAULT
                                       : AVDISCARD_ALL;
  ProbeFirstVideoPts();
  return true;
}

// Frame 0 is the first frame a decode from the start gives, whatever its stamp says (an AVI
// with B-frames stamps it one frame late): the stamps are reported from there.
void AvMedia::ProbeFirstVideoPts() {
  videoZero_ = 0;
  Rewind();
  const int64_t start = format_->start_time != AV_NOPTS_VALUE ? std::max<int64_t>(format_->start_time, 0) : 0;
  const int64_t startStamp = av_rescale_q(start, AV_TIME_BASE_Q, format_->streams[videoIndex_]->time_base);
  LandAtOrBefore(startStamp);
  AVFrame* frame = av_frame_alloc();
  int64_t pts = INT64_MIN;
  if (frame && NextVideo(frame, &pts) && pts != AV_NOPTS_VALUE) videoZero_ = pts - startStamp;
  av_frame_free(&frame);
  Rewind();
}

void AvMedia::FlushVideo() {
  for (AVPacket* p : videoQueue_) av_packet_free(&p);
  videoQueue_.clear();
  videoFlushed_ = false;
  if (video_) {
    avcodec_flush_buffers(video_);
    // The demuxer may have met the end while reading ahead; a flush starts reading again
    // only after a seek, which resets ended_ through Flush.
  }
}

bool AvMedia::NextVideo(AVFrame* frame, int64_t* pts) {
  *pts = INT64_MIN;
  if (!OpenVideo()) return false;
  for (;;) {
    int r = avcodec_receive_frame(video_, frame);
    if (r == 0) {
      *pts = frame->best_effort_timestamp;
      return true;
    }
    if (r == AVERROR_EOF) return false;
    if (r != AVERROR(EAGAIN)) return false;
    if (videoQueue_.empty() && !ReadPacketOf(videoIndex_)) {
      if (videoFlushed_) return false;
      videoFlushed_ = true;
      avcodec_send_packet(video_, nullptr);
      continue;
    }
    AVPacket* packet = videoQueue_.front();
    videoQueue_.pop_front();
    // A packet the decoder refuses is skipped: damaged data loses that piece only.
    avcodec_send_packet(video_, packet);
    av_packet_free(&packet);
  }
}

int64_t AvMedia::StampOrigin(int stream) const {
  const int64_t zero = stream >= 0 && stream == videoIndex_ ? videoZero_ : 0;
  if (std::string_view(FormatName()) != "mpegts" || format_->start_time == AV_NOPTS_VALUE) return zero;
  if (stream < 0) return format_->start_time;
  if (static_cast<unsigned>(stream) >= format_->nb_streams) return 0;
  return zero + av_rescale_q(format_->start_time, AV_TIME_BASE_Q, format_->streams[stream]->time_base);
}

int64_t AvMedia::FrameDuration() const {
  if (videoIndex_ < 0 || Record.FrameRateNum <= 0 || Record.FrameRateDen <= 0) return 0;
  AVRational tb = format_->streams[videoIndex_]->time_base;
  return av_rescale_q(1, AVRational{Record.FrameRateDen, Record.FrameRateNum}, tb);
}

}  // namespace kavmedia
