// Picture tiling and the box antialiaser drawing with GL on SDL's offscreen driver: a picture
// wider than the largest texture, copied 1:1 across tile seams, scaled against a bilinear
// reference, with its alpha kept; a picture on a uniform tile grid drawn as one quad through a
// tile array against tile by tile, when each way is taken, and across a device loss; a box with
// antialiased edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "KavLib2/3DEngine/Dev3DExt2.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/3DBasics/Dev3DRTPool.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "platform/d3d9/d3d9.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

constexpr int32_t kW = 128, kH = 96;

class Dev3DExt2GlTest : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    SetLoadCallbackMode(kLoadModeRun);
    std::string error;
    auto sdl = SdlWindowBackend::Create(&error);
    ASSERT_TRUE(sdl) << error;
    Start(sdl, nullptr);
    form = Window(WS_POPUP, 0, 0, kW, kH);
    device = Device(form);
    MakeScreen(device.get());
    ASSERT_TRUE(screen->IsReady());
    manager = MakeRef<TTextureManager6>(screen.get());
  }
  void TearDown() override {
    multi.reset();
    manager.reset();
    Dev3DApp2Fixture::TearDown();
    device.reset();
    ResetDisplayMonitors();
  }
  static std::vector<uint32_t> Read(T3DSurface* surface) {
    TSize size{};
    surface->GetSize(size);
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatA8R8G8B8());
    EXPECT_TRUE(surface->CopyToBitmap(bitmap.get()));
    std::vector<uint32_t> out(size_t(size.cx) * size_t(size.cy));
    for (int32_t y = 0; y < size.cy; ++y)
      std::memcpy(&out[size_t(y) * size_t(size.cx)], bitmap->Row(y), size_t(size.cx) * 4);
    return out;
  }
  // A picture one tile wider than the largest texture: (x * 7, x / 3 + y * 13, x * x + y, alpha).
  void MakePicture(bool withAlpha) {
    const int64_t maxWidth = Get3DEngine()->GetCaps("maxtexwidth", screen->Adapter);
    ASSERT_GT(maxWidth, 0);
    width = int32_t(maxWidth) + 64;
    picture = PatternBitmap(width, 20, PixelFormatA8R8G8B8(), [withAlpha](int x, int y, int c) {
      switch (c) {
        case 0: return (x * 7) & 255;
        case 1: return (x / 3 + y * 13) & 255;
        case 2: return (x * x + y) & 255;
        default: return withAlpha ? 40 + (x * 3 + y) % 200 : 255;
      }
    });
    multi = manager->CreateMultiTexture();
    multi->SetSource(picture.get(), false, 1, 1, TRect{0, 0, width, 20});
  }
  // Draws the source rectangle with its top-left corner at (x, y), scale pixels a texel.
  void DrawRect(float left, float right, float x, float y, float scale) {
    multi->Draw(TPoint3D{x, y, 0}, TFloatPoint{left, 0}, TFloatRect{left, 0, right, 20}, TVector3{scale, 0, 0},
                TVector3{0, scale, 0});
  }
  uint32_t Source(int32_t x, int32_t y) const { return picture->Row32(y)[x]; }
  // A picture of 2 x 2 tiles of 512 x 512 (inner 510; each remainder of 300 needs a whole
  // tile): a uniform grid.
  static TRef<TSysBitmap> GridPicture(int32_t w, int32_t h, bool withAlpha) {
    return PatternBitmap(w, h, PixelFormatA8R8G8B8(), [withAlpha](int x, int y, int c) {
      switch (c) {
        case 0: return (x * 7 + y) & 255;
        case 1: return (x / 3 + y * 13) & 255;
        case 2: return (x * x + y * 5) & 255;
        default: return withAlpha ? 40 + (x * 3 + y) % 200 : 255;
      }
    });
  }
  std::vector<uint32_t> Frame(const TFloatRect& source, const TPoint3D& origin, const TVector3& x,
                              const TVector3& y) {
    screen->BeginScene();
    EXPECT_TRUE(screen->IsReady());
    screen->Clear(0xFF000000, true);
    multi->Draw(origin, TFloatPoint{source.left, source.top}, source, x, y);
    screen->EndScene(false);
    return Read(screen->Renderer()->GetBackBuffer().get());
  }

  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<TTextureManager6> manager;
  TRef<TMultiTexture6> multi;
  TRef<TSysBitmap> picture;
  int32_t width = 0;
};

