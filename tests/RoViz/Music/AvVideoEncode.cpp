/*
 * Builds small video files in memory for the tests. EncodeVideoClip opens the named encoder and
 * muxer and points the muxer's I/O at an Output that grows a byte vector. It sets up the video
 * stream and, when clickEvery is positive, a 44100 Hz stereo s16le PCM stream, then writes the
 * header. For each frame k, FillPicture paints the picture, Drain sends it, and the sound up to
 * the end of that frame follows; then both encoders are flushed with null frames and the trailer
 * is written. Any failure clears ok and makes the result empty; LevelOf, FrameOfLevel and
 * MeanLevel let tests recover frame indexes from decoded luma.
 */
#include "RoViz/Music/AvVideoEncode.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace av_fixtures {

namespace {

// LevelOf cycles through 50 levels, 24, 28, ..., 220, so a frame index comes back only modulo 50.
constexpr int kLevels = 50;
constexpr int kSoundRate = 44100;
// 441 samples at 44100 Hz.
constexpr int kClickSamples = 441;  // 10 ms

// The muxer's write target: bytes land at the current position, so a muxer that seeks back to
// patch a header overwrites bytes in place instead of appending.
struct Output {
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  static int Write(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<Output*>(opaque);
    // Grows the vector only when the write runs past its end; a write inside it leaves the size
    // unchanged.
    if (self->bytes.size() < static_cast<size_t>(self->position + size)) self->bytes.resize(self->position + size);
    std::memcpy(self->bytes.data() + self->position, data, size);
    self->position += size;
    return size;
  }
  // AVSEEK_SIZE asks for the total size, not a move. The AVSEEK_FORCE bit is masked off before
  // whence is matched, and any other whence leaves the position as it was.
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Output*>(opaque);
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(self->bytes.size());
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_SET) self->position = offset;
    else if (whence == SEEK_CUR) self->position += offset;
    else if (whence == SEEK_END) self->position = static_cast<int64_t>(self->bytes.size()) + offset;
    return self->position;
  }
};

// Frame 0 flashes whenever clicks are on, since 0 % n == 0: with clickEvery 10, frames 0, 10, 20
// flash.
bool Flashes(const VideoClip& clip, int k) { return clip.clickEvery > 0 && k % clip.clickEvery == 0; }

void FillPicture(AVFrame* f, const VideoClip& clip, int k) {
  if (!clip.lumas.empty()) {
    int shiftX = 0, shiftY = 0;
    // Chroma sizes follow the frame's own format: AV_CEIL_RSHIFT rounds up, so a 65-wide yuv420p
    // frame gets 33-wide chroma rows.
    av_pix_fmt_get_chroma_sub_sample(static_cast<AVPixelFormat>(f->format), &shiftX, &shiftY);
    // With lumas {16, 235}, frames alternate 16, 235, 16, ...
    const int luma = clip.lumas[static_cast<size_t>(k) % clip.lumas.size()];
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane == 0 ? f->width : AV_CEIL_RSHIFT(f->width, shiftX);
      const int h = plane == 0 ? f->height : AV_CEIL_RSHIFT(f->height, shiftY);
      for (int y = 0; y < h; ++y)
        std::memset(f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane], plane == 0 ? luma : 128, w);
    }
    return;
  }
  // Values stay within 0-255: at the lowest level 24 they span 21..27, at the flash level 235 they
  // span 232..238.
  const int level = Flashes(clip, k) ? kFlashLevel : LevelOf(k);
  for (int y = 0; y < f->height; ++y) {
    uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    // A pattern of mean 0 over every 4 x 4 block.
    for (int x = 0; x < f->width; ++x) row[x] = static_cast<uint8_t>(level + ((x + y) % 2 ? 3 : -3) * ((x / 2 + y / 2) % 2 ? 1 : -1));
  }
  // In this mode chroma is set to 128 over half the width and height rounded up, so 64x48 gives
  // 32x24.
  for (int plane = 1; plane < 3; ++plane)
    for (int y = 0; y < (f->height + 1) / 2; ++y)
      std::memset(f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane], 128, (f->width + 1) / 2);
}

