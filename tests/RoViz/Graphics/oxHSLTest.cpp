#include "RoViz/Graphics/oxHSL.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "platform/kernel/kernel.h"

TEST(HSL, ConversionTable) {
  struct Case {
    std::array<int32_t, 3> rgb, hsl;
  };
  const Case cases[] = {
      {{255, 0, 0}, {0, 255, 128}},  // l 127.5 rounds to even
      {{0, 255, 0}, {85, 255, 128}},
      {{0, 0, 255}, {170, 255, 128}},
      {{255, 0, 30}, {250, 255, 128}},  // negative sixths wrap below a full turn
      {{128, 64, 32}, {14, 153, 80}},
      {{10, 128, 250}, {149, 244, 130}},
      {{255, 255, 255}, {0, 0, 255}},
      {{0, 0, 0}, {0, 0, 0}},
      {{77, 77, 77}, {0, 0, 77}},
  };
  for (const Case& c : cases) {
    std::array<int32_t, 3> hsl{};
    RGBToHSL(c.rgb[0], c.rgb[1], c.rgb[2], hsl[0], hsl[1], hsl[2]);
    EXPECT_EQ(hsl, c.hsl) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
  }

  const Case back[] = {
      {{255, 1, 1}, {0, 255, 128}},
      {{1, 255, 1}, {85, 255, 128}},
      {{128, 64, 32}, {14, 153, 80}},
      {{10, 129, 250}, {149, 244, 130}},
      {{255, 85, 1}, {14, 255, 128}},
      {{1, 252, 255}, {128, 255, 128}},
      {{90, 90, 90}, {200, 0, 90}},  // no saturation: grey whatever the hue
      {{0, 0, 0}, {0, 255, 0}},
      {{255, 255, 255}, {0, 255, 255}},
  };
  for (const Case& c : back) {
    std::array<int32_t, 3> rgb{};
    HSLToRGB(c.hsl[0], c.hsl[1], c.hsl[2], rgb[0], rgb[1], rgb[2]);
    EXPECT_EQ(rgb, c.rgb) << c.hsl[0] << "," << c.hsl[1] << "," << c.hsl[2];
  }
}

// ---- AdjustBitmapHSL -------------------------------------------------------------------------

namespace {

// A 3 x 2 "A8R8G8B8" bitmap of one colour (b, g, r, a bytes).
TRef<TSysBitmap> FlatBitmap(uint8_t r, uint8_t g, uint8_t b, uint8_t a, const char16_t* format = u"A8R8G8B8") {
  TCommonPixelFormat* f = Fmt(format);
  return PatternBitmap(3, 2, f, [&](int32_t, int32_t, int32_t c) {
    const uint8_t bytes[4] = {b, g, r, a};
    return f->BytesPerPixel == 4 ? bytes[c] : bytes[c % 3];
  });
}

std::array<int32_t, 4> PixelAt(TSysBitmap* bitmap, int32_t x, int32_t y) {
  const uint8_t* p = bitmap->Row8(y) + x * 4;
  return {p[2], p[1], p[0], p[3]};
}

struct LoadModeGuard {
  ~LoadModeGuard() { SetLoadCallbackMode(kLoadModeRun); }
};

}  // namespace

TEST(AdjustBitmapHSL, ShiftTable) {
  struct Case {
    std::array<int32_t, 3> rgb;
    int32_t lightness, saturation, hue;
    std::array<int32_t, 3> expected;
  };
  const Case cases[] = {
      {{255, 0, 0}, 0, 0, 120, {1, 255, 1}},        // pure red a third of a turn on
      {{255, 0, 0}, 0, 0, 360, {255, 1, 1}},        // a full turn: step 256, hue unchanged
      {{255, 0, 0}, 0, 0, -360, {255, 1, 1}},
      {{255, 0, 0}, 0, 0, -240, {1, 255, 7}},       // step -170 wraps by 256 to hue 86
      {{77, 77, 77}, 0, 0, 200, {77, 77, 77}},      // grey keeps its grey
      {{77, 77, 77}, 0, 100, 0, {154, 0, 0}},       // saturated grey turns red (hue 0)
      {{128, 64, 32}, 100, 0, 0, {255, 255, 255}},  // lightness clamps at 255
      {{128, 64, 32}, -100, 0, 0, {0, 0, 0}},       // and at 0
      {{128, 64, 32}, 0, -100, 0, {80, 80, 80}},    // saturation clamps at 0
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> bitmap = FlatBitmap(uint8_t(c.rgb[0]), uint8_t(c.rgb[1]), uint8_t(c.rgb[2]), 77);
    AdjustBitmapHSL(bitmap.get(), TRect{0, 0, 3, 2}, 0, c.lightness, c.saturation, c.hue);
    const std::array<int32_t, 4> expected{c.expected[0], c.expected[1], c.expected[2], 77};
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x)
        EXPECT_EQ(PixelAt(bitmap.get(), x, y), expected)
            << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2] << " l" << c.lightness << " s" << c.saturation
            << " h" << c.hue;
  }
}

