// The 3D screen drawing with GL on SDL's offscreen driver: 1:1 copies on the back buffer and in
// targets pushed at an origin, the camera's offsets and scales, the target stack, mip chains,
// corner colours, loss and recovery, and a loss found while another thread fills a texture.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "../../support/LogCapture.h"
#include "Dev3DApp2Fixture.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

constexpr int32_t kW = 128, kH = 96;

uint32_t Opaque(int32_t x, int32_t y) {
  return 0xFF000000u | uint32_t((x * 37 + y * 11) % 256) << 16 | uint32_t((y * 29 + 7) % 256) << 8 |
         uint32_t((x * y + 3) % 256);
}

class Dev3DApp2GlTest : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    std::string error;
    auto sdl = SdlWindowBackend::Create(&error);
    ASSERT_TRUE(sdl) << error;
    Start(sdl, nullptr);
    form = Window(WS_POPUP, 0, 0, kW, kH);
    device = Device(form);
    MakeScreen(device.get());
    ASSERT_TRUE(screen->IsReady());
  }
  void TearDown() override {
    Dev3DApp2Fixture::TearDown();
    device.reset();
    ResetDisplayMonitors();
  }
  std::vector<uint32_t> Read(T3DSurface* surface) {
    TSize size{};
    surface->GetSize(size);
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatA8R8G8B8());
    EXPECT_TRUE(surface->CopyToBitmap(bitmap.get()));
    std::vector<uint32_t> out(size_t(size.cx) * size_t(size.cy));
    for (int32_t y = 0; y < size.cy; ++y)
      std::memcpy(&out[size_t(y) * size_t(size.cx)], bitmap->Row(y), size_t(size.cx) * 4);
    return out;
  }
  std::vector<uint32_t> ReadBackBuffer() { return Read(screen->Renderer()->GetBackBuffer().get()); }
  std::vector<uint32_t> ReadTarget(TCustomTexture* target) {
    return Read(target->DeviceTexture->GetSurface(0).get());
  }
  // Draws the texture's whole image with its top-left corner at (x, y), one pixel a texel.
  void DrawAt(TCustomTexture* texture, float x, float y) {
    screen->DrawTexture(texture, Point3D(x, y, 0), FloatPoint(0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                        FloatRect(0, 0, float(texture->Width), float(texture->Height)));
  }
  void Fill(float l, float t, float r, float b, uint32_t colour) {
    const TPoint3D points[4] = {Point3D(l, b, 0), Point3D(l, t, 0), Point3D(r, b, 0), Point3D(r, t, 0)};
    const uint32_t colours[4] = {colour, colour, colour, colour};
    screen->FillQuad(points, colours);
  }
  // Counts pixels of the image at (x, y) in a width-wide picture that differ from pattern.
  static int32_t Differences(const std::vector<uint32_t>& picture, int32_t width, int32_t x, int32_t y,
                             int32_t w, int32_t h, uint32_t (*pattern)(int32_t, int32_t)) {
    int32_t wrong = 0;
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i) wrong += picture[size_t(y + j) * size_t(width) + size_t(x + i)] != pattern(i, j);
    return wrong;
  }

  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
};

TEST_F(Dev3DApp2GlTest, TextureDrawnOneToOneIsAnExactCopyOnTheBackBufferAndInAShiftedTarget) {
  TRef<TPatternTexture> texture = MakeRef<TPatternTexture>(screen.get(), 40, 24, &Opaque);
  TRef<TTargetTexture> target = MakeRef<TTargetTexture>(screen.get(), 64, 64);
  for (bool point : {true, false}) {
    texture->PointFilter = point;
    screen->BeginScene();
    ASSERT_TRUE(screen->IsReady());
    screen->Clear(0xFF000000, true);
    DrawAt(texture.get(), 10, 7);
    screen->SetRenderTarget(target.get(), 5, 3);
    screen->Clear(0, false);
    DrawAt(texture.get(), 10, 7);  // lands at (5, 4) of the target
    screen->PopRenderTarget();
    screen->EndScene(false);
    EXPECT_EQ(Differences(ReadBackBuffer(), kW, 10, 7, 40, 24, &Opaque), 0) << "point " << point;
    const std::vector<uint32_t> inTarget = ReadTarget(target.get());
    EXPECT_EQ(Differences(inTarget, 64, 5, 4, 40, 24, &Opaque), 0) << "point " << point;
    EXPECT_EQ(inTarget[size_t(4) * 64 + 4], 0u);  // left of the copy: untouched
    EXPECT_EQ(inTarget[size_t(3) * 64 + 5], 0u);  // above it
  }
}

