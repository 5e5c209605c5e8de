/*
 * Implements system bitmaps over borrowed row pointers. TSysBitmap reads, copies and fills pixels
 * by walking its row table. TRefBitmap ties the release of the row owner to the bitmap, while
 * TCropBitmap and TSysDirectWrapper build that table from another bitmap's rows without copying
 * pixels. CopyPixels is the central path: it clips, reads source rows either directly from a
 * system bitmap or through GetPixels, converts formats when they differ and premultiplies in
 * place. InitSysBitmap and DoneSysBitmap put a factory in front of the previous one and take it
 * out again, with a nesting count, so CreateBitmap answers with direct-bitmap wrappers while it is
 * installed.
 */
#include "RoViz/Graphics/SysBitmap.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Graphics/SysCpuClones.h"
#include "RoViz/Win32/SysAssert.h"

// Each class record names its parent, giving the chain TSysDirectWrapper, TRefBitmap, TSysBitmap,
// TBitmap that InheritsFrom walks in SysFactory.
const TBitmapClass TSysBitmap::Class{"TSysBitmap", &TBitmap::Class};
const TBitmapClass TRefBitmap::Class{"TRefBitmap", &TSysBitmap::Class};
const TBitmapClass TCropBitmap::Class{"TCropBitmap", &TRefBitmap::Class};
const TBitmapClass TSysDirectWrapper::Class{"TSysDirectWrapper", &TRefBitmap::Class};

// ---- TSysBitmap ------------------------------------------------------------------------------

TSysBitmap::TSysBitmap(TSize size, std::vector<uint8_t*> rows, TCommonPixelFormat* format)
    : rows_(std::move(rows)) {
  // Height must equal the row count because Row8 indexes rows_ by y with no further check.
  KAV_ASSERT(size.cx >= 0 && size.cy >= 0 && rows_.size() == static_cast<size_t>(size.cy),
             "TSysBitmap.Create - Invalid Parameters");
  Width = size.cx;
  Height = size.cy;
  PixelFormat = format;
}

// bufferHigh is the last usable byte index and offset a byte offset, so room counts the whole
// pixels that fit after it; bufferHigh 11, offset 0 and 3 bytes per pixel give room 4. The result
// is in bytes, and 0 when x is at or past Width or nothing fits.
int32_t TSysBitmap::GetPixels(void* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                              int32_t offset) {
  const int32_t bpp = BytesPerPixel();
  const int64_t room = (static_cast<int64_t>(bufferHigh) + 1 - offset) / bpp;
  const int64_t n = std::min<int64_t>({count, room, static_cast<int64_t>(Width) - x});
  if (n <= 0) return 0;
  const int64_t bytes = n * bpp;
  std::memcpy(static_cast<uint8_t*>(buffer) + offset, Row8(y) + static_cast<int64_t>(x) * bpp,
              static_cast<size_t>(bytes));
  return static_cast<int32_t>(bytes);
}

int32_t TSysBitmap::GetPixels8(uint8_t* buffer, int32_t, int32_t count, int32_t y, int32_t x, int32_t offset) {
  KAV_ASSERT(BytesPerPixel() == 1, ClassName() + ".GetPixels8 - Invalid Pixel Format");
  // The typed readers pass INT32_MAX so only count and the row end limit the copy, and they scale
  // their pixel offset into bytes before calling GetPixels.
  return GetPixels(buffer, INT32_MAX, count, y, x, offset);
}
int32_t TSysBitmap::GetPixels16(uint16_t* buffer, int32_t, int32_t count, int32_t y, int32_t x, int32_t offset) {
  KAV_ASSERT(BytesPerPixel() == 2, ClassName() + ".GetPixels16 - Invalid Pixel Format");
  return GetPixels(buffer, INT32_MAX, count, y, x, offset * 2);
}
int32_t TSysBitmap::GetPixels24(RGBTriple* buffer, int32_t, int32_t count, int32_t y, int32_t x, int32_t offset) {
  KAV_ASSERT(BytesPerPixel() == 3, ClassName() + ".GetPixels24 - Invalid Pixel Format");
  return GetPixels(buffer, INT32_MAX, count, y, x, offset * 3);
}
int32_t TSysBitmap::GetPixels32(uint32_t* buffer, int32_t, int32_t count, int32_t y, int32_t x, int32_t offset) {
  KAV_ASSERT(BytesPerPixel() == 4, ClassName() + ".GetPixels32 - Invalid Pixel Format");
  return GetPixels(buffer, INT32_MAX, count, y, x, offset * 4);
}

