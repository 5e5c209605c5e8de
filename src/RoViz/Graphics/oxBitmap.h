// The abstract bitmap, the bitmap with its own checked rows, and the bitmap factory.
//
// TBitmap: a width, a height, a shared pixel format (SysPixelFormat.h, never owned) and an
// optional progress callback. Bitmaps are reference-counted and take no locks: one thread uses
// a bitmap at a time (stores serialise the creation of mip levels).
//
// TDirectBitmap keeps its pixels in one zero-initialised buffer of Width x Height x
// BytesPerPixel bytes (rows tightly packed, top row first) and checks every access; a failed
// check is an assertion (EAbort) whose message starts with the class name.
//
// Sizes: every bitmap allocation is checked in 64 bits against MaxBitmapBytes (1 GiB unless
// set lower, e.g. by fuzz targets); a size that overflows or exceeds it raises EOutOfMemory
// before anything is allocated, so loaders can turn lying headers into a decline.
//
// Factory: new bitmaps come from the hook CreateBitmap. Units chain factories at start-up, the
// last installed asked first: InitBitmaps installs the direct factory, InitSysBitmap
// (SysBitmap.h) the system factory and InitFastDIB (Win32/FastDIB.h) the DIB factory; each
// Done puts back the hook it found. Start-up code calls them in that order before any other
// thread runs; each runs once however often it is called.
//
// Classes: a bitmap class is named by its TBitmapClass record (TBitmap::Class,
// TDirectBitmap::Class, ...); factories and stores ask whether a bitmap's class descends from
// a wanted one. A null class means "any".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxGeometry.h"

// Long operations call it with the fraction done (0 to 1) and stop when it answers false.
using TProgressCallback = std::function<bool(float fraction)>;

// A class reference for bitmaps: its name and its parent's record.
struct TBitmapClass {
  const char* Name;
  const TBitmapClass* Parent;
  // True for this class and every class that descends from other.
  bool InheritsFrom(const TBitmapClass* other) const;
};

// Declares the class record of a bitmap class and answers it from ClassType.
#define KAV_BITMAP_CLASS()                \
 public:                                  \
  static const TBitmapClass Class;        \
  const TBitmapClass* ClassType() const override { return &Class; }

// ---- size limit ------------------------------------------------------------------------------

constexpr int64_t kDefaultMaxBitmapBytes = int64_t(1) << 30;
int64_t MaxBitmapBytes();
// Sets the per-bitmap byte limit (values below 1 restore the default). Start-up and fuzz code.
void SetMaxBitmapBytes(int64_t limit);
// rowBytes x rows in 64 bits; raises EOutOfMemory when negative, overflowing or above the
// limit; answers the product otherwise.
int64_t CheckBitmapBytes(int64_t rowBytes, int64_t rows);

// ---- TBitmap ---------------------------------------------------------------------------------

class TBitmap : public TRefObject {
 public:
  static const TBitmapClass Class;
  virtual const TBitmapClass* ClassType() const { return &Class; }

  int32_t Width = 0;
  int32_t Height = 0;
  TCommonPixelFormat* PixelFormat = nullptr;
  TProgressCallback OnProgress;

  // Slot 1: a new bitmap of this class, format and size holding a copy of the pixels.
  virtual TRef<TBitmap> CreateSimilar();
  // Slot 2: copies up to count pixels of row y from column x, in the bitmap's own format, into
  // buffer[offset..bufferHigh] (bytes); answers the bytes copied.
  virtual int32_t GetPixels(void* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                            int32_t offset) = 0;
  // Slots 3-6: the same into buffers of 8-, 16-, 24- or 32-bit elements (high index and offset
  // in elements); valid only for formats of 1, 2, 3 or 4 bytes per pixel.
  virtual int32_t GetPixels8(uint8_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                             int32_t offset) = 0;
  virtual int32_t GetPixels16(uint16_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                              int32_t offset) = 0;
  virtual int32_t GetPixels24(RGBTriple* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                              int32_t offset) = 0;
  virtual int32_t GetPixels32(uint32_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                              int32_t offset) = 0;

