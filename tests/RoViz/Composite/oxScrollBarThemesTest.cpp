/*
 * Tests a classic scroll-bar theme and a visual-styles variant against expectations built by hand.
 * The fixture sets the global scroll-bar metrics to small known values, restores them in TearDown,
 * and builds a TWin9xFrameScrollBarTheme over styles whose colours all differ. Picture paints
 * expected 24-bit images from fills and two-colour frames, BlendGlyph lays an arrow glyph over
 * them by its alpha, and ExpectPicture reads the theme's image back as R8G8B8 and compares it
 * pixel by pixel. The tests cover part layout, part names and their parsing, drawn pictures,
 * transition times, element numbers, and drawing through the visual-styles provider until it is
 * switched off.
 */
#include "RoViz/Composite/oxScrollBarThemes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winFrameForms.h"

namespace {

// All colours carry a full alpha byte and differ from one another, so a part painted in the wrong
// colour shows up as a pixel mismatch; Picture masks the alpha away when it stores them.
constexpr uint32_t kFace = 0xFF102030, kFrame = 0xFF000020, kLight = 0xFF000030, kHigh = 0xFF3050F0,
                   kShadow = 0xFF000050, kDark = 0xFF000060, kText = 0xFF00C000;

class ScrollBarTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    // The metrics are globals shared by every test, so they are saved here and written back in the
    // same order in TearDown.
    saved = {gScrollBarWidth, gScrollBarHeight, gScrollArrowWidth, gScrollArrowHeight, gThumbHeight, gThumbWidth};
    gScrollBarWidth = 15, gScrollBarHeight = 13, gScrollArrowWidth = 12, gScrollArrowHeight = 14;
    gThumbHeight = 9, gThumbWidth = 8;
    styles = MakeRef<TControlStyles>();
    styles->FaceColor = kFace, styles->FrameColor = kFrame, styles->LightColor = kLight;
    styles->HighlightColor = kHigh, styles->ShadowColor = kShadow, styles->DarkShadowColor = kDark;
    // The font colour is stored without its alpha byte.
    styles->ControlFont.Color = kText & 0xFFFFFF;
    theme = new TWin9xFrameScrollBarTheme(styles.get());
    theme->AfterConstruction();
  }
  void TearDown() override {
    gScrollBarWidth = saved[0], gScrollBarHeight = saved[1], gScrollArrowWidth = saved[2];
    gScrollArrowHeight = saved[3], gThumbHeight = saved[4], gThumbWidth = saved[5];
    DoneThemedControlUtils();
  }
  std::vector<int32_t> saved;
  TRef<TControlStyles> styles;
  TWin9xFrameScrollBarTheme* theme = nullptr;
};

// A 24-bit picture as an array of 0xRRGGBB values.
struct Picture {
  // Every pixel starts at 0, so an image the theme leaves unpainted compares as black.
  Picture(int32_t w, int32_t h) : w(w), h(h), pixels(static_cast<size_t>(w * h), 0) {}
  uint32_t& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y * w + x)]; }
  void Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t c) {
    // Rectangles are half-open, [l, r) by [t, b), and are clipped to the picture, so a fill that
    // runs past an edge cannot write outside the vector.
    for (int32_t y = std::max(t, 0); y < std::min(b, h); ++y)
      for (int32_t x = std::max(l, 0); x < std::min(r, w); ++x) At(x, y) = c & 0xFFFFFF;
  }
  // Left column and top row, then right column and bottom row.
  void Frame(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t topLeft, uint32_t bottomRight) {
    // The bottom-right colour is painted second, so it wins at the top-right and bottom-left
    // corners; Frame(0, 0, 15, 13, a, b) leaves (14, 0) and (0, 12) in b.
    Fill(l, t, l + 1, b, topLeft), Fill(l, t, r, t + 1, topLeft);
    Fill(r - 1, t, r, b, bottomRight), Fill(l, b - 1, r, b, bottomRight);
  }
  int32_t w, h;
  std::vector<uint32_t> pixels;
};

