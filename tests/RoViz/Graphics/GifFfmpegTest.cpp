// GIFs made by FFmpeg's encoder (real LZW strings, sub-rectangles and transparency between
// frames) decode to what FFmpeg's own decoder shows, frame by frame.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <string>
#include <vector>

#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Graphics/oxFPReadGIF.h"

namespace {

// The test picture is 24 x 16 pixels over six frames at 1/10 s each. The four colours are A8R8G8B8
// values, the same form the decoded frames are compared in.
constexpr int kW = 24, kH = 16, kFrames = 6;
const uint32_t kColors[4] = {0xFF202020u, 0xFFE03010u, 0xFF10C040u, 0xFF3050F0u};

// A square moving over a striped background, in 4 palette colours.
uint8_t IndexAt(int frame, int x, int y) {
  // A 6 x 6 square of index 3 covers rows 4 to 9 and moves 3 pixels right each frame. Behind it,
  // stripes 4 pixels wide cycle through indices 0, 1, 2 and shift by one stripe from frame 4 on.
  if (x >= frame * 3 && x < frame * 3 + 6 && y >= 4 && y < 10) return 3;
  return uint8_t((x / 4 + (frame > 3 ? 1 : 0)) % 3);
}

// AVIO write callback: it appends each buffer to the std::string passed as opaque and reports
// every byte as written.
int WritePacket(void* opaque, uint8_t* buffer, int size) {
  static_cast<std::string*>(opaque)->append(reinterpret_cast<const char*>(buffer), size_t(size));
  return size;
}

std::string EncodeWithFfmpeg() {
  std::string out;
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "gif", nullptr) < 0) return {};
  const int ioSize = 4096;
  // Output goes through a custom AVIO context into out instead of a file; write_flag 1 makes the
  // context writable.
  oc->pb = avio_alloc_context(static_cast<unsigned char*>(av_malloc(ioSize)), ioSize, 1, &out, nullptr,
                              &WritePacket, nullptr);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
  AVStream* stream = avformat_new_stream(oc, nullptr);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kW;
  c->height = kH;
  c->pix_fmt = AV_PIX_FMT_PAL8;
  c->time_base = AVRational{1, 10};
  bool ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, c) >= 0;
  stream->time_base = c->time_base;
  ok = ok && avformat_write_header(oc, nullptr) >= 0;
  AVPacket* packet = av_packet_alloc();
  // Pulls every packet the encoder has ready, moves its timestamps to the stream's time base and
  // hands it to the muxer.
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) >= 0) {
      av_packet_rescale_ts(packet, c->time_base, stream->time_base);
      packet->stream_index = 0;
      av_interleaved_write_frame(oc, packet);
    }
  };
  for (int i = 0; ok && i < kFrames; ++i) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_PAL8;
    frame->width = kW;
    frame->height = kH;
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) frame->data[0][y * frame->linesize[0] + x] = IndexAt(i, x, y);
    auto* palette = reinterpret_cast<uint32_t*>(frame->data[1]);
    // PAL8 keeps its 256-entry palette in data[1]; the entries past the four in use are opaque
    // black.
    for (int p = 0; p < 256; ++p) palette[p] = p < 4 ? kColors[p] : 0xFF000000u;
    frame->pts = i;
    ok = avcodec_send_frame(c, frame) >= 0;
    av_frame_free(&frame);
    drain();
  }
  // A null frame flushes the encoder, so drain receives the packets it is still holding.
  avcodec_send_frame(c, nullptr);
  drain();
  if (ok) av_write_trailer(oc);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  // pb->buffer is freed instead of the pointer first allocated, because AVIO may have replaced its
  // buffer.
  av_freep(&oc->pb->buffer);
  avio_context_free(&oc->pb);
  avformat_free_context(oc);
  // Returns empty on any failure, which the test checks for.
  return ok ? out : std::string();
}

struct Reader {
  const std::string* bytes;
  size_t at;
};

int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* r = static_cast<Reader*>(opaque);
  // at never passes the size, so the subtraction cannot wrap. At the end, AVERROR_EOF tells the
  // demuxer there is nothing more to read.
  const size_t n = std::min(size_t(size), r->bytes->size() - r->at);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, r->bytes->data() + r->at, n);
  r->at += n;
  return int(n);
}

