/*
 * Turns closed polygon outlines into per-pixel coverage counts. TOutline receives figures as
 * MoveTo and LineTo calls in float pixels and keeps each non-horizontal segment as a fixed-point
 * edge, and Close sorts the edges by top. TRasterizer::Fill then steps one sub-scan-line at a
 * time. On each one it admits the edges that reach it, sorts their crossings and adds covered
 * sub-samples to a row of cells. Every 16 sub-lines, the row's non-zero runs go to the outline's
 * span callback and are zeroed.
 */
#include "RoViz/VectorGraphics/oxRasterizer.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxLists.h"

namespace {

constexpr const char* kUnit = "RoViz/VectorGraphics/oxRasterizer";
constexpr int64_t kFixedMax = 2147483647;

int64_t FloorDiv16(int64_t v) { return v >> 4; }  // arithmetic shift floors
int64_t FloorMod16(int64_t v) { return v & 15; }

}  // namespace

int32_t FloatToFixed16(float value) {
  if (std::isnan(value)) return 0;
  // Scaling in double keeps the x16 value exact before clamping: 1.53 px gives 24.48, which rounds
  // to 24.
  double scaled = double(value) * 16.0;
  if (scaled < -2147483647.0) return -2147483647;
  if (scaled > 2147483647.0) return 2147483647;
  return static_cast<int32_t>(std::nearbyint(scaled));
}

// ---- TOutline -------------------------------------------------------------------------------

TOutline::TOutline() { Reset(); }

void TOutline::Reset() {
  count_ = 0;
  noOpenFigure_ = true;
}

void TOutline::MoveTo(const TFloatPoint& point) {
  // Closing the open figure first means every figure's edges form a loop back to its own start.
  if (!noOpenFigure_)
    LineTo(start_);
  else
    noOpenFigure_ = false;
  start_ = point;
  currentX_ = FloatToFixed16(point.x);
  currentY_ = FloatToFixed16(point.y);
}

void TOutline::LineTo(const TFloatPoint& point) {
  if (noOpenFigure_) AssertionFailed("TOutline.AddPoint Error: No Start Point or Closed Outline", kUnit, __LINE__);
  int32_t x = FloatToFixed16(point.x), y = FloatToFixed16(point.y);
  AddEdge(currentX_, currentY_, x, y);
  currentX_ = x;
  currentY_ = y;
}

void TOutline::AddEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (y0 == y1) return;  // horizontal in fixed point: never crosses a sub-scan-line
  if (size_t(count_) == edges_.size()) {
    size_t capacity = edges_.empty() ? 16 : edges_.size() * 2;
    if (capacity <= size_t(count_)) AssertionFailed("Assertion failure", kUnit, __LINE__);
    edges_.resize(capacity);
  }
  TOutlineEdge& edge = edges_[size_t(count_++)];
  int64_t dy = int64_t(y1) - y0;
  // Each edge is stored from its upper end, so Slope runs downward, and only Height's sign keeps
  // the drawing direction for the winding count. Example: (32,16) to (0,0) gives top (0,0), Height
  // -16, Slope 2.
  if (dy >= 0) {
    edge.TopX = x0;
    edge.TopY = y0;
    edge.Height = dy;
    edge.Slope = static_cast<float>(double(int64_t(x1) - x0) / double(dy));
  } else {
    edge.TopX = x1;
    edge.TopY = y1;
    edge.Height = dy;
    edge.Slope = static_cast<float>(double(int64_t(x0) - x1) / double(-dy));
  }
}

void TOutline::Close() {
  if (noOpenFigure_) return;
  LineTo(start_);
  sorted_.resize(size_t(count_));
  for (int32_t i = 0; i < count_; ++i) sorted_[size_t(i)] = i;
  // The sort is stable, so edges with equal tops keep their insertion order, and Fill admits edges
  // in this order.
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [this](int32_t a, int32_t b) { return edges_[size_t(a)].TopY < edges_[size_t(b)].TopY; });
  noOpenFigure_ = true;
}

// ---- TRasterizer ----------------------------------------------------------------------------

