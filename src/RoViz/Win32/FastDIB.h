// TFastDIB, a GDI device-independent bitmap, and TDibBitmap, the system bitmap over one.
//
// A TFastDIB is a DIB section selected into its own memory DC (or, with UseSection off, plain
// memory of the same layout). Scanlines holds one address per row in memory order, so for a
// bottom-up DIB (positive Height) row 0 is the bottom row; TDibBitmap turns that around and is
// top-down. Sizes are checked against the bitmap byte limit (oxBitmap.h) before allocation:
// stride x |height| past it raises EOutOfMemory.
//
// DecodeRLE8/DecodeRLE4 unpack BMP run-length data of a given length into the rows, which they
// treat as one buffer: a run or copy that passes the end of a row goes on through the row's
// padding into the next one. Only a run or copy that would pass the end of the last row, or data
// that ends before the end-of-bitmap escape while rows remain, stops the decode and answers
// false (what was written stays); a move past the last row ends the picture.
//
// InitFastDIB chains the DIB factory in front of the system factory (InitSysBitmap) and looks
// up "TransparentBlt" and "AlphaBlend" in "msimg32.dll" (absent in this layer: both stay null).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/Graphics/SysBitmap.h"
#include "platform/gdi/dib.h"

class TStream;

// A BITMAPINFO with 256 palette entries; for bit fields the first three entries hold the red,
// green and blue masks.
struct TDibInfo {
  win::BITMAPINFOHEADER Header;
  win::RGBQUAD Colors[256];

  uint32_t Mask(int index) const;  // 0 red, 1 green, 2 blue
  void SetMask(int index, uint32_t mask);
};

class TFastDIB : public TRefObject {
 public:
  TFastDIB();

  TDibInfo Info;
  win::HBITMAP Handle = nullptr;
  win::HDC DC = nullptr;
  uint8_t* Bits = nullptr;
  std::vector<uint8_t*> Scanlines;  // memory order
  int32_t Width = 0;
  int32_t Height = 0;  // signed
  int32_t AbsHeight = 0;
  int32_t Bpp = 0;
  uint32_t Compression = win::BI_RGB;
  int32_t BytesPerLine = 0;
  int32_t Gap = 0;  // padding bytes at the end of each row
  int64_t Size = 0;
  int32_t RBits = 0, GBits = 0, BBits = 0;
  int32_t RShift = 0, GShift = 0, BShift = 0;
  bool UseSection = true;
  std::function<void()> OnAfterAlloc;

  // Re-allocates for the size and bit count (0: the screen's); plain 5-5-5 / 8-8-8 layouts.
  void SetSize(int32_t width, int32_t height, int32_t bits);
  // The same with explicit channel bit counts (bit fields).
  void SetSizeMasked(int32_t width, int32_t height, int32_t bits, int32_t r, int32_t g, int32_t b);
  // Takes size, bits, masks (16/32 bits with bit fields) and palette (8 bits or fewer).
  void SetBitmapInfo(const TDibInfo& info);
  // Same layout as other; with copyBits the pixels too.
  void Assign(TFastDIB* other, bool copyBits);
  // The whole image at (x, y) of the DC.
  void Draw(win::HDC dc, int32_t x, int32_t y);
  // A BMP file: file header, info header with the palette bytes, the image bytes.
  void SaveToStream(TStream* stream);
  // The same into an open file handle; false when a write failed.
  bool SaveToFile(win::HANDLE file);
  // 32 bits only (asserted): when no pixel has a non-zero alpha, every alpha becomes 255.
  void FixZeroAlpha();
  bool DecodeRLE8(const uint8_t* data, int64_t length);
  bool DecodeRLE4(const uint8_t* data, int64_t length);
  // Palette bytes that SaveToStream writes after the info header.
  int32_t PaletteBytes() const;

 protected:
  void Dispose() override;

 private:
  void Setup(int32_t width, int32_t height, int32_t bits, int32_t r, int32_t g, int32_t b, bool masked);
  void Release();
  bool DecodeRLE(const uint8_t* data, int64_t length, bool four);
};

// Top-down system bitmap over a TFastDIB (row i = DIB scanline AbsHeight - 1 - i for a
// bottom-up DIB); releases the DIB with itself when owned.
class TDibBitmap : public TSysBitmap {
  KAV_BITMAP_CLASS()

  // Asserts "Pixel Formats Not Compatible" when the DIB's bits differ from the format's.
  TDibBitmap(TFastDIB* dib, TCommonPixelFormat* format, bool owns);
  TFastDIB* DIB() const { return dib_; }

 protected:
  void Dispose() override;

 private:
  TFastDIB* dib_;
  bool owns_;
};

// The standard format of a DIB bit count: 8 "Y8", 15 "B5G5R5X1", 16 "B5G6R5", 24 "R8G8B8",
// 32 "A8R8G8B8"; null for others.
TCommonPixelFormat* StandardDibFormat(int32_t bits);
TRef<TDibBitmap> DibBitmapFromFastDIB(TFastDIB* dib, bool owns);
TRef<TDibBitmap> CreateDibBitmap(int32_t width, int32_t height, int32_t bits);

// The optional blending entries of "msimg32.dll" (null here).
extern void* gTransparentBlt;
extern void* gAlphaBlend;

void InitFastDIB();
void DoneFastDIB();
