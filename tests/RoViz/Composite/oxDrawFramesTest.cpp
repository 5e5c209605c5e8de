/*
 * Tests the frame toolkit's base pieces: where a surface's tiling places copies of an image, how
 * frames link into a tree and convert points, when clip changes are counted, how font sizes follow
 * the device scale, and how a frame passes mouse events and theme changes to its handler.
 * RecordingSurface leaves TileImage to the base class, so the base tiling is what gets recorded.
 * Each test builds its own root and surface, so no state is shared between tests.
 */
#include "RoViz/Composite/oxDrawFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxBitmap.h"

namespace {

// Records every DrawImage position and clip.
class RecordingSurface : public TDrawSurface {
 public:
  void FillRect(const TRect&, TFrameColor) override {}
  void DrawText(TTextElement*, const TRect&, int32_t, int32_t) override {}
  // Tiling is seen only through the DrawImage calls it makes, so each tile's position and the clip
  // it was given are kept.
  void DrawImage(TBitmap*, const TRect& clip, int32_t x, int32_t y) override {
    draws.push_back({x, y});
    lastClip = clip;
  }
  void DrawImageTransformed(TBitmap*, const TRect&, const double*) override {}
  std::vector<TPoint> draws;
  TRect lastClip{};
};

TRef<TBitmap> Tile(int32_t w, int32_t h) {
  return TRef<TBitmap>(MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8()));
}

TEST(DrawFramesTest, TilingFindsTheFirstTileByFloorDivision) {
  struct Case {
    const char* name;
    TRect rect;
    TPoint origin;
    std::vector<TPoint> expected;
  };
  // With 10 x 10 tiles the first tile lies at origin + floor((start − origin) / 10) * 10: in the
  // third case floor(−25 / 10) = −3 gives 25 − 30 = −5, and tiles at −5 and 5 cover 0..12, where
  // truncating to −2 would start at 5 and leave 0..5 bare.
  const std::vector<Case> cases = {
      {"origin at the corner", {0, 0, 20, 10}, {0, 0}, {{0, 0}, {10, 0}}},
      {"origin left and above", {5, 5, 15, 15}, {-3, -3}, {{-3, -3}, {7, -3}, {-3, 7}, {7, 7}}},
      {"origin right of and below the rectangle", {0, 0, 12, 12}, {25, 25}, {{-5, -5}, {5, -5}, {-5, 5}, {5, 5}}},
      {"empty rectangle", {5, 5, 5, 9}, {0, 0}, {}},
  };
  auto tile = Tile(10, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto surface = MakeRef<RecordingSurface>();
    surface->TileImage(tile.get(), c.rect, c.origin);
    ASSERT_EQ(surface->draws.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(surface->draws[i].x, c.expected[i].x);
      EXPECT_EQ(surface->draws[i].y, c.expected[i].y);
    }
    if (!c.expected.empty()) {
      // Each tile's clip keeps the rectangle's right edge, so a tile that overhangs is cut there.
      EXPECT_EQ(surface->lastClip.right, c.rect.right);
    }
  }
}

TEST(DrawFramesTest, TreeLinksAndClipChanges) {
  auto root = MakeTestRootFrame();
  // InsertAfter(nullptr) appends and InsertBefore(nullptr) puts a frame first, so the children end
  // up as a, between, b, c.
  TDrawFrame* b = root->InsertAfter(nullptr);
  TDrawFrame* c = root->InsertAfter(nullptr);
  TDrawFrame* a = root->InsertBefore(nullptr);
  TDrawFrame* between = root->InsertAfter(a);
  EXPECT_EQ(root->FirstChild(), a);
  EXPECT_EQ(a->NextSibling(), between);
  EXPECT_EQ(between->NextSibling(), b);
  EXPECT_EQ(root->LastChild(), c);
  EXPECT_EQ(c->PrevSibling(), b);
  b->SetPositionXY(3, 4);
  root->SetPositionXY(10, 20);
  TPoint p;
  // Offsets add up to the root: (1, 1) in b at (3, 4), under a root at (10, 20), gives (14, 25).
  b->ClientToAbsolute(TPoint{1, 1}, p);
  EXPECT_EQ(p.x, 14);
  EXPECT_EQ(p.y, 25);
  b->AbsoluteToClient(TPoint{14, 25}, p);
  EXPECT_EQ(p.x, 1);
  // Clip changes: equal and empty-over-empty do nothing.
  auto* frame = static_cast<TTestFrame*>(b);
  // Both rectangles are empty (the second has right < left), and an empty clip set over an empty
  // one counts as no change.
  b->SetClipRect(TRect{0, 0, 0, 0});
  b->SetClipRect(TRect{5, 5, 2, 9});
  EXPECT_EQ(frame->changes, 0);
  b->SetClipRect(TRect{0, 0, 4, 4});
  b->SetClipRect(TRect{0, 0, 4, 4});
  b->SetClipped(true);
  b->SetClipped(true);
  b->SetVisible(false);
  // Only the first of each repeated call counts: the new clip, clipping on and hiding make 3.
  EXPECT_EQ(frame->changes, 3);
  // Freeing a child unlinks it and its subtree.
  between->InsertAfter(nullptr);
  // between has a child at this point, so freeing it removes a subtree, after which a and b link
  // directly.
  between->Free();
  EXPECT_EQ(a->NextSibling(), b);
  EXPECT_EQ(b->PrevSibling(), a);
}

