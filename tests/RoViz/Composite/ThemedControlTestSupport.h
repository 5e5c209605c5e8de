// Shared pieces of the themed-control tests: a style set with distinct system colours and a
// 2 x 2 focus pattern, pictures read as 0xAARRGGBB, a drawing log, and a virtual clock whose
// steps drive the multi-timer (and with it the roots' refresh ticks).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/oxTimer2.h"
#include "platform/kernel/kernel.h"

namespace themed_test {

constexpr uint32_t kFace = 0xFFC0C0C0, kFrame = 0xFF101010, kLight = 0xFFD0D0D0, kHigh = 0xFFFFFFFE,
                   kShadow = 0xFF808080, kDark = 0xFF404040, kWindow = 0xFFFFFFF0, kText = 0xFF000020,
                   kHighlight = 0xFF3060C0, kPatternA = 0xFF112233, kPatternB = 0xFF445566;

inline uint64_t& Clock() {
  static uint64_t clock = 0;
  return clock;
}

inline TRef<TControlStyles> MakeStyles() {
  auto styles = MakeRef<TControlStyles>();
  styles->FaceColor = kFace, styles->FrameColor = kFrame, styles->LightColor = kLight;
  styles->HighlightColor = kHigh, styles->ShadowColor = kShadow, styles->DarkShadowColor = kDark;
  styles->WindowColor = kWindow;
  styles->ControlFont.Color = kText, styles->DefaultFont.Color = kText, styles->WindowFont.Color = kText;
  auto pattern = MakeRef<TDirectBitmap>(2, 2, PixelFormatA8R8G8B8());
  pattern->FillRect(TRect{0, 0, 2, 2}, kPatternA);
  pattern->FillRect(TRect{1, 0, 2, 1}, kPatternB);
  pattern->FillRect(TRect{0, 1, 1, 2}, kPatternB);
  styles->Pattern = TRef<TBitmap>(pattern.detach());
  return styles;
}

// The pattern's pixel for a point relative to the tiling origin.
inline uint32_t PatternPixel(int32_t dx, int32_t dy) { return ((dx + dy) & 1) ? kPatternB : kPatternA; }

// Every pixel of a picture as 0xAARRGGBB, row by row.
inline TDirectBitmap* AsArgb(TImage* image) {
  return static_cast<TDirectBitmap*>(image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TDirectBitmap::Class));
}

inline std::vector<uint32_t> Pixels(TImage* image, int32_t& w, int32_t& h) {
  TDirectBitmap* bitmap = AsArgb(image);
  w = bitmap->Width, h = bitmap->Height;
  std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) std::memcpy(&out[static_cast<size_t>(y * w)], bitmap->Row(y), 4 * static_cast<size_t>(w));
  return out;
}

inline uint32_t PixelAt(TImage* image, int32_t x, int32_t y) {
  uint32_t value = 0;
  std::memcpy(&value, AsArgb(image)->Row(y) + 4 * x, 4);
  return value;
}

// A picture reference under construction.
struct Reference {
  int32_t w, h;
  std::vector<uint32_t> pixels;
  Reference(int32_t width, int32_t height, uint32_t fill)
      : w(width), h(height), pixels(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}
  void Set(int32_t x, int32_t y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) pixels[static_cast<size_t>(y * w + x)] = c;
  }
  void Fill(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t c) {
    for (int32_t y = t; y < b; ++y)
      for (int32_t x = l; x < r; ++x) Set(x, y, c);
  }
  // Left column and top row in the first colour, then right column and bottom row.
  void Outline(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t topLeft, uint32_t bottomRight) {
    Fill(l, t, l + 1, b, topLeft);
    Fill(l, t, r, t + 1, topLeft);
    Fill(r - 1, t, r, b, bottomRight);
    Fill(l, b - 1, r, b, bottomRight);
  }
};

inline void ExpectPicture(TImage* image, const Reference& expected, const std::string& what) {
  ASSERT_NE(image, nullptr) << what;
  int32_t w = 0, h = 0;
  const std::vector<uint32_t> got = Pixels(image, w, h);
  ASSERT_EQ(w, expected.w) << what;
  ASSERT_EQ(h, expected.h) << what;
  int wrong = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t g = got[static_cast<size_t>(y * w + x)], e = expected.pixels[static_cast<size_t>(y * w + x)];
      if (g != e && ++wrong < 6)
        ADD_FAILURE() << what << " pixel " << x << "," << y << ": " << std::hex << g << " expected " << e;
    }
}

class DrawLog : public TDrawSurface {
 public:
  void FillRect(const TRect&, TFrameColor) override {}
  void DrawText(TTextElement*, const TRect&, int32_t, int32_t) override {}
  void DrawImage(TBitmap*, const TRect& clip, int32_t x, int32_t y) override {
    draws.push_back(TRect{x, y, clip.right, clip.bottom});
  }
  void DrawImageTransformed(TBitmap*, const TRect&, const double*) override {}
  void TileImage(TBitmap*, const TRect& rect, TPoint) override { tiles.push_back(rect); }
  std::vector<TRect> draws, tiles;
};