TEST_F(Dev3DExt2GlTest, OneToOneCropsAcrossTileSeamsAreExact) {
  MakePicture(false);
  // Across the first seam (510), the seam past the largest texture's width, and the right edge.
  const int32_t lefts[] = {490, (width - 64) / 510 * 510 - 20, width - 40};
  for (bool point : {false, true}) {
    multi->PointFilter = point;
    for (int32_t left : lefts) {
      screen->BeginScene();
      ASSERT_TRUE(screen->IsReady());
      screen->Clear(0xFF000000, true);
      DrawRect(float(left), float(left + 40), 10, 10, 1);
      screen->EndScene(false);
      const std::vector<uint32_t> back = Read(screen->Renderer()->GetBackBuffer().get());
      int32_t wrong = 0;
      for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 40; ++x) wrong += back[size_t(10 + y) * kW + size_t(10 + x)] != Source(left + x, y);
      EXPECT_EQ(wrong, 0) << "left " << left << " point " << point;
      EXPECT_EQ(back[size_t(9) * kW + 10], 0xFF000000u);  // nothing outside
      EXPECT_EQ(back[size_t(10) * kW + 50], 0xFF000000u);
    }
  }
}

// Bilinear sample of the picture at (u, v) in texel units (texel centres at + 0.5), clamped at
// the picture's edges.
std::array<double, 4> Bilinear(TSysBitmap* p, double u, double v) {
  const double x = std::clamp(u - 0.5, 0.0, double(p->Width - 1)), y = std::clamp(v - 0.5, 0.0, double(p->Height - 1));
  const int32_t x0 = int32_t(x), y0 = int32_t(y);
  const int32_t x1 = std::min(x0 + 1, p->Width - 1), y1 = std::min(y0 + 1, p->Height - 1);
  const double fx = x - x0, fy = y - y0;
  std::array<double, 4> out{};
  for (int c = 0; c < 4; ++c) {
    auto at = [&](int32_t xx, int32_t yy) { return double(p->Row8(yy)[xx * 4 + c]); };
    out[size_t(c)] = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
  }
  return out;
}

TEST_F(Dev3DExt2GlTest, ScaledDrawMatchesABilinearReferenceWithoutSeamColumns) {
  MakePicture(false);
  screen->BeginScene();
  ASSERT_TRUE(screen->IsReady());
  screen->Clear(0xFF000000, true);
  DrawRect(490, 530, 10, 10, 2);  // 80 x 40 pixels; the seam at 510 lands on column 50
  screen->EndScene(false);
  const std::vector<uint32_t> back = Read(screen->Renderer()->GetBackBuffer().get());
  std::vector<int> worstOfColumn(80, 0);
  for (int32_t j = 0; j < 40; ++j)
    for (int32_t i = 0; i < 80; ++i) {
      const std::array<double, 4> ref = Bilinear(picture.get(), 490 + (i + 0.5) / 2, (j + 0.5) / 2);
      const uint32_t got = back[size_t(10 + j) * kW + size_t(10 + i)];
      for (int c = 0; c < 3; ++c)
        worstOfColumn[size_t(i)] =
            std::max(worstOfColumn[size_t(i)], int(std::lround(std::fabs(double((got >> (8 * c)) & 255) - ref[size_t(c)]))));
    }
  for (int32_t i = 0; i < 80; ++i) EXPECT_LE(worstOfColumn[size_t(i)], 3) << "column " << i;
}