// Shifts past a turn or past 100 % act as their remainder or their clamp: each pair gives the
// same picture, and no sum overflows (UBSan) or leaves 0..255.
TEST(AdjustBitmapHSL, HugeShiftsActAsTheirRemainder) {
  constexpr int32_t kMax = 2147483647;
  struct Shift {
    int32_t lightness, saturation, hue;
  };
  const std::pair<Shift, Shift> pairs[] = {
      {{0, -30, 720}, {0, -30, 0}},
      {{0, 0, kMax}, {0, 0, 127}},  // 2^31 - 1 = 5965232 x 360 + 127
      {{0, 0, -kMax}, {0, 0, -127}},
      {{0, 0, -kMax - 1}, {0, 0, -128}},
      {{kMax, 0, 0}, {100, 0, 0}},
      {{-kMax, 0, 0}, {-100, 0, 0}},
      {{0, kMax, 0}, {0, 100, 0}},
      {{0, -kMax, 0}, {0, -100, 0}},
  };
  for (const auto& [huge, small] : pairs) {
    TRef<TSysBitmap> a = PatternBitmap(16, 16, Fmt(u"A8R8G8B8"), [](int32_t x, int32_t y, int32_t c) {
      return c == 3 ? 200 : (x * 16 + y * 7 + c * 91) & 255;
    });
    TRef<TSysBitmap> b = PatternBitmap(16, 16, Fmt(u"A8R8G8B8"), [](int32_t x, int32_t y, int32_t c) {
      return c == 3 ? 200 : (x * 16 + y * 7 + c * 91) & 255;
    });
    AdjustBitmapHSL(a.get(), TRect{0, 0, 16, 16}, 0, huge.lightness, huge.saturation, huge.hue);
    AdjustBitmapHSL(b.get(), TRect{0, 0, 16, 16}, 0, small.lightness, small.saturation, small.hue);
    EXPECT_EQ(BytesOf(a.get()), BytesOf(b.get())) << huge.lightness << " " << huge.saturation << " " << huge.hue;
  }
}

TEST(AdjustBitmapHSL, LeavesAloneWhatItMustNotTouch) {
  LoadModeGuard guard;
  // Zero shifts: untouched and the callback is never asked (in the yielding mode, with a yield
  // long due, each call yields).
  TRef<TSysBitmap> bitmap = FlatBitmap(10, 20, 30, 40);
  const std::vector<uint8_t> before = BytesOf(bitmap.get());
  std::atomic<uint64_t> now{500000};
  win::SetClockHook([&] { return now.load(); });
  win::SetSleepHook([](win::DWORD) {});
  SetLoadCallbackMode(kLoadModeYield);
  now += 1000;
  uint32_t yields = LoadCallbackYieldCount();
  AdjustBitmapHSL(bitmap.get(), TRect{0, 0, 3, 2}, 0, 0, 0, 0);
  EXPECT_EQ(LoadCallbackYieldCount(), yields);
  AdjustBitmapHSL(bitmap.get(), TRect{0, 0, 3, 2}, 0, 0, 0, 1);
  EXPECT_GT(LoadCallbackYieldCount(), yields);
  SetLoadCallbackMode(kLoadModeRun);
  win::SetSleepHook(nullptr);
  win::SetClockHook(nullptr);
  bitmap = FlatBitmap(10, 20, 30, 40);
  AdjustBitmapHSL(bitmap.get(), TRect{0, 0, 3, 2}, 0, 0, 0, 0);
  EXPECT_EQ(BytesOf(bitmap.get()), before);

  // A 24-bit bitmap is left unchanged.
  TRef<TSysBitmap> rgb = FlatBitmap(255, 0, 0, 0, u"R8G8B8");
  const std::vector<uint8_t> rgbBefore = BytesOf(rgb.get());
  AdjustBitmapHSL(rgb.get(), TRect{0, 0, 3, 2}, 0, 0, 0, 120);
  EXPECT_EQ(BytesOf(rgb.get()), rgbBefore);

  // A rectangle reaching outside is clipped; pixels outside it keep their colour.
  TRef<TSysBitmap> red = FlatBitmap(255, 0, 0, 255);
  AdjustBitmapHSL(red.get(), TRect{-5, 1, 2, 99}, 0, 0, 0, 120);
  EXPECT_EQ(PixelAt(red.get(), 0, 0), (std::array<int32_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(red.get(), 1, 1), (std::array<int32_t, 4>{1, 255, 1, 255}));
  EXPECT_EQ(PixelAt(red.get(), 2, 1), (std::array<int32_t, 4>{255, 0, 0, 255}));

  // A callback that answers false ends the operation after the first row.
  SetLoadCallbackMode(kLoadModeAbort);
  TRef<TSysBitmap> stopped = FlatBitmap(255, 0, 0, 255);
  AdjustBitmapHSL(stopped.get(), TRect{0, 0, 3, 2}, 0, 0, 0, 120);
  EXPECT_EQ(PixelAt(stopped.get(), 2, 0), (std::array<int32_t, 4>{1, 255, 1, 255}));
  EXPECT_EQ(PixelAt(stopped.get(), 0, 1), (std::array<int32_t, 4>{255, 0, 0, 255}));
}