TEST_F(Dev3DApp2GlTest, PushPushPopPutsEachDrawingInItsTargetAndRestoresTheViewport) {
  TRef<TTargetTexture> a = MakeRef<TTargetTexture>(screen.get(), 64, 64);
  TRef<TTargetTexture> b = MakeRef<TTargetTexture>(screen.get(), 64, 64);
  screen->BeginScene();
  const TRect backViewport = screen->Viewport;
  EXPECT_EQ(backViewport, (TRect{0, 0, kW, kH}));
  screen->SetRenderTarget(a.get(), 4, 2);
  const TRect aViewport = screen->Viewport;
  EXPECT_EQ(aViewport, (TRect{-4, -2, kW - 4, kH - 2}));
  screen->Clear(0, false);
  Fill(10, 10, 14, 14, 0xFFFF0000);
  screen->SetRenderTarget(b.get(), 20, 10);
  EXPECT_EQ(screen->Viewport, (TRect{-20, -10, kW - 20, kH - 10}));
  EXPECT_EQ(screen->CameraOffsetX, 20);
  screen->Clear(0, false);
  Fill(30, 30, 34, 34, 0xFF00FF00);
  screen->PopRenderTarget();
  EXPECT_EQ(screen->Viewport, aViewport);
  EXPECT_EQ(screen->CameraOffsetX, 4);
  Fill(16, 16, 18, 18, 0xFF0000FF);
  screen->PopRenderTarget();
  EXPECT_EQ(screen->Viewport, backViewport);
  EXPECT_EQ(screen->CameraOffsetX, 0);
  EXPECT_EQ(screen->Targets()->Count(), 1);
  screen->EndScene(false);

  const std::vector<uint32_t> inA = ReadTarget(a.get()), inB = ReadTarget(b.get());
  auto at = [](const std::vector<uint32_t>& p, int32_t x, int32_t y) { return p[size_t(y) * 64 + size_t(x)]; };
  for (int32_t j = 0; j < 4; ++j)
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(at(inA, 6 + i, 8 + j), 0xFFFF0000u);
      EXPECT_EQ(at(inB, 10 + i, 20 + j), 0xFF00FF00u);
    }
  EXPECT_EQ(at(inA, 12, 14), 0xFF0000FFu);
  EXPECT_EQ(at(inA, 13, 15), 0xFF0000FFu);
  EXPECT_EQ(at(inA, 14, 16), 0u);
  EXPECT_EQ(at(inA, 5, 8), 0u);
  EXPECT_EQ(at(inB, 12, 14), 0u);  // the later drawing went to a only
  EXPECT_EQ(at(inA, 10, 20), 0u);  // and b's only to b
}

uint32_t MipSource(int32_t x, int32_t y) {
  return uint32_t((x * 41 + y * 7) % 256) << 24 | uint32_t((x * 5 + y * 13) % 256) << 16 |
         uint32_t((x ^ y) * 9 % 256) << 8 | uint32_t((x * y) % 256);
}

TEST_F(Dev3DApp2GlTest, MipChainHoldsBoxAveragesAndTheResampledTail) {
  // 64 x 32 is its own texture size, so every level halves until the 2 x 1 level; the last
  // step to 1 x 1 halves the width only and is resampled.
  TRef<TPatternTexture> texture = MakeRef<TPatternTexture>(screen.get(), 64, 32, &MipSource);
  texture->SetMipFlag(true);
  screen->BeginScene();
  texture->Bind();
  ASSERT_TRUE(texture->DeviceTexture);
  ASSERT_EQ(texture->DeviceTexture->GetLevelCount(), 7);
  std::vector<uint32_t> previous = Read(texture->DeviceTexture->GetSurface(0).get());
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(previous[size_t(y) * 64 + size_t(x)], MipSource(x, y));
  int32_t w = 64;
  for (int32_t level = 1; level < 6; ++level) {
    const std::vector<uint32_t> now = Read(texture->DeviceTexture->GetSurface(level).get());
    const int32_t nw = w / 2;
    ASSERT_EQ(now.size() * 4, previous.size()) << level;
    for (size_t i = 0; i < now.size(); ++i) {
      const size_t x = i % size_t(nw), y = i / size_t(nw);
      uint32_t want = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        uint32_t sum = 0;
        for (size_t dy : {0, 1})
          for (size_t dx : {0, 1}) sum += (previous[(2 * y + dy) * size_t(w) + 2 * x + dx] >> shift) & 0xFF;
        want |= (sum / 4) << shift;
      }
      ASSERT_EQ(now[i], want) << "level " << level << " pixel " << i;
    }
    previous = now;
    w = nw;
  }
  ASSERT_EQ(previous.size(), 2u);
  // The bilinear resize of two pixels to one takes the last source position, weight 256.
  const std::vector<uint32_t> tail = Read(texture->DeviceTexture->GetSurface(6).get());
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0], previous[1]);
}