namespace {

// Built for AVX2 as well as the baseline (chosen when the program loads): the baseline has no
// 32-bit vector multiplication, which these loops are made of. Alpha 255 pixels come out
// unchanged from both forms, so no pixel needs a branch.
KAV_CPU_CLONES void PremultiplyExactWords(uint8_t* row, int32_t count) {
  // memcpy in and out lets a row start at any address without an unaligned word access.
  for (int32_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, row + i * 4, 4);
    v = PremultiplyPixelExact(v);
    std::memcpy(row + i * 4, &v, 4);
  }
}

KAV_CPU_CLONES void PremultiplyFastWords(uint8_t* row, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, row + i * 4, 4);
    v = PremultiplyPixelFast(v);
    std::memcpy(row + i * 4, &v, 4);
  }
}

}  // namespace

void PremultiplyRow32(uint8_t* row, int32_t count, int32_t mode) {
  // Any mode other than exact takes the fast path, kPremultiplyNone included, so callers must
  // filter that out first, as CopyPixels does.
  if (mode == kPremultiplyExact)
    PremultiplyExactWords(row, count);
  else
    PremultiplyFastWords(row, count);
}

bool TSysBitmap::CopyPixels(const TRect& dst, TBitmap* source, TPoint sourcePoint, int32_t premultiply) {
  KAV_ASSERT(premultiply == kPremultiplyNone || premultiply == kPremultiplyExact || premultiply == kPremultiplyFast,
             "Invalid APremultiply parameter Value");
  int32_t x = dst.left, y = dst.top, w = dst.right - dst.left, h = dst.bottom - dst.top;
  int32_t sx = sourcePoint.x, sy = sourcePoint.y;
  // ClipCopyRect shrinks the rectangle and shifts the source point together; with no source or
  // nothing left to copy, progress is still reported as complete.
  if (!source || !ClipCopyRect(x, y, w, h, sx, sy, Width, Height, source->Width, source->Height))
    return Progress(1.0f);
  // Only 4-byte formats with alpha carry an alpha byte to premultiply by.
  if (!PixelFormat->HasAlpha || BytesPerPixel() != 4) premultiply = kPremultiplyNone;

  const int32_t bpp = BytesPerPixel();
  const int32_t srcBpp = source->BytesPerPixel();
  // A system-bitmap source is read straight from its rows; any other source is read one row at a
  // time through GetPixels into a buffer sized for w source pixels.
  auto* sysSource = dynamic_cast<TSysBitmap*>(source);
  const bool sameFormat = source->PixelFormat == PixelFormat;
  TConvertOperator* converter = sameFormat ? nullptr : FindPixelConverter(PixelFormat, source->PixelFormat);
  std::vector<uint8_t> buffer;
  if (!sysSource) buffer.resize(static_cast<size_t>(w) * static_cast<size_t>(srcBpp));

  for (int32_t row = 0; row < h; ++row) {
    // Progress is reported before each row; a false answer leaves this row and all later rows
    // uncopied.
    if (!Progress(static_cast<float>(row) / static_cast<float>(h))) return false;
    uint8_t* d = Row8(y + row) + static_cast<int64_t>(x) * bpp;
    const uint8_t* s;
    if (sysSource) {
      s = sysSource->Row8(sy + row) + static_cast<int64_t>(sx) * srcBpp;
    } else {
      source->GetPixels(buffer.data(), static_cast<int32_t>(buffer.size()) - 1, w, sy + row, sx, 0);
      s = buffer.data();
    }
    // memmove is used because a crop shares rows with its source, so copying between them can
    // overlap.
    if (sameFormat)
      std::memmove(d, s, static_cast<size_t>(w) * static_cast<size_t>(bpp));
    else
      converter->ConvertLine(d, s, w);
    // Premultiplication runs on the destination bytes just written, after conversion, so it uses
    // the alpha in the destination's format.
    if (premultiply != kPremultiplyNone) PremultiplyRow32(d, w, premultiply);
  }
  return Progress(1.0f);
}

