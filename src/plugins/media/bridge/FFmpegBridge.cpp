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
  AVFrame* frame = nullptr;   // the decoded (or converted) frame
  AVFrame* studio = nullptr;  // a full-range 4:2:0 frame at studio range: the one shown then
  SwsContext* sws = nullptr;  // of ConvertFrame into this buffer
  int64_t pts = INT64_MIN;

  ~VideoBuffer() {
    av_frame_free(&frame);
    av_frame_free(&studio);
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

// The view of the buffer's frame, or of the picture given.
void SetView(VideoBuffer& b, const AVFrame* shown = nullptr) {
  if (!shown) shown = b.frame;
  std::memset(&b.view, 0, sizeof b.view);
  if (!shown->data[0]) return;
  for (int i = 0; i < 4; ++i) {
    b.view.Data[i] = shown->data[i];
    b.view.Linesize[i] = shown->linesize[i];
  }
  b.view.Width = shown->width;
  b.view.Height = shown->height;
  b.view.Format = PixelCode(shown->format);
}

// Whether a frame's samples use the whole byte range ("JPEG range"), by its flag or by a
// layout that implies it.
bool FullRange(const AVFrame* f) {
  const auto format = static_cast<AVPixelFormat>(f->format);
  return f->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// The plain layout of a yuvj one (whose range FullRange tells).
AVPixelFormat PlainLayout(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

// Full range to studio range (BT.601 scaling): luma 0-255 to 16-235, chroma 0-255 to 16-240
// around 128, rounded.
struct StudioTables {
  uint8_t luma[256], chroma[256];
  StudioTables() {
    for (int v = 0; v < 256; ++v) {
      luma[v] = static_cast<uint8_t>(16 + (v * 219 + 127) / 255);
      const int c = (v - 128) * 224;
      chroma[v] = static_cast<uint8_t>(128 + (c >= 0 ? (c + 127) / 255 : -((-c + 127) / 255)));
    }
  }
};

// YUV420 frames are handed out at studio range, the range the player draws them at: a decoded
// full-range 4:2:0 frame is mapped into the buffer's studio frame, which the view then shows
// (every other layout reaches the player through ConvertFrame, whose scaler maps the range).
// False when there is no room for it.
bool MapToStudioRange(VideoBuffer& b) {
  static const StudioTables tables;
  const AVFrame* src = b.frame;
  AVFrame*& dst = b.studio;
  if (!dst) dst = av_frame_alloc();
  if (!dst) return false;
  if (dst->width != src->width || dst->height != src->height || !dst->data[0]) {
    av_frame_unref(dst);
    dst->width = src->width;
    dst->height = src->height;
    dst->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(dst, 0) < 0) {
      av_frame_unref(dst);
      return false;
    }
  }
  for (int plane = 0; plane < 3; ++plane) {
    const uint8_t* table = plane == 0 ? tables.luma : tables.chroma;
    const int w = plane == 0 ? src->width : AV_CEIL_RSHIFT(src->width, 1);
    const int h = plane == 0 ? src->height : AV_CEIL_RSHIFT(src->height, 1);
    for (int y = 0; y < h; ++y) {
      const uint8_t* in = src->data[plane] + static_cast<ptrdiff_t>(y) * src->linesize[plane];
      uint8_t* out = dst->data[plane] + static_cast<ptrdiff_t>(y) * dst->linesize[plane];
      for (int x = 0; x < w; ++x) out[x] = table[in[x]];
    }
  }
  dst->interlaced_frame = src->interlaced_frame;
  dst->top_field_first = src->top_field_first;
  return true;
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
  // The scaler is given the source's range apart from its layout (a yuvj layout is the plain
  // one at full range, and a plain layout may be flagged full range); the target is studio
  // range (YUV420) or RGB.
  to->sws = sws_getCachedContext(to->sws, src->width, src->height, PlainLayout(static_cast<AVPixelFormat>(src->format)),
                                 dst->width, dst->height, out, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!to->sws) return -1;
  int *inverse = nullptr, *table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  const int range = FullRange(src) ? 1 : 0;
  if (sws_getColorspaceDetails(to->sws, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                               &saturation) >= 0 &&
      srcRange != range)
    sws_setColorspaceDetails(to->sws, inverse, range, table, dstRange, brightness, contrast, saturation);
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
  const auto format = static_cast<AVPixelFormat>(b->frame->format);
  const bool planar420 = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
  // Without room for the mapped frame, the frame goes out as decoded.
  SetView(*b, got && planar420 && FullRange(b->frame) && MapToStudioRange(*b) ? b->studio : nullptr);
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
