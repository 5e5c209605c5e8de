// System bitmaps: bitmaps over rows that somebody else owns, and the system factory.
//
// TSysBitmap holds one row address per row (top row first) over memory it does not allocate;
// rows may be any distance apart, in any order. It trusts its callers: GetPixels cuts the
// count to the row and the buffer but does not check x and y. The rows stay valid as long as
// their owner lives; the TRefBitmap family ties the owner's life to the bitmap's.
//
// The drawing utilities (SysBitmapUtils.h, SysBitmapAlphaUtils.h) work on TSysBitmap rows
// directly through Rows / Row8 / Row32.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/Graphics/oxBitmap.h"

// Premultiply modes of TSysBitmap::CopyPixels.
constexpr int32_t kPremultiplyNone = 0;
constexpr int32_t kPremultiplyExact = 255;  // c * a div 255
constexpr int32_t kPremultiplyFast = 256;   // c * a shr 8

class TSysBitmap : public TBitmap {
  KAV_BITMAP_CLASS()

  // Asserts width >= 0 and one row address per row.
  TSysBitmap(TSize size, std::vector<uint8_t*> rows, TCommonPixelFormat* format);

  int32_t GetPixels(void* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x, int32_t offset) override;
  int32_t GetPixels8(uint8_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x, int32_t offset) override;
  int32_t GetPixels16(uint16_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                      int32_t offset) override;
  int32_t GetPixels24(RGBTriple* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                      int32_t offset) override;
  int32_t GetPixels32(uint32_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                      int32_t offset) override;

  // Slot 7: copies the source's pixels at sourcePoint into the destination rectangle (clipped
  // by ClipCopyRect), row by row with progress, then premultiplies each destination row by the
  // mode (0, 255 or 256; any other fails "Invalid APremultiply parameter Value"; a destination
  // without alpha never premultiplies; alpha-255 pixels are left alone). False when the
  // progress callback stopped it.
  virtual bool CopyPixels(const TRect& dst, TBitmap* source, TPoint sourcePoint, int32_t premultiply = kPremultiplyNone);
  bool CopyFrom(TBitmap* source);
  // Fills the rectangle (clipped) with the colour, taken as an "A8R8G8B8" pixel converted to
  // the bitmap's format; false when it is empty or the progress callback answered false.
  bool FillRect(const TRect& rect, TColor32 color);

  const std::vector<uint8_t*>& Rows() const { return rows_; }
  uint8_t* Row8(int32_t y) const { return rows_[static_cast<size_t>(y)]; }
  RGBTriple* Row24(int32_t y) const { return reinterpret_cast<RGBTriple*>(rows_[static_cast<size_t>(y)]); }
  uint32_t* Row32(int32_t y) const { return reinterpret_cast<uint32_t*>(rows_[static_cast<size_t>(y)]); }

 protected:
  std::vector<uint8_t*> rows_;
};

// Rows owned by another object, released with the bitmap when ownsOwner is set.
class TRefBitmap : public TSysBitmap {
  KAV_BITMAP_CLASS()

  TRefBitmap(TSize size, bool ownsOwner, TRefObject* owner, std::vector<uint8_t*> rows, TCommonPixelFormat* format);
  TRefObject* Owner() const { return owner_; }

 protected:
  void Dispose() override;
  TRefObject* owner_;
  bool ownsOwner_;
};

// The rows of a rectangle of another system bitmap (clipped to it; an empty result fails
// "<class>.Create - Bitmap is Empty"). With owns, the source is released with the crop.
class TCropBitmap : public TRefBitmap {
  KAV_BITMAP_CLASS()

  TCropBitmap(const TRect& rect, bool owns, TSysBitmap* source);
};

// The rows of a direct bitmap, released with the wrapper when owned.
class TSysDirectWrapper : public TRefBitmap {
  KAV_BITMAP_CLASS()

  TSysDirectWrapper(TDirectBitmap* bitmap, bool owns);
  TDirectBitmap* Bitmap() const { return static_cast<TDirectBitmap*>(owner_); }
};

// The factory with class TSysBitmap and no source; raises EInvalidCast when the answer is not a
// system bitmap.
TRef<TSysBitmap> CreateSysBitmap(int32_t width, int32_t height, TCommonPixelFormat* format);
TRef<TSysBitmap> CreateSysBitmapOfSize(TSize size, TCommonPixelFormat* format);
// A bitmap that is already a system bitmap is returned with a new reference; null otherwise.
TRef<TSysBitmap> AsSysBitmap(TBitmap* bitmap);

// Premultiplies count "A8R8G8B8"-layout pixels in place (mode 255 or 256); alpha 255 pixels
// are left alone.
void PremultiplyRow32(uint8_t* row, int32_t count, int32_t mode);

// Chains the system factory: no class, or a class TSysDirectWrapper descends from, gets a
// TSysDirectWrapper over a new owned TDirectBitmap.
void InitSysBitmap();
void DoneSysBitmap();
