// The device classes drawing with GL on SDL's offscreen driver: exact 1:1 copies and the draw
// flags, texture kinds, premultiplied textures and targets and blend modes against a reference.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "DXDev3DFixture.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

// Channels as fractions of 255, in the order of a 32-bit pixel's bytes from lowest to highest.
struct Colour {
  float b, g, r, a;  // 0..1
};

// Splits an A8R8G8B8 pixel; e.g. 0x80C86432 gives b 50/255, g 100/255, r 200/255 and a 128/255.
Colour FromPixel(uint32_t p) {
  return {float(p & 0xFF) / 255, float((p >> 8) & 0xFF) / 255, float((p >> 16) & 0xFF) / 255,
          float(p >> 24) / 255};
}

// The texel of the test pattern at (x, y): every channel varies, alpha included; premultiplied
// patterns keep colour at or below alpha.
uint32_t Pattern(int32_t x, int32_t y, bool premultiplied) {
  // Alpha runs from 40 to 255, so no texel is fully transparent; e.g. (1, 2) gives a 53, r 63, g
  // 42, b 15, and premultiplied r 13, g 8, b 3 by integer division.
  uint32_t a = uint32_t(40 + (x * 7 + y * 3) % 216);
  uint32_t r = uint32_t((x * 13 + 50) % 256), g = uint32_t((y * 11 + 20) % 256), b = uint32_t((x + y) * 5 % 256);
  if (premultiplied) {
    r = r * a / 255;
    g = g * a / 255;
    b = b * a / 255;
  }
  // Packed as A8R8G8B8, alpha in the top byte.
  return a << 24 | r << 16 | g << 8 | b;
}

class DXDev3DGlTest : public DXDev3DFixture {
 protected:
  // The SDL window backend with no Direct3D backend makes the renderer draw with GL; each test
  // gets a 128×96 popup window with a device and a renderer over it, and a failed assertion here
  // stops the set-up before the test runs.
  void SetUp() override {
    std::string error;
    auto sdl = SdlWindowBackend::Create(&error);
    ASSERT_TRUE(sdl) << error;
    Start(sdl, nullptr);
    form = Window(WS_POPUP, 0, 0, 128, 96);
    device = Device(form);
    renderer = Renderer(device.get());
    ASSERT_TRUE(renderer);
  }
  void TearDown() override {
    // Renderer and device are released before the base TearDown releases the engine and the device
    // layer they were made from.
    renderer.reset();
    device.reset();
    DXDev3DFixture::TearDown();
    ResetDisplayMonitors();
  }
  // Pixel coordinates of a size-by-size target to clip space.
  void PixelSpace(int32_t size) {
    // Maps pixel (x, y) to clip space (x·2/size − 1, 1 − y·2/size), the translation in m[12] and
    // m[13]; with size 64, pixel (16, 8) lands at (−0.5, 0.75).
    float m[16] = {};
    m[0] = 2.0f / float(size);
    m[5] = -2.0f / float(size);
    m[10] = 1;
    m[12] = -1;
    m[13] = 1;
    m[15] = 1;
    ASSERT_TRUE(renderer->SetTransform(0, m));
    ASSERT_TRUE(renderer->SetViewport(TRect{0, 0, size, size}, 0, 1));
  }
  TRef<T3DVertexList> Quad(float x, float y, float w, float h, uint32_t colour) {
    // Corners go top-left, top-right, bottom-left, bottom-right, each with the matching texture
    // corner as UV, so the whole texture covers the rectangle; all four carry the same colour.
    TRef<T3DVertexList> list = renderer->CreateVertexList(4, 1, 1);
    TVertexRecord v[4]{};
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      v[i].X = x + corners[i][0] * w;
      v[i].Y = y + corners[i][1] * h;
      v[i].UV[0][0] = corners[i][0];
      v[i].UV[0][1] = corners[i][1];
      v[i].Color = colour;
    }
    EXPECT_TRUE(list->Write(v, 0, 4));
    list->SetPrimitive(4, 2);
    return list;
  }
  TRef<T3DTexture> Managed(int32_t size, bool premultiplied) {
    // A texture of kind 0 filled texel by texel through a lock of level 0; rows step by pitch, not
    // by size × 4, as the level may pad its rows.
    TRef<T3DTexture> texture = renderer->CreateTexture(0, size, size, false);
    TRef<T3DSurface> level = texture->GetSurface(0);
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(level->Lock(pitch));
    for (int32_t y = 0; y < size; ++y)
      for (int32_t x = 0; x < size; ++x)
        reinterpret_cast<uint32_t*>(bits + y * pitch)[x] = Pattern(x, y, premultiplied);
    level->Unlock();
    return texture;
  }
  std::vector<uint32_t> Read(T3DSurface* surface, int32_t size) {
    // The surface's pixels as A8R8G8B8 values, row after row, so pixel (x, y) sits at y × size +
    // x.
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(size, size, PixelFormatA8R8G8B8());
    EXPECT_TRUE(surface->CopyToBitmap(bitmap.get()));
    std::vector<uint32_t> out(size_t(size) * size);
    for (int32_t y = 0; y < size; ++y)
      std::memcpy(&out[size_t(y) * size], bitmap->Row(y), size_t(size) * 4);
    return out;
  }

  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<T3DRenderer9> renderer;
};

