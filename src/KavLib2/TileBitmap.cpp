/*
 * Presents a source bitmap cut into cols x rows cells, with a one-pixel frame around each cell
 * that repeats the cell's edge pixels. The bitmap is therefore 2 pixels wider per column and 2
 * pixels taller per row. Every read runs through CheckRun and ReadRow, which maps each position to
 * its source pixel with SourceIndex and reads one run of the source. For 4-byte pixels, ReadRow
 * also zeroes byte 3 in the frame. MapCellRect moves a source rectangle to its cell's place in the
 * framed layout.
 */
#include "KavLib2/TileBitmap.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Win32/SysAssert.h"

const TBitmapClass TTileBitmap::Class{"TTileBitmap", &TBitmap::Class};

namespace {

// A side of n pixels in at most n cells; anything else is one cell.
int32_t CellsOnSide(int32_t cells, int32_t length) { return cells >= 1 && cells <= length ? cells : 1; }

}  // namespace

TTileBitmap::TTileBitmap(TBitmap* source, int32_t cols, int32_t rows, bool owns)
    : source_(source), ownsSource_(owns) {
  KAV_ASSERT(source != nullptr && source->Width >= 1 && source->Height >= 1,
             std::string(Class.Name) + ".Create - Source is Empty");
  cols_ = CellsOnSide(cols, source->Width);
  rows_ = CellsOnSide(rows, source->Height);
  // Cell sizes truncate. A source 10 wide in 3 columns gives tiles of 3 and a width of 16, and the
  // source column left after the last cell lies at x = 15 without a frame.
  tileWidth_ = source->Width / cols_;
  tileHeight_ = source->Height / rows_;
  Width = source->Width + 2 * cols_;
  Height = source->Height + 2 * rows_;
  PixelFormat = source->PixelFormat;
  borderColumns_.resize(static_cast<size_t>(Width));
  for (int32_t x = 0; x < Width; ++x) {
    // Frame columns are the first and last of each tile + 2 stride, within the cells only.
    const int32_t r = x % (tileWidth_ + 2);
    borderColumns_[static_cast<size_t>(x)] = (r == 0 || r == tileWidth_ + 1) && x < cols_ * (tileWidth_ + 2);
  }
}

void TTileBitmap::Dispose() {
  // The source is freed only when owned.
  if (ownsSource_) FreeAndNil(source_);
  TBitmap::Dispose();
}

int32_t TTileBitmap::SourceIndex(int32_t position, int32_t tile, int32_t length) {
  // With tile 3, positions 0..4 read 0, 0, 1, 2, 2 and positions 5..9 read 3, 3, 4, 5, 5; the
  // result is capped at the last source pixel.
  const int32_t k = position / (tile + 2), r = position % (tile + 2);
  int32_t index;
  if (r == 0)
    index = k * tile;
  else if (r == tile + 1)
    index = k * tile + tile - 1;
  else
    index = k * tile + r - 1;
  return std::min(index, length - 1);
}

TFloatRect TTileBitmap::MapCellRect(const TFloatRect& r) const {
  // The cell comes from the rectangle's top-left, clamped to the grid. Each earlier cell adds 2
  // pixels and the cell's own frame adds 1, so with tile 3, x 4 is in cell 1 and moves to 7.
  const int32_t cx = std::clamp(int32_t(r.left) / tileWidth_, 0, cols_ - 1);
  const int32_t cy = std::clamp(int32_t(r.top) / tileHeight_, 0, rows_ - 1);
  const float dx = float(2 * cx + 1), dy = float(2 * cy + 1);
  return TFloatRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void TTileBitmap::ReadRow(uint8_t* dst, int32_t count, int32_t y, int32_t x) {
  if (count <= 0) return;
  const int32_t bpp = BytesPerPixel();
  const int32_t sy = SourceIndex(y, tileHeight_, source_->Height);
  const bool borderRow = (y % (tileHeight_ + 2) == 0 || y % (tileHeight_ + 2) == tileHeight_ + 1) &&
                         y < rows_ * (tileHeight_ + 2);
  // Source columns grow with x, so one run of the source covers the whole request.
  const int32_t first = SourceIndex(x, tileWidth_, source_->Width);
  const int32_t last = SourceIndex(x + count - 1, tileWidth_, source_->Width);
  const int32_t run = last - first + 1;
  line_.resize(static_cast<size_t>(run) * static_cast<size_t>(bpp));
  // The high index passed is the last byte of line_.
  source_->GetPixels(line_.data(), static_cast<int32_t>(line_.size()) - 1, run, sy, first, 0);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t sx = SourceIndex(x + i, tileWidth_, source_->Width) - first;
    uint8_t* d = dst + static_cast<int64_t>(i) * bpp;
    std::memcpy(d, line_.data() + static_cast<int64_t>(sx) * bpp, static_cast<size_t>(bpp));
    // Only 4-byte pixels lose alpha in the frame, by clearing byte 3.
    if (bpp == 4 && (borderRow || IsBorderColumn(x + i))) d[3] = 0;
  }
}