TEST(DrawFramesTest, ScaledFontMetricsDivideByAUsableDeviceScale) {
  auto root = MakeTestRootFrame();
  auto device = MakeRef<TFrameDevice>();
  root->device = device.get();
  TFrameFontInfo font;
  font.Size = 10;
  TTextFontMetrics metrics;
  const struct {
    float scale;
    float expected;
  } cases[] = {{96, 20}, {0, 10}, {std::numeric_limits<float>::infinity(), 10}, {std::nanf(""), 10}};
  for (const auto& c : cases) {
    device->Scale = c.scale;
    root->GetScaledFontMetrics(font, 192, metrics);
    EXPECT_FLOAT_EQ(root->lastFontSize, c.expected);
  }
  root->device = nullptr;
  root->GetScaledFontMetrics(font, 192, metrics);
  EXPECT_FLOAT_EQ(root->lastFontSize, 10);
}

class Probe : public TFrameHandler {
 public:
  void TakeUpdateRect(TRect& out) override { out = TRect{0, 0, 0, 0}; }
  int32_t HitTest(TFrameMouseData*) override { return hitValue; }
  void MouseEvent(TFrameMouseData* mouse) override { received.push_back(mouse->HitResult); }
  void ThemeChanged() override { ++themes; }
  int32_t hitValue = 0;
  std::vector<int32_t> received;
  int themes = 0;
};

TEST(DrawFramesTest, MouseDispatchHandshakeAndThemeWalk) {
  auto root = MakeTestRootFrame();
  TDrawFrame* child = root->InsertAfter(nullptr);
  auto probe = MakeRef<Probe>();
  auto childProbe = MakeRef<Probe>();
  probe->SetFrame(root.get());
  childProbe->SetFrame(child);
  auto mouse = MakeRef<TFrameMouseData>();
  // With false a hit result of 0 reaches no handler; with true the handler gets the event even at
  // 0; a hit of 7 is returned and passed on as HitResult, hence received holds 0 and then 7.
  EXPECT_EQ(root->DispatchMouse(mouse.get(), false), 0);
  EXPECT_TRUE(probe->received.empty());
  EXPECT_EQ(root->DispatchMouse(mouse.get(), true), 0);
  probe->hitValue = 7;
  EXPECT_EQ(root->DispatchMouse(mouse.get(), false), 7);
  EXPECT_EQ(probe->received, (std::vector<int32_t>{0, 7}));
  // A frame with a handler refuses another; a handler must name the frame first.
  auto other = MakeRef<Probe>();
  // root already has probe, so a second handler is refused from either side.
  EXPECT_ANY_THROW(other->SetFrame(root.get()));
  EXPECT_ANY_THROW(root->SetHandler(other.get()));
  TDrawFrame::NotifyThemeChangedTree(root.get());
  EXPECT_EQ(probe->themes, 1);
  EXPECT_EQ(childProbe->themes, 1);
  // Freeing the frame detaches the handler.
  child->Free();
  EXPECT_EQ(childProbe->GetFrame(), nullptr);
  probe->SetFrame(nullptr);
  EXPECT_EQ(root->Handler(), nullptr);
}

}  // namespace
