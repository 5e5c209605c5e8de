#include "plugins/media/av/AvMedia.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace kavmedia {

namespace {

constexpr int kIoBufferBytes = 65536;
// A sound seek lands this far before the time asked for, so that the frames the decoder needs
// to rebuild its state (overlapped transforms) come before the first sample kept.
constexpr int64_t kSeekPreRollUs = 200000;

int32_t SpecCodecId(const AVCodecParameters* p) {
  switch (p->codec_id) {
    case AV_CODEC_ID_NONE: return KAV_CODEC_NONE;
    case AV_CODEC_ID_MPEG2VIDEO: return KAV_CODEC_MPEG2;
    case AV_CODEC_ID_MPEG4:
      // Xvid streams are MPEG-4 Part 2 under their own four-character code.
      return p->codec_tag == MKTAG('X', 'V', 'I', 'D') || p->codec_tag == MKTAG('x', 'v', 'i', 'd') ? KAV_CODEC_XVID
                                                                                                 : KAV_CODEC_MPEG4;
    case AV_CODEC_ID_MSMPEG4V1: return KAV_CODEC_MSMPEG4V1;
    case AV_CODEC_ID_MSMPEG4V2: return KAV_CODEC_MSMPEG4V2;
    case AV_CODEC_ID_MSMPEG4V3: return KAV_CODEC_MSMPEG4V3;
    case AV_CODEC_ID_H264: return KAV_CODEC_H264;
    case AV_CODEC_ID_MSVIDEO1: return KAV_CODEC_MSVIDEO1;
    default: return KAV_CODEC_OTHER;
  }
}

}  // namespace

int AvMedia::ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<AvMedia*>(opaque);
  int64_t got = self->routines_->read64(self->stream_, buffer, size);
  if (got < 0) return AVERROR(EIO);
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

int64_t AvMedia::SeekPacket(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<AvMedia*>(opaque);
  if (whence & AVSEEK_SIZE) return self->routines_->size64(self->stream_);
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: return self->routines_->seek64(self->stream_, offset, 0);
    case SEEK_CUR: return self->routines_->seek64(self->stream_, offset, 1);
    // The table's end origin counts back from the end: size - offset.
    case SEEK_END: return self->routines_->seek64(self->stream_, -offset, 2);
    default: return -1;
  }
}

AvMedia* AvMedia::Open(const char* name, intptr_t stream, const KavStreamRoutines* routines) {
  if (!routines || !routines->read64 || !routines->seek64 || !routines->size64) return nullptr;
  auto* media = new AvMedia();
  if (!media->Init(name ? name : "", stream, routines)) {
    delete media;
    return nullptr;
  }
  return media;
}

bool AvMedia::Init(const char* name, intptr_t stream, const KavStreamRoutines* routines) {
  stream_ = stream;
  routines_ = routines;
  if (routines_->seek64(stream_, 0, 0) < 0) return false;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return false;
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, this, &ReadPacket, nullptr, &SeekPacket);
  if (!io_) {
    av_free(buffer);
    return false;
  }
  format_ = avformat_alloc_context();
  if (!format_) return false;
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->probesize = kMaxProbeBytes;
  if (avformat_open_input(&format_, name, nullptr, nullptr) < 0) {
    format_ = nullptr;  // freed by the failed open
    return false;
  }
  if (avformat_find_stream_info(format_, nullptr) < 0) return false;
  lastPts_.assign(format_->nb_streams, INT64_MIN);
  frame_ = av_frame_alloc();
  if (!frame_) return false;
  FillRecord();
  if (Record.VideoStream < 0 && Record.AudioStreams == 0) return false;
  Record.Internal = this;
  return true;
}

