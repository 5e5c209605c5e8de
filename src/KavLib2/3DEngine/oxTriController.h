// Effect tiles and their grid owner.
//
// The transition filters describe a frame as triangles in output coordinates whose vertices
// carry an opacity. The image behind them is held as a grid of tiles, one texture or render
// target per cell. TEffController owns the grid and makes each cell's tile on first use through
// CreateTile; TMultiTile is the software tile that accepts triangles anywhere in the grid and,
// at End, hands each cell's tile only the pieces that fall into it.
//
// Threads: everything runs on the drawing thread.
#pragma once

#include <cstdint>
#include <vector>

#include "KavLib2/3DEngine/oxTriangler2.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxGeometry.h"

class TEffController;

// A four-component position (x, y, z, w).
struct TEffVertex4 {
  float x = 0, y = 0, z = 0, w = 1;
};
// A four-component position with its texture coordinates (output pixels of the slide drawn
// through the tile) and the colour the texture is modulated by (opaque white: as it stands).
struct TEffMappedVertex {
  float x = 0, y = 0, z = 0, w = 1;
  float u = 0, v = 0;
  TColor32 Color = 0xFFFFFFFFu;
};

class TEffTile : public TRefObject {
 public:
  TEffController* Controller = nullptr;  // the owner; set at creation
  TRect CellRect{};                      // the cell in output coordinates
  TPoint CellOrigin{};

  // Slot 1: opens a batch; blend says whether the triangles are blended by their opacity.
  virtual void Begin(bool blend) = 0;
  // Slot 2: a triangle of positions with opacities.
  virtual void AddTriangle(const TEffVertex& v1, const TEffVertex& v2, const TEffVertex& v3) = 0;
  // Slot 3: an untextured triangle with explicit colours.
  virtual void AddColoredTriangle(const TPoint3D* positions, const TColor32* colours) = 0;
  // Slot 4: texture coordinates and opacities from source, drawn at destination.
  virtual void AddMovedTriangle(const TEffVertex* source, const TPoint3D* destination) = 0;
  // Slot 5: count untextured vertices with colours (count / 3 triangles).
  virtual void AddColoredTriangle4(int32_t count, const TEffVertex4* vertices, const TColor32* colours) = 0;
  // Slot 6: count textured vertices (count / 3 triangles).
  virtual void AddMappedTriangle(int32_t count, const TEffMappedVertex* vertices) = 0;
  // Slot 7: closes and draws the batch.
  virtual void End() = 0;
};

class TMultiTile;

class TEffController : public TRefObject {
 public:
  // Frees all tiles, then stores the edges (columns + 1 and rows + 1 increasing values).
  void SetGrid(const float* columnEdges, const float* rowEdges, int32_t columns, int32_t rows);
  // The cell's tile, made on first use; asserts the indices.
  TEffTile* GetTile(int32_t column, int32_t row);
  // The software tile, made on first use.
  TMultiTile* GetMultiTile();
  // From the first to the last edge, each rounded; empty without columns or rows.
  TRect GetGridRect() const;

  int32_t ColumnCount() const { return columnCount_; }
  int32_t RowCount() const { return rowCount_; }
  const std::vector<float>& ColumnEdges() const { return columnEdges_; }
  const std::vector<float>& RowEdges() const { return rowEdges_; }
  // Incremented by every SetGrid, so the software tile knows when to rebuild its splitter.
  uint32_t GridVersion() const { return gridVersion_; }

  // Slot 2: the rectangle the grid covers for drawing.
  virtual TRect GetBounds() = 0;

 protected:
  void Dispose() override;
  // Slot 1: makes the tile of one cell.
  virtual TRef<TEffTile> CreateTile(const TRect& cellRect, const TPoint& cellOrigin) = 0;

 private:
  void FreeTiles();

  TRef<TMultiTile> multiTile_;
  std::vector<float> columnEdges_;
  std::vector<float> rowEdges_;
  int32_t columnCount_ = 0;
  int32_t rowCount_ = 0;
  std::vector<TRef<TEffTile>> tiles_;  // [column * rowCount_ + row]
  uint32_t gridVersion_ = 0;
};

// The software tile: triangles anywhere in the grid, split per cell at End.
class TMultiTile final : public TEffTile {
 public:
  explicit TMultiTile(TEffController* grid);

  void Begin(bool blend) override;
  void AddTriangle(const TEffVertex& v1, const TEffVertex& v2, const TEffVertex& v3) override;
  void AddColoredTriangle(const TPoint3D*, const TColor32*) override;
  void AddMovedTriangle(const TEffVertex*, const TPoint3D*) override;
  void AddColoredTriangle4(int32_t, const TEffVertex4*, const TColor32*) override;
  void AddMappedTriangle(int32_t, const TEffMappedVertex*) override;
  // Draws each cell's pieces as fans into that cell's tile (rows outer, columns inner); pieces
  // of fewer than 3 vertices (a triangle touching a cell edge) are skipped.
  void End() override;

  const T2DSeparator* Splitter() const { return splitter_.get(); }

 protected:
  void Dispose() override;

 private:
  TEffController* grid_;
  TRef<T2DSeparator> splitter_;
  uint32_t splitterVersion_ = 0;
  bool blend_ = true;
};