TEST_F(Dev3DApp2GlTest, FillQuadGivesEachCornerItsColour) {
  screen->BeginScene();
  screen->Clear(0xFF000000, true);
  const TPoint3D points[4] = {Point3D(8, 72, 0), Point3D(8, 8, 0), Point3D(72, 72, 0), Point3D(72, 8, 0)};
  // bottom left red, top left green, bottom right blue, top right white
  const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  screen->FillQuad(points, colours);
  screen->EndScene(false);
  const std::vector<uint32_t> picture = ReadBackBuffer();
  const struct {
    int32_t x, y;
    uint32_t colour;
  } corners[] = {{8, 71, colours[0]}, {8, 8, colours[1]}, {71, 71, colours[2]}, {71, 8, colours[3]}};
  for (const auto& c : corners) {
    const uint32_t got = picture[size_t(c.y) * kW + size_t(c.x)];
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_NEAR(int((got >> shift) & 0xFF), int((c.colour >> shift) & 0xFF), 12)
          << c.x << "," << c.y << " channel " << shift;
  }
  EXPECT_EQ(picture[size_t(7) * kW + 8], 0xFF000000u);  // outside stays cleared
  EXPECT_EQ(picture[size_t(8) * kW + 72], 0xFF000000u);
}

// The camera's offsets move and its scales shrink what is drawn, on the back buffer and in a
// target pushed at an origin (which the offsets, in the target's pixels, already include).
TEST_F(Dev3DApp2GlTest, CameraOffsetsMoveAndScalesShrinkTheDrawing) {
  TRef<TTargetTexture> target = MakeRef<TTargetTexture>(screen.get(), kW, kH);
  const struct Case {
    bool pushed;  // into the target at (5, 3)
    float offsetX, offsetY, scale;
    TRect drawn;  // in drawing units
    TRect lands;  // in pixels of the target drawn into
  } cases[] = {
      {false, 0, 0, 1, {10, 10, 20, 16}, {10, 10, 20, 16}},
      {false, -30, -20, 1, {10, 10, 20, 16}, {40, 30, 50, 36}},
      {false, 0, 0, 2, {20, 20, 40, 32}, {10, 10, 20, 16}},
      {false, -30, -20, 2, {20, 20, 40, 32}, {40, 30, 50, 36}},
      {true, 5, 3, 1, {10, 10, 20, 16}, {5, 7, 15, 13}},  // the push's own camera
      {true, -30, -20, 2, {20, 20, 40, 32}, {40, 30, 50, 36}},
      {true, 12, -4, 1, {20, 20, 30, 26}, {8, 24, 18, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pushed " << c.pushed << " offset " << c.offsetX << "," << c.offsetY
                                    << " scale " << c.scale);
    screen->BeginScene();
    screen->Clear(0xFF000000, true);
    if (c.pushed) {
      screen->SetRenderTarget(target.get(), 5, 3);
      screen->Clear(0xFF000000, false);
    }
    screen->SetCamera(c.offsetX, c.offsetY, c.scale, c.scale, kW, kH);
    Fill(float(c.drawn.left), float(c.drawn.top), float(c.drawn.right), float(c.drawn.bottom), 0xFF00FF00);
    if (c.pushed) screen->PopRenderTarget();
    screen->SetCamera(0, 0, 1, 1, kW, kH);
    screen->EndScene(false);
    const std::vector<uint32_t> picture = c.pushed ? ReadTarget(target.get()) : ReadBackBuffer();
    const int32_t width = c.pushed ? target->TexWidth : kW;
    // The target's clear covers the viewport: the back buffer's size less the origin.
    const int32_t w = c.pushed ? kW - 5 : kW, h = c.pushed ? kH - 3 : kH;
    int32_t inside = 0, outside = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool in = x >= c.lands.left && x < c.lands.right && y >= c.lands.top && y < c.lands.bottom;
        const uint32_t got = picture[size_t(y) * size_t(width) + size_t(x)];
        (in ? inside : outside) += got == (in ? 0xFF00FF00u : 0xFF000000u);
      }
    const int32_t area = (c.lands.right - c.lands.left) * (c.lands.bottom - c.lands.top);
    EXPECT_EQ(inside, area);
    EXPECT_EQ(outside, w * h - area);
  }
}

