// The WMA decoder plug-in ("kavwma.dll") over libav*: Windows Media Audio in ASF files.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "plugins/media/av/AvMedia.h"
#include "plugins/media/plugin/PluginFormat.h"

using kavmedia::AvMedia;

namespace {

// Takes a file only when its format name is "asf" and AudioIndex(0) answers a non-negative index.
bool IsWma(AvMedia& media) {
  if (std::strcmp(media.FormatName(), "asf") != 0) return false;
  int index = media.AudioIndex(0);
  return index >= 0;
}

// buffer holds one frame of KAV_AUDIO_FRAME_BYTES.
struct Decoder {
  std::unique_ptr<AvMedia> media;
  KavWriteCallback write;
  void* context;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(KAV_AUDIO_FRAME_BYTES);
};

}  // namespace

extern "C" {

KAV_MEDIA_EXPORT int32_t GetMediaInfo(intptr_t stream, const KavStreamRoutines* routines, uint32_t* durationMs,
                                      uint32_t* dataStart, uint8_t* waveFormat) {
  // unique_ptr frees the media on every return.
  std::unique_ptr<AvMedia> media(AvMedia::Open("qwe.wma", stream, routines));
  TAudioInfo info;
  if (!media || !IsWma(*media) || !media->AudioInfo(0, info)) return 0;
  // Duration is in microseconds; DurationMs gives 0 when it is unknown or not positive.
  if (durationMs) *durationMs = kavmedia::DurationMs(info.Duration);
  if (dataStart) *dataStart = 0;
  if (waveFormat) kavmedia::PutPcmFormat(waveFormat, info.SampleRate, info.Channels);
  return 1;
}

KAV_MEDIA_EXPORT intptr_t CreateDecoder(intptr_t stream, const KavStreamRoutines* routines, KavWriteCallback write,
                                        void* context, intptr_t) {
  if (!write) return 0;
  // The braces value-initialise, so media starts null before reset.
  auto* decoder = new (std::nothrow) Decoder{};
  if (!decoder) return 0;
  decoder->media.reset(AvMedia::Open("qwe.wma", stream, routines));
  // Deleting the decoder also frees media through its unique_ptr.
  if (!decoder->media || !IsWma(*decoder->media) || !decoder->media->OpenAudio(0)) {
    delete decoder;
    return 0;
  }
  decoder->write = write;
  decoder->context = context;
  return reinterpret_cast<intptr_t>(decoder);
}

// Deleting a null handle does nothing.
KAV_MEDIA_EXPORT void DestroyDecoder(intptr_t handle) { delete reinterpret_cast<Decoder*>(handle); }

KAV_MEDIA_EXPORT void Decode(intptr_t handle) {
  auto* decoder = reinterpret_cast<Decoder*>(handle);
  if (!decoder) return;
  int bytes = 0;
  // Writes only when NextAudio answers positive with some bytes; otherwise nothing is written,
  // which ends RunPlugin's decode loop.
  if (decoder->media->NextAudio(decoder->buffer.data(), static_cast<int>(decoder->buffer.size()), &bytes) > 0 && bytes > 0)
    decoder->write(decoder->context, decoder->buffer.data(), bytes);
}

KAV_MEDIA_EXPORT void SetPosition(intptr_t handle, uint32_t* ms) {
  auto* decoder = reinterpret_cast<Decoder*>(handle);
  if (!decoder || !ms) return;
  AvMedia& media = *decoder->media;
  const TMediaFile& r = media.Record;
  // The audio time base is AudioTimeBaseNum / AudioTimeBaseDen seconds per stamp; a non-positive
  // part refuses the seek.
  if (r.AudioTimeBaseNum <= 0 || r.AudioTimeBaseDen <= 0) return;
  double t = *ms * 1000.0;
  if (r.StartTime != INT64_MIN) t += static_cast<double>(r.StartTime);
  // Milliseconds become microseconds, shifted by the start time, then seconds divided by the time
  // base. With 1500 ms, start 0 and base 1/1000: 1.5 s gives stamp 1500. *ms is not updated.
  auto stamp = static_cast<int64_t>(std::nearbyint(t / 1e6 / r.AudioTimeBaseNum * r.AudioTimeBaseDen));
  media.Seek(r.AudioStream, stamp, KAV_SEEK_TIME);
}

}  // extern "C"
