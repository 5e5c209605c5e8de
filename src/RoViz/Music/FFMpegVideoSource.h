// TWinVideoSource: the video frame source over one clip read through the media bridge library
// (FFMpegDll.h), and the factory that the unit's start-up puts on the video-source hook.
//
// The source opens the clip on the stream it is given (the stream is its context), fills the
// video parameters and decodes frame n (an index at VideoParams.FrameRate) into a YUV image or
// a 24-bit picture. Frames are positioned through TFFMpegDll::PositionVideo, so reading in
// order decodes each frame once and a jump seeks.
//
// Planes: a 4:2:0 frame (format code 0) is copied plane by plane into the image's three 8-bit
// planes; a BGRA frame (30, or 6) into its 32-bit plane; any other format is first converted
// to 4:2:0 by the library ("ConvertFrame") into the second frame buffer. An image with only the
// 16-bit plane gets the studio-range grey of the luma through the 256-entry colour table; an
// image with only the 32-bit plane gets a BGRA conversion. Every copy is clipped to the
// decoded frame and to the locked bitmap (a 1088-row stream fills 1080 rows; odd sides' chroma
// planes are cut to the plane the image has).
//
// Failures: GetFrame and GetFrame24 raise Exception with "GetFrame <n> of file <name> Error=
// <code>" when no frame comes (code -1: past the end or a decoding error), "YUV data not
// found" / "RGBA data not found" (GetFrame) and "RGB data not found" / "GetFrame24 Error"
// (GetFrame24) when the frame lacks the planes; false when the image offers no plane to write.
// Calls on one source are serialised by its own lock; its calls into the library by its file's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "RoViz/Graphics/Video/oxFrameSource.h"
#include "RoViz/Music/FFMpegDll.h"

class TWinVideoSource : public TFrameSource {
  using Parent = TFrameSource;

 public:
  // The stream must be given (assertion, unit FFMpegVideoSource, line 76); it is released with
  // the source when owned. Raises EBridgeLoad when the bridge cannot be had (the factory
  // catches it). Opened() tells whether a record came back.
  TWinVideoSource(const std::u16string& name, TStream* stream, bool ownsStream);
  // A bridge at hand instead of the shared one (tests); not released by the source.
  TWinVideoSource(const std::u16string& name, TStream* stream, bool ownsStream, TFFMpegDll* bridge);

  bool GetFrame(int64_t frame, TYUVImage* image) override;
  bool GetFrame24(int64_t frame, TBitmap* bitmap) override;

  bool Opened() const { return file_ != nullptr; }
  const TMediaFile* File() const { return file_; }
  // The record's pixel format code (KAV_PIXEL_...).
  int32_t FormatCode() const { return file_ ? file_->PixelFormat : -1; }
  bool HasSecondBuffer() const { return second_ != nullptr; }
  const uint16_t* ColorTable() const { return colorTable_; }
  const std::u16string& Name() const { return name_; }

  // Aspect kind of a display aspect (known) or, unknown, of the sample aspect numerator.
  static uint8_t AspectKind(bool known, int32_t num, int32_t den, int32_t sampleNum);
  static std::u16string CodecName(int32_t codecId);
  // Entry i: the RGB 5-6-5 grey of floor(i * 219 / 255 + 16).
  static void FillColorTable(uint16_t (&table)[256]);

 protected:
  void Dispose() override;

 private:
  void Open();
  // Brings frame n into the frame buffer; the view of its planes, or raises the decode error.
  const TVideoFrame& Decode(int64_t n);
  // The frame in planes 0-2 (4:2:0), converted into the second buffer when needed.
  const TVideoFrame& AsYuv(const TVideoFrame& frame);
  // The frame converted into the scratch buffer as format (BGRA or BGR24); null when it cannot.
  const TVideoFrame* Converted(int32_t format);
  [[noreturn]] void RaiseDecodeError(int64_t n, int64_t code) const;

  std::mutex lock_;
  std::u16string name_;
  TStream* stream_;
  bool ownsStream_;
  TFFMpegDll* bridge_ = nullptr;
  bool ownsBridge_ = false;
  TMediaFile* file_ = nullptr;
  void* buffer_ = nullptr;   // the library's frame buffer
  void* second_ = nullptr;   // 4:2:0 conversions of other formats
  void* scratch_ = nullptr;  // RGB conversions (made on first use)
  uint16_t colorTable_[256] = {};
  int64_t lastFrame_ = -1;   // the frame index in buffer_
};

// The factory on the video-source hook: a TWinVideoSource over the stream, or none when the
// bridge cannot be loaded or the clip has no video it decodes (an owned stream is released
// then).
TRef<TFrameSource> CreateFFMpegVideoSource(TStream* stream, bool ownsStream, const std::u16string& name);

// Start-up: installs the factory. Counted: the first call installs, later ones only count;
// Done takes the factory off the hook at the last count (unless another one replaced it).
void InitFFMpegVideoSource();
void DoneFFMpegVideoSource();
