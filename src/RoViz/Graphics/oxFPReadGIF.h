// GIF pictures: the reader (header, colour tables, extensions, LZW, interlace), the image
// loader (".gif" and ".gif_first_frame": the first frame; ".gif|framesatlas": every frame side
// by side with a TTilesTag), and TGifVideoSource, which plays an animated GIF as a frame source.
//
// Damaged files never stop the program: a bad header, no frame at all or a size past the
// bitmap byte limit declines the file (the stream back where it was); bad LZW data stops the
// frame's decoding with a log line, the pixels not decoded keeping index 0. Frames are placed
// on the logical screen at their descriptor's position, clipped to it.
//
// Frames compose as the loader's atlas does: a transparent pixel of frame i takes the pixel of
// the composed frame i - 1, except that after a frame with disposal 2 the pixels inside that
// frame's rectangle stay transparent, and after disposal 3 transparent pixels take those of the
// last composed frame whose disposal was 0 or 1 (none: they stay transparent). The video
// source composes the same way, so its frame n equals atlas block n.
//
// Video timing: the source's frame rate is kGifFrameRate (100 frames per second, the 10 ms unit
// of GIF delays); its frame count is the total duration at that rate.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"

class TDirectBitmap;

#pragma pack(push, 1)
struct TGifHeader {
  char Signature[3];
  char Version[3];
  uint16_t ScreenWidth;
  uint16_t ScreenHeight;
  uint8_t Packed;
  uint8_t BackgroundColor;
  uint8_t AspectRatio;
};
struct TGifImageDescriptor {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Height;
  uint8_t Packed;
};
struct TGifGraphicsControl {
  uint8_t BlockSize;
  uint8_t Packed;
  uint16_t DelayTime;  // hundredths of a second
  uint8_t TransparentColor;
  uint8_t Terminator;
};
#pragma pack(pop)
static_assert(sizeof(TGifHeader) == 13 && sizeof(TGifImageDescriptor) == 9 && sizeof(TGifGraphicsControl) == 6);

inline constexpr double kGifFrameRate = 100.0;
inline constexpr int64_t kGifAtlasPixelLimit = 26214400;

class TFPCustomImageReader : public TRefObject {
 public:
  using TProgressEvent = void (*)(void* data, TFPCustomImageReader* reader, int32_t stage, int32_t percent);
  // Slot 1: calls the progress callback when set.
  virtual void Progress(int32_t stage, int32_t percent);
  // Slot 2: reads the header and the first frame; false when the file is not usable.
  virtual bool Read(TStream* stream) = 0;
  // Slot 3: whether the stream holds a picture of this kind; the position stays.
  virtual bool CheckContents(TStream* stream) = 0;

  TProgressEvent OnProgress = nullptr;
  void* ProgressData = nullptr;
};

class TFPPalette : public TRefObject {
 public:
  // Slot 1.
  virtual void Clear() { Count_ = 0; }
  // Slot 2: appends the colour, answers its index.
  virtual int32_t Add(uint32_t color);
  void SetCount(int32_t count);
  int32_t Count() const { return Count_; }
  uint32_t Color(int32_t index) const { return index >= 0 && index < Count_ ? Colors[size_t(index)] : 0; }

  std::vector<uint32_t> Colors;  // "A8R8G8B8" values

 private:
  int32_t Count_ = 0;
};

// One decoded frame: its records and its pixels ("A8R8G8B8"; the part of the descriptor's
// rectangle that lies on the logical screen, null when none does).
struct TGifFrame {
  TGifImageDescriptor Descriptor{};
  TGifGraphicsControl Control{};
  bool HasControl = false;
  TRef<TDirectBitmap> Bitmap;
  // The frame's delay in milliseconds: the field x 10, 50 when the field is 0.
  int32_t Delay() const;
  int32_t Disposal() const { return HasControl ? (Control.Packed >> 2) & 7 : 0; }
};

class TFPReaderGif : public TFPCustomImageReader {
 public:
  TFPReaderGif();
  bool Read(TStream* stream) override;
  bool CheckContents(TStream* stream) override;
  // The header and the global colour table; false (the position kept) for a bad header or a
  // screen of no pixels.
  bool ReadHeader(TStream* stream);
  // Scans to the next image and decodes it (without decode only its records are read and the
  // data skipped); false at the trailer, the end of the data, or a frame that cannot be made.
  bool ReadNextFrame(TStream* stream, TGifFrame& frame, bool decode = true);
  // The frame read by Read.
  TGifFrame FirstFrame;

  TGifHeader Header{};
  bool Netscape = false;
  bool LoopBlock = false;
  int32_t LoopCount = 0;  // 0: for ever
  int32_t ScreenWidth() const { return Header.ScreenWidth; }
  int32_t ScreenHeight() const { return Header.ScreenHeight; }

