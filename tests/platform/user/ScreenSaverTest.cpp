/*
 * Checks that the layer's screen-saver calls, namely SystemParametersInfoW's screen-saver setting
 * and SetThreadExecutionState, act by disabling or enabling SDL's screen saver. It also checks
 * that both sources are combined, so either one keeps the screen saver inhibited.
 */
#include "platform/user/screensaver.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/user/monitors.h"

TEST(ScreenSaverLayer, InhibitsTheSessionScreenSaverThroughSdlOnly) {
  win::ResetScreenSaverState();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_EnableScreenSaver();
  // A zero uiParam turns the screen saver off; this shows as SDL's screen saver being disabled and
  // as 0 from the get query.
  ASSERT_TRUE(win::SystemParametersInfoW(win::SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0));
  EXPECT_FALSE(SDL_IsScreenSaverEnabled());
  win::BOOL active = 1;
  ASSERT_TRUE(win::SystemParametersInfoW(win::SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_EQ(active, 0);
  // The display still required keeps it inhibited after the screen saver is back on.
  EXPECT_EQ(win::SetThreadExecutionState(win::ES_CONTINUOUS | win::ES_DISPLAY_REQUIRED), win::ES_CONTINUOUS);
  ASSERT_TRUE(win::SystemParametersInfoW(win::SPI_SETSCREENSAVEACTIVE, 1, nullptr, 0));
  EXPECT_FALSE(SDL_IsScreenSaverEnabled());
  // A one-time reset (no ES_CONTINUOUS) changes nothing.
  EXPECT_EQ(win::SetThreadExecutionState(win::ES_DISPLAY_REQUIRED), win::ES_CONTINUOUS | win::ES_DISPLAY_REQUIRED);
  // ES_CONTINUOUS alone clears the display requirement and returns the state before the call. With
  // the screen saver set active and nothing required, SDL's screen saver is enabled again.
  EXPECT_EQ(win::SetThreadExecutionState(win::ES_CONTINUOUS), win::ES_CONTINUOUS | win::ES_DISPLAY_REQUIRED);
  EXPECT_TRUE(SDL_IsScreenSaverEnabled());
  EXPECT_FALSE(win::CurrentScreenSaverState().inhibited);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  win::ResetScreenSaverState();
}