void ExpectPicture(TImage* image, Picture& expected) {
  ASSERT_NE(image, nullptr);
  // The image is read back in 3-byte R8G8B8 form, whatever format the theme stored it in.
  TBitmap* bitmap = image->Store()->GetMipLevel(0, PixelFormatR8G8B8(), &TDirectBitmap::Class);
  ASSERT_EQ(bitmap->Width, expected.w);
  ASSERT_EQ(bitmap->Height, expected.h);
  auto* direct = static_cast<TDirectBitmap*>(bitmap);
  int wrong = 0;
  for (int32_t y = 0; y < expected.h; ++y)
    for (int32_t x = 0; x < expected.w; ++x) {
      const uint8_t* p = direct->Row(y) + 3 * x;
      // The first byte becomes the low byte, so the value lines up with the 0xRRGGBB values held
      // in Picture.
      const uint32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
      // Only the first seven mismatched pixels are reported, which keeps the output short when a
      // whole image is wrong.
      if (value != expected.At(x, y) && ++wrong < 8)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << value << " expected " << expected.At(x, y);
    }
}

// The glyph blended by its alpha, its top-left at (left, top), clipped to the face.
void BlendGlyph(Picture& p, TImage* glyph, int32_t left, int32_t top, const TRect& face) {
  auto* g = static_cast<TDirectBitmap*>(glyph->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class));
  for (int32_t y = 0; y < g->Height; ++y)
    for (int32_t x = 0; x < g->Width; ++x) {
      const int32_t px = left + x, py = top + y;
      // Glyph pixels outside the face rectangle are skipped, so a glyph never paints over the
      // bevelled frame.
      if (px < face.left || px >= face.right || py < face.top || py >= face.bottom) continue;
      const uint8_t* s = g->Row(y) + 4 * x;
      uint32_t& d = p.At(px, py);
      uint32_t out = 0;
      for (int c = 0; c < 3; ++c) {
        const int32_t dc = (d >> (8 * c)) & 0xFF;
        // Each channel moves from the background toward the glyph by alpha/256, and integer
        // division truncates toward zero. For example, a background of 0x30 under a glyph byte of
        // 0 at alpha 255 gives 48 + (-12240 / 256) = 48 - 47 = 1.
        out |= static_cast<uint32_t>(static_cast<uint8_t>(dc + (s[c] - dc) * s[3] / 256)) << (8 * c);
      }
      d = out;
    }
}

