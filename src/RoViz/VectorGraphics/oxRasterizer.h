// The outline rasterizer: polygon outlines in float pixel coordinates become anti-aliased
// coverage, 16 sub-scan-lines per pixel row and 16 sub-samples per pixel, so a pixel fully
// inside counts 256.
//
// TOutline gathers the edges of closed figures in 1/16-pixel fixed point; TRasterizer sweeps
// them and hands every finished pixel row, run by run, to the outline's span callback. Nothing
// here touches pixels.
//
// Limits: coordinates are clamped to the 32-bit fixed-point range; callers keep them within
// +-2^26 pixels (the raster helper clamps device coordinates). Edge heights and crossings are
// worked out in 64 bits, so ends at the clamp never overflow. NaN coordinates become 0; callers
// that care skip such paths before they get here.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxGeometry.h"

// Float pixels to fixed point (x16, rounded half to even), clamped to +-2147483647.
int32_t FloatToFixed16(float value);

class TOutline;

// Called for each run of consecutive non-zero cells of pixel row y (first..last inclusive).
// The callee reads only those cells; the rasterizer zeroes them afterwards.
using TSpanCallback =
    std::function<void(TOutline* sender, int32_t y, const uint16_t* cells, int32_t first, int32_t last)>;

struct TOutlineEdge {
  int32_t TopX = 0;  // fixed point, x of the upper end
  int32_t TopY = 0;  // fixed point, y of the upper end
  int64_t Height = 0;  // vertical extent; negative when the segment runs upward
  float Slope = 0;  // x change per fixed unit of y, measured from the upper end

  int32_t Direction() const { return Height >= 0 ? 1 : -1; }
};

class TOutline : public TRefObject {
 public:
  TOutline();

  // Forgets every edge; no figure is open afterwards.
  void Reset();
  // Closes an open figure, then starts a new one at point.
  void MoveTo(const TFloatPoint& point);
  // Adds the edge from the current point; asserts when no figure is open. Horizontal edges (in
  // fixed point) are not kept.
  void LineTo(const TFloatPoint& point);
  // Closes the open figure and sorts the edges by top y (ties by index). Nothing when no
  // figure is open.
  void Close();

  int32_t EdgeCount() const { return count_; }
  const TOutlineEdge& Edge(int32_t index) const { return edges_[static_cast<size_t>(index)]; }
  // Edge indexes by top y, valid after Close.
  const std::vector<int32_t>& SortedEdges() const { return sorted_; }
  size_t EdgeCapacity() const { return edges_.size(); }

  bool EvenOdd = false;  // true: alternate rule; false: non-zero winding
  TSpanCallback OnSpan;

 private:
  void AddEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

  std::vector<TOutlineEdge> edges_;  // size is the capacity; count_ entries are used
  int32_t count_ = 0;
  bool noOpenFigure_ = true;
  TFloatPoint start_;
  int32_t currentX_ = 0, currentY_ = 0;
  std::vector<int32_t> sorted_;
};

class TRasterizer : public TRefObject {
 public:
  // Rasterizes the outline into a W x H pixel area, calling its span callback. Nothing when the
  // outline has no callback or no edges.
  void Fill(TOutline* outline, int32_t width, int32_t height);

  size_t CoverageCapacity() const { return cells_.size(); }

 private:
  static int CompareCrossings(void* self, int32_t i, int32_t j);
  static void ExchangeCrossings(void* self, int32_t i, int32_t j);

  void ComputeCrossings(int32_t y);
  void SortCrossings();
  void Sweep();
  void AddSubPixels(int64_t a, int64_t b);
  void FlushRow(int32_t row);

  TOutline* outline_ = nullptr;
  std::vector<int32_t> active_;  // edge indexes
  std::vector<int64_t> crossings_;  // their x crossings at the current sub-scan-line
  int32_t activeCount_ = 0;
  int32_t inversions_ = 0;
  int32_t mask_ = -1;
  std::vector<uint16_t> cells_;
  int64_t widthFixed_ = 0;
  int32_t minCell_ = INT32_MAX, maxCell_ = 0;
};