// The 32×32 pattern is drawn at (16, 8) in a 64×64 target with blend mode 0, once with filter 0
// and once with filter 1: an exact 1:1 mapping must give the same pixels either way.
TEST_F(DXDev3DGlTest, TextureDrawnOneToOneReadsBackExactly) {
  TRef<T3DTexture> texture = Managed(32, false);
  TRef<T3DTexture> target = renderer->CreateTexture(2, 64, 64, false);
  TRef<T3DSurface> surface = target->GetSurface(0);
  ASSERT_TRUE(renderer->SetRenderTarget(surface.get()));
  PixelSpace(64);
  TRef<T3DVertexList> quad = Quad(16, 8, 32, 32, 0xFFFFFFFF);
  renderer->SetBlendMode(0);
  for (int32_t filter : {0, 1}) {
    ASSERT_TRUE(renderer->Clear(nullptr, 0, 0, 0, 1));
    texture->SetFilter(filter);
    TBaseTexture* textures[] = {texture.get(), nullptr};
    // Opaque over transparent black with source alpha blending would scale colour: the copy is
    // checked with texture colour and alpha taken as they are (flag 1) over a cleared target,
    // blending included, so compare colour times alpha.
    ASSERT_TRUE(renderer->DrawPrimitives(textures, 1, quad.get(), 1));
    // The clear at the top of the loop lets the second filter start from the same empty target as
    // the first.
    const std::vector<uint32_t> out = Read(surface.get(), 64);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        const uint32_t texel = Pattern(x, y, false);
        const uint32_t a = texel >> 24;
        // The quad's origin offsets every texel, so texel (x, y) lands at pixel (x + 16, y + 8).
        const uint32_t got = out[size_t(y + 8) * 64 + size_t(x + 16)];
        for (int shift : {0, 8, 16}) {
          // The expected channel is the texel's channel times its alpha; e.g. texel (0, 0) has r
          // 50 and a 40, so r must read back as round(50 × 40 / 255) = 8, give or take 1.
          const int expected = int(std::lround(((texel >> shift) & 0xFF) * a / 255.0));
          wrong += std::abs(int((got >> shift) & 0xFF) - expected) > 1;
        }
      }
    EXPECT_EQ(wrong, 0) << "filter " << filter;
  }
  // With no blending the copy is bit exact: a copy of rectangles of the level.
  TRef<T3DSurface> level = texture->GetSurface(0);
  const TRect from{0, 0, 32, 32}, to{16, 8, 48, 40};
  // One rectangle of the level copied to the place the quad covered, so each pixel must equal its
  // pattern texel bit for bit.
  ASSERT_TRUE(renderer->CopyRects(level.get(), surface.get(), &from, &to, 1));
  const std::vector<uint32_t> out = Read(surface.get(), 64);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x)
      ASSERT_EQ(out[size_t(y + 8) * 64 + size_t(x + 16)], Pattern(x, y, false)) << x << "," << y;
}

