// The Ogg Vorbis decoder plug-in ("kavogg.dll") over libvorbisfile. Streams of more than two
// channels are refused (the bridge library mixes those down).
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <new>

#include "plugins/media/KavMedia.h"
#include "plugins/media/plugin/PluginFormat.h"

namespace {

// Bytes asked of libvorbisfile per read; Decode reads until it has some.
constexpr int kReadBytes = 16384;
// Holes and damaged pages passed over in one Decode before it gives up.
constexpr int kMaxBadReads = 64;

// The context libvorbisfile hands to the callbacks. Its address must not change while an
// OggVorbis_File uses it, so Decoder keeps it as a member and GetMediaInfo keeps it until
// ov_clear.
struct Source {
  intptr_t stream;
  const KavStreamRoutines* routines;
};

// Answers whole items only, as fread does: size 4 with 10 bytes read answers 2. A failed or empty
// read answers 0.
size_t ReadSource(void* ptr, size_t size, size_t count, void* data) {
  auto* s = static_cast<Source*>(data);
  if (size == 0 || count == 0) return 0;
  int64_t got = s->routines->read64(s->stream, ptr, static_cast<int64_t>(size * count));
  return got <= 0 ? 0 : static_cast<size_t>(got) / size;
}

// Any whence other than SEEK_SET or SEEK_CUR is taken as the end.
int SeekSource(void* data, ogg_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(data);
  int origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2;
  // The table's end origin counts back from the end: size - offset.
  int64_t r = s->routines->seek64(s->stream, origin == 2 ? -offset : offset, origin);
  // libvorbisfile wants 0 on success, not the new position.
  return r < 0 ? -1 : 0;
}

long TellSource(void* data) {
  auto* s = static_cast<Source*>(data);
  return static_cast<long>(s->routines->tell64(s->stream));
}

// With no close callback, libvorbisfile leaves the stream to the caller.
const ov_callbacks kCallbacks = {&ReadSource, &SeekSource, nullptr, &TellSource};

// channels is fixed at open, and Decode checks each read against it. buffer holds one ov_read.
struct Decoder {
  Source source;
  OggVorbis_File file;
  KavWriteCallback write;
  void* context;
  int channels;
  char buffer[kReadBytes];
};

// Rewinds first, and refuses null routines or a stream that cannot seek. Only mono or stereo with
// a positive rate is kept; any other stream is cleared before false, so a false answer leaves
// nothing to clear.
bool OpenFile(Source& source, OggVorbis_File& file) {
  if (!source.routines || source.routines->seek64(source.stream, 0, 0) < 0) return false;
  if (ov_open_callbacks(&source, &file, nullptr, 0, kCallbacks) != 0) return false;
  vorbis_info* info = ov_info(&file, -1);
  if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
    ov_clear(&file);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

KAV_MEDIA_EXPORT int32_t GetMediaInfo(intptr_t stream, const KavStreamRoutines* routines, uint32_t* durationMs,
                                      uint32_t* dataStart, uint8_t* waveFormat) {
  Source source{stream, routines};
  OggVorbis_File file;
  if (!OpenFile(source, file)) return 0;
  vorbis_info* info = ov_info(&file, -1);
  // A negative total (an error) reports 0. Otherwise seconds become microseconds for DurationMs:
  // 2.5004 s gives 2500400 us, then 2500 ms.
  double seconds = ov_time_total(&file, -1);
  if (durationMs) *durationMs = seconds > 0 ? kavmedia::DurationMs(static_cast<int64_t>(std::llround(seconds * 1e6))) : 0;
  if (dataStart) *dataStart = 0;
  if (waveFormat) kavmedia::PutPcmFormat(waveFormat, static_cast<uint32_t>(info->rate), static_cast<uint16_t>(info->channels));
  // info was read before this, as ov_clear releases it.
  ov_clear(&file);
  return 1;
}

KAV_MEDIA_EXPORT intptr_t CreateDecoder(intptr_t stream, const KavStreamRoutines* routines, KavWriteCallback write,
                                        void* context, intptr_t) {
  if (!write) return 0;
  auto* decoder = new (std::nothrow) Decoder;
  if (!decoder) return 0;
  decoder->source = Source{stream, routines};
  // OpenFile has already cleared the file when it fails.
  if (!OpenFile(decoder->source, decoder->file)) {
    delete decoder;
    return 0;
  }
  decoder->write = write;
  decoder->context = context;
  decoder->channels = ov_info(&decoder->file, -1)->channels;
  return reinterpret_cast<intptr_t>(decoder);
}

KAV_MEDIA_EXPORT void DestroyDecoder(intptr_t handle) {
  auto* decoder = reinterpret_cast<Decoder*>(handle);
  if (!decoder) return;
  ov_clear(&decoder->file);
  delete decoder;
}

KAV_MEDIA_EXPORT void Decode(intptr_t handle) {
  auto* decoder = reinterpret_cast<Decoder*>(handle);
  if (!decoder) return;
  for (int bad = 0; bad < kMaxBadReads;) {
    int section = 0;
    // Asks for little-endian (0), 16-bit (2), signed (1) samples; got is the byte count.
    long got = ov_read(&decoder->file, decoder->buffer, kReadBytes, 0, 2, 1, &section);
    if (got > 0) {
      // A chained stream whose later link changes the layout is not followed.
      vorbis_info* info = ov_info(&decoder->file, section);
      // A link with another channel count ends the call without writing.
      if (!info || info->channels != decoder->channels) return;
      decoder->write(decoder->context, decoder->buffer, static_cast<int32_t>(got));
      return;
    }
    if (got == 0 || got != OV_HOLE) return;  // the end, or damage the file cannot pass
    // Only holes are retried; after kMaxBadReads of them Decode returns without writing.
    ++bad;
  }
}

KAV_MEDIA_EXPORT void SetPosition(intptr_t handle, uint32_t* ms) {
  auto* decoder = reinterpret_cast<Decoder*>(handle);
  if (!decoder || !ms) return;
  // Milliseconds become seconds, 1500 becoming 1.5. On failure *ms is left as it was.
  if (ov_time_seek(&decoder->file, *ms / 1000.0) != 0) return;
  double reached = ov_time_tell(&decoder->file);
  // Reports the position actually reached, rounded to milliseconds.
  if (reached >= 0) *ms = static_cast<uint32_t>(std::llround(reached * 1000.0));
}

}  // extern "C"
