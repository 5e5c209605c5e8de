// TTileBitmap: a virtual bitmap over a picture strip (a source split into cols x rows equal
// cells) in which every cell is framed by a one-pixel border, so that cells drawn from one
// texture with bilinear filtering do not bleed into each other.
//
// Layout: cell width tw = source width div cols, cell height th = source height div rows; the
// bitmap is source width + 2 x cols by source height + 2 x rows. Column x lies in tile
// k = x div (tw + 2) at r = x mod (tw + 2): r = 0 reads the cell's first source column, r = tw + 1
// its last, any other r the source column k x tw + r - 1; rows likewise. Columns and rows past
// the last whole tile (the remainder of a width that cols does not divide) read the source's
// remainder pixels, clamped to its last column or row; no cell covers them.
//
// 32-bit reads clear the alpha byte (bits 24-31) of every border pixel (border column or border
// row): the frame is a transparent copy of the cell's edge. Other depths copy the edge as it is.
//
// A grid below 1 x 1, or with more cells than pixels on a side, is taken as 1 x 1 on that side.
// Reads go to the source through its GetPixels; the tile bitmap holds no pixels of its own and
// keeps the source alive while it lives when it owns it.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/Graphics/oxBitmap.h"

class TTileBitmap : public TBitmap {
  KAV_BITMAP_CLASS()

  // Asserts a source. With owns the caller's reference goes with the bitmap; otherwise the
  // caller keeps the source alive.
  TTileBitmap(TBitmap* source, int32_t cols, int32_t rows, bool owns);

  // Checks its arguments ("<class>.GetPixels (X,Y) out of Bitmap.Size", ".GetPixels - Offset
  // out of Bounds", ".GetPixels - Not Enought Pixel Buffer Space"), then reads through the slot
  // of the format's depth. Answers the bytes copied.
  int32_t GetPixels(void* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x, int32_t offset) override;
  int32_t GetPixels8(uint8_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x, int32_t offset) override;
  int32_t GetPixels16(uint16_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                      int32_t offset) override;
  int32_t GetPixels24(RGBTriple* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                      int32_t offset) override;
  int32_t GetPixels32(uint32_t* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x,
                      int32_t offset) override;

  TBitmap* Source() const { return source_; }
  int32_t Cols() const { return cols_; }
  int32_t Rows() const { return rows_; }
  int32_t TileWidth() const { return tileWidth_; }
  int32_t TileHeight() const { return tileHeight_; }
  // Whether column x is a border column (x mod (tw + 2) is 0 or tw + 1).
  bool IsBorderColumn(int32_t x) const { return borderColumns_[static_cast<size_t>(x)] != 0; }
  // A rectangle of the source that lies inside one cell, in this bitmap's coordinates.
  TFloatRect MapCellRect(const TFloatRect& sourceRect) const;

 protected:
  void Dispose() override;

 private:
  // Source column (row) of position x (y) along a side of tile size t and source length n.
  static int32_t SourceIndex(int32_t position, int32_t tile, int32_t length);
  // count pixels of row y from column x into dst (bytes), border alpha cleared for 32 bits.
  void ReadRow(uint8_t* dst, int32_t count, int32_t y, int32_t x);
  // Asserts a run inside the bitmap and the buffer (offset and high in units of unit bytes).
  void CheckRun(int32_t count, int32_t y, int32_t x, int64_t offset, int64_t bufferHigh, int32_t unit) const;
  template <class T>
  int32_t ReadElements(T* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x, int32_t offset,
                       const char* name);

  TBitmap* source_;
  bool ownsSource_;
  int32_t cols_, rows_;
  int32_t tileWidth_, tileHeight_;
  std::vector<uint8_t> borderColumns_;
  std::vector<uint8_t> line_;  // one source run
};
