/*
 * Provides the in-memory bitmap behind the picture code and the checks around it. A global byte
 * limit, read and written atomically, is applied by CheckBitmapBytes before each TDirectBitmap
 * takes its pixel block, so an oversized picture raises EOutOfMemory instead of allocating.
 * CopyPixels clips with ClipCopyRect, then reads source rows either through the typed getters
 * (same format) or through a pixel converter. CreateBitmap goes through a global factory that
 * InitBitmaps installs and DoneBitmaps restores, so InitBitmaps must run before the first
 * CreateBitmap.
 */
#include "RoViz/Graphics/oxBitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RoViz/Win32/SysAssert.h"
#include "platform/kernel/largeblocks.h"

// Each descriptor names its parent, so TDirectBitmap's chain runs TDirectBitmap, then TBitmap,
// then null.
const TBitmapClass TBitmap::Class{"TBitmap", nullptr};
const TBitmapClass TDirectBitmap::Class{"TDirectBitmap", &TBitmap::Class};

// True when other is this class or any ancestor reached through Parent; a null other never matches
// because the walk stops at null.
bool TBitmapClass::InheritsFrom(const TBitmapClass* other) const {
  for (const TBitmapClass* c = this; c; c = c->Parent)
    if (c == other) return true;
  return false;
}

// ---- size limit ------------------------------------------------------------------------------

namespace {
// Relaxed atomic: each read and write is whole, but it orders no other memory.
std::atomic<int64_t> gMaxBitmapBytes{kDefaultMaxBitmapBytes};
}  // namespace

int64_t MaxBitmapBytes() { return gMaxBitmapBytes.load(std::memory_order_relaxed); }

void SetMaxBitmapBytes(int64_t limit) {
  // A limit below 1 restores the default rather than forbidding every bitmap, e.g.
  // SetMaxBitmapBytes(0).
  gMaxBitmapBytes.store(limit < 1 ? kDefaultMaxBitmapBytes : limit, std::memory_order_relaxed);
}

int64_t CheckBitmapBytes(int64_t rowBytes, int64_t rows) {
  const int64_t limit = MaxBitmapBytes();
  // Both factors are at most 2^62 / 2^31 apart from the limit check, so the product is formed
  // only when it cannot overflow.
  if (rowBytes < 0 || rows < 0 || (rows != 0 && rowBytes > limit / rows)) throw EOutOfMemory("Out of memory");
  // Example: with a limit of 4 << 20 = 4194304 bytes and 4096 rows, rowBytes may be at most 1024,
  // and 1025 throws. Zero rows pass with any non-negative rowBytes and give 0.
  return rowBytes * rows;
}

// ---- TBitmap ---------------------------------------------------------------------------------

TRef<TBitmap> TBitmap::CreateSimilar() { return CreateSimilarBitmap(this, PixelFormat, ClassType()); }

// Without a callback the work always goes on; otherwise the callback's answer (false to stop) is
// returned.
bool TBitmap::Progress(float fraction) { return OnProgress ? OnProgress(fraction) : true; }

// Prefixes the text with ClassName(), which is why every text passed here starts with a dot.
void TBitmap::Fail(const char* text) const { AssertionFailed(ClassName() + text, __FILE__, __LINE__); }

// ---- TDirectBitmap ---------------------------------------------------------------------------

TDirectBitmap::TDirectBitmap(int32_t width, int32_t height, TCommonPixelFormat* format)
    : pixels_(nullptr, &win::GiveBlockDeleter) {
  KAV_ASSERT(width >= 1 && height >= 1 && format, "TDirectBitmap.Create - Invalid Parameters");
  Width = width;
  Height = height;
  PixelFormat = format;
  // Rows are packed without padding: rowBytes is width × bytes per pixel, checked alone before the
  // whole height is.
  rowBytes_ = static_cast<int32_t>(CheckBitmapBytes(static_cast<int64_t>(width) * format->BytesPerPixel, 1));
  const int64_t bytes = CheckBitmapBytes(rowBytes_, height);
  pixels_.reset(static_cast<uint8_t*>(win::TakeBlock(static_cast<size_t>(bytes))));
  // The block is owned by pixels_ and goes back through GiveBlockDeleter; a null block raises.
  if (!pixels_) throw EOutOfMemory("Out of memory");
}

