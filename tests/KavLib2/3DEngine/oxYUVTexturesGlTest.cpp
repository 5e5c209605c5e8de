// YUV frames drawn with GL (llvmpipe, SDL's offscreen driver): planes written through
// LockPlane and UnlockPlane come out of the video shaders as the video-range conversion says,
// one field per deinterlace mode, and the 16-bit and 32-bit layouts draw what was written.
#include "KavLib2/3DEngine/oxYUVTextures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/Shaders/oxShaderReference.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "platform/d3d9/d3d9.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

using TPlaneFill = std::function<uint8_t(int32_t x, int32_t y)>;

class YUVTexturesGlTest : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    std::string error;
    auto sdl = SdlWindowBackend::Create(&error);
    ASSERT_TRUE(sdl) << error;
    Start(sdl, nullptr);
    form = Window(WS_POPUP, 0, 0, 64, 64);
    device = Device(form);
    MakeScreen(device.get());
    screen->BeginScene();
    ASSERT_TRUE(screen->IsReady());
    identity = CreateIdentityGradeVolume(screen->Renderer());
    ASSERT_TRUE(identity);
  }
  void TearDown() override {
    identity.reset();
    Dev3DApp2Fixture::TearDown();
    device.reset();
    ResetDisplayMonitors();
  }

  // Writes the planes of a frame in plane layout through the locks.
  void Write(T3DYUV* yuv, const TPlaneFill& y, const TPlaneFill& u, const TPlaneFill& v) {
    const TPlaneFill* fills[3] = {&y, &u, &v};
    for (int32_t plane = 0; plane < 3; ++plane) {
      auto* bitmap = dynamic_cast<TSysBitmap*>(yuv->LockPlane(plane));
      ASSERT_NE(bitmap, nullptr);
      int32_t w = 0, h = 0;
      VisiblePlaneSize(plane, yuv->Width, yuv->Height, w, h);
      for (int32_t row = 0; row < h; ++row)
        for (int32_t x = 0; x < w; ++x) bitmap->Row8(row)[x] = (*fills[plane])(x, row);
      yuv->UnlockPlane(plane, bitmap);
    }
    yuv->Bind();
  }
  // The frame through a video role, 1:1 into a target, read back as ARGB.
  std::vector<uint32_t> Draw(T3DYUV* yuv, const char* role, float field) {
    std::string code;
    EXPECT_TRUE(LoadShader(role, code));
    TRef<T3DShader> shader = screen->Renderer()->CreateShader(code.data(), false);
    TRef<T3DTexture> target = screen->Renderer()->CreateTexture(2, yuv->Width, yuv->Height, false);
    TRef<T3DSurface> surface = target->GetSurface(0);
    const float h = float(yuv->Texture(0)->TexHeight);
    const float constants[3][4] = {{0, 0, 0, 0}, {h, 1 / h, 0, 0}, {field, -field, h, 1 / h}};
    EXPECT_TRUE(RenderVideoFrame(screen->Renderer(), yuv, shader.get(), identity.get(), identity.get(),
                                 constants, 3, surface.get()));
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(yuv->Width, yuv->Height, PixelFormatA8R8G8B8());
    EXPECT_TRUE(surface->CopyToBitmap(bitmap.get()));
    std::vector<uint32_t> out(size_t(yuv->Width) * size_t(yuv->Height));
    for (int32_t y = 0; y < yuv->Height; ++y)
      std::memcpy(&out[size_t(y) * size_t(yuv->Width)], bitmap->Row(y), size_t(yuv->Width) * 4);
    return out;
  }
  // Pixels farther than 2 levels from the video-range conversion of (Y, U, V) at luma row
  // sourceRow(y), chroma at half the position.
  static int32_t Mismatches(const std::vector<uint32_t>& out, int32_t w, int32_t h, const TPlaneFill& y,
                            const TPlaneFill& u, const TPlaneFill& v,
                            const std::function<int32_t(int32_t)>& sourceRow) {
    int32_t wrong = 0;
    const int32_t cw = ChromaSide(w), ch = ChromaSide(h);
    for (int32_t row = 0; row < h; ++row)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t r = sourceRow(row);
        const int32_t cx = std::min(x / 2, cw - 1), cy = std::min(r / 2, ch - 1);
        const TShaderColor want = YuvToRgb(float(y(x, r)) / 255, float(u(cx, cy)) / 255, float(v(cx, cy)) / 255);
        const uint32_t got = out[size_t(row) * size_t(w) + size_t(x)];
        const float channels[3] = {want.B, want.G, want.R};
        for (int k = 0; k < 3; ++k)
          if (std::abs(int((got >> (8 * k)) & 0xFF) - int(std::lround(channels[k] * 255))) > 2 && ++wrong <= 5)
            ADD_FAILURE() << "at " << x << "," << row << " channel " << k << " got " << ((got >> (8 * k)) & 0xFF)
                          << " want " << std::lround(channels[k] * 255);
        wrong += (got >> 24) != 255;
      }
    return wrong;
  }

  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<TVolumeTexture> identity;
};

