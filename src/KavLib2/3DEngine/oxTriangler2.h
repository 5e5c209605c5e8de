// Polygon splitters: cut closed polygons by a set of parallel lines (TXSeparator) or by a grid
// (T2DSeparator), so that each cell of a tile grid receives only the pieces inside it.
//
// A vertex is (x, y, opacity). Polygons are stored per output strip as a flat vertex array plus
// an array of polygon ends (the running vertex total after each polygon). A vertex lying exactly
// on a line belongs to the strips on both sides; a line crossed between two vertices gets an
// intersection vertex whose other coordinate and opacity are interpolated, computed the same way
// whichever direction the edge is walked so that neighbouring polygons meet without cracks.
// Pieces outside the outermost lines are dropped. A polygon with a non-finite coordinate or
// opacity is dropped whole.
//
// Output arrays are never shrunk and grow by doubling (vertices from 32, ends from 8): a steady
// stream of frames allocates nothing after the first few. Clear keeps them.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

struct TEffVertex {
  float x = 0, y = 0;
  float a = 0;  // opacity 0 .. 255
  bool operator==(const TEffVertex&) const = default;
};

// The polygons of one strip (or one cell).
struct TEffPolygons {
  std::vector<TEffVertex> Vertices;  // capacity; VertexCount entries are in use
  int32_t VertexCount = 0;
  std::vector<int32_t> Ends;  // capacity; PolygonCount entries are in use
  int32_t PolygonCount = 0;

  // The vertices of polygon i are [first, end).
  int32_t PolygonFirst(int32_t i) const { return i == 0 ? 0 : Ends[i - 1]; }
  int32_t PolygonEnd(int32_t i) const { return Ends[i]; }
};

class TXSeparator : public TRefObject {
 public:
  enum TAxis : uint8_t { kCutByX = 0, kCutByY = 1 };

  // edges: count + 1 increasing line positions; count >= 1 (an assertion otherwise).
  TXSeparator(const float* edges, int32_t count, TAxis axis = kCutByX);

  // Cuts the closed polygon vertices[first .. last] into the strips.
  virtual void AddPolygon(const TEffVertex* vertices, int32_t first, int32_t last);
  // Empties every strip; the arrays stay allocated.
  virtual void Clear();

  int32_t StripCount() const { return stripCount_; }
  const TEffPolygons& Strip(int32_t index) const { return strips_[index]; }

  static constexpr float kLowSentinel = -3.4e38f;
  static constexpr float kHighSentinel = 3.4e38f;

 protected:
  // Cuts and records the polygon into strips_; the caller closes it with ClosePolygon.
  void CutPolygon(const TEffVertex* vertices, int32_t first, int32_t last);
  void ClosePolygon();

  // Lines: a low sentinel, the count + 1 edges, a high sentinel.
  std::vector<float> lines_;
  std::vector<TEffPolygons> strips_;
  int32_t stripCount_ = 0;
  TAxis axis_;

 private:
  int32_t ZoneOf(float c) const;
  void EmitToZone(int32_t zone, const TEffVertex& v);
  void Emit(int32_t strip, const TEffVertex& v);
  void Walk(const TEffVertex& from, int32_t fromZone, const TEffVertex& to, int32_t toZone);
  float Along(const TEffVertex& v) const { return axis_ == kCutByX ? v.x : v.y; }

  // Walk state.
  TEffVertex current_{};
  int32_t currentZone_ = 0;
  int32_t emitted_ = 0;
};

// Columns by x, then rows by y within each column.
class T2DSeparator final : public TXSeparator {
 public:
  T2DSeparator(const float* columnEdges, const float* rowEdges, int32_t columns, int32_t rows);

  void AddPolygon(const TEffVertex* vertices, int32_t first, int32_t last) override;
  void Clear() override;

  const TEffPolygons& GetCell(int32_t column, int32_t row) const;

  int32_t ColumnCount() const { return columnCount_; }
  int32_t RowCount() const { return rowCount_; }

 protected:
  void Dispose() override;

 private:
  std::vector<TRef<TXSeparator>> rowSeparators_;
  int32_t columnCount_ = 0;
  int32_t rowCount_ = 0;
};
