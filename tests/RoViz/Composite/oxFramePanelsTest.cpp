/*
 * Checks frame panels and images against test doubles. FixedElement is a text element whose
 * characters are 10 pixels wide and 20 high. TextFrame hands out those elements and records the
 * last font it was given. Recorder is a surface that logs each draw call. The fixture installs
 * global styles whose default font is "Global" and a 200 x 200 test root on a TextFrame, under
 * which each test allocates panels or images. The tests cover text placement, paint order, mouse
 * modes, style choice, image draw modes, the half-alpha disabled copy, hit testing by alpha and
 * background invalidation.
 */
#include "RoViz/Composite/oxFramePanels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

// Every character 10 pixels wide, 20 high (ascent 16).
class FixedElement : public TTextElement {
 public:
  explicit FixedElement(int32_t count) : TTextElement(kDirectionNone, count, TFontParams{}) {}
  void GetFontMetrics(TTextFontMetrics& metrics) override { metrics = {16, 4, 20}; }
  // Indices are 1-based: character i spans (i - 1) * 10 to i * 10.
  void GetCharBounds(int32_t index, int32_t& left, int32_t& right) override {
    left = (index - 1) * 10;
    right = index * 10;
  }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 1; }
  int32_t GetUnderlinePosition() override { return -2; }
  int32_t MeasureRange(int32_t, int32_t count) override { return count * 10; }
  void GetExtent(TTextExtent& extent) override { extent = {0, CharCount() * 10, 0, CharCount() * 10}; }
  TRef<TTextElement> CreateSubElement(int32_t, int32_t count) override {
    return TRef<TTextElement>(MakeRef<FixedElement>(count).detach());
  }
};

class TextFrame : public TTestFrame {
 public:
  // Child frames are TextFrames as well, so panels under the root get FixedElement text and record
  // their font here.
  TDrawFrame* CreateFrame() override {
    auto* frame = new TextFrame();
    frame->AfterConstruction();
    return frame;
  }
  TRef<TTextElement> CreateTextElement(const TFrameFontInfo& font, const std::u16string& text) override {
    lastFont = font;
    return TRef<TTextElement>(MakeRef<FixedElement>(static_cast<int32_t>(text.size())).detach());
  }
  TFrameFontInfo lastFont;
};

struct Op {
  std::string kind;
  TRect rect;
  TFrameColor color;
  TPoint at;
  TBitmap* bitmap;
};

class Recorder : public TDrawSurface {
 public:
  void FillRect(const TRect& rect, TFrameColor color) override { ops.push_back({"fill", rect, color, {}, nullptr}); }
  void DrawText(TTextElement*, const TRect& clip, int32_t x, int32_t y) override {
    ops.push_back({"text", clip, 0, {x, y}, nullptr});
  }
  void DrawImage(TBitmap* bitmap, const TRect& clip, int32_t x, int32_t y) override {
    ops.push_back({"image", clip, 0, {x, y}, bitmap});
  }
  void DrawImageTransformed(TBitmap* bitmap, const TRect& clip, const double* m) override {
    // m[4] and m[5] are the translation part of the matrix, recorded as the drawing position.
    ops.push_back({"transformed", clip, 0, {static_cast<int32_t>(m[4]), static_cast<int32_t>(m[5])}, bitmap});
  }
  std::vector<Op> ops;
};

class SolidBrush : public TFrameBrush {
 public:
  explicit SolidBrush(TFrameColor color) : color_(color) {}
  TFrameColor GetColor() override { return color_; }

 private:
  TFrameColor color_;
};

class ClickLog : public TFrameEventHandler {
 public:
  // Counts only tag 13 and ignores every other event.
  void HandleEvent(TRefObject*, int32_t tag, intptr_t) override { clicks += tag == 13; }
  int clicks = 0;
};

// A 4 x 1 picture whose pixels have the alphas 0, 100, 200, 255 (B, G, R, A bytes).
TRef<TDirectBitmap> AlphaRamp() {
  auto bitmap = MakeRef<TDirectBitmap>(4, 1, PixelFormatA8R8G8B8());
  const uint8_t alphas[] = {0, 100, 200, 255};
  for (int x = 0; x < 4; ++x) {
    uint8_t* p = bitmap->Row(0) + x * 4;
    p[0] = 10, p[1] = 20, p[2] = 30, p[3] = alphas[x];
  }
  return bitmap;
}

class FramePanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFrameControls();
    InitFramePanels();
    styles = MakeRef<TControlStyles>();
    styles->DefaultFont.Name = u"Global";
    SetGlobalControlStyles(styles);
    auto* frame = new TextFrame();
    frame->AfterConstruction();
    root = new TTestRoot(frame);
    root->AfterConstruction();
    root->AdjustSize(200, 200);
  }
  void TearDown() override {
    root->Free();
    FreeDeferredControls();
    SetGlobalControlStyles(nullptr);
    DoneFrameControls();
  }
  TFramePanel* Panel(int32_t w, int32_t h) {
    TFramePanel* panel = AllocFramePanel(root, nullptr);
    panel->AdjustSize(w, h);
    return panel;
  }
  TFrameImage* Image(int32_t w, int32_t h) {
    TFrameImage* image = AllocFrameImage(root);
    image->AdjustSize(w, h);
    return image;
  }
  // Sends a mouse-down at (1,1) by default and returns what DispatchMouse reports, 1 for a hit and
  // 0 for a miss.
  int32_t Press(TFrameControl* control, int32_t button, uint8_t captured, int32_t x = 1, int32_t y = 1) {
    auto mouse = MakeRef<TFrameMouseData>();
    mouse->Action = TFrameMouseData::kDown;
    mouse->Button = button;
    mouse->Captured = captured;
    mouse->LocalX = x, mouse->LocalY = y;
    return control->GetFrame()->DispatchMouse(mouse.get(), false);
  }
  TRef<TControlStyles> styles;
  TTestRoot* root = nullptr;
};