TEST_F(YUVTexturesGlTest, FramesMatchTheVideoRangeConversion) {
  struct Case {
    const char* label;
    int32_t w, h;
    TPlaneFill y, u, v;
    uint32_t exact;  // 0, or the colour every pixel must be
  };
  const Case cases[] = {
      {"black", 16, 8, [](int32_t, int32_t) { return uint8_t(16); }, [](int32_t, int32_t) { return uint8_t(128); },
       [](int32_t, int32_t) { return uint8_t(128); }, 0xFF000000},
      {"white", 16, 8, [](int32_t, int32_t) { return uint8_t(235); }, [](int32_t, int32_t) { return uint8_t(128); },
       [](int32_t, int32_t) { return uint8_t(128); }, 0xFFFFFFFF},
      {"ramps 64 x 32", 64, 32, [](int32_t x, int32_t y) { return uint8_t(16 + x * 3 + y); },
       [](int32_t x, int32_t) { return uint8_t(100 + x); }, [](int32_t, int32_t y) { return uint8_t(150 - y); }, 0},
      {"odd 101 x 57", 101, 57, [](int32_t x, int32_t y) { return uint8_t(20 + (x * 2 + y) % 200); },
       [](int32_t x, int32_t y) { return uint8_t(90 + x + y / 4); }, [](int32_t x, int32_t y) { return uint8_t(170 - y - x / 8); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TRef<T3DYUV> yuv = CreateVideoTexture(screen.get(), nullptr, c.w, c.h, false);
    ASSERT_TRUE(yuv);
    ASSERT_TRUE(yuv->Texture(0)) << "plane layout on GL";
    Write(yuv.get(), c.y, c.u, c.v);
    const std::vector<uint32_t> out = Draw(yuv.get(), "color_grade_video", 0);
    EXPECT_EQ(Mismatches(out, c.w, c.h, c.y, c.u, c.v, [](int32_t r) { return r; }), 0);
    if (c.exact) {
      for (uint32_t pixel : out) ASSERT_NEAR(double(pixel & 0xFF), double(c.exact & 0xFF), 1);
    }
  }
}

TEST_F(YUVTexturesGlTest, EachDeinterlaceModeShowsOneField) {
  const TPlaneFill y = [](int32_t x, int32_t row) { return uint8_t(row % 2 ? 200 - x : 40 + x); };
  const TPlaneFill u = [](int32_t, int32_t) { return uint8_t(128); };
  const TPlaneFill v = [](int32_t x, int32_t) { return uint8_t(120 + x); };
  TRef<T3DYUV> yuv = CreateVideoTexture(screen.get(), nullptr, 32, 16, false);
  ASSERT_TRUE(yuv);
  Write(yuv.get(), y, u, v);
  for (int32_t field : {0, 1}) {
    SCOPED_TRACE(field);
    const std::vector<uint32_t> out = Draw(yuv.get(), "color_grade_deinter", float(field));
    EXPECT_EQ(Mismatches(out, 32, 16, y, u, v, [field](int32_t r) { return r / 2 * 2 + field; }), 0);
  }
}

TEST_F(YUVTexturesGlTest, SixteenBitAndAlphaLayoutsDrawWhatWasWritten) {
  // The 16-bit layout as a device without L8 gets it, and the alpha layout as asked.
  TRef<T3DYUV> rgb16 = MakeRef<T3DYUV>(24, 12, false);
  rgb16->RgbMode = 1;
  rgb16->Textures[TYUVImage::kRgb16Plane] = MakeRef<TGrayScaleTexture>(screen.get(), 24, 12);
  rgb16->Textures[TYUVImage::kRgb16Plane]->Owner = rgb16.get();
  TRef<T3DYUV> rgba = CreateVideoTexture(screen.get(), nullptr, 24, 12, true);
  ASSERT_TRUE(rgba);
  ASSERT_TRUE(rgba->Texture(TYUVImage::kRgbaPlane));
  auto pixel565 = [](int32_t x, int32_t y) { return uint16_t((x & 31) << 11 | ((y * 5) & 63) << 5 | ((x + y) & 31)); };
  auto pixel32 = [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 10) << 16 | uint32_t(y * 20) << 8 | uint32_t(x + y); };
  auto* bits16 = dynamic_cast<TSysBitmap*>(rgb16->LockPlane(TYUVImage::kRgb16Plane));
  ASSERT_NE(bits16, nullptr);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 24; ++x) reinterpret_cast<uint16_t*>(bits16->Row8(y))[x] = pixel565(x, y);
  rgb16->UnlockPlane(TYUVImage::kRgb16Plane, bits16);
  auto* bits32 = dynamic_cast<TSysBitmap*>(rgba->LockPlane(TYUVImage::kRgbaPlane));
  ASSERT_NE(bits32, nullptr);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 24; ++x) bits32->Row32(y)[x] = pixel32(x, y);
  rgba->UnlockPlane(TYUVImage::kRgbaPlane, bits32);
  for (T3DYUV* frame : {rgb16.get(), rgba.get()}) {
    frame->Bind();
    TVideoPlaneTexture* texture = frame->Texture(frame->RgbMode ? TYUVImage::kRgb16Plane : TYUVImage::kRgbaPlane);
    ASSERT_TRUE(texture->DeviceTexture);
    TRef<T3DSurface> level = texture->DeviceTexture->GetSurface(0);
    TRef<T3DTexture> target = screen->Renderer()->CreateTexture(2, 24, 12, false);
    const TRect rect{0, 0, 24, 12};
    ASSERT_TRUE(screen->Renderer()->CopyRects(level.get(), target->GetSurface(0).get(), &rect, &rect, 1));
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(24, 12, PixelFormatA8R8G8B8());
    ASSERT_TRUE(target->GetSurface(0)->CopyToBitmap(bitmap.get()));
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 24; ++x) {
        const uint32_t got = reinterpret_cast<const uint32_t*>(bitmap->Row(y))[x];
        if (frame == rgba.get()) {
          ASSERT_EQ(got, pixel32(x, y)) << x << "," << y;
          continue;
        }
        const uint16_t p = pixel565(x, y);
        const int r = (p >> 11) * 255 / 31, g = ((p >> 5) & 63) * 255 / 63, b = (p & 31) * 255 / 31;
        ASSERT_NEAR(int((got >> 16) & 0xFF), r, 1) << x << "," << y;
        ASSERT_NEAR(int((got >> 8) & 0xFF), g, 1) << x << "," << y;
        ASSERT_NEAR(int(got & 0xFF), b, 1) << x << "," << y;
      }
  }
}

