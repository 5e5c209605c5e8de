// Sound through the media bridge library against a plain libav decode loop in the same run:
// a 30 s 128 kbit/s stereo AAC file in an M4A container, 44.1 kHz (the mixer's rate, so no
// resampling on either side). The reference demuxes from memory, decodes and converts to
// interleaved 16-bit samples; the bridge path is the program's: media info through the decoder
// opener, then the bridge converter's whole output. The bridge should reach at least 0.9 x the
// reference's throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "RoViz/Music/AvEncode.h"
#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "LibavMemoryInput.h"

namespace {

using kavbench::FreeMemoryIo;
using kavbench::MemoryInput;
using kavbench::NewMemoryIo;

const std::vector<uint8_t>& M4a() {
  static const std::vector<uint8_t> bytes = [] {
    const int rate = 44100, seconds = 30;
    std::vector<int16_t> samples(static_cast<size_t>(rate) * seconds * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < samples.size() / 2; ++i) {
      noise = noise * 1103515245 + 12345;
      double t = static_cast<double>(i) / rate;
      double v = 9000 * std::sin(2 * M_PI * 440 * t) + 4000 * std::sin(2 * M_PI * 1234 * t) +
                 static_cast<int>((noise >> 16) % 3001) - 1500;
      samples[2 * i] = static_cast<int16_t>(v);
      samples[2 * i + 1] = static_cast<int16_t>(v * 0.7);
    }
    return av_fixtures::EncodeStreams("aac", "ipod", {samples}, rate, 2, 128000);
  }();
  return bytes;
}

void PlainLibavDecode(benchmark::State& state) {
  const auto& file = M4a();
  if (file.empty()) return state.SkipWithError("no AAC encoder");
  std::vector<int16_t> out(1 << 16);
  for (auto _ : state) {
    MemoryInput input{&file};
    AVIOContext* io = NewMemoryIo(input);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    avformat_open_input(&format, "bench.m4a", nullptr, nullptr);
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[index]->codecpar);
    avcodec_open2(context, codec, nullptr);
    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, context->sample_rate, &context->ch_layout,
                        context->sample_fmt, context->sample_rate, 0, nullptr);
    swr_init(swr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t total = 0;
    auto receive = [&] {
      while (avcodec_receive_frame(context, frame) == 0) {
        auto* o = reinterpret_cast<uint8_t*>(out.data());
        total += static_cast<size_t>(swr_convert(swr, &o, frame->nb_samples,
                                                 const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples));
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index) {
        avcodec_send_packet(context, packet);
        receive();
      }
      av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    receive();
    benchmark::DoNotOptimize(total);
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    FreeMemoryIo(io);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(PlainLibavDecode)->Unit(benchmark::kMillisecond);

void BridgeConverter(benchmark::State& state) {
  const auto& file = M4a();
  if (file.empty()) return state.SkipWithError("no AAC encoder");
  InstallDecoderOpener();
  if (!InitFFMpegDecoder()) {
    DoneDecoderOpener();
    return state.SkipWithError("no bridge library");
  }
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteBuf(file.data(), static_cast<int32_t>(file.size()));
  for (auto _ : state) {
    TMediaInfo info;
    // As the player's channels do: a file whose media information did not resolve (no source
    // type) gets no converter.
    if (!TMediaInfoExtractor::GetMediaInfo(stream.get(), u"bench.m4a", info) || info.SourceType() == 0) {
      state.SkipWithError("the media information of the AAC file did not resolve");
      break;
    }
    TRef<TWavConverter> converter = ConverterFactory(u"bench.m4a", info);
    converter->Stream = stream.get();
    converter->Open(info);
    TLocalBuffer& out = converter->OutputBuffer();
    size_t total = 0;
    while (converter->ReadData(16384)) {
      total += out.Used();
      out.Consume(out.Used());
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  UnloadDecoders();
  ShutdownBridge();
  // Counted: a second run of this benchmark installs the opener again only when this one is
  // undone (setting the hook to null left the count up, and the next run had no opener).
  DoneDecoderOpener();
}
BENCHMARK(BridgeConverter)->Unit(benchmark::kMillisecond);

}  // namespace
