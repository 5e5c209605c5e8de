/*
 * Tests the edit-box themes: the classic TFrameEditTheme's layouts, sizes and cached frame and
 * button pictures, its registration in a style set, the hot-weight rounding and the pattern focus
 * frame, then TWinFrameEditTheme against the scripted visual-styles provider. The style colours
 * differ in their low bytes, so each pixel shows which colour painted it, and pictures are read
 * back as 0xAARRGGBB whether they are stored in 3 or 4 bytes. GetFrameImage returns true only when
 * it replaced the picture, so repeating a request is expected to return false and leave the
 * picture as it was. The Windows fixture sets up the system info, the application and the provider
 * before it makes its theme, and drops the theme before the provider is removed.
 */
#include "RoViz/Composite/oxEditThemes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "platform/kernel/sysinfo.h"

namespace {

// kText has alpha 0, so where text colour is painted the tests compare it with 0xFF000000 added.
constexpr uint32_t kShadow = 0xFF000050, kLight = 0xFF000030, kWindow = 0xFF0000A0, kBorder = 0xFF0000B0,
                   kFace = 0xFF0000C0, kText = 0x00102030;

class EditThemes : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    styles = MakeRef<TControlStyles>();
    styles->ShadowColor = kShadow, styles->LightColor = kLight, styles->WindowColor = kWindow;
    styles->BorderColor = kBorder, styles->FaceColor = kFace, styles->ControlFont.Color = kText;
    styles->HighlightColor = 0xFF000040, styles->DarkShadowColor = 0xFF000060;
  }
  TRef<TControlStyles> styles;
};

// A 4-byte bitmap is read as it is; a 3-byte one goes through RGB triples given alpha 0xFF, so a
// classic 24-bit picture compares as opaque.
std::vector<uint32_t> Pixels(TImage* image) {
  TBitmap* bitmap = image->GetBitmap();
  std::vector<uint32_t> out(static_cast<size_t>(bitmap->Width * bitmap->Height));
  std::vector<RGBTriple> row(static_cast<size_t>(bitmap->Width));
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    uint32_t* to = out.data() + static_cast<size_t>(y * bitmap->Width);
    if (bitmap->BytesPerPixel() == 4) {
      bitmap->GetPixels32(to, bitmap->Width - 1, bitmap->Width, y, 0, 0);
      continue;
    }
    bitmap->GetPixels24(row.data(), bitmap->Width - 1, bitmap->Width, y, 0, 0);
    for (int32_t x = 0; x < bitmap->Width; ++x) to[x] = TripleToColor32(row[static_cast<size_t>(x)], 0xFF);
  }
  return out;
}

// The expected picture, painted by rectangles.
struct Expect {
  // Only the width is kept; the pixel count stands for the height, and ExpectPicture compares it
  // with the picture's.
  Expect(int32_t w, int32_t h) : w(w), pixels(static_cast<size_t>(w * h), 0) {}
  Expect& Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t c) {
    for (int32_t y = t; y < b; ++y)
      for (int32_t x = l; x < r; ++x) pixels[static_cast<size_t>(y * w + x)] = c;
    return *this;
  }
  int32_t w;
  std::vector<uint32_t> pixels;
};

void ExpectPicture(TImage* image, const Expect& want) {
  ASSERT_NE(image, nullptr);
  const std::vector<uint32_t> got = Pixels(image);
  ASSERT_EQ(got.size(), want.pixels.size());
  // Only the first seven mismatches are reported, which keeps the output of a wrong picture short.
  int wrong = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want.pixels[i] && ++wrong < 8)
      ADD_FAILURE() << "pixel " << i % want.w << "," << i / want.w << ": " << std::hex << got[i] << " expected "
                    << want.pixels[i];
}

std::string Text(const TRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// A classic button face with its one-pixel frame, the arrow left to the caller.
Expect ButtonFrame(int32_t w, int32_t h, uint32_t topLeft, uint32_t bottomRight) {
  Expect e(w, h);
  // bottomRight is painted after topLeft, so the top-right and bottom-left corners take
  // bottomRight.
  e.Fill(0, 0, w, 1, topLeft).Fill(0, 0, 1, h, topLeft).Fill(w - 1, 0, w, h, bottomRight);
  e.Fill(0, h - 1, w, h, bottomRight).Fill(1, 1, w - 1, h - 1, kFace);
  return e;
}

// Records the tiles asked for.
class TileSurface : public TDrawSurface {
 public:
  void FillRect(const TRect&, TFrameColor) override {}
  void TileImage(TBitmap*, const TRect& rect, TPoint origin) override {
    tiles.push_back(Text(rect) + " @" + std::to_string(origin.x) + "," + std::to_string(origin.y));
  }
  void DrawText(TTextElement*, const TRect&, int32_t, int32_t) override {}
  void DrawImage(TBitmap*, const TRect&, int32_t, int32_t) override {}
  void DrawImageTransformed(TBitmap*, const TRect&, const double*) override {}
  std::vector<std::string> tiles;
};

}  // namespace

