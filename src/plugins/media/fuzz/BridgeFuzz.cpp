// The media bridge library on any bytes: opening under a container name the first byte picks,
// the sound of every audio stream, a time seek and more sound.
#include "plugins/media/fuzz/MemoryRoutines.h"

extern "C" {
TMediaFile* OpenMediaFile(const char*, intptr_t, const KavStreamRoutines*);
void CloseMediaFile(TMediaFile*);
int32_t GetAudioInfo(TMediaFile*, int32_t, TAudioInfo*);
int32_t OpenAudioStream(TMediaFile*, int32_t);
int32_t GetNextAudioFrame(TMediaFile*, void*, int32_t*);
int32_t SeekFile(TMediaFile*, int32_t, int64_t, int32_t);
int32_t AfterAudioSeek(TMediaFile*, int32_t);
int64_t GetCurrentPts(TMediaFile*, int32_t);
void Flush(TMediaFile*);
const char* GetFormatName(TMediaFile*);
}

namespace {

// The first input byte picks one of these eight names by its remainder mod 8: byte 0x0D gives 13 %
// 8 = 5, "qwe.ts". The last name has no extension.
const char* const kNames[] = {"qwe.mkv", "qwe.mp4", "qwe.wma", "qwe.ogg", "qwe.avi", "qwe.ts", "qwe.flv", "qwe"};
// One buffer of KAV_AUDIO_FRAME_BYTES, reused for every frame of every input.
uint8_t gFrame[KAV_AUDIO_FRAME_BYTES];

// Reads frames until the library answers 0 or less or the shared budget runs out. A frame size
// outside 1..KAV_AUDIO_FRAME_BYTES traps. Every call for one input draws on the same budget, so
// the total can pass kMaxOutput by at most one frame.
void Drain(TMediaFile* file, int64_t& budget) {
  int32_t bytes = 0;
  while (budget > 0 && GetNextAudioFrame(file, gFrame, &bytes) > 0) {
    if (bytes <= 0 || bytes > KAV_AUDIO_FRAME_BYTES) __builtin_trap();
    budget -= bytes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte. The cap keeps each run short.
  if (size < 1 || size > media_fuzz::kMaxInput) return 0;
  // The file is what follows the selector byte.
  media_fuzz::Memory memory{data + 1, static_cast<int64_t>(size - 1)};
  TMediaFile* file = OpenMediaFile(kNames[data[0] % 8], reinterpret_cast<intptr_t>(&memory), &media_fuzz::kRoutines);
  if (!file) return 0;
  GetFormatName(file);
  int64_t budget = media_fuzz::kMaxOutput;
  // At most four audio streams are tried per input.
  for (int32_t n = 0; n < file->AudioStreams && n < 4; ++n) {
    TAudioInfo info;
    if (GetAudioInfo(file, n, &info) <= 0 || OpenAudioStream(file, n) <= 0) continue;
    // An opened stream must report 16-bit mono or stereo.
    if (info.Channels < 1 || info.Channels > 2 || info.BitsPerSample != 16) __builtin_trap();
    Drain(file, budget);
    Flush(file);
    SeekFile(file, file->AudioStream, 0, KAV_SEEK_TIME);
    AfterAudioSeek(file, 0);
    GetCurrentPts(file, file->AudioStream);
    Drain(file, budget);
    Flush(file);
    // A second seek, with stream -1 and flags 0, followed by more sound.
    SeekFile(file, -1, 500000, 0);
    Drain(file, budget);
  }
  CloseMediaFile(file);
  return 0;
}
