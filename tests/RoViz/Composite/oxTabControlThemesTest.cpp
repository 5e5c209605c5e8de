/*
 * Checks the two tab-control themes: the classic one through hand-computed rectangles and pixel
 * pictures, and the visual-styles one through a scripted provider. TabThemes builds a style set
 * with one colour per role, creates the classic theme and replaces TabTextHeight with a stub that
 * returns the font size, so heights follow from the font size alone. XPTabThemes also starts an
 * application, installs the provider with one part size and one content inset, and creates the XP
 * theme on the same styles. Expected pictures are painted as rectangles into Picture and compared
 * pixel by pixel, or against the provider's pattern for XP output. The last test switches the
 * provider off and requires the XP answers to equal the classic ones.
 */
#include "RoViz/Composite/oxTabControlThemes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

// Each colour role has its own value, so the hex value printed for a wrong pixel shows which role
// was painted there; kBlack is only used for the arrow triangles.
constexpr uint32_t kFace = 0xFF000010, kFrame = 0xFF000020, kLight = 0xFF000030, kHigh = 0xFF000040,
                   kShadow = 0xFF000050, kDark = 0xFF000060, kBlack = 0xFF000000;

// A picture as an array, painted by rectangles clipped to it.
struct Picture {
  // Starts with w * h pixels, all zero, so pixels that no Fill touches are expected to stay zero
  // in the image.
  Picture(int32_t w, int32_t h) : w(w), h(h), pixels(static_cast<size_t>(w * h), 0) {}
  // Paints the half-open rectangle [l, r) x [t, b), clipped to the picture. Later fills overwrite
  // earlier ones, so the order of fills decides which colour owns a shared corner pixel.
  void Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t c) {
    for (int32_t y = std::max(t, 0); y < std::min(b, h); ++y)
      for (int32_t x = std::max(l, 0); x < std::min(r, w); ++x) pixels[static_cast<size_t>(y * w + x)] = c;
  }
  int32_t w, h;
  std::vector<uint32_t> pixels;
};

// Placement is compared before the pixels. The size check uses ASSERT, so a picture of the wrong
// size stops before the pixel loop reads outside the bitmap.
void ExpectPicture(TImage* image, TPoint placement, TPoint expectedPlacement, const Picture& expected) {
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(placement.x, expectedPlacement.x);
  EXPECT_EQ(placement.y, expectedPlacement.y);
  // Reads mip level 0 as a 32-bit A8R8G8B8 direct bitmap, so every pixel is one uint32_t in the
  // same layout as Picture.
  TBitmap* bitmap = image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class);
  ASSERT_EQ(bitmap->Width, expected.w);
  ASSERT_EQ(bitmap->Height, expected.h);
  auto* direct = static_cast<TDirectBitmap*>(bitmap);
  int wrong = 0;
  for (int32_t y = 0; y < expected.h; ++y)
    for (int32_t x = 0; x < expected.w; ++x) {
      uint32_t value;
      // Row(y) gives a byte pointer, so pixel x starts 4 * x bytes in. memcpy reads it without an
      // aligned uint32_t access.
      std::memcpy(&value, direct->Row(y) + 4 * x, 4);
      // Only the first seven mismatches are reported, so a picture that is wrong everywhere does
      // not flood the output.
      if (value != expected.pixels[static_cast<size_t>(y * expected.w + x)] && ++wrong < 8)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << value << " expected "
                      << expected.pixels[static_cast<size_t>(y * expected.w + x)];
    }
}

class TabThemes : public ::testing::Test {
 protected:
  // Bitmap units and the system image must be set up before the theme makes any image.
  // AfterConstruction runs after the colours are set.
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    styles = MakeRef<TControlStyles>();
    styles->FaceColor = kFace, styles->FrameColor = kFrame, styles->LightColor = kLight;
    styles->HighlightColor = kHigh, styles->ShadowColor = kShadow, styles->DarkShadowColor = kDark;
    theme = new TWin9xTabsTheme(styles.get());  // the style set owns it
    theme->AfterConstruction();
    // With this stub, ControlFont.Size 14 measures as a text height of 14. Tests that need the
    // unmeasured path set the hook to nullptr for a while.
    TabTextHeight = [](const TFrameFontInfo& font, const std::u16string&) { return static_cast<int32_t>(font.Size); };
  }
  void TearDown() override {
    // The hook is cleared so the stub, which captures nothing, does not outlive the fixture.
    TabTextHeight = nullptr;
    DoneThemedControlUtils();
  }
  TRef<TControlStyles> styles;
  TWin9xTabsTheme* theme = nullptr;
};