TEST_F(EditThemes, LayoutsByButtonKind) {
  auto theme = MakeRef<TFrameEditTheme>(styles.get(), false);
  // Button kinds 0 and 5 give layout kind 1 with no buttons, 1 gives one button and 2 gives two.
  // Inner is 2 in from the box, and the client is a further 3 across and 2 down; in these cases
  // the strip is the inner height less 2, held to 0 and to the inner width: 16 − 2 = 14 for height
  // 20, so the strip is 44..58 and the client ends at 44 − 3 = 41.
  struct Case {
    uint8_t buttonKind;
    int32_t width, height, kind;
    const char *client, *inner, *button1, *button2;
  } cases[] = {
      {0, 60, 20, 1, "5,4,55,16", "2,2,58,18", "0,0,0,0", "0,0,0,0"},
      {5, 60, 20, 1, "5,4,55,16", "2,2,58,18", "0,0,0,0", "0,0,0,0"},
      {1, 60, 20, 2, "5,4,41,16", "2,2,44,18", "44,2,58,18", "0,0,0,0"},
      {2, 60, 20, 3, "5,4,41,16", "2,2,44,18", "44,10,58,18", "44,2,58,10"},
      // An odd strip: the lower button takes the rounded-down half.
      {2, 60, 21, 3, "5,4,40,17", "2,2,43,19", "43,11,58,19", "43,2,58,11"},
      // A box narrower than its strip: the strip stops at the inner rectangle's left.
      {1, 12, 30, 2, "5,4,-1,26", "2,2,2,28", "2,2,10,28", "0,0,0,0"},
      // Too low for a strip: no width is taken.
      {1, 40, 5, 2, "5,4,35,1", "2,2,38,3", "38,2,38,3", "0,0,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.buttonKind) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    TEditLayout layout;
    theme->GetLayout(layout, c.width, c.height, c.buttonKind);
    EXPECT_EQ(layout.Kind, c.kind);
    EXPECT_EQ(Text(layout.Frame.Rect), "0,0," + std::to_string(c.width) + "," + std::to_string(c.height));
    EXPECT_EQ(Text(layout.Client), c.client);
    EXPECT_EQ(Text(layout.Inner), c.inner);
    EXPECT_EQ(Text(layout.Button1.Rect), c.button1);
    EXPECT_EQ(Text(layout.Button2.Rect), c.button2);
    for (const TEditLayoutEntry* entry : {&layout.Frame, &layout.Button1, &layout.Button2}) {
      EXPECT_EQ(entry->First, 500);
      EXPECT_EQ(entry->Second, 300);
    }
  }
}

TEST_F(EditThemes, SizeForClientFitsEveryClient) {
  auto theme = MakeRef<TFrameEditTheme>(styles.get(), false);
  // Each size is the client plus 10 across and 8 down, plus the strip, which follows from the
  // height: 40 x 12 with one button is 20 high, its inner height 16 gives 14, and 40 + 10 + 14 =
  // 64.
  struct Case {
    int32_t cw, ch;
    uint8_t buttonKind;
    int32_t w, h;
  } cases[] = {
      {50, 10, 0, 60, 18}, {40, 12, 1, 64, 20}, {40, 12, 2, 64, 20},
      // Higher than wide: the client still fits.
      {0, 22, 1, 34, 30}, {3, 40, 2, 55, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cw) + "x" + std::to_string(c.ch) + " kind " + std::to_string(c.buttonKind));
    TSize size{};
    theme->GetSizeForClient(c.cw, c.ch, size, c.buttonKind);
    EXPECT_EQ(size.cx, c.w);
    EXPECT_EQ(size.cy, c.h);
    // Laying out at the returned size must give back exactly the client that was asked for.
    TEditLayout layout;
    theme->GetLayout(layout, size.cx, size.cy, c.buttonKind);
    EXPECT_EQ(layout.Client.right - layout.Client.left, c.cw);
    EXPECT_EQ(layout.Client.bottom - layout.Client.top, c.ch);
  }
}