// A frame keeps the graphics lock (and the context) from BeginScene to EndScene, and gives it
// back at the end of a frame that found the device lost, and when the screen goes mid-frame.
TEST_F(Dev3DApp2GlTest, FrameHoldsTheGraphicsLockUntilItsEnd) {
  TRef<TPatternTexture> texture = MakeRef<TPatternTexture>(screen.get(), 40, 24, &Opaque);
  EXPECT_TRUE(GraphicsLockFreeForOthers());
  screen->BeginScene();
  screen->BeginScene();  // a second BeginScene holds no second level
  DrawAt(texture.get(), 0, 0);
  EXPECT_FALSE(GraphicsLockFreeForOthers());
  screen->EndScene(true);
  EXPECT_TRUE(GraphicsLockFreeForOthers());

  screen->BeginScene();
  D3D9LoseDevices();
  DrawAt(texture.get(), 0, 0);  // finds the loss
  EXPECT_FALSE(screen->IsReady());
  screen->EndScene(true);
  EXPECT_TRUE(GraphicsLockFreeForOthers());
  screen->BeginScene();  // lost: no frame
  EXPECT_TRUE(GraphicsLockFreeForOthers());
  screen->EndScene(true);

  D3D9AllowDeviceReset();
  screen->BeginScene();
  ASSERT_TRUE(screen->IsReady());
  EXPECT_FALSE(GraphicsLockFreeForOthers());
  texture.reset();
  screen.reset();  // the screen goes with its frame open
  EXPECT_TRUE(GraphicsLockFreeForOthers());
}

uint32_t Second(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 8) << 8 | uint32_t(y * 8); }

TEST_F(Dev3DApp2GlTest, LostDeviceDrawsNothingUntilTheResetThenEverythingIsRemade) {
  LogCapture log;
  TRef<TPatternTexture> first = MakeRef<TPatternTexture>(screen.get(), 40, 24, &Opaque);
  TRef<TPatternTexture> second = MakeRef<TPatternTexture>(screen.get(), 20, 20, &Second);
  TRef<TShader> shader = MakeRef<TShader>(screen.get(), "void main() {}", false);
  auto frame = [&] {
    screen->BeginScene();
    screen->Clear(0xFF202020, true);
    DrawAt(first.get(), 4, 4);
    DrawAt(second.get(), 60, 30);
    screen->EndScene(true);
  };
  frame();
  ASSERT_TRUE(shader->DeviceShader);
  const std::vector<uint32_t> before = ReadBackBuffer();
  ASSERT_EQ(Differences(before, kW, 60, 30, 20, 20, &Second), 0);

  D3D9LoseDevices();
  frame();  // finds the loss: the renderer and every device object go
  EXPECT_FALSE(screen->IsReady());
  EXPECT_FALSE(first->DeviceTexture);
  EXPECT_FALSE(second->DeviceTexture);
  EXPECT_FALSE(shader->DeviceShader);
  EXPECT_FALSE(screen->Buffer()->DeviceList);
  frame();
  EXPECT_FALSE(screen->IsReady());
  EXPECT_TRUE(log.Contains(u"Can't init"));

  D3D9AllowDeviceReset();
  const int32_t fills = first->Fills;
  screen->BeginScene();
  ASSERT_TRUE(screen->IsReady());
  EXPECT_TRUE(shader->DeviceShader);
  EXPECT_FALSE(first->DeviceTexture);  // textures come back on use
  screen->EndScene(false);
  frame();
  EXPECT_EQ(first->Fills, fills + 1);
  EXPECT_TRUE(second->DeviceTexture);
  EXPECT_EQ(ReadBackBuffer(), before);
}