TEST_F(Dev3DExt2GlTest, AlphaIsKeptInAPremultipliedTarget) {
  MakePicture(true);
  TRef<TRenderTargetManager> pool = MakeRef<TRenderTargetManager>(true);
  pool->SetSize(64, 32);
  TRef<TRenderTargetTexture> target = pool->Acquire(screen.get());
  ASSERT_TRUE(target->DeviceTexture);
  screen->BeginScene();
  screen->SetRenderTarget(target.get(), 0, 0);
  screen->Clear(0, false);
  DrawRect(495, 525, 2, 3, 1);
  screen->PopRenderTarget();
  screen->EndScene(false);
  const std::vector<uint32_t> inTarget = Read(target->DeviceTexture->GetSurface(0).get());
  int32_t wrongAlpha = 0, wrongColour = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const uint32_t src = Source(495 + x, y), got = inTarget[size_t(3 + y) * 64 + size_t(2 + x)];
      const uint32_t a = src >> 24;
      wrongAlpha += (got >> 24) != a;
      for (int c = 0; c < 3; ++c) {
        const double expected = double((src >> (8 * c)) & 255) * a / 255.0;
        wrongColour += std::fabs(double((got >> (8 * c)) & 255) - expected) > 1.0;
      }
    }
  EXPECT_EQ(wrongAlpha, 0);
  EXPECT_EQ(wrongColour, 0);
}

// The same draws through the tile array (one quad) and tile by tile agree within one level in
// every channel.
TEST_F(Dev3DExt2GlTest, OneQuadAndTileByTileAgree) {
  const TRef<TSysBitmap> opaque = GridPicture(810, 810, false), translucent = GridPicture(810, 810, true);
  const float c = std::cos(0.5236f) * 0.8f, s = std::sin(0.5236f) * 0.8f;
  struct Case {
    const char* name;
    TFloatRect source;
    TPoint3D origin;
    TVector3 x, y;
    bool alpha, point;
    uint8_t opacity;
    bool edges = false;
  } cases[] = {
      {"1:1 across both seams", {480, 490, 540, 560}, {10, 10, 0}, {1, 0, 0}, {0, 1, 0}, false, false, 255},
      {"scaled up across a seam", {495, 500, 545, 540}, {4, 4, 0}, {2.3f, 0, 0}, {0, 2.1f, 0}, false, false, 255},
      {"scaled down over the four tiles", {300, 350, 700, 650}, {2, 2, 0}, {0.3f, 0, 0}, {0, 0.3f, 0}, false, false,
       255},
      {"rotated", {470, 470, 550, 550}, {64, 0, 0}, {c, s, 0}, {-s, c, 0}, false, false, 255},
      {"fractional crop at the far corner", {760.5f, 770.25f, 810, 810}, {10.5f, 7.25f, 0}, {1.5f, 0, 0},
       {0, 1.5f, 0}, false, false, 255},
      // No pixel centre falls on a texel edge, where the nearest texel is a matter of rounding.
      {"point filtering, scaled", {500, 500, 540, 530}, {4.25f, 4.25f, 0}, {2.3f, 0, 0}, {0, 2.3f, 0}, false, true,
       255},
      {"alpha at half opacity", {490, 495, 600, 560}, {8, 8, 0}, {1, 0, 0}, {0, 1, 0}, true, false, 128},
      {"alpha, scaled", {480, 480, 540, 540}, {6, 6, 0}, {1.5f, 0, 0}, {0, 1.5f, 0}, true, false, 255},
      {"antialiased edges, scaled", {490, 495, 545, 540}, {8, 8, 0}, {1.7f, 0, 0}, {0, 1.6f, 0}, false, false, 255,
       true},
      {"antialiased edges, rotated", {470, 470, 550, 550}, {64, 2, 0}, {c, s, 0}, {-s, c, 0}, false, false, 255,
       true},
      {"antialiased edges at the far corner", {740, 750, 810, 810}, {10, 6, 0}, {1.2f, 0, 0}, {0, 1.2f, 0}, true,
       false, 200, true},
  };
  multi = manager->CreateMultiTexture();
  for (const Case& k : cases) {
    multi->SetSource(k.alpha ? translucent.get() : opaque.get(), false, 1, 1, TRect{0, 0, 810, 810});
    multi->PointFilter = k.point;
    multi->Opacity = k.opacity;
    multi->EdgeAntialias = k.edges;
    multi->UseTileArray = 0;
    const std::vector<uint32_t> tiles = Frame(k.source, k.origin, k.x, k.y);
    EXPECT_FALSE(multi->DrewAsOneQuad) << k.name;
    multi->UseTileArray = 1;
    const std::vector<uint32_t> quad = Frame(k.source, k.origin, k.x, k.y);
    EXPECT_TRUE(multi->DrewAsOneQuad) << k.name;
    int32_t drawn = 0, worst = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
      drawn += tiles[i] != 0xFF000000u;
      for (int ch = 0; ch < 4; ++ch)
        worst = std::max(worst, std::abs(int((tiles[i] >> (8 * ch)) & 255) - int((quad[i] >> (8 * ch)) & 255)));
    }
    EXPECT_GT(drawn, 1500) << k.name;
    EXPECT_LE(worst, 1) << k.name;
  }
}

