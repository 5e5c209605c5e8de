/*
 * Implements the splitters. ZoneOf places each coordinate against the edge lines, and CutPolygon
 * walks the outline, emitting each vertex and every line crossing into the strips of the zones
 * involved. ClosePolygon then records an end in each strip that was reached. T2DSeparator cuts by
 * x into column strips and passes each column piece to that column's own y splitter, where the
 * cells are read.
 */
#include "KavLib2/3DEngine/oxTriangler2.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Win32/SysAssert.h"

namespace {

constexpr int32_t kFirstVertexCapacity = 32;
constexpr int32_t kFirstEndCapacity = 8;

// x, y and opacity are all checked because a cut vertex interpolates every one of them from the
// ends of its edge.
bool IsFiniteVertex(const TEffVertex& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.a);
}

}  // namespace

TXSeparator::TXSeparator(const float* edges, int32_t count, TAxis axis) : axis_(axis) {
  KAV_ASSERT(count >= 1, "TXSeparator: no strips");
  stripCount_ = count;
  // The low sentinel comes first, so edge number e sits at lines_[e + 1], the index Walk reads.
  lines_.reserve(count + 3);
  lines_.push_back(kLowSentinel);
  lines_.insert(lines_.end(), edges, edges + count + 1);
  lines_.push_back(kHighSentinel);
  strips_.resize(count);
}

// Zone code of a coordinate: for cell i between edges e[i] and e[i+1], 2i + 1 on e[i], 2i + 2
// strictly between, 2i + 3 on e[i+1]. Zone 0 lies before the first edge, 2 * count + 2 after
// the last; a coordinate beyond a sentinel is taken as lying before or after the grid.
int32_t TXSeparator::ZoneOf(float c) const {
  const auto edgesBegin = lines_.begin() + 1;
  const auto edgesEnd = lines_.end() - 1;
  // The search skips both sentinels, so k counts real edges below c. With edges {0, 10, 20}: c = 5
  // gives zone 2 (cell 0), c = 10 gives zone 3 (cells 0 and 1), and c = 25 gives zone 6, past the
  // grid.
  const auto it = std::lower_bound(edgesBegin, edgesEnd, c);
  const auto k = static_cast<int32_t>(it - edgesBegin);
  if (it != edgesEnd && *it == c) return 2 * k + 1;
  return 2 * k;
}

void TXSeparator::Emit(int32_t strip, const TEffVertex& v) {
  TEffPolygons& s = strips_[strip];
  if (s.VertexCount == static_cast<int32_t>(s.Vertices.size()))
    s.Vertices.resize(std::max<size_t>(kFirstVertexCapacity, s.Vertices.size() * 2));
  s.Vertices[s.VertexCount++] = v;
  ++emitted_;
}

void TXSeparator::EmitToZone(int32_t zone, const TEffVertex& v) {
  // The range check drops zone 0 (cell -1) and the zone after the last edge (cell count).
  if (zone % 2 == 0) {
    const int32_t cell = zone / 2 - 1;
    if (cell >= 0 && cell < stripCount_) Emit(cell, v);
    return;
  }
  const int32_t edge = (zone - 1) / 2;  // belongs to cells edge - 1 and edge
  // The first and last edges have only one cell inside the grid, so one of the two emits is
  // skipped there.
  if (edge - 1 >= 0 && edge - 1 < stripCount_) Emit(edge - 1, v);
  if (edge < stripCount_) Emit(edge, v);
}

void TXSeparator::Walk(const TEffVertex& from, int32_t fromZone, const TEffVertex& to, int32_t toZone) {
  if (fromZone == toZone) return;
  // Interpolate from the vertex lower on the cutting axis, so both walking directions of one
  // edge give bit-identical intersections.
  const bool ascending = Along(from) < Along(to);
  const TEffVertex& lo = ascending ? from : to;
  const TEffVertex& hi = ascending ? to : from;
  const float loAlong = Along(lo);
  const float distance = Along(hi) - loAlong;
  // Only zones strictly between the two ends are visited. From x = 5 (zone 2) to x = 25 (zone 6),
  // the walk cuts at 10 with t = (10 - 5) / 20 = 0.25 and at 20 with t = 0.75.
  const int32_t step = fromZone < toZone ? 1 : -1;
  for (int32_t zone = fromZone + step; zone != toZone; zone += step) {
    if (zone % 2 == 0) continue;
    const float line = lines_[(zone - 1) / 2 + 1];
    const float t = distance > 0 ? (line - loAlong) / distance : 1.0f;
    TEffVertex v;
    if (axis_ == kCutByX) {
      v.x = line;
      v.y = lo.y + (hi.y - lo.y) * t;
    } else {
      v.x = lo.x + (hi.x - lo.x) * t;
      v.y = line;
    }
    v.a = lo.a + (hi.a - lo.a) * t;
    EmitToZone(zone, v);
  }
}

