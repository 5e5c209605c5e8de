// C++ references of the pixel-shader roles (oxPixelShaders.h): the same math per fragment on
// the CPU, with textures sampled as the GL layer samples them (texel centres at (i + 0.5) /
// size, clamped addressing, nearest or (tri)linear filtering). Tests draw a role on the device
// and compare with these; nothing in the player calls them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "KavLib2/Shaders/oxShaderStages.h"

struct TShaderColor {
  float R = 0, G = 0, B = 0, A = 0;  // 0..1
};

// A texture as the shaders see it: 0..1 texels, row 0 at the top, slices one after the other.
struct TReferenceTexture {
  int32_t Width = 0, Height = 0, Depth = 1;
  bool Volume = false;
  bool Linear = true;
  std::vector<TShaderColor> Texels;  // Width x Height x Depth

  TShaderColor Texel(int32_t x, int32_t y, int32_t z = 0) const;
  TShaderColor Sample(float u, float v) const;
  TShaderColor Sample(float u, float v, float w) const;
};

// What a role reads for one fragment.
struct TShaderInputs {
  TShaderColor Color{1, 1, 1, 1};   // the interpolated vertex colour
  float Tex[8][2] = {};             // texture coordinate sets
  float C[8][4] = {};               // constant registers 0..7
  const TReferenceTexture* Stage[ShaderStage::kStageCount] = {};  // unbound: (0, 0, 0, 1)
  bool Premultiplied0 = false;      // stage 0 holds premultiplied colour
};

using TShaderReference = TShaderColor (*)(const TShaderInputs& in);

// The reference of a role by its shader name; null for any other name.
TShaderReference FindShaderReference(std::string_view name);

// The video-range conversion the video roles use (0..1 in and out, clamped).
TShaderColor YuvToRgb(float y, float u, float v);
