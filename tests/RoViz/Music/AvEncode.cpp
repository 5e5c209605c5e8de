/*
 * Turns 16-bit interleaved test samples into encoded packets or a muxed file held in memory with
 * FFmpeg encoders, and decodes packets back into samples. OpenEncoder sets up and opens a codec
 * context. RunEncoder pads the input to whole frames, sends them one by one, flushes the encoder
 * and hands each packet to a callback. Encode collects those packets, while EncodeFile and
 * EncodeStreams write them through an in-memory AVIO context backed by MemoryOutput. Session frees
 * its codec context when it leaves scope, and Decode uses the block alignment and extradata that
 * Encode recorded.
 */
#include "RoViz/Music/AvEncode.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace av_fixtures {

namespace {

// Converts count interleaved int16 frames into the frame's own sample format. Planar formats get
// one plane per channel. S32P scales up by 65536, so 1000 becomes 65536000. FLTP divides by 32768,
// so -32768 becomes -1.0. Any other format leaves the buffer as allocated.
void FillFrame(AVFrame* frame, const int16_t* samples, int count, int channels) {
  auto format = static_cast<AVSampleFormat>(frame->format);
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < channels; ++c) {
      int16_t v = samples[i * channels + c];
      switch (format) {
        case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c] = v; break;
        case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(frame->data[c])[i] = v; break;
        case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t*>(frame->data[c])[i] = v * 65536; break;
        case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->data[c])[i] = v / 32768.0f; break;
        default: break;
      }
    }
  }
}

// Owns one codec context and frees it on every return path of the functions below. EncodeStreams
// keeps one per stream in a vector.
struct Session {
  AVCodecContext* context = nullptr;
  ~Session() { avcodec_free_context(&context); }
};

// Returns null when no encoder has that name or when opening fails. A bitRate of 0 keeps the
// codec's default. With vbr, the quality is 4 in lambda units.
AVCodecContext* OpenEncoder(const std::string& name, int rate, int channels, int64_t bitRate, bool vbr,
                            bool globalHeader = false) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_rate = rate;
  av_channel_layout_default(&c->ch_layout, channels);
  // Takes the first format the encoder lists. FillFrame writes samples only for S16, S16P, S32P
  // and FLTP.
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (bitRate) c->bit_rate = bitRate;
  if (vbr) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = 4 * FF_QP2LAMBDA;
  }
  // A time base of 1/rate makes pts count samples, which is what RunEncoder assigns.
  c->time_base = AVRational{1, rate};
  // Set for muxers that want codec setup in the stream header rather than in the packets.
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

// Feeds the samples and calls take for every packet.
template <class Take>
bool RunEncoder(AVCodecContext* c, const std::vector<int16_t>& samples, int channels, Take take) {
  // A frame_size of 0 means the codec takes any frame length, and 1152 is used then. For example,
  // 2500 input frames at 1152 per frame give 3 frames, padded with silence to 3456.
  int frameSize = c->frame_size > 0 ? c->frame_size : 1152;
  int total = static_cast<int>(samples.size()) / channels;
  int frames = (total + frameSize - 1) / frameSize;
  std::vector<int16_t> padded(samples);
  padded.resize(static_cast<size_t>(frames) * frameSize * channels, 0);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool ok = true;
  // Pulls every packet that is ready. take sees each packet before it is unreferenced, so it must
  // copy any data it keeps.
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      take(packet);
      av_packet_unref(packet);
    }
  };
  for (int f = 0; f < frames && ok; ++f) {
    frame->nb_samples = frameSize;
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    frame->pts = static_cast<int64_t>(f) * frameSize;
    // A buffer is allocated on every pass because av_frame_unref below releases the previous one.
    if (av_frame_get_buffer(frame, 0) < 0) ok = false;
    if (ok) FillFrame(frame, padded.data() + static_cast<size_t>(f) * frameSize * channels, frameSize, channels);
    if (ok && avcodec_send_frame(c, frame) < 0) ok = false;
    av_frame_unref(frame);
    drain();
  }
  // A null frame puts the encoder into flush mode, and the drain that follows returns the packets
  // it was still holding back.
  avcodec_send_frame(c, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  return ok;
}