uint8_t* TDirectBitmap::Row(int32_t y) {
  if (y < 0 || y >= Height) Fail(".Row out of Bitmap.Size");
  // y is widened to 64 bits so that y × rowBytes cannot overflow on tall bitmaps.
  return pixels_.get() + static_cast<int64_t>(y) * rowBytes_;
}

int32_t TDirectBitmap::GetPixels(void* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                                 int32_t offset) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) Fail(".GetPixels (X,Y) out of Bitmap.Size");
  if (offset < 0) Fail(".GetPixels - Offset out of Bounds");
  // Clips the run at the row end, e.g. Width 100, x 90, count 20 copies 10 pixels.
  count = std::min(count, Width - x);
  if (count <= 0) return 0;
  const int64_t bytes = static_cast<int64_t>(count) * BytesPerPixel();
  // offset is in bytes and bufferHigh is the last usable byte index, so the room is bufferHigh + 1
  // - offset; e.g. bufferHigh 63 and offset 4 leave 60 bytes.
  if (static_cast<int64_t>(bufferHigh) + 1 - offset < bytes) Fail(".GetPixels - Not Enought Pixel Buffer Space");
  std::memcpy(static_cast<uint8_t*>(buffer) + offset,
              pixels_.get() + static_cast<int64_t>(y) * rowBytes_ + static_cast<int64_t>(x) * BytesPerPixel(),
              static_cast<size_t>(bytes));
  return static_cast<int32_t>(bytes);
}

void TDirectBitmap::CheckRow(const char* name, int32_t bytes, int32_t count, int32_t y, int32_t x, int32_t offset,
                             int32_t bufferHigh) {
  // Unlike GetPixels, offset, count and bufferHigh count pixels here, and a run past the row end
  // fails instead of being clipped.
  if (BytesPerPixel() != bytes) Fail((std::string(".") + name + " - Invalid Pixel Format").c_str());
  if (x < 0 || y < 0 || count < 0 || static_cast<int64_t>(x) + count > Width || y >= Height)
    Fail((std::string(".") + name + " out of Bitmap.Size").c_str());
  if (offset < 0 || static_cast<int64_t>(offset) + count > static_cast<int64_t>(bufferHigh) + 1)
    Fail((std::string(".") + name + " - Out of Pixel Buffer Bounds").c_str());
}

int32_t TDirectBitmap::GetPixels8(uint8_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                                  int32_t offset) {
  CheckRow("GetPixels8", 1, count, y, x, offset, bufferHigh);
  // Row(y) checks y again, so a bad row fails twice at most and never reads.
  std::memcpy(buffer + offset, Row(y) + x, static_cast<size_t>(count));
  return count;
}

int32_t TDirectBitmap::GetPixels16(uint16_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                                   int32_t offset) {
  CheckRow("GetPixels16", 2, count, y, x, offset, bufferHigh);
  std::memcpy(buffer + offset, Row(y) + x * 2, static_cast<size_t>(count) * 2);
  return count;
}

int32_t TDirectBitmap::GetPixels24(RGBTriple* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                                   int32_t offset) {
  CheckRow("GetPixels24", 3, count, y, x, offset, bufferHigh);
  std::memcpy(buffer + offset, Row(y) + x * 3, static_cast<size_t>(count) * 3);
  return count;
}

int32_t TDirectBitmap::GetPixels32(uint32_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                                   int32_t offset) {
  CheckRow("GetPixels32", 4, count, y, x, offset, bufferHigh);
  std::memcpy(buffer + offset, Row(y) + x * 4, static_cast<size_t>(count) * 4);
  return count;
}