TEST_F(EditThemes, ClassicFrameAndCache) {
  auto theme = MakeRef<TFrameEditTheme>(styles.get(), false);
  TRef<TImage> image;
  // The arguments are element, width, height, button kind, hot fraction, pressed, enabled; the
  // classic key holds the size and the pressed and enabled flags but no hot value.
  EXPECT_TRUE(theme->GetFrameImage(image, 0, 10, 6, 0, 0.5f, true, true));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Params.Name, u"DefEditTh:10,6,TT");
  EXPECT_EQ(image->GetBitmap()->BytesPerPixel(), 3);
  ExpectPicture(image.get(), Expect(10, 6).Fill(0, 0, 10, 6, kBorder).Fill(1, 1, 9, 5, kWindow));
  // The same request again draws nothing and keeps the picture.
  TImage* first = image.get();
  // The identical request draws nothing and leaves the same object in place.
  EXPECT_FALSE(theme->GetFrameImage(image, 0, 10, 6, 0, 0.5f, true, true));
  EXPECT_EQ(image.get(), first);
  // Not enabled: a button-shadow ring round the same window colour.
  EXPECT_TRUE(theme->GetFrameImage(image, 0, 10, 6, 0, 0, false, false));
  EXPECT_EQ(image->Params.Name, u"DefEditTh:10,6,FF");
  ExpectPicture(image.get(), Expect(10, 6).Fill(0, 0, 10, 6, kShadow).Fill(1, 1, 9, 5, kWindow));
  // No area: the picture is dropped.
  EXPECT_TRUE(theme->GetFrameImage(image, 0, 0, 6, 0, 0, false, false));
  EXPECT_EQ(image, nullptr);
  EXPECT_FALSE(theme->GetFrameImage(image, 0, 0, 6, 0, 0, false, false));
}

TEST_F(EditThemes, ClassicButtonsAndArrows) {
  auto theme = MakeRef<TFrameEditTheme>(styles.get(), false);
  const uint32_t text = 0xFF000000u | kText;
  // 20 high: arrow size 4 in the rectangle (2, 2, 14, 18); rows at y = (2 + 18 - 4) / 2 + k.
  const int32_t widths[5] = {9, 7, 5, 3, 1};
  struct Case {
    int32_t element;
    bool pressed, enabled;
  } cases[] = {{1, false, true}, {2, false, true}, {1, true, true}, {2, true, true}, {1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.element) + (c.pressed ? " pressed" : "") + (c.enabled ? "" : " disabled"));
    TRef<TImage> image;
    ASSERT_TRUE(theme->GetFrameImage(image, c.element, 16, 20, 1, 0, c.pressed, c.enabled));
    // Pressed swaps the light and shadow edges; disabled gives light on all four.
    uint32_t topLeft = c.pressed ? kShadow : kLight, bottomRight = c.pressed ? kLight : kShadow;
    if (!c.enabled) topLeft = bottomRight = kLight;
    Expect want = ButtonFrame(16, 20, topLeft, bottomRight);
    // Disabled: the byte-wise mean of the text colour and the face.
    const uint32_t arrow = c.enabled ? text : 0xFF000000u | ((0x10 / 2) << 16) | ((0x20 / 2) << 8) | ((0x30 + 0xC0) / 2);
    const int32_t shift = c.pressed ? 1 : 0;
    for (int32_t k = 0; k <= 4; ++k) {
      // Element 1 is widest on top and element 2 the other way up, one row higher: for k = 0
      // element 1's 9-wide row spans x 3..12 at y 8, and element 2's 1-wide row is at x 7, y 7.
      const int32_t rowWidth = c.element == 1 ? widths[k] : widths[4 - k];
      const int32_t x = (16 - rowWidth) / 2 + shift, y = 8 + k - (c.element == 2 ? 1 : 0) + shift;
      want.Fill(x, y, x + rowWidth, y + 1, arrow);
    }
    ExpectPicture(image.get(), want);
  }
  // Too small for an arrow: 3 pixels high.
  TRef<TImage> small;
  ASSERT_TRUE(theme->GetFrameImage(small, 1, 8, 3, 1, 0, false, true));
  ExpectPicture(small.get(), ButtonFrame(8, 3, kLight, kShadow));
  // 8 high: size 2 fits (rows 4 - 2 = 2).
  TRef<TImage> eight;
  ASSERT_TRUE(theme->GetFrameImage(eight, 1, 9, 8, 1, 0, false, true));
  Expect want = ButtonFrame(9, 8, kLight, kShadow);
  // Three rows of widths 5, 3 and 1 start at y 3, the first at x (9 − 5) / 2 = 2.
  for (int32_t k = 0; k <= 2; ++k) want.Fill((9 - (5 - 2 * k)) / 2, 3 + k, (9 - (5 - 2 * k)) / 2 + 5 - 2 * k, 4 + k, text);
  ExpectPicture(eight.get(), want);
}

