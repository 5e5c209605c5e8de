/*
 * Opens one clip through the shared media bridge, fills VideoParams from the record, and serves
 * frames by positioning the library's frame buffer with PositionVideo, then copying its planes
 * into whichever plane of the target image can be locked. Formats the image cannot take directly
 * are converted by the library into the second buffer (4:2:0) or the scratch buffer (BGRA, BGR24).
 * All three buffers belong to the library and are freed in Dispose before the file is closed. The
 * factory is installed on the video-source hook by a counted start-up.
 */
#include "RoViz/Music/FFMpegVideoSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Music/MusicTypes.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/textconv.h"

namespace {

// Row y of a bitmap a plane is written into; null for a class without rows in memory.
uint8_t* BitmapRow(TBitmap* bitmap, int32_t y) {
  // Only these two bitmap classes expose rows in memory; any other class yields null, which makes
  // CopyRows and the grey loop fail.
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) return sys->Row8(y);
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) return direct->Row(y);
  return nullptr;
}

// Copies a w x h block of bytesPerPixel pixels, clipped to the bitmap.
bool CopyRows(const uint8_t* data, int32_t linesize, int32_t w, int32_t h, int32_t bytesPerPixel, TBitmap* bitmap) {
  if (!data || !bitmap) return false;
  // Clipping takes the smaller side, so a 1088-row frame copies 1080 rows into a 1080-row bitmap;
  // the std::max below turns a negative width into a zero-byte copy.
  const int32_t width = std::min(w, bitmap->Width), height = std::min(h, bitmap->Height);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = BitmapRow(bitmap, y);
    if (!row) return false;
    std::memcpy(row, data + static_cast<ptrdiff_t>(y) * linesize, static_cast<size_t>(std::max(width, 0)) * bytesPerPixel);
  }
  return true;
}

// Rounds up for odd sides: a 1921-pixel side has 961 chroma samples.
int32_t ChromaOf(int32_t side) { return (side + 1) / 2; }

// Frames in either format go straight to the 32-bit plane, and need no second buffer.
bool IsAlphaFormat(int32_t code) { return code == KAV_PIXEL_BGRA || code == 6; }

// Counts Init calls, so only the first Init and the last Done touch the hook.
int gInitCount = 0;

}  // namespace

// ---- description ----------------------------------------------------------------------------

uint8_t TWinVideoSource::AspectKind(bool known, int32_t num, int32_t den, int32_t sampleNum) {
  // A known display aspect is matched within 0.001: 1920:1080 gives 1.7778, so kind 2, and 4:3
  // gives kind 1. An unknown aspect, or a zero denominator, falls back to the sample-aspect
  // numerator.
  if (known && den > 0) {
    const double ratio = static_cast<double>(num) / den;
    if (std::fabs(ratio - 16.0 / 9.0) <= 0.001) return 2;
    if (std::fabs(ratio - 4.0 / 3.0) <= 0.001) return 1;
    return 0;
  }
  switch (sampleNum) {
    case 32: case 40: case 64: case 118: return 2;
    case 8: case 10: case 16: case 59: case 256: return 1;
    default: return 0;
  }
}

std::u16string TWinVideoSource::CodecName(int32_t codecId) {
  switch (codecId) {
    case 2: return u"MPEG2";
    case 13: return u"MPEG4";
    case 28: return u"H264";
    case 63: return u"XVID";
    default: return u"OTHER";
  }
}

void TWinVideoSource::FillColorTable(uint16_t (&table)[256]) {
  for (int i = 0; i < 256; ++i) {
    // Maps 0..255 to the studio range 16..235. For i = 255: v = 235, red and blue = 235*32/256 =
    // 29, green = 235*64/256 = 58, packed as 29<<11 | 58<<5 | 29.
    const int v = static_cast<int>(std::floor(i * 219.0 / 255.0 + 16.0));
    const int rb = v * 32 / 256, g = v * 64 / 256;
    table[i] = static_cast<uint16_t>(rb << 11 | g << 5 | rb);
  }
}

// ---- life -------------------------------------------------------------------------------------

