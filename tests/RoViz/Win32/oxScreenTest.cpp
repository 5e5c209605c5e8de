/*
 * Tests TScreen and its TDisplayMonitor list over a fake monitor set given to
 * win::SetDisplayMonitors. It covers each monitor's rectangle and primary flag, the combined
 * desktop, centring in the work area, the one-monitor fallback when the multi-monitor functions
 * are marked unavailable, display DPI, refresh rate, bit depth, and processor detection. Each test
 * installs its monitors before making a TScreen. The fixture's TearDown marks the functions
 * available again, resets the monitor list and frees the shared screen, so GetScreen starts fresh
 * in the next test.
 */
#include "RoViz/Win32/oxScreen.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Builds a monitor with only bounds, work area and primary flag set; other fields keep their
// defaults.
win::DisplayMonitorConfig Monitor(TRect bounds, TRect work, bool primary) {
  win::DisplayMonitorConfig config;
  config.bounds = bounds;
  config.workArea = work;
  config.primary = primary;
  return config;
}

class Screen : public ::testing::Test {
 protected:
  void TearDown() override {
    SetMultiMonitorApiAvailable(true);
    win::ResetDisplayMonitors();
    FreeScreen();
  }
};

}  // namespace

TEST_F(Screen, MonitorsRectanglesAndDesktopOfTwoMonitors) {
  // The secondary monitor comes first, at negative coordinates left of and above the primary.
  win::SetDisplayMonitors({Monitor({-1280, -200, 0, 824}, {-1280, -200, 0, 784}, false),
                           Monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true)});
  TRef<TScreen> screen = MakeRef<TScreen>();
  ASSERT_EQ(screen->MonitorCount(), 2);
  TRect rect;
  screen->GetMonitor(0)->GetBounds(rect);
  EXPECT_EQ(rect, (TRect{-1280, -200, 0, 824}));
  EXPECT_FALSE(screen->GetMonitor(0)->IsPrimary());
  EXPECT_TRUE(screen->GetMonitor(1)->IsPrimary());
  EXPECT_EQ(screen->GetMonitor(1)->Index, 1);
  // Indices outside 0 to MonitorCount() - 1 return null rather than a monitor.
  EXPECT_EQ(screen->GetMonitor(-1), nullptr);
  EXPECT_EQ(screen->GetMonitor(2), nullptr);
  // For a null monitor the static GetBounds yields an inverted rectangle of the int32 extremes:
  // left and top at the maximum, right and bottom at the minimum.
  TDisplayMonitor::GetBounds(nullptr, rect);
  EXPECT_EQ(rect, (TRect{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                         std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()}));
  screen->GetDesktopRect(rect);
  // The desktop is the union of both monitors: left -1280 and top -200 from the secondary, right
  // 1920 and bottom 1080 from the primary.
  EXPECT_EQ(rect, (TRect{-1280, -200, 1920, 1080}));
  TSize size;
  screen->GetScreenSize(size);
  // The screen size is the primary monitor's 1920 x 1080, not the desktop's 3200 x 1280.
  EXPECT_EQ(size, (TSize{1920, 1080}));
  screen->GetWorkArea(rect);
  EXPECT_EQ(rect, (TRect{0, 0, 1920, 1040}));
  // A monitor of an older configuration falls back to the screen rectangle.
  win::ResetDisplayMonitors();
  // The screen still holds monitor 0 after the monitor list is reset, and its bounds now fall back
  // to the screen rectangle.
  screen->GetMonitor(0)->GetBounds(rect);
  EXPECT_EQ(rect, (TRect{0, 0, 1920, 1080}));
}

// The work area is 1820 x 1040 starting at (100, 40). For 800 x 600, left = 100 + (1820 - 800) / 2
// = 610 and top = 40 + (1040 - 600) / 2 = 260. The last case gives (1820 - 4000) / 2 = -1090, so
// left is -990.
TEST_F(Screen, CenterInWorkAreaTruncatesTowardZero) {
  win::SetDisplayMonitors({Monitor({0, 0, 1920, 1080}, {100, 40, 1920, 1080}, true)});
  struct Case {
    int32_t width, height;
    TRect expected;
  } cases[] = {
      {800, 600, {610, 260, 1410, 860}},
      {801, 601, {609, 259, 1410, 860}},       // (1019 / 2) and (439 / 2) truncated
      {1825, 1045, {98, 38, 1923, 1083}},      // (-5 / 2) gives -2 (toward zero), not -3
      {4000, 3000, {-990, -940, 3010, 2060}},  // larger than the work area
  };
  TRef<TScreen> screen = MakeRef<TScreen>();
  for (const Case& c : cases) {
    TRect rect;
    screen->CenterInWorkArea(c.width, c.height, rect);
    EXPECT_EQ(rect, c.expected) << c.width << "x" << c.height;
  }
}

