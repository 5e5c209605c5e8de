// The fourteen pixel-shader programs drawn with GL (llvmpipe, SDL's offscreen driver) against
// their C++ references: every pixel of a 16 x 16 target, within 2 levels, over a table of
// roles, textures, constants and vertex colours.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/Shaders/oxPixelShaders.h"
#include "KavLib2/Shaders/oxShaderReference.h"
#include "KavLib2/Shaders/oxShaderStages.h"
#include "RoViz/3DBasics/Dev3DColorLUT.h"
#include "RoViz/3DBasics/DXDev3DFixture.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

// Side of the render target and of most test pictures, in pixels; the blur and key checks address
// pixels such as 8 and 15 on this scale.
constexpr int32_t kSize = 16;

// A picture as 32-bit ARGB values, row 0 at the top.
struct TPicture {
  int32_t Width = 0, Height = 0;
  // Row-major, Width * Height values; the pixel (x, y) is at y * Width + x.
  std::vector<uint32_t> Pixels;
  static TPicture Make(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& at) {
    TPicture p{w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) p.Pixels[size_t(y) * size_t(w) + size_t(x)] = at(x, y);
    return p;
  }
};

// Splits packed ARGB into 0..1 floats in R, G, B, A order, with alpha from the top byte:
// 0x80FF4000 gives R 1, G 64/255, B 0, A 128/255.
TShaderColor ColourOf(uint32_t p) {
  return {float((p >> 16) & 0xFF) / 255, float((p >> 8) & 0xFF) / 255, float(p & 0xFF) / 255,
          float(p >> 24) / 255};
}

// Packs four channel values into ARGB; each must be below 256, or it spills into the neighbouring
// channel.
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// One stage of a case: a 2D picture (ARGB or, for L8, the grey in the low byte), or a cube.
struct TStage {
  // Kind picks a volume texture (Cube) or a 2D texture in MakeTexture; Luminance uploads one byte
  // per texel.
  enum Kind { None, Argb32, Luminance, Cube } Kind = None;
  TPicture Picture;
  std::function<uint32_t(int32_t, int32_t, int32_t)> Cell;  // cube cell (x, y, z) -> ARGB
  // Copied onto the texture after upload; on unit 0 it also tells Run whether the reference output
  // is already premultiplied.
  bool Premultiplied = false;
  // Chooses the texture filter and goes into the reference, so the GPU and the CPU sample the same
  // way.
  bool Linear = true;
};

TStage Picture2D(TPicture p, bool premultiplied = false) {
  TStage s;
  s.Kind = TStage::Argb32;
  s.Picture = std::move(p);
  s.Premultiplied = premultiplied;
  return s;
}
// Luminance plane: only the low byte of each picture value is uploaded, and the reference sees it
// as opaque grey.
TStage Plane(TPicture p, bool linear = true) {
  TStage s;
  s.Kind = TStage::Luminance;
  s.Picture = std::move(p);
  s.Linear = linear;
  return s;
}
// A cube has no picture; its cells come from Cell while MakeTexture fills the volume.
TStage CubeOf(std::function<uint32_t(int32_t, int32_t, int32_t)> cell) {
  TStage s;
  s.Kind = TStage::Cube;
  s.Cell = std::move(cell);
  return s;
}

// The identity cube and a channel rotation of it; the identity strip and three other curves.
uint32_t IdentityCell(int32_t x, int32_t y, int32_t z) {
  // Red from x, green from y, blue from z, each index passed through ColorCubeValue, always
  // opaque.
  return Argb(255, uint32_t(ColorCubeValue(x)), uint32_t(ColorCubeValue(y)), uint32_t(ColorCubeValue(z)));
}
uint32_t RotatedCell(int32_t x, int32_t y, int32_t z) {
  // The same values with channels rotated: red comes from z, green from x, blue from y.
  return Argb(255, uint32_t(ColorCubeValue(z)), uint32_t(ColorCubeValue(x)), uint32_t(ColorCubeValue(y)));
}
// Only row 0 holds the curve; the other rows hold a colour the shader must never read.
TPicture Strip(bool identity) {
  return TPicture::Make(kColorCurveWidth, kColorCurveHeight, [identity](int32_t x, int32_t y) {
    if (y > 0) return Argb(255, 0x10, 0xF0, 0x80);
    const uint32_t v = uint32_t(x);
    // The other curve inverts red, halves green and squares blue over 255: x = 128 gives red 127,
    // green 64, blue 64.
    return identity ? Argb(255, v, v, v) : Argb(255, 255 - v, v / 2, v * v / 255);
  });
}

