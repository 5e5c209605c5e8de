// JPEG pictures: the compressed data, the decoder over libjpeg(-turbo), and the loader with its
// store, whose levels 0 to 3 are decoded directly at 1, 1/2, 1/4 and 1/8 of the size.
//
// Pixel layout: the store declares "R8G8B8" (blue, green, red in memory) and its level bitmaps
// are 24-bit TDibBitmaps of that standard format, upright (the top row of the picture is row 0
// of the bitmap); libjpeg writes blue, green, red directly (JCS_EXT_BGR). Greyscale files are
// decoded to 236 grey levels and expanded through their palette; CMYK and YCCK files are decoded
// to CMYK and converted here (inverted CMYK when the file carries the Adobe marker, as Adobe
// writes it).
//
// Failures: a fatal libjpeg error raises EJPEG "JPEG error #<libjpeg message code>" from the
// header read and the decode (warnings are dropped). Sizes are checked against the bitmap byte
// limit (oxBitmap.h) before libjpeg or the DIB allocate, and a file with more than
// kMaxJpegScans scans is refused, so no file makes a huge allocation or a long decode. A level
// that fails to decode after the picture was opened is logged ("JPEG decode error: ...") and
// comes out mid grey (128, 128, 128) at the level's size. A level whose decode would pass the
// bitmap byte limit is declined: the store has no bitmap for it (asking for it fails the store's
// assertion), while the smaller levels that fit are decoded at their own scale. The loader
// declines a file without a size and one of which not even level 3 fits.
//
// Memory: a multi-scan file's decode keeps the coefficients of the whole picture in mappings of
// its own (a large picture's in huge pages where the system offers them), which go back however
// the decode ends.
//
// Threads: a baseline colour file of more than two parts' worth of codes (kJpegSplitMinPartBytes)
// decoded at a half, a quarter or an eighth of its size is decoded on JpegSplitThreads() threads
// (oxJpegSplit.h), the calling one among them, when that is three or more (on two it is no faster
// than libjpeg alone). A file the split declines or whose data it finds damaged is decoded by
// libjpeg, on the calling thread, as any other; so is every other file and level.
//
// Stopping: a decode on a thread whose stop test says stop (LoadStopAsked, oqLoadCallBack.h)
// gives up within a row group of output lines (or a row of blocks while a multi-scan file's
// scans are read) and raises ELoadStopped; the store passes it on and keeps no level, so the
// level is decoded whole when it is asked for again. The open gives up the same way between the
// parts of its copy of the file, and the loader then makes no store.
//
// Not supported: 12-bit samples, the progressive-display option (the loader never asks for it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/oxStream.h"

KAV_DECLARE_COMMON_EXCEPTION(EJPEG, TCommonException);

// The threads a split decode runs on: the count set, else the processors the calling thread may
// run on less one, shared among the decodes running at the time; at least 1.
int32_t JpegSplitThreads();
// 0 brings back the default (tests and benchmarks set a count of their own).
void SetJpegSplitThreads(int32_t threads);

// For its length, counts `count` more decodes as running: a pool about to decode several pictures
// side by side declares the others, so that the first decode to start does not take for its split
// the threads the others are about to run on.
class TPictureDecodesAlongside {
 public:
  explicit TPictureDecodesAlongside(int32_t count);
  ~TPictureDecodesAlongside();
  TPictureDecodesAlongside(const TPictureDecodesAlongside&) = delete;
  TPictureDecodesAlongside& operator=(const TPictureDecodesAlongside&) = delete;

 private:
  int32_t count_;
};

// A file with more scans than this is refused (a few thousand tiny scans can take minutes).
constexpr int32_t kMaxJpegScans = 1000;
// Colours of the 8-bit (quantised) output.
constexpr int32_t kJpegQuantColors = 236;
// The open copies the file into memory this many bytes at a time (see ReadData): a few
// milliseconds of reading at most between two looks at the stop test.
constexpr int64_t kJpegCopyChunk = 256 * 1024;

// The compressed file in memory, with what its header says.
class TJPEGData : public TRefObject {
 public:
  TJPEGData();
  TMemoryStream* Data;
  int32_t Height = 0;
  int32_t Width = 0;
  bool Grayscale = false;

 protected:
  void Dispose() override;
};

// Progress stages.
enum class TProgressStage { Starting, Running, Ending };

