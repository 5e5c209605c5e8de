/*
 * Checks how triangles are split over a grid of cells. T2DSeparator clips one polygon against the
 * column and row edges into per-cell vertex lists, with each new vertex's opacity interpolated
 * along the edge it lies on. TMultiTile runs that split between Begin and End over the grid set on
 * a controller, and hands each tile its triangle pieces. TRecordingController records those pieces
 * and the Begin and End counts for the asserts.
 */
#include "KavLib2/3DEngine/oxTriangler2.h"

#include <gtest/gtest.h>

#include <random>

#include "KavLib2/3DEngine/EffTileTestSupport.h"

namespace {

// Copies only the first VertexCount entries, since a cell's Vertices array can hold more than the
// current polygon uses.
std::vector<TEffVertex> CellVertices(const TEffPolygons& cell) {
  return {cell.Vertices.begin(), cell.Vertices.begin() + cell.VertexCount};
}

TEST(TriangleSeparator, EdgeCases) {
  // Two columns, [0, 10] and [10, 20], in one row [0, 10].
  const float xs[] = {0, 10, 20};
  const float ys[] = {0, 10};
  struct Case {
    const char* name;
    std::vector<TEffVertex> triangle;
    std::vector<TEffVertex> left, right;  // expected pieces of the two cells
  };
  // In the crossing case the edge (5,0,0)-(15,0,100) meets x = 10 at its midpoint, so a = 50. The
  // edge (15,0,100)-(5,10,0) meets it at (10, 5), also with a = 50.
  const Case cases[] = {
      {"inside one cell: unchanged", {{1, 1, 10}, {8, 2, 20}, {3, 9, 30}}, {{1, 1, 10}, {8, 2, 20}, {3, 9, 30}}, {}},
      {"crossing the middle edge: a triangle and a quadrilateral, opacities interpolated at the edge",
       {{5, 0, 0}, {15, 0, 100}, {5, 10, 0}},
       {{5, 0, 0}, {10, 0, 50}, {10, 5, 50}, {5, 10, 0}},
       {{10, 0, 50}, {15, 0, 100}, {10, 5, 50}}},
      {"a vertex on the edge belongs to both cells",
       {{10, 2, 7}, {15, 8, 7}, {5, 8, 7}},
       {{10, 2, 7}, {10, 8, 7}, {5, 8, 7}},
       {{10, 2, 7}, {15, 8, 7}, {10, 8, 7}}},
      {"outside the grid: dropped", {{-9, 1, 1}, {-2, 1, 1}, {-5, 5, 1}}, {}, {}},
      {"a non-finite vertex drops the polygon", {{1, 1, 1}, {NAN, 2, 1}, {3, 3, 1}}, {}, {}},
      {"beyond the sentinels: no walk past them", {{1, 1, 1}, {3.4028e38f, 1, 1}, {1, 5, 1}},
       {{1, 1, 1}, {10, 1, 1}, {10, 5, 1}, {1, 5, 1}}, {{10, 1, 1}, {20, 1, 1}, {20, 5, 1}, {10, 5, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto split = MakeRef<T2DSeparator>(xs, ys, 2, 1);
    // The last two arguments are the first and last vertex index, so the range ends at size - 1.
    split->AddPolygon(c.triangle.data(), 0, static_cast<int32_t>(c.triangle.size()) - 1);
    const auto expectCell = [&](int32_t column, const std::vector<TEffVertex>& expected) {
      const auto got = CellVertices(split->GetCell(column, 0));
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, expected[i].x, 1e-3f) << i;
        EXPECT_NEAR(got[i].y, expected[i].y, 1e-3f) << i;
        EXPECT_NEAR(got[i].a, expected[i].a, 1e-3f) << i;
      }
      // A cell holds one polygon when it has any piece and none when its expected list is empty.
      EXPECT_EQ(split->GetCell(column, 0).PolygonCount, expected.empty() ? 0 : 1);
    };
    expectCell(0, c.left);
    expectCell(1, c.right);
  }
}

// Each misuse must raise an assertion: an empty edge list, a column or row outside a 2 x 2 grid,
// or a null tile. Mapped and moved triangles must report "Not Supported Yet".
TEST(TriangleSeparator, FaultsAssert) {
  const float e[] = {0, 1};
  EXPECT_NE(EffAssertionOf([&] { MakeRef<TXSeparator>(e, 0); }), "");
  auto controller = MakeRef<TRecordingController>();
  controller->SetUniformGrid({0, 0, 10, 10}, 2, 2);
  EXPECT_NE(EffAssertionOf([&] { controller->GetTile(2, 0); }), "");
  EXPECT_NE(EffAssertionOf([&] { controller->GetTile(0, -1); }), "");
  EXPECT_NE(EffAssertionOf([&] { MakeRef<TMultiTile>(nullptr); }), "");
  TMultiTile* multi = controller->GetMultiTile();
  EXPECT_NE(EffAssertionOf([&] { multi->AddMappedTriangle(0, nullptr); }).find("Not Supported Yet"), std::string::npos);
  EXPECT_NE(EffAssertionOf([&] { multi->AddMovedTriangle(nullptr, nullptr); }).find("Not Supported Yet"),
            std::string::npos);
}

TEST(MultiTile, OneByOneGridPassesTrianglesThroughAndSkipsTouchingSlivers) {
  auto controller = MakeRef<TRecordingController>();
  // On a one-cell grid each triangle reaches the tile unchanged, in the order it was added,
  // carrying the blend flag given to Begin.
  controller->SetUniformGrid({0, 0, 100, 50}, 1, 1);
  TMultiTile* multi = controller->GetMultiTile();
  multi->Begin(true);
  multi->AddTriangle({0, 0, 1}, {100, 0, 2}, {100, 50, 3});
  multi->AddTriangle({0, 0, 4}, {100, 50, 5}, {0, 50, 6});
  multi->End();
  const auto tris = controller->Tile(0, 0)->Triangles;
  ASSERT_EQ(tris.size(), 2u);
  EXPECT_EQ(tris[0].v[1], (TEffVertex{100, 0, 2}));
  EXPECT_EQ(tris[1].v[2], (TEffVertex{0, 50, 6}));
  EXPECT_TRUE(tris[0].blend);

  // A triangle whose one vertex touches the next cell leaves a one-vertex piece there.
  controller->SetUniformGrid({0, 0, 20, 10}, 2, 1);
  // The vertex (10, 5) lies on the middle edge, so the right cell gets only a one-vertex piece. It
  // must emit no triangle but still see balanced Begin and End calls.
  multi->Begin(false);
  multi->AddTriangle({1, 1, 1}, {10, 5, 1}, {1, 9, 1});
  multi->End();
  EXPECT_EQ(controller->Tile(0, 0)->Triangles.size(), 1u);
  EXPECT_FALSE(controller->Tile(0, 0)->Triangles[0].blend);
  EXPECT_TRUE(controller->Tile(1, 0)->Triangles.empty());
  EXPECT_EQ(controller->Tile(1, 0)->Begins, controller->Tile(1, 0)->Ends);
}

// Random triangles over random grids: the pieces cover exactly the triangle, keep to their
// cells and carry the opacity the triangle has at each of their points (so neighbouring pieces
// agree along the edges they share).
TEST(MultiTile, PiecesPartitionRandomTriangles) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int32_t round = 0; round < 200; ++round) {
    // One to five columns and rows, each between 1 and 41 units wide.
    const int32_t columns = 1 + static_cast<int32_t>(rng() % 5), rows = 1 + static_cast<int32_t>(rng() % 5);
    std::vector<float> xs{0}, ys{0};
    for (int32_t c = 0; c < columns; ++c) xs.push_back(xs.back() + 1 + 40 * unit(rng));
    for (int32_t r = 0; r < rows; ++r) ys.push_back(ys.back() + 1 + 40 * unit(rng));
    auto controller = MakeRef<TRecordingController>();
    controller->SetGrid(xs.data(), ys.data(), columns, rows);
    TEffVertex t[3];
    for (auto& v : t) v = {xs.back() * unit(rng), ys.back() * unit(rng), 255 * unit(rng)};
    // Every fourth round puts a vertex exactly on an inner column edge to test pieces that touch a
    // line.
    if (round % 4 == 0) t[1].x = xs[columns / 2];  // a vertex exactly on a line
    const float area = std::fabs(SignedArea(t[0], t[1], t[2]));
    // Near-flat triangles are skipped, because the barycentric weights below divide by the
    // triangle's area.
    if (area < 1.0f) continue;

    TMultiTile* multi = controller->GetMultiTile();
    multi->Begin(true);
    multi->AddTriangle(t[0], t[1], t[2]);
    multi->End();

    double pieces = 0;
    for (int32_t c = 0; c < columns; ++c)
      for (int32_t r = 0; r < rows; ++r)
        for (const auto& piece : controller->Tile(c, r)->Triangles) {
          pieces += std::fabs(SignedArea(piece.v[0], piece.v[1], piece.v[2]));
          for (const TEffVertex& v : piece.v) {
            ASSERT_GE(v.x, xs[c] - 1e-3f);
            ASSERT_LE(v.x, xs[c + 1] + 1e-3f);
            ASSERT_GE(v.y, ys[r] - 1e-3f);
            ASSERT_LE(v.y, ys[r + 1] + 1e-3f);
            // The opacity is the triangle's own at that point.
            const float w0 = SignedArea(v, t[1], t[2]) / SignedArea(t[0], t[1], t[2]);
            const float w1 = SignedArea(t[0], v, t[2]) / SignedArea(t[0], t[1], t[2]);
            ASSERT_NEAR(v.a, w0 * t[0].a + w1 * t[1].a + (1 - w0 - w1) * t[2].a, 0.05f) << "round " << round;
          }
        }
    // The pieces' areas must add up to the triangle's area, within a relative 1e-4 plus 1e-3.
    ASSERT_NEAR(pieces, area, area * 1e-4 + 1e-3) << "round " << round;
  }
}