TEST_F(Screen, WithoutMultiMonitorFunctionsOneMonitorIsTheScreen) {
  win::SetDisplayMonitors({Monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true),
                           Monitor({1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, false)});
  // With the functions marked unavailable, only the primary is seen, even though two monitors are
  // configured.
  SetMultiMonitorApiAvailable(false);
  TRef<TScreen> screen = MakeRef<TScreen>();
  ASSERT_EQ(screen->MonitorCount(), 1);
  // The single monitor's handle is the kPrimaryMonitorStub value.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(screen->GetMonitor(0)->Handle), kPrimaryMonitorStub);
  EXPECT_TRUE(screen->GetMonitor(0)->IsPrimary());
  win::MONITORINFOEXA info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(xGetMonitorInfo(screen->GetMonitor(0)->Handle, &info));
  EXPECT_EQ(info.rcMonitor, (TRect{0, 0, 1920, 1080}));
  EXPECT_EQ(info.rcWork, (TRect{0, 0, 1920, 1040}));
  EXPECT_STREQ(info.szDevice, "DISPLAY");
  // Any handle other than the stub is refused.
  EXPECT_FALSE(xGetMonitorInfo(reinterpret_cast<win::HMONITOR>(uintptr_t(0x1234)), &info));
  TRect desktop;
  screen->GetDesktopRect(desktop);
  // The desktop shrinks to the primary alone.
  EXPECT_EQ(desktop, (TRect{0, 0, 1920, 1080}));
  // The emulated enumeration clips to the requested rectangle and skips an empty result.
  int calls = 0;
  // The clip rectangle meets the primary in (1000, 1000, 1920, 1080). The outside rectangle starts
  // at x 2000, beyond the primary's right edge of 1920, so it meets nothing.
  TRect clip{1000, 1000, 3000, 3000}, outside{2000, 0, 2500, 100};
  auto count = [](win::HMONITOR, win::HDC, win::RECT* rect, intptr_t data) -> win::BOOL {
    EXPECT_EQ(*rect, (TRect{1000, 1000, 1920, 1080}));
    // The data argument carries the address of calls, so the callback counts through it.
    ++*reinterpret_cast<int*>(data);
    return 1;
  };
  xEnumDisplayMonitors(nullptr, &clip, count, reinterpret_cast<intptr_t>(&calls));
  xEnumDisplayMonitors(nullptr, &outside, count, reinterpret_cast<intptr_t>(&calls));
  // Only the clipped call reached the callback; the empty intersection was skipped.
  EXPECT_EQ(calls, 1);
}

TEST_F(Screen, DisplayFactsAndProcessor) {
  auto config = Monitor({0, 0, 2560, 1440}, {0, 0, 2560, 1440}, true);
  config.dpiX = 144;
  config.dpiY = 120;
  config.refreshHz = 75;
  config.bitsPerPixel = 16;
  win::SetDisplayMonitors({config});
  TPoint dpi;
  GetScreen()->GetScreenDpi(dpi);
  EXPECT_EQ(dpi, (TPoint{144, 120}));
  EXPECT_EQ(GetDisplayRefreshRate(), 75);
  EXPECT_EQ(GetDisplayBitDepth(), 16);
  // GetScreen returns the same object on every call.
  EXPECT_EQ(GetScreen(), GetScreen());

  // DetectCpuFeatures fills the globals CpuCount, CpuFeatures and CpuVendor read below.
  DetectCpuFeatures();
  EXPECT_GE(CpuCount, 1);
#if defined(__x86_64__)
  // Every x86-64 processor has CMOV, MMX, SSE and SSE2.
  EXPECT_EQ(CpuFeatures & (kCpuCmov | kCpuMmx | kCpuSse | kCpuSse2), kCpuCmov | kCpuMmx | kCpuSse | kCpuSse2);
  // The processor vendor string is 12 characters long.
  EXPECT_EQ(CpuVendor.size(), 12u);
#endif
}