// Compares all four edges.
bool Same(const TRect& a, const TRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST_F(ScrollBarTheme, ClassicGeometry) {
  TSize size{};
  theme->GetDefaultSize(styles.get(), 0, size);
  // A horizontal default is 121 by the bar height (13), and a vertical one is the arrow width (12)
  // by 121.
  EXPECT_EQ(size.cx, 121);
  EXPECT_EQ(size.cy, 13);
  theme->GetDefaultSize(styles.get(), 1, size);
  EXPECT_EQ(size.cx, 12);
  EXPECT_EQ(size.cy, 121);

  struct Case {
    TSize bar;
    uint8_t orientation;
    float position, page;
    TRect parts[5];  // first, second, thumb, upper, lower
  } cases[] = {
      {{100, 13}, 0, 0.5f, 0.25f, {{0, 0, 15, 13}, {85, 0, 100, 13}, {41, 0, 59, 13}, {15, 0, 41, 13}, {59, 0, 85, 13}}},
      {{12, 100}, 1, 1.0f, 0.0f, {{0, 0, 12, 14}, {0, 86, 12, 100}, {0, 78, 12, 86}, {0, 14, 12, 78}, {0, 86, 12, 86}}},
      {{100, 13}, 0, 0.3f, 1.0f, {{0, 0, 15, 13}, {85, 0, 100, 13}, {15, 0, 85, 13}, {15, 0, 15, 13}, {85, 0, 85, 13}}},
      // Shorter than its two buttons: nothing of negative size, no track.
      {{20, 13}, 0, 0.5f, 0.5f, {{0, 0, 15, 13}, {5, 0, 20, 13}, {15, 0, 15, 13}, {15, 0, 15, 13}, {15, 0, 15, 13}}},
      {{12, 10}, 1, 0.5f, 0.5f, {{0, 0, 12, 10}, {0, 0, 12, 10}, {0, 10, 12, 10}, {0, 10, 12, 10}, {0, 10, 12, 10}}},
  };
  for (const Case& c : cases) {
    TRect parts[5];
    // Buttons are 15 wide horizontally and 14 tall vertically. Case one has a track of 15..85, 70
    // long; a page of 0.25 gives a thumb of 17.5, rounded to 18; position 0.5 places it at 15 +
    // 0.5 * 52 = 41. Case two uses page 0, which gives the minimum thumb length of 8; position 1
    // places it at 14 + 64 = 78, so the lower track is empty at 86. A page of 1 makes the thumb
    // fill the track.
    LayoutScrollBarParts(theme, c.bar, c.orientation, c.position, c.page, parts);
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(Same(parts[i], c.parts[i])) << c.bar.cx << "x" << c.bar.cy << " part " << i << ": " << parts[i].left
                                              << "," << parts[i].top << "," << parts[i].right << "," << parts[i].bottom;
  }
  TRect track{};
  // A 20-wide bar has no room between its two 15-wide buttons, so no track rectangle is reported.
  EXPECT_FALSE(theme->GetTrackRect(TSize{20, 13}, 0, track));
  EXPECT_TRUE(theme->GetTrackRect(TSize{100, 13}, 0, track));
  int32_t ms = 7;
  // The classic theme has no animated transitions: it returns false and zeroes the time, which was
  // 7 beforehand.
  EXPECT_FALSE(theme->GetTransitionTime(0, 2, ms));
  EXPECT_EQ(ms, 0);
}

TEST_F(ScrollBarTheme, PartNamesAndTheirParsing) {
  struct Case {
    uint8_t part, state, orientation;
    const char16_t* name;
    uint8_t parsedState;
  } cases[] = {
      {0, 0, 0, u"HsbFirstButtonNormal", 0},   {1, 1 | 4, 1, u"VsbSecondButtonDisabled", 1},
      {2, 4, 0, u"HsbThumbPressed", 4},        {0, 4, 0, u"HsbFirstButtonHot", 2},
      {0, 4 | 2, 1, u"VsbFirstButtonPressed", 4}, {3, 2 | 8, 0, u"HsbUpperTrackHot", 2},
      {4, 8, 1, u"VsbLowerTrackFocused", 8},   {5, 0, 1, u"VsbSizeBoxNormal", 0},
  };
  for (const Case& c : cases) {
    std::u16string name;
    // State bits 1, 2, 4 and 8 map to Disabled, Hot, Pressed and Focused. Disabled wins over the
    // others, and hot wins over focused. A button needs 4 and 2 together to be named Pressed,
    // while 4 alone names it Hot; the thumb is Pressed with 4 alone. Parsing returns the single
    // bit of the word it finds, so the other bits are lost on the way back.
    theme->GetPartImageName(c.part, c.state, name, c.orientation);
    EXPECT_EQ(name, c.name);
    uint8_t orientation = 9, part = 9, state = 9;
    ParseScrollBarImageName(name, orientation, part, state);
    EXPECT_EQ(orientation, c.orientation);
    EXPECT_EQ(part, c.part);
    EXPECT_EQ(state, c.parsedState);
  }
  std::u16string name;
  // Only orientations 0 (Hsb) and 1 (Vsb) are accepted.
  EXPECT_ANY_THROW(theme->GetPartImageName(0, 0, name, 2));
  uint8_t o, p, s;
  // An unknown prefix throws, and so does an unknown part name after a valid prefix.
  EXPECT_ANY_THROW(ParseScrollBarImageName(u"XsbThumbNormal", o, p, s));
  EXPECT_ANY_THROW(ParseScrollBarImageName(u"HsbNothing", o, p, s));
}

TEST_F(ScrollBarTheme, ClassicPartPictures) {
  const int32_t w = 15, h = 13;
  const TRect face{2, 2, w - 2, h - 2};
  // A raised part has an outer frame of light and dark shadow, an inner frame of highlight and
  // shadow, and the face inside it.
  auto raised = [&](Picture& p) {
    p.Frame(0, 0, w, h, kLight, kDark);
    p.Frame(1, 1, w - 1, h - 1, kHigh, kShadow);
    p.Fill(2, 2, w - 2, h - 2, kFace);
  };
  // A sunken part has a single shadow frame and a face-coloured inner ring, so it looks flat apart
  // from its edge.
  auto sunken = [&](Picture& p) {
    p.Frame(0, 0, w, h, kShadow, kShadow);
    p.Frame(1, 1, w - 1, h - 1, kFace, kFace);
    p.Fill(2, 2, w - 2, h - 2, kFace);
  };
  // Track pieces and a disabled thumb: (face + highlight) div 2 per byte, 0x203890.
  struct Case {
    const char16_t* name;
    std::function<void(Picture&)> paint;
  } cases[] = {
      {u"HsbFirstButtonPressed",
       [&](Picture& p) {
         sunken(p);
         // The pressed arrow sits one pixel down and to the right of the normal one, at (3, 3)
         // instead of (2, 2).
         BlendGlyph(p, GetArrowGlyph(w - 4, h - 4, kText, 2), 3, 3, face);
       }},
      {u"HsbFirstButtonDisabled",
       [&](Picture& p) {
         raised(p);
         // A disabled arrow is drawn in the shadow colour instead of the text colour.
         BlendGlyph(p, GetArrowGlyph(w - 4, h - 4, kShadow, 2), 2, 2, face);
       }},
      {u"VsbSecondButtonNormal",
       [&](Picture& p) {
         raised(p);
         BlendGlyph(p, GetArrowGlyph(w - 4, h - 4, kText, 1), 2, 2, face);
       }},
      {u"VsbThumbPressed", raised},
      {u"HsbThumbDisabled", [&](Picture& p) { p.Fill(0, 0, w, h, 0x203890); }},
      {u"HsbUpperTrackNormal", [&](Picture& p) { p.Fill(0, 0, w, h, 0x203890); }},
      {u"VsbLowerTrackPressed", [&](Picture& p) { p.Fill(0, 0, w, h, kFrame); }},
      {u"HsbSizeBoxNormal", [](Picture&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    Picture expected(w, h);
    c.paint(expected);
    TPoint offset{5, 5};
    TRef<TImage> image = theme->DrawPartImage(c.name, TSize{w, h}, offset);
    // Whatever offset is passed in, it comes back as zero for these parts.
    EXPECT_EQ(offset.x, 0);
    EXPECT_EQ(offset.y, 0);
    ExpectPicture(image.get(), expected);
  }
  TPoint offset{};
  // A part with zero width yields no image.
  EXPECT_EQ(theme->DrawPartImage(u"HsbThumbNormal", TSize{0, 7}, offset).get(), nullptr);
}

// Equal states take 30 ms, and the pairs here where the pressed bit changes take 50. Gaining the
// hot bit takes 100. Falling from hot to normal, or from hot plus focused to focused, takes 500;
// going from 2 to 9 takes 100.
TEST(ScrollBarVisualStyles, TransitionTimes) {
  struct Case {
    uint8_t from, to;
    int32_t ms;
  } cases[] = {
      {0, 0, 30},  {0, 2, 100}, {2, 0, 500}, {2, 6, 50},  {6, 2, 50},
      {8, 10, 100}, {10, 8, 500}, {2, 9, 100}, {0, 4, 50}, {1, 1, 30},
  };
  for (const Case& c : cases) EXPECT_EQ(ScrollBarTransitionTime(c.from, c.to), c.ms) << int(c.from) << " -> " << int(c.to);
}

// Each orientation, part and state gives one element number. Pressed and disabled bits pick their
// own pictures, for example 4|2 on a horizontal thumb gives 20. The hover pictures appear only for
// a state of exactly 8 with hover on; with hover off the vertical thumb stays at its normal 23,
// and 8|2 falls back to the hot button, 11. The vertical size box is 59 in both cases.
TEST(ScrollBarVisualStyles, ElementsByPartStateAndHover) {
  struct Case {
    uint8_t orientation, part, state;
    bool hover;
    int32_t element;
  } cases[] = {
      {0, 0, 0, true, 10},  {0, 1, 2, true, 15},  {0, 2, 4 | 2, true, 20}, {0, 3, 1 | 4, true, 36},
      {0, 4, 0, true, 28},  {0, 5, 0, true, 58},  {1, 0, 2, true, 3},      {1, 1, 1, true, 9},
      {1, 2, 0, true, 23},  {1, 3, 4, true, 45},  {1, 4, 2, true, 39},     {1, 5, 0, true, 59},
      // Bar-hot alone: the hover pictures, where the system has them.
      {0, 0, 8, true, 62},  {0, 1, 8, true, 63},  {0, 2, 8, true, 22},     {0, 3, 8, true, 37},
      {0, 4, 8, true, 32},  {1, 0, 8, true, 60},  {1, 1, 8, true, 61},     {1, 2, 8, true, 27},
      {1, 3, 8, true, 47},  {1, 4, 8, true, 42},  {1, 5, 8, true, 59},     {1, 2, 8, false, 23},
      {0, 0, 8 | 2, true, 11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScrollBarElement(c.orientation, c.part, c.state, c.hover), c.element)
        << int(c.orientation) << " " << int(c.part) << " " << int(c.state) << " " << c.hover;
}

TEST_F(ScrollBarTheme, VisualStylesDrawThroughTheProviderUntilSwitchedOff) {
  InitSysInfo();  // the reported Windows 6.1: version class 11, which has hover pictures
  ASSERT_EQ(GetWindowsVersionClass(), 11);
  VisualStylesApplication application;
  application.Start();
  VisualStylesProvider::Install();  // colours without alpha: the theme makes them opaque
  auto* xp = new TWinXPFrameScrollBarTheme(styles.get());
  xp->AfterConstruction();
  struct Case {
    const char16_t* name;
    const char* call;
  } cases[] = {
      {u"HsbFirstButtonNormal", "draw scrollbar 1 9 0,0,15,13"},
      {u"VsbSecondButtonPressed", "draw scrollbar 1 7 0,0,15,13"},
      {u"HsbThumbDisabled", "draw scrollbar 2 4 0,0,15,13"},
      {u"VsbThumbFocused", "draw scrollbar 3 5 0,0,15,13"},  // hover: 27, not its normal 23
      {u"HsbUpperTrackFocused", "draw scrollbar 5 5 0,0,15,13"},
      {u"VsbLowerTrackHot", "draw scrollbar 6 2 0,0,15,13"},
      {u"HsbFirstButtonFocused", "draw scrollbar 1 19 0,0,15,13"},
      {u"VsbSizeBoxNormal", "draw scrollbar 10 2 0,0,15,13"},
  };
  for (const Case& c : cases) {
    VisualStylesProvider::Log.clear();
    TPoint offset{5, 5};
    TRef<TImage> image = xp->DrawPartImage(c.name, TSize{15, 13}, offset);
    ASSERT_NE(image.get(), nullptr);
    // Each part must cause exactly one provider call, logged as part number, state number and the
    // drawn rectangle.
    EXPECT_EQ(VisualStylesProvider::Log, std::vector<std::string>{c.call});
    auto* bitmap =
        static_cast<TDirectBitmap*>(image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class));
    int part = 0, state = 0;
    std::sscanf(c.call, "draw scrollbar %d %d", &part, &state);
    uint32_t pixel;
    // Reads the 32-bit pixel at column 2, row 3, which is compared with the provider's pattern for
    // the same part and state.
    std::memcpy(&pixel, bitmap->Row(3) + 4 * 2, 4);
    EXPECT_EQ(pixel, 0xFF000000u | VisualStylesProvider::PatternAt(tcScrollBar, part, state, 2, 3));
  }
  int32_t ms = 0;
  // With styles active, the theme reports the same 100 ms for 0 to 2 that ScrollBarTransitionTime
  // gives.
  EXPECT_TRUE(xp->GetTransitionTime(0, 2, ms));
  EXPECT_EQ(ms, 100);

  // Switched off: the classic answers and pictures, bit for bit, and no call reaches the service.
  VisualStylesProvider::Active = false;
  VisualStylesProvider::Log.clear();
  EXPECT_FALSE(xp->GetTransitionTime(0, 2, ms));
  for (const char16_t* name : {u"HsbFirstButtonPressed", u"VsbThumbNormal", u"HsbLowerTrackPressed"}) {
    TPoint a{}, b{};
    // Each name is drawn by both themes at the same size, so their rows can be compared directly.
    TRef<TImage> mine = xp->DrawPartImage(name, TSize{15, 13}, a), classic = theme->DrawPartImage(name, TSize{15, 13}, b);
    auto* m = static_cast<TDirectBitmap*>(mine->Store()->GetMipLevel(0, PixelFormatR8G8B8(), &TDirectBitmap::Class));
    auto* c = static_cast<TDirectBitmap*>(classic->Store()->GetMipLevel(0, PixelFormatR8G8B8(), &TDirectBitmap::Class));
    // Each row holds 15 pixels of 3 bytes.
    for (int32_t y = 0; y < 13; ++y) EXPECT_EQ(std::memcmp(m->Row(y), c->Row(y), 15 * 3), 0);
  }
  EXPECT_TRUE(VisualStylesProvider::Log.empty());
  VisualStylesProvider::Remove();
  application.Stop();
}