TEST(MultiTile, SteadyFramesKeepTheirArrays) {
  auto controller = MakeRef<TRecordingController>();
  controller->SetUniformGrid({0, 0, 300, 200}, 3, 2);
  TMultiTile* multi = controller->GetMultiTile();
  const auto frame = [&] {
    multi->Begin(true);
    for (int32_t i = 0; i < 50; ++i) multi->AddTriangle({0, 0, 0}, {300, static_cast<float>(i), 255}, {150, 200, 9});
    multi->End();
  };
  // Three warm-up frames let each cell's arrays grow to the size this frame needs.
  for (int32_t i = 0; i < 3; ++i) frame();
  std::vector<const void*> arrays;
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t r = 0; r < 2; ++r) {
      arrays.push_back(multi->Splitter()->GetCell(c, r).Vertices.data());
      arrays.push_back(multi->Splitter()->GetCell(c, r).Ends.data());
    }
  // Ten more identical frames must reuse the same Vertices and Ends buffers without reallocating.
  for (int32_t i = 0; i < 10; ++i) frame();
  size_t k = 0;
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t r = 0; r < 2; ++r) {
      EXPECT_EQ(multi->Splitter()->GetCell(c, r).Vertices.data(), arrays[k++]);
      EXPECT_EQ(multi->Splitter()->GetCell(c, r).Ends.data(), arrays[k++]);
    }
}

TEST(EffController, GridRectAndCells) {
  auto controller = MakeRef<TRecordingController>();
  // Before any grid is set, the rect is all zero.
  EXPECT_EQ(controller->GetGridRect(), (TRect{0, 0, 0, 0}));
  const float xs[] = {-0.4f, 10.6f, 20.2f};
  const float ys[] = {5.5f, 9.0f};
  controller->SetGrid(xs, ys, 2, 1);
  // Edges are rounded to whole pixels: -0.4 to 0, 10.6 to 11, 20.2 to 20, 5.5 up to 6.
  EXPECT_EQ(controller->GetGridRect(), (TRect{0, 6, 20, 9}));
  EXPECT_EQ(controller->Tile(1, 0)->CellRect, (TRect{11, 6, 20, 9}));
  EXPECT_EQ(controller->Tile(1, 0)->Controller, controller.get());
  EXPECT_EQ(controller->Made.size(), 1u);
  controller->Tile(1, 0);
  // A tile is made on first request and the same one is returned afterwards.
  EXPECT_EQ(controller->Made.size(), 1u);  // made once
}

}  // namespace