// One quad needs one tile size on a regular grid, no mip levels and no cell grid; the tiles
// then keep no texture of their own.
TEST_F(Dev3DExt2GlTest, OneQuadOnlyOnAUniformGridWithoutMipsOrCells) {
  struct Case {
    const char* name;
    int32_t w, h, cols, rows;
    bool edges, point, mips, oneQuad;
  } cases[] = {
      {"2 x 2 tiles of 512", 810, 810, 1, 1, false, false, false, true},
      {"one tile", 300, 200, 1, 1, false, false, false, true},
      {"antialiased edges", 810, 810, 1, 1, true, false, false, true},
      {"mip levels", 810, 810, 1, 1, false, false, true, false},
      {"a cell grid", 810, 810, 2, 1, false, false, false, false},
      {"512 x 256 and 128 x 256 tiles", 600, 200, 1, 1, false, false, false, false},
  };
  for (const Case& k : cases) {
    const TRef<TSysBitmap> bitmap = GridPicture(k.w, k.h, false);
    multi = manager->CreateMultiTexture();
    multi->SetSource(bitmap.get(), k.cols > 1, k.cols, k.rows, TRect{0, 0, k.w, k.h});
    multi->EdgeAntialias = k.edges;
    multi->PointFilter = k.point;
    multi->SetMipFlag(k.mips);
    Frame(TFloatRect{0, 0, float(k.w), float(k.h)}, TPoint3D{0, 0, 0}, TVector3{0.1f, 0, 0}, TVector3{0, 0.1f, 0});
    EXPECT_EQ(multi->DrewAsOneQuad, k.oneQuad) << k.name;
    int32_t ownTextures = 0;
    for (const TRef<TTextureTile>& tile : multi->Tiles) ownTextures += tile->DeviceTexture != nullptr;
    EXPECT_EQ(ownTextures, k.oneQuad ? 0 : int32_t(multi->Tiles.size())) << k.name;
    EXPECT_EQ(multi->TileArray != nullptr, k.oneQuad) << k.name;
  }
}