// A plane whose device texture, once made, stands still until the test lets it go on: the moment
// between making the texture and locking its level, where a decoder's thread meets a device that
// goes.
class TPausingPlane : public TVideoPlaneTexture {
 public:
  using TVideoPlaneTexture::TVideoPlaneTexture;
  std::function<void()> OnMade;
  T3DTexture* CreateDeviceTexture() override {
    T3DTexture* made = TVideoPlaneTexture::CreateDeviceTexture();
    if (OnMade) std::exchange(OnMade, nullptr)();
    return made;
  }
};

// A decoder's thread locks a plane while the drawing thread finds the device lost. The loss frees
// the device's textures; it waits until the plane is locked (whose level the lock holds), never
// frees the texture between its making and the lock, and the frame is written again after the
// reset.
TEST_F(YUVTexturesGlTest, ADeviceLossWaitsForAPlaneLockOnTheDecodersThread) {
  using namespace std::chrono_literals;
  screen->EndScene(false);
  TRef<T3DYUV> yuv = CreateVideoTexture(screen.get(), nullptr, 32, 16, false);
  ASSERT_TRUE(yuv && yuv->Texture(0));
  auto plane = MakeRef<TPausingPlane>(screen.get(), yuv->Texture(0)->Width, yuv->Texture(0)->Height,
                                      yuv->Texture(0)->Kind);
  plane->Owner = yuv.get();
  yuv->Textures[0] = plane;

  std::mutex lock;
  std::condition_variable changed;
  bool made = false, lossGoesOn = false, written = false;
  plane->OnMade = [&] {
    std::unique_lock<std::mutex> hold(lock);
    made = true;
    changed.notify_all();
    changed.wait_for(hold, 60s, [&] { return lossGoesOn; });
  };
  std::thread decoder([&] {
    yuv->Lock();
    if (auto* luma = dynamic_cast<TSysBitmap*>(yuv->LockPlane(0))) {
      luma->Row8(0)[0] = 200;  // into the level's host copy, held by the lock
      written = true;
      yuv->UnlockPlane(0, luma);
    }
    yuv->Unlock();
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, 60s, [&] { return made; }));
  }
  auto goOn = [&] {
    std::lock_guard<std::mutex> hold(lock);
    lossGoesOn = true;
    changed.notify_all();
  };
  // The decoder stands between making the texture and locking its level. A loss that cannot have
  // the device now waits for the lock; one that can frees the texture before the decoder goes on.
  if (!GraphicsLockFreeForOthers()) goOn();
  D3D9LoseDevices();
  screen->BeginScene();  // finds the loss
  screen->EndScene(false);
  goOn();
  decoder.join();
  EXPECT_TRUE(written);
  EXPECT_FALSE(screen->IsReady());
  EXPECT_FALSE(plane->DeviceTexture);

  D3D9AllowDeviceReset();
  screen->BeginScene();
  ASSERT_TRUE(screen->IsReady());
  const TPlaneFill grey = [](int32_t, int32_t) { return uint8_t(128); };
  Write(yuv.get(), grey, grey, grey);
  EXPECT_TRUE(plane->DeviceTexture);
}

}  // namespace

