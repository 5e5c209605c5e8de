// Colour-grade tables: their sizes and how a colour value addresses them. The C++ references of
// the pixel shaders and the shaders themselves (through kColorLUTAddressingGLSL) address the
// tables the same way, so a grade drawn on the device and one computed on the CPU agree.
#pragma once

#include <cstdint>

// Lookup cubes are kColorCubeSize cells a side.
inline constexpr int32_t kColorCubeSize = 32;

// Curve textures: 256 x 16, only row 0 holds the curve.
inline constexpr int32_t kColorCurveWidth = 256;
inline constexpr int32_t kColorCurveHeight = 16;

// The coordinate value of cube index i: i x 256 / N + (i x 256 / N) / N (0 .. 255).
inline constexpr int32_t ColorCubeValue(int32_t i) {
  const int32_t v = i * 256 / kColorCubeSize;
  return v + v / kColorCubeSize;
}

// A 0..1 colour value v addresses a table of `size` texels along one side at the texel centre
// (v x (size - 1) + 0.5) / size: 0 samples the first texel's centre, 1 the last one's, and a
// linear filter interpolates between neighbouring cells. For the cube: (v x 31 + 0.5) / 32.
inline constexpr float ColorLUTCoord(float v, int32_t size) {
  return (v * float(size - 1) + 0.5f) / float(size);
}
inline constexpr float ColorCubeCoord(float v) { return ColorLUTCoord(v, kColorCubeSize); }
// Along a curve's row 0: x by (v x 255 + 0.5) / 256, y at row 0's centre, 0.5 / 16.
inline constexpr float ColorCurveCoordX(float v) { return ColorLUTCoord(v, kColorCurveWidth); }
inline constexpr float kColorCurveCoordY = 0.5f / float(kColorCurveHeight);

// The same addressing in GLSL, for the pixel shaders' sources.
inline constexpr const char kColorLUTAddressingGLSL[] =
    "float ColorLUTCoord(float v, float size) { return (v * (size - 1.0) + 0.5) / size; }\n"
    "vec3 ColorCubeCoord(vec3 c) { return (c * 31.0 + 0.5) / 32.0; }\n"
    "vec2 ColorCurveCoord(float v) { return vec2((v * 255.0 + 0.5) / 256.0, 0.5 / 16.0); }\n";
