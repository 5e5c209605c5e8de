// The media bridge library ("FFmpeg.dll"): the 24 entry points of KavMedia.h over libav*.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plugins/media/av/AvMedia.h"

using kavmedia::AvMedia;

namespace {

AvMedia* Media(TMediaFile* file) { return file ? static_cast<AvMedia*>(file->Internal) : nullptr; }

// A video frame buffer: the public view first, then the decoded (or converted) frame.
struct VideoBuffer {
  TVideoFrame view{};
  TMediaFile* file = nullptr;
  AVFrame* frame = nullptr;   // owns the pictures the view points into
  SwsContext* sws = nullptr;  // of ConvertFrame into this buffer
  int64_t pts = INT64_MIN;

  ~VideoBuffer() {
    av_frame_free(&frame);
    sws_freeContext(sws);
  }
};
static_assert(offsetof(VideoBuffer, view) == 0, "the view opens the buffer");

int32_t PixelCode(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return KAV_PIXEL_YUV420;
    case AV_PIX_FMT_BGRA: return KAV_PIXEL_BGRA;
    case AV_PIX_FMT_BGR24: return KAV_PIXEL_BGR24;
    default: return KAV_PIXEL_OTHER;
  }
}

AVPixelFormat AvFormatOf(int32_t code) {
  switch (code) {
    case KAV_PIXEL_YUV420: return AV_PIX_FMT_YUV420P;
    case KAV_PIXEL_BGRA: return AV_PIX_FMT_BGRA;
    case KAV_PIXEL_BGR24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

void SetView(VideoBuffer& b) {
  std::memset(&b.view, 0, sizeof b.view);
  if (!b.frame->data[0]) return;
  for (int i = 0; i < 4; ++i) {
    b.view.Data[i] = b.frame->data[i];
    b.view.Linesize[i] = b.frame->linesize[i];
  }
  b.view.Width = b.frame->width;
  b.view.Height = b.frame->height;
  b.view.Format = PixelCode(b.frame->format);
}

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
  AvMedia* media = Media(file);
  if (!media || !media->OpenVideo()) return nullptr;
  auto* buffer = new (std::nothrow) VideoBuffer();
  if (!buffer) return nullptr;
  buffer->file = file;
  buffer->frame = av_frame_alloc();
  if (!buffer->frame) {
    delete buffer;
    return nullptr;
  }
  return buffer;
}

KAV_MEDIA_EXPORT void* AllocBufferWithData(TMediaFile*, const void*, int32_t) { return nullptr; }

KAV_MEDIA_EXPORT void FreeBuffer(void* buffer) { delete static_cast<VideoBuffer*>(buffer); }

KAV_MEDIA_EXPORT int32_t ConvertFrame(TMediaFile* file, void* buffer, void* target, int32_t format) {
  auto* from = static_cast<VideoBuffer*>(buffer);
  auto* to = static_cast<VideoBuffer*>(target);
  AVPixelFormat out = AvFormatOf(format);
  if (!Media(file) || !from || !to || from == to || out == AV_PIX_FMT_NONE) return -1;
  AVFrame* src = from->frame;
  if (!src->data[0] || src->width <= 0 || src->height <= 0) return -1;
  AVFrame* dst = to->frame;
  if (dst->width != src->width || dst->height != src->height || dst->format != out || !dst->data[0]) {
    av_frame_unref(dst);
    dst->width = src->width;
    dst->height = src->height;
    dst->format = out;
    if (av_frame_get_buffer(dst, 0) < 0) {
      av_frame_unref(dst);
      SetView(*to);
      return -1;
    }
  } else if (av_frame_make_writable(dst) < 0) {
    return -1;
  }
  to->sws = sws_getCachedContext(to->sws, src->width, src->height, static_cast<AVPixelFormat>(src->format),
                                 dst->width, dst->height, out, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!to->sws) return -1;
  if (sws_scale(to->sws, src->data, src->linesize, 0, src->height, dst->data, dst->linesize) <= 0) return -1;
  dst->interlaced_frame = src->interlaced_frame;
  dst->top_field_first = src->top_field_first;
  to->pts = from->pts;
  SetView(*to);
  return 0;
}

KAV_MEDIA_EXPORT int64_t GetNextVideoFrame(TMediaFile* file, void* buffer) {
  AvMedia* media = Media(file);
  auto* b = static_cast<VideoBuffer*>(buffer);
  if (!media || !b) return INT64_MIN;
  av_frame_unref(b->frame);
  int64_t pts = INT64_MIN;
  bool got = media->NextVideo(b->frame, &pts);
  SetView(*b);
  if (!got) {
    b->pts = INT64_MIN;
    return INT64_MIN;
  }
  // A frame without a time stamp follows the one before it.
  if (pts == INT64_MIN && b->pts != INT64_MIN) pts = b->pts + media->FrameDuration();
  if (pts == INT64_MIN) pts = 0;
  b->pts = pts;
  int64_t duration = media->FrameDuration();
  if (duration <= 0) duration = b->frame->pkt_duration > 0 ? b->frame->pkt_duration : 1;
  return pts - media->StampOrigin(file->VideoStream) + duration;
}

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

KAV_MEDIA_EXPORT void FlushVideo(TMediaFile* file) {
  if (AvMedia* media = Media(file)) media->FlushVideo();
}

KAV_MEDIA_EXPORT int32_t GetFrameInfo(TMediaFile* file, void* buffer, TFrameInfo* info) {
  auto* b = static_cast<VideoBuffer*>(buffer);
  if (!Media(file) || !b || !info || !b->frame->data[0]) return 0;
  info->Width = b->frame->width;
  info->Height = b->frame->height;
  info->Interlaced = b->frame->interlaced_frame ? 1 : 0;
  info->TopFieldFirst = b->frame->top_field_first ? 1 : 0;
  info->Pts = b->pts == INT64_MIN ? INT64_MIN : b->pts - Media(file)->StampOrigin(file->VideoStream);
  return 1;
}

KAV_MEDIA_EXPORT int64_t GetDtsPts(TMediaFile* file, void* buffer) {
  auto* b = static_cast<VideoBuffer*>(buffer);
  if (!Media(file) || !b || b->pts == INT64_MIN) return INT64_MIN;
  return b->pts - Media(file)->StampOrigin(file->VideoStream);
}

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
