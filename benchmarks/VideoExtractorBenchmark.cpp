// Every frame of a 10 s 1920 x 1080 MPEG-4 clip (25 fps) into the planes of a T3DYUV: through
// the video source and the frame extractor (the bridge library decoding on the extractor's
// thread, the caller taking each frame as it comes), against a plain libavformat/libavcodec
// decode loop copying each frame into the same planes, with the same decoder threading. The
// ratio of the two times is what counts (target: the extractor at 0.85 x the plain loop's
// frame rate or better). Runs on SDL's offscreen driver unless another is asked for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "KavLib2/3DEngine/oxHeadlessScreen.h"
#include "KavLib2/3DEngine/oxYUVTextures.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/Video/oxKavVideoExtractor.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "RoViz/Music/FFMpegVideoSource.h"
#include "RoViz/oxStream.h"
#include "LibavMemoryInput.h"

namespace {

using kavbench::FreeMemoryIo;
using kavbench::MemoryInput;
using kavbench::NewMemoryIo;

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 250;
constexpr double kFrameMs = 40;


const std::vector<uint8_t>& Clip() {
  static const std::vector<uint8_t>* clip = [] {
    av_fixtures::VideoClip c;
    c.encoder = "mpeg4";
    c.muxer = "mp4";
    c.width = kWidth;
    c.height = kHeight;
    c.frames = kFrames;
    return new std::vector<uint8_t>(av_fixtures::EncodeVideoClip(c));
  }();
  return *clip;
}

TRef<T3DYUV> Planes(THeadlessScreen& headless) {
  if (!headless.Screen || !headless.Screen->IsReady()) return nullptr;
  TRef<T3DYUV> yuv = CreateVideoTexture(headless.Screen.get(), nullptr, kWidth, kHeight, false);
  return yuv && yuv->Texture(0) ? yuv : nullptr;
}

void BM_ClipThroughSourceAndExtractor(benchmark::State& state) {
  THeadlessScreen headless;  // the run's own: it undoes everything it started when the run ends
  TRef<T3DYUV> a = Planes(headless), b = Planes(headless);
  if (!a || !b || Clip().empty()) {
    state.SkipWithError("no GL device or no clip");
    return;
  }
  auto stream = MakeRef<TMemoryStream>();
  stream->Write(std::span<const uint8_t>(Clip()), static_cast<int32_t>(Clip().size()));
  TRef<TFrameSource> source = CreateFFMpegVideoSource(stream.detach(), true, u"clip.mp4");
  if (!source) {
    state.SkipWithError("the clip does not open");
    return;
  }
  auto extractor = MakeRef<TKavVideoExtractor>(source.get(), false);
  extractor->RecycleImage(a.get());
  extractor->RecycleImage(b.get());
  int64_t missed = 0;
  for (auto _ : state) {
    extractor->SeekTo(0, true);
    for (int k = 0; k < kFrames; ++k) {
      // Frame k is queued, next or being decoded: wait on the monitor until it is queued,
      // without asking for another (as a drawing thread would sleep until its next frame).
      extractor->Lock();
      for (;;) {
        const std::vector<int64_t> queued = extractor->QueuedFrames();
        if (std::find(queued.begin(), queued.end(), k) != queued.end()) break;
        extractor->Wait();
      }
      extractor->Unlock();
      TVideoFrameEntry entry;
      extractor->TakeFrame(k * kFrameMs, entry);
      if (entry.Frame != k) ++missed;
      extractor->PutFrame(entry);
    }
  }
  extractor->StopAndClear();
  a->ReleaseTextures();
  b->ReleaseTextures();
  state.counters["missed"] = double(missed);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ClipThroughSourceAndExtractor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void CopyInto(T3DYUV* yuv, const AVFrame* frame) {
  yuv->Lock();
  for (int plane = 0; plane < 3; ++plane) {
    auto* bitmap = static_cast<TSysBitmap*>(yuv->LockPlane(plane));
    const int w = std::min(plane ? (frame->width + 1) / 2 : frame->width, bitmap->Width);
    const int h = std::min(plane ? (frame->height + 1) / 2 : frame->height, bitmap->Height);
    for (int y = 0; y < h; ++y)
      std::memcpy(bitmap->Row8(y), frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane], w);
    yuv->UnlockPlane(plane, bitmap);
  }
  yuv->Stale = 0;
  yuv->Unlock();
}

void BM_ClipThroughPlainLibav(benchmark::State& state) {
  THeadlessScreen headless;  // the run's own: it undoes everything it started when the run ends
  TRef<T3DYUV> yuv = Planes(headless);
  if (!yuv || Clip().empty()) {
    state.SkipWithError("no GL device or no clip");
    return;
  }
  MemoryInput input{&Clip()};
  AVIOContext* io = NewMemoryIo(input);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  avformat_open_input(&format, "clip.mp4", nullptr, nullptr);
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[index]->codecpar);
  decoder->thread_count = 0;
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t frames = 0;
  for (auto _ : state) {
    av_seek_frame(format, index, 0, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder);
    auto drain = [&] {
      while (avcodec_receive_frame(decoder, frame) == 0) {
        CopyInto(yuv.get(), frame);
        ++frames;
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index) avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
      drain();
    }
    avcodec_send_packet(decoder, nullptr);
    drain();
  }
  state.counters["frames"] = double(frames) / double(state.iterations());
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  FreeMemoryIo(io);
  yuv->ReleaseTextures();
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ClipThroughPlainLibav)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