// FFmpeg's decode: each frame as "A8R8G8B8" values.
std::vector<std::vector<uint32_t>> DecodeWithFfmpeg(const std::string& gif) {
  std::vector<std::vector<uint32_t>> frames;
  Reader reader{&gif, 0};
  const int ioSize = 4096;
  // write_flag 0 makes this a read-only context over the bytes. The GIF demuxer is forced because
  // there is no file name to probe.
  AVIOContext* io = avio_alloc_context(static_cast<unsigned char*>(av_malloc(ioSize)), ioSize, 0, &reader,
                                       &ReadPacket, nullptr, nullptr);
  AVFormatContext* ic = avformat_alloc_context();
  ic->pb = io;
  if (avformat_open_input(&ic, nullptr, av_find_input_format("gif"), nullptr) < 0) {
    // On failure avformat_open_input frees the format context but not a caller's AVIO context, so
    // only io is freed here.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return frames;
  }
  avformat_find_stream_info(ic, nullptr);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_GIF);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(c, ic->streams[0]->codecpar);
  avcodec_open2(c, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(c, frame) >= 0) {
      std::vector<uint32_t> pixels(size_t(kW) * kH);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          uint32_t v = 0;
          // BGRA bytes copied into a uint32_t read back as A8R8G8B8 on a little-endian machine. A
          // PAL8 pixel is looked up in the frame's palette, and any other format leaves the pixel
          // at 0.
          if (frame->format == AV_PIX_FMT_BGRA) {
            std::memcpy(&v, frame->data[0] + y * frame->linesize[0] + x * 4, 4);
          } else if (frame->format == AV_PIX_FMT_PAL8) {
            std::memcpy(&v, frame->data[1] + 4 * frame->data[0][y * frame->linesize[0] + x], 4);
          }
          pixels[size_t(y * kW + x)] = v;
        }
      frames.push_back(std::move(pixels));
    }
  };
  while (av_read_frame(ic, packet) >= 0) {
    avcodec_send_packet(c, packet);
    av_packet_unref(packet);
    take();
  }
  // A null packet flushes the decoder so that take collects the frames it still holds.
  avcodec_send_packet(c, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  // avformat_close_input does not free a custom AVIO context, so io is freed after it.
  avformat_close_input(&ic);
  av_freep(&io->buffer);
  avio_context_free(&io);
  return frames;
}

TEST(GifFromFfmpeg, FramesMatchFfmpegsOwnDecode) {
  InitBitmapUnits();
  InitSysImage();
  InitGifReader();
  const std::string gif = EncodeWithFfmpeg();
  ASSERT_FALSE(gif.empty());
  const std::vector<std::vector<uint32_t>> reference = DecodeWithFfmpeg(gif);
  ASSERT_EQ(reference.size(), size_t(kFrames));
  // The frames differ, so the comparison below sees each one.
  EXPECT_NE(reference[0], reference[kFrames - 1]);

  auto stream = StreamOf(gif);
  // The name carries a "|framesatlas" suffix; the width check that follows confirms every frame is
  // laid side by side in one bitmap.
  TRef<TBitmapStore> atlas = LoadImageStore(stream.get(), u"C:\\f.gif|framesatlas", false);
  ASSERT_TRUE(atlas);
  ASSERT_EQ(atlas->ImageParams().Width, kW * kFrames);
  const std::vector<uint8_t> bytes = PixelsOf(atlas->GetMipLevel(0, nullptr, nullptr));
  // Rewound so that the video source reads the same GIF from its start.
  stream->SetPosition(0);
  auto video = MakeRef<TGifVideoSource>(stream.get(), false, u"C:\\f.gif");
  ASSERT_TRUE(video->PrepareFrames());
  ASSERT_EQ(video->FrameCount(), kFrames);
  // Frames are checked last first, so each render asks for an earlier frame than the one before
  // it.
  for (int n = kFrames - 1; n >= 0; --n) {
    SCOPED_TRACE(n);
    std::vector<uint32_t> block(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      std::memcpy(&block[size_t(y * kW)], bytes.data() + (size_t(y) * kW * kFrames + size_t(n) * kW) * 4, kW * 4);
    EXPECT_EQ(block, reference[size_t(n)]);
    TGifCanvas canvas = video->RenderFrame(n);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(*canvas, reference[size_t(n)]);
  }
  DoneGifReader();
  DoneSysImage();
}

}  // namespace