// Test pictures: colours that vary in every channel; a premultiplied one keeps colour <= alpha
// and has fully transparent texels.
TPicture Pattern(bool premultiplied) {
  return TPicture::Make(kSize, kSize, [premultiplied](int32_t x, int32_t y) {
    // Alpha steps by 37 per column and 11 per row modulo 256, so (0, 0) is 0; straight pictures
    // fold it into 128..255, so none of their texels is transparent.
    uint32_t a = uint32_t((x * 37 + y * 11) % 256);
    if (!premultiplied) a = 128 + a / 2;
    // Red rises from 3 to 243 across, green falls from 255 to 30 down, and blue is (x * y * 7) mod
    // 256.
    uint32_t r = uint32_t(x * 16 + 3), g = uint32_t(255 - y * 15), b = uint32_t((x * y * 7) % 256);
    // Integer premultiplying keeps each channel at or below alpha: at (1, 2) alpha is 59, and red
    // 19, green 225, blue 14 become 4, 52 and 3.
    if (premultiplied) r = r * a / 255, g = g * a / 255, b = b * a / 255;
    return Argb(a, r, g, b);
  });
}
TPicture Dot() {
  // One opaque white texel at (8, 8) on transparent black, which is valid premultiplied data;
  // blurring it shows the filter taps directly.
  return TPicture::Make(kSize, kSize, [](int32_t x, int32_t y) { return x == 8 && y == 8 ? 0xFFFFFFFFu : 0u; });
}
TPicture Edge() {
  // Opaque dark colour left of x = 8 and light colour from x = 8 on, a single vertical edge.
  return TPicture::Make(kSize, kSize, [](int32_t x, int32_t) { return x < 8 ? Argb(255, 0x40, 0x50, 0x30) : Argb(255, 0xC0, 0xB0, 0xD0); });
}
TPicture Uniform(int32_t w, int32_t h, uint32_t value) {
  return TPicture::Make(w, h, [value](int32_t, int32_t) { return value; });
}

struct TCase {
  std::string Label;
  // Shader name passed both to LoadShader and to FindShaderReference.
  const char* Role;
  // Pairs of texture unit and stage, one for each unit the case uses.
  std::vector<std::pair<int32_t, TStage>> Stages;
  // Constant register and its four floats, sent to the renderer and copied into the reference
  // inputs.
  std::vector<std::pair<int32_t, std::array<float, 4>>> Constants;
  // ARGB colour given to all four vertices and to the reference as inputs.Color.
  uint32_t VertexColour = 0xFFFFFFFF;
  // Extra expectation on the drawn pixels beyond the reference (x, y, ARGB read back).
  std::function<void(const std::function<uint32_t(int32_t, int32_t)>&)> Check;
};

class PixelShadersGlTest : public DXDev3DFixture {
 protected:
  // Builds an SDL window backend, a 64 x 64 popup window, its device and a renderer on it; a
  // failed ASSERT here ends the test before any draw.
  void SetUp() override {
    std::string error;
    auto sdl = SdlWindowBackend::Create(&error);
    ASSERT_TRUE(sdl) << error;
    Start(sdl, nullptr);
    form = Window(WS_POPUP, 0, 0, 64, 64);
    device = Device(form);
    renderer = Renderer(device.get());
    ASSERT_TRUE(renderer);
  }
  // Releases in the reverse order of SetUp, the renderer before the device it was made from, then
  // lets the base fixture shut down and resets the monitor list.
  void TearDown() override {
    renderer.reset();
    device.reset();
    DXDev3DFixture::TearDown();
    ResetDisplayMonitors();
  }