void TTileBitmap::CheckRun(int32_t count, int32_t y, int32_t x, int64_t offset, int64_t bufferHigh, int32_t unit) const {
  // Checks the position, the count and the byte span from offset up to bufferHigh; each breach
  // goes to Fail.
  if (x < 0 || y < 0 || count < 0 || int64_t(x) + count > Width || y >= Height)
    Fail(".GetPixels (X,Y) out of Bitmap.Size");
  if (offset < 0 || offset > bufferHigh) Fail(".GetPixels - Offset out of Bounds");
  if (offset + int64_t(count) * unit > bufferHigh + 1) Fail(".GetPixels - Not Enought Pixel Buffer Space");
}

int32_t TTileBitmap::GetPixels(void* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                               int32_t offset) {
  const int32_t bpp = BytesPerPixel();
  if (count == 0) return 0;
  CheckRun(count, y, x, offset, bufferHigh, bpp);
  auto* bytes = static_cast<uint8_t*>(buffer) + offset;
  // Known pixel sizes go through the typed slots with offset 0, since offset is already applied
  // and the run checked; other sizes read bytes directly. The result is in bytes.
  switch (bpp) {
    case 1: GetPixels8(bytes, count - 1, count, y, x, 0); break;
    case 2: GetPixels16(reinterpret_cast<uint16_t*>(bytes), count - 1, count, y, x, 0); break;
    case 3: GetPixels24(reinterpret_cast<RGBTriple*>(bytes), count - 1, count, y, x, 0); break;
    case 4: GetPixels32(reinterpret_cast<uint32_t*>(bytes), count - 1, count, y, x, 0); break;
    default: ReadRow(bytes, count, y, x); break;
  }
  return count * bpp;
}

// The depth slots check the run in elements of their buffer.
template <class T>
int32_t TTileBitmap::ReadElements(T* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x, int32_t offset,
                                  const char* name) {
  // Here offset and bufferHigh count elements of T, and the pixel size must equal sizeof(T).
  if (BytesPerPixel() != int32_t(sizeof(T))) Fail((std::string(".") + name + " - Invalid Pixel Format").c_str());
  if (count == 0) return 0;
  CheckRun(count, y, x, offset, bufferHigh, 1);
  ReadRow(reinterpret_cast<uint8_t*>(buffer + offset), count, y, x);
  // The result counts pixels, not bytes.
  return count;
}

int32_t TTileBitmap::GetPixels8(uint8_t* buffer, int32_t high, int32_t count, int32_t y, int32_t x, int32_t offset) {
  return ReadElements(buffer, high, count, y, x, offset, "GetPixels8");
}
int32_t TTileBitmap::GetPixels16(uint16_t* buffer, int32_t high, int32_t count, int32_t y, int32_t x,
                                 int32_t offset) {
  return ReadElements(buffer, high, count, y, x, offset, "GetPixels16");
}
int32_t TTileBitmap::GetPixels24(RGBTriple* buffer, int32_t high, int32_t count, int32_t y, int32_t x,
                                 int32_t offset) {
  return ReadElements(buffer, high, count, y, x, offset, "GetPixels24");
}
int32_t TTileBitmap::GetPixels32(uint32_t* buffer, int32_t high, int32_t count, int32_t y, int32_t x,
                                 int32_t offset) {
  return ReadElements(buffer, high, count, y, x, offset, "GetPixels32");
}