// Text in a font of size s: every unit s wide, 2 s high with an ascent of 1.5 s.
class SizedElement : public TTextElement {
 public:
  SizedElement(int32_t count, int32_t size) : TTextElement(kDirectionNone, count, TFontParams{}), size_(size) {}
  void GetFontMetrics(TTextFontMetrics& metrics) override { metrics = {size_ * 3 / 2, size_ / 2, size_ * 2}; }
  void GetCharBounds(int32_t index, int32_t& left, int32_t& right) override {
    left = (index - 1) * size_;
    right = index * size_;
  }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 1; }
  int32_t GetUnderlinePosition() override { return -1; }
  int32_t MeasureRange(int32_t, int32_t count) override { return count * size_; }
  void GetExtent(TTextExtent& extent) override { extent = {0, CharCount() * size_, 0, CharCount() * size_}; }
  TRef<TTextElement> CreateSubElement(int32_t, int32_t count) override {
    return TRef<TTextElement>(MakeRef<SizedElement>(count, size_).detach());
  }

 private:
  int32_t size_;
};

// A frame whose font metrics have a fixed height (what the themes measure their marks by) and
// whose texts are SizedElements in the font's size.
class MeasuringFrame : public TTestFrame {
 public:
  TDrawFrame* CreateFrame() override {
    auto* frame = new MeasuringFrame();
    frame->height = height;
    frame->AfterConstruction();
    return frame;
  }
  void GetFontMetrics(const TFrameFontInfo&, TTextFontMetrics& out) override {
    out = TTextFontMetrics{};
    out.Height = height;
  }
  TRef<TTextElement> CreateTextElement(const TFrameFontInfo& font, const std::u16string& text) override {
    return TRef<TTextElement>(MakeRef<SizedElement>(int32_t(text.size()), int32_t(font.Size)).detach());
  }
  int32_t height = 0;
};

// A style set of a test's own that records when its last reference goes.
class WatchedStyles : public TControlStyles {
 public:
  explicit WatchedStyles(bool& gone) : gone_(gone) {}

 protected:
  void Dispose() override {
    gone_ = true;
    TControlStyles::Dispose();
  }

 private:
  bool& gone_;
};

// Makes a control through make with a style set of the test's own (MakeStyles' colours, then
// prepare), lets go of the set and checks that the control keeps it, and the themes it owns,
// while it lays itself out and draws, and only until it is freed.
inline void ExpectControlKeepsItsStyleSet(const std::function<TFrameControl*(TControlStyles*)>& make,
                                          const std::function<void(TControlStyles*)>& prepare = nullptr) {
  bool gone = false;
  auto* set = new WatchedStyles(gone);  // the test's reference
  set->AfterConstruction();
  set->Assign(MakeStyles().get());
  if (prepare) prepare(set);
  TFrameControl* control = make(set);
  ASSERT_NE(control, nullptr);
  ASSERT_GT(set->RefCount(), 1) << "the control holds no reference to its style set";
  set->Free();
  EXPECT_FALSE(gone);
  control->AdjustSize(60, 30);
  DrawLog log;
  control->Paint(&log);
  control->Free();
  FreeDeferredControls();
  EXPECT_TRUE(gone);
}

// A frame-toolkit fixture: virtual clock at 10000, manual multi-timer, 20 ms refresh ticks, a
// global style set and a 300 x 200 root.
class ControlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    Clock() = 10000;
    win::SetClockHook([] { return Clock(); });
    oldFactory = GetTimerFactory();
    SetTimerFactory([] { return TRef<TCustomTimer>(MakeRef<ManualTimer>()); });
    SetRefreshRateHook([] { return 50; });
    InitFrameControls();
    InitStdFrameControls();
    styles = MakeStyles();
    SetGlobalControlStyles(styles);
    root = MakeTestRoot(300, 200);
  }
  void TearDown() override {
    if (root) root->Free();
    FreeDeferredControls();
    DoneFrameControls();
    DoneMultiTimer();
    SetRefreshRateHook(nullptr);
    SetTimerFactory(oldFactory);
    win::SetClockHook(nullptr);
  }
  // Steps the clock one millisecond at a time, running the timers.
  void Advance(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) {
      ++Clock();
      if (TMultiTimer* timer = MultiTimer()) timer->Tick(nullptr);
    }
  }
  void Mouse(TFrameControl* control, uint8_t action, int32_t x, int32_t y) {
    auto mouse = MakeRef<TFrameMouseData>();
    mouse->Action = action;
    mouse->Button = action == TFrameMouseData::kMove ? 0 : 1;
    mouse->LocalX = x, mouse->LocalY = y;
    control->MouseEvent(mouse.get());
  }
  void Key(TFrameControl* control, uint8_t kind, uint16_t key) {
    auto record = MakeRef<TTestKey>(kind, key, 0);
    control->FocusedKeyEvent(record.get());
  }

  TTimerFactory oldFactory;
  TRef<TControlStyles> styles;
  TTestRoot* root = nullptr;
};

}  // namespace themed_test