  // Uploads one stage to the GPU and fills reference with the same texels in the same x-fastest
  // order, so the CPU reference and the shader sample identical data.
  TRef<TBaseTexture> MakeTexture(const TStage& stage, TReferenceTexture& reference) {
    if (stage.Kind == TStage::Cube) {
      const int32_t n = kColorCubeSize;
      TRef<TVolumeTexture> volume = renderer->CreateVolumeTexture(n, n, n);
      EXPECT_TRUE(volume);
      int32_t rowPitch = 0, slicePitch = 0;
      auto* bits = static_cast<uint8_t*>(volume->Lock(rowPitch, slicePitch));
      EXPECT_NE(bits, nullptr);
      reference = {n, n, n, true, true, {}};
      for (int32_t z = 0; z < n; ++z)
        for (int32_t y = 0; y < n; ++y)
          for (int32_t x = 0; x < n; ++x) {
            const uint32_t cell = stage.Cell(x, y, z);
            // Each cell is 4 bytes at x * 4 within a row, and rows and slices are placed by the
            // pitches Lock returned, which can exceed the packed sizes.
            std::memcpy(bits + size_t(z) * size_t(slicePitch) + size_t(y) * size_t(rowPitch) + size_t(x) * 4, &cell, 4);
            reference.Texels.push_back(ColourOf(cell));
          }
      volume->Unlock();
      return volume;
    }
    const TPicture& p = stage.Picture;
    const bool l8 = stage.Kind == TStage::Luminance;
    TRef<T3DTexture> texture = renderer->CreateTexture(l8 ? 3 : 0, p.Width, p.Height, false);
    EXPECT_TRUE(texture);
    TRef<T3DSurface> level = texture->GetSurface(0);
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(level->Lock(pitch));
    EXPECT_NE(bits, nullptr);
    reference = {p.Width, p.Height, 1, false, stage.Linear, {}};
    // The filter follows stage.Linear, the same flag the reference received.
    texture->SetFilter(stage.Linear ? 1 : 0);
    for (int32_t y = 0; y < p.Height; ++y)
      for (int32_t x = 0; x < p.Width; ++x) {
        const uint32_t v = p.Pixels[size_t(y) * size_t(p.Width) + size_t(x)];
        if (l8) {
          // L8 rows hold one byte per texel, so x is not multiplied by 4 here.
          bits[size_t(y) * size_t(pitch) + size_t(x)] = uint8_t(v);
          const float l = float(v & 0xFF) / 255;
          reference.Texels.push_back({l, l, l, 1});
        } else {
          std::memcpy(bits + size_t(y) * size_t(pitch) + size_t(x) * 4, &v, 4);
          reference.Texels.push_back(ColourOf(v));
        }
      }
    level->Unlock();
    static_cast<T3DTexture9*>(texture.get())->Premultiplied = stage.Premultiplied;
    return texture;
  }

