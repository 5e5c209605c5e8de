/*
 * Implements a bitmap built from parts kept in parts_. AddPart records a store, an offset and a
 * colour. GetPartPlacement makes the part's bitmap from the store's level 0 on first call and
 * returns its jittered centre. GetPixels copies each made part's overlap with a row span into the
 * caller's buffer, so a part gives pixels only after GetPartPlacement has made its bitmap. Clear
 * and Dispose release owned stores and made bitmaps and reset each part to kDefaultCompoundPart.
 */
#include "KavLib2/KavClasses/oxCompoundBitmap.h"

#include <algorithm>
#include <vector>

#include "RoViz/oxRandom.h"

// Every field at its default, Values zeroed; ResetPart copies this over a part.
const TCompoundPart kDefaultCompoundPart{};

const TBitmapClass TCompoundBitmap::Class = {"TCompoundBitmap", &TBitmap::Class};

namespace {
// The jitter: random(0..9) - 5, so -5..+4 pixels.
constexpr int32_t kJitterRange = 10;
// Example: part.X 100, bitmap width 30, HalfWidth 15: X = Random(10) + 100 + 15 - 5, so 110..119.
constexpr int32_t kJitterShift = 5;
}  // namespace

TCompoundBitmap::TCompoundBitmap(int32_t width, int32_t height, TCommonPixelFormat* format) {
  Width = width;
  Height = height;
  PixelFormat = format;
}

void TCompoundBitmap::AddPart(TBitmapStore* source, bool ownsSource, int32_t x, int32_t y, TColor32 colour) {
  TCompoundPart part = kDefaultCompoundPart;
  part.Source = source;
  part.OwnsSource = ownsSource;
  part.X = x;
  part.Y = y;
  part.Colour = colour;
  parts_.push_back(part);
}

// The store is freed only when the part owns it, but the bitmap always is, since GetPartPlacement
// made it.
void TCompoundBitmap::ResetPart(TCompoundPart& part) {
  if (part.OwnsSource && part.Source) part.Source->Free();
  if (part.Bitmap) part.Bitmap->Free();
  part = kDefaultCompoundPart;
}

// The entries stay in parts_, so PartCount is unchanged and indexes stay valid.
void TCompoundBitmap::Clear() {
  for (auto& part : parts_) ResetPart(part);
}

void TCompoundBitmap::Dispose() {
  Clear();
  TBitmap::Dispose();
}

TBitmap* TCompoundBitmap::GetPartPlacement(int32_t index, TCompoundPartPlacement& placement) {
  // An index out of range throws std::out_of_range from at().
  TCompoundPart& part = parts_.at(static_cast<size_t>(index));
  // A store without level 0 leaves Bitmap null, and the next call tries again.
  if (!part.Bitmap && part.Source) {
    TBitmap* level = part.Source->GetMipLevel(0, nullptr, nullptr);
    if (level) part.Bitmap = CreateBitmap(level->Width, level->Height, level->PixelFormat, {}, level, nullptr).detach();
  }
  // Reset first, so a part without a bitmap returns null with scale 1 and no rotation.
  placement = TCompoundPartPlacement();
  if (!part.Bitmap) return nullptr;
  placement.HalfWidth = part.Bitmap->Width / 2.0f;
  placement.HalfHeight = part.Bitmap->Height / 2.0f;
  placement.X = static_cast<float>(Random(kJitterRange) + part.X) + placement.HalfWidth - kJitterShift;
  placement.Y = static_cast<float>(Random(kJitterRange) + part.Y) + placement.HalfHeight - kJitterShift;
  return part.Bitmap;
}

int32_t TCompoundBitmap::GetPixels(void* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                                   int32_t offset) {
  const int32_t bpp = BytesPerPixel();
  // Example of the cut below: bufferHigh 99, offset 20, bpp 4 leaves (99 - 20 + 1) / 4 = 20
  // pixels.
  if (count <= 0 || offset < 0 || bpp <= 0 || offset > bufferHigh) return 0;
  // The span never reaches past the caller's buffer.
  count = static_cast<int32_t>(std::min<int64_t>(count, (int64_t(bufferHigh) - offset + 1) / bpp));
  auto* out = static_cast<uint8_t*>(buffer);
  std::vector<uint8_t> row;
  for (const TCompoundPart& part : parts_) {
    TBitmap* bitmap = part.Bitmap;
    // No conversion is done: a part with another pixel size is skipped.
    if (!bitmap || bitmap->BytesPerPixel() != bpp) continue;
    const int64_t partY = int64_t(y) - part.Y;
    if (partY < 0 || partY >= bitmap->Height) continue;
    // The overlap in compound columns: x 10, count 20 and a part at X 25, width 10 give from 25,
    // to 30, so n 5 from part columns 0..4.
    const int64_t from = std::max<int64_t>(x, part.X);
    const int64_t to = std::min<int64_t>(int64_t(x) + count, int64_t(part.X) + bitmap->Width);
    if (from >= to) continue;
    const int32_t n = static_cast<int32_t>(to - from);
    row.resize(static_cast<size_t>(n) * bpp);
    const int32_t got = bitmap->GetPixels(row.data(), n * bpp - 1, n, static_cast<int32_t>(partY),
                                          static_cast<int32_t>(from - part.X), 0);
    // In that example the part's pixels land at offset + (25 - 10) * 4 = offset + 60.
    const int64_t at = offset + (from - x) * bpp;
    std::copy_n(row.data(), std::min(got, n * bpp), out + at);
  }
  // The full span is reported even where no part wrote, and those bytes keep the buffer's
  // contents.
  return count * bpp;
}

// None of the typed accessors is supported, so each returns 0.
int32_t TCompoundBitmap::GetPixels8(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t TCompoundBitmap::GetPixels16(uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t TCompoundBitmap::GetPixels24(RGBTriple*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t TCompoundBitmap::GetPixels32(uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
