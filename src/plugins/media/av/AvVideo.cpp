// The video side of AvMedia: the decoder of the file's first video stream, fed from the packet
// queue that the demuxer fills for it.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "plugins/media/av/AvMedia.h"

namespace kavmedia {

namespace {

// Decoding threads: libavcodec's choice (one per core) for a stream this many pixels or more.
constexpr int64_t kThreadedPixels = 640 * 480;

int CallerNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's own
  return errno == 0 ? nice : INT_MIN;
}

// Gives the calling decoder thread the nice value wanted, once per change. A refusal (taking the
// value back down needs what the feeder's own way back needed) is not tried again until the
// value wanted changes.
void FollowNice(int wanted) {
  thread_local int followed = INT_MIN;
  if (wanted == INT_MIN || wanted == followed) return;
  followed = wanted;
  if (CallerNice() != wanted) setpriority(PRIO_PROCESS, 0, wanted);
}

}  // namespace

void AvMedia::NoteFeeder() { feederNice_.store(CallerNice(), std::memory_order_relaxed); }

int AvMedia::GetVideoBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  FollowNice(static_cast<AvMedia*>(context->opaque)->feederNice_.load(std::memory_order_relaxed));
  return avcodec_default_get_buffer2(context, frame, flags);
}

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
  video_->opaque = this;
  video_->get_buffer2 = &AvMedia::GetVideoBuffer;
#if defined(FF_API_THREAD_SAFE_CALLBACKS) && FF_API_THREAD_SAFE_CALLBACKS
  // Older libavcodec runs a callback not marked safe on the feeding thread, which would leave
  // the decoding threads as they are. Later ones always call it on the decoding threads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  video_->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
  NoteFeeder();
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
// with B-frames stamps it one frame late): the stamps are reported from there. Without a sound
// open, the frame is kept with the decoder as it stands after it (see firstFrame_) rather than
// decoded again after a rewind.
void AvMedia::ProbeFirstVideoPts() {
  videoZero_ = 0;
  Rewind();
  const int64_t start = format_->start_time != AV_NOPTS_VALUE ? std::max<int64_t>(format_->start_time, 0) : 0;
  const int64_t startStamp = av_rescale_q(start, AV_TIME_BASE_Q, format_->streams[videoIndex_]->time_base);
  LandAtOrBefore(startStamp);
  AVFrame* frame = av_frame_alloc();
  int64_t pts = INT64_MIN;
  const bool got = frame && NextVideo(frame, &pts);
  if (got && pts != AV_NOPTS_VALUE) videoZero_ = pts - startStamp;
  if (got && audioIndex_ < 0) {
    firstFrame_ = frame;
    firstFramePts_ = pts;
    return;
  }
  av_frame_free(&frame);
  Rewind();
}

bool AvMedia::KeepsFirstFrameFor(int stream, int64_t timestamp, int flags) const {
  return firstFrame_ && audioIndex_ < 0 && stream >= 0 && stream == videoIndex_ && (flags & KAV_SEEK_BACKWARD) &&
         firstFramePts_ != AV_NOPTS_VALUE && timestamp <= firstFramePts_;
}

void AvMedia::FlushVideo() {
  av_frame_free(&firstFrame_);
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
  NoteFeeder();
  if (firstFrame_) {
    av_frame_move_ref(frame, firstFrame_);
    av_frame_free(&firstFrame_);
    *pts = firstFramePts_;
    return true;
  }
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