// A texture that lets the device's copy of its texels go draws the same frame again from the
// driver's copy alone, and after a loss is filled again from its owner.
TEST_F(Dev3DApp2GlTest, TextureWithoutAHostCopyDrawsAgainAndIsRefilledAfterALoss) {
  TRef<TPatternTexture> picture = MakeRef<TPatternTexture>(screen.get(), 40, 24, &Opaque);
  picture->HostCopyKept = false;
  auto frame = [&] {
    screen->BeginScene();
    screen->Clear(0xFF202020, true);
    DrawAt(picture.get(), 4, 4);
    screen->EndScene(true);
  };
  frame();
  const std::vector<uint32_t> before = ReadBackBuffer();
  ASSERT_EQ(Differences(before, kW, 4, 4, 40, 24, &Opaque), 0);
  auto* device = dynamic_cast<T3DTexture9*>(picture->DeviceTexture.get());
  ASSERT_TRUE(device && device->Texture());
  win::D3DLOCKED_RECT locked;
  EXPECT_EQ(device->Texture()->LockRect(0, &locked, nullptr, win::D3DLOCK_READONLY), win::D3DERR_INVALIDCALL);
  frame();
  EXPECT_EQ(ReadBackBuffer(), before);

  D3D9LoseDevices();
  frame();
  EXPECT_FALSE(picture->DeviceTexture);
  D3D9AllowDeviceReset();
  const int32_t fills = picture->Fills;
  frame();
  frame();
  EXPECT_EQ(picture->Fills, fills + 1);
  EXPECT_EQ(ReadBackBuffer(), before);
}


// A loader thread makes or refills a mip-mapped texture while the drawing thread finds the device
// lost. The loss frees the device's objects, the levels' memory among them: it comes after the
// fill (never under it), the texture hears of it, and after the reset the next frame makes and
// fills it again.
TEST_F(Dev3DApp2GlTest, ADeviceLossWaitsForAFillOnAnotherThread) {
  using namespace std::chrono_literals;
  for (const bool refill : {false, true}) {
    SCOPED_TRACE(refill ? "filled again on the loader" : "made on the loader");
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false, filling = false, lossGoesOn = false;
    TRef<TPatternTexture> picture = MakeRef<TPatternTexture>(screen.get(), 64, 32, [&](int32_t x, int32_t y) {
      std::unique_lock<std::mutex> hold(lock);
      if (armed && x == 0 && y == 0) {
        armed = false;
        filling = true;
        changed.notify_all();
        changed.wait_for(hold, 60s, [&] { return lossGoesOn; });
      }
      return Opaque(x, y);
    });
    picture->SetMipFlag(true);
    if (refill) {
      ASSERT_TRUE(picture->CreateDeviceTexture());
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      armed = true;
    }
    std::thread loader([&] {
      if (refill) picture->Upload();
      else picture->CreateDeviceTexture();
    });
    {
      std::unique_lock<std::mutex> hold(lock);
      ASSERT_TRUE(changed.wait_for(hold, 60s, [&] { return filling; }));
    }
    // The fill stands at its first pixel. A loss that cannot have the device now waits for the
    // fill, which goes on; one that can runs to its end before the fill goes on.
    const bool deviceHeld = !GraphicsLockFreeForOthers();
    auto goOn = [&] {
      std::lock_guard<std::mutex> hold(lock);
      lossGoesOn = true;
      changed.notify_all();
    };
    if (deviceHeld) goOn();
    D3D9LoseDevices();
    screen->BeginScene();  // finds the loss
    screen->EndScene(false);
    goOn();
    loader.join();
    EXPECT_FALSE(screen->IsReady());
    EXPECT_FALSE(picture->DeviceTexture);

    D3D9AllowDeviceReset();
    screen->BeginScene();
    ASSERT_TRUE(screen->IsReady());
    DrawAt(picture.get(), 4, 4);  // made again on use
    screen->EndScene(false);
    ASSERT_TRUE(picture->DeviceTexture);
    EXPECT_EQ(Differences(Read(picture->DeviceTexture->GetSurface(0).get()), 64, 0, 0, 64, 32, &Opaque), 0);
  }
}

}  // namespace