// Grows the vector as AVIO writes. A seek past the end followed by a write leaves zeros in the gap
// because resize zero-fills.
struct MemoryOutput {
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  static int Write(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<MemoryOutput*>(opaque);
    if (self->bytes.size() < static_cast<size_t>(self->position + size)) self->bytes.resize(self->position + size);
    std::memcpy(self->bytes.data() + self->position, data, size);
    self->position += size;
    return size;
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MemoryOutput*>(opaque);
    // AVSEEK_SIZE asks for the total size, and AVSEEK_FORCE is only a flag, so it is masked off.
    // An unknown whence leaves the position unchanged.
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(self->bytes.size());
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_SET) self->position = offset;
    else if (whence == SEEK_CUR) self->position += offset;
    else if (whence == SEEK_END) self->position = static_cast<int64_t>(self->bytes.size()) + offset;
    return self->position;
  }
};

}  // namespace

bool HasEncoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

Encoded Encode(const std::string& encoder, const std::vector<int16_t>& samples, int rate, int channels,
               int64_t bitRate, bool vbr) {
  Encoded out;
  Session s;
  s.context = OpenEncoder(encoder, rate, channels, bitRate, vbr);
  if (!s.context) return out;
  // These are read after open and before encoding so that Decode can rebuild a matching decoder
  // context.
  out.blockAlign = s.context->block_align;
  out.frameSize = s.context->frame_size;
  out.delay = s.context->initial_padding;
  if (s.context->extradata)
    out.extradata.assign(s.context->extradata, s.context->extradata + s.context->extradata_size);
  out.ok = RunEncoder(s.context, samples, channels,
                      [&](AVPacket* p) { out.packets.emplace_back(p->data, p->data + p->size); });
  return out;
}

std::vector<uint8_t> EncodeFile(const std::string& encoder, const std::string& muxer,
                                const std::vector<int16_t>& samples, int rate, int channels, int64_t bitRate,
                                bool vbr) {
  Session s;
  s.context = OpenEncoder(encoder, rate, channels, bitRate, vbr);
  if (!s.context) return {};
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, muxer.c_str(), nullptr) < 0) return {};
  MemoryOutput output;
  constexpr int kBuffer = 65536;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  // The AVIO context is writable and has no read callback. Its buffer is freed explicitly at the
  // end, before the context itself.
  format->pb = avio_alloc_context(buffer, kBuffer, 1, &output, nullptr, &MemoryOutput::Write, &MemoryOutput::Seek);
  AVStream* stream = avformat_new_stream(format, nullptr);
  avcodec_parameters_from_context(stream->codecpar, s.context);
  stream->time_base = AVRational{1, rate};
  bool ok = avformat_write_header(format, nullptr) >= 0;
  if (ok) {
    int64_t pts = 0;
    ok = RunEncoder(s.context, samples, channels, [&](AVPacket* p) {
      p->stream_index = 0;
      // A packet without pts gets a running counter that advances by frame_size per packet, so
      // 1152 gives 0, 1152, 2304.
      if (p->pts == AV_NOPTS_VALUE) p->pts = p->dts = pts;
      pts = p->pts + s.context->frame_size;
      // Converts from the encoder's 1/rate units into the stream time base, which the muxer may
      // have changed in avformat_write_header.
      av_packet_rescale_ts(p, s.context->time_base, stream->time_base);
      av_write_frame(format, p);
    });
    av_write_trailer(format);
  }
  // Flushing before the free pushes the last buffered bytes into output.bytes.
  avio_flush(format->pb);
  av_freep(&format->pb->buffer);
  avio_context_free(&format->pb);
  avformat_free_context(format);
  // On failure the bytes written so far are dropped and an empty vector is returned.
  if (!ok) return {};
  return output.bytes;
}