TEST_F(EditThemes, RegisteredOnlyWhenAsked) {
  // Only a theme made with true and a style set joins its list: loose passes false and orphan has
  // no set, so kept is alone.
  auto* kept = new TWinFrameEditTheme(styles.get(), true);
  kept->AfterConstruction();
  auto loose = MakeRef<TFrameEditTheme>(styles.get(), false);
  auto orphan = MakeRef<TFrameEditTheme>(nullptr, true);
  ASSERT_EQ(styles->GetThemeList()->Count(), 1);
  EXPECT_EQ(styles->GetThemeList()->ItemAs<TRefObject>(0), kept);
}

TEST_F(EditThemes, HotWeightRoundsHalvesToEven) {
  // The weight is hot × 256 rounded half to even and held to 0..256, with NaN giving 0: 1.5 and
  // 2.5 both give 2, 0.5 gives 0, and 7 is capped at 256.
  const std::pair<float, int32_t> cases[] = {{0.f, 0},          {-1.f, 0},        {0.5f, 128},    {1.f, 256},
                                             {7.f, 256},        {1.5f / 256, 2},  {2.5f / 256, 2}, {0.5f / 256, 0},
                                             {std::nanf(""), 0}};
  for (const auto& [hot, weight] : cases) EXPECT_EQ(EditHotWeight(hot), weight) << hot;
}

TEST(EditFocusFrame, EdgesTiledFromTheCorner) {
  InitBitmapUnits();
  auto pattern = MakeRef<TDirectBitmap>(2, 2, PixelFormatA8R8G8B8());
  // The top row spans the full width, the side columns only the rows between top and bottom, then
  // the bottom row, all tiled from the rectangle's corner so the pattern keeps its phase. In the
  // clipped case the left column at x 2 and the bottom row at y 7 fall outside the clip, and the
  // right column stops at 6.
  struct Case {
    TRect rect, clip;
    std::vector<std::string> tiles;
  } cases[] = {
      {{2, 3, 12, 8}, {0, 0, 100, 100}, {"2,3,12,4 @2,3", "2,4,3,7 @2,3", "11,4,12,7 @2,3", "2,7,12,8 @2,3"}},
      // One pixel high: top and bottom, the same row.
      {{2, 3, 12, 4}, {0, 0, 100, 100}, {"2,3,12,4 @2,3", "2,3,12,4 @2,3"}},
      // The clip cuts the left edge away and shortens the others.
      {{2, 3, 12, 8}, {4, 0, 100, 6}, {"4,3,12,4 @2,3", "11,4,12,6 @2,3"}},
  };
  for (const Case& c : cases) {
    TileSurface surface;
    DrawPatternFrame(&surface, c.rect, c.clip, pattern.get());
    EXPECT_EQ(surface.tiles, c.tiles) << Text(c.rect);
  }
}

