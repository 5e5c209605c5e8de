/*
 * TEffController keeps a grid of cell edges and makes one tile per cell on first request.
 * TMultiTile takes triangles over the whole grid, splits them into cells with a T2DSeparator, and
 * on End replays each cell's polygons as triangle fans into that cell's tile. SetGrid raises a
 * version counter, which Begin compares so that the splitter is rebuilt after the grid changes;
 * the calls must therefore go Begin, AddTriangle, End. Only plain triangles are accepted; the
 * other Add forms assert.
 */
#include "KavLib2/3DEngine/oxTriController.h"

#include <cmath>

#include "RoViz/Win32/SysAssert.h"

namespace {

// In the default rounding mode nearbyint sends halves to even: 33.5 gives 34 and 2.5 gives 2.
int32_t RoundEdge(float e) { return static_cast<int32_t>(std::nearbyint(e)); }

void AssertNotSupported() { AssertionFailed("Not Supported Yet", __FILE__, __LINE__); }

}  // namespace

void TEffController::FreeTiles() {
  tiles_.clear();
}

void TEffController::Dispose() {
  FreeTiles();
  multiTile_.reset();
  TRefObject::Dispose();
}

void TEffController::SetGrid(const float* columnEdges, const float* rowEdges, int32_t columns, int32_t rows) {
  FreeTiles();
  // A negative count becomes 0, so no edges are copied and no tiles exist. Otherwise c columns
  // read c + 1 edges: 3 columns read 4.
  columnCount_ = std::max(columns, 0);
  rowCount_ = std::max(rows, 0);
  columnEdges_.assign(columnEdges, columnEdges + (columnCount_ > 0 ? columnCount_ + 1 : 0));
  rowEdges_.assign(rowEdges, rowEdges + (rowCount_ > 0 ? rowCount_ + 1 : 0));
  tiles_.resize(static_cast<size_t>(columnCount_) * rowCount_);
  // The resize after FreeTiles leaves every slot empty, so tiles are made again from the new edges
  // on demand.
  ++gridVersion_;
}

TEffTile* TEffController::GetTile(int32_t column, int32_t row) {
  KAV_ASSERT(column >= 0 && column < columnCount_, "TEffController.GetTile: column out of range");
  KAV_ASSERT(row >= 0 && row < rowCount_, "TEffController.GetTile: row out of range");
  // Slots are column-major: with 3 rows, cell (2, 1) is slot 2 x 3 + 1 = 7.
  TRef<TEffTile>& tile = tiles_[static_cast<size_t>(column) * rowCount_ + row];
  if (!tile) {
    // Neighbouring cells round their shared edge the same way, so tiles neither gap nor overlap.
    // Edges 0, 33.5, 67 give cells 0..34 and 34..67.
    const TRect cell{RoundEdge(columnEdges_[column]), RoundEdge(rowEdges_[row]), RoundEdge(columnEdges_[column + 1]),
                     RoundEdge(rowEdges_[row + 1])};
    tile = CreateTile(cell, TPoint{cell.left, cell.top});
    tile->Controller = this;
  }
  return tile.get();
}

TMultiTile* TEffController::GetMultiTile() {
  if (!multiTile_) multiTile_ = MakeRef<TMultiTile>(this);
  return multiTile_.get();
}

TRect TEffController::GetGridRect() const {
  if (columnCount_ == 0 || rowCount_ == 0) return TRect{0, 0, 0, 0};
  return TRect{RoundEdge(columnEdges_.front()), RoundEdge(rowEdges_.front()), RoundEdge(columnEdges_.back()),
               RoundEdge(rowEdges_.back())};
}

TMultiTile::TMultiTile(TEffController* grid) : grid_(grid) {
  KAV_ASSERT(grid != nullptr, "TMultiTile: Controller=nil");
  Controller = grid;
}

void TMultiTile::Dispose() {
  splitter_.reset();
  TEffTile::Dispose();
}

void TMultiTile::Begin(bool blend) {
  blend_ = blend;
  // The splitter is rebuilt when none exists yet or when SetGrid has run since it was made.
  if (!splitter_ || splitterVersion_ != grid_->GridVersion()) {
    splitter_.reset();
    splitterVersion_ = grid_->GridVersion();
    if (grid_->ColumnCount() > 0 && grid_->RowCount() > 0)
      splitter_ = MakeRef<T2DSeparator>(grid_->ColumnEdges().data(), grid_->RowEdges().data(), grid_->ColumnCount(),
                                        grid_->RowCount());
  }
  // Clear drops the polygons of the previous pass.
  if (splitter_) splitter_->Clear();
}

void TMultiTile::AddTriangle(const TEffVertex& v1, const TEffVertex& v2, const TEffVertex& v3) {
  // With an empty grid there is no splitter and triangles are dropped.
  if (!splitter_) return;
  const TEffVertex triangle[3] = {v1, v2, v3};
  splitter_->AddPolygon(triangle, 0, 2);
}

void TMultiTile::AddColoredTriangle(const TPoint3D*, const TColor32*) { AssertNotSupported(); }
void TMultiTile::AddMovedTriangle(const TEffVertex*, const TPoint3D*) { AssertNotSupported(); }
void TMultiTile::AddColoredTriangle4(int32_t, const TEffVertex4*, const TColor32*) { AssertNotSupported(); }
void TMultiTile::AddMappedTriangle(int32_t, const TEffMappedVertex*) { AssertNotSupported(); }

void TMultiTile::End() {
  if (!splitter_) return;
  for (int32_t row = 0; row < grid_->RowCount(); ++row) {
    for (int32_t column = 0; column < grid_->ColumnCount(); ++column) {
      const TEffPolygons& cell = splitter_->GetCell(column, row);
      TEffTile* tile = grid_->GetTile(column, row);
      // Every cell's tile is begun and ended, even with no polygons, so End makes every tile of
      // the grid; each tile gets the blend flag given to Begin.
      tile->Begin(blend_);
      for (int32_t p = 0; p < cell.PolygonCount; ++p) {
        const int32_t first = cell.PolygonFirst(p);
        const int32_t end = cell.PolygonEnd(p);
        const TEffVertex* v = cell.Vertices.data();
        // A polygon of n vertices becomes n - 2 triangles sharing v[first]: a pentagon gives 3.
        for (int32_t k = first + 2; k < end; ++k) tile->AddTriangle(v[first], v[k - 1], v[k]);
      }
      tile->End();
    }
  }
  // Clearing again means a second End without new triangles draws nothing.
  splitter_->Clear();
}