class TProgress : public TRefObject {
 public:
  // Slot 1.
  virtual void Progress(TProgressStage stage, int32_t percent, const TRect& rect, bool redraw) = 0;
};

class TJpegImage : public TProgress {
 public:
  using TProgressEvent = std::function<void(TJpegImage* sender, TProgressStage stage, int32_t percent)>;

  TJpegImage();

  // Reads from the stream's position to its end.
  void LoadFromStream(TStream* stream);
  // Replaces the data by count bytes of the stream (EStreamReadError when fewer come) and,
  // for a count above 0, reads the header (EJPEG when libjpeg refuses it). The bytes are read
  // kJpegCopyChunk at a time; ELoadStopped when the thread's stop test said stop before a part.
  void ReadData(TStream* stream, int64_t count);
  // (0, 0) without data.
  TSize ImageSize() const;
  // Whether a decode at 1/2^scale (0..3) stays within the bitmap byte limit: its 24-bit DIB
  // and, for a multi-scan file, the coefficients libjpeg keeps for the whole picture.
  bool FitsAt(int32_t scale) const;
  // The picture at 1/2^scale (scale 0..3) in a new bottom-up DIB: 24 bits (blue, green, red),
  // or 8 bits of palette indices for greyscale files and the 8-bit option. Raises EJPEG, and
  // ELoadStopped when the thread's stop test said stop.
  TRef<TFastDIB> Decode(int32_t scale);
  // The memory a decode at 1/2^scale takes while it runs: its 24-bit output and, for a
  // multi-scan file, the coefficients it keeps of the whole picture.
  int64_t DecodeWorkingBytes(int32_t scale) const;
  // The output lines the last decode read (all of them unless it failed or stopped).
  int32_t LinesRead() const { return linesRead_; }

  // Slot 1: calls OnProgress.
  void Progress(TProgressStage stage, int32_t percent, const TRect& rect, bool redraw) override;
  // Slot 2: the palette changed; nothing here.
  virtual void PaletteChanged() {}

  TJPEGData* Data() const { return data_; }
  // The palette of the last 8-bit decode (blue, green, red, 0), valid while PaletteMade.
  const std::array<win::RGBQUAD, 256>& Palette() const { return palette_; }
  int32_t PaletteCount() const { return paletteCount_; }

  bool Progressive = false;
  bool NeedRedraw = false;
  bool PaletteMade = false;
  uint8_t Scale = 0;
  bool Smoothing = false;
  uint8_t OutputDepth = 0;  // 0: 24 bits, 1: 8 bits (quantised)
  uint8_t Performance = 0;  // 0: best quality, 1: best speed
  TProgressEvent OnProgress;

 protected:
  void Dispose() override;

 private:
  friend struct TJpegSession;
  std::array<win::RGBQUAD, 256> palette_{};
  int32_t paletteCount_ = 0;
  int32_t components_ = 0;  // of the file, from its header
  int64_t coefficientBytes_ = 0;  // of the whole picture, as a multi-scan decode keeps them
  int32_t linesRead_ = 0;
  TJPEGData* data_ = nullptr;
};

class TJpegBitmapStore : public TSysBitmapStore {
 public:
  // Asserts an image; takes over the caller's reference and becomes its progress sink.
  TJpegBitmapStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData, TJpegImage* image);
  TJpegImage* Image() const { return image_; }
  // The image's DecodeWorkingBytes for a level it decodes (0..3 within the byte limit), else 0.
  int64_t DecodeWorkingBytes(int32_t index) const override;
  // Levels 1-3 within the byte limit: decoded again from the compressed data kept.
  bool CanMakeLevelAgain(int32_t index) const override;

 protected:
  void Dispose() override;
  // Levels 0-3: decoded at that scale; a failed decode is logged and gives a grey level.
  void GetLevelFromSource(int32_t index, TLevelRecord& level) override;

 private:
  TRef<TDibBitmap> DecodeLevel(int32_t index);
  void ReportFraction(float fraction);

  TJpegImage* image_;
};

// The pixel format of a store over an image with the output-depth option.
TCommonPixelFormat* JpegStoreFormat(uint8_t outputDepth);

TRef<TBitmapStore> LoadJpegStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                 TPostLoadHookFactory hookFactory, void* hookData);

// Registers the loader for ".jpg", ".jpeg", ".jpe", ".jfif"; counted, DoneJpegLoader removes it.
void InitJpegLoader();
void DoneJpegLoader();