TWinVideoSource::TWinVideoSource(const std::u16string& name, TStream* stream, bool ownsStream)
    : name_(name), stream_(stream), ownsStream_(ownsStream) {
  if (!stream_) AssertionFailed("Assertion failure", "FFMpegVideoSource", 76);
  // GetBridge may raise EBridgeLoad here, before the source owns anything; the factory then frees
  // an owned stream itself.
  bridge_ = GetBridge(BridgePath());
  ownsBridge_ = true;
  Open();
}

// ownsBridge_ stays false, so Dispose never releases this bridge.
TWinVideoSource::TWinVideoSource(const std::u16string& name, TStream* stream, bool ownsStream, TFFMpegDll* bridge)
    : name_(name), stream_(stream), ownsStream_(ownsStream), bridge_(bridge) {
  if (!stream_) AssertionFailed("Assertion failure", "FFMpegVideoSource", 76);
  Open();
}

void TWinVideoSource::Open() {
  if (!bridge_) return;
  TMediaFile* file = bridge_->Open(name_, stream_);
  if (!file) return;
  // A record with no video stream or an empty picture is closed at once, leaving file_ null, so
  // Opened() is false.
  if (file->VideoStream < 0 || file->Width < 1 || file->Height < 1) {
    bridge_->Close(file);
    return;
  }
  file_ = file;
  TVideoParams& p = VideoParams;
  p.Width = file->Width;
  p.Height = file->Height;
  int32_t num = 0, den = 0;
  const bool known = TFFMpegDll::AspectRatio(*file, num, den);
  p.AspectKind = AspectKind(known, num, den, file->SampleAspectNum);
  // Buffers are allocated under the file's lock. A second buffer exists only for formats that must
  // be converted to 4:2:0.
  bridge_->Call(file, [&](const TBridgeEntries& e) {
    buffer_ = e.AllocBuffer(file);
    if (file->PixelFormat != KAV_PIXEL_YUV420 && !IsAlphaFormat(file->PixelFormat)) second_ = e.AllocBuffer(file);
  });
  // The probe decodes into the frame buffer: the frame it decodes is the first one read.
  bool topFieldFirst = true;
  // lastFrame_ stays -1, so the first Decode still calls PositionVideo, which can hand back this
  // probed frame without decoding.
  p.Interlaced = bridge_->InterlaceProbe(file, &topFieldFirst, buffer_) ? 1 : 0;
  p.TopFieldFirst = topFieldFirst ? 1 : 0;
  p.Progressive = p.Interlaced ? 0 : 1;
  // A rate that is not positive and finite counts as 0 (frame 0 only, no division by it).
  const double rate = file->FrameRateDen > 0 ? static_cast<double>(file->FrameRateNum) / file->FrameRateDen : 0;
  p.FrameRate = std::isfinite(rate) && rate > 0 ? rate : 0;
  p.FormatFlag = IsAlphaFormat(file->PixelFormat) ? 1 : 0;
  p.FrameCount = std::max<int64_t>(file->FrameCount, 0);
  p.CodecName = CodecName(file->CodecId);
  FillColorTable(colorTable_);
}

void TWinVideoSource::Dispose() {
  // The buffers are freed under the file's lock before Close. The stream is freed only after the
  // file that reads it is closed, and the bridge is released last.
  if (bridge_) {
    bridge_->Call(file_, [&](const TBridgeEntries& e) {
      for (void** b : {&buffer_, &second_, &scratch_})
        if (*b) {
          e.FreeBuffer(*b);
          *b = nullptr;
        }
    });
    bridge_->Close(file_);
    file_ = nullptr;
    if (ownsBridge_) ReleaseBridge(bridge_);
    bridge_ = nullptr;
  }
  if (ownsStream_ && stream_) stream_->Free();
  stream_ = nullptr;
  Parent::Dispose();
}

// ---- frames -----------------------------------------------------------------------------------

void TWinVideoSource::RaiseDecodeError(int64_t n, int64_t code) const {
  throw Exception("GetFrame " + std::to_string(n) + " of file " + win::Utf16ToUtf8(name_) +
                  " Error= " + std::to_string(code));
}