bool TSysBitmap::CopyFrom(TBitmap* source) { return CopyPixels(TRect{0, 0, Width, Height}, source, TPoint{0, 0}); }

bool TSysBitmap::FillRect(const TRect& rect, TColor32 color) {
  TRect r = rect;
  if (!ClipRectToSize(r, Width, Height)) return false;
  const int32_t bpp = BytesPerPixel();
  // A pattern of whole pixels of at most 3072 bytes, built by doubling.
  constexpr int32_t kPatternBytes = 3072;
  uint8_t pattern[kPatternBytes + 8];
  // Only the first pixel is converted; the doubling loop below copies it outward.
  FindPixelConverter(PixelFormat, PixelFormatA8R8G8B8())->ConvertLine(pattern, &color, 1);
  const int32_t pixelsInPattern = std::max(1, kPatternBytes / bpp);
  int32_t filled = 1;
  // The filled run doubles 1, 2, 4 ... pixels. For 4-byte pixels pixelsInPattern is 768, so after
  // 512 the last step copies 256 and stops at exactly 3072 bytes.
  while (filled < pixelsInPattern) {
    const int32_t n = std::min(filled, pixelsInPattern - filled);
    std::memcpy(pattern + filled * bpp, pattern, static_cast<size_t>(n) * static_cast<size_t>(bpp));
    filled += n;
  }
  const int64_t rowBytes = static_cast<int64_t>(r.right - r.left) * bpp;
  const int64_t patternBytes = static_cast<int64_t>(filled) * bpp;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* d = Row8(y) + static_cast<int64_t>(r.left) * bpp;
    // Each row is written in pattern-sized chunks, the last one cut short; a 2000-pixel, 4-byte
    // row takes 3072, 3072 and 1856 bytes. patternBytes holds whole pixels, so every chunk starts
    // on a pixel boundary.
    for (int64_t done = 0; done < rowBytes; done += patternBytes)
      std::memcpy(d + done, pattern, static_cast<size_t>(std::min(patternBytes, rowBytes - done)));
  }
  return Progress(1.0f);
}

// ---- the owner family ------------------------------------------------------------------------

TRefBitmap::TRefBitmap(TSize size, bool ownsOwner, TRefObject* owner, std::vector<uint8_t*> rows,
                       TCommonPixelFormat* format)
    : TSysBitmap(size, std::move(rows), format), owner_(owner), ownsOwner_(ownsOwner) {}

void TRefBitmap::Dispose() {
  // The owner is freed only when owned, and the pointer is cleared before base disposal so Owner()
  // no longer returns it.
  if (ownsOwner_ && owner_) owner_->Free();
  owner_ = nullptr;
  TSysBitmap::Dispose();
}

namespace {

// rect is clipped in place. The rows are the source's own row addresses moved right by left times
// bytes per pixel, so the crop shares memory with the source and every write goes through to it.
std::vector<uint8_t*> CropRows(TRect& rect, TSysBitmap* source) {
  KAV_ASSERT(source, "TCropBitmap.Create - Bitmap not Assigned");
  std::vector<uint8_t*> rows;
  if (!ClipRectToSize(rect, source->Width, source->Height))
    AssertionFailed(std::string(TCropBitmap::Class.Name) + ".Create - Bitmap is Empty", __FILE__, __LINE__);
  const int64_t shift = static_cast<int64_t>(rect.left) * source->BytesPerPixel();
  for (int32_t y = rect.top; y < rect.bottom; ++y) rows.push_back(source->Row8(y) + shift);
  return rows;
}

std::vector<uint8_t*> WrapperRows(TDirectBitmap* bitmap) {
  KAV_ASSERT(bitmap, std::string(TSysDirectWrapper::Class.Name) + ".Create - Bitmap not Assigned");
  KAV_ASSERT(bitmap->Width >= 1 && bitmap->Height >= 1,
             std::string(TSysDirectWrapper::Class.Name) + ".Create - Bitmap is Empty");
  std::vector<uint8_t*> rows(static_cast<size_t>(bitmap->Height));
  for (int32_t y = 0; y < bitmap->Height; ++y) rows[static_cast<size_t>(y)] = bitmap->Row(y);
  return rows;
}

// A null source leaves the rectangle as given, and CropRows then fails its assertion.
TRect Clipped(TRect rect, TSysBitmap* source) {
  if (source) ClipRectToSize(rect, source->Width, source->Height);
  return rect;
}

}  // namespace