 protected:
  void Dispose() override;
  // Slot 4: the LZW data of the current frame into the index buffer (visible rows in display
  // order).
  virtual void ReadImageData(TStream* stream);
  // Slot 5: the index buffer through the palette into the bitmap.
  virtual void WriteScanLines(TDirectBitmap* bitmap);

 private:
  // Reads blocks up to an image descriptor (true) or the trailer (false).
  bool ScanBlocks(TStream* stream, TGifFrame& frame);
  void ReadPalette(TStream* stream, TFPPalette* palette, int32_t entries);

  TFPPalette* globalPalette_;
  TFPPalette* localPalette_;
  TFPPalette* palette_ = nullptr;
  std::vector<uint8_t> indices_;
  int32_t width_ = 0;   // the descriptor's size
  int32_t height_ = 0;
  int32_t visibleWidth_ = 0;  // the part on the logical screen
  int32_t visibleHeight_ = 0;
  bool interlaced_ = false;
  bool transparent_ = false;
  uint8_t transparentIndex_ = 0;
};

// A composed frame on the logical screen, "A8R8G8B8" values.
using TGifCanvas = std::shared_ptr<const std::vector<uint32_t>>;

// Composes frames one after another as the file comment says.
class TGifComposer {
 public:
  TGifComposer(int32_t width, int32_t height) : width_(width), height_(height) {}
  // The composed picture of the next frame.
  TGifCanvas Next(const TGifFrame& frame);
  // The state before the next frame, for resuming from a kept frame.
  struct TState {
    TGifCanvas Previous, LastLeft;
    TGifImageDescriptor PreviousRect{};
    int32_t PreviousDisposal = 0;
    bool HasPrevious = false;
  };
  TState State() const { return state_; }
  void Restore(const TState& state) { state_ = state; }

 private:
  int32_t width_, height_;
  TState state_;
};

// The loader over ".gif", ".gif_first_frame" and ".gif|framesatlas".
TRef<TBitmapStore> LoadGifStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                TPostLoadHookFactory hookFactory, void* hookData);

// One frame of the video source: where its blocks start, its records, and for a key frame the
// composer's state after it once it was passed.
class TGifFrameData : public TRefObject {
 public:
  int64_t Position = 0;
  TGifImageDescriptor Descriptor{};
  TGifGraphicsControl Control{};
  bool HasControl = false;
  bool KeyFrame = false;
  bool HasKeyState = false;
  TGifComposer::TState KeyState;  // the state after this frame
  int32_t Delay() const;
};

class TGifVideoSource : public TFrameSource {
 public:
  // Keeps the stream (released with the source when owned) and checks the contents; the file
  // starts at the stream's position.
  TGifVideoSource(TStream* stream, bool ownsStream, const std::u16string& name);
  // Scans the file once; false when it is not a GIF, has no frame, or its screen would pass the
  // bitmap byte limit.
  bool PrepareFrames();
  bool Valid() const { return valid_; }

  bool GetFrame(int64_t frame, TYUVImage* image) override;
  bool GetFrame24(int64_t frame, TBitmap* bitmap) override;

  // The frame shown at t milliseconds after the loop handling of GetFrame.
  int32_t FrameAtFrameNumber(int64_t frame) const;
  // The first frame whose end time is past t (the last one when none).
  int32_t FrameAtTime(double t) const;
  // The composed picture of frame i.
  TGifCanvas RenderFrame(int32_t index);

  int32_t FrameCount() const { return Frames->Count(); }
  int32_t TotalDuration() const { return totalDuration_; }
  int32_t LoopCount() const { return reader_->LoopCount; }

  // Frames kept as key frames: every kKeyFrameSpacing-th, from frame 0.
  static constexpr int32_t kKeyFrameSpacing = 8;

 protected:
  void Dispose() override;

 private:
  TGifFrameData* FrameData(int32_t index) const { return Frames->ItemAs<TGifFrameData>(index); }
  // Copies the canvas into the bitmap (screen size or smaller, at (0, 0)).
  bool CopyCanvas(const TGifCanvas& canvas, TBitmap* bitmap);

  TStream* stream_;
  int64_t start_ = 0;  // where the file starts in the stream
  bool ownsStream_;
  TFPReaderGif* reader_;
  bool valid_ = false;
  std::u16string name_;
  int32_t totalDuration_ = 0;
};

// Registers the GIF loaders (counted).
void InitGifReader();
void DoneGifReader();
// The GIF video-source unit: keeps the video-source factory and the video-name filter in force
// and installs the GIF source in front of them (counted; shutdown puts the kept ones back).
void InitGifVideoSource();
void DoneGifVideoSource();
