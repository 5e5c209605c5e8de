// A 1920 x 1080 clip opened through the video source and its frame 0 read (what a clip's
// slide readies before it plays: the bridge's open, the stream information, the interlace probe
// of MP4 and the first decode), against the plain libavformat/libavcodec open of the same bytes
// decoding its first frame once with the same decoder threading, in the same run. The ratio is
// what counts; process_cpu_ms is the CPU time of all the process's threads (the decoder's own
// threads too) per iteration. Arguments: 0 H.264 in MP4 (probed at its opening; MPEG-4 Visual
// when there is no H.264 encoder), 1 MPEG-4 Visual in AVI, 2 MJPEG in AVI (neither probed).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "RoViz/Graphics/Video/MemoryYUVImage.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "RoViz/Music/FFMpegVideoSource.h"
#include "RoViz/oxStream.h"
#include "LibavMemoryInput.h"

namespace {

using kavbench::FreeMemoryIo;
using kavbench::MemoryInput;
using kavbench::NewMemoryIo;

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 25;

const std::vector<uint8_t>& Clip(int kind) {
  static std::vector<uint8_t>* clips[3] = {};
  if (!clips[kind]) {
    av_fixtures::VideoClip c;
    c.muxer = kind == 0 ? "mp4" : "avi";
    c.encoder = kind == 0 ? "libx264" : kind == 1 ? "mpeg4" : "mjpeg";
    if (kind == 2) c.pixelFormat = "yuvj420p";
    c.width = kWidth;
    c.height = kHeight;
    c.frames = kFrames;
    auto bytes = av_fixtures::EncodeVideoClip(c);
    if (bytes.empty() && kind == 0) {
      c.encoder = "mpeg4";
      bytes = av_fixtures::EncodeVideoClip(c);
    }
    clips[kind] = new std::vector<uint8_t>(std::move(bytes));
  }
  return *clips[kind];
}

void BM_ClipOpenToFirstFrame(benchmark::State& state) {
  const std::vector<uint8_t>& clip = Clip(int(state.range(0)));
  if (clip.empty()) {
    state.SkipWithError("no clip");
    return;
  }
  TMemoryYUVImage image(kWidth, kHeight);
  const double cpu = ProcessCpuMs();
  for (auto _ : state) {
    auto stream = MakeRef<TMemoryStream>();
    stream->Write(std::span<const uint8_t>(clip), static_cast<int32_t>(clip.size()));
    TRef<TFrameSource> source = CreateFFMpegVideoSource(stream.detach(), true, state.range(0) == 0 ? u"c.mp4" : u"c.avi");
    if (!source || !source->GetFrame(0, &image)) {
      state.SkipWithError("the clip does not open");
      return;
    }
  }
  state.counters["process_cpu_ms"] = (ProcessCpuMs() - cpu) / double(state.iterations());
  ShutdownBridge();
}
BENCHMARK(BM_ClipOpenToFirstFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_ClipOpenToFirstFramePlainLibav(benchmark::State& state) {
  const std::vector<uint8_t>& clip = Clip(int(state.range(0)));
  if (clip.empty()) {
    state.SkipWithError("no clip");
    return;
  }
  const double cpu = ProcessCpuMs();
  for (auto _ : state) {
    MemoryInput input{&clip};
    AVIOContext* io = NewMemoryIo(input);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    bool got = false;
    if (avformat_open_input(&format, "clip", nullptr, nullptr) == 0) {
      avformat_find_stream_info(format, nullptr);
      const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      const AVCodec* codec = index >= 0 ? avcodec_find_decoder(format->streams[index]->codecpar->codec_id) : nullptr;
      AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
      if (decoder && avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) >= 0) {
        decoder->thread_count = 0;
        decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(decoder, codec, nullptr) == 0) {
          AVPacket* packet = av_packet_alloc();
          AVFrame* frame = av_frame_alloc();
          while (!got && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
            got = avcodec_receive_frame(decoder, frame) == 0;
          }
          if (!got) {
            avcodec_send_packet(decoder, nullptr);
            got = avcodec_receive_frame(decoder, frame) == 0;
          }
          av_frame_free(&frame);
          av_packet_free(&packet);
        }
      }
      avcodec_free_context(&decoder);
      avformat_close_input(&format);
    }
    FreeMemoryIo(io);
    if (!got) {
      state.SkipWithError("no frame");
      return;
    }
  }
  state.counters["process_cpu_ms"] = (ProcessCpuMs() - cpu) / double(state.iterations());
}
BENCHMARK(BM_ClipOpenToFirstFramePlainLibav)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