std::vector<uint8_t> EncodeStreams(const std::string& encoder, const std::string& muxer,
                                   const std::vector<std::vector<int16_t>>& streams, int rate, int channels,
                                   int64_t bitRate, const std::string& comment) {
  AVFormatContext* format = nullptr;
  if (streams.empty() || avformat_alloc_output_context2(&format, nullptr, muxer.c_str(), nullptr) < 0) return {};
  // The muxer decides whether encoders must put setup data in a global header, and that has to be
  // known before each encoder is opened.
  bool global = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  std::vector<Session> sessions(streams.size());
  bool ok = true;
  // Every session is opened even after one fails. The failure only stops the stream and encode
  // steps below.
  for (auto& session : sessions) {
    session.context = OpenEncoder(encoder, rate, channels, bitRate, false, global);
    ok = ok && session.context;
  }
  MemoryOutput output;
  constexpr int kBuffer = 65536;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  format->pb = avio_alloc_context(buffer, kBuffer, 1, &output, nullptr, &MemoryOutput::Write, &MemoryOutput::Seek);
  if (!comment.empty()) av_dict_set(&format->metadata, "comment", comment.c_str(), 0);
  // Streams are created only if all encoders opened, so format->streams[i] below matches
  // sessions[i].
  for (size_t i = 0; ok && i < streams.size(); ++i) {
    AVStream* stream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(stream->codecpar, sessions[i].context);
    stream->time_base = AVRational{1, rate};
  }
  ok = ok && avformat_write_header(format, nullptr) >= 0;
  for (size_t i = 0; ok && i < streams.size(); ++i) {
    AVCodecContext* c = sessions[i].context;
    AVStream* stream = format->streams[i];
    int64_t pts = 0;
    // Streams are encoded one after another, not alternately. av_interleaved_write_frame buffers
    // the packets and orders them across streams.
    ok = RunEncoder(c, streams[i], channels, [&](AVPacket* p) {
      p->stream_index = static_cast<int>(i);
      if (p->pts == AV_NOPTS_VALUE) p->pts = p->dts = pts;
      pts = p->pts + c->frame_size;
      av_packet_rescale_ts(p, c->time_base, stream->time_base);
      av_interleaved_write_frame(format, p);
    });
  }
  // The trailer is written only when every step succeeded. EncodeFile writes it whenever the
  // header succeeded.
  if (ok) av_write_trailer(format);
  avio_flush(format->pb);
  av_freep(&format->pb->buffer);
  avio_context_free(&format->pb);
  avformat_free_context(format);
  if (!ok) return {};
  return output.bytes;
}

std::vector<int16_t> Decode(const std::string& decoderName, const Encoded& encoded, int rate, int channels) {
  std::vector<int16_t> out;
  const AVCodec* codec = avcodec_find_decoder_by_name(decoderName.c_str());
  if (!codec) return out;
  Session s;
  s.context = avcodec_alloc_context3(codec);
  s.context->sample_rate = rate;
  av_channel_layout_default(&s.context->ch_layout, channels);
  s.context->block_align = encoded.blockAlign;
  // This is set for whichever decoder is named.
  s.context->bits_per_coded_sample = 4;
  if (!encoded.extradata.empty()) {
    // Extradata is given the zeroed padding that decoders need. Once attached, it belongs to the
    // context and is freed with it.
    s.context->extradata = static_cast<uint8_t*>(av_mallocz(encoded.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(s.context->extradata, encoded.extradata.data(), encoded.extradata.size());
    s.context->extradata_size = static_cast<int>(encoded.extradata.size());
  }
  if (avcodec_open2(s.context, codec, nullptr) < 0) return out;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(s.context, frame) == 0) {
      // Only S16P is read as planar, and any other format is read as interleaved int16.
      auto fmt = static_cast<AVSampleFormat>(frame->format);
      for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < channels; ++c)
          out.push_back(fmt == AV_SAMPLE_FMT_S16P ? reinterpret_cast<int16_t*>(frame->data[c])[i]
                                                  : reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c]);
    }
  };
  for (const auto& p : encoded.packets) {
    // Each packet is copied into a new packet buffer before it is sent. After each send, receive
    // collects any frames that are ready.
    av_new_packet(packet, static_cast<int>(p.size()));
    std::memcpy(packet->data, p.data(), p.size());
    avcodec_send_packet(s.context, packet);
    av_packet_unref(packet);
    receive();
  }
  // A null packet flushes the decoder, so the last receive picks up the frames it was still
  // holding.
  avcodec_send_packet(s.context, nullptr);
  receive();
  av_packet_free(&packet);
  av_frame_free(&frame);
  return out;
}

}  // namespace av_fixtures