bool Same(const TRect& a, const TRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST_F(TabThemes, ClassicGeometry) {
  // With the stub the classic tab height is the text height plus 4.
  styles->ControlFont.Size = 14;  // tab height 18, row height 20, arrow side 18
  EXPECT_EQ(theme->GetTabHeight(styles.get()), 18);
  // Without styles, and with the hook removed, the height is 22 in both cases, whatever the font
  // size.
  EXPECT_EQ(theme->GetTabHeight(nullptr), 22);
  TabTextHeight = nullptr;
  EXPECT_EQ(theme->GetTabHeight(styles.get()), 22);
  // Puts the stub back, because the rectangles below are derived from the 18 and 20 heights.
  TabTextHeight = [](const TFrameFontInfo& font, const std::u16string&) { return static_cast<int32_t>(font.Size); };

  // Worked numbers: the row is 20 high, so it covers 0..20 above or 80..100 below. Two 18-pixel
  // arrows take 36 off the width (200 - 36 = 164). Arrow 0 is the rightmost (182..200) and arrow 1
  // sits left of it. The page above starts at 20 + 6 = 26. The content of a 50 x 18 tab is inset 7
  // on each side and 2 at the top.
  const TSize size{200, 100};
  struct Case {
    const char* what;
    TRect got, expected;
  } cases[] = {
      {"row above", theme->GetTabRowRect(styles.get(), size, 0, false), {0, 0, 200, 20}},
      {"row below", theme->GetTabRowRect(styles.get(), size, 1, false), {0, 80, 200, 100}},
      {"row with arrows", theme->GetTabRowRect(styles.get(), size, 0, true), {0, 0, 164, 20}},
      {"arrow 0 above", theme->GetArrowRect(styles.get(), size, 0, 0), {182, 0, 200, 18}},
      {"arrow 1 above", theme->GetArrowRect(styles.get(), size, 0, 1), {164, 0, 182, 18}},
      {"arrow 0 below", theme->GetArrowRect(styles.get(), size, 1, 0), {182, 80, 200, 98}},
      {"page above", theme->GetPageRect(size, 0), {6, 26, 194, 94}},
      {"page below", theme->GetPageRect(size, 1), {6, 4, 194, 72}},
      {"tab content", theme->GetTabContentRect(TSize{50, 18}), {7, 2, 43, 18}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(Same(c.got, c.expected)) << c.what << ": " << c.got.left << "," << c.got.top << "," << c.got.right
                                         << "," << c.got.bottom;
  // A 30-wide text gives a 44-wide tab, 30 plus the 7 + 7 of the content inset.
  EXPECT_EQ(theme->GetTabWidth(30), 44);
  // Flag 4, which the key table below turns into "s", lifts the tab by 2; flag 2 ("h") does not
  // move it.
  EXPECT_EQ(theme->GetTabShift(4).y, -2);
  EXPECT_EQ(theme->GetTabShift(2).y, 0);
  EXPECT_EQ(theme->GetRepeatInterval(), 120);
  EXPECT_EQ(theme->MapPositionCode(0), 3);
  // Without arrows a shared left edge is enough; with arrows a shared right edge is enough; the
  // third pair shares neither edge.
  EXPECT_TRUE(theme->SameTabPlace({0, 0, 10, 5}, {0, 0, 20, 5}, false));
  EXPECT_TRUE(theme->SameTabPlace({5, 0, 20, 5}, {0, 0, 20, 5}, true));
  EXPECT_FALSE(theme->SameTabPlace({5, 0, 19, 5}, {0, 0, 20, 5}, false));
  // Worked keys: flag bit 2 adds "h", bit 4 adds "s", and a second argument of 1 puts "b" first,
  // so (6, 1) gives "bsh".
  const std::pair<std::pair<uint8_t, uint8_t>, std::u16string> keys[] = {
      {{0, 0}, u""}, {{2, 0}, u"h"}, {{4, 0}, u"s"}, {{6, 0}, u"sh"}, {{0, 1}, u"b"}, {{6, 1}, u"bsh"}};
  for (const auto& [in, key] : keys) EXPECT_EQ(theme->GetImageKey(in.first, in.second), key);
}

TEST_F(TabThemes, ClassicBody) {
  // The placement starts at 9,9 so the test can see DrawBody set it back to 0,0.
  TPoint placement{9, 9};
  // The 20 passed in is the row height: rows 0..19 of the 30 x 40 body stay zero and the frame
  // begins at y = 20.
  TRef<TImage> body = theme->DrawBody(u"", 20, TSize{30, 40}, placement);
  Picture p(30, 40);
  // The highlight is painted before the frame, so the bottom-left pixel (0,39) and the top-right
  // pixel (29,20) end up frame-coloured. The inner light and shadow ring is shaded the same way.
  p.Fill(0, 20, 1, 40, kHigh), p.Fill(0, 20, 30, 21, kHigh);
  p.Fill(29, 20, 30, 40, kFrame), p.Fill(0, 39, 30, 40, kFrame);
  p.Fill(1, 21, 2, 39, kLight), p.Fill(1, 21, 29, 22, kLight);
  p.Fill(28, 21, 29, 39, kShadow), p.Fill(1, 38, 29, 39, kShadow);
  p.Fill(2, 22, 28, 38, kFace);
  ExpectPicture(body.get(), placement, {0, 0}, p);
}

TEST_F(TabThemes, ClassicTabsPlainSelectedAndCut) {
  struct Case {
    const char16_t* key;
    uint8_t clip;
  } cases[] = {{u"", 0}, {u"h", 0}, {u"s", 0}, {u"", 1}, {u"", 2}, {u"sh", 3}};
  const TSize size{12, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "clip " << int(c.clip) << " selected " << (c.key[0] == u's'));
    const bool selected = c.key[0] == u's';
    // Selected tabs come out 4 wider and 2 taller than the 12 x 9 requested, and ExpectPicture
    // expects them placed at -2,-2.
    const int32_t w = selected ? 16 : 12, h = selected ? 11 : 9;
    Picture p(w, h);
    int32_t left = 0, right = w;
    if (!(c.clip & 1)) {
      // An uncut left edge is two columns wide: column 0 is highlight from y = 2, pixel (1,1) is a
      // highlight corner, and column 1 is face. Pixels (0,0), (0,1) and (1,0) stay zero.
      p.Fill(0, 2, 1, h, kHigh), p.Fill(1, 1, 2, 2, kHigh), p.Fill(1, 2, 2, h, kFace);
      left = 2;
    }
    if (!(c.clip & 2)) {
      p.Fill(w - 1, 2, w, h, kFrame), p.Fill(w - 2, 1, w - 1, 2, kFrame), p.Fill(w - 2, 2, w - 1, h, kDark);
      right = w - 2;
    }
    // The top highlight row and the face run only between the edges that are drawn; with clip 3
    // they span the whole width.
    p.Fill(left, 0, right, 1, kHigh);
    p.Fill(left, 1, right, h, kFace);
    TPoint placement{};
    // DrawTab is always given the unselected size and enlarges selected tabs itself.
    TRef<TImage> tab = theme->DrawTab(c.key, size, c.clip, 0, placement);
    ExpectPicture(tab.get(), placement, selected ? TPoint{-2, -2} : TPoint{0, 0}, p);
  }
}

TEST_F(TabThemes, ClassicArrowsRaisedAndSunken) {
  for (int32_t index : {0, 1}) {
    for (bool sunken : {false, true}) {
      SCOPED_TRACE(testing::Message() << "arrow " << index << (sunken ? " sunken" : " raised"));
      const int32_t w = 16, h = 14;
      Picture p(w, h);
      // Sunken swaps the ring colours. Raised is face/highlight on the top and left and
      // dark/shadow on the bottom and right; sunken is shadow/dark and highlight/face.
      const uint32_t otl = sunken ? kShadow : kFace, itl = sunken ? kDark : kHigh, ibr = sunken ? kFace : kShadow,
                     obr = sunken ? kHigh : kDark;
      p.Fill(0, 0, w, 1, otl), p.Fill(0, 1, 1, h, otl);
      p.Fill(1, 1, w - 1, 2, itl), p.Fill(1, 2, 2, h - 1, itl);
      // Bottom and right are painted after top and left, so the bottom-left and top-right corners
      // take the outer bottom-right colour.
      p.Fill(0, h - 1, w, h, obr), p.Fill(w - 1, 0, w, h, obr);
      p.Fill(w - 2, 1, w - 1, h - 2, ibr), p.Fill(1, h - 2, w - 1, h - 1, ibr);
      p.Fill(2, 2, w - 2, h - 2, kFace);
      // Triangle of size 7 at x = 16/2 - 16/8 = 6, y = 4 (+1 sunken, x - 1 for arrow 1).
      const int32_t x = 6 + (sunken ? 1 : 0) - (index == 1 ? 1 : 0), y = 4 + (sunken ? 1 : 0);
      const int32_t spans[7] = {1, 2, 3, 3, 3, 2, 1};  // k per row, middle row spans h = 3
      for (int32_t row = 0; row < 7; ++row) {
        // Arrow 0 grows to the right from x with rows 2,3,4,4,4,3,2 wide (span + 1). Arrow 1 is
        // the mirror image, ending at x + 4.
        if (index == 0) p.Fill(x, y + row, x + spans[row] + 1, y + row + 1, kBlack);
        else p.Fill(x + 3 - spans[row], y + row, x + 4, y + row + 1, kBlack);
      }
      // Key "sh" asks for a sunken arrow and "h" for a raised one.
      TRef<TImage> arrow = theme->DrawArrow(sunken ? u"sh" : u"h", index, TSize{w, h});
      ExpectPicture(arrow.get(), {0, 0}, {0, 0}, p);
    }
  }
}

// A zero width or a zero height gives a null image from each drawing call, selected tabs included.
TEST_F(TabThemes, PicturesWithoutAreaAreNoImage) {
  TPoint placement{};
  for (TSize size : {TSize{0, 7}, TSize{7, 0}}) {
    EXPECT_EQ(theme->DrawTab(u"", size, 0, 0, placement).get(), nullptr);
    EXPECT_EQ(theme->DrawTab(u"s", size, 0, 0, placement).get(), nullptr);
    EXPECT_EQ(theme->DrawArrow(u"", 0, size).get(), nullptr);
    EXPECT_EQ(theme->DrawBody(u"", 0, size, placement).get(), nullptr);
  }
}

// ---- the visual-styles look on the scripted provider -------------------------------------------

namespace {

class XPTabThemes : public TabThemes {
 protected:
  // The base SetUp runs first so styles exists. The application starts before the provider is
  // installed, and TearDown undoes these steps in reverse order.
  void SetUp() override {
    TabThemes::SetUp();
    application.Start();
    VisualStylesProvider::Install();
    // Part 1 of the tab class measures 60 x 21, and part 9 has content insets 4,3,5,6; the
    // geometry test derives its numbers from these two entries.
    VisualStylesProvider::PartSizes["tab 1"] = win::SIZE{60, 21};
    VisualStylesProvider::ContentInsets["tab 9"] = win::RECT{4, 3, 5, 6};
    xp = new TWinXPTabsTheme(styles.get());
    xp->AfterConstruction();
  }
  void TearDown() override {
    VisualStylesProvider::Remove();
    application.Stop();
    TabThemes::TearDown();
  }
  // The pixels of a picture as 0xAARRGGBB.
  static std::vector<uint32_t> Pixels(TImage* image, int32_t& w, int32_t& h) {
    // Copies mip level 0 row by row into a packed vector of w * h pixels, and returns the size
    // through w and h.
    auto* bitmap =
        static_cast<TDirectBitmap*>(image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class));
    w = bitmap->Width, h = bitmap->Height;
    std::vector<uint32_t> out(static_cast<size_t>(w * h));
    for (int32_t y = 0; y < h; ++y) std::memcpy(&out[static_cast<size_t>(y * w)], bitmap->Row(y), size_t(w) * 4);
    return out;
  }
  // The provider's pattern of the triple over rect, face colour around it, every pixel opaque.
  static void ExpectPattern(TImage* image, int32_t cls, int32_t part, int32_t state, const TRect& rect, int32_t w,
                            int32_t h) {
    ASSERT_NE(image, nullptr);
    int32_t iw = 0, ih = 0;
    const std::vector<uint32_t> got = Pixels(image, iw, ih);
    ASSERT_EQ(iw, w);
    ASSERT_EQ(ih, h);
    int wrong = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
        // Inside rect the expected value is the provider's pattern at rect-relative coordinates;
        // outside it is the face colour. Both get a forced 0xFF alpha, so any output that is not
        // opaque fails.
        const uint32_t want = 0xFF000000u | (inside ? VisualStylesProvider::PatternAt(cls, part, state, x - rect.left,
                                                                                      y - rect.top)
                                                    : kFace & 0xFFFFFF);
        if (got[static_cast<size_t>(y * w + x)] != want && ++wrong < 6)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got[static_cast<size_t>(y * w + x)]
                        << " expected " << want;
      }
  }
  VisualStylesApplication application;
  TWinXPTabsTheme* xp = nullptr;
};

}  // namespace

