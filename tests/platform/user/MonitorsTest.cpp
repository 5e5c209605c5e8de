/*
 * Checks the fake monitor layer: a default single screen of 1920 x 1080, a configuration set by
 * the test that drives enumeration, monitor information, screen metrics and the work area, an
 * empty configuration that makes these queries fail, and the switch to SDL's displays once SDL
 * video is running. The fixture's TearDown resets the layer after each test, so no configuration
 * reaches the next one.
 */
#include "platform/user/monitors.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
  win::HMONITOR monitor;
  win::RECT rect;
};

// Enumeration callback: the data argument carries a pointer to the caller's vector, and each
// monitor's handle and clipped rectangle is appended to it. Returning 1 lets enumeration go on to
// the next monitor.
win::BOOL Collect(win::HMONITOR monitor, win::HDC, win::RECT* rect, intptr_t data) {
  reinterpret_cast<std::vector<Seen>*>(data)->push_back({monitor, *rect});
  return 1;
}

// Builds one monitor entry for SetDisplayMonitors from its bounds, work area, primary flag and
// device name.
win::DisplayMonitorConfig Monitor(win::RECT bounds, win::RECT work, bool primary, std::string name) {
  win::DisplayMonitorConfig config;
  config.bounds = bounds;
  config.workArea = work;
  config.primary = primary;
  config.deviceName = std::move(name);
  return config;
}

class Monitors : public ::testing::Test {
 protected:
  // Resets after every test, so a configuration or SDL displays chosen by one test are gone before
  // the next.
  void TearDown() override { win::ResetDisplayMonitors(); }
};

}  // namespace

TEST_F(Monitors, DefaultIsOneFullHdMonitor) {
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXSCREEN), 1920);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CYSCREEN), 1080);
  EXPECT_EQ(win::GetScreenDeviceCaps(win::LOGPIXELSX), 96);
  EXPECT_EQ(win::GetScreenDeviceCaps(win::VREFRESH), 60);
  EXPECT_EQ(win::GetScreenDeviceCaps(win::BITSPIXEL), 32);
  std::vector<Seen> seen;
  EXPECT_TRUE(win::EnumDisplayMonitors(nullptr, nullptr, &Collect, reinterpret_cast<intptr_t>(&seen)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rect, (win::RECT{0, 0, 1920, 1080}));
}

TEST_F(Monitors, EnumerationClipsAndInformationFollowsTheConfiguration) {
  win::SetDisplayMonitors({Monitor({-1280, 0, 0, 1024}, {-1280, 0, 0, 984}, false, "LEFT"),
                           Monitor({0, 0, 1920, 1080}, {0, 30, 1920, 1080}, true, "A-very-long-device-name-of-40-chars")});
  std::vector<Seen> seen;
  win::RECT clip{-100, 500, 100, 2000};
  // Each monitor's bounds are cut to the clip, in configuration order. LEFT {-1280, 0, 0, 1024}
  // gives {-100, 500, 0, 1024}, and the primary {0, 0, 1920, 1080} gives {0, 500, 100, 1080}.
  ASSERT_TRUE(win::EnumDisplayMonitors(nullptr, &clip, &Collect, reinterpret_cast<intptr_t>(&seen)));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rect, (win::RECT{-100, 500, 0, 1024}));
  EXPECT_EQ(seen[1].rect, (win::RECT{0, 500, 100, 1080}));

  win::MONITORINFOEXA info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(win::GetMonitorInfoA(seen[1].monitor, &info));
  EXPECT_EQ(info.rcWork, (win::RECT{0, 30, 1920, 1080}));
  EXPECT_EQ(info.dwFlags, win::MONITORINFOF_PRIMARY);
  // Only the first 31 characters of the longer device name come back in szDevice.
  EXPECT_EQ(std::string(info.szDevice), std::string("A-very-long-device-name-of-40-chars").substr(0, 31));
  win::MONITORINFO small{};
  // A cbSize one byte short of MONITORINFO makes the call fail, even though the handle is valid.
  small.cbSize = sizeof small - 1;
  EXPECT_FALSE(win::GetMonitorInfoA(seen[0].monitor, &small));
  win::RECT work;
  // The work area reported is the primary monitor's, without the 30-pixel strip that its work area
  // leaves off at the top.
  ASSERT_TRUE(win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work, (win::RECT{0, 30, 1920, 1080}));

  // A new configuration makes the old handles unknown.
  win::ResetDisplayMonitors();
  small.cbSize = sizeof small;
  // After the reset, a handle from the earlier configuration fails even with a correct cbSize, and
  // so does a null handle.
  EXPECT_FALSE(win::GetMonitorInfoA(seen[0].monitor, &small));
  EXPECT_FALSE(win::GetMonitorInfoA(nullptr, &small));
}

TEST_F(Monitors, NoMonitorFailsTheQueries) {
  win::SetDisplayMonitors({});
  std::vector<Seen> seen;
  // With no monitors, enumeration returns false without calling back, the screen width reads 0 and
  // the work-area query fails.
  EXPECT_FALSE(win::EnumDisplayMonitors(nullptr, nullptr, &Collect, reinterpret_cast<intptr_t>(&seen)));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXSCREEN), 0);
  win::RECT work;
  EXPECT_FALSE(win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &work, 0));
}

TEST_F(Monitors, SdlDisplaysReplaceTheFakeOnlyWithSdlVideo) {
  win::SetDisplayMonitors({Monitor({0, 0, 640, 480}, {0, 0, 640, 480}, true, "FAKE")});
  EXPECT_FALSE(win::UseSdlDisplayMonitors());  // no SDL video yet: the fake stays
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXSCREEN), 640);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // Once SDL video is up the switch succeeds, and from then on metrics, enumeration and device
  // caps follow SDL's displays, with display 0 giving the screen size.
  ASSERT_TRUE(win::UseSdlDisplayMonitors());
  SDL_Rect bounds;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXSCREEN), bounds.w);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CYSCREEN), bounds.h);
  std::vector<Seen> seen;
  win::EnumDisplayMonitors(nullptr, nullptr, &Collect, reinterpret_cast<intptr_t>(&seen));
  EXPECT_EQ(static_cast<int>(seen.size()), SDL_GetNumVideoDisplays());
  EXPECT_GE(win::GetScreenDeviceCaps(win::BITSPIXEL), 16);
  EXPECT_GT(win::GetScreenDeviceCaps(win::VREFRESH), 0);
  EXPECT_GT(win::GetScreenDeviceCaps(win::LOGPIXELSX), 0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