// What one pixel becomes under the renderer's rules for a draw.
Colour Reference(uint32_t flags, int32_t code, bool premultipliedTexture, bool premultipliedTarget,
                 int32_t blend, Colour tex, Colour vertex, Colour dest) {
  // Flag bit 1 takes the texture as source (code 1 has no alpha, read as 1), bit 2 multiplies its
  // colour by the vertex colour, bit 4 takes alpha from the vertex alone for code 1 and for a
  // straight code 2 texture and otherwise multiplies it with the texture's; without bit 1 the
  // vertex colour is the source.
  Colour src;
  if (flags & 1) {
    if (code == 1) tex.a = 1;  // no alpha in the texture
    src = tex;
    if (flags & 2) {
      src.r *= vertex.r;
      src.g *= vertex.g;
      src.b *= vertex.b;
    }
    if (flags & 4) {
      const bool vertexOnly = code == 1 || (code == 2 && !premultipliedTexture);
      src.a = vertexOnly ? vertex.a : tex.a * vertex.a;
    }
  } else {
    src = vertex;
  }
  auto mix = [](float s, float d, float sf, float df) { return std::min(1.0f, s * sf + d * df); };
  Colour out;
  const float sa = src.a, inv = 1 - src.a;
  // Blend 1 keeps the larger of source and destination in every channel, alpha included.
  if (blend == 1) {
    return {std::max(src.b, dest.b), std::max(src.g, dest.g), std::max(src.r, dest.r), std::max(src.a, dest.a)};
  }
  // Otherwise the source goes over the destination, which is weighted by 1 − source alpha, each
  // sum capped at 1; e.g. source r 0.8, a 0.5 over r 0.2, a 0.6 gives r 0.5 and a 0.55.
  float colourFactor = sa, alphaFactor = sa;
  // A premultiplied texture under blend 0 is added at full weight, as its colour already carries
  // alpha; blend 2, or blend 0 into a premultiplied target, keeps source alpha whole, so alpha
  // becomes sa + da·(1 − sa).
  if (blend == 0 && (flags & 1) && premultipliedTexture) colourFactor = alphaFactor = 1;
  else if (blend == 2 || (blend == 0 && premultipliedTarget)) alphaFactor = 1;
  out.r = mix(src.r, dest.r, colourFactor, inv);
  out.g = mix(src.g, dest.g, colourFactor, inv);
  out.b = mix(src.b, dest.b, colourFactor, inv);
  out.a = mix(src.a, dest.a, alphaFactor, inv);
  return out;
}