  // Calls the callback when there is one; true without.
  bool Progress(float fraction);
  int32_t BytesPerPixel() const { return PixelFormat->BytesPerPixel; }

 protected:
  // Reports "<class name><text>" as an assertion.
  [[noreturn]] void Fail(const char* text) const;
};

// ---- TDirectBitmap ---------------------------------------------------------------------------

class TDirectBitmap : public TBitmap {
  KAV_BITMAP_CLASS()

  // Asserts width >= 1, height >= 1 and a format; raises EOutOfMemory past the byte limit.
  TDirectBitmap(int32_t width, int32_t height, TCommonPixelFormat* format);

  int32_t GetPixels(void* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x, int32_t offset) override;
  int32_t GetPixels8(uint8_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x, int32_t offset) override;
  int32_t GetPixels16(uint16_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                      int32_t offset) override;
  int32_t GetPixels24(RGBTriple* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                      int32_t offset) override;
  int32_t GetPixels32(uint32_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                      int32_t offset) override;

  // Slot 7: copies the source's pixels at sourcePoint into the destination rectangle, clipped
  // to both bitmaps (ClipCopyRect); converts between formats through the pair's converter.
  virtual void CopyPixels(const TRect& dst, TBitmap* source, TPoint sourcePoint);
  // CopyPixels of the whole bitmap from the source's (0, 0).
  void CopyFrom(TBitmap* source);
  // Fills the rectangle (clipped) with the colour: 1 byte (b0 + b1 + b2) div 3; 2 bytes 5-6-5
  // when the format is named "B5G6R5", else 5-5-5; 3 bytes b0, b1, b2; 4 bytes the value.
  void FillRect(const TRect& rect, TColor32 color);

  // Row y (asserted inside the bitmap): Width x BytesPerPixel bytes.
  uint8_t* Row(int32_t y);
  int32_t RowBytes() const { return rowBytes_; }

 private:
  void CheckRow(const char* name, int32_t bytes, int32_t count, int32_t y, int32_t x, int32_t offset,
                int32_t bufferHigh);

  int32_t rowBytes_ = 0;
  std::unique_ptr<uint8_t[], void (*)(void*)> pixels_;
};

// ---- clipping ----------------------------------------------------------------------------------

// Clips a copy of a width x height block from the source point to the destination point: first
// to the destination bitmap (moving the source point by the same amount), then to the source
// bitmap (moving the destination). False when nothing is left.
bool ClipCopyRect(int32_t& dstX, int32_t& dstY, int32_t& width, int32_t& height, int32_t& srcX, int32_t& srcY,
                  int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight);
// The rectangle clipped to (0, 0, width, height); false when it is empty.
bool ClipRectToSize(TRect& rect, int32_t width, int32_t height);

// ---- the factory -----------------------------------------------------------------------------

// A factory link: a bitmap of the size and format (filled from source's top-left part when one
// is given) for the class, or null to let the previous link answer (the link calls it).
using TBitmapFactory = TRef<TBitmap> (*)(int32_t width, int32_t height, TCommonPixelFormat* format,
                                         const TProgressCallback& progress, TBitmap* source,
                                         const TBitmapClass* cls);

// The hook in force (null before InitBitmaps); SetBitmapFactory answers the previous one.
TBitmapFactory BitmapFactory();
TBitmapFactory SetBitmapFactory(TBitmapFactory factory);
// Asks the chain; null when no link serves the class.
TRef<TBitmap> CreateBitmap(int32_t width, int32_t height, TCommonPixelFormat* format,
                           const TProgressCallback& progress, TBitmap* source, const TBitmapClass* cls);
// The factory with the bitmap's size, the format (null: the bitmap's), the callback (empty: the
// bitmap's), the bitmap as source and the class.
TRef<TBitmap> CreateSimilarBitmap(TBitmap* bitmap, TCommonPixelFormat* format, const TBitmapClass* cls,
                                  const TProgressCallback& progress = nullptr);

void InitBitmaps();
void DoneBitmaps();
