#include "RoViz/Graphics/oxHSL.h"

#include <gtest/gtest.h>

#include <array>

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