namespace {

uint32_t Pattern(int32_t cls, int32_t part, int32_t state, int32_t x, int32_t y) {
  return VisualStylesProvider::PatternAt(cls, part, state, x, y);
}

// Every channel of got within tolerance of want.
bool Near(uint32_t got, uint32_t want, int tolerance) {
  // Alpha is compared as well, since the shifts cover all four bytes.
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

class WinEditThemes : public EditThemes {
 protected:
  void SetUp() override {
    EditThemes::SetUp();
    InitSysInfo();  // the reported Windows 6.1: version class 11
    ASSERT_EQ(GetWindowsVersionClass(), 11);
    application.Start();
    VisualStylesProvider::Install();
    // With opaque output, pixels can be matched to the pattern exactly; AlphaInEachOutputMode
    // changes the mode case by case.
    VisualStylesProvider::Alpha = VisualStylesProvider::kOpaque;
    // The theme is made after Install, and with false so that it stays off the style set's theme
    // list.
    theme = MakeRef<TWinFrameEditTheme>(styles.get(), false);
  }
  void TearDown() override {
    // The theme is dropped before Remove frees the service and the binding.
    theme.reset();
    VisualStylesProvider::Remove();
    application.Stop();
  }
  // The drawing calls of one fresh picture.
  std::vector<std::string> Draws(int32_t element, uint8_t buttonKind, float hot, bool pressed, bool enabled,
                                 TRef<TImage>* keep = nullptr) {
    // A fresh TRef and a cleared log mean the result holds the calls of one newly made picture.
    VisualStylesProvider::Log.clear();
    TRef<TImage> image;
    EXPECT_TRUE(theme->GetFrameImage(image, element, 6, 4, buttonKind, hot, pressed, enabled));
    if (keep) *keep = image;
    return VisualStylesProvider::Log;
  }
  VisualStylesApplication application;
  TRef<TWinFrameEditTheme> theme;
};

using Log = std::vector<std::string>;

}  // namespace

TEST_F(WinEditThemes, PartsAndStates) {
  const std::string edge = " 0,0,6,4";
  // In each log line the part and the state follow the class: the frame is edit part 6, with state
  // 1 normal, 2 hot and 4 disabled.
  EXPECT_EQ(Draws(0, 0, 0, false, true), (Log{"draw edit 6 1" + edge}));
  // The frame never takes the pressed state.
  EXPECT_EQ(Draws(0, 0, 0, true, true), (Log{"draw edit 6 1" + edge}));
  EXPECT_EQ(Draws(0, 0, 1, true, true), (Log{"draw edit 6 2" + edge}));
  // A fractional hot value draws the hot state and then the normal one; at hot 1 only the hot
  // state is drawn.
  EXPECT_EQ(Draws(0, 0, 0.5f, false, true), (Log{"draw edit 6 2" + edge, "draw edit 6 1" + edge}));
  // Disabled: state 4 alone, whatever the fraction.
  EXPECT_EQ(Draws(0, 0, 0.5f, false, false), (Log{"draw edit 6 4" + edge}));
  // One button: the combo-box button; two: the spin halves, pressed alone.
  EXPECT_EQ(Draws(1, 1, 0, false, true), (Log{"draw combobox 6 1" + edge}));
  // With two buttons, element 1 is spin part 2 and element 2 is spin part 1; pressed gives state 3
  // and wins over the fractional hot value, so there is one draw.
  EXPECT_EQ(Draws(1, 2, 0.5f, true, true), (Log{"draw spin 2 3" + edge}));
  EXPECT_EQ(Draws(2, 2, 1, false, true), (Log{"draw spin 1 2" + edge}));
}

TEST_F(WinEditThemes, HotBlendAndKey) {
  TRef<TImage> image;
  ASSERT_TRUE(theme->GetFrameImage(image, 0, 6, 4, 0, 0.5f, false, true));
  // The key holds EditHotWeight(0.5) = 128 and then the pressed and enabled flags.
  EXPECT_EQ(image->Params.Name, u"WinEditTh:6,4,128,FT");
  std::vector<uint32_t> got = Pixels(image.get());
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      // Each channel should be the mean of the two drawn states, within 1 for rounding.
      const uint32_t hot = Pattern(tcEdit, 6, 2, x, y), normal = Pattern(tcEdit, 6, 1, x, y);
      uint32_t mean = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8)
        mean |= ((((hot >> shift) & 0xFF) + ((normal >> shift) & 0xFF)) / 2) << shift;
      EXPECT_TRUE(Near(got[static_cast<size_t>(y * 6 + x)], mean, 1)) << x << "," << y;
    }
  VisualStylesProvider::Log.clear();
  EXPECT_FALSE(theme->GetFrameImage(image, 0, 6, 4, 0, 0.5f, false, true));
  EXPECT_TRUE(VisualStylesProvider::Log.empty());
  ASSERT_TRUE(theme->GetFrameImage(image, 0, 6, 4, 0, 1.f, false, true));
  got = Pixels(image.get());
  // got[7] is (1, 1) in a 6-wide picture; at hot 1 it is the hot pattern, made opaque.
  EXPECT_EQ(got[7], 0xFF000000u | Pattern(tcEdit, 6, 2, 1, 1));
}

