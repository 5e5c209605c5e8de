/*
 * Checks TThemedBevel, a frame control that draws rings around one client control, with the
 * classic TBevelTheme and the visual-styles TWinBevelTheme. PixelSurface is a draw surface whose
 * pixels start as kUntouched, so pixels the bevel never paints are still visible; it also records
 * each picture's rectangle. Expect paints the wanted pixels with chained fills, and ExpectSame
 * compares the two. The Bevels fixture sets distinct style colours, creates the classic theme and
 * a 300 x 300 test root, and Make adds a bevel as a child of that root with a side mask, a style
 * and a size.
 */
#include "RoViz/Composite/oxThemedBevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Composite/oxWinBevelTheme.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

// kUntouched differs from every style colour, so a pixel the bevel should have left alone stands
// out in a failure message.
constexpr uint32_t kShadow = 0xFF000050, kHigh = 0xFF000040, kDark = 0xFF000060, kLight = 0xFF000030,
                   kWindow = 0xFF0000A0, kBorder = 0xFF0000B0, kUntouched = 0x12345678;

// A surface over an array of pixels: fills and pictures land in it, clipped.
class PixelSurface : public TDrawSurface {
 public:
  PixelSurface(int32_t w, int32_t h) : w(w), h(h), pixels(static_cast<size_t>(w * h), kUntouched) {}
  // Counts the fills and paints the rectangle clipped to the surface.
  void FillRect(const TRect& r, TFrameColor color) override {
    ++fills;
    for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, h); ++y)
      for (int32_t x = std::max(r.left, 0); x < std::min(r.right, w); ++x) At(x, y) = color;
  }
  void DrawText(TTextElement*, const TRect&, int32_t, int32_t) override {}
  // Records the picture's whole rectangle before clipping, then copies only the pixels inside both
  // clip and the surface; the ASSERT limits it to 32-bit bitmaps.
  void DrawImage(TBitmap* bitmap, const TRect& clip, int32_t x0, int32_t y0) override {
    ASSERT_EQ(bitmap->BytesPerPixel(), 4);
    pictures.push_back(TRect{x0, y0, x0 + bitmap->Width, y0 + bitmap->Height});
    std::vector<uint32_t> row(static_cast<size_t>(bitmap->Width));
    for (int32_t y = 0; y < bitmap->Height; ++y) {
      bitmap->GetPixels32(row.data(), bitmap->Width - 1, bitmap->Width, y, 0, 0);
      for (int32_t x = 0; x < bitmap->Width; ++x) {
        const int32_t px = x0 + x, py = y0 + y;
        if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom) continue;
        if (px < 0 || py < 0 || px >= w || py >= h) continue;
        At(px, py) = row[static_cast<size_t>(x)];
      }
    }
  }
  void DrawImageTransformed(TBitmap*, const TRect&, const double*) override {}
  uint32_t& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y * w + x)]; }
  int32_t w, h;
  std::vector<uint32_t> pixels;
  std::vector<TRect> pictures;
  int fills = 0;
};

// The expected picture, painted by rectangles.
struct Expect {
  Expect(int32_t w, int32_t h) : w(w), h(h), pixels(static_cast<size_t>(w * h), kUntouched) {}
  // Returns *this so fills can be chained in painting order; later fills overwrite earlier ones.
  Expect& Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t c) {
    for (int32_t y = std::max(t, 0); y < std::min(b, h); ++y)
      for (int32_t x = std::max(l, 0); x < std::min(r, w); ++x) pixels[static_cast<size_t>(y * w + x)] = c;
    return *this;
  }
  int32_t w, h;
  std::vector<uint32_t> pixels;
};

// Walks the surface's size and reads want at the same index, so both must have the same width and
// height. Only the first seven mismatches are reported.
void ExpectSame(PixelSurface& got, const Expect& want) {
  int wrong = 0;
  for (int32_t y = 0; y < got.h; ++y)
    for (int32_t x = 0; x < got.w; ++x) {
      const uint32_t expected = want.pixels[static_cast<size_t>(y * want.w + x)];
      if (got.At(x, y) != expected && ++wrong < 8)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got.At(x, y) << " expected " << expected;
    }
}