const TVideoFrame& TWinVideoSource::Decode(int64_t n) {
  if (!bridge_) AssertionFailed("Assertion failure", "FFMpegVideoSource", 185);
  if (!buffer_) AssertionFailed("Assertion failure", "FFMpegVideoSource", 186);
  if (!file_) AssertionFailed("Assertion failure", "FFMpegVideoSource", 187);
  const auto& frame = *static_cast<const TVideoFrame*>(buffer_);
  // The buffer is reused only when it already holds frame n with data. lastFrame_ is cleared
  // first, so a raised decode error never leaves an index claiming the buffer.
  if (n != lastFrame_ || !frame.Data[0]) {
    lastFrame_ = -1;
    const int64_t got = bridge_->PositionVideo(file_, buffer_, std::max<int64_t>(n, 0));
    // The buffer holds the frame before the index PositionVideo answers (the one whose end it
    // passed); none, or a frame that ends before n, is a failure.
    if (got < 0 || got <= n || !frame.Data[0]) RaiseDecodeError(n, got < 0 ? -1 : got);
    lastFrame_ = n;
  }
  return frame;
}

const TVideoFrame& TWinVideoSource::AsYuv(const TVideoFrame& frame) {
  // If the conversion fails, the original frame comes back, and its non-4:2:0 format then raises
  // "YUV data not found" in GetFrame.
  if (frame.Format == KAV_PIXEL_YUV420 || !second_) return frame;
  const int32_t r = bridge_->Call(file_, [&](const TBridgeEntries& e) { return e.ConvertFrame(file_, buffer_, second_, KAV_PIXEL_YUV420); });
  const auto& converted = *static_cast<const TVideoFrame*>(second_);
  return r >= 0 ? converted : frame;
}

const TVideoFrame* TWinVideoSource::Converted(int32_t format) {
  return bridge_->Call(file_, [&](const TBridgeEntries& e) -> const TVideoFrame* {
    // Scratch is made on first use and kept for later calls, until Dispose frees it.
    if (!scratch_) scratch_ = e.AllocBuffer(file_);
    if (!scratch_ || e.ConvertFrame(file_, buffer_, scratch_, format) < 0) return nullptr;
    return static_cast<const TVideoFrame*>(scratch_);
  });
}