// A target's picture reaches any bitmap that holds pixels, converted to the bitmap's format:
// a direct bitmap, and system bitmaps of 32, 24 and 16 bits, probed in four cleared quarters.
// The window resized while another thread draws a frame (holding the graphics lock): the panel
// takes its new place at once, so the present of that frame goes to the new place, not to the
// old one.
TEST_F(DXDev3DGlTest, ThePanelTakesItsNewPlaceWhileAFrameIsDrawn) {
  // The panel of the renderer's store is the window whose rectangle the test watches.
  ASSERT_TRUE(renderer->Store() && renderer->Store()->Panel);
  const HWND panel = renderer->Store()->Panel->Handle();
  const TRect wanted{0, 0, 100, 80};
  std::atomic<bool> drawing{false}, placed{false};
  // The frame thread holds the graphics lock the whole time it polls, up to 60 s, so SetBounds
  // runs while another thread owns the lock; placed turns true once the panel's rectangle equals
  // wanted.
  std::thread frame([&] {
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    drawing = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    RECT r{};
    while (!placed && std::chrono::steady_clock::now() < deadline) {
      GetWindowRect(panel, &r);
      placed = r.left == wanted.left && r.top == wanted.top && r.right == wanted.right && r.bottom == wanted.bottom;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (!drawing) std::this_thread::yield();
  // Called only after the thread holds the lock; join then waits for the new rectangle or the
  // deadline.
  device->SetBounds(wanted, TPoint{0, 0}, false);
  frame.join();
  EXPECT_TRUE(placed) << "the panel waited for the frame to end";
}

TEST_F(DXDev3DGlTest, CopyToBitmapFillsAnyBitmapInItsOwnFormat) {
  // Brings up the system bitmap unit for the length of the test and takes it down on every way
  // out, failed assertions included.
  struct TSysBitmaps {
    TSysBitmaps() { InitSysBitmap(); }
    ~TSysBitmaps() { DoneSysBitmap(); }
  } sysBitmaps;
  constexpr int32_t kSize = 32, kHalf = kSize / 2;
  TRef<T3DTexture> target = renderer->CreateTexture(2, kSize, kSize, false);
  TRef<T3DSurface> surface = target->GetSurface(0);
  ASSERT_TRUE(renderer->SetRenderTarget(surface.get()));
  const uint32_t colours[4] = {0xFF204080u, 0xFFC08040u, 0xFF13F7A9u, 0xFFFFFFFFu};
  const TRect quarters[4] = {{0, 0, kHalf, kHalf}, {kHalf, 0, kSize, kHalf}, {0, kHalf, kHalf, kSize},
                             {kHalf, kHalf, kSize, kSize}};
  // Each quarter is cleared to its own opaque colour, so a pixel shows which quarter it came from.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(renderer->Clear(&quarters[i], 1, colours[i], 0, 1));
  // The pixel a format holds for an opaque colour (16 bits: red, green, blue from the top down).
  auto expected = [](TCommonPixelFormat* format, uint32_t c) -> uint32_t {
    // E.g. 0xFF204080 in B5G6R5 is 4 << 11 | 16 << 5 | 16 = 0x2210; R8G8B8 drops the alpha byte
    // and A8R8G8B8 keeps the colour as it is.
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    if (format == PixelFormatR8G8B8()) return c & 0xFFFFFF;
    if (format == PixelFormatB5G6R5()) return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    return c;
  };
  struct Case {
    const char* label;
    TRef<TBitmap> bitmap;
  } cases[] = {
      {"direct A8R8G8B8", MakeRef<TDirectBitmap>(kSize, kSize, PixelFormatA8R8G8B8())},
      {"system A8R8G8B8", CreateSysBitmap(kSize, kSize, PixelFormatA8R8G8B8())},
      {"system R8G8B8", CreateSysBitmap(kSize, kSize, PixelFormatR8G8B8())},
      {"system B5G6R5", CreateSysBitmap(kSize, kSize, PixelFormatB5G6R5())},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.bitmap);
    ASSERT_TRUE(surface->CopyToBitmap(c.bitmap.get()));
    const int32_t bytes = c.bitmap->BytesPerPixel();
    // Probes the top-left and bottom-right pixel of every quarter, so a shifted or clipped copy
    // shows at the edges.
    for (int i = 0; i < 4; ++i)
      for (const TPoint& p : {TPoint{quarters[i].left, quarters[i].top}, TPoint{quarters[i].right - 1, quarters[i].bottom - 1}}) {
        uint8_t pixel[4] = {};
        ASSERT_EQ(c.bitmap->GetPixels(pixel, 3, 1, p.y, p.x, 0), bytes);
        uint32_t value = 0;
        // The pixel's bytes read as a little-endian number with as many bytes as the format has.
        for (int32_t k = 0; k < bytes; ++k) value |= uint32_t(pixel[k]) << (8 * k);
        EXPECT_EQ(value, expected(c.bitmap->PixelFormat, colours[i])) << "quarter " << i;
      }
  }
  // What holds no pixels of its own takes none.
  EXPECT_FALSE(surface->CopyToBitmap(nullptr));
}

TEST_F(DXDev3DGlTest, DrawFlagsKindsPremultipliedAndBlendsMatchTheReference) {
  // Vertex and destination both carry partial alpha, so blending changes every channel, alpha
  // included.
  const int32_t kSize = 16;
  const uint32_t kVertex = 0x80C86432;  // a 128, r 200, g 100, b 50
  const uint32_t kDest = 0xA0285078;    // a 160, r 40, g 80, b 120
  PixelSpace(kSize);
  TRef<T3DVertexList> quad = Quad(0, 0, kSize, kSize, kVertex);
  int32_t checked = 0;
  // Every combination of premultiplied texture, texture code, premultiplied target, flag set and
  // blend is drawn and sampled on a 6×6 grid (x and y 0, 3, …, 15).
  for (bool premultipliedTexture : {false, true}) {
    TRef<T3DTexture> source = Managed(kSize, premultipliedTexture);
    TRef<T3DSurface> sourceLevel = source->GetSurface(0);
    for (int32_t code : {0, 1, 2}) {
      TRef<T3DTexture> texture = source;
      if (code != 0) {  // a render target holding the same texels
        texture = renderer->CreateTexture(code, kSize, kSize, false);
        const TRect all{0, 0, kSize, kSize};
        ASSERT_TRUE(renderer->CopyRects(sourceLevel.get(), texture->GetSurface(0).get(), &all, &all, 1));
      }
      // The Premultiplied mark is set by hand on texture and target alike, matching the arguments
      // Reference gets, whatever the texels hold.
      static_cast<T3DTexture9*>(texture.get())->Premultiplied = premultipliedTexture;
      texture->SetFilter(0);
      for (bool premultipliedTarget : {false, true}) {
        TRef<T3DTexture> target = renderer->CreateTexture(2, kSize, kSize, false);
        static_cast<T3DTexture9*>(target.get())->Premultiplied = premultipliedTarget;
        TRef<T3DSurface> surface = target->GetSurface(0);
        // Flags 6 have no bit 1, so that draw is untextured and Reference takes the vertex colour
        // as source.
        for (uint32_t flags : {1u, 5u, 6u, 7u}) {
          for (int32_t blend : {0, 1, 2}) {
            ASSERT_TRUE(renderer->SetRenderTarget(surface.get()));
            ASSERT_TRUE(renderer->SetViewport(TRect{0, 0, kSize, kSize}, 0, 1));
            // Cleared to kDest before each draw, so every combination blends over the same
            // destination.
            ASSERT_TRUE(renderer->Clear(nullptr, 0, kDest, 0, 1));
            renderer->SetBlendMode(blend);
            TBaseTexture* textures[] = {texture.get(), nullptr};
            const bool textured = flags & 1;
            ASSERT_TRUE(renderer->DrawPrimitives(textured ? textures : nullptr, textured ? 1 : 0,
                                                 quad.get(), flags));
            const std::vector<uint32_t> out = Read(surface.get(), kSize);
            for (int32_t y = 0; y < kSize; y += 3)
              for (int32_t x = 0; x < kSize; x += 3) {
                const Colour want = Reference(flags, code, premultipliedTexture, premultipliedTarget,
                                              blend, FromPixel(Pattern(x, y, premultipliedTexture)),
                                              FromPixel(kVertex), FromPixel(kDest));
                const uint32_t got = out[size_t(y) * kSize + size_t(x)];
                const float channels[4] = {want.b, want.g, want.r, want.a};
                // Channel c is byte c of the pixel, b first, matching the order of channels; a
                // difference of 1 is allowed for rounding.
                for (int c = 0; c < 4; ++c)
                  ASSERT_NEAR(int((got >> (8 * c)) & 0xFF), std::lround(channels[c] * 255), 1)
                      << "flags " << flags << " code " << code << " premultiplied texture "
                      << premultipliedTexture << " target " << premultipliedTarget << " blend "
                      << blend << " channel " << c << " at " << x << "," << y;
                ++checked;
              }
          }
        }
      }
    }
  }
  // 2 × 3 × 2 × 4 × 3 draws of 36 samples each, 5184 in all, so loops that end early fail here.
  EXPECT_EQ(checked, 2 * 3 * 2 * 4 * 3 * 36);
}

TEST_F(DXDev3DGlTest, ExclusiveDisplayWindowIsBorderlessOverTheMonitorUntilReleased) {
  auto sdl = std::dynamic_pointer_cast<SdlWindowBackend>(CurrentWindowBackend());
  ASSERT_TRUE(sdl);
  // A framed 320×200 window at (30, 40) must become, under an exclusive renderer, a display window
  // the size of adapter 0's monitor, with no caption or thick frame.
  HWND framed = Window(WS_CAPTION | WS_THICKFRAME, 30, 40, 320, 200);
  TRef<TSysDeviceEx> own = Device(framed);
  TRef<T3DRenderer9> exclusive = Renderer(own.get(), true);
  ASSERT_TRUE(exclusive);
  ASSERT_TRUE(exclusive->Exclusive);
  SDL_Window* display = sdl->DisplayWindow(framed);
  ASSERT_NE(display, nullptr);
  T3DAdapterInfo info;
  ASSERT_TRUE(Engine()->GetAdapterInfo(0, info));
  int w = 0, h = 0;
  SDL_GetWindowSize(display, &w, &h);
  EXPECT_EQ(w, info.MonitorRect.right - info.MonitorRect.left);
  EXPECT_EQ(h, info.MonitorRect.bottom - info.MonitorRect.top);
  // SDL's offscreen driver keeps no border state of its own: the style the backend shows is
  // the window's.
  EXPECT_EQ(GetWindowLongW(framed, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0);
  // It draws and presents over the whole window.
  EXPECT_TRUE(exclusive->BeginScene());
  EXPECT_TRUE(exclusive->Clear(nullptr, 0, 0xFF00FF00, 0, 1));
  EXPECT_TRUE(exclusive->EndScene());
  EXPECT_TRUE(exclusive->Present(nullptr, nullptr, 0));
  // Releasing the renderer and then its device must give the window back its own size and its
  // caption.
  exclusive.reset();
  own.reset();
  SDL_GetWindowSize(display, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  EXPECT_NE(GetWindowLongW(framed, GWL_STYLE) & WS_CAPTION, 0);
}

}  // namespace