class Bevels : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    styles = MakeRef<TControlStyles>();
    styles->ShadowColor = kShadow, styles->HighlightColor = kHigh, styles->DarkShadowColor = kDark;
    styles->LightColor = kLight, styles->WindowColor = kWindow, styles->BorderColor = kBorder;
    theme = new TBevelTheme(styles.get());
    theme->AfterConstruction();
    root = MakeTestRoot(300, 300);
  }
  void TearDown() override {
    // The root is freed first and the deferred controls after it, so nothing created by one test
    // survives into the next.
    root->Free();
    FreeDeferredControls();
  }
  // Sides and style are set before AdjustSize, so the size is applied with the final ring widths.
  TThemedBevel* Make(TBevelTheme* with, uint8_t sides, uint8_t style, TSize size) {
    auto* bevel = new TThemedBevel(root->CreateChildFrame(), with);
    bevel->AfterConstruction();
    bevel->SetSides(sides);
    bevel->SetBevelStyle(style);
    bevel->AdjustSize(size.cx, size.cy);
    return bevel;
  }
  TRef<TControlStyles> styles;
  TBevelTheme* theme = nullptr;
  TTestRoot* root = nullptr;
};

}  // namespace

TEST_F(Bevels, ClassicRingsAndFills) {
  struct Case {
    const char* what;
    uint8_t sides, style, appearance;
    TSize size;
    Expect expected;
  };
  std::vector<Case> cases;
  // 10 x 10, mask 15, style 2: shadow / highlight, then dark shadow / light, window inside.
  for (uint8_t appearance : {0, 1}) {
    Expect e(10, 10);
    // The top row and left column are painted first. The right column and bottom row start one
    // pixel in, so (9,0) and (0,9) stay shadow: top and left own the shared corners.
    e.Fill(0, 0, 10, 1, kShadow).Fill(0, 1, 1, 10, kShadow).Fill(9, 1, 10, 10, kHigh).Fill(1, 9, 9, 10, kHigh);
    e.Fill(1, 1, 9, 2, kDark).Fill(1, 2, 2, 9, kDark).Fill(8, 2, 9, 9, kLight).Fill(2, 8, 8, 9, kLight);
    if (!appearance) e.Fill(2, 2, 8, 8, kWindow);
    cases.push_back({appearance ? "style 2 appearance" : "style 2", 15, 2, appearance, {10, 10}, e});
  }
  {
    Expect e(2, 6);
    e.Fill(0, 0, 1, 6, kShadow).Fill(1, 0, 2, 6, kHigh);
    cases.push_back({"2 px left only", 1, 2, 0, {2, 6}, e});
  }
  {
    Expect e(7, 2);
    e.Fill(0, 0, 7, 1, kShadow).Fill(0, 1, 7, 2, kHigh);
    // Style 3 with only the bottom side gives two full-width rows, shadow then highlight.
    cases.push_back({"2 px bottom only", 8, 3, 0, {7, 2}, e});
  }
  {
    Expect e(5, 4);
    e.Fill(0, 0, 5, 4, kWindow);
    // With mask 0 there are no rings and the whole bevel is window fill.
    cases.push_back({"mask 0", 0, 2, 0, {5, 4}, e});
  }
  {
    Expect e(6, 5);
    // Style 1 is a single border-coloured ring one pixel wide.
    e.Fill(0, 0, 6, 1, kBorder).Fill(0, 1, 1, 5, kBorder).Fill(5, 1, 6, 5, kBorder).Fill(1, 4, 5, 5, kBorder);
    e.Fill(1, 1, 5, 4, kWindow);
    cases.push_back({"style 1", 15, 1, 0, {6, 5}, e});
  }
  {
    // The default style (3): shadow twice, then highlight twice; top and right only.
    Expect e(6, 5);
    // With only top and right, the inner highlight row runs from x = 0 because there is no left
    // ring, and the window fill reaches the left edge.
    e.Fill(0, 0, 6, 1, kShadow).Fill(5, 1, 6, 5, kShadow).Fill(0, 1, 5, 2, kHigh).Fill(4, 2, 5, 5, kHigh);
    e.Fill(0, 2, 4, 5, kWindow);
    // Style 0 falls back to the theme default, which paints like style 3.
    cases.push_back({"default style, top and right", 6, 0, 0, {6, 5}, e});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TThemedBevel* bevel = Make(theme, c.sides, c.style, c.size);
    // The appearance flag is set after Make, before the paint.
    bevel->SetAppearanceFlag(c.appearance);
    PixelSurface got(c.size.cx, c.size.cy);
    bevel->Paint(&got);
    ExpectSame(got, c.expected);
  }
}