// The first step of a picture's preparation lays its tiles out and fills the first layer of its
// tile array: of the new tiles only the first of their size gets a texture of its own (whether
// the device makes that size at all), not every one, whose texels the array takes anyway.
// Drawn 1:1 across the seams of its tiles, the picture is exact.
TEST_F(Dev3DExt2GlTest, LayingNewTilesOutMakesNoTextureForEach) {
  const TRef<TSysBitmap> bitmap = GridPicture(3 * 510, 2 * 510, false);
  multi = manager->CreateMultiTexture();
  multi->SetSource(bitmap.get(), false, 1, 1, TRect{0, 0, 3 * 510, 2 * 510});
  EXPECT_FALSE(multi->PrepareStep());
  ASSERT_EQ(multi->Tiles.size(), size_t(6));
  int32_t ownTextures = 0;
  for (const TRef<TTextureTile>& tile : multi->Tiles) ownTextures += tile->DeviceTexture != nullptr;
  EXPECT_LE(ownTextures, 1);
  while (!multi->PrepareStep()) {
  }
  const std::vector<uint32_t> back = Frame(TFloatRect{490, 500, 530, 520}, {10, 10, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_TRUE(multi->DrewAsOneQuad);
  int32_t wrong = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x)
      wrong += back[size_t(10 + y) * kW + size_t(10 + x)] != reinterpret_cast<const uint32_t*>(bitmap->Row8(500 + y))[490 + x];
  EXPECT_EQ(wrong, 0);
}

// A loss drops the tile array with every device object; after the reset it is made and filled
// again from the picture, and the frame is as before.
TEST_F(Dev3DExt2GlTest, TileArrayIsFilledAgainAfterADeviceLoss) {
  const TRef<TSysBitmap> bitmap = GridPicture(810, 810, false);
  multi = manager->CreateMultiTexture();
  multi->SetSource(bitmap.get(), false, 1, 1, TRect{0, 0, 810, 810});
  const TFloatRect source{470, 480, 570, 560};
  const std::vector<uint32_t> before = Frame(source, {10, 5, 0}, {1, 0, 0}, {0, 1, 0});
  ASSERT_TRUE(multi->DrewAsOneQuad);
  D3D9LoseDevices();
  screen->BeginScene();
  multi->Draw({10, 5, 0}, {source.left, source.top}, source, {1, 0, 0}, {0, 1, 0});  // finds the loss
  screen->EndScene(false);
  EXPECT_FALSE(screen->IsReady());
  ASSERT_TRUE(multi->TileArray);
  EXPECT_FALSE(multi->TileArray->DeviceTexture);
  D3D9AllowDeviceReset();
  screen->BeginScene();  // the renderer is made again
  screen->EndScene(false);
  const std::vector<uint32_t> after = Frame(source, {10, 5, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_TRUE(multi->DrewAsOneQuad);
  EXPECT_TRUE(multi->TileArray->DeviceTexture);
  EXPECT_EQ(after, before);
}

TEST_F(Dev3DExt2GlTest, BoxWithFourAntialiasedEdgesHasExactInnerPixelsAndAFadingRing) {
  TRef<TBoxAntialiaser> box = MakeRef<TBoxAntialiaser>(screen.get());
  screen->BeginScene();
  ASSERT_TRUE(screen->IsReady());
  screen->Clear(0xFF000000, true);
  box->Draw(TPoint3D{20, 20, 0}, TVector3{40, 0, 0}, TVector3{0, 30, 0}, kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom,
            0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u);
  screen->EndScene(false);
  const std::vector<uint32_t> back = Read(screen->Renderer()->GetBackBuffer().get());
  auto at = [&](int32_t x, int32_t y) { return back[size_t(y) * kW + size_t(x)]; };
  int32_t wrong = 0;
  for (int32_t y = 20; y < 50; ++y)
    for (int32_t x = 20; x < 60; ++x) wrong += at(x, y) != 0xFFFF0000u;
  EXPECT_EQ(wrong, 0);
  // The ring: the pixel just outside each edge is part red, two pixels out is black.
  const int32_t ring[][2] = {{19, 35}, {60, 35}, {40, 19}, {40, 50}};
  for (const auto& p : ring) {
    const uint32_t red = (at(p[0], p[1]) >> 16) & 255;
    EXPECT_GT(red, 0u) << p[0] << "," << p[1];
    EXPECT_LT(red, 255u) << p[0] << "," << p[1];
  }
  for (const auto& p : {std::array<int, 2>{17, 35}, {62, 35}, {40, 17}, {40, 52}}) EXPECT_EQ(at(p[0], p[1]), 0xFF000000u);
}

}  // namespace