AvMedia::~AvMedia() {
  CloseAudio();
  FlushVideo();
  avcodec_free_context(&video_);
  av_frame_free(&frame_);
  if (format_) avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

void AvMedia::FillRecord() {
  TMediaFile& r = Record;
  r.VideoStream = -1;
  r.AudioStream = -1;
  r.StartTime = format_->start_time;  // AV_NOPTS_VALUE is INT64_MIN
  r.Duration = format_->duration;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* s = format_->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (r.AudioStreams == 0) {
        r.AudioStream = static_cast<int32_t>(i);
        r.AudioTimeBaseNum = s->time_base.num;
        r.AudioTimeBaseDen = s->time_base.den;
      }
      r.AudioStreams++;
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && r.VideoStream < 0 &&
               !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      r.VideoStream = static_cast<int32_t>(i);
    }
  }
  if (r.VideoStream >= 0) {
    AVStream* v = format_->streams[r.VideoStream];
    r.VideoTimeBaseNum = v->time_base.num;
    r.VideoTimeBaseDen = v->time_base.den;
    r.FrameRateNum = v->avg_frame_rate.num;
    r.FrameRateDen = v->avg_frame_rate.den;
    r.StreamFrameRateNum = v->r_frame_rate.num;
    r.StreamFrameRateDen = v->r_frame_rate.den;
    r.CodecId = SpecCodecId(v->codecpar);
    r.Width = v->codecpar->width;
    r.Height = v->codecpar->height;
    r.SampleAspectNum = v->sample_aspect_ratio.num;
    r.SampleAspectDen = v->sample_aspect_ratio.den;
    r.TicksPerFrame = 0;
    switch (v->codecpar->format) {
      // Full range too: the bridge hands such frames out at studio range.
      case AV_PIX_FMT_YUV420P:
      case AV_PIX_FMT_YUVJ420P: r.PixelFormat = KAV_PIXEL_YUV420; break;
      case AV_PIX_FMT_BGRA: r.PixelFormat = KAV_PIXEL_BGRA; break;
      default: r.PixelFormat = KAV_PIXEL_OTHER; break;
    }
  }
  if (AVDictionaryEntry* comment = av_dict_get(format_->metadata, "comment", nullptr, 0)) {
    marker_ = comment->value;
    r.MarkerText = marker_.c_str();
  }
}

const char* AvMedia::FormatName() const { return format_->iformat ? format_->iformat->name : ""; }

int AvMedia::AudioIndex(int number) const {
  if (number < 0) return -1;
  int seen = 0;
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && seen++ == number) return static_cast<int>(i);
  return -1;
}

bool AvMedia::AudioInfo(int number, TAudioInfo& info) const {
  int index = AudioIndex(number);
  if (index < 0) return false;
  const AVCodecParameters* p = format_->streams[index]->codecpar;
  if (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0 || p->ch_layout.nb_channels > kMaxChannelsIn) return false;
  if (!avcodec_find_decoder(p->codec_id)) return false;  // a sound we could not decode is none
  info.SampleRate = p->sample_rate;
  info.Channels = p->ch_layout.nb_channels == 1 ? 1 : 2;
  info.BitsPerSample = 16;
  AVStream* s = format_->streams[index];
  info.Duration = s->duration != AV_NOPTS_VALUE ? av_rescale_q(s->duration, s->time_base, AV_TIME_BASE_Q)
                                                : format_->duration;
  return true;
}

bool AvMedia::OpenAudio(int number) {
  CloseAudio();
  TAudioInfo info;
  if (!AudioInfo(number, info)) return false;
  int index = AudioIndex(number);
  AVStream* s = format_->streams[index];
  const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (!codec) return false;
  audio_ = avcodec_alloc_context3(codec);
  if (!audio_ || avcodec_parameters_to_context(audio_, s->codecpar) < 0) {
    avcodec_free_context(&audio_);
    return false;
  }
  audio_->pkt_timebase = s->time_base;
  if (avcodec_open2(audio_, codec, nullptr) < 0) {
    avcodec_free_context(&audio_);
    return false;
  }
  audioIndex_ = index;
  outChannels_ = info.Channels;
  Record.AudioStream = index;
  Record.AudioTimeBaseNum = s->time_base.num;
  Record.AudioTimeBaseDen = s->time_base.den;
  // Only the sound is demuxed from now on.
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    format_->streams[i]->discard =
        static_cast<int>(i) == index || static_cast<int>(i) == videoIndex_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  ProbeFirstPts();
  return true;
}