void TDirectBitmap::CopyPixels(const TRect& dst, TBitmap* source, TPoint sourcePoint) {
  int32_t x = dst.left, y = dst.top, w = dst.right - dst.left, h = dst.bottom - dst.top;
  int32_t sx = sourcePoint.x, sy = sourcePoint.y;
  if (!source || !ClipCopyRect(x, y, w, h, sx, sy, Width, Height, source->Width, source->Height)) return;
  const int32_t bpp = BytesPerPixel();
  // For the same format, the destination row serves as the buffer, with x as the pixel offset and
  // Width - 1 as its last index, so CheckRow keeps each write inside this row.
  if (source->PixelFormat == PixelFormat && bpp >= 1 && bpp <= 4) {
    for (int32_t row = 0; row < h; ++row) {
      uint8_t* d = Row(y + row);
      switch (bpp) {
        case 1: source->GetPixels8(d, Width - 1, w, sy + row, sx, x); break;
        case 2: source->GetPixels16(reinterpret_cast<uint16_t*>(d), Width - 1, w, sy + row, sx, x); break;
        case 3: source->GetPixels24(reinterpret_cast<RGBTriple*>(d), Width - 1, w, sy + row, sx, x); break;
        default: source->GetPixels32(reinterpret_cast<uint32_t*>(d), Width - 1, w, sy + row, sx, x); break;
      }
    }
    return;
  }
  // Otherwise each source row is read into a buffer of w source pixels at offset 0 and converted
  // into this row starting at pixel x.
  TConvertOperator* converter = FindPixelConverter(PixelFormat, source->PixelFormat);
  const int32_t srcBpp = source->BytesPerPixel();
  std::vector<uint8_t> buffer(static_cast<size_t>(w) * static_cast<size_t>(srcBpp));
  for (int32_t row = 0; row < h; ++row) {
    source->GetPixels(buffer.data(), static_cast<int32_t>(buffer.size()) - 1, w, sy + row, sx, 0);
    converter->ConvertTo(bpp, Row(y + row), w, x, buffer.data(), 0);
  }
}

void TDirectBitmap::CopyFrom(TBitmap* source) { CopyPixels(TRect{0, 0, Width, Height}, source, TPoint{0, 0}); }