  // Draws the case over a premultiplied 16 x 16 target cleared to transparent black and
  // compares every pixel with the reference under the blend the renderer applies.
  void Run(const TCase& c) {
    SCOPED_TRACE(c.Label);
    std::string code;
    // The loaded string, its 4-byte size prefix included, is handed to CreateShader as it is.
    ASSERT_TRUE(LoadShader(c.Role, code));
    TRef<T3DShader> shader = renderer->CreateShader(code.data(), false);
    ASSERT_TRUE(shader);

    TShaderInputs inputs;
    // References live in this stack frame and inputs.Stage points into them, so they must outlive
    // every reference call below.
    TReferenceTexture references[ShaderStage::kStageCount];
    TRef<TBaseTexture> textures[ShaderStage::kStageCount];
    // Only unit 0's flag matters: it decides whether the expected colour is premultiplied before
    // the comparison.
    bool premultiplied0 = false;
    for (const auto& [unit, stage] : c.Stages) {
      textures[unit] = MakeTexture(stage, references[unit]);
      inputs.Stage[unit] = &references[unit];
      if (unit == 0) premultiplied0 = stage.Premultiplied;
    }
    inputs.Premultiplied0 = premultiplied0;
    inputs.Color = ColourOf(c.VertexColour);
    for (const auto& [reg, values] : c.Constants) {
      // Each constant goes both into the reference inputs and to the GPU register, so both sides
      // compute with the same values.
      std::memcpy(inputs.C[reg], values.data(), sizeof(float) * 4);
      ASSERT_TRUE(renderer->SetShaderConstants(reg, values.data(), 1, false));
    }

    // The target is marked premultiplied, which is why straight expected colours are premultiplied
    // below.
    TRef<T3DTexture> target = renderer->CreateTexture(2, kSize, kSize, false);
    static_cast<T3DTexture9*>(target.get())->Premultiplied = true;
    TRef<T3DSurface> surface = target->GetSurface(0);
    ASSERT_TRUE(renderer->SetRenderTarget(surface.get()));
    // Read with row vectors, as the translation in the last row shows: x maps to 2x/16 - 1 and y
    // to 1 - 2y/16, so pixel (0, 0) lands at (-1, 1) and (16, 16) at (1, -1).
    float m[16] = {2.0f / kSize, 0, 0, 0, 0, -2.0f / kSize, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    ASSERT_TRUE(renderer->SetTransform(0, m));
    ASSERT_TRUE(renderer->SetViewport(TRect{0, 0, kSize, kSize}, 0, 1));
    ASSERT_TRUE(renderer->Clear(nullptr, 0, 0, 0, 1));
    renderer->SetBlendMode(0);

    TRef<T3DVertexList> quad = renderer->CreateVertexList(4, 1, 2);
    TVertexRecord v[4]{};
    // Corners go top-left, top-right, bottom-left, bottom-right; positions span 0..16 pixels and
    // both UV sets span 0..1, matching the reference's sampling at (x + 0.5) / 16.
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      v[i].X = corners[i][0] * kSize;
      v[i].Y = corners[i][1] * kSize;
      for (int set = 0; set < 2; ++set) {
        v[i].UV[set][0] = corners[i][0];
        v[i].UV[set][1] = corners[i][1];
      }
      v[i].Color = c.VertexColour;
    }
    ASSERT_TRUE(quad->Write(v, 0, 4));
    quad->SetPrimitive(4, 2);

    // The leading 2D textures go through the draw; the others are bound by unit.
    std::vector<TBaseTexture*> leading;
    // Collects the 2D textures on units 0, 1, and so on, up to the first unit that is empty or
    // holds a cube: 2D on units 0 and 1 and a cube on 2 leaves unit 2 for SetTexture.
    for (int32_t unit = 0; unit < ShaderStage::kStageCount; ++unit) {
      auto* t2d = dynamic_cast<T3DTexture*>(textures[unit].get());
      if (!t2d || int32_t(leading.size()) != unit) break;
      leading.push_back(t2d);
    }
    for (int32_t unit = int32_t(leading.size()); unit < ShaderStage::kStageCount; ++unit) {
      if (textures[unit]) {
        ASSERT_TRUE(renderer->SetTexture(unit, textures[unit].get()));
      }
    }
    // A null ends the list, and the count given to DrawPrimitives excludes it.
    leading.push_back(nullptr);
    ASSERT_TRUE(renderer->SetShader(shader.get()));
    const bool drawn = renderer->DrawPrimitives(leading.data(), int32_t(leading.size()) - 1, quad.get(), 1);
    // Shader and textures are unbound before the draw result is asserted, so a failed draw does
    // not leave them set for the next case.
    renderer->SetShader(nullptr);
    for (int32_t unit = 0; unit < ShaderStage::kStageCount; ++unit) renderer->SetTexture(unit, nullptr);
    ASSERT_TRUE(drawn);

    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(kSize, kSize, PixelFormatA8R8G8B8());
    ASSERT_TRUE(surface->CopyToBitmap(bitmap.get()));
    // Reads the copied pixel as a 32-bit value with blue in the low byte, which is why the
    // expected channels below are listed B, G, R, A.
    auto pixel = [&](int32_t x, int32_t y) { return reinterpret_cast<const uint32_t*>(bitmap->Row(y))[x]; };
    const TShaderReference reference = FindShaderReference(c.Role);
    ASSERT_NE(reference, nullptr);
    int32_t wrong = 0;
    for (int32_t y = 0; y < kSize; ++y)
      for (int32_t x = 0; x < kSize; ++x) {
        for (int set = 0; set < 2; ++set) {
          // Both UV sets sit at the pixel centre: x = 0 gives 0.03125 and x = 15 gives 0.96875.
          inputs.Tex[set][0] = (float(x) + 0.5f) / kSize;
          inputs.Tex[set][1] = (float(y) + 0.5f) / kSize;
        }
        TShaderColor want = reference(inputs);
        auto clamp01 = [](float f) { return std::clamp(f, 0.0f, 1.0f); };
        // The target stores only 0..1, so the reference result is clamped before the comparison.
        want = {clamp01(want.R), clamp01(want.G), clamp01(want.B), clamp01(want.A)};
        // Straight output is premultiplied to match the target: (1, 0.5, 0, 0.5) becomes (0.5,
        // 0.25, 0, 0.5).
        if (!premultiplied0) want = {want.R * want.A, want.G * want.A, want.B * want.A, want.A};
        const uint32_t got = pixel(x, y);
        const float channels[4] = {want.B, want.G, want.R, want.A};
        for (int k = 0; k < 4; ++k) {
          // Up to 2 levels of difference per channel pass; wrong counts channels, not pixels, and
          // only the first five are reported in detail.
          const int diff = std::abs(int((got >> (8 * k)) & 0xFF) - int(std::lround(channels[k] * 255)));
          if (diff > 2 && ++wrong <= 5)
            ADD_FAILURE() << "at " << x << "," << y << " channel " << k << " got " << ((got >> (8 * k)) & 0xFF)
                          << " want " << std::lround(channels[k] * 255);
        }
      }
    EXPECT_EQ(wrong, 0);
    // The extra check runs even when the pixel comparison found differences.
    if (c.Check) c.Check(pixel);
  }