TEST_F(WinEditThemes, AlphaInEachOutputMode) {
  struct Case {
    VisualStylesProvider::AlphaMode mode;
    // Only kNoAlpha, whose drawing leaves every alpha at 0, draws twice; all-zero output ends as
    // the face colour with alpha 0, and premultiplied output reads back as alpha 0x80 over the
    // straight pattern, within 2.
    size_t draws;
  } cases[] = {{VisualStylesProvider::kOpaque, 1},
               {VisualStylesProvider::kNoAlpha, 2},
               {VisualStylesProvider::kPremultiplied, 1},
               {VisualStylesProvider::kAllZero, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    VisualStylesProvider::Alpha = c.mode;
    TRef<TImage> image;
    EXPECT_EQ(Draws(0, 0, 0, false, true, &image).size(), c.draws);
    const std::vector<uint32_t> got = Pixels(image.get());
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        const uint32_t pattern = Pattern(tcEdit, 6, 1, x, y), pixel = got[static_cast<size_t>(y * 6 + x)];
        switch (c.mode) {
          case VisualStylesProvider::kAllZero:
            EXPECT_EQ(pixel, kFace & 0x00FFFFFFu);
            break;
          case VisualStylesProvider::kPremultiplied:
            EXPECT_TRUE(Near(pixel, 0x80000000u | pattern, 2)) << std::hex << pixel << " " << pattern;
            break;
          default:
            EXPECT_EQ(pixel, 0xFF000000u | pattern);
        }
      }
  }
}

TEST_F(WinEditThemes, WidenedButtonsAndClassicWhenSwitchedOff) {
  TEditLayout layout;
  theme->GetLayout(layout, 60, 20, 1);
  // With visual styles the one button fills the box's full height up to its right edge, while the
  // client stays the same; two buttons sit 1 pixel in and are 17 wide.
  EXPECT_EQ(Text(layout.Button1.Rect), "46,0,60,20");
  EXPECT_EQ(Text(layout.Client), "5,4,41,16");
  theme->GetLayout(layout, 60, 21, 2);
  EXPECT_EQ(Text(layout.Button1.Rect), "42,11,59,20");
  EXPECT_EQ(Text(layout.Button2.Rect), "42,1,59,11");
  theme->GetLayout(layout, 60, 20, 0);
  EXPECT_EQ(Text(layout.Button1.Rect), "0,0,0,0");

  // With the provider switched off, the Windows theme gives classic layouts, pictures and keys and
  // makes no provider calls.
  VisualStylesProvider::Active = false;
  auto classic = MakeRef<TFrameEditTheme>(styles.get(), false);
  for (uint8_t kind : {0, 1, 2}) {
    TEditLayout want;
    classic->GetLayout(want, 60, 21, kind);
    theme->GetLayout(layout, 60, 21, kind);
    EXPECT_EQ(Text(layout.Button1.Rect), Text(want.Button1.Rect));
    EXPECT_EQ(Text(layout.Button2.Rect), Text(want.Button2.Rect));
  }
  for (int32_t element : {0, 1, 2}) {
    TRef<TImage> got, want;
    ASSERT_TRUE(theme->GetFrameImage(got, element, 14, 20, 2, 0.5f, true, true));
    ASSERT_TRUE(classic->GetFrameImage(want, element, 14, 20, 2, 0.5f, true, true));
    EXPECT_EQ(got->Params.Name, u"DefEditTh:14,20,TT");
    EXPECT_EQ(Pixels(got.get()), Pixels(want.get()));
  }
  VisualStylesProvider::Log.clear();
  TRef<TImage> image;
  theme->GetFrameImage(image, 0, 6, 4, 0, 0, false, true);
  EXPECT_TRUE(VisualStylesProvider::Log.empty());
}

TEST_F(WinEditThemes, BeforeWindows6TheComboButtonIsInsetAndPartOne) {
  DoneSysInfo();
  // Version 5.1 gives class 8, where the combo button sits 1 pixel in from the top, the right and
  // the bottom and is drawn as part 1.
  win::SetReportedVersion(5, 1, 2600, win::VER_PLATFORM_WIN32_NT, u"");
  InitSysInfo();
  ASSERT_EQ(GetWindowsVersionClass(), 8);
  TEditLayout layout;
  theme->GetLayout(layout, 60, 20, 1);
  EXPECT_EQ(Text(layout.Button1.Rect), "43,1,59,19");
  EXPECT_EQ(Draws(1, 1, 0, false, true), (Log{"draw combobox 1 1 0,0,6,4"}));
  // The reported version is restored and the system info rebuilt, so later tests see class 11
  // again.
  DoneSysInfo();
  win::ResetReportedVersion();
  InitSysInfo();
}