void TDirectBitmap::FillRect(const TRect& rect, TColor32 color) {
  TRect r = rect;
  if (!ClipRectToSize(r, Width, Height)) return;
  // b0 is the low byte of color; in a 3-byte pixel it is stored first.
  const uint32_t b0 = color & 0xFF, b1 = (color >> 8) & 0xFF, b2 = (color >> 16) & 0xFF;
  const int32_t bpp = BytesPerPixel();
  uint8_t pixel[4] = {};
  switch (bpp) {
    // Grey is the plain mean, e.g. 0x00FF8040 gives (64 + 128 + 255) / 3 = 149.
    case 1: pixel[0] = static_cast<uint8_t>((b0 + b1 + b2) / 3); break;
    case 2: {
      // B5G6R5 keeps six bits of b1 and the other 2-byte formats keep five; e.g. b1 = 0x80 stores
      // 32 or 16.
      const uint32_t v = PixelFormat->Name == u"B5G6R5" ? (b0 >> 3) | (b1 >> 2 << 5) | (b2 >> 3 << 11)
                                                        : (b0 >> 3) | (b1 >> 3 << 5) | (b2 >> 3 << 10);
      pixel[0] = static_cast<uint8_t>(v);
      pixel[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 3: pixel[0] = uint8_t(b0), pixel[1] = uint8_t(b1), pixel[2] = uint8_t(b2); break;
    // Stores the four bytes of color in their in-memory order.
    case 4: std::memcpy(pixel, &color, 4); break;
    default: return;  // wider formats have no fill
  }
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* d = Row(y) + static_cast<int64_t>(r.left) * bpp;
    for (int32_t x = r.left; x < r.right; ++x, d += bpp) std::memcpy(d, pixel, static_cast<size_t>(bpp));
  }
}

// ---- clipping ----------------------------------------------------------------------------------

bool ClipCopyRect(int32_t& dstX, int32_t& dstY, int32_t& width, int32_t& height, int32_t& srcX, int32_t& srcY,
                  int32_t dstWidth, int32_t dstHeight, int32_t srcWidth, int32_t srcHeight) {
  // One axis: clip [d, d + n) to [0, dLimit) moving s alike, then [s, s + n) to [0, sLimit)
  // moving d alike. Computed in 64 bits so extreme rectangles cannot overflow.
  auto axis = [](int32_t& d, int32_t& n, int32_t& s, int32_t dLimit, int32_t sLimit) {
    // Example: d = -3, n = 10, s = 0 with both limits 100 becomes d 0, n 7, s 3, so the part cut
    // off the left also moves the source.
    int64_t dd = d, nn = n, ss = s;
    if (dd < 0) nn += dd, ss -= dd, dd = 0;
    if (dd + nn > dLimit) nn = dLimit - dd;
    if (ss < 0) nn += ss, dd -= ss, ss = 0;
    if (ss + nn > sLimit) nn = sLimit - ss;
    // On false this axis's values are left as they were, but X has already been changed when Y is
    // the axis that fails.
    if (nn <= 0) return false;
    d = static_cast<int32_t>(dd), n = static_cast<int32_t>(nn), s = static_cast<int32_t>(ss);
    return true;
  };
  return axis(dstX, width, srcX, dstWidth, srcWidth) && axis(dstY, height, srcY, dstHeight, srcHeight);
}

bool ClipRectToSize(TRect& rect, int32_t width, int32_t height) {
  // The rect is clipped in place even when the result is empty.
  rect.left = std::max(rect.left, 0);
  rect.top = std::max(rect.top, 0);
  rect.right = std::min(rect.right, width);
  rect.bottom = std::min(rect.bottom, height);
  return rect.right > rect.left && rect.bottom > rect.top;
}

// ---- the factory -----------------------------------------------------------------------------

namespace {

TBitmapFactory gFactory = nullptr;
// Counts InitBitmaps calls not yet matched by DoneBitmaps; only the first call installs the
// factory and only the last one restores it.
int gBitmapsInit = 0;
// The factory that was set before the first InitBitmaps, put back by the last DoneBitmaps.
TBitmapFactory gBeforeDirect = nullptr;

TRef<TBitmap> DirectFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                            const TProgressCallback& progress, TBitmap* source, const TBitmapClass* cls) {
  // A requested class must be TDirectBitmap or one of its ancestors, e.g. TBitmap, or null; any
  // other gives nullptr.
  if (cls && !TDirectBitmap::Class.InheritsFrom(cls)) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(width, height, format);
  bitmap->OnProgress = progress;
  // The copy is clipped, so a smaller source fills only the top-left corner.
  if (source) bitmap->CopyPixels(TRect{0, 0, width, height}, source, TPoint{0, 0});
  return TRef<TBitmap>(std::move(bitmap));
}

}  // namespace

TBitmapFactory BitmapFactory() { return gFactory; }

// Returns the previous factory so the caller can restore it, as InitBitmaps and DoneBitmaps do.
TBitmapFactory SetBitmapFactory(TBitmapFactory factory) { return std::exchange(gFactory, factory); }

TRef<TBitmap> CreateBitmap(int32_t width, int32_t height, TCommonPixelFormat* format,
                           const TProgressCallback& progress, TBitmap* source, const TBitmapClass* cls) {
  // Fires when CreateBitmap runs before InitBitmaps or after a null factory was set.
  KAV_ASSERT(gFactory, "Bitmap Factory not Assigned");
  return gFactory(width, height, format, progress, source, cls);
}

TRef<TBitmap> CreateSimilarBitmap(TBitmap* bitmap, TCommonPixelFormat* format, const TBitmapClass* cls,
                                  const TProgressCallback& progress) {
  // A null format or empty progress falls back to the bitmap's own, and the bitmap is passed as
  // the source, so the result starts as a copy of its pixels.
  return CreateBitmap(bitmap->Width, bitmap->Height, format ? format : bitmap->PixelFormat,
                      progress ? progress : bitmap->OnProgress, bitmap, cls);
}

void InitBitmaps() {
  if (gBitmapsInit++ != 0) return;
  gBeforeDirect = SetBitmapFactory(&DirectFactory);
}

void DoneBitmaps() {
  // Extra DoneBitmaps calls beyond the matching InitBitmaps ones return at once, so the count
  // never goes negative.
  if (gBitmapsInit <= 0 || --gBitmapsInit != 0) return;
  SetBitmapFactory(gBeforeDirect);
}