TEST_F(Bevels, BevelAndClientKeepInStep) {
  // Style 1 adds one pixel on each side, so a 20 x 10 client makes the bevel 22 x 12.
  TThemedBevel* bevel = Make(theme, 15, 1, {0, 0});
  bevel->SetPosition(40, 50);
  auto* client = new TTestControl(bevel->CreateChildFrame(), "client");
  client->AfterConstruction();
  client->AdjustSize(20, 10);
  EXPECT_EQ(bevel->GetWidth(), 22);
  EXPECT_EQ(bevel->GetHeight(), 12);
  TPoint at;
  client->GetPosition(at);
  EXPECT_EQ(at.x, 0);  // placed by nobody yet
  // Moving the client by code moves the bevel; the client goes back to the inner origin.
  client->SetPosition(5, 7);
  bevel->GetPosition(at);
  EXPECT_EQ(at.x, 44);
  EXPECT_EQ(at.y, 56);
  client->GetPosition(at);
  EXPECT_EQ(at.x, 1);
  EXPECT_EQ(at.y, 1);
  // Resizing the bevel fits the client into the inner area.
  bevel->AdjustSize(30, 40);
  // 30 x 40 minus one pixel per side gives a client of 28 x 38.
  EXPECT_EQ(client->GetWidth(), 28);
  EXPECT_EQ(client->GetHeight(), 38);
  bevel->GetPosition(at);
  EXPECT_EQ(at.x, 44);
  // Never hit: the mouse reaches the client.
  EXPECT_EQ(bevel->PointInside(0, 0), 0);
  int32_t hit = 0;
  TPoint local;
  // 44,56 is the bevel's own corner, yet the hit goes to the root; 46,58 lies inside the client at
  // 45,57.
  EXPECT_EQ(root->FindControlAt(44, 56, hit, local), root);
  EXPECT_EQ(root->FindControlAt(46, 58, hit, local), client);
  // Without sides the bevel is its client's size.
  TThemedBevel* bare = Make(theme, 0, 2, {0, 0});
  auto* inner = new TTestControl(bare->CreateChildFrame(), "inner");
  inner->AfterConstruction();
  inner->AdjustSize(20, 10);
  EXPECT_EQ(bare->GetWidth(), 20);
  EXPECT_EQ(bare->GetHeight(), 10);
}

TEST_F(Bevels, AllocatorTakesOrRegistersTheStylesTheme) {
  // Before InitThemedBevel the hook gives the default bevel, which shows that InitThemedBevel
  // replaces the hook.
  InitFrameBevel();
  EXPECT_NE(dynamic_cast<TDefFrameBevel*>(AllocFrameBevel(root)), nullptr);
  InitThemedBevel();
  SetGlobalControlStyles(styles);
  auto* bevel = dynamic_cast<TThemedBevel*>(AllocFrameBevel(root));
  ASSERT_NE(bevel, nullptr);
  // The global styles hold the theme made in SetUp, and the allocator takes that one.
  EXPECT_EQ(bevel->Theme(), theme);
  auto bare = MakeRef<TControlStyles>();
  SetGlobalControlStyles(bare);
  bevel = dynamic_cast<TThemedBevel*>(AllocFrameBevel(root));
  ASSERT_NE(bevel, nullptr);
  // For a style set without a bevel theme the allocator makes one that FindBevelTheme then finds;
  // its default style is 3.
  EXPECT_EQ(FindBevelTheme(bare.get()), bevel->Theme());
  EXPECT_EQ(bevel->Theme()->GetDefaultStyle(), 3);
  // The global styles and the allocator hook are reset so later tests start from no hook.
  SetGlobalControlStyles(nullptr);
  AllocFrameBevel = nullptr;
}