// Owns the codec context and frees it on scope exit; the AVStream belongs to the format context.
struct Stream {
  AVCodecContext* context = nullptr;
  AVStream* stream = nullptr;
  ~Stream() { avcodec_free_context(&context); }
};

// Sends one frame, or nullptr to flush, then writes every packet the encoder has ready, rescaled
// from codec to stream time base. It returns false only when the send is refused. The packet is
// reused because av_interleaved_write_frame takes its reference and leaves it blank.
bool Drain(AVFormatContext* format, Stream& s, AVFrame* frame) {
  if (avcodec_send_frame(s.context, frame) < 0) return false;
  AVPacket* packet = av_packet_alloc();
  while (avcodec_receive_packet(s.context, packet) == 0) {
    packet->stream_index = s.stream->index;
    av_packet_rescale_ts(packet, s.context->time_base, s.stream->time_base);
    av_interleaved_write_frame(format, packet);
  }
  av_packet_free(&packet);
  return true;
}

}  // namespace

// For example, frame 7 gives 24 + 28 = 52, and frame 57 gives the same level.
int LevelOf(int frame) { return 24 + 4 * (frame % kLevels); }

// Rounds to the nearest step: a measured 52.6 gives (28.6 / 4) = 7.15, so frame 7.
int FrameOfLevel(double level) { return static_cast<int>(std::lround((level - 24) / 4)); }

double MeanLevel(const uint8_t* plane, int pitch, int x, int y, int w, int h) {
  double sum = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) sum += plane[static_cast<ptrdiff_t>(y + j) * pitch + x + i];
  // An empty block gives 0 rather than a division by zero; no bounds are checked.
  return w > 0 && h > 0 ? sum / (static_cast<double>(w) * h) : 0;
}