bool TWinVideoSource::GetFrame(int64_t n, TYUVImage* image) {
  if (!image) return false;
  // lock_ guards the shared buffers and lastFrame_ across calls. Library calls additionally take
  // the file's recursive lock.
  std::lock_guard<std::mutex> guard(lock_);
  const TVideoFrame& decoded = Decode(n);
  image->Lock();
  struct Unlocker {
    TYUVImage* image;
    ~Unlocker() { image->Unlock(); }
  } unlocker{image};
  // Planes are tried in order: three 8-bit planes, then the 32-bit plane, then the 16-bit plane.
  // The first that locks is written; with none, the result is false.
  if (TBitmap* luma = image->LockPlane(TYUVImage::kLumaPlane)) {
    // The planes are taken one right after another, and only then written: taking a plane waits
    // for the device, which a frame being drawn holds for its whole length, so a plane taken
    // after the copy of the one before waited for another drawn frame.
    struct TTaken {
      TYUVImage* image;
      TBitmap* planes[3] = {};
      // Taken planes are given back in reverse order, even when a copy raises.
      ~TTaken() {
        for (int32_t plane = 2; plane >= 0; --plane)
          if (planes[plane]) image->UnlockPlane(plane, planes[plane]);
      }
    } taken{image};
    taken.planes[TYUVImage::kLumaPlane] = luma;
    for (int32_t plane : {TYUVImage::kChromaUPlane, TYUVImage::kChromaVPlane})
      if (!(taken.planes[plane] = image->LockPlane(plane))) break;
    const TVideoFrame& f = AsYuv(decoded);
    bool ok = f.Format == KAV_PIXEL_YUV420 && f.Data[0] && f.Data[1] && f.Data[2];
    if (ok) ok = CopyRows(f.Data[0], f.Linesize[0], f.Width, f.Height, 1, luma);
    for (int32_t plane : {TYUVImage::kChromaUPlane, TYUVImage::kChromaVPlane}) {
      if (!ok || !taken.planes[plane]) break;
      // For example, a 1920x1080 frame copies 960x540 chroma planes.
      ok = CopyRows(f.Data[plane], f.Linesize[plane], ChromaOf(f.Width), ChromaOf(f.Height), 1, taken.planes[plane]);
    }
    if (!ok) throw Exception("YUV data not found");
    image->Stale = 0;
    image->TexturesLost = 0;
    return true;
  }
  if (TBitmap* rgba = image->LockPlane(TYUVImage::kRgbaPlane)) {
    // BGRA-type frames are copied as decoded; any other format is converted into scratch.
    const TVideoFrame* f = IsAlphaFormat(decoded.Format) ? &decoded : Converted(KAV_PIXEL_BGRA);
    const bool ok = f && f->Data[0] && CopyRows(f->Data[0], f->Linesize[0], f->Width, f->Height, 4, rgba);
    image->UnlockPlane(TYUVImage::kRgbaPlane, rgba);
    if (!ok) throw Exception("RGBA data not found");
    image->Stale = 0;
    image->TexturesLost = 0;
    return true;
  }
  if (TBitmap* grey = image->LockPlane(TYUVImage::kRgb16Plane)) {
    const TVideoFrame& f = AsYuv(decoded);
    bool ok = f.Format == KAV_PIXEL_YUV420 && f.Data[0];
    const int32_t width = std::min(f.Width, grey->Width), height = std::min(f.Height, grey->Height);
    for (int32_t y = 0; ok && y < height; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(BitmapRow(grey, y));
      // A null row sets ok to false, which skips that row's pixels and ends the loop.
      if (!row) ok = false;
      const uint8_t* luma = f.Data[0] + static_cast<ptrdiff_t>(y) * f.Linesize[0];
      // Each luma byte indexes the colour table: byte 255 writes entry 255, the 235 grey.
      for (int32_t x = 0; ok && x < width; ++x) row[x] = colorTable_[luma[x]];
    }
    image->UnlockPlane(TYUVImage::kRgb16Plane, grey);
    if (!ok) throw Exception("YUV data not found");
    image->Stale = 0;
    image->TexturesLost = 0;
    return true;
  }
  return false;
}

bool TWinVideoSource::GetFrame24(int64_t n, TBitmap* bitmap) {
  if (!bitmap) return false;
  std::lock_guard<std::mutex> guard(lock_);
  const TVideoFrame& decoded = Decode(n);
  if (!decoded.Data[0]) throw Exception("RGB data not found");
  // The frame is always converted to BGR24 in scratch, and the bitmap must have 3 bytes per pixel.
  const TVideoFrame* f = Converted(KAV_PIXEL_BGR24);
  if (!f || !f->Data[0]) throw Exception("GetFrame24 Error");
  if (bitmap->BytesPerPixel() != 3 || !CopyRows(f->Data[0], f->Linesize[0], f->Width, f->Height, 3, bitmap))
    throw Exception("GetFrame24 Error");
  return true;
}

// ---- factory ----------------------------------------------------------------------------------

TRef<TFrameSource> CreateFFMpegVideoSource(TStream* stream, bool ownsStream, const std::u16string& name) {
  // Without a stream, no source is made and nothing is freed.
  if (!stream) return nullptr;
  TRef<TWinVideoSource> source;
  try {
    source = MakeRef<TWinVideoSource>(name, stream, ownsStream);
  } catch (const EBridgeLoad&) {
    if (ownsStream) stream->Free();
    return nullptr;
  }
  // A source that did not open released an owned stream with itself.
  return source->Opened() ? TRef<TFrameSource>(source) : nullptr;
}

void InitFFMpegVideoSource() {
  if (gInitCount++ != 0) return;
  SetVideoSourceFactory(&CreateFFMpegVideoSource);
}

void DoneFFMpegVideoSource() {
  if (gInitCount <= 0 || --gInitCount != 0) return;
  // The previous factory is returned; if it is not ours, another factory has replaced ours and is
  // put back.
  const TVideoSourceFactory current = SetVideoSourceFactory(nullptr);
  if (current != &CreateFFMpegVideoSource) SetVideoSourceFactory(current);  // another one replaced it
}