  // Window, device and renderer made in SetUp and released in TearDown.
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<T3DRenderer9> renderer;
};

TEST_F(PixelShadersGlTest, EveryRoleLoadsAndCompilesAndUnknownNamesAreRefused) {
  std::string code;
  // An unknown name returns false and leaves code empty.
  EXPECT_FALSE(LoadShader("gauss_blur_h5", code));
  EXPECT_TRUE(code.empty());
  for (const char* name : kPixelShaderNames) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(LoadShader(name, code));
    // The string's form: 4 bytes of size, then the code.
    ASSERT_GT(code.size(), 4u);
    uint32_t size = 0;
    std::memcpy(&size, code.data(), 4);
    // The prefix equals the length of the rest: a 100-byte program gives a 104-byte string whose
    // prefix reads 100.
    EXPECT_EQ(size, code.size() - 4);
    EXPECT_EQ(code.substr(4), std::string(PixelShaderSource(name)));
    EXPECT_NE(FindShaderReference(name), nullptr);
  }
  // Each program compiles and links: a draw with it succeeds. Uniform inputs, so every role
  // that draws its picture gives a defined pixel.
  for (const char* name : kPixelShaderNames) {
    // The name serves as both label and role; there are no constants, the vertices are opaque
    // white, and there is no extra check.
    TCase c{name, name, {}, {}, 0xFFFFFFFF, {}};
    // The same grey L8 planes for every role, unit 0 at full size and units 1 and 2 at half size,
    // so whichever one a role reads, it samples 0x80 everywhere.
    c.Stages.emplace_back(0, Plane(Uniform(kSize, kSize, 0x80)));
    c.Stages.emplace_back(1, Plane(Uniform(kSize / 2, kSize / 2, 0x80)));
    c.Stages.emplace_back(2, Plane(Uniform(kSize / 2, kSize / 2, 0x80)));
    Run(c);
  }
}