// A decoder writes a frame while the drawing thread finds the device lost. The planes it took
// while the drawing thread held the device go into the frame's own copies, the others into their
// levels, which the loss drops meanwhile. The decoder ends as after any frame (not marked lost),
// so once the device is back the frame must draw what was written, every plane of it.
TEST_F(YUVTexturesGlTest, AFrameWrittenAcrossADeviceLossDrawsWhatWasWrittenOnceTheDeviceIsBack) {
  using namespace std::chrono_literals;
  struct Case {
    const char* label;
    int32_t heldPlanes;  // planes 0 .. heldPlanes - 1 are taken while the drawing thread holds the device
  };
  const Case cases[] = {{"every plane into its level", 0},
                        {"luma into the frame's copy, chroma into the levels", 1},
                        {"every plane into the frame's copy", 3}};
  const TPlaneFill before = [](int32_t, int32_t) { return uint8_t(60); };
  const TPlaneFill written = [](int32_t x, int32_t y) { return uint8_t(150 + (x + y) % 40); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TRef<T3DYUV> yuv = CreateVideoTexture(screen.get(), nullptr, 32, 16, false);
    ASSERT_TRUE(yuv && yuv->Texture(0));
    Write(yuv.get(), before, before, before);
    screen->EndScene(false);

    std::mutex lock;
    std::condition_variable changed;
    bool held = false, letGo = false;
    std::thread frameLoop;
    if (c.heldPlanes > 0)
      frameLoop = std::thread([&] {
        std::lock_guard<win::GraphicsLock> device(DeviceLock());
        std::unique_lock<std::mutex> hold(lock);
        held = true;
        changed.notify_all();
        changed.wait_for(hold, 60s, [&] { return letGo; });
      });
    auto endFrame = [&] {
      if (!frameLoop.joinable()) return;
      {
        std::lock_guard<std::mutex> hold(lock);
        letGo = true;
        changed.notify_all();
      }
      frameLoop.join();
    };
    {
      std::unique_lock<std::mutex> hold(lock);
      ASSERT_TRUE(changed.wait_for(hold, 60s, [&] { return held || c.heldPlanes == 0; }));
    }
    yuv->Lock();
    TSysBitmap* planes[3] = {};
    for (int32_t plane = 0; plane < 3; ++plane) {
      if (plane == c.heldPlanes) endFrame();
      planes[plane] = dynamic_cast<TSysBitmap*>(yuv->LockPlane(plane));
    }
    endFrame();
    // The drawing thread's next frame finds the device gone while the planes are being written.
    D3D9LoseDevices();
    screen->BeginScene();
    screen->EndScene(false);
    EXPECT_EQ(yuv->TexturesLost.load(), 1);
    const TPlaneFill* fills[3] = {&written, &written, &written};
    for (int32_t plane = 0; plane < 3; ++plane) {
      ASSERT_NE(planes[plane], nullptr) << plane;
      int32_t w = 0, h = 0;
      VisiblePlaneSize(plane, yuv->Width, yuv->Height, w, h);
      for (int32_t row = 0; row < h; ++row)
        for (int32_t x = 0; x < w; ++x) planes[plane]->Row8(row)[x] = (*fills[plane])(x, row);
    }
    for (int32_t plane = 2; plane >= 0; --plane) yuv->UnlockPlane(plane, planes[plane]);
    yuv->Unlock();
    yuv->Stale = 0;  // as a decoder marks a frame it wrote
    yuv->TexturesLost = 0;

    D3D9AllowDeviceReset();
    screen->BeginScene();
    ASSERT_TRUE(screen->IsReady());
    identity = CreateIdentityGradeVolume(screen->Renderer());  // the loss took the one before
    ASSERT_TRUE(identity);
    const std::vector<uint32_t> out = Draw(yuv.get(), "color_grade_video", 0);
    EXPECT_EQ(Mismatches(out, 32, 16, written, written, written, [](int32_t r) { return r; }), 0);
  }
}