std::vector<uint8_t> EncodeVideoClip(const VideoClip& clip) {
  const AVCodec* codec = avcodec_find_encoder_by_name(clip.encoder.c_str());
  AVFormatContext* format = nullptr;
  // Returns before anything is allocated when the encoder or the muxer name is unknown.
  if (!codec || avformat_alloc_output_context2(&format, nullptr, clip.muxer.c_str(), nullptr) < 0) return {};
  Output output;
  constexpr int kBuffer = 65536;
  // avio may swap this buffer, so it is freed through format->pb->buffer at the end.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  format->pb = avio_alloc_context(buffer, kBuffer, 1, &output, nullptr, &Output::Write, &Output::Seek);
  if (!clip.comment.empty()) av_dict_set(&format->metadata, "comment", clip.comment.c_str(), 0);
  const bool global = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  Stream video;
  video.context = avcodec_alloc_context3(codec);
  AVCodecContext* c = video.context;
  c->width = clip.width;
  c->height = clip.height;
  // The time base is the inverse of the frame rate, so a picture's pts is its index: 25/1 gives
  // 1/25.
  c->time_base = AVRational{clip.rateDen, clip.rateNum};
  c->framerate = AVRational{clip.rateNum, clip.rateDen};
  const AVPixelFormat pixels = av_get_pix_fmt(clip.pixelFormat.c_str());
  c->pix_fmt = pixels;
  if (clip.fullRange) c->color_range = AVCOL_RANGE_JPEG;
  c->sample_aspect_ratio = AVRational{clip.sarNum, clip.sarDen};
  c->gop_size = 12;
  // ffv1 and mjpeg get no B-frames; the others may reorder up to 2.
  c->max_b_frames = clip.encoder == "ffv1" || clip.encoder == "mjpeg" ? 0 : 2;
  c->flags |= AV_CODEC_FLAG_QSCALE;
  // Fixed quantizer 2 through QSCALE and global_quality.
  c->global_quality = FF_QP2LAMBDA * 2;
  if (clip.interlaced) c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  if (global) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // ok turns false for an unknown pixelFormat name or a failed open.
  bool ok = pixels != AV_PIX_FMT_NONE && avcodec_open2(c, codec, nullptr) >= 0;
  if (ok) {
    video.stream = avformat_new_stream(format, nullptr);
    // Parameters are copied after the open so any extradata the encoder produced goes into the
    // stream.
    avcodec_parameters_from_context(video.stream->codecpar, c);
    video.stream->time_base = c->time_base;
    video.stream->avg_frame_rate = c->framerate;
    video.stream->sample_aspect_ratio = c->sample_aspect_ratio;
  }

  Stream sound;
  if (ok && clip.clickEvery > 0) {
    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    sound.context = avcodec_alloc_context3(pcm);
    sound.context->sample_rate = kSoundRate;
    sound.context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&sound.context->ch_layout, 2);
    sound.context->time_base = AVRational{1, kSoundRate};
    if (global) sound.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ok = avcodec_open2(sound.context, pcm, nullptr) >= 0;
    if (ok) {
      sound.stream = avformat_new_stream(format, nullptr);
      avcodec_parameters_from_context(sound.stream->codecpar, sound.context);
      sound.stream->time_base = sound.context->time_base;
    }
  }
  // The header is written only after every stream exists.
  ok = ok && avformat_write_header(format, nullptr) >= 0;

  AVFrame* picture = av_frame_alloc();
  picture->width = clip.width;
  picture->height = clip.height;
  picture->format = pixels;
  picture->color_range = c->color_range;
  // The picture buffer is allocated once. Each frame calls av_frame_make_writable because the
  // encoder may still hold a reference to the previous picture.
  ok = ok && av_frame_get_buffer(picture, 0) >= 0;
  AVFrame* samples = av_frame_alloc();
  // Counts samples per channel; it is also the pts of the next sound frame in 1/44100.
  int64_t soundAt = 0;  // samples written
  for (int k = 0; ok && k < clip.frames; ++k) {
    ok = av_frame_make_writable(picture) >= 0;
    FillPicture(picture, clip, k);
    picture->pts = k;
    picture->interlaced_frame = clip.interlaced ? 1 : 0;
    picture->top_field_first = clip.interlaced ? 1 : 0;
    ok = ok && Drain(format, video, picture);
    if (ok && sound.context) {
      // The sound up to the end of frame k, a click starting with every flash.
      const int64_t end = static_cast<int64_t>(k + 1) * kSoundRate * clip.rateDen / clip.rateNum;
      // flashAt equals the previous block's end, which is soundAt, so the click starts at the
      // block's first sample.
      const int64_t flashAt = static_cast<int64_t>(k) * kSoundRate * clip.rateDen / clip.rateNum;
      const int count = static_cast<int>(end - soundAt);
      // av_frame_get_buffer needs a frame without buffers, so the previous block is released
      // before the fields are set again.
      av_frame_unref(samples);
      samples->nb_samples = count;
      samples->format = AV_SAMPLE_FMT_S16;
      samples->sample_rate = kSoundRate;
      av_channel_layout_default(&samples->ch_layout, 2);
      // A zero count, which happens when a frame lasts less than one sample, ends the clip as a
      // failure.
      ok = count > 0 && av_frame_get_buffer(samples, 0) >= 0;
      if (ok) {
        auto* s = reinterpret_cast<int16_t*>(samples->data[0]);
        for (int i = 0; i < count; ++i) {
          const int64_t at = soundAt + i;
          const bool click = Flashes(clip, k) && at >= flashAt && at < flashAt + kClickSamples;
          // The click alternates +30000 and -30000 on every sample, with both channels equal.
          s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(click ? ((at & 1) ? 30000 : -30000) : 0);
        }
        samples->pts = soundAt;
        soundAt = end;
        ok = Drain(format, sound, samples);
      }
    }
  }
  // The null frame flushes frames held back for B-frame reordering before the trailer.
  if (ok) ok = Drain(format, video, nullptr);
  if (ok && sound.context) ok = Drain(format, sound, nullptr);
  if (ok) av_write_trailer(format);
  av_frame_free(&picture);
  av_frame_free(&samples);
  // The custom I/O context is flushed and freed by hand, before the format context it hangs from.
  avio_flush(format->pb);
  av_freep(&format->pb->buffer);
  avio_context_free(&format->pb);
  avformat_free_context(format);
  if (!ok) return {};
  return output.bytes;
}

}  // namespace av_fixtures