// The time stamp of the first sample a decode from the start delivers. Decoders that need a
// packet or two before they give sound (Vorbis, WMA) start later than the first packet says,
// and time 0 of the sound is that first sample.
void AvMedia::ProbeFirstPts() {
  firstPts_ = AV_NOPTS_VALUE;
  Rewind();
  probing_ = true;
  std::vector<uint8_t> scratch(KAV_AUDIO_FRAME_BYTES);
  int bytes = 0;
  NextAudio(scratch.data(), static_cast<int>(scratch.size()), &bytes);
  probing_ = false;
  Rewind();
}

void AvMedia::Rewind() {
  Flush();
  int64_t start = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
  if (av_seek_frame(format_, -1, start, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(format_, -1, start, AVSEEK_FLAG_ANY);
}

int64_t AvMedia::ZeroOffset() const {
  if (firstPts_ == AV_NOPTS_VALUE || audioIndex_ < 0) return 0;
  int64_t start = format_->start_time != AV_NOPTS_VALUE ? std::max<int64_t>(format_->start_time, 0) : 0;
  return firstPts_ - av_rescale_q(start, AV_TIME_BASE_Q, format_->streams[audioIndex_]->time_base);
}

void AvMedia::CloseAudio() {
  Flush();
  swr_free(&swr_);
  avcodec_free_context(&audio_);
  audioIndex_ = -1;
}

void AvMedia::Flush() {
  for (AVPacket* p : queue_) av_packet_free(&p);
  queue_.clear();
  pending_.clear();
  pendingAt_ = 0;
  skipTo_ = INT64_MIN;
  flushed_ = false;
  ended_ = false;
  std::fill(lastPts_.begin(), lastPts_.end(), INT64_MIN);
  if (audio_) avcodec_flush_buffers(audio_);
  FlushVideo();
}

bool AvMedia::ReadAudioPacket() {
  if (audioIndex_ < 0) return false;
  return ReadPacketOf(audioIndex_);
}

bool AvMedia::ReadPacketOf(int wanted) {
  if (ended_) return false;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return false;
  while (av_read_frame(format_, packet) >= 0) {
    int index = packet->stream_index;
    if (packet->pts != AV_NOPTS_VALUE && index >= 0 && static_cast<size_t>(index) < lastPts_.size())
      lastPts_[index] = packet->pts;
    std::deque<AVPacket*>* queue = index == audioIndex_ ? &queue_ : index == videoIndex_ ? &videoQueue_ : nullptr;
    // A stream that nobody reads may not grow without bound.
    if (queue && (index == wanted || queue->size() < static_cast<size_t>(kMaxPacketQueue))) {
      queue->push_back(packet);
      if (index == wanted) return true;
      packet = av_packet_alloc();
      if (!packet) return false;
      continue;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  ended_ = true;
  return false;
}

bool AvMedia::TakeFrame(AVFrame* frame, uint8_t* direct, int room, int* written) {
  int n = frame->nb_samples;
  if (n <= 0) return true;
  if (!swr_) {
    AVChannelLayout out;
    av_channel_layout_default(&out, outChannels_);
    AVChannelLayout in;
    if (frame->ch_layout.nb_channels > 0)
      av_channel_layout_copy(&in, &frame->ch_layout);
    else
      av_channel_layout_copy(&in, &audio_->ch_layout);
    int r = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, frame->sample_rate, &in,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (r < 0 || swr_init(swr_) < 0) {
      swr_free(&swr_);
      return false;
    }
  }
  size_t frameBytes = static_cast<size_t>(outChannels_) * 2;
  // Drop what lies before the target of the last time seek.
  int drop = 0;
  int64_t pts = frame->best_effort_timestamp;
  if (probing_) {
    firstPts_ = pts;
    probing_ = false;
  }
  if (skipTo_ != INT64_MIN) {
    if (pts != AV_NOPTS_VALUE && frame->sample_rate > 0) {
      AVRational tb = format_->streams[audioIndex_]->time_base;
      int64_t samples = av_rescale_q_rnd(skipTo_ - pts, tb, AVRational{1, frame->sample_rate},
                                         static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
      drop = static_cast<int>(std::clamp<int64_t>(samples, 0, n));
    }
    if (drop < n) skipTo_ = INT64_MIN;
  }
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
  // Straight into the caller's buffer when nothing waits before it and the frame fits.
  const bool straight = pending_.empty() && static_cast<size_t>(n) * frameBytes <= static_cast<size_t>(room);
  size_t at = pending_.size();
  if (!straight) pending_.resize(at + static_cast<size_t>(n) * frameBytes);
  uint8_t* out = straight ? direct : pending_.data() + at;
  int got = swr_convert(swr_, &out, n, const_cast<const uint8_t**>(frame->extended_data), n);
  if (got < 0) {
    if (!straight) pending_.resize(at);
    return false;
  }
  int keep = std::max(0, got - drop);
  if (drop > 0 && keep > 0) std::memmove(out, out + static_cast<size_t>(drop) * frameBytes, keep * frameBytes);
  if (straight)
    *written = keep * static_cast<int>(frameBytes);
  else
    pending_.resize(at + static_cast<size_t>(keep) * frameBytes);
  return true;
}

int AvMedia::NextAudio(uint8_t* buffer, int room, int* bytes) {
  *bytes = 0;
  if (!audio_ || room <= 0) return -1;
  int written = 0;
  while (pendingAt_ == pending_.size() && written == 0) {
    int r = avcodec_receive_frame(audio_, frame_);
    if (r == 0) {
      bool ok = TakeFrame(frame_, buffer, room, &written);
      av_frame_unref(frame_);
      if (!ok) return -1;
      continue;
    }
    if (r == AVERROR_EOF) return 0;
    if (r != AVERROR(EAGAIN)) return -1;
    if (queue_.empty() && !ReadAudioPacket()) {
      if (flushed_) return 0;
      flushed_ = true;
      avcodec_send_packet(audio_, nullptr);
      continue;
    }
    AVPacket* packet = queue_.front();
    queue_.pop_front();
    // A packet the decoder refuses is skipped: damaged data loses that piece only.
    avcodec_send_packet(audio_, packet);
    av_packet_free(&packet);
  }
  if (written > 0) {
    *bytes = written;
    return 1;
  }
  size_t n = std::min(pending_.size() - pendingAt_, static_cast<size_t>(room));
  std::memcpy(buffer, pending_.data() + pendingAt_, n);
  pendingAt_ += n;
  *bytes = static_cast<int>(n);
  return 1;
}

int AvMedia::Seek(int stream, int64_t timestamp, int flags) {
  if (stream >= static_cast<int>(format_->nb_streams) || stream < -1) return -1;
  // Back to the first frame while it is kept: the decoder stands right after it already.
  if (timestamp > INT64_MIN / 2 && timestamp < INT64_MAX / 2 &&
      KeepsFirstFrameFor(stream, timestamp + StampOrigin(stream), flags))
    return 0;
  bool sound = (stream >= 0 && stream == audioIndex_ && (flags & KAV_SEEK_TIME)) || (stream == -1 && flags == 0);
  int avFlags = ((flags & KAV_SEEK_BACKWARD) || sound ? AVSEEK_FLAG_BACKWARD : 0) |
                (flags & KAV_SEEK_ANY ? AVSEEK_FLAG_ANY : 0);
  Flush();
  if (timestamp > INT64_MIN / 2 && timestamp < INT64_MAX / 2) timestamp += StampOrigin(stream);
  int64_t landing = timestamp;
  if (sound) {
    AVRational tb = stream == -1 ? AV_TIME_BASE_Q : format_->streams[stream]->time_base;
    int64_t preRoll = av_rescale_q(kSeekPreRollUs, AV_TIME_BASE_Q, tb);
    landing = timestamp > INT64_MIN + preRoll ? timestamp - preRoll : INT64_MIN;
    // Not before the start: some demuxers (AVI) refuse such a time, and the read would then go
    // on from wherever the last one stopped.
    int64_t start = stream == -1 ? format_->start_time : format_->streams[stream]->start_time;
    if (start == AV_NOPTS_VALUE) start = 0;
    landing = std::max(landing, std::min(start, timestamp));
  }
  int r = av_seek_frame(format_, stream, landing, avFlags);
  if (r < 0 && sound) r = av_seek_frame(format_, stream, landing, avFlags | AVSEEK_FLAG_ANY);
  if (r < 0) return r;
  if (!sound && stream >= 0 && stream == videoIndex_ && (flags & KAV_SEEK_BACKWARD)) LandAtOrBefore(timestamp);
  if (sound && audioIndex_ >= 0) {
    AVRational tb = format_->streams[audioIndex_]->time_base;
    skipTo_ = (stream == -1 ? av_rescale_q(timestamp, AV_TIME_BASE_Q, tb) : timestamp) + ZeroOffset();
  }
  return 0;
}

// A backward seek can land after the time asked for: indexes sort by decoding stamps (a key
// frame is shown after the B-frames that precede it), and containers without an index land on
// any packet, whose frames cannot be decoded before the next key frame. So the packets before
// the first key frame are dropped, and while that key frame is shown after the time, the seek
// goes back further, twice as far each time. The reorder depth of the decoder counts as late
// (and two frames more) too, for containers that stamp packets by their decoding order only;
// one that finds no key frame up to the end goes back too. After every retry, the start.
void AvMedia::LandAtOrBefore(int64_t timestamp) {
  const int64_t frame = std::max<int64_t>(FrameDuration(), 1);
  const int64_t reorder =
      frame * (std::max(video_->has_b_frames, format_->streams[videoIndex_]->codecpar->video_delay) + 2);
  int64_t step = frame;
  for (int attempt = 0; attempt < kMaxSeekRetries; ++attempt) {
    while (!videoQueue_.empty() && !(videoQueue_.front()->flags & AV_PKT_FLAG_KEY)) {
      av_packet_free(&videoQueue_.front());
      videoQueue_.pop_front();
    }
    bool found = !videoQueue_.empty();
    while (!found && ReadPacketOf(videoIndex_)) {
      found = (videoQueue_.back()->flags & AV_PKT_FLAG_KEY) != 0;
      if (!found) {
        av_packet_free(&videoQueue_.back());
        videoQueue_.pop_back();
      }
    }
    if (found) {
      const AVPacket* key = videoQueue_.front();
      int64_t pts = key->pts != AV_NOPTS_VALUE ? key->pts : key->dts;
      if (pts == AV_NOPTS_VALUE) return;
      if (key->pts == AV_NOPTS_VALUE || key->pts == key->dts) pts += reorder;
      if (pts <= timestamp) return;
      step = std::max(step, pts - timestamp);
    } else {
      step = std::max(step, frame * kLostKeySeekFrames);  // no key frame up to the end
    }
    Flush();
    if (av_seek_frame(format_, videoIndex_, timestamp - step, AVSEEK_FLAG_BACKWARD) < 0) break;
    step *= 2;
  }
  // Still late: from the start.
  Flush();
  av_seek_frame(format_, -1, format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time, AVSEEK_FLAG_BACKWARD);
}

int AvMedia::ReadAhead(int) {
  if (queue_.size() >= static_cast<size_t>(kMaxPacketQueue)) return 0;
  return ReadAudioPacket() ? 1 : 0;
}

int64_t AvMedia::CurrentPts(int stream) {
  if (stream < 0 || static_cast<size_t>(stream) >= lastPts_.size()) return INT64_MIN;
  if (stream == audioIndex_ && lastPts_[stream] == INT64_MIN && queue_.empty())
    ReadAudioPacket();  // where the last seek landed
  return lastPts_[stream] == INT64_MIN ? INT64_MIN : lastPts_[stream] - StampOrigin(stream);
}

}  // namespace kavmedia