TEST_F(XPTabThemes, GeometryFromTheElementSizes) {
  // Without the text hook the height comes from the part-1 size (21), not from the font.
  TabTextHeight = nullptr;
  EXPECT_EQ(xp->GetTabHeight(styles.get()), 21);  // the part-1 height
  TabTextHeight = [](const TFrameFontInfo& font, const std::u16string&) { return static_cast<int32_t>(font.Size); };
  styles->ControlFont.Size = 14;
  EXPECT_EQ(xp->GetTabHeight(styles.get()), 19);  // "Wg" + 5
  EXPECT_EQ(xp->GetTabHeight(nullptr), 21);
  // Page worked numbers: the body rectangle with insets 4,3,5,6 gives 0 + 4, 23 + 3, 200 - 5, 100
  // - 6. The row is 21 high and the arrows are 18-pixel squares starting at y = 1.
  const TSize size{200, 100};
  struct Case {
    const char* what;
    TRect got, expected;
  } cases[] = {
      {"row above", xp->GetTabRowRect(styles.get(), size, 0, false), {0, 0, 198, 21}},
      {"row below", xp->GetTabRowRect(styles.get(), size, 1, false), {0, 79, 198, 100}},
      {"row with arrows", xp->GetTabRowRect(styles.get(), size, 0, true), {0, 0, 164, 21}},
      {"arrow 0", xp->GetArrowRect(styles.get(), size, 0, 0), {182, 1, 200, 19}},
      {"arrow 1", xp->GetArrowRect(styles.get(), size, 1, 1), {164, 1, 182, 19}},
      {"page above", xp->GetPageRect(size, 0), {4, 26, 195, 94}},  // content of (0, 23, 200, 100)
      {"page below", xp->GetPageRect(size, 1), {4, 3, 195, 71}},   // content of (0, 0, 200, 77)
      {"tab content", xp->GetTabContentRect(TSize{50, 19}), {6, 4, 44, 19}},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(Same(c.got, c.expected)) << c.what << ": " << c.got.left << "," << c.got.top << "," << c.got.right
                                         << "," << c.got.bottom;
  // The last provider request was the content query for part 9, state 1, on the lower page's body
  // 0,0,200,77.
  EXPECT_EQ(VisualStylesProvider::Log.back(), "content tab 9 1 0,0,200,77");
  int32_t left = -1, right = -1;
  // Both are set to -1 first so the test can see GetRowMargins write them: 2 on the left and 0 on
  // the right.
  xp->GetRowMargins(left, right);
  EXPECT_EQ(left, 2);
  EXPECT_EQ(right, 0);
  // Worked codes: 0 gives 4, 1 gives 1, 2 gives 5, and 3 and the unknown 9 both give 0.
  const std::pair<uint8_t, uint8_t> codes[] = {{0, 4}, {1, 1}, {2, 5}, {3, 0}, {9, 0}};
  for (auto [in, out] : codes) EXPECT_EQ(xp->MapPositionCode(in), out) << int(in);
  struct Place {
    TRect a, b;
    bool arrows, same;
  } places[] = {
      {{2, 0, 50, 20}, {0, 0, 300, 22}, false, true},     // two right of the row's left
      {{0, 0, 50, 20}, {0, 0, 300, 22}, false, true},     // base rule: same left edge
      {{100, 0, 301, 20}, {0, 0, 300, 22}, false, true},  // d = -1 without arrows
      {{100, 0, 299, 20}, {0, 0, 300, 22}, true, false},  // |d| <= 2 with arrows
      {{0, 0, 299, 20}, {0, 0, 300, 22}, true, false},    // ... even on the same left edge
      {{5, 0, 250, 20}, {0, 0, 300, 22}, false, false},
  };
  // The failure message prints a's left and right edges to identify the row that failed.
  for (const Place& p : places) EXPECT_EQ(xp->SameTabPlace(p.a, p.b, p.arrows), p.same) << p.a.left << "," << p.a.right;
}

TEST_F(XPTabThemes, TabsBodyAndArrowsAreTheProvidersPicturesRepaired) {
  struct Case {
    uint8_t edge;
    const char16_t* key;
    int32_t part, state;
  } cases[] = {
      {0, u"", 5, 1},  {1, u"h", 5, 2}, {2, u"sh", 5, 3}, {3, u"", 8, 1},  {3, u"bh", 8, 2},
      {3, u"s", 8, 3}, {4, u"", 6, 1},  {4, u"h", 6, 2},  {4, u"s", 6, 3}, {5, u"", 7, 1},
      {5, u"h", 7, 2}, {5, u"s", 7, 3},
  };
  // Both alpha modes must give the same opaque pattern, so the alpha repair is checked for an
  // output without alpha and for an opaque output.
  for (auto alpha : {VisualStylesProvider::kNoAlpha, VisualStylesProvider::kOpaque}) {
    VisualStylesProvider::Alpha = alpha;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "edge " << int(c.edge) << " alpha mode " << int(alpha));
      VisualStylesProvider::Log.clear();
      const bool selected = std::u16string(c.key).find(u's') != std::u16string::npos;
      TPoint placement{9, 9};
      TRef<TImage> tab = xp->DrawTab(c.key, TSize{30, 18}, 0, c.edge, placement);
      // A selected tab is drawn at 34 x 20 (30 + 4, 18 + 2) and placed at -2,-2, the same growth
      // as the classic theme.
      const int32_t w = selected ? 34 : 30, h = selected ? 20 : 18;
      EXPECT_EQ(placement.x, selected ? -2 : 0);
      EXPECT_EQ(placement.y, selected ? -2 : 0);
      ExpectPattern(tab.get(), tcTab, c.part, c.state, {0, 0, w, h}, w, h);
      // Each tab takes exactly one draw request, covering the whole picture.
      EXPECT_EQ(VisualStylesProvider::Log,
                std::vector<std::string>{"draw tab " + std::to_string(c.part) + " " + std::to_string(c.state) +
                                         " 0,0," + std::to_string(w) + "," + std::to_string(h)});
    }
  }
  VisualStylesProvider::Log.clear();
  TPoint placement{9, 9};
  // With row height 23 the body pattern starts at y = 23 and the rows above show the face colour.
  TRef<TImage> body = xp->DrawBody(u"", 23, TSize{40, 50}, placement);
  EXPECT_EQ(placement.x, 0);
  ExpectPattern(body.get(), tcTab, 9, 1, {0, 23, 40, 50}, 40, 50);
  for (int32_t index : {0, 1})
    for (const char16_t* key : {u"", u"h", u"sh"}) {
      TRef<TImage> arrow = xp->DrawArrow(key, index, TSize{15, 17});
      // The state comes from the key's first character: "s" gives 3, "h" gives 2 and anything else
      // gives 1. Arrow 0 uses spin part 3 and arrow 1 uses part 4.
      const int32_t state = key[0] == u's' ? 3 : key[0] == u'h' ? 2 : 1;
      ExpectPattern(arrow.get(), tcSpin, index == 0 ? 3 : 4, state, {0, 0, 15, 17}, 15, 17);
    }
  // The log is cleared only before the body, so it holds the body request followed by the six
  // arrow requests in loop order.
  EXPECT_EQ(VisualStylesProvider::Log,
            (std::vector<std::string>{"draw tab 9 1 0,23,40,50", "draw spin 3 1 0,0,15,17", "draw spin 3 2 0,0,15,17",
                                      "draw spin 3 3 0,0,15,17", "draw spin 4 1 0,0,15,17", "draw spin 4 2 0,0,15,17",
                                      "draw spin 4 3 0,0,15,17"}));
  EXPECT_EQ(xp->DrawTab(u"", TSize{0, 7}, 0, 0, placement).get(), nullptr);
  EXPECT_EQ(xp->DrawArrow(u"", 0, TSize{7, 0}).get(), nullptr);
}