// The size comes from a clipped copy of rect, and CropRows clips its own copy the same way, so the
// size and the row count agree.
TCropBitmap::TCropBitmap(const TRect& rect, bool owns, TSysBitmap* source)
    : TRefBitmap(TSize{Clipped(rect, source).right - Clipped(rect, source).left,
                       std::max(0, Clipped(rect, source).bottom - Clipped(rect, source).top)},
                 owns, source, [&] {
                   TRect r = rect;
                   return CropRows(r, source);
                 }(),
                 source ? source->PixelFormat : nullptr) {}

TSysDirectWrapper::TSysDirectWrapper(TDirectBitmap* bitmap, bool owns)
    : TRefBitmap(TSize{bitmap ? bitmap->Width : 0, bitmap ? bitmap->Height : 0}, owns, bitmap,
                 WrapperRows(bitmap), bitmap ? bitmap->PixelFormat : nullptr) {}

// ---- the system factory ------------------------------------------------------------------------

namespace {

TBitmapFactory gBeforeSys = nullptr;
int gSysInit = 0;

TRef<TBitmap> SysFactory(int32_t width, int32_t height, TCommonPixelFormat* format, const TProgressCallback& progress,
                         TBitmap* source, const TBitmapClass* cls) {
  // InheritsFrom is asked of the wrapper's class, so a request for the wrapper or any of its
  // ancestors is served here. Any other class goes to the previously installed factory, or gets
  // null when there was none.
  if (cls && !TSysDirectWrapper::Class.InheritsFrom(cls))
    return gBeforeSys ? gBeforeSys(width, height, format, progress, source, cls) : nullptr;
  auto* direct = new TDirectBitmap(width, height, format);
  direct->AfterConstruction();
  TRef<TSysDirectWrapper> wrapper;
  // If building the wrapper throws, nothing owns the direct bitmap yet, so it is freed here before
  // the exception goes on.
  try {
    wrapper = MakeRef<TSysDirectWrapper>(direct, true);
  } catch (...) {
    direct->Free();
    throw;
  }
  wrapper->OnProgress = progress;
  // The copy's result is not checked, so a copy stopped by progress still returns the wrapper with
  // only the rows copied so far.
  if (source) wrapper->CopyPixels(TRect{0, 0, width, height}, source, TPoint{0, 0});
  return TRef<TBitmap>(std::move(wrapper));
}

}  // namespace

TRef<TSysBitmap> AsSysBitmap(TBitmap* bitmap) {
  return TRef<TSysBitmap>::Share(dynamic_cast<TSysBitmap*>(bitmap));
}

TRef<TSysBitmap> CreateSysBitmap(int32_t width, int32_t height, TCommonPixelFormat* format) {
  TRef<TBitmap> bitmap = CreateBitmap(width, height, format, nullptr, nullptr, &TSysBitmap::Class);
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap.get());
  // On a wrong class the base-typed holder still has its reference and releases it while the
  // exception unwinds.
  if (!sys) throw EInvalidCast("Invalid class typecast");
  bitmap.detach();
  return TRef<TSysBitmap>(sys);
}

TRef<TSysBitmap> CreateSysBitmapOfSize(TSize size, TCommonPixelFormat* format) {
  return CreateSysBitmap(size.cx, size.cy, format);
}

void InitSysBitmap() {
  // Only the first of nested calls installs the factory; it keeps the factory it replaces so
  // SysFactory can pass other classes on.
  if (gSysInit++ != 0) return;
  InitBitmaps();
  gBeforeSys = SetBitmapFactory(&SysFactory);
}

void DoneSysBitmap() {
  // Calls beyond the matching Init are ignored; only the last one restores the earlier factory and
  // shuts bitmaps down.
  if (gSysInit <= 0 || --gSysInit != 0) return;
  SetBitmapFactory(gBeforeSys);
  DoneBitmaps();
}