int TRasterizer::CompareCrossings(void* self, int32_t i, int32_t j) {
  auto* r = static_cast<TRasterizer*>(self);
  int64_t a = r->crossings_[size_t(i)], b = r->crossings_[size_t(j)];
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TRasterizer::ExchangeCrossings(void* self, int32_t i, int32_t j) {
  auto* r = static_cast<TRasterizer*>(self);
  std::swap(r->active_[size_t(i)], r->active_[size_t(j)]);
  std::swap(r->crossings_[size_t(i)], r->crossings_[size_t(j)]);
}

void TRasterizer::Fill(TOutline* outline, int32_t width, int32_t height) {
  if (!outline || !outline->OnSpan) return;
  outline->Close();
  if (outline->EdgeCount() == 0 || width <= 0 || height <= 0) return;
  outline_ = outline;
  // Mask 1 keeps odd windings (even-odd); mask -1 passes any positive winding (non-zero).
  mask_ = outline->EvenOdd ? 1 : -1;
  activeCount_ = 0;
  const int64_t yLimit = int64_t(height) * 16;
  widthFixed_ = int64_t(width) * 16;

  // The cells are reallocated and zeroed only when too small, with the size doubled until it holds
  // width. Otherwise they are still zero, because FlushRow clears every run it reports.
  if (cells_.empty()) {
    cells_.assign(size_t(width), 0);
  } else if (cells_.size() < size_t(width)) {
    size_t size = cells_.size();
    while (size < size_t(width)) size *= 2;
    cells_.assign(size, 0);
  }
  size_t edgeCount = size_t(outline->EdgeCount());
  if (active_.size() < edgeCount) {
    active_.resize(edgeCount);
    crossings_.resize(edgeCount);
  }

  const std::vector<int32_t>& sorted = outline->SortedEdges();
  size_t next = 0;
  // The sweep starts at the topmost edge, or at 0 when that edge lies above the area, so edges
  // above 0 are admitted on the first pass.
  int64_t y = std::max<int64_t>(0, outline->Edge(sorted[0]).TopY);
  if (y >= yLimit) return;
  minCell_ = INT32_MAX;
  maxCell_ = 0;

  for (;;) {
    while (next < edgeCount && outline->Edge(sorted[next]).TopY <= y) active_[size_t(activeCount_++)] = sorted[next++];
    ComputeCrossings(static_cast<int32_t>(y));
    SortCrossings();
    Sweep();
    if (activeCount_ == 0 && next >= edgeCount) break;
    ++y;
    // Reaching a multiple of 16 means the previous pixel row is complete: y 48 flushes row 2.
    if ((y & 15) == 0 && minCell_ <= maxCell_) FlushRow(static_cast<int32_t>(y / 16 - 1));
    if (y >= yLimit) break;
  }
  // After an early end, y is inside the last row (37 means row 2), and that row is flushed here.
  // After reaching yLimit, the row was already flushed in the loop and the cell range is empty.
  if (minCell_ <= maxCell_) FlushRow(static_cast<int32_t>(y / 16));
  outline_ = nullptr;
}

void TRasterizer::ComputeCrossings(int32_t y) {
  int32_t kept = 0;
  int64_t largest = INT64_MIN;
  inversions_ = 0;
  for (int32_t i = 0; i < activeCount_; ++i) {
    int32_t index = active_[size_t(i)];
    const TOutlineEdge& edge = outline_->Edge(index);
    int64_t dy = int64_t(y) - edge.TopY;
    if (dy < 0 || dy >= std::llabs(edge.Height)) continue;  // finished (or not yet begun)
    // The crossing is sampled at the sub-line centre: TopX 0, Slope 0.5 and dy 3 give round(3.5 *
    // 0.5) = round(1.75) = 2.
    int64_t x = int64_t(edge.TopX) + int64_t(std::nearbyint((double(dy) + 0.5) * double(edge.Slope)));
    x = std::clamp(x, -kFixedMax, kFixedMax);
    // This counts crossings left of an earlier one; 0 means the order kept from the last sub-line
    // is still sorted.
    if (x < largest) ++inversions_;
    largest = std::max(largest, x);
    active_[size_t(kept)] = index;
    crossings_[size_t(kept)] = x;
    ++kept;
  }
  activeCount_ = kept;
}

void TRasterizer::SortCrossings() {
  if (inversions_ == 0) return;
  TSortCallbacks callbacks{&CompareCrossings, this, &ExchangeCrossings, this};
  if (inversions_ > 4)
    SortByCallbacks(callbacks, 0, activeCount_ - 1);
  else
    ShakerSortByCallbacks(callbacks, 0, activeCount_ - 1);
}

void TRasterizer::Sweep() {
  int64_t spanStart = 0;
  int32_t winding = 0, sign = 1;
  for (int32_t i = 0; i < activeCount_; ++i) {
    int64_t x = crossings_[size_t(i)];
    int32_t direction = outline_->Edge(active_[size_t(i)]).Direction();
    // On entering from outside, sign takes the entering edge's direction. This keeps sign *
    // winding non-negative whichever way a figure runs, so the mask test sees the winding's size.
    if (winding == 0) sign = direction;
    int64_t clipped = std::min(x, widthFixed_);
    // Example: crossings 32 (downward edge) and 80 (upward edge). At 80 the winding is 1, so
    // sub-samples 32..79 are added, 16 each to pixels 2, 3 and 4.
    if (clipped > spanStart && ((sign * winding) & mask_) > 0) AddSubPixels(spanStart, clipped - 1);
    spanStart = clipped;
    winding += direction;
    if (x >= widthFixed_) break;
  }
}

void TRasterizer::AddSubPixels(int64_t a, int64_t b) {
  if (a < 0) a = 0;
  if (b < a) return;
  int64_t i0 = FloorDiv16(a), f0 = FloorMod16(a);
  int64_t i1 = FloorDiv16(b), f1 = FloorMod16(b);
  minCell_ = std::min<int32_t>(minCell_, static_cast<int32_t>(i0));
  maxCell_ = std::max<int32_t>(maxCell_, static_cast<int32_t>(i1));
  uint16_t* cells = cells_.data();
  // Spans in one sub-line never overlap and each adds at most 16 to a cell, so 16 sub-lines total
  // at most 256 per cell.
  if (i0 == i1) {
    cells[i0] = uint16_t(cells[i0] + (f1 - f0 + 1));
    return;
  }
  // Example: a 20 and b 50 give cell 1 16 - 4 = 12, cell 2 16, and cell 3 2 + 1 = 3.
  cells[i0] = uint16_t(cells[i0] + (16 - f0));
  cells[i1] = uint16_t(cells[i1] + (f1 + 1));
  for (int64_t i = i0 + 1; i < i1; ++i) cells[i] = uint16_t(cells[i] + 16);
}

void TRasterizer::FlushRow(int32_t row) {
  uint16_t* cells = cells_.data();
  int32_t i = minCell_;
  while (i <= maxCell_) {
    if (cells[i] == 0) {
      ++i;
      continue;
    }
    int32_t first = i;
    while (i + 1 <= maxCell_ && cells[i + 1] != 0) ++i;
    outline_->OnSpan(outline_, row, cells, first, i);
    std::fill(cells + first, cells + i + 1, uint16_t(0));
    ++i;
  }
  minCell_ = INT32_MAX;
  maxCell_ = 0;
}