TEST_F(XPTabThemes, SwitchedOffEveryOperationAnswersClassic) {
  // With the provider on, the XP height is 19, which differs from the classic 18, so the equal
  // heights below come from the switch.
  styles->ControlFont.Size = 14;
  EXPECT_EQ(xp->GetTabHeight(styles.get()), 19);
  VisualStylesProvider::Active = false;
  VisualStylesProvider::Log.clear();
  const TSize size{200, 100};
  EXPECT_EQ(xp->GetTabHeight(styles.get()), theme->GetTabHeight(styles.get()));
  EXPECT_TRUE(Same(xp->GetPageRect(size, 0), theme->GetPageRect(size, 0)));
  EXPECT_TRUE(Same(xp->GetTabRowRect(styles.get(), size, 0, true), theme->GetTabRowRect(styles.get(), size, 0, true)));
  EXPECT_TRUE(Same(xp->GetArrowRect(styles.get(), size, 1, 0), theme->GetArrowRect(styles.get(), size, 1, 0)));
  EXPECT_TRUE(Same(xp->GetTabContentRect(TSize{40, 20}), theme->GetTabContentRect(TSize{40, 20})));
  EXPECT_EQ(xp->MapPositionCode(0), 3);
  // This pair matched with the provider on; with it off the classic rule applies and the left
  // edges differ.
  EXPECT_FALSE(xp->SameTabPlace({2, 0, 50, 20}, {0, 0, 300, 22}, false));
  int32_t left = -1, right = -1;
  xp->GetRowMargins(left, right);
  EXPECT_EQ(left, 0);
  auto same = [](TImage* a, TImage* b) {
    int32_t wa, ha, wb, hb;
    // Compares the pixel vectors first and then the sizes, so pictures with the same pixels but a
    // different shape do not count as equal.
    return Pixels(a, wa, ha) == Pixels(b, wb, hb) && wa == wb && ha == hb;
  };
  TPoint pa{}, pb{};
  for (const char16_t* key : {u"", u"sh"}) {
    // Clip 1 and edge 4, for both a plain tab and a selected hot tab; the placements must match
    // too.
    TRef<TImage> a = xp->DrawTab(key, TSize{30, 18}, 1, 4, pa), b = theme->DrawTab(key, TSize{30, 18}, 1, 4, pb);
    EXPECT_TRUE(same(a.get(), b.get()));
    EXPECT_EQ(pa.x, pb.x);
    a = xp->DrawArrow(key, 1, TSize{16, 14}), b = theme->DrawArrow(key, 1, TSize{16, 14});
    EXPECT_TRUE(same(a.get(), b.get()));
  }
  TRef<TImage> a = xp->DrawBody(u"", 20, TSize{30, 40}, pa), b = theme->DrawBody(u"", 20, TSize{30, 40}, pb);
  EXPECT_TRUE(same(a.get(), b.get()));
  EXPECT_TRUE(VisualStylesProvider::Log.empty());
  // Switched on again, the next call answers with visual styles.
  VisualStylesProvider::Active = true;
  // The switch takes effect on the very next call, with no theme-change notice: 0 maps to 4 again.
  EXPECT_EQ(xp->MapPositionCode(0), 4);
}