TEST_F(PixelShadersGlTest, RolesMatchTheirReferences) {
  // Renderer capabilities the plane layout rests on: L8 textures.
  EXPECT_TRUE(renderer->L8Supported);

  // Seven-tap Gaussian weights from the outer tap to the centre; mirrored they sum to 1: 2 *
  // (0.065722 + 0.108356 + 0.17865) + 0.294544.
  const std::array<float, 4> kTaps = {0.065722f, 0.108356f, 0.17865f, 0.294544f};
  std::vector<TCase> cases;
  for (const char* role : {"gauss_blur_h7", "gauss_blur_v7"})
    for (int32_t step : {1, 2}) {
      // Index 11 is the letter after "gauss_blur_", h or v.
      const bool horizontal = role[11] == 'h';
      TCase c{std::string(role) + " step " + std::to_string(step), role, {}, {}, 0xFFFFFFFF, {}};
      c.Stages.emplace_back(0, Picture2D(Dot(), true));
      // Register 1 holds the tap spacing in texture units: step 2 gives 2/16 = 0.125.
      c.Constants = {{0, kTaps}, {1, {float(step) / kSize, 0, 0, 0}}};
      // The dot spreads along one axis only, tap k of the weights at k steps on either side.
      c.Check = [horizontal, step, kTaps](const std::function<uint32_t(int32_t, int32_t)>& at) {
        for (int32_t k = -3; k <= 3; ++k) {
          const int32_t x = horizontal ? 8 + k * step : 8, y = horizontal ? 8 : 8 + k * step;
          // Alpha at distance k is the dot's 255 times the tap 3 - |k| from the end, within 1: k =
          // 0 gives 75 and k = ±3 gives 17.
          EXPECT_NEAR(int(at(x, y) >> 24), std::lround(kTaps[size_t(3 - std::abs(k))] * 255), 1) << k;
        }
        // The pixel beside the dot, across the blur axis, stays zero in every channel.
        EXPECT_EQ(at(horizontal ? 8 : 9, horizontal ? 9 : 8), 0u);
      };
      cases.push_back(std::move(c));
    }
  for (float f : {0.0f, 1.0f, 0.3f}) {
    // Register 0.x holds the fraction, tried at both ends and between.
    TCase c{"gauss_mix " + std::to_string(f), "gauss_mix", {}, {{0, {f, 0, 0, 0}}}, 0xFFFFFFFF, {}};
    c.Stages.emplace_back(0, Picture2D(Pattern(true), true));
    // An 8 x 8 opaque second picture, stretched over the 16 x 16 quad; 7 * 30 keeps its ramps
    // below 256.
    c.Stages.emplace_back(1, Picture2D(TPicture::Make(8, 8, [](int32_t x, int32_t y) {
                                         return Argb(255, uint32_t(x * 30), uint32_t(y * 30), 0x40);
                                       })));
    cases.push_back(std::move(c));
  }
  for (float amount : {0.0f, 1.0f, 3.0f}) {
    // Register 0 holds one texel's width and height and the amount; the edge is opaque, so marking
    // it premultiplied changes no colour.
    TCase c{"unsharp " + std::to_string(amount), "unsharp", {}, {{0, {1.0f / kSize, 1.0f / kSize, amount, 0}}}, 0xFFFFFFFF, {}};
    c.Stages.emplace_back(0, Picture2D(Edge(), true));
    cases.push_back(std::move(c));
  }
  for (uint32_t grey : {0u, 0x80u, 0xFFu}) {
    // Vertex colour is white with alpha 0xB0 (176), while the stencil grey runs from black to
    // white.
    TCase c{"premul3 stencil " + std::to_string(grey), "premul3", {}, {}, 0xB0FFFFFF, {}};
    c.Stages.emplace_back(ShaderStage::kStencil, Picture2D(Uniform(kSize, kSize, Argb(255, grey, grey, grey))));
    c.Stages.emplace_back(ShaderStage::kContent, Picture2D(Pattern(true)));
    cases.push_back(std::move(c));
  }
  // 2 x 3 x 2 combinations, each adding a volume-cube case and a strip case: 24 cases.
  for (bool premultiplied : {false, true})
    for (float f : {0.0f, 0.5f, 1.0f})
      for (bool identityBoth : {true, false}) {
        const std::string tail = std::string(premultiplied ? " premultiplied" : " straight") +
                                 " fraction " + std::to_string(f) + (identityBoth ? " identity" : " other");
        TCase volume{"color_grading" + tail, "color_grading", {}, {{0, {f, 0, 0, 0}}}, 0xE0FFC080, {}};
        volume.Stages.emplace_back(0, Picture2D(Pattern(premultiplied), premultiplied));
        // The first grade is always identity; the second is identity or the rotated cube.
        volume.Stages.emplace_back(ShaderStage::kGradeFirst, CubeOf(IdentityCell));
        volume.Stages.emplace_back(ShaderStage::kGradeSecond, CubeOf(identityBoth ? IdentityCell : RotatedCell));
        cases.push_back(std::move(volume));
        TCase strip{"color_grade_linear" + tail, "color_grade_linear", {}, {{0, {f, 0, 0, 0}}}, 0xE0FFC080, {}};
        strip.Stages.emplace_back(0, Picture2D(Pattern(premultiplied), premultiplied));
        strip.Stages.emplace_back(ShaderStage::kGradeFirst, Picture2D(Strip(true)));
        strip.Stages.emplace_back(ShaderStage::kGradeSecond, Picture2D(Strip(identityBoth)));
        cases.push_back(std::move(strip));
      }
  // Video: Y ramps across with fields that differ, U and V ramps that hold the key colour
  // (124, 138) in their top-left corner.
  const TPicture luma = TPicture::Make(kSize, kSize, [](int32_t x, int32_t y) { return uint32_t(16 + x * 13 + (y % 2) * 40); });
  // The chroma textures are as large as the luma one (as padded textures can be): only their
  // top-left quarter is read, at half the luma texel position.
  const TPicture chromaU = TPicture::Make(kSize, kSize, [](int32_t x, int32_t) { return uint32_t(x < 3 ? 124 : 124 + (x - 2) * 9); });
  // U is 124 for x < 3 and then rises 9 per column (x = 7 gives 169); V is 138 for y < 3 and then
  // falls 7 per row (y = 7 gives 103).
  const TPicture chromaV = TPicture::Make(kSize, kSize, [](int32_t, int32_t y) { return uint32_t(y < 3 ? 138 : 138 - (y - 2) * 7); });
  const float keyU = 124.0f / 255, keyV = 138.0f / 255;
  for (const char* role : {"color_grade_video", "color_grade_deinter", "color_grade_chromakey", "color_grade_chroma_deinter"})
    for (int32_t field : {0, 1})
      for (float tolerance : {0.0f, 0.05f}) {
        const bool deinterlaced = std::string(role).find("deinter") != std::string::npos;
        const bool keyed = std::string(role).find("chroma") != std::string::npos;
        // Field 1 runs only for the deinterlacing roles and a nonzero tolerance only for the keyed
        // ones: 1 + 2 + 2 + 4 = 9 cases.
        if ((field == 1 && !deinterlaced) || (tolerance > 0 && !keyed)) continue;
        TCase c{std::string(role) + " field " + std::to_string(field) + " tolerance " + std::to_string(tolerance), role, {}, {}, 0xFFFFFFFF, {}};
        // A soft key amplifies chroma differences by 1 / tolerance: those cases read the planes
        // unfiltered, so the comparison stays within the layer's filtering precision.
        const bool linear = tolerance == 0;
        c.Stages.emplace_back(ShaderStage::kLuma, Plane(luma, linear));
        c.Stages.emplace_back(ShaderStage::kChromaU, Plane(chromaU, linear));
        c.Stages.emplace_back(ShaderStage::kChromaV, Plane(chromaV, linear));
        c.Stages.emplace_back(ShaderStage::kGradeFirst, CubeOf(IdentityCell));
        c.Stages.emplace_back(ShaderStage::kGradeSecond, CubeOf(RotatedCell));
        // Field 0 gives the pair (0, 0) and field 1 gives (1, -1); the inverse is 20 for tolerance
        // 0.05 and is left at 0 for tolerance 0, so nothing divides by zero.
        const float pair[2] = {field == 0 ? 0.0f : 1.0f, field == 0 ? 0.0f : -1.0f};
        const float inverse = tolerance > 0 ? 1 / tolerance : 0;
        // Every role gets all five registers, filled from the same key, tolerance, size and field
        // values in different layouts.
        c.Constants = {{0, {0.25f, keyU, keyV, tolerance}},
                       {1, {float(kSize), 1.0f / kSize, 0, 0}},
                       {2, {pair[0], pair[1], float(kSize), 1.0f / kSize}},
                       {3, {tolerance, inverse, pair[0], pair[1]}},
                       {4, {keyU, keyV, tolerance, inverse}}};
        if (keyed && tolerance == 0) {
          // Only where the chroma is the key colour itself is the frame keyed out.
          c.Check = [](const std::function<uint32_t(int32_t, int32_t)>& at) {
            EXPECT_EQ(at(0, 0) >> 24, 0u);
            // Pixel centre 3.5 maps to chroma texel 1.75, inside the three-texel key corner, so
            // even filtered it equals the key; column 15 reads U far from 124.
            EXPECT_EQ(at(3, 3) >> 24, 0u);
            EXPECT_EQ(at(15, 15) >> 24, 255u);
            EXPECT_EQ(at(15, 0) >> 24, 255u);
          };
        }
        if (deinterlaced) {
          // Rows of a field pair show the same field.
          c.Check = [field, keyed](const std::function<uint32_t(int32_t, int32_t)>& at) {
            for (int32_t y = 0; y < kSize; y += 2)
              EXPECT_EQ(at(1, y) & 0xFFFFFF, at(1, y + 1) & 0xFFFFFF) << y;
            (void)field;
            (void)keyed;
          };
        }
        cases.push_back(std::move(c));
      }
  // All cases run in one test, in list order; a failed ASSERT only returns from Run, so the later
  // cases still run.
  for (const TCase& c : cases) Run(c);
}

}  // namespace