TEST_F(FramePanelsTest, PanelPlacesItsTextByAlignment) {
  struct Case {
    const char* name;
    uint8_t alignment;
    std::u16string text;
    int32_t width, height;
    TPoint expected;
  };
  // Text is 10 pixels per character and 20 high. "abc" in 100 x 40 sits at x 0 (left), 70 (right)
  // or 35 (centred), with y = (40 - 20) / 2 = 10. "abcd" in 101 x 30 centres at (101 - 40) / 2 =
  // 30. Text of 120 pixels in a 100-wide panel starts at 0. A 20-high text in 10 rises to y -5.
  const Case cases[] = {
      {"left", 1, u"abc", 100, 40, {0, 10}},
      {"right", 2, u"abc", 100, 40, {70, 10}},
      {"centred", 0, u"abc", 100, 40, {35, 10}},
      {"other values centre", 7, u"abcd", 101, 30, {30, 5}},
      {"right, wider than the panel", 2, u"abcdefghijkl", 100, 20, {0, 0}},
      {"centred, wider than the panel", 0, u"abcdefghijkl", 100, 20, {0, 0}},
      {"taller text rises above the top", 1, u"a", 50, 10, {0, -5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFramePanel* panel = Panel(c.width, c.height);
    panel->SetAlignment(c.alignment);
    panel->SetText(c.text);
    EXPECT_EQ(panel->TextPosition(), c.expected);
    panel->Free();
  }
}

TEST_F(FramePanelsTest, PanelPaintsBrushThenTextAndFollowsResizes) {
  TFramePanel* panel = Panel(100, 40);
  // With AutoClip on, the clip rectangle follows the size, as the check after the resize shows.
  panel->AutoClip = 1;
  auto brush = MakeRef<SolidBrush>(0xFF102030u);
  panel->SetBrush(brush.get());
  panel->SetAlignment(TFramePanel::kAlignRight);
  panel->SetText(u"ab");
  auto surface = MakeRef<Recorder>();
  panel->Paint(surface.get());
  ASSERT_EQ(surface->ops.size(), 2u);
  EXPECT_EQ(surface->ops[0].kind, "fill");
  EXPECT_EQ(surface->ops[0].rect, (TRect{0, 0, 100, 40}));
  EXPECT_EQ(surface->ops[0].color, 0xFF102030u);
  EXPECT_EQ(surface->ops[1].kind, "text");
  // "ab" is 20 wide, so right-aligned in 100 it starts at 80, with y (40 - 20) / 2 = 10. After the
  // resize to 60 x 30 it moves to (40, 5).
  EXPECT_EQ(surface->ops[1].at, (TPoint{80, 10}));

  panel->AdjustSize(60, 30);
  EXPECT_EQ(panel->TextPosition(), (TPoint{40, 5}));
  EXPECT_EQ(panel->GetFrame()->ClipRect(), (TRect{0, 0, 60, 30}));

  // Without a brush or text nothing is drawn; the font is the control's unless it has its own.
  TFramePanel* bare = Panel(10, 10);
  auto empty = MakeRef<Recorder>();
  bare->Paint(empty.get());
  EXPECT_TRUE(empty->ops.empty());
  auto* frame = static_cast<TextFrame*>(bare->GetFrame());
  bare->SetText(u"x");
  // Setting text builds the element with the global default font, since the panel has no font of
  // its own.
  EXPECT_EQ(frame->lastFont.Name, u"Global");
  TFrameFontInfo own;
  own.Name = u"Own";
  // Setting an own font rebuilds the element, now with "Own".
  bare->SetOwnFont(&own);
  EXPECT_EQ(frame->lastFont.Name, u"Own");
  EXPECT_NE(bare->TextElement(), nullptr);
}

TEST_F(FramePanelsTest, PanelMouseModes) {
  struct Case {
    const char* name;
    uint8_t mode;
    int32_t button;
    uint8_t captured;
    int32_t hit;
    int clicks;
  };
  // Button 1 is the left button and 4 the right, as the case names say. A click is counted only
  // for mode 2 with a left press that is not under capture.
  const Case cases[] = {
      {"mode 0 is never hit", 0, 1, 0, 0, 0},
      {"mode 1 is hit, a press does not click", 1, 1, 0, 1, 0},
      {"mode 2 clicks on a left press", 2, 1, 0, 1, 1},
      {"mode 2, right button", 2, 4, 0, 1, 0},
      {"mode 2, under capture", 2, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFramePanel* panel = Panel(20, 20);
    panel->MouseMode = c.mode;
    auto log = MakeRef<ClickLog>();
    panel->GetEvents()->Add(13, log.get());
    EXPECT_EQ(Press(panel, c.button, c.captured), c.hit);
    EXPECT_EQ(log->clicks, c.clicks);
    panel->Free();
  }
}

TEST_F(FramePanelsTest, PanelTakesGivenOrGlobalStyles) {
  auto own = MakeRef<TControlStyles>();
  TFramePanel* withOwn = AllocFramePanel(root, own.get());
  TFramePanel* withGlobal = AllocFramePanel(root, nullptr);
  EXPECT_EQ(withOwn->GetFrame()->Parent(), root->GetFrame());
  // The kept style set is what a themed panel would read; reach it through a subclass.
  struct Peek : TFramePanel {
    // Naming the member through a derived class gives a pointer to the protected styles_ that can
    // be applied to any TFramePanel.
    static TControlStyles* Of(TFramePanel* panel) { return (panel->*(&Peek::styles_)).get(); }
  };
  EXPECT_EQ(Peek::Of(withOwn), own.get());
  EXPECT_EQ(Peek::Of(withGlobal), styles.get());
}

TEST_F(FramePanelsTest, ImagePaintsBackgroundThenBitmapByMode) {
  auto bitmap = AlphaRamp();
  struct Case {
    const char* name;
    TFrameColor background;
    int32_t mode;
    std::vector<std::string> kinds;
  };
  // A background with alpha 0 is not filled, and any other alpha is. Modes 0 and 5 draw the bitmap
  // plainly at (0,0). Mode 1 draws it transformed, at the matrix translation (7,9). Mode -1 draws
  // no bitmap.
  const Case cases[] = {
      {"clear background, plain", 0x00FFFFFFu, 0, {"image"}},
      {"half background, plain", 0x80FF0000u, 0, {"fill", "image"}},
      {"other modes draw plainly", 0xFF00FF00u, 5, {"fill", "image"}},
      {"transformed", 0, 1, {"transformed"}},
      {"nothing", 0xFF000000u, -1, {"fill"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameImage* image = Image(30, 20);
    image->SetBitmap(bitmap.get(), false);
    image->SetBackground(c.background);
    image->DrawMode = c.mode;
    const double m[6] = {2, 0, 0, 2, 7, 9};
    image->SetTransform(m);
    auto surface = MakeRef<Recorder>();
    image->Paint(surface.get());
    std::vector<std::string> kinds;
    for (const Op& op : surface->ops) kinds.push_back(op.kind);
    EXPECT_EQ(kinds, c.kinds);
    for (const Op& op : surface->ops) {
      // Every operation is clipped to the full 30 x 20 image.
      EXPECT_EQ(op.rect, (TRect{0, 0, 30, 20}));
      if (op.kind == "fill") {
        EXPECT_EQ(op.color, c.background);
      } else {
        EXPECT_EQ(op.at, (op.kind == "image" ? TPoint{0, 0} : TPoint{7, 9}));
        EXPECT_EQ(op.bitmap, bitmap.get());
      }
    }
    image->Free();
  }
}

TEST_F(FramePanelsTest, DisabledImageDrawsACopyWithHalfTheAlpha) {
  auto bitmap = AlphaRamp();
  TFrameImage* image = Image(4, 1);
  image->SetBitmap(bitmap.get(), true);
  image->SetEnabled(false);
  auto surface = MakeRef<Recorder>();
  image->Paint(surface.get());
  ASSERT_EQ(surface->ops.size(), 1u);
  TBitmap* shown = surface->ops[0].bitmap;
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(shown, bitmap.get());
  uint8_t pixels[16];
  shown->GetPixels(pixels, 15, 4, 0, 0, 0);
  // Colour bytes are kept and alphas are halved, rounding down: 0, 100, 200 and 255 become 0, 50,
  // 100 and 127.
  const uint8_t expected[16] = {10, 20, 30, 0, 10, 20, 30, 50, 10, 20, 30, 100, 10, 20, 30, 127};
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 16), std::vector<uint8_t>(expected, expected + 16));
  EXPECT_EQ(bitmap->Row(0)[7], 100);  // the original is untouched

  // An opaque three-byte picture gains alpha 128; a new bitmap drops the old copy.
  auto rgb = MakeRef<TDirectBitmap>(1, 1, PixelFormatB8G8R8());
  rgb->Row(0)[0] = 1, rgb->Row(0)[1] = 2, rgb->Row(0)[2] = 3;
  // Setting a new bitmap drops the old disabled copy. The one built for the three-byte picture has
  // four bytes per pixel.
  image->SetBitmap(rgb.get(), false);
  TBitmap* copy = image->DisabledBitmap();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->BytesPerPixel(), 4);
  copy->GetPixels(pixels, 3, 1, 0, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 4), (std::vector<uint8_t>{1, 2, 3, 128}));
}

TEST_F(FramePanelsTest, ImageHitByAlphaAgainstThreshold) {
  auto bitmap = AlphaRamp();
  struct Case {
    const char* name;
    TFrameColor background;
    int32_t threshold, mode, x;
    int32_t hit;
  };
  // A point hits when the alpha under it is at least the threshold. Pixel alpha 100 hits at 100
  // but not at 101, and 256 exceeds every alpha. An opaque background hits at x 0 despite pixel
  // alpha 0. Transformed, x 3 falls on pixel 1 (alpha 100), which hits at 100, and x 1 on pixel 0
  // (alpha 0), which misses at 1.
  const Case cases[] = {
      {"threshold 256 hits nowhere", 0xFF000000u, 256, 0, 3, 0},
      {"opaque background at 255", 0xFF000000u, 255, 0, 0, 1},
      {"background below, pixel alpha 0", 0x10000000u, 100, 0, 0, 0},
      {"pixel alpha 100 at 100", 0, 100, 0, 1, 1},
      {"pixel alpha 100 at 101", 0, 101, 0, 1, 0},
      {"pixel alpha 200 at 150", 0, 150, 0, 2, 1},
      {"right of the bitmap", 0, 1, 0, 6, 0},
      {"drawing nothing leaves the pixels out", 0, 1, -1, 3, 0},
      {"transformed: x 3 shows pixel 1", 0, 100, 1, 3, 1},
      {"transformed: x 1 shows pixel 0", 0, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameImage* image = Image(10, 4);
    image->SetBitmap(bitmap.get(), false);
    image->SetBackground(c.background);
    image->HitThreshold = c.threshold;
    image->DrawMode = c.mode;
    const double m[6] = {2, 0, 0, 2, 1, 0};  // pixel i covers x 1 + 2i .. 2 + 2i
    image->SetTransform(m);
    EXPECT_EQ(image->PointInside(c.x, 0), c.hit);
    image->Free();
  }
}

TEST_F(FramePanelsTest, NewBackgroundInvalidatesBeforeAndAfter) {
  TFrameImage* image = Image(10, 10);
  auto* frame = static_cast<TTestFrame*>(image->GetFrame());
  const int before = frame->invalidations;
  image->SetBackground(0xFF112233u);
  // A new colour invalidates twice, once for the old background and once for the new one. Setting
  // the same colour again adds nothing.
  EXPECT_EQ(frame->invalidations - before, 2);
  image->SetBackground(0xFF112233u);
  EXPECT_EQ(frame->invalidations - before, 2);
  TRect update;
  image->TakeUpdateRect(update);
  // The taken update rectangle covers the whole 10 x 10 image.
  EXPECT_EQ(update, (TRect{0, 0, 10, 10}));
}

}  // namespace