TEST_F(Bevels, VisualStylesPiecesAndInsets) {
  VisualStylesApplication application;
  application.Start();
  VisualStylesProvider::Install();
  // Opaque output, and content insets 2,3,4,5 for listview part 0, which the style-3 case below
  // uses.
  VisualStylesProvider::Alpha = VisualStylesProvider::kOpaque;
  VisualStylesProvider::ContentInsets["listview 0"] = win::RECT{2, 3, 4, 5};
  {
    auto* win = new TWinBevelTheme(styles.get());
    win->AfterConstruction();
    // With the provider on, the default style is 1.
    EXPECT_EQ(win->GetDefaultStyle(), 1);
    // Style 1, mask 15: four one-pixel pieces, the frame drawn one pixel out of the inner area.
    TThemedBevel* bevel = Make(win, 15, 1, {12, 8});
    PixelSurface got(12, 8);
    VisualStylesProvider::Log.clear();
    bevel->Paint(&got);
    const std::vector<TRect> pieces = {{0, 0, 12, 1}, {0, 1, 1, 7}, {11, 1, 12, 7}, {0, 7, 12, 8}};
    ASSERT_EQ(got.pictures.size(), pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(got.pictures[i].left, pieces[i].left);
      EXPECT_EQ(got.pictures[i].top, pieces[i].top);
      EXPECT_EQ(got.pictures[i].right, pieces[i].right);
      EXPECT_EQ(got.pictures[i].bottom, pieces[i].bottom);
    }
    // Each piece draws the whole 12 x 8 frame offset by the piece's origin. The left piece at
    // (0,1) gets 0,-1,12,7, the right piece at (11,1) gets -11,-1,1,7 and the bottom piece at
    // (0,7) gets 0,-7,12,1.
    EXPECT_EQ(VisualStylesProvider::Log,
              (std::vector<std::string>{"draw listview 0 2 0,0,12,8", "draw listview 0 2 0,-1,12,7",
                                        "draw listview 0 2 -11,-1,1,7", "draw listview 0 2 0,-7,12,1"}));
    // The pattern is sampled at whole-frame coordinates, which confirms those offsets; (5,4)
    // inside keeps the window fill.
    EXPECT_EQ(got.At(0, 0), 0xFF000000u | VisualStylesProvider::PatternAt(tcListView, 0, 2, 0, 0));
    EXPECT_EQ(got.At(11, 3), 0xFF000000u | VisualStylesProvider::PatternAt(tcListView, 0, 2, 11, 3));
    EXPECT_EQ(got.At(5, 4), kWindow);
    // Mask 2: only the top piece.
    PixelSurface top(12, 8);
    Make(win, 2, 1, {12, 8})->Paint(&top);
    ASSERT_EQ(top.pictures.size(), 1u);
    EXPECT_EQ(top.pictures[0].bottom, 1);
    // Style 3: the content inset on the masked sides, drawn with the classic rings.
    TThemedBevel* inset = Make(win, 1 | 2 | 8, 3, {20, 20});
    TRect area{};
    inset->GetClientArea(area);
    EXPECT_EQ(area.left, 2);
    EXPECT_EQ(area.top, 3);
    EXPECT_EQ(area.right, 20);
    EXPECT_EQ(area.bottom, 15);
    PixelSurface rings(20, 20);
    inset->Paint(&rings);
    // The style-3 rings are classic fills, so no picture is drawn and (5,0) on the top ring is
    // shadow.
    EXPECT_TRUE(rings.pictures.empty());
    EXPECT_EQ(rings.At(5, 0), kShadow);
    // Switched off: the classic look, default style 2.
    VisualStylesProvider::Active = false;
    EXPECT_EQ(win->GetDefaultStyle(), 2);
    inset->GetClientArea(area);
    EXPECT_EQ(area.left, 2);
    EXPECT_EQ(area.top, 2);
    EXPECT_EQ(area.right, 20);
    EXPECT_EQ(area.bottom, 18);
  }
  // The provider is removed and the application stopped only after the themed block has finished.
  VisualStylesProvider::Remove();
  application.Stop();
}
