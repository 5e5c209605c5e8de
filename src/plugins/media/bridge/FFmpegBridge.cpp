// The media bridge library ("FFmpeg.dll"): the 24 entry points of KavMedia.h over libav*.
// Video frames are not decoded yet: the video entries answer "no frame".
#include <cstdlib>
#include <new>

#include "plugins/media/av/AvMedia.h"

using kavmedia::AvMedia;

namespace {

AvMedia* Media(TMediaFile* file) { return file ? static_cast<AvMedia*>(file->Internal) : nullptr; }

struct VideoBuffer {
  TMediaFile* file;
};

}  // namespace

extern "C" {

KAV_MEDIA_EXPORT TMediaFile* OpenMediaFile(const char* name, intptr_t stream, const KavStreamRoutines* routines) {
  AvMedia* media = AvMedia::Open(name, stream, routines);
  return media ? &media->Record : nullptr;
}

KAV_MEDIA_EXPORT TMediaFile* OpenMediaFile2(const char*, intptr_t, const KavStreamRoutines*, int32_t) {
  return nullptr;
}

KAV_MEDIA_EXPORT void CloseMediaFile(TMediaFile* file) { delete Media(file); }

KAV_MEDIA_EXPORT void* AllocBuffer(TMediaFile* file) {
  if (!Media(file)) return nullptr;
  return new (std::nothrow) VideoBuffer{file};
}

KAV_MEDIA_EXPORT void* AllocBufferWithData(TMediaFile*, const void*, int32_t) { return nullptr; }

KAV_MEDIA_EXPORT void FreeBuffer(void* buffer) { delete static_cast<VideoBuffer*>(buffer); }

KAV_MEDIA_EXPORT int32_t ConvertFrame(TMediaFile*, void*, void*, int32_t) { return -1; }

KAV_MEDIA_EXPORT int64_t GetNextVideoFrame(TMediaFile*, void*) { return INT64_MIN; }

KAV_MEDIA_EXPORT int32_t SeekFile(TMediaFile* file, int32_t stream, int64_t timestamp, int32_t flags) {
  AvMedia* media = Media(file);
  return media ? media->Seek(stream, timestamp, flags) : -1;
}

KAV_MEDIA_EXPORT const char* GetFormatName(TMediaFile* file) {
  AvMedia* media = Media(file);
  return media ? media->FormatName() : "";
}

KAV_MEDIA_EXPORT void Flush(TMediaFile* file) {
  if (AvMedia* media = Media(file)) media->Flush();
}

KAV_MEDIA_EXPORT void FlushVideo(TMediaFile*) {}

KAV_MEDIA_EXPORT int32_t GetFrameInfo(TMediaFile*, void*, TFrameInfo*) { return 0; }

KAV_MEDIA_EXPORT int64_t GetDtsPts(TMediaFile*, void*) { return INT64_MIN; }

KAV_MEDIA_EXPORT int64_t GetDtsPts2(TMediaFile*, void*, int64_t*) { return INT64_MIN; }

KAV_MEDIA_EXPORT int32_t GetAudioInfo(TMediaFile* file, int32_t number, TAudioInfo* info) {
  AvMedia* media = Media(file);
  return media && info && media->AudioInfo(number, *info) ? 1 : 0;
}

KAV_MEDIA_EXPORT int32_t OpenAudioStream(TMediaFile* file, int32_t number) {
  AvMedia* media = Media(file);
  return media && media->OpenAudio(number) ? 1 : 0;
}

KAV_MEDIA_EXPORT void CloseAudioStream(TMediaFile* file) {
  if (AvMedia* media = Media(file)) media->CloseAudio();
}

KAV_MEDIA_EXPORT int32_t GetNextAudioFrame(TMediaFile* file, void* buffer, int32_t* bytes) {
  AvMedia* media = Media(file);
  if (!media || !buffer || !bytes) return -1;
  int got = 0;
  int r = media->NextAudio(static_cast<uint8_t*>(buffer), KAV_AUDIO_FRAME_BYTES, &got);
  *bytes = got;
  return r;
}

KAV_MEDIA_EXPORT int32_t AfterAudioSeek(TMediaFile* file, int32_t mode) {
  AvMedia* media = Media(file);
  return media ? media->ReadAhead(mode) : 0;
}

KAV_MEDIA_EXPORT int64_t GetCurrentPts(TMediaFile* file, int32_t stream) {
  AvMedia* media = Media(file);
  return media ? media->CurrentPts(stream) : INT64_MIN;
}

KAV_MEDIA_EXPORT void* CreateVideoFile(const char*, int32_t, int32_t, int32_t, int32_t) { return nullptr; }

KAV_MEDIA_EXPORT void* CreateAudioFile(const char*, int32_t, int32_t) { return nullptr; }

KAV_MEDIA_EXPORT void* CreateVideoAudioFile(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  return nullptr;
}

}  // extern "C"