void TXSeparator::CutPolygon(const TEffVertex* vertices, int32_t first, int32_t last) {
  if (last < first) return;
  // This runs before anything is emitted, so a rejected polygon leaves no partial piece in any
  // strip.
  for (int32_t i = first; i <= last; ++i)
    if (!IsFiniteVertex(vertices[i])) return;
  emitted_ = 0;
  current_ = vertices[first];
  currentZone_ = ZoneOf(Along(current_));
  // The first vertex is emitted once; the closing walk below adds only the crossings back to it.
  EmitToZone(currentZone_, current_);
  for (int32_t i = first + 1; i <= last; ++i) {
    const TEffVertex& next = vertices[i];
    const int32_t nextZone = ZoneOf(Along(next));
    Walk(current_, currentZone_, next, nextZone);
    EmitToZone(nextZone, next);
    current_ = next;
    currentZone_ = nextZone;
  }
  Walk(current_, currentZone_, vertices[first], ZoneOf(Along(vertices[first])));
}

void TXSeparator::ClosePolygon() {
  for (TEffPolygons& s : strips_) {
    // A strip the polygon missed gains no empty polygon. For example, VertexCount 7 after an
    // earlier end of 4 records the polygon [4, 7).
    const int32_t lastEnd = s.PolygonCount == 0 ? 0 : s.Ends[s.PolygonCount - 1];
    if (s.VertexCount == lastEnd) continue;
    if (s.PolygonCount == static_cast<int32_t>(s.Ends.size()))
      s.Ends.resize(std::max<size_t>(kFirstEndCapacity, s.Ends.size() * 2));
    s.Ends[s.PolygonCount++] = s.VertexCount;
  }
}

void TXSeparator::AddPolygon(const TEffVertex* vertices, int32_t first, int32_t last) {
  CutPolygon(vertices, first, last);
  ClosePolygon();
}

void TXSeparator::Clear() {
  for (TEffPolygons& s : strips_) {
    s.VertexCount = 0;
    s.PolygonCount = 0;
  }
}

T2DSeparator::T2DSeparator(const float* columnEdges, const float* rowEdges, int32_t columns, int32_t rows)
    : TXSeparator(columnEdges, columns, kCutByX), columnCount_(columns), rowCount_(rows) {
  rowSeparators_.reserve(columns);
  // Each column has its own row strips, so a cell's polygons live in its column's row splitter.
  for (int32_t c = 0; c < columns; ++c) rowSeparators_.push_back(MakeRef<TXSeparator>(rowEdges, rows, kCutByY));
}

void T2DSeparator::Dispose() {
  rowSeparators_.clear();
  TXSeparator::Dispose();
}

void T2DSeparator::AddPolygon(const TEffVertex* vertices, int32_t first, int32_t last) {
  // The column strips only carry the current polygon: each column's piece goes on to that
  // column's row splitter, then the column strip is emptied again.
  CutPolygon(vertices, first, last);
  for (int32_t c = 0; c < columnCount_; ++c) {
    TEffPolygons& piece = strips_[c];
    // A piece of fewer than 3 vertices only touches the column and has no area, so it is not
    // passed on.
    if (piece.VertexCount >= 3) rowSeparators_[c]->AddPolygon(piece.Vertices.data(), 0, piece.VertexCount - 1);
    piece.VertexCount = 0;
    piece.PolygonCount = 0;
  }
}

void T2DSeparator::Clear() {
  TXSeparator::Clear();
  for (auto& rows : rowSeparators_) rows->Clear();
}

const TEffPolygons& T2DSeparator::GetCell(int32_t column, int32_t row) const {
  return rowSeparators_[column]->Strip(row);
}
